// veldmix-tool cameras | camera | visualiser: the camera capture and the projector visualiser over
// the program's real code, without a window.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/publish_controls.h"
#include "base/settings.h"
#include "base/test_mode.h"
#include "base/text_parse.h"
#include "broadcast/camera.h"
#include "broadcast/visualiser.h"
#include "engine/deck_snapshot.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/transport.h"
#include "library/cover_art.h"
#include "platform/clock.h"
#include "platform/draw_surface.h"
#include "platform/media_decode.h"
#include "platform/png_file.h"
#include "platform/text.h"
#include "platform/ui_post.h"
#include "screens/main_screen.h"
#include "screens/visualiser_toggle.h"
#include "tools/veldmix-tool/commands.h"
#include "ui/draw.h"

namespace {

constexpr unsigned kTickMs = 15;  // the UI tick that keeps asking for the camera
// Upper bound handed to ParseNumber for --seconds, so a capture runs at most an hour.
constexpr double kMaxSeconds = 3600;

constexpr const char kCameraUsage[] =
    "usage: veldmix-tool camera DEVICE --seconds N [--out DIR]\n"
    "Captures DEVICE (a link from `cameras`, or test-pattern) on the real capture thread for N\n"
    "seconds, asking for it every 15 ms as the UI tick does (so a failed camera is retried every\n"
    "3 s). Prints each status change and format label, and the frame count each second; writes\n"
    "the last frame as DIR/last-frame.png. Ends with the time the stop took.\n";

// Takes no arguments. When the first word is --help the usage goes to stdout with exit 0, even if
// more words follow; any other word sends it to stderr with exit 2.
int RunCameras(const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fputs("usage: veldmix-tool cameras\n", args[0] == "--help" ? stdout : stderr);
    return args[0] == "--help" ? 0 : 2;
  }
  // Each camera is printed as a tab-separated name and link in UTF-8, the link being what `camera
  // DEVICE` accepts.
  const auto cameras = ListCameras();
  if (cameras.empty()) std::printf("No camera found \u2014 plug one in\n");
  for (const CameraEntry& c : cameras) std::printf("%s\t%s\n", WideToUtf8(c.name).c_str(), WideToUtf8(c.link).c_str());
  return 0;
}

int RunCamera(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "--help") {
    std::fputs(kCameraUsage, stdout);
    return 0;
  }
  std::string device, out;
  // -1 means "not given or not valid": a value ParseNumber rejects is reset to -1, so the check
  // below prints the usage.
  double seconds = -1;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--seconds" && i + 1 < args.size()) {
      if (!ParseNumber(args[++i], &seconds, 0, kMaxSeconds)) seconds = -1;
    } else if (args[i] == "--out" && i + 1 < args.size()) {
      out = args[++i];
    } else if (device.empty() && args[i].rfind("--", 0) != 0) {
      device = args[i];
    } else {
      device.clear();
      break;
    }
  }
  if (device.empty() || seconds < 0) {
    std::fputs(kCameraUsage, stderr);
    return 2;
  }
  const std::wstring wanted = Utf8ToWide(device);
  LoadMediaLibraries();  // before the clock starts, as the program loads them as it starts
  const double start = MonotonicSeconds();
  std::wstring status = L"(none)", label;
  bool firstStatus = true;
  int nextSecond = 1;
  // Every pass calls StartCamera again with the same device, as the UI tick does. The status is
  // printed on the first pass and then only when it changes, and an empty status is shown as
  // "(ok)".
  while (MonotonicSeconds() - start < seconds) {
    StartCamera(wanted);
    const std::wstring nowStatus = CameraStatusText(), nowLabel = CameraFormatLabel();
    const double t = MonotonicSeconds() - start;
    if (firstStatus || nowStatus != status) {
      std::printf("%.2f status: %s\n", t, nowStatus.empty() ? "(ok)" : WideToUtf8(nowStatus).c_str());
      status = nowStatus;
      firstStatus = false;
    }
    if (nowLabel != label) {
      std::printf("%.2f format: %s\n", t, WideToUtf8(nowLabel).c_str());
      label = nowLabel;
    }
    // Prints at most one line per pass. If a pass lands at t = 3.1 while nextSecond is 1, lines
    // for seconds 2 and 3 follow on the next passes.
    if (t >= nextSecond) {
      std::printf("%.2f frames: %llu\n", t, static_cast<unsigned long long>(CameraFrameCount()));
      ++nextSecond;
    }
    std::fflush(stdout);
    SleepMs(kTickMs);
  }
  std::vector<uint32_t> pixels;
  int width = 0, height = 0;
  uint64_t serial = 0;
  // The last frame is taken before StopCamera, so the time printed below covers the stop call
  // alone.
  const bool haveFrame = TakeCameraFrame(&pixels, &width, &height, &serial);
  const double stopStart = MonotonicSeconds();
  StopCamera();
  std::printf("stopped in %.3f s\n", MonotonicSeconds() - stopStart);
  // Without --out, a missing frame is not an error and the exit is 0.
  if (!out.empty()) {
    if (!haveFrame) {
      std::fprintf(stderr, "veldmix-tool camera: no frame arrived\n");
      return 1;
    }
    std::wstring error;
    std::error_code ec;
    // A failure here is ignored; it shows up as WritePngFile's error instead. The stride passed
    // equals the width, so rows are packed.
    std::filesystem::create_directories(out, ec);
    if (!WritePngFile(pixels.data(), width, height, width, Utf8ToWide(out) + L"/last-frame.png", &error)) {
      std::fprintf(stderr, "veldmix-tool camera: %s: %s\n", out.c_str(), WideToUtf8(error).c_str());
      return 1;
    }
    std::printf("last frame: %dx%d\n", width, height);
  }
  return 0;
}

constexpr int kFramesPerSecond = 60;       // the visualiser's clock
constexpr int kRate = 48000;
// 48000 / 60 = 800 stereo frames of audio are rendered for each visualiser frame.
constexpr int kPeriod = kRate / kFramesPerSecond;  // audio frames rendered per visualiser frame
constexpr int kMinSide = 64, kMaxSide = 7680;
constexpr double kMaxVisualiserSeconds = 600;
// The longest wait for a camera's first frame, in milliseconds, before drawing starts without one.
constexpr unsigned kCameraWaitMs = 5000;

constexpr const char kVisualiserUsage[] =
    "usage: veldmix-tool visualiser OUT.png --audio WAV --seconds S [--visual N] [--auto]\n"
    "                                [--size WxH] [--camera DEVICE [--no-mirror]]\n"
    "Plays WAV on deck A through the real mixer and meters and draws the visualiser's whole frame\n"
    "off-screen 60 times a second of the mix's clock for S seconds; writes the last frame as\n"
    "OUT.png. Prints each change of visual with its time, then the visuals' state.\n"
    "  --audio WAV      any audio file a deck plays; without it no deck plays (silence)\n"
    "  --visual N       the visual to start with, 0-9 (default 0, RING)\n"
    "  --auto           the automatic change of visual on\n"
    "  --size WxH       frame size in pixels (default 960x540)\n"
    "  --camera DEVICE  [Camera] On=1, Show=1, Device=DEVICE; waits for its first frame\n"
    "  --no-mirror      [Camera] Mirror=0: the picture as the camera sees it\n"
    "Nothing of the user's settings is read or written.\n";

struct VisualiserArgs {
  std::string out, audio, camera;
  // Stays -1 until --seconds parses, which ParseVisualiserArgs requires together with OUT.
  double seconds = -1;
  int visual = 0;
  bool autoChange = false;
  bool mirror = true;
  int width = 960, height = 540;
};

// Any bad value returns false at once. A flag given as the last word without its value is not a
// bare word either, so it also fails. Words are read in any order, and a repeated flag keeps its
// last value.
bool ParseVisualiserArgs(const std::vector<std::string>& args, VisualiserArgs* a) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool more = i + 1 < args.size();
    int64_t n = 0;
    if (arg == "--audio" && more) {
      a->audio = args[++i];
    } else if (arg == "--seconds" && more) {
      if (!ParseNumber(args[++i], &a->seconds, 0, kMaxVisualiserSeconds)) return false;
    } else if (arg == "--visual" && more) {
      if (!ParseInteger(args[++i], &n, 0, kVisualCount - 1)) return false;
      a->visual = static_cast<int>(n);
    } else if (arg == "--no-mirror") {
      a->mirror = false;
    } else if (arg == "--auto") {
      a->autoChange = true;
    } else if (arg == "--size" && more) {
      // Split at the first 'x', each side 64..7680: "1280x720" gives 1280 by 720, while "1280" has
      // no 'x' and fails.
      const std::string& size = args[++i];
      const size_t x = size.find('x');
      int64_t w = 0, h = 0;
      if (x == std::string::npos || !ParseInteger(size.substr(0, x), &w, kMinSide, kMaxSide) ||
          !ParseInteger(size.substr(x + 1), &h, kMinSide, kMaxSide))
        return false;
      a->width = static_cast<int>(w);
      a->height = static_cast<int>(h);
    } else if (arg == "--camera" && more) {
      a->camera = args[++i];
    } else if (a->out.empty() && arg.rfind("--", 0) != 0) {
      a->out = arg;
    } else {
      return false;
    }
  }
  return !a->out.empty() && a->seconds >= 0;
}

// One visualiser frame's worth of the mix through the real render, then the UI tick's meters,
// snapshots and beat pulses, as the window's frame would find them.
void AdvanceMix(std::vector<float>* block, uint64_t frame) {
  // `block` holds kPeriod interleaved stereo frames (kPeriod * 2 floats, sized by the caller).
  RenderMix(Engine, block->data(), kPeriod, kRate);
  // Covers the loader has read are applied here, as the program's loop applies them.
  DrainUiPosts([](const UiPost& post) {
    if (post.message == kArtLoadedPost) OnArtLoaded(static_cast<ArtResult*>(post.lparam));
  });
  // Milliseconds come from the frame count, so they follow the mix's clock and not the wall clock:
  // frame 90 gives 90 * 1000 / 60 = 1500 ms.
  DemoTickAt(frame * 1000 / kFramesPerSecond);
  SnapshotDecks();
  UpdateBeatPulses();
}

int RunVisualiserCommand(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "--help") {
    std::fputs(kVisualiserUsage, stdout);
    return 0;
  }
  VisualiserArgs a;
  if (!ParseVisualiserArgs(args, &a)) {
    std::fputs(kVisualiserUsage, stderr);
    return 2;
  }
  TestMode = true;  // the settings the keys and the frame touch are never saved
  Settings.StemsAuto = false;
  Settings.VisualiserStyle = a.visual;
  Settings.VisualiserAuto = a.autoChange;
  VisualiserWindowOpen = true;
  if (!a.audio.empty()) {
    // LoadDecks gets a single path, so only the first deck is loaded and PlayPause(0) starts it. A
    // load failure exits with 1 and prints nothing here.
    if (!LoadDecks({a.audio})) return 1;
    PlayPause(0);
  }
  // Opened before any frame so AdvanceMix has a queue to drain and CloseUiPosts one to close at
  // the end.
  OpenUiPosts(nullptr);
  if (!a.camera.empty()) {
    Settings.CameraOn = true;
    Settings.CameraShow = 1;
    Settings.CameraMirror = a.mirror;
    Settings.CameraDevice = Utf8ToWide(a.camera);
    StartCamera(Settings.CameraDevice);
    // Polls every 5 ms for up to kCameraWaitMs. Getting no frame is only reported, and drawing
    // goes ahead.
    const uint64_t deadline = MonotonicMs() + kCameraWaitMs;
    while (CameraFrameCount() == 0 && MonotonicMs() < deadline) SleepMs(5);
    if (CameraFrameCount() == 0)
      std::printf("camera: no frame (%s)\n", WideToUtf8(CameraStatusText()).c_str());
  }
  // The rate is stored before the render buffers are prepared for kPeriod frames at that rate.
  Engine.sampleRate.store(kRate);
  PrepareRenderBuffers(Engine, kPeriod, kRate);
  auto surface = DrawSurface::Create(a.width, a.height, 1.0f);
  // Cover bitmaps are made on the drawing device, which the program's main window holds.
  if (!surface || (!HasDevice() && !CreateDevice(kMinSide, kMinSide, 1.0f))) {
    std::fprintf(stderr, "veldmix-tool visualiser: cannot make a %dx%d frame\n", a.width, a.height);
    return 1;
  }
  std::vector<float> block(static_cast<size_t>(kPeriod) * 2);
  // Rounded to whole frames: 2.5 s gives 150, 0.01 s gives 1, and 0 s gives 0, in which case no
  // frame is drawn before the PNG is written.
  const uint64_t frames = static_cast<uint64_t>(a.seconds * kFramesPerSecond + 0.5);
  // -1 matches no visual index, so the first frame always prints its visual.
  int shown = -1;
  for (uint64_t i = 0; i < frames; ++i) {
    AdvanceMix(&block, i);
    // Each frame advances the visualiser by exactly 1/60 s, whatever time the drawing took.
    DrawVisualiserFrame(*surface, static_cast<float>(a.width), static_cast<float>(a.height),
                        1.0 / kFramesPerSecond, GatherVisualiserFeed());
    if (VisualIndex() != shown) {
      shown = VisualIndex();
      std::printf("%.3f visual %d %s\n", static_cast<double>(i) / kFramesPerSecond, shown,
                  WideToUtf8(VisualName(shown)).c_str());
    }
  }
  const VisualState& s = Visuals;
  std::printf("state: deck %d, bass %.3f, sparks %zu, rings %zu, ring serial %d, scroll %.3f, flash %.3f, "
              "camera %.3f\n",
              VisualiserShownDeck(), s.bassEnvelope, s.sparks.size(), s.rings.size(), s.ringCounter, s.scroll, s.flash,
              VisualiserCameraAlpha());
  // The camera and the art loader stop before the post queue closes; covers still queued then are
  // freed instead of applied.
  StopCamera();
  StopArtLoader();
  CloseUiPosts([](const UiPost& post) {
    if (post.message == kArtLoadedPost) delete static_cast<ArtResult*>(post.lparam);
  });
  std::wstring error;
  // The PNG is written last, after shutdown, so a write failure still exits with 1 only after
  // everything has stopped.
  if (!surface->WritePng(Utf8ToWide(a.out), &error)) {
    std::fprintf(stderr, "veldmix-tool visualiser: %s: %s\n", a.out.c_str(), WideToUtf8(error).c_str());
    return 1;
  }
  return 0;
}

}  // namespace

extern const ToolCommand kVisualCommands[] = {
    {"cameras", "", "list the cameras in the settings screen's order", RunCameras},
    {"camera", "DEVICE --seconds N [--out DIR]", "capture a camera (camera --help)", RunCamera},
    {"visualiser", "OUT.png --audio WAV --seconds S ...", "draw the visualiser off-screen (visualiser --help)",
     RunVisualiserCommand},
};
// Must equal the number of entries in kVisualCommands above, which is three.
extern const int kVisualCommandCount = 3;
