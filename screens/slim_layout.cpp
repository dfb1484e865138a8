/*
 * Draws the library layout's slim deck panels and the slim mixer that sits between them. A slim
 * deck paints its own panel, a colour wash and an accent strip that follow the deck's beat pulse,
 * then hands its header, overview, transport and loop controls to the same drawing functions the
 * full deck uses. SlimOverviewRect and SlimControlRowOf compute those inner rectangles and are
 * exported, so their geometry is defined in one place. The slim mixer uses SideDeck to find the
 * deck each side slot holds, then draws that deck's volume and filter knobs under the full strip's
 * control ids, the master knob, two glide buttons and the cross-fader. Every position is an offset
 * in dips from the rectangle it is given.
 */
#include "screens/slim_layout.h"

#include <algorithm>

#include "base/palette.h"
#include "engine/deck_view.h"
#include "engine/mixer_controls.h"
#include "engine/side_slots.h"
#include "screens/deck_panel.h"
#include "screens/main_screen.h"
#include "screens/mixer.h"
#include "screens/overview.h"
#include "ui/glow.h"
#include "ui/knobs.h"
#include "ui/widgets.h"

namespace {

// Default passed to every volume knob and to the master knob.
constexpr float kDefaultLevel = 0.8f;
constexpr float kFilterOff = 0.0f;

// ---- slim deck ----
constexpr float kWashHeightDip = 40.0f;               // from y + 1 to y + 41
// The wash's alpha is pulse * 0.06 + 0.1, so a pulse of 1 gives 0.16 and a pulse of 0 gives the
// base 0.1.
constexpr float kWashPulseAlpha = 0.06f, kWashBaseAlpha = 0.1f;
// The accent strip is 2 dips tall and runs along the panel's top edge, 14 dips in from each side,
// in the deck colour lightened by 0.2.
constexpr float kAccentInsetDip = 14.0f, kAccentHeightDip = 2.0f, kAccentRadius = 1.0f, kAccentLighten = 0.2f;
constexpr float kAccentGlowHeightDip = 4.0f, kAccentGlowRadius = 2.0f;
// Glow alpha is pulse * 0.2 + 0.8, so the glow never fades below 0.8.
constexpr float kAccentGlowPulseAlpha = 0.2f, kAccentGlowBaseAlpha = 0.8f;
constexpr float kDropOutlineInsetDip = 1.0f, kDropOutlineWidth = 2.0f;
constexpr float kContentInsetDip = 10.0f;
// The header spans y + 8 to y + 50, the overview y + 54 to y + 76, and the control row starts at y
// + 82, so the three bands do not overlap.
constexpr float kHeaderTopDip = 8.0f, kHeaderHeightDip = 42.0f;
constexpr float kOverviewTopDip = 54.0f, kOverviewHeightDip = 22.0f;
constexpr float kRowTopDip = 82.0f, kRowBottomGapDip = 8.0f;
// Caps the transport's width; below 520 dips of deck width, half the width is used instead.
constexpr float kMaxTransportDip = 260.0f;
constexpr float kRowGapDip = 10.0f;

// ---- slim mixer ----
constexpr float kKnobRowDip = 32.0f;
constexpr float kVolumeDx = 34.0f, kVolumeRadius = 14.0f;
constexpr float kFilterDx = 86.0f, kFilterRadius = 12.0f;
constexpr float kMasterRadius = 14.0f;
constexpr float kGlideButtonW = 28.0f, kGlideButtonH = 26.0f;
constexpr float kGlideInsetDip = 12.0f, kGlideBottomGapDip = 41.0f;
constexpr float kXFaderInsetDip = 44.0f, kXFaderBottomGapDip = 46.0f, kXFaderHeightDip = 36.0f;
constexpr float kDefaultCrossfader = 0.5f;

// Resolves a side slot to a deck. If the slot holds no valid deck, it falls back to the deck whose
// number equals the side index, so a caller always gets a deck to draw.
int SideDeck(int side) {
  const int deck = SideSlots[side];
  return ValidDeck(deck) ? deck : side;
}

// The channel volume and filter of one side's deck; the ids are the full strip's.
void SideKnobs(int deck, float volumeX, float filterX, float y) {
  DeckView& view = LiveDeckViews[deck];
  // deck % 2 picks the strip side, so decks 0 and 2 share side 0's control ids, and decks 1 and 3
  // share side 1's.
  const int side = deck % 2;
  Knob(StripControlId(side, kStripFader), volumeX, y, kVolumeRadius, &view.fader, 0, 1, kDefaultLevel,
       ColorOf(DeckColour(deck)), L"VOL " + DeckLetter(deck), false);
  Knob(StripControlId(side, kStripColorFx), filterX, y, kFilterRadius, &view.filter, -1, 1, kFilterOff,
       ColorOf(Pal.Purple), L"FILTER", true);
}

}  // namespace

// Splits the space below the overview into transport and loops. Example with r.w = 400: tw =
// min(200, 260) = 200 and lw = 380 - 200 - 10 = 170. On the left side the transport starts at x +
// 10 and the loops at x + 220, ending 10 dips short of the right edge. On the right side the loops
// start at x + 10 and end at x + 180, and the transport runs from x + 190 to x + 390.
SlimControlRow SlimControlRowOf(int deck, Rc r) {
  const float tw = std::min(r.w / 2, kMaxTransportDip);
  const float lw = (r.w - 2 * kContentInsetDip) - tw - kRowGapDip;
  // The row's height is whatever is left below y + 82, minus an 8-dip bottom margin.
  const float y = r.y + kRowTopDip, h = r.h - kRowTopDip - kRowBottomGapDip;
  if (deck % 2 == kLeftSide)
    return SlimControlRow{.transport = Rc{r.x + kContentInsetDip, y, tw, h},
                          .loops = Rc{r.x + 2 * kContentInsetDip + tw, y, lw, h}};
  return SlimControlRow{.transport = Rc{r.Right() - kContentInsetDip - tw, y, tw, h},
                        .loops = Rc{r.x + kContentInsetDip, y, lw, h}};
}

// A strip 22 dips tall at y + 54, inset 10 dips on each side, the same inset the header and
// control row use.
Rc SlimOverviewRect(Rc r) {
  return Rc{r.x + kContentInsetDip, r.y + kOverviewTopDip, r.w - 2 * kContentInsetDip, kOverviewHeightDip};
}

void DrawSlimDeck(int deck, Rc r) {
  // Draws nothing for an invalid deck number or an off-screen rectangle.
  if (!ValidDeck(deck) || OffScreen(r)) return;
  const float x = r.x, y = r.y, w = r.w;
  const Color c = ColorOf(DeckColour(deck));
  const float pulse = BeatPulse[deck];

  DrawPanel(r, kSlimPanelRadius);
  // Inset by 1 dip so the panel's edge stays visible. The wash fades from the pulse-dependent
  // alpha at its top to fully transparent 40 dips down.
  FillGradientRoundedRect(Rc{x + 1, y + 1, w - 2, kWashHeightDip}, kSlimPanelRadius,
                          WithAlpha(c, pulse * kWashPulseAlpha + kWashBaseAlpha), WithAlpha(c, 0));
  FillRoundedRect(Rc{x + kAccentInsetDip, y, w - 2 * kAccentInsetDip, kAccentHeightDip}, kAccentRadius,
                  Lighten(c, kAccentLighten));
  // Centred on the 2-dip accent strip: it starts 1 dip above the strip and is 4 dips tall, so it
  // reaches 1 dip past the strip on each side.
  GlowRoundedRect(Rc{x + kAccentInsetDip, y - kAccentHeightDip / 2, w - 2 * kAccentInsetDip, kAccentGlowHeightDip},
                  kAccentGlowRadius, WithAlpha(c, pulse * kAccentGlowPulseAlpha + kAccentGlowBaseAlpha));
  // Outlines the whole panel in the deck colour while a row being dragged would drop onto this
  // deck.
  if (RowDropTarget() == deck)
    StrokeRoundedRect(r.Inset(kDropOutlineInsetDip, kDropOutlineInsetDip), kSlimPanelRadius, c, kDropOutlineWidth);

  DrawDeckHeader(deck, Rc{x + kContentInsetDip, y + kHeaderTopDip, w - 2 * kContentInsetDip, kHeaderHeightDip});
  DrawOverview(deck, SlimOverviewRect(r));
  // Uses the same SlimControlRowOf that other code can call, so the drawn controls sit exactly
  // where it reports them.
  const SlimControlRow row = SlimControlRowOf(deck, r);
  DrawTransport(deck, row.transport);
  DrawLoopControls(deck, row.loops);
}

void DrawSlimMixer(Rc r) {
  if (OffScreen(r)) return;
  const float x = r.x, w = r.w, rowY = r.y + kKnobRowDip;
  // Resolves both slots once, so the knobs and the glide buttons' colours agree on which deck is
  // on each side.
  const int left = SideDeck(kLeftSide), right = SideDeck(kRightSide);

  DrawPanel(r, kSlimPanelRadius);
  // The left side's knobs are placed from the left edge and the right side's are mirrored from the
  // right edge: volume 34 dips in, filter 86 dips in. The master knob sits at the centre between
  // them.
  SideKnobs(left, x + kVolumeDx, x + kFilterDx, rowY);
  Knob(kMasterLevelId, x + w / 2, rowY, kMasterRadius, &MasterSection.masterLevel, 0, 1, kDefaultLevel,
       ColorOf(Pal.Text), L"MASTER", false);
  SideKnobs(right, x + w - kVolumeDx, x + w - kFilterDx, rowY);

  // The letters name the cross-fader's ends, whichever decks the slots hold.
  const float glideY = r.Bottom() - kGlideBottomGapDip;
  // The A button passes 0 and the B button passes 1, one for each end of the cross-fader, and each
  // is coloured by its slot's deck.
  GlideButton(kGlideToAId, Rc{x + kGlideInsetDip, glideY, kGlideButtonW, kGlideButtonH}, L"A",
              ColorOf(DeckColour(left)), 0.0f);
  GlideButton(kGlideToBId, Rc{x + w - kGlideInsetDip - kGlideButtonW, glideY, kGlideButtonW, kGlideButtonH}, L"B",
              ColorOf(DeckColour(right)), 1.0f);
  // The cross-fader is inset 44 dips on each side so it clears the glide buttons (12 + 28 dips).
  // 0.5, the centre, is its default.
  XFader(Rc{x + kXFaderInsetDip, r.Bottom() - kXFaderBottomGapDip, w - 2 * kXFaderInsetDip, kXFaderHeightDip},
         kDefaultCrossfader);
}
