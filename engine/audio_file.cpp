/*
 * Decodes an audio file through the media reader into a Track of interleaved stereo floats,
 * reports progress as it goes and turns open or decode failures into the user's message text. The
 * sample vector is reserved once, sized from the declared duration but bounded by the file's size
 * and the frame limit. After decoding, the reader is freed, the file's tags give the title and
 * artist, and analysis runs if asked for. Load workers are detached threads counted by one shared
 * atomic, so shutdown can wait for them. The prelisten thread decodes without analysis and hands
 * its result to the UI thread through a post.
 */
#include "engine/audio_file.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/tags.h"
#include "engine/analysis.h"
#include "engine/engine.h"  // AssertNotAudioThread
#include "platform/files.h"
#include "platform/media_decode.h"
#include "platform/ui_post.h"

namespace {

// Decoding progress is multiplied by this when analysing, so decoding stops at 0.8 and the final
// store of 1.0 after AnalyzeTrack covers the rest.
constexpr float kDecodeShareWhenAnalysing = 0.8f;  // the last fifth of the progress is analysis
// Example: a 180 s track at 44100 Hz reserves (180 + 1) x 44100 = 7,982,100 frames, which is
// 15,964,200 floats, unless the size bound is lower.
constexpr double kReserveHeadroomSeconds = 1.0;    // a duration a little short never reallocates

constexpr const wchar_t* kCantOpenText = L"Can't open this file";
constexpr const wchar_t* kNoAudioText = L"No audio in this file";
constexpr const wchar_t* kUnsupportedText = L"Unsupported audio format";
constexpr const wchar_t* kNothingDecodedText = L"No audio could be decoded";
constexpr const wchar_t* kTooLargeText = L"File is too large to load";

// Concurrent decode workers all call this; the once_flag routes the library's log exactly once.
void RouteLibraryLogOnce() {
  static std::once_flag once;
  std::call_once(once, [] { RouteMediaLibraryLog(&WriteLogText); });
}

const wchar_t* OpenFailureText(MediaOpenStatus status) {
  switch (status) {
    case MediaOpenStatus::CannotOpen: return kCantOpenText;
    case MediaOpenStatus::NoAudio: return kNoAudioText;
    case MediaOpenStatus::Unsupported: return kUnsupportedText;
    case MediaOpenStatus::Ok: break;
  }
  // Ok or any other value falls back to the generic text.
  return kCantOpenText;
}

// Why a file that would not open is no track, read from the disk; empty when the file opens and
// holds bytes but the error already says what is wrong with them.
const wchar_t* OpenFailureCause(const std::wstring& path, const std::wstring& error) {
  switch (ProblemReading(path)) {
    case FileProblem::Missing: return L"the file is no longer there";
    case FileProblem::Empty: return L"the file is empty";
    case FileProblem::Unreadable: return L"the file can't be read";
    case FileProblem::None: break;
  }
  // The wstring is compared with the text's contents. Only the generic open failure gains this
  // cause; specific errors such as no audio stand alone.
  return error == kCantOpenText ? L"it isn't an audio file" : nullptr;
}

}  // namespace

UiText LoadFailureText(const std::wstring& path, const std::wstring& error) {
  // Only '/' counts as a separator; a path without one is used whole as the name.
  const size_t slash = path.find_last_of(L'/');
  const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  const wchar_t* cause = OpenFailureCause(path, error);
  if (cause == nullptr) return UiFormat(L"{} \u2014 {}", UiText(error), name);
  return UiFormat(L"{} \u2014 {} ({})", UiText(error), name, UiText(cause));
}

std::wstring FileStem(const std::wstring& path) {
  const size_t slash = path.find_last_of(L'/');
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of(L'.');
  // "a.b.flac" gives "a.b"; dot > 0 keeps ".hidden" whole.
  if (dot != std::wstring::npos && dot > 0) name.resize(dot);
  return name;
}

size_t DecodeReserveFloats(int32_t sampleRate, double durationSeconds, uint64_t framesBoundBySize) {
  if (sampleRate <= 0 || !std::isfinite(durationSeconds) || durationSeconds <= 0.0 || framesBoundBySize == 0)
    return 0;
  const double declared = (durationSeconds + kReserveHeadroomSeconds) * sampleRate;
  // The cap is in frames; the result is two floats per frame.
  const double cap = static_cast<double>(std::min(framesBoundBySize, kMaxTrackFrames));
  return 2 * static_cast<size_t>(std::min(declared, cap));
}

TrackPtr DecodeFile(const std::wstring& path, std::atomic<float>* progress, std::wstring* error, bool analyse) {
  AssertNotAudioThread();
  RouteLibraryLogOnce();
  std::wstring unused;
  // With a null error pointer, messages go to a local and are dropped, so the code below can
  // always assign.
  std::wstring& message = error ? *error : unused;
  std::unique_ptr<MediaReader> reader;
  MediaStreamInfo info;
  std::wstring detail;
  const MediaOpenStatus opened = MediaReader::Open(path, &reader, &info, &detail);
  if (opened != MediaOpenStatus::Ok) {
    WriteLog(L"Decode: {}: {}", path, detail);
    message = OpenFailureText(opened);
    return nullptr;
  }

  auto track = std::make_shared<Track>();  // one allocation with its control block
  track->path = path;
  track->sampleRate = info.sampleRate;
  const float scale = analyse ? kDecodeShareWhenAnalysing : 1.0f;
  if (const size_t reserve = DecodeReserveFloats(info.sampleRate, info.durationSeconds, info.framesBoundBySize)) {
    try {
      track->samples.reserve(reserve);
    } catch (const std::bad_alloc&) {
      // Only a hint: the vector grows as the audio arrives.
      WriteLog(L"Decode: {}: cannot reserve {} samples, decoding without", path, reserve);
    }
  }

  uint64_t frames = 0;
  const float* block = nullptr;
  size_t blockFrames = 0;
  try {
    while (reader->ReadBlock(&block, &blockFrames)) {
      // Comparing with the room left, rather than summing, cannot overflow, because frames never
      // passes kMaxTrackFrames.
      if (blockFrames > kMaxTrackFrames - frames) {
        WriteLog(L"Decode: {}: more than {} frames", path, kMaxTrackFrames);
        message = kTooLargeText;
        return nullptr;
      }
      track->samples.insert(track->samples.end(), block, block + 2 * blockFrames);
      frames += blockFrames;
      if (progress != nullptr && info.durationSeconds > 0.0) {
        // Example: 30 s decoded of a declared 60 s while analysing stores 0.5 x 0.8 = 0.4. The min
        // holds progress at the scale when the declared duration is short.
        const double done = static_cast<double>(frames) / reader->SampleRate() / info.durationSeconds;
        progress->store(std::min(scale, static_cast<float>(done) * scale));
      }
    }
  } catch (const std::bad_alloc&) {
    WriteLog(L"Decode: {}: out of memory after {} frames", path, frames);
    message = kTooLargeText;
    return nullptr;
  } catch (const std::length_error&) {
    message = kTooLargeText;
    return nullptr;
  }
  // A read error keeps what was decoded; the track is still used if it is long enough.
  if (!reader->ReadError().empty()) WriteLog(L"Decode: {}: stopped early: {}", path, reader->ReadError());
  track->sampleRate = reader->SampleRate();
  track->frames = track->samples.size() / 2;
  // The decoder is released before tags and analysis, so it is not held open during them.
  reader.reset();
  // Example: at 44100 Hz, 44100 / 20 = 2205 frames (50 ms) is the least accepted.
  if (track->frames < static_cast<uint64_t>(track->sampleRate / kMinTrackFraction)) {
    message = kNothingDecodedText;
    return nullptr;
  }

  TrackTags tags;
  ReadTags(path, &tags);
  track->title = tags.title.empty() ? FileStem(path) : tags.title;
  track->artist = tags.artist;
  if (analyse) AnalyzeTrack(*track);
  if (progress != nullptr) progress->store(1.0f);
  return track;
}

namespace {
// Load workers started and not yet ended.
std::atomic<int> LoadWorkers{0};
}  // namespace

bool StartLoadWorker(std::function<void()> body) {
  // The count rises before the thread exists, so a wait never sees zero while a worker is
  // starting; it is undone if creation throws.
  ++LoadWorkers;
  try {
    std::thread([body = std::move(body)] {
      body();
      --LoadWorkers;
    }).detach();
  } catch (const std::system_error& e) {
    --LoadWorkers;
    WriteLog(L"Couldn't start a load thread ({})", e.code().value());
    return false;
  }
  return true;
}

bool WaitForLoadWorkers(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Polls every 2 ms until the count reaches zero or the deadline passes.
  while (LoadWorkers.load() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void PrelistenLoadThread(PrelistenJob* job) {
  const std::unique_ptr<PrelistenJob> owned(job);
  // The TrackPtr is held on the heap so its address can travel in the post. The UI thread owns it
  // only when the post succeeds (then release); otherwise the unique_ptr frees it.
  auto holder = std::make_unique<TrackPtr>();
  std::atomic<float> progress{0.0f};
  std::wstring error;  // a failed prelisten arrives as an empty pointer; the text is not shown
  *holder = DecodeFile(owned->path, &progress, &error, false);
  if (PostToUi(kPrelistenReadyPost, static_cast<uintptr_t>(owned->serial), holder.get())) holder.release();
}
