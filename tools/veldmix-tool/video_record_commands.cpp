// veldmix-tool video-record / live-video: the MP4 beside a recording and live video over the real
// engine, capture, encoder threads, muxer and RTMP worker. Deck A plays a flash-and-beep track: a
// 30 ms 1 kHz beep every 41 video frames, and the picture turns white for two frames from where the
// deck reaches a beep, so sound and picture can be lined up in what comes out. Two, so that a
// picture a loaded machine skips does not take the whole flash with it.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "base/text_parse.h"
#include "broadcast/audio_stream.h"
#include "broadcast/live_video.h"
#include "broadcast/video_record.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "tools/veldmix-tool/commands.h"

namespace {

// The engine renders in blocks of 480 frames, which is 10 ms at 48000 Hz.
constexpr int32_t kToolPeriodFrames = 480;
// The upper limit for --seconds and --stall-at: one hour.
constexpr double kMaxSeconds = 3600.0;
constexpr double kFirstFlash = 0.5;             // seconds
// About 1.367 s, so beeps start at 0.5, 1.867, 3.233 seconds and so on.
constexpr double kFlashPeriod = 41.0 / 30.0;    // seconds: every 41 frames
// At 48000 Hz this is 1440 frames of tone.
constexpr double kBeepSeconds = 0.030;
constexpr double kBeepHz = 1000.0;
constexpr float kBeepLevel = 0.5f;
constexpr unsigned kUiTickMs = 4;               // the UI loop's stand-in ticks often: captures come when due
constexpr uint32_t kDark = 0xFF202020, kWhite = 0xFFFFFFFF;

constexpr const char kRecordHelp[] =
    "usage: veldmix-tool video-record OUT.mp4 --seconds N [--height 720|1080] [--rate HZ]\n"
    "                                 [--stall-at S --stall-ms MS]\n"
    "Plays the flash-and-beep track on deck A of the real engine at real-time pace (master rate HZ,\n"
    "default 48000) and records the video mix beside it as the MP4 recorder does, for N seconds;\n"
    "--stall-at freezes the UI loop for MS milliseconds at S seconds. Prints the frames the picture\n"
    "source drew, how long StopVideoRecording held the caller and the seconds of sound recorded\n"
    "(what the tap still held at the stop included). Exits 1 when it won't start.\n";
constexpr const char kLiveHelp[] =
    "usage: veldmix-tool live-video URL KEY --seconds N [--height 720|1080] [--rate HZ] [--no-frames]\n"
    "                               [--ui-fps F]\n"
    "Plays the flash-and-beep track on deck A and sends the master mix and the video mix live to the\n"
    "RTMP(S) server at URL under KEY for N seconds (the worker retries as the program's does), then\n"
    "stops. --no-frames captures no picture: the stream fills in black frames; --ui-fps captures at\n"
    "most F pictures a second, as a UI that draws slowly would. Prints each state\n"
    "with its time, then bytes, fill frames and how long the stop took. Exits 0 when it ended on air.\n";

// By default: 10 seconds, 48000 Hz, 720 lines, no stall (stallAt is negative) and no limit on
// capture rate (uiFps is 0).
struct Options {
  std::vector<std::string> positional;
  double seconds = 10.0, rate = 48000.0, stallAt = -1.0, stallMs = 0.0, uiFps = 0.0;
  int height = 720;
  bool noFrames = false;
};

// A value option consumes the next argument only when that argument is in range; otherwise the
// option falls to the last branch and Parse returns false. Arguments not starting with "--" are
// collected as positional in order. A repeated option keeps its last value.
bool Parse(const std::vector<std::string>& args, Options* o) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool value = i + 1 < args.size();
    double v = 0;
    if (a == "--no-frames") {
      o->noFrames = true;
    } else if (a == "--seconds" && value && ParseNumber(args[i + 1], &v, 0.1, kMaxSeconds)) {
      o->seconds = v, ++i;
    } else if (a == "--rate" && value && ParseNumber(args[i + 1], &v, 8000, 192000)) {
      o->rate = v, ++i;
    } else if (a == "--height" && value && (args[i + 1] == "720" || args[i + 1] == "1080")) {
      // Only the exact strings "720" and "1080" are accepted.
      o->height = args[++i] == "720" ? 720 : 1080;
    } else if (a == "--stall-at" && value && ParseNumber(args[i + 1], &v, 0, kMaxSeconds)) {
      o->stallAt = v, ++i;
    } else if (a == "--stall-ms" && value && ParseNumber(args[i + 1], &v, 0, 60000)) {
      o->stallMs = v, ++i;
    } else if (a == "--ui-fps" && value && ParseNumber(args[i + 1], &v, 1, 1000)) {
      o->uiFps = v, ++i;
    } else if (a.rfind("--", 0) != 0) {
      o->positional.push_back(a);
    } else {
      return false;
    }
  }
  return true;
}

// Set by PacedEngine. DrawFlashPicture divides the deck position by it to get seconds.
int32_t ToolRate = 48000;
// Counted atomically, and printed by video-record after the stop.
std::atomic<uint64_t> PicturesDrawn{0};

// Returns true for two video frames, 2/30 s, after each beep starts. At 1.9 s, (1.9 − 0.5) mod
// 1.367 ≈ 0.033 < 0.067, so the picture is white; at 2.0 s the remainder is about 0.133, so it is
// dark.
bool InFlash(double seconds) {
  if (seconds < kFirstFlash) return false;
  const double since = std::fmod(seconds - kFirstFlash, kFlashPeriod);
  return since < 2.0 / 30.0;
}

// The picture for deck A's place: white during a flash, dark otherwise.
bool DrawFlashPicture(int width, int height, std::vector<uint32_t>& pixels) {
  double position = 0;
  {
    std::lock_guard<RealtimeMutex> guard(Engine.lock);
    position = Engine.decks[0].position;
  }
  pixels.assign(static_cast<size_t>(width) * height, InFlash(position / ToolRate) ? kWhite : kDark);
  PicturesDrawn.fetch_add(1);
  return true;
}

// Builds a stereo interleaved track, silent except for the beeps. Each beep is the same sine on
// both channels, starting at phase 0. A beep that runs past the last frame is cut short.
TrackPtr FlashBeepTrack(int32_t rate, double seconds) {
  auto track = std::make_shared<Track>();
  track->path = L"flash-beep";
  track->sampleRate = rate;
  track->frames = static_cast<uint64_t>(seconds * rate);
  track->samples.assign(track->frames * 2, 0.0f);
  const auto beepFrames = static_cast<uint64_t>(kBeepSeconds * rate);
  for (double t = kFirstFlash; t < seconds; t += kFlashPeriod) {
    // Rounds to the nearest frame: at 48000 Hz the second beep, at 1.8667 s, starts at frame
    // 89600.
    const auto start = static_cast<uint64_t>(std::llround(t * rate));
    for (uint64_t i = 0; i < beepFrames && start + i < track->frames; ++i) {
      const float v = kBeepLevel * static_cast<float>(std::sin(2 * std::numbers::pi * kBeepHz * i / rate));
      track->samples[2 * (start + i)] = track->samples[2 * (start + i) + 1] = v;
    }
  }
  return track;
}

// Deck A playing the track, rendered at real-time pace on a thread of its own.
class PacedEngine {
 public:
  PacedEngine(int32_t rate, double seconds) : rate_(rate) {
    ToolRate = rate;
    // Buffers are prepared, then deck A is set up under the lock, then output is published. The
    // render thread starts last and receives stop_ by reference.
    PrepareRenderBuffers(Engine, kToolPeriodFrames, rate);
    {
      std::lock_guard<RealtimeMutex> guard(Engine.lock);
      // The track is 5 seconds longer than the requested run, so the deck still has material when
      // the command's loop ends.
      Engine.decks[0].track = FlashBeepTrack(rate, seconds + 5.0);
      Engine.decks[0].position = 0.0;
      Engine.decks[0].playing = true;
    }
    PublishOutputStarted(Engine, rate);
    render_ = std::thread(RenderPaced, rate, std::cref(stop_));
  }
  // Sets the stop flag, joins the render thread, and only then publishes that output stopped. This
  // also runs when a command returns early after constructing the engine.
  ~PacedEngine() {
    stop_.store(true);
    render_.join();
    PublishOutputStopped(Engine);
  }

 private:
  int32_t rate_;
  std::atomic<bool> stop_{false};
  std::thread render_;
};

int RunVideoRecord(const std::vector<std::string>& args) {
  Options o;
  if (!Parse(args, &o) || o.positional.size() != 1) {
    std::fputs(kRecordHelp, stderr);
    return 2;
  }
  // The picture source is set before the engine starts rendering.
  SetVideoMixSource(DrawFlashPicture);
  PacedEngine engine(static_cast<int32_t>(o.rate), o.seconds);
  UiText error;
  if (!StartVideoRecording(PathFromBytes(o.positional[0]), o.height, &error)) {
    std::fprintf(stderr, "video-record: %s\n", WideToUtf8(EnglishText(error)).c_str());
    return 1;
  }
  bool stalled = false;
  // The loop runs until the recorder reports N seconds recorded, not N seconds of wall time.
  while (VideoRecordingSeconds() < o.seconds) {
    // The stall happens only once, on the first pass where the recorded seconds reach stallAt.
    if (!stalled && o.stallAt >= 0 && VideoRecordingSeconds() >= o.stallAt) {
      SleepMs(static_cast<unsigned>(o.stallMs));
      stalled = true;
    }
    CaptureRecordFrame();
    SleepMs(kUiTickMs);
  }
  const double stopStart = MonotonicSeconds();
  StopVideoRecording();
  // Measures how long StopVideoRecording held this thread.
  const double stopWait = MonotonicSeconds() - stopStart;
  std::wstring why;
  // Checked after the stop, so a file lost while finishing is reported with exit 1.
  if (VideoRecordingLost(&why)) {
    std::fprintf(stderr, "video-record: %s wasn't saved: %s\n", o.positional[0].c_str(), WideToUtf8(why).c_str());
    return 1;
  }
  // recorded_seconds is read after the stop, so it includes what was finished during the stop.
  std::printf("pictures %llu\nstop_wait_ms %.3f\nrecorded_seconds %.4f\n",
              static_cast<unsigned long long>(PicturesDrawn.load()), stopWait * 1000.0, VideoRecordingSeconds());
  return 0;
}

int RunLiveVideo(const std::vector<std::string>& args) {
  Options o;
  if (!Parse(args, &o) || o.positional.size() != 2) {
    std::fputs(kLiveHelp, stderr);
    return 2;
  }
  SetVideoMixSource(DrawFlashPicture);
  PacedEngine engine(static_cast<int32_t>(o.rate), o.seconds);
  std::wstring error;
  const LiveVideoConfig config{Utf8ToWide(o.positional[0]), Utf8ToWide(o.positional[1]), o.height};
  if (!StartLiveVideo(config, &error)) {
    std::fprintf(stderr, "live-video: %s\n", WideToUtf8(error).c_str());
    return 1;
  }
  // The state is masked to two bits, so any value indexes one of these four names.
  static const char* const kNames[] = {"off", "connecting", "on air", "failed"};
  const double start = MonotonicSeconds();
  int32_t shown = -1;
  double lastCapture = -1.0;
  // This loop runs by wall-clock time from the start.
  while (MonotonicSeconds() - start < o.seconds) {
    const int32_t state = LiveVideoState();
    // A line is printed only when the state changes, and flushed at once so it shows up while the
    // command is still running.
    if (state != shown) {
      std::printf("state %s %.2f\n", kNames[state & 3], MonotonicSeconds() - start);
      std::fflush(stdout);
      shown = state;
    }
    if (state == kStreamOff) break;  // refused: no retry
    const double now = MonotonicSeconds();
    // Without --no-frames, a capture happens on every pass, or with --ui-fps F at least 1/F
    // seconds apart; the first capture comes at once. For example, --ui-fps 10 keeps captures 0.1
    // s apart.
    if (!o.noFrames && (o.uiFps <= 0.0 || lastCapture < 0.0 || now - lastCapture >= 1.0 / o.uiFps)) {
      CaptureLiveFrame();
      lastCapture = now;
    }
    SleepMs(kUiTickMs);
  }
  // The state and status are read before the stop, so the exit code reflects whether the stream
  // was on air when the run ended.
  const int32_t finalState = LiveVideoState();
  const std::wstring status = LiveVideoStatusText();
  const double stopStart = MonotonicSeconds();
  StopLiveVideo();
  std::printf("bytes %llu\nfill_frames %llu\nstop_ms %.1f\n", static_cast<unsigned long long>(LiveVideoBytesSent()),
              static_cast<unsigned long long>(LiveVideoFillFrames()), (MonotonicSeconds() - stopStart) * 1000.0);
  if (!status.empty()) std::fprintf(stderr, "live-video: %s\n", WideToUtf8(status).c_str());
  // The exit is 0 only when the state was on air at the end; any other state exits 1.
  return finalState == kStreamOnAir ? 0 : 1;
}

}  // namespace

const ToolCommand kVideoRecordCommands[] = {
    {"video-record", "OUT.mp4 --seconds N [--height 720|1080] [--rate HZ] [--stall-at S --stall-ms MS]",
     "record the MP4 of a flash-and-beep mix through the real video recorder", RunVideoRecord},
    {"live-video", "URL KEY --seconds N [--height 720|1080] [--rate HZ] [--no-frames]",
     "send a flash-and-beep mix live over RTMP(S) through the real live-video worker", RunLiveVideo},
};
const int kVideoRecordCommandCount = static_cast<int>(sizeof kVideoRecordCommands / sizeof kVideoRecordCommands[0]);
