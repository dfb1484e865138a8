#include "base/log.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iterator>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/crash_report.h"
#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/system_info.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;

// A larger log is moved aside at the next start; a log of exactly this size is continued.
constexpr long long kRotateAboveBytes = 2'097'152;
constexpr size_t kKeptCrashDumps = 5;
constexpr size_t kMaxMessageChars = 1024;
constexpr double kBytesPerGiB = 1073741824.0;

// Set once by StartLog before other threads exist; the handle is never closed.
std::atomic<int> g_logHandle{-1};
// Cached so that the lines of a crash report written by a forked child carry the crashed pid.
unsigned long g_processId = 0;
std::wstring g_supportFolder;
bool g_previousRunCrashed = false;
CrashKept g_previousCrashKept = CrashKept::Nothing;
constexpr size_t kMarkerMaxBytes = 4096;  // a report's name; more is no marker of ours
constexpr std::string_view kRunHeaderStart = "] ==== Veldmix ";
std::wstring g_argumentText;
long long g_logBytesAtStart = 0;  // before this run wrote to it

struct DumpFile {
  fs::path path;
  fs::file_time_type written;
  bool timeKnown = false;
};

// Crash dumps newest first; a file whose time cannot be read counts as the oldest.
bool NewestFirst(const DumpFile& a, const DumpFile& b) {
  if (a.timeKnown != b.timeKnown) return a.timeKnown;
  return a.timeKnown && a.written > b.written;
}

void PruneCrashDumps(const std::wstring& folder) {
  std::vector<DumpFile> dumps;
  std::error_code ec;
  for (fs::directory_iterator it(fs::path(PathToBytes(folder)), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entryError;
    if (!it->is_regular_file(entryError) || it->path().extension() != ".dmp") continue;
    DumpFile dump{it->path(), {}, false};
    dump.written = it->last_write_time(entryError);
    dump.timeKnown = !entryError;
    dumps.push_back(dump);
  }
  if (dumps.size() <= kKeptCrashDumps) return;
  std::stable_sort(dumps.begin(), dumps.end(), NewestFirst);
  for (size_t i = kKeptCrashDumps; i < dumps.size(); ++i) DeleteFileAt(PathFromBytes(dumps[i].path.string()));
}

// The report the marker names (its name alone), or one the previous run's lines in the log say was
// saved, when it is there; else whether those lines tell of the crash at all.
CrashKept WhatTheCrashKept(const std::wstring& folder, const std::string& reportName) {
  if (!reportName.empty() && reportName.find('/') == std::string::npos &&
      FileExists(JoinPath(folder, PathFromBytes(reportName))))
    return CrashKept::Report;
  std::string log;
  ReadBytes(JoinPath(folder, L"Veldmix.log"), &log);
  const size_t header = log.rfind(kRunHeaderStart);
  const std::string_view lastRun = std::string_view(log).substr(header == std::string::npos ? 0 : header);
  constexpr std::string_view kSaved = "] Crash report saved: ";
  const size_t saved = lastRun.find(kSaved);
  if (saved != std::string_view::npos) {
    const size_t from = saved + kSaved.size();
    const std::string_view path = lastRun.substr(from, lastRun.find("\r\n", from) - from);
    if (FileExists(PathFromBytes(std::string(path)))) return CrashKept::Report;
  }
  return lastRun.find("] CRASH: ") != std::string_view::npos ? CrashKept::LogLines : CrashKept::Nothing;
}

void WriteRunHeader() {
  WriteLog(L"==== Veldmix {} started on Linux {}, {} logical processors, {:.1f} GB RAM", L"" VELDMIX_VERSION,
           KernelRelease(), LogicalProcessorCount(), static_cast<double>(PhysicalMemoryBytes()) / kBytesPerGiB);
  if (!g_argumentText.empty()) WriteLog(L"Command line: {}", g_argumentText);
  if (g_previousRunCrashed && g_previousCrashKept == CrashKept::Nothing)
    WriteLog(L"The previous run crashed; neither its report nor its log lines could be saved");
  else if (g_previousRunCrashed)
    WriteLog(L"The previous run crashed (see the report above)");
}

}  // namespace

void StartLog(const std::wstring& argumentText) {
  g_processId = CurrentProcessId();
  const std::wstring base = LocalDataBase();
  g_supportFolder = base.empty() ? std::wstring() : JoinPath(base, L"Veldmix");
  const std::wstring& folder = g_supportFolder;
  if (!folder.empty()) {
    CreateFolderTree(folder);
    const std::wstring marker = JoinPath(folder, L"last-crash");
    std::string reportName;
    ReadBytes(marker, &reportName, kMarkerMaxBytes);
    g_previousRunCrashed = DeleteFileAt(marker);
    if (g_previousRunCrashed) g_previousCrashKept = WhatTheCrashKept(folder, reportName);
    PruneCrashDumps(folder);
    const std::wstring log = JoinPath(folder, L"Veldmix.log");
    g_logBytesAtStart = FileSize(log);
    g_logHandle.store(OpenAppendFile(log), std::memory_order_release);
  }
  InstallCrashHandlers(folder);
  g_argumentText = argumentText;
  WriteRunHeader();
}

void RotateLog() {
  if (g_supportFolder.empty()) return;
  const std::wstring log = JoinPath(g_supportFolder, L"Veldmix.log");
  if (g_logBytesAtStart <= kRotateAboveBytes) return;
  // A failed move leaves the big log in place and it is continued.
  if (!MoveReplace(log, JoinPath(g_supportFolder, L"Veldmix.old.log"))) return;
  const int fresh = OpenAppendFile(log);
  if (fresh < 0) return;  // the moved log goes on
  // The moved log's handle stays open: a thread may be writing its last line there.
  g_logHandle.store(fresh, std::memory_order_release);
  WriteRunHeader();
}

void WriteLogText(std::wstring_view message) {
  const int handle = g_logHandle.load(std::memory_order_acquire);
  if (handle < 0) return;
  if (message.size() > kMaxMessageChars) message = message.substr(0, kMaxMessageChars);
  const LocalTime t = NowLocal();
  // Built whole in the caller's buffer and written with one call: that is what keeps the lines
  // of concurrent threads apart without a lock.
  fmt::memory_buffer line;
  fmt::format_to(std::back_inserter(line), "{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03} [{}] {}\r\n", t.year, t.month,
                 t.day, t.hour, t.minute, t.second, t.millisecond, g_processId, WideToUtf8(message));
  AppendToFile(handle, std::string_view(line.data(), line.size()));
}

bool PreviousRunCrashed() { return g_previousRunCrashed; }

CrashKept PreviousCrashKept() { return g_previousCrashKept; }

std::wstring SupportFolder() {
  if (!g_supportFolder.empty()) return g_supportFolder;
  // Before StartLog (a tool that keeps no log) the folder is still where StartLog would put it.
  const std::wstring base = LocalDataBase();
  return base.empty() ? std::wstring() : JoinPath(base, L"Veldmix");
}
