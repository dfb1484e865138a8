/*
 * Draws the help overlay: a modal panel with a header, a left column of keyboard shortcut tables
 * above a TIP box, and a grid of tip cards on the right. DrawHelp sizes the panel with
 * HelpPanelRect. ShortcutColumn and HelpTipArea then split the body, and both derive from the same
 * column, so they never overlap. DrawDeckTable reports its last row so that DrawGlobalList starts
 * below it, and the global list stops short of the TIP box. The left and right colours follow
 * whichever decks sit on each side. TAKE THE TOUR opens the tour and ends this frame's drawing
 * early, and a press on no control closes the overlay.
 */
#include "settings/help_screen.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "base/palette.h"
#include "base/text_parse.h"
#include "base/ui_text.h"
#include "engine/control_input.h"
#include "engine/side_slots.h"
#include "screens/deck_panel.h"
#include "screens/mixer.h"
#include "settings/pages/settings_pages.h"
#include "settings/settings_screen.h"
#include "settings/tour.h"
#include "ui/glow.h"
#include "ui/language.h"
#include "ui/modal.h"
#include "ui/widgets.h"

// Cleared by DrawHelp when a press lands while no control is active.
bool HelpOpen = false;

namespace {

// The key for each action on the left deck and on the right deck.
struct DeckShortcut {
  const wchar_t* action;
  const wchar_t* left;
  const wchar_t* right;
};
constexpr DeckShortcut kDeckShortcuts[] = {
    {L"Cue (hold to preview)", L"Z", L","},
    {L"Play / pause", L"X", L"."},
    {L"Sync", L"C", L"/"},
    {L"Loop on / off", L"V", L"M"},
    {L"Pads", L"1\u20134", L"7\u20130"},
    {L"Censor (hold)", L"Q", L"P"},
    {L"Memory cue (Shift: delete)", L"D", L"J"},
    {L"Call memory cue \u25C0 \u25B6", L"A S", L"K L"},
    {L"Switch layer (4 decks)", L"[", L"]"},
};

struct GlobalShortcut {
  const wchar_t* key;
  const wchar_t* action;
  bool label = false;  // the action is the label of the control it works, shown in sentence case
};
// Drawn two per row in this order, so each consecutive pair shares a row.
constexpr GlobalShortcut kGlobalShortcuts[] = {
    {L"\u2190 \u2192", L"Cross-fader"}, {L"Ctrl \u2190 \u2192", L"Glide to A / B"},
    {L"\u2191 \u2193", L"Browse"},      {L"Enter", L"Load"},
    {L"Space", L"Prelisten"},           {L"Ctrl F", L"Search"},
    {L"Ctrl R", L"Record"},             {L"Ctrl M", L"Automix"},
    {L"Ctrl Z", L"Undo"},               {L"Ctrl L", kLayoutSectionTitle, true},
    {L"F10", L"Visualiser"},            {L"F11", L"Full screen"},
    {L"Ctrl K", L"Karaoke panel"},      {L"F9", L"Karaoke screen"},
};

// A tip that names a control says it in the words of the control's own label.
struct TipCard {
  const wchar_t* title;
  uint32_t Palette::*colour;  // null: kPadsColour
  // Exactly four lines per card. They are UiText so that a tip can be built with UiFormat from a
  // control's label constant.
  UiText lines[4];
};
constexpr uint32_t kPadsColour = 0xFF3D6E;
const TipCard kTipCards[] = {
    {L"DECKS", &Palette::DeckA,
     {L"Drag a track onto a deck, or double-click it", L"Drag the jog or waveform to scratch",
      L"Right-click a title: auto cues, double, tags", L"4 decks: click the letter by the badge"}},
    {L"PADS", nullptr,
     {L"Empty pad stores a cue \u2014 or the loop (\u27F3)", L"Right-click a cue to name or colour it",
      L"STEMS: AI vocals, drums, bass, melody", L"SAMPLER: right-click to capture a loop"}},
    {L"EFFECTS", &Palette::Purple,
     {L"Three slots per deck, plus MASTER FX", L"Click the beat value to change timing",
      UiFormat(L"{} drops you back in on time", UiText(kCensorLabel)), L"Shift+click SYNC to lock the tempo"}},
    {L"MIXER", &Palette::DeckB,
     {UiFormat(L"Right-click {} / {} / {} to kill", UiText(kEqHighLabel), UiText(kEqMidLabel), UiText(kEqLowLabel)), L"Click A or B to glide the cross-fader",
      L"Double-click a knob to reset it", L"Hold Shift for fine control"}},
    {L"LIBRARY", &Palette::Green,
     {L"bpm:120-128  key:8A  rating:4+  color:red", L"AI \u00B7 TOOLS: AI sets, mix order, duplicates",
      L"Import rekordbox, Serato, Traktor, VirtualDJ", L"Right-click a list to import / export"}},
    {L"SHOW", &Palette::Red,
     {L"GO LIVE: Icecast, or video to YouTube / Twitch", L"REC saves WAV, MP3 or FLAC + tracklist",
      L"Automix mixes out at each outro", L"Controllers: plug in \u2014 or MIDI, click, move it"}},
};

constexpr Color kCapTop = ColorOf(0x2E3340);
constexpr Color kCapBottom = ColorOf(0x1A1D25);
constexpr Color kRule = ColorOf(0x2A2F3B);
constexpr Color kColumnTop = ColorOf(0x191C24);
constexpr Color kColumnBottom = ColorOf(0x12141A);
constexpr Color kColumnEdge = ColorOf(0x262B36);
constexpr float kInset = 28.0f;
constexpr float kCardGap = 12.0f;
// The space between tips is clamped between 2 and one line step, 15.
constexpr float kTipSize = 12.5f, kTipLineStep = 15.0f, kMinTipGap = 2.0f;
constexpr float kTipFitMargin = 4.0f;  // as a translated label keeps from its box's edge
constexpr float kTipBoxHeight = 62.0f;

// "LAYOUT" -> "Layout": a control's label as a word in a list of actions.
std::wstring SentenceCase(const std::wstring& label) {
  return label.empty() ? label : label.substr(0, 1) + LowerText(std::wstring_view(label).substr(1));
}

void DrawDeckTable(Rc col, Color left, Color right, float* lastRowCy) {
  const float innerX = col.x + 16, innerR = col.Right() - 16;
  const float top = col.y + 14;
  DrawHelpSectionHeader(Rc{innerX, 0, innerR - innerX, 0}, top, L"DECKS", ColorOf(Pal.Dim));
  // The two key columns are centred 103 and 33 in from the inner right edge, 70 apart.
  const float leftCx = innerR - 103, rightCx = innerR - 33;
  DrawText(L"LEFT", Rc{leftCx - 35, top, 70, 16}, 9.5f, left, kAlignCenter, true, kFontSegoeUi);
  DrawText(L"RIGHT", Rc{rightCx - 35, top, 70, 16}, 9.5f, right, kAlignCenter, true, kFontSegoeUi);
  // Rows are 30 apart, starting 36 below the header, and every even row gets a faint band.
  float cy = top + 36;
  for (size_t i = 0; i < std::size(kDeckShortcuts); ++i, cy += 30) {
    const DeckShortcut& row = kDeckShortcuts[i];
    if (i % 2 == 0) FillRoundedRect(Rc{innerX - 6, cy - 14, innerR - innerX + 12, 28}, 5, ColorOf(0xFFFFFF, 0.025f));
    DrawText(row.action, Rc{innerX, cy - 10, leftCx - 40 - innerX, 20}, 12.5f, ColorOf(Pal.Text), kAlignLeft, false,
             kFontSegoeUi);
    // Centred on the column: measure first, then draw at the centred left edge.
    for (auto [text, cx, colour] : {std::tuple{row.left, leftCx, left}, std::tuple{row.right, rightCx, right}}) {
      // Uses the same width rule as DrawKeyCap (text + 16, at least the 24 height), so x = cx - w
      // / 2 centres the cap on the column.
      const float w = std::max(MeasureTextWidth(Translate(text), 11, true, kFontSegoeUi) + 16, 24.0f);
      DrawKeyCap(cx - w / 2, cy, text, colour, 24);
    }
  }
  *lastRowCy = cy - 30;
}

void DrawGlobalList(Rc col, float headerY) {
  const float innerX = col.x + 16, innerR = col.Right() - 16;
  DrawHelpSectionHeader(Rc{innerX, 0, innerR - innerX, 0}, headerY, L"EVERYWHERE", ColorOf(Pal.Dim));
  const float half = (innerR - innerX) / 2;
  float cy = headerY + 28;
  for (size_t i = 0; i < std::size(kGlobalShortcuts); i += 2, cy += 30) {
    // A row stops the list once it would come within the TIP box height plus 24 of the column
    // bottom.
    if (cy > col.Bottom() - kTipBoxHeight - 24) break;  // a short window cuts the list above the TIP box
    for (size_t j = i; j < std::min(i + 2, std::size(kGlobalShortcuts)); ++j) {
      // The second key of a pair starts at the middle of the column.
      const float x = innerX + (j - i) * half;
      const float w = DrawKeyCap(x, cy, kGlobalShortcuts[j].key, ColorOf(Pal.Purple), 22);
      const GlobalShortcut& shortcut = kGlobalShortcuts[j];
      // A label entry is translated, then sentence-cased. The result goes to DrawTextAsIs, so it
      // is not translated a second time.
      DrawTextAsIs(shortcut.label ? SentenceCase(Translate(shortcut.action)) : Translate(shortcut.action),
                   Rc{x + w + 10, cy - 10, half - w - 14, 20}, 12, ColorOf(Pal.Dim), kAlignLeft, false, kFontSegoeUi);
    }
  }
}

void DrawTipBox(Rc col, Color left, Color right) {
  // The TIP box is pinned 12 in from the column's sides and bottom, whatever the lists above it
  // take.
  const Rc box{col.x + 12, col.Bottom() - kTipBoxHeight - 12, col.w - 24, kTipBoxHeight};
  FillRoundedRect(box, 6, LinearGradientBrush(WithAlpha(left, 0.12f), WithAlpha(right, 0.12f), PointF{0, box.y},
                                              PointF{0, box.Bottom()}, false));
  StrokeRoundedRect(box, 6, kColumnEdge, 1);
  DrawText(L"TIP", Rc{box.x + 14, box.y + 9, 60, 13}, 9.5f, ColorOf(Pal.Yellow), kAlignLeft, true, kFontSegoeUi);
  DrawText(L"Right-click almost anything for more options \u2014", Rc{box.x + 14, box.y + 26, box.w - 28, 16}, 11.5f,
           ColorOf(Pal.Text), kAlignLeft, false, kFontSegoeUi);
  DrawText(L"pads, decks, knobs, lists and tracks.", Rc{box.x + 14, box.y + 42, box.w - 28, 16}, 11.5f,
           ColorOf(Pal.Text), kAlignLeft, false, kFontSegoeUi);
}

void DrawTipCards(Rc area) {
  // Wider than 560 gives two columns by three rows, otherwise one column by six. Either way the
  // six cards fill the grid.
  const HelpTipGrid grid = HelpTipGridFor(area.w);
  // For an area 600 wide: two columns, cw = (600 - 12) / 2 = 294.
  const float cw = (area.w - kCardGap * (grid.columns - 1)) / grid.columns;
  const float ch = (area.h - kCardGap * (grid.rows - 1)) / grid.rows;
  for (int i = 0; i < static_cast<int>(std::size(kTipCards)); ++i) {
    const TipCard& card = kTipCards[i];
    const Color c = ColorOf(card.colour != nullptr ? Pal.*card.colour : kPadsColour);
    const Rc r{area.x + (i % grid.columns) * (cw + kCardGap), area.y + (i / grid.columns) * (ch + kCardGap), cw, ch};
    FillGradientRoundedRect(r, 8, ColorOf(0x191C24), ColorOf(0x111318));
    FillGradientRoundedRect(Rc{r.x, r.y, r.w, std::min(44.0f, r.h)}, 8, WithAlpha(c, 0.14f), WithAlpha(c, 0.0f));
    StrokeRoundedRect(r, 8, WithAlpha(c, 0.28f), 1);
    FillRoundedRect(Rc{r.x + 14, r.y + 12, 4, 16}, 2, c);
    GlowRoundedRect(Rc{r.x + 14, r.y + 12, 4, 16}, 2, WithAlpha(c, 0.5f));
    DrawText(card.title, Rc{r.x + 30, r.y + 12, r.w - 44, 16}, 12, c, kAlignLeft, true, kFontSegoeUi);
    // Each tip keeps the English size in every language: a longer translation wraps onto more
    // lines, and the tips close up to make room; on a short window the tips that do not fit go.
    const float limit = r.w - 34 - kTipFitMargin;
    std::vector<std::wstring> tips[4];
    size_t lines = 0;
    for (int k = 0; k < 4; ++k) {
      tips[k] = WrapText(TranslateFilled(card.lines[k]), kTipSize, limit);
      lines += tips[k].size();
    }
    // The height left after the 58 of header and padding and all wrapped lines is shared by four
    // gaps. For r.h = 200 and four one-line tips, (200 - 58 - 60) / 4 = 20.5, clamped to 15. With
    // eight lines it is 5.5.
    const float gap = std::clamp((r.h - 58 - lines * kTipLineStep) / 4, kMinTipGap, kTipLineStep);
    // Half a gap goes above the first tip, below the 46-high title band.
    float y = r.y + 46 + gap / 2;
    for (const std::vector<std::wstring>& tip : tips) {
      // The first tip that would cross 4 above the card bottom ends the card. Neither it nor any
      // tip after it is drawn.
      if (y + tip.size() * kTipLineStep > r.Bottom() - 4) break;
      for (const std::wstring& line : tip) {
        DrawTextAsIs(line, Rc{r.x + 30, y, r.w - 34, kTipLineStep}, kTipSize, ColorOf(Pal.Text), kAlignLeft, false,
                     kFontSegoeUi);
        y += kTipLineStep;
      }
      y += gap;
    }
  }
}

// The left column of the body: the shortcut tables and the TIP box.
Rc ShortcutColumn(Rc panel) {
  const float width = panel.w - 2 * kInset;
  const float top = panel.y + 92, bottom = panel.Bottom() - 20;
  // The column is 42% of the inner width, at most 430. It starts 92 below the panel top, under the
  // header rule at 74.
  return Rc{panel.x + kInset, top, std::min(0.42f * width, 430.0f), bottom - top};
}

}  // namespace

Rc HelpPanelRect(float W, float H) {
  // The panel is at most 1120 by 740, keeps at least 20 at each side, and starts at least 12 from
  // the top.
  const float w = std::min(W - 40, 1120.0f), h = std::min(H - 24, 740.0f);
  return Rc{W / 2 - w / 2, std::max(H / 2 - h / 2, 12.0f), w, h};
}

Rc HelpTipArea(Rc panel) {
  const Rc col = ShortcutColumn(panel);
  const float x = col.Right() + 22;
  // Begins 22 right of the shortcut column and ends kInset before the panel's right edge, with the
  // column's height.
  return Rc{x, col.y, panel.Right() - kInset - x, col.h};
}

// Returns the cap's width so callers can place text after it.
float DrawKeyCap(float x, float cy, std::wstring_view text, Color c, float h) {
  const float w = std::max(MeasureTextWidth(Translate(text), 11, true, kFontSegoeUi) + 16, h);
  const Rc key{x, cy - h / 2, w, h};
  // A dark copy 2 lower gives the cap its shadow.
  FillRoundedRect(Rc{key.x, key.y + 2, w, h}, 5, ColorOf(0x000000, 0.55f));
  FillGradientRoundedRect(key, 5, kCapTop, kCapBottom);
  StrokeRoundedRect(Rc{key.x + 0.5f, key.y + 0.5f, w - 1, h - 1}, 5, WithAlpha(c, 0.55f), 1);
  DrawLine(x + 5, key.y + 1.5f, x + w - 5, key.y + 1.5f, ColorOf(0xFFFFFF, 0.12f), 1);
  DrawText(text, key, 11, Lighten(c, 0.3f), kAlignCenter, true, kFontSegoeUi);
  GlowOutline(key, 5, WithAlpha(c, 0.25f), 1.5f);
  return w;
}

void DrawHelpSectionHeader(Rc r, float y, std::wstring_view text, Color c) {
  DrawText(text, Rc{r.x, y, r.w, 16}, 10, c, kAlignLeft, true, kFontSegoeUi);
  const float tw = MeasureTextWidth(Translate(text), 10, true, kFontSegoeUi);
  // The rule is drawn only if some width is left after the text and a 10 gap.
  if (r.x + tw + 10 < r.x + r.w) DrawLine(r.x + tw + 10, y + 8, r.x + r.w, y + 8, kRule, 1);
}

HelpTipGrid HelpTipGridFor(float width) { return width > 560 ? HelpTipGrid{2, 3} : HelpTipGrid{1, 6}; }

void DrawHelp() {
  const float W = TargetWidth(), H = TargetHeight();
  const Rc shape = HelpPanelRect(W, H);
  const Rc panel = DrawModalBackdrop(shape.w, shape.h);
  const float left = panel.x + kInset, right = panel.Right() - kInset, width = right - left;
  const Color leftSide = ColorOf(DeckColour(SideSlots[kLeftSide]));
  const Color rightSide = ColorOf(DeckColour(SideSlots[kRightSide]));

  // Header.
  const std::wstring title = L"How to mix with Veldmix";
  DrawText(title, Rc{left, panel.y + 18, 500, 30}, 21, ColorOf(Pal.Text), kAlignLeft, true, kFontSegoeUi);
  // Capped at 500 like the title's box, so the version pill never starts beyond it.
  const float titleEnd = left + std::min(500.0f, MeasureTextWidth(Translate(title), 21, true, kFontSegoeUi));
  const Rc pill{titleEnd + 12, panel.y + 24, 58, 18};
  FillGradientRoundedRect(pill, 9, WithAlpha(leftSide, 0.55f), WithAlpha(leftSide, 0.25f));
  DrawTextAsIs(L"v" VELDMIX_VERSION, pill, 10, ColorOf(Pal.Text), kAlignCenter, true, kFontSegoeUi);
  // The credit is a text of its own, so each half finds its translation.
  DrawText(TranslateFormat(L"{}  \u00B7  {}", UiText(L"Shortcuts and tips \u2014 press F1 any time"),
                           UiText(L"Made by Orrelby")),
           Rc{left, panel.y + 48, width - 360, 18}, 12, ColorOf(Pal.Dim), kAlignLeft, false, kFontSegoeUi);
  const float ruleY = panel.y + 74;
  FillRect(Rc{left, ruleY, width, 2},
           LinearGradientBrush(WithAlpha(leftSide, 0.9f), WithAlpha(rightSide, 0.9f), PointF{left, 0}, PointF{right, 0}, false));
  GlowLine(left, ruleY + 1, left + width / 2, ruleY + 1, leftSide, 2);
  GlowLine(left + width / 2, ruleY + 1, right, ruleY + 1, rightSide, 2);
  if (Button(kHelpTourId, Rc{right - 340, panel.y + 26, 140, 30}, L"TAKE THE TOUR", ColorOf(Pal.DeckA), false, 10.5f)) {
    // The rest of the panel is not drawn this frame once the tour is opened.
    OpenTour();
    return;
  }
  DrawText(L"close", Rc{right - 140, panel.y + 24, 50, 24}, 11, ColorOf(Pal.Faint), kAlignRight, false, kFontSegoeUi);
  DrawKeyCap(right - 84, panel.y + 36, L"F1", ColorOf(Pal.Text), 24);
  DrawKeyCap(right - 44, panel.y + 36, L"ESC", ColorOf(Pal.Text), 24);

  // Body: the shortcut column on the left, the tip cards on the right.
  const Rc col = ShortcutColumn(panel);
  FillGradientRoundedRect(col, 8, kColumnTop, kColumnBottom);
  StrokeRoundedRect(col, 8, kColumnEdge, 1);
  float lastRowCy = 0;
  DrawDeckTable(col, leftSide, rightSide, &lastRowCy);
  DrawGlobalList(col, lastRowCy + 40);
  DrawTipBox(col, leftSide, rightSide);
  DrawTipCards(HelpTipArea(panel));

  // Clearing Input.pressed keeps the closing press from also being handled by later code this
  // frame.
  if (Input.pressed && ActiveControlId == kNoActiveControl) {
    HelpOpen = false;
    Input.pressed = false;
  }
}
