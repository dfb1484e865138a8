/*
 * Finds files that the track lists and library records still name but that no longer exist, by
 * looking them up by file name in a folder tree the user picks, then moves the records and list
 * entries to the files it found. StartRelocate gathers the candidate paths and hands a RelocateJob
 * to a detached worker. RelocateWorker runs FindRelocations and posts the result as kRelocatePost,
 * and ApplyRelocate then applies and saves the moves and reports the counts. The job and the
 * result cross threads as raw pointers: each side wraps the pointer in a unique_ptr, and the
 * worker gives the result up only when the post succeeds.
 */
#include "library/relocate.h"

#include <memory>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/log.h"
#include "base/status_message.h"
#include "base/test_mode.h"
#include "base/text_parse.h"
#include "base/track_info.h"
#include "engine/deck_view.h"
#include "library/database.h"
#include "library/folder_scan.h"
#include "library/track_lists.h"
#include "library/track_view.h"
#include "platform/folder_walk.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/ui_post.h"

namespace {

// The name of the folder that holds the path ("" at the root).
std::wstring ParentNameOf(const std::wstring& path) {
  // Only '/' counts as a separator. A bare name, or a file directly under the root such as
  // "/a.mp3", gives "".
  const size_t slash = path.find_last_of(L'/');
  if (slash == std::wstring::npos || slash == 0) return {};
  // Only the last folder's name is compared, not its full path, so a file moved to a different
  // tree can still match.
  return FileNameOf(path.substr(0, slash));
}

void RelocateWorker(RelocateJob* jobPointer) {
  // The worker owns the job from here on and frees it when the search returns.
  const std::unique_ptr<RelocateJob> job(jobPointer);
  auto result = std::make_unique<RelocateResult>(FindRelocations(*job));
  // On a successful post the UI thread owns the result and ApplyRelocate frees it. If the post is
  // refused, the unique_ptr still holds it and frees it here.
  if (PostToUi(kRelocatePost, 0, result.get())) result.release();
}

}  // namespace

std::vector<std::wstring> RelocateCandidates() {
  std::vector<std::wstring> out;
  std::unordered_set<std::wstring> seen;
  // Keys by PathKey, so two spellings with the same key appear once, with the first one seen kept.
  const auto take = [&](const std::wstring& path) {
    if (seen.insert(PathKey(path)).second) out.push_back(path);
  };
  // List paths come first, in list order, and then the library's record keys that are not already
  // taken.
  for (const TrackList& list : TrackLists)
    for (const std::wstring& path : list.paths) take(path);
  for (const auto& [key, record] : TrackLibrary) take(key);
  return out;
}

RelocateResult FindRelocations(const RelocateJob& job) {
  RelocateResult result;
  std::vector<std::wstring> missing;
  // Only NotFound counts as missing. Any other probe state leaves the path alone.
  for (const std::wstring& path : job.paths)
    if (ProbePath(path) == PathState::NotFound) missing.push_back(path);
  // Set before the walk so that ApplyRelocate can tell "nothing was missing" (0) apart from
  // "nothing was found".
  result.missing = static_cast<uint32_t>(missing.size());
  if (missing.empty()) return result;

  // Lower-case file name mapped to every audio file under the folder with that name. One name can
  // have paths in several folders.
  std::unordered_map<std::wstring, std::vector<std::wstring>> byName;
  WalkHandlers handlers;
  handlers.visit = [&](const WalkEntry& entry) {
    if (entry.regularFile && IsAudioFile(entry.path)) byName[LowerText(FileNameOf(entry.path))].push_back(entry.path);
    return true;
  };
  WalkFolder(job.folder, handlers, [](const std::wstring& path) { return IsAudioFile(path); });

  // A moved file may have been renamed in case only (copied from a disk that ignores case), so
  // names and folders match whatever their letter case.
  // First the match of each missing path, then a file matched twice goes to neither.
  std::vector<std::pair<std::wstring, std::wstring>> matches;
  // How many missing paths picked each file. A count above 1 makes every one of those matches
  // ambiguous.
  std::unordered_map<std::wstring, int> claims;
  for (const std::wstring& path : missing) {
    const auto found = byName.find(LowerText(FileNameOf(path)));
    if (found == byName.end()) continue;
    const std::vector<std::wstring>& files = found->second;
    // A single candidate is taken whatever folder it is in.
    const std::wstring* pick = files.size() == 1 ? &files.front() : nullptr;
    if (files.size() > 1) {
      // With several candidates, only the one whose parent folder has the same name, ignoring
      // case, is taken. For example, a missing /old/Jazz/a.mp3 with candidates /new/Jazz/a.mp3 and
      // /new/Rock/a.mp3 picks the Jazz one. Two Jazz candidates, or none, count as ambiguous.
      const std::wstring parent = LowerText(ParentNameOf(path));
      int same = 0;
      for (const std::wstring& file : files)
        if (LowerText(ParentNameOf(file)) == parent) {
          ++same;
          pick = &file;
        }
      if (same != 1) {
        ++result.ambiguous;
        continue;
      }
    }
    matches.emplace_back(path, *pick);
    ++claims[*pick];
  }
  // The second pass counts both claimants of a shared file as ambiguous. Two missing paths that
  // resolve to one file therefore add 2 to ambiguous and nothing to found.
  for (auto& [oldPath, newPath] : matches) {
    if (claims[newPath] > 1) ++result.ambiguous;
    else result.found.emplace_back(std::move(oldPath), std::move(newPath));
  }
  return result;
}

void StartRelocate(const std::wstring& folder) {
  auto job = std::make_unique<RelocateJob>();
  job->folder = folder;
  // The candidates are gathered before the worker starts, so the worker reads only the copies held
  // in the job.
  job->paths = RelocateCandidates();
  ShowStatus(L"Looking for moved files…");
  // The raw pointer hands ownership to RelocateWorker. The thread is detached and never joined.
  std::thread(RelocateWorker, job.release()).detach();
}

void ApplyRelocate(RelocateResult* resultPointer) {
  const std::unique_ptr<RelocateResult> result(resultPointer);
  if (!result) return;
  // A missing count of 0 means every candidate was where it was stored, or that there were no
  // candidates.
  if (result->missing == 0) {
    ShowStatus(L"No missing files — everything is where it should be");
    return;
  }
  // Keyed by PathKey, so a list entry spelled differently from the record but with the same key is
  // moved too.
  std::unordered_map<std::wstring, std::wstring> moved;
  for (const auto& [oldPath, newPath] : result->found) {
    RelocateTrack(oldPath, newPath);
    moved[PathKey(oldPath)] = newPath;
  }
  size_t listsNotSaved = 0;
  for (size_t i = 0; i < TrackLists.size(); ++i) {
    TrackList& list = TrackLists[i];
    bool changed = false;
    for (std::wstring& path : list.paths)
      if (const auto to = moved.find(PathKey(path)); to != moved.end()) {
        path = to->second;
        changed = true;
      }
    // A list is saved only when one of its entries changed, and never in test mode. Every list
    // still goes to the refresh hook, which acts only on the list that is shown.
    if (changed && !TestMode && !SaveList(list)) ++listsNotSaved;
    if (ListViewHooks.refreshList) ListViewHooks.refreshList(static_cast<int>(i));
  }
  // The new paths live in the database: a failed save is said here, not a plain "Found".
  const bool databaseFailed = !TestMode && !SaveDatabase() && LibrarySaveFault.failed;
  // A moved record's own tags and values now belong to a shown file.
  if (!result->found.empty()) RebuildView();
  const size_t found = result->found.size();
  // Save failures are reported first, the database's before the lists'. For example, missing 5,
  // found 3, ambiguous 2 shows "Found 3 of 5 missing files (2 had several matches…)". Missing 1
  // with ambiguous 1 shows the single-file message.
  const bool one = result->missing == 1;
  if (databaseFailed)
    ShowStatus(one ? UiFormat(L"Found {} of 1 missing file, but {} couldn't be saved: {}", found,
                              FileNameOf(DatabasePath()), LibrarySaveCause())
                   : UiFormat(L"Found {} of {} missing files, but {} couldn't be saved: {}", found, result->missing,
                              FileNameOf(DatabasePath()), LibrarySaveCause()));
  else if (listsNotSaved > 0)
    ShowStatus(one ? UiFormat(L"Found {} of 1 missing file, but {} couldn't be saved", found,
                              CountText(listsNotSaved, L"1 list", L"{} lists"))
                   : UiFormat(L"Found {} of {} missing files, but {} couldn't be saved", found, result->missing,
                              CountText(listsNotSaved, L"1 list", L"{} lists")));
  else if (one && result->ambiguous == 1)
    ShowStatus(L"The missing file had several matches and was left alone");
  else if (result->ambiguous == 1)
    ShowStatus(UiFormat(L"Found {} of {} missing files (1 had several matches and was left alone)", found,
                        result->missing));
  else if (result->ambiguous > 0)
    ShowStatus(UiFormat(L"Found {} of {} missing files ({} had several matches and were left alone)", found,
                        result->missing, result->ambiguous));
  else if (one)
    ShowStatus(UiFormat(L"Found {} of 1 missing file", found));
  else
    ShowStatus(UiFormat(L"Found {} of {} missing files", found, result->missing));
}
