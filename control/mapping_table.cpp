/*
 * Holds the one mapping table and moves it between memory and text files. ParseMappingPairs turns
 * file text into ordered pairs, ReplaceTable loads them into the map and then rebuilds the
 * mapped-target set and the light cache, and MappingFileText with WriteMapping writes the table
 * back. LoadMidiMap takes whatever was read, even nothing, while ImportMidiMap keeps the table
 * when a file is unreadable or pairless and saves on success. SaveMidiMap goes through the
 * unsaved-files retries and reports a failure on the status line.
 */
#include "control/mapping_table.h"

#include <algorithm>
#include <filesystem>

#include "base/files.h"
#include "base/log.h"
#include "base/status_message.h"
#include "base/test_mode.h"
#include "base/text_parse.h"
#include "base/unsaved_files.h"
#include "control/controller_leds.h"
#include "control/dispatcher.h"
#include "control/midi_learn.h"
#include "engine/deck_view.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/text.h"

MappingPairs MappingTable;

namespace {

// The size limit handed to ReadBytes; any status other than Ok makes the file count as unreadable.
constexpr size_t kMaxMappingFileBytes = 16u << 20;  // far beyond any real mapping
// How long the save failure stays on the status line, in milliseconds.
constexpr int kSaveFailedMs = 8000;

// The same six characters as the C locale's whitespace set, without depending on the current
// locale.
bool Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Reads the file's pairs; false when it cannot be read.
bool ReadMappingFile(const std::wstring& path, std::vector<std::pair<uint32_t, uint32_t>>* pairs) {
  std::string bytes;
  // On failure *pairs is left as it was, so the callers' empty vector stays empty.
  if (ReadBytes(path, &bytes, kMaxMappingFileBytes) != ReadStatus::Ok) return false;
  *pairs = ParseMappingPairs(bytes);
  return true;
}

void ReplaceTable(const std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
  MappingTable.clear();
  // A later pair for the same key overwrites an earlier one; both derived sets below are rebuilt
  // only after the whole table is in.
  for (const auto& [key, value] : pairs) MappingTable[key] = value;
  RebuildMappedTargets();
  ClearControllerLedCache();
}

}  // namespace

std::optional<uint32_t> FindMapping(uint32_t key) {
  // The SHIFT-layer twin wins only when it has an entry; otherwise the plain key is used, so
  // unshifted mappings keep working under SHIFT.
  if (IsShiftHeld()) {
    if (auto shifted = MappingTable.find(key | kShiftLayerFlag); shifted != MappingTable.end()) return shifted->second;
  }
  if (auto plain = MappingTable.find(key); plain != MappingTable.end()) return plain->second;
  return std::nullopt;
}

void RebuildMappedTargets() {
  mappedControlIds.clear();
  // MappingTarget drops the inversion bit, so an inverted mapping marks the same target as a plain
  // one.
  for (const auto& [key, value] : MappingTable) mappedControlIds.insert(MappingTarget(value));
}

std::vector<std::pair<uint32_t, uint32_t>> ParseMappingPairs(std::string_view text) {
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  uint32_t key = 0;
  bool keyRead = false;  // key waits for its value, which may stand on a later line
  size_t at = 0;
  while (at < text.size()) {
    if (Space(text[at])) {
      ++at;
      continue;
    }
    const size_t start = at;
    while (at < text.size() && !Space(text[at])) ++at;
    int64_t number = 0;
    // The range 0 to UINT32_MAX rejects negative and oversized words as well as non-numbers.
    if (!ParseInteger(text.substr(start, at - start), &number, 0, UINT32_MAX)) {
      // What cannot be read ends its line only: the next line starts a pair again, so one damaged
      // line never takes the mappings after it (which the next save would then drop for good).
      keyRead = false;
      // Example: "5 abc 7\n8 9" drops the waiting key 5 and the 7, then yields (8, 9). find
      // returns npos when no line break follows, and min clamps it to the end.
      at = std::min(text.find('\n', at), text.size());
      continue;
    }
    if (!keyRead) {
      key = static_cast<uint32_t>(number);
      keyRead = true;
      continue;
    }
    pairs.emplace_back(key, static_cast<uint32_t>(number));
    keyRead = false;
  }
  return pairs;  // a dangling key is left out
}

std::string MappingFileText(const MappingPairs& table) {
  std::string text;
  // About 20 bytes a line: up to ten digits each for key and value, a tab and a line break.
  text.reserve(table.size() * 20);
  for (const auto& [key, value] : table) {
    text += std::to_string(key);
    text += '\t';
    text += std::to_string(value);
    text += '\n';
  }
  return text;
}

void LoadMidiMap(const std::wstring& path) {
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  // The result is ignored: an unreadable file leaves an empty table.
  ReadMappingFile(path, &pairs);
  ReplaceTable(pairs);
}

bool ImportMidiMap(const std::wstring& path) {
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  if (!ReadMappingFile(path, &pairs) || pairs.empty()) {
    ShowStatus(L"That file isn't a controller mapping");
    return false;
  }
  ReplaceTable(pairs);
  SaveMidiMap();
  return true;
}

namespace {
bool WriteMapping(const std::wstring& path, std::wstring* error) {
  if (WriteBytesAtomic(path, MappingFileText(MappingTable), error)) return true;
  // WriteBytesAtomic has filled *error by now, so the log line carries its cause.
  WriteLog(L"Mapping file not written: {}: {}", path, *error);
  return false;
}
}  // namespace

bool WriteMidiMapFile(const std::wstring& path, std::wstring* error) {
  std::wstring why;
  // The local string lets WriteMapping always write through its pointer when the caller passed
  // none.
  return WriteMapping(path, error ? error : &why);
}

std::wstring MidiMapPath() { return JoinPath(AppDataDir(), L"midi.tsv"); }

bool SaveMidiMap() {
  // Test mode reports success without touching the disk.
  if (TestMode) return true;
  const std::wstring path = MidiMapPath();
  std::wstring error;
  // Kept as unsaved when it fails: the retries write the table as it is then.
  if (SaveOrKeepUnsaved(path, [path](std::wstring* why) { return WriteMapping(path, why); }, &error)) return true;
  // Taken straight after the failed save, ahead of the calls below.
  const int systemError = LastWriteError();
  NoteFailedWrite(path, error);
  const UiText cause = WriteFailureCause(systemError, error);
  ShowStatus(UiFormat(L"Couldn't save the controller mapping (midi.tsv) \u2014 {}", cause), kSaveFailedMs);
  return false;
}

std::wstring ControllersFolder() {
  const std::wstring folder = JoinPath(AppDataDir(), L"Controllers");
  CreateFolderTree(folder);
  return folder;
}

std::vector<std::wstring> ListControllerMaps() {
  std::vector<std::wstring> names;
  std::error_code error;
  std::filesystem::directory_iterator it(PathToBytes(ControllersFolder()), error);
  // The error_code forms never throw: a missing or unreadable folder ends the loop with the names
  // gathered so far.
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    constexpr std::string_view kExtension = ".vxmap";
    // A name that is exactly ".vxmap" is skipped; the extension test is case-sensitive.
    if (name.size() <= kExtension.size() || name.compare(name.size() - kExtension.size(), kExtension.size(), kExtension) != 0)
      continue;
    names.push_back(PathFromBytes(name.substr(0, name.size() - kExtension.size())));
  }
  std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) { return NameBefore(a, b); });
  return names;
}
