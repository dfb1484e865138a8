// Phase 1's controller checks: recognising controllers and loading their ready-made layouts, then
// driving decks and mixer with injected MIDI and HID input as a device would. Leaves the mapping
// table empty, MIDI learn off and the vinyl switches on.
#include <fmt/xchar.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "base/settings.h"
#include "base/status_message.h"
#include "control/action_table.h"
#include "control/control_ids.h"
#include "control/controller_leds.h"
#include "control/controller_presets.h"
#include "control/hid_devices.h"
#include "control/hid_reports.h"
#include "control/mapping_table.h"
#include "control/midi_devices.h"
#include "control/midi_input.h"
#include "control/midi_learn.h"
#include "engine/control_input.h"
#include "engine/deck_snapshot.h"
#include "engine/deck_view.h"
#include "engine/mixer_controls.h"
#include "engine/pads.h"
#include "engine/stems.h"
#include "engine/transport.h"
#include "library/track_view.h"
#include "selftest/feature_run.h"
#include "selftest/selftest_state.h"

namespace FeatureTest {
namespace {

// Deck indices into Engine.decks and LiveDeckViews: deck A is 0 and deck B is 1.
constexpr int kA = 0, kB = 1;
constexpr double kStartSeconds = 20.0;
// The value the Pioneer fader pair below sends: MSB 0x64 (100) and LSB 0x40 (64) give 100 × 128 +
// 64 = 12864, out of a 14-bit maximum of 16383.
constexpr float kFourteenBitFader = 12864.0f / 16383.0f;
// The HID fader report below sends low byte 0x00 and high byte 0x08, read little-endian as 0x0800
// = 2048 out of a 12-bit maximum of 4095.
constexpr float kHidHalfFader = 2048.0f / 4095.0f;
constexpr int32_t kPlayWidget = 1008, kVolumeWidget = 1018, kJogWidget = 1002;
constexpr int32_t kLeftReverse = 5232;
// A scratch reaches its target through the audio render: wait this long at most for it.
constexpr auto kScratchWait = std::chrono::milliseconds(1500);
// How close, in frames, the position must come to the jog target before a scratch counts as
// finished.
constexpr double kScratchSettledFrames = 8.0;

DeckView& ViewA() { return LiveDeckViews[kA]; }

// A signed tempo change from the fader and its range: a fader at 0.5 gives 0, and with a range of
// 0.08 a fader at 0 gives +0.08 and one at 1 gives −0.08.
double TempoOffset(int deck) {
  const DeckView& view = LiveDeckViews[deck];
  return (0.5 - view.tempoFader) * 2.0 * view.pitchRange;
}

// The position once a touched jog's record has reached where the jog put it (or the wait ran out).
// The touch itself stops the record within the next audio block, a little past where it was
// touched: under load that block can come after the press returns, so a touch is read here too.
double ScratchedPosition(int deck) {
  // Past this deadline the loop returns the last position it read, settled or not.
  const auto until = std::chrono::steady_clock::now() + kScratchWait;
  for (;;) {
    double position = 0.0, target = 0.0;
    bool stopping = false;
    {
      // The three fields are read under one lock, so position, target and stopping flag all come
      // from the same engine state.
      std::lock_guard<RealtimeMutex> hold(Engine.lock);
      position = Engine.decks[deck].position;
      target = Engine.decks[deck].jogTarget;
      stopping = Engine.decks[deck].jogStopping;
    }
    // A record that is still stopping never counts as settled, even when it is already near the
    // target.
    const bool settled = !stopping && std::fabs(position - target) < kScratchSettledFrames;
    if (settled || std::chrono::steady_clock::now() > until)
      return position;
    // Polls every 10 ms, which lets the render advance and take the lock between reads.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool JogHolds(int deck) {
  std::lock_guard<RealtimeMutex> hold(Engine.lock);
  return Engine.decks[deck].jogTouched;
}

// A slot is set when its start is not negative; slot indexes hotCueStart directly.
bool HotCueSet(int deck, int slot) {
  std::lock_guard<RealtimeMutex> hold(Engine.lock);
  return Engine.decks[deck].hotCueStart[static_cast<size_t>(slot)] >= 0.0;
}

// Rebuilding the targets and clearing the pairing after the clear stops earlier layouts and learnt
// bindings from reacting to later input.
void EmptyMappings() {
  MappingTable.clear();
  RebuildMappedTargets();
  ClearMidiPairing();
}

// Sends full velocity 0x7F and no release; callers inject the release where the control needs one.
void Press(int status, int data1) { InjectMidi(status, data1, 0x7F); }

void RecognitionChecks() {
  // Each layout found must carry its maker in its name; a device with no layout must give null.
  const ControllerPreset* party3 = FindControllerPreset(L"Party Mix III");
  SelfTestCheck(party3 && party3->name.find(L"Numark") != std::wstring::npos, L"Party Mix III gets the Numark layout");
  SelfTestCheck(FindControllerPreset(L"PARTYMIXII MIDI") != nullptr, L"Party Mix II is recognised");
  const ControllerPreset* flx4 = FindControllerPreset(L"DDJ-FLX4");
  SelfTestCheck(flx4 && flx4->name.find(L"Pioneer") != std::wstring::npos, L"DDJ-FLX4 gets the Pioneer layout");
  const ControllerPreset* inpulse = FindControllerPreset(L"DJControl Inpulse 200");
  SelfTestCheck(inpulse && inpulse->name.find(L"Hercules") != std::wstring::npos,
                L"Inpulse 200 gets the Hercules layout");
  SelfTestCheck(FindControllerPreset(L"Logitech G733 Gaming Headset") == nullptr, L"a headset gets no layout");
  // Two encodings are accepted: two's complement, where 1 is +1 and 127 is −1, and offset binary
  // around 64, where 65 is +1 and 63 is −1.
  SelfTestCheck(DecodeRelativeMidi(1) == 1 && DecodeRelativeMidi(127) == -1 && DecodeRelativeMidi(65) == 1 &&
                    DecodeRelativeMidi(63) == -1,
                L"endless knobs: both encodings");
}

// The Numark layout: transport, faders, mixer, jog and pads of the left deck.
void NumarkChecks() {
  // More than 100 rows is taken as proof that the whole layout loaded.
  ApplyControllerPreset(FindPresetByName(ControllerPresets(), L"Numark"));
  SelfTestCheck(Settings.MidiLayout.find(L"Numark") != std::wstring::npos && MappingTable.size() > 100,
                fmt::format(L"Numark layout loaded ({} mappings)", MappingTable.size()));
  // Stops deck A first, so the PLAY press has to start it rather than toggle it off.
  if (IsDeckPlaying(kA)) ClickDeckAction(kA, kPlayOffset);
  {
    std::lock_guard<RealtimeMutex> hold(Engine.lock);
    // Puts the deck 20 × sampleRate frames into its track. Positions are clamped into the track,
    // so a deck at frame 0 could not scratch back below.
    if (Engine.decks[kA].track) SetDeckPosition(kA, kStartSeconds * Engine.decks[kA].track->sampleRate);
  }
  // Note on 0x90 is channel 1, deck A; the note off 0x80 after it releases the button.
  Press(0x90, 0x00);
  InjectMidi(0x80, 0x00, 0x00);
  SelfTestCheck(IsDeckPlaying(kA), L"PLAY starts deck A");
  // The same note on channel 2 for deck B, released as a note on with velocity 0, which MIDI
  // treats as a note off.
  Press(0x91, 0x00);
  InjectMidi(0x91, 0x00, 0x00);
  SelfTestCheck(IsDeckPlaying(kB), L"PLAY on the right starts deck B");

  InjectMidi(0xB0, 0x09, 0x00);
  const double top = TempoOffset(kA);
  SelfTestCheck(top < -0.07, fmt::format(L"pitch fader at the top is slowest ({:.6f})", top));
  // Walks the fader up in steps of 8 before the final 0x7F, as a moving fader would, instead of
  // jumping straight to the end.
  for (int v = 0; v <= 120; v += 8) InjectMidi(0xB0, 0x09, v);
  InjectMidi(0xB0, 0x09, 0x7F);
  SelfTestCheck(TempoOffset(kA) > 0.07, L"pitch fader at the bottom is fastest");
  // A 14-bit pair: CC 9 carries the high 7 bits and CC 0x29 (9 + 32) the low ones. So 0x40, 0x00
  // gives 8192 of 16383, 0.50003, an offset far under 0.001.
  InjectMidi(0xB0, 0x09, 0x40);
  InjectMidi(0xB0, 0x29, 0x00);
  const double centre = TempoOffset(kA);
  SelfTestCheck(std::fabs(centre) < 0.001, fmt::format(L"14-bit pitch: centre is 0% ({:.4f}%)", centre * 100.0));

  InjectMidi(0xB0, 0x1C, 0x00);
  SelfTestCheck(ViewA().fader == 0.0f, L"volume fader down");
  InjectMidi(0xB0, 0x1C, 0x7F);
  SelfTestCheck(ViewA().fader == 1.0f, L"volume fader up");
  InjectMidi(0xB1, 0x19, 0x00);
  SelfTestCheck(LiveDeckViews[kB].eqLow == 0.0f, L"deck B low EQ");
  InjectMidi(0xB0, 0x1A, 0x40);
  SelfTestCheck(ViewA().filter == 0.0f, L"filter centre is off");
  // 0xBF is a control change on channel 16, where this layout puts the cross-fader.
  InjectMidi(0xBF, 0x08, 0x7F);
  SelfTestCheck(CrossfaderPosition == 1.0f, L"cross-fader to B");
  InjectMidi(0xBF, 0x08, 0x00);
  SelfTestCheck(CrossfaderPosition == 0.0f, L"cross-fader to A");
  Press(0x90, 0x1B);
  SelfTestCheck(ViewA().headphoneCue, L"headphone cue A");
  Press(0x90, 0x1B);
  SelfTestCheck(!ViewA().headphoneCue, L"headphone cue A off again");

  ViewA().jogBend = 0.0f;
  InjectMidi(0xB0, 0x06, 0x05);
  SelfTestCheck(ViewA().jogBend > 0.0f, L"jog nudges a playing deck");
  // Vinyl mode on, so touching the jog holds the record instead of nudging it.
  ClickToState(kA, kVinylOffset, ViewA().vinylMode, true);
  Press(0x90, 0x06);
  // The held position is the reference for the backward scratch.
  const double touched = ScratchedPosition(kA);
  SelfTestCheck(JogHolds(kA) && ViewA().jogHeld, L"touching the jog holds the record (vinyl)");
  // 0x7F decodes as −1, a backward turn.
  InjectMidi(0xB0, 0x06, 0x7F);
  SelfTestCheck(ScratchedPosition(kA) < touched, L"turning back scratches back");
  InjectMidi(0x80, 0x06, 0x00);
  SelfTestCheck(!JogHolds(kA) && !ViewA().jogHeld, L"letting go of the jog lets the record play");
  // The wheel button toggles vinyl mode; the second press turns it back on.
  Press(0x90, 0x07);
  SelfTestCheck(!ViewA().vinylMode, L"the wheel button turns vinyl mode off");
  Press(0x90, 0x07);
  // Pads to CUES with hot cue 1 cleared, so the pad press below sets a fresh cue.
  ClickDeckAction(kA, kPadModeOffset + static_cast<int32_t>(kPadCues));
  ClickDeckAction(kA, kClearHotCueOffset);

  Press(0x94, 0x14);
  InjectMidi(0x84, 0x14, 0x00);
  SelfTestCheck(HotCueSet(kA, 0), L"pad 1 sets hot cue 1");
  Press(0x94, 0x1C);
  SelfTestCheck(!HotCueSet(kA, 0), L"MODE + pad 1 clears it");
  // Note 0 on channel 5 is MODE, stepping the pads from CUES to LOOP.
  Press(0x94, 0x00);
  SelfTestCheck(ViewA().padMode == kPadLoop, L"MODE steps the pads to LOOP");
  // Back to CUES, so the next step starts from a known mode.
  ClickDeckAction(kA, kPadModeOffset + static_cast<int32_t>(kPadCues));
  Press(0x90, 0x49);
  SelfTestCheck(ViewA().padMode == kPadStems, L"MODE + INSTRUMENTAL: stem pads");
  ClickDeckAction(kA, kPadModeOffset + static_cast<int32_t>(kPadCues));
  // Without the stem models the pad changes nothing and says why instead.
  std::wstring missing;
  // Splitting is possible when the stems are ready or the models are present; otherwise `missing`
  // gets the text the status must show.
  const bool canSplit = ViewA().stemsReady || StemModelsPresent(&missing);
  // Clears any earlier status, so text found after the press comes from this press.
  HideStatus();
  Press(0x90, 0x46);
  if (canSplit)
    SelfTestCheck(ViewA().stemPreset == 1, L"ACAPELLA");
  else
    SelfTestCheck(ViewA().stemPreset == 0 && Status.text.find(missing) != std::wstring::npos,
                  L"ACAPELLA without the stem models says they are missing");
  // A second ACAPELLA press undoes the preset change; when nothing changed, no second press is
  // sent.
  if (canSplit) Press(0x90, 0x46);
}

void BrowseChecks() {
  if (ViewOrder.empty()) {
    SelfTestSkip(L"browse (no tracks in the library view)");
    return;
  }
  // From the first row, so that moving off it means the knob moved the selection.
  Selection = ViewOrder.front();
  ScrollRow = 0;
  // CC 0 on channel 16 is the browse knob in the Numark layout still loaded: 1 is one step down
  // and 0x7F one step up.
  InjectMidi(0xBF, 0x00, 0x01);
  SelfTestCheck(Selection != ViewOrder.front(), L"browse knob moves down the list");
  InjectMidi(0xBF, 0x00, 0x7F);
  SelfTestCheck(Selection == ViewOrder.front(), L"and back up");
}

// The Pioneer layout: 14-bit faders, its offset-binary jog, hardware pad modes; then SHIFT.
void PioneerChecks() {
  // Replaces the Numark layout. Its faders send 14-bit pairs, high on CC 0x13 and low on 0x33.
  ApplyControllerPreset(FindPresetByName(ControllerPresets(), L"Pioneer"));
  InjectMidi(0xB0, 0x13, 0x64);
  InjectMidi(0xB0, 0x33, 0x40);
  SelfTestCheck(std::fabs(ViewA().fader - kFourteenBitFader) < 0.0001f, L"14-bit channel fader");
  ClickToState(kA, kVinylOffset, ViewA().vinylMode, true);
  Press(0x90, 0x36);
  const double touched = ScratchedPosition(kA);
  // In offset binary 0x41 (65) is +1, a forward turn, so the position must pass the touched one.
  InjectMidi(0xB0, 0x22, 0x41);
  SelfTestCheck(ScratchedPosition(kA) > touched, L"Pioneer jog (offset binary) scratches forward");
  InjectMidi(0x90, 0x36, 0x00);
  // Clears slot 3, so the pad must set it anew.
  ClickDeckAction(kA, kClearHotCueOffset + 2);
  Press(0x97, 0x02);
  SelfTestCheck(HotCueSet(kA, 2), L"hot cue pad 3 (hardware HOT CUE mode)");
  // The beat-loop pad is pressed twice: first it must make a loop four beats long to within 2
  // frames, then remove it.
  Press(0x97, 0x64);
  bool looping = false;
  double length = 0.0, fourBeats = 0.0;
  {
    std::lock_guard<RealtimeMutex> hold(Engine.lock);
    const DeckState& deck = Engine.decks[kA];
    looping = deck.loopOn;
    length = deck.loopOut - deck.loopIn;
    // Without a track fourBeats stays 0.
    if (deck.track) fourBeats = 4.0 * BeatSamples(*deck.track);
  }
  SelfTestCheck(looping && std::fabs(length - fourBeats) <= 2.0, L"beat loop pad: 4 beats");
  Press(0x97, 0x64);
  {
    std::lock_guard<RealtimeMutex> hold(Engine.lock);
    looping = Engine.decks[kA].loopOn;
  }
  SelfTestCheck(!looping, L"beat loop pad again: off");

  // Binds note 0x0B on channel 1 in the SHIFT layer to the left deck's reverse; the rebuild makes
  // the new row take effect.
  MappingTable[kShiftLayerFlag | MidiMappingKey(0x90, 0, 0x0B)] = kLeftReverse;
  RebuildMappedTargets();
  // Kept so the check can show that PLAY's own job did not run under SHIFT.
  const bool playing = IsDeckPlaying(kA);
  // Note 0x3F is SHIFT; it stays held until the velocity-0 note on below.
  Press(0x90, 0x3F);
  SelfTestCheck(ControllerShiftHeld, L"controller SHIFT held");
  Press(0x90, 0x0B);
  bool reversed = false;
  {
    std::lock_guard<RealtimeMutex> hold(Engine.lock);
    reversed = Engine.decks[kA].reverse;
  }
  SelfTestCheck(reversed && IsDeckPlaying(kA) == playing, L"SHIFT + PLAY does its SHIFT-layer job (reverse)");
  Press(0x90, 0x0B);
  InjectMidi(0x90, 0x3F, 0x00);
  SelfTestCheck(!ControllerShiftHeld, L"SHIFT released");
  // Without SHIFT, PLAY must toggle play; the next press restores the state from before.
  Press(0x90, 0x0B);
  SelfTestCheck(IsDeckPlaying(kA) != playing, L"PLAY without SHIFT plays / pauses");
  Press(0x90, 0x0B);
  // Refreshes the per-frame copy that the lights read.
  SnapshotDecks();  // the lights read the per-frame copy
  bool lit = false;
  const bool hasLight = GetControlLed(DeckControl(0, kPlayOffset), &lit);
  SelfTestCheck(hasLight && lit == IsDeckPlaying(kA), L"PLAY light follows the deck");
}

// A five-byte report: id 1, buttons, a 12-bit fader (little-endian), a jog counter.
void Report(uint8_t buttons, uint8_t faderLow, uint8_t faderHigh, uint8_t jog) {
  // The bytes in order: id 1, button bits, fader low byte, fader high byte, jog counter.
  InjectHidReport({0x01, buttons, faderLow, faderHigh, jog});
}

void HidChecks() {
  // Starts learning with no mappings, no layout and no HID history, so every row added comes from
  // the reports below.
  EmptyMappings();
  Settings.MidiLayout.clear();
  ClearHidHistory();
  midiLearnOn = true;
  // A resting report before any target is chosen, so each later report differs only in the control
  // being learnt.
  Report(0x00, 0x00, 0x00, 0x10);
  midiLearnTarget = kPlayWidget;
  Report(0x01, 0x00, 0x00, 0x10);
  SelfTestCheck(MappingTable.count(0x1F20010) == 1, L"HID learn: a button bit");
  Report(0x00, 0x00, 0x00, 0x10);
  midiLearnTarget = kVolumeWidget;
  // The fader goes from 0 to 0x0FFF (4095), its whole 12-bit range, while the other bytes stay
  // still.
  Report(0x00, 0xFF, 0x0F, 0x10);
  SelfTestCheck(MappingTable.count(0x1F20029) == 1, L"HID learn: a 12-bit fader");
  midiLearnTarget = kJogWidget;
  Report(0x00, 0xFF, 0x0F, 0x12);
  SelfTestCheck(MappingTable.count(0x1F20048) == 1, L"HID learn: a jog counter");

  // With learn off and no target, the reports drive the learnt controls instead of adding rows.
  midiLearnOn = false;
  midiLearnTarget = 0;
  const bool playing = IsDeckPlaying(kA);
  Report(0x01, 0xFF, 0x0F, 0x12);
  SelfTestCheck(IsDeckPlaying(kA) != playing, L"HID button plays / pauses");
  // 0x0800 = 2048, about half of 4095.
  Report(0x00, 0x00, 0x08, 0x12);
  const float volume = ViewA().fader;
  SelfTestCheck(std::fabs(volume - kHidHalfFader) < 0.01f, fmt::format(L"HID fader sets the volume ({})", volume));
  if (!IsDeckPlaying(kA)) ClickDeckAction(kA, kPlayOffset);
  ClickToState(kA, kVinylOffset, ViewA().vinylMode, false);
  ViewA().jogBend = 0.0f;
  // The counter goes from 0x12 to 0x15, a forward change of 3.
  Report(0x00, 0x00, 0x08, 0x15);
  SelfTestCheck(ViewA().jogBend > 0.0f, L"HID jog nudges");
}

// A rescan only when a device came or went; otherwise nothing was tried.
void HotPlugCheck() {
  if (!MidiDevicesChanged() && !HidDevicesChanged()) {
    SelfTestSkip(L"controller hot-plug check (no controller came or went)");
    return;
  }
  // A forced rescan must leave neither list reporting a change.
  ScanControllers(true);
  SelfTestCheck(!MidiDevicesChanged() && !HidDevicesChanged(), L"controller hot-plug check");
}

}  // namespace

// Matches by substring in list order and falls back to the first preset.
const ControllerPreset& FindPresetByName(const std::vector<ControllerPreset>& presets, const std::wstring& text) {
  for (const ControllerPreset& preset : presets)
    if (preset.name.find(text) != std::wstring::npos) return preset;
  return presets.front();
}

// Builds the key from the full status, its low nibble as the channel, and data1, then compares the
// mapped value with control.
bool HasMapping(int status, int data1, int32_t control) {
  const auto row = MappingTable.find(MidiMappingKey(static_cast<uint32_t>(status), static_cast<uint32_t>(status & 0x0F),
                                                    static_cast<uint32_t>(data1)));
  return row != MappingTable.end() && row->second == static_cast<uint32_t>(control);
}

void ControllerLayoutTests() {
  // The order matters: BrowseChecks uses the layout NumarkChecks loaded, PioneerChecks replaces
  // it, and HidChecks empties the table before learning.
  RecognitionChecks();
  NumarkChecks();
  BrowseChecks();
  PioneerChecks();
  HidChecks();
  HotPlugCheck();
  // Resets the table, MIDI learn and both decks' vinyl mode, whatever state the checks left.
  EmptyMappings();
  midiLearnOn = false;
  midiLearnTarget = 0;
  for (const int deck : {kA, kB}) ClickToState(deck, kVinylOffset, LiveDeckViews[deck].vinylMode, true);
}

}  // namespace FeatureTest
