// The dispatcher on real decks (click tracks through LoadTrack): every control acts without any
// widget being drawn, on the deck its side shows.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>

#include "base/settings.h"
#include "control/control_ids.h"
#include "control/dispatcher.h"
#include "engine/control_input.h"
#include "engine/deck_view.h"
#include "engine/engine.h"
#include "engine/mixer_controls.h"
#include "engine/side_slots.h"
#include "library/track_view.h"
#include "support/click_tracks.h"
#include "support/temp_home.h"

namespace {

constexpr double kRate = 44100.0;

// Copies the deck's place under Engine.lock, so each check reads one consistent snapshot instead
// of fields changing between reads.
DeckPlace Place(int deck) {
  std::lock_guard<RealtimeMutex> lock(Engine.lock);
  return Engine.decks[deck];
}
// Moves both the playhead and the cue point, so a later cue press cannot jump back to an older
// spot; 5.0 s becomes 220500 samples.
void SetPosition(int deck, double seconds) {
  std::lock_guard<RealtimeMutex> lock(Engine.lock);
  Engine.decks[deck].position = Engine.decks[deck].cuePoint = seconds * kRate;
}
// At 120 BPM a beat is 22050 samples, so a loop 44100 samples long reads as 2 beats; with no loop
// on it reads 0.
double LoopBeats(int deck) {
  const DeckPlace p = Place(deck);
  return p.loopOn ? (p.loopOut - p.loopIn) / (kRate * 0.5) : 0.0;  // 120 BPM: 0.5 s a beat
}
// The side is a controller side, not a deck: SideSlots decides which deck that side drives, as the
// deck C test shows.
void Deck(int offset, const ControlEvent& e, int side = 0) { ApplyMappedControl(DeckControl(side, offset), e); }
// A full tap, press then release, so no button stays held into the next step.
void Press(int offset, int side = 0) {
  Deck(offset, PressEvent(), side);
  Deck(offset, ReleaseEvent(), side);
}

class Dispatcher : public ::testing::Test {
 protected:
  // Each test starts from default settings, decks A and B on the two sides, nothing held and no
  // SHIFT.
  void SetUp() override {
    ResetDecksForTest();
    Settings = SettingsRecord{};
    SideSlots[0] = 0, SideSlots[1] = 1;
    heldIds.clear(), pressedIds.clear(), releasedIds.clear(), absolutePositions.clear();
    ControllerShiftHeld = false;
    // With -1 in every slot, a pitch fader's first value applies at once, as side 1 shows after
    // FlipPitch.
    for (float& last : PitchTakeover) last = -1.0f;
    // Static, so the click-track folder is made once and shared by every test; each SetUp still
    // reloads 20 s tracks on A and B.
    static ClickTrackFolder folder;
    ASSERT_TRUE(LoadClickTrackOnDecksAB(folder, 20.0));
  }
  // Clears the same shared state again so later suites see no held ids or SHIFT left over.
  void TearDown() override {
    ResetDecksForTest();
    heldIds.clear(), pressedIds.clear(), releasedIds.clear(), absolutePositions.clear();
    ControllerShiftHeld = false;
  }
  // Gives each test its own temporary home.
  TempHome home;
};

// The hardware fader was last at 0.95 and the screen shows 0.2; moving to 0.9 has not crossed 0.2,
// so it is ignored until 0.1 crosses it.
TEST_F(Dispatcher, PitchFaderTakesOverOnlyAfterReachingTheScreenPosition) {
  LiveDeckViews[0].tempoFader = 0.2f;
  PitchTakeover[0] = 0.95f;
  Deck(kPitchOffset, ValueEvent(0.9f));
  EXPECT_FLOAT_EQ(LiveDeckViews[0].tempoFader, 0.2f);
  Deck(kPitchOffset, ValueEvent(0.1f));  // crossed 0.2
  EXPECT_FLOAT_EQ(LiveDeckViews[0].tempoFader, 0.1f);
  Deck(kPitchOffset, ValueEvent(0.12f));
  EXPECT_FLOAT_EQ(LiveDeckViews[0].tempoFader, 0.12f);

  // Flipped pitch reads 1 - v: 0.25 becomes 0.75.
  Settings.FlipPitch = true;
  PitchTakeover[1] = -1.0f;
  Deck(kPitchOffset, ValueEvent(0.25f), 1);
  EXPECT_FLOAT_EQ(LiveDeckViews[1].tempoFader, 0.75f);
}

TEST_F(Dispatcher, ChannelStripMixerAndNonFiniteValues) {
  // A value just past the middle reads as no filter; only further out does the filter move.
  Deck(kFilterOffset, ValueEvent(0.51f));
  EXPECT_EQ(LiveDeckViews[0].filter, 0.0f);
  Deck(kFilterOffset, ValueEvent(1.0f));
  EXPECT_FLOAT_EQ(LiveDeckViews[0].filter, 1.0f);
  Deck(kVolumeOffset, ValueEvent(0.3f), 1);
  EXPECT_FLOAT_EQ(LiveDeckViews[1].fader, 0.3f);
  // Neither NaN nor infinity reaches the fader, which keeps 0.3.
  Deck(kVolumeOffset, ValueEvent(NAN), 1);
  Deck(kVolumeOffset, ValueEvent(INFINITY), 1);
  EXPECT_FLOAT_EQ(LiveDeckViews[1].fader, 0.3f);

  // Moving the crossfader by hand ends a glide already under way.
  XfGlide.active = true;
  ApplyMappedControl(kCrossfaderControl, ValueEvent(0.25f));
  EXPECT_FLOAT_EQ(CrossfaderPosition, 0.25f);
  EXPECT_FALSE(XfGlide.active);
  ApplyMappedControl(kGlideControl, PressEvent());
  EXPECT_TRUE(GlidingTowards(1.0f));
  ApplyMappedControl(20, ValueEvent(0.6f));  // the MASTER knob's widget id
  EXPECT_FLOAT_EQ(MasterSection.masterLevel, 0.6f);

  ApplyMappedControl(kShiftControl, PressEvent());
  EXPECT_TRUE(IsShiftHeld());
  ApplyMappedControl(kShiftControl, ReleaseEvent());
  EXPECT_FALSE(IsShiftHeld());
}

TEST_F(Dispatcher, BeatLoopPadsToggleAndResizeWithinOneFrame) {
  Press(kPlayOffset);
  ASSERT_TRUE(Place(0).playing);
  Press(kBeatLoopOffset + 2);  // beat loop 3: 1 beat
  EXPECT_NEAR(LoopBeats(0), 1.0, 0.01);
  // Pressing the lit pad again turns its loop off rather than restarting it.
  Press(kBeatLoopOffset + 2);
  EXPECT_FALSE(Place(0).loopOn);
  Press(kBeatLoopOffset + 2);
  Press(kBeatLoopOffset + 3);  // 2 beats replaces the 1-beat loop
  EXPECT_NEAR(LoopBeats(0), 2.0, 0.01);
}

TEST_F(Dispatcher, JogMovesAPausedDeckByTicksFeelAndSearch) {
  Settings.JogTicks = 720, Settings.JogFeel = 1;
  SetPosition(0, 5.0);
  LiveDeckViews[0].vinylMode = false;
  // With 720 ticks a turn and feel 1, one full turn moves a paused deck 1.8 s; feel 2 moves 2.88
  // s, 1.6 times as far.
  Deck(kJogOffset, DeltaEvent(720));
  EXPECT_NEAR(Place(0).position / kRate, 6.8, 1e-6);
  Settings.JogFeel = 2;
  Deck(kJogOffset, DeltaEvent(-720));
  EXPECT_NEAR(Place(0).position / kRate, 6.8 - 2.88, 1e-6);
  Settings.JogFeel = 1, Settings.JogTicks = 10;  // below 32 counts as 32
  SetPosition(0, 5.0);
  Deck(kJogOffset, DeltaEvent(32));
  EXPECT_NEAR(Place(0).position / kRate, 6.8, 1e-6);

  SetPosition(0, 5.0);
  // Search moves 0.25 s a tick, so 4 ticks is 1 s, and the cue point follows the playhead.
  Deck(kJogSearchOffset, DeltaEvent(4));
  EXPECT_NEAR(Place(0).position / kRate, 6.0, 1e-6);
  EXPECT_NEAR(Place(0).cuePoint / kRate, 6.0, 1e-6);
  // A search past the start stops at zero instead of going negative.
  Deck(kJogSearchOffset, DeltaEvent(-1000));
  EXPECT_EQ(Place(0).position, 0.0);

  // On a playing deck the jog bends instead of moving: 5 ticks give 0.03, and 1000 ticks stop at
  // 0.3.
  Press(kPlayOffset);
  LiveDeckViews[0].jogBend = 0.0f;
  Deck(kJogOffset, DeltaEvent(5));
  EXPECT_NEAR(LiveDeckViews[0].jogBend, 0.03f, 1e-6);
  Deck(kJogOffset, DeltaEvent(1000));
  EXPECT_FLOAT_EQ(LiveDeckViews[0].jogBend, 0.3f);
}

TEST_F(Dispatcher, VinylTouchScratchesAndARescanReleasesIt) {
  LiveDeckViews[0].vinylMode = true;
  Press(kPlayOffset);
  Deck(kJogTouchOffset, PressEvent());
  EXPECT_TRUE(LiveDeckViews[0].jogScratching);
  EXPECT_TRUE(Place(0).jogTouched);
  // Releasing all controller state lets go of the scratch, the held jog and the engine's touch
  // together.
  ReleaseControllerState();
  EXPECT_FALSE(LiveDeckViews[0].jogScratching);
  EXPECT_FALSE(LiveDeckViews[0].jogHeld);
  EXPECT_FALSE(Place(0).jogTouched);

  Deck(kJogTouchOffset, PressEvent());
  Press(kVinylOffset);  // vinyl off while scratching lets go
  EXPECT_FALSE(LiveDeckViews[0].vinylMode);
  EXPECT_FALSE(Place(0).jogTouched);
}

TEST_F(Dispatcher, PitchRangeCycleKeepsTheTempo) {
  DeckView& view = LiveDeckViews[1];
  view.pitchRange = 0.08f, view.tempoFader = 0.25f;  // +4 %
  Press(kPitchRangeOffset, 1);
  EXPECT_FLOAT_EQ(view.pitchRange, 0.10f);
  EXPECT_NEAR(TempoOffsetOf(view), 0.04, 1e-6);
  view.pitchRange = 0.50f, view.tempoFader = 0.0f;  // +50 % does not fit ±6 %
  Press(kPitchRangeOffset, 1);
  EXPECT_FLOAT_EQ(view.pitchRange, 0.06f);
  EXPECT_EQ(view.tempoFader, 0.0f);
}

TEST_F(Dispatcher, PadReleasesEndOnlyTheirOwnRoll) {
  Press(kPlayOffset);
  // In CUES mode a release does nothing; only in ROLL does the press start roll 2.
  Deck(kPadOffset + 2, ReleaseEvent());  // CUES: nothing
  LiveDeckViews[0].padMode = 1;           // ROLL
  Deck(kPadOffset + 2, PressEvent());
  EXPECT_EQ(LiveDeckViews[0].rollIndex, 2);
  // Releasing another pad leaves the roll running; only its own pad ends it.
  Deck(kPadOffset + 1, ReleaseEvent());
  EXPECT_EQ(LiveDeckViews[0].rollIndex, 2);
  Deck(kPadOffset + 2, ReleaseEvent());
  EXPECT_EQ(LiveDeckViews[0].rollIndex, -1);
}

TEST_F(Dispatcher, LeftSideActsOnDeckCAndPlainWidgetsAreHeldOnce) {
  SideSlots[0] = 2;
  Press(kHeadphoneCueOffset);
  EXPECT_TRUE(LiveDeckViews[2].headphoneCue);
  EXPECT_FALSE(LiveDeckViews[0].headphoneCue);

  // A plain widget id: a second press while held is not counted again, and the release moves it to
  // releasedIds.
  ApplyMappedControl(777, PressEvent());
  pressedIds.clear();
  ApplyMappedControl(777, PressEvent());
  EXPECT_TRUE(pressedIds.empty());
  EXPECT_EQ(heldIds.count(777), 1u);
  ApplyMappedControl(777, ReleaseEvent());
  EXPECT_EQ(heldIds.count(777), 0u);
  EXPECT_EQ(releasedIds.count(777), 1u);
  ApplyMappedControl(777, DeltaEvent(3));  // a relative event does nothing to a button widget
  EXPECT_TRUE(heldIds.empty());

  // The bend button is held under its deck control id while down and gives a fixed bend until
  // released.
  Deck(kBendUpOffset, PressEvent(), 1);
  EXPECT_EQ(heldIds.count(1106), 1u);
  EXPECT_FLOAT_EQ(LiveDeckViews[1].bendHeld, kNudgeBend);
  Deck(kBendUpOffset, ReleaseEvent(), 1);
  EXPECT_EQ(LiveDeckViews[1].bendHeld, 0.0f);
}

TEST_F(Dispatcher, BrowseMovesAtMostEightRows) {
  ViewItems.clear();
  for (int i = 0; i < 30; ++i)
    ViewItems.push_back({.path = L"/x/" + std::to_wstring(i), .title = L"t", .searchText = L"t", .index = uint32_t(i)});
  RebuildView();
  Selection = 0;
  // However far the knob turns, selection moves at most 8 rows; a zero turn leaves it where it
  // was.
  ApplyMappedControl(kBrowseControl, DeltaEvent(40));
  EXPECT_EQ(Selection, 8);
  ApplyMappedControl(kBrowseControl, DeltaEvent(0));
  EXPECT_EQ(Selection, 8);
  // Emptied again so later tests start with no view items.
  ViewItems.clear();
  RebuildView();
}

}  // namespace
