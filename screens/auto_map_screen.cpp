/*
 * Draws the auto-map modal each frame in one of three stages, chosen from AutoMapState.step: an
 * introduction while the step is below zero, one prompt per step up to kAutoMapSteps, and a
 * summary once the step reaches kAutoMapSteps. DrawAutoMapAt sizes a panel to the target, draws
 * the shared header with its CANCEL button, then passes a ButtonRow anchored at the panel's
 * bottom-right to the stage function, which claims buttons from right to left. Buttons call the
 * auto-map control functions (AutoMapGoToStep, AutoMapBack, ApplyAutoMap, CloseAutoMap). A stage
 * returns right after a button changes the state, so nothing more is drawn from the old step. The
 * time passed in only drives the pulsing "Listening" text.
 */
#include "screens/auto_map_screen.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/palette.h"
#include "base/status_message.h"
#include "control/auto_map.h"
#include "control/control_ids.h"
#include "control/controller_devices.h"
#include "platform/clock.h"
#include "settings/mapping_preset.h"
#include "ui/language.h"
#include "ui/modal.h"
#include "ui/widgets.h"

namespace {

// Upper bounds only: the panel shrinks below them when the target minus the window margins is
// smaller.
constexpr float kMaxPanelWidth = 720, kMaxPanelHeight = 520;
constexpr float kWindowMarginX = 40, kWindowMarginY = 24;
constexpr float kPad = 32;
constexpr float kTitleSize = 20, kDevicesSize = 12, kBodySize = 13, kPromptSize = 22, kHintSize = 12.5f;
constexpr float kCounterSize = 12, kHeardSize = 15, kButtonSize = 12, kDoneSize = 30;
constexpr float kCancelWidth = 110, kButtonHeight = 36, kButtonGap = 12;
constexpr float kBackWidth = 140, kSkipWidth = 140, kSaveWidth = 190, kUseWidth = 150, kStartWidth = 150;
constexpr float kLineStep = 24, kPromptLineStep = 34, kProgressHeight = 4;
constexpr double kPulsePerSecond = 4.0;

constexpr wchar_t kJoin[] = L", ";
constexpr const wchar_t* kIntroduction[] = {
    L"Veldmix asks for one control at a time \u2014 press it or move it and it's",
    L"mapped. Do the left deck, then just three controls on the right: the rest",
    L"of the right deck is worked out from the left. About two minutes.",
    L"No such control on yours, or it doesn't send anything? SKIP it.",
    L"This replaces your controller mapping (keyboard shortcuts stay).",
};

// A full-width row inside the panel at an absolute y, inset by kPad on both sides; e.g. a panel at
// x 100, width 720 gives x 132, width 656.
Rc Line(const Rc& panel, float y, float height) { return Rc{panel.x + kPad, y, panel.w - 2 * kPad, height}; }

// The bottom row of buttons, laid out right to left from the panel's right edge.
struct ButtonRow {
  float right, y;
  // Takes the width off the running right edge first, so the button ends where the previous gap
  // began, then reserves the gap; e.g. right 688, Next(140) gives x 548 to 688 and leaves right at
  // 536.
  Rc Next(float width) {
    right -= width;
    const Rc r{right, y, width, kButtonHeight};
    right -= kButtonGap;
    return r;
  }
};

void Header(const Rc& panel) {
  DrawText(L"AUTO-MAP YOUR CONTROLLER", Line(panel, panel.y + 22, 28), kTitleSize, ColorOf(Pal.Text), kAlignLeft,
           true, kFontSegoeUi);
  std::wstring devices;
  // The separator goes only between names, so one device gives its bare name and no devices give
  // an empty line.
  for (const std::wstring& name : MidiInputDevices) devices += (devices.empty() ? L"" : kJoin) + name;
  DrawTextAsIs(devices, Line(panel, panel.y + 52, 18), kDevicesSize, ColorOf(Pal.Dim), kAlignLeft, false,
               kFontSegoeUi);
  // CANCEL may close the map mid-frame; DrawAutoMapAt checks AutoMapOpen again after the header,
  // so no stage draws after closing.
  if (Button(kAutoMapCancelId, Rc{panel.Right() - kPad - kCancelWidth, panel.y + 22, kCancelWidth, 32}, L"CANCEL",
             ColorOf(Pal.Text), false, kButtonSize))
    CloseAutoMap();
}

void Introduction(const Rc& panel, ButtonRow& buttons) {
  float y = panel.y + 100;
  for (const wchar_t* line : kIntroduction) {
    DrawText(line, Line(panel, y, 20), kBodySize, ColorOf(Pal.Text), kAlignLeft, false, kFontSegoeUi);
    y += kLineStep;
  }
  // With no MIDI input device the START button is never drawn, so the prompts can't begin;
  // MidiInputDevices is read again each frame, so the button appears once a device does.
  if (MidiInputDevices.empty()) {
    DrawText(L"No MIDI controller found \u2014 plug one in (no restart needed).", Line(panel, y + 24, 22), kBodySize,
             ColorOf(Pal.Yellow), kAlignLeft, true, kFontSegoeUi);
    return;
  }
  // Step 0 makes the next frame draw the first prompt instead of the introduction.
  if (Button(kAutoMapStartId, buttons.Next(kStartWidth), L"START  \u25B8", ColorOf(Pal.Green), true, kButtonSize))
    AutoMapGoToStep(0);
}

// DrawAutoMapAt calls this only with s.step in 0 to kAutoMapSteps - 1, which keeps the
// AutoMapPrompts index in range.
void PromptStep(const Rc& panel, ButtonRow& buttons, double now) {
  const AutoMapStateRecord& s = AutoMapState;
  const AutoMapPrompt& p = AutoMapPrompts[s.step];
  const Rc bar = Line(panel, panel.y + 92, kProgressHeight);
  FillRoundedRect(bar, 2, WithAlpha(ColorOf(Pal.Text), 0.08f));
  // Fills (step + 1) / kAutoMapSteps of the bar, so the first step already shows one slice and the
  // last step a full bar.
  FillRoundedRect(Rc{bar.x, bar.y, bar.w * (s.step + 1) / kAutoMapSteps, bar.h}, 2, ColorOf(Pal.DeckA));
  DrawTextAsIs(std::to_wstring(s.step + 1) + L" / " + std::to_wstring(kAutoMapSteps), Line(panel, panel.y + 106, 18),
               kCounterSize, ColorOf(Pal.Dim), kAlignLeft, false, kFontBahnschrift);
  // A long prompt (or a long translation) wraps; what follows moves down by the lines it added.
  const Rc promptLine = Line(panel, panel.y + 134, kPromptLineStep);
  const std::vector<std::wstring> lines = WrapText(Translate(p.prompt), kPromptSize, promptLine.w, true);
  for (size_t i = 0; i < lines.size(); ++i) {
    const float y = promptLine.y + kPromptLineStep * static_cast<float>(i);
    DrawTextAsIs(lines[i], Rc{promptLine.x, y, promptLine.w, kPromptLineStep}, kPromptSize, ColorOf(Pal.Text),
                 kAlignLeft, true, kFontSegoeUi);
  }
  // Lines beyond the first push the hint, heard text and warning down; one line gives 0, three
  // lines give 68.
  const float down = kPromptLineStep * static_cast<float>(lines.size() - 1);
  // The first match wins: deck 1 prompts, then any prompt whose kind is not 0, then step 4; every
  // other step draws an empty hint.
  const wchar_t* hint = p.deck == 1    ? L"Just this one \u2014 Veldmix works out the rest of this side from the left deck."
                        : p.kind != 0 ? L"Leave it at the end: that's how Veldmix knows which way round it works."
                        : s.step == 4 ? L"Veldmix waits until the wheel has stopped."
                                      : L"";
  DrawText(hint, Line(panel, panel.y + 174 + down, 20), kHintSize, ColorOf(Pal.Dim), kAlignLeft, false, kFontSegoeUi);
  const Rc heard = Line(panel, panel.y + 230 + down, 26);
  if (s.lastText.empty()) {
    // Alpha swings between 0.1 and 1.0 as the sine of now times 4 runs from -1 to 1, a cycle of
    // about 1.57 seconds.
    const float pulse = 0.55f + 0.45f * static_cast<float>(std::sin(now * kPulsePerSecond));
    DrawText(L"Listening\u2026", heard, kHeardSize, WithAlpha(ColorOf(Pal.DeckA), pulse), kAlignLeft, true,
             kFontSegoeUi);
  } else {
    DrawTextAsIs(s.lastText, heard, kHeardSize, ColorOf(Pal.Green), kAlignLeft, true, kFontSegoeUi);
  }
  DrawTextAsIs(s.warning, Line(panel, panel.y + 262 + down, 20), kHintSize, ColorOf(Pal.Yellow), kAlignLeft, false,
               kFontSegoeUi);
  // At step 4, once a capture time above zero is recorded, the skip button reads NEXT and is drawn
  // highlighted.
  const bool jogTurned = s.step == 4 && s.lastCapture > 0.0;
  if (Button(kAutoMapSkipId, buttons.Next(kSkipWidth), jogTurned ? L"NEXT  \u25B8" : L"SKIP  \u25B8",
             ColorOf(Pal.DeckA), jogTurned, kButtonSize)) {
    // Returns at once so BACK is not tested in the same frame against a step that has already
    // moved.
    AutoMapGoToStep(s.step + 1);
    return;
  }
  if (Button(kAutoMapBackId, buttons.Next(kBackWidth), L"\u25C2  BACK", ColorOf(Pal.Text), false, kButtonSize))
    AutoMapBack();
}

void Done(const Rc& panel, ButtonRow& buttons) {
  // derived sums each capture's derived value, so the summary tells how many of the mapped
  // controls were not pressed by the user.
  int derived = 0;
  for (const AutoMapCaptureRecord& c : AutoMapState.captures) derived += c.derived;
  const int mapped = static_cast<int>(AutoMapState.captures.size());
  DrawText(L"Done!", Line(panel, panel.y + 100, 44), kDoneSize, ColorOf(Pal.Green), kAlignLeft, true, kFontSegoeUi);
  DrawTextAsIs(TranslateFormat(L"{} controls mapped ({} of them worked out for you).", mapped, derived),
               Line(panel, panel.y + 156, 22), kHeardSize, ColorOf(Pal.Text), kAlignLeft, false, kFontSegoeUi);
  DrawText(L"Try it out. Anything not quite right? Click MIDI and re-learn just that control.",
           Line(panel, panel.y + 194, 20), kBodySize, ColorOf(Pal.Dim), kAlignLeft, false, kFontSegoeUi);
  DrawText(L"SAVE AS PRESET keeps it, to load again or share.", Line(panel, panel.y + 218, 20), kBodySize,
           ColorOf(Pal.Dim), kAlignLeft, false, kFontSegoeUi);
  // Applies the captured mapping before closing; the status line only confirms it.
  if (Button(kAutoMapUseId, buttons.Next(kUseWidth), L"USE IT  \u2713", ColorOf(Pal.Green), true, kButtonSize)) {
    ApplyAutoMap();
    CloseAutoMap();
    ShowStatus(L"Controller mapped \u2014 have a play");
    return;
  }
  if (Button(kAutoMapSaveId, buttons.Next(kSaveWidth), L"SAVE AS PRESET\u2026", ColorOf(Pal.DeckA), false,
             kButtonSize)) {
    ApplyAutoMap();
    CloseAutoMap();
    // The preset dialog is queued as a deferred action instead of being opened while this frame is
    // still drawing.
    QueueDeferredAction(SaveMappingPresetDialog);
    return;
  }
  if (Button(kAutoMapBackId, buttons.Next(kBackWidth), L"\u25C2  BACK", ColorOf(Pal.Text), false, kButtonSize))
    AutoMapBack();
}

}  // namespace

// Reads the monotonic clock; DrawAutoMapAt takes the time as an argument, so the pulse can be
// driven by any time supplied.
void DrawAutoMap() { DrawAutoMapAt(MonotonicSeconds()); }

void DrawAutoMapAt(double now) {
  if (!AutoMapOpen) return;
  AutoMapCheckJogDone();
  // Width is the target minus the margin, capped at 720; e.g. a 600-wide target gives a 560-wide
  // panel.
  const float w = std::min(TargetWidth() - kWindowMarginX, kMaxPanelWidth);
  const float h = std::min(TargetHeight() - kWindowMarginY, kMaxPanelHeight);
  const Rc panel = DrawModalBackdrop(w, h);
  Header(panel);
  // Checked again because the header's CANCEL button can close the map during this frame.
  if (!AutoMapOpen) return;
  // The row starts kPad inside the panel's right edge and one button height plus kPad above its
  // bottom.
  ButtonRow buttons{panel.Right() - kPad, panel.Bottom() - kPad - kButtonHeight};
  if (AutoMapState.step < 0)
    Introduction(panel, buttons);
  else if (AutoMapState.step < kAutoMapSteps)
    PromptStep(panel, buttons, now);
  else
    Done(panel, buttons);
}
