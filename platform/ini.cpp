/*
 * Turns settings text into an ordered list of sections and entries and back, keeping comment lines
 * and lines without "=" verbatim so a rewrite returns them. Lookups compare names without letter
 * case, and the first matching section and the first matching key in it win. Values are kept in
 * their file form: IniSet stores them through Quote and IniLookup strips them with Unquote, so a
 * value set is the value read. The path overloads parse the whole file on every call, and
 * UpdateIniFile reads, applies the caller's edit and writes the whole document back.
 */
#include "platform/ini.h"

#include <algorithm>
#include <cwctype>
#include <limits>

#include "platform/files.h"
#include "platform/text.h"

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";


// Returns a view into the caller's characters, so the storage behind s must outlive the result.
std::wstring_view Trim(std::wstring_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool SameName(std::wstring_view a, std::wstring_view b) {
  // Names of different lengths never match; the rest compares character by character through
  // towlower, which follows the current C locale.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
  return true;
}

// A lone `"` is not quoted; `""` is, and unquotes to an empty value.
bool IsQuoted(std::wstring_view s) { return s.size() >= 2 && s.front() == L'"' && s.back() == L'"'; }

std::wstring_view Unquote(std::wstring_view stored) {
  // Only one pair is removed: stored `""a""` reads back as `"a"`.
  return IsQuoted(stored) ? stored.substr(1, stored.size() - 2) : stored;
}

// The stored form that Unquote turns back into the value.
std::wstring Quote(std::wstring_view value) {
  std::wstring out(value);
  // The parser ends a line at CR or LF, so a break inside a value would split it.
  std::replace_if(out.begin(), out.end(), [](wchar_t c) { return c == L'\r' || c == L'\n'; }, L' ');
  // Wraps values that parsing would alter: leading or trailing blanks would be trimmed, and a
  // value already in quotes would lose them to Unquote. Example: `"a"` is stored as `""a""`. An
  // empty value stays empty.
  if (!out.empty() && (IsBlank(out.front()) || IsBlank(out.back()) || IsQuoted(out))) out = L'"' + out + L'"';
  return out;
}

// One template serves const and mutable documents; the return type follows doc's constness. The
// headerless section never matches, even for an empty name.
template <typename Doc>
auto FindSection(Doc* doc, std::wstring_view name) -> decltype(&doc->sections[0]) {
  for (auto& s : doc->sections)
    if (s.hasHeader && SameName(s.name, name)) return &s;
  return nullptr;
}

template <typename Section>
auto FindKey(Section* section, std::wstring_view key) -> decltype(&section->entries[0]) {
  for (auto& e : section->entries)
    if (e.isKey && SameName(e.key, key)) return &e;
  return nullptr;
}

IniDocument ReadIniFile(const std::wstring& path) {
  std::string bytes;
  // A file that cannot be read gives an empty document, so every lookup returns its default.
  if (ReadBytes(path, &bytes, kIniMaxBytes) != ReadStatus::Ok) return {};
  return ParseIni(bytes);
}

}  // namespace

IniDocument ParseIni(std::string_view bytes) {
  if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) bytes.remove_prefix(kUtf8Bom.size());
  // Paths are stored as their bytes (music folders, deck tracks): names that are not UTF-8 read back.
  const std::wstring text = PathFromBytes(bytes);
  const std::wstring_view all(text);
  IniDocument doc;
  size_t pos = 0;
  while (pos < all.size()) {
    // CR and LF each end a line; in "a\r\nb" the LF yields an empty line, which is skipped.
    size_t end = all.find_first_of(L"\r\n", pos);
    if (end == std::wstring_view::npos) end = all.size();
    std::wstring_view line = Trim(all.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) continue;
    if (line.front() == L'[') {
      // The last ']' closes the name and anything after it is dropped: "[a] x" names "a". A '['
      // line without ']' falls through and is kept as an entry line.
      size_t close = line.rfind(L']');
      if (close != std::wstring_view::npos) {
        doc.sections.push_back({std::wstring(Trim(line.substr(1, close - 1))), true, {}});
        continue;
      }
    }
    // Lines before the first header go into one headerless section that lookups never see.
    if (doc.sections.empty()) doc.sections.push_back({L"", false, {}});
    IniSection& section = doc.sections.back();
    size_t eq = line.find(L'=');
    if (line.front() == L';' || eq == std::wstring_view::npos) {
      section.entries.push_back({L"", std::wstring(line), false});
    } else {
      // Splits at the first '=': "a=b=c" gives key "a" and stored "b=c".
      section.entries.push_back({std::wstring(Trim(line.substr(0, eq))), std::wstring(Trim(line.substr(eq + 1))), true});
    }
  }
  return doc;
}

std::string SerializeIni(const IniDocument& doc) {
  std::wstring out;
  for (const IniSection& s : doc.sections) {
    // An empty headerless section writes nothing, so no blank line leads the file.
    if (!s.hasHeader && s.entries.empty()) continue;
    // out is non-empty only after an earlier section wrote something, which puts a blank line
    // between sections.
    if (!out.empty()) out += L'\n';
    if (s.hasHeader) out += L'[' + s.name + L"]\n";
    for (const IniEntry& e : s.entries) out += e.isKey ? e.key + L'=' + e.stored + L'\n' : e.stored + L'\n';
  }
  return PathToBytes(out);
}

bool IniLookup(const IniDocument& doc, std::wstring_view section, std::wstring_view key, std::wstring* value) {
  const IniSection* s = FindSection(&doc, section);
  const IniEntry* e = s ? FindKey(s, key) : nullptr;
  // On false, *value is left untouched.
  if (!e) return false;
  value->assign(Unquote(e->stored));
  return true;
}

std::wstring IniString(const IniDocument& doc, std::wstring_view section, std::wstring_view key,
                       std::wstring_view defaultValue) {
  std::wstring value;
  return IniLookup(doc, section, key, &value) ? value : std::wstring(defaultValue);
}

int64_t LeadingInteger(std::wstring_view text) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == L'-' || text.front() == L'+')) {
    negative = text.front() == L'-';
    text.remove_prefix(1);
  }
  // Magnitudes past |INT64_MIN| saturate instead of wrapping.
  constexpr uint64_t kCap = uint64_t(std::numeric_limits<int64_t>::max()) + 1;
  uint64_t magnitude = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') break;
    const uint64_t digit = uint64_t(c - L'0');
    // The test is exactly "magnitude * 10 + digit > kCap" without overflowing; once at kCap it
    // stays there.
    magnitude = magnitude > (kCap - digit) / 10 ? kCap : magnitude * 10 + digit;
  }
  // 2^63 has no positive int64, so "-9223372036854775808" maps straight to INT64_MIN, while the
  // same digits unsigned return INT64_MAX at the next line.
  if (negative) return magnitude == kCap ? std::numeric_limits<int64_t>::min() : -int64_t(magnitude);
  return int64_t(std::min(magnitude, kCap - 1));
}

int32_t IniInt(const IniDocument& doc, std::wstring_view section, std::wstring_view key, int32_t defaultValue) {
  std::wstring value;
  // An empty value gives the default, but "abc" gives 0.
  if (!IniLookup(doc, section, key, &value) || value.empty()) return defaultValue;
  // "5000000000" becomes INT32_MAX.
  return int32_t(std::clamp<int64_t>(LeadingInteger(value), std::numeric_limits<int32_t>::min(),
                                     std::numeric_limits<int32_t>::max()));
}

std::wstring IniString(const std::wstring& path, std::wstring_view section, std::wstring_view key,
                       std::wstring_view defaultValue) {
  // Reads and parses the file on every call; reading several keys from one parsed document avoids
  // that.
  return IniString(ReadIniFile(path), section, key, defaultValue);
}

int32_t IniInt(const std::wstring& path, std::wstring_view section, std::wstring_view key, int32_t defaultValue) {
  return IniInt(ReadIniFile(path), section, key, defaultValue);
}

void IniSet(IniDocument* doc, std::wstring_view section, std::wstring_view key, std::wstring_view value) {
  // With duplicate sections, the first is changed, since that is the one lookups read.
  IniSection* s = FindSection(doc, section);
  if (!s) {
    doc->sections.push_back({std::wstring(section), true, {}});
    s = &doc->sections.back();
  }
  // Only the first matching key is rewritten; later duplicates stay, unseen by lookups.
  if (IniEntry* e = FindKey(s, key)) {
    e->stored = Quote(value);
    return;
  }
  s->entries.push_back({std::wstring(key), Quote(value), true});
}

void IniErase(IniDocument* doc, std::wstring_view section, std::wstring_view key) {
  for (IniSection& s : doc->sections) {
    if (!s.hasHeader || !SameName(s.name, section)) continue;
    // Kept lines in those sections stay.
    std::erase_if(s.entries, [&](const IniEntry& e) { return e.isKey && SameName(e.key, key); });
  }
}

void IniEraseSection(IniDocument* doc, std::wstring_view section) {
  std::erase_if(doc->sections, [&](const IniSection& s) { return s.hasHeader && SameName(s.name, section); });
}

IniUpdate UpdateIniFile(const std::wstring& path, const std::function<void(IniDocument*)>& change,
                        std::wstring* error, bool ownerOnly) {
  std::string bytes;
  IniDocument doc;
  // A missing file starts an empty document, so change builds the file from nothing.
  switch (ReadBytes(path, &bytes, kIniMaxBytes)) {
    case ReadStatus::Ok:
      doc = ParseIni(bytes);
      break;
    case ReadStatus::Missing:
      break;
    case ReadStatus::Unreadable:
      if (error) *error = L"the file couldn't be read";
      // Returns before change runs, so a file that could not be read is never replaced.
      return IniUpdate::Unreadable;
  }
  change(&doc);
  // *error is handed to the write step to name its failure.
  return WriteBytesAtomic(path, SerializeIni(doc), error, SpecialTarget::Refuse, ownerOnly) ? IniUpdate::Saved
                                                                                         : IniUpdate::WriteFailed;
}
