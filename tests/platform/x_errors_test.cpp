// The window layer's X error handling on a real X server (Xvfb): an event sent to a window that
// has just closed must not end the program; every other error still reaches Xlib's handler.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/window.h"
#include "support/private_x_server.h"

// After our headers: Xlib defines None and Status as macros.
#include <X11/Xlib.h>

namespace {

constexpr Window kClosedWindow = 0x3FFFFE;  // an id the server never handed out

// In the death test's child: the window layer started on the server, then one request on a
// connection of our own that the server refuses with BadWindow; exits 0 if the program lives on.
// stopFirst: the refusal arrives after the window layer has stopped (windows closing at exit).
void RefusedRequest(const std::string& display, bool sendEvent, bool stopFirst = false) {
  setenv("DISPLAY", display.c_str(), 1);
  unsetenv("SDL_VIDEODRIVER");
  unsetenv("WAYLAND_DISPLAY");
  std::wstring error;
  if (!StartWindowing(&error)) _exit(3);
  Display* connection = XOpenDisplay(display.c_str());
  if (!connection) _exit(4);
  if (sendEvent) {
    XEvent wake{};
    wake.xclient.type = ClientMessage;
    wake.xclient.window = kClosedWindow;
    wake.xclient.format = 32;
    XSendEvent(connection, kClosedWindow, False, NoEventMask, &wake);
  } else {
    XMapWindow(connection, kClosedWindow);
  }
  XFlush(connection);
  if (stopFirst) StopWindowing();
  XSync(connection, False);
  std::_Exit(0);
}

}  // namespace

TEST(XErrorsDeathTest, AWakeupSentToAClosedWindowIsDroppedEvenAtExitAndOtherErrorsStillEndTheProgram) {
  PrivateXServer server;
  if (server.display().empty()) GTEST_SKIP() << "no Xvfb to run against";
  EXPECT_EXIT(RefusedRequest(server.display(), true), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(RefusedRequest(server.display(), true, true), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(RefusedRequest(server.display(), false), testing::ExitedWithCode(1), "BadWindow");
}
