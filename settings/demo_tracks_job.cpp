/*
 * Renders the demo tracks on a background worker and puts them in the demo folder. StartDemoTracks
 * first checks for the finished files. Only when one is missing does it join any earlier worker,
 * set the state to making, clear the stop flag and start DemoTracksThread. The thread runs
 * MakeDemoTracks, which clears leftovers and then builds each song in turn with MakeDemoTrack:
 * render, write a temporary WAV, encode it to MP3 or keep the WAV under the final name, then tag
 * it. g_stop is polled between these steps. StopDemoTracks sets it and joins, and a stopped run
 * ends idle rather than failed.
 */
#include <system_error>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/tags.h"
#include "engine/encode.h"
#include "engine/wav_file.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/global_thread.h"
#include "platform/text.h"
#include "settings/demo_tracks.h"

namespace {

// Set by the UI thread in StartDemoTracks and StopDemoTracks, and polled by the worker between
// steps.
std::atomic<bool> g_stop{false};
GlobalThread g_worker("demo tracks", StopDemoTracks);

// Song 2 gives "~demo2.wav".
std::wstring TempName(int32_t song) { return L"~demo" + std::to_wstring(song) + L".wav"; }

std::wstring WithWavExtension(const std::wstring& path) {
  return path.substr(0, path.size() - 4) + L".wav";  // every name ends in ".mp3"
}

// The folder, the track that failed and the cause ("write: the disk is full").
std::wstring WriteFailure(const std::wstring& folder, int32_t song, const std::wstring& why) {
  return L"Couldn't write the demo tracks to " + folder + L" (" + DemoTrackFileName(song) + L": " + why + L")";
}

void DemoTracksThread() {
  std::wstring error;
  std::vector<std::wstring> made;
  const bool ok = MakeDemoTracks(DemoTracksFolder(), &made, &error);
  // A run ended by a stop records no error and goes back to idle, so it reads as not made rather
  // than failed.
  if (!ok && g_stop.load()) {
    DemoTrackState.store(kDemoIdle);
    return;
  }
  if (!ok) {
    DemoTrackError = error;
    WriteLog(L"Demo tracks: {}", error);
  }
  // The state is stored after DemoTrackError is set.
  DemoTrackState.store(ok ? kDemoDone : kDemoFailed);
}

}  // namespace

std::wstring DemoTrackFileName(int32_t song) {
  return std::wstring(L"Veldmix - ") + DemoTrackSpecs[static_cast<size_t>(song)].title + L" (Demo).mp3";
}

// Returns false with *error untouched when stopped. Only a write or rename failure fills it.
bool MakeDemoTrack(int32_t song, const std::wstring& folder, std::wstring* outPath, std::wstring* error) {
  CreateFolderTree(folder);  // a failure shows as the write below failing
  const DemoAudio audio = RenderDemoTrack(DemoTrackSpecs[static_cast<size_t>(song)]);
  // Checked once rendering returns, so a stop during rendering writes nothing to the folder.
  if (g_stop.load()) return false;
  const std::wstring temp = JoinPath(folder, TempName(song));
  std::wstring why;
  if (!WriteWavFile(temp, audio.samples.data(), audio.frames, kDemoSampleRate, &why)) {
    *error = WriteFailure(folder, song, why);
    return false;
  }
  std::wstring out = JoinPath(folder, DemoTrackFileName(song));
  std::wstring encodeError;
  // The encoder runs only while no stop is requested. On success only the MP3 remains. After a
  // stop the temporary file is removed and the song counts as not made.
  if (!g_stop.load() && EncodeWavFile(temp, out, AudioSubtype::Mp3, L"MP3", &encodeError)) {
    DeleteFileAt(temp);
  } else if (g_stop.load()) {
    DeleteFileAt(temp);
    return false;
  } else {
    // The encoder failed, so the WAV is kept under the final name: "... (Demo).mp3" becomes "...
    // (Demo).wav".
    out = WithWavExtension(out);
    if (!MoveReplace(temp, out)) {
      DeleteFileAt(temp);
      *error = WriteFailure(folder, song, L"rename: it could not be put in place");
      return false;
    }
  }
  TrackTags tags;
  tags.title = DemoTrackSpecs[static_cast<size_t>(song)].title;
  tags.artist = L"Veldmix Demo";
  tags.album = L"Veldmix Demo Tracks";
  tags.genre = L"House";
  tags.comment = L"Made by Veldmix to try it out with. Free to use however you like.";
  UiText tagError;
  WriteTags(out, tags, &tagError);  // untagged files are still usable
  *outPath = out;
  return true;
}

bool MakeDemoTracks(const std::wstring& folder, std::vector<std::wstring>* made, std::wstring* error) {
  // All leftovers are cleared before any song is made.
  for (int32_t song = 0; song < static_cast<int32_t>(DemoTrackSpecs.size()); ++song) {
    // What a run killed mid-way left: the temporary and the WAV writer's staging file.
    DeleteFileAt(JoinPath(folder, TempName(song)));
    DeleteFileAt(JoinPath(folder, TempName(song) + L".tmp"));
  }
  for (int32_t song = 0; song < static_cast<int32_t>(DemoTrackSpecs.size()); ++song) {
    std::wstring path;
    // Stops at the first failure. Tracks made before it stay in the folder and in *made.
    if (!MakeDemoTrack(song, folder, &path, error)) return false;
    made->push_back(path);
  }
  return true;
}

void StartDemoTracks() {
  // A call while a run is in progress is ignored.
  if (DemoTrackState.load() == kDemoMaking) return;
  const std::wstring folder = DemoTracksFolder();
  bool present = true;
  // If every final file is already there, the state becomes done and no worker starts.
  for (int32_t song = 0; song < static_cast<int32_t>(DemoTrackSpecs.size()) && present; ++song)
    present = FileExists(JoinPath(folder, DemoTrackFileName(song)));
  if (present) {
    DemoTrackState.store(kDemoDone);
    return;
  }
  if (g_worker.joinable()) g_worker.join();  // the last one has set its state: it is ending
  DemoTrackState.store(kDemoMaking);
  g_stop.store(false);
  try {
    g_worker.Start(DemoTracksThread);
  } catch (const std::system_error& e) {
    DemoTrackError = L"the work could not start";
    WriteLog(L"Demo tracks: the worker could not start ({})", Utf8ToWide(e.what()));
    DemoTrackState.store(kDemoFailed);
  }
}

void StopDemoTracks() {
  g_stop.store(true);
  if (g_worker.joinable()) g_worker.join();
}
