#include "ui/status_line.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/palette.h"
#include "ui/draw.h"
#include "ui/frame_driver.h"
#include "ui/language.h"
#include "ui/widgets.h"

namespace {

constexpr float kPillTopDip = 100.0f, kPillHeightDip = 34.0f, kPillRadius = 17.0f;
constexpr float kPillPadDip = 36.0f;  // both sides together
constexpr Color kPillTop = ColorOf(0x2C313D, 0.97f);     // rgb(44, 49, 61)
constexpr Color kPillBottom = ColorOf(0x1B1E26, 0.97f);  // rgb(27, 30, 38)
constexpr float kEdgeAlpha = 0.7f, kGlowAlpha = 0.6f, kGlowWidth = 2.0f;
constexpr float kTextSize = 13.0f;
constexpr float kPillMarginDip = 12.0f;  // kept free to the window's edges, each side
constexpr float kSecondLineDip = 18.0f;  // a second line's extra height
constexpr size_t kKeptPathChars = 6;     // a shortened folder keeps at least this much of each end

bool FitsPill(const std::wstring& line, float room) { return TextWidth(line, kTextSize, true, kFontSegoeUi) <= room; }

// The text greedily in two lines of words: the first as long as fits.
std::vector<std::wstring> TwoLines(const std::vector<std::wstring>& words, float room) {
  std::wstring first, second;
  size_t i = 0;
  for (; i < words.size(); ++i) {
    const std::wstring longer = first.empty() ? words[i] : first + L' ' + words[i];
    if (!first.empty() && !FitsPill(longer, room)) break;
    first = longer;
  }
  for (; i < words.size(); ++i) second += (second.empty() ? L"" : L" ") + words[i];
  return second.empty() ? std::vector<std::wstring>{first} : std::vector<std::wstring>{first, second};
}

// The message as the pill shows it: one line, or two when one would be wider than the window; when
// two are not enough the longest folder path loses its middle to an ellipsis, so the words and the
// file names around it stay whole.
std::vector<std::wstring> PillLines(const std::wstring& text, float room) {
  if (FitsPill(text, room)) return {text};
  std::vector<std::wstring> words;
  for (size_t at = 0; at <= text.size();) {
    const size_t space = std::min(text.find(L' ', at), text.size());
    words.push_back(text.substr(at, space - at));
    at = space + 1;
  }
  size_t path = words.size();
  for (size_t i = 0; i < words.size(); ++i)
    if (words[i].find_first_of(L"/\\") != std::wstring::npos && (path == words.size() || words[i].size() > words[path].size()))
      path = i;
  std::vector<std::wstring> lines = TwoLines(words, room);
  while (path < words.size() && !(lines.size() < 2 || FitsPill(lines[1], room)) &&
         words[path].size() > 2 * kKeptPathChars + 1) {
    std::wstring& w = words[path];
    const size_t dots = w.find(L'\u2026');
    const size_t cut = dots == std::wstring::npos ? w.size() / 2 : dots;
    w = w.substr(0, std::max(kKeptPathChars, cut - 1)) + L'\u2026' + w.substr(dots == std::wstring::npos ? cut : dots + 2);
    lines = TwoLines(words, room);
  }
  return lines;
}

float PillRoom(float windowWidth) { return windowWidth - 2 * kPillMarginDip - kPillPadDip; }

}  // namespace

std::vector<std::wstring> StatusPillLines(const std::wstring& text, float windowWidth) {
  return PillLines(text, PillRoom(windowWidth));
}

void DrawStatusLine(float windowWidth) { DrawStatusLineAt(windowWidth, FrameClockMs); }

void DrawStatusLineAt(float windowWidth, uint64_t nowMs) {
  if (!StatusShowing(nowMs)) return;
  NoteStatusDrawn(nowMs);
  RedrawAt(Status.expiresAtMs);
  // Translated on every frame, so a change of language shows at once; at full size (no box to fit).
  const std::wstring shown = TranslateFilled(Status.message);
  const float room = PillRoom(windowWidth);
  // Laid out again only when the text or the room changes, not on every frame.
  static std::wstring laidText;
  static float laidRoom = -1;
  static std::vector<std::wstring> lines;
  if (shown != laidText || room != laidRoom) {
    laidText = shown;
    laidRoom = room;
    lines = PillLines(shown, room);
  }
  float textWidth = 0;
  for (const std::wstring& line : lines) textWidth = std::max(textWidth, TextWidth(line, kTextSize, true, kFontSegoeUi));
  const float width = textWidth + kPillPadDip;
  const float extra = kSecondLineDip * static_cast<float>(lines.size() - 1);
  const Rc pill{windowWidth / 2 - width / 2, kPillTopDip, width, kPillHeightDip + extra};
  const Color yellow = ColorOf(Pal.Yellow);
  FillGradientRoundedRect(pill, kPillRadius, kPillTop, kPillBottom);
  StrokeRoundedRect(pill, kPillRadius, WithAlpha(yellow, kEdgeAlpha), 1);
  GlowOutline(pill, kPillRadius, WithAlpha(yellow, kGlowAlpha), kGlowWidth);
  for (size_t i = 0; i < lines.size(); ++i)
    DrawTextAsIs(lines[i], Rc{pill.x, pill.y + kSecondLineDip * static_cast<float>(i), pill.w, kPillHeightDip},
                 kTextSize, ColorOf(Pal.Text), kAlignCenter, true, kFontSegoeUi);
}
