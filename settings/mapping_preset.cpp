/*
 * Turns a typed preset name into a file name and writes the current mapping table there as a
 * .vxmap file, reporting the outcome on the status line. SaveMappingPresetDialog opens a one-field
 * form, and its SAVE hands the typed text to SaveMappingPreset. SaveMappingPreset cleans the name
 * with CleanPresetName before it builds the path.
 */
#include "settings/mapping_preset.h"

#include "base/files.h"
#include "base/status_message.h"
#include "base/text_parse.h"
#include "base/ui_text.h"
#include "base/unsaved_files.h"
#include "control/controller_devices.h"
#include "control/mapping_table.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "ui/modal.h"

namespace {
constexpr int kPresetStatusMs = 2800;
constexpr int kSaveFailedMs = 8000;  // the cause stays to be read
}

std::wstring CleanPresetName(const std::wstring& name) {
  std::wstring clean = name;
  // Characters are replaced in place and never dropped, so the result keeps the input's length;
  // e.g. "A/B:1" becomes "A_B_1".
  for (wchar_t& c : clean)
    if (c < 32 || std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos) c = L'_';
  return clean;
}

bool SaveMappingPreset(const std::wstring& name) {
  const std::wstring clean = CleanPresetName(name);
  // Cleaning never removes characters, so only an empty input reaches this return.
  if (clean.empty()) return false;
  const std::wstring path = JoinPath(ControllersFolder(), clean + L".vxmap");
  // The retries write the mapping as it was saved, not as it is changed afterwards.
  const auto write = [path, text = MappingFileText(MappingTable)](std::wstring* why) {
    ControllersFolder();  // made again if it could not be made before
    return WriteBytesAtomic(path, text, why);
  };
  std::wstring error;
  if (!SaveOrKeepUnsaved(path, write, &error)) {
    ShowStatus(UiFormat(L"Could not save preset \u201c{}\u201d to {}: {}", clean, FileNameOf(path),
                        FailureCause(error)),
               kSaveFailedMs);
    return false;
  }
  ShowStatus(UiFormat(L"Saved preset \u201c{}\u201d", clean), kPresetStatusMs);
  return true;
}

void SaveMappingPresetDialog() {
  // The default name comes from the first entry of MidiInputDevices, so with several inputs it
  // follows that list's order.
  const std::vector<std::wstring>& inputs = MidiInputDevices;
  OpenModal(L"Save mapping preset", {{L"Name", inputs.empty() ? L"My controller" : inputs.front()}}, L"SAVE",
            [](const std::vector<ModalField>& fields) { SaveMappingPreset(fields.front().value); });
}
