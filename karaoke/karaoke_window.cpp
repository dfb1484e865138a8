/*
 * Runs the single karaoke screen as a second window whose state lives in one file-wide object
 * shared by the paint, event and closed callbacks. OpenKaraokeWindow toggles the screen, centres
 * it on the rectangle SecondMonitorRect gives, and goes full screen when that call reports another
 * monitor. Each paint draws the lyrics screen from the info and settings last passed to
 * PushKaraokeScreenInfo, plus a hint line while windowed. OnClosed, the window's closed callback,
 * clears the handle and full-screen state so the next opening starts fresh.
 */
#include "karaoke/karaoke_window.h"

#include <algorithm>
#include <string>

#include "karaoke/karaoke_draw.h"
#include "platform/clock.h"
#include "platform/keymap.h"
#include "platform/screen_placement.h"
#include "platform/second_window.h"
#include "platform/window.h"

namespace {

constexpr wchar_t kHintText[] = L"Double-click for full screen  \u2022  Esc to leave it  \u2022  F9 closes";
constexpr float kHintSizeDip = 14.0f;
constexpr float kHintFromBottomDip = 28.0f;
constexpr uint32_t kHintColour = 0x8C93A6;
constexpr float kHintOpacity = 0.9f;

// Shared by every callback and exported function; a null window is the "closed" state that
// IsKaraokeScreenOpen reports.
struct KaraokeWindowGlobals {
  SecondWindow* window = nullptr;
  bool fullScreen = false;
  // Filled by SetFullScreen on entering full screen and used by it to restore the window on
  // leaving.
  WindowPlacement saved;
  KaraokeScreenInfo info = DefaultKaraokeScreenInfo();
  KaraokeSettings settings;
  KaraokeDrawState draw;
};
KaraokeWindowGlobals Screen;

// Does nothing while closed; the cursor is hidden only in full screen, and the repaint makes the
// hint appear or vanish at once.
void SetKaraokeFullScreen(bool on) {
  if (!Screen.window) return;
  Screen.fullScreen = on;
  SetFullScreen(SecondTopWindow(Screen.window), on, &Screen.saved);
  SetSecondWindowCursorHidden(Screen.window, on);
  InvalidateSecondWindow(Screen.window);
}

void Paint(void*, DrawSurface& target) {
  const float scale = target.dipScale();
  // Sizes are in device-independent units, e.g. 1920 pixels at a scale of 1.5 give 1280, so the
  // hint offsets below scale with the display.
  const float w = static_cast<float>(target.pixelWidth()) / scale;
  const float h = static_cast<float>(target.pixelHeight()) / scale;
  // The animation clock: seconds since the system started, as the tick count gives them.
  const double clock = static_cast<double>(MonotonicMs()) / 1000.0;
  DrawKaraokeScreen(Screen.draw, KaraokeWindowContent(), target, w, h, Screen.info, Screen.settings, clock);
  if (!Screen.fullScreen) {
    const std::wstring hint = KaraokeTranslateHook ? KaraokeTranslateHook(kHintText) : std::wstring(kHintText);
    DrawCentredText(Screen.draw, target, hint, w / 2.0f, h - kHintFromBottomDip, w, kHintSizeDip, false,
                    kHintColour, kHintOpacity, 0.0f);
  }
}

void OnEvent(void*, SecondWindow*, const SecondWindowEvent& e) {
  switch (e.kind) {
    case SecondWindowEventKind::Close:
      CloseKaraokeWindow();
      break;
    case SecondWindowEventKind::KeyDown:
      // Auto-repeat is ignored so a held F11 does not flip between modes.
      if (e.repeat) break;
      // The order matters: Escape first leaves full screen, and only a windowed Escape closes the
      // screen.
      if (e.key == KeyCode::F11) SetKaraokeFullScreen(!Screen.fullScreen);
      else if (e.key == KeyCode::Escape && Screen.fullScreen) SetKaraokeFullScreen(false);
      else if (e.key == KeyCode::Escape || e.key == KeyCode::F9) CloseKaraokeWindow();
      break;
    case SecondWindowEventKind::LeftDown:
      if (e.doubleClick) SetKaraokeFullScreen(!Screen.fullScreen);
      break;
    default:
      break;
  }
}

void OnClosed(void*) {
  Screen.window = nullptr;
  Screen.fullScreen = false;
  // An old placement is dropped so a later full-screen exit cannot restore a stale position.
  Screen.saved = WindowPlacement{};
  // The video players stop; the background picture and the CD+G state stay for the next opening.
  ResetKaraokeDrawState(Screen.draw);
  StopKaraokeVideo(KaraokeWindowContent());
}

}  // namespace

void OpenKaraokeWindow() {
  // A second call while open acts as a toggle and closes the screen.
  if (Screen.window) {
    CloseKaraokeWindow();
    return;
  }
  PixelRect area;
  const bool other = SecondMonitorRect(MainTopWindow(), &area);
  const PixelRect rect{area.x + (area.w - kKaraokeWindowWidth) / 2, area.y + (area.h - kKaraokeWindowHeight) / 2,
                       kKaraokeWindowWidth, kKaraokeWindowHeight};
  SecondWindowClient client;
  client.draw = Paint;
  client.event = OnEvent;
  client.closed = OnClosed;
  Screen.window = OpenSecondWindow(kKaraokeWindowTitle, rect, kKaraokeFrameMs, client);
  if (!Screen.window) return;
  // Full screen is entered only when the screen landed on another monitor.
  if (other && !Screen.fullScreen) SetKaraokeFullScreen(true);
  // Going full screen may have handed the window the keyboard: the DJ keeps it.
  ReturnFocusFromSecondWindow(Screen.window);
}

void CloseKaraokeWindow() {
  if (Screen.window) CloseSecondWindow(Screen.window);
}

bool IsKaraokeScreenOpen() { return Screen.window != nullptr; }

bool KaraokeScreenFullScreen() { return Screen.fullScreen; }

void PushKaraokeScreenInfo(const KaraokeScreenInfo& info, const KaraokeSettings& settings) {
  Screen.info = info;
  // A missing lyrics object is replaced by the shared empty one, so the draw code gets an object
  // even when the caller passed none.
  if (!Screen.info.lyrics) Screen.info.lyrics = SharedEmptyLyrics();
  Screen.settings = settings;
}

SecondWindow* KaraokeScreenWindow() { return Screen.window; }
