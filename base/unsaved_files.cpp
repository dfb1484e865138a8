#include "base/unsaved_files.h"

#include <algorithm>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "base/text_parse.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

struct UnsavedFile {
  std::wstring file;
  UiText label;  // shown instead of the file's name when set
  UnsavedFileWriter write;
  int systemError = 0;
  std::wstring error;
  uint64_t triedMs = 0;  // MonotonicMs() of the last try
};
std::vector<UnsavedFile> Unsaved;

std::vector<UnsavedFile>::iterator Find(const std::wstring& file) {
  return std::find_if(Unsaved.begin(), Unsaved.end(), [&](const UnsavedFile& u) { return u.file == file; });
}

// One try of an unsaved file; true when it is saved now (and no longer kept).
bool Retry(size_t index, uint64_t nowMs) {
  std::wstring error;
  UnsavedFileWriter write = Unsaved[index].write;  // the writer may save other files and so move the list
  const bool ok = write(&error);
  const int systemError = LastWriteError();
  auto it = Find(Unsaved[index].file);
  if (it == Unsaved.end()) return ok;
  if (ok) {
    WriteLog(L"Saved {} again", it->file);
    Unsaved.erase(it);
    return true;
  }
  it->systemError = systemError;
  it->error = error;
  it->triedMs = nowMs;
  return false;
}

}  // namespace

bool SaveOrKeepUnsaved(const std::wstring& file, UnsavedFileWriter write, std::wstring* error, UiText label) {
  std::wstring why;
  if (write(&why)) {
    ForgetUnsaved(file);
    return true;
  }
  KeepUnsaved(file, std::move(write), why, std::move(label));
  if (error) *error = std::move(why);
  return false;
}

void KeepUnsaved(const std::wstring& file, UnsavedFileWriter write, const std::wstring& error, UiText label) {
  const int systemError = LastWriteError();
  auto it = Find(file);
  if (it == Unsaved.end()) {
    WriteLog(L"{} is kept as unsaved and tried again ({})", file, error);
    Unsaved.push_back({.file = file, .label = {}, .write = {}, .error = {}});
    it = Unsaved.end() - 1;
  }
  it->label = std::move(label);
  it->write = std::move(write);
  it->systemError = systemError;
  it->error = error;
  it->triedMs = MonotonicMs();
}

void ForgetUnsaved(const std::wstring& file) {
  auto it = Find(file);
  if (it != Unsaved.end()) Unsaved.erase(it);
}

void ForgetAllUnsaved() { Unsaved.clear(); }

bool FilesUnsaved() { return !Unsaved.empty(); }

void RetryUnsavedFiles(uint64_t nowMs, uint64_t intervalMs) {
  for (size_t i = 0; i < Unsaved.size();) {
    const bool due = nowMs - Unsaved[i].triedMs >= intervalMs;
    if (due && Retry(i, nowMs)) continue;  // taken out: the next one moved to i
    ++i;
  }
}

bool SaveUnsavedFilesNow() {
  for (size_t i = 0; i < Unsaved.size();) {
    if (Retry(i, MonotonicMs())) continue;
    ++i;
  }
  return Unsaved.empty();
}

UiText UnsavedFileNames() {
  // File names go in as they are; a label is a text of its own, translated on its own.
  UiText names;
  for (const UnsavedFile& u : Unsaved) {
    if (names.empty()) names = u.label.empty() ? UiFormat(L"{}", FileNameOf(u.file)) : u.label;
    else if (u.label.empty()) names = UiFormat(L"{}, {}", names, FileNameOf(u.file));
    else names = UiFormat(L"{}, {}", names, u.label);
  }
  return names;
}

UiText UnsavedFilesCause() {
  if (Unsaved.empty()) return UiText();
  return WriteFailureCause(Unsaved.back().systemError, Unsaved.back().error);
}
