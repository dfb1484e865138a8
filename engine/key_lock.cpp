#include "engine/key_lock.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>

#include "engine/analysis.h"
#include "engine/stretch_check.h"

namespace {

constexpr int32_t kCoarseLagStep = 4;
constexpr int32_t kFineLagReach = 3;
constexpr double kSameStartFrames = 0.5;  // closer than this, the continuation is the start
constexpr double kScoreFloor = -1e30;
constexpr double kEnergyFloor = 1e-9;     // keeps a silent candidate from dividing by zero
// The search reads the track once into a mono strip of this many samples; a step so large that
// the candidates spread wider takes the sample-by-sample path.
constexpr int32_t kSearchStrip = 4096;
// Two lags' sums side by side (each lane adds exactly as a lone double would).
using Double2 = double __attribute__((vector_size(16)));

std::array<float, kGrainFrames> BuildWindow() {
  std::array<float, kGrainFrames> w{};
  for (int32_t i = 0; i < kGrainFrames; ++i) {
    const double s = std::sin(i * std::numbers::pi / kGrainFrames);
    w[i] = static_cast<float>(s * s);
  }
  return w;
}

const std::array<float, kGrainFrames> kWindow = BuildWindow();

// The window of a grain with none before it: full weight up to its middle, then the same fade
// out, so the grain after it takes over as after any other.
std::array<float, kGrainFrames> BuildLeadWindow() {
  std::array<float, kGrainFrames> w = BuildWindow();
  std::fill(w.begin(), w.begin() + kGrainFrames / 2, 1.0f);
  return w;
}

const std::array<float, kGrainFrames> kLeadWindow = BuildLeadWindow();

// Left + right at floor(position); 0 outside the track.
float MonoAt(const Track& track, double position) {
  const double whole = std::floor(position);
  if (!(whole >= 0.0) || whole >= static_cast<double>(track.frames)) return 0.0f;
  const size_t i = 2 * static_cast<size_t>(whole);
  return track.samples[i] + track.samples[i + 1];
}

// Attacks: the energy of a block of kAttackBlock mono samples rising kAttackRise times over the
// louder of the two blocks before it, above a floor (-60 dBFS).
constexpr int32_t kAttackBlock = 64;
constexpr double kAttackRise = 4.0;  // 6 dB
constexpr double kAttackFloor = 1e-6 * kAttackBlock;
constexpr int32_t kAttackHistory = 10;  // 13 ms
constexpr int32_t kAttackScanFrames = 4096;
constexpr int32_t kCutFadeFrames = 64;
constexpr double kSameAttackFrames = 32.0;  // copies this close sound as one

double BlockEnergy(const Track& track, double from) {
  const double first = std::floor(from);
  double energy = 0.0;
  if (first >= 0.0 && first + kAttackBlock <= static_cast<double>(track.frames)) {
    const float* s = track.samples.data() + 2 * static_cast<size_t>(first);
    for (int32_t k = 0; k < kAttackBlock; ++k) {
      const float v = s[2 * k] + s[2 * k + 1];
      energy += v * v;
    }
    return energy;
  }
  for (int32_t k = 0; k < kAttackBlock; ++k) {
    const double v = MonoAt(track, from + k);
    energy += v * v;
  }
  return energy;
}

// A hit of a roll or on a ringing drum often rises out of a short dip, where it cancels what still
// rings, to no more than a little above what rang before. A block kAttackRise over the quietest of
// the kDipBlocks before it starts one when within kDipConfirmBlocks the sound tops everything of
// the history before the dip by kDipRiseOver. A steady bass note's blocks dip at each zero
// crossing but never top its own peaks.
constexpr int32_t kDipBlocks = 3;  // 4 ms
constexpr int32_t kDipConfirmBlocks = 6;  // 8 ms
constexpr double kDipRiseOver = 1.4;  // 1.5 dB

// The start of the first block in [from, to) where an attack begins; -1 when none does. The
// blocks before it span longer than half a cycle of a bass note, so its own swell is no attack.
// dips: a rise out of a short dip counts too.
double FirstAttack(const Track& track, double from, double to, bool dips = false) {
  to = std::min(to, from + kAttackScanFrames);
  double before[kAttackHistory];
  for (int32_t k = 0; k < kAttackHistory; ++k) before[k] = BlockEnergy(track, from - (k + 1) * kAttackBlock);
  int32_t oldest = kAttackHistory - 1;
  double rise = -1.0, riseOver = 0.0, riseUntil = 0.0;  // a rise out of a dip waiting to top its history
  bool wasRising = false;
  for (double at = from; at < to || (rise >= 0.0 && at < riseUntil); at += kAttackBlock) {
    const double energy = BlockEnergy(track, at);
    // The block just before is left out: an attack split across it and this one still counts.
    const int32_t last = (oldest + 1) % kAttackHistory;
    double louder = 0.0, loudest = 0.0, dip = std::numeric_limits<double>::max();
    for (int32_t k = 0; k < kAttackHistory; ++k) {
      louder = k == last ? louder : std::max(louder, before[k]);
      loudest = std::max(loudest, before[k]);
    }
    for (int32_t k = 1; k <= kDipBlocks; ++k) dip = std::min(dip, before[(oldest + k) % kAttackHistory]);
    if (at < to && energy > kAttackFloor && energy > kAttackRise * louder) return at;
    // The latest rise out of a dip is the one that tops: a ringing tone's own dips come before it.
    const bool rising = dips && at < to && energy > kAttackFloor && energy > kAttackRise * dip;
    if (rising && !wasRising) {
      if (energy > kDipRiseOver * loudest) return at;
      rise = at;
      riseOver = kDipRiseOver * loudest;
      riseUntil = at + kDipConfirmBlocks * kAttackBlock;
    } else if (rise >= 0.0 && energy > riseOver) {
      return rise;
    } else if (rise >= 0.0 && at >= riseUntil) {
      rise = -1.0;
    }
    wasRising = rising;
    before[oldest] = energy;
    oldest = (oldest + kAttackHistory - 1) % kAttackHistory;
  }
  return -1.0;
}

// The newer grain g (from start at pitch) stays silent over an attack the older grain plays, until
// the older grain has sounded it (or is near its end).
void HoldNewPast(StretchState& stretch, int32_t g, double start, double pitch, double attack) {
  const int32_t oldLeft = kGrainFrames - stretch.grainPhase[1 - g];
  const double after = (attack - start) / pitch + 2.0 * kAttackBlock / pitch;
  stretch.cutGrain = g;
  stretch.cutFadesIn = true;
  stretch.cutPhase = std::clamp(static_cast<int32_t>(after), 0, std::max(0, oldLeft - kCutFadeFrames));
}

// Where both sounding grains would play the same attack at different times, one grain gives it
// up. The newer grain (from start at pitch) stays silent over an attack the older grain (other)
// has already played, until the older grain has sounded to its end; otherwise the older grain
// fades out just before the earlier copy of an attack both are still to play, and the newer grain
// plays it alone.
// Returns the attack the newer grain is held past (-1: none).
double CutBeforeSharedAttack(StretchState& stretch, const Track& track, int32_t other, double start, double pitch) {
  stretch.cutGrain = -1;
  const double oldPos = stretch.grainPos[other], oldStep = stretch.grainStep[other];
  const int32_t oldPhase = stretch.grainPhase[other], oldLeft = kGrainFrames - oldPhase;
  if (!(oldStep > 0.0) || !(pitch > 0.0)) return -1.0;
  const double newEnd = start + pitch * kGrainFrames;
  const double played =
      FirstAttack(track, std::max(start, oldPos - oldStep * oldPhase), std::min(oldPos, newEnd), true);
  const auto holdNewPast = [&](double attack) {
    HoldNewPast(stretch, 1 - other, start, pitch, attack);
    return attack;
  };
  if (played >= 0.0) return holdNewPast(played);
  const double from = std::max(oldPos, start);
  const double to = std::min(oldPos + oldStep * oldLeft, newEnd);
  if (!(from < to)) return -1.0;
  const double attack = FirstAttack(track, from, to, true);
  if (attack < 0.0) return -1.0;
  const double inOld = (attack - oldPos) / oldStep, inNew = (attack - start) / pitch;
  if (std::fabs(inOld - inNew) < kSameAttackFrames) return -1.0;
  // The older grain already at its copy, too late to fade out before it, keeps the attack.
  if (inOld < kCutFadeFrames) return holdNewPast(attack);
  stretch.cutGrain = other;
  stretch.cutFadesIn = false;
  stretch.cutPhase = oldPhase + std::max(0, static_cast<int32_t>(std::min(inOld, inNew)) - kCutFadeFrames);
  return -1.0;
}

// An attack the deck plays within this many output frames (and not within the cut fade, which the
// grain sounding now keeps) is played by the new grain at exactly the deck's time. Past the hop
// the next grain can still take it, or hold silent while this one plays it out.
constexpr int32_t kAttackLookFrames = kGrainHopFrames + 768;

enum class AttackPlan { kNone, kNewPlays, kOldKeeps };

// Starts the new grain so it plays the deck's next attack when the deck does, and fades the
// older grain out before its own copy; the new grain takes the older one's share. When the older
// grain is already at its copy, too late to fade out, it keeps the attack instead.

AttackPlan AlignToAttack(StretchState& stretch, const Track& track, int32_t other, double position, double pitch,
                         double speed, double& start, double& attack) {
  if (!(speed > 0.0) || !(pitch > 0.0)) return AttackPlan::kNone;
  attack = FirstAttack(track, position + speed * kCutFadeFrames, position + speed * kAttackLookFrames);
  if (attack < 0.0) return AttackPlan::kNone;
  const double oldPos = stretch.grainPos[other], oldStep = stretch.grainStep[other];
  const int32_t oldPhase = stretch.grainPhase[other], oldLeft = kGrainFrames - oldPhase;
  const double inOld = oldStep > 0.0 ? (attack - oldPos) / oldStep : 1e30;
  if (inOld < kCutFadeFrames) return AttackPlan::kOldKeeps;
  const double inDeck = (attack - position) / speed;
  start = attack - pitch * inDeck;
  // The new grain starts off the older one's waveform, and the two sounding together combed what
  // lies before the attack: a short dip before a hit came out deeper and the hit rose out of it
  // twice. The older grain plays alone up to just before the attack (or its own copy of it, or its
  // end), then hands over to the new one.
  stretch.cutGrain = 1 - other;
  stretch.cutFadesIn = true;
  stretch.cutSplice = true;
  stretch.cutPhase = std::clamp(static_cast<int32_t>(std::min(inOld, inDeck)) - kCutFadeFrames, 0,
                                std::max(0, oldLeft - kCutFadeFrames));
  return AttackPlan::kNewPlays;
}

// Where a new grain may start at the earliest: past the last attack a grain has played, so a jump
// back never plays it again. A grain on a slower deck or a higher key jumps back every hop, and
// once it landed before a hit the grain before had played, both sounded it.
double PlayedBarrier(StretchState& stretch, const Track& track, int32_t other, double meet) {
  const double oldPos = stretch.grainPos[other], oldStep = stretch.grainStep[other];
  const double reach = kOverlapSearchFrames + kFineLagReach + 1;
  if (stretch.playedAttack > oldPos || stretch.playedAttack < meet - 2.0 * reach) stretch.playedAttack = -1.0;
  if (oldStep > 0.0) {
    const double to = oldPos;
    for (double from = std::max(oldPos - oldStep * stretch.grainPhase[other], meet - reach); from < to;) {
      const double attack = FirstAttack(track, from, to, true);
      if (attack < 0.0) break;
      stretch.playedAttack = std::max(stretch.playedAttack, attack);
      from = attack + kAttackBlock;
    }
  }
  // The older grain's own continuation stays open.
  return stretch.playedAttack < 0.0 ? -1e300 : std::min(stretch.playedAttack + 2.0 * kAttackBlock, oldPos);
}

}  // namespace

void ResetStretch(StretchState& stretch) {
  stretch.playedAttack = -1.0;
  stretch.grainPhase[0] = kGrainFrames;
  stretch.grainPhase[1] = kGrainFrames;
  stretch.grainCounter = 0;
  stretch.cutGrain = -1;
  stretch.grainShareAcross[0] = stretch.grainShareAcross[1] = 0.0f;
  stretch.heardValid = false;
  stretch.riseGainOn = false;
  stretch.leadGrain = -1;
  stretch.blendPowers[0] = stretch.blendPowers[1] = stretch.blendProduct = 0.0f;
}

const float* StretchWindow() { return kWindow.data(); }

double OverlapScore(const OverlapContext& context, int32_t lag) {
  double product = 0.0, energy = 0.0;
  const double start = context.target + lag;
  for (int32_t k = 0; k < kOverlapWindow; ++k) {
    const double candidate = MonoAt(*context.track, start + k * context.step);
    product += context.reference[k] * candidate;
    energy += candidate * candidate;
  }
  return product / std::sqrt(kEnergyFloor + energy);
}

namespace {

// Whether a lag scoring value beats the best so far: a tie goes to the lag nearer 0, so silence
// (every score 0) keeps the grain where the deck is rather than a search span early, which would
// make every onset after it late.
bool BetterLag(double value, int32_t lag, double bestScore, int32_t bestLag) {
  return value > bestScore || (value == bestScore && std::abs(lag) < std::abs(bestLag));
}

// A peak within this share of the best score continues the grain as well as the best does; the
// one nearest the deck wins. A held tone with vibrato matches about as well a few periods away,
// and each grain that took the best match of those played the vibrato up to the search reach
// early or late, so its pitch jumped at every grain.
constexpr double kNearBestScore = 0.1;
// Each frame a match lies from the deck costs this share of the best score per search reach. On
// drums under noise only the grain's own continuation matched well, so the grains ran on from the
// deck hop after hop until, past the reach, one jumped back (or ahead) 10 ms at once and a hit
// lying there sounded twice; the partial matches near the deck keep each jump small.
constexpr double kDriftPenalty = 0.5;
constexpr int32_t kNoLag = INT32_MIN;

// The search over every lag given a scorer: of the coarse peaks near the best score less the cost
// of their distance, the one nearest lag 0 (ties to the nearer lag), then the best whole lag
// around it.
template <typename Scorer>
int32_t BestLag(Scorer&& score, int32_t* across = nullptr) {
  constexpr int32_t kCoarseLags = 2 * kOverlapSearchFrames / kCoarseLagStep + 1;
  double coarse[kCoarseLags];
  double best = kScoreFloor;
  for (int32_t i = 0; i < kCoarseLags; ++i) {
    coarse[i] = score(i * kCoarseLagStep - kOverlapSearchFrames);
    best = std::max(best, coarse[i]);
  }
  const double perFrame = best > 0.0 ? kDriftPenalty * best / kOverlapSearchFrames : 0.0;
  const auto penalised = [&](int32_t i) {
    return coarse[i] - perFrame * std::abs(i * kCoarseLagStep - kOverlapSearchFrames);
  };
  double bestPenalised = kScoreFloor;
  for (int32_t i = 0; i < kCoarseLags; ++i) bestPenalised = std::max(bestPenalised, penalised(i));
  const double nearBest = best > 0.0 ? bestPenalised - best * kNearBestScore : best;
  const double nearBestScore = best > 0.0 ? best * (1.0 - kNearBestScore) : best;
  int32_t bestLag = 0;
  double bestScore = kScoreFloor;
  bool found = false;
  for (int32_t i = 0; i < kCoarseLags; ++i) {
    const bool peak = (i == 0 || coarse[i] >= coarse[i - 1]) && (i + 1 == kCoarseLags || coarse[i] >= coarse[i + 1]);
    const int32_t lag = i * kCoarseLagStep - kOverlapSearchFrames;
    if (!peak || penalised(i) < nearBest) continue;
    if (!found || std::abs(lag) < std::abs(bestLag)) {
      bestLag = lag;
      bestScore = coarse[i];
      found = true;
    }
  }
  // The near-best peak nearest lag 0 on the other side of the chosen one. Only a peak inside the
  // search: at its edge the score of a tone whose period is longer than the reach still rises.
  int32_t acrossLag = 0;
  double acrossScore = kScoreFloor;
  for (int32_t i = 1; across && bestLag != 0 && i + 1 < kCoarseLags; ++i) {
    const bool peak = coarse[i] > coarse[i - 1] && coarse[i] >= coarse[i + 1];
    const int32_t lag = i * kCoarseLagStep - kOverlapSearchFrames;
    if (!peak || coarse[i] < nearBestScore || (lag > 0) == (bestLag > 0) || lag == 0) continue;
    if (acrossScore == kScoreFloor || std::abs(lag) < std::abs(acrossLag)) {
      acrossLag = lag;
      acrossScore = coarse[i];
    }
  }
  const auto fine = [&](int32_t& lagAt, double& scoreAt) {
    const int32_t coarseLag = lagAt;
    for (int32_t lag = coarseLag - kFineLagReach; lag <= coarseLag + kFineLagReach; ++lag) {
      if (lag == coarseLag) continue;  // already scored
      const double value = score(lag);
      if (BetterLag(value, lag, scoreAt, lagAt)) {
        scoreAt = value;
        lagAt = lag;
      }
    }
  };
  fine(bestLag, bestScore);
  if (across) {
    *across = kNoLag;
    if (acrossScore != kScoreFloor) {
      fine(acrossLag, acrossScore);
      if ((acrossLag > 0) != (bestLag > 0) && acrossLag != 0 && bestLag != 0) *across = acrossLag;
    }
  }
  return bestLag;
}

// Where between whole lags the match peaks, from its closeness at lags -1, 0 and +1 around the
// best: the product with the reference less half the candidate's excess energy over it (the
// squared difference, turned into a curve that peaks where the difference is least). For a
// sinusoid that curve is a sinusoid of the lag, so three values place its peak; a grain aligned
// only to whole frames left a tone up to half a frame off its phase at every grain. Otherwise (no
// such curve) a parabola's peak.
double SubFrameLag(double before, double at, double after) {
  if (!(at > 0.0) || !std::isfinite(before + after)) return 0.0;
  const double cosine = (before + after) / (2.0 * at);
  double lag = 0.0;
  if (cosine > -1.0 && cosine < 1.0 - 1e-12) {
    const double w = std::acos(cosine);
    lag = std::atan2(after - before, 2.0 * at * std::sin(w)) / w;
  } else if (const double curve = before - 2.0 * at + after; curve < 0.0) {
    lag = 0.5 * (before - after) / curve;
  }
  return std::clamp(lag, -0.5, 0.5);
}

float MonoBetween(const Track& track, double position, double step);

// The start near `start` where the grain from there best continues the one at reference, both
// read between frames as the grains read them (weighted by a raised cosine). The search compares
// whole frames taken at floor(k x step), whose uneven spacing at a fractional step left a tone up
// to a hundredth of a cycle off; read evenly, the closeness is a sinusoid of the shift for a tone.
double RefineStart(const Track& track, double start, double reference, double step, double referenceAcross,
                   double shareAcross) {
  constexpr double kSpacing = 0.5;
  float ref[kOverlapWindow], weight[kOverlapWindow];
  for (int32_t k = 0; k < kOverlapWindow; ++k) {
    const double s = std::sin((k + 0.5) * std::numbers::pi / kOverlapWindow);
    weight[k] = static_cast<float>(s * s);
    ref[k] = MonoBetween(track, reference + k * step, step);
    if (shareAcross > 0.0)
      ref[k] += static_cast<float>(shareAcross * (MonoBetween(track, referenceAcross + k * step, step) - ref[k]));
  }
  double closeness[3];
  for (int32_t d = 0; d < 3; ++d) {
    double c = 0.0;
    for (int32_t k = 0; k < kOverlapWindow; ++k) {
      const double r = ref[k], v = MonoBetween(track, start + (d - 1) * kSpacing + k * step, step);
      c += weight[k] * (r * v + 0.5 * (r * r - v * v));
    }
    closeness[d] = c;
  }
  return start + kSpacing * SubFrameLag(closeness[0], closeness[1], closeness[2]);
}

// How near a copy of the reference the lesser of two candidates' scores makes them (their
// correlation): a held tone matches at 0.99 or more; noise, or a mix that only resembles a tone, less.
double Closeness(const OverlapContext& context, double score, double otherScore) {
  double energy = 0.0;
  for (float r : context.reference) energy += static_cast<double>(r) * r;
  return std::min(score, otherScore) / std::sqrt(kEnergyFloor + energy);
}
// The second read plays its full share where both matches are near copies (kCloseMatch), none
// below kLooseMatch, and in between a share growing with the match. A dense mix's chord matched at
// 0.9 to 0.98, and the second read mixed the rest of the mix (drums, other parts) from a period
// away: it lost level, combed and wobbled by up to 6 dB, and the sound rose out of each dip like a
// hit struck again.
constexpr double kCloseMatch = 0.99;
constexpr double kLooseMatch = 0.93;

// The mono read of grain g at a phase of its own (0 outside the grain).
float GrainMonoAt(const StretchState& stretch, const Track& track, int32_t g, int32_t phase) {
  if (phase < 0 || phase >= kGrainFrames) return 0.0f;
  const double step = stretch.grainStep[g], ahead = (phase - stretch.grainPhase[g]) * step;
  const float main = MonoBetween(track, stretch.grainPos[g] + ahead, step);
  const float share = stretch.grainShareAcross[g];
  return share > 0.0f ? main + share * (MonoBetween(track, stretch.grainPosAcross[g] + ahead, step) - main) : main;
}

// A cut fades between reads of two places. Where they oppose, the plain fade cancelled them into a
// dip the sound then rose out of, heard as the hit struck again. Over the fade the pair keeps at
// least the energy it has at either end of it, interpolated (raised at most kMostFadeGain).
constexpr float kMostFadeGain = 4.0f;
struct FadeEnergy {
  double cut = 0.0, other = 0.0, both = 0.0;  // sums over the fade of x^2, y^2 and x y
  double Of(double a, double b) const { return a * a * cut + b * b * other + 2.0 * a * b * both; }
};

FadeEnergy MeasureFade(const StretchState& stretch, const Track& track, int32_t cut) {
  FadeEnergy e;
  const int32_t otherLead = stretch.grainPhase[1 - cut] - stretch.grainPhase[cut];
  for (int32_t k = 0; k < kCutFadeFrames; ++k) {
    const int32_t p = stretch.cutPhase + k;
    const double x = GrainMonoAt(stretch, track, cut, p), y = GrainMonoAt(stretch, track, 1 - cut, p + otherLead);
    e.cut += x * x;
    e.other += y * y;
    e.both += x * y;
  }
  return e;
}

// Whether the new grain g and the older one read largely opposing sound where both play (their
// correlation over the overlap, weighted by both windows, below kOpposed): overlapped, they would
// cancel into dips the sound rises out of. Such a grain takes over in one short fade instead.
constexpr double kOpposed = -0.2;
bool OverlapOpposes(const StretchState& stretch, const Track& track, int32_t g) {
  const int32_t other = 1 - g, lead = stretch.grainPhase[other] - stretch.grainPhase[g];
  double xx = 0.0, yy = 0.0, xy = 0.0;
  for (int32_t p = 0; p + lead < kGrainFrames && p < kGrainFrames; p += 2) {
    const double w = kWindow[p] * kWindow[p + lead];
    const double x = MonoAt(track, stretch.grainPos[g] + p * stretch.grainStep[g]);
    const double y =
        MonoAt(track, stretch.grainPos[other] + (p + lead - stretch.grainPhase[other]) * stretch.grainStep[other]);
    xx += w * x * x;
    yy += w * y * y;
    xy += w * x * y;
  }
  return xy < kOpposed * std::sqrt(kEnergyFloor + xx * yy);
}

// Whether a planned cut fades between reads in opposite phase (their correlation over the fade
// below kCutOpposed): somewhere in the fade they cancel, and no gain keeps the level there.
constexpr double kCutOpposed = -0.5;
bool CutOpposes(const StretchState& stretch, const Track& track) {
  const int32_t cut = stretch.cutGrain;
  if (cut < 0 || cut > 1) return false;
  const FadeEnergy e = MeasureFade(stretch, track, cut);
  return e.both < kCutOpposed * std::sqrt(kEnergyFloor + e.cut * e.other);
}

// The new grain g takes over from the older one in one short fade at the middle of their overlap
// instead of overlapping it; PlaceCutFade then moves the fade to where their reads agree.
void HandOver(StretchState& stretch, int32_t g) {
  stretch.cutGrain = g;
  stretch.cutFadesIn = true;
  stretch.cutSplice = true;
  stretch.cutPhase = kGrainHopFrames / 2;
}

// A cut's fade may come this many frames earlier (fading out, or handing over to a grain placed
// for an attack) or later (fading in after the attack is played) than planned.
constexpr int32_t kFadeReach = 256;

// Moves a planned cut's fade to where the two grains' reads agree best over it: between reads
// that oppose, any fade passes through a point where they cancel.
void PlaceCutFade(StretchState& stretch, const Track& track) {
  const int32_t cut = stretch.cutGrain;
  if (cut < 0 || cut > 1) return;
  const int32_t otherLead = stretch.grainPhase[1 - cut] - stretch.grainPhase[cut];
  const bool later = stretch.cutFadesIn && !stretch.cutSplice;
  // The fade stays inside both grains, and the cut grain's fade starts where it is or later.
  const int32_t lowest = std::max({stretch.grainPhase[cut], -otherLead, 0});
  const int32_t highest = std::min(kGrainFrames, kGrainFrames - otherLead) - kCutFadeFrames;
  const int32_t from = std::max(lowest, later ? stretch.cutPhase : stretch.cutPhase - kFadeReach);
  const int32_t to = std::min(highest, later ? stretch.cutPhase + kFadeReach : stretch.cutPhase);
  if (!(from < to)) return;
  const int32_t n = to - from + kCutFadeFrames;
  float x[kFadeReach + 2 * kCutFadeFrames], y[kFadeReach + 2 * kCutFadeFrames];
  for (int32_t k = 0; k < n; ++k) {
    x[k] = GrainMonoAt(stretch, track, cut, from + k);
    y[k] = GrainMonoAt(stretch, track, 1 - cut, from + k + otherLead);
  }
  double xx = 0.0, yy = 0.0, xy = 0.0;
  for (int32_t k = 0; k < kCutFadeFrames; ++k) {
    xx += x[k] * x[k];
    yy += y[k] * y[k];
    xy += x[k] * y[k];
  }
  const auto agreement = [&] { return xy / std::sqrt(kEnergyFloor + xx * yy); };
  int32_t best = later ? from : to;
  double bestAgreement = -2.0;
  for (int32_t c = from;; ++c) {
    const double a = agreement();
    // Ties go to the planned place (the latest start for an earlier fade, the earliest for a later one).
    if (later ? a > bestAgreement : a >= bestAgreement) {
      bestAgreement = a;
      best = c;
    }
    if (c == to) break;
    const int32_t out = c - from, in = out + kCutFadeFrames;
    xx += x[in] * x[in] - x[out] * x[out];
    yy += y[in] * y[in] - y[out] * y[out];
    xy += x[in] * y[in] - x[out] * y[out];
  }
  stretch.cutPhase = best;
}

}  // namespace

double FindBestOverlap(const Track& track, double target, double reference, double step, double* across,
                       double referenceAcross, double shareAcross, double earliest, double* acrossTrust) {
  if (across) *across = std::numeric_limits<double>::quiet_NaN();
  if (acrossTrust) *acrossTrust = 0.0;
  if (std::fabs(reference - target) < kSameStartFrames) return reference;
  if (earliest > target + kOverlapSearchFrames) return reference;
  if (!(shareAcross > 0.0 && shareAcross < 1.0 && std::isfinite(referenceAcross))) shareAcross = 0.0;
  // Lags are whole frames, so both sides are compared on whole frames and the start keeps the
  // reference's fraction: the best lag then continues the grain to the sample. Compared off that
  // grid, a start could land up to a frame off the reference's phase, and a steady tone came out
  // with a phase jump at every grain.
  const double within = reference - std::floor(reference);
  const double shift = std::isfinite(within) ? within : 0.0;
  if (std::isfinite(target)) target = std::floor(target);
  OverlapContext context;
  context.track = &track;
  context.target = target;
  context.step = step;
  // The second read on the same whole-frame grid, moved by its distance from the first.
  for (int32_t k = 0; k < kOverlapWindow; ++k) {
    const double at = reference - shift + k * step;
    context.reference[k] = MonoAt(track, at);
    if (shareAcross > 0.0)
      context.reference[k] += static_cast<float>(
          shareAcross * (MonoBetween(track, std::floor(at) + referenceAcross - reference, step) - context.reference[k]));
  }

  // The best lag's start, placed between frames; with across, also the match across the target.
  const auto starts = [&](auto&& scoreAny, auto&& closeness) {
    const auto score = [&](int32_t l) { return target + l + 1.0 < earliest ? kScoreFloor : scoreAny(l); };
    int32_t acrossLag = kNoLag;
    const int32_t lag = BestLag(score, across ? &acrossLag : nullptr);
    const auto startAt = [&](int32_t l) {
      return RefineStart(track, target + shift + l + SubFrameLag(closeness(l - 1), closeness(l), closeness(l + 1)),
                         reference, step, referenceAcross, shareAcross);
    };
    const double nearness = acrossLag == kNoLag ? 0.0 : Closeness(context, score(lag), score(acrossLag));
    if (nearness >= kLooseMatch) {
      *across = startAt(acrossLag);
      if (acrossTrust) *acrossTrust = std::min(1.0, (nearness - kLooseMatch) / (kCloseMatch - kLooseMatch));
    }
    return startAt(lag);
  };

  // Candidate k of lag L lies at floor(target + k x step) + L: read the span every lag can touch
  // once, then each score is two sums over that strip.
  const double first = std::floor(target);
  const double last = std::floor(target + (kOverlapWindow - 1) * step);
  const int32_t reach = kOverlapSearchFrames + kFineLagReach + 1;  // and one for the fraction
  if (!(step >= 0.0) || !std::isfinite(last) || std::fabs(first) > 1e15 ||
      last - first + 2.0 * reach + 1.0 > kSearchStrip - 64) {
    const auto closeness = [&](int32_t l) {
      double c = 0.0;
      for (int32_t k = 0; k < kOverlapWindow; ++k) {
        const double r = context.reference[k], v = MonoAt(track, target + l + k * step);
        c += r * v + 0.5 * (r * r - v * v);
      }
      return c;
    };
    return starts([&](int32_t l) { return OverlapScore(context, l); }, closeness);
  }
  const int64_t base = static_cast<int64_t>(first) - reach;
  const int32_t span = static_cast<int32_t>(last - first) + 2 * reach + 1;
  float strip[kSearchStrip];
  const int64_t frames = static_cast<int64_t>(track.frames);
  for (int32_t i = 0; i < span; ++i) {
    const int64_t at = base + i;
    strip[i] = at >= 0 && at < frames ? track.samples[2 * at] + track.samples[2 * at + 1] : 0.0f;
  }
  int32_t offset[kOverlapWindow];
  for (int32_t k = 0; k < kOverlapWindow; ++k)
    offset[k] = static_cast<int32_t>(static_cast<int64_t>(std::floor(target + k * step)) - base);
  // Coarse lags, eight at a time: sample k of lag -S + 4j (S the search reach) sits at strip[offset[k] - S + 4j],
  // so four strips of every fourth sample make each k one contiguous load for eight lags, whose
  // sums stay in registers. Each lag still adds its k in order: the scores equal OverlapScore's.
  constexpr int32_t kCoarseLags = 2 * kOverlapSearchFrames / kCoarseLagStep + 1;
  constexpr int32_t kLagBlock = 8;
  constexpr int32_t kBlockedLags = (kCoarseLags + kLagBlock - 1) / kLagBlock * kLagBlock;
  constexpr int32_t kPhaseLength = kSearchStrip / kCoarseLagStep + kLagBlock;
  float phases[kCoarseLagStep][kPhaseLength];
  const int32_t padded = span + kCoarseLagStep * kLagBlock;  // the last block's spare lags read zeros
  for (int32_t i = 0; i < padded; ++i) phases[i % kCoarseLagStep][i / kCoarseLagStep] = i < span ? strip[i] : 0.0f;
  const float* runs[kOverlapWindow];
  for (int32_t k = 0; k < kOverlapWindow; ++k) {
    const int32_t at = offset[k] - kOverlapSearchFrames;
    runs[k] = phases[at % kCoarseLagStep] + at / kCoarseLagStep;
  }
  double product[kBlockedLags], energy[kBlockedLags];
  for (int32_t first = 0; first < kBlockedLags; first += kLagBlock) {
    Double2 p[kLagBlock / 2] = {}, e[kLagBlock / 2] = {};
    for (int32_t k = 0; k < kOverlapWindow; ++k) {
      const float* run = runs[k] + first;
      const double reference = context.reference[k];
      const Double2 r = {reference, reference};
      for (int32_t l = 0; l < kLagBlock / 2; ++l) {
        const Double2 candidate = {run[2 * l], run[2 * l + 1]};
        p[l] += r * candidate;
        e[l] += candidate * candidate;
      }
    }
    for (int32_t l = 0; l < kLagBlock / 2; ++l) {
      for (int32_t half = 0; half < 2; ++half) {
        product[first + 2 * l + half] = p[l][half];
        energy[first + 2 * l + half] = e[l][half];
      }
    }
  }
  const auto score = [&](int32_t lag) {
    const int32_t from = lag + kOverlapSearchFrames;
    if (from % kCoarseLagStep == 0) return product[from / kCoarseLagStep] / std::sqrt(kEnergyFloor + energy[from / kCoarseLagStep]);
    double p = 0.0, e = 0.0;
    for (int32_t k = 0; k < kOverlapWindow; ++k) {
      const double candidate = strip[offset[k] + lag];
      p += context.reference[k] * candidate;
      e += candidate * candidate;
    }
    return p / std::sqrt(kEnergyFloor + e);
  };
  const auto closeness = [&](int32_t l) {
    double c = 0.0;
    for (int32_t k = 0; k < kOverlapWindow; ++k) {
      const double r = context.reference[k], v = strip[offset[k] + l];
      c += r * v + 0.5 * (r * r - v * v);
    }
    return c;
  };
  return starts(score, closeness);
}

namespace {

// Plans the grain due at a hop: aligned to the deck's next attack, or the best continuation of the
// older grain near the deck, or (start finite) from start.
void PlanGrain(StretchState& stretch, const Track& track, double position, double pitch, double speed,
               double forced) {
  const int32_t g = stretch.activeGrain & 1;
  const int32_t other = 1 - g;
  stretch.activeGrain = other;
  stretch.cutSplice = false;
  double start = position;
  const bool overlapping = stretch.grainPhase[other] < kGrainFrames;
  AttackPlan plan = AttackPlan::kNone;
  double attack = 0.0, meet = position, across = std::numeric_limits<double>::quiet_NaN(), trust = 0.0;
  if (overlapping && std::isfinite(forced)) {
    start = forced;
    meet = position + (speed - pitch) * (kGrainFrames / 2);
    const double held = CutBeforeSharedAttack(stretch, track, other, start, pitch);
    if (held >= 0.0) stretch.playedAttack = std::max(stretch.playedAttack, held);
  } else if (overlapping) {
    plan = AlignToAttack(stretch, track, other, position, pitch, speed, start, attack);
    // Otherwise where the grain's middle, its loudest, plays what the deck plays then: started at
    // the deck position, a grain would sound up to a hop behind a faster deck (ahead of a slower one).
    if (plan != AttackPlan::kNewPlays) {
      meet = position + (speed - pitch) * (kGrainFrames / 2);
      const auto search = [&](double earliest) {
        return FindBestOverlap(track, meet, stretch.grainPos[other], stretch.grainStep[other], &across,
                               stretch.grainPosAcross[other], stretch.grainShareAcross[other], earliest, &trust);
      };
      start = search(PlayedBarrier(stretch, track, other, meet));
      // A start that jumps back over an attack the older grain has played or keeps held the new
      // grain silent past it, and then the two read places a jump apart over its loud start and
      // tail, which struck again. The barrier's scan on its own block grid can miss a soft hit
      // there. The jump back waits for a later hop, past the attack.
      const double held = plan == AttackPlan::kOldKeeps ? attack : CutBeforeSharedAttack(stretch, track, other, start, pitch);
      if (held >= 0.0) {
        stretch.playedAttack = std::max(stretch.playedAttack, held);
        start = search(std::min(held + 2.0 * kAttackBlock, stretch.grainPos[other]));
      }
    }
  }
  if (plan == AttackPlan::kOldKeeps) HoldNewPast(stretch, g, start, pitch, attack);
  else if (overlapping && plan == AttackPlan::kNone && !std::isfinite(forced))
    CutBeforeSharedAttack(stretch, track, other, start, pitch);
  else if (!overlapping) stretch.cutGrain = -1;
  // A match lies a whole period from the deck's place, give or take, so a grain played the tone up
  // to half a period early or late, and a vibrato came out off pitch by its slope times that, a
  // little differently at every grain. The matches either side of the deck, mixed by nearness,
  // play it where the deck is. Not over an attack, which would sound twice.
  stretch.grainShareAcross[g] = 0.0f;
  const double offset = start - meet, acrossOffset = across - meet;
  if (plan == AttackPlan::kNone && stretch.cutGrain < 0 && offset * acrossOffset < 0.0 &&
      FirstAttack(track, std::min(start, across), std::max(start, across) + pitch * kGrainFrames, true) < 0.0) {
    stretch.grainPosAcross[g] = across;
    stretch.grainShareAcross[g] = static_cast<float>(trust * offset / (offset - acrossOffset));
  } else if (plan == AttackPlan::kNone && stretch.cutGrain < 0 && start == stretch.grainPos[other]) {
    // The older grain continued as it is (the deck and the grains move alike): its mix too.
    stretch.grainPosAcross[g] = stretch.grainPosAcross[other];
    stretch.grainShareAcross[g] = stretch.grainShareAcross[other];
  }
  stretch.grainPos[g] = start;
  stretch.grainStep[g] = pitch;
  stretch.grainPhase[g] = 0;
  // A grain with none before it plays at full weight from its start: through the rise of its
  // window it faded the sound in over a hop (20 ms) at every start, seek and loop wrap, and the
  // first hit came out 8 dB down.
  stretch.leadGrain = overlapping ? (stretch.leadGrain == g ? -1 : stretch.leadGrain) : g;
  if (overlapping && stretch.cutGrain < 0 && start != stretch.grainPos[other] && OverlapOpposes(stretch, track, g))
    HandOver(stretch, g);
  PlaceCutFade(stretch, track);
}

// The read kernels: Kaiser-windowed sincs tabulated at kKernelPhases fractional offsets with the
// step to the next phase beside each value, so a read's weights are one multiply-add each; each
// phase's weights sum to 1. A read at one frame per output frame or slower takes the full band
// through kFullTaps frames (beta 7; exactly the frame at whole frames). A faster read must lose
// everything from 0.5 / step up, which would fold back into what is heard; a short kernel's wide
// transition either lets the top through or dulls the band, so it takes kReadTaps frames (beta 6,
// 62 dB down from kStopBeyondCutoff above the cutoff) with that stop band edge at 0.5 / step,
// rounded up to the next 1/24 octave of step so it never lies above.
constexpr int32_t kKernelPhases = 128;
constexpr int32_t kFullTaps = 16;
constexpr double kFullBeta = 7.0;
constexpr double kFastBeta = 6.0;
constexpr double kStopBeyondCutoff = 0.048;
constexpr int32_t kFastCutoffsPerOctave = 24;
constexpr int32_t kFastCutoffs = 56;  // up to five times faster (two octaves up from a 48 kHz file on 44.1 kHz)
// Steps this close to 1 are one frame per output frame that lost a bit to rounding.
constexpr double kUnitStepSlack = 1e-6;

template <int32_t kTaps>
constexpr int32_t kTapsBefore = kTaps / 2 - 1;

template <int32_t kTaps>
struct KernelPhase {
  float value[kTaps];
  float slope[kTaps];
};

// The table a read at some step uses: the full band, or (when fast is set) a faster read's.
struct ReadKernel {
  const KernelPhase<kFullTaps>* full = nullptr;
  const KernelPhase<kReadTaps>* fast = nullptr;
};

double BesselI0(double x) {
  double sum = 1.0, term = 1.0;
  for (int32_t k = 1; k < 40; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
  }
  return sum;
}

// Weights of the taps at whole - kTapsBefore .. whole + taps / 2 for a read at whole + t.
template <int32_t kTaps>
void KernelAt(double t, double cutoff, double beta, double* w) {
  double sum = 0.0;
  const double atCentre = BesselI0(beta);
  for (int32_t k = 0; k < kTaps; ++k) {
    const double x = k - kTapsBefore<kTaps> - t;
    const double edge = x / (kTaps / 2);
    const double window = BesselI0(beta * std::sqrt(std::max(0.0, 1.0 - edge * edge))) / atCentre;
    const double a = 2.0 * cutoff * x * std::numbers::pi;
    w[k] = 2.0 * cutoff * (std::fabs(a) < 1e-12 ? 1.0 : std::sin(a) / a) * window;
    sum += w[k];
  }
  for (int32_t k = 0; k < kTaps; ++k) w[k] /= sum;
}

// exactAtWhole: a read on a whole frame is that frame (for the full band).
template <int32_t kTaps>
void Tabulate(double cutoff, double beta, bool exactAtWhole, KernelPhase<kTaps>* phases) {
  double now[kTaps], next[kTaps];
  KernelAt<kTaps>(0.0, cutoff, beta, next);
  if (exactAtWhole)
    for (int32_t k = 0; k < kTaps; ++k) next[k] = k == kTapsBefore<kTaps> ? 1.0 : 0.0;
  for (int32_t p = 0; p < kKernelPhases; ++p) {
    std::copy(next, next + kTaps, now);
    KernelAt<kTaps>(static_cast<double>(p + 1) / kKernelPhases, cutoff, beta, next);
    for (int32_t k = 0; k < kTaps; ++k) {
      phases[p].value[k] = static_cast<float>(now[k]);
      phases[p].slope[k] = static_cast<float>(next[k] - now[k]);
    }
  }
}

struct KernelTables {
  KernelPhase<kFullTaps> full[kKernelPhases];
  KernelPhase<kReadTaps> fast[kFastCutoffs][kKernelPhases];
};

const KernelTables* BuildKernels() {
  static KernelTables tables;
  Tabulate<kFullTaps>(0.5, kFullBeta, true, tables.full);
  for (int32_t c = 0; c < kFastCutoffs; ++c) {
    const double stop = 0.5 / std::exp2(static_cast<double>(c + 1) / kFastCutoffsPerOctave);
    Tabulate<kReadTaps>(stop - kStopBeyondCutoff, kFastBeta, false, tables.fast[c]);
  }
  return &tables;
}

// About 2.3 MB, built on first use: a program that never reads audio doesn't pay for it. Every
// render's preparation builds it first, so the render only looks weights up.
const KernelTables& Kernels() {
  static const KernelTables* const tables = BuildKernels();
  return *tables;
}

// The kernel for reading `step` source frames per output frame.
ReadKernel KernelFor(double step) {
  step = std::fabs(step);
  if (!(step > 1.0 + kUnitStepSlack)) return {Kernels().full, nullptr};
  const double place = std::log2(step) * kFastCutoffsPerOctave;  // in 1/24 octaves above 1
  const int32_t c =
      std::isfinite(place) ? std::min(kFastCutoffs, static_cast<int32_t>(std::ceil(place))) : kFastCutoffs;
  return {nullptr, Kernels().fast[c - 1]};
}

// The kTaps weights of a read at fraction t, times gain.
template <int32_t kTaps>
inline void Weights(const KernelPhase<kTaps>* table, float t, float gain, float* w) {
  const float u = t * kKernelPhases;
  const int32_t p = std::clamp(static_cast<int32_t>(u), 0, kKernelPhases - 1);
  const float f = u - static_cast<float>(p);
  const KernelPhase<kTaps>& k = table[p];
  for (int32_t i = 0; i < kTaps; ++i) w[i] = (k.value[i] + f * k.slope[i]) * gain;
}

// Adds the weighted taps from frame `first` (all inside the sources) of every source to o.
template <int32_t kTaps, int32_t kSources>
inline void AddTapsInside(const ReadSources& sources, int64_t first, const float* w, float* o) {
  const float* m = sources.mix + static_cast<size_t>(first) * 2;
  float l = 0.0f, r = 0.0f;
  for (int32_t k = 0; k < kTaps; ++k) {
    l += w[k] * m[2 * k];
    r += w[k] * m[2 * k + 1];
  }
  o[0] += l;
  o[1] += r;
  if constexpr (kSources == 4) {
    for (int32_t s = 0; s < 3; ++s) {
      const int16_t* p = sources.stems[s] + static_cast<size_t>(first) * 2;
      float sl = 0.0f, sr = 0.0f;
      for (int32_t k = 0; k < kTaps; ++k) {
        sl += w[k] * static_cast<float>(p[2 * k]);
        sr += w[k] * static_cast<float>(p[2 * k + 1]);
      }
      o[2 + 2 * s] += sl * kStemSampleScale;
      o[3 + 2 * s] += sr * kStemSampleScale;
    }
  }
}

// The same near the ends: taps outside the sources count as 0.
template <int32_t kTaps>
void AddTapsEdge(const ReadSources& sources, int64_t first, const float* w, float* o) {
  for (int32_t k = 0; k < kTaps; ++k) {
    const int64_t at = first + k;
    if (at < 0 || at >= sources.frames) continue;
    const size_t i = static_cast<size_t>(at) * 2;
    for (int32_t c = 0; c < 2; ++c) o[c] += w[k] * sources.mix[i + c];
    for (int32_t s = 1; s < sources.count; ++s)
      for (int32_t c = 0; c < 2; ++c) o[2 * s + c] += w[k] * sources.stems[s - 1][i + c] * kStemSampleScale;
  }
}

template <int32_t kTaps>
inline void AddReadWith(const ReadSources& sources, const KernelPhase<kTaps>* table, double position, float gain,
                        float* o) {
  const int64_t whole = static_cast<int64_t>(position);
  float w[kTaps];
  Weights(table, static_cast<float>(position - static_cast<double>(whole)), gain, w);
  const int64_t first = whole - kTapsBefore<kTaps>;
  if (first >= 0 && first + kTaps <= sources.frames) {
    if (sources.count == 4) AddTapsInside<kTaps, 4>(sources, first, w, o);
    else AddTapsInside<kTaps, 1>(sources, first, w, o);
  } else {
    AddTapsEdge<kTaps>(sources, first, w, o);
  }
}

// Adds gain x the read of every source at position (inside the track) to o.
inline void AddRead(const ReadSources& sources, ReadKernel kernel, double position, float gain, float* o) {
  if (kernel.fast) AddReadWith(sources, kernel.fast, position, gain, o);
  else AddReadWith(sources, kernel.full, position, gain, o);
}

// Left + right read between frames; 0 outside the track.
float MonoBetween(const Track& track, double position, double step) {
  if (!(position >= 0.0) || position >= static_cast<double>(track.frames)) return 0.0f;
  ReadSources sources;
  sources.mix = track.samples.data();
  sources.frames = static_cast<int64_t>(track.frames);
  float o[2] = {0.0f, 0.0f};
  AddRead(sources, KernelFor(step), position, 1.0f, o);
  return o[0] + o[1];
}

// One grain over n output frames whose taps all lie inside the sources: adds window x read of
// every source to out, and moves pos on by step per frame.
template <int32_t kTaps, int32_t kSources>
void GrainRunWith(const ReadSources& sources, const KernelPhase<kTaps>* table, double& pos, double step,
                  const float* window, float gain, int32_t n, float* out) {
  constexpr int32_t kWidth = 2 * kSources;
  for (int32_t j = 0; j < n; ++j) {
    const int64_t whole = static_cast<int64_t>(pos);
    float w[kTaps];
    Weights(table, static_cast<float>(pos - static_cast<double>(whole)), window[j] * gain, w);
    AddTapsInside<kTaps, kSources>(sources, whole - kTapsBefore<kTaps>, w, out + static_cast<size_t>(j) * kWidth);
    pos += step;
  }
}

template <int32_t kSources>
void GrainRunInside(const ReadSources& sources, double& pos, double step, const float* window, float gain, int32_t n,
                    float* out) {
  const ReadKernel kernel = KernelFor(step);
  if (kernel.fast) GrainRunWith<kReadTaps, kSources>(sources, kernel.fast, pos, step, window, gain, n, out);
  else GrainRunWith<kFullTaps, kSources>(sources, kernel.full, pos, step, window, gain, n, out);
}

// One grain over n output frames, any positions: the bounded reader frame by frame.
void GrainRunEdge(const ReadSources& sources, double& pos, double step, const float* window, float gain, int32_t n,
                  float* out) {
  const int32_t width = 2 * sources.count;
  const ReadKernel table = KernelFor(step);
  for (int32_t j = 0; j < n; ++j) {
    if (pos >= 0.0 && pos < static_cast<double>(sources.frames))
      AddRead(sources, table, pos, window[j] * gain, out + static_cast<size_t>(j) * width);
    pos += step;
  }
}

// Adds a run of the mix alone read linearly between frames, weighted by window (nullptr: 1) and
// gain, to out (2 floats a frame); nothing before the track, its last frame held. Enough for the
// levels a plan is weighed by, at a small part of the cost of the reads that are heard.
void CoarseRun(const ReadSources& sources, double& pos, double step, const float* window, float gain, int32_t n,
               float* out) {
  const double frames = static_cast<double>(sources.frames);
  const double end = pos + step * n + 1.0;
  if (step >= 0.0 && pos >= 0.0 && std::isfinite(end) && end + 1.0 < frames) {
    // Every read inside the track: no checks per frame.
    for (int32_t j = 0; j < n; ++j, pos += step) {
      const int64_t whole = static_cast<int64_t>(pos);
      const float* m = sources.mix + 2 * whole;
      const float f = static_cast<float>(pos - static_cast<double>(whole));
      const float w = (window ? window[j] : 1.0f) * gain;
      out[2 * j] += w * (m[0] + f * (m[2] - m[0]));
      out[2 * j + 1] += w * (m[1] + f * (m[3] - m[1]));
    }
    return;
  }
  for (int32_t j = 0; j < n; ++j, pos += step) {
    const double whole = std::floor(pos);
    if (!(whole >= 0.0) || whole >= frames) continue;
    const float* m = sources.mix + 2 * static_cast<size_t>(whole);
    const float f = whole + 1.0 < frames ? static_cast<float>(pos - whole) : 0.0f;
    const float w = (window ? window[j] : 1.0f) * gain;
    const size_t next = f > 0.0f ? 2 : 0;
    out[2 * j] += w * (m[0] + f * (m[next] - m[0]));
    out[2 * j + 1] += w * (m[1] + f * (m[next + 1] - m[1]));
  }
}

constexpr float kBlendFloor = 1e-12f;       // power under which a read is taken as silent
constexpr float kLeastBlendWeight = 0.02f;  // under it a window's read is too faint to judge by

// Adds the two grains' runs (sources each, `count` frames) to out, brought to the power two
// grains of one level play at apart. With r the correlation of the two reads (followed over a
// millisecond of this hop), windows wa and wb keep (wa^2 + wb^2 + 2 r wa wb) of the power that
// (wa + wb) would: all of it for reads that match (a held tone the grains line up on), half at
// the middle of a crossing for unrelated sound (noise, cymbals, a dense mix), which fell 3 dB
// there, 47 times a second. The gain gives that back, 3 dB at most: reads in opposite phase count
// as unrelated, so what cancels stays for the rise check to weigh. The windows enter as they are,
// so the gain follows each crossing without lag. Until both reads are heard, they count as alike.
void BlendGrains(StretchState& stretch, const float (*parts)[kGrainHopFrames * 2 * kMaxReadSources],
                 const float (*windowAt)[kGrainHopFrames], int32_t sources, int32_t count, float* out) {
  const int32_t width = 2 * sources;
  const float rate = static_cast<float>(stretch.outputRate > 0 ? stretch.outputRate : 48000);
  const float follow = 1.0f - std::exp(-1000.0f / rate);
  float pa = stretch.blendPowers[0], pb = stretch.blendPowers[1], pab = stretch.blendProduct;
  for (int32_t j = 0; j < count; ++j) {
    const float* a = parts[0] + static_cast<size_t>(j) * width;
    const float* b = parts[1] + static_cast<size_t>(j) * width;
    const float wa = windowAt[0][j], wb = windowAt[1][j];
    if (wa > kLeastBlendWeight && wb > kLeastBlendWeight) {
      // The mix's sides: the stems are parts of it.
      const float xl = a[0] / wa, xr = a[1] / wa, yl = b[0] / wb, yr = b[1] / wb;
      pa += follow * (xl * xl + xr * xr - pa);
      pb += follow * (yl * yl + yr * yr - pb);
      pab += follow * (xl * yl + xr * yr - pab);
    }
    const float both = pa * pb;
    const float r = both > kBlendFloor ? std::clamp(pab / std::sqrt(both), 0.0f, 1.0f) : 1.0f;
    const float kept = wa * wa + wb * wb + 2.0f * r * wa * wb;
    const float gain = kept > 0.0f ? std::sqrt((wa + wb) * (wa + wb) / kept) : 1.0f;
    float* o = out + static_cast<size_t>(j) * width;
    for (int32_t k = 0; k < width; ++k) o[k] += gain * (a[k] + b[k]);
  }
  stretch.blendPowers[0] = pa;
  stretch.blendPowers[1] = pb;
  stretch.blendProduct = pab;
}

// Adds both grains' next `count` frames (at most a hop) of every source to out and moves them on.
// coarse: the mix alone, read as CoarseRun reads it.
void RenderGrains(StretchState& stretch, const ReadSources& sources, const Track& track, int32_t count, float* out,
                  bool coarse = false) {
  const float* window = StretchWindow();
  // A cut: one grain's window fades out (or in) and the other grain's takes what it gives up.
  float cutWindows[2][kGrainHopFrames];
  const int32_t cut = stretch.cutGrain;
  const bool cutting = cut >= 0 && cut < 2 && stretch.grainPhase[cut] >= 0 && stretch.grainPhase[cut] < kGrainFrames &&
                       count <= static_cast<int32_t>(kGrainHopFrames);
  if (cutting) {
    const int32_t cutFrom = stretch.grainPhase[cut], otherFrom = stretch.grainPhase[1 - cut];
    FadeEnergy fade;
    bool measured = false;
    for (int32_t j = 0; j < count; ++j) {
      const int32_t p = cutFrom + j;
      const float full = p < kGrainFrames ? window[p] : 0.0f;
      const float ramp = std::clamp(static_cast<float>(p - stretch.cutPhase) / kCutFadeFrames, 0.0f, 1.0f);
      const float gate = stretch.cutFadesIn ? ramp : 1.0f - ramp;
      const int32_t q = otherFrom + j;
      const float other = q >= 0 && q < kGrainFrames ? window[q] : 0.0f;
      const auto weights = [&](float open, float& a, float& b) {
        a = stretch.cutSplice ? (full + other) * open : full * open;
        b = stretch.cutSplice ? (full + other) * (1.0f - open) : other + full - full * open;
      };
      weights(gate, cutWindows[cut][j], cutWindows[1 - cut][j]);
      if (ramp <= 0.0f || ramp >= 1.0f) continue;
      if (!measured) {
        fade = MeasureFade(stretch, track, cut);
        measured = true;
      }
      float a0, b0, a1, b1;
      weights(stretch.cutFadesIn ? 0.0f : 1.0f, a0, b0);
      weights(stretch.cutFadesIn ? 1.0f : 0.0f, a1, b1);
      const double now = fade.Of(cutWindows[cut][j], cutWindows[1 - cut][j]);
      const double kept = (1.0 - ramp) * fade.Of(a0, b0) + ramp * fade.Of(a1, b1);
      if (!(now > 0.0) || now >= kept) continue;
      const float gain = std::min(kMostFadeGain, static_cast<float>(std::sqrt(kept / now)));
      cutWindows[cut][j] *= gain;
      cutWindows[1 - cut][j] *= gain;
    }
  }
  // Where both grains play, each goes to its own run and BlendGrains sums them; a cut keeps its
  // own fade's energy.
  const bool both = !cutting && stretch.grainPhase[0] >= 0 && stretch.grainPhase[0] < kGrainFrames &&
                    stretch.grainPhase[1] >= 0 && stretch.grainPhase[1] < kGrainFrames &&
                    count <= static_cast<int32_t>(kGrainHopFrames);
  const int32_t width = coarse ? 2 : 2 * sources.count;
  float parts[2][kGrainHopFrames * 2 * kMaxReadSources];
  float windowAt[2][kGrainHopFrames];
  for (int32_t g = 0; g < 2; ++g) {
    const int32_t phase = stretch.grainPhase[g];
    if (phase >= kGrainFrames || phase < 0) continue;
    const int32_t n = std::min(count, kGrainFrames - phase);
    const double step = stretch.grainStep[g];
    const float* weights = cutting ? cutWindows[g] : (g == stretch.leadGrain ? kLeadWindow.data() : window) + phase;
    float* to = out;
    if (both) {
      to = parts[g];
      std::fill(to, to + static_cast<size_t>(count) * width, 0.0f);
      std::fill(windowAt[g], windowAt[g] + count, 0.0f);
      std::copy(weights, weights + n, windowAt[g]);
    }
    const float across = stretch.grainShareAcross[g];
    for (int32_t read = 0; read < (across > 0.0f ? 2 : 1); ++read) {
      double& pos = read == 0 ? stretch.grainPos[g] : stretch.grainPosAcross[g];
      const float gain = read == 0 ? 1.0f - across : across;
      // Every tap of the run inside the sources: the branch-free loop. Positions only rise, so the
      // first and last frames bound the run (one frame of margin covers rounding of the sum).
      const double end = pos + step * n + 1.0;
      const bool inside = step >= 0.0 && pos >= kReadTaps && std::isfinite(end) &&
                          end + kReadTaps < static_cast<double>(sources.frames);
      if (coarse) CoarseRun(sources, pos, step, weights, gain, n, to);
      else if (inside && sources.count == 4) GrainRunInside<4>(sources, pos, step, weights, gain, n, to);
      else if (inside) GrainRunInside<1>(sources, pos, step, weights, gain, n, to);
      else GrainRunEdge(sources, pos, step, weights, gain, n, to);
    }
    stretch.grainPhase[g] = phase + n;
  }
  if (both) BlendGrains(stretch, parts, windowAt, coarse ? 1 : sources.count, count, out);
}

// A grain's plan is weighed over the hop it starts and the one after, following what was heard;
// the deck's own sound runs on past them so that a rise near their end still finds its match.
constexpr int32_t kHop = kGrainHopFrames;
constexpr int32_t kCheckSound = kHeardFrames + kGrainFrames;
constexpr int32_t kCheckDeck = kCheckSound + 512;
constexpr int32_t kFirstNewLevel = (kHeardFrames - kLevelSpan) / kLevelHop + 1;  // the first level reaching the hop
static_assert(kCheckDeck <= kCheckFrames);

ReadSources MixOf(const Track& track) {
  ReadSources mix;
  mix.mix = track.samples.data();
  mix.frames = static_cast<int64_t>(track.frames);
  return mix;
}

// n frames of the mix read linearly from pos at step, split into its sides.
void CoarseSides(const ReadSources& mix, double pos, double step, int32_t n, float* left, float* right) {
  float run[2 * kCheckDeck] = {};
  n = std::min(n, kCheckDeck);
  CoarseRun(mix, pos, step, nullptr, 1.0f, n, run);
  for (int32_t k = 0; k < n; ++k) left[k] = run[2 * k], right[k] = run[2 * k + 1];
}

// Rises in the sound of planned grains that the deck's lacks (UnheardRises): the hop the new grain
// starts exactly as it will play, and the next as the new grain alone, which a continuation of it
// plays; after what was heard. heard: that first hop, each side; sound: the levels of it all,
// soundLevels their count; side: the frames they were measured on, each side. hit: PlaysHit of the
// deck's levels (without one, nor a strike of the sound's, nothing is weighed: no levels).
double PlanCost(const StretchState& planned, const Track& track, const float (*deck)[kMaxLevels], int32_t deckLevels,
                bool hit, float (*heard)[kHop], float (*sound)[kMaxLevels], int32_t& soundLevels,
                float (*side)[kCheckSound]) {
  for (int32_t c = 0; c < 2; ++c)
    for (int32_t k = 0; k < kHeardFrames; ++k) side[c][k] = planned.heardValid ? planned.heard[c][k] : 0.0f;
  StretchState next = planned;
  const ReadSources mix = MixOf(track);
  float hop[2 * kHop] = {};
  RenderGrains(next, mix, track, kHop, hop, true);
  for (int32_t j = 0; j < kHop; ++j)
    for (int32_t c = 0; c < 2; ++c) side[c][kHeardFrames + j] = heard[c][j] = hop[2 * j + c];
  const int32_t g = 1 - (next.activeGrain & 1);  // the grain just planned
  CoarseSides(mix, next.grainPos[g], next.grainStep[g], kHop, side[0] + kHeardFrames + kHop,
              side[1] + kHeardFrames + kHop);
  ThroughCrossover(side[0], side[1], kCheckSound, planned.outputRate);
  soundLevels = SideLevels(side[0], side[1], kCheckSound, sound);
  // Without what was heard before, the start out of silence is no strike.
  if (!hit && !(planned.heardValid && Strikes(sound, soundLevels))) {
    soundLevels = 0;
    return 0.0;
  }
  return UnheardRises(sound, soundLevels, deck, deckLevels, kFirstNewLevel);
}

// The gain of one side at a frame of the hop now playing.
float RiseGainAt(const StretchState& stretch, int32_t side, int32_t frame) {
  const int32_t k = std::clamp(frame / kLevelHop, 0, kRiseGainPoints - 2);
  const float t = static_cast<float>(frame - k * kLevelHop) / kLevelHop;
  return stretch.riseGain[side][k] + t * (stretch.riseGain[side][k + 1] - stretch.riseGain[side][k]);
}

// The hop's gains from the plan's: each point's frame falls between two levels' middles.
void SetRiseGain(StretchState& stretch, const float (*gains)[kMaxLevels]) {
  for (int32_t k = 0; k < kRiseGainPoints; ++k) {
    const double at = static_cast<double>(kHeardFrames + k * kLevelHop - kLevelSpan / 2) / kLevelHop;
    const int32_t i = std::clamp(static_cast<int32_t>(at), 0, kMaxLevels - 2);
    const float t = static_cast<float>(at - i);
    for (int32_t c = 0; c < 2; ++c) stretch.riseGain[c][k] = gains[c][i] + t * (gains[c][i + 1] - gains[c][i]);
  }
}
}  // namespace


void WarmReadKernels() {
  Kernels();
  WarmSharedFft();
}

void ReadSourcesAt(const ReadSources& sources, double position, float* out, double step) {
  const int32_t width = 2 * sources.count;
  std::fill(out, out + width, 0.0f);
  if (!(position >= 0.0) || position >= static_cast<double>(sources.frames)) return;
  AddRead(sources, KernelFor(step), position, 1.0f, out);
}

void ReadSourcesRun(const ReadSources& sources, const double* positions, int32_t n, float* out) {
  const int32_t width = 2 * sources.count;
  for (int32_t j = 0; j < n; ++j) {
    // The step is how far the reads move here, so the cutoff follows a scratch as well.
    const double step = n < 2 ? 1.0 : j > 0 ? positions[j] - positions[j - 1]
                                            : positions[1] - positions[0];
    ReadSourcesAt(sources, positions[j], out + static_cast<size_t>(j) * width, step);
  }
}

void StartStretchGrain(StretchState& stretch, const Track& track, double position, double pitch, double speed) {
  // Bad numbers from upstream must not turn into wild sample indices.
  if (!std::isfinite(position)) position = 0.0;
  if (!std::isfinite(pitch)) pitch = 1.0;
  if (!std::isfinite(speed)) speed = pitch;
  // Each hop's pair of grains is judged alike or not afresh.
  stretch.blendPowers[0] = stretch.blendPowers[1] = stretch.blendProduct = 0.0f;
  const StretchState before = stretch;
  PlanGrain(stretch, track, position, pitch, speed, std::numeric_limits<double>::quiet_NaN());
  // What the deck plays over the same time without the stretcher.
  float deckSide[2][kCheckDeck];
  CoarseSides(MixOf(track), position - speed * kHeardFrames, speed, kCheckDeck, deckSide[0], deckSide[1]);
  float deck[2][kMaxLevels];
  ThroughCrossover(deckSide[0], deckSide[1], kCheckDeck, stretch.outputRate);
  const int32_t deckLevels = SideLevels(deckSide[0], deckSide[1], kCheckDeck, deck);
  float heard[2][kHop];
  float sound[2][kMaxLevels];
  int32_t soundLevels = 0;
  const bool hit = PlaysHit(deck, deckLevels);
  float checked[2][kCheckSound];
  double unheard = PlanCost(stretch, track, deck, deckLevels, hit, heard, sound, soundLevels, checked);
  // The plan rises where the deck doesn't: a hit the attack finder missed plays early, late or
  // twice, or a splice dips. Of it and the plans that put the grain where the deck is (at the
  // grain's middle, or now), the one that rises least. The older grain's own continuation, tried
  // too, cut some of those rises but left the grains drifting, and the next grain, placed on a hit,
  // sounded it twice 5 ms apart. A plan placed where the deck is takes no waveform into account,
  // and one whose cut fades between reads in opposite phase dipped under any gain; the check,
  // which forgives a rise near one of the deck's, let the rise out of that dip through as a hit.
  const int32_t other = 1 - (before.activeGrain & 1);
  if (unheard > 0.0 && before.grainPhase[other] < kGrainFrames) {
    const double meet = position + (speed - pitch) * (kGrainFrames / 2);
    const StretchState planned = stretch;
    const int32_t g = 1 - (planned.activeGrain & 1);
    StretchState best = stretch;
    for (int32_t trialPlan = 0; trialPlan < 3; ++trialPlan) {
      if (trialPlan < 2) {
        const double start = trialPlan == 0 ? meet : position;
        if (!(std::fabs(start - meet) <= kOverlapSearchFrames)) continue;
        stretch = before;
        PlanGrain(stretch, track, position, pitch, speed, start);
      } else {
        // The planned grain taking over in one short fade where the reads agree: reads that drift
        // into opposite phase over a crossing cancelled at its middle into a null 20 dB deep, which
        // no gain could fill.
        if (planned.cutGrain >= 0 || planned.grainPos[g] == planned.grainPos[other]) continue;
        stretch = planned;
        HandOver(stretch, g);
        PlaceCutFade(stretch, track);
      }
      if (CutOpposes(stretch, track)) continue;
      float trial[2][kHop];
      float trialSound[2][kMaxLevels];
      int32_t trialLevels = 0;
      float trialChecked[2][kCheckSound];
      const double rises = PlanCost(stretch, track, deck, deckLevels, hit, trial, trialSound, trialLevels, trialChecked);
      if (rises < unheard) {
        unheard = rises;
        best = stretch;
        std::copy(&trial[0][0], &trial[0][0] + 2 * kHop, &heard[0][0]);
        std::copy(&trialSound[0][0], &trialSound[0][0] + 2 * kMaxLevels, &sound[0][0]);
        soundLevels = trialLevels;
        std::copy(&trialChecked[0][0], &trialChecked[0][0] + 2 * kCheckSound, &checked[0][0]);
      }
    }
    stretch = best;
  }
  // A rise the chosen plan still has and the deck lacks: the dip before it is filled and the rise
  // brought down, towards the deck's own levels, so the sound carries on there rather than
  // striking again. The gains go on after the deck's EQ, where these levels are; a gain the last
  // hop ended on carries on.
  float gains[2][kMaxLevels];
  float entering[2] = {1.0f, 1.0f};
  if (before.riseGainOn)
    for (int32_t c = 0; c < 2; ++c) entering[c] = RiseGainAt(before, c, kHop);
  stretch.riseGainOn = RiseGains(sound, soundLevels, deck, deckLevels, kFirstNewLevel, soundLevels, entering,
                                 gains);
  if (stretch.riseGainOn) {
    SettleRiseGains(checked[0], checked[1], kCheckSound, deck, deckLevels, kFirstNewLevel, gains);
    SetRiseGain(stretch, gains);
  }
  for (int32_t c = 0; c < 2; ++c) std::copy(heard[c] + kHop - kHeardFrames, heard[c] + kHop, stretch.heard[c]);
  stretch.heardValid = true;
}

void StretchBlock(StretchState& stretch, const Track& track, const ReadSources& sources, double position,
                  double pitch, double speed, int32_t count, float* out, float* gains) {
  const int32_t width = 2 * sources.count;
  std::fill(out, out + static_cast<size_t>(std::max(count, 0)) * width, 0.0f);
  if (count <= 0) return;
  if (stretch.grainCounter == 0) StartStretchGrain(stretch, track, position, pitch, speed);
  const int32_t at = static_cast<int32_t>(stretch.grainCounter);
  stretch.grainCounter = (stretch.grainCounter + static_cast<uint32_t>(count)) % kGrainHopFrames;
  RenderGrains(stretch, sources, track, count, out);
  for (int32_t j = 0; j < count; ++j)
    for (int32_t c = 0; c < 2; ++c) {
      const float gain = stretch.riseGainOn ? RiseGainAt(stretch, c, at + j) : 1.0f;
      if (gains) gains[2 * j + c] = gain;
      else if (gain != 1.0f)
        for (int32_t s = 0; s < sources.count; ++s) out[static_cast<size_t>(j) * width + 2 * s + c] *= gain;
    }
}
