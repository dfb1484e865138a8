/*
 * Runs a singer's turn on a deck in a fixed order of calls. KaraokeSing picks a free deck, fills
 * Stage and starts the load, and KaraokeDeckLoaded ends the setup with the song's stored key.
 * KaraokeGo starts playback and glides the crossfader to that deck. KaraokeStageWatch is polled to
 * follow the deck. It drops the stage when another track is loaded, copies key changes back to the
 * queue and reapplies the vocals setting. It also notices a start or the end, and holds break
 * music that is playing out of earshot. KaraokeSongDone marks the song sung, resumes break music
 * and names the next singer. Deck state is read as a snapshot under the engine lock.
 */
#include "karaoke/karaoke_show.h"

#include <algorithm>
#include <mutex>

#include "base/settings.h"
#include "base/status_message.h"
#include "engine/deck_commands.h"
#include "engine/deck_view.h"
#include "engine/engine.h"
#include "engine/mixer_controls.h"
#include "engine/side_slots.h"
#include "engine/stem_controls.h"
#include "engine/stems.h"
#include "engine/transport.h"
#include "karaoke/karaoke_rotation.h"
#include "karaoke/tap_sync.h"
#include "library/now_playing.h"
#include "platform/clock.h"
#include "platform/folders.h"
#include "platform/paths.h"

namespace {

constexpr int32_t kXfLeft = 0, kXfThrough = 1;
constexpr float kPercent = 100.0f;

bool AtEnd(const ShowDeck& deck) {
  // A deck with no track is never at its end. Otherwise, within kEndFrames of the last frame
  // counts as the end.
  return deck.track && deck.position >= static_cast<double>(deck.track->frames) - kEndFrames;
}

// Gives null for indexes that no longer name a song, for example after the current song was
// removed. The pointer is into Rotation, so it is used at once and not kept.
KaraokeSong* CurrentSong() {
  const int32_t singer = Stage.currentSinger, song = Stage.currentSong;
  if (singer < 0 || static_cast<size_t>(singer) >= Rotation.singers.size()) return nullptr;
  std::vector<KaraokeSong>& songs = Rotation.singers[static_cast<size_t>(singer)].songs;
  if (song < 0 || static_cast<size_t>(song) >= songs.size()) return nullptr;
  return &songs[static_cast<size_t>(song)];
}

// An invalid candidate, such as a stageDeck of -1, is skipped. So are decks that are loading,
// playing or holding break music.
bool FreeForSong(int deck) {
  if (!ValidDeck(deck) || LiveDeckViews[deck].loading) return false;
  if (BreakMusic.on && BreakMusic.deck == deck) return false;
  return !ReadShowDeck(deck).playing;
}

// The stage deck gets back the stem preset it had before the stage: an ordinary track after it
// must not play without its voice.
void RestoreStagePreset() {
  if (ValidDeck(Stage.stageDeck) && Stage.presetBefore >= 0)
    LiveDeckViews[Stage.stageDeck].stemPreset = static_cast<uint32_t>(Stage.presetBefore);
  Stage.presetBefore = -1;
}

void ApplyVocals(int deck) {
  const int32_t vocals = Settings.KaraokeVocals;
  DeckView& view = LiveDeckViews[deck];
  // Only the first change is remembered, so reapplying the setting never records the stage's own
  // preset as the one to restore.
  if (Stage.presetBefore < 0) Stage.presetBefore = view.stemPreset;
  // Guide mode also plays the instrumental preset. The voice is then mixed back at the gain
  // KaraokeGuideGain gives.
  view.stemPreset = vocals == kVocalsOn ? kStemPresetNone : kStemPresetInstrumental;
  Stage.appliedVocals = vocals;
  // Every load counts a job (the old one is cancelled), so "never tried" is no error kept since
  // the load: a failed separation is not started again every frame.
  if (vocals != kVocalsOn && !view.stemsReady && !view.stemsRunning && view.stemMessage.empty() &&
      StemModelsPresent(nullptr))
    StartStemSeparation(deck);
}

}  // namespace

ShowDeck ReadShowDeck(int deck) {
  ShowDeck shot;
  // An invalid deck gives a default ShowDeck without taking the lock.
  if (!ValidDeck(deck)) return shot;
  std::lock_guard<RealtimeMutex> lock(Engine.lock);
  const DeckState& state = DeckStateOf(deck);
  shot.track = state.track;
  shot.position = state.position;
  shot.playing = state.playing;
  return shot;
}

bool SomeoneSinging() {
  // KaraokeSingingDeck below does not require the deck to be playing. This one does, so a paused
  // song does not block the next SING.
  return ValidDeck(Stage.stageDeck) && Stage.singing && !Stage.ended && ReadShowDeck(Stage.stageDeck).playing;
}

int32_t KaraokeSingingDeck() { return ValidDeck(Stage.stageDeck) && Stage.singing && !Stage.ended ? Stage.stageDeck : -1; }

float KaraokeGuideGain(int deck) {
  if (deck != Stage.stageDeck || Settings.KaraokeVocals != kVocalsGuide) return -1.0f;
  // Example: Guide 30 gives 0.3. The -1 means the deck gets no guide gain at all.
  return static_cast<float>(Settings.Guide) / kPercent;
}

void KaraokeSing(int32_t singer) {
  if (singer < 0 || static_cast<size_t>(singer) >= Rotation.singers.size()) return;
  const KaraokeSinger& who = Rotation.singers[static_cast<size_t>(singer)];
  const int32_t song = FirstUnsungSong(singer);
  if (song < 0) {
    ShowStatus(UiFormat(L"{} has no songs waiting — drag one onto their name", who.name));
    return;
  }
  if (SomeoneSinging()) {
    ShowStatus(L"Someone's still singing — press END first");
    return;
  }
  const KaraokeSong& next = who.songs[static_cast<size_t>(song)];
  if (!FileExists(next.path)) {
    ShowStatus(UiFormat(L"Can't find “{}” — has it been moved?", next.title));
    return;
  }
  int deck = -1;
  // The deck already on stage is tried first, then the left and right side slots.
  for (int candidate : {Stage.stageDeck, SideSlots[kLeftSide], SideSlots[kRightSide]})
    if (FreeForSong(candidate)) {
      deck = candidate;
      break;
    }
  if (deck < 0) {
    ShowStatus(UiFormat(L"Pause a deck for {}'s song", who.name));
    return;
  }
  const std::wstring path = next.path, title = next.title, name = who.name;
  // A stage that follows on the same deck keeps what the deck had before the first.
  const int64_t presetBefore = Stage.stageDeck == deck ? Stage.presetBefore : -1;
  // This must run before Stage is replaced, because it restores through the old stageDeck and
  // presetBefore.
  if (Stage.stageDeck != deck) RestoreStagePreset();
  Stage = KaraokeStage{.stageDeck = deck, .stageSongPath = path, .currentSinger = singer, .currentSong = song,
                       .settingUp = true, .singing = false, .ended = false, .appliedVocals = -1,
                       .presetBefore = presetBefore};
  if (TapSyncDeck == deck) StopTapSync();
  // The turn marker moves and is saved before the load. A failed load does not move it back.
  Rotation.onstage = singer;
  SaveKaraokeQueue();
  if (!LoadTrack(deck, path)) {
    // The load said why (sandbox, no thread); no completion will come, so nothing is on stage.
    Stage.settingUp = false;
    RestoreStagePreset();
    Stage.stageDeck = -1;
    return;
  }
  ShowStatus(UiFormat(L"{} is up: {} on deck {} — GO when they're ready", name, title, DeckLetter(deck)));
}

void KaraokeDeckLoaded(int deck, bool loaded) {
  if (deck != Stage.stageDeck || !Stage.settingUp) return;
  Stage.settingUp = false;
  if (!loaded) {
    RestoreStagePreset();
    Stage.stageDeck = -1;
    return;
  }
  // A stored key is applied only once the load has finished. Setting it earlier would be
  // overwritten by the load.
  if (const KaraokeSong* song = CurrentSong()) LiveDeckViews[deck].keyShift = song->keyShift;
  // Resetting this makes the next KaraokeStageWatch apply the vocals setting to the new track.
  Stage.appliedVocals = -1;
}

void KaraokeGo() {
  const int deck = Stage.stageDeck;
  // GO does nothing while the load is running or when the deck has no track.
  if (!ValidDeck(deck) || Stage.settingUp) return;
  const ShowDeck shot = ReadShowDeck(deck);
  if (!shot.track) return;
  if (!shot.playing) PlayPause(deck);
  Stage.singing = true;
  Stage.ended = false;
  GlideToDeck(deck);
}

void KaraokeSongDone(bool finished) {
  // Pauses a deck that is still playing, so END stops the song. At the natural end the deck has
  // already stopped.
  if (ValidDeck(Stage.stageDeck) && ReadShowDeck(Stage.stageDeck).playing) PlayPause(Stage.stageDeck);
  if (KaraokeSong* song = CurrentSong()) {
    song->sung = true;
    SaveKaraokeQueue();
  }
  Stage.singing = false;
  Stage.ended = true;
  if (BreakMusic.on) {
    BreakMusic.held = false;
    StartBreakMusic();
  }
  // The marker is the singer who just sang, so the walk puts them last.
  const int32_t next = KaraokeNextSinger(Rotation.onstage);
  if (next < 0) {
    ShowStatus(finished ? L"Song finished" : L"Song ended");
    return;
  }
  const wchar_t* lead = finished ? L"Song finished — up next: " : L"Song ended — up next: ";
  ShowStatus(UiFormat(L"{}{}", UiText(lead), Rotation.singers[static_cast<size_t>(next)].name));
}

void KaraokeStageWatch() {
  const int deck = Stage.stageDeck;
  if (!ValidDeck(deck) || Stage.settingUp) return;
  const ShowDeck shot = ReadShowDeck(deck);
  // Another track on the stage deck means the stage is over. The deck's own preset comes back and
  // nothing counts as singing.
  if (!shot.track || !SamePath(shot.track->path, Stage.stageSongPath)) {
    RestoreStagePreset();
    Stage.stageDeck = -1;
    Stage.singing = false;
    return;
  }
  // The song's key is whatever key the deck plays it in, however it was changed: the deck's own
  // KEY buttons and reset, the KEYS pads, key match, a controller, the remote or a macro.
  if (KaraokeSong* song = CurrentSong(); song && song->keyShift != LiveDeckViews[deck].keyShift) {
    song->keyShift = LiveDeckViews[deck].keyShift;
    SaveKaraokeQueue();
  }
  // The vocals setting is reapplied whenever it changed, or after a load reset appliedVocals to
  // -1.
  if (Settings.KaraokeVocals != Stage.appliedVocals) ApplyVocals(deck);
  const bool atEnd = AtEnd(shot);
  // Playing away from the end, with no song running or after one ended, counts as a new start.
  // This covers a deck started by hand.
  if (shot.playing && !atEnd && (!Stage.singing || Stage.ended)) {
    Stage.singing = true;
    Stage.ended = false;
  } else if (Stage.singing && !Stage.ended && !shot.playing && atEnd) {
    KaraokeSongDone(true);
    return;
  }
  const int breakDeck = BreakMusic.deck;
  // While someone sings, break music that is still playing but cannot be heard is paused and
  // marked held. KaraokeSongDone then restarts it.
  if (Stage.singing && !Stage.ended && BreakMusic.on && !BreakMusic.held && !XfGlide.active && ValidDeck(breakDeck) &&
      breakDeck != deck && ReadShowDeck(breakDeck).playing && !IsDeckAudible(breakDeck)) {
    PlayPause(breakDeck);
    BreakMusic.held = true;
  }
}

void KaraokeKeyShift(int deck, int32_t delta) {
  if (!ValidDeck(deck)) return;
  DeckView& view = LiveDeckViews[deck];
  // A stored key beyond ±6 is kept, and a press never moves against its direction.
  const int32_t k = view.keyShift;
  // The range widens to include the current key. Example, with a limit of 6: a key of 9 plus 1
  // stays 9, and 9 minus 1 gives 8. A key of 3 plus 5 stops at 6.
  view.keyShift = std::clamp(k + delta, std::min(-kStageKeyLimit, k), std::max(kStageKeyLimit, k));
  // Only the stage deck's song takes the new key. Other decks just shift.
  if (deck != Stage.stageDeck) return;
  if (KaraokeSong* song = CurrentSong()) {
    song->keyShift = view.keyShift;
    SaveKaraokeQueue();
  }
}

void GlideToDeck(int deck) {
  if (!ValidDeck(deck)) return;
  const DeckView& view = LiveDeckViews[deck];
  // Without an explicit assignment, even decks take the left side and odd decks the other.
  const int32_t side = view.xfAssignSet ? view.xfAssign : (deck % 2 == 0 ? kXfLeft : 2);
  if (side == kXfThrough) return;
  float target = side == kXfLeft ? 0.0f : 1.0f;
  // Reversing the crossfader swaps which end of the fader is the target.
  if (Settings.XfReverse) target = 1.0f - target;
  StartCrossfaderGlide(target, MonotonicSeconds());
}
