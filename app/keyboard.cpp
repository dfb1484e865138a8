/*
 * Turns key presses, key releases and typed characters into actions. OnKeyDown passes each key
 * down a fixed chain of handlers and stops at the first that takes it, so the order of the chain
 * decides which meaning a key has. The chain runs: prompt, modal, window keys, tap sync, wizard or
 * tour, MIDI learn, the Escape closers, the search field, the Ctrl table, user-mapped keys,
 * settings page keys, selection moves, and last the main table. Table rows look up their deck
 * through SideSlots at the moment of the press, so a row acts on whichever deck its side currently
 * shows. KeyHeldIds pairs each mapped press with exactly one release in OnKeyUp.
 */
#include "app/keyboard.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <string>

#include "base/settings.h"
#include "broadcast/mix_recording.h"
#include "broadcast/video_window.h"
#include "control/auto_map.h"
#include "control/dispatcher.h"
#include "control/macros_panel.h"
#include "control/mapping_table.h"
#include "control/midi_learn.h"
#include "control/pad_macros.h"
#include "engine/automix.h"
#include "engine/control_input.h"
#include "engine/deck_view.h"
#include "engine/engine.h"
#include "engine/jog_loops.h"
#include "engine/mixer_controls.h"
#include "engine/sandbox.h"
#include "engine/side_slots.h"
#include "engine/stem_controls.h"
#include "engine/sync.h"
#include "engine/transport.h"
#include "engine/undo.h"
#include "karaoke/karaoke_panel.h"
#include "karaoke/karaoke_screen.h"
#include "karaoke/tap_sync.h"
#include "library/track_view.h"
#include "platform/clock.h"
#include "platform/keymap.h"
#include "screens/grid_editor.h"
#include "screens/main_screen.h"
#include "screens/visualiser_toggle.h"
#include "settings/help_screen.h"
#include "settings/settings_screen.h"
#include "settings/skin_editor.h"
#include "settings/tour.h"
#include "ui/full_screen.h"
#include "ui/modal.h"
#include "ui/status_line.h"
#include "ui/widgets.h"

// Controls pressed through a user-mapped key and not yet released. MappedKey adds an id and
// OnKeyUp removes it, so a held key sends one press and one release.
std::set<int32_t> KeyHeldIds;

namespace {

// Character codes as OnCharacter receives them: in ASCII, 27 is Escape and 13 is carriage return.
constexpr wchar_t kEscapeCharacter = 27;
constexpr wchar_t kReturnCharacter = 13;

// The deck panel's jog wheel, 1000 + 100 x side + 2: continuous, so a key cannot drive it.
constexpr int32_t kDeckPanelIdBase = 1000;
constexpr int32_t kSideIdStep = 100;
// This gives 1002 and 1102, the two jog ids that ContinuousControl checks by number.
constexpr int32_t kJogCode = 2;

// ---- the key tables -------------------------------------------------------------------------

// What a table row's action is told about the key press.
struct KeyPress {
  int deck;  // the deck shown on the row's side; -1 for rows without one
  int arg;   // the row's number (pad, macro)
  bool shift;
  // True for auto-repeat; an action sees it only when its row has repeats set.
  bool repeat;
};

// Rows on no side get -1 as their deck, and RunKeyRow does not index SideSlots for them.
constexpr int kNoSide = -1;

struct ShortcutRow {
  int key;      // virtual-key code
  int side;     // kLeftSide, kRightSide or kNoSide
  int arg;
  bool repeats; // acts on auto-repeat too
  // A plain function pointer, which keeps the tables constexpr; the captureless lambdas in the
  // rows convert to it.
  void (*action)(const KeyPress& press);
};

// Left / Right: the cross-fader, held down it keeps moving; with Shift the selected track goes
// onto that side's deck once per press.
void SideKey(const KeyPress& p, int side, float step) {
  // Without Shift, each press and each repeat nudges the fader by step, which is negative for
  // Left. With Shift, repeats are ignored, so holding the key loads the track only once.
  if (!p.shift) NudgeCrossfader(step);
  else if (!p.repeat) LoadSelectedTrack(SideSlots[side]);
}


void SelectedRowPrelisten(const KeyPress&) {
  // Does nothing when no library row is selected.
  if (const LibraryFile* file = SelectedFile()) TogglePrelisten(file->path);
}

// clang-format off
constexpr ShortcutRow kMainKeys[] = {
    {.key = KeyCode::Return, .side = kNoSide, .arg = 0, .repeats = false, .action = [](const KeyPress&) { LoadSelectedTrack(-1); }},
    {.key = KeyCode::Space, .side = kNoSide, .arg = 0, .repeats = false, .action = SelectedRowPrelisten},
    {.key = KeyCode::Left, .side = kNoSide, .arg = 0, .repeats = true, .action = [](const KeyPress& p) { SideKey(p, kLeftSide, -kCrossfaderKeyStep); }},
    {.key = KeyCode::Right, .side = kNoSide, .arg = 0, .repeats = true, .action = [](const KeyPress& p) { SideKey(p, kRightSide, kCrossfaderKeyStep); }},
    {.key = '1', .side = kLeftSide, .arg = 0, .repeats = false, .action = [](const KeyPress& p) { PressPad(p.deck, p.arg); }},
    {.key = '2', .side = kLeftSide, .arg = 1, .repeats = false, .action = [](const KeyPress& p) { PressPad(p.deck, p.arg); }},
    {.key = '3', .side = kLeftSide, .arg = 2, .repeats = false, .action = [](const KeyPress& p) { PressPad(p.deck, p.arg); }},
    {.key = '4', .side = kLeftSide, .arg = 3, .repeats = false, .action = [](const KeyPress& p) { PressPad(p.deck, p.arg); }},
    {.key = '7', .side = kRightSide, .arg = 0, .repeats = false, .action = [](const KeyPress& p) { PressPad(p.deck, p.arg); }},
    {.key = '8', .side = kRightSide, .arg = 1, .repeats = false, .action = [](const KeyPress& p) { PressPad(p.deck, p.arg); }},
    {.key = '9', .side = kRightSide, .arg = 2, .repeats = false, .action = [](const KeyPress& p) { PressPad(p.deck, p.arg); }},
    {.key = '0', .side = kRightSide, .arg = 3, .repeats = false, .action = [](const KeyPress& p) { PressPad(p.deck, p.arg); }},
    {.key = 'Z', .side = kLeftSide, .arg = 0, .repeats = false, .action = [](const KeyPress& p) { CuePress(p.deck); }},
    {.key = KeyCode::OemComma, .side = kRightSide, .arg = 0, .repeats = false, .action = [](const KeyPress& p) { CuePress(p.deck); }},
    {.key = 'X', .side = kLeftSide, .arg = 0, .repeats = false, .action = [](const KeyPress& p) { PlayPause(p.deck); }},
    {.key = KeyCode::OemPeriod, .side = kRightSide, .arg = 0, .repeats = false, .action = [](const KeyPress& p) { PlayPause(p.deck); }},
    {.key = 'C', .side = kLeftSide, .arg = 0, .repeats = false, .action = [](const KeyPress& p) { SyncDeck(p.deck); }},
    {.key = KeyCode::OemSlash, .side = kRightSide, .arg = 0, .repeats = false, .action = [](const KeyPress& p) { SyncDeck(p.deck); }},
    {.key = 'V', .side = kLeftSide, .arg = 0, .repeats = false, .action = [](const KeyPress& p) { ToggleAutoLoop(p.deck); }},
    {.key = 'M', .side = kRightSide, .arg = 0, .repeats = false, .action = [](const KeyPress& p) { ToggleAutoLoop(p.deck); }},
    {.key = 'Q', .side = kLeftSide, .arg = 0, .repeats = false, .action = [](const KeyPress& p) { CensorPress(p.deck); }},
    {.key = 'P', .side = kRightSide, .arg = 0, .repeats = false, .action = [](const KeyPress& p) { CensorPress(p.deck); }},
    {.key = 'A', .side = kLeftSide, .arg = -1, .repeats = false, .action = [](const KeyPress& p) { JumpMemoryCue(p.deck, p.arg); }},
    {.key = 'K', .side = kRightSide, .arg = -1, .repeats = false, .action = [](const KeyPress& p) { JumpMemoryCue(p.deck, p.arg); }},
    {.key = 'S', .side = kLeftSide, .arg = 1, .repeats = false, .action = [](const KeyPress& p) { JumpMemoryCue(p.deck, p.arg); }},
    {.key = 'L', .side = kRightSide, .arg = 1, .repeats = false, .action = [](const KeyPress& p) { JumpMemoryCue(p.deck, p.arg); }},
    {.key = 'D', .side = kLeftSide, .arg = 0, .repeats = false, .action = [](const KeyPress& p) { p.shift ? DeleteMemoryCue(p.deck) : AddMemoryCue(p.deck); }},
    {.key = 'J', .side = kRightSide, .arg = 0, .repeats = false, .action = [](const KeyPress& p) { p.shift ? DeleteMemoryCue(p.deck) : AddMemoryCue(p.deck); }},
    {.key = KeyCode::OemOpenBracket, .side = kNoSide, .arg = 0, .repeats = false, .action = [](const KeyPress&) { SwapSideDeck(kLeftSide); }},
    {.key = KeyCode::OemCloseBracket, .side = kNoSide, .arg = 0, .repeats = false, .action = [](const KeyPress&) { SwapSideDeck(kRightSide); }},
};
// clang-format on

// Ctrl+G: the grid editor for the left deck (the right with Shift) when it holds a track; an
// open editor closes.
void ToggleGridEditor(const KeyPress& p) {
  // Held while the editor state and Engine.clickDeck change and while the deck's track is read, so
  // anything else taking Engine.lock sees them change together.
  std::lock_guard<RealtimeMutex> lock(Engine.lock);
  if (GridEditorDeck >= 0) {
    GridEditorDeck = -1;
    // Closing also clears clickDeck, as the Escape closer does.
    Engine.clickDeck = -1;
    return;
  }
  const int deck = SideSlots[p.shift ? kRightSide : kLeftSide];
  // An empty deck leaves the editor closed and shows no message.
  if (Engine.decks[deck].track) GridEditorDeck = deck;
}

// clang-format off
constexpr ShortcutRow kCtrlKeys[] = {
    {.key = 'F', .side = kNoSide, .arg = 0, .repeats = true, .action = [](const KeyPress&) { SearchFocused = true; }},
    {.key = 'R', .side = kNoSide, .arg = 0, .repeats = false, .action = [](const KeyPress&) { ToggleRecording(); }},
    {.key = 'M', .side = kNoSide, .arg = 0, .repeats = false, .action = [](const KeyPress&) { ToggleAutomix(); }},
    {.key = KeyCode::Left, .side = kNoSide, .arg = 0, .repeats = false, .action = [](const KeyPress&) { StartCrossfaderGlide(0.0f, MonotonicSeconds()); }},
    {.key = KeyCode::Right, .side = kNoSide, .arg = 0, .repeats = false, .action = [](const KeyPress&) { StartCrossfaderGlide(1.0f, MonotonicSeconds()); }},
    {.key = 'Z', .side = kNoSide, .arg = 0, .repeats = false, .action = [](const KeyPress&) { Undo(); }},
    {.key = 'K', .side = kNoSide, .arg = 0, .repeats = false, .action = [](const KeyPress&) { ToggleKaraokePanel(); }},
    {.key = '1', .side = kNoSide, .arg = 0, .repeats = false, .action = [](const KeyPress& p) { RunPadMacro(p.arg); }},
    {.key = '2', .side = kNoSide, .arg = 1, .repeats = false, .action = [](const KeyPress& p) { RunPadMacro(p.arg); }},
    {.key = '3', .side = kNoSide, .arg = 2, .repeats = false, .action = [](const KeyPress& p) { RunPadMacro(p.arg); }},
    {.key = '4', .side = kNoSide, .arg = 3, .repeats = false, .action = [](const KeyPress& p) { RunPadMacro(p.arg); }},
    {.key = '5', .side = kNoSide, .arg = 4, .repeats = false, .action = [](const KeyPress& p) { RunPadMacro(p.arg); }},
    {.key = '6', .side = kNoSide, .arg = 5, .repeats = false, .action = [](const KeyPress& p) { RunPadMacro(p.arg); }},
    {.key = '7', .side = kNoSide, .arg = 6, .repeats = false, .action = [](const KeyPress& p) { RunPadMacro(p.arg); }},
    {.key = '8', .side = kNoSide, .arg = 7, .repeats = false, .action = [](const KeyPress& p) { RunPadMacro(p.arg); }},
    {.key = 'L', .side = kNoSide, .arg = 0, .repeats = false, .action = [](const KeyPress&) { CycleLayout(); }},
    {.key = 'G', .side = kNoSide, .arg = 0, .repeats = false, .action = ToggleGridEditor},
};
// clang-format on

// A key with two rows would never reach its second.
template <typename Row, size_t N>
constexpr bool EachKeyOnce(const Row (&table)[N]) {
  // Compares every pair of rows. Through static_assert this runs at compile time, so it costs
  // nothing at run time, and it works for any row type with a key field.
  for (size_t i = 0; i < N; ++i)
    for (size_t j = i + 1; j < N; ++j)
      if (table[i].key == table[j].key) return false;
  return true;
}
// A table that repeats a key fails the build instead of silently shadowing a row.
static_assert(EachKeyOnce(kMainKeys), "kMainKeys has a key twice");
static_assert(EachKeyOnce(kCtrlKeys), "kCtrlKeys has a key twice");

// Runs the row of `key` in the table; false when the table has none.
template <size_t N>
bool RunKeyRow(const ShortcutRow (&table)[N], int key, bool repeat, bool shift) {
  // Linear search; the key is unique in the table, so the first match is the only one.
  const auto row = std::find_if(std::begin(table), std::end(table), [&](const ShortcutRow& r) { return r.key == key; });
  if (row == std::end(table)) return false;
  // A repeat on a row without repeats is still reported as taken, so the key goes no further down
  // the chain.
  if (repeat && !row->repeats) return true;
  // Example: plain '2' finds the row with side kLeftSide and arg 1, and calls
  // PressPad(SideSlots[kLeftSide], 1).
  const int deck = row->side == kNoSide ? -1 : SideSlots[row->side];
  row->action(KeyPress{.deck = deck, .arg = row->arg, .shift = shift, .repeat = repeat});
  return true;
}

// What an unmapped key does when it goes up, on the deck shown on its side.
enum class KeyRelease { Cue, Censor, Roll };
// Release rows hold an enum rather than a function; OnKeyUp dispatches on it with a switch.
struct KeyReleaseRow {
  int key;
  int side;
  KeyRelease action;
};
// clang-format off
constexpr KeyReleaseRow kKeyReleases[] = {
    {.key = 'Z', .side = kLeftSide, .action = KeyRelease::Cue},
    {.key = KeyCode::OemComma, .side = kRightSide, .action = KeyRelease::Cue},
    {.key = 'Q', .side = kLeftSide, .action = KeyRelease::Censor},
    {.key = 'P', .side = kRightSide, .action = KeyRelease::Censor},
    {.key = '1', .side = kLeftSide, .action = KeyRelease::Roll},
    {.key = '2', .side = kLeftSide, .action = KeyRelease::Roll},
    {.key = '3', .side = kLeftSide, .action = KeyRelease::Roll},
    {.key = '4', .side = kLeftSide, .action = KeyRelease::Roll},
    {.key = '7', .side = kRightSide, .action = KeyRelease::Roll},
    {.key = '8', .side = kRightSide, .action = KeyRelease::Roll},
    {.key = '9', .side = kRightSide, .action = KeyRelease::Roll},
    {.key = '0', .side = kRightSide, .action = KeyRelease::Roll},
};
// clang-format on
static_assert(EachKeyOnce(kKeyReleases), "kKeyReleases has a key twice");

// The keys that scroll the settings page while its screen is shown. Left and Right keep the
// cross-fader.
struct PageKeyRow {
  int key;
  PageMove move;
};
// clang-format off
constexpr PageKeyRow kSettingsPageKeys[] = {
    {.key = KeyCode::Up, .move = PageMove::RowUp},
    {.key = KeyCode::Down, .move = PageMove::RowDown},
    {.key = KeyCode::PageUp, .move = PageMove::ViewUp},
    {.key = KeyCode::PageDown, .move = PageMove::ViewDown},
    {.key = KeyCode::Home, .move = PageMove::Top},
    {.key = KeyCode::End, .move = PageMove::Bottom},
};
// clang-format on
static_assert(EachKeyOnce(kSettingsPageKeys), "kSettingsPageKeys has a key twice");

// ---- the steps of OnKeyDown -----------------------------------------------------------------

// F10 (Shift+F10 steps the open visualiser's style), F8, F9, F1 and F11. Window switches ignore
// auto-repeat, which would flicker them open and shut. True when the key is one of them.
bool WindowKey(int key, bool repeat, bool shift) {
  // Any other key returns false and goes on down OnKeyDown's chain.
  if (key != KeyCode::F10 && key != KeyCode::F8 && key != KeyCode::F9 && key != KeyCode::F1 && key != KeyCode::F11)
    return false;
  // A repeat of a window key is taken but does nothing.
  if (repeat) return true;
  // Shift steps the style only while the visualiser window is open; with it closed, Shift+F10
  // toggles the window like plain F10.
  if (key == KeyCode::F10 && shift && VisualiserWindowOpen) {
    SetVisualIndex(VisualIndex() + 1);
  } else if (key == KeyCode::F10) {
    ToggleVisualiser();
  } else if (key == KeyCode::F8) {
    ToggleVideoWindow();
  } else if (key == KeyCode::F9) {
    ToggleKaraokeScreen();
  } else if (key == KeyCode::F1) {
    HelpOpen = !HelpOpen;
  } else {
    ToggleFullScreen();
  }
  return true;
}

void EndTour() { CloseTour(); }

// The auto-map wizard and the tour take every key while open. True when one of them is open.
bool WizardOrTourKey(int key) {
  // The wizard is checked first. While it is open every key is swallowed, only Escape acts, and
  // the tour gets no keys.
  if (AutoMapOpen) {
    if (key == KeyCode::Escape) CloseAutoMap();
    return true;
  }
  if (!TourOpen) return false;
  const bool forward = key == KeyCode::Right || key == KeyCode::Return;
  // Example: on the last step, with TourStep equal to kTourSteps - 1, Right or Return ends the
  // tour. Left on step 0 stays on step 0.
  if (key == KeyCode::Escape || (forward && TourStep >= kTourSteps - 1)) EndTour();
  else if (forward) ++TourStep;
  else if (key == KeyCode::Left) TourStep = std::max(TourStep - 1, 0);
  // Any other key is swallowed while the tour is open.
  return true;
}

// Modifier keys, the Windows keys and F1 to F24 cannot be learned; they return false in LearnKey
// and go on down the chain.
bool LearnableKey(int key) {
  return key != KeyCode::Shift && key != KeyCode::Control && key != KeyCode::Menu && key != KeyCode::LeftWindows &&
         key != KeyCode::RightWindows && !(key >= KeyCode::F1 && key <= KeyCode::F24);
}

// Knobs, faders and jogs have positions a key cannot give.
bool ContinuousControl(int32_t id) {
  // Controls registered as absolute count as continuous; the two deck jogs are also caught by id.
  const auto kind = controlKinds.find(id);
  if (kind != controlKinds.end() && kind->second == kControlKindAbsolute) return true;
  return id == kDeckPanelIdBase + kJogCode || id == kDeckPanelIdBase + kSideIdStep + kJogCode;
}

void EndMidiLearn() {
  // Clearing the target as well means no control stays chosen once learn is off.
  midiLearnOn = false;
  midiLearnTarget = 0;
}

// MIDI learn with a control chosen: the key is mapped to it, but Esc ends learn (a mapped Esc
// could never fire: Esc is handled first). True when the key was taken.
bool LearnKey(int key, bool repeat) {
  // With learn off, no control chosen, an auto-repeat or an unlearnable key, the key goes on.
  // Escape without a target reaches CloseFirstOverlay, whose closers can end learn.
  if (!midiLearnOn || midiLearnTarget == 0 || repeat || !LearnableKey(key)) return false;
  if (key == KeyCode::Escape) {
    EndMidiLearn();
    return true;
  }
  // The key is refused, and the target stays chosen while learn waits for another input.
  if (ContinuousControl(midiLearnTarget)) {
    ShowStatus(L"Keys can drive buttons \u2014 map knobs, faders and jogs to a MIDI controller");
    return true;
  }
  // Replaces any earlier mapping of this key. MappedKey reads this table after the Ctrl table but
  // before the main table.
  MappingTable[MappingKey(key)] = static_cast<uint32_t>(midiLearnTarget);
  mappedControlIds.insert(midiLearnTarget);
  // When the save fails, no success message is shown, so the failure's message stays on the status
  // line.
  const bool saved = SaveMidiMap();  // else its failure stays on the status line
  std::wstring name = KeyName(key);
  // Keys without a name show as # and the code, for example #186.
  if (name.empty()) name = L"#" + std::to_wstring(key);
  if (saved) ShowStatus(UiFormat(L"Key {} mapped \u2014 it now overrides any built-in shortcut", name));
  // Only the target is cleared; learn stays on, so another control can be picked.
  midiLearnTarget = 0;
  return true;
}

// Esc closes the first open of these, in order.
struct EscapeCloser {
  // Table order is the priority: each Escape closes only the first entry whose open returns true.
  bool (*open)();
  void (*close)();
};
// clang-format off
constexpr EscapeCloser kEscapeClosers[] = {
    {.open = [] { return SkinEditorOpen; }, .close = [] { SkinEditorOpen = false; }},
    {.open = [] { return MacrosPanelOpen; }, .close = [] { MacrosPanelOpen = false; }},
    {.open = [] { return GridEditorDeck >= 0; },
     .close = [] {
       GridEditorDeck = -1;
       // Engine.clickDeck changes only under Engine.lock, as in ToggleGridEditor.
       std::lock_guard<RealtimeMutex> lock(Engine.lock);
       Engine.clickDeck = -1;  // the editor's metronome stops with it
     }},
    {.open = [] { return HelpOpen || SettingsOpen; },
     .close = [] {
       // Help and settings close together, and MIDI learn ends with them.
       HelpOpen = false;
       SettingsOpen = false;
       EndMidiLearn();
     }},
    {.open = [] { return midiLearnOn; }, .close = EndMidiLearn},
};
// clang-format on

void CloseFirstOverlay() {
  // Example: with the skin editor and help both open, the first Esc closes the skin editor and a
  // second Esc closes help.
  for (const EscapeCloser& closer : kEscapeClosers) {
    if (closer.open()) {
      closer.close();
      return;
    }
  }
}

// A key the user mapped to a control presses it like a controller button. True when mapped.
bool MappedKey(int key, bool repeat) {
  // While typing a search or learning, mappings are ignored, so keys reach the field or get
  // learned.
  if (SearchFocused || midiLearnOn) return false;
  const auto mapped = MappingTable.find(MappingKey(key));
  if (mapped == MappingTable.end()) return false;
  const int32_t id = MappingTarget(mapped->second);
  // A repeat, or a control already held by a key or by a controller, is taken without a second
  // press.
  if (repeat || KeyHeldIds.count(id) != 0 || heldIds.count(id) != 0) return true;
  KeyHeldIds.insert(id);
  // The id is narrowed to 16 bits for ApplyMappedControl.
  ApplyMappedControl(static_cast<uint16_t>(id), PressEvent());
  return true;
}

// A page key while the settings screen is shown scrolls its page rather than the library beneath.
bool SettingsPageKey(int key) {
  // Otherwise Up and Down fall through to MoveSelection and move the library selection.
  if (!SettingsScreenShown()) return false;
  const auto row = std::find_if(std::begin(kSettingsPageKeys), std::end(kSettingsPageKeys),
                                [&](const PageKeyRow& r) { return r.key == key; });
  if (row == std::end(kSettingsPageKeys)) return false;
  ScrollSettingsPage(row->move);
  return true;
}

}  // namespace

// ---- keys -----------------------------------------------------------------------------------

void OnKeyDown(int key, bool repeat, bool ctrl, bool shift) {
  // Prompts and modals come first, so an open dialog takes keys before the window switches or
  // shortcuts do.
  if (PromptKeyDown(key, repeat)) return;
  if (ModalKeyDown(key, shift)) return;
  if (WindowKey(key, repeat, shift)) return;
  // Escape during tap sync stops it before the wizard, the tour or the overlays see Escape.
  if (key == KeyCode::Escape && TapSyncIndex != kTapSyncOff) {
    StopTapSync();
    ShowStatus(L"Tap sync stopped");
    return;
  }
  // T taps only outside the search field and without Ctrl; repeats are swallowed, so a held T
  // counts as one tap.
  if (key == 'T' && TapSyncIndex != kTapSyncOff && !SearchFocused && !ctrl) {
    if (!repeat) TapSyncLine();
    return;
  }
  if (WizardOrTourKey(key)) return;
  // This comes before the Escape handling below, so with a control chosen Escape ends learn rather
  // than closing an overlay.
  if (LearnKey(key, repeat)) return;
  if (key == KeyCode::Escape) {
    CloseFirstOverlay();
    return;
  }
  // Of the keys the field takes here, only Delete starts a new search; typed characters arrive
  // through OnCharacter, which searches again itself.
  if (SearchFocused && !ctrl && FieldKeyDown(&SearchText, key, shift)) {
    if (key == KeyCode::Delete) {  // the text changed: search again from the top
      ScrollRow = 0;
      RebuildView();
    }
    return;
  }
  if (ctrl) {
    // Ctrl keys never reach the mapped or main keys, even when the Ctrl table has no row for the
    // key.
    RunKeyRow(kCtrlKeys, key, repeat, shift);
    return;
  }
  if (MappedKey(key, repeat)) return;
  if (SettingsPageKey(key)) return;
  // Up and Down move the selection even while the search field has focus, because this check comes
  // before the focus check below.
  if (key == KeyCode::Up || key == KeyCode::Down) {
    MoveSelection(key == KeyCode::Up ? -1 : 1);
    return;
  }
  // Keys not handled above do nothing while searching, so typed letters never fire deck shortcuts.
  if (SearchFocused) return;
  RunKeyRow(kMainKeys, key, repeat, shift);
}

// Releases skip OnKeyDown's chain: prompts, modals and the search field are not consulted.
void OnKeyUp(int key) {
  const auto mapped = MappingTable.find(MappingKey(key));
  if (mapped != MappingTable.end()) {
    const int32_t id = MappingTarget(mapped->second);
    // erase returns 0 for a press that was swallowed as a repeat or because the control was
    // already held, so only ids this file pressed get a release, and only once.
    if (KeyHeldIds.erase(id) != 0) ApplyMappedControl(static_cast<uint16_t>(id), ReleaseEvent());
    // A mapped key's release never reaches the release table below.
    return;
  }
  const auto row = std::find_if(std::begin(kKeyReleases), std::end(kKeyReleases),
                                [&](const KeyReleaseRow& r) { return r.key == key; });
  if (row == std::end(kKeyReleases)) return;
  // The deck is read at release time, so if the side's deck was swapped while the key was held,
  // the release goes to the deck shown now.
  const int deck = SideSlots[row->side];
  switch (row->action) {
    case KeyRelease::Cue: CueRelease(deck); break;
    case KeyRelease::Censor: CensorRelease(deck); break;
    case KeyRelease::Roll: {
      const uint32_t mode = LiveDeckViews[deck].padMode;
      // A pad release ends a loop roll only in roll or slicer mode; other pad modes do nothing on
      // release.
      if (mode == kPadRoll || mode == kPadSlicer) EndLoopRoll(deck);
      break;
    }
  }
}

void OnCharacter(wchar_t character) {
  // A modal takes typed characters before the search field does.
  if (ModalCharacter(character)) return;
  if (!SearchFocused) return;
  // Return leaves the field and keeps its text, without searching again.
  if (character == kReturnCharacter) {
    SearchFocused = false;
    return;
  }
  // The first Escape clears the text and a second leaves the field; with empty text, one Escape
  // leaves.
  if (character == kEscapeCharacter) {
    if (SearchText.empty()) SearchFocused = false;
    else SearchText.clear();
  } else {
    TypeIntoField(&SearchText, character);
  }
  // Every change, including a clear, scrolls back to the top and rebuilds the view.
  ScrollRow = 0;
  RebuildView();
}
