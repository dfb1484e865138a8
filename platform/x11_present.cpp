#include "platform/x11_present.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "platform/shared_pixels.h"

// After SDL: Xlib and its shared memory extension, for their types only. Their functions are
// taken from the libraries SDL loaded, so nothing links against X.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace {

constexpr int kFrameDepth = 24;  // an opaque frame: the alpha byte of each word is ignored
constexpr int kWordBits = 32;
constexpr unsigned long kRedMask = 0xFF0000, kGreenMask = 0x00FF00, kBlueMask = 0x0000FF;

struct XFunctions {
  Bool (*queryExtension)(Display*);
  Bool (*attach)(Display*, XShmSegmentInfo*);
  Bool (*detach)(Display*, XShmSegmentInfo*);
  XImage* (*createImage)(Display*, Visual*, unsigned, int, char*, XShmSegmentInfo*, unsigned, unsigned);
  Bool (*putImage)(Display*, Drawable, GC, XImage*, int, int, int, int, unsigned, unsigned, Bool);
  int (*sync)(Display*, Bool);
  GC (*createGc)(Display*, Drawable, unsigned long, XGCValues*);
  int (*freeGc)(Display*, GC);
  int (*free)(void*);
  Status (*windowAttributes)(Display*, Window, XWindowAttributes*);
  int (*imageByteOrder)(Display*);
  XErrorHandler (*setErrorHandler)(XErrorHandler);
};

struct SharedPresent {
  XFunctions x{};
  Display* display = nullptr;
  Window window = 0;
  Visual* visual = nullptr;
  GC gc = nullptr;
  // What the server has attached: the frame's pixels and the image over them.
  XShmSegmentInfo segment{};
  bool attached = false;
  XImage* image = nullptr;
  int width = 0, height = 0, stride = 0;
};
SharedPresent g_present;

// Both libraries are SDL's own, already loaded for its X11 driver.
bool LoadFunctions(XFunctions* f) {
  void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  void* xext = dlopen("libXext.so.6", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  bool ok = xlib && xext;
  auto take = [&ok](void* library, const char* name, auto* to) {
    void* symbol = library ? dlsym(library, name) : nullptr;
    *to = reinterpret_cast<std::remove_reference_t<decltype(*to)>>(symbol);
    ok = ok && symbol;
  };
  take(xext, "XShmQueryExtension", &f->queryExtension);
  take(xext, "XShmAttach", &f->attach);
  take(xext, "XShmDetach", &f->detach);
  take(xext, "XShmCreateImage", &f->createImage);
  take(xext, "XShmPutImage", &f->putImage);
  take(xlib, "XSync", &f->sync);
  take(xlib, "XCreateGC", &f->createGc);
  take(xlib, "XFreeGC", &f->freeGc);
  take(xlib, "XFree", &f->free);
  take(xlib, "XGetWindowAttributes", &f->windowAttributes);
  take(xlib, "XImageByteOrder", &f->imageByteOrder);
  take(xlib, "XSetErrorHandler", &f->setErrorHandler);
  // The handles stay open: SDL holds the libraries for as long as the window exists.
  if (xlib) dlclose(xlib);
  if (xext) dlclose(xext);
  return ok;
}

// The server refuses an attach it cannot make (another machine's memory): a refusal while
// attaching is noted rather than ending the program.
bool g_refused = false;
int NoteRefusal(Display*, XErrorEvent*) {
  g_refused = true;
  return 0;
}

// The server's own shared memory only reaches clients on its machine.
bool LocalDisplay() {
  const char* name = SDL_getenv("DISPLAY");
  return name && (name[0] == ':' || std::strncmp(name, "unix:", 5) == 0);
}

void Detach() {
  SharedPresent& p = g_present;
  if (p.image) {
    p.image->data = nullptr;  // the pixels are the frame's, not the image's
    p.x.free(p.image);
    p.image = nullptr;
  }
  if (p.attached) {
    p.x.detach(p.display, &p.segment);
    p.x.sync(p.display, False);
    p.attached = false;
  }
}

// Has the server attach the frame's segment and makes the image over its pixels; false when it
// refused.
bool Attach(const PixelView& frame, int segment) {
  SharedPresent& p = g_present;
  Detach();
  p.segment = XShmSegmentInfo{};
  p.segment.shmid = segment;
  p.segment.shmaddr = reinterpret_cast<char*>(frame.pixels);
  p.segment.readOnly = True;
  p.image = p.x.createImage(p.display, p.visual, kFrameDepth, ZPixmap, p.segment.shmaddr, &p.segment,
                            static_cast<unsigned>(frame.stride), static_cast<unsigned>(frame.height));
  if (!p.image || p.image->bits_per_pixel != kWordBits || p.image->bytes_per_line != frame.stride * 4) {
    Detach();
    return false;
  }
  g_refused = false;
  const XErrorHandler previous = p.x.setErrorHandler(NoteRefusal);
  p.attached = p.x.attach(p.display, &p.segment) != 0;
  p.x.sync(p.display, False);
  p.x.setErrorHandler(previous);
  if (!p.attached || g_refused) {
    p.attached = false;  // the server holds nothing to let go of
    Detach();
    return false;
  }
  p.width = frame.width;
  p.height = frame.height;
  p.stride = frame.stride;
  return true;
}

}  // namespace

bool StartSharedPresent(SDL_Window* window) {
  StopSharedPresent();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !LocalDisplay() || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
    return false;
  SharedPresent& p = g_present;
  if (!LoadFunctions(&p.x)) return false;
  p.display = info.info.x11.display;
  p.window = info.info.x11.window;
  XWindowAttributes attributes{};
  // The frame's words are the window's pixels only on a little-endian 24-bit true-colour visual.
  if (!p.x.queryExtension(p.display) || !p.x.windowAttributes(p.display, p.window, &attributes) ||
      attributes.depth != kFrameDepth || !attributes.visual || attributes.visual->red_mask != kRedMask ||
      attributes.visual->green_mask != kGreenMask || attributes.visual->blue_mask != kBlueMask ||
      p.x.imageByteOrder(p.display) != LSBFirst) {
    p = SharedPresent{};
    return false;
  }
  p.visual = attributes.visual;
  p.gc = p.x.createGc(p.display, p.window, 0, nullptr);
  if (!p.gc) {
    p = SharedPresent{};
    return false;
  }
  ShareImagesOfSize(attributes.width, attributes.height);
  return true;
}

void SharedPresentResized(int width, int height) {
  if (g_present.display) ShareImagesOfSize(width, height);
}

void StopSharedPresent() {
  SharedPresent& p = g_present;
  ShareImagesOfSize(0, 0);
  if (!p.display) return;
  Detach();
  if (p.gc) p.x.freeGc(p.display, p.gc);
  p = SharedPresent{};
}

bool PutSharedFrame(const PixelView& image, const PixelBox& box) {
  SharedPresent& p = g_present;
  if (!p.display || !image.pixels) return false;
  // Frames made from now on at this size are shared, whatever size the last resize said.
  ShareImagesOfSize(image.width, image.height);
  size_t bytes = 0;
  const int segment = SharedPixelsSegment(image.pixels, &bytes);
  if (segment < 0 || bytes < static_cast<size_t>(image.stride) * 4 * static_cast<size_t>(image.height)) return false;
  const bool same = p.attached && p.segment.shmid == segment && p.image && p.image->data == reinterpret_cast<char*>(image.pixels) &&
                    p.width == image.width && p.height == image.height && p.stride == image.stride;
  if (!same && !Attach(image, segment)) return false;
  const int x0 = std::clamp(box.x0, 0, image.width), y0 = std::clamp(box.y0, 0, image.height);
  const int x1 = std::clamp(box.x1, x0, image.width), y1 = std::clamp(box.y1, y0, image.height);
  if (x1 == x0 || y1 == y0) return true;
  if (!p.x.putImage(p.display, p.window, p.gc, p.image, x0, y0, x0, y0, static_cast<unsigned>(x1 - x0),
                    static_cast<unsigned>(y1 - y0), False))
    return false;
  // The next frame is drawn into these very pixels: the server must have copied them first.
  p.x.sync(p.display, False);
  return true;
}
