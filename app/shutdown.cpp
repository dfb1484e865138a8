#include "app/shutdown.h"

#include "app/main_window.h"
#include "app/session.h"
#include "base/log.h"
#include "base/palette.h"
#include "base/settings.h"
#include "base/test_mode.h"
#include "base/unsaved_files.h"
#include "broadcast/audio_stream.h"
#include "broadcast/camera.h"
#include "broadcast/live_video.h"
#include "broadcast/mix_recording.h"
#include "broadcast/speed_test.h"
#include "broadcast/video_feed.h"
#include "broadcast/video_record.h"
#include "broadcast/video_window.h"
#include "control/midi_devices.h"
#include "control/remote_server.h"
#include "control/timecode.h"
#include "engine/audio_file.h"
#include "engine/audio_input.h"
#include "engine/audio_output.h"
#include "engine/deck_commands.h"
#include "engine/engine.h"
#include "engine/recorder.h"
#include "engine/stem_controls.h"
#include "library/ai_set.h"
#include "library/analysis_queue.h"
#include "library/cover_art.h"
#include "library/database.h"
#include "library/track_view.h"
#include "platform/window.h"
#include "settings/demo_tracks.h"
#include "settings/updates.h"
#include "ui/language.h"
#include "ui/modal.h"

namespace {
bool g_stoppedAndSaved = false;
constexpr int kQuitLoadWaitMs = 5000;  // a track still decoding when the user quits

void AskBeforeDroppingChanges() {
  const bool library = LibraryChangesUnsaved();
  UiText what;
  if (!FilesUnsaved())
    what = UiFormat(L"Veldmix couldn't save your library changes: {}.", LibrarySaveCause());
  else if (!library)
    what = UiFormat(L"Veldmix couldn't save your changes to {}: {}.", UnsavedFileNames(), UnsavedFilesCause());
  else
    what = UiFormat(L"Veldmix couldn't save your library changes, nor those to {}: {}.", UnsavedFileNames(),
                    LibrarySaveCause());
  WriteLog(L"The changes couldn't be saved before closing ({}{}{}); asking", library ? LibrarySaveFault.detail : L"",
           library && FilesUnsaved() ? L"; " : L"", UnsavedFileNames());
  ShowConfirmPrompt(library ? L"Library changes not saved" : L"Changes not saved",
                    TranslateFilled(what) +
                        L"\n\nClosing now loses them. Make room on the disk or fix the cause, then try again.",
                    L"TRY AGAIN", L"CLOSE WITHOUT SAVING", CloseWhenSaved,
                    [] { DestroyMainWindow(); },
                    L"!", Pal.Yellow);
  Prompt.escapeCancels = true;  // a stray Esc must not throw the changes away
}

// After the last saves of any close (the user's choice, a stop signal, the display gone): the log
// names what is lost, as no one may have been asked.
void LogDroppedChanges() {
  if (LibraryChangesUnsaved()) WriteLog(L"Library: closed without saving the changes ({})", LibrarySaveFault.detail);
  if (FilesUnsaved()) WriteLog(L"Closed without saving {} ({})", UnsavedFileNames(), UnsavedFilesCause());
}
}  // namespace

void CloseWhenSaved() {
  // The frame's autosave may not have tried since the last change; a save that works now closes
  // without a word.
  if (TestMode) {
    DestroyMainWindow();
    return;
  }
  const bool libraryKept = LibraryNoSave || !LibraryDirty || SaveDatabase();
  SaveSession();  // the decks to load next time: a failed write is asked about with the rest
  if (SaveUnsavedFilesNow() && libraryKept) {
    DestroyMainWindow();
    return;
  }
  AskBeforeDroppingChanges();
}

void StopAndSaveAll() {
  if (g_stoppedAndSaved) return;
  g_stoppedAndSaved = true;
  SpeedTest::Cancel();
  StopAiJobs();  // its transfer ends and the worker frees its job
  StopDemoTracks();
  StopUpdateWorkers();
  StopLiveStream();
  StopLiveVideo();
  StopControllers();  // the MIDI ports, the HID readers and both device watches
  StopVideoRecording();
  WaitForVideoRecording();  // the MP4's index is written before the program ends
  // The video window goes before the players it shows.
  CloseVideoWindow();
  StopVideoDecks();
  StopRemoteServer();
  StopTimecodeInput();
  if (!TestMode) SaveSession();
  StopCamera();
  EnableInput(Engine, false, {});
  CloseMixRecording();
  StopRecording();
  StopOutputs(Engine);
  if (!TestMode) SaveDatabase();
  SaveSettings();
  if (!TestMode) SaveUnsavedFilesNow();
  LogDroppedChanges();
  // After the saves, as it may wait for a model step; a separation left running would meet the
  // runtime's globals as they are destroyed after main.
  StopStemJobs();
  KeepAwake(false);
  WriteLog(L"Veldmix closed");
}

void SaveWhenDisplayLost() {
  if (g_stoppedAndSaved) return;
  g_stoppedAndSaved = true;
  WriteLog(L"The display went away; saving and closing");
  if (!TestMode) SaveSession();
  CloseMixRecording();
  StopRecording();
  if (!TestMode) SaveDatabase();
  SaveSettings();
  if (!TestMode) SaveUnsavedFilesNow();
  LogDroppedChanges();
  WriteLog(L"Veldmix closed");
}

void TeardownAfterLoop() {
  StopDemoTracks();
  StopRemoteServer();
  StopFolderScans();
  ++AnalysisGeneration;  // analysis workers stop after the file in hand
  StopStemJobs();
  StopArtLoader();
  WaitForLoadWorkers(kQuitLoadWaitMs);
  StopLiveStream();
  StopLiveVideo();
  StopVideoRecording();
  WaitForVideoRecording();
  StopCamera();
  StopRecording();
  StopOutputs(Engine);
  StopUpdateWorkers();
  StopWindowing();
  RunAcceptedUpdate();
}
