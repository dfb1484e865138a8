#include "screens/sidebar.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <cmath>

#include "base/palette.h"
#include "base/settings.h"
#include "control/midi_learn.h"
#include "engine/control_input.h"
#include "engine/side_slots.h"
#include "library/crates.h"
#include "library/track_lists.h"
#include "library/track_view.h"
#include "screens/browser_screen.h"
#include "screens/library_menus.h"
#include "screens/list_menu.h"
#include "screens/main_screen.h"
#include "ui/frame_driver.h"
#include "ui/modal.h"
#include "ui/popup_menu.h"
#include "ui/scroll_view.h"
#include "ui/widgets.h"

namespace {

// Search box.
constexpr float kBoxRadius = 4.0f;
constexpr float kLensRadius = 5.0f, kLensStroke = 1.5f;
constexpr float kTextLeftDip = 28.0f, kTextInsetsDip = 56.0f, kTextSize = 12.5f;
constexpr uint64_t kCaretBlinkMs = 530;
constexpr float kCaretInsetDip = 7.0f;
constexpr float kClearRightDip = 26.0f, kClearWidthDip = 22.0f, kClearInsetDip = 4.0f, kClearTextSize = 15.0f;
constexpr wchar_t kPlaceholder[] = L"Search…   or  bpm:124  key:8A  rating:4+";

// Sidebar.
constexpr float kTitleHeightDip = 20.0f, kSectionStepDip = 24.0f, kPlusWidthDip = 24.0f;
constexpr float kTitleSize = 10.0f, kPlusTextSize = 13.0f;
constexpr float kRowHeightDip = 22.0f, kRowStepDip = 24.0f, kRowRadius = 4.0f;
constexpr float kSectionGapDip = 6.0f;
constexpr float kFolderShare = 0.36f, kCrateShare = 0.24f, kCrateMinDip = 48.0f;
constexpr float kLabelLeftDip = 12.0f, kLabelInsetDip = 50.0f, kLabelSize = 12.5f;
constexpr float kDetailRightDip = 44.0f, kDetailWidthDip = 38.0f, kDetailSize = 11.0f;
constexpr float kHintSize = 11.0f;
constexpr float kDropOutlineWidth = 1.5f;
constexpr float kWheelRowsPerNotch = 2.0f;
constexpr size_t kMinListRows = 3;  // the lists a sidebar shows however low it is
constexpr uint32_t kCrateEdit = 1, kCrateDelete = 2;

// From a click on the lists' "+" to a press anywhere else: a list made meanwhile does not scroll
// the sidebar, so the "+" stays under the pointer for the next one; the last one made comes into
// view once the adding is over.
bool AddingLists = false;
bool RevealAfterAdding = false;

bool SidebarSection(Rc title, Rc plus, const wchar_t* label, int32_t plusId) {
  if (title.w <= 0) return false;  // scrolled out of view
  DrawText(label, title, kTitleSize, ColorOf(Pal.Dim), kAlignLeft, true, kFontBahnschrift);
  return Button(plusId, plus, L"+", ColorOf(Pal.Text), false, kPlusTextSize);
}

struct RowResult {
  bool clicked = false;
  bool rightPressed = false;
};

// One row: hover, the selected and dragged-over looks, the label and detail; a press counts as a
// click and captures the mouse with the row's id.
// User names (folders, crates, user lists) are drawn as typed; the built-in lists' names are ours
// and translated.
RowResult SidebarRow(Rc r, const std::wstring& label, const std::wstring& detail, int32_t id, bool selected,
                     bool translated = false) {
  RowResult result;
  const bool hovered = ActiveControlId == kNoActiveControl && MouseOver(r);
  if (selected) {
    FillRoundedRect(r, kRowRadius, ColorOf(Pal.Panel3));
    FillRect(Rc{r.x, r.CenterY() - 5, 3, 10}, ColorOf(Pal.DeckA));
  } else if (hovered) {
    FillRoundedRect(r, kRowRadius, ColorOf(Pal.Panel2));
  }
  const Rc labelRect{r.x + kLabelLeftDip, r.y, r.w - kLabelInsetDip, r.h};
  const Color labelColour = ColorOf(selected ? Pal.Text : Pal.Dim);
  if (translated) DrawText(label, labelRect, kLabelSize, labelColour, kAlignLeft, false, kFontSegoeUi);
  else DrawTextAsIs(label, labelRect, kLabelSize, labelColour, kAlignLeft, false, kFontSegoeUi);
  if (!detail.empty())
    DrawTextAsIs(detail, Rc{r.x + r.w - kDetailRightDip, r.y, kDetailWidthDip, r.h}, kDetailSize, ColorOf(Pal.Faint),
                 kAlignRight, false, kFontBahnschrift);
  if (RowDrag.dragging && MouseOver(r))
    StrokeRoundedRect(Rc{r.x + 0.75f, r.y + 0.75f, r.w - 1.5f, r.h - 1.5f}, kRowRadius, ColorOf(Pal.DeckA),
                      kDropOutlineWidth);
  if (hovered && !midiLearnOn && PressStarts(r)) {
    ActiveControlId = id;
    result.clicked = true;
  }
  result.rightPressed = hovered && !midiLearnOn && Input.rightPressed;
  return result;
}

void DrawFolders(const SidebarLayout& l) {
  if (SidebarSection(l.foldersTitle, l.foldersPlus, L"FOLDERS", kFoldersPlusId)) QueueDeferredAction(AddMusicDirDialog);
  for (size_t n = 0; n < l.folders.size() && l.firstFolder + n < MusicFolders.size(); ++n) {
    const size_t i = l.firstFolder + n;
    const int index = static_cast<int>(i);
    const bool shown = ViewKind == kViewFolder && ViewIndex == index;
    const RowResult row = SidebarRow(l.folders[n], FolderLabel(MusicFolders[i]), L"", kFirstFolderRowId + index, shown);
    if (row.clicked && !shown) {
      ViewIndex = index;
      ShowFolder();
      SaveSettings();
    } else if (row.rightPressed) {
      RemoveMusicFolder(i);
      return;  // the rows below moved up
    }
  }
}

void DrawCrates(const SidebarLayout& l) {
  if (SidebarSection(l.cratesTitle, l.cratesPlus, L"SMART CRATES", kCratesPlusId)) QueueDeferredAction(NewCrate);
  if (l.crateHint.w > 0)
    DrawText(L"Search, then + to save it", l.crateHint, kHintSize, ColorOf(Pal.Faint), kAlignLeft, false, kFontSegoeUi);
  for (size_t n = 0; n < l.crates.size() && l.firstCrate + n < SmartCrates.size(); ++n) {
    const size_t i = l.firstCrate + n;
    const int index = static_cast<int>(i);
    const bool shown = ViewKind == kViewCrate && ViewIndex == index;
    const RowResult row =
        SidebarRow(l.crates[n], L"◆ " + SmartCrates[i].name, L"", kFirstCrateRowId + index, shown);
    if (row.clicked) ShowCrate(index);
    else if (row.rightPressed) QueueDeferredAction([i] { CrateMenu(i); });
  }
}

void DrawLists(const SidebarLayout& l) {
  if (SidebarSection(l.listsTitle, l.listsPlus, L"LISTS", kListsPlusId)) {
    AddingLists = true;
    QueueDeferredAction(NewPlaylistForm);
  }
  for (size_t n = 0; n < l.lists.size() && l.firstList + n < TrackLists.size(); ++n) {
    const size_t i = l.firstList + n;
    const int index = static_cast<int>(i);
    const bool shown = ViewKind == kViewList && ViewIndex == index;
    const TrackList& list = TrackLists[i];
    SidebarListRows.push_back(ListDropRow{l.lists[n], index});
    const RowResult row = SidebarRow(l.lists[n], list.name, fmt::format(L"{}", ListSize(list)),
                                     kFirstListRowId + index, shown, list.builtIn);
    if (row.clicked) ShowList(index);
    else if (row.rightPressed) QueueDeferredAction([index] { ListMenu(index); });
  }
}

}  // namespace

// ---- layout ------------------------------------------------------------------------------------

namespace {

// Heights of a title and its step, a row and its step, and the gap between sections.
struct SidebarMetrics {
  float title, titleStep, row, rowStep, gap;
  bool crateHint;
};
constexpr SidebarMetrics kRoomy{kTitleHeightDip, kSectionStepDip, kRowHeightDip, kRowStepDip, kSectionGapDip, true};
// A sidebar too low for a few lists under the roomy bands draws tighter and leaves out the hint.
constexpr SidebarMetrics kTight{16.0f, 16.0f, 19.0f, 20.0f, 2.0f, false};

// The rows of a band of `room` rows from `top`, showing `count` items from `first` (limited).
void BandRows(Rc r, float top, size_t room, size_t count, size_t first, const SidebarMetrics& m,
              std::vector<Rc>* rows, size_t* firstShown) {
  *firstShown = std::min(first, count > room ? count - room : 0);
  for (size_t i = 0; i < std::min(room, count); ++i)
    rows->push_back(Rc{r.x, top + m.rowStep * static_cast<float>(i), r.w, m.row});
}

// Each section in its band; a section with any rows gets room for one at least, and the lists
// keep room for kMinListRows below the others.
SidebarLayout Bands(Rc r, size_t folders, size_t crates, size_t lists, SidebarScroll scroll, const SidebarMetrics& m) {
  SidebarLayout l;
  float y = r.y;
  auto section = [&](Rc* title, Rc* plus) {
    if (y + m.title <= r.Bottom()) {
      *title = Rc{r.x + 4, y, r.w - 30, m.title};
      *plus = Rc{r.x + r.w - kPlusWidthDip, y, kPlusWidthDip, m.title};
    }
    y += m.titleStep;
  };
  // How many rows of step `m.rowStep` from `top` fit before `limit`: at least one when any do in r.
  auto room = [&](float top, float limit, size_t count) {
    size_t n = 0;
    while (n < count && top + m.rowStep * static_cast<float>(n + 1) < limit) ++n;
    if (n == 0 && count > 0 && top + m.row <= r.Bottom()) n = 1;
    return n;
  };
  const float listsKept = m.titleStep + m.rowStep * static_cast<float>(kMinListRows - 1) + m.row;
  const float cratesKept = m.titleStep + (crates > 0 ? m.rowStep : 0.0f);
  section(&l.foldersTitle, &l.foldersPlus);
  const float folderLimit =
      std::min(r.y + kFolderShare * r.h, r.Bottom() - listsKept - m.gap - cratesKept - m.gap);
  const size_t folderRoom = room(y, folderLimit, folders);
  BandRows(r, y, folderRoom, folders, scroll.folder, m, &l.folders, &l.firstFolder);
  y += m.rowStep * static_cast<float>(folderRoom) + m.gap;
  l.foldersBand = Rc{r.x, r.y, r.w, y - r.y};
  const float cratesTop = y;
  const float cratesEnd = std::min(y + std::max(kCrateShare * r.h, kCrateMinDip), r.Bottom() - listsKept - m.gap);
  section(&l.cratesTitle, &l.cratesPlus);
  // The hint is the first thing a tight sidebar leaves out.
  if (crates == 0 && m.crateHint && y + m.title < cratesEnd) {
    l.crateHint = Rc{r.x + kLabelLeftDip, y, r.w - kLabelLeftDip, m.title};
    y += m.rowStep;
  }
  size_t crateRoom = 0;
  while (crateRoom < crates && y + m.rowStep * static_cast<float>(crateRoom) + m.row < cratesEnd) ++crateRoom;
  if (crateRoom == 0 && crates > 0 && y + m.row <= r.Bottom()) crateRoom = 1;
  BandRows(r, y, crateRoom, crates, scroll.crate, m, &l.crates, &l.firstCrate);
  y += m.rowStep * static_cast<float>(crateRoom);
  // The lists start after the crates' block, however few crates it holds, so their title stays put.
  y = std::max(y, cratesEnd) + m.gap;
  l.cratesBand = Rc{r.x, cratesTop, r.w, y - cratesTop};
  const float listsTop = y;
  section(&l.listsTitle, &l.listsPlus);
  size_t listRoom = 0;
  while (listRoom < lists && y + m.rowStep * static_cast<float>(listRoom) + m.row <= r.Bottom()) ++listRoom;
  BandRows(r, y, listRoom, lists, scroll.list, m, &l.lists, &l.firstList);
  l.listsBand = Rc{r.x, listsTop, r.w, std::max(0.0f, r.Bottom() - listsTop)};
  l.rowStep = m.rowStep;
  return l;
}

}  // namespace

SidebarLayout LayOutSidebar(Rc r, size_t folders, size_t crates, size_t lists, SidebarScroll scroll) {
  SidebarLayout l = Bands(r, folders, crates, lists, scroll, kRoomy);
  // How many lists the bands have room for does not depend on how many there are, so the lists'
  // title and "+" stay put while lists are added.
  if (Bands(r, folders, crates, kMinListRows, {}, kRoomy).lists.size() < kMinListRows)
    l = Bands(r, folders, crates, lists, scroll, kTight);
  return l;
}

std::wstring FolderLabel(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return path;
  const std::wstring last = path.substr(slash + 1);
  return last.empty() ? path : last;
}

// ---- search box --------------------------------------------------------------------------------

void ClearSearch() {
  SearchText.clear();
  ScrollRow = 0;
  RebuildView();
}

void DrawSearchBox(Rc r) {
  if (ActiveControlId == kNoActiveControl && !midiLearnOn && PressStarts(r)) {
    ActiveControlId = kSearchBoxId;
    SearchFocused = true;
  }
  FillRoundedRect(r, kBoxRadius, ColorOf(Pal.Background));
  StrokeRoundedRect(r, kBoxRadius, ColorOf(SearchFocused ? Pal.DeckA : Pal.Border), 1);
  const float cy = r.CenterY();
  StrokeCircle(r.x + 14, cy - 1.5f, kLensRadius, ColorOf(Pal.Dim), kLensStroke);
  DrawLine(r.x + 17.5f, cy + 2, r.x + 21, cy + 5.5f, ColorOf(Pal.Dim), kLensStroke);
  const Rc text{r.x + kTextLeftDip, r.y, r.w - kTextInsetsDip, r.h};
  if (SearchText.empty() && !SearchFocused)
    DrawText(kPlaceholder, text, kTextSize, ColorOf(Pal.Faint), kAlignLeft, false, kFontSegoeUi);
  const FieldLook look{.box = text, .size = kTextSize, .color = ColorOf(Pal.Text), .top = r.y + kCaretInsetDip,
                       .bottom = r.Bottom() - kCaretInsetDip, .maxX = text.x + text.w + 1};
  DrawFieldText(SearchText, SearchText, look, SearchFocused && BlinkLit(FrameClockMs, kCaretBlinkMs));
  if (SearchText.empty()) return;
  const Rc clear{r.Right() - kClearRightDip, r.y + kClearInsetDip, kClearWidthDip, r.h - 2 * kClearInsetDip};
  const bool hovered = ActiveControlId == kNoActiveControl && MouseOver(clear);
  DrawTextAsIs(L"×", clear, kClearTextSize, ColorOf(hovered ? Pal.Text : Pal.Dim), kAlignCenter, false, kFontSegoeUi);
  // The box's own press (above) took the mouse first; a press on the cross is both.
  if ((ActiveControlId == kNoActiveControl || ActiveControlId == kSearchBoxId) && !midiLearnOn && Input.pressed &&
      MouseOver(clear)) {
    ActiveControlId = kSearchClearId;
    ClearSearch();
  }
}

// ---- sidebar -----------------------------------------------------------------------------------

SidebarScroll SidebarScrolled;

namespace {

struct ShownSource {
  int kind = -1, index = -1;
};
ShownSource LastShown;

// A band's first row after this frame's wheel over the band.
size_t WheelRows(Rc band, size_t first, size_t room, size_t count) {
  const float most = static_cast<float>(count > room ? count - room : 0);
  return static_cast<size_t>(std::lround(WheelScroll(band, static_cast<float>(first), most, kWheelRowsPerNotch)));
}

// The first row nearest to `first` that shows row `index` in a band of `room` rows.
size_t RevealRow(size_t first, size_t index, size_t room) {
  if (room == 0 || index < first) return std::min(first, index);
  return index >= first + room ? index + 1 - room : first;
}

void DrawBandMark(const std::vector<Rc>& rows, size_t first, size_t count, float step) {
  if (rows.empty() || count <= rows.size()) return;
  const Rc seen{rows.front().x, rows.front().y, rows.front().w, rows.back().Bottom() - rows.front().y};
  DrawScrollMark(seen, step * static_cast<float>(first), step * static_cast<float>(count - rows.size()));
}

}  // namespace

void DrawSidebar(Rc r) {
  SidebarListRows.clear();
  const size_t folders = MusicFolders.size(), crates = SmartCrates.size(), lists = TrackLists.size();
  // The bands' rooms do not depend on how far they are scrolled.
  const SidebarLayout before = LayOutSidebar(r, folders, crates, lists, SidebarScrolled);
  SidebarScroll scroll{WheelRows(before.foldersBand, before.firstFolder, before.folders.size(), folders),
                       WheelRows(before.cratesBand, before.firstCrate, before.crates.size(), crates),
                       WheelRows(before.listsBand, before.firstList, before.lists.size(), lists)};
  // A source shown anew (a click, a folder dropped on the window, a list made) comes into view; a
  // list made while lists are being added waits until the adding is over.
  bool reveal = false;
  if (ViewKind != LastShown.kind || ViewIndex != LastShown.index) {
    LastShown = ShownSource{ViewKind, ViewIndex};
    RevealAfterAdding = AddingLists && ViewKind == kViewList;
    reveal = !RevealAfterAdding;
  } else if (RevealAfterAdding && !AddingLists) {
    RevealAfterAdding = false;
    reveal = true;
  }
  if (reveal) {
    const size_t index = static_cast<size_t>(std::max(ViewIndex, 0));
    if (ViewKind == kViewFolder) scroll.folder = RevealRow(scroll.folder, index, before.folders.size());
    else if (ViewKind == kViewCrate) scroll.crate = RevealRow(scroll.crate, index, before.crates.size());
    else scroll.list = RevealRow(scroll.list, index, before.lists.size());
  }
  const SidebarLayout l = LayOutSidebar(r, folders, crates, lists, scroll);
  SidebarScrolled = SidebarScroll{l.firstFolder, l.firstCrate, l.firstList};
  // Scrolls on the next frame at the earliest: this press lands on what is drawn now.
  if (Input.pressed && !MouseIn(l.listsPlus)) AddingLists = false;
  DrawFolders(l);
  DrawCrates(l);
  DrawLists(l);
  DrawBandMark(l.folders, l.firstFolder, folders, l.rowStep);
  DrawBandMark(l.crates, l.firstCrate, crates, l.rowStep);
  DrawBandMark(l.lists, l.firstList, lists, l.rowStep);
}

void RemoveMusicFolder(size_t index) {
  if (index >= MusicFolders.size()) return;
  MusicFolders.erase(MusicFolders.begin() + static_cast<std::ptrdiff_t>(index));
  if (ViewKind == kViewFolder) {
    ViewIndex = std::clamp(ViewIndex, 0, std::max(0, static_cast<int>(MusicFolders.size()) - 1));
    ShowFolder();
  }
  SaveSettings();
}

void DeleteCrate(size_t index) {
  if (index >= SmartCrates.size()) return;
  SmartCrates.erase(SmartCrates.begin() + static_cast<std::ptrdiff_t>(index));
  SaveCrates();
  if (ViewKind == kViewCrate) {
    ViewIndex = 0;
    ShowFolder();
  }
}

void CrateMenu(size_t index) {
  std::vector<PopupMenuEntry> menu = {MenuEntry(L"Edit…", kCrateEdit), MenuEntry(L"Delete", kCrateDelete)};
  // The crate is named again when the choice arrives: another crate may sit at the index by then.
  const std::wstring name = index < SmartCrates.size() ? SmartCrates[index].name : L"";
  ShowPopupMenu(std::move(menu), DeckColour(SideSlots[kLeftSide]), [index, name](uint32_t id) {
    if (index >= SmartCrates.size() || SmartCrates[index].name != name) return;
    if (id == kCrateEdit) EditCrate(static_cast<int>(index));
    else if (id == kCrateDelete) DeleteCrate(index);
  });
}

void NewPlaylistForm() {
  OpenModal(L"New playlist", {ModalField{.label = L"Name", .value = L""}}, L"CREATE",
            [](const std::vector<ModalField>& fields) { CreateList(fields[0].value); });
}
