/*
 * Owns the set of open MIDI ports and the controller rescan. OpenMidiDevices always closes first,
 * then opens every port with PostMidi as the input callback and records what opened.
 * ScanControllers wraps that with releasing held state, reopening HID, clearing the light cache,
 * re-choosing the clock output and either a silent layout check or AnnounceControllerChanges.
 * LastScan is what was listed, Open what opened and Known what the user was told of.
 * StartControllers loads midi.tsv before the first scan, whose layout check looks at the user's
 * mapping.
 */
#include "control/midi_devices.h"

#include <algorithm>

#include "base/log.h"
#include "base/status_message.h"
#include "control/controller_devices.h"
#include "control/controller_leds.h"
#include "control/controller_presets.h"
#include "control/dispatcher.h"
#include "control/hid_devices.h"
#include "control/mapping_table.h"
#include "control/midi_clock.h"
#include "platform/hid.h"
#include "platform/midi.h"
#include "platform/ui_post.h"
#include "platform/window.h"

namespace {

MidiPortNames Open;  // what opened
MidiPortNames LastScan;  // what was present at the last scan
// The inputs the user was told of: what opened, and what stayed listed but could not be opened
// while a JACK server was late (it opens once the server answers; it never went).
std::vector<std::wstring> Known;

// The mask keeps the status, data 1 and data 2 bytes, the three low bytes of the message.
void PostMidi(uint32_t packed) { PostToUi(kMidiMessagePost, packed & 0xFFFFFF, nullptr); }

bool Has(const std::vector<std::wstring>& names, const std::wstring& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The pointer is into `from` and is valid only while that vector lives.
const std::wstring* FirstMissing(const std::vector<std::wstring>& from, const std::vector<std::wstring>& in) {
  for (const std::wstring& name : from)
    if (!Has(in, name)) return &name;
  return nullptr;
}

}  // namespace

void OpenMidiDevices() {
  CloseMidiDevices();
  OpenMidiPorts(PostMidi);
  Open = OpenMidiPortNames();
  MidiInputDevices = Open.inputs;
}

void CloseMidiDevices() {
  // The clock sends to an output index, so it stops before the ports close.
  StopMidiClockOutput();
  CloseMidiPorts();
  Open = {};
  MidiInputDevices.clear();
}

std::vector<std::wstring> MidiInputNames() { return Open.inputs; }
std::vector<std::wstring> MidiOutputNames() { return Open.outputs; }
size_t MidiOutputCount() { return Open.outputs.size(); }

void SendToMidiOutputs(uint32_t packed) {
  for (size_t i = 0; i < Open.outputs.size(); ++i) SendMidiShort(i, packed);
}

bool MidiDevicesChanged() { return !(ListMidiPorts() == LastScan) || MidiReopenWanted(); }

void ScanControllers(bool announce) {
  // Copied before Known is reassigned, so the announcement can compare before and after.
  const std::vector<std::wstring> oldInputs = Known;
  ReleaseControllerState();
  LastScan = ListMidiPorts();
  OpenMidiDevices();
  Known = Open.inputs;
  // While a server is late, an input that was known, is still listed and did not open stays in
  // Known, so neither its closing now nor its opening later is announced.
  if (MidiOpenWasLate())
    for (const std::wstring& name : oldInputs)
      if (Has(LastScan.inputs, name) && !Has(Known, name)) Known.push_back(name);
  OpenHidDevice();
  ClearControllerLedCache();
  // CloseMidiDevices reset the clock output to -1, so ClockTo starts a new sender whenever
  // ClockOut names an open output.
  Midi::ClockTo();
  if (!announce) {
    // Without announce the layout is still checked, over the inputs that opened, but nothing is
    // said.
    ApplyPresetForDevices(false);
    return;
  }
  AnnounceControllerChanges({.oldMidi = oldInputs,
                             .newMidi = Known,
                             .hidGone = GoneHidDeviceNames(),
                             .hidCame = NewHidDeviceNames()});
}

void AnnounceControllerChanges(const ControllerChanges& changes) {
  const std::wstring* midiCame = FirstMissing(changes.newMidi, changes.oldMidi);
  const std::wstring* midiGone = FirstMissing(changes.oldMidi, changes.newMidi);
  // Each status replaces the one before: a controller that came outlasts one that went.
  for (const std::wstring& name : changes.oldMidi)
    if (!Has(changes.newMidi, name)) WriteLog(L"Controller disconnected: {}", name);
  for (const std::wstring& name : changes.hidGone) WriteLog(L"Controller disconnected: {}", name);
  // A MIDI input that went is shown in preference to an HID controller that went.
  const std::wstring* gone = midiGone ? midiGone : changes.hidGone.empty() ? nullptr
                                                                           : &changes.hidGone.front();
  if (gone) ShowStatus(UiFormat(L"Controller disconnected: {}", *gone), 4000);
  for (const std::wstring& name : changes.hidCame) WriteLog(L"HID controller connected: {}", name);
  if (!changes.hidCame.empty())
    ShowStatus(UiFormat(L"HID controller connected: {} \u2014 map it with MIDI learn", changes.hidCame.front()), 5000);
  // With no new MIDI input there is no connection status and no layout check.
  if (!midiCame) return;
  for (const std::wstring& name : changes.newMidi)
    if (!Has(changes.oldMidi, name)) WriteLog(L"MIDI connected: {}", name);
  // A controller with a matching layout gets no status here; ApplyPresetForDevices is given the
  // announcement for it.
  if (!FindControllerPreset(*midiCame)) {
    // With an empty table the status points to the auto-map wizard.
    if (MappingTable.empty())
      ShowStatus(UiFormat(L"Controller connected: {} \u2014 Settings \u25B8 CONTROLLERS \u25B8 AUTO-MAP sets it up",
                          *midiCame),
                 5000);
    else
      ShowStatus(UiFormat(L"Controller connected: {}", *midiCame), 5000);
  }
  ApplyPresetForDevices(true, changes.newMidi);
}

void StartControllers() {
  LoadMidiMap(MidiMapPath());
  ScanControllers(false);
  // The watch callbacks only post a device notice; the rescan itself runs on the UI thread.
  StartMidiPortWatch([] { PostWindowNotice(WindowNotice::DeviceChange); });
  StartHidWatch([] { PostWindowNotice(WindowNotice::DeviceChange); });
}

void StopControllers() {
  StopMidiPortWatch();
  StopHidWatch();
  StopHidDevices();
  CloseMidiDevices();
}
