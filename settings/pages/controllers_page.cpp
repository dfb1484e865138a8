// The Controllers page: what is connected, the ready-made layout, lights and jog wheels, the
// auto-map wizard, the user's mapping presets (.vxmap files in the Controllers folder) and the
// MIDI clock output.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/settings.h"
#include "base/status_message.h"
#include "base/text_parse.h"
#include "base/ui_text.h"
#include "control/auto_map.h"
#include "control/controller_devices.h"
#include "control/controller_leds.h"
#include "control/controller_presets.h"
#include "control/mapping_table.h"
#include "control/midi_clock.h"
#include "control/midi_devices.h"
#include "control/midi_input.h"
#include "engine/deck_view.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "settings/mapping_preset.h"
#include "settings/pages/settings_pages.h"
#include "settings/settings_rows.h"
#include "settings/settings_screen.h"
#include "ui/file_dialogs.h"
#include "ui/language.h"
#include "ui/modal.h"
#include "ui/widgets.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kLayoutId = 3180, kAutoLayoutsId = 3182, kLedsId = 3060, kClearId = 80;
constexpr int32_t kVinylId = 3184, kJogFeelId = 3186, kFlipPitchId = 3190, kAutoMapId = 3646;
constexpr int32_t kSavePresetId = 3062, kImportId = 3063, kExportId = 3064, kClockId = 3066;
// Row i of the preset list uses kFirstLoadId + i and kFirstDeleteId + i, so six rows take
// 3070–3075 and 3090–3095.
constexpr int32_t kFirstLoadId = 3070, kFirstDeleteId = 3090;

constexpr float kActionWidthDip = 170.0f;
constexpr float kAutoMapWidthDip = 240.0f, kAutoMapHeightDip = 34.0f, kAutoMapTextSize = 11.0f;
constexpr float kAfterAutoMapDip = 44.0f, kAfterOwnHelpDip = 8.0f;
constexpr float kSavePresetWidthDip = 150.0f, kFileButtonWidthDip = 110.0f;
constexpr float kImportDx = 158.0f, kExportDx = 276.0f, kAfterPresetButtonsDip = 44.0f;
constexpr int kMaxPresetRows = 6;
constexpr float kPresetNameRoomDip = 180.0f, kPresetRowStepDip = 34.0f;
constexpr float kLoadWidthDip = 80.0f, kLoadDx = 170.0f, kDeleteWidthDip = 84.0f;
constexpr float kPresetButtonHeightDip = 28.0f, kPresetButtonTextSize = 10.0f, kConnectedTextSize = 12.5f;
constexpr int kPresetListRefreshFrames = 60;  // files added by hand show within about a second

const std::vector<std::wstring> kJogFeelLabels = {L"LIGHT", L"NORMAL", L"HEAVY"};

// The preset names, listed again now and then rather than reading the folder every frame.
struct PresetList {
  std::vector<std::wstring> names;
  int framesLeft = 0;
};
PresetList Presets;

const std::vector<std::wstring>& PresetNames() {
  // The counter is decremented before the test, so setting framesLeft to 0 rereads the folder on
  // the next call. Save, import and delete all set it to 0.
  if (--Presets.framesLeft <= 0) {
    Presets.names = ListControllerMaps();
    Presets.framesLeft = kPresetListRefreshFrames;
  }
  return Presets.names;
}

// This is the same folder and extension that SaveMappingPreset writes to.
std::wstring PresetPath(const std::wstring& name) { return JoinPath(ControllersFolder(), name + L".vxmap"); }

// After a mapping was loaded from a file the user is on their own mapping.
void LeaveReadyMadeLayout() {
  // LayoutRow shows an empty MidiLayout as "Your own (MIDI learn)".
  Settings.MidiLayout.clear();
  SaveSettings();
}

// Empties the table and then clears what is derived from it (mapped targets, LED cache, pairing)
// before it saves both the map and the settings.
void ClearMappings() {
  MappingTable.clear();
  RebuildMappedTargets();
  ClearControllerLedCache();
  ClearMidiPairing();
  Settings.MidiLayout.clear();
  SaveMidiMap();
  SaveSettings();
}

void LoadPreset(const std::wstring& name) {
  // A failed import returns here, before the layout setting is touched and without a status line.
  if (!ImportMidiMap(PresetPath(name))) return;
  LeaveReadyMadeLayout();
  ShowStatus(UiFormat(L"Loaded \u201c{}\u201d", name));
}

void DeletePreset(const std::wstring& name) {
  std::error_code ignored;
  // Removal errors are ignored; the forced list refresh then shows whether the file is gone.
  fs::remove(fs::path(PathToBytes(PresetPath(name))), ignored);
  Presets.framesLeft = 0;
}

void ConnectedRow() {
  RowLabel(L"Connected");
  std::wstring text;
  // MIDI inputs come first, then HID devices tagged "(HID)", all joined with commas.
  for (const std::wstring& name : MidiInputDevices) text += (text.empty() ? L"" : L", ") + name;
  for (const std::wstring& name : HidDeviceNames()) text += (text.empty() ? L"" : L", ") + name + L" (HID)";
  const Rc r{Cursor.controlX, Cursor.y, Cursor.controlWidth, kSettingsRowHeightDip};
  if (text.empty())
    DrawText(L"None \u2014 plug one in (no restart needed)", r, kConnectedTextSize, ColorOf(Pal.Dim), kAlignLeft, false,
             kFontSegoeUi);
  else
    DrawTextAsIs(text, r, kConnectedTextSize, ColorOf(Pal.Text), kAlignLeft, false, kFontSegoeUi);
  Cursor.y += kSettingsRowStepDip;
}

void LayoutRow() {
  const std::vector<ControllerPreset>& layouts = ControllerPresets();
  int index = 0;
  // Index 0 means no ready-made layout and layout i is index i+1, so the stepper spans size+1
  // entries; if two layouts share a name, the last one matches.
  for (size_t i = 0; i < layouts.size(); ++i)
    if (layouts[i].name == Settings.MidiLayout) index = static_cast<int>(i) + 1;
  RowLabel(L"Layout");
  const std::wstring shown = index == 0 ? std::wstring(L"Your own (MIDI learn)") : layouts[index - 1].name;
  // Nothing happens unless the stepper changed: 0 leaves the ready-made layout, and any other
  // index applies that layout.
  if (!StepperRow(kLayoutId, shown, &index, static_cast<int>(layouts.size()) + 1)) return;
  if (index == 0) {
    LeaveReadyMadeLayout();
    ShowStatus(L"Your own mapping: change anything with MIDI learn");
  } else {
    ApplyControllerPreset(layouts[index - 1]);
    ShowStatus(UiFormat(L"Ready-made layout loaded: {}", layouts[index - 1].name));
  }
}

void ControllerRows() {
  SectionHeader(L"CONTROLLERS");
  ConnectedRow();
  LayoutRow();
  RowLabel(L"When plugged in");
  ToggleRow(kAutoLayoutsId, L"KEEP MY MAPPING", L"LOAD ITS LAYOUT", &Settings.AutoLayouts);
  RowLabel(L"Button lights");
  ToggleRow(kLedsId, L"OFF", L"FOLLOW THE SCREEN", &Settings.Leds);
  RowLabel(TranslateFormat(L"{} mapped", MappingTable.size()));
  // The mappings are cleared immediately, not through a deferred action.
  if (RowButton(kClearId, Cursor.controlX, kActionWidthDip, L"CLEAR MAPPINGS", ColorOf(Pal.Red))) ClearMappings();
  Cursor.y += kSettingsRowStepDip;
}

void JogRows() {
  SectionHeader(L"JOG WHEELS");
  RowLabel(L"Touching the top");
  if (ToggleRow(kVinylId, L"BENDS ONLY", L"SCRATCHES (VINYL)", &Settings.Vinyl))
    for (DeckView& view : LiveDeckViews) view.vinylMode = Settings.Vinyl;
  RowLabel(L"Scratch feel");
  ChoiceRow(kJogFeelId, kJogFeelLabels, &Settings.JogFeel);
  RowLabel(L"Pitch faders");
  ToggleRow(kFlipPitchId, L"AS MAPPED", L"FLIPPED", &Settings.FlipPitch);
  HelpLines({L"VINYL on each deck switches scratching per deck. Faster with the", L"pitch fader down? Flip it here."});
}

void PresetRows() {
  SectionHeader(L"MAPPING YOUR OWN");
  HelpLines({L"Click MIDI in the top bar, click a control on screen, then move or",
             L"press it on your controller. Click the jog to map its touch and turn;",
             L"click the track list to map the browse knob (turn, then push)."});
  HelpLines({L"SHIFT: map it, then hold it while you press a button in MIDI learn",
             L"to give that button a second job. Keyboard keys work in learn too."});
  Cursor.y += kAfterOwnHelpDip;
  if (RowButton(kSavePresetId, Cursor.columnX, kSavePresetWidthDip, L"SAVE AS PRESET\u2026", ColorOf(Pal.DeckA)))
    QueueDeferredAction([] {
      SaveMappingPresetDialog();
      // Forces the preset list to be read again after the dialog call.
      Presets.framesLeft = 0;
    });
  if (RowButton(kImportId, Cursor.columnX + kImportDx, kFileButtonWidthDip, L"IMPORT\u2026", ColorOf(Pal.Text)))
    QueueDeferredAction([] { ImportMappingDialog(); });
  if (RowButton(kExportId, Cursor.columnX + kExportDx, kFileButtonWidthDip, L"EXPORT\u2026", ColorOf(Pal.Text)))
    QueueDeferredAction([] { ExportMappingDialog(); });
  Cursor.y += kAfterPresetButtonsDip;

  const std::vector<std::wstring>& names = PresetNames();
  // At most six presets get rows; any beyond that are not listed here.
  for (int i = 0; i < kMaxPresetRows && i < static_cast<int>(names.size()); ++i) {
    const std::wstring& name = names[i];
    DrawTextAsIs(name, Rc{Cursor.columnX, Cursor.y, Cursor.columnWidth - kPresetNameRoomDip, kSettingsRowHeightDip},
                 kConnectedTextSize, ColorOf(Pal.Text), kAlignLeft, false, kFontSegoeUi);
    if (Button(kFirstLoadId + i,
               Rc{Cursor.columnRight - kLoadDx, Cursor.y, kLoadWidthDip, kPresetButtonHeightDip}, L"LOAD",
               ColorOf(Pal.DeckA), false, kPresetButtonTextSize))
      QueueDeferredAction([name] { LoadPreset(name); });
    if (Button(kFirstDeleteId + i,
               Rc{Cursor.columnRight - kDeleteWidthDip, Cursor.y, kDeleteWidthDip, kPresetButtonHeightDip}, L"DELETE",
               ColorOf(Pal.Red), false, kPresetButtonTextSize))
      QueueDeferredAction([name] { DeletePreset(name); });
    Cursor.y += kPresetRowStepDip;
  }
}

void ClockRows() {
  SectionHeader(L"MIDI CLOCK OUT");
  const std::vector<std::wstring> outputs = MidiOutputNames();
  int index = MidiClockOutput() + 1;
  // A stored output that lies past the end of the current list shows as Off.
  if (index > static_cast<int>(outputs.size())) index = 0;
  RowLabel(L"Send clock to");
  const std::wstring shown = index == 0 ? std::wstring(L"Off") : outputs[index - 1];
  if (StepperRow(kClockId, shown, &index, static_cast<int>(outputs.size()) + 1)) {
    // Off stores an empty name; any other pick stores the output's name, not its index.
    Settings.ClockOut = index == 0 ? std::wstring() : outputs[index - 1];
    Midi::ClockTo();
    SaveSettings();
  }
  HelpLine(outputs.empty() ? L"No MIDI outputs found \u2014 connect a device (or a virtual MIDI port)."
                           : L"Drum machines, synths and apps follow the deck on air, beat-locked.");
}

}  // namespace

void DrawControllersPage() {
  BeginColumn(0);
  ControllerRows();
  JogRows();

  BeginColumn(1);
  SectionHeader(L"AUTO-MAP");
  if (Button(kAutoMapId, Rc{Cursor.columnX, Cursor.y, kAutoMapWidthDip, kAutoMapHeightDip}, L"AUTO-MAP MY CONTROLLER",
             ColorOf(Pal.Green), false, kAutoMapTextSize))
    QueueDeferredAction([] {
      // Closes the settings screen before the wizard starts.
      SettingsOpen = false;
      StartAutoMap();
    });
  Cursor.y += kAfterAutoMapDip;
  HelpLine(L"Press or move each control when asked \u2014 about two minutes.");
  PresetRows();
  ClockRows();
}

bool ImportMappingDialog() {
  const std::wstring path = OpenFileDialog(L"Import a controller mapping", L"Veldmix mapping", L"*.vxmap;*.tsv");
  // A cancelled dialog (empty path) or a failed import returns false before the layout setting is
  // touched.
  if (path.empty() || !ImportMidiMap(path)) return false;
  LeaveReadyMadeLayout();
  // Kept as a preset under the file's own name; a preset imported from its own place stays as it is.
  const fs::path from(PathToBytes(path));
  // The target is the preset path for the source file's stem; e.g. importing "Desk.tsv" keeps it
  // as "Desk.vxmap" in the Controllers folder.
  const fs::path to(PathToBytes(PresetPath(PathFromBytes(from.stem().native()))));
  std::error_code same;
  bool kept = true;
  // equivalent returns false when the target does not exist yet, so a first import of a name is
  // copied.
  if (!fs::equivalent(from, to, same)) {
    std::string bytes;
    std::wstring why = L"the file couldn't be read again";
    // The bytes are copied exactly as read, so a .tsv source is stored unchanged under the .vxmap
    // name. When ReadBytes fails, the write is skipped and why keeps its starting text.
    kept = ReadBytes(path, &bytes) == ReadStatus::Ok && WriteBytesAtomic(PathFromBytes(to.native()), bytes, &why);
    if (!kept) ShowStatus(UiFormat(L"Couldn't keep a copy in the Controllers folder: {}", UiText(why)));
  }
  Presets.framesLeft = 0;
  // The import itself succeeded either way and returns true; the control count shows only when the
  // copy was kept.
  if (kept)
    ShowStatus(CountText(MappingTable.size(), L"Mapping imported: 1 control", L"Mapping imported: {} controls"));
  return true;
}

bool ExportMappingDialog() {
  const std::wstring path = SaveFileDialog(L"Export controller mapping", L"My mapping", L"Veldmix mapping", L"vxmap");
  if (path.empty()) return false;
  std::wstring error;
  // WriteMidiMapFile writes the current table, and its error text goes through FailureCause for
  // the status line.
  if (!WriteMidiMapFile(path, &error)) {
    ShowStatus(UiFormat(L"Couldn't export the mapping to {}: {}", FileNameOf(path), FailureCause(error)));
    return false;
  }
  ShowStatus(L"Mapping exported");
  return true;
}
