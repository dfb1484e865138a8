// The deck panel driven by scripted mouse frames over a real click track: layout, header texts,
// tool row, transport and a loop that must hold in the rendered audio; plus PNGs to look at.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "base/settings.h"
#include "engine/deck_snapshot.h"
#include "engine/deck_view.h"
#include "engine/engine.h"
#include "engine/sync.h"
#include "screens/deck_panel.h"
#include "screens/main_screen.h"
#include "support/click_tracks.h"
#include "tests/ui/widget_frames.h"
#include "ui/offscreen.h"

namespace {

// The panel's rectangle, used for every draw and layout here. Its right edge is 910 and its bottom
// is 480, so it fits inside the 960 by 500 device that SetUp creates.
constexpr Rc kPanel{10, 10, 900, 470};
// Engine positions, cue points and loop points are counted in frames at this rate, so dividing by
// it gives seconds.
constexpr double kRate = 44100;

class DeckPanel : public WidgetFrames {
 protected:
  void SetUp() override {
    WidgetFrames::SetUp();
    // The device is released and made again at 960 by 500 so that the whole of kPanel lies on
    // screen. Clicks outside the device would not reach the panel.
    ReleaseDevice();
    ASSERT_TRUE(CreateDevice(960, 500, 1.0f)) << "the whole panel must be on screen";
    // The decks are reset both here and in TearDown so that no loaded track, loop or key shift
    // carries over from one test to the next.
    ResetDecksForTest();
  }
  void TearDown() override {
    ResetDecksForTest();
    WidgetFrames::TearDown();
  }
  static void Load(int deck = 0) {
    // The folder is static, so every test makes its click track in the same folder.
    static ClickTrackFolder folder;
    ClickTrack click;
    click.seconds = 20;
    ASSERT_TRUE(LoadAndWait(deck, folder.Make(click, "Night Drive")));
    // The engine's deck state is shared with the render, so the tempo is set under its lock. At
    // 120 bpm with the first beat at 0, one beat is 0.5 s, which is what the loop test expects.
    std::lock_guard<RealtimeMutex> lock(Engine.lock);
    Engine.decks[deck].track->bpm = 120.0;
    Engine.decks[deck].track->firstBeat = 0.0;
  }
  static void Draw(int deck = 0) {
    // Taking a snapshot first makes the frame draw the engine state as it is now.
    SnapshotDecks();
    Frame([deck] { DrawDeck(deck, kPanel); });
  }
  static void Click(float x, float y) {
    // The press and the release each get their own frame, so the widget sees the button go down
    // and then come up.
    Press(x, y), Draw();
    Release(), Draw();
  }
  static DeckPanelLayout Layout() { return LayOutDeckPanel(0, kPanel, false); }
  static double Seconds() {
    std::lock_guard<RealtimeMutex> lock(Engine.lock);
    // The playhead in seconds, read under the lock because the render moves it.
    return Engine.decks[0].position / kRate;
  }
};

TEST(DeckPanelLayout, RightDecksMirrorTheMainAreaAndTheJogFitsIt) {
  const DeckPanelLayout a = LayOutDeckPanel(0, kPanel, false), b = LayOutDeckPanel(1, kPanel, false);
  EXPECT_FLOAT_EQ(a.jogRadius, 88);
  EXPECT_FLOAT_EQ(a.pitch.x, 20);
  EXPECT_FLOAT_EQ(b.pitch.Right(), kPanel.Right() - 10) << "B's pitch fader sits at the outer edge";
  // The jog is mirrored: its distance from A's left edge equals B's distance from the right edge.
  EXPECT_FLOAT_EQ(a.jogX - kPanel.x, kPanel.Right() - b.jogX);
  EXPECT_FLOAT_EQ(a.pads.w, b.pads.w);
  EXPECT_FLOAT_EQ(a.pads.x - kPanel.x, kPanel.Right() - b.pads.Right());
  EXPECT_FLOAT_EQ(a.header.x, b.header.x) << "the header is not mirrored";
  // The main area is the panel height minus 50, 10 and 134: 470 - 194 = 276, so the jog radius is
  // capped at 138.
  const float main = kPanel.h - 50 - 10 - 134;
  EXPECT_FLOAT_EQ(LayOutDeckPanel(0, kPanel, true).jogRadius, main / 2) << "never beyond the main area";
  // Here the main area is 606 and half of it is 303. The expected radius is 150, so something
  // other than the main area limits the radius at this size.
  EXPECT_FLOAT_EQ(LayOutDeckPanel(0, Rc{0, 0, 900, 800}, true).jogRadius, 150);
}

TEST(DeckPanelText, TimesToolWidthsKeyLabelAndTempoAgreement) {
  EXPECT_EQ(HeaderTime(0), L"0:00.0");
  EXPECT_EQ(HeaderTime(65.99), L"1:05.9") << "tenths are cut, not rounded";
  EXPECT_EQ(HeaderTime(-3), L"0:00.0");
  EXPECT_EQ(HeaderTime(754.3), L"12:34.3");
  const float base[3] = {64, 22, 58};
  float widths[3], gap = 0;
  ToolRowWidths(500, widths, 3, base, &gap);
  EXPECT_FLOAT_EQ(widths[0], 64) << "a wide row leaves the base widths";
  EXPECT_FLOAT_EQ(gap, 4);
  // The base widths 64 + 22 + 58 plus two gaps of 4 add up to 152 exactly.
  ToolRowWidths(152, widths, 3, base, &gap);  // (152 + 4) / 156 = 1 still fits
  EXPECT_FLOAT_EQ(widths[2], 58);
  // With a trailing gap, (74 + 4) / 156 = 0.5, so every width and the gap are halved.
  ToolRowWidths(74, widths, 3, base, &gap);   // half
  EXPECT_FLOAT_EQ(widths[0], 32);
  EXPECT_FLOAT_EQ(gap, 2);
  EXPECT_EQ(KeyButtonLabel(L"8A", 2), L"8A +2");
  EXPECT_EQ(KeyButtonLabel(L"Cm", -1), L"Cm -1");
  EXPECT_EQ(KeyButtonLabel(L"--", 0), L"--");
  EXPECT_TRUE(TemposAgree(120, 120.005));
  EXPECT_TRUE(TemposAgree(64, 128));
  EXPECT_TRUE(TemposAgree(128, 64));
  EXPECT_FALSE(TemposAgree(120, 121));
  EXPECT_FALSE(TemposAgree(0, 0)) << "no tempo is never in sync";
  EXPECT_FALSE(TemposAgree(0, 0.005));
}

TEST_F(DeckPanel, ANarrowHeaderGivesTheArtistTheLineUpToTheStars) {
  // A four-deck header at 1280 wide, with the side switch and the cover left of the text.
  const Rc header{0, 0, 460, 44};
  const Rc artist = DeckArtistLine(header, 110);
  const Rc stars = DeckRatingStars(header);
  EXPECT_GE(artist.w, MeasureTextWidth(L"Bartender", 12, false, kFontSegoeUi));
  EXPECT_LE(artist.Right(), stars.x);
  // This is the left edge of the widest remaining-time text, "-59:59.9", drawn 112 in from the
  // header's right.
  const float remainText = header.Right() - 112 - MeasureTextWidth(L"-59:59.9", 13, false, kFontBahnschrift);
  EXPECT_LE(stars.Right(), remainText) << "the stars stay clear of the remaining time";
  // A header 200 wide leaves no room for the artist line.
  EXPECT_EQ(DeckArtistLine(Rc{0, 0, 200, 44}, 110).w, 0) << "no room: nothing, not a negative width";
}

TEST_F(DeckPanel, KeyShiftButtonsStopAtSixAndTheKeyButtonResets) {
  Load();
  const DeckPanelLayout l = Layout();
  // The row is 880 wide: base widths; "−" starts at 68, the key button at 94, "+" at 156.
  for (int i = 0; i < 9; ++i) Click(l.tools.x + 160, l.tools.CenterY());
  // Nine clicks on "+" land at 6, so the shift stops at 6.
  EXPECT_EQ(LiveDeckViews[0].keyShift, 6);
  Click(l.tools.x + 120, l.tools.CenterY());
  EXPECT_EQ(LiveDeckViews[0].keyShift, 0);
  for (int i = 0; i < 8; ++i) Click(l.tools.x + 75, l.tools.CenterY());
  EXPECT_EQ(LiveDeckViews[0].keyShift, -6);
  // A click at x + 30 falls inside the first button, which spans 0 to 64. That button turns key
  // lock on.
  Click(l.tools.x + 30, l.tools.CenterY());
  EXPECT_TRUE(LiveDeckViews[0].keyLock);
}

TEST_F(DeckPanel, PlayThenLoopHoldsThePlayheadInTheRenderedAudio) {
  Load();
  const DeckPanelLayout l = Layout();
  const float u = l.transport.w - 16;
  // The transport buttons are placed across u = w - 16. The PLAY button's x is 0.5u + 8.
  Click(l.transport.x + 0.5f * u + 8, l.transport.CenterY());  // PLAY
  // One period is 10 ms, so 100 periods is 1 s.
  RenderPeriods(100);                                              // 1 s of output
  SnapshotDecks();
  ASSERT_TRUE(DeckSnapshots[0].playing);
  // One beat: ÷2 twice from 4 beats.
  Click(l.loops.x + 10, l.loops.CenterY());
  Click(l.loops.x + 10, l.loops.CenterY());
  EXPECT_EQ(LiveDeckViews[0].loopSizeIndex, 3);
  Click(l.loops.Right() - 20, l.loops.CenterY());  // LOOP
  SnapshotDecks();
  ASSERT_TRUE(DeckSnapshots[0].loopOn);
  const double start = DeckSnapshots[0].loopIn / kRate, end = DeckSnapshots[0].loopOut / kRate;
  // One beat at 120 bpm lasts 0.5 s.
  EXPECT_NEAR(end - start, 0.5, 1e-3);
  const std::vector<float> out = RenderPeriods(300);  // 3 s: six passes of the loop
  EXPECT_GE(Seconds(), start - 1e-3);
  EXPECT_LE(Seconds(), end + 1e-3);
  // The clicks keep coming every half second: the loop plays its one beat over and over.
  // A click starts where the left channel turns loud after 50 ms of quiet (the click is a tone).
  int clicks = 0;
  // The count starts as if long quiet came before, so a click at the very first frame still
  // counts.
  size_t quietFrames = kTestRate;
  // The output is interleaved stereo. Stepping by 2 reads only the left channel.
  for (size_t i = 0; i < out.size(); i += 2) {
    const bool loud = std::fabs(out[i]) > 0.3f;
    if (loud && quietFrames >= kTestRate / 20) ++clicks;
    quietFrames = loud ? 0 : quietFrames + 1;
  }
  // Six passes in 3 s, with one click allowed either way at the ends of the render.
  EXPECT_GE(clicks, 5);
  EXPECT_LE(clicks, 7);
  Draw();
  Click(l.loops.Right() - 20, l.loops.CenterY());
  SnapshotDecks();
  EXPECT_FALSE(DeckSnapshots[0].loopOn);
}

TEST_F(DeckPanel, CueHeldOnTheCuePointPreviewsUntilReleased) {
  Load();
  const DeckPanelLayout l = Layout();
  const float u = l.transport.w - 16;
  Draw();
  SnapshotDecks();
  // The test needs the deck to be parked on its cue point, within one frame.
  const bool onCue = std::fabs(DeckSnapshots[0].position - DeckSnapshots[0].cuePoint) <= 1;
  ASSERT_TRUE(onCue);
  // The button is pressed and held, with no release, while 0.5 s renders.
  Press(l.transport.x + 0.15f * u, l.transport.CenterY()), Draw();
  RenderPeriods(50);
  SnapshotDecks();
  EXPECT_TRUE(DeckSnapshots[0].playing) << "CUE held on the cue point previews";
  Release(), Draw();
  // A few periods let the engine act on the release. The deck then stops and returns to the cue
  // point.
  RenderPeriods(5);
  SnapshotDecks();
  EXPECT_FALSE(DeckSnapshots[0].playing);
  EXPECT_NEAR(DeckSnapshots[0].position, DeckSnapshots[0].cuePoint, 1.0);
}

TEST_F(DeckPanel, RendersEmptyLoadingAndPlayingPanelsToPng) {
  const char* dir = std::getenv("DECK_PANEL_PNG_DIR");
  // The path is widened byte by byte and defaults to /tmp.
  const std::wstring folder = dir ? std::wstring(dir, dir + std::strlen(dir)) : L"/tmp";
  std::wstring error;
  SnapshotDecks();
  // Deck 1 has nothing loaded, so this is the empty panel.
  EXPECT_TRUE(RenderFrameToPng(920, 490, [] { DrawDeck(1, kPanel); }, folder + L"/deck_panel_empty.png", 1.0f, &error));
  Load();
  LiveDeckViews[0].tempoFader = 0.4f;
  LiveDeckViews[0].hotCueName[1] = L"Drop";
  {
    std::lock_guard<RealtimeMutex> lock(Engine.lock);
    Engine.decks[0].hotCueStart[0] = 0;
    Engine.decks[0].hotCueStart[1] = 8 * kRate;
    // The hot cues and position are engine state, so they are set under the lock. The playhead
    // sits at 3.3 s, between the hot cues at 0 s and 8 s.
    Engine.decks[0].position = 3.3 * kRate;
  }
  const DeckPanelLayout l = Layout();
  const float u = l.transport.w - 16;
  Click(l.transport.x + 0.5f * u + 8, l.transport.CenterY());
  RenderPeriods(20);
  Click(l.loops.Right() - 20, l.loops.CenterY());
  SnapshotDecks();
  // The pulse is set only for this render and cleared afterwards, so later frames do not draw it.
  BeatPulse[0] = 0.8f;
  EXPECT_TRUE(RenderFrameToPng(920, 490, [] { DrawDeck(0, kPanel); }, folder + L"/deck_panel_playing.png", 1.0f, &error))
      << std::string(error.begin(), error.end());
  BeatPulse[0] = 0;
}

}  // namespace
