/*
 * Parses LRC text by reading each line's leading bracket tags and word tags into an LrcParse, then
 * finishing: timed lines are sorted and shifted by the offset tag, and they win over any untimed
 * text. Line and character limits are checked as lines are added; the first breach stops parsing
 * and the whole text becomes kind None with a logged reason. WriteLrc writes times and word tags
 * back in the same dialect with the offset folded in. The cache names each track's file by an
 * FNV-1a hash of its path key, and SaveLyricsOrSay adds a status message and the unsaved-files
 * retry to SaveLyrics.
 */
#include "karaoke/lrc.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "base/files.h"
#include "base/log.h"
#include "base/status_message.h"
#include "base/text_parse.h"
#include "base/unsaved_files.h"
#include "library/id3_frames.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

constexpr size_t kMaxTimeTagChars = 32;  // "123:45:67.890" and more fit; longer is no time
constexpr size_t kMaxTimeFields = 3;
constexpr double kSecondsPerMinute = 60.0;
constexpr double kSecondsPerHour = 3600.0;
constexpr double kHundredthsPerSecond = 100.0;
constexpr double kMillisecondsPerSecond = 1000.0;
constexpr int64_t kHundredthsPerSecondInt = 100;
constexpr int64_t kSecondsPerMinuteInt = 60;
constexpr int64_t kHundredthsPerMinute = kHundredthsPerSecondInt * kSecondsPerMinuteInt;
constexpr size_t kLoggedExcerptChars = 40;
constexpr const wchar_t* kCacheFolderName = L"Lyrics";


// Only A to Z change, so tag keys compare the same whatever the locale.
std::wstring AsciiLower(std::wstring_view text) {
  std::wstring out(text);
  for (wchar_t& c : out)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return out;
}

// A run of ASCII digits with at most one "." (and at least one digit), read as a decimal number.
bool ParseDecimal(std::wstring_view text, double* value) {
  int dots = 0, digits = 0;
  for (wchar_t c : text) {
    if (c == L'.') ++dots;
    else if (c >= L'0' && c <= L'9') ++digits;
    else return false;
  }
  // E.g. "12.5" passes, while "1.2.3" (two dots), "." (no digit) and "-3" (a sign) fail; signs are
  // handled by ParseSignedDecimal.
  return dots <= 1 && digits > 0 && ParseNumber(text, value);
}

// The offset tag's value: an optional sign, then a decimal number of milliseconds.
bool ParseSignedDecimal(std::wstring_view text, double* value) {
  // E.g. "+250" gives 250 and "-250" gives -250; a lone "-" fails because no digit follows.
  double sign = 1.0;
  if (!text.empty() && (text[0] == L'-' || text[0] == L'+')) {
    sign = text[0] == L'-' ? -1.0 : 1.0;
    text.remove_prefix(1);
  }
  if (!ParseDecimal(text, value)) return false;
  *value *= sign;
  return true;
}

std::wstring Excerpt(std::wstring_view text) { return PrintableExcerpt(text, kLoggedExcerptChars); }

// What one pass over LRC text collects before the lines are finished.
struct LrcParse {
  std::vector<LyricLine> timed;
  std::vector<std::wstring> untimed;
  // In seconds; subtracted from every line and word time when parsing finishes.
  double fileOffset = 0.0;
  bool estimated = false;
  // Running total of accepted characters, counted by Room.
  size_t chars = 0;
  std::wstring tooBig;  // why the text was refused; empty while within the limits

  // Counts lines and characters about to be added; false (with the reason) past a limit.
  bool Room(size_t addedLines, size_t addedChars) {
    // Timed and untimed lines count against one shared limit; chars grows only once both checks
    // pass, so a refused call changes nothing but tooBig.
    if (timed.size() + untimed.size() + addedLines > kMaxLyricLines) {
      tooBig = fmt::format(L"more than {} lines", kMaxLyricLines);
      return false;
    }
    if (chars + addedChars > kMaxLyricsChars) {
      tooBig = fmt::format(L"more than {} characters", kMaxLyricsChars);
      return false;
    }
    chars += addedChars;
    return true;
  }
};

// Keys are trimmed and compared in lowercase, e.g. "[Offset: +500]" sets fileOffset to 0.5 s; a
// later offset tag overrides an earlier one, and unknown keys are ignored.
void ReadMetadataTag(std::wstring_view inner, size_t colon, LrcParse* parse) {
  const std::wstring key = AsciiLower(TrimText(inner.substr(0, colon)));
  const std::wstring value = TrimText(inner.substr(colon + 1));
  if (key == L"offset") {
    double ms = 0.0;
    // An offset beyond the time limit is as meaningless as such a time tag.
    if (ParseSignedDecimal(value, &ms) && std::abs(ms) / kMillisecondsPerSecond <= kMaxLyricSeconds)
      parse->fileOffset = ms / kMillisecondsPerSecond;
  } else if (key == L"vx") {
    if (AsciiLower(value) == L"estimated") parse->estimated = true;
  }
}

// The text after a timed line's tags, with its word tags taken out as words.
void ReadWords(std::wstring_view rest, std::wstring* text, std::vector<LyricWord>* words, LrcParse* parse) {
  // Whether a word tag has been read whose span has not been closed yet.
  bool open = false;
  LyricWord word;
  auto closeWord = [&] {
    // A word spans to the current end of text, that is, until the next word tag or the line's end;
    // a tag with no text after it, as the first in "<00:01.00><00:02.00>la", yields no word.
    if (open && text->size() > static_cast<size_t>(word.offset)) {
      word.count = static_cast<int32_t>(text->size()) - word.offset;
      words->push_back(word);
    }
  };
  // The next ">" is remembered, so a run of "<" without tags stays linear.
  size_t nextClose = 0;
  bool closeKnown = false;
  for (size_t i = 0; i < rest.size();) {
    if (rest[i] == L'<') {
      // The search runs again only when the remembered ">" lies behind i; a failed search stays
      // known, so "<<<<" searches once.
      if (!closeKnown || (nextClose != std::wstring_view::npos && nextClose <= i)) {
        nextClose = rest.find(L'>', i + 1);
        closeKnown = true;
      }
      if (nextClose != std::wstring_view::npos) {
        // A bracket whose inside is not a time is not a tag and is copied as ordinary text, one
        // character at a time.
        const double t = ParseLrcTime(rest.substr(i + 1, nextClose - i - 1));
        if (t >= 0.0) {
          closeWord();
          // The start is the tag's time as written; ParseLine shifts it for lines repeated under
          // several stamps.
          word = LyricWord{.start = t, .offset = static_cast<int32_t>(text->size()), .count = 0};
          open = true;
          i = nextClose + 1;
          continue;
        }
      }
    }
    // The limit is checked before each character; tooBig is set and the partial text left for the
    // caller to discard.
    if (text->size() >= kMaxLyricLineChars) {
      parse->tooBig = fmt::format(L"a line longer than {} characters", kMaxLyricLineChars);
      return;
    }
    *text += rest[i++];
  }
  closeWord();
}

// Blank-only text loses its words; otherwise blanks go from both ends and word spans follow.
void TidyLine(std::wstring* text, std::vector<LyricWord>* words) {
  // Empty text also passes all_of and is cleared; past this check a non-blank exists, so the
  // trimming loops below stay in range.
  if (std::all_of(text->begin(), text->end(), IsBlank)) {
    text->clear();
    words->clear();
    return;
  }
  size_t lead = 0;
  while (IsBlank((*text)[lead])) ++lead;
  text->erase(0, lead);
  while (IsBlank(text->back())) text->pop_back();
  const auto length = static_cast<int32_t>(text->size());
  for (LyricWord& w : *words) {
    // E.g. "  la la " with a word at offset 5, count 3: lead 2 gives offset 3, the trimmed length
    // 5 cuts the count to 2, and words left empty are dropped.
    w.offset = std::max(0, w.offset - static_cast<int32_t>(lead));
    w.count = std::max(0, std::min(w.count, length - w.offset));
  }
  std::erase_if(*words, [](const LyricWord& w) { return w.count == 0; });
}

// Leading tags are read while they are complete brackets: times become stamps, tags with a colon
// go to ReadMetadataTag, and any other bracket ends the tags and starts the text.
void ParseLine(std::wstring_view line, LrcParse* parse) {
  size_t cursor = 0;
  bool consumed = false;
  std::vector<double> stamps;
  while (cursor < line.size() && line[cursor] == L'[') {
    const size_t close = line.find(L']', cursor + 1);
    if (close == std::wstring_view::npos) break;
    const std::wstring_view inner = line.substr(cursor + 1, close - cursor - 1);
    const double t = ParseLrcTime(inner);
    if (t >= 0.0) {
      // Stamps are limited here already, so one line with endless time tags cannot grow the vector
      // before Room is asked.
      if (stamps.size() >= kMaxLyricLines) {
        parse->tooBig = fmt::format(L"more than {} lines", kMaxLyricLines);
        return;
      }
      stamps.push_back(t);
    } else {
      const size_t colon = inner.find(L':');
      if (colon == std::wstring_view::npos) break;
      ReadMetadataTag(inner, colon, parse);
    }
    consumed = true;
    cursor = close + 1;
  }
  if (stamps.empty()) {
    // A line that held only metadata tags is not words.
    if (consumed) return;
    std::wstring text = TrimText(line);
    if (text.empty()) return;
    // Untimed text is measured here, timed text inside ReadWords.
    if (text.size() > kMaxLyricLineChars) {
      parse->tooBig = fmt::format(L"a line longer than {} characters", kMaxLyricLineChars);
      return;
    }
    if (parse->Room(1, text.size())) parse->untimed.push_back(std::move(text));
    return;
  }
  std::wstring text;
  std::vector<LyricWord> words;
  ReadWords(line.substr(cursor), &text, &words, parse);
  if (!parse->tooBig.empty()) return;
  TidyLine(&text, &words);
  // Every copy counts, e.g. three stamps on 10-character text take three lines and 30 characters.
  if (!parse->Room(stamps.size(), text.size() * stamps.size())) return;
  for (double stamp : stamps) {
    LyricLine made{.start = stamp, .text = text, .words = words};
    // Word times keep their distance from the first stamp: "[00:10.00][01:10.00]<00:10.50>la" puts
    // the word at 10.5 s on one copy and 70.5 s on the other.
    for (LyricWord& w : made.words) w.start += stamp - stamps.front();
    parse->timed.push_back(std::move(made));
  }
}

// Parses the text; on text beyond the limits returns kind None with *tooBig saying why.
Lyrics ParseLrcText(std::wstring_view text, std::wstring* tooBig) {
  LrcParse parse;
  size_t begin = 0;
  // Using <= lets a text ending in a break still get its empty last line; the loop also stops at
  // the first refusal.
  while (begin <= text.size() && parse.tooBig.empty()) {
    // Lines end at LF, CR LF, or a lone CR (lyrics copied from some players use CR alone).
    const size_t end = text.find_first_of(L"\r\n", begin);
    const size_t stop = end == std::wstring_view::npos ? text.size() : end;
    ParseLine(text.substr(begin, stop - begin), &parse);
    if (end == std::wstring_view::npos) break;
    // CR LF counts as one break, so it does not produce an empty line between the two characters.
    begin = end + (text[end] == L'\r' && end + 1 < text.size() && text[end + 1] == L'\n' ? 2 : 1);
  }
  Lyrics lyrics;
  if (!parse.tooBig.empty()) {
    *tooBig = parse.tooBig;
    return lyrics;
  }
  if (!parse.timed.empty()) {
    // Stable, so lines with equal times keep their order in the file.
    std::stable_sort(parse.timed.begin(), parse.timed.end(),
                     [](const LyricLine& a, const LyricLine& b) { return a.start < b.start; });
    for (LyricLine& line : parse.timed) {
      // E.g. "[offset:+500]" moves a line at 10.0 s to 9.5 s; times are clamped at zero.
      line.start = std::max(0.0, line.start - parse.fileOffset);
      for (LyricWord& w : line.words) w.start = std::max(0.0, w.start - parse.fileOffset);
    }
    lyrics.kind = parse.estimated ? LyricsKind::Estimated : LyricsKind::Synced;
    lyrics.lines = std::move(parse.timed);
    return lyrics;
  }
  // Reached only without any timed line, so a file mixing both keeps just the timed lines.
  for (std::wstring& words : parse.untimed) lyrics.lines.push_back(LyricLine{.start = 0.0, .text = std::move(words), .words = {}});
  lyrics.kind = lyrics.lines.empty() ? LyricsKind::None : LyricsKind::Plain;
  return lyrics;
}

// Appends text with any line break inside it written as a space, so one line stays one LRC line.
void AppendOneLine(std::wstring* out, std::wstring_view text) {
  for (wchar_t c : text) *out += (c == L'\r' || c == L'\n') ? L' ' : c;
}

}  // namespace

std::wstring DecodeLyricsBytes(std::string_view bytes) {
  const auto span = [](std::string_view b) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b.data()), b.size());
  };
  // A UTF-16 mark is stripped and fixes the byte order; without one the text is decoded as UTF-8
  // or Windows-1252.
  if (bytes.starts_with("\xFF\xFE")) return Utf16BytesToWide(span(bytes.substr(2)), false);
  if (bytes.starts_with("\xFE\xFF")) return Utf16BytesToWide(span(bytes.substr(2)), true);
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return Utf8OrWindows1252ToWide(bytes);
}

std::wstring ReadLyricsText(const std::wstring& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path, kMaxLyricsFileBytes);
  return DecodeLyricsBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Colon-separated decimal fields, at most three, each checked by ParseDecimal; a fourth field or
// any bad field gives -1, as does a single field, so "[12]" or "[ar:Name]" is no time.
double ParseLrcTime(std::wstring_view tag) {
  if (tag.size() > kMaxTimeTagChars) return -1.0;
  double fields[kMaxTimeFields] = {};
  size_t count = 0, begin = 0;
  for (;;) {
    const size_t colon = tag.find(L':', begin);
    const size_t end = colon == std::wstring_view::npos ? tag.size() : colon;
    if (count == kMaxTimeFields || !ParseDecimal(tag.substr(begin, end - begin), &fields[count])) return -1.0;
    ++count;
    if (colon == std::wstring_view::npos) break;
    begin = colon + 1;
  }
  double seconds = -1.0;
  if (count == 2) {
    seconds = fields[0] * kSecondsPerMinute + fields[1];
  } else if (count == 3) {
    // Three fields read as minutes, seconds, hundredths only when no dot appears and the last
    // field has two digits: "01:23:45" gives 83.45, while "1:02:03.5" is hours and gives 3723.5.
    const bool hundredths = tag.find(L'.') == std::wstring_view::npos &&
                            fields[2] < kHundredthsPerSecond && tag.size() - begin == 2;
    seconds = hundredths ? fields[0] * kSecondsPerMinute + fields[1] + fields[2] / kHundredthsPerSecond
                         : fields[0] * kSecondsPerHour + fields[1] * kSecondsPerMinute + fields[2];
  }
  return seconds >= 0.0 && seconds <= kMaxLyricSeconds ? seconds : -1.0;
}

Lyrics ParseLrc(std::wstring_view text) {
  std::wstring tooBig;
  Lyrics lyrics = ParseLrcText(text, &tooBig);
  if (!tooBig.empty()) WriteLog(L"Lyrics: text with {} ignored (\"{}\")", tooBig, Excerpt(text));
  return lyrics;
}

Lyrics ParseLrcWithSource(std::wstring_view text, const std::wstring& source) {
  std::wstring tooBig;
  Lyrics lyrics = ParseLrcText(text, &tooBig);
  if (!tooBig.empty()) WriteLog(L"Lyrics: {} has {}; ignored (\"{}\")", source, tooBig, Excerpt(text));
  lyrics.source = source;
  return lyrics;
}

std::wstring FormatLrcTime(double seconds) {
  const double clamped = seconds > 0.0 ? std::min(seconds, kMaxLyricSeconds) : 0.0;  // NaN gives 0
  // E.g. 83.456 rounds to 8346 hundredths: 1 minute, 83 - 60 = 23 seconds, 46 hundredths, so
  // "01:23.46"; minutes may run past two digits.
  const int64_t hundredths = std::llround(clamped * kHundredthsPerSecond);
  const int64_t minutes = hundredths / kHundredthsPerMinute;
  const int64_t secs = hundredths / kHundredthsPerSecondInt - kSecondsPerMinuteInt * minutes;
  return fmt::format(L"{:02}:{:02}.{:02}", minutes, secs, hundredths % kHundredthsPerSecondInt);
}

std::wstring WriteLrc(const Lyrics& lyrics) {
  // The first line is a tag naming the program and version; no offset tag is written because the
  // offset is added to every time below.
  std::wstring out = fmt::format(L"[re:Veldmix {}]\n", Utf8ToWide(VELDMIX_VERSION));
  if (lyrics.kind == LyricsKind::Estimated) out += L"[vx:estimated]\n";
  for (const LyricLine& line : lyrics.lines) {
    out += L"[" + FormatLrcTime(line.start + lyrics.offset) + L"]";
    const std::wstring_view text = line.text;
    size_t cursor = 0;
    for (const LyricWord& w : line.words) {
      // Offsets and counts are clamped into the text so every substr stays within it; the text
      // between word spans is copied unchanged.
      const size_t at = std::min(static_cast<size_t>(std::max(w.offset, 0)), text.size());
      if (at > cursor) AppendOneLine(&out, text.substr(cursor, at - cursor));
      out += L"<" + FormatLrcTime(w.start + lyrics.offset) + L">";
      const size_t end = std::min(text.size(), at + static_cast<size_t>(std::max(w.count, 0)));
      AppendOneLine(&out, text.substr(at, end - at));
      cursor = end;
    }
    if (cursor < text.size()) AppendOneLine(&out, text.substr(cursor));
    out += L"\n";
  }
  return out;
}

uint64_t LyricsCacheHash(const std::wstring& trackPath) {
  uint64_t hash = kLyricsCacheHashBasis;
  // FNV-1a over the UTF-8 bytes of the path key, so paths with the same key share one cache file.
  for (char c : PathToBytes(PathKey(trackPath))) {
    hash ^= static_cast<uint8_t>(c);
    hash *= kFnvPrime;
  }
  return hash;
}

std::wstring LyricsCachePath(const std::wstring& trackPath) {
  // The hash is written as 16 zero-padded lowercase hex digits.
  return JoinPath(JoinPath(AppDataDir(), kCacheFolderName), fmt::format(L"{:016x}.lrc", LyricsCacheHash(trackPath)));
}

bool SaveLyrics(const std::wstring& trackPath, const Lyrics& lyrics, std::wstring* error) {
  // Plain lyrics are never cached: they carry no times to save.
  if (lyrics.lines.empty() || !IsTimedLyrics(lyrics.kind)) return false;
  CreateFolderTree(JoinPath(AppDataDir(), kCacheFolderName));  // a failure shows in the write
  return WriteUtf8File(LyricsCachePath(trackPath), WriteLrc(lyrics), error);
}

bool SaveLyricsOrSay(const std::wstring& trackPath, const Lyrics& lyrics) {
  if (lyrics.lines.empty() || !IsTimedLyrics(lyrics.kind)) return false;
  // The cache file's name is a hash: the user is told of the track's lyrics instead.
  const UiText label = UiFormat(L"the lyrics of \u201c{}\u201d", FileNameOf(trackPath));
  // The retries write these lyrics as they are now; a later change of them replaces the writer.
  const auto write = [trackPath, kept = lyrics](std::wstring* why) { return SaveLyrics(trackPath, kept, why); };
  std::wstring error;
  // On failure the lyrics are kept for retry by SaveOrKeepUnsaved, and the error it filled is
  // shown on the status line.
  if (SaveOrKeepUnsaved(LyricsCachePath(trackPath), write, &error, label)) return true;
  ShowStatus(UiFormat(L"Couldn't save {}: {}", label, FailureCause(error)));
  return false;
}
