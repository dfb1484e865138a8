// The browser's tag forms and the moved-files dialog, driven as the user would: the form is
// opened, its fields read and confirmed; the folder dialog is answered from an answers file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "base/status_message.h"
#include "base/tags.h"
#include "base/track_info.h"
#include "library/relocate.h"
#include "library/track_lists.h"
#include "library/track_view.h"
#include "platform/text.h"
#include "platform/ui_post.h"
#include "screens/tag_forms.h"
#include "support/temp_home.h"
#include "support/wav_probe.h"
#include "ui/file_dialogs.h"
#include "ui/modal.h"

namespace {

TEST(TagForms, EditTagsShowsTheFileTagsAndSavesTheEditedOnes) {
  SetProcessLocale();
  TempHome home;
  const std::string path = home.path() + "/Sóng.flac";
  int status = -1;
  // A one-second sine written as FLAC with a title and an artist tag; stderr joins the output, and
  // status receives the exit code checked next.
  RunCommand("ffmpeg -v error -f lavfi -i sine=d=1 -metadata title=Old -metadata artist=Ärtist " + ShellQuote(path) +
                 " 2>&1",
             &status);
  ASSERT_EQ(status, 0);
  EditTags(Utf8ToWide(path));
  ASSERT_TRUE(Modal.open);
  EXPECT_EQ(Modal.title, L"Edit tags — Sóng.flac");
  // Field 0 is the title, 1 the artist and 4 the comment, the same order the read-back below
  // matches.
  ASSERT_EQ(Modal.fields.size(), 5u);
  EXPECT_EQ(Modal.fields[0].value, L"Old");
  EXPECT_EQ(Modal.fields[1].value, L"Ärtist");
  Modal.fields[0].value = L"New";
  Modal.fields[4].value = L"Nöte";
  // Confirming saves at once: the file is read straight after, with no posts pumped in between.
  CloseModal(true);
  TrackTags back;
  ASSERT_TRUE(ReadTags(Utf8ToWide(path), &back));
  EXPECT_EQ(back.title, L"New");
  EXPECT_EQ(back.artist, L"Ärtist");
  EXPECT_EQ(back.comment, L"Nöte");
  EXPECT_EQ(Status.text, L"Tags saved");
}

TEST(TagForms, EditMyTagsStoresTheNormalisedTags) {
  TrackLibrary.clear();
  TrackInfoFor(L"/m/Deep One.mp3").myTags = L"deep";
  EditMyTags(L"/m/Deep One.mp3");
  ASSERT_TRUE(Modal.open);
  EXPECT_EQ(Modal.title, L"My Tags — Deep One");
  ASSERT_EQ(Modal.fields.size(), 1u);
  EXPECT_EQ(Modal.fields[0].value, L"deep");
  // Traced: the parts trim to "deep" and "Opener", the empty part is dropped, and "opener" repeats
  // "Opener" apart from case, so the stored text is "deep, Opener".
  Modal.fields[0].value = L" deep , Opener,,opener ";
  CloseModal(true);
  EXPECT_EQ(FindTrackInfo(L"/m/Deep One.mp3")->myTags, L"deep, Opener");
  TrackLibrary.clear();
}

// The folder chosen in the dialog is searched on the worker; its completion moves the record.
TEST(TagForms, FindMovedFilesSearchesTheChosenFolder) {
  TempHome home;
  const std::string moved = home.path() + "/new/Set";
  RunCommand("mkdir -p " + ShellQuote(moved) + " && touch " + ShellQuote(moved + "/a.mp3"));
  TrackLibrary.clear();
  TrackLists.clear();
  TrackInfoFor(L"/gone/Set/a.mp3").rating = 5;
  TrackInfoFor(L"/gone/Set/a.mp3").myTags = L"Opener";
  // The shown folder holds the moved file, searched for by the record's own tag.
  ViewItems = {LibraryFile{.path = Utf8ToWide(moved + "/a.mp3"), .searchText = L"a"}};
  SearchText = L"opener";
  RebuildView();
  EXPECT_TRUE(ViewOrder.empty());
  const std::string answers = home.path() + "/answers";
  // The first line is empty and answers the first dialog, which cancels it; the second line
  // answers the next dialog with the folder to search.
  WriteRaw(answers, "\n" + home.path() + "/new\n");
  setenv(kDialogAnswersVariable, answers.c_str(), 1);
  OpenUiPosts(nullptr);
  DrainUiPosts(DiscardUiPost);
  FindMovedFiles();  // cancelled: nothing starts
  FindMovedFiles();
  unsetenv(kDialogAnswersVariable);
  EXPECT_EQ(Status.text, L"Looking for moved files…");
  int results = 0;
  while (results == 0) {  // the search's end, however long a sanitizer makes it
    DrainUiPosts([&](const UiPost& post) {
      if (post.message != kRelocatePost) return DiscardUiPost(post);
      ++results;
      ApplyRelocate(static_cast<RelocateResult*>(post.lparam));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A second search started by the cancelled call would post its result within this wait and be
  // counted below.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  DrainUiPosts([&](const UiPost& post) {
    results += post.message == kRelocatePost;
    DiscardUiPost(post);
  });
  EXPECT_EQ(results, 1) << "one search for one chosen folder";
  EXPECT_EQ(Status.text, L"Found 1 of 1 missing file");
  EXPECT_EQ(FindTrackInfo(L"/gone/Set/a.mp3"), nullptr);
  const TrackInfo* record = FindTrackInfo(Utf8ToWide(moved + "/a.mp3"));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->rating, 5);
  EXPECT_EQ(ViewOrder, std::vector<int>{0}) << "the view shows the file its moved tags match";
  ViewItems.clear(), ViewOrder.clear(), SearchText.clear();
  TrackLibrary.clear();
}

}  // namespace
