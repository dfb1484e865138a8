// The Updates page: which build runs and when an update was last installed, the automatic-check
// switch, and a status card that follows the update flow with one button whose meaning follows
// its phase. The page keeps no state: the card is rebuilt from the flow every frame.
#include <algorithm>
#include <cmath>

#include "base/settings.h"
#include "settings/pages/settings_pages.h"
#include "settings/settings_rows.h"
#include "settings/updates.h"
#include "ui/frame_driver.h"
#include "ui/glow.h"
#include "ui/language.h"
#include "ui/modal.h"
#include "ui/widgets.h"

namespace {

constexpr int32_t kCheckToggleId = 3124;
constexpr int32_t kCardButtonId = 3123;
// Characters drawn in kFontIcons inside the card's circle.
constexpr wchar_t kDownloadGlyph = 0xE896, kWarningGlyph = 0xE7BA, kCheckGlyph = 0xE73E;

constexpr float kValueSize = 13.0f;
constexpr float kHelpSpaceDip = 8.0f;
// The card.
constexpr float kCircleOffsetDip = 22.0f;
constexpr float kDiscRadiusDip = 20.0f;
constexpr float kRingRadiusDip = 21.0f;
constexpr float kGlowRadiusDip = 30.0f;
constexpr float kPulseAmplitude = 0.5f;
// sin(t / 250) repeats about every 1571 ms (2π × 250).
constexpr float kPulsePeriodMs = 250.0f;  // sin(t / this)
// With the pulse p running from 0 to 1, the glow's alpha runs from 0.18 to 0.33 and the ring's
// from 0.7 to 1.0.
constexpr float kGlowAlpha = 0.18f, kGlowPulse = 0.15f;
constexpr float kRingAlpha = 0.7f, kRingPulse = 0.3f;
constexpr float kDiscLighten = 0.15f, kDiscDarken = 0.35f;
constexpr float kDiscOriginX = -0.3f, kDiscOriginY = -0.4f;
constexpr float kGlyphBoxDip = 40.0f, kGlyphSize = 20.0f, kGlyphShiftDip = 0.4f;
constexpr Color kGlyphInk = ColorOf(0x0B0D12);
constexpr float kTextXDip = 56.0f;
constexpr float kTitleSize = 16.0f, kDetailSize = 11.5f;
constexpr float kCardStepDip = 60.0f;
constexpr float kBarHeightDip = 8.0f, kBarRadiusDip = 4.0f, kBarMinFillDip = 8.0f;
// A fill under 0.5% isn't drawn; only the empty track and its percentage show.
constexpr float kBarShownFrom = 0.005f;
constexpr float kBarLighten = 0.2f, kBarGlowAlpha = 0.6f;
constexpr Color kBarBack = ColorOf(0x0B0D12, 0.8f);
constexpr float kPercentRiseDip = 12.0f, kPercentHeightDip = 18.0f, kPercentSize = 11.5f;
constexpr float kBarStepDip = 34.0f;
constexpr float kButtonMaxDip = 260.0f, kButtonHeightDip = 36.0f, kButtonTextSize = 11.0f;
constexpr float kButtonStepDip = 48.0f;

// What the status card shows; ChooseCard builds a new one every frame.
struct Card {
  std::wstring title, detail, button;
  wchar_t glyph = kDownloadGlyph;
  Color accent;
  // Draws the card's button highlighted.
  bool lit = false;
};

// Starts from the idle defaults: the status text as detail, CHECK FOR UPDATES, and the deck-A
// accent. A busy or ready phase returns its own card at once. Only idle falls through to the tests
// below, taken in order: an offered update, then a failed check, then a past check, then never
// checked.
Card ChooseCard() {
  const std::wstring host = UpdateSiteHost();
  Card card{.title = {}, .detail = TranslateFilled(Updates.statusText), .button = Translate(L"CHECK FOR UPDATES"),
            .glyph = kDownloadGlyph, .accent = ColorOf(Pal.DeckA), .lit = false};
  const Color green = ColorOf(Pal.Green);
  switch (Updates.phase) {
    case kUpdateChecking:
      card.title = Translate(L"Checking ") + host + L"\u2026";
      card.detail = Translate(L"Asking for the newest version");
      card.button = Translate(L"CHECKING\u2026");
      return card;
    // Downloading keeps the status text as its detail.
    case kUpdateDownloading:
      card.title = Translate(L"Downloading the update");
      card.button = Translate(L"CANCEL THE DOWNLOAD");
      card.accent = green;
      return card;
    case kUpdateReady:
      card.title = Translate(L"Ready to install");
      card.detail = Translate(L"Veldmix will close and show the update's folder \u2014 stop the music first");
      card.button = Translate(L"INSTALL THE UPDATE");
      card.accent = green;
      card.lit = true;
      return card;
    case kUpdateIdle:
      break;
  }
  // An offered update wins over a failed check.
  if (Updates.offered.stamp != 0) {
    card.title = Translate(L"A new version is available");
    card.button = Translate(L"DOWNLOAD THE UPDATE");
    card.accent = green;
    card.lit = true;
  } else if (Updates.lastCheckFailed) {
    card.title = Translate(L"Couldn't reach ") + host;
    card.glyph = kWarningGlyph;
    card.accent = ColorOf(Pal.Yellow);
  } else if (Updates.lastCheck != 0) {
    card.title = Translate(L"Veldmix is up to date");
    card.detail = Translate(L"Checked ") + TranslateFilled(StampText(Updates.lastCheck));
    card.glyph = kCheckGlyph;
  } else {
    card.title = Translate(L"Not checked yet");
    // The hint depends on whether automatic checks are on.
    card.detail = Settings.UpdatesCheck ? Translate(L"The first check is shortly after Veldmix starts")
                                        : Translate(L"Press CHECK FOR UPDATES to ask ") + host;
  }
  return card;
}

void DrawCardCircle(const Card& card, float cx, float cy) {
  // Only checking and downloading pulse. p = 0.5 + 0.5·sin runs from 0 to 1; the other phases hold
  // p at 0, the dimmest glow and ring.
  const bool busy = Updates.phase == kUpdateChecking || Updates.phase == kUpdateDownloading;
  const float p =
      busy ? kPulseAmplitude + kPulseAmplitude * std::sin(static_cast<float>(FrameClockMs) / kPulsePeriodMs) : 0.0f;
  SoftGlow(cx, cy, kGlowRadiusDip, kGlowRadiusDip, WithAlpha(card.accent, kGlowAlpha + kGlowPulse * p));
  FillRadialEllipse(cx, cy, kDiscRadiusDip, Lighten(card.accent, kDiscLighten), Darken(card.accent, kDiscDarken),
                    kDiscOriginX, kDiscOriginY);
  const Color ring = WithAlpha(card.accent, kRingAlpha + kRingPulse * p);
  StrokeCircle(cx, cy, kRingRadiusDip, ring, 1.0f);
  GlowRing(cx, cy, kRingRadiusDip, ring, 1.0f);
  // Above the glow pass, so the glow never washes the glyph out.
  const wchar_t glyph[2] = {card.glyph, 0};
  const Rc box{cx - kGlyphBoxDip / 2, cy - kGlyphBoxDip / 2, kGlyphBoxDip, kGlyphBoxDip};
  // The lambda runs after this function returns, so it copies the character and the box instead of
  // keeping the local array.
  QueueOverlay([glyph0 = glyph[0], box] {
    const wchar_t text[2] = {glyph0, 0};
    // Drawn twice, 0.4 DIP to the left and to the right, which thickens the glyph's strokes a
    // little.
    for (const float dx : {-kGlyphShiftDip, kGlyphShiftDip})
      DrawTextAsIs(text, Rc{box.x + dx, box.y, box.w, box.h}, kGlyphSize, kGlyphInk, kAlignCenter, false, kFontIcons);
  });
}

void DrawProgressBar(float x, float w) {
  // With no progress source the value counts as 0; otherwise it is clamped to 0..1.
  const float q = Updates.progress ? std::clamp(Updates.progress->load(), 0.0f, 1.0f) : 0.0f;
  const Rc bar{x, Cursor.y, w, kBarHeightDip};
  FillRoundedRect(bar, kBarRadiusDip, kBarBack);
  if (q > kBarShownFrom) {
    // Never narrower than 8 DIP, twice the corner radius: w = 200 and q = 0.02 give 4 DIP, which
    // is raised to 8.
    const Rc filled{x, Cursor.y, std::max(kBarMinFillDip, w * q), kBarHeightDip};
    const Color green = ColorOf(Pal.Green);
    FillRoundedRect(filled, kBarRadiusDip,
                    Brush(LinearGradientBrush(green, Lighten(green, kBarLighten), PointF{filled.x, filled.y},
                                              PointF{filled.Right(), filled.y}, false)));
    GlowRoundedRect(filled, kBarRadiusDip, WithAlpha(green, kBarGlowAlpha));
  }
  // Rounded to whole percent: 0.456 reads "46%".
  DrawTextAsIs(std::to_wstring(static_cast<int>(std::lround(q * 100.0f))) + L"%",
               Rc{x, Cursor.y + kPercentRiseDip, w, kPercentHeightDip}, kPercentSize, ColorOf(Pal.Text), kAlignLeft,
               false, kFontSegoeUi);
  Cursor.y += kBarStepDip;
}

void DrawStatusCard() {
  const Card card = ChooseCard();
  const float x = Cursor.columnX, w = Cursor.columnRight - Cursor.columnX;
  DrawCardCircle(card, x + kCircleOffsetDip, Cursor.y + kCircleOffsetDip);
  DrawTextAsIs(card.title, Rc{x + kTextXDip, Cursor.y + 4, w - kTextXDip, 24}, kTitleSize, ColorOf(Pal.Text),
               kAlignLeft, false, kFontSegoeUi);
  DrawTextAsIs(card.detail, Rc{x + kTextXDip, Cursor.y + 28, w - kTextXDip, 18}, kDetailSize, ColorOf(Pal.Dim),
               kAlignLeft, false, kFontSegoeUi);
  Cursor.y += kCardStepDip;
  // The bar appears only while downloading and pushes the button 34 DIP lower.
  if (Updates.phase == kUpdateDownloading) DrawProgressBar(x, w);
  if (Button(kCardButtonId, Rc{x, Cursor.y, std::min(w, kButtonMaxDip), kButtonHeightDip}, card.button, card.accent,
             card.lit, kButtonTextSize))
    QueueDeferredAction(UpdateButtonAction);
  Cursor.y += kButtonStepDip;
}

// A row label with a plain value beside it. The value is drawn as given, so callers translate it
// first.
void ValueRow(std::wstring_view label, const std::wstring& value, Color colour, float size) {
  RowLabel(label);
  DrawTextAsIs(value, Rc{Cursor.controlX, Cursor.y, Cursor.controlWidth, kSettingsRowHeightDip}, size, colour,
               kAlignLeft, false, kFontSegoeUi);
  Cursor.y += kSettingsRowStepDip;
}

}  // namespace

void DrawUpdatesPage() {
  BeginColumn(0);
  SectionHeader(L"THIS COPY");
  // The empty wide literal turns the version macro's string into a wide one by literal
  // concatenation.
  ValueRow(L"Version", L"" VELDMIX_VERSION, ColorOf(Pal.Text), kValueSize);
  ValueRow(L"Built", TranslateFilled(StampText(BuildStamp())), ColorOf(Pal.Dim), kDetailSize);
  // Installed stays 0 until an update is recorded.
  ValueRow(L"Last update",
           Settings.Installed != 0 ? TranslateFilled(StampText(Settings.Installed)) : Translate(L"None yet \u2014 installed by hand"),
           ColorOf(Pal.Dim), kDetailSize);
  SectionHeader(L"AUTOMATIC CHECKS");
  RowLabel(L"Look for updates");
  ToggleRow(kCheckToggleId, L"WHEN I ASK", L"EVERY 6 HOURS", &Settings.UpdatesCheck);
  HelpLines({L"Nothing is installed until you say so \u2014 and never while",
             L"music's playing, a mix is recording or a stream is live."});
  Cursor.y += kHelpSpaceDip;

  // The status card gets the whole second column.
  BeginColumn(1);
  SectionHeader(L"STATUS");
  DrawStatusCard();
}
