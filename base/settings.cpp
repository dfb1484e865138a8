/*
 * Loads and saves settings.ini through one table that SettingRows builds over a record: each row
 * names a section and key, how its text maps to a field, a pointer to that field and, for
 * integers, a clamp range. ReadSettings builds the table over a fresh record of defaults, reads
 * each row with the field's current value as the default, then moves the record into the global
 * Settings. Saving builds the table over Settings and turns each field back to text inside
 * UpdateIniFile, so sections that other parts keep in the file stay. Secrets are sealed per user
 * and hex-encoded. Stored ones that cannot be opened are remembered in keptSecrets and written
 * back unchanged. Optional hooks in SettingsFileHooks add folders, the sampler bank and the
 * first-run language.
 */
#include "base/settings.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "base/files.h"
#include "base/log.h"
#include "base/status_message.h"
#include "base/test_mode.h"
#include "base/text_parse.h"
#include "base/unsaved_files.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/ini.h"
#include "platform/secret.h"
#include "platform/text.h"

namespace {

// Set by ReadSettings when the file couldn't be read, and cleared at each load. SaveSettings then
// shows no status line of its own, because the user was already told.
UiText settingsNotSaved;  // see SettingsNotSaved
// Stored secrets that could not be opened at load ("Section/Key" -> the file's text): written back
// as they were until a new value is typed, so a key file put back opens them again.
std::map<std::wstring, std::wstring> keptSecrets;

// A stored PIN of any other length is replaced at load.
constexpr size_t kPinLength = 4;
constexpr uint32_t kPinSpan = 9000;  // PINs run from 1000 to 9999
constexpr uint32_t kPinBase = 1000;
// Height rows keep only these two: any stored value of 1080 or more becomes 1080, any other
// becomes 720, e.g. 900 gives 720.
constexpr int32_t kHeightHd = 1080;
constexpr int32_t kHeightSd = 720;
constexpr int32_t kPercentMax = 100;
// The default range of a row: clamping to it changes nothing, which is how Bitrate takes any
// integer.
constexpr int32_t kNoMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kNoMax = std::numeric_limits<int32_t>::max();

// One built-in macro: its name and its script. kBuiltinMacros holds them by slot index, and
// BuiltinMacroNames and BuiltinMacroScripts copy them out index for index.
struct BuiltinMacro {
  const wchar_t* name;
  const wchar_t* script;
};
constexpr BuiltinMacro kBuiltinMacros[kMacroSlots] = {
    {L"ECHO OUT", L"fx 1 echo & fx 1 amount 90 & fx 1 on & wait 2 beats & pause & wait 4 beats & fx 1 off"},
    {L"BRAKE", L"brake"},
    {L"BASS SWAP", L"deck left & eq low 0 over 1 beat & deck right & eq low 50 over 1 beat"},
    {L"FILTER RISE", L"filter 70 over 16 beats & wait 16 beats & filter 0"},
    {L"ROLL 8", L"loop 1 & wait 8 beats & loop off"},
    {L"ACAPELLA", L"stems acapella"},
    {L"GLIDE OVER", L"glide"},
    {L"RESET DECK",
     L"eq high 50 & eq mid 50 & eq low 50 & filter 0 & fx 1 off & fx 2 off & fx 3 off & key 0 & stems all"},
};

// How a key's text maps to its field.
enum class Kind {
  Int,      // decimal, clamped to lo..hi on load
  Bool,     // "0" or "1"
  Text,     // as it is
  Secret,   // ProtectSecret hex in the file, plain in memory
  Percent,  // float 0..1 stored as whole percent 0..100
  Height,   // 720 or 1080
  Int64,    // read as text, signed decimal
};

// The variant's alternative must match kind, since ReadRow and RowText take it with std::get,
// which throws on a mismatch; the helpers below build rows with matching pairs. Only Int rows use
// lo and hi.
struct SettingRow {
  const wchar_t* section;
  std::wstring key;
  Kind kind;
  std::variant<int32_t*, bool*, std::wstring*, float*, int64_t*> field;
  int32_t lo = kNoMin;
  int32_t hi = kNoMax;
};

SettingRow Int(const wchar_t* s, std::wstring k, int32_t* f, int32_t lo, int32_t hi) {
  return {s, std::move(k), Kind::Int, f, lo, hi};
}
SettingRow Flag(const wchar_t* s, std::wstring k, bool* f) { return {s, std::move(k), Kind::Bool, f}; }
SettingRow Text(const wchar_t* s, std::wstring k, std::wstring* f) { return {s, std::move(k), Kind::Text, f}; }
SettingRow Secret(const wchar_t* s, std::wstring k, std::wstring* f) { return {s, std::move(k), Kind::Secret, f}; }
SettingRow Percent(const wchar_t* s, std::wstring k, float* f) { return {s, std::move(k), Kind::Percent, f}; }
SettingRow Height(const wchar_t* s, std::wstring k, int32_t* f) { return {s, std::move(k), Kind::Height, f}; }
SettingRow Int64(const wchar_t* s, std::wstring k, int64_t* f) { return {s, std::move(k), Kind::Int64, f}; }

// Indexed(L"Slot", 3) gives "Slot3".
std::wstring Indexed(const wchar_t* stem, int i) { return fmt::format(L"{}{}", stem, i); }

// Every key of the record (and [Sampler] Bank) in the order the load reads them. Load and save
// both walk this one table, so a key cannot be read under one name and written under another.
std::vector<SettingRow> SettingRows(SettingsRecord& s) {
  // The rows point into s, so the table must not outlive the record; every load, save and
  // SecretNotOpened builds a fresh one.
  std::vector<SettingRow> rows = {
      Text(L"Audio", L"Master", &s.Master),
      Text(L"Audio", L"Phones", &s.Phones),
      Text(L"Audio", L"Booth", &s.Booth),
      Int(L"Audio", L"PhonesMode", &s.PhonesMode, 0, 2),
      Int(L"Audio", L"MasterPair", &s.MasterPair, 0, 7),
      Int(L"Audio", L"PhonesPair", &s.PhonesPair, 0, 7),
      Int(L"Audio", L"BoothPair", &s.BoothPair, 0, 7),
      Int(L"Audio", L"Latency", &s.Latency, 0, 2),
      Int(L"Audio", L"BufferMs", &s.BufferMs, 2, 50),
      Flag(L"Audio", L"ExternalMixer", &s.ExternalMixer),
      Flag(L"Audio", L"Limiter", &s.Limiter),
      Int(L"Options", L"XfCurve", &s.XfCurve, 0, 2),
      Flag(L"Options", L"AutoGain", &s.AutoGain),
      Flag(L"Options", L"Camelot", &s.Camelot),
      Flag(L"Options", L"Quantize", &s.Quantize),
      Int(L"Options", L"MixLen", &s.MixLen, 2, 60),
  };
  // This row exists only when a hook supplies the field, which lives in the hook's storage, not in
  // the record; its range follows samplerBanks, e.g. 4 banks allow 0..3.
  if (SettingsFileHooks.samplerBank)
    rows.push_back(Int(L"Sampler", L"Bank", SettingsFileHooks.samplerBank, 0, SettingsFileHooks.samplerBanks - 1));
  // Three keys per sampler slot: SlotN, LoopN and VolN.
  for (int i = 0; i < kSamplerSlots; ++i) {
    rows.push_back(Text(L"Sampler", Indexed(L"Slot", i), &s.Slot[i]));
    rows.push_back(Flag(L"Sampler", Indexed(L"Loop", i), &s.Loop[i]));
    rows.push_back(Percent(L"Sampler", Indexed(L"Vol", i), &s.Vol[i]));
  }
  rows.insert(rows.end(), {
      Flag(L"Options", L"AutoCue", &s.AutoCue),
      Flag(L"Options", L"RestoreSession", &s.RestoreSession),
      Flag(L"Options", L"XfReverse", &s.XfReverse),
      Int(L"Options", L"RecordFormat", &s.RecordFormat, 0, 2),
      Flag(L"Options", L"FourDecks", &s.FourDecks),
      Int(L"Look", L"Theme", &s.Theme, 0, 4),
      Text(L"Look", L"Skin", &s.Skin),
      Int(L"Look", L"Layout", &s.Layout, 0, 2),
      Flag(L"Look", L"Vertical", &s.Vertical),
      Flag(L"Look", L"Art", &s.Art),
      Flag(L"Look", L"DeckArt", &s.DeckArt),
      Flag(L"Camera", L"On", &s.CameraOn),
      Text(L"Camera", L"Device", &s.CameraDevice),
      Int(L"Camera", L"Show", &s.CameraShow, 0, 1),
      Flag(L"Camera", L"Mirror", &s.CameraMirror),
      Flag(L"Midi", L"Leds", &s.Leds),
      Int(L"Midi", L"LedOn", &s.LedOn, 0, 127),
      Int(L"Midi", L"LedOff", &s.LedOff, 0, 127),
      Text(L"Midi", L"Layout", &s.MidiLayout),
      Flag(L"Midi", L"AutoLayouts", &s.AutoLayouts),
      Flag(L"Midi", L"Vinyl", &s.Vinyl),
      Int(L"Midi", L"JogTicks", &s.JogTicks, 32, 4096),
      Int(L"Midi", L"JogFeel", &s.JogFeel, 0, 2),
      Flag(L"Midi", L"FlipPitch", &s.FlipPitch),
      Int(L"Options", L"ColorFx", &s.ColorFx, 0, 5),
      Int(L"Video", L"Transition", &s.Transition, 0, 5),
      Int(L"Video", L"Effect", &s.Effect, 0, 8),
      Flag(L"Video", L"Overlay", &s.Overlay),
      Flag(L"Video", L"Record", &s.Record),
      Height(L"Video", L"Height", &s.VideoHeight),
      Int(L"Visualiser", L"Style", &s.VisualiserStyle, 0, 9),
      Flag(L"Visualiser", L"Auto", &s.VisualiserAuto),
      Flag(L"Visualiser", L"Track", &s.VisualiserTrack),
      Flag(L"Tour", L"Done", &s.TourDone),
      Int(L"Options", L"Language", &s.Language, 0, 4),
  });
  // Each macro slot is a NameN and ScriptN pair.
  for (int i = 0; i < kMacroSlots; ++i) {
    rows.push_back(Text(L"Macros", Indexed(L"Name", i), &s.MacroName[i]));
    rows.push_back(Text(L"Macros", Indexed(L"Script", i), &s.MacroScript[i]));
  }
  rows.insert(rows.end(), {
      Flag(L"Dvs", L"On", &s.DvsOn),
      Text(L"Dvs", L"Device", &s.DvsDevice),
      Int(L"Dvs", L"PairA", &s.PairA, 0, 7),
      Int(L"Dvs", L"PairB", &s.PairB, 0, 7),
      Flag(L"Dvs", L"Traktor", &s.Traktor),
      Flag(L"Dvs", L"FlipA", &s.FlipA),
      Flag(L"Dvs", L"FlipB", &s.FlipB),
      Flag(L"Remote", L"On", &s.RemoteOn),
      Text(L"Remote", L"Pin", &s.Pin),
      Int(L"Remote", L"Port", &s.RemotePort, 1024, 65000),
      Int(L"LiveVideo", L"Service", &s.Service, 0, kLiveVideoServices - 1),
      Text(L"LiveVideo", L"Url", &s.LiveVideoUrl),
  });
  // One sealed key per live video service, Key0 upward.
  for (int i = 0; i < kLiveVideoServices; ++i) rows.push_back(Secret(L"LiveVideo", Indexed(L"Key", i), &s.Key[i]));
  rows.insert(rows.end(), {
      Height(L"LiveVideo", L"Height", &s.LiveVideoHeight),
      Text(L"Mic", L"Device", &s.MicDevice),
      Percent(L"Mic", L"Gain", &s.MicGain),
      Flag(L"Mic", L"Duck", &s.MicDuck),
      Int(L"Mic", L"Fx", &s.MicFx, 0, 3),
      Int(L"Automix", L"Style", &s.AutomixStyle, 0, 3),
      Flag(L"Automix", L"Shuffle", &s.AutomixShuffle),
      Text(L"Midi", L"ClockOut", &s.ClockOut),
      Flag(L"Stems", L"Auto", &s.StemsAuto),
      Text(L"AI", L"Url", &s.AiUrl),
      Text(L"AI", L"Model", &s.AiModel),
      Text(L"Broadcast", L"Host", &s.Stream.Host),
      Int(L"Broadcast", L"Port", &s.Stream.Port, 1, 65534),
      Text(L"Broadcast", L"Mount", &s.Stream.Mount),
      Text(L"Broadcast", L"User", &s.Stream.User),
      Secret(L"Broadcast", L"Password", &s.Stream.Password),
      Int(L"Broadcast", L"Type", &s.Stream.Type, 0, 1),
      Int(L"Broadcast", L"Bitrate", &s.Stream.Bitrate, kNoMin, kNoMax),
      Text(L"Broadcast", L"Name", &s.Stream.Name),
      Int(L"Karaoke", L"Background", &s.Karaoke.Background, 0, 2),
      Text(L"Karaoke", L"BackgroundFile", &s.Karaoke.BackgroundFile),
      Int(L"Karaoke", L"Dim", &s.Karaoke.Dim, 0, 90),
      Flag(L"Karaoke", L"Blur", &s.Karaoke.Blur),
      Int(L"Karaoke", L"Palette", &s.Karaoke.Palette, 0, 4),
      Int(L"Karaoke", L"TextSize", &s.Karaoke.TextSize, 0, 2),
      Flag(L"Karaoke", L"Countdown", &s.Karaoke.Countdown),
      Flag(L"Karaoke", L"ShowNext", &s.Karaoke.ShowNext),
      Text(L"Karaoke", L"Message", &s.Karaoke.Message),
      Int(L"Karaoke", L"Vocals", &s.KaraokeVocals, 0, 2),
      Int(L"Karaoke", L"Guide", &s.Guide, 5, 40),
      Text(L"Karaoke", L"BreakList", &s.BreakList),
      Flag(L"Karaoke", L"Online", &s.KaraokeOnline),
      Flag(L"Updates", L"Check", &s.UpdatesCheck),
      Int64(L"Updates", L"Installed", &s.Installed),
      Int64(L"Updates", L"Dismissed", &s.Dismissed),
      Int64(L"Updates", L"Pending", &s.Pending),
      Int64(L"Updates", L"PendingBuild", &s.PendingBuild),
  });
  return rows;
}

// The keptSecrets key of a row, e.g. "Broadcast/Password".
std::wstring SecretName(const SettingRow& row) { return std::wstring(row.section) + L"/" + row.key; }

// Whole percent rounded to nearest: 0.456 gives 46. NaN or infinity gives 0.
int32_t PercentOf(float value) {
  if (!std::isfinite(value)) return 0;
  // Keeps lround defined for absurd values; load clamps to 0..100 in any case.
  return static_cast<int32_t>(std::lround(std::clamp(double(value) * kPercentMax, -1e9, 1e9)));
}

// Reads one key into its field with the field's current value as the default.
void ReadRow(const IniDocument& ini, const SettingRow& row) {
  // Each kind falls back to the field's current value when the key is missing, except Secret and
  // Int64, which fall back to empty and "0".
  switch (row.kind) {
    case Kind::Int: {
      // The stored value is clamped, e.g. MixLen 99 gives 60.
      int32_t* f = std::get<int32_t*>(row.field);
      *f = std::clamp(IniInt(ini, row.section, row.key, *f), row.lo, row.hi);
      break;
    }
    case Kind::Bool: {
      // Any nonzero integer counts as true, so "2" reads as on.
      bool* f = std::get<bool*>(row.field);
      *f = IniInt(ini, row.section, row.key, *f ? 1 : 0) != 0;
      break;
    }
    case Kind::Text: {
      std::wstring* f = std::get<std::wstring*>(row.field);
      *f = IniString(ini, row.section, row.key, *f);
      break;
    }
    case Kind::Secret: {
      // A missing key leaves the field empty. A stored value that UnprotectSecret cannot open
      // leaves it empty too, and that value is logged and remembered as it was read.
      std::wstring stored = IniString(ini, row.section, row.key, L"");
      std::wstring& field = *std::get<std::wstring*>(row.field);
      field = stored.empty() ? std::wstring() : UnprotectSecret(stored);
      if (!stored.empty() && field.empty()) {
        // An empty damage text means the key file itself looks sound, so the log names another
        // sealing key as the likely cause.
        const std::wstring why = SecretKeyDamage();
        WriteLog(L"Couldn't open the stored [{}] {} with {} ({}); it is kept as stored until a new one is typed",
                 row.section, row.key, SecretKeyPath(), why.empty() ? L"it was sealed with another key" : why);
        keptSecrets[SecretName(row)] = stored;
      }
      break;
    }
    case Kind::Percent: {
      // The default passes through PercentOf, and the read value is clamped before scaling: 150
      // gives 1.0, 45 gives 0.45.
      float* f = std::get<float*>(row.field);
      *f = float(std::clamp(IniInt(ini, row.section, row.key, PercentOf(*f)), 0, kPercentMax)) / kPercentMax;
      break;
    }
    // Unlike Int rows, no clamp applies; the threshold alone picks one of the two heights.
    case Kind::Height: {
      int32_t* f = std::get<int32_t*>(row.field);
      *f = IniInt(ini, row.section, row.key, *f) >= kHeightHd ? kHeightHd : kHeightSd;
      break;
    }
    // Read as text so the value is not limited to 32 bits; the field's earlier value is not the
    // default.
    case Kind::Int64:
      *std::get<int64_t*>(row.field) = LeadingInteger(IniString(ini, row.section, row.key, L"0"));
      break;
  }
}

// The text a field is stored as. A secret that could not be opened is written as it was read
// until a new value is typed and sealed.
std::wstring RowText(const SettingRow& row) {
  // The inverse of ReadRow, kind by kind.
  switch (row.kind) {
    case Kind::Int:
    case Kind::Height:
      return fmt::format(L"{}", *std::get<int32_t*>(row.field));
    case Kind::Bool:
      return *std::get<bool*>(row.field) ? L"1" : L"0";
    case Kind::Text:
      return *std::get<std::wstring*>(row.field);
    // With nothing kept, the current value is sealed, and an empty one stays empty. With a kept
    // entry and still no value, or a seal that failed, the kept text is written back. A newly
    // typed value is sealed and drops the entry, so later saves no longer use it.
    case Kind::Secret: {
      const auto kept = keptSecrets.find(SecretName(row));
      const std::wstring& value = *std::get<std::wstring*>(row.field);
      std::wstring sealed = value.empty() ? std::wstring() : ProtectSecret(value);
      if (kept == keptSecrets.end()) return sealed;
      if (sealed.empty()) return kept->second;
      keptSecrets.erase(kept);
      return sealed;
    }
    case Kind::Percent:
      return fmt::format(L"{}", PercentOf(*std::get<float*>(row.field)));
    case Kind::Int64:
      return fmt::format(L"{}", *std::get<int64_t*>(row.field));
  }
  // Reached by no listed kind; it only gives the function a return on every path.
  return {};
}

// System random bytes are preferred and std::random_device is the fallback. Example: r = 12345
// gives 12345 % 9000 = 3345, plus 1000 = 4345.
std::wstring NewRemotePin() {
  uint32_t r = 0;
  if (!SystemRandomBytes(&r, sizeof r)) r = std::random_device{}();
  return fmt::format(L"{}", r % kPinSpan + kPinBase);
}

}  // namespace

// A fresh array on each call, filled from the built-in table.
std::array<std::wstring, kMacroSlots> SettingsRecord::BuiltinMacroNames() {
  std::array<std::wstring, kMacroSlots> names;
  for (int i = 0; i < kMacroSlots; ++i) names[i] = kBuiltinMacros[i].name;
  return names;
}

// Same as the names, for the scripts of the same slots.
std::array<std::wstring, kMacroSlots> SettingsRecord::BuiltinMacroScripts() {
  std::array<std::wstring, kMacroSlots> scripts;
  for (int i = 0; i < kMacroSlots; ++i) scripts[i] = kBuiltinMacros[i].script;
  return scripts;
}

// AppDataDir makes the folder on each call, so asking for this path also creates the folder.
std::wstring SettingsPath() { return JoinPath(AppDataDir(), L"settings.ini"); }

// Filled in by other parts; every hook is checked for null before it is used.
SettingsFileHookSet SettingsFileHooks;

void ReadSettings() {
  const std::wstring path = SettingsPath();
  std::string bytes;
  // Reading stops at kIniMaxBytes; only a missing file counts as a first run, not an unreadable
  // one.
  const ReadStatus status = ReadBytes(path, &bytes, kIniMaxBytes);
  const bool firstRun = status == ReadStatus::Missing;
  settingsNotSaved = UiText();
  // The defaults apply, and the user is told that saving will not happen. PlanWrite, asked to
  // refuse the target, may replace `why` with a more exact cause.
  if (status == ReadStatus::Unreadable) {
    WriteLog(L"Couldn't read {}; the default settings apply", path);
    WritePlan plan;
    std::wstring why = L"it couldn't be read";
    PlanWrite(path, SpecialTarget::Refuse, &plan, &why);
    settingsNotSaved = UiFormat(L"Your settings won't be saved this time: {} ({})", path, FailureCause(why));
  }
  // Only a file read whole is parsed; a missing or unreadable one gives an empty document, so
  // every row keeps its default.
  const IniDocument ini = status == ReadStatus::Ok ? ParseIni(bytes) : IniDocument{};
  // Cleared before the rows are read, so only secrets of this load are kept back.
  keptSecrets.clear();
  // The mode is logged in octal, e.g. 644.
  if (unsigned mode = 0; SecretKeyExposed(&mode))
    WriteLog(L"The key that seals stored passwords, {}, can be read by other users (mode {:o}); make it 600",
             SecretKeyPath(), mode);

  // Folders are loaded from the same document before the record's rows.
  if (SettingsFileHooks.loadFolders) SettingsFileHooks.loadFolders(ini);
  SettingsRecord loaded;
  // Off the first run the default is 0, which a missing Language key leaves in place.
  loaded.Language = firstRun && SettingsFileHooks.firstRunLanguage ? SettingsFileHooks.firstRunLanguage() : 0;
  // The older yes/no MP3 key is the default of the format choice that replaced it.
  loaded.RecordFormat = IniInt(ini, L"Options", L"RecordMp3", loaded.RecordFormat);
  // Settings changes only after every row has been read into the local record.
  for (const SettingRow& row : SettingRows(loaded)) ReadRow(ini, row);
  // The check counts characters, not digits; a missing PIN also gets a new one, which lives only
  // in memory until the next save.
  if (loaded.Pin.size() != kPinLength) loaded.Pin = NewRemotePin();
  Settings = std::move(loaded);
}

UiText SettingsNotSaved() { return settingsNotSaved; }

// The row is found by the field's address, so the argument must be the member of Settings itself,
// not a copy; a field that holds text is never unopened.
bool SecretNotOpened(const std::wstring& field) {
  if (!field.empty()) return false;
  for (const SettingRow& row : SettingRows(Settings))
    if (row.kind == Kind::Secret && std::get<std::wstring*>(row.field) == &field)
      return keptSecrets.contains(SecretName(row));
  return false;
}

namespace {
// UpdateIniFile reads the existing file, applies this change and writes it; its result tells an
// unreadable file from a failed write.
IniUpdate WriteSettingsFile(const std::wstring& path, std::wstring* error) {
  // Other parts keep sections of their own in this file; they are read first and kept.
  return UpdateIniFile(path, [](IniDocument* ini) {
    if (SettingsFileHooks.storeFolders) SettingsFileHooks.storeFolders(ini);
    for (const SettingRow& row : SettingRows(Settings)) IniSet(ini, row.section, row.key, RowText(row));
    // Removed after RecordFormat is written, so the old key serves once as a default and is gone
    // after the next save.
    IniErase(ini, L"Options", L"RecordMp3");
  }, error, true);
}
}  // namespace

// Only a failed write counts as failure here; an unreadable file, which SaveSettings reports,
// passes.
bool WriteSettingsNow(std::wstring* error) {
  return WriteSettingsFile(SettingsPath(), error) != IniUpdate::WriteFailed;
}

bool SaveSettings() {
  // Test runs never touch the file and report success.
  if (TestMode) return true;
  const std::wstring path = SettingsPath();
  std::wstring error;
  const IniUpdate result = WriteSettingsFile(path, &error);
  // The unreadable file is left as it is, and the failure is still recorded in the registry.
  if (result == IniUpdate::Unreadable) {
    WriteLog(L"Couldn't read {} before saving; the settings were not saved", path);
    const std::wstring why = L"it couldn't be read, so it is left as it is";
    NoteFailedWrite(path, why);
    if (settingsNotSaved.empty()) ShowStatus(WriteFailedText(path, why));  // else said at start
    return false;
  }
  // The retry rewrites Settings as they are when it runs, not as they were now; the path is
  // captured by value.
  if (result == IniUpdate::WriteFailed) {
    // Retried as the settings are then; a file that became unreadable meanwhile is left alone.
    KeepUnsaved(path, [path](std::wstring* why) { return WriteSettingsFile(path, why) != IniUpdate::WriteFailed; },
                error);
    WriteLog(L"Couldn't save the settings to {} ({})", path, error);
    NoteFailedWrite(path, error);
    ShowStatus(WriteFailedText(path, error));
    return false;
  }
  // Drops any pending retry for this file, since it now holds the current settings.
  ForgetUnsaved(path);
  return true;
}

// The UTF-8 plaintext is wiped once sealed. Any failure gives empty text, which RowText treats as
// nothing to store, or as a reason to write back the kept text.
std::wstring ProtectSecret(const std::wstring& text) {
  if (text.empty()) return {};
  std::string plain = WideToUtf8(text);
  std::string blob;
  std::wstring error;
  const bool sealed = SealForUser(plain, &blob, &error);
  WipeBytes(&plain);
  if (!sealed) {
    WriteLog(L"Couldn't protect a secret ({})", error);
    return {};
  }
  return HexEncode(blob);
}

// Any decode or open failure gives empty text, which ReadRow takes as a secret not opened.
std::wstring UnprotectSecret(const std::wstring& hex) {
  if (hex.size() < 2) return {};
  // Whole pairs only: a last odd digit is ignored.
  std::string blob;
  // e.g. 7 digits decode as the first 6.
  if (!HexDecode(std::wstring_view(hex).substr(0, hex.size() / 2 * 2), &blob)) return {};
  std::string plain;
  if (!OpenForUser(blob, &plain)) return {};
  // Only the UTF-8 copy is wiped; the returned wide string is not.
  std::wstring text = Utf8ToWide(plain);
  WipeBytes(&plain);
  return text;
}
