// The main screen at the sizes the window allows, in each layout: every label is drawn whole,
// inside the window and over no other label, and every control lies inside the panel holding it.
// The browser's sidebar scrolls each section and brings a newly shown source into view. On the
// smallest windows the settings pages and the karaoke panel scroll so that each label and control
// is seen whole somewhere; the macros panel and the help screen fit as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/publish_controls.h"
#include "base/settings.h"
#include "base/status_message.h"
#include "base/test_mode.h"
#include "control/macros_panel.h"
#include "control/remote_server.h"
#include "engine/automix.h"
#include "engine/control_input.h"
#include "engine/deck_snapshot.h"
#include "engine/deck_view.h"
#include "engine/engine.h"
#include "engine/side_slots.h"
#include "karaoke/deck_lyrics.h"
#include "karaoke/karaoke_panel.h"
#include "karaoke/karaoke_rotation.h"
#include "library/crates.h"
#include "library/track_lists.h"
#include "library/track_view.h"
#include "platform/text.h"
#include "screens/browser_screen.h"
#include "screens/karaoke_panel.h"
#include "screens/layout.h"
#include "screens/macros_panel_view.h"
#include "screens/main_screen.h"
#include "screens/pads.h"
#include "screens/sidebar.h"
#include "screens/top_bar.h"
#include "settings/help_screen.h"
#include "settings/settings_rows.h"
#include "settings/settings_screen.h"
#include "support/art_loader.h"
#include "support/click_tracks.h"
#include "support/temp_home.h"
#include "tests/ui/widget_frames.h"
#include "ui/draw.h"
#include "ui/frame_driver.h"
#include "ui/glow.h"
#include "ui/language.h"
#include "ui/modal.h"
#include "ui/scroll_view.h"
#include "ui/text_log.h"
#include "ui/widgets.h"

namespace {

struct Size {
  int w, h;
};
// The smallest window, a 1366x768 screen less a caption, and full HD.
constexpr Size kSizes[] = {{1340, 840}, {1366, 740}, {1920, 1080}};
constexpr int32_t kLayouts[] = {kLayoutFull, kLayoutLibrary, kLayoutPerformance};
// A 1280x720 screen (and its work area less a caption), a 1366x768 one less a caption and the
// largest minimum window.
constexpr Size kSmallSizes[] = {{1280, 699}, {1280, 720}, {1366, 740}, {1340, 840}};
constexpr int kMostScrollSteps = 80;

// Where a text's letters lie: its width placed by the alignment within its box, about a size high.
Rc InkOf(const DrawnText& t) {
  const float w = std::min(t.width, t.box.w);
  float x = t.box.x;
  if (t.align == kAlignCenter) x += (t.box.w - w) / 2;
  else if (t.align != kAlignLeft) x += t.box.w - w;
  const float h = std::min(t.box.h, 0.9f * t.size);
  return Rc{x, t.box.CenterY() - h / 2, w, h};
}

bool Overlap(Rc a, Rc b) { return a.x < b.Right() && b.x < a.Right() && a.y < b.Bottom() && b.y < a.Bottom(); }
bool Within(Rc inner, Rc outer, float slack) {
  return inner.x >= outer.x - slack && inner.y >= outer.y - slack && inner.Right() <= outer.Right() + slack &&
         inner.Bottom() <= outer.Bottom() + slack;
}
std::string Name(const std::wstring& text) { return std::string(text.begin(), text.end()); }

class ScreenFit : public ::testing::Test {
 protected:
  void SetUp() override {
    TestMode = true;
    saved_ = Settings;
    ResetDecksForTest();
    Settings.Vertical = Settings.FourDecks = false;
    SideSlots[kLeftSide] = 0, SideSlots[kRightSide] = 1;
    Input = UiInput{};
    ActiveControlId = kNoActiveControl;
    ViewItems.clear(), ViewOrder.clear(), SearchText.clear();
    MusicFolders = {L"/music/house", L"/music/techno", L"/music/disco"};
    ViewKind = kViewFolder, ViewIndex = 0;
    TrackLists = LoadLists();
    SetUiLanguage(kUiEnglish);
    HideStatus();  // a message an earlier test left is a toast over the screen, not part of its layout
  }
  void TearDown() override {
    DrawnTextLog = nullptr;
    WidgetRectLog = nullptr;
    ReleaseDevice();
    Engine.dropouts.store(0);
    Meters = MixMeters{};
    ResetDecksForTest();
    MusicFolders.clear();
    SidebarScrolled = SidebarScroll{};
    Settings = saved_;
    TestMode = false;
  }
  // Two frames (the second with every text listed) at a size and layout.
  void Draw(Size size, int32_t layout) {
    Settings.Layout = layout;
    ASSERT_TRUE(CreateDevice(size.w, size.h, 1.0f));
    DrawAlone(size, DrawMainScreen);
  }
  void ExpectFit(Size size, const std::string& where) const;
  // Two frames of `draw` alone (the second listed).
  void DrawAlone(Size size, const std::function<void()>& draw) {
    ASSERT_TRUE(DrawListedFrames(size.w, size.h, draw, &texts_, &widgets_));
    if (everyText_) everyText_->insert(everyText_->end(), texts_.begin(), texts_.end());
  }
  struct Seen {
    std::set<std::wstring> drawn, whole;  // the scrolled texts drawn, and seen whole in view
    std::set<int> all, controls, wholeControls;  // every control; those partly in view; those wholly
  };
  std::set<int> elsewhere_;  // controls a panel draws outside itself on purpose
  void ExpectSeen(Size size, Rc panel, Rc view, const std::wstring& lastFixed, const std::string& where,
                  Seen* seen) const;
  // Draws `draw` from the top of its scroll to the end, a wheel notch over `view` at a time,
  // checking each frame; stops when a frame draws as the one before.
  void ScrollThrough(Size size, Rc panel, Rc view, PointF wheelAt, const std::wstring& lastFixed,
                     const std::function<void()>& draw, const std::string& where, Seen* seen) {
    Input.x = wheelAt.x, Input.y = wheelAt.y, Input.wheel = 100;
    DrawAlone(size, draw);
    std::vector<DrawnText> before;
    for (int step = 0; step < kMostScrollSteps; ++step) {
      Input.x = wheelAt.x, Input.y = wheelAt.y, Input.wheel = step == 0 ? 0.0f : -1.0f;
      DrawAlone(size, draw);
      ExpectSeen(size, panel, view, lastFixed, where + " step " + std::to_string(step) + ": ", seen);
      if (step == 0) Shot(where);
      const bool same = before.size() == texts_.size() &&
                        std::equal(before.begin(), before.end(), texts_.begin(), [](const DrawnText& a, const DrawnText& b) {
                          return a.text == b.text && a.box.y == b.box.y;
                        });
      if (same) return;
      before = texts_;
    }
    ADD_FAILURE() << where << "never reached the end";
  }
  // With VELDMIX_SHOTS set, the frame just drawn is also written there as a PNG to look at.
  static void Shot(const std::string& name) {
    const char* folder = std::getenv("VELDMIX_SHOTS");
    if (folder) WriteFramePng(Utf8ToWide(std::string(folder) + "/" + name + ".png"));
  }
  bool Shown(const std::wstring& text) const {
    return std::any_of(texts_.begin(), texts_.end(), [&](const DrawnText& t) { return t.text == text; });
  }
  TempHome home_;
  SettingsRecord saved_;
  // Loaded decks ask for their covers: no loader runs, and nothing it posted outlives the test.
  ArtLoaderFixture art_;
  std::vector<DrawnText> texts_;
  std::vector<DrawnText>* everyText_ = nullptr;  // while set, every frame's texts are added here
  std::vector<std::pair<int, Rc>> widgets_;
};

// Every label of the frame just drawn is whole, inside the window and over no other label;
// every control in the panels' band lies inside a deck panel or the mixer.
void ScreenFit::ExpectFit(Size size, const std::string& where) const {
  const Rc window{0, 0, static_cast<float>(size.w), static_cast<float>(size.h)};
  ASSERT_FALSE(texts_.empty());
  for (size_t i = 0; i < texts_.size(); ++i) {
    const DrawnText& t = texts_[i];
    EXPECT_GT(t.box.w, 0) << where << "\"" << Name(t.text) << "\" has no room at all";
    EXPECT_LE(t.width, t.box.w + 0.01f) << where << "\"" << Name(t.text) << "\" is cut";
    EXPECT_TRUE(Within(InkOf(t), window, 0)) << where << "\"" << Name(t.text) << "\" leaves the window";
    for (size_t j = i + 1; j < texts_.size(); ++j) {
      const DrawnText& u = texts_[j];
      const bool copy = u.text == t.text && u.box.x == t.box.x && u.box.y == t.box.y;  // a glow's copy
      if (!copy && t.box.w > 0 && u.box.w > 0) {
        EXPECT_FALSE(Overlap(InkOf(t), InkOf(u)))
            << where << "\"" << Name(t.text) << "\" and \"" << Name(u.text) << "\" are drawn over each other";
      }
    }
  }
  const Rc panels[] = {Screen.leftPanel, Screen.mixer, Screen.rightPanel};
  for (const auto& [id, r] : widgets_) {
    if (r.y < Screen.leftPanel.y || r.y >= Screen.leftPanel.Bottom()) continue;  // not the panels' band
    const bool inside = std::any_of(std::begin(panels), std::end(panels), [&](Rc p) { return Within(r, p, 0.5f); });
    EXPECT_TRUE(inside) << where << "control " << id << " at " << r.x << "," << r.y << " " << r.w << "x" << r.h
                        << " leaves its panel";
  }
}

// The frame just drawn, of a panel whose texts after `lastFixed` scroll in `view`: every label
// is whole and inside the window; the fixed ones and the scrolled ones wholly in view lie over no
// other (those the view's edge cuts are left out, those beyond it are hidden); every control
// partly in view lies inside it across, every other inside the panel. Notes what was seen whole.
void ScreenFit::ExpectSeen(Size size, Rc panel, Rc view, const std::wstring& lastFixed, const std::string& where,
                           Seen* seen) const {
  const Rc window{0, 0, static_cast<float>(size.w), static_cast<float>(size.h)};
  ASSERT_FALSE(texts_.empty());
  size_t firstScrolled = texts_.size();
  for (size_t i = 0; i < texts_.size(); ++i)
    if (texts_[i].text == lastFixed) firstScrolled = i + 1;
  std::vector<Rc> shown;
  std::vector<std::wstring> names;
  for (size_t i = 0; i < texts_.size(); ++i) {
    const DrawnText& t = texts_[i];
    EXPECT_GT(t.box.w, 0) << where << "\"" << Name(t.text) << "\" has no room at all";
    EXPECT_LE(t.width, t.box.w + 0.01f) << where << "\"" << Name(t.text) << "\" is cut";
    const Rc ink = InkOf(t);
    if (i >= firstScrolled) {
      seen->drawn.insert(t.text);
      if (!Within(ink, view, 0)) continue;
      seen->whole.insert(t.text);
    }
    EXPECT_TRUE(Within(ink, window, 0)) << where << "\"" << Name(t.text) << "\" leaves the window";
    for (size_t j = 0; j < shown.size(); ++j) {
      EXPECT_FALSE(Overlap(ink, shown[j]) && !(names[j] == t.text && shown[j].y == ink.y))
          << where << "\"" << Name(t.text) << "\" and \"" << Name(names[j]) << "\" are drawn over each other";
    }
    shown.push_back(ink), names.push_back(t.text);
  }
  for (const auto& [id, r] : widgets_) {
    seen->all.insert(id);
    const bool inView = r.y < view.Bottom() && r.Bottom() > view.y && r.x < view.Right() && r.Right() > view.x;
    if (inView) {
      seen->controls.insert(id);
      if (Within(r, view, 0.5f)) seen->wholeControls.insert(id);
      EXPECT_TRUE(r.x >= view.x - 0.5f && r.Right() <= view.Right() + 0.5f)
          << where << "control " << id << " at " << r.x << "," << r.y << " " << r.w << "x" << r.h << " leaves its view";
      continue;
    }
    if (elsewhere_.count(id)) continue;
    // Scrolled out of the view (where a view scrolls inside its panel), or beside it.
    if (view.y != panel.y && (r.Bottom() <= view.y || r.y >= view.Bottom())) continue;
    EXPECT_TRUE(Within(r, panel, 0.5f)) << where << "control " << id << " at " << r.x << "," << r.y << " " << r.w
                                        << "x" << r.h << " leaves its panel";
  }
}

TEST_F(ScreenFit, EveryLabelIsWholeAndAloneAndEveryControlInItsPanelInEachLayoutAndSize) {
  Engine.dropouts.store(250);  // a three-digit dropout count on the load meter
  Meters.dropouts = 250;
  for (const Size size : kSizes) {
    for (const int32_t layout : kLayouts) {
      for (uint32_t mode = 0; mode < kPadModes; ++mode) {
        LiveDeckViews[0].padMode = LiveDeckViews[1].padMode = mode;
        Draw(size, layout);
        const std::string where = std::to_string(size.w) + "x" + std::to_string(size.h) + " layout " +
                                  std::to_string(layout) + " pad mode " + std::to_string(mode) + ": ";
        ExpectFit(size, where);
        EXPECT_TRUE(Shown(L"250")) << where << "the dropout count";
        EXPECT_TRUE(Shown(L"Drag a track here or double-click one in the browser")) << where;
      }
    }
  }
}

// A 1366x768 screen leaves the browser's sidebar too low for every row of its three sections:
// each section then scrolls its own rows under the wheel, the others and every title staying put,
// and a folder newly shown (as a folder dropped on the window is) comes into view.
TEST_F(ScreenFit, EachSidebarSectionScrollsAndANewlyShownFolderComesIntoView) {
  for (const wchar_t* name : {L"Warm-up", L"Peak time", L"Closing", L"Requests"}) TrackLists.push_back(TrackList{name});
  Draw(kSizes[1], kLayoutFull);
  const std::wstring lastList = TrackLists.back().name;
  ASSERT_TRUE(Shown(L"house"));
  ASSERT_FALSE(Shown(L"disco") || Shown(lastList)) << "the window is too low for every row";

  MusicFolders.push_back(L"/music/dropped");
  ViewIndex = static_cast<int>(MusicFolders.size()) - 1;
  Draw(kSizes[1], kLayoutFull);
  EXPECT_TRUE(Shown(L"dropped")) << "the shown folder was scrolled into view";
  EXPECT_FALSE(Shown(L"house"));

  const SidebarLayout l = LayOutSidebar(LayOutBrowser(Screen.browser, 0.0f, false, false).sidebar, MusicFolders.size(),
                                        SmartCrates.size(), TrackLists.size());
  Input.x = l.foldersBand.CenterX(), Input.y = l.foldersBand.CenterY(), Input.wheel = 20;
  Draw(kSizes[1], kLayoutFull);
  EXPECT_TRUE(Shown(L"house")) << "the wheel scrolled the folders back to the top";
  EXPECT_FALSE(Shown(L"dropped"));
  Input.x = l.listsBand.CenterX(), Input.y = l.listsBand.CenterY(), Input.wheel = -20;
  Draw(kSizes[1], kLayoutFull);
  EXPECT_TRUE(Shown(lastList)) << "the last list can be reached";
  EXPECT_FALSE(Shown(L"Automix"));
  EXPECT_TRUE(Shown(L"house")) << "the folders stayed as they were";
  for (const wchar_t* title : {L"FOLDERS", L"SMART CRATES", L"LISTS"}) EXPECT_TRUE(Shown(title)) << Name(title);
  // Each row the sidebar draws lies wholly inside the browser.
  for (const DrawnText& t : texts_)
    if (t.box.x < Screen.browser.x + 210 && t.box.y > Screen.leftPanel.Bottom()) {
      EXPECT_LE(t.box.Bottom(), Screen.browser.Bottom()) << Name(t.text);
    }
}

// A 1366x768 screen under a window manager leaves a 1366x747 window. There, on the bare screen, on
// 1280x800 and in full HD, in each language, with a track on each deck, the karaoke panel open and
// lists of the user's own, KEY − and + are drawn whole in the panel's view, whether the panel shows
// the stage deck (VOCALS beside them) or another, and the sidebar names a few lists under LISTS,
// all before any turn of the wheel.
TEST_F(ScreenFit, TheKaraokeKeyAndAFewListNamesAreSeenWithoutScrolling) {
  constexpr Size kScreens[] = {{1366, 747}, {1366, 768}, {1280, 800}, {1920, 1080}};
  const KaraokeRotation savedRotation = Rotation;
  const KaraokeStage savedStage = Stage;
  ClickTrackFolder folder;
  ASSERT_TRUE(LoadClickTrackOnDecksAB(folder, 20.0));
  SnapshotDecks();
  Rotation = KaraokeRotation{};
  for (const wchar_t* name : {L"Warm-up", L"Peak time", L"Closing"}) TrackLists.push_back(TrackList{name});
  KaraokePanelShown = true;
  for (int language = 0; language < kUiLanguageCount; ++language) {
    SetUiLanguage(language);
    for (const Size size : kScreens) {
      for (const int stageDeck : {0, -1}) {
        const std::string where = "language " + std::to_string(language) + " " + std::to_string(size.w) + "x" +
                                  std::to_string(size.h) + (stageDeck < 0 ? " deck in focus: " : " stage deck: ");
        Stage = KaraokeStage{};
        Stage.stageDeck = stageDeck;
        KaraokePanelBodyScroll = 0;
        SidebarScrolled = SidebarScroll{};
        Draw(size, kLayoutFull);
        const BrowserLayout b = LayOutBrowser(Screen.browser, 0.0f, true, false);
        const KaraokePanelLayout l = LayOutKaraokePanel(b.karaoke, stageDeck >= 0, 0);
        for (const int id : {kKaraokeKeyDownId, kKaraokeKeyUpId}) {
          const char* key = id == kKaraokeKeyUpId ? "+" : "−";
          const auto drawn =
              std::find_if(widgets_.begin(), widgets_.end(), [&](const auto& w) { return w.first == id; });
          ASSERT_NE(drawn, widgets_.end()) << where << "KEY's " << key << " is not drawn";
          EXPECT_TRUE(Within(drawn->second, l.body, 0) && Within(drawn->second, b.karaoke, 0))
              << where << "KEY's " << key << " at y " << drawn->second.y << ".." << drawn->second.Bottom()
              << " leaves the panel's view, " << l.body.y << ".." << l.body.Bottom();
        }
        int named = 0;
        for (const TrackList& list : TrackLists) {
          const std::wstring name = list.builtIn ? Translate(list.name) : list.name;
          named += std::any_of(texts_.begin(), texts_.end(), [&](const DrawnText& t) {
            return t.text == name && Within(InkOf(t), b.sidebar, 0) && t.width <= t.box.w + 0.01f;
          });
        }
        EXPECT_GE(named, 3) << where << "the sidebar names " << named << " lists";
      }
    }
  }
  SetUiLanguage(kUiEnglish);
  KaraokePanelShown = false;
  KaraokePanelBodyScroll = 0;
  Rotation = savedRotation;
  Stage = savedStage;
}

// Every settings page with its long options on (the phone remote running): scrolled from top to
// end, each label and control is seen whole at some point, and nothing leaves the panel.
TEST_F(ScreenFit, EachSettingsPageScrollsEveryRowIntoViewWholeOnSmallWindows) {
  std::wstring error;
  ASSERT_TRUE(StartRemoteServer(0, "4321", &error, true)) << Name(error);
  Settings.RemoteOn = true;
  Settings.Pin = L"4321";
  SettingsOpen = true;
  for (const Size size : kSmallSizes) {
    for (int tab = 0; tab < kSettingsTabs; ++tab) {
      if (tab == kSettingsPageAbout) continue;  // drawn in an area of its own
      SettingsPage = tab;
      const std::string where = std::to_string(size.w) + "x" + std::to_string(size.h) + " " +
                                Name(SettingsTabs[tab].label) + " page";
      DrawAlone(size, DrawSettings);
      const Rc panel = Cursor.panel, view = SettingsPageView(panel);
      Seen seen;
      ScrollThrough(size, panel, view, PointF{view.CenterX(), view.CenterY()}, L"DONE", DrawSettings, where, &seen);
      for (const std::wstring& text : seen.drawn)
        EXPECT_TRUE(seen.whole.count(text)) << where << ": \"" << Name(text) << "\" is never seen whole";
      for (int id : seen.controls)
        EXPECT_TRUE(seen.wholeControls.count(id)) << where << ": control " << id << " is never seen whole";
      if (tab == kSettingsPageBroadcast) {
        EXPECT_TRUE(seen.whole.count(L"If this computer runs a firewall, let TCP port " +
                                     std::to_wstring(RemoteServerPort()) + L" in from the local network."))
            << where << ": the remote's last line";
      }
    }
  }
  SettingsOpen = false;
  StopRemoteServer();
}

// Eight singers in the karaoke panel of each layout on the smallest windows: every singer's row
// can be scrolled into view whole, and the card's controls too. With none, the card's hint is
// drawn whole in every language.
TEST_F(ScreenFit, TheKaraokePanelReachesEverySingerOnSmallWindows) {
  KaraokeRotation saved = Rotation;
  Rotation = KaraokeRotation{};
  KaraokePanelShown = true;
  for (int language = 0; language < kUiLanguageCount; ++language) {
    SetUiLanguage(language);
    Draw(kSmallSizes[0], kLayoutFull);
    const Rc column = LayOutBrowser(Screen.browser, 0.0f, true, false).karaoke;
    const KaraokePanelLayout l = LayOutKaraokePanel(column, false, 0);
    DrawAlone(kSmallSizes[0], [&] { DrawKaraokePanel(column); });
    Seen seen;
    const std::string where = "no singers, language " + std::to_string(language);
    ExpectSeen(kSmallSizes[0], column, l.body, Translate(L"SCREEN"), where + ": ", &seen);
    // The hint's lines: the card's texts under its title.
    const std::wstring hint = Translate(L"Add singers with + SINGER, then drag songs from the library onto their names.");
    std::wstring read;
    for (const DrawnText& t : texts_)
      if (Within(t.box, l.card, 0) && t.box.y > l.card.y + 24) read += (read.empty() ? L"" : L" ") + t.text;
    EXPECT_TRUE(read == hint) << where << ": the hint is not drawn whole: " << Name(read);
  }
  SetUiLanguage(kUiEnglish);
  for (int i = 1; i <= 8; ++i)
    Rotation.singers.push_back(KaraokeSinger{L"Singer " + std::to_wstring(i), {KaraokeSong{L"/m/s.mp3", L"Song", L""}}});
  KaraokePanelShown = true;
  for (const Size size : kSmallSizes) {
    for (const int32_t layout : {kLayoutFull, kLayoutLibrary}) {
      Draw(size, layout);
      const Rc column = LayOutBrowser(Screen.browser, 0.0f, true, false).karaoke;
      ASSERT_GT(column.h, 0);
      const KaraokePanelLayout l = LayOutKaraokePanel(column, false, 8);
      const std::string where =
          std::to_string(size.w) + "x" + std::to_string(size.h) + " layout " + std::to_string(layout);
      Seen seen;
      // Over the list while it scrolls on its own, else over the body's middle.
      const Rc over = l.maxScroll > 0 ? l.body : l.list;
      const PointF wheelAt{over.CenterX(), over.CenterY()};
      ScrollThrough(size, column, l.body, wheelAt, L"SCREEN", [&] { DrawKaraokePanel(column); }, where, &seen);
      for (int i = 1; i <= 8; ++i)
        EXPECT_TRUE(seen.whole.count(L"Singer " + std::to_wstring(i))) << where << ": singer " << i << " is never seen";
      EXPECT_TRUE(seen.wholeControls.count(kKaraokeActionId)) << where << ": NEXT is never seen whole";
      for (int id : seen.controls)
        EXPECT_TRUE(seen.wholeControls.count(id)) << where << ": control " << id << " is never seen whole";
    }
  }
  KaraokePanelShown = false;
  KaraokePanelBodyScroll = 0;
  Rotation = saved;
}

// The macros panel and the help screen fit the smallest windows as they are.
TEST_F(ScreenFit, TheMacrosPanelAndTheHelpScreenFitSmallWindows) {
  for (const Size size : kSmallSizes) {
    const std::string where = std::to_string(size.w) + "x" + std::to_string(size.h);
    MacrosPanelOpen = true;
    elsewhere_ = {kMidiButtonId};  // the top bar's, kept reachable above the panel for MIDI learn
    DrawAlone(size, DrawMacros);
    const Rc macros = LayoutMacrosPanel(static_cast<float>(size.w), static_cast<float>(size.h)).panel;
    Seen seen;
    ExpectSeen(size, macros, macros, L"", where + " macros: ", &seen);
    for (int id : seen.all)
      EXPECT_TRUE(seen.wholeControls.count(id) || elsewhere_.count(id)) << where << ": control " << id << " leaves the macros panel";
    MacrosPanelOpen = false;
    elsewhere_.clear();
    seen = Seen{};
    HelpOpen = true;
    DrawAlone(size, DrawHelp);
    const Rc help = HelpPanelRect(static_cast<float>(size.w), static_cast<float>(size.h));
    ExpectSeen(size, help, help, L"", where + " help: ", &seen);
    EXPECT_FALSE(seen.all.empty()) << where;
    for (int id : seen.all) EXPECT_TRUE(seen.wholeControls.count(id)) << where << ": control " << id << " leaves the help screen";
    HelpOpen = false;
  }
}

// Every language on a 1280x800 screen and that window less a caption, and the settings on a
// 1366x768 one: the main screen with each pad mode and every settings page scrolled through draw
// each label with capitals at least 85 % as tall, in pixels as drawn, as the English label in the
// same place (for a line of a wrapped sentence, the English lines drawn there); the help screen
// draws its texts at least 0.8 of the English size; no other text is smaller than a readable size.
// A translation too long for its place is abbreviated or wrapped in its own language, not shrunk
// out of sight.
TEST_F(ScreenFit, EveryLanguageDrawsEveryTextAtAReadableSize) {
  constexpr float kReadable = 8.0f;
  constexpr float kLeastLetters = 0.85f;  // of the English capitals in the same place
  constexpr float kMostShrink = 0.8f;  // of the English size, on the help screen
  constexpr Size kLaptops[] = {{1280, 800}, {1280, 770}, {1366, 740}};
  // A text's place: the translated text, its line's top and height; several are told apart by x.
  using Place = std::tuple<std::wstring, int, int>;
  // On the settings pages, which scroll and wrap: the page, the text's x and its line height.
  using SettingsPlace = std::tuple<int, int, int>;
  std::map<SettingsPlace, std::map<std::wstring, float>> englishSettings;  // English text -> its capitals
  // The English capitals in a settings text's place: those of its English text, or of the English
  // sentence a wrapped line is part of, else those most English lines there have.
  const auto englishCapitals = [&](const DrawnText& t, const SettingsPlace& place) {
    const auto found = englishSettings.find(place);
    if (found == englishSettings.end()) return 0.0f;
    for (const auto& [text, height] : found->second)
      if (Translate(text) == t.text) return height;
    for (const auto& [text, height] : found->second)
      if (Translate(text).find(t.text) != std::wstring::npos) return height;
    std::map<float, int> counts;
    for (const auto& [text, height] : found->second) ++counts[height];
    return std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
             return a.second < b.second;
           })
        ->first;
  };
  std::wstring error;
  ASSERT_TRUE(StartRemoteServer(0, "4321", &error, true)) << Name(error);
  Settings.RemoteOn = true;
  Settings.Pin = L"4321";
  // A card with channel pairs narrows the Audio page's device stepper: its labels must fit that too.
  SettingsOutputDevices = {{L"quad", L"Quad", 4}};
  std::string small;
  for (const Size size : kLaptops) {
    std::vector<DrawnText> english;
    for (int language = 0; language < kUiLanguageCount; ++language) {
      SetUiLanguage(language);
      std::vector<DrawnText> every;
      everyText_ = &every;
      for (uint32_t mode = 0; mode < kPadModes; ++mode) {
        LiveDeckViews[0].padMode = LiveDeckViews[1].padMode = mode;
        Draw(size, kLayoutFull);
      }
      const size_t onMain = every.size();
      std::vector<size_t> tabEnds;  // where each settings page's texts end in `every`
      SettingsOpen = true;
      for (int tab = 0; tab < kSettingsTabs; ++tab) {
        SettingsPage = tab;
        DrawAlone(size, DrawSettings);
        const Rc view = SettingsPageView(Cursor.panel);
        Seen seen;
        const std::string where = std::to_string(size.w) + "x" + std::to_string(size.h) + "-language" +
                                  std::to_string(language) + "-page" + std::to_string(tab);
        ScrollThrough(size, Cursor.panel, view, PointF{view.CenterX(), view.CenterY()}, Translate(L"DONE"),
                      DrawSettings, where, &seen);
        Shot(where + "-end");
        tabEnds.push_back(every.size());
      }
      SettingsOpen = false;
      const size_t onSettings = every.size();
      HelpOpen = true;
      DrawAlone(size, DrawHelp);
      HelpOpen = false;
      everyText_ = nullptr;
      const auto tabOf = [&](size_t i) {
        return static_cast<int>(std::upper_bound(tabEnds.begin(), tabEnds.end(), i) - tabEnds.begin());
      };
      if (language == kUiEnglish) {
        english = every;
        englishSettings.clear();
        for (size_t i = onMain; i < onSettings; ++i) {
          const DrawnText& e = english[i];
          englishSettings[SettingsPlace{tabOf(i), static_cast<int>(std::lround(e.box.x)), static_cast<int>(e.box.h)}]
                         [e.text] = e.letterHeight;
        }
        continue;
      }
      float leastOnSettings = 1;
      std::string leastOnSettingsText;
      std::map<Place, std::vector<const DrawnText*>> places;
      for (const DrawnText& t : english)
        places[Place{Translate(t.text), static_cast<int>(t.box.y), static_cast<int>(t.box.h)}].push_back(&t);
      std::set<std::wstring> named;
      float least = 1;
      std::string leastText;
      for (size_t i = 0; i < every.size(); ++i) {
        const DrawnText& t = every[i];
        const auto found = places.find(Place{t.text, static_cast<int>(t.box.y), static_cast<int>(t.box.h)});
        const DrawnText* same = nullptr;
        if (found != places.end())
          for (const DrawnText* e : found->second)
            if (!same || std::fabs(e->box.x - t.box.x) < std::fabs(same->box.x - t.box.x)) same = e;
        std::string why;
        if (i >= onMain && i < onSettings) {
          const float capitals = englishCapitals(
              t, SettingsPlace{tabOf(i), static_cast<int>(std::lround(t.box.x)), static_cast<int>(t.box.h)});
          if (capitals > 0) {
            const float ratio = t.letterHeight / capitals;
            if (ratio < leastOnSettings) leastOnSettings = ratio, leastOnSettingsText = WideToUtf8(t.text);
            if (ratio < kLeastLetters)
              why = "capitals " + std::to_string(t.letterHeight) + " px against English " + std::to_string(capitals) +
                    " px on page " + std::to_string(tabOf(i));
          } else if (t.size < kReadable) {
            why = std::to_string(t.size) + " px";
          }
        } else if (i < onMain && t.width > t.box.w + 0.01f) why = "cut";
        else if (same && i >= onMain) {
          if (t.size < std::max(std::min(kReadable, same->size), same->size * kMostShrink))
            why = std::to_string(t.size) + " px against English " + std::to_string(same->size) + " px";
        } else if (same && same->letterHeight > 0) {
          const float ratio = t.letterHeight / same->letterHeight;
          if (ratio < least) least = ratio, leastText = WideToUtf8(t.text);
          if (ratio < kLeastLetters)
            why = "capitals " + std::to_string(t.letterHeight) + " px against English " +
                  std::to_string(same->letterHeight) + " px";
        } else if (t.size < kReadable) {
          why = std::to_string(t.size) + " px";
        }
        if (!why.empty() && named.insert(t.text).second)
          small += "\n  " + std::to_string(size.h) + " language " + std::to_string(language) + ": \"" +
                   WideToUtf8(t.text) + "\" " + why;
      }
      std::printf("%dx%d language %d: smallest capitals on the main screen %.2f of English (\"%s\")\n", size.w, size.h, language, least,
                  leastText.c_str());
      std::printf("%dx%d language %d: smallest capitals on the settings pages %.2f of English (\"%s\")\n", size.w,
                  size.h, language, leastOnSettings, leastOnSettingsText.c_str());
    }
  }
  SetUiLanguage(kUiEnglish);
  StopRemoteServer();
  EXPECT_TRUE(small.empty()) << "texts drawn too small:" << small;
}

// The texts of `shown`, drawn in the current language, whose capitals are under 85 % of the
// English ones in the same place (the translated text, its line's top and height, the nearest
// across), or that come within a DIP of their box's edges where the English is narrower and
// whole. A text with no English counterpart is left out.
std::string BelowEnglish(const std::vector<DrawnText>& english, const std::vector<DrawnText>& shown,
                         const std::string& where) {
  constexpr float kLeastLetters = 0.85f, kEdgeClear = 2.0f;  // a DIP at each side
  using Place = std::tuple<std::wstring, int, int>;
  std::map<Place, std::vector<const DrawnText*>> places;
  for (const DrawnText& e : english)
    places[Place{Translate(e.text), static_cast<int>(e.box.y), static_cast<int>(e.box.h)}].push_back(&e);
  std::string found;
  std::set<std::wstring> named;
  for (const DrawnText& t : shown) {
    const auto it = places.find(Place{t.text, static_cast<int>(t.box.y), static_cast<int>(t.box.h)});
    if (it == places.end()) continue;
    const DrawnText* e = nullptr;
    for (const DrawnText* c : it->second)
      if (!e || std::fabs(c->box.x - t.box.x) < std::fabs(e->box.x - t.box.x)) e = c;
    std::string why;
    if (e->letterHeight > 0 && t.letterHeight < kLeastLetters * e->letterHeight)
      why = "capitals " + std::to_string(t.letterHeight) + " px against English " + std::to_string(e->letterHeight);
    else if (e->width <= e->box.w && t.width > t.box.w - kEdgeClear + 0.01f && t.width > e->width + 0.01f)
      why = std::to_string(t.width) + " DIP wide in a box of " + std::to_string(t.box.w);
    if (!why.empty() && named.insert(t.text).second) found += "\n  " + where + ": \"" + WideToUtf8(t.text) + "\" " + why;
  }
  return found;
}

// On 1280x800, 1366x768 and 1920x1080 screens in each language, with two tracks loaded and Automix
// on (its SKIP shown), and the karaoke panel open in each of its states: each label keeps at least
// 85 % of the English capitals in its place and the room English leaves at its edges. The help
// screen's tip cards draw every tip whole, wrapped where needed, at the English size.
TEST_F(ScreenFit, DecksTopBarKaraokeAndHelpCardsKeepTheEnglishLetterSizeInEveryLanguage) {
  constexpr Size kScreens[] = {{1280, 800}, {1366, 768}, {1920, 1080}};
  const KaraokeRotation savedRotation = Rotation;
  const KaraokeStage savedStage = Stage;
  ClickTrackFolder folder;
  ASSERT_TRUE(LoadClickTrackOnDecksAB(folder, 20.0));
  SnapshotDecks();
  ASSERT_TRUE(DeckSnapshots[0].track && DeckSnapshots[1].track);
  const TrackPtr song = DeckSnapshots[0].track;
  auto lyrics = std::make_shared<Lyrics>();
  lyrics->kind = LyricsKind::Synced;
  lyrics->lines = {LyricLine{1.0, L"la la", {}}, LyricLine{3.0, L"la", {}}};
  Rotation.singers = {KaraokeSinger{L"Ana", {KaraokeSong{song->path, L"Song", L""}}},
                      KaraokeSinger{L"Ben", {KaraokeSong{song->path, L"Song", L""}}}};
  // The panel's faces: the stage setting up, ready, singing and done; another deck in focus.
  struct Face {
    int stageDeck;
    bool settingUp, singing, ended, words;
  };
  constexpr Face kFaces[] = {{0, true, false, false, false}, {0, false, false, false, true},
                             {0, false, true, false, true},  {0, false, false, true, false},
                             {-1, false, false, false, false}};
  LiveDeckViews[0].keyShift = 2;
  std::string small;
  std::map<int, std::vector<DrawnText>> english;  // by screen
  std::map<int, std::vector<DrawnText>> englishCards;
  for (int language = 0; language < kUiLanguageCount; ++language) {
    SetUiLanguage(language);
    for (int s = 0; s < static_cast<int>(std::size(kScreens)); ++s) {
      const Size size = kScreens[s];
      const std::string where =
          "language " + std::to_string(language) + " " + std::to_string(size.w) + "x" + std::to_string(size.h);
      std::vector<DrawnText> every;
      everyText_ = &every;
      Automix.on = true;
      LiveDeckViews[0].vinylMode = true;  // lit
      for (uint32_t mode = 0; mode < kPadModes; ++mode) {
        LiveDeckViews[0].padMode = LiveDeckViews[1].padMode = mode;
        Draw(size, kLayoutFull);
      }
      EXPECT_TRUE(Shown(Translate(L"SKIP \u25B6"))) << where << ": Automix's SKIP";
      Automix.on = false;
      LiveDeckViews[0].vinylMode = false;
      KaraokePanelShown = true;
      Draw(size, kLayoutFull);
      const Rc column = LayOutBrowser(Screen.browser, 0.0f, true, false).karaoke;
      for (const Face& face : kFaces) {
        Stage = KaraokeStage{};
        Stage.stageDeck = face.stageDeck, Stage.currentSinger = face.stageDeck < 0 ? -1 : 0;
        Stage.settingUp = face.settingUp, Stage.singing = face.singing, Stage.ended = face.ended;
        DeckLyricsState[0] = DeckLyrics{};
        if (face.words) DeckLyricsState[0].lyrics = lyrics, DeckLyricsState[0].path = song->path;
        DrawAlone(size, [&] { DrawKaraokePanel(column); });
      }
      KaraokePanelShown = false;
      DeckLyricsState[0] = DeckLyrics{};
      Stage = KaraokeStage{};
      everyText_ = nullptr;

      std::vector<DrawnText> cards;
      HelpOpen = true;
      DrawAlone(size, DrawHelp);
      HelpOpen = false;
      const Rc tips = HelpTipArea(HelpPanelRect(static_cast<float>(size.w), static_cast<float>(size.h)));
      std::wstring read;
      for (const DrawnText& t : texts_)
        if (Within(t.box, tips, 0) && t.box.h != 16.0f) {  // not a card's title
          cards.push_back(t);
          read += L" " + t.text;
        }
      if (language == kUiEnglish) {
        english[s] = every;
        englishCards[s] = cards;
        continue;
      }
      small += BelowEnglish(english[s], every, where);
      // The tips at the English size, every word of them drawn.
      float englishLetters = 0;
      for (const DrawnText& e : englishCards[s]) englishLetters = std::max(englishLetters, e.letterHeight);
      for (const DrawnText& t : cards)
        if (t.letterHeight < englishLetters || t.width > t.box.w)
          small += "\n  " + where + " help card: \"" + WideToUtf8(t.text) + "\" capitals " +
                   std::to_string(t.letterHeight) + " px against English " + std::to_string(englishLetters);
      for (const wchar_t* tip : {L"Drag a track onto a deck, or double-click it", L"Shift+click SYNC to lock the tempo",
                                 L"Import rekordbox, Serato, Traktor, VirtualDJ",
                                 L"Controllers: plug in \u2014 or MIDI, click, move it"})
        EXPECT_NE((read + L" ").find(L" " + Translate(tip) + L" "), std::wstring::npos)
            << where << ": the tip \"" << WideToUtf8(Translate(tip)) << "\" is not drawn whole";
    }
  }
  SetUiLanguage(kUiEnglish);
  Rotation = savedRotation;
  Stage = savedStage;
  EXPECT_TRUE(small.empty()) << "texts drawn smaller than English or against their frame:" << small;
}

}  // namespace
