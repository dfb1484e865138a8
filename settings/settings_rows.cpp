/*
 * Lays out the settings pages in immediate mode on one shared cursor. StartSettingsPage resets it
 * for a tab. BeginColumn sends y back to the top of a column and remembers the lowest point
 * reached. SectionHeader draws a card at the height its section had last frame, because the
 * section's rows are only measured as they are laid out below it; EndSection records that height
 * under a key built from tab, column and section. Each row reads and moves Cursor.y. Choice and
 * toggle rows save the setting they change, while the other rows only report a change.
 */
#include "settings/settings_rows.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/settings.h"
#include "control/midi_learn.h"
#include "engine/control_input.h"
#include "settings/settings_screen.h"
#include "ui/language.h"
#include "ui/modal.h"
#include "ui/widgets.h"

// The one layout state for the page being drawn: StartSettingsPage replaces it, BeginColumn and
// the rows update it, and SettingsPageBottom reads it.
SettingsCursor Cursor;

namespace {

constexpr float kFirstCardHeightDip = 48.0f;  // a card never closed yet
constexpr float kSectionGapDip = 18.0f;       // above a card
constexpr float kCardTitleDropDip = 10.0f;    // card top to title
constexpr float kCardTitleStepDip = 26.0f;    // title to first row
constexpr float kCardBottomPadDip = 6.0f;
constexpr float kPageFootDip = 8.0f;          // between the last row and the panel's edge
constexpr float kCardOverhangDip = 16.0f;     // the card reaches this far beyond the column
constexpr float kCardRadius = 10.0f;
constexpr Color kCardTop{21 / 255.0f, 24 / 255.0f, 31 / 255.0f, 0.92f};
constexpr Color kCardBottom{27 / 255.0f, 31 / 255.0f, 40 / 255.0f, 0.92f};
constexpr Color kCardEdge{1, 1, 1, 0.07f};
constexpr Color kCardHighlight{1, 1, 1, 0.05f};
constexpr float kCardHighlightInsetDip = 10.0f;
constexpr float kTitleDotRadius = 3.0f, kTitleDotDx = 3.0f, kTitleDotDy = 8.0f;
constexpr float kTitleDx = 12.0f, kTitleHeightDip = 16.0f, kTitleSize = 10.5f;
// Multipliers for SectionKey: tab 1, column 1, section 2 gives (1 + 10) * 100 + 2 = 1102. Keys
// stay distinct while columns stay under 10 and sections under 100.
constexpr int kSectionKeyTabs = 10, kSectionKeyColumns = 100;

constexpr float kRowLabelWidthDip = 146.0f, kRowLabelSize = 13.0f;
// A label on two lines: each line 15 DIP below the last, its box reaching 1 DIP past them so
// the letters are not clipped; the room a translation keeps from the box's edge.
constexpr float kRowLabelLineStepDip = 15.0f, kRowLabelLineOverhangDip = 1.0f, kRowLabelFitMarginDip = 4.0f;
constexpr float kHelpHeightDip = 18.0f, kHelpStepDip = 20.0f, kHelpSize = 11.5f, kHelpWrapMarginDip = 4.0f;

constexpr size_t kMaxBullets = 16;
constexpr float kBoxRadius = 4.0f, kBoxHoverAlpha = 0.7f;
constexpr float kBoxTextInsetDip = 10.0f, kBoxTextSize = 12.5f;
constexpr float kPencilWidthDip = 24.0f, kPencilSize = 11.0f;
// The pair stepper is narrow: its label and box use the whole room between the two arrow buttons,
// not the wider insets of the other steppers, so "CH 7-8" fits without taking the device's name room.
constexpr float kChannelStepperDip = 96.0f, kChannelArrowDip = 26.0f, kChannelTextSize = 12.0f;
constexpr int kChannelsPerPair = 2, kMinPairs = 2;

// Measured card heights by SectionKey. They are kept between frames and cleared only by
// ForgetSectionHeights.
std::map<int, float> SectionHeights;

int SectionKey() {
  return (Cursor.column + Cursor.tab * kSectionKeyTabs) * kSectionKeyColumns + Cursor.section;
}

}  // namespace

// Replaces the whole cursor, so nothing from the last frame or tab carries over except the
// remembered card heights.
void StartSettingsPage(Rc panel, int tab, float scroll) {
  Cursor = SettingsCursor{};
  Cursor.scroll = scroll;
  Cursor.panel = panel;
  Cursor.content = Rc{panel.x + kSettingsSidebarDip, panel.y, panel.w - kSettingsSidebarDip, panel.h};
  Cursor.tab = tab;
  // Two equal columns: the content width, less a margin on each side and one gap between the
  // columns, halved.
  Cursor.columnWidth = (Cursor.content.w - 2 * kSettingsMarginDip - kSettingsColumnGapDip) / 2;
  BeginColumn(0);
}

float RememberedSectionHeight(int key) {
  auto it = SectionHeights.find(key);
  // A section not yet measured draws at 48 DIP for its first frame.
  return it == SectionHeights.end() ? kFirstCardHeightDip : it->second;
}

// After this, every card draws at the first-card height for one frame until its rows are measured
// again.
void ForgetSectionHeights() { SectionHeights.clear(); }

void BeginColumn(int c) {
  // Closes the open card first, so its height is stored under the old column's key before the
  // column changes.
  EndSection();
  // lowest keeps the deepest y of any column, so the page bottom covers the taller column.
  Cursor.lowest = std::max(Cursor.lowest, Cursor.y);
  Cursor.column = c;
  Cursor.section = 0;
  Cursor.columnX = (Cursor.columnWidth + kSettingsColumnGapDip) * c + Cursor.content.x + kSettingsMarginDip;
  Cursor.columnRight = Cursor.columnX + Cursor.columnWidth;
  Cursor.controlX = Cursor.columnX + kSettingsLabelColumnDip;
  Cursor.controlWidth = Cursor.columnRight - Cursor.controlX;
  // Each column starts at the same top, shifted up by the scroll.
  Cursor.y = Cursor.panel.y + kSettingsPageTopDip - Cursor.scroll;
}

Rc SettingsPageView(Rc panel) {
  const float top = panel.y + kSettingsPageTopDip;
  // The visible page area: from the page top down to 8 DIP above the panel's bottom, right of the
  // sidebar.
  return Rc{panel.x + kSettingsSidebarDip, top, panel.w - kSettingsSidebarDip, panel.Bottom() - kPageFootDip - top};
}

float SettingsPageBottom() {
  // A column's last card reaches its padding below the cursor.
  return std::max(Cursor.y, Cursor.lowest) + kCardBottomPadDip + Cursor.scroll;
}

void EndSection() {
  // sectionStart below zero means no card is open, so a second call does nothing.
  if (Cursor.sectionStart < 0) return;
  // A card opened at y 100 whose rows end at y 260 stores 166, which includes the bottom padding.
  SectionHeights[SectionKey()] = Cursor.y - Cursor.sectionStart + kCardBottomPadDip;
  Cursor.sectionStart = -1;
}

void SectionHeader(std::wstring_view title) {
  EndSection();
  // Sections count from 1 in each column, because BeginColumn resets the count to 0.
  Cursor.section += 1;
  Cursor.y += kSectionGapDip;
  Cursor.sectionStart = Cursor.y;
  // Drawn at last frame's height: the rows below are laid out in this same pass.
  const Rc card{Cursor.columnX - kCardOverhangDip, Cursor.y, Cursor.columnWidth + 2 * kCardOverhangDip,
                RememberedSectionHeight(SectionKey())};
  FillGradientRoundedRect(card, kCardRadius, kCardTop, kCardBottom);
  StrokeRoundedRect(card, kCardRadius, kCardEdge, 1);
  // A faint 1-DIP line just inside the card's top edge, inset 10 DIP from each end.
  DrawLine(card.x + kCardHighlightInsetDip, card.y + 1, card.Right() - kCardHighlightInsetDip, card.y + 1,
           kCardHighlight, 1);
  Cursor.y += kCardTitleDropDip;
  const Color accent = ColorOf(Pal.DeckA);
  FillCircle(Cursor.columnX + kTitleDotDx, Cursor.y + kTitleDotDy, kTitleDotRadius, accent);
  DrawText(title, Rc{Cursor.columnX + kTitleDx, Cursor.y, Cursor.columnWidth - kTitleDx, kTitleHeightDip},
           kTitleSize, accent, kAlignLeft, true, kFontBahnschrift);
  Cursor.y += kCardTitleStepDip;
}

void RowLabel(std::wstring_view text) {
  const Rc r{Cursor.columnX, Cursor.y, kRowLabelWidthDip, kSettingsRowHeightDip};
  const std::wstring shown = Translate(text);
  // A translation too wide for one line keeps its size on two, as its neighbours have it.
  const float room = r.w - kRowLabelFitMarginDip;
  if (TextWidth(shown, kRowLabelSize, false, kFontSegoeUi) > room) {
    const std::vector<std::wstring> lines = WrapText(shown, kRowLabelSize, room);
    // Only a two-line wrap is drawn split; a label that wraps onto three or more lines falls
    // through to the single-line draw below.
    if (lines.size() == 2) {
      for (size_t i = 0; i < lines.size(); ++i)
        DrawTextAsIs(lines[i], Rc{r.x, r.y - kRowLabelLineOverhangDip + kRowLabelLineStepDip * static_cast<float>(i), r.w,
                                  kRowLabelLineStepDip + 2 * kRowLabelLineOverhangDip},
                     kRowLabelSize, ColorOf(Pal.Text), kAlignLeft, false, kFontSegoeUi);
      return;
    }
  }
  DrawTextAsIs(shown, r, kRowLabelSize, ColorOf(Pal.Text), kAlignLeft, false, kFontSegoeUi);
}

namespace {
// Help at its full size: lines that fit their width are drawn as written; when one does not (a
// translation runs longer), the lines are joined and wrapped as one sentence onto more lines.
void HelpLinesFrom(float x, std::initializer_list<std::wstring_view> texts) {
  // room keeps 4 DIP short of the column's right edge, so text ending exactly at the edge counts
  // as not fitting.
  const float width = Cursor.columnRight - x, room = width - kHelpWrapMarginDip;
  std::vector<std::wstring> lines;
  bool fit = true;
  for (std::wstring_view text : texts) {
    lines.push_back(Translate(text));
    // One line that does not fit is enough to rewrap all of them.
    fit = fit && TextWidth(lines.back(), kHelpSize, false, kFontSegoeUi) <= room;
  }
  if (!fit) {
    std::wstring joined;
    // Joined with single spaces, so "a b" and "c d" wrap as the one sentence "a b c d".
    for (const std::wstring& line : lines) joined += (joined.empty() ? L"" : L" ") + line;
    lines = WrapText(joined, kHelpSize, room);
  }
  for (const std::wstring& line : lines) {
    DrawTextAsIs(line, Rc{x, Cursor.y, width, kHelpHeightDip}, kHelpSize, ColorOf(Pal.Dim), kAlignLeft, false,
                 kFontSegoeUi);
    Cursor.y += kHelpStepDip;
  }
}
}  // namespace

void HelpLine(std::wstring_view text) { HelpLinesFrom(Cursor.columnX, {text}); }

void HelpLines(std::initializer_list<std::wstring_view> lines) { HelpLinesFrom(Cursor.columnX, lines); }

void ControlHelpLine(std::wstring_view text) { HelpLinesFrom(Cursor.controlX, {text}); }

// Reserves as many help lines as the longest wrap of this text in any UI language, so the rows
// below don't move when the language changes. Text missing from the translation table (row -1)
// skips the loop and keeps only the height of its own lines.
void SteadyHelpLine(std::wstring_view text) {
  const float top = Cursor.y;
  HelpLine(text);
  const float room = Cursor.columnRight - Cursor.columnX - kHelpWrapMarginDip;
  const int row = FindTranslationRow(text);
  size_t most = 1;
  for (int language = 0; row >= 0 && language < kUiLanguageCount; ++language) {
    const std::wstring shown(kTranslationRows[row].text[language]);
    if (TextWidth(shown, kHelpSize, false, kFontSegoeUi) > room)
      most = std::max(most, WrapText(shown, kHelpSize, room).size());
  }
  // Never less than what HelpLine itself used, and at least one line step.
  Cursor.y = std::max(Cursor.y, top + kHelpStepDip * static_cast<float>(most));
}

bool ChoiceRow(int id, const std::vector<std::wstring>& labels, int32_t* value) {
  int selected = *value;
  const bool changed =
      DrawTextRows(id, Rc{Cursor.controlX, Cursor.y, Cursor.controlWidth, kSettingsRowHeightDip}, labels, &selected);
  Cursor.y += kSettingsRowStepDip;
  if (!changed) return false;
  *value = selected;
  SaveSettings();
  return true;
}

// Takes widget ids id and id + 1, one for each button, so callers leave id + 1 free.
bool ToggleRow(int id, std::wstring_view offLabel, std::wstring_view onLabel, bool* value) {
  // Two buttons drawn directly: a label vector per frame would allocate.
  const float gap = 4.0f;
  const float width = (Cursor.controlWidth - gap) / 2;
  const Color accent = ColorOf(Pal.DeckA);
  bool chosen = *value;
  if (Button(id, Rc{Cursor.controlX, Cursor.y, width, kSettingsRowHeightDip}, offLabel, accent, !*value,
             kSettingsButtonTextSize))
    chosen = false;
  if (Button(id + 1, Rc{Cursor.controlX + width + gap, Cursor.y, width, kSettingsRowHeightDip}, onLabel, accent,
             *value, kSettingsButtonTextSize))
    chosen = true;
  Cursor.y += kSettingsRowStepDip;
  // Clicking the button already chosen changes nothing, returns false and saves nothing.
  if (chosen == *value) return false;
  *value = chosen;
  SaveSettings();
  return true;
}

// Returns only whether the index changed; the caller stores the value and saves.
bool StepperRow(int id, std::wstring_view text, int* index, int count) {
  const bool changed =
      DrawLabelledBox(id, Rc{Cursor.controlX, Cursor.y, Cursor.controlWidth, kSettingsRowHeightDip}, text, index, count);
  Cursor.y += kSettingsRowStepDip;
  return changed;
}

bool RowButton(int id, float x, float width, std::wstring_view label, Color colour) {
  // Always drawn unlit; the row doesn't move the cursor, so several buttons can share one row.
  return Button(id, Rc{x, Cursor.y, width, kSettingsRowHeightDip}, label, colour, false, kSettingsButtonTextSize);
}

bool TextRow(int id, std::wstring_view label, std::wstring* value, bool masked) {
  RowLabel(label);
  const bool clicked =
      ValueBox(id, Rc{Cursor.controlX, Cursor.y, Cursor.controlWidth, kSettingsRowHeightDip}, value, masked);
  if (clicked) {
    std::wstring title(label);
    // The editor runs after the frame with the captured pointer, so *value must still exist then.
    QueueDeferredAction([title, value, masked] { EditField(title, value, masked, false); });
  }
  Cursor.y += kSettingsRowStepDip;
  return clicked;
}

bool ChannelPairRow(int id, const std::wstring& deviceName, int32_t* pair) {
  const AudioDevice* device = nullptr;
  // Matches the stored name against both the device name and its id; the last match in the list
  // wins.
  for (const AudioDevice& d : SettingsOutputDevices)
    if (d.name == deviceName || d.id == deviceName) device = &d;
  if (!device) return false;
  const int pairs = device->channels / kChannelsPerPair;
  // A device with fewer than two pairs gets no row: the function returns false and leaves *pair as
  // it was.
  if (pairs < kMinPairs) return false;
  int index = std::clamp<int>(*pair, 0, pairs - 1);
  // A stored pair past the device's range is written back clamped and reported as a change, so the
  // caller saves it. With 6 channels and a stored 5, the pair becomes 2 and shows "CH 5-6".
  const bool clamped = index != *pair;
  wchar_t text[32];
  swprintf(text, 32, L"CH %d-%d", 2 * index + 1, 2 * index + 2);
  const float right = Cursor.controlX + Cursor.controlWidth;
  const Rc r{right - kChannelStepperDip, Cursor.y, kChannelStepperDip, kSettingsRowHeightDip};
  const bool changed = DrawLabelledBox(id, r, L"", &index, pairs);
  const Rc label{r.x + kChannelArrowDip, r.y, r.w - 2 * kChannelArrowDip, r.h};
  // The box is drawn with no text, then its middle between the arrows is painted over and
  // labelled.
  FillRoundedRect(Rc{label.x + 1, label.y, label.w - 2, label.h}, kBoxRadius, ColorOf(Pal.Background));
  DrawTextAsIs(text, label, kChannelTextSize, ColorOf(Pal.Text), kAlignCenter, false, kFontSegoeUi);
  *pair = index;
  return changed || clamped;
}

std::wstring ValueBoxText(const std::wstring& value, bool masked) {
  if (value.empty()) return masked ? L"(not set)" : L"\u2014";
  // At most 16 bullets, so a longer secret doesn't show its length.
  if (masked) return std::wstring(std::min(value.size(), kMaxBullets), L'\u2022');
  return value;
}

bool ValueBox(int id, Rc r, const std::wstring* value, bool masked) {
  // An off-screen box records no rect and can't be clicked.
  if (OffScreen(r)) return false;
  controlKinds[id] = kControlKindButton;
  RecordWidgetRect(id, r);
  const bool hover = MouseIn(r);
  bool clicked = false;
  // Clicks are ignored while MIDI learn is on.
  if (!midiLearnOn && hover && PressStarts(r)) {
    ActiveControlId = id;
    clicked = true;
  }
  FillRoundedRect(r, kBoxRadius, ColorOf(Pal.Background));
  StrokeRoundedRect(r, kBoxRadius, hover ? ColorOf(Pal.DeckA, kBoxHoverAlpha) : ColorOf(Pal.Border), 1);
  const Rc textBox{r.x + kBoxTextInsetDip, r.y, r.w - 2 * kBoxTextInsetDip - kPencilWidthDip, r.h};
  // The placeholders go through DrawText; the user's own value is drawn as typed.
  if (value->empty())
    DrawText(masked ? L"(not set)" : L"\u2014", textBox, kBoxTextSize, ColorOf(Pal.Faint), kAlignLeft, false,
             kFontSegoeUi);
  else if (masked)
    DrawTextAsIs(ValueBoxText(*value, true), textBox, kBoxTextSize, ColorOf(Pal.Text), kAlignLeft, false,
                 kFontSegoeUi);
  else
    DrawTextAsIs(*value, textBox, kBoxTextSize, ColorOf(Pal.Text), kAlignLeft, false, kFontSegoeUi);
  DrawText(L"\u270E", Rc{r.Right() - kPencilWidthDip, r.y, kPencilWidthDip, r.h}, kPencilSize,
           hover ? ColorOf(Pal.Text) : ColorOf(Pal.Faint), kAlignCenter, false, kFontSegoeUi);
  return clicked;
}
