// The sampler on real sounds: loops captured from loaded click tracks and recordings of the
// rendered mix written as WAVs into Samples and read back with soxi and sox; banks, pad play,
// loop and gain through RenderMix; sound files loaded by the real worker; the pad menu.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/beat_grid.h"
#include "base/settings.h"
#include "base/status_message.h"
#include "base/test_mode.h"
#include "base/ui_text.h"
#include "base/unsaved_files.h"
#include "engine/builtin_sounds.h"
#include "engine/deck_view.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/sampler.h"
#include "engine/sampler_bank.h"
#include "engine/sandbox.h"
#include "engine/wav_file.h"
#include "platform/text.h"
#include "platform/ui_post.h"
#include "screens/sampler_menu.h"
#include "support/click_tracks.h"
#include "support/shown_status.h"
#include "support/temp_home.h"
#include "support/wav_probe.h"

namespace fs = std::filesystem;

namespace {

// A click track of `bpm` lasting `seconds`, the other settings at their defaults.
ClickTrack ClickSpec(double bpm, double seconds) {
  ClickTrack spec;
  spec.bpm = bpm;
  spec.seconds = seconds;
  return spec;
}

constexpr int kWaitMs = 20000;
constexpr double kRate = 44100.0;

// Sums the squares in double precision and returns 0 for an empty buffer instead of dividing by
// zero; for example {0.5, -0.5} gives sqrt(0.5 / 2) = 0.5.
double Rms(const std::vector<float>& out) {
  double sum = 0.0;
  for (float v : out) sum += double(v) * v;
  return out.empty() ? 0.0 : std::sqrt(sum / out.size());
}

class SamplerTest : public ::testing::Test {
 protected:
  // Each test gets a fresh TempHome, so sample files and the settings file land in a directory of
  // their own, while decks, pads, status and test mode start from a known state.
  void SetUp() override {
    home_ = std::make_unique<TempHome>();
    ResetDecksForTest();
    ResetSampler();
    Status = StatusLine{};
    TestMode = false;
    OpenUiPosts(nullptr);
  }
  void TearDown() override {
    // Runs a single drain pass with no wait, which installs any worker result still queued so that
    // none outlives the test.
    DrainSamplerPosts();
    ResetSampler();
    ResetDecksForTest();
    TestMode = false;
  }
  // Clears all of the sampler's shared state under the engine lock: every live pad, every bank
  // store entry, the current bank, the recording target and state, the buffer, the output rate and
  // the leader deck.
  static void ResetSampler() {
    std::lock_guard<RealtimeMutex> lock(Engine.lock);
    for (SamplerPad& pad : Engine.pads) pad = SamplerPad{};
    for (BankSound& sound : SamplerBankStore) sound = BankSound{};
    SamplerBank = 0;
    PadRecordTarget = -1;
    Engine.padRecordState.store(kPadRecordIdle);
    Engine.padRecordBuffer.clear();
    Engine.sampleRate.store(0);
    Engine.leaderDeck = 0;
  }
  // The folder is static, so it is built once and reused by every test. Each call makes a 120 BPM
  // click track, which is 22050 frames per beat at 44100 Hz.
  static std::string Click(double seconds = 12.0) {
    static ClickTrackFolder folder;
    return folder.Make(ClickSpec(120.0, seconds));  // 120 BPM
  }
  static TrackPtr DeckTrack(int deck) {
    std::lock_guard<RealtimeMutex> lock(Engine.lock);
    return Engine.decks[deck].track;
  }
  static std::string SampleFile(const std::wstring& name) { return WideToUtf8(SamplesDir()) + "/" + WideToUtf8(name); }
  // The static `seen` counts sampler posts across all calls, so `slotsWanted` means that many more
  // results beyond those already handled. Each result's ownership passes to a unique_ptr, which
  // deletes it after InstallSamplerSound copies it onto its slot. Posts with other messages are
  // skipped by the lambda.
  static bool DrainSamplerPosts(int timeoutMs = 0, int slotsWanted = 0) {
    static int seen = 0;
    const int target = seen + slotsWanted;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // A do-while runs at least one pass, so with timeoutMs 0 (as in TearDown) it drains once and
    // returns at once.
    do {
      DrainUiPosts([](const UiPost& post) {
        if (post.message != kSamplerSlotPost) return;
        ++seen;
        std::unique_ptr<SampleLoadResult> result(static_cast<SampleLoadResult*>(post.lparam));
        InstallSamplerSound(static_cast<int>(post.wparam), result->sound, result->failure);
      });
      if (seen >= target) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }
  // A sound file of `seconds` made by sox (a quiet 440 Hz tone).
  std::string ToneFile(const std::string& name, double seconds) {
    const std::string path = home_->path() + "/" + name;
    int status = -1;
    RunCommand("sox -n -r 44100 -c 2 -b 16 " + ShellQuote(path) + " synth " + std::to_string(seconds) +
                   " sine 440 vol 0.2 2>&1",
               &status);
    return status == 0 ? path : std::string();
  }

  std::unique_ptr<TempHome> home_;
};

using SamplerCapture = SamplerTest;
using PadRecording = SamplerTest;
using SamplerBanks = SamplerTest;
using SamplerPads = SamplerTest;
using SamplerMenu = SamplerTest;

}  // namespace

TEST_F(SamplerCapture, FourBeatsFromTheCurrentBeatBecomeALoopingPadAndAWav) {
  ASSERT_TRUE(LoadAndWait(0, Click()));
  // The deck's track is held here so the beat grid and raw samples can be read after capture
  // without the lock.
  const TrackPtr track = DeckTrack(0);
  {
    std::lock_guard<RealtimeMutex> lock(Engine.lock);
    Engine.decks[0].position = 3.3 * kRate;  // paused, inside beat 6
  }
  // Arguments are pad index 2 and deck 0. Messages and file names count pads from one, hence "pad
  // 3" and pad3.wav.
  CaptureLoopToPad(2, 0);
  EXPECT_EQ(Status.text, L"Captured into sampler pad 3 (loops until pressed again)");
  // The capture is expected to start at the whole beat under the play position and run four beats.
  // `in` and `out` are rounded to frames the same way, so the 30-frame tolerance only absorbs the
  // rounding of the grid's times.
  const double beat = std::floor(BeatAtTime(*track, 3.3));
  const uint64_t in = static_cast<uint64_t>(std::llround(TimeAtBeat(*track, beat) * kRate));
  const uint64_t out = static_cast<uint64_t>(std::llround(TimeAtBeat(*track, beat + 4) * kRate));
  ASSERT_NEAR(double(out - in), 4 * 22050.0, 30.0) << "four beats at 120 BPM";

  const std::string file = SampleFile(L"pad3.wav");
  const WavProbe probe = ProbeWithSoxi(file);
  EXPECT_EQ(probe.frames, static_cast<long long>(out - in));
  EXPECT_EQ(probe.rate, 44100);
  EXPECT_EQ(probe.channels, 2);
  EXPECT_EQ(probe.bits, 16);
  const std::vector<int16_t> pcm = DecodeWithSox(file);
  ASSERT_EQ(pcm.size(), 2 * (out - in));
  // Checks the first frame, frame 441 (10 ms in) and the last frame. Each left-channel value
  // decoded from the WAV must equal the deck sample at `in + k` converted to 16 bits, which shows
  // the loop is copied from exactly `in`.
  for (uint64_t k : {uint64_t(0), uint64_t(441), out - in - 1})
    EXPECT_EQ(pcm[2 * k], WavSampleFromFloat(track->samples[2 * (in + k)])) << "frame " << k;

  // Slot and loop settings are indexed bank * 8 + pad, so bank A pad index 2 is Slot[2].
  EXPECT_EQ(Settings.Slot[2], Utf8ToWide(file));
  EXPECT_TRUE(Settings.Loop[2]);
  std::lock_guard<RealtimeMutex> lock(Engine.lock);
  ASSERT_TRUE(Engine.pads[2].track);
  EXPECT_EQ(Engine.pads[2].track->frames, out - in);
  EXPECT_EQ(Engine.pads[2].name, L"LOOP A");
  EXPECT_TRUE(Engine.pads[2].loop);
}

TEST_F(SamplerCapture, TakesTheDecksLoopNamesOtherBanksFilesAndRefusesBadLengths) {
  // With deck B (index 1) empty, capture only sets the status and leaves the pads alone.
  CaptureLoopToPad(0, 1);
  EXPECT_EQ(Status.text, L"Nothing loaded on deck B");
  // The 62-second track keeps the 60.5-second loop below inside the audio, so its rejection comes
  // from the length limit and not from running past the end.
  ASSERT_TRUE(LoadAndWait(1, Click(62.0)));
  // Bank index 2 is C, so the file name gains a bank prefix and the slot index becomes 2 * 8 + 3 =
  // 19.
  SelectSamplerBank(2);
  {
    std::lock_guard<RealtimeMutex> lock(Engine.lock);
    // Loop points are in frames. Sixteen frames is refused and seventeen is accepted just below,
    // which pins the lower limit.
    Engine.decks[1].loopIn = 1000.0;
    Engine.decks[1].loopOut = 1016.0;  // 16 frames: too short
  }
  CaptureLoopToPad(3, 1);
  EXPECT_EQ(Status.text, L"That loop is too long or too short to sample");
  {
    std::lock_guard<RealtimeMutex> lock(Engine.lock);
    EXPECT_FALSE(Engine.pads[3].track);
    Engine.decks[1].loopOut = 1000.0 + 60.5 * kRate;
  }
  CaptureLoopToPad(3, 1);
  EXPECT_EQ(Status.text, L"That loop is too long or too short to sample");
  {
    std::lock_guard<RealtimeMutex> lock(Engine.lock);
    Engine.decks[1].loopOut = 1017.0;
  }
  CaptureLoopToPad(3, 1);
  EXPECT_EQ(ProbeWithSoxi(SampleFile(L"bankC-pad4.wav")).frames, 17);
  EXPECT_EQ(Settings.Slot[2 * 8 + 3], Utf8ToWide(SampleFile(L"bankC-pad4.wav")));

  TestMode = true;  // the pad gets the sound, but no file is written and no slot changes
  CaptureLoopToPad(4, 1);
  EXPECT_FALSE(fs::exists(SampleFile(L"bankC-pad5.wav")));
  EXPECT_TRUE(Settings.Slot[2 * 8 + 4].empty());
  std::lock_guard<RealtimeMutex> lock(Engine.lock);
  EXPECT_TRUE(Engine.pads[4].track);
}

TEST_F(PadRecording, OneBarOfTheMixFromTheNextBarBecomesAWav) {
  ASSERT_TRUE(LoadAndWait(0, Click()));
  // SetUp leaves the output rate at 0, so it is set before the recording is armed and the mix
  // rendered.
  Engine.sampleRate.store(kTestRate);
  {
    std::lock_guard<RealtimeMutex> lock(Engine.lock);
    // Starting at 0.3 s mid-bar makes the recorder wait for the next bar line before capturing.
    Engine.decks[0].position = 0.3 * kRate;
    Engine.decks[0].playing = true;
  }
  StartPadRecording(2, 0, 4);
  EXPECT_EQ(Status.text, L"Recording 1 bar into pad 3 from the next bar");
  // The buffer is sized at 2 * 30 * kTestRate samples as soon as recording is armed, before any
  // rendering.
  EXPECT_EQ(Engine.padRecordBuffer.size(), size_t(2) * 30 * kTestRate);
  // One period per step, bounded at 600, so a recorder that never finishes fails the test instead
  // of hanging it.
  for (int i = 0; i < 600 && Engine.padRecordState.load() != kPadRecordDone; ++i) RenderPeriods(1);
  ASSERT_EQ(Engine.padRecordState.load(), kPadRecordDone);
  // Rendering only marks the take done; FinishPadRecording turns it into a sound, a WAV and a
  // slot, then returns the state to idle and the target to -1.
  FinishPadRecording();
  EXPECT_EQ(Status.text, L"Recorded 2.0 s into bank A pad 3");
  EXPECT_EQ(ShownStatusIn(kUiSpanish), L"Grabados 2.0 s en el banco A pad 3");
  EXPECT_EQ(Engine.padRecordState.load(), kPadRecordIdle);
  EXPECT_EQ(PadRecordTarget, -1);

  // Four beats at 120 BPM are exactly two seconds of output.
  const std::string file = SampleFile(L"rec-A3.wav");
  const WavProbe probe = ProbeWithSoxi(file);
  EXPECT_EQ(probe.frames, 2 * kTestRate);
  EXPECT_EQ(probe.rate, kTestRate);
  EXPECT_EQ(probe.bits, 16);
  EXPECT_EQ(Settings.Slot[2], Utf8ToWide(file));
  std::lock_guard<RealtimeMutex> lock(Engine.lock);
  ASSERT_TRUE(Engine.pads[2].track);
  EXPECT_EQ(Engine.pads[2].name, L"REC 3");
  // A non-zero level shows the recorded buffer holds the rendered mix and not silence.
  EXPECT_GT(Rms(Engine.pads[2].track->samples), 0.01) << "the clicks and tone of the mix";
}

// With no room for the WAV the pad plays the sound all the same, the status line names the file
// and never claims it done, and the sound is kept as unsaved: the retry with room writes it and
// points the slot at it; a newer sound on the pad ends the wait of an older one.
TEST_F(PadRecording, SoundsThatFindNoRoomAreSaidKeptAndWrittenOnceThereIsRoom) {
  ASSERT_TRUE(LoadAndWait(0, Click()));
  Engine.sampleRate.store(kTestRate);
  {
    std::lock_guard<RealtimeMutex> lock(Engine.lock);
    Engine.decks[0].playing = true;
  }
  // Slot 1 gets an existing path and a copy is kept, to show that a failed save leaves it
  // unchanged.
  const std::wstring oldSound = Settings.Slot[1] = L"/music/old.wav";
  {
    // While `full` lives, writing files fails, so both the capture and the recording below meet a
    // full disk.
    FileSizeLimit full(0);
    CaptureLoopToPad(1, 0);
    // rfind with position 0 tests that the status starts with this prefix, because the OS error
    // text that follows varies.
    EXPECT_EQ(Status.text.rfind(L"Couldn't save pad2.wav: ", 0), 0u) << Status.text;
    StartPadRecording(3, 0, 0);
    RenderPeriods(20);
    StopPadRecording(Engine);
    FinishPadRecording();
    EXPECT_EQ(Status.text.rfind(L"Couldn't save rec-A4.wav: ", 0), 0u) << Status.text;
    // Both failed files are listed as unsaved, in the order they failed.
    EXPECT_EQ(EnglishText(UnsavedFileNames()), L"pad2.wav, rec-A4.wav");
    RetryUnsavedFiles(0, 0);  // still no room
    EXPECT_TRUE(FilesUnsaved());
  }
  EXPECT_EQ(Settings.Slot[1], oldSound) << "the next start must not look for a file that isn't there";
  EXPECT_FALSE(fs::exists(SampleFile(L"pad2.wav")));
  {
    std::lock_guard<RealtimeMutex> lock(Engine.lock);
    ASSERT_TRUE(Engine.pads[1].track && Engine.pads[3].track);
    EXPECT_EQ(Engine.pads[1].name, L"LOOP A");
    EXPECT_EQ(Engine.pads[3].name, L"REC 4");
  }

  // Outside the scope there is room again: saving writes both queued files and only then points
  // slots 1 and 3 at them.
  EXPECT_TRUE(SaveUnsavedFilesNow());
  EXPECT_EQ(Settings.Slot[1], Utf8ToWide(SampleFile(L"pad2.wav")));
  EXPECT_TRUE(Settings.Loop[1]);
  EXPECT_NEAR(double(ProbeWithSoxi(SampleFile(L"pad2.wav")).frames), 4 * 22050.0, 30.0) << "four beats at 120 BPM";
  // The open-ended take holds exactly the 20 periods rendered while it ran.
  EXPECT_EQ(ProbeWithSoxi(SampleFile(L"rec-A4.wav")).frames, 20 * kTestPeriod);
  EXPECT_EQ(Settings.Slot[3], Utf8ToWide(SampleFile(L"rec-A4.wav")));

  {
    FileSizeLimit full(0);
    CaptureLoopToPad(5, 0);
  }
  ClearPad(5);  // the captured loop is gone from the pad: no retry may bring it back
  EXPECT_FALSE(FilesUnsaved());
  // Slots 1 and 3 were pointed at sample files in this test; both are cleared here.
  Settings.Slot[1].clear(), Settings.Slot[3].clear();
}

TEST_F(PadRecording, RecStopsWhatRunsAndTooLittleIsNothing) {
  StartPadRecording(0, 0, 8);
  EXPECT_EQ(Status.text, L"Recording 2 bars into pad 1 from the next bar");
  StartPadRecording(0, 0, 8);  // the second REC disarms it
  EXPECT_EQ(Engine.padRecordState.load(), kPadRecordIdle);
  StartPadRecording(0, 0, 0);
  EXPECT_EQ(Status.text, L"Recording into pad 1 \u2014 press REC again to stop");
  std::vector<float> out(2 * 100);
  // A stereo buffer of 100 frames is rendered straight through RenderMix while the take runs.
  RenderMix(Engine, out.data(), 100, kTestRate);  // 100 frames, then stopped
  StopPadRecording(Engine);
  FinishPadRecording();
  // A hundred frames counts as too little, so nothing is installed on the pad.
  EXPECT_EQ(Status.text, L"Nothing was recorded");
  EXPECT_EQ(PadRecordTarget, -1);
  std::lock_guard<RealtimeMutex> lock(Engine.lock);
  EXPECT_FALSE(Engine.pads[0].track);
}

TEST_F(PadRecording, ARecordingFinishedInAnotherBankWaitsInItsStore) {
  Engine.sampleRate.store(kTestRate);
  ASSERT_TRUE(LoadAndWait(0, Click()));
  {
    std::lock_guard<RealtimeMutex> lock(Engine.lock);
    Engine.decks[0].playing = true;
  }
  // Pad index 5 is armed in bank A, then bank B is selected before the take stops.
  StartPadRecording(5, 0, 0);
  RenderPeriods(20);
  SelectSamplerBank(1);
  StopPadRecording(Engine);
  FinishPadRecording();
  EXPECT_EQ(Status.text, L"Recorded 0.2 s into bank A pad 6");
  // The live pad now belongs to bank B, so the finished sound goes into bank A's store entry 0 * 8
  // + 5.
  ASSERT_TRUE(SamplerBankStore[5].track);
  EXPECT_EQ(SamplerBankStore[5].name, L"REC 6");
  SelectSamplerBank(0);
  std::lock_guard<RealtimeMutex> lock(Engine.lock);
  // Selecting bank A again loads the stored recording onto the live pad.
  EXPECT_EQ(Engine.pads[5].name, L"REC 6");
  EXPECT_EQ(Engine.pads[5].track->frames, uint64_t(20 * kTestPeriod));
}

TEST_F(SamplerBanks, EachBankKeepsItsSoundsAndSettings) {
  // Index 9 is bank B pad 2 (1 * 8 + 1). Its loop and volume must show up only once bank B is
  // selected.
  Settings.Loop[9] = true;
  Settings.Vol[9] = 0.5f;
  LoadSamplerAtStart();
  std::wstring hornName;
  MakeBuiltinSound(0, &hornName);
  EXPECT_EQ(Engine.pads[0].name, hornName);

  SelectSamplerBank(1);
  EXPECT_EQ(SamplerBank, 1);
  EXPECT_FALSE(Engine.pads[0].track) << "bank B starts empty";
  EXPECT_TRUE(Engine.pads[1].loop);
  EXPECT_FLOAT_EQ(Engine.pads[1].gain, 0.5f);
  EXPECT_EQ(SamplerBankStore[0].name, hornName);
  // Changing banks writes the settings file.
  EXPECT_TRUE(fs::exists(WideToUtf8(SettingsPath())));

  SelectSamplerBank(7);  // clamped to D
  EXPECT_EQ(SamplerBank, 3);
  SelectSamplerBank(0);
  EXPECT_EQ(Engine.pads[0].name, hornName);
  EXPECT_FALSE(Engine.pads[1].loop);

  // With the file removed, selecting bank A while already on bank A must not write it again.
  fs::remove(WideToUtf8(SettingsPath()));
  SelectSamplerBank(0);
  EXPECT_FALSE(fs::exists(WideToUtf8(SettingsPath()))) << "the current bank again saves nothing";
}

TEST_F(SamplerPads, PadsPlayLoopAndFollowTheirGainInTheMix) {
  LoadSamplerAtStart();
  Settings.Loop[0] = true;
  // Settings are not read by the pad until ApplyPadSettings copies them in.
  ApplyPadSettings(0);
  TriggerSamplerPad(0);
  EXPECT_TRUE(Engine.pads[0].playing);
  EXPECT_GT(Rms(RenderPeriods(5)), 0.01);
  TriggerSamplerPad(0);  // a looping pad stops on the second press
  EXPECT_FALSE(Engine.pads[0].playing);
  // One period is rendered and discarded so that the stop has passed through before silence is
  // measured.
  RenderPeriods(1);
  EXPECT_LT(Rms(RenderPeriods(5)), 1e-4);

  TriggerSamplerPad(3);  // KICK, one-shot at full gain
  const double full = Rms(RenderPeriods(5));
  TriggerSamplerPad(3);  // a one-shot restarts from its start
  EXPECT_TRUE(Engine.pads[3].playing);
  EXPECT_DOUBLE_EQ(Engine.pads[3].position, 0.0);
  Settings.Vol[3] = 0.25f;
  ApplyPadSettings(3);
  RenderPeriods(1);  // the gain ramps over one period
  TriggerSamplerPad(3);
  const double quarter = Rms(RenderPeriods(5));
  ASSERT_GT(full, 0.01);
  // RMS scales linearly with gain, so a 0.25 volume should give about a quarter of the full level.
  EXPECT_NEAR(quarter / full, 0.25, 0.03);
}

TEST_F(SamplerPads, SoundFilesLoadOnAWorkerAndLongOnesAreRefused) {
  const std::string shortFile = ToneFile("short-tone-file.wav", 2.0);
  // 75 seconds is over the 60-second limit named in the refusal message below.
  const std::string longFile = ToneFile("long.wav", 75.0);
  ASSERT_FALSE(shortFile.empty());
  LoadSamplerSlot(4, Utf8ToWide(shortFile));
  // Slot 12 is bank B pad 5 (1 * 8 + 4). With bank A showing, the load lands in the store and not
  // on a live pad.
  LoadSamplerSlot(12, Utf8ToWide(shortFile));  // bank B: into the store
  // Two loads were queued, so it waits for two posts from the worker.
  ASSERT_TRUE(DrainSamplerPosts(kWaitMs, 2));
  {
    std::lock_guard<RealtimeMutex> lock(Engine.lock);
    ASSERT_TRUE(Engine.pads[4].track);
    // 2 seconds at 44100 Hz is 88200 frames.
    EXPECT_EQ(Engine.pads[4].track->frames, 88200u);
    EXPECT_EQ(Engine.pads[4].name, L"SHORT-TONE");
  }
  EXPECT_EQ(SamplerBankStore[12].name, L"SHORT-TONE");
  LoadSamplerSlot(5, Utf8ToWide(longFile));
  ASSERT_TRUE(DrainSamplerPosts(kWaitMs, 1));
  EXPECT_EQ(Status.text, L"Couldn't load that sample (it must be under 60 seconds)");
  // Other failures say their own cause, not the length.
  const std::string notAudio = home_->path() + "/notes.wav", empty = home_->path() + "/empty.wav";
  // A text file with a .wav name, to show a failure that has nothing to do with length.
  WriteRaw(notAudio, "shopping list: eggs, milk\n");
  WriteRaw(empty, "");
  LoadSamplerSlot(5, Utf8ToWide(notAudio));
  ASSERT_TRUE(DrainSamplerPosts(kWaitMs, 1));
  EXPECT_EQ(Status.text, L"Can't open this file \u2014 notes.wav (it isn't an audio file)");
  LoadSamplerSlot(5, Utf8ToWide(empty));
  ASSERT_TRUE(DrainSamplerPosts(kWaitMs, 1));
  EXPECT_EQ(Status.text, L"Can't open this file \u2014 empty.wav (the file is empty)");
  std::lock_guard<RealtimeMutex> lock(Engine.lock);
  EXPECT_FALSE(Engine.pads[5].track);
}

TEST_F(SamplerMenu, EntriesFollowThePadAndCommandsActOnIt) {
  LoadSamplerAtStart();
  ASSERT_TRUE(LoadAndWait(1, Click()));
  {
    std::lock_guard<RealtimeMutex> lock(Engine.lock);
    // Giving deck B a loop out-point makes its capture entry offer "its loop" instead of four
    // beats.
    Engine.decks[1].loopOut = 44100.0;
  }
  Settings.Vol[2] = 0.5f;
  std::vector<PopupMenuEntry> menu = SamplerPadMenuEntries(2);
  // Indices used below: 0 load, 1 capture per deck, 3 and 4 one-shot and loop, 5 volume, 6 record
  // sources, 8 restore or empty.
  ASSERT_EQ(menu.size(), 9u);
  EXPECT_EQ(menu[0].text, L"Load a sound\u2026");
  ASSERT_EQ(menu[1].submenu.size(), 2u) << "two decks";
  EXPECT_EQ(menu[1].submenu[0].text, L"From deck A (4 beats)");
  EXPECT_TRUE(menu[1].submenu[0].disabled) << "no track on A";
  EXPECT_EQ(menu[1].submenu[1].text, L"From deck B (its loop)");
  EXPECT_TRUE(menu[3].checked && !menu[4].checked) << "one-shot";
  EXPECT_EQ(menu[5].submenu[1].text, L"50%");
  EXPECT_TRUE(menu[5].submenu[1].checked);
  ASSERT_EQ(menu[6].submenu.size(), 7u);
  EXPECT_TRUE(menu[6].submenu[5].disabled && menu[6].submenu[6].disabled) << "no microphone";
  EXPECT_EQ(menu[8].text, L"Restore the built-in sound");

  // Commands are found by the ids the menu gave out, so the entries and the command handler must
  // agree.
  RunSamplerPadCommand(2, menu[4].id);
  RunSamplerPadCommand(2, menu[5].submenu[2].id);
  EXPECT_TRUE(Settings.Loop[2] && Engine.pads[2].loop);
  EXPECT_FLOAT_EQ(Engine.pads[2].gain, 0.75f);
  // Submenu entry 1 arms a two-bar recording of the mix on pad index 2.
  RunSamplerPadCommand(2, menu[6].submenu[1].id);
  EXPECT_EQ(Engine.padRecordBeats, 8) << "the mix, 2 bars";
  // Disarms the recording so it does not carry into the rest of the test or into TearDown.
  StopPadRecording(Engine);
  {
    std::lock_guard<RealtimeMutex> lock(Engine.lock);
    // The track is dropped by hand, so only the restore command can bring a sound back.
    Engine.pads[2].track.reset();
  }
  RunSamplerPadCommand(2, menu[8].id);
  EXPECT_TRUE(Engine.pads[2].track) << "bank A gets its built-in sound back";
  EXPECT_FALSE(Settings.Loop[2]);

  SelectSamplerBank(1);
  // Bank B pad 3 is given a sound and a slot, so that its last entry becomes "Empty this pad".
  InstallSamplerSound(10, MakeBuiltinSound(0, nullptr));
  Settings.Slot[10] = L"/music/x.wav";
  menu = SamplerPadMenuEntries(2);
  EXPECT_EQ(menu[8].text, L"Empty this pad");
  RunSamplerPadCommand(2, menu[8].id);
  EXPECT_FALSE(Engine.pads[2].track);
  // Emptying clears both the live pad and its slot, bank B pad index 2 being Slot[10].
  EXPECT_TRUE(Settings.Slot[10].empty());
}
