#include "engine/stretch_check.h"

#include <algorithm>
#include <cmath>

#include "engine/analysis.h"
#include "engine/biquad.h"
#include "engine/render_helpers.h"

namespace {

constexpr int32_t kRiseLevels = 6;     // 3 ms
constexpr int32_t kNearLevels = 16;    // 8 ms
constexpr int32_t kPeakLevels = 20;    // a rise's peak: the most over the next 10 ms
constexpr float kSoundRise = 1.7f;     // 4.6 dB
constexpr float kSoundFloor = 0.01f;   // -40 dBFS
constexpr float kDeckRise = 1.41f;     // 3 dB
constexpr float kDeckFloor = 0.025f;   // -32 dBFS
constexpr float kHitRise = 1.55f;      // 3.8 dB: a hit
constexpr float kStrikeRise = 2.0f;    // 6 dB
constexpr float kMostRiseGain = 2.5f;  // 8 dB
constexpr int32_t kFillLevels = 8;     // 4 ms before the trough
constexpr int32_t kLongestFill = 24;   // 12 ms, where the sound lies that far under the deck
constexpr float kUnderDeck = 1.12f;    // 1 dB
constexpr float kGainSlope = 1.41f;    // a gain changes by 6 dB over 1 ms at most
constexpr float kDeeperDip = 1.06f;    // 0.5 dB: a dip as deep as the deck's, within rounding
constexpr float kFarUnderDeck = 1.41f;  // 3 dB
constexpr int32_t kSameRiseLevels = kRiseLevels + 2;  // 4 ms: a rise of the deck's that is ours
constexpr int32_t kSettlePasses = 2;

bool RisesAt(const float* level, int32_t i, float rise, float floor) {
  return i >= kRiseLevels && level[i] >= floor && level[i] >= rise * level[i - kRiseLevels];
}

// Where a rise starts: rising here and not at the level before.
bool RiseStartsAt(const float* level, int32_t i, float rise, float floor) {
  return RisesAt(level, i, rise, floor) && !RisesAt(level, i - 1, rise, floor);
}

// Whether either side rises by `rise` within 3 ms anywhere, above -40 dBFS.
bool RisesAnywhere(const float (*levels)[kMaxLevels], int32_t count, float rise) {
  count = std::min(count, kMaxLevels);
  for (int32_t side = 0; side < 2; ++side)
    for (int32_t j = 1; j < count; ++j)
      if (RisesAt(levels[side], j, rise, kSoundFloor)) return true;
  return false;
}

// Whether the deck's own level rises (3 dB in 3 ms) within 8 ms of level i.
bool DeckRisesNear(const float* deck, int32_t deckLevels, int32_t i) {
  for (int32_t j = std::max(1, i - kNearLevels); j <= std::min(deckLevels - 1, i + kNearLevels); ++j)
    if (RiseStartsAt(deck, j, kDeckRise, kDeckFloor)) return true;
  return false;
}

}  // namespace

int32_t SideLevels(const float* left, const float* right, int32_t n, float (*levels)[kMaxLevels]) {
  n = std::clamp(n, 0, kCheckFrames);
  if (n < kLevelSpan) return 0;
  // Both sides in one transform (left real, right imaginary). A side's analytic magnitude squared
  // is x^2 + H(x)^2, and the Hilbert transforms of both sides come back together from one inverse
  // transform of -i sgn(k) times the joint spectrum (as the forward transform of its conjugate:
  // the real part is the left's, the imaginary part minus the right's).
  float re[kCheckFrames], im[kCheckFrames];
  for (int32_t k = 0; k < kCheckFrames; ++k) {
    re[k] = k < n ? left[k] : 0.0f;
    im[k] = k < n ? right[k] : 0.0f;
  }
  AnalysisFft(re, im, kCheckFrames);
  constexpr int32_t kHalf = kCheckFrames / 2;
  for (int32_t k = 0; k < kCheckFrames; ++k) {
    // conj(-i s C) = i s conj(C) = s (im + i re).
    const float s = k == 0 || k == kHalf ? 0.0f : k < kHalf ? 1.0f : -1.0f;
    const float r = re[k];
    re[k] = s * im[k];
    im[k] = s * r;
  }
  AnalysisFft(re, im, kCheckFrames);
  const int32_t count = (n - kLevelSpan) / kLevelHop + 1;
  constexpr float kScale = 1.0f / (static_cast<float>(kCheckFrames) * kCheckFrames);
  float power[kCheckFrames];
  for (int32_t side = 0; side < 2; ++side) {
    const float* x = side == 0 ? left : right;
    const float* h = side == 0 ? re : im;
    for (int32_t k = 0; k < n; ++k) power[k] = x[k] * x[k] + h[k] * h[k] * kScale;
    double sum = 0.0;
    for (int32_t k = 0; k < kLevelSpan; ++k) sum += power[k];
    for (int32_t i = 0; i < count; ++i) {
      levels[side][i] = static_cast<float>(std::sqrt(std::max(sum, 0.0) / kLevelSpan));
      const int32_t out = i * kLevelHop;
      for (int32_t k = 0; k < kLevelHop && out + kLevelSpan + k < n; ++k)
        sum += power[out + kLevelSpan + k] - power[out + k];
    }
  }
  return count;
}

void ThroughCrossover(float* left, float* right, int32_t n, int32_t rate) {
  if (rate <= 0) return;
  Biquad low, high;
  DesignAllPass(low, kEqLowHz, kButterworthQ, rate);
  DesignAllPass(high, kEqHighHz, kButterworthQ, rate);
  // Both sides at once, each section as ProcessBiquad runs it.
  using Double2 = double __attribute__((vector_size(16)));
  Double2 l1 = {}, l2 = {}, h1 = {}, h2 = {};
  for (int32_t k = 0; k < n; ++k) {
    const Double2 x = {left[k], right[k]};
    const Double2 y = low.b0 * x + l1;
    l1 = low.b1 * x - low.a1 * y + l2;
    l2 = low.b2 * x - low.a2 * y;
    const Double2 z = high.b0 * y + h1;
    h1 = high.b1 * y - high.a1 * z + h2;
    h2 = high.b2 * y - high.a2 * z;
    left[k] = static_cast<float>(z[0]);
    right[k] = static_cast<float>(z[1]);
  }
}

bool PlaysHit(const float (*levels)[kMaxLevels], int32_t count) { return RisesAnywhere(levels, count, kHitRise); }

bool Strikes(const float (*levels)[kMaxLevels], int32_t count) { return RisesAnywhere(levels, count, kStrikeRise); }

double UnheardRises(const float (*sound)[kMaxLevels], int32_t soundLevels, const float (*deck)[kMaxLevels],
                    int32_t deckLevels, int32_t from) {
  double unheard = 0.0;
  soundLevels = std::min(soundLevels, kMaxLevels);
  deckLevels = std::min(deckLevels, kMaxLevels);
  // Where the deck plays no hit at all (a held note, a voice), a rise of the sound is a swell of its
  // own within a cycle, there as much as in the deck: no plan is weighed against another by it,
  // unless the sound strikes as a drum would, which a held sound's grains did where they split its
  // ripple.
  if (!PlaysHit(deck, deckLevels) && !Strikes(sound, soundLevels)) return 0.0;
  for (int32_t side = 0; side < 2; ++side) {
    for (int32_t i = std::max(from, 1); i < soundLevels; ++i) {
      if (!RiseStartsAt(sound[side], i, kSoundRise, kSoundFloor)) continue;
      if (DeckRisesNear(deck[side], deckLevels, i)) continue;
      float peak = 0.0f;
      for (int32_t j = i; j < std::min(soundLevels, i + kPeakLevels); ++j) peak = std::max(peak, sound[side][j]);
      unheard += peak;
    }
  }
  return unheard;
}

bool RiseGains(const float (*sound)[kMaxLevels], int32_t soundLevels, const float (*deck)[kMaxLevels],
               int32_t deckLevels, int32_t from, int32_t to, const float* entering, float (*gain)[kMaxLevels]) {
  soundLevels = std::min(soundLevels, kMaxLevels);
  deckLevels = std::min(deckLevels, kMaxLevels);
  from = std::max(from, 0);
  to = std::min(to, std::min(soundLevels, deckLevels));
  const float most = std::log(kMostRiseGain), slope = std::log(kGainSlope);
  bool any = false;
  for (int32_t side = 0; side < 2; ++side) {
    const float* level = sound[side];
    const float* own = deck[side];
    // A rise is out of the least level of the 3 ms before, not the one 3 ms back: a dip as short
    // as that reads as a rise of 6 dB or not by where the levels fall.
    const auto troughOf = [](const float* l, int32_t k) {
      int32_t least = k;
      for (int32_t j = std::max(0, k - kRiseLevels); j < k; ++j)
        if (l[j] < l[least]) least = j;
      return least;
    };
    const auto rising = [&](const float* l, int32_t k, float rise, float floor) {
      return k > 0 && l[k] >= floor && l[k] >= rise * l[troughOf(l, k)];
    };
    // The deck's own rises near are judged the same way: a held voice's level swells with each
    // cycle of its low note, and judged 3 ms back the deck's swells went unseen and gains warbled
    // the voice by 3 cents. Gives the steepest of them (its peak over the least before it) within
    // 8 ms of level i, 0 where there is none: the steepest, so that a ripple of the deck's just
    // before a hit does not stand for the hit. `same`: one of them starts within 4 ms of i.
    const auto deckRiseNear = [&](int32_t i, bool& same) {
      float steepest = 0.0f;
      same = false;
      for (int32_t j = std::max(1, i - kNearLevels); j <= std::min(deckLevels - 1, i + kNearLevels); ++j) {
        if (!rising(own, j, kSoundRise, kDeckFloor) || rising(own, j - 1, kSoundRise, kDeckFloor)) continue;
        float peak = 0.0f;
        for (int32_t k = j; k < std::min(deckLevels, j + kPeakLevels); ++k) peak = std::max(peak, own[k]);
        steepest = std::max(steepest, peak / own[troughOf(own, j)]);
        same = same || std::abs(j - i) <= kSameRiseLevels;
      }
      return steepest;
    };
    // Gains in dB-like units: what the dips before rises are raised by (up) and the rises brought
    // down by (down), each towards the deck's own level there.
    float up[kMaxLevels] = {}, down[kMaxLevels] = {};
    for (int32_t i = std::max(from, kRiseLevels); i < to; ++i) {
      if (!rising(level, i, kSoundRise, kSoundFloor) || rising(level, i - 1, kSoundRise, kSoundFloor)) continue;
      const int32_t trough = troughOf(level, i);
      int32_t peak = i;
      for (int32_t j = i; j < std::min(to, i + kPeakLevels); ++j)
        if (level[j] > level[peak]) peak = j;
      bool same = false;
      if (const float theirs = deckRiseNear(i, same); theirs > 0.0f) {
        // The deck rises here too, and its rise is kept; but ours comes out of no deeper a dip
        // than the deck's own does, or the hit lands twice: once where the deck's dip ends and
        // once where ours does. Where the deck's rises near all start more than 4 ms away, a dip
        // of ours 3 dB or more under the deck's level is none of the deck's: in a cymbal's wash
        // a ripple of the deck's 7 ms before let one 5 dB deeper rise as a stroke. It is raised
        // to within 1 dB of the deck's level as well. Only so far under: raised towards the deck
        // from any depth, a held voice followed the deck's swells and warbled by 5 cents.
        const float floor = level[peak] / theirs;
        for (int32_t j = std::max(from, i - kSameRiseLevels); j < i; ++j) {
          if (!(level[j] > 0.0f)) continue;
          if (floor > kDeeperDip * level[j]) up[j] = std::max(up[j], std::min(std::log(floor / level[j]), most));
          if (!same && own[j] > kFarUnderDeck * level[j])
            up[j] = std::max(up[j], std::min(std::log(own[j] / (kUnderDeck * level[j])), most));
        }
        continue;
      }
      // From where the sound falls under the deck's level: a dip that slid down over 6 ms was raised
      // only over its last 4, and the raise then rose out of its bottom as a hit of its own.
      int32_t first = std::max(from, trough - kFillLevels);
      while (first > std::max(from, trough - kLongestFill) && own[first - 1] > kUnderDeck * level[first - 1]) --first;
      for (int32_t j = first; j <= peak; ++j) {
        if (!(level[j] > 0.0f) || !(own[j] > 0.0f)) continue;
        const float toDeck = std::clamp(std::log(own[j] / level[j]), -most, most);
        if (j <= i && toDeck > 0.0f) up[j] = std::max(up[j], toDeck);
        if (j >= i && toDeck < 0.0f) down[j] = std::min(down[j], toDeck);
      }
    }
    // Into and out of each change gradually, as the level itself would move.
    for (int32_t j = to - 2; j >= from; --j) {
      up[j] = std::max(up[j], up[j + 1] - slope);
      down[j] = std::min(down[j], down[j + 1] + slope);
    }
    for (int32_t j = from + 1; j < kMaxLevels; ++j) {
      up[j] = std::max(up[j], up[j - 1] - slope);
      down[j] = std::min(down[j], down[j - 1] + slope);
    }
    // On from the gain the sound comes in with.
    float* g = gain[side];
    std::fill(g, g + kMaxLevels, 1.0f);
    float was = std::log(std::max(entering[side], 1e-3f));
    for (int32_t j = from; j < kMaxLevels; ++j) {
      const float wanted = j < from + 2 ? was : std::clamp(up[j] + down[j], was - slope, was + slope);
      g[j] = std::exp(wanted);
      any = any || wanted != 0.0f;
      was = wanted;
    }
  }
  return any;
}

void SettleRiseGains(const float* left, const float* right, int32_t n, const float (*deck)[kMaxLevels],
                     int32_t deckLevels, int32_t from, float (*gain)[kMaxLevels]) {
  n = std::clamp(n, 0, kCheckFrames);
  from = std::clamp(from, 0, kMaxLevels - 2);
  const float none[2] = {1.0f, 1.0f};  // the gain the sound comes in with is in `gain` already
  for (int32_t pass = 0; pass < kSettlePasses; ++pass) {
    float gained[2][kCheckFrames];
    for (int32_t side = 0; side < 2; ++side) {
      const float* x = side == 0 ? left : right;
      for (int32_t f = 0; f < n; ++f) {
        const float at = std::max(static_cast<float>(from), static_cast<float>(f - kLevelSpan / 2) / kLevelHop);
        const int32_t i = std::min(static_cast<int32_t>(at), kMaxLevels - 2);
        const float t = std::min(1.0f, at - static_cast<float>(i));
        gained[side][f] = x[f] * (gain[side][i] + t * (gain[side][i + 1] - gain[side][i]));
      }
    }
    float levels[2][kMaxLevels];
    const int32_t count = SideLevels(gained[0], gained[1], n, levels);
    // Only while a rise the deck lacks is left: elsewhere a voice's swells moved its pitch.
    if (!(UnheardRises(levels, count, deck, deckLevels, from) > 0.0)) return;
    float more[2][kMaxLevels];
    if (!RiseGains(levels, count, deck, deckLevels, from, count, none, more)) return;
    for (int32_t side = 0; side < 2; ++side)
      for (int32_t i = 0; i < kMaxLevels; ++i)
        gain[side][i] = std::clamp(gain[side][i] * more[side][i], 1.0f / kMostRiseGain, kMostRiseGain);
  }
}
