// The main window procedure: input into the frame's input record, the frame from the timer and
// paint, the hand-off of later starts, file drops, and every worker completion.
#include <iterator>
#include <memory>

#include "app/frame_tick.h"
#include "app/keyboard.h"
#include "app/main_window.h"
#include "app/shutdown.h"
#include "app/single_instance.h"
#include "base/log.h"
#include "base/status_message.h"
#include "base/track.h"
#include "control/hid_devices.h"
#include "control/hid_reports.h"
#include "control/midi_devices.h"
#include "control/midi_input.h"
#include "control/remote_state.h"
#include "engine/audio_file.h"
#include "engine/control_input.h"
#include "engine/deck_commands.h"
#include "engine/deck_view.h"
#include "engine/jog_loops.h"
#include "engine/sampler.h"
#include "engine/sandbox.h"
#include "engine/side_slots.h"
#include "engine/stem_controls.h"
#include "engine/transport.h"
#include "karaoke/deck_lyrics.h"
#include "library/ai_set.h"
#include "library/analysis_queue.h"
#include "library/cover_art.h"
#include "library/import_merge.h"
#include "library/import_worker.h"
#include "library/relocate.h"
#include "library/track_view.h"
#include "platform/folders.h"
#include "platform/second_window.h"
#include "platform/ui_post.h"
#include "platform/window.h"
#include "screens/ai_set_dialog.h"
#include "screens/main_screen.h"
#include "settings/updates.h"
#include "ui/draw.h"

namespace {

// Pad modes whose held pads hold a loop roll until the key goes up.

// --- Worker completions ---

// One completion number: what applies its result, and what frees a result that is never applied
// (posts still queued when the window goes). Null handle: the part that posts it does not exist
// yet, so nothing can arrive. Null discard: the post carries no heap result.
struct CompletionRoute {
  int message;
  const wchar_t* what;
  // Called from HandleCompletion while the UI posts are drained. The handlers that wrap lparam in
  // a unique_ptr free the result themselves once it is applied.
  void (*handle)(const UiPost& post);
  // Called only from DiscardCompletion, which DestroyMainWindow hands to CloseUiPosts, so a result
  // queued but never applied is still freed.
  void (*discard)(const UiPost& post);
};

// Passes wparam on unchanged, with lparam read as the load result.
void HandleDeckLoad(const UiPost& post) {
  FinishDeckLoad(post.wparam, static_cast<DeckLoadResult*>(post.lparam));
}
// Frees through FreeDeckLoadResult rather than delete, the same way the handler's result type is
// released.
void DiscardDeckLoad(const UiPost& post) { FreeDeckLoadResult(static_cast<DeckLoadResult*>(post.lparam)); }

// The post carries a heap-allocated TrackPtr object, not the track itself, so the discard deletes
// that holder.
void HandlePrelisten(const UiPost& post) { OnPrelistenReady(post.wparam, static_cast<TrackPtr*>(post.lparam)); }
void DiscardSound(const UiPost& post) { delete static_cast<TrackPtr*>(post.lparam); }

// The unique_ptr frees the result when this returns, after the sound and failure have been moved
// out. A null lparam installs nothing; wparam is narrowed to int for the slot.
void HandleSamplerSlot(const UiPost& post) {
  std::unique_ptr<SampleLoadResult> result(static_cast<SampleLoadResult*>(post.lparam));
  if (result) InstallSamplerSound(static_cast<int>(post.wparam), std::move(result->sound), std::move(result->failure));
}
void DiscardSampleLoad(const UiPost& post) { delete static_cast<SampleLoadResult*>(post.lparam); }

// A null text shows nothing. Otherwise the text is moved into ShowStatus and its heap holder is
// freed on return.
void HandleStatusText(const UiPost& post) {
  std::unique_ptr<UiText> text(static_cast<UiText*>(post.lparam));
  if (text) ShowStatus(std::move(*text));
}
void DiscardStatusText(const UiPost& post) { delete static_cast<UiText*>(post.lparam); }

// The whole message rides in wparam as 32 bits, so the route has no discard. Each message marks
// the window for repaint.
void HandleMidi(const UiPost& post) {
  OnMidiMessage(static_cast<uint32_t>(post.wparam));
  InvalidateWindow();
}

void HandleStems(const UiPost& post) { OnStemsReady(static_cast<StemResult*>(post.lparam)); }
void DiscardStems(const UiPost& post) { FreeStemResult(static_cast<StemResult*>(post.lparam)); }

// The 32-bit number in wparam is passed along with the heap batch of files.
void HandleScanBatch(const UiPost& post) {
  ApplyScanBatch(static_cast<uint32_t>(post.wparam), static_cast<std::vector<LibraryFile>*>(post.lparam));
}
void DiscardScanBatch(const UiPost& post) { delete static_cast<std::vector<LibraryFile>*>(post.lparam); }
// Carries only the number in wparam, so nothing needs freeing.
void HandleScanFinished(const UiPost& post) { FinishFolderScan(static_cast<uint32_t>(post.wparam)); }

void HandleAnalysed(const UiPost& post) {
  ApplyAnalysisResult(static_cast<uint32_t>(post.wparam), static_cast<AnalysisResult*>(post.lparam));
}
void DiscardAnalysed(const UiPost& post) { delete static_cast<AnalysisResult*>(post.lparam); }
// Like HandleScanFinished: no heap result, so its row has a null discard.
void HandleAnalysisFinished(const UiPost& post) { FinishAnalysis(static_cast<uint32_t>(post.wparam)); }

void HandleAiSet(const UiPost& post) { ApplyAiSet(static_cast<AiJob*>(post.lparam)); }
void DiscardAiSet(const UiPost& post) { delete static_cast<AiJob*>(post.lparam); }

void HandleLyrics(const UiPost& post) { OnLyricsReady(static_cast<LyricsReply*>(post.lparam)); }
void DiscardLyrics(const UiPost& post) { delete static_cast<LyricsReply*>(post.lparam); }

void HandleArtLoaded(const UiPost& post) { OnArtLoaded(static_cast<ArtResult*>(post.lparam)); }
void DiscardArtLoaded(const UiPost& post) { delete static_cast<ArtResult*>(post.lparam); }

// The report is freed as soon as OnHidReport returns, so OnHidReport must not keep a pointer into
// it.
void HandleHidReport(const UiPost& post) {
  std::unique_ptr<HidReport> report(static_cast<HidReport*>(post.lparam));
  OnHidReport(*report);
}
void DiscardHidReport(const UiPost& post) { delete static_cast<HidReport*>(post.lparam); }

void HandleRelocate(const UiPost& post) { ApplyRelocate(static_cast<RelocateResult*>(post.lparam)); }
void DiscardRelocate(const UiPost& post) { delete static_cast<RelocateResult*>(post.lparam); }

void HandleUpdate(const UiPost& post) { OnUpdateResult(static_cast<UpdateResult*>(post.lparam)); }
void DiscardUpdate(const UiPost& post) { delete static_cast<UpdateResult*>(post.lparam); }

void HandleRemoteCommand(const UiPost& post) { DispatchRemoteCommand(static_cast<RemoteCommand*>(post.lparam)); }
void DiscardRemoteCommand(const UiPost& post) { delete static_cast<RemoteCommand*>(post.lparam); }

// clang-format off
constexpr CompletionRoute kCompletions[] = {
    {.message = kDeckLoadPost, .what = L"deck load", .handle = HandleDeckLoad, .discard = DiscardDeckLoad},
    {.message = kScanBatchPost, .what = L"folder-scan batch", .handle = HandleScanBatch, .discard = DiscardScanBatch},
    {.message = kScanFinishedPost, .what = L"folder scan finished", .handle = HandleScanFinished, .discard = nullptr},
    {.message = kPrelistenReadyPost, .what = L"prelisten source", .handle = HandlePrelisten, .discard = DiscardSound},
    {.message = kAnalysedPost, .what = L"track analysed", .handle = HandleAnalysed, .discard = DiscardAnalysed},
    {.message = kAnalysisFinishedPost, .what = L"analysis finished", .handle = HandleAnalysisFinished, .discard = nullptr},
    {.message = kSamplerSlotPost, .what = L"sampler slot", .handle = HandleSamplerSlot, .discard = DiscardSampleLoad},
    {.message = kMidiMessagePost, .what = L"MIDI message", .handle = HandleMidi, .discard = nullptr},
    {.message = 9, .what = L"export status", .handle = HandleStatusText, .discard = DiscardStatusText},
    {.message = 10, .what = L"cover art", .handle = HandleArtLoaded, .discard = DiscardArtLoaded},
    {.message = kImportPost, .what = L"library import", .handle = HandleImportPost, .discard = DiscardImportPost},
    {.message = kRelocatePost, .what = L"moved files", .handle = HandleRelocate, .discard = DiscardRelocate},
    {.message = 13, .what = L"AI set", .handle = HandleAiSet, .discard = DiscardAiSet},
    {.message = kStemsReadyPost, .what = L"stems", .handle = HandleStems, .discard = DiscardStems},
    {.message = kLyricsReadyPost, .what = L"lyrics", .handle = HandleLyrics, .discard = DiscardLyrics},
    {.message = kHidReportPost, .what = L"HID report", .handle = HandleHidReport, .discard = DiscardHidReport},
    {.message = kRemoteCommandPost, .what = L"remote command", .handle = HandleRemoteCommand, .discard = DiscardRemoteCommand},
    {.message = kUpdatePost, .what = L"update status", .handle = HandleUpdate, .discard = DiscardUpdate},
};
// clang-format on
constexpr int kCompletionCount = 18;

// Checked at compile time: the table has exactly kCompletionCount rows, and the row at index i
// carries number i + 1 (index 8 must be 9, index 12 must be 13). Adding a completion means
// appending its row and raising kCompletionCount. Otherwise the build stops here.
constexpr bool OneRoutePerNumberInOrder() {
  if (std::size(kCompletions) != kCompletionCount) return false;
  for (size_t i = 0; i < std::size(kCompletions); ++i)
    if (kCompletions[i].message != static_cast<int>(i) + 1) return false;
  return true;
}
static_assert(OneRoutePerNumberInOrder(), "kCompletions needs one row per completion 1..18, in order");

// Because the static_assert ties numbers to positions, lookup is plain indexing. Message 1 gives
// kCompletions[0] (deck load), 18 gives the update row, and 0 or 19 give null.
const CompletionRoute* RouteOf(int message) {
  if (message < 1 || message > kCompletionCount) return nullptr;
  return &kCompletions[message - 1];
}

// An unknown number, or a row with no handler, is logged by number or name and not applied.
void HandleCompletion(const UiPost& post) {
  const CompletionRoute* route = RouteOf(post.message);
  if (!route) WriteLog(L"Dropped a completion with the unknown number {}", post.message);
  else if (!route->handle) WriteLog(L"Dropped a completion ({}) that nothing handles yet", route->what);
  else route->handle(post);
}

// Unknown numbers and rows with a null discard do nothing here. Those rows carry no heap result.
void DiscardCompletion(const UiPost& post) {
  const CompletionRoute* route = RouteOf(post.message);
  if (route && route->discard) route->discard(post);
}

// --- Input ---

void SetMousePosition(const WindowEvent& e) {
  // Dividing by UiScale turns window pixels into the UI's unscaled units: at UiScale 1.5, x 300
  // becomes 200.
  Input.x = e.x / UiScale;
  Input.y = e.y / UiScale;
  // An explicit position replaces any deferred move, so the pending one is dropped.
  Input.movePending = false;
}

// A click not yet seen by a frame keeps its position; the move lands after that frame.
void MoveMouse(const WindowEvent& e) {
  // Only a press, release or right press that no frame has seen yet defers the move. Otherwise the
  // position is taken at once.
  if (!(Input.pressed || Input.released || Input.rightPressed)) {
    SetMousePosition(e);
    return;
  }
  Input.pendingX = e.x / UiScale;
  Input.pendingY = e.y / UiScale;
  Input.movePending = true;
}

// The keyboard's Shift as of an input event. A click not yet seen by a frame keeps the Shift it
// was made with (a quick Shift-click lets go of Shift before the frame comes); the change lands
// after that frame.
void TakeShift(const WindowEvent& e) {
  // Unlike MoveMouse, a pending release does not defer Shift; only the two press kinds do.
  const bool pressPending = Input.pressed || Input.rightPressed;
  const bool isPress = e.kind == WindowEventKind::LeftDown || e.kind == WindowEventKind::RightDown;
  // A new press always takes the current Shift at once, even when an earlier press is still
  // pending.
  if (pressPending && !isPress) {
    Input.pendingShift = e.shift;
    Input.shiftPending = true;
    return;
  }
  Input.shiftHeld = e.shift;
  Input.shiftPending = false;
}

// Only these kinds sample Shift in MainWndProc. Character, DropFile, Paint and the others leave it
// untouched.
bool IsInputEvent(WindowEventKind kind) {
  switch (kind) {
    case WindowEventKind::MouseMove:
    case WindowEventKind::LeftDown:
    case WindowEventKind::LeftUp:
    case WindowEventKind::RightDown:
    case WindowEventKind::CaptureLost:
    case WindowEventKind::Wheel:
    case WindowEventKind::KeyDown:
    case WindowEventKind::KeyUp:
      return true;
    default:
      return false;
  }
}

// The deck a file dropped at the point goes to: the deck panel under it, else by the half of
// the window (right half deck B, else deck A).
int DropDeck(float x, float y) {
  // DeckAtPoint gets scaled coordinates. The half test compares the raw x with the client width in
  // pixels: with width 1000, x 600 goes to deck 1 and x 400 to deck 0.
  const int deck = DeckAtPoint(x / UiScale, y / UiScale);
  if (deck >= 0) return deck;
  int width = 0;
  WindowClientSize(&width, nullptr);
  return x >= static_cast<float>(width) / 2.0f ? 1 : 0;
}

void OnDropFile(const WindowEvent& e) {
  // A dropped folder is added as a music directory; only a non-folder path is loaded onto a deck.
  if (FolderExists(e.path)) {
    AddMusicDir(e.path);
    return;
  }
  LoadTrack(DropDeck(e.x, e.y), e.path);
}

void OnCommand(int command) {
  // Any other command id is ignored.
  if (command == kCommandAbout) ShowAboutBox();
  else if (command == kCommandExit) CloseWhenSaved();
}

// What Windows treats as a system key: anything with Alt. Alt+"/" and Alt+"?" open the About
// box; Alt+F4 closes the window, as the default procedure would; other Alt keys do nothing.
bool OnSystemKey(const WindowEvent& e) {
  // Without Alt it returns false, so the key reaches OnKeyDown. With Alt it always returns true,
  // so every Alt key is swallowed whether or not it did anything.
  if (!e.alt) return false;
  if (e.symbol == L'/' || e.symbol == L'?') OnCommand(kCommandAbout);
  else if (e.key == Vk::F4) CloseWhenSaved();
  return true;
}

void OnNotice(WindowNotice notice) {
  switch (notice) {
    case WindowNotice::UiPosts:
      // Applies each queued worker result on the UI thread through the route table.
      DrainUiPosts(HandleCompletion);
      break;
    case WindowNotice::HandOff:
      // The callback's return value is whatever HandleCopyData returns for the handed-over data.
      // Any text it yields opens as paths.
      ServeHandOffs([](uint32_t code, const std::string& data) {
        return HandleCopyData(code, data, [](const std::wstring& text) { OpenHandedOverPaths(text); });
      });
      break;
    case WindowNotice::DeviceChange:
      SetWindowTimer(kDeviceTimer, kDeviceDebounceMs);  // restarting it merges a burst of notices
      break;
  }
}

}  // namespace

// The same drain as the UiPosts notice, for callers outside the window procedure.
void DispatchUiPosts() { DrainUiPosts(HandleCompletion); }

void DestroyMainWindow() {
  // Once the window is closed, later calls return here, so the close path and the session-end path
  // may both reach it.
  if (!MainWindowOpen()) return;
  // The frame timer goes first so no frame renders while things are being stopped.
  KillWindowTimer(kFrameTimer);
  RemoveInstanceMark();
  // The karaoke screen, video and visualiser windows go with the main window.
  CloseAllSecondWindows();
  // Everything is stopped and saved before the queue is closed. Results still queued are then
  // freed through their discard routes, not applied.
  StopAndSaveAll();
  CloseUiPosts(DiscardCompletion);
  CloseMainWindow();
  // The exit code is 1 only when a self-test hook is set and reports failures.
  PostQuit(SelfTestFailuresHook && SelfTestFailuresHook() > 0 ? 1 : 0);
}

void MainWndProc(const WindowEvent& e) {
  // Shift is sampled before the switch, so each handler below sees it already updated or deferred.
  if (IsInputEvent(e.kind)) TakeShift(e);
  switch (e.kind) {
    case WindowEventKind::None:
      break;
    case WindowEventKind::Paint:
      RenderFrame(FrameAsk::Paint);
      break;
    case WindowEventKind::Close:
      CloseWhenSaved();
      break;
    case WindowEventKind::SessionEnd:
      WriteLog(L"The desktop session is ending");
      // Saves explicitly before the destroy, so the work is kept even if the window is already
      // gone and DestroyMainWindow returns early.
      StopAndSaveAll();
      DestroyMainWindow();
      break;
    case WindowEventKind::Resized:
      // A zero width or height skips the resize, so render targets are never sized to nothing.
      if (e.width != 0 && e.height != 0) ResizeTargets(e.width, e.height, UiScale);
      break;
    case WindowEventKind::DpiChanged:
      // The minimum size is recomputed from the new scale, so the window never shrinks below the
      // same layout at any DPI.
      UiScale = e.dpi / kBaseDpi;
      SetWindowMinimumSize(static_cast<int>(kMinimumWidth * UiScale), static_cast<int>(kMinimumHeight * UiScale));
      break;
    case WindowEventKind::Timer:
      // The device timer is one-shot: killed when it fires, with a rescan only when the MIDI or
      // HID device lists actually changed.
      if (e.timerId == kDeviceTimer) {
        KillWindowTimer(kDeviceTimer);
        if (MidiDevicesChanged() || HidDevicesChanged()) ScanControllers(true);
      } else if (e.timerId == kRemoteStateTimer) {
        RemoteStateTimerTick();
      } else {
        RenderFrame(FrameAsk::Timer);
      }
      break;
    case WindowEventKind::MouseMove:
      MoveMouse(e);
      break;
    case WindowEventKind::LeftDown:
      // A press takes its position at once, not deferred, so the frame sees the click where it
      // happened.
      SetMousePosition(e);
      Input.held = true;
      Input.pressed = true;
      Input.doubleClicked = e.doubleClick;
      InvalidateWindow();
      break;
    case WindowEventKind::LeftUp:
      Input.held = false;
      Input.released = true;
      InvalidateWindow();
      break;
    case WindowEventKind::CaptureLost:
      // A lost capture counts as a release only if the button was held, so the frame still sees
      // the drag end.
      if (Input.held) {
        Input.held = false;
        Input.released = true;
      }
      break;
    case WindowEventKind::RightDown:
      SetMousePosition(e);
      Input.rightPressed = true;
      break;
    case WindowEventKind::Wheel:
      // Wheel steps add up across events until a frame reads them.
      Input.wheel += e.wheel;
      break;
    case WindowEventKind::KeyDown:
      // F10 always reaches OnKeyDown, even with Alt. Any other key reaches it only when
      // OnSystemKey declines it, that is, when Alt is up.
      if (e.key == Vk::F10 || !OnSystemKey(e)) OnKeyDown(e.key, e.repeat, e.ctrl, e.shift);
      break;
    case WindowEventKind::KeyUp:
      OnKeyUp(e.key);
      break;
    case WindowEventKind::Character:
      OnCharacter(e.character);
      break;
    case WindowEventKind::DropFile:
      OnDropFile(e);
      break;
    case WindowEventKind::Notice:
      OnNotice(e.notice);
      break;
  }
}
