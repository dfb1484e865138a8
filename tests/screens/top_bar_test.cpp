/*
 * Tests the top bar by drawing it into an off-screen device and feeding it made-up input. A click
 * sets Input over a rectangle for a press frame and then a release frame. Key and controller
 * presses go into pressedIds. Results are read back from the globals the bar changes (MasterFx,
 * Automix, Sandbox, Status, Settings, Engine's atomics), from drawn pixels, from DrawnTextLog and
 * WidgetRectLog, or from the pure label and tooltip helpers. ResetGlobals runs in both SetUp and
 * TearDown because the tests share those globals. RightButton rebuilds the right group's
 * rectangles from kRightGroup, so that table must follow the bar's own layout.
 */
#include "screens/top_bar.h"
#include "app/main_window.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/publish_controls.h"
#include "base/settings.h"
#include "broadcast/audio_stream.h"
#include "broadcast/live_video.h"
#include "broadcast/mix_recording.h"
#include "control/midi_learn.h"
#include "engine/audio_input.h"
#include "engine/audio_output.h"
#include "engine/automix.h"
#include "engine/control_input.h"
#include "engine/deck_snapshot.h"
#include "engine/deck_view.h"
#include "engine/engine.h"
#include "engine/mixer_controls.h"
#include "engine/output_loss.h"
#include "engine/recorder.h"
#include "engine/sandbox.h"
#include "karaoke/karaoke_panel.h"
#include "library/now_playing.h"
#include "library/track_lists.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/ui_post.h"
#include "screens/main_screen.h"
#include "settings/help_screen.h"
#include "settings/settings_screen.h"
#include "support/audio_server.h"
#include "support/temp_home.h"
#include "support/wav_probe.h"
#include "ui/draw.h"
#include "ui/glow.h"
#include "ui/language.h"
#include "ui/modal.h"
#include "ui/offscreen.h"
#include "ui/status_line.h"
#include "ui/text_log.h"
#include "ui/widgets.h"

namespace fs = std::filesystem;

namespace {

// SetUp creates the device at this width, Pixel indexes the frame image with it, and the last test
// checks that TargetWidth returns to it after rendering PNGs.
constexpr int kBarWidth = 2200;    // wide enough for the spectrum and the output status
constexpr int kFrameHeight = 120;  // room below the bar for the error bubble
// RightButton places buttons 7 units down and 40 - 14 = 26 units tall, the same band the
// master-effect rectangles below use.
constexpr float kBarHeight = 40;

// The right group as the bar lays it out: ids and widths from the right edge leftwards, 6 apart.
struct RightSlot {
  int32_t id;
  float width;
};
// Walked in order by RightButton; the first entry sits against the right edge, 8 units in.
constexpr RightSlot kRightGroup[] = {{1, 30},  {2, 34}, {26, 56}, {6, 56}, {33, 50},   {34, 74},
                                     {47, 84}, {3, 84}, {5, 56},  {4, 92}, {4000, 80}, {35, 92}};

// Every global the bar reads or writes goes back to a starting state here, so one test's clicks,
// counters and settings do not reach the next.
void ResetGlobals() {
  Input = UiInput{};
  ActiveControlId = kNoActiveControl;
  pressedIds.clear(), releasedIds.clear(), heldIds.clear(), absolutePositions.clear();
  midiLearnOn = false, midiLearnTarget = 0;
  ControllerShiftHeld = false;
  MasterFx = MasterFxSelection{};
  Sandbox = SandboxState{};
  Automix = AutomixState{};
  HelpOpen = false, SettingsOpen = false, SettingsPage = 0;
  KaraokePanelShown = false;
  Meters = MixMeters{};
  // The engine's counters are atomics and are reset with store.
  Engine.dropouts.store(0);
  Engine.renderLockMisses.store(0);
  Engine.serverUnderruns.store(0);
  Status = StatusLine{};
  DeferredActions.clear();
  Tooltip = FrameTooltip{};
  TrackLists.clear();
  Settings.Stream = StreamConfig{};
  Settings.Key = {};
  Settings.Service = 0;
  Settings.RecordFormat = kRecordFormatMp3;
  Settings.MicDevice.clear();
  RecordingTracklist.clear();
  NowPlaying = NowPlayingState{};
  for (DeckSnapshot& shot : DeckSnapshots) shot = DeckSnapshot{};
  CrossfaderPosition = 0.5f;
  // The guard holds Engine.lock from here to the function's end, covering the two fields set last.
  std::lock_guard<RealtimeMutex> lock(Engine.lock);
  Engine.phonesMode = kPhonesNone;
  Engine.externalMixer = false;
}

class TopBar : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetGlobals();
    // Frame draws into this device and Pixel reads its image, so the test stops here if it cannot
    // be created.
    ASSERT_TRUE(CreateDevice(kBarWidth, kFrameHeight, 1.0f));
  }
  void TearDown() override {
    // The device goes first, then the globals, leaving nothing from this test for the next.
    ReleaseDevice();
    ResetGlobals();
  }

  static Rc Bar() { return Rc{0, 0, kBarWidth, kBarHeight}; }
  // One frame of the bar, finished like a window frame.
  static void Frame() {
    ResetGlowLayer();
    BeginDraw();
    // Clearing to the background first lets pixel tests compare against a known colour wherever
    // the bar draws nothing.
    Clear(ColorOf(Pal.Background));
    DrawTopBar(Bar());
    EndFrame();
    // Ends the frame's input the way the window's frame driver does, so a press or release is seen
    // by one frame only.
    EndFrameInput();
  }
  // A right-group button's rectangle (SKIP's place is kept while Automix is off).
  static Rc RightButton(int32_t id) {
    // Traced: x starts at 2200 - 8 = 2192; id 1 (width 30) gives x = 2162 and the rectangle {2162,
    // 7, 30, 26}; after the 6-unit gap id 2 (width 34) starts at 2122.
    float x = kBarWidth - 8.0f;
    for (const RightSlot& slot : kRightGroup) {
      x -= slot.width;
      if (slot.id == id) return Rc{x, 7, slot.width, kBarHeight - 14};
      x -= 6;
    }
    // An unknown id fails the test but still returns an empty rectangle, so the caller carries on.
    ADD_FAILURE() << "no button " << id;
    return Rc{};
  }
  // Where the master-effect buttons start: after the translated "MASTER FX" label.
  static float MasterFxStart() { return 236 + TextWidth(L"MASTER FX", 8.5f, true, kFontBahnschrift) + 10; }
  // A mouse click on the rectangle's centre: the press frame, then the release frame.
  static void Click(Rc r, bool shift = false) {
    Input.x = r.CenterX(), Input.y = r.CenterY();
    Input.held = Input.pressed = true;
    // Shift is held through both frames and let go only after the release frame, so later clicks
    // are unshifted.
    Input.shiftHeld = shift;
    Frame();
    Input.held = false, Input.released = true;
    Frame();
    Input.shiftHeld = false;
  }
  // A key or controller press of the id, as the mapping table delivers it.
  static void PressId(int32_t id) {
    // One frame reads the id as pressed, as it would a mapped key or controller button.
    pressedIds.insert(id);
    Frame();
  }
  static void Hover(Rc r) {
    Input.x = r.CenterX(), Input.y = r.CenterY();
    Frame();
  }
  static uint32_t Pixel(int x, int y) {
    const PixelView v = FrameImage();
    // Only the low 24 bits are kept: the colour Pal values are compared with and Channel splits.
    return v.pixels[static_cast<size_t>(y) * v.stride + x] & 0xFFFFFF;
  }
  // Shift 16 gives red, 8 green and 0 blue, as the colour tests below read them.
  static int Channel(uint32_t rgb, int shift) { return static_cast<int>((rgb >> shift) & 0xFF); }
};

// A loopback port with nobody listening.
int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free loopback port; getsockname reads back which one.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  // Closing the socket leaves the port with nobody listening, so a connection to it fails.
  close(fd);
  return ntohs(address.sin_port);
}

std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  // A missing folder gives an empty list rather than an iterator error.
  if (fs::exists(folder))
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  // Sorted, so callers index the files in a fixed order.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

// ---- master effect ----------------------------------------------------------------------------------

TEST_F(TopBar, MasterFxStepsRoundTheEffectsWithoutBrakeOrBackspin) {
  const float g = MasterFxStart();
  MasterFx.effect = kFxDubEcho;
  Click(Rc{g + 92, 7, 18, 26});  // ▸
  // The order wraps: ▸ after DUB ECHO gives ECHO, and the ◂ press at the end goes from ECHO back
  // to DUB ECHO.
  EXPECT_EQ(MasterFx.effect, kFxEcho);
  // Stepping to an effect sets its own beat length, 0.5 for ECHO.
  EXPECT_FLOAT_EQ(MasterFx.beats, 0.5f);

  MasterFx.effect = kFxTremolo;
  Click(Rc{g, 7, 18, 26});  // ◂
  EXPECT_EQ(MasterFx.effect, kFxAutoWah);
  EXPECT_FLOAT_EQ(MasterFx.beats, 1.0f) << "AUTO-WAH's own beat length";

  // The name button steps forwards too; a whole round visits the sixteen master effects once.
  MasterFx.effect = kFxEcho;
  std::set<int32_t> seen;
  // Sixteen presses from ECHO land back on ECHO having seen sixteen distinct effects, so the round
  // holds exactly sixteen and BRAKE and BACKSPIN are never among them.
  for (int i = 0; i < 16; ++i) {
    PressId(kMasterFxNameId);
    seen.insert(MasterFx.effect);
    EXPECT_NE(MasterFx.effect, kFxBrake);
    EXPECT_NE(MasterFx.effect, kFxBackspin);
  }
  EXPECT_EQ(seen.size(), 16u);
  EXPECT_EQ(MasterFx.effect, kFxEcho);
  PressId(kMasterFxPrevId);
  EXPECT_EQ(MasterFx.effect, kFxDubEcho);
}

TEST_F(TopBar, BeatButtonStepsTheLengthOnlyForEffectsThatHaveOne) {
  const Rc beat{MasterFxStart() + 112, 7, 34, 26};
  MasterFx.effect = kFxEcho;
  MasterFx.beats = 0.3f;
  // Traced: 0.3 lies between 1/4 (0.25) and 3/8 (0.375), so the earlier 1/4 shows, and the click
  // steps to the next length, 0.375.
  EXPECT_EQ(MasterFxBeatLabel(MasterFx.effect, MasterFx.beats), L"1/4");
  Click(beat);
  EXPECT_FLOAT_EQ(MasterFx.beats, 0.375f);
  MasterFx.beats = 0.125f;
  // Shift steps backwards and wraps from the shortest length to the longest.
  Click(beat, /*shift=*/true);
  EXPECT_FLOAT_EQ(MasterFx.beats, 16.0f) << "Shift steps back from 1/8 to 16";
  Click(beat);
  EXPECT_FLOAT_EQ(MasterFx.beats, 0.125f) << "and forwards from 16 to 1/8";

  // Stepping to REVERB (no beat length) shows a dash, sets 0.5 and the button does nothing.
  MasterFx.effect = kFxEcho;
  MasterFx.beats = 4.0f;
  PressId(kMasterFxNextId);
  ASSERT_EQ(MasterFx.effect, kFxReverb);
  EXPECT_FLOAT_EQ(MasterFx.beats, 0.5f);
  // An effect without a beat length shows an em dash.
  EXPECT_EQ(MasterFxBeatLabel(MasterFx.effect, MasterFx.beats), L"\u2014");
  Click(beat);
  EXPECT_FLOAT_EQ(MasterFx.beats, 0.5f);

  // Halfway between two lengths the earlier one is shown.
  EXPECT_EQ(MasterFxBeatLabel(kFxEcho, 0.1875f), L"1/8");
  // Above the longest length the label stays at 16.
  EXPECT_EQ(MasterFxBeatLabel(kFxEcho, 100.0f), L"16");
}

TEST_F(TopBar, OnButtonAndAmountKnobEditTheSelection) {
  const Rc on{MasterFxStart() + 148, 7, 32, 26};
  Click(on);
  EXPECT_TRUE(MasterFx.on);
  // The ON light follows MasterFx.on on every click.
  EXPECT_TRUE(controlLights[kMasterFxOnId]);
  Click(on);
  EXPECT_FALSE(MasterFx.on);
  EXPECT_FALSE(controlLights[kMasterFxOnId]);

  // A controller knob's absolute value, applied within one frame, which also marks the control as
  // absolute.
  absolutePositions[kMasterFxAmountId] = 0.8f;
  Frame();
  EXPECT_FLOAT_EQ(MasterFx.amount, 0.8f);
  EXPECT_EQ(controlKinds[kMasterFxAmountId], kControlKindAbsolute);
}

// ---- recording -------------------------------------------------------------------------------------

class TopBarRecording : public TopBar {
 protected:
  void SetUp() override {
    // Order matters: globals and device first, then the audio server and a test sink, then an
    // output on that sink. Once outputRunning is seen, the UI post queue opens, so recording
    // status posts can be received.
    TopBar::SetUp();
    std::string why;
    ASSERT_TRUE(EnsureAudioServer(&why)) << why;
    sink_ = std::make_unique<TestSink>("topbar", 2);
    ASSERT_TRUE(sink_->ok());
    OutputConfig config;
    config.masterDevice = sink_->wname();
    StartOutput(Engine, config);
    ASSERT_TRUE(WaitFor([] { return Engine.outputRunning.load(); }, kOpenWaitMs));
    OpenUiPosts(nullptr);
  }
  void TearDown() override {
    // A test that fails mid-recording still stops the recorder before the outputs go.
    if (Engine.recording.load()) StopRecording();
    StopOutputs(Engine);
    // Zeroed because a rate of 0 is what the bar treats as no audio output.
    Engine.sampleRate.store(0);
    // Posts left by this test are discarded, not handed to the next.
    DrainUiPosts([](const UiPost& post) {
      DiscardUiPost(post);
    });
    LiveDeckViews[1] = DeckView{};
    TopBar::TearDown();
  }
  fs::path RecordingsFolder() const { return fs::path(home_.path()) / "Music" / "Veldmix Recordings"; }
  // Waits until the recorder has taken this much of the real mix.
  static bool RecordFor(double seconds) {
    // Traced: 1.2 seconds at 48000 Hz waits for 57600 frames, for up to kOpenWaitMs plus 1200 ms.
    return WaitFor(
        [&] { return Engine.recordFrames.load() >= static_cast<uint64_t>(seconds * Engine.recordRate.load()); },
        kOpenWaitMs + static_cast<int>(seconds * 1000));
  }
  TempHome home_;
  std::unique_ptr<TestSink> sink_;
};

TEST_F(TopBarRecording, RecRecordsTheMixAndWritesTheTracklistBesideIt) {
  // Decks B and A are both heard when the recording starts: both open the tracklist at 0:00, in
  // deck order, whichever of them was announced.
  auto heard = std::make_shared<Track>();
  heard->path = home_.wpath() + L"/Opening Tune.mp3";
  // Deck B plays with its fader up and is the announced track.
  DeckSnapshots[1].track = heard;
  DeckSnapshots[1].playing = true;
  LiveDeckViews[1].fader = 1.0f;
  NowPlaying.announcedPath = heard->path;
  NowPlaying.announcedDeck = 1;
  // Deck A plays along, fader up, not announced.
  DeckSnapshots[0].track = std::make_shared<Track>();
  DeckSnapshots[0].track->path = home_.wpath() + L"/Playing Along.mp3";
  DeckSnapshots[0].playing = true;
  LiveDeckViews[0].fader = 1.0f;
  // WAV is kept as recorded, so the file can be probed at once after stopping.
  Settings.RecordFormat = kRecordFormatWav;
  // A German desktop: the music folder is ~/Musik, and the messages say so.
  fs::create_directories(home_.path() + "/config");
  // Points the music folder at ~/Musik under the test home; the recording folder and the status
  // text follow it.
  WriteRaw(home_.path() + "/config/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Musik\"\n");

  Click(RightButton(kRecButtonId));
  ASSERT_TRUE(Engine.recording.load()) << WideToUtf8(Status.text);
  const std::vector<fs::path> files = FilesIn(fs::path(home_.path()) / "Musik" / "Veldmix Recordings");
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  EXPECT_EQ(name.rfind("Veldmix mix ", 0), 0u) << name;
  EXPECT_EQ(files[0].extension(), ".wav");
  EXPECT_EQ(WideToUtf8(RecordingPath), files[0].string());
  EXPECT_EQ(WideToUtf8(Status.text), "Recording to " + name);
  // Deck order puts A first though B was announced, and both start at 0:00.
  ASSERT_EQ(RecordingTracklist.size(), 2u);
  EXPECT_EQ(RecordingTracklist[0].path, home_.wpath() + L"/Playing Along.mp3");
  EXPECT_EQ(RecordingTracklist[1].path, heard->path);
  EXPECT_EQ(RecordingTracklist[1].seconds, 0.0);

  ASSERT_TRUE(RecordFor(1.2));
  // More than 1.2 seconds but under 2 shows 0:01, since whole seconds drop the fraction.
  EXPECT_EQ(RecButtonLabel(true, Engine.recordFrames.load(), Engine.recordRate.load()), L"\u25CF  0:01");
  const std::string png = ::testing::TempDir() + "topbar-recording.png";
  ASSERT_TRUE(RenderFrameToPng(
      kBarWidth, 60, [] { DrawTopBar(Bar()); }, Utf8ToWide(png)));
  std::printf("recording top bar: %s\n", png.c_str());
  // The now-playing step adds the next track as it is heard.
  RecordingTracklist.push_back({65.4, home_.wpath() + L"/Second.flac"});

  Click(RightButton(kRecButtonId));
  EXPECT_FALSE(Engine.recording.load());
  EXPECT_EQ(Status.text, L"Recording saved to ~/Musik/Veldmix Recordings");
  // Stopping clears the tracklist once it is written.
  EXPECT_TRUE(RecordingTracklist.empty());
  const WavProbe probe = ProbeWithSoxi(files[0].string());
  EXPECT_EQ(probe.frames, static_cast<long long>(Engine.recordFrames.load()));
  // The file holds the recorder's frame count, at least 1.2 seconds of it, at the engine's rate
  // and in stereo.
  EXPECT_GE(probe.frames, static_cast<long long>(1.2 * probe.rate));
  EXPECT_EQ(probe.rate, Engine.sampleRate.load());
  EXPECT_EQ(probe.channels, 2);

  const fs::path tracklist = WideToUtf8(TracklistPathFor(files[0].wstring()));
  EXPECT_EQ(tracklist.filename().string(), files[0].stem().string() + " tracklist.txt");
  // Each line is "m:ss", two spaces and the file name without folders, ended by CR LF, after three
  // fixed leading bytes.
  EXPECT_EQ(ReadRaw(tracklist.string()),
            "\xEF\xBB\xBF"
            "0:00  Playing Along.mp3\r\n0:00  Opening Tune.mp3\r\n1:05  Second.flac\r\n");
}

TEST_F(TopBarRecording, StoppingSavesAnMp3CopyAndNoTracklistWhenNothingWasHeard) {
  Click(RightButton(kRecButtonId));
  ASSERT_TRUE(Engine.recording.load());
  const fs::path wav = WideToUtf8(RecordingPath);
  // The default format is MP3: the mix is taken into a WAV first, while the status already names
  // the .mp3 it ends as.
  EXPECT_EQ(WideToUtf8(Status.text), "Recording to " + wav.stem().string() + ".mp3") << "the file it ends as";
  ASSERT_TRUE(RecordFor(0.5));
  Click(RightButton(kRecButtonId));
  EXPECT_EQ(Status.text, L"Saving your mix as MP3\u2026");

  std::wstring message;
  // Waits up to 20 seconds for the conversion's status post; its lparam is a UiText owned here by
  // the unique_ptr, and every other post is discarded.
  ASSERT_TRUE(WaitFor(
      [&] {
        DrainUiPosts([&](const UiPost& post) {
          if (post.message != kRecordingStatusPost) return DiscardUiPost(post);
          std::unique_ptr<UiText> text(static_cast<UiText*>(post.lparam));
          if (text) message = EnglishText(*text);
        });
        return !message.empty();
      },
      20000));
  // No user-dirs file here, so the English ~/Music folder is used.
  EXPECT_EQ(message, L"Mix saved as MP3 in ~/Music/Veldmix Recordings");
  EXPECT_FALSE(fs::exists(wav)) << "the WAV goes once its copy is whole";
  const fs::path mp3 = fs::path(wav).replace_extension(".mp3");
  ASSERT_TRUE(fs::exists(mp3));
  EXPECT_EQ(ProbeWithFfprobe(mp3.string()).codec, "mp3");
  // With no track heard there is no tracklist file.
  EXPECT_FALSE(fs::exists(WideToUtf8(TracklistPathFor(wav.wstring()))));
}

TEST_F(TopBar, RecWithoutAnAudioOutputStartsNothing) {
  // The home is a temporary one, so nothing is written to the real one, and a rate of 0 stands for
  // no output.
  TempHome home;
  Engine.sampleRate.store(0);
  Click(RightButton(kRecButtonId));
  EXPECT_FALSE(Engine.recording.load());
  EXPECT_EQ(Status.text, L"Couldn't start recording \u2014 is an audio output available?");
  EXPECT_TRUE(FilesIn(fs::path(home.path()) / "Music" / "Veldmix Recordings").empty());
}

// ---- going live -------------------------------------------------------------------------------------

TEST_F(TopBar, GoLiveWithoutADestinationOpensTheBroadcastPage) {
  // Service 0 is the chosen one, so neither the host alone nor a key for service 1 counts as a
  // destination.
  Settings.Stream.Host = L"radio.example";  // a host alone is not enough
  Settings.Key[1] = L"twitch-key";          // a key for another service neither
  Click(RightButton(kGoLiveButtonId));
  EXPECT_TRUE(SettingsOpen);
  EXPECT_EQ(SettingsPage, kSettingsPageBroadcast);
  EXPECT_EQ(Status.text, L"Set up your stream first (Settings \u25B8 BROADCAST)");
  EXPECT_EQ(LiveStreamState(), kStreamOff);

  // A key for the chosen service is enough for live video alone.
  SettingsOpen = false;
  // Choosing the service the key belongs to makes live video startable.
  Settings.Service = 1;
  Click(RightButton(kGoLiveButtonId));
  EXPECT_FALSE(SettingsOpen);
  EXPECT_EQ(Status.text, L"Going live on Twitch\u2026");
  EXPECT_EQ(LiveStreamState(), kStreamOff) << "no audio stream without a password";
  // The live-video worker runs now; with no output it fails before connecting. Stopped here, it
  // never retries against the real service.
  EXPECT_NE(StopLiveVideo(), kStreamOff);
}

TEST_F(TopBar, GoLiveStartsTheStreamShowsItsErrorAndStopsAfterTheFrame) {
  Settings.Stream.Host = L"127.0.0.1";
  // A port nobody listens on, so the connection fails quickly on loopback.
  Settings.Stream.Port = ClosedPort();
  Settings.Stream.Password = L"hackme";
  const Rc goLive = RightButton(kGoLiveButtonId);
  // With no output running the stream fails at once, and the status line never claims to connect.
  Click(goLive);
  ASSERT_TRUE(WaitFor([] { return LiveStreamState() == kStreamFailed; }, kOpenWaitMs));
  EXPECT_EQ(EnglishText(LiveStreamError()), L"No audio output is running");
  EXPECT_NE(Status.text, L"Connecting to 127.0.0.1\u2026");
  StopLiveStream();

  // Marking the output running and giving a rate is enough for the stream to try the server.
  Engine.outputRunning.store(true);  // published as running: the stream tries the server
  Engine.sampleRate.store(48000);
  Click(goLive);
  EXPECT_NE(LiveStreamState(), kStreamOff);
  EXPECT_EQ(Status.text, L"Connecting to 127.0.0.1\u2026");

  // Nobody listens: the stream fails and waits to retry; hovering GO LIVE shows why.
  ASSERT_TRUE(WaitFor([] { return LiveStreamState() == kStreamFailed; }, kOpenWaitMs));
  ASSERT_FALSE(LiveStreamError().empty());
  // With the pointer away from the bar, this frame gives the pixel without the bubble.
  Input.x = Input.y = -100;
  Frame();
  // Traced: the button ends at 7 + 26 = 33, so the sample row is 33 + 6 + 11 = 50, inside the
  // 120-tall frame.
  const int bubbleY = static_cast<int>(goLive.Bottom()) + 6 + 11;
  const uint32_t without = Pixel(static_cast<int>(goLive.x) + 4, bubbleY);
  Hover(goLive);
  const uint32_t with = Pixel(static_cast<int>(goLive.x) + 4, bubbleY);
  EXPECT_NE(with, without);
  EXPECT_EQ(with, Pal.Panel3) << std::hex << with;

  // A click queues the stop; nothing is joined inside the frame.
  Click(goLive);
  // The stop only queues a deferred action inside the frame; the stream stays on until
  // RunDeferredActions.
  ASSERT_EQ(DeferredActions.size(), 1u);
  EXPECT_NE(LiveStreamState(), kStreamOff);
  RunDeferredActions();
  EXPECT_EQ(LiveStreamState(), kStreamOff);
  EXPECT_EQ(Status.text, L"Stream stopped");
  // Put back, since the engine was only marked running and no real output was started.
  Engine.outputRunning.store(false);
  Engine.sampleRate.store(0);
}

TEST(TopBarTexts, RecAndGoLiveLabels) {
  EXPECT_EQ(RecButtonLabel(false, 999999, 48000), L"\u25CF  REC");
  // Traced: 48000 * 725 + 47999 frames is just under 726 seconds; the fraction drops, giving 725
  // s, shown as 12:05.
  EXPECT_EQ(RecButtonLabel(true, 48000 * 725 + 47999, 48000), L"\u25CF  12:05");
  // A rate of 0 is taken as 1, so 90 frames count as 90 seconds, 1:30.
  EXPECT_EQ(RecButtonLabel(true, 90, 0), L"\u25CF  1:30") << "an unknown rate counts as 1";

  EXPECT_EQ(GoLiveAppearance(kStreamOff, kStreamOff, 0, 0).label, L"GO LIVE");
  const GoLiveLook onAir = GoLiveAppearance(kStreamOnAir, kStreamConnecting, 65.9, 0);
  // Audio on air and video still connecting: the audio's 65.9 seconds gives 1:05.
  EXPECT_EQ(onAir.label, L"LIVE 1:05");
  EXPECT_EQ(onAir.colour, Pal.Red);
  EXPECT_TRUE(onAir.blinks);
  EXPECT_EQ(GoLiveAppearance(kStreamOnAir, kStreamOnAir, 600, 12).label, L"LIVE 0:12") << "video time wins";
  // A negative time shows as 0:00.
  EXPECT_EQ(GoLiveAppearance(kStreamOnAir, kStreamOff, -4, 0).label, L"LIVE 0:00");
  const GoLiveLook waiting = GoLiveAppearance(kStreamOff, kStreamFailed, 0, 0);
  // Audio off with video failed and waiting to retry: lit yellow, not blinking.
  EXPECT_EQ(waiting.label, L"LIVE\u2026");
  EXPECT_EQ(waiting.colour, Pal.Yellow);
  EXPECT_TRUE(waiting.lit && !waiting.blinks);
}

// ---- audio status -----------------------------------------------------------------------------------

TEST(TopBarTexts, OutputStatusNamesRateBufferAndHeadphones) {
  // A stopped output shows only this, whatever its rate and buffer.
  EXPECT_EQ(OutputStatusText({.running = false, .sampleRate = 48000, .bufferFrames = 480}), L"NO AUDIO OUTPUT");
  OutputStatusFacts facts{.running = true, .sampleRate = 44100, .bufferFrames = 441, .headphoneMode = kPhonesNone};
  // Traced: 44100 Hz is 44.1 kHz, and 441 frames at 44100 Hz is 10 ms.
  const std::wstring base = L"44.1 kHz  \u2022  10 ms";
  EXPECT_EQ(OutputStatusText(facts), base);
  facts.headphoneMode = kPhonesOwnOutput;
  EXPECT_EQ(OutputStatusText(facts), base + L"  \u2022  NO CUE");
  facts.headphoneRunning = true;
  EXPECT_EQ(OutputStatusText(facts), base + L"  \u2022  CUE OK");
  facts.externalMixer = true;
  EXPECT_EQ(OutputStatusText(facts), base + L"  \u2022  EXT MIXER");
  facts.micLost = true;
  // A lost mic replaces the headphone or mixer part rather than adding to it.
  EXPECT_EQ(OutputStatusText(facts), base + L"  \u2022  MIC LOST");
  facts.masterLost = true;
  // A lost master drops the rate and buffer and leads the text.
  EXPECT_EQ(OutputStatusText(facts), L"MASTER LOST  \u2022  MIC LOST");
}

TEST_F(TopBar, LoadMeterTooltipAndClickReset) {
  const uint64_t now = MonotonicMs();
  // The three engine counts add to 997 + 1 + 2 = 1000, the dropout total the meters hold, with the
  // last one 5 seconds ago.
  Engine.dropouts.store(997);
  Engine.renderLockMisses.store(1);
  Engine.serverUnderruns.store(2);
  Meters.dropouts = 1000;
  Meters.dropoutsLogged = 997;
  Meters.dropoutRiseMs = now - 5000;
  Meters.load = 0.3f;
  Meters.loadHighest = 0.9f;
  const Rc meter = RightButton(kLoadMeterId);
  Hover(meter);
  EXPECT_EQ(Tooltip.text.rfind(L"Audio load 30%  (highest 90%)\n1000 dropouts, the last 0:0", 0), 0u)
      << WideToUtf8(Tooltip.text);
  EXPECT_NE(Tooltip.text.find(L" ago (997 late wake-ups, 1 repeated block, 2 server underruns)\n"), std::wstring::npos)
      << WideToUtf8(Tooltip.text);
  // Three line breaks: three lines and the hint after them.
  EXPECT_EQ(std::count(Tooltip.text.begin(), Tooltip.text.end(), L'\n'), 3) << "three lines and the hint";
  EXPECT_EQ(Tooltip.anchor.x, meter.x);
  // The anchor spans the meter's own slot, 92 units wide and 7 units down.
  EXPECT_EQ(Tooltip.anchor.w, 92);
  EXPECT_EQ(Tooltip.anchor.y, 7);
  EXPECT_TRUE(controlLights.count(kLoadMeterId));

  Tooltip = FrameTooltip{};
  Click(meter);
  // Clicking zeroes every counter, and the highest load falls to the current 0.3.
  EXPECT_EQ(Engine.dropouts.load(), 0u);
  EXPECT_EQ(Engine.renderLockMisses.load(), 0u);
  EXPECT_EQ(Engine.serverUnderruns.load(), 0u);
  EXPECT_EQ(Meters.dropouts, 0u);
  EXPECT_EQ(Meters.dropoutsLogged, 0u);
  EXPECT_FLOAT_EQ(Meters.loadHighest, 0.3f);
  EXPECT_EQ(Status.text, L"Dropout count and highest load reset");

  Input.x = Input.y = -100;
  Tooltip = FrameTooltip{};
  Frame();
  // Moving away from the meter gives a frame without a tooltip.
  EXPECT_TRUE(Tooltip.text.empty()) << "no tooltip away from the meter";

  // Traced: 480 frames at 48000 Hz is 10.0 ms, and 0.124 shows as 12%.
  EXPECT_EQ(LoadMeterTooltip({.shownLoad = 0.124f, .highestLoad = 0.5f, .bufferFrames = 480, .sampleRate = 48000}),
            L"Audio load 12%  (highest 50%)\nNo dropouts since Veldmix started\n"
            L"480-frame buffer (10.0 ms)  \u2022  click to reset");
  const std::wstring one =
      LoadMeterTooltip({.dropouts = 1, .serverUnderruns = 1, .secondsSinceLastDropout = 75.5, .bufferFrames = 256,
                        .sampleRate = 44100});
  // Traced: 256 frames at 44100 Hz is about 5.8 ms, and 75.5 seconds shows as 1:15.
  EXPECT_NE(one.find(L"\n1 dropout, the last 1:15 ago (1 server underrun)\n256-frame buffer (5.8 ms)"),
            std::wstring::npos)
      << WideToUtf8(one);
  // In German a single late wake-up and several repeated blocks, each in its own number.
  SetUiLanguage(kUiGerman);
  const std::wstring german = LoadMeterTooltip({.dropouts = 3, .lateWakeups = 1, .repeatedBlocks = 2,
                                                .secondsSinceLastDropout = 5, .bufferFrames = 480,
                                                .sampleRate = 48000});
  SetUiLanguage(kUiEnglish);
  EXPECT_NE(german.find(L"3 Aussetzer, der letzte vor 0:05 (1 versp\u00e4teter Weckruf, 2 wiederholte Bl\u00f6cke)\n"),
            std::wstring::npos)
      << WideToUtf8(german);
  EXPECT_NE(one.find(L"\nDropouts? Try a bigger buffer: Settings \u25B8 AUDIO \u25B8 Latency"), std::wstring::npos);
  // The buffer hint also shows after a high load with no dropouts.
  EXPECT_NE(LoadMeterTooltip({.highestLoad = 0.8f}).find(L"Try a bigger buffer"), std::wstring::npos);
}

TEST_F(TopBar, TheLoadColourFollowsTheLoadNotItsRoundedFill) {
  const Rc meter = RightButton(kLoadMeterId);
  const int x = static_cast<int>(meter.x) + 37, y = 20;  // inside the fill at any visible load
  // The fill's colour by its red and green: Green, Yellow or Red.
  auto fill = [&](float load) -> std::string {
    Meters.load = load;
    Frame();
    const uint32_t p = Pixel(x, y);
    // Red below 128 reads as green; otherwise green above 128 reads as yellow, and anything else
    // as red.
    return Channel(p, 16) < 128 ? "green" : Channel(p, 8) > 128 ? "yellow" : "red";
  };
  // 0.49 fills as much as 0.5 (13 of 26 units) and 0.74 as much as 0.75, yet each is below its step.
  EXPECT_EQ(fill(0.49f), "green");
  EXPECT_EQ(fill(0.5f), "yellow");
  EXPECT_EQ(fill(0.74f), "yellow");
  EXPECT_EQ(fill(0.75f), "red");
}

// At the widths of laptop screens and beyond: turning Automix on shows SKIP in a place kept for it
// and moves no other control; the master effect's knob lies wholly left of the load meter.
TEST_F(TopBar, NoControlMovesWhenAutomixTurnsOnAndTheMasterFxKnobStaysClear) {
  for (const float width : {1280.0f, 1366.0f, 1500.0f, 1920.0f}) {
    auto draw = [&] {
      std::vector<std::pair<int, Rc>> drawn;
      // The log points at a local vector and is cleared before returning, so no pointer to it
      // outlives the call.
      WidgetRectLog = &drawn;
      ResetGlowLayer();
      BeginDraw();
      DrawTopBar(Rc{0, 0, width, kBarHeight});
      EndFrame();
      EndFrameInput();
      WidgetRectLog = nullptr;
      return drawn;
    };
    Automix.on = false;
    const auto off = draw();
    Automix.on = true;
    const auto on = draw();
    Automix.on = false;
    // Exactly one more widget when Automix is on.
    EXPECT_EQ(on.size(), off.size() + 1) << width << ": SKIP is added";
    auto find = [](const std::vector<std::pair<int, Rc>>& drawn, int id) {
      for (const auto& [i, r] : drawn)
        if (i == id) return r;
      // A missing widget gets x = -1 and zero width, so the comparisons for it fail.
      return Rc{-1, -1, 0, 0};
    };
    for (const auto& [id, r] : off) {
      const Rc same = find(on, id);
      // Only horizontal place and width are compared.
      EXPECT_TRUE(same.x == r.x && same.w == r.w) << width << ": control " << id << " moved";
    }
    const Rc knob = find(off, kMasterFxAmountId), meter = find(off, kLoadMeterId), skip = find(on, kSkipButtonId);
    ASSERT_GT(knob.w, 0);
    EXPECT_LT(knob.Right(), meter.x) << width << ": the knob runs under the load meter";
    EXPECT_GT(skip.x, meter.Right()) << width;
    // SKIP fits between the load meter and REC.
    EXPECT_LT(skip.Right(), find(off, kRecButtonId).x) << width;
  }
}

// The output status is read, not only its dot: with the room a 1500 and a 1920 unit wide bar leave,
// the rate and buffer show, and a lost master shows at least that.
TEST_F(TopBar, TheOutputStatusGetsRoomForItsText) {
  auto shown = [](float width) {
    std::vector<DrawnText> texts;
    DrawnTextLog = &texts;
    ResetGlowLayer();
    BeginDraw();
    DrawTopBar(Rc{0, 0, width, kBarHeight});
    EndFrame();
    EndFrameInput();
    DrawnTextLog = nullptr;
    std::wstring all;
    // Each text ends with '|', so finding "|text|" matches a whole drawn text.
    for (const DrawnText& t : texts) all += t.text + L"|";
    return all;
  };
  Engine.outputRunning.store(true);
  Engine.sampleRate.store(48000);
  // Traced: 2400 frames at 48000 Hz is 50 ms.
  Engine.bufferFrames.store(2400);
  const std::wstring wide = shown(1920), narrower = shown(1500);
  Engine.outputRunning.store(false);
  EXPECT_NE(wide.find(L"|48.0 kHz  \u2022  50 ms|"), std::wstring::npos) << WideToUtf8(wide);
  // The narrower bar only has to show the rate's start.
  EXPECT_NE(narrower.find(L"|48.0 kHz"), std::wstring::npos) << WideToUtf8(narrower);
  EXPECT_NE(shown(1500).find(L"|NO AUDIO OUTPUT|"), std::wstring::npos) << WideToUtf8(shown(1500));
  // Playing first, then lost, so the status reports a master lost while it is reopened; forgotten
  // again after the frames.
  MarkOutputPlaying(OutputKind::kMaster, L"test-card");
  MarkOutputLost(OutputKind::kMaster);
  const std::wstring lostWide = shown(1920), lostNarrower = shown(1500);
  ForgetLostOutput(OutputKind::kMaster);
  EXPECT_NE(lostWide.find(L"|MASTER LOST  \u2022  REOPENING|"), std::wstring::npos) << WideToUtf8(lostWide);
  EXPECT_NE(lostNarrower.find(L"|MASTER LOST"), std::wstring::npos) << WideToUtf8(lostNarrower);
  Engine.sampleRate.store(0);
  Engine.bufferFrames.store(0);
}

TEST_F(TopBar, SpectrumBarsFollowTheMixBands) {
  // Centred with room to spare: the middle of bar 8 of 16 lies half a bar step right of centre.
  const int cx = kBarWidth / 2 + 9, above = 20 - 12;
  Frame();
  // Pixel above the bars in silence, for comparison with full bands.
  const uint32_t silent = Pixel(cx, above);
  Meters.spectrum.fill(1.0f);
  Frame();
  const uint32_t loud = Pixel(cx, above);
  // At full level the summed channels rise by more than 150.
  EXPECT_GT(Channel(loud, 16) + Channel(loud, 8) + Channel(loud, 0),
            Channel(silent, 16) + Channel(silent, 8) + Channel(silent, 0) + 150)
      << std::hex << silent << " " << loud;
  // The middle bars sit between deck A's colour and deck B's, around Purple: more blue than green.
  const uint32_t low = Pixel(cx, 30);
  EXPECT_GT(Channel(low, 0), Channel(low, 8)) << std::hex << low;
}

// ---- the toggles -------------------------------------------------------------------------------------

TEST_F(TopBar, HelpSettingsAndKaraokeToggle) {
  Click(RightButton(kHelpButtonId));
  EXPECT_TRUE(HelpOpen);
  EXPECT_TRUE(controlLights[kHelpButtonId]);
  Click(RightButton(kHelpButtonId));
  EXPECT_FALSE(HelpOpen);

  std::string why;
  ASSERT_TRUE(EnsureAudioServer(&why)) << why;
  TestSink sink("settings", 2);
  ASSERT_TRUE(sink.ok());
  // Emptied first, so the check shows the device lists are filled when settings open.
  SettingsOutputDevices.clear();
  Click(RightButton(kSettingsButtonId));
  EXPECT_TRUE(SettingsOpen);
  EXPECT_TRUE(std::any_of(SettingsOutputDevices.begin(), SettingsOutputDevices.end(),
                          [&](const AudioDevice& d) { return d.id == sink.wname(); }));
  EXPECT_TRUE(std::any_of(SettingsInputDevices.begin(), SettingsInputDevices.end(),
                          [&](const AudioDevice& d) { return d.id == sink.wname() + L".monitor"; }));
  Click(RightButton(kSettingsButtonId));
  EXPECT_FALSE(SettingsOpen);

  PressId(kKaraokeButtonId);
  EXPECT_TRUE(KaraokePanelShown);
  // Opening by key press shows the hint; closing by click is reported too.
  EXPECT_EQ(Status.text, L"Karaoke: add singers, drag songs onto them, then SING.  F9 opens the screen");
  Click(RightButton(kKaraokeButtonId));
  EXPECT_FALSE(KaraokePanelShown);
  EXPECT_EQ(Status.text, L"Karaoke panel closed");
}

TEST_F(TopBar, MidiButtonEntersAndLeavesLearnMode) {
  // A stale target is cleared when learn mode starts.
  midiLearnTarget = 17;
  Click(RightButton(kMidiButtonId));
  EXPECT_TRUE(midiLearnOn);
  EXPECT_EQ(midiLearnTarget, 0);
  EXPECT_EQ(Status.text, L"MIDI learn: no controller detected \u2014 plug one in (it's picked up straight away)");

  // In learn mode other buttons only become the target ...
  Click(RightButton(kHelpButtonId));
  // In learn mode Help only becomes the target and does not open.
  EXPECT_FALSE(HelpOpen);
  EXPECT_EQ(midiLearnTarget, kHelpButtonId);
  // ... but MIDI itself takes the user out again.
  Click(RightButton(kMidiButtonId));
  EXPECT_FALSE(midiLearnOn);
  EXPECT_EQ(midiLearnTarget, 0);
}

TEST_F(TopBar, AutomixSkipAndSandbox) {
  TrackLists = {TrackList{.name = L"Automix", .paths = {L"/a.mp3", L"/b.mp3"}, .builtIn = true}};
  // SKIP is not drawn while Automix is off, so its press does nothing.
  PressId(kSkipButtonId);
  EXPECT_FALSE(Automix.skipRequest) << "SKIP is not there while Automix is off";
  Click(RightButton(kAutomixButtonId));
  ASSERT_TRUE(Automix.on);
  EXPECT_TRUE(controlLights[kAutomixButtonId]);
  Click(RightButton(kSkipButtonId));
  EXPECT_TRUE(Automix.skipRequest);
  Click(RightButton(kAutomixButtonId));
  EXPECT_FALSE(Automix.on);

  {
    std::lock_guard<RealtimeMutex> lock(Engine.lock);
    // The sandbox only turns on with split headphones.
    Engine.phonesMode = kPhonesSplit;  // the sandbox needs headphones apart from the master
  }
  Click(RightButton(kSandboxButtonId));
  EXPECT_TRUE(Sandbox.on);
  Click(RightButton(kSandboxButtonId));
  EXPECT_FALSE(Sandbox.on);
}

TEST_F(TopBar, MicSwitchesTheRealInputAndShowsItsLevel) {
  std::string why;
  ASSERT_TRUE(EnsureAudioServer(&why)) << why;
  TestSink mic("topbarmic", 2);
  ASSERT_TRUE(mic.ok());
  // The test sink's monitor serves as the mic device.
  Settings.MicDevice = mic.wname() + L".monitor";
  Settings.MicDuck = true;
  const Rc button = RightButton(kMicButtonId);
  Click(button);
  EXPECT_TRUE(Engine.inputOn.load());
  EXPECT_EQ(Status.text, L"Mic on \u2014 music ducks while you talk");
  // Capture starts after the switch, so it is waited for.
  EXPECT_TRUE(WaitFor([] { return Engine.inputCapturing.load(); }, kOpenWaitMs));

  // The level line: 48 units long at full level, along the button's bottom.
  const int lineY = static_cast<int>(button.Bottom()) - 3;
  Input.x = Input.y = -100;
  Meters.microphone = 0.0f;
  Frame();
  const uint32_t silent = Pixel(static_cast<int>(button.x) + 40, lineY);
  Meters.microphone = 1.0f;
  Frame();
  const uint32_t loud = Pixel(static_cast<int>(button.x) + 40, lineY);
  // The line's green rises by more than 80 at full level.
  EXPECT_GT(Channel(loud, 8), Channel(silent, 8) + 80) << std::hex << silent << " " << loud;

  Settings.MicDuck = false;
  Click(button);
  EXPECT_FALSE(Engine.inputOn.load());
  EXPECT_EQ(Status.text, L"Mic off");
  Click(button);
  // With ducking off the status leaves out the ducking note.
  EXPECT_EQ(Status.text, L"Mic on");
  EnableInput(Engine, false, L"");
  Settings.MicDuck = true;
}

// ---- renders -----------------------------------------------------------------------------------------

// The bar as people see it, idle and busy, written where the test log says.
TEST_F(TopBar, RendersIdleAndBusyBars) {
  const std::string idle = ::testing::TempDir() + "topbar-idle.png";
  const std::string busy = ::testing::TempDir() + "topbar-busy.png";
  const auto draw = [] { DrawTopBar(Rc{0, 0, 1600, kBarHeight}); };
  ASSERT_TRUE(RenderFrameToPng(1600, 80, draw, Utf8ToWide(idle)));

  Engine.outputRunning.store(true);
  Engine.sampleRate.store(48000);
  Engine.bufferFrames.store(480);
  {
    std::lock_guard<RealtimeMutex> lock(Engine.lock);
    Engine.phonesMode = kPhonesSplit;
  }
  Engine.dropouts.store(3);
  Meters.dropouts = 3;
  Meters.dropoutRiseMs = MonotonicMs();
  Meters.load = 0.42f;
  // A falling spectrum: band 0 at 0.9, band 1 at 0.9 / 1.6 = 0.5625, and so on.
  for (int i = 0; i < kSpectrumBands; ++i) Meters.spectrum[i] = 0.9f / (1 + i * 0.6f);
  Automix.on = true;
  TrackLists = {TrackList{.name = L"Automix", .paths = {L"/a.mp3", L"/b.mp3", L"/c.mp3"}, .builtIn = true}};
  KaraokePanelShown = true;
  MasterFx = MasterFxSelection{.effect = kFxFlanger, .on = true, .amount = 0.7f, .beats = 8.0f};
  BeatPulse[0] = 1.0f;
  ASSERT_TRUE(RenderFrameToPng(1600, 80, draw, Utf8ToWide(busy)));
  Engine.outputRunning.store(false);
  Engine.sampleRate.store(0);
  Engine.bufferFrames.store(0);
  // Reset here because ResetGlobals does not reset BeatPulse.
  BeatPulse[0] = 0.0f;
  std::printf("top bar renders: %s %s\n", idle.c_str(), busy.c_str());
  EXPECT_GT(fs::file_size(idle), 1000u);
  EXPECT_GT(fs::file_size(busy), fs::file_size(idle)) << "the busy bar has more to show";
  // RenderFrameToPng must leave the test's own device width behind it.
  EXPECT_EQ(TargetWidth(), kBarWidth) << "the test's own frame is back";
}
