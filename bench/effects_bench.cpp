// Per-period cost of the DSP blocks at 48 kHz with 480-frame (10 ms) periods.
#include <benchmark/benchmark.h>

#include <algorithm>

#include <cmath>
#include <numbers>
#include <vector>

#include "engine/effects.h"
#include "engine/key_lock.h"

namespace {

// At 48 kHz a period of 480 frames is 10 ms.
constexpr int kRate = 48000;
constexpr int kPeriodFrames = 480;

// Sets up one effect unit with every amount at 0.5 and every parameter at its effect's default
// beats. Each iteration refills a stereo block, updates the unit once for `mask`, then runs it
// frame by frame.
void RunEffectUnit(benchmark::State& state, uint32_t mask) {
  EffectUnit unit;
  PrepareEffectUnit(unit, kRate);
  float amounts[kEffectCount], params[kEffectCount];
  for (int i = 0; i < kEffectCount; ++i) {
    amounts[i] = 0.5f;
    params[i] = kEffects[i].defaultBeats;
  }
  std::vector<float> block(2 * kPeriodFrames);
  double beat = 0.0;
  int64_t frame = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPeriodFrames; ++i, ++frame) {
      // `frame` keeps counting across iterations, so the tone continues from one period into the
      // next without a jump.
      block[2 * i] = block[2 * i + 1] = 0.5f * static_cast<float>(std::sin(frame * 0.0576));
    }
    UpdateEffectUnit(unit, mask, amounts, params, 0.5, kRate);
    for (int i = 0; i < kPeriodFrames; ++i) {
      ProcessEffectUnit(unit, block[2 * i], block[2 * i + 1], beat);
      // Each frame adds 1/24000 of a beat, which is 2 beats a second.
      beat += 1.0 / (kRate * 0.5);
    }
    benchmark::DoNotOptimize(block.data());
  }
  // One item is one frame, so the reported rate is in frames per second.
  state.SetItemsProcessed(state.iterations() * kPeriodFrames);
}

// A mask of 0 switches no effect on, so this measures the unit's own overhead.
void BM_EffectUnitIdle(benchmark::State& state) { RunEffectUnit(state, 0); }
void BM_EffectUnitEchoAndReverb(benchmark::State& state) {
  RunEffectUnit(state, EffectBit(kFxEcho) | EffectBit(kFxReverb));
}
void BM_EffectUnitFlangerAndPhaser(benchmark::State& state) {
  RunEffectUnit(state, EffectBit(kFxFlanger) | EffectBit(kFxPhaser));
}

// Key lock at 1.08x, the grains reading at `pitch` source frames per output frame.
void RunStretch(benchmark::State& state, double pitch) {
  // One minute of a 440 Hz sine, written interleaved into both channels.
  Track track;
  track.sampleRate = kRate;
  track.frames = 60 * kRate;
  track.samples.resize(2 * track.frames);
  for (uint64_t i = 0; i < track.frames; ++i) {
    const double phase = 2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / kRate;
    track.samples[2 * i] = track.samples[2 * i + 1] = 0.5f * static_cast<float>(std::sin(phase));
  }
  ReadSources sources;
  sources.mix = track.samples.data();
  sources.frames = static_cast<int64_t>(track.frames);
  StretchState stretch;
  double position = 0.0;
  float out[kPeriodFrames][2];
  for (auto _ : state) {
    for (int i = 0; i < kPeriodFrames;) {
      // Each period is filled in runs that never exceed StretchRunLength.
      const int count = std::min(StretchRunLength(stretch), kPeriodFrames - i);
      StretchBlock(stretch, track, sources, position, pitch, 1.08, count, out[i]);
      // The read moves 1.08 source frames for each output frame.
      position += 1.08 * count;
      // Wraps to 0 once fewer than a second of frames remains after the position.
      if (position > track.frames - kRate) position = 0.0;
      i += count;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * kPeriodFrames);
}

void BM_StretchBlockKeyLock(benchmark::State& state) { RunStretch(state, 1.0); }
// Two semitones up: the longer kernel of a read faster than the output.
void BM_StretchBlockKeyLockUpTwoSemitones(benchmark::State& state) { RunStretch(state, std::exp2(2.0 / 12.0)); }

}  // namespace

BENCHMARK(BM_EffectUnitIdle);
BENCHMARK(BM_EffectUnitEchoAndReverb);
BENCHMARK(BM_EffectUnitFlangerAndPhaser);
BENCHMARK(BM_StretchBlockKeyLock);
BENCHMARK(BM_StretchBlockKeyLockUpTwoSemitones);
