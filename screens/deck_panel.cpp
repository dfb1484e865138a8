/*
 * Lays out and draws one deck's panel in an immediate-mode UI: a header with the deck badge, cover
 * art, title, artist, rating stars, times, BPM and key, then an overview strip, a table-driven row
 * of tool buttons, pitch fader, jog, pads, transport buttons and loop controls. The
 * LayOutDeckPanel family turns the panel rectangle into one rectangle per part, and DrawDeck hands
 * each rectangle to its part's draw function in a fixed order. Each draw call reads the deck's
 * DeckSnapshots and LiveDeckViews entries and handles a button's click right there, calling engine
 * actions during the frame. Even decks put the pitch-and-jog column on the left, odd decks mirror
 * it to the right.
 */
#include "screens/deck_panel.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "base/musical_keys.h"
#include "base/settings.h"
#include "base/track_info.h"
#include "control/action_table.h"
#include "control/midi_learn.h"
#include "engine/control_input.h"
#include "engine/deck_snapshot.h"
#include "engine/deck_view.h"
#include "engine/grid_edits.h"
#include "engine/jog_loops.h"
#include "engine/side_slots.h"
#include "engine/sync.h"
#include "engine/transport.h"
#include "engine/undo.h"
#include "library/track_view.h"
#include "screens/browser_screen.h"
#include "screens/cover_art.h"
#include "screens/deck_menus.h"
#include "screens/grid_editor.h"
#include "screens/layout.h"
#include "screens/main_screen.h"
#include "screens/overview.h"
#include "screens/pads.h"
#include "screens/pitch_jog.h"
#include "ui/frame_driver.h"
#include "ui/glow.h"
#include "ui/language.h"
#include "ui/modal.h"
#include "ui/status_line.h"
#include "ui/widgets.h"

namespace {

// ---- panel layout ----
constexpr float kPanelRadiusDip = 8.0f;
constexpr float kInsetDip = 10, kTintHeightDip = 70, kAccentInsetDip = 14;
constexpr float kHeaderTopDip = 10, kHeaderHeightDip = 42;
constexpr float kOverviewTopDip = 58, kOverviewHeightDip = 36;
constexpr float kToolsTopDip = 100, kToolsHeightDip = 24;
// 134 is the tool row's top (100) plus its height (24) plus a 10 dip gap, so the main area starts
// just below the tools.
constexpr float kMainTopDip = 134, kBottomRowFromEndDip = 50, kBottomRowHeightDip = 40, kMainGapDip = 10;
constexpr float kJogPerformanceDip = 300, kJogDefaultDip = 176;
// kJogColumnExtraDip is the pitch fader's width (44) plus the gap between fader and jog (10), so a
// column is the jog's diameter plus 54.
constexpr float kJogColumnExtraDip = 54, kPitchWidthDip = 44, kPadsGapDip = 14, kPitchFromJogDip = 10;
// The pad section keeps room for its tabs' short labels and a whole effect name beside the jog;
// on a narrow panel the jog gives way, down to kMinJogDip.
constexpr float kMinPadsDip = 232, kMinJogDip = 96;

// ---- header ----
constexpr float kBadgeDip = 32, kBadgeTopDip = 5, kBadgeRadius = 6;
const Color kBadgeText = ColorOf(0x06070A);
constexpr float kSwitchXDip = 36, kSwitchYDip = 9, kSwitchW = 22, kSwitchH = 24;
constexpr float kTextWithSwitchDip = 66, kTextPlainDip = 42;
constexpr float kArtDip = 36, kArtRadiusDip = 4, kArtColumnShiftDip = 44;  // the cover left of the title
constexpr float kNumbersWidthDip = 240;
constexpr float kHintSize = 12, kHintWrappedSize = 10.5f, kHintWrappedLineDip = 13;
constexpr int kHintWrappedLines = 2;
constexpr float kProgressMaxDip = 220;
constexpr int kStars = 5;
constexpr float kStarW = 13, kStarH = 18, kStarRowDip = kStars * kStarW + 1;  // 66
constexpr float kTimeColumnFromRightDip = 230, kTimeColumnW = 118;
// The remaining time's text (right-aligned in its column) is at most this wide for tracks under an
// hour; the stars sit just left of it so the artist gets the rest of the line.
constexpr float kRemainTextDip = 60, kStarGapDip = 8, kArtistGapDip = 6;
// The remaining time blinks red in the last 30 seconds of a playing track, switching with BlinkLit
// on a 400 ms period.
constexpr double kBlinkSeconds = 30;
constexpr uint64_t kBlinkPeriodMs = 400;
constexpr float kBpmBoxW = 100, kKeyLineW = 130;

// ---- tools ----
constexpr float kToolGapDip = 4, kToolFont = 10, kMinToolFont = 7.5f;
// ShiftKey clamps the deck's keyShift to -6..6; pressing + at 6 leaves it at 6.
constexpr int32_t kKeyShiftLimit = 6;
// MEM lights while the position is within 0.02 s of any stored memory cue.
constexpr double kMemoryCueNearSeconds = 0.02;
constexpr double kGridNudgeSeconds = 0.01, kGridNudgeFineSeconds = 0.001;
constexpr int kToolStatusMs = 2800;

// ---- transport and loops ----
constexpr float kTransportGapDip = 8;
// CUE lights only when the stopped position is within one frame of the cue point.
constexpr double kCueLitFrames = 1;
constexpr float kLoopButtonW = 30, kLoopFont = 12, kLoopWideW = 58, kLoopDoubleFromEndDip = 96, kLoopBoxGapDip = 6;
const Color kLoopBoxTop = ColorOf(0x07080C), kLoopBoxBottom = ColorOf(0x0E1016), kLoopBoxEdge = ColorOf(0x232833);
// Indexed by view.loopSizeIndex after that index is clamped to 0..kLoopSizeCount - 1.
const wchar_t* const kLoopSizeLabels[] = {L"1/8", L"1/4", L"1/2", L"1", L"2", L"4", L"8", L"16", L"32"};

Color DeckCol(int deck) { return ColorOf(DeckColour(deck)); }
bool RightClickIn(Rc r) {
  // A right press counts only while no control holds the pointer, so a right click during another
  // control's drag is ignored.
  return Input.rightPressed && ActiveControlId == kNoActiveControl && MouseOver(r);
}
double PositionSeconds(const DeckSnapshot& s) {
  // Gives -1 with no track or a non-positive sample rate, so NearMemoryCue then compares the cues
  // against -1.
  return s.track && s.track->sampleRate > 0 ? s.position / s.track->sampleRate : -1;
}
// A negative key shows as "--"; any other goes through KeyName with the Camelot setting.
std::wstring KeyNameOf(int32_t key) { return key < 0 ? std::wstring(L"--") : KeyName(key, Settings.Camelot); }

// ---- the tool row's table ----
struct Tool {
  // Combined with the deck by DeckControlId to form the button's control id; the draw loop also
  // tests it to find the censor button.
  int32_t code;
  const char* name;      // for scripts that find the button
  const wchar_t* label;  // null: the key button's own label
  float width;
  // The colour, lit and click entries all take the deck index, so one table serves every deck.
  uint32_t (*colour)(int deck);
  bool (*lit)(int deck);
  void (*click)(int deck);
  bool gridEdit;         // a right-click opens the beat-grid editor
};

// Fixed-colour helpers that ignore the deck, so they fit the table's function-pointer entries.
uint32_t PurpleOf(int) { return Pal.Purple; }
uint32_t DimOf(int) { return Pal.Dim; }
uint32_t RedOf(int) { return Pal.Red; }
uint32_t OwnColour(int deck) { return DeckColour(deck); }
bool Never(int) { return false; }

void ShiftKey(int deck, int32_t by) {
  int32_t& shift = LiveDeckViews[deck].keyShift;
  shift = std::clamp(shift + by, -kKeyShiftLimit, kKeyShiftLimit);
}
// Returns false when no cue lies within kMemoryCueNearSeconds; with no track the position is -1,
// so only a cue near -1 could match.
bool NearMemoryCue(int deck) {
  const double now = PositionSeconds(DeckSnapshots[deck]);
  for (double cue : LiveDeckViews[deck].memoryCues)
    if (std::fabs(cue - now) <= kMemoryCueNearSeconds) return true;
  return false;
}
// Flips the deck's vinyl flag and reports the new mode on the status line for kToolStatusMs.
void ToggleVinyl(int deck) {
  bool& vinyl = LiveDeckViews[deck].vinylMode;
  vinyl = !vinyl;
  ShowStatus(vinyl ? L"Vinyl mode: touch the controller's jog wheel to scratch"
                   : L"Jog wheel bends the tempo (no scratching)",
             kToolStatusMs);
}
// With Shift held a grid nudge moves the grid by 0.001 s instead of 0.01 s.
double NudgeSeconds() { return AnyShiftHeld() ? kGridNudgeFineSeconds : kGridNudgeSeconds; }

// Table order is the button order, left to right in LayOutDeckTools. Entries with gridEdit set
// also open the beat-grid editor on a right-click when the deck has a track. The censor entry's
// click only starts the effect; DrawDeckTools calls CensorRelease when the button is let go.
const Tool kTools[] = {
    {.code = 22, .name = "keylock", .label = L"KEY LOCK", .width = 64, .colour = PurpleOf,
     .lit = [](int d) { return LiveDeckViews[d].keyLock; },
     .click = [](int d) { LiveDeckViews[d].keyLock = !LiveDeckViews[d].keyLock; }, .gridEdit = false},
    {.code = 23, .name = "keydown", .label = L"−", .width = 22, .colour = DimOf, .lit = Never,
     .click = [](int d) { ShiftKey(d, -1); }, .gridEdit = false},
    {.code = 24, .name = "key", .label = nullptr, .width = 58, .colour = PurpleOf,
     .lit = [](int d) { return LiveDeckViews[d].keyShift != 0; },
     .click = [](int d) { LiveDeckViews[d].keyShift = 0; }, .gridEdit = false},
    {.code = 25, .name = "keyup", .label = L"+", .width = 22, .colour = DimOf, .lit = Never,
     .click = [](int d) { ShiftKey(d, 1); }, .gridEdit = false},
    {.code = 26, .name = "match", .label = L"MATCH", .width = 50, .colour = PurpleOf,
     .lit = Never, .click = MatchKey, .gridEdit = false},
    {.code = 27, .name = "slip", .label = L"SLIP", .width = 40, .colour = OwnColour,
     .lit = [](int d) { return DeckSnapshots[d].slipMode; }, .click = ToggleSlip, .gridEdit = false},
    {.code = 28, .name = "rev", .label = L"REV", .width = 38, .colour = OwnColour,
     .lit = [](int d) { return DeckSnapshots[d].reverse && !LiveDeckViews[d].censorHeld; }, .click = ToggleReverse,
     .gridEdit = false},
    {.code = 60, .name = "censor", .label = kCensorLabel, .width = 56, .colour = RedOf,
     .lit = [](int d) { return LiveDeckViews[d].censorHeld; }, .click = CensorPress, .gridEdit = false},
    // Wide enough for VINYLE and VINILO on a 1280-wide screen, clear of the lit edge.
    {.code = 73, .name = "vinyl", .label = L"VINYL", .width = 66, .colour = OwnColour,
     .lit = [](int d) { return LiveDeckViews[d].vinylMode; }, .click = ToggleVinyl, .gridEdit = false},
    {.code = 70, .name = "memprev", .label = L"◂", .width = 22, .colour = RedOf, .lit = Never,
     .click = [](int d) { JumpMemoryCue(d, -1); }, .gridEdit = false},
    {.code = 69, .name = "mem", .label = L"MEM", .width = 40, .colour = RedOf, .lit = NearMemoryCue,
     .click = [](int d) { AnyShiftHeld() ? DeleteMemoryCue(d) : AddMemoryCue(d); }, .gridEdit = false},
    {.code = 71, .name = "memnext", .label = L"▸", .width = 22, .colour = RedOf, .lit = Never,
     .click = [](int d) { JumpMemoryCue(d, 1); }, .gridEdit = false},
    {.code = 29, .name = "tap", .label = L"TAP", .width = 38, .colour = DimOf,
     .lit = Never, .click = TapTempo, .gridEdit = true},
    {.code = 30, .name = "halve", .label = L"½", .width = 26, .colour = DimOf,
     .lit = Never, .click = HalveTempo, .gridEdit = true},
    {.code = 31, .name = "double", .label = L"×2", .width = 26, .colour = DimOf,
     .lit = Never, .click = DoubleTempo, .gridEdit = true},
    {.code = 32, .name = "gridleft", .label = L"◂", .width = 22, .colour = DimOf, .lit = Never,
     .click = [](int d) { NudgeGrid(d, -NudgeSeconds()); }, .gridEdit = true},
    {.code = 33, .name = "gridright", .label = L"▸", .width = 22, .colour = DimOf, .lit = Never,
     .click = [](int d) { NudgeGrid(d, NudgeSeconds()); }, .gridEdit = true},
    {.code = 56, .name = "set1", .label = L"SET 1", .width = 40, .colour = DimOf, .lit = Never,
     .click =
         [](int d) {
           // Moves the grid's first beat to the current position, then explains the change on the
           // status line.
           SetDownbeatHere(d);
           ShowStatus(L"Downbeat set — the beat grid now starts here (right-click SET 1 for the grid editor)",
                      kToolStatusMs);
         },
     .gridEdit = true},
};
// The assert keeps this count equal to kDeckTools, which sizes the button arrays that
// LayOutDeckTools fills.
constexpr int kToolCount = static_cast<int>(sizeof(kTools) / sizeof(kTools[0]));
static_assert(kToolCount == kDeckTools, "kDeckTools counts the tool table");

}  // namespace

// ---- arithmetic ----

int64_t HeaderTenths(double seconds) {
  // The 1e-6 absorbs floating error before the floor: 1.3 s times 10 can come out as 12.999...,
  // which would floor to 12 instead of 13. Zero, negative and NaN seconds all give 0.
  return seconds > 0 ? static_cast<int64_t>(std::floor(seconds * 10 + 1e-6)) : 0;
}

// Formats minutes:seconds.tenth from whole tenths. For 125.37 s: 1253 tenths gives 1253/600 = 2
// minutes, (1253 % 600)/10 = 5 seconds and 3 tenths, so "2:05.3". Minutes are not wrapped into
// hours.
std::wstring HeaderTime(double seconds) {
  const int64_t tenths = HeaderTenths(seconds);
  return fmt::format(L"{}:{:02}.{}", tenths / 600, (tenths % 600) / 10, tenths % 10);
}

// Shrinks widths and gap by one shared factor, and never grows them. The sum counts a gap after
// every button, last one included, so it is compared with rowWidth plus one gap. The table's 18
// widths total 674 and their gaps 72, so the sum is 746; on a 600 dip row the factor is 604/746,
// about 0.81. The sum > 0 test keeps a zero total from dividing by zero.
void ToolRowWidths(float rowWidth, float* widths, int count, const float* baseWidths, float* gap) {
  float sum = 0;
  for (int i = 0; i < count; ++i) sum += baseWidths[i] + kToolGapDip;
  const float scale = sum > rowWidth + kToolGapDip && sum > 0 ? (rowWidth + kToolGapDip) / sum : 1.0f;
  for (int i = 0; i < count; ++i) widths[i] = baseWidths[i] * scale;
  *gap = kToolGapDip * scale;
}

// A positive shift gets an explicit "+" ("<key> +2"). A negative one carries its own minus sign
// ("<key> -1"). Zero shows the bare key name.
std::wstring KeyButtonLabel(const std::wstring& keyName, int32_t shift) {
  if (shift > 0) return fmt::format(L"{} +{}", keyName, shift);
  if (shift < 0) return fmt::format(L"{} {}", keyName, shift);
  return keyName;
}

// Header, overview and tool rows span the inset width at fixed offsets. The main area between the
// tools and the bottom row holds the jog column and the pads, and the bottom row puts transport
// under the column and loop controls under the pads.
DeckPanelLayout LayOutDeckPanel(int deck, Rc r, bool performanceLayout) {
  DeckPanelLayout out;
  const float left = r.x + kInsetDip, inner = r.w - 2 * kInsetDip;
  out.header = {left, r.y + kHeaderTopDip, inner, kHeaderHeightDip};
  out.overview = {left, r.y + kOverviewTopDip, inner, kOverviewHeightDip};
  out.tools = {left, r.y + kToolsTopDip, inner, kToolsHeightDip};
  const float top = r.y + kMainTopDip;
  const float bottom = r.Bottom() - kBottomRowFromEndDip;
  // Clamped at zero, so a panel too short for the main area yields zero-height pitch and pads
  // rectangles instead of negative ones.
  const float main = std::max(0.0f, bottom - kMainGapDip - top);
  // roomForJog is the width left for the jog once the pads keep their 232 dip minimum.
  const float roomForJog = inner - kJogColumnExtraDip - kPadsGapDip - kMinPadsDip;
  // The jog takes the preferred size for the layout, capped by the main height and the room beside
  // the pads. With inner = 600 the room is 600-54-14-232 = 300, so the default jog stays 176. With
  // inner = 350 the room is 50, but kMinJogDip lifts it to 96 and the pads lose the difference. A
  // short main area can still push the jog below 96.
  const float jog = std::min({performanceLayout ? kJogPerformanceDip : kJogDefaultDip, main,
                              std::max(roomForJog, kMinJogDip)});
  const float column = jog + kJogColumnExtraDip;
  float columnX = 0, padsX = 0, padsW = 0;
  // Even decks put the pitch fader at the panel's left, with the jog after it and the pads to the
  // right. Odd decks mirror this: pads on the left, then the jog, then the fader at the right
  // edge.
  if (deck % 2 == 0) {
    columnX = left;
    out.pitch = {left, top, kPitchWidthDip, main};
    // column - jog/2 places the jog centre half a jog back from the column's right edge, so it
    // sits just after the fader and its gap.
    out.jogX = left + column - jog / 2;
    padsX = left + column + kPadsGapDip;
    padsW = r.Right() - kInsetDip - padsX;
  } else {
    columnX = r.Right() - kInsetDip - column;
    out.pitch = {columnX + jog + kPitchFromJogDip, top, kPitchWidthDip, main};
    out.jogX = columnX + jog / 2;
    padsX = left;
    padsW = columnX - kPadsGapDip - left;
  }
  // The jog is centred vertically in the main area, and its diameter never exceeds the main
  // height.
  out.jogY = top + main / 2;
  out.jogRadius = jog / 2;
  out.pads = {padsX, top, padsW, main};
  out.transport = {columnX, bottom, column, kBottomRowHeightDip};
  out.loops = {padsX, bottom, padsW, kBottomRowHeightDip};
  return out;
}

// Splits the width minus two gaps 30/40/30 between CUE, PLAY and SYNC. For r.w = 230: u = 214, so
// CUE and SYNC are 64.2 wide and PLAY is 85.6.
TransportLayout LayOutTransport(Rc r) {
  const float u = r.w - 2 * kTransportGapDip;
  return TransportLayout{.cue = Rc{r.x, r.y, 0.3f * u, r.h},
                         .play = Rc{r.x + 0.3f * u + kTransportGapDip, r.y, 0.4f * u, r.h},
                         .sync = Rc{r.x + 0.7f * u + 2 * kTransportGapDip, r.y, 0.3f * u, r.h}};
}

// ÷2 sits at the left edge, ×2 sits 96 dip from the right, and LOOP takes the last 58 dip, leaving
// an 8 dip gap after ×2. The size box fills what remains. For r.w = 200 the box starts at x+36 and
// is 104-6-36 = 62 wide. A narrow row gives a box width of zero or less, which DrawLoopControls
// skips.
LoopControlsLayout LayOutLoopControls(Rc r) {
  const float doubleX = r.Right() - kLoopDoubleFromEndDip;
  const float boxX = r.x + kLoopButtonW + kLoopBoxGapDip;
  return LoopControlsLayout{.halve = Rc{r.x, r.y, kLoopButtonW, r.h},
                            .size = Rc{boxX, r.y, doubleX - kLoopBoxGapDip - boxX, r.h},
                            .twice = Rc{doubleX, r.y, kLoopButtonW, r.h},
                            .loop = Rc{r.Right() - kLoopWideW, r.y, kLoopWideW, r.h}};
}

void LayOutDeckTools(Rc r, Rc (&buttons)[kDeckTools]) {
  float base[kToolCount], widths[kToolCount], gap = 0;
  for (int i = 0; i < kToolCount; ++i) base[i] = kTools[i].width;
  ToolRowWidths(r.w, widths, kToolCount, base, &gap);
  float x = r.x;
  for (int i = 0; i < kToolCount; ++i) {
    buttons[i] = Rc{x, r.y, widths[i], r.h};
    x += widths[i] + gap;
  }
}

// Gives null for an index outside the table.
const char* DeckToolName(int index) { return index >= 0 && index < kToolCount ? kTools[index].name : nullptr; }

// ---- the panel ----

void DrawDeck(int deck, Rc r) {
  // Zero-sized or off-screen panels draw nothing and process none of their buttons.
  if (r.w <= 0 || r.h <= 0 || OffScreen(r)) return;
  const Color colour = DeckCol(deck);
  const float pulse = BeatPulse[deck];
  DrawPanel(r, kPanelRadiusDip);
  // The top tint's alpha rises with the beat pulse as 0.1 + 0.06·pulse, for example 0.13 at a
  // pulse of 0.5.
  FillGradientRoundedRect(Rc{r.x + 1, r.y + 1, r.w - 2, kTintHeightDip}, kPanelRadiusDip,
                          WithAlpha(colour, 0.1f + 0.06f * pulse), WithAlpha(colour, 0));
  FillRoundedRect(Rc{r.x + kAccentInsetDip, r.y, r.w - 2 * kAccentInsetDip, 2}, 1, Lighten(colour, 0.2f));
  GlowRoundedRect(Rc{r.x + kAccentInsetDip, r.y - 1, r.w - 2 * kAccentInsetDip, 4}, 2,
                  WithAlpha(colour, 0.8f + 0.2f * pulse));
  // Only a playing deck gets the pulsing outer glow.
  if (DeckSnapshots[deck].playing) GlowOutline(r, kPanelRadiusDip, WithAlpha(colour, 0.08f + 0.28f * pulse), 1.5f);
  // A deck that is the current drop target for a dragged row gets a solid outline and glow.
  if (RowDropTarget() == deck) {
    StrokeRoundedRect(r.Inset(1, 1), kPanelRadiusDip, colour, 2);
    GlowOutline(r, kPanelRadiusDip, colour, 3);
  }

  // The performance layout only changes the preferred jog size.
  const DeckPanelLayout l = LayOutDeckPanel(deck, r, Settings.Layout == kLayoutPerformance);
  DrawDeckHeader(deck, l.header);
  DrawOverview(deck, l.overview);
  DrawDeckTools(deck, l.tools);
  DrawPitchFader(deck, l.pitch);
  DrawJog(deck, l.jogX, l.jogY, l.jogRadius);
  DrawPads(deck, l.pads);
  DrawTransport(deck, l.transport);
  DrawLoopControls(deck, l.loops);
}

// ---- header ----

namespace {

void DrawBadgeAndSwitch(int deck, Rc r, float pulse) {
  const Color colour = DeckCol(deck);
  const Rc badge{r.x, r.y + kBadgeTopDip, kBadgeDip, kBadgeDip};
  FillGradientRoundedRect(badge, kBadgeRadius, Lighten(colour, 0.3f),
                          Color{colour.r * 0.85f, colour.g * 0.85f, colour.b * 0.85f, 1});
  DrawTextAsIs(DeckLetter(deck), badge, 18, kBadgeText, kAlignCenter, true, kFontBahnschrift);
  GlowRoundedRect(badge, kBadgeRadius, WithAlpha(colour, 0.45f + 0.5f * pulse));
  if (!Settings.FourDecks) return;
  // deck ^ 2 pairs decks 0 with 2 and 1 with 3. Both decks of a pair have the same parity, so they
  // share a side of the layout.
  const int other = deck ^ 2;  // the other deck of this side
  const Rc button{r.x + kSwitchXDip, r.y + kSwitchYDip, kSwitchW, kSwitchH};
  // The switch's control id and the SwapSideDeck argument use the side (deck % 2), so both decks
  // of a side share one switch.
  if (Button(kSideSwitchControlBase + deck % 2, button, DeckLetter(other), DeckCol(other), false, 11))
    SwapSideDeck(deck % 2);
  // A small green dot marks the hidden deck of the side while it plays.
  if (DeckSnapshots[other].playing) {
    const Color green = ColorOf(Pal.Green);
    FillCircle(button.Right() - 3, button.y + 3, 2.5f, green);
    GlowCircle(button.Right() - 3, button.y + 3, 2.5f, green);
  }
}

void DrawRating(const Track& track, Rc header) {
  const TrackInfo* info = FindTrackInfo(track.path);
  const int rating = info ? info->rating : 0;
  const Rc row = DeckRatingStars(header);
  const float y = row.y;
  const bool hovering = !midiLearnOn && MouseIn(row);
  NotePointerFollowed(row);
  // Maps the pointer to the star under it, 1..5. For a pointer 30 dip into the row, 30/13
  // truncates to 2, so star 3 is under it.
  const int under = hovering ? std::clamp(static_cast<int>((Input.x - row.x) / kStarW) + 1, 1, kStars) : 0;
  // A press on the row claims kRatingControlId and sets the rating that RatingAfterClick derives
  // from the old rating and the clicked star.
  if (!midiLearnOn && PressStarts(row)) {
    ActiveControlId = kRatingControlId;
    RateTrack(track.path, RatingAfterClick(rating, under));
  }
  const Color yellow = ColorOf(Pal.Yellow);
  for (int i = 1; i <= kStars; ++i) {
    const bool set = i <= rating;
    const bool lit = hovering && i <= under;
    // Hover-lit stars draw at full alpha, stored rating stars at 0.85, and the rest as faint
    // outlines at 0.3.
    const float alpha = lit ? 1.0f : set ? 0.85f : 0.3f;
    DrawTextAsIs(set || lit ? L"★" : L"☆", Rc{row.x + (i - 1) * kStarW, y, kStarW, kStarH}, 11.5f,
                 WithAlpha(yellow, alpha), kAlignCenter, false, kFontSegoeUi);
  }
}

void DrawNumbers(int deck, Rc r, float pulse) {
  const DeckSnapshot& s = DeckSnapshots[deck];
  // The caller draws numbers only after returning early for an empty deck, so track is non-null
  // here.
  const Track& track = *s.track;
  // A non-positive sample rate falls back to 1 so the divisions below stay finite.
  const double rate = track.sampleRate > 0 ? track.sampleRate : 1;
  const double elapsed = std::max(0.0, s.position / rate);
  // Both times are clamped at zero, so a position past the track's end shows 0:00.0 remaining
  // instead of a negative time.
  const double remaining = std::max(0.0, static_cast<double>(track.frames) / rate - elapsed);
  const float timeX = r.Right() - kTimeColumnFromRightDip;
  DrawTextAsIs(HeaderTime(elapsed), Rc{timeX, r.y, kTimeColumnW, 24}, 20, ColorOf(Pal.Text), kAlignRight, false,
               kFontBahnschrift);
  const bool blinkOn = s.playing && remaining < kBlinkSeconds && BlinkLit(FrameClockMs, kBlinkPeriodMs);
  const Rc remainBox{timeX, r.y + 23, kTimeColumnW, 18};
  const std::wstring remain = L"-" + HeaderTime(remaining);
  DrawTextAsIs(remain, remainBox, 13, ColorOf(blinkOn ? Pal.Red : Pal.Dim), kAlignRight, false, kFontBahnschrift);
  if (blinkOn) GlowText(remain, remainBox, 13, ColorOf(Pal.Red), kAlignRight, false);

  const Color colour = DeckCol(deck);
  const Rc bpmBox{r.Right() - kBpmBoxW, r.y, kBpmBoxW, 26};
  const std::wstring bpm = BpmText(DeckBpm(deck), 2);
  DrawTextAsIs(bpm, bpmBox, 23, Lighten(colour, 0.2f), kAlignRight, true, kFontBahnschrift);
  GlowText(bpm, bpmBox, 23, WithAlpha(colour, 0.55f + 0.45f * pulse), kAlignRight, true);

  // The tempo offset shows as a signed percent with one decimal, so 0.025 becomes "+2.5%",
  // followed by the deck's key or "--".
  const std::wstring line =
      fmt::format(L"{:+.1f}%   {}", TempoOffsetOf(LiveDeckViews[deck]) * 100, KeyNameOf(DeckKey(deck)));
  DrawTextAsIs(line, Rc{r.Right() - kKeyLineW, r.y + 25, kKeyLineW, 16}, 11, ColorOf(Pal.Dim), kAlignRight, true,
               kFontBahnschrift);
}

// An empty deck shows no numbers, so its hint may use the header's whole width; when even that is
// too narrow (a long translation) it wraps onto a second, smaller line below.
void DrawEmptyDeckHint(Rc r) {
  DrawWrappingHint(L"Drag a track here or double-click one in the browser", r, kHintSize, kHintWrappedSize,
                   kHintWrappedLineDip, kHintWrappedLines, ColorOf(Pal.Faint));
}

}  // namespace

// Places the stars just left of the remaining time's text. With the header's right edge at 1000:
// remainLeft = 1000-230+118-60 = 828, so the 66 dip row starts at 828-8-66 = 754.
Rc DeckRatingStars(Rc header) {
  const float remainLeft = header.Right() - kTimeColumnFromRightDip + kTimeColumnW - kRemainTextDip;
  return Rc{remainLeft - kStarGapDip - kStarRowDip, header.y + 22, kStarRowDip, kStarH};
}

// The artist runs from the text column to 6 dip before the stars, and is clamped to zero width
// when the column starts past them.
Rc DeckArtistLine(Rc header, float column) {
  return Rc{column, header.y + 22, std::max(0.0f, DeckRatingStars(header).x - kArtistGapDip - column), 18};
}

// Draws one of three states: a loading title with a progress bar, an empty deck with its error or
// hint, or the loaded track's title, artist, rating and numbers. The badge and switch draw in
// every state.
void DrawDeckHeader(int deck, Rc r) {
  if (r.w <= 0 || r.h <= 0 || OffScreen(r)) return;
  const DeckSnapshot& s = DeckSnapshots[deck];
  const DeckView& view = LiveDeckViews[deck];
  const float pulse = BeatPulse[deck];
  // The deck menu runs as a deferred action, outside the current frame's drawing.
  if (RightClickIn(r)) QueueDeferredAction([deck] { DeckMenu(deck); });
  DrawBadgeAndSwitch(deck, r, pulse);
  // The text column starts further right when four decks are on, leaving room for the side switch.
  float column = r.x + (Settings.FourDecks ? kTextWithSwitchDip : kTextPlainDip);
  // Cover art shows only for a loaded track while no load is in progress, and moves the text
  // column right only when RequestArt returns a bitmap.
  if (s.track && !view.loading && Settings.DeckArt) {
    if (const std::shared_ptr<Bitmap> art = RequestArt(s.track->path)) {
      const Rc box{column, r.y + 3, kArtDip, kArtDip};
      DrawImage(art, box, 1, kArtRadiusDip);
      StrokeRoundedRect(box, kArtRadiusDip, Color{1, 1, 1, 0.12f}, 1);
      column += kArtColumnShiftDip;
    }
  }
  // The title stops 240 dip short of the right edge, leaving the numbers their room.
  const float width = r.Right() - kNumbersWidthDip - column;

  if (view.loading) {
    DrawTextAsIs(Translate(L"Loading “") + view.title + L"”", Rc{column, r.y + 2, width, 20}, 15, ColorOf(Pal.Text),
                 kAlignLeft, true, kFontSegoeUi);
    const float length = std::min(kProgressMaxDip, width);
    // A missing progress value reads as 0, and the value is clamped to 0..1 so the fill never
    // overruns the bar.
    const float progress = std::clamp(view.loadProgress ? view.loadProgress->load() : 0.0f, 0.0f, 1.0f);
    const Rc track{column, r.y + 28, length, 5};
    FillRoundedRect(track, 2.5f, ColorOf(Pal.Background));
    const Rc filled{column, r.y + 28, length * progress, 5};
    FillRoundedRect(filled, 2.5f, DeckCol(deck));
    GlowRoundedRect(filled, 2.5f, WithAlpha(DeckCol(deck), 0.9f));
    return;
  }
  if (!s.track) {
    // An empty deck draws no numbers: the error may run to the header's end, as the hint does.
    if (!view.error.empty())
      DrawTextAsIs(TranslateFilled(view.error), Rc{column, r.y + 1, r.Right() - column, 22}, 14, ColorOf(Pal.Red),
                   kAlignLeft, true, kFontSegoeUi);
    else
      DrawText(L"Empty deck", Rc{column, r.y + 1, width, 22}, 14, ColorOf(Pal.Dim), kAlignLeft, true, kFontSegoeUi);
    DrawEmptyDeckHint(Rc{column, r.y + 22, r.Right() - column, 18});
    return;
  }
  const Track& track = *s.track;
  // A track with an empty title shows its file name instead.
  DrawTextAsIs(track.title.empty() ? FileNameOf(track.path) : track.title, Rc{column, r.y + 1, width, 22}, 15,
               ColorOf(Pal.Text), kAlignLeft, true, kFontSegoeUi);
  const Rc artist = DeckArtistLine(r, column);
  if (track.artist.empty())
    DrawText(L"Unknown artist", artist, 12, ColorOf(Pal.Dim), kAlignLeft, false, kFontSegoeUi);
  else
    DrawTextAsIs(track.artist, artist, 12, ColorOf(Pal.Dim), kAlignLeft, false, kFontSegoeUi);
  // The rating and numbers draw only for a loaded track, since both read it.
  DrawRating(track, r);
  DrawNumbers(deck, r, pulse);
}

// ---- tool row ----

// The labels' fitted sizes are kept (a few dozen labels show): translating and measuring each
// one every frame allocated its text and the measure's key.
float FittedLabelSize(std::wstring_view label, float size, float minSize, float width) {
  // Each entry caches one fitted size under the label, language, size, floor and width that
  // produced it.
  struct Fitted {
    std::wstring label;
    int language;
    float size, minSize, width, fitted;
  };
  constexpr size_t kMaxFitted = 256;  // a resize makes new widths: the old ones are dropped
  static std::vector<Fitted> kept;
  // The language is part of the key, so a language switch measures its labels again.
  const int language = UiLanguage();
  for (const Fitted& f : kept)
    if (f.width == width && f.size == size && f.minSize == minSize && f.language == language && f.label == label)
      return f.fitted;
  // The English label sets the size; DrawText shrinks a longer translation from there, no further
  // than its floor.
  const float shown = TextWidth(std::wstring(label), size, true, kFontBahnschrift);
  // A label wider than the space scales down in proportion, but not below minSize. For size 10 and
  // width 40, a 50 dip label gives 8, and an 80 dip label gives max(7.5, 5) = 7.5.
  const float fitted = shown > width ? std::max(minSize, size * width / shown) : size;
  // When full the whole cache is dropped at once, not one entry at a time.
  if (kept.size() >= kMaxFitted) kept.clear();
  kept.push_back(Fitted{std::wstring(label), language, size, minSize, width, fitted});
  return fitted;
}

void DrawDeckTools(int deck, Rc r) {
  if (r.w <= 0 || r.h <= 0 || OffScreen(r)) return;
  Rc buttons[kDeckTools];
  LayOutDeckTools(r, buttons);
  const bool hasTrack = DeckSnapshots[deck].track != nullptr;
  // Built once per frame for the key button, whose table label is null.
  const std::wstring keyLabel = KeyButtonLabel(KeyNameOf(DeckKey(deck)), LiveDeckViews[deck].keyShift);
  for (int i = 0; i < kToolCount; ++i) {
    const Tool& tool = kTools[i];
    const Rc button = buttons[i];
    const int id = DeckControlId(deck, tool.code);
    // The grid editor opens only for gridEdit tools on a loaded deck. The right click is read
    // before the Button call, as DrawTransport does for SYNC.
    const bool openEditor = tool.gridEdit && hasTrack && RightClickIn(button);
    const std::wstring_view label = tool.label ? std::wstring_view(tool.label) : std::wstring_view(keyLabel);
    // A row scaled down to a narrow panel draws its labels smaller rather than cut.
    if (Button(id, button, label, ColorOf(tool.colour(deck)), tool.lit(deck),
               FittedLabelSize(label, kToolFont, kMinToolFont, button.w)))
      tool.click(deck);
    // The censor effect lasts while its button is held: the click starts it and the release ends
    // it.
    if (tool.code == 60 && IsReleased(id)) CensorRelease(deck);
    // Setting GridEditorDeck selects this deck for the beat-grid editor.
    if (openEditor) GridEditorDeck = deck;
  }
}

// ---- transport ----

void DrawTransport(int deck, Rc r) {
  if (r.w <= 0 || r.h <= 0 || OffScreen(r)) return;
  const DeckSnapshot& s = DeckSnapshots[deck];
  const DeckView& view = LiveDeckViews[deck];
  const TransportLayout parts = LayOutTransport(r);
  const Rc cue = parts.cue, play = parts.play, sync = parts.sync;

  const int cueId = DeckControlId(deck, kCueCode);
  // CUE lights only on a loaded, stopped deck that is sitting on its cue point.
  const bool cueLit = s.track && !s.playing && std::fabs(s.position - s.cuePoint) <= kCueLitFrames;
  if (Button(cueId, cue, L"CUE", ColorOf(Pal.Yellow), cueLit, 14)) CuePress(deck);
  // The cue release is handled apart from the press, so holding CUE and letting go reach separate
  // actions.
  if (IsReleased(cueId)) CueRelease(deck);

  const Color green = ColorOf(Pal.Green);
  // PLAY has an empty label; its pause bars or play triangle are drawn over the button afterwards.
  if (Button(DeckControlId(deck, kPlayCode), play, L"", green, s.playing, 14)) PlayPause(deck);
  const float cx = play.CenterX(), cy = play.CenterY();
  if (s.playing) {
    const Color bars = Lighten(green, 0.35f);
    FillRect(Rc{cx - 8, cy - 8, 5, 16}, bars);
    FillRect(Rc{cx + 3, cy - 8, 5, 16}, bars);
  } else {
    FillTriangle(PointF{cx - 6, cy - 9}, PointF{cx - 6, cy + 9}, PointF{cx + 9, cy}, green);
  }

  const bool agree = DeckInSync(deck);
  // SYNC lights green when the lock is on or when DeckInSync reports the deck in agreement, even
  // without a lock.
  const bool syncLit = view.syncLock || agree;
  const bool rightClick = RightClickIn(sync);
  if (Button(DeckControlId(deck, kSyncCode), sync, view.syncLock ? L"LOCK" : L"SYNC",
             syncLit ? green : DeckCol(deck), syncLit, 13))
    ApplyDeckAction(deck, ShiftedDeckOffset(kSyncOffset, AnyShiftHeld()), PressEvent());
  // A right click applies the sync-lock action instead.
  if (rightClick) ApplyDeckAction(deck, kSyncLockOffset, PressEvent());
}

// ---- loop controls ----

void DrawLoopControls(int deck, Rc r) {
  if (r.w <= 0 || r.h <= 0 || OffScreen(r)) return;
  const DeckSnapshot& s = DeckSnapshots[deck];
  const DeckView& view = LiveDeckViews[deck];
  const Color dim = ColorOf(Pal.Dim), green = ColorOf(Pal.Green);
  const float pulse = BeatPulse[deck];
  const LoopControlsLayout parts = LayOutLoopControls(r);
  // ÷2 and ×2 step the loop size index down or up by one.
  if (Button(DeckControlId(deck, kLoopHalveCode), parts.halve, L"÷2", dim, false, kLoopFont)) ChangeLoopSize(deck, -1);

  const Rc box = parts.size;
  // The size box is skipped when the row is too narrow to leave it any width.
  if (box.w > 0) {
    FillGradientRoundedRect(box, 5, kLoopBoxTop, kLoopBoxBottom);
    StrokeRoundedRect(box, 5, s.loopOn ? WithAlpha(green, 0.6f) : kLoopBoxEdge, 1);
    // An out-of-range index is clamped so the label lookup stays inside kLoopSizeLabels.
    const int index = std::clamp(view.loopSizeIndex, 0, kLoopSizeCount - 1);
    const Rc label{box.x, box.y + 3, box.w, box.h - 16};
    DrawTextAsIs(kLoopSizeLabels[index], label, 16, s.loopOn ? green : ColorOf(Pal.Text), kAlignCenter, true,
                 kFontBahnschrift);
    if (s.loopOn) {
      GlowText(kLoopSizeLabels[index], label, 16, WithAlpha(green, 0.8f), kAlignCenter, true);
      // An outline glow: a filled one would drown the label it surrounds.
      GlowOutline(box, 5, WithAlpha(green, 0.4f + 0.4f * pulse), 2);
    }
    DrawText(L"BEATS", Rc{box.x, box.Bottom() - 15, box.w, 12}, 8.5f, dim, kAlignCenter, false, kFontSegoeUi);
  }
  if (Button(DeckControlId(deck, kLoopDoubleCode), parts.twice, L"×2", dim, false, kLoopFont)) ChangeLoopSize(deck, 1);
  // LOOP lights only for a plain loop; a loop while a roll is active (rollIndex of 0 or more)
  // leaves it dark.
  if (Button(DeckControlId(deck, kLoopCode), parts.loop, L"LOOP", green, s.loopOn && view.rollIndex < 0, kLoopFont))
    ToggleAutoLoop(deck);
}
