// What it costs to reach the first block, with the effects off and with one deck's ECHO on.
//   BM_RenderToolFirstBlock: `veldmix-tool render` (beside this binary) of a one-period script
//   loading a 1 s WAV: cpu_s is the process's user + system CPU from its start to its exit (the
//   first block, the work before it and a 10 ms WAV written), peak_rss_MB its peak resident size.
//   BM_EngineFirstBlock: a fresh engine prepared for 480-frame periods at 48 kHz and one period
//   rendered, in this process: cpu_ms, and rss_MB, the resident memory it added.
//   BM_OutputFirstBlock: the master output started on a fresh engine, as the window starts it,
//   until the render has mixed its first block: first_block_ms. Needs a sound server (PULSE_SERVER,
//   e.g. from scripts/test_audio_server.sh start); skipped without one.
//   BM_EffectSwitchedOnWhilePlaying: the thread that switches ECHO on during play (lines made and
//   handed over) next to a render thread playing two decks: switch_ms on the switching thread,
//   and the longest render, its wait for the engine lock included (max_render_ms, period 10 ms).
// Measured on the shared 8-core machine under load (cores 2-7), with every effect unit's lines
// made at open (before) and only those of the effects switched on (after):
//   render tool, one 10 ms period: cpu_s 1.6-2.0 -> 0.8-0.96 (the rest is mostly the dynamic loader
//     and the decode), peak_rss_MB 221 -> 61; with ECHO on: 3.3-4.3 s, 221 MB -> 0.91 s, 61 MB.
//   `veldmix-tool play` (the window's output path) from the output thread's first log line to
//   "master output started", after which the first block is mixed: 1.3-3.4 s -> 21-35 ms; peak
//   RSS 221 -> 65 MB. first_block_ms here (device open included): 53 ms after.
//   Engine alone: cpu_ms 2.1 and rss_MB 0.16 with no effect on, 22.5 ms and 2.9 MB with ECHO on.
//   Switching ECHO on while two decks play: switch_ms 3.8 on the switching thread; max_render_ms 2.0.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/audio_thread.h"
#include "engine/audio_output.h"
#include "engine/effect_lines.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/wav_file.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFirstBlockRate = 48000;
constexpr int kFirstBlockPeriod = 480;
constexpr double kFirstBlockTimeoutSeconds = 10.0;

double CpuSecondsNow() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

double ResidentMbNow() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A 1 s two-tone WAV and a script that loads it on deck A, plays it and renders one period,
// with or without ECHO on the deck; in a folder of its own.
fs::path WriteScript(bool echo) {
  const fs::path folder = fs::temp_directory_path() / ("veldmix-first-block-" + std::to_string(getpid()));
  fs::create_directories(folder);
  std::vector<float> tone(2 * kFirstBlockRate);
  for (int i = 0; i < kFirstBlockRate; ++i)
    tone[2 * i] = tone[2 * i + 1] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / kFirstBlockRate));
  WriteWavFile(Utf8ToWide((folder / "tone.wav").string()), tone.data(), kFirstBlockRate, kFirstBlockRate, nullptr);
  const fs::path script = folder / (echo ? "echo.txt" : "plain.txt");
  std::ofstream(script) << "rate 48000\nperiod 480\nduration 0.01\nload A tone.wav\nfader A 1\nplay A\n"
                        << (echo ? "fx A on ECHO\n" : "");
  return script;
}

void RenderToolFirstBlock(benchmark::State& state, bool echo) {
  const fs::path tool = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "veldmix-tool";
  if (!fs::exists(tool)) {
    state.SkipWithError("no veldmix-tool beside the bench folder");
    return;
  }
  const fs::path script = WriteScript(echo);
  const std::string out = (script.parent_path() / "out.wav").string();
  double cpu = 0.0, peakMb = 0.0;
  for (auto _ : state) {
    const pid_t child = fork();
    if (child == 0) {
      execl(tool.c_str(), tool.c_str(), "render", script.c_str(), out.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("veldmix-tool render failed");
      break;
    }
    cpu += usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1e-6;
    peakMb = std::max(peakMb, usage.ru_maxrss / 1024.0);
  }
  fs::remove_all(script.parent_path());
  state.counters["cpu_s"] = cpu / std::max<int64_t>(state.iterations(), 1);
  state.counters["peak_rss_MB"] = peakMb;
}
void BM_RenderToolFirstBlock(benchmark::State& state) { RenderToolFirstBlock(state, false); }
void BM_RenderToolFirstBlockWithEcho(benchmark::State& state) { RenderToolFirstBlock(state, true); }

void EngineFirstBlock(benchmark::State& state, bool echo) {
  std::vector<float> out(2 * kFirstBlockPeriod);
  double cpu = 0.0, rss = 0.0;
  for (auto _ : state) {
    const double rssBefore = ResidentMbNow();
    const double start = CpuSecondsNow();
    auto engine = std::make_unique<AudioEngine>();
    if (echo) engine->decks[0].fxMask = EffectBit(kFxEcho);
    PrepareRenderBuffers(*engine, kFirstBlockPeriod, kFirstBlockRate);
    RenderMix(*engine, out.data(), kFirstBlockPeriod, kFirstBlockRate);
    cpu += CpuSecondsNow() - start;
    rss = std::max(rss, ResidentMbNow() - rssBefore);
    benchmark::DoNotOptimize(out.data());
    state.PauseTiming();
    engine.reset();
    state.ResumeTiming();
  }
  state.counters["cpu_ms"] = 1000.0 * cpu / std::max<int64_t>(state.iterations(), 1);
  state.counters["rss_MB"] = rss;
}
void BM_EngineFirstBlock(benchmark::State& state) { EngineFirstBlock(state, false); }
void BM_EngineFirstBlockWithEcho(benchmark::State& state) { EngineFirstBlock(state, true); }

void BM_OutputFirstBlock(benchmark::State& state) {
  if (std::getenv("PULSE_SERVER") == nullptr) {
    state.SkipWithError("needs a sound server: eval \"$(scripts/test_audio_server.sh start)\"");
    return;
  }
  double total = 0.0;
  for (auto _ : state) {
    auto engine = std::make_unique<AudioEngine>();
    const uint64_t mixed = MixedFrames();
    const auto start = std::chrono::steady_clock::now();
    StartOutput(*engine, OutputConfig{});
    double seconds = 0.0;
    while (MixedFrames() == mixed && seconds < kFirstBlockTimeoutSeconds) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    total += seconds;
    StopOutputs(*engine);
    if (seconds >= kFirstBlockTimeoutSeconds) {
      state.SkipWithError("the output mixed no block (no sound server answering?)");
      break;
    }
  }
  state.counters["first_block_ms"] = 1000.0 * total / std::max<int64_t>(state.iterations(), 1);
}

// A minute of a decaying tone for the decks of the switching benchmark.
TrackPtr SwitchTrack() {
  auto t = std::make_shared<Track>();
  t->sampleRate = kFirstBlockRate;
  t->frames = 60 * kFirstBlockRate;
  t->samples.resize(2 * t->frames);
  for (uint64_t i = 0; i < t->frames; ++i)
    t->samples[2 * i] = t->samples[2 * i + 1] =
        0.3f * static_cast<float>(std::sin(2 * M_PI * 110.0 * i / kFirstBlockRate) * std::exp(-6.0 * std::fmod(i / double(kFirstBlockRate), 0.5)));
  return t;
}

void BM_EffectSwitchedOnWhilePlaying(benchmark::State& state) {
  auto engine = std::make_unique<AudioEngine>();
  PrepareRenderBuffers(*engine, kFirstBlockPeriod, kFirstBlockRate);
  const TrackPtr track = SwitchTrack();
  for (int d = 0; d < 2; ++d) {
    engine->decks[d].track = track;
    engine->decks[d].playing = true;
    engine->decks[d].fader = 1.0f;
  }
  std::atomic<bool> stop{false};
  std::atomic<double> longest{0.0};
  std::thread render([&] {
    MarkAudioThread(true);
    std::vector<float> out(2 * kFirstBlockPeriod);
    auto next = std::chrono::steady_clock::now();
    while (!stop.load()) {
      const auto start = std::chrono::steady_clock::now();
      RenderMix(*engine, out.data(), kFirstBlockPeriod, kFirstBlockRate);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (ms > longest.load()) longest.store(ms);
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
    MarkAudioThread(false);
  });
  double total = 0.0;
  int deck = 0;
  for (auto _ : state) {
    // A deck whose unit holds no lines yet: a unit of its own each time, as a fresh deck's.
    state.PauseTiming();
    {
      EffectUnit fresh;
      PrepareEffectUnitFor(fresh, kFirstBlockRate, 0);
      std::lock_guard<RealtimeMutex> guard(engine->lock);
      std::swap(engine->decks[deck].fxUnit, fresh);
      engine->decks[deck].fxMask = 0;
    }
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    EffectLineNeeds needs;
    {
      std::lock_guard<RealtimeMutex> guard(engine->lock);
      engine->decks[deck].fxMask = EffectBit(kFxEcho);
      needs = FindMissingEffectLines(*engine);
    }
    MakeMissingEffectLines(*engine, needs);
    total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    deck = 1 - deck;
  }
  stop.store(true);
  render.join();
  state.counters["switch_ms"] = total / std::max<int64_t>(state.iterations(), 1);
  state.counters["max_render_ms"] = longest.load();
}

}  // namespace

BENCHMARK(BM_RenderToolFirstBlock)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RenderToolFirstBlockWithEcho)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_EngineFirstBlock)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_EngineFirstBlockWithEcho)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OutputFirstBlock)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_EffectSwitchedOnWhilePlaying)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
