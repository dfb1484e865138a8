/*
 * Gives the program's folders, file-name building, text writes that log and record their failures,
 * a failure registry, copies of damaged files, and a hold counter that orders library writes
 * between threads. Both text writers go through WriteLogged: on failure it logs, calls
 * NoteFailedWrite and passes the error out. The registry and the hold counter each keep their
 * state behind their own mutex, so any thread may call them. Holds must be taken before the worker
 * starts and released after its last write.
 */
#include "base/files.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "base/log.h"
#include "base/text_file.h"
#include "base/text_parse.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace {
// The number of nested holds, read and changed only under g_holdsLock; g_holdsGone is woken on
// every release.
std::mutex g_holdsLock;
std::condition_variable g_holdsGone;
int g_holds = 0;

// CreateFolderTree's result is not checked, so the path comes back even when the folder could not
// be made.
std::wstring MadeFolder(const std::wstring& path) {
  CreateFolderTree(path);
  return path;
}

// Guards the count and the last failure together, so a reader never sees one without the other.
std::mutex g_failedLock;
size_t g_failedCount = 0;
FailedWrite g_lastFailed;

// The shared failure path: the error goes to the log and the registry every time, and to the
// caller only when errorOut is given.
bool WriteLogged(const std::wstring& target, const std::string& bytes, std::wstring* errorOut) {
  std::wstring error;
  if (WriteBytesAtomic(target, bytes, &error)) return true;
  WriteLog(L"Couldn't write {} ({})", target, error);
  NoteFailedWrite(target, error);
  if (errorOut) *errorOut = error;
  return false;
}
}  // namespace

std::wstring AppDataDir() { return MadeFolder(JoinPath(RoamingDataBase(), L"Veldmix")); }

std::wstring RecordingsDir() { return MadeFolder(JoinPath(MusicFolder(), L"Veldmix Recordings")); }

std::wstring ListsDir() { return MadeFolder(JoinPath(AppDataDir(), L"Lists")); }

// Each character is replaced on its own, e.g. "A/B?" gives "A_B_.m3u8"; every code below 32 is a
// control character.
std::wstring ListFileLeaf(const std::wstring& listName) {
  std::wstring name = listName;
  for (wchar_t& c : name) {
    if (c < 32 || c == L'<' || c == L'>' || c == L':' || c == L'"' || c == L'/' || c == L'\\' ||
        c == L'|' || c == L'?' || c == L'*')
      c = L'_';
  }
  return name + L".m3u8";
}

std::wstring ListFileName(const std::wstring& listName) { return JoinPath(ListsDir(), ListFileLeaf(listName)); }

bool WriteFileAtomic(const std::wstring& target, const std::wstring& text, std::wstring* error) {
  return WriteLogged(target, PathToBytes(text), error);
}

UiText WriteFailureCause(int systemError, const std::wstring& detail) {
  return systemError != 0 ? UiText(WriteCauseText(systemError)) : FailureCause(detail);
}

bool WriteUtf8File(const std::wstring& path, const std::wstring& text, std::wstring* error) {
  return WriteLogged(path, "\xEF\xBB\xBF" + PathToBytes(text), error);
}

void NoteFailedWrite(const std::wstring& file, const std::wstring& error) {
  std::lock_guard<std::mutex> guard(g_failedLock);
  ++g_failedCount;
  g_lastFailed = FailedWrite{file, error};
}

size_t FailedWriteCount() {
  std::lock_guard<std::mutex> guard(g_failedLock);
  return g_failedCount;
}

FailedWrite LastFailedWrite() {
  std::lock_guard<std::mutex> guard(g_failedLock);
  return g_lastFailed;
}

// Only lowers the count: with 7 noted, count 5 gives 5 and count 9 leaves 7. LastFailedWrite is
// not reset.
void ForgetFailedWritesSince(size_t count) {
  std::lock_guard<std::mutex> guard(g_failedLock);
  if (count < g_failedCount) g_failedCount = count;
}

// Takes what follows the last ": ", e.g. "rename a: b: disk full" gives "disk full"; text without
// ": " comes back whole.
UiText FailureCause(const std::wstring& error) {
  // A file name may hold ": " itself; the causes do not.
  const size_t colon = error.rfind(L": ");
  return UiText(colon == std::wstring::npos ? error : error.substr(colon + 2));
}

UiText WriteFailedText(const std::wstring& file, const std::wstring& error) {
  return UiFormat(L"Couldn't save {}: {}", FileNameOf(file), FailureCause(error));
}

bool KeepDamagedCopy(const std::wstring& path, std::string_view bytes, const LocalTime& today) {
  const std::wstring copy =
      path + fmt::format(L".damaged-{:04}-{:02}-{:02}", today.year, today.month, today.day);
  const FileProblem there = ProblemReading(copy);
  // An empty copy also counts as kept, so it is never written over.
  if (there == FileProblem::None || there == FileProblem::Empty) return true;  // kept already today
  // Stays the reported cause when the name holds something other than a file, since no write is
  // then tried.
  std::wstring error = L"something that is no file holds its name";
  if (there == FileProblem::Missing && WriteBytesAtomic(copy, bytes, &error)) {
    WriteLog(L"The file as it was is kept as {}", copy);
    return true;
  }
  WriteLog(L"Couldn't keep a copy of the damaged file as {} ({})", copy, error);
  return false;
}

// Strictly more: 3 bad and 3 good lines may still be saved.
bool MostLinesBad(size_t badLines, size_t goodLines) { return badLines > goodLines; }

void HoldLibraryFiles() {
  std::lock_guard<std::mutex> lock(g_holdsLock);
  ++g_holds;
}

// The count never drops below zero, so an extra release does no harm; waiters are woken after the
// lock is let go.
void ReleaseLibraryFiles() {
  {
    std::lock_guard<std::mutex> lock(g_holdsLock);
    if (g_holds > 0) --g_holds;
  }
  g_holdsGone.notify_all();
}

bool LibraryFilesHeld() {
  std::lock_guard<std::mutex> lock(g_holdsLock);
  return g_holds > 0;
}

void WaitForLibraryFiles() {
  std::unique_lock<std::mutex> lock(g_holdsLock);
  // The predicate is checked first and after every wake-up, so this returns at once when nothing
  // is held.
  g_holdsGone.wait(lock, [] { return g_holds == 0; });
}

std::wstring LoadTextFile(const std::wstring& path) { return ReadTextFile(path, nullptr); }

// "a,,b" gives "a", "" and "b"; a separator at the end leaves an empty last piece.
std::vector<std::wstring> SplitString(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> pieces;
  size_t pos = 0;
  for (;;) {
    size_t found = text.find(separator, pos);
    if (found == std::wstring::npos) {
      pieces.push_back(text.substr(pos));
      return pieces;
    }
    pieces.push_back(text.substr(pos, found - pos));
    pos = found + 1;
  }
}
