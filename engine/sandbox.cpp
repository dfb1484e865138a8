/*
 * Runs the SANDBOX, where the crowd keeps hearing the decks as they were while the DJ rehearses
 * the next mix in the headphones, plus deck eject, instant double, file prelisten and the sampler
 * pads. Entering copies the live deck views into SandboxDeckViews and the engine's decks into its
 * saved slots under Engine.lock; leaving calls SwapSandbox and then restores the views. Engine
 * state is read and written only under Engine.lock. Tracks and stems taken out under that lock are
 * held in locals so they are released after it. Serials (loadSerial, stemJob, Prelisten.serial)
 * are raised so that completions still in flight no longer match and are ignored.
 */
#include "engine/sandbox.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>

#include "base/log.h"
#include "base/status_message.h"
#include "engine/audio_file.h"
#include "engine/automix.h"
#include "engine/engine.h"
#include "engine/jog_loops.h"
#include "engine/key_lock.h"
#include "engine/mixer_controls.h"
#include "engine/render.h"
#include "engine/sampler_bank.h"
#include "engine/stem_controls.h"
#include "platform/clock.h"
#include "platform/ui_post.h"

// UI-side sandbox state, read by ToggleSandbox to choose between entering and leaving.
SandboxState Sandbox;
PrelistenState Prelisten;

namespace {

// The controls that come back from the saved view when the sandbox ends.
void RestoreControls(DeckView& live, const DeckView& saved) {
  // Only controls are copied back: the track, path, cues and serials the live view holds are left
  // as they are, which is right only when the deck's track did not change.
  live.tempoFader = saved.tempoFader;
  live.pitchRange = saved.pitchRange;
  live.gain = saved.gain;
  live.eqHigh = saved.eqHigh;
  live.eqMid = saved.eqMid;
  live.eqLow = saved.eqLow;
  live.filter = saved.filter;
  live.fader = saved.fader;
  live.keyShift = saved.keyShift;
  live.keyLock = saved.keyLock;
  live.headphoneCue = saved.headphoneCue;
  live.stemPreset = saved.stemPreset;
  live.fxSlotEffect = saved.fxSlotEffect;
  live.fxSlotOn = saved.fxSlotOn;
  live.fxSlotAmount = saved.fxSlotAmount;
  live.fxParam = saved.fxParam;
  live.loopSizeIndex = saved.loopSizeIndex;
  live.syncLock = saved.syncLock;
  live.xfAssign = saved.xfAssign;
  live.xfAssignSet = saved.xfAssignSet;
  live.stemOn = saved.stemOn;
  live.kickOn = saved.kickOn;
  live.hatOn = saved.hatOn;
  live.stemFxTarget = saved.stemFxTarget;
  live.colorFx = saved.colorFx;
}

// The whole saved view comes back, but serials only ever rise: a load or separation dropped
// while the sandbox ran must stay dropped.
void RestoreWholeView(DeckView& live, const DeckView& saved) {
  // Raised past both values, e.g. live 5 and saved 3 give 6, so a completion tagged 5 or 3 matches
  // neither view.
  const uint32_t loadSerial = std::max(live.loadSerial, saved.loadSerial) + 1;
  const uint32_t stemJob = std::max(live.stemJob, saved.stemJob) + 1;
  // Set before CopyDeckView replaces the live view's shared cancel flag with the saved one, so the
  // separation running on the rehearsal deck is told to stop.
  live.stemCancel->store(true);
  CopyDeckView(live, saved);
  live.loadSerial = loadSerial;
  live.stemJob = stemJob;
  live.loading = false;
  if (live.stemsRunning) {
    // Its job's result now carries an old serial; the saved deck keeps no half-made stems.
    live.stemsRunning = false;
    // This is the saved view's flag now, so a separation that was running when the sandbox began
    // is cancelled as well.
    live.stemCancel->store(true);
  }
}


// Under the lock: deck `to` takes `from`'s track, stems, position, cues and loop and plays in
// step with it. Returns the refusal text, or null when the copy was made; the replaced track and
// stems come back through old* to be released after the lock.
const wchar_t* DoubleDeckState(int to, int from, TrackPtr& oldTrack, StemDataPtr& oldStems, DeckPlace& copied) {
  // The refusal checks and the copy happen under one lock, so the source cannot change between
  // them.
  std::lock_guard<RealtimeMutex> lock(Engine.lock);
  DeckState& source = DeckStateOf(from);
  DeckState& target = DeckStateOf(to);
  if (!source.track) return L"Nothing on the other deck to copy";
  if (target.playing) return L"Pause this deck first";
  oldTrack = target.track;
  // Both decks now share one stems object; the target's previous stems go back to the caller.
  oldStems = std::exchange(target.stems, source.stems);
  const bool slipMode = target.slipMode;  // the SLIP switch stays the target's own
  const double slipPosition = target.slipPosition;
  // Copies only the DeckPlace base part: track, position, cues and loop.
  static_cast<DeckPlace&>(target) = static_cast<const DeckPlace&>(source);
  target.slipMode = slipMode;
  target.slipPosition = slipPosition;
  target.reverse = false;
  target.slipOn = false;
  target.jogTouched = false;
  target.stopMode = kStopNone;
  target.fadeIn = 0.0f;  // a copy that plays fades in
  target.oldFade = 0.0f;
  target.olderFade = 0.0f;
  // The speed and stretch state start from rest, so the copy does not inherit the target's old
  // motion.
  target.speed = 0.0;
  ResetStretch(target.stretch);
  // Handed back so the caller can fill the view after the lock without reading engine state again.
  copied = static_cast<const DeckPlace&>(source);
  return nullptr;
}

void TurnSandboxOn() {
  // Both refusals come before anything is changed.
  if (!HeadphoneOutputUsable()) {
    ShowStatus(L"Sandbox needs headphones \u2014 set a headphone output in Settings \u25b8 AUDIO");
    return;
  }
  if (Automix.on) {
    ShowStatus(L"Turn Automix off to use the sandbox");
    return;
  }
  // A load finishing inside the sandbox would land on the rehearsal deck and its cues would be
  // kept for the crowd's track on leaving: such a load is dropped now.
  std::wstring dropped;
  for (int d = 0; d < kEngineDecks; ++d) {
    DeckView& view = LiveDeckViews[d];
    if (!view.loading) continue;
    // Raising the serial makes the load's completion stale.
    ++view.loadSerial;
    view.loading = false;
    view.title = FileNameOf(view.path);
    // Collects the deck letters, e.g. "A, C" when decks A and C were loading.
    dropped += dropped.empty() ? DeckLetter(d) : L", " + DeckLetter(d);
  }
  for (int d = 0; d < kEngineDecks; ++d) CopyDeckView(SandboxDeckViews[d], LiveDeckViews[d]);
  Sandbox.savedCrossfader = CrossfaderPosition;
  Sandbox.savedMasterFx = MasterFx;

  TrackPtr released[kEngineDecks];
  StemDataPtr releasedStems[kEngineDecks];
  {
    std::lock_guard<RealtimeMutex> lock(Engine.lock);
    // If the engine is already in the sandbox, the saved slots are left alone so the crowd's decks
    // are not overwritten by rehearsal decks.
    if (!Engine.sandboxOn.load()) {
      for (int d = 0; d < kEngineDecks; ++d) {
        DeckState& live = Engine.decks[d];
        DeckState& saved = Engine.sandboxDecks[d];
        // The previous occupants of the saved slots move into the local arrays and are freed when
        // those arrays go out of scope, after the lock.
        released[d] = std::move(saved.track);
        releasedStems[d] = std::move(saved.stems);
        CopyDeckState(saved, live);
        // The saved deck takes the units as they sound (swapped: no allocation under the lock);
        // the live deck's units start clean, laid out afresh on their next block.
        std::swap(saved.fxUnit, live.fxUnit);
        std::swap(saved.colorFxUnit, live.colorFxUnit);
        // A rate of 0 leaves the cleared units to be set up again on their next block.
        live.fxUnit.rate = 0;
        live.colorFxUnit.rate = 0;
      }
      Engine.sandboxXfPosition = Engine.xfPosition;
      Engine.sandboxOn.store(true);
    }
  }
  Sandbox.on = true;
  Sandbox.since = MonotonicSeconds();
  if (dropped.empty()) {
    ShowStatus(L"SANDBOX: the crowd hears the mix as it is \u2014 try your next mix in the headphones",
               kSandboxOnStatusMs);
  } else {
    ShowStatus(UiFormat(L"SANDBOX: the crowd hears the mix as it is \u2014 the load on deck {} was dropped", dropped),
               kSandboxOnStatusMs);
  }
}

void TurnSandboxOff() {
  // Filled under the lock before SwapSandbox. It stays all false when the engine was not in the
  // sandbox, and then only controls come back.
  bool trackChanged[kEngineDecks] = {};
  {
    std::lock_guard<RealtimeMutex> lock(Engine.lock);
    if (Engine.sandboxOn.load())
      for (int d = 0; d < kEngineDecks; ++d) trackChanged[d] = Engine.decks[d].track != Engine.sandboxDecks[d].track;
  }
  SwapSandbox(Engine);
  Sandbox.on = false;
  for (int d = 0; d < kEngineDecks; ++d) {
    DeckView& live = LiveDeckViews[d];
    const DeckView& saved = SandboxDeckViews[d];
    // A scratch held during rehearsal is released before the view is restored, so the jog does not
    // stay engaged.
    if (live.jogScratching) {
      live.jogHeld = false;
      JogRelease(d);
      live.jogScratching = false;
    }
    if (trackChanged[d]) RestoreWholeView(live, saved);
    else RestoreControls(live, saved);
    // Momentary inputs are cleared rather than restored, because their buttons are no longer held.
    live.bendHeld = 0.0f;
    live.jogBend = 0.0f;
    live.censorHeld = false;
    live.rollIndex = -1;
    live.cuePreview = false;
  }
  CrossfaderPosition = Sandbox.savedCrossfader;
  MasterFx = Sandbox.savedMasterFx;
  XfGlide.active = false;
  ShowStatus(L"Sandbox off \u2014 back with the crowd's mix", kSandboxOffStatusMs);
}

}  // namespace

// Takes Engine.lock, so callers must not already hold it.
bool HeadphoneOutputUsable() {
  std::lock_guard<RealtimeMutex> lock(Engine.lock);
  return HeadphonesApart(Engine);
}

void ToggleSandbox() {
  if (Sandbox.on) TurnSandboxOff();
  else TurnSandboxOn();
}

// A plain assignment, so shared_ptr members such as stemCancel end up shared between both views.
void CopyDeckView(DeckView& destination, const DeckView& source) { destination = source; }

void EjectDeck(int deck) {
  if (!ValidDeck(deck)) return;
  // Refused for the same reason as InstantDouble: the change would end up on the crowd's deck on
  // leaving.
  if (Sandbox.on) {
    ShowStatus(L"Leave the sandbox first");
    return;
  }
  TrackPtr oldTrack;
  StemDataPtr oldStems;
  bool playing = false;
  {
    std::lock_guard<RealtimeMutex> lock(Engine.lock);
    DeckState& state = DeckStateOf(deck);
    // The playing flag is read under the same lock as the clearing, so a deck cannot start between
    // the check and the eject.
    playing = state.playing;
    if (!playing) {
      oldTrack = std::move(state.track);
      oldStems = std::move(state.stems);
      state.cuePoint = 0.0;
      state.position = 0.0;
      state.slipOn = false;
      state.reverse = false;
      state.loopOn = false;
      std::fill(std::begin(state.hotCueStart), std::end(state.hotCueStart), kNoHotCue);
      std::fill(std::begin(state.hotCueEnd), std::end(state.hotCueEnd), kNoHotCue);
    }
  }
  if (playing) {
    ShowStatus(L"Pause the deck before ejecting");
    return;
  }
  DeckView& view = LiveDeckViews[deck];
  // Cancels any separation and raises stemJob, so a late stems result is ignored.
  ResetStemSwitches(view);
  // Drops any load in flight, as in the sandbox entry.
  ++view.loadSerial;
  view.memoryCues.clear();
  view.phrases.clear();
  view.phrasesFor.reset();
  view.loading = false;
  view.path.clear();
  view.error = {};
  view.syncLock = false;
}

void InstantDouble(int to, int from) {
  if (!ValidDeck(to) || !ValidDeck(from) || to == from) return;
  // The copy would become the crowd's deck's view on leaving the sandbox, cues and all.
  if (Sandbox.on) {
    ShowStatus(L"Leave the sandbox first");
    return;
  }
  TrackPtr oldTrack;
  StemDataPtr oldStems;
  DeckPlace copied;
  // A non-null return is the refusal text; nothing has been changed in that case.
  if (const wchar_t* refusal = DoubleDeckState(to, from, oldTrack, oldStems, copied)) {
    ShowStatus(refusal);
    return;
  }
  DeckView& view = LiveDeckViews[to];
  const DeckView& original = LiveDeckViews[from];
  ++view.loadSerial;
  view.loading = false;
  view.error = {};
  view.pitchRange = original.pitchRange;
  view.tempoFader = original.tempoFader;
  view.keyLock = original.keyLock;
  view.keyShift = original.keyShift;
  view.gain = original.gain;
  view.path = copied.track ? copied.track->path : std::wstring();
  view.title = FileNameOf(view.path);
  view.libraryCue = copied.cuePoint;
  view.libraryHotCueStart = copied.hotCueStart;
  view.libraryHotCueEnd = copied.hotCueEnd;
  view.cuesPath = view.path;  // cue edits on the copy reach the same record
  view.hotCueName = original.hotCueName;
  view.hotCueColour = original.hotCueColour;
  view.memoryCues = original.memoryCues;
  // A separation running on the target is cancelled and its result made stale; the stems shared
  // from the source are ready, so stemsReady and the switches come from the original.
  view.stemCancel->store(true);
  ++view.stemJob;
  view.stemsRunning = false;
  view.stemMessage.clear();
  view.stemsReady = original.stemsReady;
  view.stemOn = original.stemOn;
  ShowStatus(L"Instant double: deck " + DeckLetter(to) + L" now mirrors deck " + DeckLetter(from));
}

void StopPrelisten() {
  TrackPtr old;
  {
    std::lock_guard<RealtimeMutex> lock(Engine.lock);
    Engine.prelistenPlaying = false;
    // The track leaves the engine under the lock and is freed when `old` goes out of scope.
    old = std::move(Engine.prelistenTrack);
  }
  Prelisten.path.clear();
  Prelisten.on = false;
  Prelisten.loading = false;
  ++Prelisten.serial;
}

void TogglePrelisten(const std::wstring& path) {
  // The same non-empty path stops playback; an empty path never counts as a match.
  if (path == Prelisten.path && !Prelisten.path.empty()) {
    StopPrelisten();
    return;
  }
  // Stopping first clears the engine's track, so the completion's swap later frees nothing under
  // the lock.
  StopPrelisten();
  Prelisten.path = path;
  Prelisten.on = true;
  Prelisten.loading = true;
  // Together with the raise in StopPrelisten, the serial grows by two per request, and the job
  // carries the newer value.
  ++Prelisten.serial;
  if (!HeadphoneOutputUsable())
    ShowStatus(L"No headphone output set \u2014 prelisten plays through the master (see Settings)");
  // The worker owns and frees the job; if it cannot start, the job is deleted here and the request
  // is undone.
  auto* job = new PrelistenJob{path, Prelisten.serial};
  if (!StartLoadWorker([job] { PrelistenLoadThread(job); })) {
    delete job;
    Prelisten.path.clear();
    Prelisten.on = false;
    Prelisten.loading = false;
  }
}

void OnPrelistenReady(uintptr_t serial, TrackPtr* sound) {
  // The holder box is freed on every return path, including a stale completion.
  std::unique_ptr<TrackPtr> holder(sound);
  if (serial != Prelisten.serial) return;
  Prelisten.loading = false;
  if (!holder || !*holder) {
    Prelisten.path.clear();
    Prelisten.on = false;
    ShowStatus(L"Couldn't open that file for prelisten");
    return;
  }
  // For example, a 1,000,000-frame track starts at frame 300,000.
  const double start = static_cast<double>((*holder)->frames) * kPrelistenStartFraction;
  std::lock_guard<RealtimeMutex> lock(Engine.lock);
  // The engine held no prelisten track (the request stopped the last one): the swap frees nothing.
  std::swap(Engine.prelistenTrack, *holder);
  Engine.prelistenPosition = start;
  Engine.prelistenPlaying = true;
}

void LoadSamplerSlot(int slot, const std::wstring& path) {
  // Out-of-range slots are ignored before any job is made.
  if (slot < 0 || slot >= kSamplerSlotCount) return;
  auto* job = new SampleLoadJob{slot, path};
  if (!StartLoadWorker([job] { SampleLoadThread(job); })) delete job;
}

void SampleLoadThread(SampleLoadJob* job) {
  std::atomic<float> progress{0.0f};
  std::wstring error;
  auto* result = new SampleLoadResult;
  result->sound = DecodeFile(job->path, &progress, &error, false);
  if (!result->sound) {
    result->failure = LoadFailureText(job->path, error);
  } else if (result->sound->sampleRate <= 0 ||
             static_cast<double>(result->sound->frames) / result->sound->sampleRate > kMaxSampleSeconds) {
    result->sound.reset();
    result->failure = UiText(L"Couldn't load that sample (it must be under 60 seconds)");
  }
  // The UI owns the result once it is posted; if posting fails, it is freed here.
  if (!PostToUi(kSamplerSlotPost, static_cast<uintptr_t>(job->slot), result)) delete result;
  delete job;
}

void TriggerSamplerPad(int pad) {
  if (pad < 0 || pad >= kEnginePads) return;
  std::lock_guard<RealtimeMutex> lock(Engine.lock);
  SamplerPad& target = Engine.pads[pad];
  if (!target.track) return;
  // A looping pad that is playing toggles off; any other pad with a sound restarts from frame 0,
  // even mid-play.
  if (target.loop && target.playing) {
    target.playing = false;
    return;
  }
  target.position = 0.0;
  target.playing = true;
}
