// Frames put on a real X server's window (Xvfb): one drawn in shared memory goes straight from
// it, one drawn elsewhere through SDL's window surface; either way the window shows the frame's
// changed box and keeps what it showed around it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/draw_surface.h"
#include "platform/shared_pixels.h"
#include "platform/window.h"
#include "support/private_x_server.h"

// After our headers: Xlib defines None and Status as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

constexpr int kWidth = 200, kHeight = 120;
constexpr uint32_t kBefore = 0xFF102030, kAfter = 0xFFC08040;
constexpr PixelBox kChanged{30, 20, 90, 70};

void Fill(const PixelView& image, uint32_t word) {
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) image.pixels[y * image.stride + x] = word;
}

// The top-level window of that size, as the server holds it (0 when there is none).
Window FindWindow(Display* display) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(display, children[i], &a) && a.width == kWidth && a.height == kHeight &&
        a.map_state == IsViewable)
      found = children[i];
  }
  if (children) XFree(children);
  return found;
}

// Where the window shows something other than the frame's box over the old picture: counted.
int WrongPixels(Display* display, Window window) {
  XImage* shown = XGetImage(display, window, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
  if (!shown) return kWidth * kHeight;
  int wrong = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const bool inside = x >= kChanged.x0 && x < kChanged.x1 && y >= kChanged.y0 && y < kChanged.y1;
      wrong += (XGetPixel(shown, x, y) & 0xFFFFFF) != ((inside ? kAfter : kBefore) & 0xFFFFFF);
    }
  XDestroyImage(shown);
  return wrong;
}

}  // namespace

TEST(SharedPresent, TheWindowShowsTheChangedBoxFromSharedMemoryOrFromAnyOther) {
  PrivateXServer server;
  if (server.display().empty()) GTEST_SKIP() << "no Xvfb to run against";
  setenv("DISPLAY", server.display().c_str(), 1);
  unsetenv("SDL_VIDEODRIVER");
  unsetenv("WAYLAND_DISPLAY");
  std::wstring error;
  ASSERT_TRUE(StartWindowing(&error));
  ASSERT_TRUE(OpenMainWindow(L"shared", kWidth, kHeight));
  ShowMainWindow(false);
  Display* reader = XOpenDisplay(server.display().c_str());
  ASSERT_NE(reader, nullptr);
  const Window window = FindWindow(reader);
  ASSERT_NE(window, 0u);

  // A frame at the window's size is made in memory the server reads in place.
  std::unique_ptr<DrawSurface> shared = DrawSurface::Create(kWidth, kHeight, 1.0f);
  ASSERT_TRUE(shared);
  const PixelView sharedImage = shared->Pixels();
  EXPECT_GE(SharedPixelsSegment(sharedImage.pixels), 0);
  // Another size is not: it goes through SDL's window surface.
  std::vector<uint32_t> ownPixels(kWidth * kHeight);
  const PixelView ownImage{ownPixels.data(), kWidth, kHeight, kWidth};
  EXPECT_LT(SharedPixelsSegment(ownImage.pixels), 0);

  for (const PixelView& image : {sharedImage, ownImage}) {
    SCOPED_TRACE(SharedPixelsSegment(image.pixels) >= 0 ? "shared" : "own");
    Fill(image, kBefore);
    ASSERT_TRUE(PresentFrameImage(image, PixelBox{0, 0, kWidth, kHeight}));
    Fill(image, kAfter);  // all of it changes; only the box is said to
    ASSERT_TRUE(PresentFrameImage(image, kChanged));
    EXPECT_EQ(WrongPixels(reader, window), 0);
  }
  shared.reset();
  XCloseDisplay(reader);
  StopWindowing();
}
