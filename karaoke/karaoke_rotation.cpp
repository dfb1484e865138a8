/*
 * Keeps the karaoke rotation: the global Rotation of singers and their queued songs with a turn
 * marker, and the global Stage that the show code fills. Every change goes through a function here
 * that checks its indexes, keeps Rotation.onstage and Stage.currentSinger/currentSong pointing at
 * the same entries, and then rewrites the whole queue file. FormatKaraokeQueue and
 * ParseKaraokeQueue turn the rotation into tab-separated lines and back. A file that could not be
 * read at load is then refused by every save for the session. NextFrom is the one walk that both
 * KaraokeNextSinger and KaraokeUpNext use to find the next singer.
 */
#include "karaoke/karaoke_rotation.h"

#include <algorithm>
#include <cwctype>
#include <limits>

#include "base/files.h"
#include "base/log.h"
#include "base/status_message.h"
#include "base/test_mode.h"
#include "base/text_file.h"
#include "base/unsaved_files.h"
#include "engine/audio_file.h"
#include "karaoke/karaoke_panel.h"
#include "library/track_view.h"

KaraokeRotation Rotation;
KaraokeStage Stage;

namespace {

constexpr wchar_t kQueueFileName[] = L"karaoke.tsv";
constexpr size_t kSongFields = 6;

// Every index taken from the UI or the stage goes through these checks before it is used to index
// Rotation.
bool ValidSinger(int32_t singer) { return singer >= 0 && static_cast<size_t>(singer) < Rotation.singers.size(); }

bool ValidSong(int32_t singer, int32_t song) {
  return ValidSinger(singer) && song >= 0 &&
         static_cast<size_t>(song) < Rotation.singers[static_cast<size_t>(singer)].songs.size();
}

bool BreaksLine(wchar_t c) { return c == L'\t' || c == L'\n' || c == L'\r'; }

// A field as the file holds it: a tab, LF or CR would break the line or the columns.
std::wstring Field(const std::wstring& text) {
  std::wstring out = text;
  std::replace_if(out.begin(), out.end(), BreaksLine, L' ');
  return out;
}

// Base-10 as the C library reads it: leading white space, a sign, digits up to the first other
// character, none giving 0. Saturates instead of overflowing.
int64_t LeadingInteger(const std::wstring& text) {
  size_t i = 0;
  while (i < text.size() && std::iswspace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  // One past the int32 maximum, so a saturated value is still out of range when the caller
  // compares it or clamps it.
  constexpr int64_t kCap = std::numeric_limits<int32_t>::max() + int64_t(1);
  int64_t value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) value = std::min(kCap, value * 10 + (text[i] - L'0'));
  return negative ? -value : value;
}

// The song on stage now counts as sung when looking for who waits.
bool WaitingSong(size_t singer, size_t song) {
  const KaraokeSong& s = Rotation.singers[singer].songs[song];
  if (s.sung) return false;
  return !(SingerOnStage() && Stage.currentSinger == static_cast<int32_t>(singer) &&
           Stage.currentSong == static_cast<int32_t>(song));
}

int32_t FirstWaitingSong(size_t singer) {
  const std::vector<KaraokeSong>& songs = Rotation.singers[singer].songs;
  for (size_t i = 0; i < songs.size(); ++i)
    if (WaitingSong(singer, i)) return static_cast<int32_t>(i);
  return -1;
}

// The next-singer walk with a choice of what counts as waiting.
template <typename HasSong>
int32_t NextFrom(int32_t from, HasSong hasSong) {
  const int64_t n = static_cast<int64_t>(Rotation.singers.size());
  if (n == 0) return -1;
  const int64_t start = from < 0 ? -1 : from;
  for (int64_t k = 1; k <= n; ++k) {
    const size_t i = static_cast<size_t>(((start + k) % n + n) % n);
    if (hasSong(i)) return static_cast<int32_t>(i);
  }
  return -1;
}

bool Save() { return SaveKaraokeQueue(); }

}  // namespace

std::wstring KaraokeQueuePath() { return AppDataDir() + L"/" + kQueueFileName; }

std::wstring FormatKaraokeQueue(const KaraokeRotation& rotation) {
  // The reserve is only an estimate that covers the fixed text per line plus the field lengths. A
  // wrong estimate costs a reallocation, nothing else.
  size_t size = 32;
  for (const KaraokeSinger& singer : rotation.singers) {
    size += singer.name.size() + 8;
    for (const KaraokeSong& song : singer.songs) size += song.path.size() + song.title.size() + song.artist.size() + 16;
  }
  std::wstring text;
  text.reserve(size);
  // Appended piece by piece: the file is written after every change on the UI thread.
  const auto field = [&text](const std::wstring& value) {
    const size_t at = text.size();
    text += value;
    // Only the part just appended is scanned, so tabs and line breaks that separate fields are
    // kept.
    std::replace_if(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(), BreaksLine, L' ');
  };
  text += L"onstage\t";
  text += std::to_wstring(rotation.onstage);
  text += L'\n';
  for (const KaraokeSinger& singer : rotation.singers) {
    text += L"singer\t";
    field(singer.name);
    text += L'\n';
    for (const KaraokeSong& song : singer.songs) {
      // Line layout: "song", sung flag, key shift, path, title, artist. That makes the six fields
      // the parser requires.
      text += song.sung ? L"song\t1\t" : L"song\t0\t";
      text += std::to_wstring(song.keyShift);
      text += L'\t';
      field(song.path);
      text += L'\t';
      field(song.title);
      text += L'\t';
      field(song.artist);
      text += L'\n';
    }
  }
  return text;
}

KaraokeRotation ParseKaraokeQueue(const std::wstring& text) {
  KaraokeRotation rotation;
  int64_t onstage = -1;
  for (std::wstring line : SplitString(text, L'\n')) {
    // Files written with CRLF endings parse the same as LF files.
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    const std::vector<std::wstring> fields = SplitString(line, L'\t');
    if (fields.size() < 2) continue;
    if (fields[0] == L"onstage") {
      // When several onstage lines appear, the last one wins. Its range is checked only after all
      // singers are known.
      onstage = LeadingInteger(fields[1]);
    } else if (fields[0] == L"singer") {
      rotation.singers.push_back(KaraokeSinger{fields[1], {}});
    } else if (fields[0] == L"song" && fields.size() >= kSongFields && !rotation.singers.empty()) {
      KaraokeSong song;
      // Only an exact "1" counts as sung. Any other text reads as not sung.
      song.sung = fields[1] == L"1";
      song.keyShift = static_cast<int32_t>(std::clamp<int64_t>(LeadingInteger(fields[2]), -kMaxKeyShift, kMaxKeyShift));
      song.path = fields[3];
      song.title = fields[4];
      song.artist = fields[5];
      rotation.singers.back().songs.push_back(std::move(song));
    }
  }
  // A marker outside the parsed singers falls back to -1, so a hand-edited file cannot leave an
  // index that points past the vector.
  const bool named = onstage >= 0 && onstage < static_cast<int64_t>(rotation.singers.size());
  rotation.onstage = named ? static_cast<int32_t>(onstage) : -1;
  return rotation;
}

// A queue file that exists but can't be read is left as it is for the session: an empty
// rotation written over it would lose the night's singers.
namespace {
std::wstring UnreadableQueue;  // the path of such a file, empty when the last read was whole
}  // namespace

void LoadKaraokeQueueFile(const std::wstring& path) {
  bool unreadable = false;
  Rotation = ParseKaraokeQueue(ReadPathsFile(path, &unreadable));
  // A later read that succeeds clears the block, so only the most recent load decides.
  UnreadableQueue = unreadable ? path : std::wstring();
  if (unreadable) WriteLog(L"Karaoke: couldn't read {}; it will not be overwritten this session", path);
}

bool SaveKaraokeQueueFile(const std::wstring& path) {
  // This text is the cause shown when the file is blocked. On the write path the same variable is
  // handed to SaveOrKeepUnsaved for its own cause.
  std::wstring error = L"it couldn't be read at start, so it is left as it is";
  if (!UnreadableQueue.empty() && path == UnreadableQueue) {
    NoteFailedWrite(path, error);
  } else {
    const auto write = [path](std::wstring* why) { return WriteUtf8File(path, FormatKaraokeQueue(Rotation), why); };
    if (SaveOrKeepUnsaved(path, write, &error)) return true;
    WriteLog(L"Karaoke: couldn't write {}", path);
  }
  // Both failure paths end here, so the user always sees which file failed and why.
  ShowStatus(WriteFailedText(path, error));
  return false;
}

void LoadKaraokeQueue() { LoadKaraokeQueueFile(KaraokeQueuePath()); }

// In test mode nothing is written and the save reports success, so the callers' status messages
// still appear.
bool SaveKaraokeQueue() { return TestMode || SaveKaraokeQueueFile(KaraokeQueuePath()); }

bool SingerOnStage() { return Stage.stageDeck >= 0 && !Stage.ended; }

int32_t FirstUnsungSong(int32_t singer) {
  if (!ValidSinger(singer)) return -1;
  const std::vector<KaraokeSong>& songs = Rotation.singers[static_cast<size_t>(singer)].songs;
  for (size_t i = 0; i < songs.size(); ++i)
    if (!songs[i].sung) return static_cast<int32_t>(i);
  return -1;
}

int32_t KaraokeNextSinger(int32_t from) {
  // The song on stage counts as waiting here until it is marked sung. After KaraokeSongDone the
  // walk from the marker puts that singer last.
  return NextFrom(from, [](size_t i) { return FirstUnsungSong(static_cast<int32_t>(i)) >= 0; });
}

std::vector<std::pair<int32_t, int32_t>> KaraokeUpNext(size_t n) {
  std::vector<std::pair<int32_t, int32_t>> next;
  // No more pairs than singers, because each singer appears at most once.
  const size_t limit = std::min(n, Rotation.singers.size());
  int32_t from = Rotation.onstage;
  while (next.size() < limit) {
    const int32_t singer = NextFrom(from, [](size_t i) { return FirstWaitingSong(i) >= 0; });
    if (singer < 0) break;
    // The walk returns to a singer already listed once it wraps around. Example: with singers A,
    // B, C and only B waiting, the second walk from B finds B again and the list stops at one
    // entry.
    if (std::any_of(next.begin(), next.end(), [&](const auto& pair) { return pair.first == singer; })) break;
    next.emplace_back(singer, FirstWaitingSong(static_cast<size_t>(singer)));
    from = singer;
  }
  return next;
}

void KaraokeAddSong(int32_t singer, const std::wstring& path) {
  if (!ValidSinger(singer)) return;
  if (std::any_of(path.begin(), path.end(), BreaksLine)) {
    // The queue file could not hold it: reloaded, the line would name another file.
    ShowStatus(UiFormat(L"Can't queue “{}” — its name holds a tab or a line break", Field(FileStem(path))));
    return;
  }
  KaraokeSong song;
  song.path = path;
  for (const LibraryFile& file : ViewItems) {
    if (file.path != path) continue;
    song.title = file.title;
    song.artist = file.artist;
    break;
  }
  // The first library entry with the same path supplies the title and artist. With no match, or an
  // empty title, the file's stem is used.
  if (song.title.empty()) song.title = FileStem(path);
  KaraokeSinger& s = Rotation.singers[static_cast<size_t>(singer)];
  // Copied before the move, because the status message needs the title after `song` has been
  // emptied.
  const std::wstring title = song.title;
  s.songs.push_back(std::move(song));
  KaraokePanelShown = true;
  // A failed save has already shown its own status, so the success message is skipped.
  if (Save()) ShowStatus(UiFormat(L"“{}” added for {}", title, s.name));
}

void KaraokeJoinRotation(const std::wstring& path, const std::wstring& name) {
  const size_t first = name.find_first_not_of(L" \t");
  if (first == std::wstring::npos) return;
  const size_t last = name.find_last_not_of(L" \t");
  // Only spaces and tabs are trimmed. A name of nothing else adds no singer.
  const std::wstring trimmed = name.substr(first, last - first + 1);
  Rotation.singers.push_back(KaraokeSinger{trimmed, {}});
  KaraokePanelShown = true;
  if (!path.empty())
    KaraokeAddSong(static_cast<int32_t>(Rotation.singers.size() - 1), path);
  else if (Save())
    ShowStatus(UiFormat(L"{} joined the rotation — drag songs onto their name", trimmed));
}

void MoveSinger(int32_t singer, bool up) {
  const int32_t other = up ? singer - 1 : singer + 1;
  if (!ValidSinger(singer) || !ValidSinger(other)) return;
  std::swap(Rotation.singers[static_cast<size_t>(singer)], Rotation.singers[static_cast<size_t>(other)]);
  // Example: moving singer 2 up swaps it with 1. A marker or current singer on 2 becomes 1, and
  // one on 1 becomes 2.
  auto remap = [&](int32_t& index) {
    if (index == singer) index = other;
    else if (index == other) index = singer;
  };
  remap(Rotation.onstage);
  remap(Stage.currentSinger);
  Save();
}

void TakeOutSinger(int32_t singer) {
  if (!ValidSinger(singer)) return;
  if (SingerOnStage() && Stage.currentSinger == singer) return;
  Rotation.singers.erase(Rotation.singers.begin() + singer);
  // The marker moves back to the singer before the removed one. The next walk then starts at the
  // singer who followed it. Example: removing 2 with the marker on 2 sets it to 1, so index 2, the
  // old third, is next. Removing 0 gives -1, which starts at 0.
  if (Rotation.onstage == singer) Rotation.onstage = singer - 1;
  else if (Rotation.onstage > singer) --Rotation.onstage;
  // Indexes above the removed singer shift down by one, so Stage still names the same person.
  if (Stage.currentSinger == singer) Stage.currentSinger = -1;
  else if (Stage.currentSinger > singer) --Stage.currentSinger;
  Save();
}

void RemoveKaraokeSong(int32_t singer, int32_t song) {
  if (!ValidSong(singer, song)) return;
  const bool current = Stage.currentSinger == singer && Stage.currentSong == song;
  if (current && SingerOnStage()) {
    ShowStatus(L"That song is on stage now");
    return;
  }
  std::vector<KaraokeSong>& songs = Rotation.singers[static_cast<size_t>(singer)].songs;
  songs.erase(songs.begin() + song);
  // Song indexes above the removed one shift down. This keeps KaraokeStageWatch and
  // KaraokeKeyShift writing to the same song.
  if (Stage.currentSinger == singer) {
    // The ended song itself may go; KEY must then change no other song.
    if (current) Stage.currentSong = -1;
    else if (Stage.currentSong > song) --Stage.currentSong;
  }
  Save();
}

void SingKaraokeSongAgain(int32_t singer, int32_t song) {
  if (!ValidSong(singer, song)) return;
  Rotation.singers[static_cast<size_t>(singer)].songs[static_cast<size_t>(song)].sung = false;
  Save();
}

void RenameSinger(int32_t singer, const std::wstring& name) {
  if (!ValidSinger(singer) || name.empty()) return;
  // Unlike KaraokeJoinRotation the name is not trimmed. A tab or line break in it becomes a space
  // only in the file, on the next save.
  Rotation.singers[static_cast<size_t>(singer)].name = name;
  Save();
}
