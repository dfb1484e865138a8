/*
 * Draws the main top bar: the logos, the name and a clock, then the master-effect controls on the
 * left, and a row of buttons laid out from the right edge that ends in the audio-load meter, with
 * the output status and the mix spectrum in between. DrawTopBar divides the work. The still pieces
 * are drawn by DrawBarStill through DrawLaneBodyKept, keyed by the bar's rectangle, the device
 * transform, the frame size and BarLook. The pulse glows, the load meter and the spectrum are then
 * drawn on top on every call. DrawBarStill leaves in StillPlaces where the meter and the
 * spectrum's limit fell, and the moving pieces read those places afterwards. The label, status and
 * tooltip texts are built by plain functions that take their facts as arguments.
 */
#include "screens/top_bar.h"

#include <fmt/xchar.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "base/settings.h"
#include "broadcast/audio_stream.h"
#include "broadcast/live_video.h"
#include "broadcast/mix_recording.h"
#include "broadcast/speed_test.h"
#include "control/controller_devices.h"
#include "control/midi_learn.h"
#include "engine/audio_input.h"
#include "engine/automix.h"
#include "engine/control_input.h"
#include "engine/deck_view.h"
#include "engine/effects.h"
#include "engine/engine.h"
#include "engine/mix_meters.h"
#include "engine/mixer_controls.h"
#include "engine/output_loss.h"
#include "engine/sandbox.h"
#include "engine/transport.h"
#include "karaoke/karaoke_panel.h"
#include "library/track_lists.h"
#include "platform/audio_devices.h"
#include "platform/clock.h"
#include "screens/kept_lanes.h"
#include "screens/layout.h"
#include "screens/main_screen.h"
#include "screens/screen_signature.h"
#include "settings/help_screen.h"
#include "settings/settings_screen.h"
#include "ui/frame_driver.h"
#include "ui/glow.h"
#include "ui/knobs.h"
#include "ui/language.h"
#include "ui/modal.h"
#include "ui/status_line.h"
#include "ui/widgets.h"

// DrawBarFrame reads the time through this pointer, so assigning another function changes what the
// clock shows.
LocalTime (*TopBarClockHook)() = NowLocal;

namespace {

// ---- the bar's frame --------------------------------------------------------------------------
constexpr Color kBarTop = ColorOf(0x14171F);     // rgb(20, 23, 31)
constexpr Color kBarBottom = ColorOf(0x0B0D12);  // rgb(11, 13, 18)
constexpr Color kBaseLine = ColorOf(0x232834);   // rgb(35, 40, 52)
constexpr float kBaseLineAlpha = 0.35f;
constexpr float kPulseLineInset = 40.0f;
constexpr float kPulseLineWidth = 2.0f;
// The pulse line's alpha is pulse * 0.35 + 0.25.
constexpr float kPulseLineGain = 0.35f, kPulseLineFloor = 0.25f;
constexpr float kButtonInset = 7.0f;  // every button: y + 7, h - 14 tall

// ---- logo and clock ------------------------------------------------------------------------------
constexpr float kLogoAx = 22.0f, kLogoBx = 32.0f, kLogoRadius = 8.0f, kLogoGlowRadius = 9.0f;
constexpr float kLogoAlphaA = 0.95f, kLogoAlphaB = 0.85f;
constexpr float kLogoGlowGain = 0.2f, kLogoGlowFloor = 0.8f;
constexpr float kNameX = 48.0f, kNameWidth = 200.0f, kNameSize = 16.0f;
constexpr Color kNameGlow = ColorOf(0x8FD3FF, 0.55f);  // rgb(143, 211, 255)
constexpr float kClockX = 170.0f, kClockWidth = 60.0f, kClockSize = 14.0f;

// ---- master effect ---------------------------------------------------------------------------------
constexpr float kFxLabelX = 236.0f, kFxLabelWidth = 70.0f, kFxLabelSize = 8.5f, kFxLabelGap = 10.0f;
// Offsets from g, the end of the "MASTER FX" label. The ON button ends at 148 + 32 = 180, and the
// amount knob, centred at 202 with radius 7, ends at 209.
constexpr float kFxPrevX = 0, kFxNameX = 20, kFxNextX = 92, kFxBeatsX = 112, kFxOnX = 148;  // from g
constexpr float kFxKnobX = 202.0f, kFxKnobRadius = 7.0f, kFxAmountDefault = 0.5f;
// g + 216 is where the left group ends. RightCursor must keep its buttons to the right of this
// point.
constexpr float kLeftGroupEnd = 216.0f;  // from g
// Shown in place of a beat length for effects whose default beat length is not positive.
constexpr const wchar_t* kNoBeatLabel = L"\u2014";

// ---- right group -------------------------------------------------------------------------------------
constexpr float kRightMargin = 8.0f, kButtonGap = 6.0f;
constexpr uint64_t kBlinkMs = 600;         // SANDBOX and REC
constexpr uint64_t kLiveBlinkMs = 700;     // GO LIVE on air
constexpr uint64_t kDropoutBlinkMs = 200;  // the load meter: lit 2 periods of 4
// A dropout counts as recent for this many ms after Meters.dropoutRiseMs; see DropoutRecent.
constexpr uint64_t kRecentDropoutMs = 9999;
constexpr float kMicLineX = 4.0f, kMicLineLength = 48.0f, kMicLineRadius = 1.0f, kMicGlowAlpha = 0.8f;
// On this scale, -48 dB maps to level 0 and 0 dB to level 1.
constexpr float kMicFloorDb = 48.0f, kMicMeterRangeDb = 48.0f;
// Keeps log10 away from zero. 0.00001 is -100 dB, which DbLevel clamps to 0.
constexpr float kSilenceFloor = 0.00001f;

// One button of the right group: what the table gives.
struct BarButton {
  int32_t id;
  float width;
  float textSize;
};
constexpr BarButton kHelpButton{kHelpButtonId, 30, 13};
constexpr BarButton kSettingsButton{kSettingsButtonId, 34, 15};
constexpr BarButton kMicButton{kMicButtonId, 56, 11};
constexpr BarButton kMidiButton{kMidiButtonId, 56, 11};
constexpr BarButton kShiftButton{kShiftControlId, 50, 10};
constexpr BarButton kSandboxButton{kSandboxButtonId, 74, 10};
constexpr BarButton kGoLiveButton{kGoLiveButtonId, 84, 10.5f};
constexpr BarButton kRecButton{kRecButtonId, 84, 11};
constexpr BarButton kSkipButton{kSkipButtonId, 56, 10};
constexpr BarButton kAutomixButton{kAutomixButtonId, 92, 11};
constexpr BarButton kKaraokeButton{kKaraokeButtonId, 80, 10.5f};
// 92 dips, drawn at full width even when the buttons to its left are squeezed.
constexpr BarButton kLoadMeter{kLoadMeterId, 92, 9};
constexpr BarButton kFxPrev{kMasterFxPrevId, 18, 10};
constexpr BarButton kFxName{kMasterFxNameId, 70, 9.5f};
constexpr BarButton kFxNext{kMasterFxNextId, 18, 10};
constexpr BarButton kFxBeats{kMasterFxBeatsId, 34, 9.5f};
constexpr BarButton kFxOn{kMasterFxOnId, 32, 9.5f};

// ---- error bubble ------------------------------------------------------------------------------------
constexpr float kBubbleTextSize = 11.0f, kBubblePad = 10.0f, kBubbleGap = 6.0f, kBubbleHeight = 22.0f;
constexpr float kBubbleRadius = 4.0f, kBubbleEdge = 8.0f;

// ---- audio-load meter --------------------------------------------------------------------------------
constexpr float kCpuX = 8.0f, kCpuWidth = 26.0f, kCpuSize = 8.5f;
constexpr float kTrackX = 33.0f, kTrackWidth = 26.0f, kTrackHeight = 6.0f, kTrackRadius = 3.0f;
constexpr Color kTrackColour{0, 0, 0, 0.5f};
constexpr float kLoadVisible = 0.01f, kLoadMinFill = 6.0f, kLoadYellowFrom = 0.5f, kLoadRedFrom = 0.75f;
constexpr float kDotX = 69.0f, kDotRadius = 3.5f;
constexpr float kCountX = 75.0f, kCountWidth = 13.0f, kCountSize = 9.5f;
constexpr float kCountSpareDip = 2.0f;  // between the count's place and the button's right edge
// Counts above 999 are shown as 999, so the count is never more than three digits.
constexpr uint32_t kCountShownMax = 999;
constexpr float kBusyHighestLoad = 0.75f;  // above it the tooltip suggests a bigger buffer

// ---- spectrum and output status ----------------------------------------------------------------------
constexpr float kSpectrumGap = 12.0f, kSpectrumRightGap = 20.0f;
// The spectrum's width is min(300, 20% of the bar, the room up to its limit). Below 40 dips it is
// not drawn at all.
constexpr float kSpectrumMaxWidth = 300.0f, kSpectrumShare = 0.2f, kSpectrumMinWidth = 40.0f;
constexpr float kBarInset = 1.5f, kBarNarrowing = 3.0f, kBarRadius = 1.5f, kBarMargin = 6.0f, kBarMinHalf = 1.0f;
// The range is 46 dB, 2 dB short of the floor, so a band peaking at -2 dB already fills its bar.
constexpr float kSpectrumFloorDb = 48.0f, kSpectrumRangeDb = 46.0f;
constexpr float kBarTopLighten = 0.35f, kBarGlowGain = 0.4f, kBarGlowFloor = 0.35f;
constexpr Color kSpectrumBaseline{1, 1, 1, 0.08f};
// The status text ends at loadMeterX - 6 - 160 + 152, which is 14 dips left of the meter.
constexpr float kStatusWidth = 152.0f, kStatusOffset = 160.0f, kStatusSize = 11.0f;
constexpr float kStatusDotGap = 10.0f, kStatusClearance = 16.0f, kStatusDotOnlyX = 18.0f;
constexpr float kStatusFitMargin = 2.0f;  // what a text box keeps beyond its text
constexpr const wchar_t* kStatusSeparator = L"  \u2022  ";
constexpr double kMsPerSecond = 1000.0;


// Uses the bar's full height minus 7 dips at the top and at the bottom.
Rc ButtonRect(float x, Rc bar, float width) { return Rc{x, bar.y + kButtonInset, width, bar.h - 2 * kButtonInset}; }

// Level 0..1 of a linear peak on a decibel scale from -floorDb.
float DbLevel(float linear, float floorDb, float rangeDb) {
  // Example: linear 0.1 is -20 dB, so the level is (-20 + 48) / 48 ≈ 0.58.
  return std::clamp((20.0f * std::log10(std::max(linear, kSilenceFloor)) + floorDb) / rangeDb, 0.0f, 1.0f);
}

// Linear blend of the colour channels at t in 0..1. The result is always opaque.
Color Mix(Color a, Color b, float t) {
  return Color{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, 1.0f};
}

// Spectrum bar i of 16: deck A's colour through Purple to deck B's.
Color SpectrumColour(int band) {
  // t runs from 0 at the first band to 1 at the last. Example: band 4 gives t ≈ 0.27, the deck A
  // colour 53% of the way to Purple. The last band is exactly deck B's colour.
  const float t = static_cast<float>(band) / (kSpectrumBands - 1);
  return t < 0.5f ? Mix(ColorOf(Pal.DeckA), ColorOf(Pal.Purple), 2 * t)
                  : Mix(ColorOf(Pal.Purple), ColorOf(Pal.DeckB), 2 * (t - 0.5f));
}


// The right group's widths left of the audio-load meter, gaps included.
float RightGroupWidth() {
  // The eleven buttons add up to 696 dips, plus 11 gaps of 6, which makes 762. This list must hold
  // the same buttons DrawBarStill lays out before the meter, or the squeeze will be computed from
  // the wrong total.
  float width = 0;
  for (const BarButton& b : {kHelpButton, kSettingsButton, kMicButton, kMidiButton, kShiftButton, kSandboxButton,
                             kGoLiveButton, kRecButton, kSkipButton, kAutomixButton, kKaraokeButton})
    width += b.width + kButtonGap;
  return width;
}

// The right group lays buttons out from the right edge leftwards. On a bar too narrow for it
// beside the left group, its buttons and gaps narrow alike (the load meter, whose parts sit at
// fixed places, keeps its width), so that nothing of the left group lies under it.
struct RightCursor {
  float x;
  float squeeze = 1.0f;
  RightCursor(Rc bar, float leftGroupEnd) : x(bar.Right() - kRightMargin) {
    // Left of the meter, the output status's dot has its place even when nothing else fits.
    const float room = x - kLoadMeter.width - kStatusDotOnlyX - kDotRadius - leftGroupEnd;
    squeeze = std::clamp(room / RightGroupWidth(), 0.0f, 1.0f);
  }
  Rc Next(Rc bar, float width) {
    // Each step moves the cursor left by the squeezed width, then again by the squeezed gap, so
    // the next button ends one gap to the left.
    x -= width * squeeze;
    const Rc r = ButtonRect(x, bar, width * squeeze);
    x -= kButtonGap * squeeze;
    return r;
  }
  Rc NextMeter(Rc bar) {
    // The meter keeps its full width. No gap is added after it because it is the last piece
    // placed.
    x -= kLoadMeter.width;
    return ButtonRect(x, bar, kLoadMeter.width);
  }
};

// ---- the left group --------------------------------------------------------------------------------

// The glows that follow decks A's and B's pulses, each noted as its side's part: a line along
// its half of the bar's bottom and its logo's halo.
void DrawPulseGlows(Rc r, float cy) {
  // Each half-line starts 40 dips in from the bar's outer edge and stops 40 dips short of the
  // centre. The rectangles have zero height.
  const float lineY = r.Bottom() - 0.5f, centre = r.CenterX();
  const Rc lines[2] = {Rc{r.x + kPulseLineInset, lineY, centre - kPulseLineInset - (r.x + kPulseLineInset), 0},
                       Rc{centre + kPulseLineInset, lineY, r.Right() - kPulseLineInset - (centre + kPulseLineInset), 0}};
  const float logoX[2] = {r.x + kLogoAx, r.x + kLogoBx};
  for (int side = 0; side < 2; ++side) {
    const Color c = ColorOf(side == 0 ? Pal.DeckA : Pal.DeckB);
    // Alpha is that side's pulse * 0.35 + 0.25.
    GlowLine(lines[side].x, lineY, lines[side].Right(), lineY,
             WithAlpha(c, BeatPulse[side] * kPulseLineGain + kPulseLineFloor), kPulseLineWidth);
    NotePartDrawn(kSidePanelPart + side, lines[side].Inset(0, -kPulseLineWidth));
  }
  for (int side = 0; side < 2; ++side) {
    const Color c = ColorOf(side == 0 ? Pal.DeckA : Pal.DeckB);
    // Each halo is centred on its logo with radius 9, one more than the logo's 8, at alpha pulse *
    // 0.2 + 0.8. The area noted is the halo's bounding square.
    GlowCircle(logoX[side], cy, kLogoGlowRadius, WithAlpha(c, BeatPulse[side] * kLogoGlowGain + kLogoGlowFloor));
    NotePartDrawn(kSidePanelPart + side,
                  Rc{logoX[side] - kLogoGlowRadius, cy - kLogoGlowRadius, 2 * kLogoGlowRadius, 2 * kLogoGlowRadius});
  }
}

void DrawBarFrame(Rc r, float cy, bool backdropKept) {
  // Skips the backdrop when the caller says it is already in place, and draws only the logos, the
  // name and the clock over it.
  if (!backdropKept) DrawTopBarBackdrop(r);
  FillCircle(r.x + kLogoAx, cy, kLogoRadius, ColorOf(Pal.DeckA, kLogoAlphaA));
  FillCircle(r.x + kLogoBx, cy, kLogoRadius, ColorOf(Pal.DeckB, kLogoAlphaB));
  const Rc name{r.x + kNameX, r.y, kNameWidth, r.h};
  DrawText(L"VELDMIX", name, kNameSize, ColorOf(Pal.Text), kAlignLeft, true, kFontBahnschrift);
  // The name is drawn a second time as a glow, in a translucent light colour over the plain text.
  GlowText(L"VELDMIX", name, kNameSize, kNameGlow, kAlignLeft, true);

  const LocalTime now = TopBarClockHook();
  // Hours and minutes are padded to two digits: 9:05 becomes "09:05".
  DrawText(fmt::format(L"{:02}:{:02}", now.hour, now.minute), Rc{r.x + kClockX, r.y, kClockWidth, r.h}, kClockSize,
           ColorOf(Pal.Dim), kAlignLeft, false, kFontBahnschrift);
}

// Where the master-effect controls start: after the "MASTER FX" label in the UI language.
float MasterFxStart(Rc r) {
  // Measures the label in the UI language, so the controls shift when the language changes.
  // DrawMasterFx and MidiButtonRect both call this, so they place things alike.
  return r.x + kFxLabelX + TextWidth(Translate(L"MASTER FX"), kFxLabelSize, true, kFontBahnschrift) + kFxLabelGap;
}

// The master-effect controls; returns g, where they start.
float DrawMasterFx(Rc r, float cy) {
  DrawText(L"MASTER FX", Rc{r.x + kFxLabelX, r.y, kFxLabelWidth, r.h}, kFxLabelSize, ColorOf(Pal.Faint), kAlignLeft,
           true, kFontBahnschrift);
  const float g = MasterFxStart(r);

  // Clamps the effect index used with kEffects, so an out-of-range MasterFx.effect shows the first
  // or last effect's name. The beat label gets the raw value.
  const int32_t shown = std::clamp<int32_t>(MasterFx.effect, 0, kEffectCount - 1);
  const Color dim = ColorOf(Pal.Dim), purple = ColorOf(Pal.Purple);
  if (Button(kFxPrev.id, ButtonRect(g + kFxPrevX, r, kFxPrev.width), L"\u25C2", dim, false, kFxPrev.textSize))
    StepMasterFx(-1);
  // Clicking the effect's name steps forward, the same as the ▸ button.
  if (Button(kFxName.id, ButtonRect(g + kFxNameX, r, kFxName.width), kEffects[shown].name, purple, false,
             kFxName.textSize))
    StepMasterFx(+1);
  if (Button(kFxNext.id, ButtonRect(g + kFxNextX, r, kFxNext.width), L"\u25B8", dim, false, kFxNext.textSize))
    StepMasterFx(+1);
  // The beats button steps the beat length, and passes whether a shift is held.
  if (Button(kFxBeats.id, ButtonRect(g + kFxBeatsX, r, kFxBeats.width),
             MasterFxBeatLabel(MasterFx.effect, MasterFx.beats), dim, false, kFxBeats.textSize))
    StepMasterFxBeats(AnyShiftHeld());
  if (Button(kFxOn.id, ButtonRect(g + kFxOnX, r, kFxOn.width), L"ON", purple, MasterFx.on, kFxOn.textSize))
    ToggleMasterFx();
  Knob(kMasterFxAmountId, g + kFxKnobX, cy, kFxKnobRadius, &MasterFx.amount, 0.0f, 1.0f, kFxAmountDefault, purple, L"",
       false);
  return g;
}

// ---- the right group -------------------------------------------------------------------------------

void ToggleSettingsScreen() {
  // Each call flips the screen. The audio device lists for both flows are refreshed only when it
  // opens.
  SettingsOpen = !SettingsOpen;
  if (!SettingsOpen) return;
  SettingsOutputDevices = ListAudioDevices(kRenderFlow);
  SettingsInputDevices = ListAudioDevices(kCaptureFlow);
}

void ToggleMic() {
  // on is the new state, the opposite of the engine's current input flag.
  const bool on = !Engine.inputOn.load();
  EnableInput(Engine, on, Settings.MicDevice);
  // The status names the new state. When the mic turns on with ducking enabled in settings, it
  // also says that music ducks.
  ShowStatus(!on ? L"Mic off" : Settings.MicDuck ? L"Mic on \u2014 music ducks while you talk" : L"Mic on");
}

void ToggleMidiLearn() {
  // Both entering and leaving learn mode clear the learn target.
  midiLearnOn = !midiLearnOn;
  midiLearnTarget = 0;
  if (!midiLearnOn) return;
  // A controller counts as present if there is either a MIDI input or a HID device name.
  if (MidiInputDevices.empty() && HidDeviceNames().empty())
    ShowStatus(L"MIDI learn: no controller detected \u2014 plug one in (it's picked up straight away)");
  else
    ShowStatus(L"MIDI learn: click a control, then move a knob or press a button on your controller");
}

void StartOrStopGoingLive(int32_t streamState, int32_t videoState) {
  // Any state other than off, including failed and connecting, makes the press a stop. Both the
  // audio stream and the video are stopped in an action queued for later, not during drawing.
  if (streamState != kStreamOff || videoState != kStreamOff) {
    QueueDeferredAction([] {
      StopLiveStream();
      StopLiveVideo();
      ShowStatus(L"Stream stopped");
    });
    return;
  }
  // The audio stream needs a host and a password. Video needs a key for the chosen service, whose
  // index is clamped into the valid range.
  const bool streamReady = !Settings.Stream.Host.empty() && !Settings.Stream.Password.empty();
  const int32_t service = std::clamp<int32_t>(Settings.Service, 0, kLiveVideoServices - 1);
  const bool videoReady = !Settings.Key[service].empty();
  // With neither one configured, the press opens the settings on the broadcast page instead of
  // starting anything.
  if (!streamReady && !videoReady) {
    ShowStatus(L"Set up your stream first (Settings \u25B8 BROADCAST)");
    SettingsOpen = true;
    SettingsPage = kSettingsPageBroadcast;
    return;
  }
  // Cancels a running speed test before going live.
  SpeedTest::Cancel();
  if (streamReady) {
    StartLiveStream(Engine, Settings.Stream);
    // Without an output the stream fails at once and its bubble says why; "Connecting" would lie.
    if (RunningOutputRate(Engine) > 0) ShowStatus(L"Connecting to " + Settings.Stream.Host + L"\u2026");
  }
  // If video start reports failure, the press opens the broadcast settings, with the audio stream
  // started or not as above.
  if (videoReady && !GoLiveVideo()) {
    SettingsOpen = true;
    SettingsPage = kSettingsPageBroadcast;
  }
}

// The failed stream's message under GO LIVE, above everything drawn after the bar.
void QueueErrorBubble(Rc button, float barRight, int32_t streamState, int32_t videoState) {
  // Only while the stream or the video has failed and the mouse is over GO LIVE.
  if (streamState != kStreamFailed && videoState != kStreamFailed) return;
  if (!MouseIn(button)) return;
  // Prefers the audio stream's error; if that is empty, the video status text is shown instead.
  UiText error = LiveStreamError();
  if (error.empty()) error = LiveVideoStatusText();
  if (error.empty()) return;
  std::wstring text = TranslateFilled(error);
  const float width = TextWidth(text, kBubbleTextSize, false, kFontSegoeUi) + 2 * kBubblePad;
  // The bubble starts under the button unless that would run past the bar. Example: button.x =
  // 900, barRight = 1000, width = 150 gives min(900, 842) = 842, keeping it 8 dips from the right
  // edge.
  const Rc box{std::min(button.x, barRight - width - kBubbleEdge), button.Bottom() + kBubbleGap, width, kBubbleHeight};
  // The box and text are captured by value, because the overlay is drawn after the rest of the
  // frame.
  QueueOverlay([box, text = std::move(text)] {
    FillRoundedRect(box, kBubbleRadius, ColorOf(Pal.Panel3));
    DrawTextAsIs(text, Rc{box.x + kBubblePad, box.y, box.w - 2 * kBubblePad, kBubbleHeight}, kBubbleTextSize,
                 ColorOf(Pal.Text), kAlignLeft, false, kFontSegoeUi);
  });
}

void DrawGoLive(Rc button, float barRight) {
  const int32_t s = LiveStreamState(), v = LiveVideoState();
  const GoLiveLook look = GoLiveAppearance(s, v, LiveStreamSeconds(), LiveVideoSeconds());
  // On air, the button blinks every 700 ms. Otherwise the appearance decides whether it is lit
  // steadily.
  const bool lit = look.blinks ? BlinkLit(FrameClockMs, kLiveBlinkMs) : look.lit;
  if (Button(kGoLiveButton.id, button, look.label, ColorOf(look.colour), lit, kGoLiveButton.textSize))
    StartOrStopGoingLive(s, v);
  // Queued after the button, so the bubble only exists while the button is hovered.
  QueueErrorBubble(button, barRight, s, v);
}

void DrawMicButton(Rc button) {
  const bool on = Engine.inputOn.load();
  if (Button(kMicButton.id, button, L"MIC", ColorOf(Pal.Pink), on, kMicButton.textSize)) ToggleMic();
  // The flag is read again after a possible toggle, so the level line disappears in the same frame
  // the mic is switched off.
  if (!Engine.inputOn.load()) return;
  const float level = DbLevel(Meters.microphone, kMicFloorDb, kMicMeterRangeDb);
  const Rc line{button.x + kMicLineX, button.Bottom() - 4, kMicLineLength * level, 2};
  FillRoundedRect(line, kMicLineRadius, ColorOf(Pal.Green));
  GlowRoundedRect(line, kMicLineRadius, ColorOf(Pal.Green, kMicGlowAlpha));
}

void DrawMidiButton(Rc button) {
  // In learn mode a mouse press makes a button the learn target instead of firing it; MIDI must
  // still take the user out of learn mode.
  const bool leaveLearn = midiLearnOn && PressStarts(button);
  const bool clicked = Button(kMidiButton.id, button, L"MIDI", ColorOf(Pal.Yellow), midiLearnOn, kMidiButton.textSize);
  // One press leaves learn mode whether the button fires normally or a press starts on it while
  // learning.
  if (clicked || leaveLearn) ToggleMidiLearn();
}

// Where DrawTopBar puts the MIDI button in the bar r: the fourth from the right.
Rc MidiButtonRect(Rc r) {
  // Repeats DrawBarStill's layout: the same left-group end, then help, settings and mic in the
  // same order. The assert in DrawBarStill checks that both give the same rectangle.
  RightCursor right(r, MasterFxStart(r) + kLeftGroupEnd);
  for (const BarButton& before : {kHelpButton, kSettingsButton, kMicButton}) right.Next(r, before.width);
  return right.Next(r, kMidiButton.width);
}

// Clears the engine's three dropout counters and the meter's counts. The highest load restarts
// from the current load instead of from zero.
void ResetDropouts() {
  Engine.dropouts.store(0);
  Engine.renderLockMisses.store(0);
  Engine.serverUnderruns.store(0);
  Meters.dropouts = 0;
  Meters.dropoutsLogged = 0;
  Meters.loadHighest = Meters.load;
  ShowStatus(L"Dropout count and highest load reset");
}

// The audio-load meter, drawn inside its button.
void DrawLoadMeter(Rc button, float cy, uint64_t nowMs) {
  const bool recent = DropoutRecent(nowMs);
  // Lit while nowMs mod 800 is below 400, so the meter is on for 400 ms and off for 400 ms. At
  // 1000 ms: 5 % 4 = 1, lit; at 1400 ms: 7 % 4 = 3, dark.
  const bool lit = recent && (nowMs / kDropoutBlinkMs) % 4 < 2;
  // The meter changes alone (its load, count and blink): only its button is redrawn, unless its
  // tooltip, which says the same, is open.
  const bool alone = !MouseIn(button);
  if (alone) NotePartDrawn(kLoadMeterPart, button);
  if (recent) {
    // The next multiple of 400 ms, where lit flips. At nowMs = 1000 that is 1200.
    const uint64_t nextSwitch = (nowMs / (2 * kDropoutBlinkMs) + 1) * 2 * kDropoutBlinkMs;
    // The first ms at which DropoutRecent turns false, so the red look ends on time without other
    // input.
    const uint64_t calm = Meters.dropoutRiseMs + kRecentDropoutMs + 1;
    // Without the tooltip, only the button is redrawn at those times. With the tooltip open, the
    // whole frame is, because the tooltip shows the same facts.
    if (alone) {
      RedrawPartAt(nextSwitch, button, UINT64_MAX);
      RedrawPartAt(calm, button, UINT64_MAX);
    } else {
      RedrawAt(nextSwitch);
      RedrawAt(calm);
    }
  }
  // Clicking the meter resets the dropout counts.
  if (Button(kLoadMeter.id, button, L"", ColorOf(recent ? Pal.Red : Pal.Text), lit, kLoadMeter.textSize))
    ResetDropouts();

  const float bx = button.x;
  DrawText(L"CPU", Rc{bx + kCpuX, button.y, kCpuWidth, button.h}, kCpuSize, ColorOf(Pal.Dim), kAlignLeft, true,
           kFontBahnschrift);
  // A count wider than its place (three digits) takes room from the load track, dot and all, so
  // that every digit shows.
  const std::wstring count = fmt::format(L"{}", std::min(Meters.dropouts, kCountShownMax));
  const float countWidth = std::max(kCountWidth, TextWidth(count, kCountSize, true, kFontBahnschrift));
  // shift is zero until the count is wider than 15 dips (13 + 2 spare). Example: a count 18 dips
  // wide gives shift = 13 - 18 + 2 = -3, so the track narrows by 3 and the dot and the count move
  // 3 dips left.
  const float shift = std::min(kCountWidth - countWidth + kCountSpareDip, 0.0f);
  const Rc track{bx + kTrackX, cy - kTrackHeight / 2, kTrackWidth + shift, kTrackHeight};
  FillRoundedRect(track, kTrackRadius, kTrackColour);
  // Shown through the quantised fill; the colour uses the raw load.
  const float load = ShownLoad(Meters.load);
  if (load > 0.0f)
    FillRoundedRect(Rc{track.x, track.y, load * track.w, kTrackHeight}, kTrackRadius,
                    ColorOf(LoadColour(Meters.load)));
  uint32_t dot = Pal.Faint;
  // The dot is faint while output is stopped. Otherwise it is red for a recent dropout, green with
  // no dropouts, and yellow when there were dropouts but none recent.
  if (Engine.outputRunning.load()) dot = recent ? Pal.Red : Meters.dropouts == 0 ? Pal.Green : Pal.Yellow;
  const float dotX = bx + kDotX + shift;
  FillCircle(dotX, cy, kDotRadius, ColorOf(dot));
  if (Engine.outputRunning.load() && recent) GlowCircle(dotX, cy, kDotRadius, ColorOf(Pal.Red));
  DrawText(count, Rc{bx + kCountX + shift, button.y, countWidth, button.h}, kCountSize,
           ColorOf(Meters.dropouts == 0 ? Pal.Dim : Pal.Text), kAlignLeft, true, kFontBahnschrift);

  // The tooltip's facts are only gathered while the mouse is over the meter.
  if (!MouseIn(button)) return;
  LoadMeterFacts facts;
  facts.shownLoad = Meters.load;
  facts.highestLoad = Meters.loadHighest;
  facts.dropouts = Meters.dropouts;
  facts.lateWakeups = Engine.dropouts.load();
  facts.repeatedBlocks = Engine.renderLockMisses.load();
  facts.serverUnderruns = Engine.serverUnderruns.load();
  // Zero if the clock reads earlier than the last dropout's rise, which avoids an unsigned wrap.
  facts.secondsSinceLastDropout = nowMs >= Meters.dropoutRiseMs ? (nowMs - Meters.dropoutRiseMs) / kMsPerSecond : 0;
  // Negative engine values become 0 before the unsigned cast.
  facts.bufferFrames = static_cast<uint32_t>(std::max(Engine.bufferFrames.load(), 0));
  facts.sampleRate = static_cast<uint32_t>(std::max(Engine.sampleRate.load(), 0));
  Tooltip.text = LoadMeterTooltip(facts);
  Tooltip.anchor = button;
}

// ---- the middle -----------------------------------------------------------------------------------

// The mix spectrum between the left group and `limit`, where the output status leaves off.
void DrawSpectrum(Rc r, float cy, float leftGroupEnd, float limit) {
  const float left = leftGroupEnd + kSpectrumGap;
  const float width = std::min({kSpectrumMaxWidth, kSpectrumShare * r.w, limit - left});
  if (width < kSpectrumMinWidth) {
    NotePartDrawn(kSpectrumPart, r);  // drawn nowhere: a change of it redraws what it would
    return;
  }
  // Centred on the bar when possible, but never left of the left group's gap and never past limit.
  const float x0 = std::min(std::max(left, r.CenterX() - width / 2), limit - width);
  NotePartDrawn(kSpectrumPart, Rc{x0, r.y, width, r.h});
  // Each of the bands gets width / bands dips. A bar is inset 1.5 dips and made 3 dips narrower,
  // leaving 1.5 dips clear on each side.
  const float step = width / kSpectrumBands;
  for (int i = 0; i < kSpectrumBands; ++i) {
    const float level = DbLevel(Meters.spectrum[i], kSpectrumFloorDb, kSpectrumRangeDb);
    // Half-height runs up to half the bar minus 6 dips. Silent bands keep a 1-dip half, so they
    // show as a 2-dip stub.
    const float half = std::max(level * (r.h / 2 - kBarMargin), kBarMinHalf);
    const Rc bar{x0 + i * step + kBarInset, cy - half, step - kBarNarrowing, 2 * half};
    const Color c = SpectrumColour(i);
    FillGradientRoundedRect(bar, kBarRadius, Lighten(c, kBarTopLighten), c);
    GlowRoundedRect(bar, kBarRadius, WithAlpha(c, level * kBarGlowGain + kBarGlowFloor));
  }
  // A faint line across the spectrum's full width at the bar's vertical centre.
  DrawLine(x0, cy, x0 + width, cy, kSpectrumBaseline, 1);
}

// The output status, right-aligned before the load meter with the room the left group leaves it:
// the spectrum gives way to it, and where even that is too little its last parts ("  •  CUE OK",
// "  •  REOPENING") are left off; only the dot stays when not even the first part fits. Returns
// where the spectrum must end.
float DrawOutputStatus(Rc r, float cy, float leftGroupEnd, float loadMeterX) {
  OutputStatusFacts facts;
  facts.running = Engine.outputRunning.load();
  facts.sampleRate = static_cast<uint32_t>(std::max(Engine.sampleRate.load(), 0));
  facts.bufferFrames = static_cast<uint32_t>(std::max(Engine.bufferFrames.load(), 0));
  facts.externalMixer = Engine.externalMixer;
  facts.headphoneMode = Engine.phonesMode;
  // When headphones run on the master output, they share its running state.
  facts.headphoneRunning = Engine.phonesOnMaster ? facts.running : Engine.phones.running.load();
  facts.masterLost = OutputLost(OutputKind::kMaster);
  facts.headphoneLost = OutputLost(OutputKind::kPhones);
  facts.micLost = Engine.inputOn.load() && OutputLost(OutputKind::kMicrophone);
  std::wstring shown = Translate(OutputStatusText(facts));

  // right is 14 dips left of the meter, and room is whatever is left after a 16-dip clearance from
  // the left group.
  const float right = loadMeterX - kButtonGap - kStatusOffset + kStatusWidth;
  const float room = right - kStatusClearance - leftGroupEnd;
  float width = TextWidth(shown, kStatusSize, true, kFontBahnschrift);
  // Drops the last "  •  " part each time the text is too wide. Example: "48.0 kHz  •  10 ms  •
  // CUE OK" loses "  •  CUE OK", then "  •  10 ms". If the text is still too wide with no
  // separator left, only the dot is drawn.
  while (width > room) {
    const size_t cut = shown.rfind(kStatusSeparator);
    if (cut == std::wstring::npos) {
      FillCircle(loadMeterX - kStatusDotOnlyX, cy, kDotRadius, ColorOf(facts.running ? Pal.Green : Pal.Red));
      // With only the dot shown, the spectrum may reach 26 dips left of the meter.
      return loadMeterX - kButtonGap - kSpectrumRightGap;
    }
    shown.resize(cut);
    width = TextWidth(shown, kStatusSize, true, kFontBahnschrift);
  }
  const float textStart = right - width;
  // The box is 2 dips wider than the measured text, so it is not clipped.
  DrawTextAsIs(shown, Rc{textStart, r.y, width + kStatusFitMargin, r.h}, kStatusSize,
               ColorOf(facts.running ? Pal.Dim : Pal.Red), kAlignLeft, true, kFontBahnschrift);
  FillCircle(textStart - kStatusDotGap, cy, kDotRadius, ColorOf(facts.running ? Pal.Green : Pal.Red));
  // The dot sits 10 dips left of the text. The spectrum stops a further 36 dips left of the text,
  // clear of the dot.
  return textStart - kStatusClearance - kSpectrumRightGap;
}

}  // namespace

bool DropoutRecent(uint64_t nowMs) {
  // Needs at least one dropout, and a rise time no later than now. The subtraction cannot wrap
  // because of that order.
  return Meters.dropouts >= 1 && nowMs >= Meters.dropoutRiseMs && nowMs - Meters.dropoutRiseMs <= kRecentDropoutMs;
}

// ---- master-effect label ------------------------------------------------------------------------------

std::wstring MasterFxBeatLabel(int32_t effect, float beats) {
  if (MasterFxDefaultBeats(effect) <= 0) return kNoBeatLabel;
  // The beat count is rounded to the nearest defined length, and that length's label is shown.
  return kBeatLengthLabels[NearestBeatLength(beats)];
}

// ---- texts -----------------------------------------------------------------------------------------------

std::wstring RecButtonLabel(bool recording, uint64_t frames, uint32_t rate) {
  if (!recording) return L"\u25CF  REC";
  // Elapsed time is frames / rate, with a rate of 0 treated as 1. Example: 441000 frames at 44100
  // Hz is 10 s.
  return L"\u25CF  " + FormatTime(static_cast<double>(frames) / std::max<uint32_t>(rate, 1), false);
}

GoLiveLook GoLiveAppearance(int32_t streamState, int32_t videoState, double streamSeconds, double videoSeconds) {
  // If either one is on air, the button shows LIVE and a running time, taken from the video when
  // the video is on air.
  if (streamState == kStreamOnAir || videoState == kStreamOnAir) {
    const double seconds = videoState == kStreamOnAir ? videoSeconds : streamSeconds;
    return GoLiveLook{.label = L"LIVE " + FormatTime(seconds, false), .colour = Pal.Red, .blinks = true, .lit = false};
  }
  // Only when both are off does it offer GO LIVE. Every other mix, including connecting or failed,
  // shows a lit yellow "LIVE…".
  if (streamState == kStreamOff && videoState == kStreamOff)
    return GoLiveLook{.label = L"GO LIVE", .colour = Pal.Text, .blinks = false, .lit = false};
  return GoLiveLook{.label = L"LIVE\u2026", .colour = Pal.Yellow, .blinks = false, .lit = true};
}

std::wstring OutputStatusText(const OutputStatusFacts& facts) {
  // The box holds about three parts: the microphone's loss takes the place of what matters less.
  if (facts.masterLost) return facts.micLost ? L"MASTER LOST  \u2022  MIC LOST" : L"MASTER LOST  \u2022  REOPENING";
  if (!facts.running) return L"NO AUDIO OUTPUT";
  // The rate is at least 1, so a zero sample rate cannot divide by zero in the ms figure.
  const double rate = std::max<uint32_t>(facts.sampleRate, 1);
  const wchar_t* suffix = L"";
  // Only one suffix is shown: the external mixer wins over the headphone modes. Split mode always
  // reports CUE OK.
  if (facts.externalMixer)
    suffix = L"  \u2022  EXT MIXER";
  else if (facts.headphoneMode == kPhonesSplit)
    suffix = L"  \u2022  CUE OK";
  else if (facts.headphoneMode == kPhonesOwnOutput)
    suffix = facts.headphoneRunning ? L"  \u2022  CUE OK" : facts.headphoneLost ? L"  \u2022  CUE LOST" : L"  \u2022  NO CUE";
  // A lost mic replaces the suffix, unless the headphones' own output is also lost; then CUE LOST
  // stays.
  if (facts.micLost && !(facts.headphoneMode == kPhonesOwnOutput && facts.headphoneLost)) suffix = L"  \u2022  MIC LOST";
  // Example: 48000 Hz and 480 frames give "48.0 kHz  •  10 ms" followed by the suffix.
  return fmt::format(L"{:.1f} kHz  \u2022  {:.0f} ms{}", facts.sampleRate / kMsPerSecond,
                     facts.bufferFrames * kMsPerSecond / rate, suffix);
}

namespace {

// What the dropouts were, the kinds that happened: " (2 late wake-ups, 1 server underrun)".
std::wstring DropoutKinds(const LoadMeterFacts& facts) {
  const uint32_t w = facts.lateWakeups, b = facts.repeatedBlocks, u = facts.serverUnderruns;
  const std::pair<uint32_t, std::wstring> kinds[] = {
      {w, w == 1 ? TranslateFormat(L"{} late wake-up", w) : TranslateFormat(L"{} late wake-ups", w)},
      {b, b == 1 ? TranslateFormat(L"{} repeated block", b) : TranslateFormat(L"{} repeated blocks", b)},
      {u, u == 1 ? TranslateFormat(L"{} server underrun", u) : TranslateFormat(L"{} server underruns", u)}};
  std::wstring list;
  // Kinds with a count of 0 are skipped, and the rest are joined with commas.
  for (const auto& [count, words] : kinds) {
    if (count == 0) continue;
    if (!list.empty()) list += L", ";
    list += words;
  }
  // Returns an empty string when no kind had a count, so the tooltip adds nothing.
  return list.empty() ? list : L" (" + list + L")";
}

}  // namespace

// Builds three lines: load, dropouts and buffer. A fourth line with advice is added when there
// were dropouts or the highest load passed 0.75.
std::wstring LoadMeterTooltip(const LoadMeterFacts& facts) {
  std::wstring text =
      TranslateFormat(L"Audio load {:.0f}%  (highest {:.0f}%)", facts.shownLoad * 100.0, facts.highestLoad * 100.0);
  text += L'\n';
  if (facts.dropouts == 0) {
    text += Translate(L"No dropouts since Veldmix started");
  } else {
    const std::wstring ago = FormatTime(facts.secondsSinceLastDropout, false);
    text += facts.dropouts == 1 ? TranslateFormat(L"{} dropout, the last {} ago", facts.dropouts, ago)
                                : TranslateFormat(L"{} dropouts, the last {} ago", facts.dropouts, ago);
    text += DropoutKinds(facts);
  }
  text += L'\n';
  // Example: 256 frames at 48000 Hz reads "256-frame buffer (5.3 ms)". A zero rate is treated as
  // 1.
  text += TranslateFormat(L"{}-frame buffer ({:.1f} ms)  \u2022  click to reset", facts.bufferFrames,
                          facts.bufferFrames * kMsPerSecond / std::max<uint32_t>(facts.sampleRate, 1));
  if (facts.dropouts != 0 || facts.highestLoad > kBusyHighestLoad) {
    text += L'\n';
    text += Translate(L"Dropouts? Try a bigger buffer: Settings \u25B8 AUDIO \u25B8 Latency");
  }
  return text;
}

uint32_t LoadColour(float load) {
  // Below 0.5 the load is green, below 0.75 yellow, and red otherwise. NaN fails both tests and
  // shows red.
  return load < kLoadYellowFrom ? Pal.Green : load < kLoadRedFrom ? Pal.Yellow : Pal.Red;
}

float ShownLoad(float load) {
  if (!(load > kLoadVisible)) return 0.0f;  // NaN too
  // Rounds to whole dips of the 26-dip track, with at least 6. Example: 0.3 gives round(7.8) = 8,
  // so 8/26; 0.05 gives round(1.3) = 1, raised to 6/26. Loads above 1 fill the track.
  return std::max(std::round(std::min(load, 1.0f) * kTrackWidth), kLoadMinFill) / kTrackWidth;
}

// ---- the panel ---------------------------------------------------------------------------------------

void DrawTopBarBackdrop(Rc r) {
  // A vertical gradient with a 1-dip base line. The base line is then tinted in deck A's colour on
  // the left half and deck B's on the right.
  FillGradientRoundedRect(r, 0, kBarTop, kBarBottom);
  const float lineY = r.Bottom() - 0.5f, centre = r.CenterX();
  DrawLine(r.x, lineY, r.Right(), lineY, kBaseLine, 1);
  DrawLine(r.x, lineY, centre, lineY, ColorOf(Pal.DeckA, kBaseLineAlpha), 1);
  DrawLine(centre, lineY, r.Right(), lineY, ColorOf(Pal.DeckB, kBaseLineAlpha), 1);
}

void DrawTopBarMidiButton(Rc r) {
  // Draws only the MIDI button, at the place DrawTopBar would give it, and nothing when the bar is
  // off screen.
  if (!OffScreen(r)) DrawMidiButton(MidiButtonRect(r));
}

namespace {

// What the bar's still pieces are drawn from, and where they leave the moving ones.
struct BarStill {
  // Passed to DrawBarStill through a void pointer, and read only during that call.
  Rc r;
  float cy = 0;
  bool backdropKept = false;
};
struct BarPlaces {
  float leftGroupEnd = 0, spectrumLimit = 0;
  Rc meter;
};
BarPlaces StillPlaces;  // of the last drawing of the still pieces, which a kept copy shows

// What the still pieces show beyond what the main screen's signature folds, as one number.
uint64_t BarLook(bool backdropKept) {
  // Copies the floats' bit patterns, so any change to amount or beats changes the result. Four
  // flags occupy bits 0 to 3, and the effect index is shifted into the high bits.
  uint32_t amount = 0, beats = 0;
  std::memcpy(&amount, &MasterFx.amount, sizeof amount);
  std::memcpy(&beats, &MasterFx.beats, sizeof beats);
  const uint64_t flags = uint64_t{backdropKept} | uint64_t{MasterFx.on} << 1 | uint64_t{KaraokePanelShown} << 2 |
                         uint64_t{IsUiControlHeld()} << 3;
  return (static_cast<uint64_t>(static_cast<uint32_t>(MasterFx.effect)) << 36 ^ uint64_t{beats} << 4 ^ flags) * 31 ^
         uint64_t{amount} << 20;
}

// All of the bar but what changes alone (the pulses' glows, the load meter and the spectrum).
void DrawBarStill(const void* context) {
  // The context must be the BarStill that DrawTopBar passes.
  const BarStill& s = *static_cast<const BarStill*>(context);
  const Rc r = s.r;
  const float cy = s.cy;
  const uint64_t nowMs = FrameClockMs;
  DrawBarFrame(r, cy, s.backdropKept);
  const float g = DrawMasterFx(r, cy);

  // The same end that MidiButtonRect derives from MasterFxStart.
  const float leftGroupEnd = g + kLeftGroupEnd;
  RightCursor right(r, leftGroupEnd);
  if (Button(kHelpButton.id, right.Next(r, kHelpButton.width), L"?", ColorOf(Pal.Text), HelpOpen, kHelpButton.textSize))
    HelpOpen = !HelpOpen;
  if (Button(kSettingsButton.id, right.Next(r, kSettingsButton.width), L"\u2699", ColorOf(Pal.Text), SettingsOpen,
             kSettingsButton.textSize))
    ToggleSettingsScreen();
  DrawMicButton(right.Next(r, kMicButton.width));
  const Rc midi = right.Next(r, kMidiButton.width);
  assert(midi.x == MidiButtonRect(r).x && "the MIDI button moved: MidiButtonRect must follow");
  DrawMidiButton(midi);
  // SHIFT is lit while a UI control is held. Its click result is not used here.
  Button(kShiftButton.id, right.Next(r, kShiftButton.width), L"SHIFT", ColorOf(Pal.Yellow), IsUiControlHeld(),
         kShiftButton.textSize);
  if (Button(kSandboxButton.id, right.Next(r, kSandboxButton.width), Sandbox.on ? L"SANDBOX \u25CF" : L"SANDBOX",
             ColorOf(Pal.Pink), Sandbox.on && BlinkLit(nowMs, kBlinkMs), kSandboxButton.textSize))
    ToggleSandbox();
  DrawGoLive(right.Next(r, kGoLiveButton.width), r.Right());
  const bool recording = Engine.recording.load();
  const std::wstring recLabel = RecButtonLabel(recording, Engine.recordFrames.load(),
                                               static_cast<uint32_t>(std::max(Engine.recordRate.load(), 0)));
  if (Button(kRecButton.id, right.Next(r, kRecButton.width), recLabel, ColorOf(Pal.Red),
             recording && BlinkLit(nowMs, kBlinkMs), kRecButton.textSize))
    ToggleRecording();
  // SKIP keeps its place while Automix is off, so that no button moves when it appears.
  const Rc skip = right.Next(r, kSkipButton.width);
  if (Automix.on && Button(kSkipButton.id, skip, L"SKIP \u25B6", ColorOf(Pal.Green), false, kSkipButton.textSize))
    Automix.skipRequest = true;
  // The queued count is 0 when the Automix list does not exist.
  const size_t queued = TrackLists.size() > kAutomixList ? TrackLists[kAutomixList].paths.size() : 0;
  const std::wstring automixLabel = queued > 0 ? fmt::format(L"AUTOMIX {}", queued) : std::wstring(L"AUTOMIX");
  if (Button(kAutomixButton.id, right.Next(r, kAutomixButton.width), automixLabel, ColorOf(Pal.Green), Automix.on,
             kAutomixButton.textSize))
    ToggleAutomix();
  if (Button(kKaraokeButton.id, right.Next(r, kKaraokeButton.width), L"KARAOKE", ColorOf(Pal.Pink), KaraokePanelShown,
             kKaraokeButton.textSize))
    ToggleKaraokePanel();
  // The meter is placed last, left of every button, and these places are kept for the moving
  // pieces.
  StillPlaces.meter = right.NextMeter(r);
  StillPlaces.leftGroupEnd = leftGroupEnd;
  // The output status decides where the spectrum must stop.
  StillPlaces.spectrumLimit = DrawOutputStatus(r, cy, leftGroupEnd, StillPlaces.meter.x);
}

}  // namespace

void DrawTopBar(Rc r, bool backdropKept) {
  if (OffScreen(r)) return;
  // All the bar's pieces centre vertically on this line.
  const float cy = r.CenterY();
  // The still pieces show what the main screen's signature folds: a frame in small parts (the
  // lanes' glows reach into the bar) copies them back as the last whole frame drew them.
  const BarStill still{r, cy, backdropKept};
  const DrawSurface* frame = FrameTarget();
  const LaneKey key{.x = r.x,
                    .y = r.y,
                    .w = r.w,
                    .h = r.h,
                    .device = frame ? frame->DeviceTransform() : Affine{},
                    .frameWidth = frame ? frame->pixelWidth() : 0,
                    .frameHeight = frame ? frame->pixelHeight() : 0,
                    .look = BarLook(backdropKept)};
  // The still pieces are drawn or kept here, and StillPlaces holds the places from their last
  // actual drawing.
  DrawLaneBodyKept(kTopBarKept, key, 0, VariantOf(Settings.Layout).slimPanels, DrawBarStill, &still);
  // The moving pieces are drawn on every call, over the still ones. They read StillPlaces, so they
  // follow the layout the still pieces last used.
  DrawPulseGlows(r, cy);
  DrawLoadMeter(StillPlaces.meter, cy, FrameClockMs);
  DrawSpectrum(r, cy, StillPlaces.leftGroupEnd, StillPlaces.spectrumLimit);
}
