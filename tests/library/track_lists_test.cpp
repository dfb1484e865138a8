/*
 * Tests for the track list store: loading the built-in and user .m3u8 lists, reading and writing
 * their files, turning list names into file names, creating lists, adding tracks, leaving
 * unreadable files alone, and importing outside M3U playlists. Each test holds its own TempHome,
 * and all list files are written and read inside its lists folder. The fixture clears the global
 * TrackLists and Status before and after every test. It also swaps the list view hooks for an
 * empty set, so only the hooks a test installs are called, and it restores the shell's hooks
 * afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/status_message.h"
#include "library/track_lists.h"
#include "platform/text.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace {

// Filled by the capture-free hook lambdas that some tests install, so these records live at
// namespace scope and Reset clears them.
std::vector<int> shownLists, refreshedLists;

class ListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    // An empty hook set, so list changes made by a test reach no view unless the test installs its
    // own hook.
    ListViewHooks = ListViewHookSet{};
  }
  void TearDown() override {
    Reset();
    // shellListView_ was initialised with the fixture, before SetUp replaced the hooks, so it
    // still holds the shell's hooks.
    ListViewHooks = shellListView_;
  }
  static void Reset() {
    TrackLists.clear();
    Status = StatusLine{};
    shownLists.clear();
    refreshedLists.clear();
  }
  // WriteRaw and ReadRaw take UTF-8 paths, while the list code works in wide strings.
  std::string ListsFolder() const { return WideToUtf8(ListsDir()); }
  std::string FileOf(const std::wstring& name) const { return WideToUtf8(ListFileName(name)); }

  TempHome home_;
  const ListViewHookSet shellListView_ = ListViewHooks;
};

using Paths = std::vector<std::wstring>;

std::vector<std::wstring> Names(const std::vector<TrackList>& lists) {
  std::vector<std::wstring> names;
  for (const TrackList& l : lists) names.push_back(l.name);
  return names;
}

}  // namespace

TEST_F(ListTest, LoadsTheBuiltInListsFirstThenUserListsByNameIgnoringCase) {
  const std::string dir = ListsFolder();
  WriteRaw(dir + "/History.m3u8", "#EXTM3U\n/h1.mp3\n/h2.mp3\n");
  WriteRaw(dir + "/zebra.m3u8", "#EXTM3U\n/z.mp3\n");
  WriteRaw(dir + "/Apple.m3u8", "#EXTM3U\n");
  WriteRaw(dir + "/banana.m3u8", "#EXTM3U\n/b.mp3\n");
  WriteRaw(dir + "/notes.txt", "/x.mp3\n");
  WriteRaw(dir + "/Upper.M3U8", "/x.mp3\n");
  fs::create_directories(dir + "/folder.m3u8");

  std::vector<TrackList> lists = LoadLists();
  // Built-ins come first even though History.m3u8 sorts later on disk; notes.txt, Upper.M3U8
  // (extension case differs) and a folder named folder.m3u8 are all skipped.
  EXPECT_EQ(Names(lists), (Paths{L"Automix", L"Prepare", L"History", L"Apple", L"banana", L"zebra"}));
  for (int i = 0; i < kBuiltInListCount; ++i) {
    EXPECT_TRUE(lists[i].builtIn);
    EXPECT_EQ(lists[i].name, kBuiltInListNames[i]);
  }
  for (size_t i = kBuiltInListCount; i < lists.size(); ++i) EXPECT_FALSE(lists[i].builtIn);
  EXPECT_TRUE(lists[kAutomixList].paths.empty());  // no file yet
  EXPECT_EQ(lists[kHistoryList].paths, (Paths{L"/h1.mp3", L"/h2.mp3"}));
  // Index 4 is banana and index 5 is zebra, after the three built-ins and Apple.
  EXPECT_EQ(lists[4].paths, (Paths{L"/b.mp3"}));
  EXPECT_EQ(ListSize(lists[5]), 1u);
}

TEST_F(ListTest, ReadsOnlyThePathLinesOfAFile) {
  const std::string file = ListsFolder() + "/Mixed.m3u8";
  // A BOM, CRLF endings, the #EXTM3U and #EXTINF lines and blank lines are dropped; inner,
  // trailing and leading spaces in a path line are kept.
  WriteRaw(file, "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:123,Artist - Title\r\n/m/One.mp3\r\n\r\n/m/two  .mp3\n"
                 " /m/leading space.mp3\n/m/caf\xC3\xA9.flac");
  TrackList list;
  list.paths = {L"/already.mp3"};
  // LoadList appends to the paths already in the list rather than replacing them.
  EXPECT_TRUE(LoadList(Utf8ToWide(file), list));
  EXPECT_EQ(list.paths, (Paths{L"/already.mp3", L"/m/One.mp3", L"/m/two  .mp3", L" /m/leading space.mp3",
                               L"/m/caf\u00e9.flac"}));
  EXPECT_FALSE(list.noSave);
}

TEST_F(ListTest, SavesAHeaderAndOnePathPerLineAndReadsItBack) {
  TrackList list;
  list.name = L"Caf\u00e9 set";
  // Duplicates and a case variant are written as they are, each on its own line.
  list.paths = {L"/m/\u65e5\u672c.mp3", L"/m/a.mp3", L"/m/a.mp3", L"/m/A.mp3"};
  ASSERT_TRUE(SaveList(list));
  EXPECT_EQ(ReadRaw(FileOf(list.name)),
            "#EXTM3U\n/m/\xE6\x97\xA5\xE6\x9C\xAC.mp3\n/m/a.mp3\n/m/a.mp3\n/m/A.mp3\n");
  // No write temporaries are left behind in the lists folder after the save.
  EXPECT_TRUE(WriteTemps(std::filesystem::path(FileOf(list.name)).parent_path().native()).empty());
  TrackList back;
  ASSERT_TRUE(LoadList(ListFileName(list.name), back));
  EXPECT_EQ(back.paths, list.paths);

  TrackList empty;
  empty.name = L"Empty";
  ASSERT_TRUE(SaveList(empty));
  EXPECT_EQ(ReadRaw(FileOf(L"Empty")), "#EXTM3U\n");
}

TEST_F(ListTest, ANameItsFileNameCannotHoldComesBackAsTyped) {
  TrackList list;
  list.name = L"A/B?";
  list.paths = {L"/m/a.mp3"};
  ASSERT_TRUE(SaveList(list));
  // '/' and '?' each become '_' in the file name, and the #PLAYLIST line keeps the typed name.
  EXPECT_EQ(ReadRaw(ListsFolder() + "/A_B_.m3u8"), "#EXTM3U\n#PLAYLIST:A/B?\n/m/a.mp3\n");
  // A list saved without the name, and a copy whose file no longer fits it, go by their file names.
  WriteRaw(ListsFolder() + "/Old_one.m3u8", "#EXTM3U\n/m/b.mp3\n");
  // Copy.m3u8 names A/B? in its header, but that name maps to A_B_.m3u8, not Copy.m3u8, so the
  // file name wins.
  WriteRaw(ListsFolder() + "/Copy.m3u8", "#EXTM3U\n#PLAYLIST:A/B?\n/m/c.mp3\n");
  std::vector<std::wstring> names;
  for (const TrackList& loaded : LoadLists()) names.push_back(loaded.name);
  // User lists sort by name ignoring case: A/B?, Copy, Old_one.
  EXPECT_EQ(names, (Paths{L"Automix", L"Prepare", L"History", L"A/B?", L"Copy", L"Old_one"}));
}

// A name that is not UTF-8 is saved as a file URL, so the list stays UTF-8, and reads back to the
// same bytes; raw bytes that another program left in a list are kept too.
TEST_F(ListTest, NamesThatAreNotUtf8ReadBackByteForByte) {
  TrackList list;
  // PathFromBytes builds a name from raw bytes that are not valid UTF-8.
  list.name = PathFromBytes("Sch\xF6n");
  list.paths = {PathFromBytes("/m/caf\xE9 1.mp3"), L"/m/caf\u00e9 1.mp3", PathFromBytes("/m/\xFF%.flac")};
  ASSERT_TRUE(SaveList(list));
  EXPECT_EQ(ReadRaw(ListsFolder() + "/Sch\xF6n.m3u8"),
            "#EXTM3U\nfile://localhost/m/caf%E9%201.mp3\n/m/caf\xC3\xA9 1.mp3\nfile://localhost/m/%FF%25.flac\n");
  WriteRaw(ListsFolder() + "/Old.m3u8", "#EXTM3U\n/m/caf\xE9 1.mp3\n");
  const std::vector<TrackList> lists = LoadLists();
  ASSERT_EQ(lists.size(), kBuiltInListNames.size() + 2);
  // Old sorts before the saved list, and its raw-byte line reads back as those same bytes.
  EXPECT_EQ(lists[kBuiltInListNames.size()].paths, (Paths{PathFromBytes("/m/caf\xE9 1.mp3")}));
  EXPECT_EQ(lists[kBuiltInListNames.size() + 1].name, list.name);
  EXPECT_EQ(lists[kBuiltInListNames.size() + 1].paths, list.paths);
}

TEST_F(ListTest, PathsThatCannotStandOnALineAreLeftOut) {
  TrackList list;
  list.name = L"Odd";
  list.paths = {L"/ok.mp3", L"/line\nbreak.mp3", L"/cr\r.mp3", L"", L"#hash.mp3", L"/tab\tis fine.mp3"};
  ASSERT_TRUE(SaveList(list));
  // A path holding a newline or CR, an empty path, and a path starting with '#' (which would read
  // back as a comment) are left out; a tab is kept.
  EXPECT_EQ(ReadRaw(FileOf(L"Odd")), "#EXTM3U\n/ok.mp3\n/tab\tis fine.mp3\n");
  EXPECT_EQ(list.paths.size(), 6u);  // memory keeps everything
}

TEST_F(ListTest, CreateTrimsSpacesAndRefusesATakenName) {
  TrackLists = LoadLists();
  ListViewHooks.showList = [](int index) { shownLists.push_back(index); };

  int made = CreateList(L"Warm up  ");
  // The new list goes at index 3, straight after the three built-ins, and is trimmed, saved with
  // only a header and shown once.
  ASSERT_EQ(made, 3);
  EXPECT_EQ(TrackLists[3].name, L"Warm up");
  EXPECT_FALSE(TrackLists[3].builtIn);
  EXPECT_EQ(ReadRaw(FileOf(L"Warm up")), "#EXTM3U\n");
  EXPECT_EQ(shownLists, (std::vector<int>{3}));

  // The name check ignores case, covers the built-in names, and refuses a name that trims to
  // nothing; none of these add a list or call showList.
  EXPECT_EQ(CreateList(L"warm UP"), -1);
  EXPECT_EQ(Status.text, L"A list with that name already exists");
  EXPECT_EQ(CreateList(L"history"), -1);
  EXPECT_EQ(CreateList(L"   "), -1);
  EXPECT_EQ(CreateList(L""), -1);
  EXPECT_EQ(TrackLists.size(), 4u);
  EXPECT_EQ(shownLists.size(), 1u);
}

TEST_F(ListTest, TwoNamesForOneFileNeverOverwriteEachOther) {
  TrackLists = LoadLists();
  // "A/B" maps to the file A_B.m3u8.
  ASSERT_EQ(CreateList(L"A/B"), 3);
  AddToList(3, L"/first.mp3");
  const std::string file = FileOf(L"A/B");
  EXPECT_EQ(file, ListsFolder() + "/A_B.m3u8");

  // A second name that maps to the same file is refused with a clear message.
  Status = StatusLine{};
  // "A:B" and "A_B" would land on A_B.m3u8 as well, so both are refused.
  EXPECT_EQ(CreateList(L"A:B"), -1);
  EXPECT_EQ(Status.text, L"That name would share a file with the list \u201cA/B\u201d \u2014 choose another name");
  EXPECT_EQ(CreateList(L"A_B"), -1);

  // A list that arrives by another way (an import) cannot take the file either.
  TrackList imported;
  imported.name = L"A?B";
  imported.paths = {L"/imported.mp3"};
  // SaveList itself refuses the shared file, and the file on disk still holds A/B's contents.
  EXPECT_FALSE(SaveList(imported));
  EXPECT_EQ(ReadRaw(file), "#EXTM3U\n#PLAYLIST:A/B\n/first.mp3\n");

  // Names that differ only in case are two files on Linux, but the second is refused as a name.
  EXPECT_EQ(CreateList(L"a/b"), -1);
}

TEST_F(ListTest, AddAppendsSavesRefreshesAndSays) {
  TrackLists = LoadLists();
  ListViewHooks.refreshList = [](int index) { refreshedLists.push_back(index); };
  // Each add appends, saves the whole file, sets the status and calls refreshList with the list's
  // index.
  AddToList(kPrepareList, L"/m/x.mp3");
  AddToList(kPrepareList, L"/m/x.mp3");  // duplicates are allowed
  EXPECT_EQ(TrackLists[kPrepareList].paths, (Paths{L"/m/x.mp3", L"/m/x.mp3"}));
  EXPECT_EQ(ReadRaw(FileOf(L"Prepare")), "#EXTM3U\n/m/x.mp3\n/m/x.mp3\n");
  EXPECT_EQ(Status.text, L"Added to Prepare");
  EXPECT_EQ(refreshedLists, (std::vector<int>{kPrepareList, kPrepareList}));

  // A stale index does nothing.
  Status = StatusLine{};
  // Out-of-range indexes on either side change nothing and call no hook.
  AddToList(99, L"/m/y.mp3");
  AddToList(-1, L"/m/y.mp3");
  EXPECT_TRUE(Status.text.empty());
  EXPECT_EQ(refreshedLists.size(), 2u);

  // Reloading gives the same lists.
  std::vector<TrackList> again = LoadLists();
  EXPECT_EQ(again[kPrepareList].paths, TrackLists[kPrepareList].paths);
}

// A list that couldn't be written says so, with its file and the cause, never "Added to": here a
// folder took the file's place after the lists were read.
TEST_F(ListTest, AnAddThatCouldNotBeSavedSaysWhy) {
  TrackLists = LoadLists();
  // A folder now stands where Prepare.m3u8 would be written.
  fs::create_directories(FileOf(L"Prepare"));
  const size_t failedBefore = FailedWriteCount();
  AddToList(kPrepareList, L"/m/x.mp3");
  EXPECT_EQ(TrackLists[kPrepareList].paths, (Paths{L"/m/x.mp3"}));  // kept for a later save
  // The message names the file and the cause; the failed-write counter and the last failed write
  // record it.
  EXPECT_EQ(Status.text, L"Couldn't save Prepare.m3u8: a folder stands there, not a file; nothing was written");
  EXPECT_EQ(FailedWriteCount(), failedBefore + 1);
  EXPECT_EQ(LastFailedWrite().file, ListFileName(L"Prepare"));
  EXPECT_TRUE(fs::is_directory(FileOf(L"Prepare")));
}

TEST_F(ListTest, AnUnreadableListFileIsNeverReplaced) {
  // A folder where the Automix file should be, and a file above the size limit.
  fs::create_directories(FileOf(L"Automix") + "/inside");
  const std::string big = FileOf(L"Big");
  WriteRaw(big, "#EXTM3U\n/a.mp3\n");
  fs::resize_file(big, kMaxListFileBytes + 1);

  TrackLists = LoadLists();
  // Automix, Prepare, History and Big; both unreadable lists are marked noSave, and Big loads with
  // no paths.
  ASSERT_EQ(TrackLists.size(), 4u);
  EXPECT_TRUE(TrackLists[kAutomixList].noSave);
  EXPECT_TRUE(TrackLists[3].noSave);
  EXPECT_TRUE(TrackLists[3].paths.empty());
  EXPECT_FALSE(TrackLists[kPrepareList].noSave);

  AddToList(3, L"/new.mp3");
  EXPECT_EQ(TrackLists[3].paths, (Paths{L"/new.mp3"}));  // kept in memory
  EXPECT_EQ(Status.text, L"Couldn't save Big.m3u8: its file couldn't be read at start, so it is left as it is");
  // A noSave list is never written, so the oversized file keeps its size.
  EXPECT_FALSE(SaveList(TrackLists[3]));
  EXPECT_EQ(fs::file_size(big), kMaxListFileBytes + 1);
  AddToList(kAutomixList, L"/new.mp3");
  // An add to the Automix list leaves the folder that stands at its path untouched.
  EXPECT_TRUE(fs::is_directory(FileOf(L"Automix") + "/inside"));
}

TEST_F(ListTest, ImportKeepsTheExistingFilesAPlaylistNames) {
  const std::string root = home_.path() + "/music";
  fs::create_directories(root + "/sets/sub");
  fs::create_directories(root + "/tracks");
  for (const char* name : {"/tracks/a b.mp3", "/tracks/b.mp3", "/tracks/caf\xC3\xA9.mp3", "/sets/sub/c.mp3",
                           "/tracks/d.mp3", "/tracks/x\\y.mp3"})
    WriteRaw(root + name, "");
  const std::string playlist = root + "/sets/party.m3u";
  // A file URL with %20, backslash separators, padding with "./" segments, an absolute path
  // through "..", a missing file, a name containing a backslash, and a blank line.
  WriteRaw(playlist, "\xEF\xBB\xBF#EXTM3U\r\n"
                     "#EXTINF:1,comment\r\n"
                     "file://" + root + "/tracks/a%20b.mp3\r\n"
                     "..\\tracks\\b.mp3\r\n"
                     "  sub/./c.mp3 \t\r\n"
                     + root + "/tracks/../tracks/d.mp3\n"
                     "missing.mp3\n"
                     "../tracks/x\\y.mp3\n"
                     "\n");
  const std::wstring r = Utf8ToWide(root);
  // Each line resolves against the playlist's folder; missing.mp3 is dropped because no such file
  // exists, and "x\y.mp3" matches the file whose name holds a backslash.
  EXPECT_EQ(ImportM3u(Utf8ToWide(playlist)),
            (Paths{r + L"/tracks/a b.mp3", r + L"/tracks/b.mp3", r + L"/sets/sub/c.mp3", r + L"/tracks/d.mp3",
                   r + L"/tracks/x\\y.mp3"}));

  // A playlist saved by a Windows program in its code page.
  const std::string legacy = root + "/sets/legacy.m3u";
  // A non-UTF-8 byte read through the code page finds the UTF-8 file café.mp3.
  WriteRaw(legacy, "../tracks/caf\xE9.mp3\r\n");
  EXPECT_EQ(ImportM3u(Utf8ToWide(legacy)), (Paths{r + L"/tracks/caf\u00e9.mp3"}));
  // Where the code page names no file, the line's bytes may be the Linux name itself.
  WriteRaw(root + "/tracks/na\xEFve.mp3", "");
  WriteRaw(legacy, "../tracks/caf\xE9.mp3\r\n../tracks/na\xEFve.mp3\r\n");
  // No file matches the code-page reading of the second line, so its raw bytes are used as the
  // file name.
  EXPECT_EQ(ImportM3u(Utf8ToWide(legacy)), (Paths{r + L"/tracks/caf\u00e9.mp3", r + PathFromBytes("/tracks/na\xEFve.mp3")}));

  // A playlist file that does not exist imports as an empty list.
  EXPECT_TRUE(ImportM3u(Utf8ToWide(root + "/sets/none.m3u")).empty());
}
