/*
 * Saves and restores which track sits on each deck and how far into it, as the "Session" section
 * of the settings file. CurrentSessionDecks copies paths and positions out of the engine under its
 * lock, StoreSession writes them as per-deck keys, and SaveSession runs that through
 * UpdateIniFile, queuing a retry alongside the settings when the write fails. LoadSession reads
 * the keys back for the decks in use and loads each file that still exists, with its seek recorded
 * first.
 */
#include "app/session.h"

#include <cmath>
#include <cwchar>
#include <mutex>

#include <fmt/xchar.h>

#include "base/log.h"
#include "base/settings.h"
#include "base/text_parse.h"
#include "base/unsaved_files.h"
#include "engine/deck_commands.h"
#include "engine/engine.h"
#include "engine/side_slots.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace {

constexpr wchar_t kSection[] = L"Session";

// The letter is 'A' plus the deck index: deck 0 gives "DeckAPath", deck 2 "DeckCPath".
std::wstring PathKey(int deck) { return fmt::format(L"Deck{}Path", static_cast<wchar_t>(L'A' + deck)); }
std::wstring PosKey(int deck) { return fmt::format(L"Deck{}Pos", static_cast<wchar_t>(L'A' + deck)); }

}  // namespace

void StoreSession(IniDocument* ini, const std::array<SessionDeck, kEngineDecks>& decks) {
  for (int deck = 0; deck < kEngineDecks; ++deck) {
    const SessionDeck& d = decks[deck];
    IniSet(ini, kSection, PathKey(deck), d.path);
    // An empty deck stores 0 whatever position it had; a loaded one is written in fixed-point
    // form, e.g. 12.5 as "12.500000".
    IniSet(ini, kSection, PosKey(deck), fmt::format(L"{:f}", d.path.empty() ? 0.0 : d.seconds));
  }
}

std::vector<SessionDeck> ReadSession(const IniDocument& ini, int count) {
  std::vector<SessionDeck> decks;
  for (int deck = 0; deck < count && deck < kEngineDecks; ++deck) {
    SessionDeck d;
    d.path = IniString(ini, kSection, PathKey(deck), L"");
    // A missing position key is read as the text "0".
    d.seconds = LeadingCNumber(IniString(ini, kSection, PosKey(deck), L"0"));
    decks.push_back(std::move(d));
  }
  return decks;
}

std::array<SessionDeck, kEngineDecks> CurrentSessionDecks() {
  std::array<SessionDeck, kEngineDecks> decks;
  std::array<TrackPtr, kEngineDecks> tracks;  // released after the lock
  {
    std::lock_guard<RealtimeMutex> lock(Engine.lock);
    for (int deck = 0; deck < kEngineDecks; ++deck) {
      const DeckState& state = Engine.decks[deck];
      tracks[deck] = state.track;
      if (!state.track) continue;
      decks[deck].path = state.track->path;
      // The position is in samples, so 441000 at 44100 Hz gives 10 seconds; a zero sample rate
      // leaves seconds as constructed.
      if (state.track->sampleRate > 0) decks[deck].seconds = state.position / state.track->sampleRate;
    }
  }
  return decks;
}

namespace {
IniUpdate WriteSession(const std::wstring& path, std::wstring* error) {
  const auto decks = CurrentSessionDecks();
  return UpdateIniFile(path, [&](IniDocument* ini) { StoreSession(ini, decks); }, error);
}
}  // namespace

bool SaveSession() {
  const std::wstring path = SettingsPath();
  std::wstring error;
  const IniUpdate result = WriteSession(path, &error);
  // Only a log line here: unlike a failed write, no retry is queued.
  if (result == IniUpdate::Unreadable) {
    WriteLog(L"Couldn't read {} before saving the session; the session was not saved", path);
    return false;
  }
  if (result == IniUpdate::WriteFailed) {
    WriteLog(L"Couldn't save the session to {} ({})", path, error);
    // Kept with the settings, which share the file and may be waiting for the same retry.
    KeepUnsaved(path, [path](std::wstring* why) {
      // The retry succeeds when the settings write succeeds and the session write does not fail;
      // an Unreadable result counts as success here.
      return WriteSettingsNow(why) && WriteSession(path, why) != IniUpdate::WriteFailed;
    }, error);
    return false;
  }
  return true;
}

void LoadSession() {
  std::string bytes;
  // A file that cannot be read gives an empty document, so every path reads empty and no deck is
  // loaded.
  const IniDocument ini = ReadBytes(SettingsPath(), &bytes, kIniMaxBytes) == ReadStatus::Ok ? ParseIni(bytes)
                                                                                            : IniDocument{};
  const std::vector<SessionDeck> decks = ReadSession(ini, DecksInUse());
  for (int deck = 0; deck < static_cast<int>(decks.size()); ++deck) {
    const SessionDeck& d = decks[deck];
    if (d.path.empty() || !FileExists(d.path)) continue;
    // The seek is recorded before the load starts.
    SetPendingSeek(deck, d.seconds);
    LoadTrack(deck, d.path);
  }
}
