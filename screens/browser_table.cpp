/*
 * Draws the rows of the track table and its scrollbar and handles presses on them, using the
 * BrowserLayout and geometry helpers of the browser screen. DrawTrackTable applies the wheel to
 * ScrollRow, then draws up to VisibleRows + 1 rows from ViewOrder inside a clip of the list rect.
 * Each row fills a RowState (hovered, prelistened, loaded, played) and draws its background,
 * colour bar, first cell, texts and stars, then takes input. Stars claim a press first, then the
 * play cell, then the row itself (select, start a drag, load on double-click), and a right-click
 * opens the track menu deferred. The scrollbar is drawn last and keeps its drag origin in
 * file-level state between frames.
 */
#include "screens/browser_table.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <cmath>

#include "base/musical_keys.h"
#include "base/palette.h"
#include "base/settings.h"
#include "base/track_info.h"
#include "control/midi_learn.h"
#include "engine/control_input.h"
#include "engine/deck_snapshot.h"
#include "engine/sandbox.h"
#include "library/now_playing.h"
#include "library/track_view.h"
#include "platform/paths.h"
#include "screens/cover_art.h"
#include "screens/main_screen.h"
#include "screens/track_menu.h"
#include "ui/glow.h"
#include "ui/modal.h"
#include "ui/widgets.h"

namespace {

// Each wheel notch moves the table this many rows.
constexpr int kWheelRowsPerNotch = 3;
constexpr float kRowRadius = 4.0f;
constexpr float kSelectedTopAlpha = 0.34f, kSelectedBottomAlpha = 0.18f;
constexpr float kSelectedEdgeAlpha = 0.55f, kSelectedGlowAlpha = 0.35f, kSelectedGlowWidth = 1.5f;
constexpr float kHoverAlpha = 0.05f, kOddRowAlpha = 0.02f;
constexpr float kColourBarWidth = 3.0f, kColourBarHeight = 18.0f, kColourBarRadius = 1.5f, kColourGlowAlpha = 0.5f;
constexpr float kStopMarkDip = 8.0f;
constexpr float kNumberTextSize = 10.0f;
// Rows played this session but not on a deck fade to kPlayedOpacity, and the first cell shows a
// check mark at kPlayedAlpha.
constexpr float kPlayedAlpha = 0.7f, kPlayedTextSize = 12.0f, kPlayedOpacity = 0.45f;
constexpr float kDeckDotRadius = 2.8f, kDeckDotStepDip = 6.0f;
constexpr float kArtDip = 20.0f, kArtAlpha = 0.04f, kArtRadius = 3.0f, kArtShiftDip = 27.0f;
constexpr float kTitleXDip = 32.0f, kTitleSize = 12.5f, kCellTextSize = 12.0f, kEnergyTextSize = 11.0f;
constexpr float kEnergyBarW = 7.0f, kEnergyBarH = 8.0f, kEnergyBarStep = 9.0f, kEnergyBarLeftOfRating = 53.0f;
constexpr float kEnergyLitAlpha = 0.9f, kEnergyDarkAlpha = 0.12f, kEnergyBarRadius = 1.5f;
constexpr float kStarSize = 11.0f, kStarFaintAlpha = 0.3f, kStarAlpha = 0.85f;
constexpr float kEmptyTextSize = 13.0f;
constexpr float kThumbRadius = 3.0f, kTrackHitLeftDip = 4.0f, kTrackHitRightDip = 10.0f;
constexpr int kSecondsPerMinute = 60;

// A thumb drag: the scroll row and pointer y at the press.
int DragStartRow = 0;
float DragStartY = 0;

// The track colours as rows show them (index 0 has none).
constexpr uint32_t kTrackDisplayColours[kTrackColourCount] = {0,        0xFF4FB8, 0xFF3D4F, 0xFF8A2B, 0xFFD23D,
                                                              0x2BF57A, 0x22E0F0, 0x3B7BFF, 0xA66BFF};

// The display colour of a record's colour index, clamped to 0..8.
uint32_t TrackColourOf(int index) { return kTrackDisplayColours[std::clamp(index, 0, kTrackColourCount - 1)]; }

// Compares paths exactly, against every deck snapshot.
bool LoadedOnDeck(const std::wstring& path) {
  for (const DeckSnapshot& shot : DeckSnapshots)
    if (shot.track && shot.track->path == path) return true;
  return false;
}

struct RowState {
  // Points into ViewItems and is only valid for the frame that builds the row.
  const LibraryFile* file = nullptr;
  int fileIndex = -1;
  int position = 0;  // in ViewOrder
  Rc rect;
  bool hovered = false;
  bool prelistened = false;
  bool loaded = false;
  bool played = false;
};

// Selected beats hovered, which beats striping; stripes follow the ViewOrder position, not the
// screen row, so they stay with their rows when scrolling.
void DrawRowBackground(const RowState& row) {
  const Rc r = row.rect;
  if (row.fileIndex == Selection) {
    const uint32_t deckA = Pal.DeckA;
    FillGradientRoundedRect(r, kRowRadius, ColorOf(deckA, kSelectedTopAlpha), ColorOf(deckA, kSelectedBottomAlpha));
    StrokeRoundedRect(Rc{r.x + 0.5f, r.y + 0.5f, r.w - 1, r.h - 1.5f}, kRowRadius, ColorOf(deckA, kSelectedEdgeAlpha),
                      1);
    GlowOutline(r, kRowRadius, ColorOf(deckA, kSelectedGlowAlpha), kSelectedGlowWidth);
  } else if (row.hovered) {
    FillRoundedRect(r, kRowRadius, Color{1, 1, 1, kHoverAlpha});
  } else if (row.position % 2 == 1) {
    FillRoundedRect(r, kRowRadius, Color{1, 1, 1, kOddRowAlpha});
  }
}

// One mark in the first cell, by priority: the prelisten stop square, the hover play triangle, the
// 1-based source-order number, then a check mark for rows played but not loaded.
void DrawFirstCell(const BrowserLayout& l, const RowState& row, Rc cell) {
  const float cx = l.contentX, y = row.rect.y;
  if (row.prelistened) {
    FillRect(Rc{cell.CenterX() - kStopMarkDip / 2, cell.CenterY() - kStopMarkDip / 2, kStopMarkDip, kStopMarkDip},
             ColorOf(Pal.Yellow));
  } else if (row.hovered) {
    FillTriangle(PointF{cx + 10, y + 7}, PointF{cx + 10, y + 17}, PointF{cx + 18, y + 12}, ColorOf(Pal.Text));
  } else if (SortColumn == kSortSourceOrder) {
    DrawTextAsIs(fmt::format(L"{}", row.file->index + 1), cell, kNumberTextSize, ColorOf(Pal.Faint), kAlignCenter,
                 false, kFontBahnschrift);
  } else if (row.played && !row.loaded) {
    DrawTextAsIs(L"✓", cell, kPlayedTextSize, ColorOf(Pal.Green, kPlayedAlpha), kAlignCenter, false, kFontSegoeUi);
  }
  // Deck dots are left out while hovered so they don't overlap the play triangle.
  if (row.hovered) return;
  int k = 0;
  for (int deck = 0; deck < kEngineDecks; ++deck) {
    const DeckSnapshot& shot = DeckSnapshots[deck];
    if (!shot.track || shot.track->path != row.file->path) continue;
    // Dots take three positions; k % 3 puts a fourth deck holding the same track on the first
    // position again.
    const float x = cx + 6 + kDeckDotStepDip * static_cast<float>(k % 3), dotY = y + 12;
    FillCircle(x, dotY, kDeckDotRadius, ColorOf(DeckColour(deck)));
    GlowCircle(x, dotY, kDeckDotRadius * 2, ColorOf(DeckColour(deck)));
    ++k;
  }
}

// The stars; returns true when a press on them was taken.
bool DrawStars(const BrowserLayout& l, const RowState& row, const TrackInfo* info, float opacity) {
  // Stars use the hover position only when the pointer is over them in a hovered row.
  const Rc stars = BrowserStarsRect(l, row.rect);
  const bool hovering = row.hovered && MouseOver(stars);
  NotePointerFollowed(stars);
  const int rating = info ? info->rating : 0;
  const int hover = hovering ? HoveredStar(stars.x, Input.x) : 0;
  // Hovering previews the rating a click would give; e.g. rating 2 with the pointer on the fourth
  // star shows four full stars.
  const int shown = hovering ? hover : rating;
  for (int i = 0; i < kBrowserStars; ++i) {
    const Rc cell{stars.x + kBrowserStarDip * static_cast<float>(i), row.rect.y, kBrowserStarDip, row.rect.h};
    // Empty stars show only while hovering or on a rated track, so unrated rows show no stars at
    // all.
    if (i < shown)
      DrawTextAsIs(L"★", cell, kStarSize, ColorOf(Pal.Yellow, hovering ? 1.0f : kStarAlpha * opacity), kAlignCenter,
                   false, kFontSegoeUi);
    else if (hovering || rating != 0)
      DrawTextAsIs(L"☆", cell, kStarSize, ColorOf(Pal.Yellow, kStarFaintAlpha), kAlignCenter, false, kFontSegoeUi);
  }
  if (!hovering || midiLearnOn || !PressStarts(stars)) return false;
  ActiveControlId = kBrowserStarsId;
  // The rating is read fresh by path, and clicking the current rating clears it.
  RateTrack(row.file->path, RatingAfterClick(TrackInfoFor(row.file->path).rating, hover));
  return true;
}

// Bar j lights when 2j < e, so level 1 or 2 lights one bar, 3 lights two and 9 or 10 light all
// five.
void DrawEnergy(const BrowserLayout& l, Rc rowRect, float level, float opacity) {
  const Rc rating = l.headerCells[5], energy = l.headerCells[4];
  // The bars sit a fixed distance left of the rating column, not inside the energy column.
  const float firstBar = rating.x - kEnergyBarLeftOfRating;
  const uint32_t colours[5] = {Pal.Green, Pal.Green, Pal.Yellow, Pal.Yellow, Pal.Red};
  const int e = static_cast<int>(level);
  for (int j = 0; j < 5; ++j) {
    const Rc bar{firstBar + kEnergyBarStep * static_cast<float>(j), rowRect.y + 8, kEnergyBarW, kEnergyBarH};
    FillRoundedRect(bar, kEnergyBarRadius,
                    ColorOf(colours[j], 2 * j < e ? kEnergyLitAlpha * opacity : kEnergyDarkAlpha));
  }
  // The level number is right aligned in the space between the energy column's start and the first
  // bar.
  const Rc number{energy.x + 4, rowRect.y, firstBar - 6 - (energy.x + 4), rowRect.h};
  DrawTextAsIs(fmt::format(L"{}", e), number, kEnergyTextSize, ColorOf(Pal.Dim, opacity), kAlignRight, false,
               kFontBahnschrift);
}

// A column cell with 4 taken off each side.
Rc NumberCell(Rc column, Rc row) { return Rc{column.x + 4, row.y, column.w - 8, row.h}; }

void DrawRowTexts(const BrowserLayout& l, const RowState& row, const TrackInfo* info, float opacity) {
  const Rc r = row.rect;
  // The title starts kTitleXDip in, moving right by kArtShiftDip when cover art is shown.
  float titleX = l.contentX + kTitleXDip;
  if (Settings.Art) {
    const Rc art{titleX, r.y + 2, kArtDip, kArtDip};
    // A faint placeholder square stands in until the cover art is available.
    if (const std::shared_ptr<Bitmap> cover = RequestArt(row.file->path)) DrawImage(cover, art, opacity, kArtRadius);
    else FillRoundedRect(art, kArtRadius, Color{1, 1, 1, kArtAlpha});
    titleX += kArtShiftDip;
  }
  const Rc artistCol = l.headerCells[1];
  // The title ends 4 before the artist column; a non-positive width skips it.
  const float titleW = artistCol.x - 4 - titleX;
  if (!row.file->title.empty() && titleW > 0)
    DrawTextAsIs(row.file->title, Rc{titleX, r.y, titleW, r.h}, kTitleSize, ColorOf(Pal.Text, opacity), kAlignLeft,
                 false, kFontSegoeUi);
  if (!row.file->artist.empty() && artistCol.w - 8 > 0)
    DrawTextAsIs(row.file->artist, Rc{artistCol.x + 4, r.y, artistCol.w - 8, r.h}, kTitleSize,
                 ColorOf(Pal.Dim, opacity), kAlignLeft, false, kFontSegoeUi);
  // Tempo, key and energy are drawn only for analysed tracks.
  if (info && info->analyzed) {
    DrawTextAsIs(BpmText(info->bpm, 1), NumberCell(l.headerCells[2], r), kCellTextSize,
                 ColorOf(Pal.Text, opacity), kAlignRight, false, kFontBahnschrift);
    DrawTextAsIs(KeyName(info->key, Settings.Camelot), NumberCell(l.headerCells[3], r), kCellTextSize,
                 ColorOf(Pal.Purple, opacity), kAlignRight, false, kFontBahnschrift);
    DrawEnergy(l, r, static_cast<float>(EnergyLevel(info->loudness)), opacity);
  }
  if (row.file->duration > 0) {
    // Truncated to whole seconds; e.g. 245.7 seconds shows as 4:05.
    const long seconds = static_cast<long>(row.file->duration);
    DrawTextAsIs(fmt::format(L"{}:{:02}", seconds / kSecondsPerMinute, seconds % kSecondsPerMinute),
                 NumberCell(l.headerCells[6], r), kCellTextSize, ColorOf(Pal.Dim, opacity), kAlignRight, false,
                 kFontBahnschrift);
  }
}

// A row's presses: the stars first, then the prelisten icon, then the row itself.
void RowInput(const BrowserLayout& l, const RowState& row, bool starsTook) {
  // Only a hovered row takes input, and none while MIDI learn is on.
  if (!row.hovered || midiLearnOn) return;
  // A right-click selects the row and queues its menu, capturing the file index at click time.
  if (Input.rightPressed && ActiveControlId == kNoActiveControl) {
    Selection = row.fileIndex;
    const int file = row.fileIndex;
    QueueDeferredAction([file] { TrackMenu(file); });
    return;
  }
  // A press the stars took is not also taken by the row, so rating a track doesn't select or load
  // it.
  if (starsTook || !PressStarts(row.rect)) return;
  if (MouseOver(BrowserPlayCell(l, row.rect))) {
    ActiveControlId = kBrowserRowPlayId;
    TogglePrelisten(row.file->path);
    return;
  }
  ActiveControlId = kBrowserRowsControlId;
  Selection = row.fileIndex;
  // The press point is stored and the drag flag reset, so every new press starts with no drag.
  BrowserScreen.pressX = Input.x, BrowserScreen.pressY = Input.y;
  RowDrag.dragging = false;
  if (Input.doubleClicked) LoadSelectedTrack(-1);
}

// Takes the row by value and fills the per-frame flags before drawing.
void DrawRow(const BrowserLayout& l, RowState row) {
  const std::wstring& path = row.file->path;
  // Hover also needs the pointer inside the list, since the partly drawn last row extends past the
  // clipped list.
  row.hovered = ActiveControlId == kNoActiveControl && MouseOver(row.rect) &&
                MouseOver(l.list);
  // An empty prelisten path never marks a row.
  row.prelistened = !Prelisten.path.empty() && Prelisten.path == path;
  row.loaded = LoadedOnDeck(path);
  row.played = NowPlaying.playedThisSession.count(PathKey(path)) != 0;
  const TrackInfo* info = FindTrackInfo(path);
  // Played rows that aren't loaded draw faded; a track on a deck keeps full opacity.
  const float opacity = row.played && !row.loaded ? kPlayedOpacity : 1.0f;

  DrawRowBackground(row);
  // The index is clamped to the table range; 0 means no colour, so no bar is drawn.
  if (info && std::clamp(info->color, 0, kTrackColourCount - 1) != 0) {
    const Color c = ColorOf(TrackColourOf(info->color));
    FillRoundedRect(Rc{l.contentX, row.rect.y + 3, kColourBarWidth, kColourBarHeight}, kColourBarRadius, c);
    GlowOutline(Rc{l.contentX, row.rect.y + 3, kColourBarWidth, kColourBarHeight}, kColourBarRadius,
                WithAlpha(c, kColourGlowAlpha), 1);
  }
  DrawFirstCell(l, row, BrowserPlayCell(l, row.rect));
  DrawRowTexts(l, row, info, opacity);
  const bool starsTook = DrawStars(l, row, info, opacity);
  RowInput(l, row, starsTook);
}

// Nothing is drawn when every row fits.
void DrawScrollbar(const BrowserLayout& l, int rows) {
  if (rows <= l.visibleRows) return;
  const Rc track = l.scrollTrack;
  // The hit area starts 4 left of the track and is 14 wide, wider than the 6-wide track.
  const Rc hit{track.x - kTrackHitLeftDip, track.y, kTrackHitLeftDip + kTrackHitRightDip, track.h};
  const ScrollThumb thumb = ScrollbarThumb(l, rows, ScrollRow);
  if (!midiLearnOn && ActiveControlId == kNoActiveControl && PressStarts(hit)) {
    ActiveControlId = kBrowserScrollbarId;
    // A press off the thumb jumps first, then the drag starts from the new row, so press-and-drag
    // keeps moving smoothly.
    if (Input.y < thumb.top || Input.y >= thumb.top + thumb.height) ScrollRow = ScrollRowForJump(l, rows, Input.y);
    DragStartRow = ScrollRow;
    DragStartY = Input.y;
  } else if (MouseHolds(kBrowserScrollbarId)) {
    ScrollRow = ScrollRowForDrag(l, rows, DragStartRow, DragStartY, Input.y);
  }
  // Recomputed after any jump or drag, so the thumb drawn matches this frame's scroll row.
  const ScrollThumb now = ScrollbarThumb(l, rows, ScrollRow);
  FillRoundedRect(track, kThumbRadius, ColorOf(Pal.Background));
  FillRoundedRect(Rc{track.x, now.top, track.w, now.height}, kThumbRadius,
                  ColorOf(ActiveControlId == kBrowserScrollbarId ? Pal.Dim : Pal.Faint));
}

}  // namespace

// Positive wheel values scroll up; e.g. row 10 with wheel 1 gives 7, wheel -0.5 gives
// lroundf(-1.5) = -2, so row 12. The result is clamped to 0 through rows minus visible rows.
int ScrollRowAfterWheel(int scrollRow, float wheel, int rows, int visibleRows) {
  const long moved = static_cast<long>(scrollRow) - std::lroundf(wheel * kWheelRowsPerNotch);
  return static_cast<int>(std::clamp<long>(moved, 0, std::max(0, rows - visibleRows)));
}

void DrawTrackTable(const BrowserLayout& l) {
  const int rows = static_cast<int>(ViewOrder.size());
  VisibleRows = l.visibleRows;
  // Only a wheel over the list with no active control scrolls it.
  const float wheel = MouseOver(l.list) && ActiveControlId == kNoActiveControl ? Input.wheel : 0.0f;
  // While a scan still delivers rows (a list shown again keeping its scroll row) only the top
  // bounds the scroll row; the end does once every row is in.
  const int bound = Scanning ? std::max(rows, ScrollRow + VisibleRows) : rows;
  ScrollRow = ScrollRowAfterWheel(ScrollRow, wheel, bound, VisibleRows);

  PushClip(l.list);
  // The extra row past VisibleRows fills a partly shown row at the bottom; the clip cuts its
  // overflow.
  for (int i = 0; i <= VisibleRows; ++i) {
    const int position = ScrollRow + i;
    if (position >= rows) break;
    const int fileIndex = ViewOrder[static_cast<size_t>(position)];
    // Skips ViewOrder entries that point outside ViewItems.
    if (fileIndex < 0 || static_cast<size_t>(fileIndex) >= ViewItems.size()) continue;
    RowState row;
    row.file = &ViewItems[static_cast<size_t>(fileIndex)];
    row.fileIndex = fileIndex;
    row.position = position;
    row.rect = BrowserRowRect(l, i);
    DrawRow(l, row);
  }
  if (rows == 0)
    DrawText(EmptyViewText(), l.list, kEmptyTextSize, ColorOf(Pal.Faint), kAlignCenter, false, kFontSegoeUi);
  PopClip();

  // Marks the list's control kind as relative before handling a learn click and mark on the list
  // rect.
  controlKinds[kBrowserListId] = kControlKindRelative;
  TakeLearnClick(kBrowserListId, l.list);
  MidiLearnMark(kBrowserListId, l.list);
  // Drawn last, after the clip is popped.
  DrawScrollbar(l, rows);
}
