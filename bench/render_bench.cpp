// RenderMix cost per 10 ms period at 48 kHz. The "x_realtime" counter is seconds of audio
// rendered per second of CPU: how many times faster than the device consumes it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/effect_lines.h"
#include "engine/engine.h"
#include "engine/key_lock.h"
#include "engine/render.h"
#include "engine/stems.h"

namespace {

constexpr int kRate = 48000;
constexpr int kPeriodFrames = 480;
constexpr int kTrackRate = 44100;  // the common file rate, so every read interpolates
constexpr double kTrackSeconds = 60.0;

// A minute at kTrackRate, frame by frame in order: frame(seconds) gives the left channel, `right`
// of it the right.
template <typename Frame>
TrackPtr MinuteOf(Frame frame, float right) {
  auto t = std::make_shared<Track>();
  t->sampleRate = kTrackRate;
  t->frames = static_cast<uint64_t>(kTrackSeconds * kTrackRate);
  t->samples.resize(t->frames * 2);
  for (uint64_t i = 0; i < t->frames; ++i) {
    const float v = frame(static_cast<double>(i) / kTrackRate);
    t->samples[2 * i] = v;
    t->samples[2 * i + 1] = right * v;
  }
  return TrackPtr(t);
}

// A minute of something with a kick, a tone and hiss, shared by every deck.
TrackPtr BenchTrack() {
  static TrackPtr track = MinuteOf(
      [noise = uint32_t{1}](double s) mutable {
        noise = noise * 1664525u + 1013904223u;
        const float hiss = static_cast<float>(noise >> 8) / 16777216.0f - 0.5f;
        return 0.4f * static_cast<float>(std::sin(2 * M_PI * 55 * s) * std::exp(-10 * std::fmod(s, 0.5))) +
               0.1f * static_cast<float>(std::sin(2 * M_PI * 440 * s)) + 0.04f * hiss;
      },
      0.8f);
  return track;
}

// Stems of the bench track: parts of the mix, as 16-bit values.
StemDataPtr BenchStems() {
  static StemDataPtr stems = [] {
    const TrackPtr track = BenchTrack();
    auto s = std::make_shared<StemData>();
    s->track = track.get();
    s->frames = track->frames;
    for (auto* stem : {&s->vocals, &s->drums, &s->bass}) stem->resize(track->frames * 2);
    for (size_t i = 0; i < track->frames * 2; ++i) {
      const float v = track->samples[i] * 32767.0f;
      s->vocals[i] = static_cast<int16_t>(0.3f * v);
      s->drums[i] = static_cast<int16_t>(0.4f * v);
      s->bass[i] = static_cast<int16_t>(0.2f * v);
    }
    return StemDataPtr(s);
  }();
  return stems;
}

enum class StemUse { None, VocalsOut, EffectsOnDrumsKickOut };

// `paused` more decks hold the track without playing it; key lock plays keyShift semitones up.
void RunMix(benchmark::State& state, int decks, bool heavy, StemUse stems = StemUse::None, int paused = 0,
            float keyShift = 0.0f) {
  auto engine = std::make_unique<AudioEngine>();
  PrepareRenderBuffers(*engine, kPeriodFrames, kRate);
  for (int d = decks; d < decks + paused; ++d) engine->decks[d].track = BenchTrack();
  for (int d = 0; d < decks; ++d) {
    DeckState& deck = engine->decks[d];
    deck.track = BenchTrack();
    deck.playing = true;
    deck.position = 20000.0 * d;
    deck.xfAssign = d % 2 == 0 ? 0 : 2;
    if (heavy) {
      deck.tempo = 0.06f;
      deck.keyLock = true;
      deck.keyShift = keyShift;
      deck.fxMask = EffectBit(kFxEcho) | EffectBit(kFxReverb);
    }
    if (stems != StemUse::None) {
      deck.stems = BenchStems();
      deck.stemGain[0].store(0.0f);
      deck.stemGainNow[0] = 0.0f;
    }
    if (stems == StemUse::EffectsOnDrumsKickOut) {
      deck.stemFxTarget = 1;
      deck.kickTarget = 0.0f;
    }
  }
  PrepareEffectsInUse(*engine);  // as the program's tick does once effects are switched on
  std::vector<float> out(2 * kPeriodFrames);
  for (auto _ : state) {
    RenderMix(*engine, out.data(), kPeriodFrames, kRate);
    benchmark::DoNotOptimize(out.data());
    // A long run must not stop at the end of the track.
    for (int d = 0; d < decks; ++d)
      if (engine->decks[d].position > kTrackRate * (kTrackSeconds - 2)) engine->decks[d].position = 0.0;
  }
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(kPeriodFrames) / kRate,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RenderMixFourDecksKeyLockTwoEffects(benchmark::State& state) { RunMix(state, 4, true); }
// Stems on every deck: the vocals removed (every read takes the mix and three stems).
void BM_RenderMixFourDecksStemsKeyLockTwoEffects(benchmark::State& state) {
  RunMix(state, 4, true, StemUse::VocalsOut);
}
// Two semitones up, the grains read faster than one frame per output frame: the longer kernel.
void BM_RenderMixFourDecksStemsKeyLockUpTwoSemitones(benchmark::State& state) {
  RunMix(state, 4, true, StemUse::VocalsOut, 0, 2.0f);
}
// The heaviest stem path: a second read for the effects on the drums and a third for KICK.
void BM_RenderMixFourDecksStemsEffectsOnDrumsKickOut(benchmark::State& state) {
  RunMix(state, 4, true, StemUse::EffectsOnDrumsKickOut);
}
void BM_RenderMixOneDeckPlain(benchmark::State& state) { RunMix(state, 1, false); }
void BM_RenderMixFourDecksPlain(benchmark::State& state) { RunMix(state, 4, false); }
// The usual start of a set: a track on each of two decks, one of them playing.
void BM_RenderMixOneDeckPlayingOnePaused(benchmark::State& state) { RunMix(state, 1, false, StemUse::None, 1); }

// A minute of a held A minor triad: key lock then plays it through the vocoder, its dearest path.
TrackPtr ChordTrack() {
  static TrackPtr track = MinuteOf(
      [](double s) {
        return 0.2f * static_cast<float>(std::sin(2 * M_PI * 220 * s) + std::sin(2 * M_PI * 261.63 * s) +
                                         std::sin(2 * M_PI * 329.63 * s));
      },
      1.0f);
  return track;
}

// Four key-locked decks on a held chord seeking at once (loops of one length wrap together), then
// the 40 periods after: the looks behind each reset add to every deck's periods at the same time.
// "worst_ms" is the longest period, against the 10 ms the device gives it.
void RunSeekTogether(benchmark::State& state, float keyShift) {
  auto engine = std::make_unique<AudioEngine>();
  PrepareRenderBuffers(*engine, kPeriodFrames, kRate);
  for (int d = 0; d < 4; ++d) {
    DeckState& deck = engine->decks[d];
    deck.track = ChordTrack();
    deck.playing = true;
    deck.tempo = 0.06f;
    deck.keyLock = true;
    deck.keyShift = keyShift;
  }
  std::vector<float> out(2 * kPeriodFrames);
  for (int p = 0; p < 300; ++p) RenderMix(*engine, out.data(), kPeriodFrames, kRate);  // on the vocoder
  double worst = 0.0, where = 0.0;
  for (auto _ : state) {
    where = where > 40.0 * kTrackRate ? 0.0 : where + 3.0 * kTrackRate;
    for (int d = 0; d < 4; ++d) SeekDeck(*engine, d, where + 20000.0 * d);
    for (int p = 0; p < 40; ++p) {
      const auto begun = std::chrono::steady_clock::now();
      RenderMix(*engine, out.data(), kPeriodFrames, kRate);
      benchmark::DoNotOptimize(out.data());
      worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count());
    }
  }
  state.counters["worst_ms"] = worst;
}
void BM_RenderMixFourDecksKeyLockSeekTogether(benchmark::State& state) { RunSeekTogether(state, 0.0f); }
void BM_RenderMixFourDecksKeyLockUpTwoSemitonesSeekTogether(benchmark::State& state) { RunSeekTogether(state, 2.0f); }

// One period of a 44.1 kHz track read for a 48 kHz device without key lock, the mix alone and
// with its three stems: the interpolation's share of a deck. A step above 1 reads as a 48 kHz
// track does on a 44.1 kHz device.
void ReadPeriod(benchmark::State& state, bool stems, double step = static_cast<double>(kTrackRate) / kRate) {
  const TrackPtr track = BenchTrack();
  const StemDataPtr parts = BenchStems();
  ReadSources sources;
  sources.mix = track->samples.data();
  sources.frames = static_cast<int64_t>(track->frames);
  if (stems) {
    sources.stems[0] = parts->vocals.data(), sources.stems[1] = parts->drums.data(), sources.stems[2] = parts->bass.data();
    sources.count = 4;
  }
  std::vector<double> at(kPeriodFrames);
  std::vector<float> out(static_cast<size_t>(kPeriodFrames) * 2 * sources.count);
  double position = 1000.0;
  for (auto _ : state) {
    for (double& p : at) p = position += step;
    if (position > 50.0 * kTrackRate) position = 1000.0;
    ReadSourcesRun(sources, at.data(), kPeriodFrames, out.data());
    benchmark::DoNotOptimize(out.data());
  }
}
void BM_ReadPeriodMix(benchmark::State& state) { ReadPeriod(state, false); }
void BM_ReadPeriodMixAndStems(benchmark::State& state) { ReadPeriod(state, true); }
void BM_ReadPeriodMixAndStemsFaster(benchmark::State& state) { ReadPeriod(state, true, 48000.0 / 44100.0); }

BENCHMARK(BM_ReadPeriodMix);
BENCHMARK(BM_ReadPeriodMixAndStems);
BENCHMARK(BM_ReadPeriodMixAndStemsFaster);
BENCHMARK(BM_RenderMixFourDecksKeyLockTwoEffects);
BENCHMARK(BM_RenderMixFourDecksStemsKeyLockTwoEffects);
BENCHMARK(BM_RenderMixFourDecksStemsKeyLockUpTwoSemitones);
BENCHMARK(BM_RenderMixFourDecksStemsEffectsOnDrumsKickOut);
BENCHMARK(BM_RenderMixFourDecksKeyLockSeekTogether);
BENCHMARK(BM_RenderMixFourDecksKeyLockUpTwoSemitonesSeekTogether);
BENCHMARK(BM_RenderMixOneDeckPlain);
BENCHMARK(BM_RenderMixFourDecksPlain);
BENCHMARK(BM_RenderMixOneDeckPlayingOnePaused);

}  // namespace
