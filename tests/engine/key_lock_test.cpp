#include "engine/key_lock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <tuple>
#include <vector>

#include "engine/analysis.h"
#include "engine/phase_vocoder.h"

namespace {

constexpr int kRate = 48000;

// A stereo track of sine sections: {frequency, seconds} each, amplitude 0.5.
Track ToneTrack(std::initializer_list<std::pair<double, double>> sections) {
  Track t;
  t.sampleRate = kRate;
  double phase = 0.0;
  for (auto [hz, seconds] : sections) {
    for (int i = 0; i < static_cast<int>(seconds * kRate); ++i) {
      const float v = 0.5f * static_cast<float>(std::sin(phase));
      t.samples.push_back(v);
      t.samples.push_back(v);
      phase += 2.0 * std::numbers::pi * hz / kRate;
    }
  }
  t.frames = t.samples.size() / 2;
  return t;
}

// Four seconds of sample(frame, white noise in [-1, 1) from seed) on both sides.
template <typename Sample>
Track NoiseTrack(uint32_t seed, Sample sample) {
  Track t;
  t.sampleRate = kRate;
  for (int i = 0; i < 4 * kRate; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const float v = static_cast<float>(sample(i, static_cast<double>(seed >> 8) / (1 << 23) - 1.0));
    t.samples.push_back(v);
    t.samples.push_back(v);
  }
  t.frames = t.samples.size() / 2;
  return t;
}

ReadSources MixOf(const Track& t) {
  ReadSources sources;
  sources.mix = t.samples.data();
  sources.frames = static_cast<int64_t>(t.frames);
  return sources;
}

// Plays the track through the stretcher like the deck render, held tone's vocoder and all: the
// position moves by `speed` per output frame, grains read at `pitch`; returns the left channel.
std::vector<float> Play(const Track& t, double speed, double pitch, int frames) {
  StretchState stretch;
  ResetStretch(stretch);
  const auto vocoder = std::make_unique<VocoderState>();
  ResetVocoder(*vocoder);
  stretch.vocoder = vocoder.get();
  const ReadSources sources = MixOf(t);
  std::vector<float> out(frames), run(2 * kGrainHopFrames);
  double position = 0.0;
  for (int i = 0; i < frames;) {
    const int count = std::min({StretchRunLength(stretch), frames - i, 480 - i % 480});
    StretchBlock(stretch, t, sources, position, pitch, speed, count, run.data());
    for (int j = 0; j < count; ++j) out[i + j] = run[2 * j];
    position += speed * count;
    i += count;
  }
  return out;
}

// A hit's onset: the first frame where the 1 ms power of the first difference (its click or
// noise, over a pad and bass) reaches half its peak within 30 ms of `from`.
int HitOnset(const std::vector<float>& s, int from) {
  const int span = kRate / 1000, reach = 3 * kRate / 100;
  std::vector<double> power;
  for (int i = std::max(from, span); i < std::min<int>(from + reach, static_cast<int>(s.size())); ++i) {
    double p = 0.0;
    for (int k = i - span + 1; k <= i; ++k) p += (s[k] - s[k - 1]) * (s[k] - s[k - 1]);
    power.push_back(p);
  }
  const double peak = power.empty() ? 0.0 : *std::max_element(power.begin(), power.end());
  for (size_t i = 0; i < power.size(); ++i)
    if (power[i] >= peak / 2.0) return std::max(from, span) + static_cast<int>(i);
  return from + reach;
}

// The worst offset (output frames) of a key-locked hit's onset from the unlocked deck's.
double WorstHitOffset(const Track& t, const std::vector<int>& hits, double speed, double pitch) {
  std::vector<float> source(t.frames);
  for (size_t i = 0; i < t.frames; ++i) source[i] = t.samples[2 * i];
  const std::vector<float> out = Play(t, speed, pitch, static_cast<int>(t.frames / speed) - kGrainFrames);
  double worst = 0.0;
  for (int at : hits) {
    const double unlocked = HitOnset(source, at - kRate / 100) / speed;
    if (unlocked > static_cast<double>(out.size()) - kRate / 10) break;
    worst = std::max(worst, std::fabs(HitOnset(out, static_cast<int>(unlocked) - kRate / 100) - unlocked));
  }
  return worst;
}

// Frequency from upward zero crossings (interpolated) over [from, to) output frames.
double Frequency(const std::vector<float>& s, int from, int to) {
  double first = -1.0, last = -1.0;
  int crossings = 0;
  for (int i = from + 1; i < to; ++i) {
    if (s[i - 1] < 0.0f && s[i] >= 0.0f) {
      const double at = i - 1 + s[i - 1] / (s[i - 1] - s[i]);
      if (first < 0.0) first = at;
      last = at;
      ++crossings;
    }
  }
  return crossings < 2 ? 0.0 : (crossings - 1) * kRate / (last - first);
}

// The residual of the best sine at hz over x against that sine, in dB.
double SineResidualDb(const std::vector<float>& x, size_t from, size_t to, double hz, double rate) {
  double cc = 0, ss = 0, cs = 0, cy = 0, sy = 0, yy = 0;
  for (size_t i = from; i < to; ++i) {
    const double a = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate, c = std::cos(a), s = std::sin(a);
    cc += c * c, ss += s * s, cs += c * s, cy += c * x[i], sy += s * x[i], yy += static_cast<double>(x[i]) * x[i];
  }
  const double det = cc * ss - cs * cs, p = (ss * cy - cs * sy) / det, q = (cc * sy - cs * cy) / det;
  const double fitted = p * cy + q * sy;
  return 10.0 * std::log10(std::max(yy - fitted, 1e-30) / fitted);
}

}  // namespace

TEST(StretchWindow, RisesFromZeroAndOverlappingHalvesSumToOne) {
  const float* w = StretchWindow();
  EXPECT_EQ(w[0], 0.0f);
  EXPECT_NEAR(w[kGrainFrames / 2], 1.0f, 1e-7);
  for (int i = 0; i < kGrainFrames / 2; ++i) ASSERT_NEAR(w[i] + w[i + kGrainFrames / 2], 1.0f, 1e-6) << i;
}

TEST(Stretch, FirstGrainAfterAResetStartsExactlyAtThePosition) {
  const Track t = ToneTrack({{440, 0.5}});
  StretchState stretch;
  stretch.grainPos[1] = 9999.0;
  ResetStretch(stretch);
  float frame[2];
  StretchBlock(stretch, t, MixOf(t), 1234.25, 1.5, 1.0, 1, frame);
  const int g = 1 - stretch.activeGrain;
  EXPECT_DOUBLE_EQ(stretch.grainPos[g], 1234.25 + 1.5);  // started there, then read once
  EXPECT_EQ(stretch.grainPhase[g], 1);
  EXPECT_EQ(stretch.grainPhase[1 - g], kGrainFrames);
  // At full weight from the first frame: a start, seek or loop wrap is not faded in over a hop.
  float read[2];
  ReadSourcesAt(MixOf(t), 1234.25, read, 1.5);
  EXPECT_NEAR(frame[0], read[0], 1e-6);
  EXPECT_GT(std::fabs(frame[0]), 0.01f);
}

TEST(Stretch, UnitSpeedAndPitchReproduceTheTrack) {
  const Track t = ToneTrack({{440, 0.3}, {1000, 0.3}});
  const std::vector<float> out = Play(t, 1.0, 1.0, static_cast<int>(t.frames));
  // From the first frame: the first grain plays at full weight, then the two windows sum to 1
  // over the same source frames.
  for (size_t i = 0; i < t.frames; ++i) ASSERT_NEAR(out[i], t.samples[2 * i], 1e-5) << i;
}

TEST(Stretch, KeyLockKeepsThePitchWhileThePositionRunsFaster) {
  // 440 Hz until 1.1 s of the track, then 660 Hz. At 1.08x the change is heard near 1.02 s.
  const Track t = ToneTrack({{440, 1.1}, {660, 1.0}});
  const std::vector<float> fast = Play(t, 1.08, 1.0, static_cast<int>(1.3 * kRate));
  EXPECT_NEAR(Frequency(fast, static_cast<int>(0.2 * kRate), static_cast<int>(0.95 * kRate)), 440.0, 2.0);
  EXPECT_NEAR(Frequency(fast, static_cast<int>(1.05 * kRate), static_cast<int>(1.3 * kRate)), 660.0, 3.0);
  // At unit speed the same stretch of output still holds 440 Hz for 50 ms.
  const std::vector<float> normal = Play(t, 1.0, 1.0, static_cast<int>(1.3 * kRate));
  EXPECT_NEAR(Frequency(normal, static_cast<int>(1.05 * kRate), static_cast<int>(1.09 * kRate)), 440.0, 3.0);
}

// A steady tone comes out as one unbroken sine at any tempo: each grain continues the last to the
// sample. Read at 10 ms steps, its phase against a 1 kHz clock holds still; a start a frame off
// (7.5 degrees at 1 kHz) stepped it at every grain, 25-35 dB of sidebands.
TEST(Stretch, AKeyLockedToneKeepsItsPhaseAcrossGrains) {
  const Track t = ToneTrack({{1000, 4.0}});
  for (double speed : {0.92, 1.03, 1.08, 1.16}) {
    const std::vector<float> out = Play(t, speed, 1.0, 3 * kRate);
    double lowest = 1e9, highest = -1e9;
    for (int from = kRate / 2; from + 480 <= 3 * kRate; from += 480) {
      double re = 0.0, im = 0.0;
      for (int n = from; n < from + 480; ++n) {
        const double w = 2.0 * std::numbers::pi * 1000.0 * n / kRate;
        re += out[n] * std::cos(w), im -= out[n] * std::sin(w);
      }
      const double degrees = std::atan2(im, re) * 180.0 / std::numbers::pi;
      lowest = std::min(lowest, degrees), highest = std::max(highest, degrees);
    }
    EXPECT_LT(highest - lowest, 1.0) << "speed " << speed;
  }
}

TEST(Stretch, TwelveSemitonesUpDoublesTheFrequencyAtUnitSpeed) {
  const Track t = ToneTrack({{440, 2.0}});
  const std::vector<float> out = Play(t, 1.0, 2.0, kRate);
  EXPECT_NEAR(Frequency(out, static_cast<int>(0.1 * kRate), kRate), 880.0, 4.0);
  double peak = 0.0;
  for (int i = kRate / 10; i < kRate; ++i) peak = std::max(peak, static_cast<double>(std::fabs(out[i])));
  EXPECT_NEAR(peak, 0.5, 0.05);  // aligned grains add up without cancelling
}

TEST(Stretch, GrainsPastTheEndAreSilent) {
  const Track t = ToneTrack({{440, 0.1}});
  const std::vector<float> out = Play(t, 1.0, 1.0, static_cast<int>(t.frames) + 6000);
  for (size_t i = t.frames + 2; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
}

// Onsets after silence land where the unlocked deck plays them: the alignment in silence (every
// score 0) keeps the grain where it meets the deck instead of the first lag tried, 400 frames
// early, and a grain meets the deck at its middle rather than at its start.
TEST(Stretch, KeyLockedOnsetsAfterSilenceLandWithinAMillisecondOfTheUnlockedDeck) {
  // Digital silence with a 10 ms burst of 2 kHz at each onset.
  const std::vector<double> onsets = {14400, 32640, 46560, 67200};
  Track t;
  t.sampleRate = kRate;
  t.frames = 80000;
  t.samples.assign(2 * t.frames, 0.0f);
  for (double onset : onsets)
    for (int i = 0; i < kRate / 100; ++i)
      t.samples[2 * (static_cast<size_t>(onset) + i)] = t.samples[2 * (static_cast<size_t>(onset) + i) + 1] =
          0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 2000.0 * i / kRate));
  EXPECT_DOUBLE_EQ(FindBestOverlap(t, 5000.0, 6000.0, 1.0), 5000.0);
  constexpr float kHeard = 0.05f;
  for (double speed : {1.08, 0.92}) {
    const std::vector<float> out = Play(t, speed, 1.0, static_cast<int>(t.frames / speed) - 2048);
    double sum = 0.0, worst = 0.0;
    for (double onset : onsets) {
      const double unlocked = onset / speed;
      int heard = static_cast<int>(unlocked) - 2000;
      while (heard < static_cast<int>(out.size()) && std::abs(out[heard]) < kHeard) ++heard;
      // The unlocked deck crosses the same level about as many frames into the burst.
      int into = 0;
      while (std::abs(t.samples[2 * (static_cast<size_t>(onset) + into)]) < kHeard) ++into;
      const double offset = heard - (unlocked + into / speed);
      sum += offset;
      worst = std::max(worst, std::abs(offset));
    }
    // A grain's window spreads an onset over its hop: one may land up to 1.5 ms off, their mean within 1 ms.
    EXPECT_LT(std::abs(sum / onsets.size()) * 1000.0 / kRate, 1.0) << "speed " << speed;
    EXPECT_LT(worst * 1000.0 / kRate, 1.5) << "speed " << speed;
  }
}

// Attacks in the output: 2 ms RMS levels every 0.5 ms; an attack is a rise of 6 dB within 3 ms.
// Returns the output frame and peak level (over the next 10 ms) of each, 5 ms apart at least.
std::vector<std::pair<int, double>> Attacks(const std::vector<float>& out) {
  constexpr int kWindow = kRate / 500, kHop = kRate / 2000, kRise = 6;
  std::vector<double> level;
  for (size_t at = 0; at + kWindow < out.size(); at += kHop) {
    double sum = 0.0;
    for (int i = 0; i < kWindow; ++i) sum += out[at + i] * out[at + i];
    level.push_back(std::sqrt(sum / kWindow) + 1e-6);
  }
  std::vector<std::pair<int, double>> attacks;
  for (size_t i = kRise; i < level.size(); ++i) {
    if (level[i] < 2.0 * level[i - kRise] || level[i] < 0.05) continue;
    const int frame = static_cast<int>(i) * kHop;
    if (!attacks.empty() && frame - attacks.back().first < kRate / 200) continue;
    double peak = 0.0;
    for (size_t k = i; k < std::min(level.size(), i + 20); ++k) peak = std::max(peak, level[k]);
    attacks.emplace_back(frame, peak);
  }
  return attacks;
}

// A drum hit comes out once: no second attack within 12 dB of it inside 50 ms, at any tempo or
// key shift, wherever the hit falls in the grains. Hits are decaying noise bursts over a quiet
// bass note (-32 dBFS).
TEST(Stretch, KeyLockedHitsComeOutOnce) {
  Track t;
  t.sampleRate = kRate;
  t.frames = 30 * kRate / 4;
  t.samples.assign(2 * t.frames, 0.0f);
  for (size_t i = 0; i < t.frames; ++i)
    t.samples[2 * i] = t.samples[2 * i + 1] = 0.025f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 110.0 * i / kRate));
  uint32_t noise = 12345;
  std::vector<int> hits;
  for (int at = kRate / 10; at + kRate / 4 < static_cast<int>(t.frames); at += kRate / 4 + 173) hits.push_back(at);
  for (int hit : hits) {
    for (int i = 0; i < kRate / 5; ++i) {
      noise = noise * 1664525u + 1013904223u;
      const float white = static_cast<float>(noise >> 8) / static_cast<float>(1 << 24) - 0.5f;
      const float v = white * static_cast<float>(std::exp(-i / (0.03 * kRate)));
      t.samples[2 * (hit + i)] += v;
      t.samples[2 * (hit + i) + 1] += v;
    }
  }
  const double shift = std::pow(2.0, 2.0 / 12.0);
  // The track also as a 48 kHz file on a 44.1 kHz device: the grains then read 1.088 frames a frame
  // (the output is read as if at 48 kHz, its windows 9 % longer).
  for (auto [tempo, shifted, ratio] : {std::tuple{0.92, 1.0, 1.0}, {1.08, 1.0, 1.0}, {1.16, 1.0, 1.0}, {1.0, shift, 1.0},
                                       {0.92, 1.0, kRate / 44100.0}, {1.08, 1.0, kRate / 44100.0},
                                       {1.16, 1.0, kRate / 44100.0}, {1.0, shift, kRate / 44100.0}}) {
    const double speed = tempo * ratio, pitch = shifted * ratio;
    const std::vector<float> out = Play(t, speed, pitch, static_cast<int>(t.frames / speed) - 2048);
    const auto attacks = Attacks(out);
    int doubled = 0;
    for (size_t a = 1; a < attacks.size(); ++a) {
      const auto [first, firstPeak] = attacks[a - 1];
      const auto [second, secondPeak] = attacks[a];
      if (second - first < kRate / 20 && secondPeak > firstPeak / 4.0) ++doubled;
    }
    EXPECT_EQ(doubled, 0) << "speed " << speed << ", pitch " << pitch << ": " << attacks.size() << " attacks";
    EXPECT_GE(attacks.size(), hits.size() * 9 / 10) << "speed " << speed << ", pitch " << pitch;
  }
}

// A dense loop: every 125 ms (give or take) a tom (800 Hz and noise), a snare or a hat (noise),
// each on the tail of the last. Each key-locked attack lands within 1.5 ms of where the
// unlocked deck plays it (the source's own attack at the tempo), and none comes out twice.
TEST(Stretch, KeyLockedOnsetsInADenseLoopLandWhereTheUnlockedDeckPlaysThem) {
  Track t;
  t.sampleRate = kRate;
  t.frames = 6 * kRate;
  t.samples.assign(2 * t.frames, 0.0f);
  uint32_t noise = 777;
  std::vector<int> hits;
  for (int i = 0, at = kRate / 10; at + kRate / 4 < static_cast<int>(t.frames); ++i, at += kRate / 8 + (i % 5) * 97) {
    hits.push_back(at);
    for (int k = 0; k < kRate / 4; ++k) {
      noise = noise * 1664525u + 1013904223u;
      const double white = static_cast<double>(noise >> 8) / (1 << 24) - 0.5;
      const double s = static_cast<double>(k) / kRate;
      double v = 0.0;
      if (i % 4 == 0) v = (0.15 * white + 0.6 * std::sin(2.0 * std::numbers::pi * 800.0 * s)) * std::exp(-s / 0.03);
      else if (i % 4 == 2) v = 0.9 * white * std::exp(-s / 0.05);
      else v = 0.4 * white * std::exp(-s / 0.008);
      t.samples[2 * (at + k)] += static_cast<float>(v);
      t.samples[2 * (at + k) + 1] += static_cast<float>(v);
    }
  }
  std::vector<float> source(t.frames);
  for (size_t i = 0; i < t.frames; ++i) source[i] = t.samples[2 * i];
  const auto heard = Attacks(source);
  ASSERT_EQ(heard.size(), hits.size());
  const double shift = std::pow(2.0, 2.0 / 12.0);
  for (auto [speed, pitch] : {std::pair{0.92, 1.0}, {0.97, 1.0}, {1.03, 1.0}, {1.08, 1.0}, {1.16, 1.0}, {1.0, shift}}) {
    const std::vector<float> out = Play(t, speed, pitch, static_cast<int>(t.frames / speed) - 2048);
    const auto attacks = Attacks(out);
    double worst = 0.0;
    size_t found = 0;
    for (const auto& [at, peak] : heard) {
      const double unlocked = at / speed;
      if (unlocked > static_cast<double>(out.size()) - kRate / 10) break;
      const auto near = std::min_element(attacks.begin(), attacks.end(), [&](const auto& a, const auto& b) {
        return std::fabs(a.first - unlocked) < std::fabs(b.first - unlocked);
      });
      ASSERT_NE(near, attacks.end());
      worst = std::max(worst, std::fabs(near->first - unlocked));
      ++found;
      for (const auto& [other, otherPeak] : attacks)
        EXPECT_FALSE(other > near->first && other - near->first < kRate / 20 && otherPeak > near->second / 4.0)
            << "speed " << speed << ", pitch " << pitch << ": attack at " << near->first << " again at " << other;
    }
    EXPECT_GE(found, hits.size() * 9 / 10);
    EXPECT_LT(worst * 1000.0 / kRate, 1.5) << "speed " << speed << ", pitch " << pitch;
  }
}

TEST(FindBestOverlap, ReturnsTheReferenceWhenCloseAndOtherwiseAlignsThePhase) {
  const Track t = ToneTrack({{440, 1.0}});
  EXPECT_DOUBLE_EQ(FindBestOverlap(t, 5000.2, 5000.6, 1.0), 5000.6);
  const double period = kRate / 440.0;  // 109.09 frames
  for (double offset : {37.0, -180.0, 350.0}) {
    const double start = FindBestOverlap(t, 10000.0 + offset, 10000.0, 1.0);
    EXPECT_LE(std::fabs(start - (10000.0 + offset)), kOverlapSearchFrames + 3);
    double phaseError = std::fmod(std::fabs(start - 10000.0), period);
    phaseError = std::min(phaseError, period - phaseError);
    EXPECT_LT(phaseError, 1.0) << offset;
  }
  // The score is the normalised correlation: a window against itself scores its own norm.
  OverlapContext context;
  context.track = &t;
  context.target = 20000.0;
  double energy = 0.0;
  for (int k = 0; k < kOverlapWindow; ++k) {
    context.reference[k] = 2.0f * t.samples[2 * (20000 + k)];
    energy += context.reference[k] * context.reference[k];
  }
  EXPECT_NEAR(OverlapScore(context, 0), std::sqrt(energy), 1e-3);
  EXPECT_LT(OverlapScore(context, 55), 0.0);  // half a period off: anti-phase
}

namespace {

// Energy of out[from, from + n) more than 5 Hz from hz, in dB against the energy within, through
// a Blackman-Harris window (its leakage lies far below what is measured).
double EnergyOutsideTone(const std::vector<float>& out, int from, int n, double hz, int rate) {
  std::vector<double> w(n);
  double total = 0.0;
  for (int i = 0; i < n; ++i) {
    const double a = 2.0 * std::numbers::pi * i / n;
    w[i] = (0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a)) * out[from + i];
    total += w[i] * w[i];
  }
  total *= n / 2.0;  // one side's share of the spectrum's energy
  double inside = 0.0;
  const double bin = static_cast<double>(rate) / n;
  for (int k = static_cast<int>(std::ceil((hz - 5.0) / bin)); k <= static_cast<int>((hz + 5.0) / bin); ++k) {
    double re = 0.0, im = 0.0, c = 1.0, s = 0.0;
    const double dc = std::cos(2.0 * std::numbers::pi * k / n), ds = -std::sin(2.0 * std::numbers::pi * k / n);
    for (int i = 0; i < n; ++i) {
      re += w[i] * c, im += w[i] * s;
      const double next = c * dc - s * ds;
      s = c * ds + s * dc, c = next;
    }
    inside += re * re + im * im;
  }
  return 10.0 * std::log10(std::max(total - inside, 1e-30) / inside);
}

// A tone through the stretcher with the track at trackRate and the device at deviceRate, like the
// deck: the position moves at the tempo, grains read at the key shift, both in track frames.
std::vector<float> PlayAtRates(double hz, int trackRate, int deviceRate, double tempo, double semitones, int frames) {
  Track t;
  t.sampleRate = trackRate;
  const int length = static_cast<int>(1.3 * frames * trackRate / deviceRate * (1.0 + tempo)) + kGrainFrames;
  for (int i = 0; i < length; ++i) {
    const float v = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / trackRate));
    t.samples.push_back(v);
    t.samples.push_back(v);
  }
  t.frames = t.samples.size() / 2;
  const double ratio = static_cast<double>(trackRate) / deviceRate;
  return Play(t, (1.0 + tempo) * ratio, std::exp2(semitones / 12.0) * ratio, frames);
}

struct KeyLockSetting {
  int trackRate, deviceRate;
  double tempo, semitones;
};

class KeyLockedTones : public ::testing::TestWithParam<KeyLockSetting> {};

// A steady tone comes out as one clean tone whatever its period: each grain continues the last
// between frames, not only at whole frames, which left tones whose period is no whole number of
// frames 35-45 dB of sidebands (and 55 Hz, its half period past the search, 25 dB).
TEST_P(KeyLockedTones, StayCleanAcrossTheRange) {
  const KeyLockSetting s = GetParam();
  const int rate = s.deviceRate;
  for (int i = 0; i < 20; ++i) {
    const double hz = 55.0 * std::pow(5000.0 / 55.0, i / 19.0) * (1.0 + 0.0037 * (i % 3));
    const std::vector<float> out = PlayAtRates(hz, s.trackRate, rate, s.tempo, s.semitones, 2 * rate);
    EXPECT_LT(EnergyOutsideTone(out, rate / 2, 3 * rate / 2, hz * std::exp2(s.semitones / 12.0), rate), -60.0)
        << hz << " Hz";
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, KeyLockedTones,
                         ::testing::Values(KeyLockSetting{44100, 44100, -0.08, 0}, KeyLockSetting{44100, 48000, 0.16, 0},
                                           KeyLockSetting{48000, 48000, -0.03, 0}, KeyLockSetting{48000, 44100, 0.0, 2}));

}  // namespace

// Read between frames, the top octave keeps its level whatever the two rates, and a fast read
// folds nothing from above the output's band into what is heard.
TEST(ReadSources, TheTopOctaveStaysFlatAndAFastReadFoldsNothingBack) {
  const auto level = [](double hz, int trackRate, double step) {
    const int n = 20000;
    std::vector<float> mix(2 * n);
    for (int i = 0; i < n; ++i) mix[2 * i] = mix[2 * i + 1] = static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / trackRate));
    ReadSources sources;
    sources.mix = mix.data();
    sources.frames = n;
    std::vector<double> at(8000);
    for (size_t j = 0; j < at.size(); ++j) at[j] = 1000.0 + j * step;
    std::vector<float> out(2 * at.size());
    ReadSourcesRun(sources, at.data(), static_cast<int32_t>(at.size()), out.data());
    double sum = 0.0;
    for (size_t j = 0; j < at.size(); ++j) sum += out[2 * j] * out[2 * j];
    return 10.0 * std::log10(2.0 * sum / at.size());  // dB against a full-scale sine
  };
  for (double hz : {15000.0, 18000.0}) {
    EXPECT_NEAR(level(hz, 44100, 44100.0 / 48000.0), 0.0, 0.5) << hz;  // a 44.1 kHz file on a 48 kHz device
    EXPECT_NEAR(level(hz, 48000, 48000.0 / 44100.0), 0.0, 0.5) << hz;
  }
  // Key shifted up on a 44.1 kHz device, what comes out at 18 kHz: 40 frames held it 0.8 dB down
  // two semitones up from a 48 kHz file and 1.3 dB from a 44.1 kHz one, 2.5 dB seven up.
  for (const auto& [trackRate, semitones] : {std::pair{48000, 2}, std::pair{44100, 2}, std::pair{44100, 7}}) {
    const double up = std::exp2(semitones / 12.0);
    EXPECT_NEAR(level(18000.0 / up, trackRate, up * trackRate / 44100.0), 0.0, 0.5) << trackRate << " Hz, " << semitones;
  }
  // 23 kHz in a 48 kHz file read 16 % fast would fold to 17.4 kHz on a 44.1 kHz device at full
  // level; a four-frame interpolation held it only 3 dB down, 16 frames at the nearest cutoff 30.
  EXPECT_LT(level(23000.0, 48000, 1.16 * 48000.0 / 44100.0), -60.0);
}

// Key lock reading faster than the device plays: a tone shifted past the output's band is lost,
// not folded back into it. The strongest line of the output's spectrum (Blackman-Harris, each
// line's power summed over its main lobe) against the tone played in: 16 frames at the nearest
// cutoff let 20 kHz four semitones up back at 18.9 kHz 20 dB down, and a 48 kHz file's 20 kHz two
// semitones up on 44.1 kHz back at 21.7 kHz only 6 dB down.
TEST(ReadSources, AKeyLockedToneShiftedPastTheBandFoldsNothingBack) {
  const auto strongest = [](const std::vector<float>& out, int from) {
    constexpr int kSize = 16384;
    std::vector<std::complex<float>> bins(kSize);
    double gain = 0.0;
    for (int i = 0; i < kSize; ++i) {
      const double a = 2.0 * std::numbers::pi * i / kSize;
      const double w = 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a);
      bins[i] = static_cast<float>(w * out[from + i]);
      gain += w * w;
    }
    AnalysisFft(bins);
    double loudest = 0.0;
    for (int k = 4; k < kSize / 2 - 4; ++k) {
      double lobe = 0.0;
      for (int j = k - 4; j <= k + 4; ++j) lobe += std::norm(bins[j]);
      loudest = std::max(loudest, lobe);
    }
    return 10.0 * std::log10(loudest / (kSize * gain / 4.0 * 0.25));  // against a sine of amplitude 0.5
  };
  for (const KeyLockSetting s : {KeyLockSetting{44100, 44100, 0.0, 4}, KeyLockSetting{48000, 44100, 0.0, 2},
                                 KeyLockSetting{48000, 44100, 0.08, 5}, KeyLockSetting{44100, 48000, -0.05, 12}}) {
    const std::vector<float> out = PlayAtRates(20000.0, s.trackRate, s.deviceRate, s.tempo, s.semitones, s.deviceRate);
    EXPECT_LT(strongest(out, s.deviceRate / 4), -60.0) << s.trackRate << " Hz track, " << s.semitones << " semitones";
  }
}

namespace {

// Cents RMS of a tone's pitch around the best-fitting vibrato near vibratoHz (a sinusoid in cents
// and its second and third harmonics): the fundamental near centreHz is turned to 0 Hz and
// averaged over two of its periods twice, and its phase's slope over 10 ms read every ms.
double VibratoJitterCents(const std::vector<float>& out, int rate, double centreHz, double vibratoHz) {
  const int period = static_cast<int>(std::lround(rate / centreHz));
  std::vector<double> re(out.size()), im(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    const double w = 2.0 * std::numbers::pi * centreHz * static_cast<double>(i) / rate;
    re[i] = out[i] * std::cos(w), im[i] = -out[i] * std::sin(w);
  }
  for (int pass = 0; pass < 2; ++pass) {
    double sr = 0.0, si = 0.0;
    std::vector<double> ar(out.size()), ai(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
      sr += re[i], si += im[i];
      if (i >= static_cast<size_t>(period)) sr -= re[i - period], si -= im[i - period];
      ar[i] = sr, ai[i] = si;
    }
    re.swap(ar), im.swap(ai);
  }
  std::vector<double> phase(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    phase[i] = std::atan2(im[i], re[i]);
    if (i > 0) phase[i] = phase[i - 1] + std::remainder(phase[i] - phase[i - 1], 2.0 * std::numbers::pi);
  }
  const int span = rate / 100;
  std::vector<double> t, cents;
  for (size_t i = rate / 2; i + span + rate / 2 < out.size(); i += rate / 1000) {
    const double hz = centreHz + (phase[i + span] - phase[i]) / (2.0 * std::numbers::pi) * rate / span;
    t.push_back((static_cast<double>(i) + span / 2.0) / rate);
    cents.push_back(1200.0 * std::log2(hz / centreHz));
  }
  double best = 1e9;
  for (int step = -20; step <= 20; ++step) {
    const double f = vibratoHz * (1.0 + 0.001 * step);
    // Least squares over 1 and three sine-cosine pairs: normal equations, Gaussian elimination.
    constexpr int kTerms = 7;
    double a[kTerms][kTerms + 1] = {};
    const auto basis = [&](double x, double* b) {
      b[0] = 1.0;
      for (int k = 1; k <= 3; ++k) b[2 * k - 1] = std::sin(2.0 * std::numbers::pi * k * f * x), b[2 * k] = std::cos(2.0 * std::numbers::pi * k * f * x);
    };
    for (size_t n = 0; n < t.size(); ++n) {
      double b[kTerms];
      basis(t[n], b);
      for (int r = 0; r < kTerms; ++r) {
        for (int c = 0; c < kTerms; ++c) a[r][c] += b[r] * b[c];
        a[r][kTerms] += b[r] * cents[n];
      }
    }
    for (int r = 0; r < kTerms; ++r)
      for (int s = r + 1; s < kTerms; ++s)
        for (int c = kTerms; c >= r; --c) a[s][c] -= a[s][r] / a[r][r] * a[r][c];
    double x[kTerms];
    for (int r = kTerms - 1; r >= 0; --r) {
      x[r] = a[r][kTerms];
      for (int c = r + 1; c < kTerms; ++c) x[r] -= a[r][c] * x[c];
      x[r] /= a[r][r];
    }
    double sum = 0.0;
    for (size_t n = 0; n < t.size(); ++n) {
      double b[kTerms], fit = 0.0;
      basis(t[n], b);
      for (int k = 0; k < kTerms; ++k) fit += x[k] * b[k];
      sum += (cents[n] - fit) * (cents[n] - fit);
    }
    best = std::min(best, std::sqrt(sum / t.size()));
  }
  return best;
}

}  // namespace

// A sung note's vibrato comes through smooth, at both device rates, across the tempo range and
// shifted: each grain continues the last at the match nearest the deck rather than the best of
// several periods away (about 6 cents of jitter on this tone), and mixes it with the match across
// the deck so together they play the vibrato where the deck is. A match alone lay up to half a
// period early or late and left about 2 cents; mixed, this measure finds under 0.9.
TEST(Stretch, AKeyLockedVibratoKeepsItsPitchSmooth) {
  constexpr int kTrackRate = 44100;
  constexpr double kHz = 185.0, kVibratoHz = 6.0, kDepthCents = 40.0;
  Track t;
  t.sampleRate = kTrackRate;
  double phase = 0.0;
  std::vector<float> mono;
  for (int i = 0; i < 6 * kTrackRate; ++i) {
    const double cents = kDepthCents * std::sin(2.0 * std::numbers::pi * kVibratoHz * i / kTrackRate);
    phase += 2.0 * std::numbers::pi * kHz * std::exp2(cents / 1200.0) / kTrackRate;
    double v = 0.0;
    for (int k = 1; k * kHz < 3500.0; ++k) v += 0.25 * std::sin(k * phase) / std::sqrt(k);
    mono.push_back(static_cast<float>(v));
    t.samples.push_back(static_cast<float>(v));
    t.samples.push_back(static_cast<float>(v));
  }
  t.frames = mono.size();
  const double input = VibratoJitterCents(mono, kTrackRate, kHz, kVibratoHz);
  EXPECT_LT(input, 0.5);
  for (const KeyLockSetting s : {KeyLockSetting{kTrackRate, 48000, -0.08, 0}, KeyLockSetting{kTrackRate, 44100, -0.03, 0},
                                 KeyLockSetting{kTrackRate, 48000, 0.08, 0}, KeyLockSetting{kTrackRate, 44100, 0.16, 0},
                                 KeyLockSetting{kTrackRate, 48000, 0.03, 2}, KeyLockSetting{kTrackRate, 44100, 0.0, 2}}) {
    const double ratio = static_cast<double>(kTrackRate) / s.deviceRate;
    const double speed = (1.0 + s.tempo) * ratio;
    const std::vector<float> out =
        Play(t, speed, std::exp2(s.semitones / 12.0) * ratio, static_cast<int>(t.frames / speed) - kGrainFrames);
    EXPECT_LT(VibratoJitterCents(out, s.deviceRate, kHz * std::exp2(s.semitones / 12.0), kVibratoHz * (1.0 + s.tempo)),
              input + 0.75)
        << "device " << s.deviceRate << ", tempo " << s.tempo << ", shift " << s.semitones;
  }
}

// A tom under noise matches itself a period away only in part (here 0.75), below the near-best
// share, so a grain that continued itself every time ran on from the deck until, past the search
// reach, it jumped back 10 ms at once and a hit lying there sounded twice. Far from the deck, the
// grain takes the period match near it instead; close to it, it still continues itself.
TEST(FindBestOverlap, ANoisyToneFarFromTheDeckComesBackToIt) {
  Track t;
  t.sampleRate = kRate;
  t.frames = kRate;
  t.samples.assign(2 * t.frames, 0.0f);
  uint32_t noise = 4242;
  for (size_t i = 0; i < t.frames; ++i) {
    noise = noise * 1664525u + 1013904223u;
    const double white = static_cast<double>(noise >> 8) / (1 << 24) - 0.5;  // RMS 0.29
    t.samples[2 * i] = t.samples[2 * i + 1] =
        static_cast<float>(0.4 * std::sin(2.0 * std::numbers::pi * 300.0 * i / kRate) + 0.4 * white);
  }
  const double target = 20000.0, period = kRate / 300.0;
  for (double step : {1.0, 0.92}) {
    const double far = FindBestOverlap(t, target, target + 400.0, step);
    EXPECT_LT(std::abs(far - target), period / 2 + 4) << "step " << step;
    EXPECT_LT(std::abs(std::remainder(far - target - 400.0, period)), 2.0) << "step " << step;  // in phase
    EXPECT_NEAR(FindBestOverlap(t, target, target + 40.0, step), target + 40.0, 0.01) << "step " << step;
  }
}

// A grain placed to play a hit when the deck does starts off the waveform of the grain before it,
// and while both sounded, a tone under the hits was combed: it dipped before each hit, out of
// which the hit rose as a second attack. The older grain now plays alone up to the hit.
TEST(Stretch, AToneUnderHitsKeepsItsLevelUpToEachHit) {
  Track t;
  t.sampleRate = kRate;
  t.frames = 6 * kRate;
  t.samples.assign(2 * t.frames, 0.0f);
  for (size_t i = 0; i < t.frames; ++i)
    t.samples[2 * i] = t.samples[2 * i + 1] =
        0.1f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 300.0 * i / kRate));
  uint32_t noise = 4711;
  std::vector<int> hits;
  for (int at = kRate / 5; at + kRate / 4 < static_cast<int>(t.frames); at += kRate / 4 + 173) hits.push_back(at);
  for (int hit : hits) {
    for (int i = 0; i < kRate / 10; ++i) {
      noise = noise * 1664525u + 1013904223u;
      const float white = static_cast<float>(noise >> 8) / static_cast<float>(1 << 24) - 0.5f;
      const float v = 1.6f * white * static_cast<float>(std::exp(-i / (0.01 * kRate)));
      t.samples[2 * (hit + i)] += v;
      t.samples[2 * (hit + i) + 1] += v;
    }
  }
  const double shift = std::pow(2.0, 2.0 / 12.0);
  for (auto [speed, pitch] :
       {std::pair{0.92, 1.0}, {1.08, 1.0}, {1.16, 1.0}, {1.0, shift}, {1.16 * kRate / 44100.0, kRate / 44100.0}}) {
    const std::vector<float> out = Play(t, speed, pitch, static_cast<int>(t.frames / speed) - 2048);
    // The quietest 2 ms from 25 ms to 3 ms before each hit, against the tone's own level (-23 dB).
    double quietest = 1.0;
    for (int hit : hits) {
      const int at = static_cast<int>(hit / speed);
      for (int from = at - kRate / 40; from + kRate / 500 <= at - kRate * 3 / 1000; from += kRate / 2000) {
        double sum = 0.0;
        for (int i = 0; i < kRate / 500; ++i) sum += out[from + i] * out[from + i];
        quietest = std::min(quietest, std::sqrt(sum / (kRate / 500)) / (0.1 / std::sqrt(2.0)));
      }
    }
    EXPECT_GT(20.0 * std::log10(quietest), -12.0) << "speed " << speed << ", pitch " << pitch;
  }
}

// A grain that has run ahead of the deck is at a hit (noise held 12 ms, then cut off) when the next
// grain must jump back to meet the deck. The new grain was held silent until just past the hit's
// start and then faded in a jump behind the older grain: it played 4 ms of the hit's body again.
TEST(Stretch, AGrainJumpingBackOverAHitTheOtherPlaysDoesNotPlayItAgain) {
  constexpr int kHit = 20000, kBody = kRate * 12 / 1000;
  Track t;
  t.sampleRate = kRate;
  t.frames = 40000;
  t.samples.assign(2 * t.frames, 0.0f);
  uint32_t noise = 321;
  for (int i = 0; i < kBody; ++i) {
    noise = noise * 1664525u + 1013904223u;
    t.samples[2 * (kHit + i)] = t.samples[2 * (kHit + i) + 1] = static_cast<float>(noise >> 8) / (1 << 23) - 1.0f;
  }
  StretchState s;
  ResetStretch(s);
  s.grainPos[1] = kHit;  // half through its grain, the older grain reaches the hit
  s.grainPhase[1] = kGrainFrames / 2;
  std::vector<float> out(2 * 3 * kGrainHopFrames);
  for (int hop = 0; hop < 3; ++hop)  // the deck 640 frames behind
    StretchBlock(s, t, MixOf(t), kHit - 640 + hop * kGrainHopFrames, 1.0, 1.0, kGrainHopFrames,
                 out.data() + 2 * hop * kGrainHopFrames);
  int loudMs = 0;  // milliseconds within 6 dB of the body's level
  for (size_t from = 0; from < out.size(); from += kRate / 500) {
    double sum = 0.0;
    for (int i = 0; i < kRate / 500; ++i) sum += out[from + i] * out[from + i];
    loudMs += std::sqrt(sum / (kRate / 500)) > 0.29;
  }
  EXPECT_NEAR(loudMs, 12, 1);
}

// Under a held tone the rest of a mix (here noise 10 dB down) matched the grain's tone at about
// 0.91, and each grain mixed in a second read a period away: the rest, summed from two places, lost
// level and wobbled with the share, and on drums it rose out of each dip like a hit struck again.
// A match this loose takes no second read now.
TEST(Stretch, TheRestOfAMixUnderAHeldToneKeepsItsLevel) {
  const Track t = NoiseTrack(99, [](int i, double white) {
    return 0.5 * std::sin(2.0 * std::numbers::pi * 150.0 * i / kRate) + 0.19 * white;
  });
  // The rest's level: the first difference passes the noise and leaves the tone 34 dB down.
  const auto restLevel = [](const std::vector<float>& s, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t i = from + 1; i < to; ++i) sum += (s[i] - s[i - 1]) * (s[i] - s[i - 1]);
    return 10.0 * std::log10(sum / static_cast<double>(to - from - 1));
  };
  std::vector<float> left(t.frames);
  for (size_t i = 0; i < t.frames; ++i) left[i] = t.samples[2 * i];
  const double input = restLevel(left, 0, left.size());
  for (double speed : {0.92, 1.16}) {
    const std::vector<float> out = Play(t, speed, 1.0, static_cast<int>(t.frames / speed) - kGrainFrames);
    EXPECT_GT(restLevel(out, kGrainFrames, out.size()) - input, -1.5) << "speed " << speed;
  }
}

// Sound that differs between the grains (noise, cymbals, a dense mix) keeps its level through each
// crossing of the grains: summed as they come it fell 3 dB at every one, 47 times a second.
TEST(Stretch, NoiseKeepsItsLevelThroughEachCrossingOfTheGrains) {
  const Track t = NoiseTrack(7, [](int, double white) { return 0.3 * white; });
  for (double speed : {0.92, 1.08}) {
    const std::vector<float> out = Play(t, speed, 1.0, static_cast<int>(t.frames / speed) - kGrainFrames);
    // The power at each sixteenth of the hop, over all hops after the first grains.
    std::vector<double> power(16, 0.0);
    for (size_t i = 2 * kGrainFrames; i < out.size(); ++i) power[(i % kGrainHopFrames) * 16 / kGrainHopFrames] += out[i] * out[i];
    const auto [least, most] = std::minmax_element(power.begin(), power.end());
    EXPECT_LT(10.0 * std::log10(*most / *least), 1.0) << "speed " << speed;
  }
}

// A held chord keeps every note, at both device rates, across the tempo range and shifted: a
// triad of pure tones, and five notes of eight partials each whose waveform repeats only every
// 30 ms. Two grains whose reads matched the chord alike (0.93-0.99) but held one note in opposite
// phase cancelled it at every crossing: the E of a C major triad at +8 % fell 30 dB and sat more
// than 3 dB under its level a fifth of the time, the five notes up to 42 %. Each note's level in
// 43 ms frames (a Hann-windowed correlation at its frequency) may fall 3 dB under its median in
// under 1 % of them, from 0.4 s in: held tone has crossed over to the vocoder by then, and that
// one crossing of two renderings not aligned in phase may dip a note for about 10 ms.
// A pad swelling in over 1.5 s with a slow 1 dB tremolo is judged against its own level: while it
// swelled, its rise over all the vocoder's windows reach kept it on the grains until 0.45 s, and
// its beating took it off for a hop now and then, each time dipping a note 5 dB.
TEST(Stretch, AKeyLockedChordKeepsEveryNote) {
  struct Chord {
    std::vector<double> notes;
    int partials;
    bool swells;
  };
  const Chord chords[] = {{{261.63, 329.63, 392.0}, 1, false},
                          {{220.0, 277.18, 329.63, 392.0, 493.88}, 8, false},
                          {{130.81, 155.56, 196.0, 233.08}, 6, true}};
  const double shift = std::pow(2.0, 2.0 / 12.0);
  for (const Chord& chord : chords) {
    auto level = [&](double seconds) {
      return chord.swells ? std::min(seconds / 1.5, 1.0) * std::pow(10.0, std::sin(std::numbers::pi * seconds / 2.0) / 20.0)
                          : 1.0;
    };
    Track t;
    t.sampleRate = kRate;
    t.frames = 4 * kRate;
    t.samples.assign(2 * t.frames, 0.0f);
    for (size_t i = 0; i < t.frames; ++i) {
      double v = 0.0;
      for (size_t n = 0; n < chord.notes.size(); ++n)
        for (int h = 1; h <= chord.partials; ++h)
          v += 0.2 / (h * chord.notes.size()) * std::sin(2.0 * std::numbers::pi * chord.notes[n] * h * i / kRate + n + h);
      t.samples[2 * i] = t.samples[2 * i + 1] = static_cast<float>(v * level(static_cast<double>(i) / kRate));
    }
    for (auto [tempo, shifted, ratio] : {std::tuple{1.08, 1.0, 1.0}, {0.97, 1.0, 1.0}, {0.92, 1.0, 1.0}, {1.0, shift, 1.0},
                                         {1.08, 1.0, kRate / 44100.0}, {1.16, 1.0, kRate / 44100.0}}) {
      const double speed = tempo * ratio, pitch = shifted * ratio;
      const std::vector<float> out = Play(t, speed, pitch, static_cast<int>(t.frames / speed) - 2048);
      const double deviceRate = kRate / ratio;
      const int frame = chord.swells ? 4096 : 2048;  // the pad's low notes lie 25 Hz apart
      for (double note : chord.notes) {
        const double w = 2.0 * std::numbers::pi * note * shifted / deviceRate;
        std::vector<double> levels;
        // Up to 0.4 s of track before its end, where the windows' reach meets the silence after it.
        const double last = (static_cast<double>(t.frames) - 0.4 * kRate) / speed;
        for (size_t from = 2 * kRate / 5; from + frame <= out.size() && from + frame <= last; from += frame / 4) {
          std::complex<double> sum = 0.0;
          for (int i = 0; i < frame; ++i) {
            const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / frame);
            sum += hann * out[from + i] * std::polar(1.0, -w * i);
          }
          levels.push_back(std::abs(sum) / level((from + frame / 2) * speed / kRate));
        }
        std::vector<double> sorted = levels;
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        const double median = sorted[sorted.size() / 2];
        const auto under = std::count_if(levels.begin(), levels.end(), [&](double l) { return l < median * std::pow(10.0, -3.0 / 20.0); });
        EXPECT_LT(under * 100, static_cast<long>(levels.size()))
            << chord.notes.size() << " notes, note " << note << ", speed " << speed << ", pitch " << pitch;
      }
    }
  }
}

// Kicks over a held pad and bass that reach nearly as high as the kicks' bodies, each at another
// place in the 64-frame blocks the attack search reads by: each key-locked kick starts within 1 ms
// of the unlocked deck's. Judged over 13 ms, the pad's own crests counted as attacks and barred the
// grains from the kicks, whose clicks added too little to count, and the kicks came up to 10 ms off.
TEST(Stretch, KicksOverAPadAndBassStartWhereTheUnlockedDeckPlaysThem) {
  std::vector<int> kicks;
  for (int at = kRate / 4; at < 4 * kRate - kRate / 4; at += kRate / 2 + 13) kicks.push_back(at);
  const Track t = NoiseTrack(5, [&](int i, double white) {
    const double s = static_cast<double>(i) / kRate;
    double v = 0.15 * std::sin(2.0 * std::numbers::pi * 110.0 * s);
    for (double hz : {220.0, 261.63, 329.63}) v += 0.1 * std::sin(2.0 * std::numbers::pi * hz * s);
    for (int at : kicks) {
      const double after = static_cast<double>(i - at) / kRate;
      if (after >= 0.0 && after < 0.3)
        v += (0.54 * std::sin(2.0 * std::numbers::pi * (50.0 * after + 1.2 * (1.0 - std::exp(-after / 0.02)))) *
                  std::exp(-after / 0.12) +
              0.135 * white * std::exp(-after / 0.004));
    }
    return v;
  });
  const double on44 = kRate / 44100.0, shift = std::pow(2.0, 2.0 / 12.0);
  for (auto [speed, pitch, ratio] : {std::tuple{1.16 * on44, on44, on44}, {1.16, 1.0, 1.0}, {0.92, 1.0, 1.0},
                                      {1.03 * on44, on44, on44}, {1.0, shift, 1.0}}) {
    EXPECT_LT(WorstHitOffset(t, kicks, speed, pitch) * 1000.0 * ratio / kRate, 1.0) << "speed " << speed << ", pitch " << pitch;
  }
}

// A dense mix: snares over a loud held pad and bass, whose swing from block to block hides the
// snare's rise in the whole band. Each key-locked snare starts where the unlocked deck plays it
// (its onset in the top octaves, where it stands out); placed by the match search they came 7-8 ms off.
TEST(Stretch, SnaresOverALoudPadAndBassLandWhereTheUnlockedDeckPlaysThem) {
  std::vector<int> hits;
  for (int at = kRate / 4; at < 6 * kRate - kRate / 2; at += kRate / 2 + (hits.size() % 3) * 211) hits.push_back(at);
  const Track t = NoiseTrack(99, [&](int i, double white) {
    const double s = static_cast<double>(i) / kRate;
    double v = 0.35 * std::sin(2.0 * std::numbers::pi * 55.0 * s);
    for (double hz : {220.0, 277.18, 329.63}) v += 0.15 * std::sin(2.0 * std::numbers::pi * hz * s);
    for (int at : hits)
      if (i >= at && i < at + kRate / 5) v += 0.6 * white * std::exp(-(i - at) / (0.04 * kRate));
    return v;
  });
  const double shift = std::pow(2.0, 2.0 / 12.0);
  for (auto [speed, pitch] : {std::pair{0.92, 1.0}, {1.08, 1.0}, {1.16, 1.0}, {1.0, shift}}) {
    EXPECT_LT(WorstHitOffset(t, hits, speed, pitch) * 1000.0 / kRate, 1.0) << "speed " << speed << ", pitch " << pitch;
  }
}

// A tone that follows another stays a clean tone, stretched and shifted: each partial's bins turn
// with its peak. Turned one by one, the bins of the second tone kept the first one's unrelated
// phases, beat at the hop's rate and left sidebands 52 dB down.
TEST(Vocoder, AToneAfterAnotherStaysClean) {
  WarmSharedFft();
  constexpr double kTrackRate = 48000.0;
  constexpr int kFrames = 4 * 48000;
  std::vector<float> samples(2 * kFrames);
  for (int i = 0; i < kFrames; ++i) {
    const double hz = i < kFrames / 2 ? 440.0 : 3001.0;
    samples[2 * i] = samples[2 * i + 1] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * i / kTrackRate));
  }
  ReadSources sources;
  sources.mix = samples.data();
  sources.frames = kFrames;
  for (auto [speed, pitch] : {std::pair{1.08, 1.0}, {0.92, 1.0}, {1.0, std::pow(2.0, 2.0 / 12.0)}, {1.16, kTrackRate / 44100.0}}) {
    auto vocoder = std::make_unique<VocoderState>();
    ResetVocoder(*vocoder);
    StartVocoder(*vocoder, 0.0);
    std::vector<float> left;
    std::vector<float> block(2 * kGrainHopFrames);
    double position = 0.0;
    while (position + speed * kGrainHopFrames < kFrames - kVocoderFrames) {
      VocoderBlock(*vocoder, sources, position, pitch, speed, kGrainHopFrames, block.data());
      for (uint32_t j = 0; j < kGrainHopFrames; ++j) left.push_back(block[2 * j]);
      position += speed * kGrainHopFrames;
    }
    // The second tone, well clear of the change (the windows reach 4096 frames either side).
    const size_t from = static_cast<size_t>((kFrames / 2 + 12000) / speed), to = left.size() - 2000;
    ASSERT_GT(to, from + 20000);
    // In cycles per output frame: the track's frequency times the read's step.
    EXPECT_LT(SineResidualDb(left, from, to, 3001.0 * pitch / kTrackRate, 1.0), -80.0) << "speed " << speed << ", pitch " << pitch;
  }
}
