// What a DJ meets in each of the five languages, drawn off-screen as the window draws it: the
// karaoke panel's lyrics state whole on laptop screens, the help screen naming controls by the
// labels they show, the settings' row labels at one size, and the Language stepper staying under
// the pointer while it is stepped through.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/palette.h"
#include "base/settings.h"
#include "base/test_mode.h"
#include "base/text_parse.h"
#include "engine/control_input.h"
#include "engine/deck_snapshot.h"
#include "karaoke/deck_lyrics.h"
#include "karaoke/karaoke_panel.h"
#include "karaoke/karaoke_rotation.h"
#include "platform/text.h"
#include "screens/browser_screen.h"
#include "screens/deck_panel.h"
#include "screens/karaoke_panel.h"
#include "screens/layout.h"
#include "screens/main_screen.h"
#include "screens/mixer.h"
#include "settings/help_screen.h"
#include "settings/pages/settings_pages.h"
#include "settings/settings_rows.h"
#include "settings/settings_screen.h"
#include "support/art_loader.h"
#include "support/click_tracks.h"
#include "support/temp_home.h"
#include "tests/ui/widget_frames.h"
#include "ui/draw.h"
#include "ui/glow.h"
#include "ui/language.h"
#include "ui/modal.h"
#include "ui/text_log.h"
#include "ui/widgets.h"

// A namespace of its own: the unity build puts this file beside others with their own Size.
namespace texts_in_languages {

struct Size {
  int w, h;
};
std::string Name(const std::wstring& text) { return WideToUtf8(text); }
std::string Where(int language, Size size) {
  return "language " + std::to_string(language) + " " + std::to_string(size.w) + "x" + std::to_string(size.h);
}

class TextsInLanguages : public ::testing::Test {
 protected:
  void SetUp() override {
    TestMode = true;
    saved_ = Settings;
    ResetDecksForTest();
    Input = UiInput{};
    ActiveControlId = kNoActiveControl;
    SetUiLanguage(kUiEnglish);
  }
  void TearDown() override {
    DrawnTextLog = nullptr;
    WidgetRectLog = nullptr;
    SettingsOpen = HelpOpen = KaraokePanelShown = false;
    SettingsPage = 0;
    DeckLyricsState[0] = DeckLyrics{};
    ReleaseDevice();
    ResetDecksForTest();
    SetUiLanguage(kUiEnglish);
    Settings = saved_;
    TestMode = false;
  }
  // Two frames of `draw` (the second listed), input cleared after each as the frame driver does.
  void DrawAlone(Size size, const std::function<void()>& draw) {
    ASSERT_TRUE(DrawListedFrames(size.w, size.h, draw, &texts_, &widgets_));
  }
  bool Shown(const std::wstring& text) const {
    for (const DrawnText& t : texts_)
      if (t.text == text) return true;
    return false;
  }
  Rc WidgetRect(int id) const {
    for (const auto& [drawn, r] : widgets_)
      if (drawn == id) return r;
    return Rc{};
  }
  // A click as a user makes it: pressed over the point in one frame, released in the next.
  void Click(Size size, PointF at, const std::function<void()>& draw) {
    Input.x = at.x, Input.y = at.y, Input.pressed = Input.held = true;
    DrawAlone(size, draw);
    Input.held = false, Input.released = true;
    DrawAlone(size, draw);
    RunDeferredActions();
  }
  TempHome home_;
  SettingsRecord saved_;
  ArtLoaderFixture art_;
  std::vector<DrawnText> texts_;
  std::vector<std::pair<int, Rc>> widgets_;
};

// On a 1280x800 and a 1366x768 screen, with a track on deck A and no words found for it, the
// karaoke card's lyrics row says so whole in every language: wrapped onto a second line where
// the translation is long, never cut, never shrunk below the panel's hint size.
TEST_F(TextsInLanguages, TheKaraokePanelSaysNoWordsWereFoundWholeInEveryLanguage) {
  constexpr Size kScreens[] = {{1280, 800}, {1366, 768}};
  constexpr wchar_t kNoWords[] = L"No words found for this track";
  ClickTrackFolder folder;
  ASSERT_TRUE(LoadClickTrackOnDecksAB(folder, 20.0));
  SnapshotDecks();
  ASSERT_TRUE(DeckSnapshots[0].track);
  const KaraokeRotation savedRotation = Rotation;
  Rotation = KaraokeRotation{};
  Settings.Layout = kLayoutFull;
  KaraokePanelShown = true;
  DeckLyricsState[0].path = DeckSnapshots[0].track->path;
  DeckLyricsState[0].status = UiText(kNoWords);
  for (int language = 0; language < kUiLanguageCount; ++language) {
    SetUiLanguage(language);
    for (const Size size : kScreens) {
      DrawAlone(size, DrawMainScreen);
      const Rc column = LayOutBrowser(Screen.browser, 0.0f, true, false).karaoke;
      ASSERT_GT(column.w, 0) << Where(language, size);
      const KaraokePanelLayout l = LayOutKaraokePanel(column, false, 0);
      DrawAlone(size, [&] { DrawKaraokePanel(column); });
      ASSERT_EQ(KaraokeFocusDeck(), 0);
      // The row's texts: under the card's title, above the VOCALS / KEY row, left of its buttons.
      std::wstring read;
      for (const DrawnText& t : texts_) {
        if (t.box.y < l.card.y + 24 || t.box.Bottom() > l.action.y + 2 || t.box.x >= l.findOnline.x) continue;
        read += (read.empty() ? L"" : L" ") + t.text;
        EXPECT_LE(t.width, t.box.w + 0.01f) << Where(language, size) << ": \"" << Name(t.text) << "\" is cut";
        EXPECT_GE(t.size, 10.5f) << Where(language, size) << ": \"" << Name(t.text) << "\" is shrunk";
      }
      EXPECT_EQ(read, Translate(kNoWords)) << Where(language, size);
    }
  }
  Rotation = savedRotation;
}

// In every language the help screen calls the controls it names by the words they show: the
// mixer's HIGH / MID / LOW knobs, the deck's CENSOR button, and Ctrl+L by the Look page's layout
// section.
TEST_F(TextsInLanguages, TheHelpScreenNamesControlsByTheLabelsTheyShow) {
  constexpr Size kScreen{1920, 1080};
  ClickTrackFolder folder;
  ASSERT_TRUE(LoadClickTrackOnDecksAB(folder, 20.0));
  SnapshotDecks();
  Settings.Layout = kLayoutFull;
  for (int language = 0; language < kUiLanguageCount; ++language) {
    SetUiLanguage(language);
    const std::string where = "language " + std::to_string(language);
    // The labels as the controls show them.
    DrawAlone(kScreen, DrawMainScreen);
    const std::wstring high = Translate(kEqHighLabel), mid = Translate(kEqMidLabel), low = Translate(kEqLowLabel);
    const std::wstring censor = Translate(kCensorLabel);
    for (const std::wstring& label : {high, mid, low, censor})
      ASSERT_TRUE(Shown(label)) << where << ": the main screen shows no \"" << Name(label) << "\"";
    SettingsOpen = true, SettingsPage = kSettingsPageLook;
    DrawAlone(kScreen, DrawSettings);
    SettingsOpen = false;
    const std::wstring layout = Translate(kLayoutSectionTitle);
    ASSERT_TRUE(Shown(layout)) << where << ": the Look page shows no \"" << Name(layout) << "\"";

    HelpOpen = true;
    DrawAlone(kScreen, DrawHelp);
    HelpOpen = false;
    std::wstring help;
    bool ctrlL = false;
    for (const DrawnText& t : texts_) {
      help += L" " + t.text;
      ctrlL = ctrlL || LowerText(t.text) == LowerText(layout);
    }
    help += L" ";
    EXPECT_NE(help.find(L" " + high + L" / " + mid + L" / " + low + L" "), std::wstring::npos)
        << where << ": the help does not name the EQ knobs " << Name(high) << " / " << Name(mid) << " / " << Name(low);
    EXPECT_NE(help.find(L" " + censor + L" "), std::wstring::npos)
        << where << ": the help does not name the censor button " << Name(censor);
    EXPECT_TRUE(ctrlL) << where << ": the help names Ctrl+L otherwise than the Look page's " << Name(layout);
  }
}

// Every row label of every settings page, in every language, is drawn at the size English has
// (13) and whole: a translation too long for one line goes onto two, as the French "Gain auto au
// chargement" and "Pochettes sur les platines" do.
TEST_F(TextsInLanguages, SettingsRowLabelsKeepTheirSizeInEveryLanguage) {
  constexpr Size kScreen{1920, 1080};
  constexpr float kRowLabelWidth = 146.0f, kRowLabelSize = 13.0f;
  constexpr int kScrollSteps = 12;
  SettingsOpen = true;
  for (int language = 0; language < kUiLanguageCount; ++language) {
    SetUiLanguage(language);
    std::wstring labels;
    for (int tab = 0; tab < kSettingsTabs; ++tab) {
      SettingsPage = tab;
      const std::string where = "language " + std::to_string(language) + " page " + std::to_string(tab);
      DrawAlone(kScreen, DrawSettings);
      const Rc view = SettingsPageView(Cursor.panel);
      for (int step = 0; step <= kScrollSteps; ++step) {
        Input.x = view.CenterX(), Input.y = view.CenterY(), Input.wheel = step == 0 ? 0.0f : -1.0f;
        DrawAlone(kScreen, DrawSettings);
        for (const DrawnText& t : texts_) {
          if (t.box.w != kRowLabelWidth) continue;
          labels += L"|" + t.text;
          EXPECT_EQ(t.size, kRowLabelSize) << where << ": \"" << Name(t.text) << "\"";
          EXPECT_LE(t.width, t.box.w) << where << ": \"" << Name(t.text) << "\" is cut";
        }
      }
      Input = UiInput{};
      DrawAlone(kScreen, DrawSettings);  // back at the top for the next page
    }
    if (language == kUiFrench) {
      EXPECT_NE(labels.find(L"|Gain auto au|chargement"), std::wstring::npos) << Name(labels);
      EXPECT_NE(labels.find(L"|Pochettes sur les|platines"), std::wstring::npos) << Name(labels);
    }
  }
}

// The Language stepper clicked five times at the same spot steps through all five languages and
// back to English: the row does not move when the help above it wraps differently.
TEST_F(TextsInLanguages, TheLanguageStepperStaysUnderThePointer) {
  constexpr int32_t kLanguageNextId = 3587;  // the stepper's ▸
  for (const Size size : {Size{1500, 980}, Size{1920, 1080}}) {
    Settings.Language = kUiEnglish;
    SetUiLanguage(kUiEnglish);
    SettingsOpen = true, SettingsPage = kSettingsPageLook;
    DrawAlone(size, DrawSettings);
    const Rc first = WidgetRect(kLanguageNextId);
    ASSERT_GT(first.w, 0) << "no Language ▸ at " << size.w << "x" << size.h;
    for (int step = 1; step <= kUiLanguageCount; ++step) {
      Click(size, PointF{first.CenterX(), first.CenterY()}, DrawSettings);
      EXPECT_EQ(Settings.Language, step % kUiLanguageCount) << "click " << step << " at " << size.w << "x" << size.h;
      EXPECT_EQ(UiLanguage(), step % kUiLanguageCount);
      DrawAlone(size, DrawSettings);
      const Rc now = WidgetRect(kLanguageNextId);
      EXPECT_EQ(now.y, first.y) << Where(UiLanguage(), size) << ": the ▸ moved";
      EXPECT_EQ(now.x, first.x) << Where(UiLanguage(), size) << ": the ▸ moved";
    }
  }
}

}  // namespace texts_in_languages
