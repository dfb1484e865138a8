// veldmix-tool: run a piece of Veldmix from the shell, without a window.
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "app/shell_hooks.h"
#include "base/files.h"
#include "library/database.h"
#include "platform/text.h"
#include "selftest/selftest_tick.h"
#include "tools/veldmix-tool/commands.h"

namespace {

// Each span pairs one command table with its count. main and PrintHelp walk the tables in this
// order. Help therefore lists commands in this order, and if two tables held the same name, the
// earlier table's command is the one that runs.
const std::span<const ToolCommand> kTables[] = {
    {kFoundationCommands, static_cast<size_t>(kFoundationCommandCount)},
    {kSoundCommands, static_cast<size_t>(kSoundCommandCount)},
    {kRenderCommands, static_cast<size_t>(kRenderCommandCount)},
    {kAnalysisCommands, static_cast<size_t>(kAnalysisCommandCount)},
    {kMediaCommands, static_cast<size_t>(kMediaCommandCount)},
    {kLibraryScanCommands, static_cast<size_t>(kLibraryScanCommandCount)},
    {kStreamCommands, static_cast<size_t>(kStreamCommandCount)},
    {kPublishCommands, static_cast<size_t>(kPublishCommandCount)},
    {kVideoRecordCommands, static_cast<size_t>(kVideoRecordCommandCount)},
    {kStemCommands, static_cast<size_t>(kStemCommandCount)},
    {kAudioCommands, static_cast<size_t>(kAudioCommandCount)},
    {kLyricsCommands, static_cast<size_t>(kLyricsCommandCount)},
    {kCdgCommands, static_cast<size_t>(kCdgCommandCount)},
    {kKaraokeScreenCommands, static_cast<size_t>(kKaraokeScreenCommandCount)},
    {kScreenCommands, static_cast<size_t>(kScreenCommandCount)},
    {kDemoCommands, static_cast<size_t>(kDemoCommandCount)},
    {kMenuCommands, static_cast<size_t>(kMenuCommandCount)},
    {kLayoutCommands, static_cast<size_t>(kLayoutCommandCount)},
    {kVideoCommands, static_cast<size_t>(kVideoCommandCount)},
    {kLibraryViewCommands, static_cast<size_t>(kLibraryViewCommandCount)},
    {kVisualCommands, static_cast<size_t>(kVisualCommandCount)},
    {kArtCommands, static_cast<size_t>(kArtCommandCount)},
    {kAiCommands, static_cast<size_t>(kAiCommandCount)},
    {kImportCommands, static_cast<size_t>(kImportCommandCount)},
    {kUpdateCommands, static_cast<size_t>(kUpdateCommandCount)},
};

// Prints every command of every table. The name is padded to 10 columns and the usage to 34; a
// longer name or usage pushes the summary right rather than being cut.
void PrintHelp(FILE* to) {
  std::fprintf(to, "usage: veldmix-tool COMMAND [ARGS...]\n\ncommands:\n");
  for (auto table : kTables)
    for (const ToolCommand& c : table) std::fprintf(to, "  %-10s %-34s %s\n", c.name, c.usage, c.summary);
}

// A command that wrote the program's files ends non-zero when one of those writes failed, naming
// the file and the cause, whatever it printed before.
int WithWriteFailures(const char* command, int status) {
  // A non-zero status is passed through unchanged. A zero status becomes 1 only when a failed
  // write was recorded, and SayNotSaved is then given an empty name so it reports the last failed
  // write.
  if (status != 0 || FailedWriteCount() == 0) return status;
  return SayNotSaved(command, {});
}

}  // namespace

// Chooses what to name: the last recorded failed write if there is one; otherwise, when
// LibraryNoSave is set, the database path with the refusal as the reason; otherwise the file
// passed in, with no reason. It returns 1 in every case, so callers can return its result
// directly.
int SayNotSaved(const char* command, const std::wstring& file) {
  FailedWrite failed{.file = file, .error = {}};
  if (FailedWriteCount() > 0)
    failed = LastFailedWrite();
  else if (LibraryNoSave)
    failed = {.file = DatabasePath(), .error = L"not loaded: " + EnglishText(LibraryRefusal) + L"; it is left as it is"};
  std::fprintf(stderr, "veldmix-tool %s: couldn't write %s", command, PathToBytes(failed.file).c_str());
  // The parenthesised cause is printed only when there is one.
  if (!failed.error.empty()) std::fprintf(stderr, " (%s)", WideToUtf8(failed.error).c_str());
  std::fputc('\n', stderr);
  return 1;
}

// Used when the caller already holds both the file and the error. It quotes the path and returns
// 1.
int SayNotWritten(const char* command, const std::wstring& file, const std::wstring& error) {
  std::fprintf(stderr, "veldmix-tool %s: couldn't write \"%s\" (%s)\n", command, PathToBytes(file).c_str(),
               WideToUtf8(error).c_str());
  return 1;
}

int main(int argc, char** argv) {
  SetProcessLocale();
  InstallShellHooks();
  InstallSelfTestHooks();
  // No command, or any of the three help spellings, prints the help. With no argument the help
  // goes to stderr and the exit is 2, a usage error; when help was asked for it goes to stdout and
  // the exit is 0.
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") ||
      !std::strcmp(argv[1], "help")) {
    PrintHelp(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  // Holds only what follows the command name. For example, "veldmix-tool decode a.mp3 out.f32"
  // passes {"a.mp3", "out.f32"} to the command.
  std::vector<std::string> args(argv + 2, argv + argc);
  // The lookup is an exact, case-sensitive match on the name. The first match runs, and its status
  // goes through WithWriteFailures.
  for (auto table : kTables)
    for (const ToolCommand& c : table)
      if (!std::strcmp(c.name, argv[1])) return WithWriteFailures(c.name, c.run(args));
  // An unknown command exits with 2, the same code as a usage error.
  std::fprintf(stderr, "veldmix-tool: unknown command \"%s\" (see --help)\n", argv[1]);
  return 2;
}
