#include "engine/stretch_check.h"

#include <gtest/gtest.h>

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
void AddHit(Sides& s, int at, int side) {
  uint32_t noise = 99;
  std::vector<float>& x = side == 0 ? s.left : s.right;
  for (int i = at; i < kFrames; ++i) {
    noise = noise * 1664525u + 1013904223u;
    const float white = static_cast<float>(noise >> 8) / static_cast<float>(1 << 24) - 0.5f;
    x[i] += white * static_cast<float>(std::exp(-(i - at) / (0.02 * kRate)));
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
// the deck plays no hit at all, nothing counts: a voice's swells within its cycle are no hit.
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
  EXPECT_EQ(unheard(-1, 0, false), 0.0);
  EXPECT_EQ(unheard(1500, 0), 0.0);
  EXPECT_EQ(unheard(1500 + 6 * kRate / 1000, 0), 0.0);
  EXPECT_EQ(unheard(1500 - 6 * kRate / 1000, 0), 0.0);
  const double alone = unheard(-1, 0);
  EXPECT_GT(alone, 0.1);  // the burst's peak level, about -9 dBFS
  EXPECT_EQ(unheard(1500 + 12 * kRate / 1000, 0), alone);
  EXPECT_EQ(unheard(1500, 1), alone);
  // Rises before `from` are what was already heard.
  Sides deck;
  AddBass(deck);
  AddHit(deck, 2800, 1);
  deck.Measure();
  EXPECT_EQ(UnheardRises(sound.levels, sound.count, deck.levels, deck.count, 1600 / kLevelHop), 0.0);
}
