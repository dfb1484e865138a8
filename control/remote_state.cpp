/*
 * Builds the JSON state document the phone remote serves and turns phone commands into control
 * events. BuildRemoteState, run from the idle frame, releases holds of phones gone quiet, starts
 * or stops the state timer while a phone polls, and renews the document at most every 200 ms;
 * RemoteStateTimerTick renews it between frames. DispatchRemoteCommand converts each command with
 * RemoteControlSteps, records a press left without its release in Holds and applies every step.
 */
#include "control/remote_state.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>

#include "base/json.h"
#include "base/log.h"
#include "base/palette.h"
#include "base/text_parse.h"
#include "base/track_info.h"
#include "control/action_table.h"
#include "control/control_ids.h"
#include "engine/automix.h"
#include "engine/deck_snapshot.h"
#include "engine/deck_view.h"
#include "engine/engine.h"
#include "engine/mixer_controls.h"
#include "engine/sandbox.h"
#include "engine/side_slots.h"
#include "engine/sync.h"
#include "library/track_view.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/window.h"

namespace {

constexpr uint64_t kRenewEveryMs = 200;
// The timer's tick may come a little early; the frame's renewal then counts as its own.
constexpr uint64_t kTimerSlackMs = 40;
// A phone that asked within this is polling: its state is renewed by the timer.
constexpr uint64_t kPacedWhileAskedMs = 3000;
constexpr int kRowsBeforeSelection = 3;
constexpr int kLibraryRows = 8;
constexpr int kHotCueButtons = 8;

// Renewed stays false until the first renewal, so the first call renews whatever the clock reads.
uint64_t LastRenewalMs = 0;
bool Renewed = false;
bool Paced = false;  // the state timer runs

// A phone polls the state every 300 ms while its page shows; one silent this long has gone (closed,
// out of reach, asleep) and can no longer lift a finger from what it holds.
constexpr uint64_t kHoldLeaseMs = 2000;

// A control a phone pressed and has not released yet (CUE held down), and who holds it.
struct RemoteHold {
  uint16_t target;
  std::string client;
};
// At most one hold per control: every press or release edge drops that control's earlier hold
// before a new one is added.
std::vector<RemoteHold> Holds;

void AppendJsonString(std::string* out, std::wstring_view text) {
  std::wstring quoted;
  JsonWriteString(text, &quoted, JsonControls::kAsSpaces);
  out->append(WideToUtf8(quoted));
}

const char* Bool(bool value) { return value ? "true" : "false"; }

std::wstring MinutesSeconds(double seconds) {
  // Negative time shows as 0:00 and fractions are cut: 125.9 s gives "2:05".
  const int whole = static_cast<int>(std::max(seconds, 0.0));
  return fmt::format(L"{}:{:02}", whole / 60, whole % 60);
}

// One deck's object for the page: names, colour, time, remaining time, tempo, flags, fader level
// and one 0 or 1 per hot cue; a deck without a track gives empty strings and "0:00".
void AppendDeck(std::string* out, int deck) {
  const DeckSnapshot& shot = DeckSnapshots[deck];
  const DeckView& view = LiveDeckViews[deck];
  const Track* track = shot.track.get();
  out->append("{\"letter\":");
  AppendJsonString(out, DeckLetter(deck));
  out->append(",\"title\":");
  AppendJsonString(out, track ? std::wstring_view(track->title) : std::wstring_view());
  out->append(",\"artist\":");
  AppendJsonString(out, track ? std::wstring_view(track->artist) : std::wstring_view());
  out->append(",\"color\":");
  AppendJsonString(out, fmt::format(L"#{:06X}", DeckColour(deck) & 0xFFFFFF));
  double elapsed = 0.0, length = 0.0;
  if (track) {
    // A rate of 0 counts as 1 so the division stays finite; position 441000 at 44100 Hz shows
    // "0:10".
    const double rate = std::max(track->sampleRate, 1);
    elapsed = std::max(shot.position / rate, 0.0);
    length = static_cast<double>(track->frames) / rate;
  }
  out->append(",\"time\":");
  AppendJsonString(out, MinutesSeconds(elapsed));
  out->append(",\"remain\":");
  AppendJsonString(out, track ? L"-" + MinutesSeconds(std::max(length - elapsed, 0.0)) : std::wstring());
  out->append(",\"bpm\":");
  AppendJsonString(out, track ? BpmText(DeckBpm(deck), 1) : std::wstring());
  // The deck shows as synced when it follows the tempo or has sync lock on; the fader is clamped
  // to 0..1.
  fmt::format_to(std::back_inserter(*out), ",\"playing\":{},\"sync\":{},\"loop\":{},\"pfl\":{},\"vol\":{:.3f},\"hot\":[",
                 Bool(shot.playing), Bool(DeckInSync(deck) || view.syncLock),
                 Bool(shot.loopOn), Bool(view.headphoneCue), std::clamp(view.fader, 0.0f, 1.0f));
  for (int i = 0; i < kHotCueButtons; ++i) {
    if (i > 0) out->push_back(',');
    out->push_back(shot.hotCueStart[static_cast<size_t>(i)] >= 0.0 ? '1' : '0');
  }
  out->append("]}");
}

// Lists up to eight rows of the view, starting three above the selection, or at the top when
// nothing is selected or it is not in the view: a selection at row 10 gives rows 7 to 14. Near the
// end the window is not moved back, so fewer rows come.
void AppendLibraryRows(std::string* out) {
  int position = 0;
  if (Selection >= 0) {
    const auto found = std::find(ViewOrder.begin(), ViewOrder.end(), Selection);
    if (found != ViewOrder.end()) position = static_cast<int>(found - ViewOrder.begin());
  }
  const int first = std::max(position - kRowsBeforeSelection, 0);
  const int end = std::min(first + kLibraryRows, static_cast<int>(ViewOrder.size()));
  for (int row = first; row < end; ++row) {
    const int item = ViewOrder[static_cast<size_t>(row)];
    if (item < 0 || item >= static_cast<int>(ViewItems.size())) continue;
    const LibraryFile& file = ViewItems[static_cast<size_t>(item)];
    if (row > first) out->push_back(',');
    out->append("{\"title\":");
    AppendJsonString(out, file.artist.empty() ? file.title : file.title + L" \u2014 " + file.artist);
    fmt::format_to(std::back_inserter(*out), ",\"sel\":{}}}", Bool(item == Selection));
  }
}

// The action row and word a phone's word names; deck words are what follows "deck.<side>.".
const ActionRow* FindRemoteWord(bool deck, std::string_view word, const RemoteWord** found) {
  for (const ActionRow& row : ActionRows()) {
    if (row.deck != deck) continue;
    for (const RemoteWord& w : row.remote) {
      // A word followed by a number matches by prefix, so word "w" matches "w3"; other words must
      // match whole, and an empty word never matches.
      const bool match = w.n == kNumberFollowsWord ? !w.word.empty() && word.starts_with(w.word) : w.word == word;
      if (!w.word.empty() && match) return *found = &w, &row;
    }
  }
  return nullptr;
}

}  // namespace

std::string JsonEscape(std::wstring_view text) {
  std::string out;
  AppendJsonString(&out, text);
  return out;
}

std::string RemoteStateJson() {
  std::string out = "{\"decks\":[";
  for (int side = 0; side < 2; ++side) {
    if (side > 0) out.push_back(',');
    const int deck = std::clamp<int>(SideSlots[side], 0, kEngineDecks - 1);
    AppendDeck(&out, deck);
  }
  fmt::format_to(std::back_inserter(out), "],\"xf\":{:.3f},\"automix\":{},\"sandbox\":{},\"rec\":{},",
                 std::clamp(CrossfaderPosition, 0.0f, 1.0f), Bool(Automix.on), Bool(Sandbox.on),
                 Bool(Engine.recording.load()));
  const LocalTime now = NowLocal();
  out.append("\"clock\":");
  AppendJsonString(&out, fmt::format(L"{:02}:{:02}", now.hour, now.minute));
  out.append(",\"lib\":[");
  AppendLibraryRows(&out);
  out.append("]}");
  return out;
}

// A hold stays only while the server runs and its phone passed the PIN check within 2000 ms: seen
// at 10000, it is released at 12000. A phone never seen releases at once; each release is logged
// and sends the control a release event.
void ReleaseAbandonedRemoteHolds(uint64_t nowMs) {
  const bool running = IsRemoteServerRunning();
  std::erase_if(Holds, [&](const RemoteHold& hold) {
    const uint64_t seen = running ? RemotePhoneSeenMs(hold.client) : 0;
    if (seen != 0 && nowMs - seen < kHoldLeaseMs) return false;
    WriteLog(L"Remote: {} went quiet while holding control {}; released", Utf8ToWide(hold.client), hold.target);
    ApplyMappedControl(hold.target, ReleaseEvent());
    return true;
  });
}

namespace {

// Rebuilds the document only while the server runs and at least everyMs after the last renewal.
void RenewRemoteState(uint64_t now, uint64_t everyMs) {
  if (!IsRemoteServerRunning()) return;
  if (Renewed && now - LastRenewalMs < everyMs) return;
  Renewed = true;
  LastRenewalMs = now;
  SetRemoteState(RemoteStateJson());
}

// The idle frame comes only every 500 ms: while a phone polls, a timer of its own keeps the pace.
void PaceRemoteState(uint64_t now) {
  // Starts the 200 ms timer when some phone passed the PIN check within 3000 ms and stops it
  // otherwise; only a change of that touches the timer.
  const uint64_t asked = RemoteLatestPhoneMs();
  const bool wanted = IsRemoteServerRunning() && asked != 0 && now - asked < kPacedWhileAskedMs;
  if (wanted == Paced) return;
  Paced = wanted;
  if (wanted)
    SetWindowTimer(kRemoteStateTimer, kRenewEveryMs);
  else
    KillWindowTimer(kRemoteStateTimer);
}

}  // namespace

void BuildRemoteState() {
  const uint64_t now = MonotonicMs();
  ReleaseAbandonedRemoteHolds(now);
  PaceRemoteState(now);
  RenewRemoteState(now, kRenewEveryMs);
}

void RemoteStateTimerTick() {
  const uint64_t now = MonotonicMs();
  PaceRemoteState(now);
  // The tick accepts a gap of 160 ms: a tick 190 ms after the frame's renewal renews instead of
  // waiting a whole period more.
  RenewRemoteState(now, kRenewEveryMs - kTimerSlackMs);
}

// Turns a command name into control steps: "deck.<side>.<word>" addresses a side's control, with
// side "1" the right and any other the left, while other names address a global one; an unknown
// word gives no steps.
std::vector<RemoteControlStep> RemoteControlSteps(const RemoteCommand& command) {
  const std::string_view name = command.name;
  int32_t target = 0;
  bool edgeGiven = false;  // cue.down and cue.up carry their own edge
  ControlEvent event;
  const bool deck = name.starts_with("deck.") && name.size() >= 8;
  const std::string_view word = deck ? name.substr(7) : name;
  const RemoteWord* found = nullptr;
  const ActionRow* row = FindRemoteWord(deck, word, &found);
  if (!row) return {};
  int32_t n = found->n - 1;
  if (found->n == kNumberFollowsWord) {
    // Any number a phone sends lands on a button: 0, none or below gives the first, above the last.
    n = static_cast<int32_t>(std::clamp<int64_t>(LeadingInteger(word.substr(found->word.size())), 1, row->count)) - 1;
  }
  // The button's control counts from the row's first, before the side is applied: with a row
  // starting at 40 and eight buttons, number 3 gives 42 and number 99 gives 47.
  target = row->first + n;
  if (deck) target = DeckControl(name[5] == '1' ? kRightSide : kLeftSide, target);
  event.press = found->edge == RemoteEdge::kPress;
  event.release = found->edge == RemoteEdge::kRelease;
  edgeGiven = found->edge != RemoteEdge::kFromCommand;
  const auto id = static_cast<uint16_t>(target);
  event.delta = command.delta;
  // A value moves the control to the value clamped to 0..1 as a single step, whatever edge the
  // word sets.
  if (command.hasValue) {
    if (!std::isfinite(command.value)) return {};  // the server refuses these; nothing moves
    event.hasValue = true;
    event.value = std::clamp(command.value, 0.0f, 1.0f);
    return {{id, event}};
  }
  // A press whose word sets no edge becomes a tap: a press step, then a release step.
  if (command.press && !edgeGiven) {
    ControlEvent release;
    release.release = true;
    event.press = true;
    return {{id, event}, {id, release}};
  }
  return {{id, event}};
}

// Owns and frees the command; null is ignored.
void DispatchRemoteCommand(RemoteCommand* command) {
  const std::unique_ptr<RemoteCommand> owned(command);
  if (!owned) return;
  const std::vector<RemoteControlStep> steps = RemoteControlSteps(*owned);
  // Only a single step without a value can start or end a hold; a tap's two steps never hold.
  if (steps.size() == 1 && !steps[0].event.hasValue) {
    // A press without its release holds the control until the phone releases it or goes quiet.
    const ControlEvent& event = steps[0].event;
    const uint16_t target = steps[0].target;
    // Any edge from any phone drops the control's hold; a press alone then holds it for the
    // sender.
    if (event.press != event.release) std::erase_if(Holds, [&](const RemoteHold& h) { return h.target == target; });
    if (event.press && !event.release) Holds.push_back({target, owned->client});
  }
  for (const RemoteControlStep& step : steps) ApplyMappedControl(step.target, step.event);
}
