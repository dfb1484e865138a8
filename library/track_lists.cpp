/*
 * Loads, saves and edits the track lists held in TrackLists, each kept as one M3U text file whose
 * name comes from the list's name, and reads playlists written elsewhere. LoadLists fills the
 * built-in lists first and then one list per user file. Every edit changes TrackLists, rewrites
 * the whole file through SaveList and then calls the browser through ListViewHooks. Writes are
 * built by M3uText and made after WaitForLibraryFiles. A failed write registers a retry that
 * rebuilds the text from the list as it stands at retry time. A list marked noSave, or whose name
 * maps to the same file as another list's, is never written.
 */
#include "library/track_lists.h"

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "base/files.h"
#include "base/log.h"
#include "base/status_message.h"
#include "base/text_parse.h"
#include "base/unsaved_files.h"
#include "platform/file_url.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/text.h"

namespace fs = std::filesystem;

std::vector<TrackList> TrackLists;
ListViewHookSet ListViewHooks;

namespace {

// Written as the first line of every list file; LoadList skips it as a comment.
constexpr wchar_t kListHeader[] = L"#EXTM3U\n";
// The list's name as typed, where its file name had to change it ("A/B?" saves as "A_B_.m3u8").
constexpr std::wstring_view kListNameTag = L"#PLAYLIST:";
constexpr wchar_t kFileUrlScheme[] = L"file:";
// The length of kFileUrlScheme ("file:"), which IsFileUrlLine compares case-insensitively.
constexpr size_t kFileUrlSchemeChars = 5;
constexpr size_t kMaxPlaylistBytes = kMaxListFileBytes;
constexpr size_t kLogExcerptChars = 80;

// Compares characters one at a time with towlower, so "Jazz" and "jazz" count as one name when
// CreateList checks for duplicates.
bool SameNameIgnoringCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
  return true;
}

bool IsFileUrlLine(const std::wstring& line) { return LowerText(line.substr(0, kFileUrlSchemeChars)) == kFileUrlScheme; }

std::wstring Printable(const std::wstring& text) { return PrintableExcerpt(text, kLogExcerptChars); }

// A path must have a line of its own that the reader takes back unchanged.
bool PathFitsOnLine(const std::wstring& path) {
  // Each rejected case would read back differently in LoadList: an empty line is skipped, a line
  // starting with '#' is a comment, and a CR or LF splits the path into two lines.
  return !path.empty() && path[0] != L'#' && path.find_first_of(L"\r\n") == std::wstring::npos;
}

std::wstring Trimmed(const std::wstring& line) {
  size_t first = line.find_first_not_of(L" \t");
  if (first == std::wstring::npos) return {};
  // Trims leading spaces and tabs, and trailing CR, spaces and tabs, so "  a.mp3\r" becomes
  // "a.mp3". A blank line gives "".
  size_t last = line.find_last_not_of(L"\r \t");
  return last < first ? std::wstring() : line.substr(first, last - first + 1);
}

// The existing entry a playlist line names, lexically normalised, or nothing.
std::optional<std::wstring> ResolveEntry(const std::wstring& entry, const std::wstring& folder) {
  // The entry must not be empty; ImportM3u drops empty lines before calling this. A leading '/'
  // marks an absolute path, and any other entry is joined to the playlist's folder.
  std::wstring path = entry[0] == L'/' ? entry : JoinPath(folder, entry);
  if (!FileExists(path)) return std::nullopt;
  // Existence is checked before normalising. The normalising is lexical and follows no links, so
  // "/m/a/../b.mp3" becomes "/m/b.mp3".
  return PathFromBytes(fs::path(PathToBytes(path)).lexically_normal().native());
}

}  // namespace

// --- Files ---

bool LoadList(const std::wstring& file, TrackList& list) {
  std::string bytes;
  ReadStatus status = ReadBytes(file, &bytes, kMaxListFileBytes);
  // A missing file gives an empty list that can still be saved; its file is made on the next save.
  if (status == ReadStatus::Missing) return true;
  if (status == ReadStatus::Unreadable) {
    // noSave keeps SaveList, ListFileWrites and any retry from replacing a file that could not be
    // read whole.
    list.noSave = true;
    WriteLog(L"Library: the list file {} couldn't be read; it will not be overwritten", file);
    return false;
  }
  std::string_view view(bytes);
  if (view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
  std::wstring named;
  // PathFromBytes keeps bytes that are not UTF-8, so names read back as they were written. Each
  // line has at most one trailing CR removed.
  for (std::wstring& line : SplitString(PathFromBytes(view), L'\n')) {
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    // The name tag is read before the comment skip below, and a later tag line replaces an earlier
    // one.
    if (line.rfind(kListNameTag, 0) == 0) named = line.substr(kListNameTag.size());
    if (line.empty() || line[0] == L'#') continue;
    if (IsFileUrlLine(line)) line = FileUrlToPath(line);
    if (!line.empty()) list.paths.push_back(std::move(line));
  }
  // Only a name that still saves to this file: a renamed or copied file keeps its own name.
  if (!named.empty() && ListFileLeaf(named) == FileNameOf(file)) list.name = std::move(named);
  return true;
}

std::vector<TrackList> LoadLists() {
  std::vector<TrackList> lists;
  // The built-in lists are loaded in kBuiltInListNames order so that their indexes are
  // kAutomixList, kPrepareList and kHistoryList. LoadList's result is not needed because noSave
  // already marks an unreadable file.
  for (const wchar_t* name : kBuiltInListNames) {
    TrackList list;
    list.name = name;
    list.builtIn = true;
    LoadList(ListFileName(name), list);
    lists.push_back(std::move(list));
  }
  std::vector<TrackList> user;
  std::error_code ec;
  fs::directory_iterator it(fs::path(PathToBytes(ListsDir())), ec), end;
  // A directory error, such as a missing Lists folder, ends the loop with no user lists instead of
  // throwing.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    // Only regular files with the list extension are read. The extension is compared as UTF-8
    // bytes.
    if (it->path().extension() != WideToUtf8(kListExtension) || !it->is_regular_file(typeEc)) continue;
    std::wstring name = PathFromBytes(it->path().stem().native());
    // A file named like a built-in list was already loaded above, so it is skipped here.
    if (std::find(kBuiltInListNames.begin(), kBuiltInListNames.end(), name) != kBuiltInListNames.end()) continue;
    TrackList list;
    list.name = name;
    LoadList(PathFromBytes(it->path().native()), list);
    user.push_back(std::move(list));
  }
  // Only the user lists are sorted, so the built-in lists keep the first three indexes.
  std::sort(user.begin(), user.end(), [](const TrackList& a, const TrackList& b) { return NameBefore(a.name, b.name); });
  for (TrackList& list : user) lists.push_back(std::move(list));
  return lists;
}

int ListSharingFile(const std::wstring& name) {
  // Different names can share a leaf; the kListNameTag note has "A/B?" saving as "A_B_.m3u8". The
  // first other list with the same leaf is returned.
  const std::wstring file = ListFileLeaf(name);
  for (size_t i = 0; i < TrackLists.size(); ++i)
    if (TrackLists[i].name != name && ListFileLeaf(TrackLists[i].name) == file) return static_cast<int>(i);
  return -1;
}

namespace {
// The retries of a list whose file couldn't be written: its paths as they are then. A list that is
// gone, or may not be saved any more, leaves nothing to write.
void KeepListUnsaved(const std::wstring& name, const std::wstring& error) {
  // The retry captures only the name and looks the list up again each time, so it writes the paths
  // as they are when it runs.
  KeepUnsaved(ListFileName(name), [name](std::wstring* why) {
    for (const TrackList& list : TrackLists) {
      if (list.name != name) continue;
      // A list that is marked noSave, now shares its file or is gone from TrackLists (the true
      // after the loop) counts as done without writing.
      if (list.noSave || ListSharingFile(name) >= 0) return true;
      const std::wstring text = M3uText(list.name, list.paths, nullptr);
      WaitForLibraryFiles();
      return WriteFileAtomic(ListFileName(name), text, why);
    }
    return true;
  }, error);
}
}  // namespace

bool SaveList(const TrackList& list) {
  const std::wstring file = ListFileName(list.name);
  std::wstring error;
  const int owner = ListSharingFile(list.name);
  // A refusal skips the write but is still recorded through NoteFailedWrite and the status line,
  // and SaveList returns false.
  if (list.noSave || owner >= 0) {
    if (owner >= 0)
      WriteLog(L"Library: the list \"{}\" was not saved: the list \"{}\" already uses its file", list.name,
               TrackLists[owner].name);
    error = list.noSave ? L"its file couldn't be read at start, so it is left as it is"
                        : L"another list already uses this file";
    NoteFailedWrite(file, error);
  } else {
    const std::wstring text = M3uText(list.name, list.paths, nullptr);
    WaitForLibraryFiles();
    if (WriteFileAtomic(file, text, &error)) {
      // A successful write clears any pending retry for this file.
      ForgetUnsaved(file);
      return true;
    }
    // A failed write leaves a retry that rewrites the list as it is at retry time.
    KeepListUnsaved(list.name, error);
  }
  ShowStatus(WriteFailedText(file, error));
  return false;
}

std::vector<FileWrite> ListFileWrites(const std::vector<int>& indexes, std::vector<std::string>* made, size_t* refused) {
  std::unordered_map<std::wstring, int> owners;  // file leaf -> lists saving to it
  owners.reserve(TrackLists.size());
  // Owners are counted over all lists, so every list whose leaf has a count above 1 is refused,
  // not only the later ones.
  for (const TrackList& list : TrackLists) ++owners[ListFileLeaf(list.name)];
  const std::wstring folder = ListsDir();
  std::vector<FileWrite> writes;
  writes.reserve(indexes.size());
  *refused = 0;
  for (size_t i = 0; i < indexes.size(); ++i) {
    const TrackList& list = TrackLists[static_cast<size_t>(indexes[i])];
    const std::wstring leaf = ListFileLeaf(list.name);
    if (list.noSave || owners[leaf] > 1) {
      if (!list.noSave)
        WriteLog(L"Library: the list \"{}\" was not saved: the list \"{}\" already uses its file", list.name,
                 TrackLists[static_cast<size_t>(ListSharingFile(list.name))].name);
      ++*refused;
      continue;
    }
    FileWrite write;
    write.target = JoinPath(folder, leaf);
    // made is indexed by position in indexes, not by list index. A prepared text is moved out only
    // when it is present and not empty; otherwise the text is made from the list now.
    if (made && i < made->size() && !(*made)[i].empty()) write.bytes = std::move((*made)[i]);
    else write.bytes = PathToBytes(M3uText(list.name, list.paths, nullptr));
    writes.push_back(std::move(write));
  }
  return writes;
}

size_t CountFailedWrites(const std::vector<FileWrite>& writes) {
  size_t failed = 0;
  for (const FileWrite& write : writes) {
    if (write.ok) {
      ForgetUnsaved(write.target);
      continue;
    }
    WriteLog(L"Couldn't write {} ({})", write.target, write.error);
    NoteFailedWrite(write.target, write.error);
    for (const TrackList& list : TrackLists)
      if (ListFileName(list.name) == write.target) KeepListUnsaved(list.name, write.error);
    ++failed;
  }
  return failed;
}

size_t SaveLists(const std::vector<int>& indexes) {
  size_t failed = 0;
  // failed starts at the number of lists refused, and the failed writes are then added to it.
  std::vector<FileWrite> writes = ListFileWrites(indexes, nullptr, &failed);
  WaitForLibraryFiles();
  WriteFilesAtomic(writes);
  return failed + CountFailedWrites(writes);
}

std::wstring M3uText(const std::wstring& listName, const std::vector<std::wstring>& paths, size_t* kept) {
  std::wstring text = kListHeader;
  // The tag is written only when the file name cannot carry the list's name as typed and the name
  // holds no line break. For example, "A/B?" gets "#PLAYLIST:A/B?" so that LoadList restores it.
  if (ListFileLeaf(listName) != listName + kListExtension && listName.find_first_of(L"\r\n") == std::wstring::npos)
    text += std::wstring(kListNameTag) + listName + L'\n';
  size_t written = 0;
  for (const std::wstring& path : paths) {
    if (!PathFitsOnLine(path)) {
      WriteLog(L"Library: left out of the list \"{}\", the path can't stand on one line: \"{}\"", listName,
               Printable(path));
      continue;
    }
    // A name that is not UTF-8 is kept as a file URL: the playlist stays UTF-8 and the bytes survive.
    text += PathHasRawBytes(path) ? PathToFileUrl(path) : path;
    text += L'\n';
    ++written;
  }
  // The paths written, which can be fewer than the paths given because lines that cannot hold a
  // path are skipped.
  if (kept) *kept = written;
  return text;
}

size_t ListSize(const TrackList& list) { return list.paths.size(); }

// --- Editing ---

int CreateList(const std::wstring& name) {
  std::wstring trimmed = name;
  while (!trimmed.empty() && trimmed.back() == L' ') trimmed.pop_back();
  if (trimmed.empty()) return -1;
  // The case-insensitive name check comes first. The file check after it catches names that differ
  // by more than case but still map to one file.
  for (const TrackList& list : TrackLists) {
    if (SameNameIgnoringCase(list.name, trimmed)) {
      ShowStatus(L"A list with that name already exists");
      return -1;
    }
  }
  int owner = ListSharingFile(trimmed);
  if (owner >= 0) {
    ShowStatus(UiFormat(L"That name would share a file with the list \u201c{}\u201d \u2014 choose another name",
                        TrackLists[owner].name));
    return -1;
  }
  TrackList list;
  list.name = trimmed;
  // Saved before being appended, so the new list is not yet in TrackLists during SaveList. The
  // list is still added when the save fails, and its retry finds it by name later.
  SaveList(list);
  TrackLists.push_back(std::move(list));
  int index = static_cast<int>(TrackLists.size()) - 1;
  if (ListViewHooks.showList) ListViewHooks.showList(index);
  return index;
}

void AddToList(int index, const std::wstring& path) {
  // An index outside TrackLists is only logged; nothing is added.
  if (index < 0 || static_cast<size_t>(index) >= TrackLists.size()) {
    WriteLog(L"Library: no list {} to add \"{}\" to", index, Printable(path));
    return;
  }
  TrackList& list = TrackLists[index];
  list.paths.push_back(path);
  const bool saved = SaveList(list);
  if (ListViewHooks.refreshList) ListViewHooks.refreshList(index);
  // "Added to" is shown only after a successful save; SaveList has already shown the cause of a
  // failure.
  if (saved) ShowStatus(L"Added to " + list.name);
}

// --- Playlists from elsewhere ---

std::vector<std::wstring> ImportM3u(const std::wstring& playlistPath) {
  std::vector<std::wstring> found;
  std::string bytes;
  // Any status other than Ok, including a missing file, gives an empty result.
  if (ReadBytes(playlistPath, &bytes, kMaxPlaylistBytes) != ReadStatus::Ok) {
    WriteLog(L"Library: the playlist {} couldn't be read", playlistPath);
    return found;
  }
  std::string_view view(bytes);
  if (view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
  // The playlist's own folder, which relative entries are joined to.
  const std::wstring folder = PathFromBytes(fs::path(PathToBytes(playlistPath)).parent_path().native());
  const auto resolve = [&](const std::wstring& raw) -> std::optional<std::wstring> {
    std::wstring line = Trimmed(raw);
    if (line.empty() || line[0] == L'#') return std::nullopt;
    if (IsFileUrlLine(line)) {
      line = FileUrlToPath(line);
      if (line.empty()) return std::nullopt;  // another computer's file
    }
    std::optional<std::wstring> path = ResolveEntry(line, folder);
    // Playlists written on Windows separate folders with '\'; a Linux name may hold one, so the
    // line as written is tried first.
    if (!path && line.find(L'\\') != std::wstring::npos) {
      std::replace(line.begin(), line.end(), L'\\', L'/');
      path = ResolveEntry(line, folder);
    }
    return path;
  };
  // A playlist that is not UTF-8 is read in the Windows code page; where that names no file, its
  // line's bytes may be a Linux file name as it stands (a Latin-1 name).
  const std::vector<std::wstring> lines = SplitString(Utf8OrWindows1252ToWide(view), L'\n');
  // The byte-preserving split at the same index is tried only when the decoded line failed and the
  // two differ, as with a Latin-1 file name on disk.
  const std::vector<std::wstring> byteLines = SplitString(PathFromBytes(view), L'\n');
  for (size_t i = 0; i < lines.size(); ++i) {
    std::optional<std::wstring> path = resolve(lines[i]);
    // Assumes both splits give a line at the same index. The size check keeps a shorter split from
    // being read past its end.
    if (!path && i < byteLines.size() && byteLines[i] != lines[i]) path = resolve(byteLines[i]);
    if (path) found.push_back(std::move(*path));
  }
  return found;
}

size_t AutomixListSize() {
  // Answers 0 before LoadLists has filled TrackLists instead of indexing an empty vector.
  return TrackLists.size() > static_cast<size_t>(kAutomixList) ? TrackLists[kAutomixList].paths.size() : 0;
}

std::wstring TakeFromAutomixList(size_t index) {
  TrackList& list = TrackLists[kAutomixList];
  // Nothing is checked here: index must be below AutomixListSize(). The path is moved out before
  // the erase, and the list is then saved and refreshed like any other edit.
  std::wstring path = std::move(list.paths[index]);
  list.paths.erase(list.paths.begin() + static_cast<ptrdiff_t>(index));
  SaveList(list);
  if (ListViewHooks.refreshList) ListViewHooks.refreshList(kAutomixList);
  return path;
}
