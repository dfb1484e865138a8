#include "engine/key_lock.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>

#include "engine/analysis.h"
#include "engine/biquad.h"
#include "engine/phase_vocoder.h"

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

const std::array<float, kGrainFrames> kWindow = SineSquared<kGrainFrames>(0.0);

// The rise of a splice: a raised cosine from 0 to 1 over kSpliceFrames.
std::array<float, kSpliceFrames> BuildSpliceRamp() {
  std::array<float, kSpliceFrames> r{};
  for (int32_t i = 0; i < kSpliceFrames; ++i) r[i] = static_cast<float>(0.5 - 0.5 * std::cos((i + 0.5) * std::numbers::pi / kSpliceFrames));
  return r;
}

const std::array<float, kSpliceFrames> kSpliceRamp = BuildSpliceRamp();

// The raised cosine that weighs the samples of a match placed between frames.
const std::array<float, kOverlapWindow> kOverlapWeight = SineSquared<kOverlapWindow>(0.5);

// Left + right at floor(position); 0 outside the track.
float MonoAt(const Track& track, double position) {
  const double whole = std::floor(position);
  if (!(whole >= 0.0) || whole >= static_cast<double>(track.frames)) return 0.0f;
  const size_t i = 2 * static_cast<size_t>(whole);
  return track.samples[i] + track.samples[i + 1];
}

// Attacks: the energy of a block of kAttackBlock mono samples rising kAttackRise times over the
// louder of the recent blocks before it (all but the one just before, so an attack split across
// two blocks still counts; longer than half a cycle of a bass note, so its own swell is none) and
// kCycleRise times over the loudest of kAttackHistory, which spans a chord's whole cycle (the
// common period of its notes, 31 ms for a seventh chord on C3), so the crests of its own waveform
// are none either: without it a held five-note chord "attacked" 33 times in 5 s, and each grain
// put on such a crest crossed the notes out of phase. (Judged over the whole history alone, a
// hi-hat on a snare's tail fell short of the tail's louder start.) Above a floor (-60 dBFS).
// A snare over a loud pad and bass barely moves the whole band, so the same rise of the first
// difference (where the top octaves weigh most) counts too when the whole band rises
// kHighWholeRise or more, or when what the rise adds to the first difference is kHighAddedShare or
// more of the loudest block's whole energy (a loud bass swings a block's energy more than a snare
// adds to it, and the first difference leaves the bass out), or when a body follows in the low
// band (BodyFollows). A hi-hat over a kick's tail does none of these: rises of the first
// difference alone placed grains that struck the hits of a fast drum loop twice.
constexpr int32_t kAttackBlock = 64;
constexpr double kAttackRise = 4.0;  // 6 dB
constexpr double kAttackFloor = 1e-6 * kAttackBlock;
constexpr double kHighAttackFloor = 0.1 * kAttackFloor;
constexpr double kHighWholeRise = 1.6;  // 2 dB
constexpr double kHighAddedShare = 0.35;  // -4.6 dB
constexpr int32_t kRecentBlocks = 10;  // 13 ms
constexpr int32_t kAttackHistory = 32;  // 43 ms
constexpr double kCycleRise = 2.0;      // 3 dB
constexpr int32_t kAttackScanFrames = 4096;

struct BlockEnergy {
  double whole = 0.0, high = 0.0;  // of the mono sum, of its first difference
};

BlockEnergy EnergyAt(const Track& track, double from, int32_t frames = kAttackBlock) {
  const double first = std::floor(from);
  BlockEnergy e;
  float last = MonoAt(track, first - 1.0);
  const auto add = [&](float v) {
    e.whole += v * v;
    e.high += (v - last) * (v - last);
    last = v;
  };
  if (first >= 0.0 && first + frames <= static_cast<double>(track.frames)) {
    const float* s = track.samples.data() + 2 * static_cast<size_t>(first);
    for (int32_t k = 0; k < frames; ++k) add(s[2 * k] + s[2 * k + 1]);
  } else {
    for (int32_t k = 0; k < frames; ++k) add(MonoAt(track, first + k));
  }
  return e;
}

// Where an attack found in the block at `at` begins, to kOnsetStep frames: the first step of the
// block before it whose first difference's energy lies kAttackRise over the loudest earlier
// block's, per frame, and at least kOnsetShare of the loudest step's around `at`; else `at`.
// Taken at its block's start, a kick whose click began late in the block before sounded that much
// early from the older grain, which crossed out just before the block. (A pad's slope swings the
// first difference several times over within a beat: without the share, its crest came first.)
constexpr int32_t kOnsetStep = 8;
constexpr double kOnsetShare = 0.25;
double OnsetOf(const Track& track, double at, const BlockEnergy& louder) {
  constexpr int32_t kSteps = 2 * kAttackBlock / kOnsetStep;
  double high[kSteps], loudest = 0.0;
  for (int32_t k = 0; k < kSteps; ++k) {
    high[k] = EnergyAt(track, at - kAttackBlock + k * kOnsetStep, kOnsetStep).high;
    loudest = std::max(loudest, high[k]);
  }
  constexpr double kShare = static_cast<double>(kOnsetStep) / kAttackBlock;
  const double floor = std::max({kShare * kHighAttackFloor, kShare * kAttackRise * louder.high, kOnsetShare * loudest});
  for (int32_t k = 0; k < kSteps / 2; ++k)
    if (high[k] > floor) return at - kAttackBlock + k * kOnsetStep;
  return at;
}

// The band under kLowHz of the mono sum from a frame on: a Butterworth lowpass, settled over
// kLowSettle frames before it.
constexpr double kLowHz = 150.0;
constexpr int32_t kLowSettle = 256;
class LowBand {
 public:
  LowBand(const Track& track, double from) : track_(track), next_(std::floor(from) - kLowSettle) {
    DesignLowPass(filter_, kLowHz, kButterworthQ, track.sampleRate > 0 ? track.sampleRate : 48000);
    Energy(kLowSettle);
  }
  // The energy of the next `frames` frames.
  double Energy(int32_t frames) {
    double sum = 0.0;
    for (int32_t k = 0; k < frames; ++k) {
      const double y = ProcessBiquad(filter_, MonoAt(track_, next_++));
      sum += y * y;
    }
    return sum;
  }

 private:
  const Track& track_;
  double next_;
  Biquad filter_;
};

// Whether the low band over the kBodyFrames from `at` holds kBodyRise times the power of the
// loudest kBodyFrames of the kLowBefore before (longer than a beat of two low notes a semitone
// apart): a kick's body following its click. Over a pad and bass nearly as high as the body, that
// lifts neither the whole band nor its 64-frame blocks (the bass's own cycle swings them more),
// and a hi-hat over a kick's tail, whose click looks the same, lifts nothing.
constexpr int32_t kBodyFrames = 256;
constexpr int32_t kLowBefore = 8 * kBodyFrames;
constexpr double kBodyRise = 2.0;  // 3 dB
bool BodyFollows(const Track& track, double at) {
  LowBand low(track, at - kLowBefore);
  double before = 0.0;
  for (int32_t k = 0; k < kLowBefore / kBodyFrames; ++k) before = std::max(before, low.Energy(kBodyFrames));
  const double body = low.Energy(kBodyFrames);
  return body > kAttackFloor / kAttackBlock * kBodyFrames && body > kBodyRise * before;
}

// Where the first attack found in the blocks from `from` up to `to` begins (see OnsetOf); -1 when
// none is. `block`, if given, gets the start of the block it was found in.
double FirstAttack(const Track& track, double from, double to, double* block = nullptr) {
  to = std::min(to, from + kAttackScanFrames);
  BlockEnergy before[kAttackHistory];
  for (int32_t k = 0; k < kAttackHistory; ++k) before[k] = EnergyAt(track, from - (k + 1) * kAttackBlock);
  int32_t newest = 0;  // before[newest] is the block just before `at`
  for (double at = from; at < to; at += kAttackBlock) {
    const BlockEnergy e = EnergyAt(track, at);
    BlockEnergy louder, cycle;  // the loudest of the recent blocks, and of the whole history
    for (int32_t j = 1; j < kAttackHistory; ++j) {
      const BlockEnergy& b = before[(newest + j) % kAttackHistory];
      if (j < kRecentBlocks) {
        louder.whole = std::max(louder.whole, b.whole);
        louder.high = std::max(louder.high, b.high);
      }
      cycle.whole = std::max(cycle.whole, b.whole);
      cycle.high = std::max(cycle.high, b.high);
    }
    if ((e.whole > kAttackFloor && e.whole > kAttackRise * louder.whole && e.whole > kCycleRise * cycle.whole) ||
        (e.high > kHighAttackFloor && e.high > kAttackRise * louder.high && e.high > kCycleRise * cycle.high &&
         (e.whole > kHighWholeRise * louder.whole || e.high - louder.high > kHighAddedShare * louder.whole ||
          BodyFollows(track, at)))) {
      if (block) *block = at;
      return OnsetOf(track, at, louder);
    }
    newest = (newest + kAttackHistory - 1) % kAttackHistory;
    before[newest] = e;
  }
  return -1.0;
}

}  // namespace

void ResetStretch(StretchState& stretch) {
  stretch.playedAttack = -1.0;
  stretch.grainPhase[0] = kGrainFrames;
  stretch.grainPhase[1] = kGrainFrames;
  stretch.grainCounter = 0;
  stretch.spliceAt = -1;
  stretch.grainShareAcross[0] = stretch.grainShareAcross[1] = 0.0f;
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
// A grain that only its own continuation matches that well (a tone under noise: a period away it
// matches at about 0.85) ran on from the deck hop after hop until, past the search reach, it
// jumped back 10 ms at once. Past half the reach, a looser match nearer the deck serves; a chord's
// notes in another phase match far worse than that, so a chord keeps its continuation.
constexpr double kFarNearBestScore = 0.2;
constexpr int32_t kFarLag = kOverlapSearchFrames / 2;
constexpr int32_t kNoLag = INT32_MIN;
// The search over every lag given a scorer: of the coarse peaks within kNearBestScore of the best,
// the one nearest lag 0, then the best whole lag around it. The reference spans kOverlapWindow
// (21 ms): over a shorter one, a chord's notes matched alike at lags where one of them lay far
// off its phase, and the two grains crossing there cancelled it.
template <typename Scorer>
int32_t BestLag(Scorer&& score, int32_t* across = nullptr) {
  constexpr int32_t kCoarseLags = 2 * kOverlapSearchFrames / kCoarseLagStep + 1;
  double coarse[kCoarseLags];
  double best = kScoreFloor;
  for (int32_t i = 0; i < kCoarseLags; ++i) {
    coarse[i] = score(i * kCoarseLagStep - kOverlapSearchFrames);
    best = std::max(best, coarse[i]);
  }
  int32_t bestLag = 0;
  double bestScore = kScoreFloor;
  for (double share : {kNearBestScore, kFarNearBestScore}) {
    if (share != kNearBestScore && std::abs(bestLag) <= kFarLag) break;
    const double nearBest = best > 0.0 ? best * (1.0 - share) : best;
    bool found = false;
    for (int32_t i = 0; i < kCoarseLags; ++i) {
      const bool peak = (i == 0 || coarse[i] >= coarse[i - 1]) && (i + 1 == kCoarseLags || coarse[i] >= coarse[i + 1]);
      const int32_t lag = i * kCoarseLagStep - kOverlapSearchFrames;
      if (!peak || coarse[i] < nearBest) continue;
      if (!found || std::abs(lag) < std::abs(bestLag)) {
        bestLag = lag;
        bestScore = coarse[i];
        found = true;
      }
    }
  }
  // The near-best peak nearest lag 0 on the other side of it. Only a peak inside the search: at
  // its edge the score of a tone whose period is longer than the reach still rises.
  int32_t acrossLag = 0;
  double acrossScore = kScoreFloor;
  const double nearBest = best > 0.0 ? best * (1.0 - kNearBestScore) : best;
  for (int32_t i = 1; across && bestLag != 0 && i + 1 < kCoarseLags; ++i) {
    const int32_t lag = i * kCoarseLagStep - kOverlapSearchFrames;
    if (!(coarse[i] > coarse[i - 1] && coarse[i] >= coarse[i + 1]) || coarse[i] < nearBest || lag == 0 ||
        (lag > 0) == (bestLag > 0))
      continue;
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

// The read kernels: Kaiser-windowed sincs tabulated at kKernelPhases fractional offsets with the
// step to the next phase beside each value, so a read's weights are one multiply-add each; each
// phase's weights sum to 1. A read at one frame per output frame or slower takes the full band
// through kFullTaps frames (beta 7; exactly the frame at whole frames). A faster read must lose
// everything from 0.5 / step up, which would fold back into what is heard; a short kernel's wide
// transition either lets the top through or dulls the band, so it takes kReadTaps frames (beta 6,
// 61 dB down from kStopBeyondCutoff above the cutoff) with that stop band edge at 0.5 / step,
// rounded up to the next 1/24 octave of step so it never lies above.
constexpr int32_t kKernelPhases = 128;
constexpr int32_t kFullTaps = 16;
constexpr double kFullBeta = 7.0;
constexpr double kFastBeta = 6.0;
constexpr double kStopBeyondCutoff = 0.03;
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

// The Kaiser window over the taps of a read at whole + p / kKernelPhases, p = 0 .. kKernelPhases:
// the same for every cutoff, so it is worked out once.
template <int32_t kTaps>
struct KernelWindows {
  double at[kKernelPhases + 1][kTaps];
};

template <int32_t kTaps>
void BuildWindows(double beta, KernelWindows<kTaps>& windows) {
  const double atCentre = BesselI0(beta);
  for (int32_t p = 0; p <= kKernelPhases; ++p) {
    for (int32_t k = 0; k < kTaps; ++k) {
      const double edge = (k - kTapsBefore<kTaps> - static_cast<double>(p) / kKernelPhases) / (kTaps / 2);
      windows.at[p][k] = BesselI0(beta * std::sqrt(std::max(0.0, 1.0 - edge * edge))) / atCentre;
    }
  }
}

// Weights of the taps at whole - kTapsBefore .. whole + taps / 2 for a read at whole + p /
// kKernelPhases.
template <int32_t kTaps>
void KernelAt(int32_t p, double cutoff, const KernelWindows<kTaps>& windows, double* w) {
  double sum = 0.0;
  for (int32_t k = 0; k < kTaps; ++k) {
    const double x = k - kTapsBefore<kTaps> - static_cast<double>(p) / kKernelPhases;
    const double a = 2.0 * cutoff * x * std::numbers::pi;
    w[k] = 2.0 * cutoff * (std::fabs(a) < 1e-12 ? 1.0 : std::sin(a) / a) * windows.at[p][k];
    sum += w[k];
  }
  for (int32_t k = 0; k < kTaps; ++k) w[k] /= sum;
}

// exactAtWhole: a read on a whole frame is that frame (for the full band).
template <int32_t kTaps>
void Tabulate(double cutoff, const KernelWindows<kTaps>& windows, bool exactAtWhole, KernelPhase<kTaps>* phases) {
  double now[kTaps], next[kTaps];
  KernelAt<kTaps>(0, cutoff, windows, next);
  if (exactAtWhole)
    for (int32_t k = 0; k < kTaps; ++k) next[k] = k == kTapsBefore<kTaps> ? 1.0 : 0.0;
  for (int32_t p = 0; p < kKernelPhases; ++p) {
    std::copy(next, next + kTaps, now);
    KernelAt<kTaps>(p + 1, cutoff, windows, next);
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
  static KernelWindows<kFullTaps> fullWindows;
  static KernelWindows<kReadTaps> fastWindows;
  BuildWindows(kFullBeta, fullWindows);
  BuildWindows(kFastBeta, fastWindows);
  Tabulate<kFullTaps>(0.5, fullWindows, true, tables.full);
  for (int32_t c = 0; c < kFastCutoffs; ++c) {
    const double stop = 0.5 / std::exp2(static_cast<double>(c + 1) / kFastCutoffsPerOctave);
    Tabulate<kReadTaps>(stop - kStopBeyondCutoff, fastWindows, false, tables.fast[c]);
  }
  return &tables;
}

// About 3.7 MB, built on first use: a program that never reads audio doesn't pay for it. Every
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

// The kTaps weights of a read at fraction t, times gain, each twice (left and right of a frame),
// so the taps multiply the interleaved frames lane by lane.
template <int32_t kTaps>
inline void Weights(const KernelPhase<kTaps>* table, float t, float gain, float* w) {
  const float u = t * kKernelPhases;
  const int32_t p = std::clamp(static_cast<int32_t>(u), 0, kKernelPhases - 1);
  const float f = u - static_cast<float>(p);
  const KernelPhase<kTaps>& k = table[p];
  for (int32_t i = 0; i < kTaps; ++i) w[2 * i] = w[2 * i + 1] = (k.value[i] + f * k.slope[i]) * gain;
}

// Sums of w x x over 2 x kTaps interleaved samples, left and right: kLanes running sums the
// compiler keeps in vector registers (one sum per side would be a chain of dependent adds).
constexpr int32_t kLanes = 8;

template <int32_t kTaps, typename Sample>
inline void SideSums(const float* w, const Sample* x, float scale, float* o) {
  static_assert(2 * kTaps % kLanes == 0);
  float acc[kLanes] = {};
  for (int32_t k = 0; k < 2 * kTaps; k += kLanes)
    for (int32_t q = 0; q < kLanes; ++q) acc[q] += w[k + q] * static_cast<float>(x[k + q]);
  o[0] += ((acc[0] + acc[4]) + (acc[2] + acc[6])) * scale;
  o[1] += ((acc[1] + acc[5]) + (acc[3] + acc[7])) * scale;
}

// Adds the weighted taps from frame `first` (all inside the sources) of every source to o.
template <int32_t kTaps, int32_t kSources>
inline void AddTapsInside(const ReadSources& sources, int64_t first, const float* w, float* o) {
  SideSums<kTaps>(w, sources.mix + static_cast<size_t>(first) * 2, 1.0f, o);
  if constexpr (kSources == 4) {
    for (int32_t s = 0; s < 3; ++s)
      SideSums<kTaps>(w, sources.stems[s] + static_cast<size_t>(first) * 2, kStemSampleScale, o + 2 + 2 * s);
  }
}

// The same near the ends: taps outside the sources count as 0.
template <int32_t kTaps>
void AddTapsEdge(const ReadSources& sources, int64_t first, const float* w, float* o) {
  for (int32_t k = 0; k < kTaps; ++k) {
    const int64_t at = first + k;
    if (at < 0 || at >= sources.frames) continue;
    const size_t i = static_cast<size_t>(at) * 2;
    for (int32_t c = 0; c < 2; ++c) o[c] += w[2 * k] * sources.mix[i + c];
    for (int32_t s = 1; s < sources.count; ++s)
      for (int32_t c = 0; c < 2; ++c) o[2 * s + c] += w[2 * k] * sources.stems[s - 1][i + c] * kStemSampleScale;
  }
}

template <int32_t kTaps>
inline void AddReadWith(const ReadSources& sources, const KernelPhase<kTaps>* table, double position, float gain,
                        float* o) {
  const int64_t whole = static_cast<int64_t>(position);
  float w[2 * kTaps];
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
float MonoBetween(const Track& track, double position, const ReadKernel& kernel) {
  if (!(position >= 0.0) || position >= static_cast<double>(track.frames)) return 0.0f;
  ReadSources sources;
  sources.mix = track.samples.data();
  sources.frames = static_cast<int64_t>(track.frames);
  float o[2] = {0.0f, 0.0f};
  AddRead(sources, kernel, position, 1.0f, o);
  return o[0] + o[1];
}


// The second read of a grain plays its full share where both matches are near copies of the
// reference (a held tone, a vibrato), none below kLooseMatch, and in between a share growing with
// the match. A chord's notes out of phase match far below kLooseMatch, so a chord is read once.
constexpr double kCloseMatch = 0.99;
constexpr double kLooseMatch = 0.93;

// The start near `start` where the grain from there best continues the one at reference, both
// read between frames as the grains read them (weighted by a raised cosine). The search compares
// whole frames taken at floor(k x step), whose uneven spacing at a fractional step left a tone up
// to a hundredth of a cycle off; read evenly, the closeness is a sinusoid of the shift for a tone.
double RefineStart(const Track& track, double start, double reference, double step, double referenceAcross,
                   double shareAcross) {
  constexpr double kSpacing = 0.5;
  const ReadKernel kernel = KernelFor(step);
  float ref[kOverlapWindow];
  for (int32_t k = 0; k < kOverlapWindow; ++k) {
    ref[k] = MonoBetween(track, reference + k * step, kernel);
    if (shareAcross > 0.0)
      ref[k] += static_cast<float>(shareAcross * (MonoBetween(track, referenceAcross + k * step, kernel) - ref[k]));
  }
  double closeness[3];
  for (int32_t d = 0; d < 3; ++d) {
    double c = 0.0;
    for (int32_t k = 0; k < kOverlapWindow; ++k) {
      const double r = ref[k], v = MonoBetween(track, start + (d - 1) * kSpacing + k * step, kernel);
      c += kOverlapWeight[k] * (r * v + 0.5 * (r * r - v * v));
    }
    closeness[d] = c;
  }
  return start + kSpacing * SubFrameLag(closeness[0], closeness[1], closeness[2]);
}

}  // namespace

double FindBestOverlap(const Track& track, double target, double reference, double step, double earliest,
                       double* across, double* trust, double referenceAcross, double shareAcross) {
  if (!(shareAcross > 0.0 && shareAcross < 1.0 && std::isfinite(referenceAcross))) shareAcross = 0.0;
  if (across) *across = std::numeric_limits<double>::quiet_NaN();
  if (trust) *trust = 0.0;
  if (std::fabs(reference - target) < kSameStartFrames) return reference;
  if (earliest > target + kOverlapSearchFrames) return reference;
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
  const ReadKernel kernel = KernelFor(step);
  for (int32_t k = 0; k < kOverlapWindow; ++k) {
    const double at = reference - shift + k * step;
    context.reference[k] = MonoAt(track, at);
    if (shareAcross > 0.0)
      context.reference[k] += static_cast<float>(
          shareAcross * (MonoBetween(track, std::floor(at) + referenceAcross - reference, kernel) - context.reference[k]));
  }

  // The best lag's start, placed between frames.
  const auto start = [&](auto&& scoreAny, auto&& closeness) {
    const auto score = [&](int32_t l) { return target + l + 1.0 < earliest ? kScoreFloor : scoreAny(l); };
    const auto startAt = [&](int32_t lag) {
      return RefineStart(track, target + shift + lag + SubFrameLag(closeness(lag - 1), closeness(lag), closeness(lag + 1)),
                         reference, step, referenceAcross, shareAcross);
    };
    int32_t acrossLag = kNoLag;
    const int32_t lag = BestLag(score, across ? &acrossLag : nullptr);
    if (acrossLag != kNoLag) {
      // How near copies of the reference both are: the lesser score as a correlation.
      double energy = 0.0;
      for (float r : context.reference) energy += static_cast<double>(r) * r;
      const double nearness = std::min(score(lag), score(acrossLag)) / std::sqrt(kEnergyFloor + energy);
      if (nearness >= kLooseMatch) {
        *across = startAt(acrossLag);
        if (trust) *trust = std::min(1.0, (nearness - kLooseMatch) / (kCloseMatch - kLooseMatch));
      }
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
    return start([&](int32_t l) { return OverlapScore(context, l); }, closeness);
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
  return start(score, closeness);
}

namespace {

// One grain over n output frames whose taps all lie inside the sources: adds window x read of
// every source to out, and moves pos on by step per frame.
template <int32_t kTaps, int32_t kSources>
void GrainRunWith(const ReadSources& sources, const KernelPhase<kTaps>* table, double& pos, double step,
                  const float* window, float gain, int32_t n, float* out) {
  constexpr int32_t kWidth = 2 * kSources;
  for (int32_t j = 0; j < n; ++j) {
    const int64_t whole = static_cast<int64_t>(pos);
    float w[2 * kTaps];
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

constexpr float kBlendFloor = 1e-12f;       // power under which a read is taken as silent
constexpr float kLeastBlendWeight = 0.02f;  // under it a window's read is too faint to judge by

// The gain that keeps the level of two reads crossed at weights wa and wb, from their powers and
// product followed over the crossing: all of it for reads that match, 3 dB at most at the middle
// for unrelated ones (reads in opposite phase count as unrelated). Until both are heard, alike.
float CrossingGain(float pa, float pb, float pab, float wa, float wb) {
  const float both = pa * pb;
  const float r = both > kBlendFloor ? std::clamp(pab / std::sqrt(both), 0.0f, 1.0f) : 1.0f;
  const float kept = wa * wa + wb * wb + 2.0f * r * wa * wb;
  return kept > 0.0f ? std::sqrt((wa + wb) * (wa + wb) / kept) : 1.0f;
}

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
    const float gain = CrossingGain(pa, pb, pab, wa, wb);
    float* o = out + static_cast<size_t>(j) * width;
    for (int32_t k = 0; k < width; ++k) o[k] += gain * (a[k] + b[k]);
  }
  stretch.blendPowers[0] = pa;
  stretch.blendPowers[1] = pb;
  stretch.blendProduct = pab;
}

// The weights over the hop now playing of the newer grain (rising) and the older (1 minus it):
// the rising half of the window, or with a splice, 0 up to spliceAt and then a short raised cosine.
float NewerWeight(const StretchState& stretch, int32_t frame) {
  if (stretch.spliceAt < 0) return kWindow[frame];
  const int32_t into = frame - stretch.spliceAt;
  return into < 0 ? 0.0f : into >= kSpliceFrames ? 1.0f : kSpliceRamp[into];
}

// Adds both grains' next `count` frames (within the hop now playing) of every source to out and
// moves them on. A grain alone (after a reset) plays at full weight.
void RenderGrains(StretchState& stretch, const ReadSources& sources, int32_t count, float* out) {
  const int32_t newer = 1 - (stretch.activeGrain & 1), older = 1 - newer;
  const int32_t at = static_cast<int32_t>(stretch.grainCounter);
  const bool both = stretch.grainPhase[older] < kGrainFrames && stretch.grainPhase[newer] < kGrainFrames;
  const int32_t width = 2 * sources.count;
  float parts[2][kGrainHopFrames * 2 * kMaxReadSources];
  float windowAt[2][kGrainHopFrames];
  for (int32_t g = 0; g < 2; ++g) {
    const int32_t phase = stretch.grainPhase[g];
    if (phase >= kGrainFrames || phase < 0) continue;
    const int32_t n = std::min(count, kGrainFrames - phase);
    for (int32_t j = 0; j < n; ++j) {
      const float rising = both ? NewerWeight(stretch, at + j) : 1.0f;
      windowAt[g][j] = g == newer ? rising : 1.0f - rising;
    }
    float* to = out;
    if (both) {
      to = parts[g];
      std::fill(to, to + static_cast<size_t>(count) * width, 0.0f);
    }
    const double step = stretch.grainStep[g];
    const float across = stretch.grainShareAcross[g];
    for (int32_t read = 0; read < (across > 0.0f ? 2 : 1); ++read) {
      double& pos = read == 0 ? stretch.grainPos[g] : stretch.grainPosAcross[g];
      const float gain = read == 0 ? 1.0f - across : across;
      // Every tap of the run inside the sources: the branch-free loop. Positions only rise, so the
      // first and last frames bound the run (one frame of margin covers rounding of the sum).
      const double end = pos + step * n + 1.0;
      const bool inside = step >= 0.0 && pos >= kReadTaps && std::isfinite(end) &&
                          end + kReadTaps < static_cast<double>(sources.frames);
      if (inside && sources.count == 4) GrainRunInside<4>(sources, pos, step, windowAt[g], gain, n, to);
      else if (inside) GrainRunInside<1>(sources, pos, step, windowAt[g], gain, n, to);
      else GrainRunEdge(sources, pos, step, windowAt[g], gain, n, to);
    }
    stretch.grainPhase[g] = phase + n;
  }
  if (both) BlendGrains(stretch, parts, windowAt, sources.count, count, out);
}

// An attack the deck plays within this many output frames (and not within a splice, which the
// grain sounding now keeps) is played by the new grain at exactly the deck's time.
constexpr int32_t kAttackLookFrames = kGrainHopFrames + 768;
// An attack from this many frames into the hop on: one the deck comes to in the splice's length,
// left to the older grain, came out up to 2 ms off the deck in a dense loop, or twice.
constexpr int32_t kAttackLookFrom = 16;
constexpr double kSameAttackFrames = kAttackBlock;  // copies within a block of the scan are one attack
// A splice before an attack ends this many frames before it; one after it starts this many after.
constexpr int32_t kSpliceClear = 16;
constexpr int32_t kAttackKept = 2 * kAttackBlock;

// Where a new grain may start at the earliest: past the last attack a grain has played or is
// about to play, so a jump back never plays it again.
double PlayedBarrier(StretchState& stretch, const Track& track, int32_t older, double meet) {
  const double oldPos = stretch.grainPos[older], oldStep = stretch.grainStep[older];
  const double reach = kOverlapSearchFrames + kFineLagReach + 1;
  const double soon = oldPos + oldStep * (kSpliceFrames + kSpliceClear);
  if (stretch.playedAttack > soon || stretch.playedAttack < meet - 2.0 * reach) stretch.playedAttack = -1.0;
  if (oldStep > 0.0) {
    for (double from = std::max(oldPos - oldStep * stretch.grainPhase[older], meet - reach); from < soon;) {
      double block = 0.0;
      const double attack = FirstAttack(track, from, soon, &block);
      if (attack < 0.0) break;
      stretch.playedAttack = std::max(stretch.playedAttack, attack);
      from = block + kAttackBlock;
    }
  }
  // The older grain's own continuation stays open.
  return stretch.playedAttack < 0.0 ? -1e300 : std::min(stretch.playedAttack + kAttackKept, oldPos);
}

// The output frame (from now) of the first attack a grain reading from `from` at `step` plays in
// `frames` frames, and where in the track it lies; -1 when none.
double AttackIn(const Track& track, double from, double step, int32_t frames, double& where) {
  where = step > 0.0 ? FirstAttack(track, from, from + step * frames) : -1.0;
  return where < 0.0 ? -1.0 : (where - from) / step;
}

// The splice of the hop the newer grain g starts, so each attack sounds once and at full weight:
// before the first copy the grains play of an attack the newer grain holds (the newer grain plays
// it), or after one only the older grain holds (it plays it, then hands over); none without attacks.
void PlaceSplice(StretchState& stretch, const Track& track, int32_t g) {
  const int32_t older = 1 - g;
  const int32_t left = std::min<int32_t>(kGrainHopFrames, kGrainFrames - stretch.grainPhase[older]);
  double inOld = 0.0, inNew = 0.0;
  const double tOld = AttackIn(track, stretch.grainPos[older], stretch.grainStep[older], left, inOld);
  const double tNew = AttackIn(track, stretch.grainPos[g], stretch.grainStep[g], kGrainFrames, inNew);
  const bool newHolds = tNew >= 0.0 && (tOld < 0.0 || std::fabs(inNew - inOld) < kSameAttackFrames || inNew < inOld);
  double splice;
  if (newHolds) {
    const double first = tOld >= 0.0 && std::fabs(inNew - inOld) < kSameAttackFrames ? std::min(tOld, tNew) : tNew;
    if (first >= left) return;
    splice = first - kSpliceFrames - kSpliceClear;
  } else if (tOld >= 0.0) {
    splice = tOld + kAttackKept;
  } else {
    return;
  }
  stretch.spliceAt = std::clamp(static_cast<int32_t>(splice), 0, left - kSpliceFrames);
}

// A grain placed on an attack crosses from the older grain a little before the attack, over the
// sound under it (a held tone, a pad). Moved by up to kAttackAlignFrames to where that sound best
// continues the older grain, the splice keeps the tone's level instead of crossing two reads of it
// out of phase; the attack then sounds at most that far off the deck's time.
constexpr int32_t kAttackAlignFrames = 12;
constexpr int32_t kAttackAlignSpan = 256;
constexpr double kQuietUnderAttack = 1e-3;  // -30 dB
double AlignOnAttack(const StretchState& stretch, const Track& track, int32_t older, double start, double pitch,
                     double attackAt, double earliest) {
  const int32_t left = std::min<int32_t>(kGrainHopFrames, kGrainFrames - stretch.grainPhase[older]);
  const int32_t end = std::min(static_cast<int32_t>(attackAt) - kSpliceClear, left);
  const int32_t begin = std::max(0, end - kAttackAlignSpan);
  if (end - begin < kSpliceFrames) return start;
  const double oldPos = stretch.grainPos[older], oldStep = stretch.grainStep[older];
  float ref[kAttackAlignSpan];
  for (int32_t t = begin; t < end; ++t) ref[t - begin] = MonoAt(track, oldPos + oldStep * t);
  // The sound under the splice is what lasts through it: the quietest of its blocks, so a hit
  // inside the span (the older grain's copy of a click) is not taken for a held tone.
  double under = std::numeric_limits<double>::infinity(), hit = 0.0;
  for (int32_t b = begin; b + kAttackBlock <= end || b == begin; b += kAttackBlock) {
    const int32_t stop = std::min(end, b + kAttackBlock);
    double e = 0.0;
    for (int32_t t = b; t < stop; ++t) e += static_cast<double>(ref[t - begin]) * ref[t - begin];
    under = std::min(under, e / (stop - b));
  }
  for (int32_t k = 0; k < kAttackBlock; ++k) {
    const double v = MonoAt(track, start + pitch * (attackAt + k));
    hit += v * v;
  }
  // Near silence under the splice (a click, a drum alone) crosses inaudibly anywhere: a lag its
  // noise picks would only move the attack off the deck's time.
  if (under < kQuietUnderAttack * hit / kAttackBlock) return start;
  int32_t bestLag = 0;
  double bestScore = kScoreFloor;
  for (int32_t lag = -kAttackAlignFrames; lag <= kAttackAlignFrames; ++lag) {
    if (start + lag < earliest) continue;
    double p = 0.0, e = 0.0;
    for (int32_t t = begin; t < end; ++t) {
      const double v = MonoAt(track, start + lag + pitch * t);
      p += ref[t - begin] * v;
      e += v * v;
    }
    const double value = p / std::sqrt(kEnergyFloor + e);
    if (BetterLag(value, lag, bestScore, bestLag)) {
      bestScore = value;
      bestLag = lag;
    }
  }
  return start + bestLag;
}

// Plans the grain due at a hop: on the deck's next attack, or the best continuation of the older
// grain near where the deck is at the grain's middle.
void PlanGrain(StretchState& stretch, const Track& track, double position, double pitch, double speed) {
  const int32_t g = stretch.activeGrain & 1, older = 1 - g;
  stretch.activeGrain = older;
  stretch.spliceAt = -1;
  stretch.grainShareAcross[g] = 0.0f;
  double start = position;
  const bool overlapping = stretch.grainPhase[older] < kGrainFrames;
  if (overlapping) {
    // Where the grain's middle, its loudest, plays what the deck plays then: started at the deck
    // position, a grain would sound up to a hop behind a faster deck (ahead of a slower one).
    const double meet = position + (speed - pitch) * (kGrainFrames / 2);
    const double earliest = PlayedBarrier(stretch, track, older, meet);
    const double attack = speed > 0.0 && pitch > 0.0
                              ? FirstAttack(track, position + speed * kAttackLookFrom,
                                            position + speed * kAttackLookFrames)
                              : -1.0;
    const double onAttack = attack - pitch * (attack - position) / speed;
    if (attack >= 0.0 && onAttack >= earliest) {
      start = AlignOnAttack(stretch, track, older, onAttack, pitch, (attack - position) / speed, earliest);
    } else {
      double across = 0.0, trust = 0.0;
      start = FindBestOverlap(track, meet, stretch.grainPos[older], stretch.grainStep[older], earliest, &across, &trust,
                              stretch.grainPosAcross[older], stretch.grainShareAcross[older]);
      // A match lies up to half a period from the deck, so a grain played a vibrato that much early
      // or late, off pitch by its slope times that, differently at every grain. Mixed by nearness
      // with the match across the deck, where both are near copies, it plays where the deck is.
      // Not over an attack, which would sound twice.
      const double offset = start - meet, acrossOffset = across - meet;
      if (offset * acrossOffset < 0.0 && trust > 0.0 &&
          FirstAttack(track, std::min(start, across), std::max(start, across) + pitch * kGrainFrames) < 0.0) {
        stretch.grainPosAcross[g] = across;
        stretch.grainShareAcross[g] = static_cast<float>(trust * offset / (offset - acrossOffset));
      } else if (start == stretch.grainPos[older]) {
        // The older grain continued as it is: its mix too.
        stretch.grainPosAcross[g] = stretch.grainPosAcross[older];
        stretch.grainShareAcross[g] = stretch.grainShareAcross[older];
      }
    }
  }
  stretch.grainPos[g] = start;
  stretch.grainStep[g] = pitch;
  stretch.grainPhase[g] = 0;
  if (overlapping) PlaceSplice(stretch, track, g);
}

// Held tone: the vocoder is heard where the track is steady over all its windows reach (a chord,
// a pad, a held note), as the grains' crossings may sum a chord's note out of phase; the grains
// play the rest (attacks, a voice, vibrato), which the vocoder's long windows would smear.
// Steady: looks at the track a hop apart differ by under kSteadyUnlike nepers on average (a voice,
// speech and real music differ by 1.4 and more; a pad whose partials beat, by up to 1.0), and no
// octave rises kSteadyRise times within a look's length (a hit under a loud pad rises far more).
// Once heard, the vocoder stays while the looks differ by under kStayUnlike: a pad's beating
// reached 1.0 for a single hop now and then, and each crossing away and back dipped a note 5 dB.
constexpr double kSteadyUnlike = 1.0;
constexpr double kStayUnlike = 1.2;
constexpr double kSteadyRise = 16.0;  // 12 dB
static_assert(VocoderState::kJudged == kGrainFrames);  // looks are weighed by the grains' window

// The log magnitude spectrum of the mix around `middle`, read at `pitch`, as look number `look`.
// Looks ahead come through the stream the windows read; one `behind` it is read on its own.
// The mix's mono stream frames [from, to) into v.behind, reading only those not kept (looks behind
// a reset step back a hop at a time, so a look reads a hop's worth rather than a whole look).
void ReadBehind(VocoderState& v, const ReadSources& sources, double pitch, int64_t from, int64_t to) {
  constexpr int64_t size = VocoderState::kBehindFrames;
  if (to > v.behindEnd || to < v.behindBegin || to - from > size) v.behindBegin = v.behindEnd = to;
  ReadSources mix = sources;
  mix.count = 1;
  for (int64_t m = std::min(v.behindBegin, to) - 1; m >= from; --m) {
    float f[2];
    ReadSourcesAt(mix, v.origin + pitch * static_cast<double>(m), f, pitch);
    v.behind[static_cast<size_t>(m & (size - 1))] = f[0] + f[1];
  }
  v.behindBegin = std::min(v.behindBegin, from);
  v.behindEnd = std::min(v.behindEnd, v.behindBegin + size);
}

void LookAt(VocoderState& v, const ReadSources& sources, double middle, double pitch, int64_t look, bool behind) {
  constexpr int32_t n = VocoderState::kJudged;
  static_assert((VocoderState::kBehindFrames & (VocoderState::kBehindFrames - 1)) == 0);
  const float* w = StretchWindow();  // sin^2 over kGrainFrames = n
  const int64_t first = StreamFrameAt(v, middle - pitch * (n / 2), pitch);
  if (behind) ReadBehind(v, sources, pitch, first, first + n);
  else ReadStream(v, sources, pitch, first, first + n);
  for (int32_t i = 0; i < n; ++i) {
    const float* f = StreamFrame(v, first + i);
    v.ja[i] = (behind ? v.behind[static_cast<size_t>((first + i) & (VocoderState::kBehindFrames - 1))] : f[0] + f[1]) * w[i];
    v.jb[i] = 0.0f;
  }
  AnalysisFft(v.ja.data(), v.jb.data(), n);
  float* out = v.logSpectra.data() + static_cast<size_t>(look % VocoderState::kLooks) * (n / 2);
  float* bands = v.bandPowers.data() + static_cast<size_t>(look % VocoderState::kLooks) * VocoderState::kBandStride;
  std::fill(bands, bands + VocoderState::kBandStride, 0.0f);
  for (int32_t k = 0; k < n / 2 + 1; ++k) v.jb[k] = v.ja[k] * v.ja[k] + v.jb[k] * v.jb[k];  // powers
  out[0] = -30.0f;
  for (int32_t k = 1; k < n / 2; ++k) {
    const float power = v.jb[k];
    out[k] = 0.5f * std::log(power + 1e-12f);
    const int32_t band = std::bit_width(static_cast<uint32_t>(k)) - 1;
    bands[band] += power;
    bands[VocoderState::kBands] += power;
    bands[VocoderState::kBands + 1 + band] += std::max({v.jb[k - 1], power, v.jb[k + 1]});
  }
}

// The most any octave rose over the looks from `oldest` to `newest` (as a power ratio): to each
// look from the quietest it was over the kRiseLooks before (about a look's length of track),
// counting an octave only where it holds a thousandth of that look's power. A hit rises within a
// look; a pad swelling in over a second and a half rises 2 dB in that time, where over the whole
// span it rose 12 and kept the chord on the grains.
constexpr int64_t kRiseLooks = 8;
double LargestRise(const VocoderState& v, int64_t oldest, int64_t newest) {
  constexpr int32_t stride = VocoderState::kBandStride, wide = VocoderState::kBands + 1;
  double rise = 1.0;
  for (int64_t i = oldest + 1; i <= newest; ++i) {
    const float* look = v.bandPowers.data() + static_cast<size_t>(i % VocoderState::kLooks) * stride;
    for (int32_t b = 0; b < VocoderState::kBands; ++b) {
      if (!(look[b] > 1e-3f * look[VocoderState::kBands])) continue;
      double quietest = std::numeric_limits<double>::infinity();
      for (int64_t j = std::max(oldest, i - kRiseLooks); j < i; ++j)
        quietest = std::min(quietest, v.bandPowers[static_cast<size_t>(j % VocoderState::kLooks) * stride + wide + b] + 1e-12);
      rise = std::max(rise, (look[b] + 1e-12) / quietest);
    }
  }
  return rise;
}

// How unlike two looks are: the mean difference of their logs (nepers), level taken out, over the
// bins either holds within 30 dB of its loudest, each floored 40 dB under it.
double LookDistance(const float* a, const float* b) {
  constexpr int32_t bins = VocoderState::kJudged / 2;
  float peakA = -30.0f, peakB = -30.0f;
  for (int32_t k = 1; k < bins; ++k) peakA = std::max(peakA, a[k]), peakB = std::max(peakB, b[k]);
  const float level = peakB - peakA;
  const float heard = peakA - 3.45f, floor = peakA - 4.6f;
  double off = 0.0;
  int32_t counted = 0;
  for (int32_t k = 1; k < bins; ++k) {
    const float x = a[k], y = b[k] - level;
    if (std::max(x, y) < heard) continue;
    off += std::fabs(std::max(x, floor) - std::max(y, floor));
    ++counted;
  }
  return counted > 0 ? off / counted : 0.0;
}

void JudgeHeldTone(VocoderState& v, const ReadSources& sources, int64_t now, double deckNow, double pitch,
                   double speed, double grainAt) {
  // A window sounding within the next hop reads from reach before the deck to reach after it.
  const double reach = (speed + pitch) * (kVocoderFrames / 2) + speed * kVocoderHop;
  const double apart = speed * kVocoderHop;
  const int64_t span = std::min<int64_t>(VocoderState::kLooks - 1, static_cast<int64_t>(std::ceil(2.0 * reach / apart)));
  // Look n lies n - kFirstLook hops after the reset's first. After a reset the span behind it is
  // looked at too, kLooksBehindPerHop a hop besides the new one: all at once would cost one block
  // dearly; one a hop kept a chord on the grains 0.26 s after a seek, where four take 0.2 s (then
  // the vocoder's own windows are what it waits for).
  constexpr int64_t kFirstLook = VocoderState::kLooks;
  constexpr int32_t kLooksBehindPerHop = 4;
  if (v.looks == 0) v.looks = v.earliestLook = kFirstLook;
  LookAt(v, sources, deckNow + reach, pitch, v.looks++, false);
  const int64_t newestLook = v.looks - 1;
  for (int32_t n = 0; n < kLooksBehindPerHop && newestLook - v.earliestLook < span; ++n) {
    --v.earliestLook;
    LookAt(v, sources, deckNow + reach - apart * static_cast<double>(newestLook - v.earliestLook), pitch, v.earliestLook,
           true);
  }
  // The newest look against every one over the span: a change within it is caught when its far
  // side arrives, and counts until it leaves. Over the span's newer half, it says what comes.
  constexpr int32_t half = VocoderState::kJudged / 2;
  const float* newest = v.logSpectra.data() + static_cast<size_t>(newestLook % VocoderState::kLooks) * half;
  double worst = 0.0, worstSoon = 0.0;
  for (int64_t i = 1; i <= span && newestLook - i >= v.earliestLook; ++i) {
    const float* older = v.logSpectra.data() + static_cast<size_t>((newestLook - i) % VocoderState::kLooks) * half;
    worst = std::max(worst, LookDistance(older, newest));
    if (i <= span / 2) worstSoon = worst;
  }
  const int64_t held = newestLook - v.earliestLook;  // hops of looks behind the newest
  const double rise = LargestRise(v, std::max(v.earliestLook, newestLook - span), newestLook);
  const double riseSoon = LargestRise(v, std::max(v.earliestLook, newestLook - span / 2), newestLook);
  const bool steadySoon = held >= span / 2 && worstSoon < kSteadyUnlike && riseSoon < kSteadyRise;
  const bool steady = held >= span && worst < (v.target > 0.0f ? kStayUnlike : kSteadyUnlike) && rise < kSteadyRise;
  if (steadySoon) StartVocoder(v, grainAt);
  else if (!steady && v.share == 0.0f) StopVocoder(v);
  v.target = steady && v.running && now >= v.warmAt ? 1.0f : 0.0f;
}

// Blends the vocoder's rendering of the same frames into `out` (the grains'), as judged.
void MixHeldTone(VocoderState& v, const ReadSources& sources, double position, double pitch, double speed,
                 double grainAt, int32_t outputRate, int32_t count, float* out) {
  // Scratching back, or numbers no deck plays at: the grains alone.
  if (!(pitch > 0.0 && speed > 0.0 && pitch < kReadTaps && speed < kReadTaps && std::isfinite(position))) {
    ResetVocoder(v);
    return;
  }
  const int32_t width = 2 * sources.count;
  const int64_t first = v.given;
  VocoderBlock(v, sources, position, pitch, speed, count, v.block.data());
  constexpr float kShareStep = 1.0f / kVocoderHop;
  const float rate = static_cast<float>(outputRate > 0 ? outputRate : 48000);
  const float follow = 1.0f - std::exp(-1000.0f / rate);
  for (int32_t j = 0; j < count; ++j) {
    const int64_t t = first + j;
    if (t % kVocoderHop == 0) {
      JudgeHeldTone(v, sources, t, position + speed * j, pitch, speed, grainAt);
      if (v.target != v.share && (v.share == 0.0f || v.share == 1.0f)) v.crossPowers[0] = v.crossPowers[1] = v.crossPowers[2] = 0.0f;
    }
    v.share = v.target > v.share ? std::min(v.target, v.share + kShareStep) : std::max(v.target, v.share - kShareStep);
    float* o = out + static_cast<size_t>(j) * width;
    const float* p = v.block.data() + static_cast<size_t>(j) * width;
    if (v.share == 0.0f) continue;
    if (v.share == 1.0f) {
      std::copy(p, p + width, o);
      continue;
    }
    // A crossing between two renderings of one sound that need not be in phase: its level kept as
    // the grains' crossings keep theirs.
    float* c = v.crossPowers.data();
    c[0] += follow * (o[0] * o[0] + o[1] * o[1] - c[0]);
    c[1] += follow * (p[0] * p[0] + p[1] * p[1] - c[1]);
    c[2] += follow * (o[0] * p[0] + o[1] * p[1] - c[2]);
    const float gain = CrossingGain(c[0], c[1], c[2], 1.0f - v.share, v.share);
    for (int32_t k = 0; k < width; ++k) o[k] = gain * (o[k] + v.share * (p[k] - o[k]));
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
  PlanGrain(stretch, track, position, pitch, speed);
}

void StretchBlock(StretchState& stretch, const Track& track, const ReadSources& sources, double position,
                  double pitch, double speed, int32_t count, float* out, float* gains) {
  const int32_t width = 2 * sources.count;
  std::fill(out, out + static_cast<size_t>(std::max(count, 0)) * width, 0.0f);
  if (count <= 0) return;
  if (gains) std::fill(gains, gains + 2 * static_cast<size_t>(count), 1.0f);
  const bool fresh = stretch.grainCounter == 0 && stretch.grainPhase[0] >= kGrainFrames &&
                     stretch.grainPhase[1] >= kGrainFrames;
  if (stretch.grainCounter == 0) StartStretchGrain(stretch, track, position, pitch, speed);
  RenderGrains(stretch, sources, count, out);
  if (stretch.vocoder) {
    if (fresh) ResetVocoder(*stretch.vocoder);
    // Where the grain now rising reads at the block's end: a vocoder starting now takes its
    // phases from there, so its crossing over meets what the grains carry on in phase.
    const int32_t newer = 1 - (stretch.activeGrain & 1);
    MixHeldTone(*stretch.vocoder, sources, position, pitch, speed, stretch.grainPos[newer], stretch.outputRate, count,
                out);
  }
  stretch.grainCounter = (stretch.grainCounter + static_cast<uint32_t>(count)) % kGrainHopFrames;
}
