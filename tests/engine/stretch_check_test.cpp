#include "engine/stretch_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kFrames = 3072;

struct Sides {
  std::vector<float> left = std::vector<float>(kFrames, 0.0f), right = std::vector<float>(kFrames, 0.0f);
  float levels[2][kMaxLevels] = {};
  int32_t count = 0;
  void Measure() { count = SideLevels(left.data(), right.data(), kFrames, levels); }
};

// A bass note under everything, and a noise burst decaying over 20 ms from `at` on the given side.
void AddBass(Sides& s) {
  for (int i = 0; i < kFrames; ++i)
    s.left[i] = s.right[i] = 0.1f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 55.0 * i / kRate));
}
void AddHit(Sides& s, int at, int side, float gain = 1.0f) {
  uint32_t noise = 99;
  std::vector<float>& x = side == 0 ? s.left : s.right;
  for (int i = at; i < kFrames; ++i) {
    noise = noise * 1664525u + 1013904223u;
    const float white = static_cast<float>(noise >> 8) / static_cast<float>(1 << 24) - 0.5f;
    x[i] += gain * white * static_cast<float>(std::exp(-(i - at) / (0.02 * kRate)));
  }
}
// Steady noise on both sides, as a dense mix plays under its drums.
void AddBed(Sides& s, float gain) {
  uint32_t noise = 7;
  for (int i = 0; i < kFrames; ++i)
    for (std::vector<float>* x : {&s.left, &s.right}) {
      noise = noise * 1664525u + 1013904223u;
      (*x)[i] += gain * (static_cast<float>(noise >> 8) / static_cast<float>(1 << 24) - 0.5f);
    }
}

}  // namespace

// A low note's level holds steady through its cycle (a 2 ms RMS of the plain signal swings by
// 8 dB at 55 Hz and would rise every half period), so a bass line is no rise on either side.
TEST(StretchCheck, ABassNoteHasASteadyLevelAndNoRise) {
  Sides bass;
  AddBass(bass);
  bass.Measure();
  ASSERT_GT(bass.count, 100);
  for (int side = 0; side < 2; ++side) {
    float low = 1.0f, high = 0.0f;
    for (int i = 10; i < bass.count - 10; ++i) {
      low = std::min(low, bass.levels[side][i]);
      high = std::max(high, bass.levels[side][i]);
    }
    EXPECT_LT(20.0 * std::log10(high / low), 2.0) << side;  // a rise takes 4.6 dB
  }
  Sides silence;
  silence.Measure();
  EXPECT_EQ(UnheardRises(bass.levels, bass.count, silence.levels, silence.count, 0), 0.0);
}

// A hit the deck plays too is heard where the deck's lies within 8 ms of it, on the same side;
// 12 ms away, on the other side, or absent, it is a rise of its own, weighed by its level. Where
// the deck plays no hit at all, only a rise as steep as a drum's counts: a voice's swells within
// its cycle are no hit.
TEST(StretchCheck, AHitCountsUnlessTheDeckPlaysItNearbyOnTheSameSide) {
  Sides sound;
  AddBass(sound);
  AddHit(sound, 1500, 0);
  sound.Measure();
  const auto unheard = [&](int deckAt, int side, bool otherHit = true) {
    Sides deck;
    AddBass(deck);
    if (otherHit) AddHit(deck, 2800, 1);  // a hit of the deck's own 27 ms later
    if (deckAt >= 0) AddHit(deck, deckAt, side);
    deck.Measure();
    return UnheardRises(sound.levels, sound.count, deck.levels, deck.count, 0);
  };
  EXPECT_EQ(unheard(1500, 0), 0.0);
  EXPECT_EQ(unheard(1500 + 6 * kRate / 1000, 0), 0.0);
  EXPECT_EQ(unheard(1500 - 6 * kRate / 1000, 0), 0.0);
  const double alone = unheard(-1, 0);
  EXPECT_GT(alone, 0.1);  // the burst's peak level, about -9 dBFS
  EXPECT_EQ(unheard(1500 + 12 * kRate / 1000, 0), alone);
  EXPECT_EQ(unheard(1500, 1), alone);
  EXPECT_EQ(unheard(-1, 0, false), alone);
  // Rises before `from` are what was already heard.
  Sides deck;
  AddBass(deck);
  AddHit(deck, 2800, 1);
  deck.Measure();
  EXPECT_EQ(UnheardRises(sound.levels, sound.count, deck.levels, deck.count, 1600 / kLevelHop), 0.0);
  // A snare in a dense mix rises only 5 dB over what plays under it: it is still a hit, and a
  // rise the deck lacks near it counts.
  Sides dense;
  AddBass(dense);
  AddBed(dense, 0.2f);
  AddHit(dense, 2800, 1, 0.65f);
  dense.Measure();
  float steepest = 0.0f;
  for (int side = 0; side < 2; ++side)
    for (int i = 6; i < dense.count; ++i) steepest = std::max(steepest, dense.levels[side][i] / dense.levels[side][i - 6]);
  ASSERT_GT(20.0 * std::log10(steepest), 3.8);
  ASSERT_LT(20.0 * std::log10(steepest), 6.0);
  EXPECT_GT(UnheardRises(sound.levels, sound.count, dense.levels, dense.count, 0), 0.1);
  // The same snare rising 5 dB, where the deck plays no hit: a swell, no strike.
  Sides bed;
  AddBass(bed);
  AddBed(bed, 0.2f);
  bed.Measure();
  EXPECT_EQ(UnheardRises(dense.levels, dense.count, bed.levels, bed.count, 0), 0.0);
}

// A splice that dips the decay of a hit and lets it rise again strikes the hit anew: the dip is
// filled, gradually, until no 6 dB rise is left. The same dip in the deck's own playing is the
// music's, and stays; one deeper than the deck's own is brought to its depth.
TEST(StretchCheck, ADipTheDeckLacksIsFilledAndTheDecksOwnIsKept) {
  const auto dipped = [](Sides& s, float by = 0.4f) {  // 8 dB down for 3 ms
    AddBass(s);
    AddHit(s, 500, 0);
    for (int i = 1000; i < 1150; ++i) s.left[i] *= by;
    s.Measure();
  };
  Sides sound, deck, ownDip;
  dipped(sound);
  AddBass(deck);
  AddHit(deck, 500, 0);
  deck.Measure();
  dipped(ownDip);
  const auto worstRise = [](const Sides& s) {  // over the decay, past the hit's own attack
    float worst = 0.0f;
    for (int i = 1000 / kLevelHop; i < 2000 / kLevelHop; ++i)
      worst = std::max(worst, s.levels[0][i] / s.levels[0][i - 6]);
    return 20.0f * std::log10(worst);
  };
  ASSERT_GT(worstRise(sound), 6.0f);

  float gains[2][kMaxLevels];
  const float kNone[2] = {1.0f, 1.0f};
  EXPECT_FALSE(RiseGains(ownDip.levels, ownDip.count, ownDip.levels, ownDip.count, 0, ownDip.count, kNone, gains));
  ASSERT_TRUE(RiseGains(sound.levels, sound.count, deck.levels, deck.count, 0, sound.count, kNone, gains));
  for (int i = 0; i < kMaxLevels; ++i) EXPECT_EQ(gains[1][i], 1.0f) << i;  // the other side has no dip
  const auto withGains = [&gains](Sides s) {  // the left side played through gains[0]
    for (int f = 0; f < kFrames; ++f) {  // each frame between the middles of two levels
      const double at = std::clamp((f - kLevelSpan / 2) / static_cast<double>(kLevelHop), 0.0, kMaxLevels - 1.001);
      const int i = static_cast<int>(at);
      s.left[f] *= gains[0][i] + static_cast<float>(at - i) * (gains[0][i + 1] - gains[0][i]);
    }
    s.Measure();
    return s;
  };
  const Sides filled = withGains(sound);
  EXPECT_LT(worstRise(filled), 6.0f);
  // A null narrower than the 2 ms a level spans (a low note's cycle cancelled) is deeper than its
  // level shows: filled by the levels alone it still rises 4.6 dB out of what is left, and
  // measured again with the gains on, it is taken up.
  Sides narrow;
  AddBass(narrow);
  AddHit(narrow, 500, 0);
  for (int i = 1000; i < 1000 + kLevelSpan; ++i) narrow.left[i] *= 0.05f;
  narrow.Measure();
  ASSERT_TRUE(RiseGains(narrow.levels, narrow.count, deck.levels, deck.count, 0, narrow.count, kNone, gains));
  ASSERT_GT(worstRise(withGains(narrow)), 4.6f);
  SettleRiseGains(narrow.left.data(), narrow.right.data(), kFrames, deck.levels, deck.count, 0, gains);
  EXPECT_LT(worstRise(withGains(narrow)), 4.0f);
  for (int i = 0; i < kMaxLevels; ++i) EXPECT_EQ(gains[1][i], 1.0f) << i;
  // Only around the dip: the hit and the rest of its decay play as they were.
  for (int i = 0; i < kMaxLevels; ++i)
    if (i * kLevelHop < 700 || i * kLevelHop > 1400) {
      EXPECT_EQ(gains[0][i], 1.0f) << i;
    }

  // A dip that slides down over 6 ms, bumps and dips again, then rises out of its bottom within
  // 1 ms is raised from where it falls under the deck: raised over the 4 ms before the rise alone,
  // the raise itself rose out of the first bottom.
  Sides slid;
  AddBass(slid);
  AddHit(slid, 500, 0);
  const float shape[][2] = {{700, 1.0f}, {1000, 0.3f}, {1070, 0.45f}, {1260, 0.28f}, {1310, 1.0f}};
  for (int k = 0; k + 1 < 5; ++k) {
    const float* a = shape[k];
    const float* b = shape[k + 1];
    for (int i = static_cast<int>(a[0]); i < b[0]; ++i) slid.left[i] *= a[1] + (b[1] - a[1]) * (i - a[0]) / (b[0] - a[0]);
  }
  slid.Measure();
  ASSERT_GT(worstRise(slid), 6.0f);
  ASSERT_TRUE(RiseGains(slid.levels, slid.count, deck.levels, deck.count, 0, slid.count, kNone, gains));
  EXPECT_LT(worstRise(withGains(slid)), 4.6f);

  // Where the deck dips and rises there too (6 dB), a dip of ours 10 dB deep is raised until it
  // rises out of it no steeper than the deck does; the deck's own rise stays a rise.
  Sides deeper, shallow;
  dipped(deeper, 0.3f);
  dipped(shallow, 0.5f);
  ASSERT_GT(worstRise(shallow), 4.6f);
  ASSERT_GT(worstRise(deeper), worstRise(shallow) + 3.0f);
  ASSERT_TRUE(RiseGains(deeper.levels, deeper.count, shallow.levels, shallow.count, 0, deeper.count, kNone, gains));
  const Sides raised = withGains(deeper);
  EXPECT_LT(worstRise(raised), worstRise(shallow) + 1.5f);
  EXPECT_GT(worstRise(raised), 3.0f);

  // A dip of ours 8 dB under the deck 7 ms after a ripple of the deck's own (a cymbal's wash): the
  // deck's rise is not ours, so ours is raised to near the deck's level and rises as a stroke no
  // more; the deck's ripple, which ours shares, is left as it is.
  Sides late = shallow;
  for (int i = 1340; i < 1490; ++i) late.left[i] *= 0.35f;
  late.Measure();
  const auto riseAfter = [](const Sides& s, int from) {
    float worst = 0.0f;
    for (int i = from / kLevelHop; i < 2000 / kLevelHop; ++i) worst = std::max(worst, s.levels[0][i] / s.levels[0][i - 6]);
    return 20.0f * std::log10(worst);
  };
  ASSERT_GT(riseAfter(late, 1400), 6.0f);
  ASSERT_TRUE(RiseGains(late.levels, late.count, shallow.levels, shallow.count, 0, late.count, kNone, gains));
  EXPECT_LT(riseAfter(withGains(late), 1400), 4.6f);
  for (int i = 0; i * kLevelHop < 1150; ++i) EXPECT_EQ(gains[0][i], 1.0f) << i;
}
