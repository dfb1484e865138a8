/*
 * Checks the log that StartLog writes. Each start runs inside a death-test child under a fresh
 * TempHome. The parent then reads the file under state/Veldmix with ReadRaw and parses it with
 * ParseLog, which fails on any line without the date, time, milliseconds and bracketed process-id
 * prefix or the CR LF ending. StartThenExit stands in for a program start: it starts the log,
 * rotates it only for a start that keeps running, and turns PreviousRunCrashed into the child's
 * exit code, so the parent learns of a reported crash from the exit status alone.
 */
#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "platform/files.h"
#include "platform/text.h"
#include "support/temp_home.h"

// StartLog runs once per process and installs process-wide handlers, so every start below runs
// in a forked child (a death test) and the test reads what the child left behind.

namespace fs = std::filesystem;

namespace {

// The child's memory is gone once it exits, so a reported previous crash can only reach the parent
// as an exit code other than 0.
constexpr int kExitPreviousRunCrashed = 10;
// Two MiB is 2 × 1024 × 1024 bytes. The rotation test writes a log of exactly this size, which is
// kept, and one a byte longer, which is moved aside.
constexpr long long kTwoMiB = 2'097'152;

// As the program starts; `keepsRunning` false: a start that hands its files over and ends.
[[noreturn]] void StartThenExit(const std::wstring& arguments, bool keepsRunning = true) {
  StartLog(arguments);
  // A start that hands its files over skips RotateLog, so the rotation test sees an oversized log
  // left in place after it.
  if (keepsRunning) RotateLog();
  // _Exit ends the child without static destructors or atexit handlers, so the parent reads what
  // StartLog and the writes put on disk.
  std::_Exit(PreviousRunCrashed() ? kExitPreviousRunCrashed : 0);
}

// The paths are rebuilt from the TempHome on each call, so each test's files stay under its own
// home.
std::string SupportDir(const TempHome& home) { return home.path() + "/state/Veldmix"; }
std::string LogPath(const TempHome& home) { return SupportDir(home) + "/Veldmix.log"; }

// The fields of one parsed line. time holds the local date and time without milliseconds, ready
// for mktime, and pid is the bracketed process id.
struct LogLine {
  std::tm time{};
  unsigned long pid = 0;
  std::string message;
};

// Every line must end in CR LF and have the full prefix; a broken line fails the test here.
std::vector<LogLine> ParseLog(const std::string& bytes) {
  // Groups 1 to 6 are the date and time and 7 the milliseconds, which are checked for form only.
  // Group 8 is the process id and 9 the rest of the line up to CR or LF.
  static const std::regex kLine(R"((\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3}) \[(\d+)\] ([^\r\n]*))");
  std::vector<LogLine> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find("\r\n", start);
    // A file that does not end in CR LF fails here, and the loop stops rather than parse a partial
    // last line.
    EXPECT_NE(end, std::string::npos) << "unterminated last line";
    if (end == std::string::npos) break;
    std::string text = bytes.substr(start, end - start);
    std::smatch m;
    // A malformed line is reported but skipped, so later lines are still parsed and the size
    // checks in the tests fail as well.
    EXPECT_TRUE(std::regex_match(text, m, kLine)) << "malformed line: " << text;
    if (!m.empty()) {
      LogLine line;
      line.time.tm_year = std::stoi(m[1]) - 1900;
      line.time.tm_mon = std::stoi(m[2]) - 1;
      line.time.tm_mday = std::stoi(m[3]);
      line.time.tm_hour = std::stoi(m[4]);
      line.time.tm_min = std::stoi(m[5]);
      line.time.tm_sec = std::stoi(m[6]);
      // -1 lets mktime decide for itself whether daylight saving applies to these fields.
      line.time.tm_isdst = -1;
      line.pid = std::stoul(m[8]);
      line.message = m[9];
      lines.push_back(line);
    }
    // Steps past the two bytes of CR LF to the next line.
    start = end + 2;
  }
  return lines;
}

// The machine's memory as /proc/meminfo reports it, in GiB.
double MemTotalGiB() {
  // Reads a key and a number per line. Any key other than MemTotal has the rest of its line, up to
  // 1024 characters, dropped by ignore.
  std::ifstream in("/proc/meminfo");
  std::string key;
  long long kib = 0;
  while (in >> key >> kib) {
    // The value is in KiB, and dividing by 1024² gives GiB. For example, 16303360 kB gives about
    // 15.55.
    if (key == "MemTotal:") return static_cast<double>(kib) / (1024.0 * 1024.0);
    in.ignore(1 << 10, '\n');
  }
  // A missing file or key gives -1, which no one-decimal header figure can match within 0.051.
  return -1;
}

}  // namespace

TEST(LogStartDeathTest, WritesHeaderAndCommandLineInLocalTime) {
  TempHome home;
  // A space, accented letters and a dash check that the arguments reach the log unchanged, as
  // UTF-8.
  const std::wstring arguments = L"--selftest /music/Sigur Rós — Hoppípolla.mp3";
  // The empty matcher leaves the child's stderr unchecked, so only the exit code counts.
  EXPECT_EXIT(StartThenExit(arguments), testing::ExitedWithCode(0), "");

  const std::string bytes = ReadRaw(LogPath(home));
  ASSERT_FALSE(bytes.empty());
  EXPECT_NE(bytes.substr(0, 3), "\xEF\xBB\xBF") << "the log has no byte-order mark";
  std::vector<LogLine> lines = ParseLog(bytes);
  // There are exactly two lines: the header and the command line.
  ASSERT_EQ(lines.size(), 2u);

  struct utsname names;
  ASSERT_EQ(uname(&names), 0);
  std::smatch m;
  // The header carries the kernel release, the logical processors and the RAM to one decimal, and
  // each group is compared below with this machine's own values.
  const std::regex header("==== Veldmix 1\\.0\\.10 started on Linux (.+), (\\d+) logical processors, (\\d+\\.\\d) GB RAM");
  ASSERT_TRUE(std::regex_match(lines[0].message, m, header)) << lines[0].message;
  EXPECT_EQ(m[1], names.release);
  EXPECT_EQ(std::stoul(m[2]), std::thread::hardware_concurrency());
  // 0.051 covers rounding to one decimal (±0.05) plus a small margin.
  EXPECT_NEAR(std::stod(m[3]), MemTotalGiB(), 0.051);
  EXPECT_EQ(lines[1].message, "Command line: " + WideToUtf8(arguments));

  // Both lines come from the one child, and carry its local time.
  EXPECT_EQ(lines[0].pid, lines[1].pid);
  // A pid other than the test process's shows that the lines came from the forked child.
  EXPECT_NE(lines[0].pid, static_cast<unsigned long>(getpid()));
  // mktime reads the fields as local time. The line must therefore be between 2 s in the future
  // and 120 s old, which leaves room for a slow child.
  const double age = std::difftime(std::time(nullptr), std::mktime(&lines[0].time));
  EXPECT_GE(age, -2.0);
  EXPECT_LE(age, 120.0);
}

TEST(LogStartDeathTest, ContinuesTheLogAndSkipsAnEmptyCommandLine) {
  TempHome home;
  // The two starts run in separate children and append to one file. An empty command line adds no
  // "Command line" line, so the file holds two header lines.
  EXPECT_EXIT(StartThenExit(L""), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(StartThenExit(L""), testing::ExitedWithCode(0), "");
  std::vector<LogLine> lines = ParseLog(ReadRaw(LogPath(home)));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message.rfind("==== Veldmix 1.0.10 started", 0), 0u);
  EXPECT_EQ(lines[1].message.rfind("==== Veldmix 1.0.10 started", 0), 0u);
  // Different pids show that each header came from its own start.
  EXPECT_NE(lines[0].pid, lines[1].pid);
  // A small log is never rotated, so no old copy appears.
  EXPECT_FALSE(fs::exists(SupportDir(home) + "/Veldmix.old.log"));
}

TEST(LogStartDeathTest, RotatesOnlyALogAboveTwoMiB) {
  TempHome home;
  fs::create_directories(SupportDir(home));
  const std::string log = LogPath(home);
  const std::string old = SupportDir(home) + "/Veldmix.old.log";
  // This marker shows whether a later start replaced the old log.
  WriteRaw(old, "the run before last\r\n");

  // Exactly 2 MiB is not above the limit, so the start appends after these bytes and the old log
  // keeps its marker.
  const std::string exact(kTwoMiB, 'a');
  WriteRaw(log, exact);
  EXPECT_EXIT(StartThenExit(L""), testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadRaw(old), "the run before last\r\n");
  std::string continued = ReadRaw(log);
  ASSERT_GT(continued.size(), exact.size());
  EXPECT_EQ(continued.compare(0, exact.size(), exact), 0);

  // This log is one byte over the limit, but keepsRunning is false, so RotateLog is not called and
  // the big log stays in place with the child's lines appended.
  const std::string over(kTwoMiB + 1, 'b');
  WriteRaw(log, over);
  EXPECT_EXIT(StartThenExit(L"", false), testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadRaw(old), "the run before last\r\n") << "a start that hands over leaves the running copy's log";
  EXPECT_EQ(ReadRaw(log).compare(0, over.size(), over), 0);
  // The log is rewritten to drop the handed-over start's lines. A start that keeps running then
  // moves it to Veldmix.old.log, replacing the marker, and the new log holds a single line.
  WriteRaw(log, over);
  EXPECT_EXIT(StartThenExit(L""), testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadRaw(old).compare(0, over.size(), over), 0) << "moved aside after the start's first lines";
  std::vector<LogLine> fresh = ParseLog(ReadRaw(log));
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].message.rfind("==== Veldmix", 0), 0u);
}

TEST(LogStartDeathTest, KeepsTheFiveNewestCrashDumps) {
  TempHome home;
  const std::string dir = SupportDir(home);
  fs::create_directories(dir);
  const auto now = fs::file_time_type::clock::now();
  // Names sort differently from times, so an order by name would keep the wrong ones.
  const std::vector<std::pair<std::string, int>> dumps = {
      {"a.dmp", 5}, {"b.dmp", 1}, {"c.dmp", 7}, {"d.dmp", 2}, {"e.dmp", 6}, {"f.dmp", 3}, {"g.dmp", 4}};
  // All ages are set from one now, which fixes the order by time. c (7 h) and e (6 h) are the two
  // oldest dumps and must go.
  for (const auto& [name, hoursOld] : dumps) {
    WriteRaw(dir + "/" + name, "dump");
    fs::last_write_time(dir + "/" + name, now - std::chrono::hours(hoursOld));
  }
  // The text file is older than every dump yet must survive, because pruning looks only at the
  // .dmp files.
  WriteRaw(dir + "/notes.txt", "not a dump");
  fs::last_write_time(dir + "/notes.txt", now - std::chrono::hours(100));

  EXPECT_EXIT(StartThenExit(L""), testing::ExitedWithCode(0), "");
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) left.insert(entry.path().filename().string());
  // These are the five dumps 1 to 5 hours old, the untouched text file and the log the start
  // created.
  const std::set<std::string> expected = {"b.dmp", "d.dmp", "f.dmp", "g.dmp", "a.dmp", "notes.txt", "Veldmix.log"};
  EXPECT_EQ(left, expected);
}

TEST(LogStartDeathTest, ReportsThePreviousCrashOnce) {
  TempHome home;
  fs::create_directories(SupportDir(home));
  // An empty last-crash file is enough to signal a previous crash, since its content is not read
  // for this.
  WriteRaw(SupportDir(home) + "/last-crash", "");
  // The first start reports the crash through its exit code and removes the marker, so the second
  // start exits 0.
  EXPECT_EXIT(StartThenExit(L""), testing::ExitedWithCode(kExitPreviousRunCrashed), "");
  EXPECT_FALSE(fs::exists(SupportDir(home) + "/last-crash"));
  EXPECT_EXIT(StartThenExit(L""), testing::ExitedWithCode(0), "");

  std::vector<LogLine> lines = ParseLog(ReadRaw(LogPath(home)));
  // The three lines are the first header, the crash line and the second header.
  ASSERT_EQ(lines.size(), 3u);
  // A marker alone, with no crash lines in the log: nothing "above" to see.
  EXPECT_EQ(lines[1].message, "The previous run crashed; neither its report nor its log lines could be saved");
  EXPECT_EQ(lines[2].message.rfind("==== Veldmix", 0), 0u);
}

TEST(LogStartDeathTest, AnUnopenableLogLeavesTheProgramRunning) {
  TempHome home;
  // A file where the support folder should be: nothing can be created inside it.
  fs::create_directories(home.path() + "/state");
  // A regular file holds the support folder's path, so neither the folder nor the log inside it
  // can be created.
  WriteRaw(SupportDir(home), "in the way");
  // Exit code 0 shows that StartLog and WriteLog return normally with no log, and that no crash is
  // reported.
  EXPECT_EXIT(
      {
        StartLog(L"--selftest");
        WriteLog(L"Audio: {} devices", 2);
        std::_Exit(PreviousRunCrashed() ? kExitPreviousRunCrashed : 0);
      },
      testing::ExitedWithCode(0), "");
  // The file in the way is left byte for byte.
  EXPECT_EQ(ReadRaw(SupportDir(home)), "in the way");
}

TEST(LogLinesDeathTest, LinesFromManyThreadsStayWhole) {
  TempHome home;
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 400;
  // Lengths vary so that lines straddle every buffer boundary; the text is checked per line.
  auto payload = [](int thread, int line) { return std::wstring(static_cast<size_t>((thread * 37 + line) % 300), L'♫'); };
  EXPECT_EXIT(
      {
        StartLog(L"");
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t) {
          // payload is captured by reference. It outlives the writers because they are all joined
          // before the block ends.
          writers.emplace_back([t, &payload] {
            for (int i = 0; i < kLinesEach; ++i) WriteLog(L"Library: writer {} line {} [{}]", t, i, payload(t, i));
          });
        }
        for (std::thread& w : writers) w.join();
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");

  std::vector<LogLine> lines = ParseLog(ReadRaw(LogPath(home)));
  // The expected count is one header line plus every written line. The empty command line adds
  // none.
  ASSERT_EQ(lines.size(), 1u + kThreads * kLinesEach);
  const std::regex body(R"(Library: writer (\d+) line (\d+) \[(.*)\])");
  std::set<std::pair<int, int>> seen;
  // The loop starts at 1 to skip the header line.
  for (size_t i = 1; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i].message, m, body)) << lines[i].message;
    const int t = std::stoi(m[1]);
    const int n = std::stoi(m[2]);
    EXPECT_EQ(m[3], WideToUtf8(payload(t, n)));
    seen.insert({t, n});
  }
  // With the line count already equal, a set of the same size proves that no (writer, line) pair
  // was lost or written twice.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLinesEach));
}

TEST(LogLinesDeathTest, TextIsUtf8AndCutAt1024Characters) {
  TempHome home;
  // The {} placeholders are filled from wide strings and written as UTF-8, including a character
  // outside the Basic Multilingual Plane. The 1500-character line is cut to its first 1024
  // characters.
  EXPECT_EXIT(
      {
        StartLog(L"");
        WriteLog(L"Library: {} – {}", L"Björk", L"Jóga 🎵");
        WriteLog(L"{}", std::wstring(1500, L'é'));
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
  std::vector<LogLine> lines = ParseLog(ReadRaw(LogPath(home)));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].message, "Library: Bj\xC3\xB6rk \xE2\x80\x93 J\xC3\xB3ga \xF0\x9F\x8E\xB5");
  std::string cut;
  // 1024 two-byte characters make 2048 bytes, so the cut counts characters, not bytes.
  for (int i = 0; i < 1024; ++i) cut += "\xC3\xA9";
  EXPECT_EQ(lines[2].message, cut);
}

// The platform layer's own lines (here a folder refused as a file) reach the log once it has
// started, and go nowhere before, as the log's own lines do.
TEST(LogLinesDeathTest, PlatformLinesReachTheStartedLog) {
  TempHome home;
  // The same refusal is made twice. The one before StartLog must leave no trace, and the one after
  // must be the line after the header.
  EXPECT_EXIT(
      {
        std::string bytes;
        ReadBytes(Utf8ToWide(home.path()), &bytes, 16);
        StartLog(L"");
        ReadBytes(Utf8ToWide(home.path()), &bytes, 16);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
  std::vector<LogLine> lines = ParseLog(ReadRaw(LogPath(home)));
  // The two lines are the header and the single refusal after the start.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].message, "Refused to read " + home.path() + ": it is not a regular file");
}
