/*
 * Draws the library browser each frame: sidebar, search box, toolbar, an optional prelisten strip,
 * the track count, the sortable column header, the track table and an optional karaoke panel.
 * DrawBrowser first builds the count text and reads the prelisten state, because LayOutBrowser
 * needs the count's width and whether the strip shows. The BrowserLayout it returns is the one
 * geometry that drawing and hit-testing use here, and the row, star, play-cell and scrollbar
 * helpers give that same geometry to the table code. Presses are claimed through ActiveControlId
 * only while no other control holds it and MIDI learn is off, and menus and the AI tools open
 * through QueueDeferredAction.
 */
#include "screens/browser_screen.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "base/palette.h"
#include "base/settings.h"
#include "base/status_message.h"
#include "control/macros_panel.h"
#include "control/midi_learn.h"
#include "engine/control_input.h"
#include "engine/deck_view.h"
#include "engine/engine.h"
#include "engine/sandbox.h"
#include "engine/side_slots.h"
#include "karaoke/karaoke_panel.h"
#include "library/analysis_queue.h"
#include "library/duplicates.h"
#include "library/mix_order.h"
#include "library/track_lists.h"
#include "library/track_view.h"
#include "screens/browser_seams.h"
#include "screens/browser_table.h"
#include "screens/karaoke_panel.h"
#include "screens/library_menus.h"
#include "screens/sidebar.h"
#include "screens/tag_forms.h"
#include "ui/language.h"
#include "ui/modal.h"
#include "ui/popup_menu.h"
#include "ui/widgets.h"

// Per-frame outputs for other code: DrawBrowser sets the search box and table left edge, and the
// table stores the press position here.
BrowserScreenState BrowserScreen;
std::vector<ListDropRow> SidebarListRows;

namespace {

constexpr float kPanelRadiusDip = 8.0f;
constexpr float kMarginDip = 8.0f;
constexpr float kSidebarWidthDip = 196.0f;
constexpr float kDividerXDip = 212.0f, kDividerInsetDip = 10.0f;
constexpr float kContentXDip = 222.0f;
constexpr float kKaraokeMinDip = 300.0f, kKaraokeMaxDip = 420.0f;
constexpr float kKaraokeTableDip = 860.0f;  // the table keeps this much before the panel grows
constexpr float kKaraokeGapDip = 10.0f;
constexpr float kCountGapDip = 12.0f;
// Compact mode starts when the content width left after the fixed toolbar part and the count is
// under kCompactRoomDip.
constexpr float kCompactRoomDip = 200.0f, kToolbarFixedDip = 556.0f;
constexpr float kSearchMinDip = 120.0f, kSearchMaxDip = 300.0f, kSearchShare = 0.32f;
constexpr float kToolbarGapsDip = 30.0f;
constexpr float kToolbarHeightDip = 28.0f, kButtonGapDip = 6.0f, kButtonTextSize = 10.5f;
constexpr float kStopGapDip = 10.0f, kStopTextSize = 11.0f;
constexpr float kBarMinDip = 60.0f, kBarMaxDip = 220.0f, kBarHeightDip = 20.0f, kBarTopDip = 12.0f;
constexpr float kBarRadius = 3.0f, kBarFillAlpha = 0.35f, kBarInsetDip = 6.0f, kBarTextSize = 11.0f;
constexpr float kHeaderTopDip = 44.0f, kHeaderHeightDip = 22.0f, kHeaderRadius = 4.0f;
constexpr uint32_t kHeaderTop = 0x20242E, kHeaderBottom = 0x181B22;  // rgb(32,36,46), rgb(24,27,34)
constexpr float kHeaderTextSize = 10.0f, kHeaderInsetDip = 4.0f, kHashCellDip = 22.0f;
constexpr float kScrollbarDip = 12.0f, kFirstCellDip = 28.0f;
constexpr float kBpmDip = 66.0f, kKeyDip = 56.0f, kEnergyDip = 76.0f, kRatingDip = 76.0f, kTimeDip = 66.0f;
constexpr float kTitleShare = 0.56f;
constexpr float kListTopDip = 68.0f, kListBottomDip = 76.0f;
constexpr float kTrackRightDip = 8.0f, kTrackWidthDip = 6.0f, kThumbMinDip = 24.0f;
constexpr float kStarsLeftOfTimeDip = 68.0f;
constexpr float kStatusMs = 2800.0f;

// The toolbar's button widths; the load width is used twice, once for each side.
struct ButtonWidths {
  float load, analyze, match, ai, macros;
};
constexpr ButtonWidths kNormalButtons{84, 90, 96, 92, 80};
constexpr ButtonWidths kCompactButtons{48, 74, 76, 52, 68};

// Indexed by column, in step with kHeaderSortKeys, so a header label and its sort key share an
// index.
constexpr const wchar_t* kHeaderLabels[kBrowserColumns] = {L"TITLE",  L"ARTIST", L"BPM", L"KEY",
                                                           L"ENERGY", L"RATING", L"TIME"};
constexpr int kHeaderSortKeys[kBrowserColumns] = {kSortTitle,  kSortArtist, kSortBpm,   kSortKey,
                                                  kSortEnergy, kSortRating, kSortLength};
// Indexed by SortColumn minus kSortGenre, so these five entries must follow the order of the sort
// keys from kSortGenre to kSortColour.
constexpr const wchar_t* kMenuSortNames[] = {L"genre", L"play count", L"last played", L"date added", L"colour"};

// AI tools menu.
enum : uint32_t { kAiBuilder = 1, kAiMixOrder = 2, kAiDuplicates = 3, kAiRelocate = 4, kAiRekordbox = 5 };

// The one clamp the layout uses: the upper bound wins when the bounds cross.
float ClampHi(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

// The tint passed to the AI tools popup menu: the colour of the deck in the left slot.
uint32_t LeftDeckColour() { return DeckColour(SideSlots[kLeftSide]); }

// What the prelisten strip shows this frame.
struct PrelistenShown {
  bool shown = false, loading = false;
  std::wstring title;
  // The played fraction of the prelisten track, or 0 while no track is there.
  double progress = 0;
  uint64_t frames = 0;
};

// Returns a default, not shown, value unless the prelisten is on or loading. Otherwise it copies
// title, length and position under the engine lock, so the strip draws from a copy without holding
// the lock; with no track yet the title stays empty and progress 0.
PrelistenShown ReadPrelisten() {
  PrelistenShown p;
  if (!Prelisten.on && !Prelisten.loading) return p;
  p.shown = true;
  p.loading = Prelisten.loading;
  std::lock_guard<RealtimeMutex> lock(Engine.lock);
  if (const TrackPtr& t = Engine.prelistenTrack) {
    p.title = t->title;
    p.frames = t->frames;
    // The floor of one frame keeps a zero-length track from dividing by zero.
    p.progress = Engine.prelistenPosition / std::max<double>(1.0, static_cast<double>(t->frames));
  }
  return p;
}

void SeekPrelisten(double fraction) {
  std::lock_guard<RealtimeMutex> lock(Engine.lock);
  if (const TrackPtr& t = Engine.prelistenTrack)
    Engine.prelistenPosition = std::clamp(fraction, 0.0, 1.0) * static_cast<double>(t->frames);
}

void DrawPrelistenStrip(const BrowserLayout& l, const PrelistenShown& p) {
  if (!p.shown) return;
  if (Button(kBrowserStopPrelistenId, l.stopPrelisten, L"■", ColorOf(Pal.Yellow), true, kStopTextSize))
    StopPrelisten();
  const Rc bar = l.prelistenBar;
  // A press on the bar takes the active control, so seeking goes on while the button is held even
  // when the pointer leaves the bar; the fraction may then fall outside 0 to 1 and SeekPrelisten
  // clamps it.
  if (!midiLearnOn && ActiveControlId == kNoActiveControl && PressStarts(bar))
    ActiveControlId = kBrowserPrelistenSeekId;
  // The bar.w check keeps a zero-width bar from dividing by zero.
  if (MouseHolds(kBrowserPrelistenSeekId) && bar.w > 0)
    SeekPrelisten((Input.x - bar.x) / bar.w);
  FillRoundedRect(bar, kBarRadius, ColorOf(Pal.Background));
  const float played = static_cast<float>(std::clamp(p.progress, 0.0, 1.0));
  if (played > 0)
    FillRoundedRect(Rc{bar.x, bar.y, bar.w * played, bar.h}, kBarRadius, ColorOf(Pal.Yellow, kBarFillAlpha));
  const Rc text = bar.Inset(kBarInsetDip, 0);
  // While the track loads the strip shows a loading note instead of the title.
  if (p.loading) DrawText(L"Loading prelisten…", text, kBarTextSize, ColorOf(Pal.Text), kAlignLeft, false, kFontSegoeUi);
  else DrawTextAsIs(p.title, text, kBarTextSize, ColorOf(Pal.Text), kAlignLeft, false, kFontSegoeUi);
}

// A status message appears only when MATCH turns on, and it differs when no deck is on air; the
// view is rebuilt either way.
void ToggleMatch() {
  MatchDeck = !MatchDeck;
  if (MatchDeck)
    ShowStatus(OnAirDeck() >= 0 ? L"Showing analysed tracks within 6% tempo and a compatible key"
                                : L"Load a track first — MATCH finds tracks that mix with it",
               static_cast<int>(kStatusMs));
  RebuildView();
}

// While MATCH is on the view follows the on-air deck's tempo and key.
std::wstring MatchKeyText;
// Rebuilds the view only when the formatted deck, tempo and key change, e.g. "1|124.0|5". Tempo is
// rounded to one decimal, so drift that keeps the rounded value costs no rebuild.
void FollowMatchDeck() {
  if (!MatchDeck) return;
  const int deck = OnAirDeck();
  const double bpm = deck >= 0 ? DeckBpm(deck) : 0.0;
  const int key = deck >= 0 ? DeckKey(deck) : -1;
  wchar_t text[64];
  swprintf(text, 64, L"%d|%.1f|%d", deck, bpm, key);
  if (MatchKeyText == text) return;
  MatchKeyText = text;
  RebuildView();
}

std::wstring MatchLabel(bool compact) {
  const int deck = OnAirDeck();
  // Only shows the on-air deck's letter when MATCH is on and a deck is on air.
  if (!MatchDeck || deck < 0) return L"MATCH";
  return compact ? L"MATCH▸" + DeckLetter(deck) : L"MATCH ▸ " + DeckLetter(deck);
}

void DrawToolbar(const BrowserLayout& l) {
  // Labels and targets come from SideSlots, so each load button follows whichever deck sits on its
  // side.
  const int left = SideSlots[kLeftSide], right = SideSlots[kRightSide];
  const std::wstring leftLabel = (l.compact ? L"◀ " : L"◀ LOAD ") + DeckLetter(left);
  const std::wstring rightLabel = l.compact ? DeckLetter(right) + L" ▶" : L"LOAD " + DeckLetter(right) + L" ▶";
  if (Button(kBrowserLoadLeftId, l.loadLeft, leftLabel, ColorOf(DeckColour(left)), false, kButtonTextSize))
    LoadSelectedTrack(left);
  if (Button(kBrowserLoadRightId, l.loadRight, rightLabel, ColorOf(DeckColour(right)), false, kButtonTextSize))
    LoadSelectedTrack(right);
  if (Button(kBrowserAnalyzeId, l.analyze, Analysing ? L"STOP" : L"ANALYZE", ColorOf(Pal.Purple), Analysing,
             kButtonTextSize))
    ToggleAnalysis();
  if (Button(kBrowserMatchId, l.match, MatchLabel(l.compact), ColorOf(Pal.Green), MatchDeck, kButtonTextSize))
    ToggleMatch();
  const bool working = AiSetJobRunning();
  const wchar_t* aiLabel = working ? (l.compact ? L"• • •" : L"AI  • • •") : (l.compact ? L"AI ▾" : L"AI · TOOLS ▾");
  if (Button(kBrowserAiId, l.ai, aiLabel, ColorOf(Pal.Purple), working, kButtonTextSize))
    QueueDeferredAction(AiToolsMenu);
  // In MIDI learn MACROS still opens the panel (its macros are what gets learned) and is no target.
  const bool learnPress = midiLearnOn && PressStarts(l.macros);
  // The learn target is saved before the MACROS Button call and restored after toggling, so the
  // press leaves the target as it was.
  const int32_t learning = midiLearnTarget;
  if (Button(kBrowserMacrosId, l.macros, L"MACROS", ColorOf(Pal.Yellow), MacrosPanelOpen, kButtonTextSize) ||
      learnPress) {
    MacrosPanelOpen = !MacrosPanelOpen;
    midiLearnTarget = learning;
  }
}

void DrawHeader(const BrowserLayout& l) {
  FillRoundedRect(l.header, kHeaderRadius,
                  Brush(LinearGradientBrush(ColorOf(kHeaderTop), ColorOf(kHeaderBottom), PointF{0, l.header.y},
                                            PointF{0, l.header.Bottom()}, false)));
  for (int c = 0; c < kBrowserColumns; ++c) {
    const Rc cell = l.headerCells[c];
    const bool sorted = SortColumn == kHeaderSortKeys[c];
    std::wstring label = Translate(kHeaderLabels[c]);
    if (sorted) label += SortAscending ? L"  ▲" : L"  ▼";
    // The first two columns (title, artist) are left aligned; the numeric columns align right.
    const int align = c <= 1 ? kAlignLeft : kAlignRight;
    DrawTextAsIs(label, cell.Inset(kHeaderInsetDip, 0), kHeaderTextSize, ColorOf(sorted ? Pal.Text : Pal.Dim), align,
                 true, kFontBahnschrift);
    if (!midiLearnOn && ActiveControlId == kNoActiveControl && PressStarts(cell)) {
      ActiveControlId = kBrowserHeaderFirstId + c;
      const int column = kHeaderSortKeys[c];
      // Pressing the sorted column flips its direction; a new column starts ascending, except
      // energy and rating, which start descending.
      SortView(column, SortColumn == column ? !SortAscending : column != kSortEnergy && column != kSortRating);
    }
  }
  // The '#' over the first cell matches the source-order numbers the rows show in that cell.
  if (SortColumn == kSortSourceOrder)
    DrawTextAsIs(L"#", Rc{l.contentX + 4, l.header.y, kHashCellDip, kHashCellDip}, kHeaderTextSize, ColorOf(Pal.Text),
                 kAlignCenter, true, kFontBahnschrift);
  // A right-click anywhere on the header opens the sort menu as a deferred action.
  if (Input.rightPressed && ActiveControlId == kNoActiveControl && !midiLearnOn && MouseIn(l.header))
    QueueDeferredAction(SortMenu);
}

// Lists keep an order the user made, except the history list.
bool ShownListIsUserOrder() { return ViewKind == kViewList && ViewIndex != kHistoryList; }

}  // namespace

// ---- layout ------------------------------------------------------------------------------------

BrowserLayout LayOutBrowser(Rc r, float countWidth, bool karaokeOpen, bool prelisten) {
  // The sidebar has a fixed width on the left; an open karaoke panel takes the right edge, and the
  // content fills the space between them.
  BrowserLayout l;
  l.sidebar = Rc{r.x + kMarginDip, r.y + kMarginDip, kSidebarWidthDip, r.h - 2 * kMarginDip};
  if (karaokeOpen) {
    const float kh = r.h - 2 * kMarginDip;
    // The karaoke width is the room left after sidebar, table and gaps, kept between its minimum
    // and 420, where the upper bound wins. E.g. r.w 1600 leaves 500 and gives 420; r.w 1300 leaves
    // 200 and gives the minimum, 300 or more.
    const float kw = ClampHi(r.w - kMarginDip - kSidebarWidthDip - 18 - kKaraokeTableDip - kKaraokeGapDip - kMarginDip,
                             std::max(kKaraokeMinDip, KaraokePanelMinWidth(kh)), kKaraokeMaxDip);
    l.karaoke = Rc{r.x + r.w - kMarginDip - kw, r.y + kMarginDip, kw, kh};
  }
  const float cx = r.x + kContentXDip;
  const float right = karaokeOpen ? l.karaoke.x - kKaraokeGapDip : r.x + r.w - kMarginDip;
  const float cw = right - cx;
  l.contentX = cx, l.contentRight = right;
  const float wt = countWidth + kCountGapDip;
  // E.g. a count 100 wide gives wt 112; content 900 leaves 224 and keeps normal buttons, content
  // 850 leaves 174 and goes compact.
  l.compact = (cw - kMarginDip - kToolbarFixedDip - wt) < kCompactRoomDip;
  const ButtonWidths b = l.compact ? kCompactButtons : kNormalButtons;
  // Width left for the search box and the count after every toolbar button and gap.
  const float avail = cw - kMarginDip - (2 * b.load + b.analyze + b.match + b.ai + b.macros + kToolbarGapsDip);
  // The search box gets what remains after the count, kept between min(avail, 120) and min(32% of
  // the content, 300), and never below 0. E.g. avail 400, wt 112, content 1000 gives 288.
  const float sw = std::max(0.0f, ClampHi(avail - wt, std::min(avail, kSearchMinDip), std::min(cw * kSearchShare, kSearchMaxDip)));
  const float top = r.y + kMarginDip;
  l.searchBox = Rc{cx, top, sw, kToolbarHeightDip};
  float x = l.searchBox.Right() + kMarginDip;
  // Places toolbar buttons left to right from the search box, each followed by kButtonGapDip.
  auto next = [&](float w) {
    const Rc rect{x, top, w, kToolbarHeightDip};
    x += w + kButtonGapDip;
    return rect;
  };
  l.loadLeft = next(b.load);
  l.loadRight = next(b.load);
  l.analyze = next(b.analyze);
  l.match = next(b.match);
  l.ai = next(b.ai);
  l.macros = next(b.macros);
  float lastRight = l.macros.Right();
  if (prelisten) {
    l.stopPrelisten = Rc{l.macros.Right() + kStopGapDip, top, kToolbarHeightDip, kToolbarHeightDip};
    const float barX = l.stopPrelisten.Right() + kButtonGapDip;
    // The bar takes the room up to the content edge minus the count, clamped to 60 to 220.
    const float barW = ClampHi(right - l.stopPrelisten.Right() - kButtonGapDip - wt, kBarMinDip, kBarMaxDip);
    l.prelistenBar = Rc{barX, r.y + kBarTopDip, barW, kBarHeightDip};
    lastRight = l.prelistenBar.Right();
  }
  const float countX = lastRight + kStopGapDip;
  // The count gets a rect only when it fits; otherwise countLine stays zero-wide and DrawBrowser
  // skips it.
  if (countWidth <= right - countX) l.countLine = Rc{countX, top, right - countX, kToolbarHeightDip};

  l.header = Rc{cx, r.y + kHeaderTopDip, cw, kHeaderHeightDip};
  l.tableWidth = cw - kScrollbarDip;
  // Title and artist share what the fixed columns and first cell leave. E.g. a table width of 900
  // leaves 532: the title gets 297.92 and the artist 234.08.
  const float flex = l.tableWidth - kFirstCellDip - kBpmDip - kKeyDip - kEnergyDip - kRatingDip - kTimeDip;
  l.firstCell = Rc{cx, l.header.y, kFirstCellDip, kHeaderHeightDip};
  const float widths[kBrowserColumns] = {kTitleShare * flex, (1 - kTitleShare) * flex, kBpmDip, kKeyDip,
                                         kEnergyDip,         kRatingDip,               kTimeDip};
  float cellX = cx + kFirstCellDip;
  for (int c = 0; c < kBrowserColumns; ++c) {
    l.headerCells[c] = Rc{cellX, l.header.y, widths[c], kHeaderHeightDip};
    cellX += widths[c];
  }
  l.list = Rc{cx, r.y + kListTopDip, cw, r.h - kListBottomDip};
  // At least one row, even for a list shorter than one row height.
  l.visibleRows = std::max(1, static_cast<int>(std::floor(l.list.h / kBrowserRowDip)));
  l.scrollTrack = Rc{right - kTrackRightDip, l.list.y, kTrackWidthDip, l.list.h};
  return l;
}

// A column outside the header's range maps to source order.
int HeaderSortKey(int column) {
  return column >= 0 && column < kBrowserColumns ? kHeaderSortKeys[column] : kSortSourceOrder;
}

Rc BrowserRowRect(const BrowserLayout& l, int i) {
  return Rc{l.contentX, l.list.y + kBrowserRowDip * static_cast<float>(i), l.tableWidth, kBrowserRowDip};
}

// The stars are placed from the TIME column's x (index 6), not from the rating column.
Rc BrowserStarsRect(const BrowserLayout& l, Rc row) {
  return Rc{l.headerCells[6].x - kStarsLeftOfTimeDip, row.y, kBrowserStarDip * kBrowserStars, row.h};
}

Rc BrowserPlayCell(const BrowserLayout& l, Rc row) { return Rc{l.contentX + 2, row.y + 2, 22, 20}; }

// Thumb height is the visible share of the list, between 24 and the list height; its top travels
// in proportion to scrollRow over the hidden rows. E.g. list 400 high, 20 visible of 200: height
// 40, travel 360, row 90 of 180 hidden puts the top 180 down.
ScrollThumb ScrollbarThumb(const BrowserLayout& l, int rows, int scrollRow) {
  ScrollThumb t;
  const int hidden = rows - l.visibleRows;
  // max(rows, 1) keeps an empty view from dividing by zero.
  t.height = std::max(kThumbMinDip, static_cast<float>(l.visibleRows) * l.list.h / static_cast<float>(std::max(rows, 1)));
  t.height = std::min(t.height, l.list.h);
  const float travel = l.list.h - t.height;
  t.top = l.list.y + (hidden > 0 ? static_cast<float>(scrollRow) * travel / static_cast<float>(hidden) : 0.0f);
  return t;
}

// A thumb as tall as the list has no travel: the scroll row stays where it was.
int ScrollRowForDrag(const BrowserLayout& l, int rows, int startRow, float startY, float pointerY) {
  // The pointer's travel since the press scales to rows, rounded and clamped; e.g. travel 360 over
  // 180 hidden rows turns a 36-pixel drag into 18 rows.
  const int hidden = rows - l.visibleRows;
  // Thumb height does not depend on the scroll row, so row 0 serves to measure it.
  const float travel = l.list.h - ScrollbarThumb(l, rows, 0).height;
  if (hidden <= 0) return 0;
  // Written as !(travel > 0) so a NaN travel takes this branch too.
  if (!(travel > 0)) return std::clamp(startRow, 0, hidden);
  const long row = std::lroundf(static_cast<float>(startRow) + (pointerY - startY) / travel * static_cast<float>(hidden));
  return static_cast<int>(std::clamp<long>(row, 0, hidden));
}

int ScrollRowForJump(const BrowserLayout& l, int rows, float pointerY) {
  const int hidden = rows - l.visibleRows;
  const float th = ScrollbarThumb(l, rows, 0).height;
  const float travel = l.list.h - th;
  if (hidden <= 0) return 0;
  if (!(travel > 0)) return std::clamp(ScrollRow, 0, hidden);
  // Centres the thumb on the pointer and truncates; e.g. list at y 100, thumb 40, pointer at 300
  // gives (200 - 20) / 360 × 180 = 90.
  const float row = std::trunc(((pointerY - l.list.y) - th / 2) / travel * static_cast<float>(hidden));
  return static_cast<int>(std::clamp(row, 0.0f, static_cast<float>(hidden)));
}

// ---- texts -------------------------------------------------------------------------------------

std::wstring BrowserCountLine() {
  // Each piece in the UI language on its own: the line as a whole is no text of the table.
  const size_t n = ViewOrder.size();
  // The singular has its own text, so a translation can phrase one track differently from a count.
  std::wstring text = n == 1 ? Translate(L"1 track") : TranslateFormat(L"{} tracks", n);
  if (Scanning) text += L"  •  " + Translate(L"scanning…");
  if (Analysing) text += L"  •  " + TranslateFormat(L"analyzing {}/{}", AnalysisDone, AnalysisTotal);
  // Only sort keys reachable from the sort menu are named here, since header columns already show
  // their arrow.
  if (SortColumn >= kSortGenre && SortColumn <= kSortColour)
    text += L"  •  " + TranslateFormat(L"by {}", Translate(kMenuSortNames[SortColumn - kSortGenre])) +
            (SortAscending ? L" ▲" : L" ▼");
  return text;
}

// The first matching case wins, so scanning hides every other reason and list and crate views
// never reach the folder messages.
std::wstring EmptyViewText() {
  if (Scanning) return L"Scanning…";
  if (ViewKind == kViewList) return L"This list is empty — drag tracks onto it in the sidebar, or right-click a track";
  if (ViewKind == kViewCrate) return L"Nothing in your folders matches this crate's search";
  if (MusicFolders.empty()) return L"Add a music folder to get started";
  if (!SearchText.empty()) return L"No tracks match your search";
  // MATCH hid every file: the folder is not empty.
  if (MatchDeck && OnAirDeck() >= 0 && !ViewItems.empty()) return L"No analysed track here mixes with the on-air deck";
  return L"No audio files found in this folder";
}

// Non-finite loudness gives 1; otherwise (loudness + 22) / 1.4 is rounded and clamped to 1 to 10.
// E.g. -8 gives 10, -15 gives 5 and -22 or lower gives 1.
int EnergyLevel(float loudness) {
  if (!std::isfinite(loudness)) return 1;
  return static_cast<int>(std::clamp(std::lroundf((loudness + 22.0f) / 1.4f), 1L, 10L));
}

// A 1-based star index clamped to the row's stars; e.g. a pointer 2.5 star widths in gives 3.
int HoveredStar(float starsX, float pointerX) {
  const float star = 1 + std::trunc((pointerX - starsX) / kBrowserStarDip);
  return static_cast<int>(std::clamp(star, 1.0f, static_cast<float>(kBrowserStars)));
}

// Clicking the star that equals the current rating clears it to 0.
int RatingAfterClick(int rating, int star) { return rating == star ? 0 : star; }

// ---- the AI tools menu -------------------------------------------------------------------------

void AiToolsMenu() {
  const bool working = AiSetJobRunning();
  std::vector<PopupMenuEntry> menu;
  // While a set job runs, the builder entry is labelled as working and built with the extra
  // MenuEntry argument.
  menu.push_back(working ? MenuEntry(L"AI set builder (working…)", kAiBuilder, true)
                         : MenuEntry(L"AI set builder…", kAiBuilder));
  menu.push_back(MenuSeparator());
  // The label tells whether the current list is reordered in place or a new list is made.
  menu.push_back(MenuEntry(ShownListIsUserOrder() ? L"Put this list in mix order (keys, tempo, energy)"
                                                  : L"Mix order from these tracks (new list)",
                           kAiMixOrder));
  menu.push_back(MenuEntry(L"Find duplicates among these tracks", kAiDuplicates));
  menu.push_back(MenuSeparator());
  menu.push_back(MenuEntry(L"Find moved files (relocate)…", kAiRelocate));
  menu.push_back(MenuEntry(L"Export collection for rekordbox…", kAiRekordbox));
  // The callback maps each entry id to its action; separators and unknown ids do nothing.
  ShowPopupMenu(std::move(menu), LeftDeckColour(), [](uint32_t id) {
    switch (id) {
      case kAiBuilder: OpenAiSetDialog(); break;
      case kAiMixOrder: MixOrderView(); break;
      case kAiDuplicates: FindDuplicates(); break;
      case kAiRelocate: FindMovedFiles(); break;
      case kAiRekordbox: StartRekordboxExport(-1); break;
      default: break;
    }
  });
}

// ---- the frame ---------------------------------------------------------------------------------

void DrawBrowser(Rc r) {
  // Cleared before the size check, so a frame with no room leaves no stale search box rect.
  BrowserScreen.searchBox = Rc{};
  if (r.w <= 0 || r.h <= 0) return;
  DrawPanel(r, kPanelRadiusDip);
  // Runs before the count is built, so a rebuild caused by a deck change shows in this frame's
  // count.
  FollowMatchDeck();
  const std::wstring count = BrowserCountLine();
  const float countWidth = TextWidth(count, kBrowserCountTextSize, false, kFontSegoeUi);
  const PrelistenShown prelisten = ReadPrelisten();
  // The layout needs the count's width and whether the prelisten strip shows, so both are computed
  // first.
  const BrowserLayout l = LayOutBrowser(r, countWidth, KaraokePanelShown, prelisten.shown);

  DrawSidebar(l.sidebar);
  DrawLine(r.x + kDividerXDip, r.y + kDividerInsetDip, r.x + kDividerXDip, r.Bottom() - kDividerInsetDip,
           ColorOf(Pal.Border), 1);
  BrowserScreen.searchBox = l.searchBox;
  BrowserScreen.tableLeft = l.contentX;
  if (l.searchBox.w > 0) DrawSearchBox(l.searchBox);
  DrawToolbar(l);
  DrawPrelistenStrip(l, prelisten);
  if (l.countLine.w > 0)
    DrawTextAsIs(count, l.countLine, kBrowserCountTextSize, ColorOf(Pal.Dim), kAlignRight, false, kFontSegoeUi);
  DrawHeader(l);
  DrawTrackTable(l);
  if (KaraokePanelShown) DrawKaraokePanel(l.karaoke);
}
