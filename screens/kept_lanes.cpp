#include "screens/kept_lanes.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/deck_view.h"
#include "ui/draw.h"
#include "ui/frame_driver.h"
#include "ui/glow.h"

namespace {

constexpr int kCorners = 4;
// Beyond the strips a shift draws afresh, what their antialiased edges reach (DIPs).
constexpr float kStripSpareDip = 2.0f;

struct KeptLane {
  LaneKey key;
  LaneScroll scroll;
  PixelBox box;  // the lane's device pixels
  int corner = 0;  // side of the corners' squares, device pixels
  std::vector<uint32_t> pixels;  // box, row after row
  std::vector<uint32_t> under;  // what lay under each corner's square before the body
  std::vector<GlowShape> glows;
  bool valid = false;
};
KeptLane KeptLanes[kKeptBodies];

// The device pixels of r when r lies on whole pixels of the frame under an unturned transform.
bool WholePixelBox(const DrawSurface& frame, Rc r, PixelBox* box) {
  constexpr float kOnPixel = 1e-3f;
  const Affine& d = frame.DeviceTransform();
  if (d.m12 != 0 || d.m21 != 0 || !(d.m11 > 0) || !(d.m22 > 0)) return false;
  const float v[4] = {d.m11 * r.x + d.dx, d.m22 * r.y + d.dy, d.m11 * r.Right() + d.dx, d.m22 * r.Bottom() + d.dy};
  for (float e : v)
    if (!std::isfinite(e) || std::fabs(e - std::round(e)) > kOnPixel) return false;
  *box = PixelBox{static_cast<int>(std::lround(v[0])), static_cast<int>(std::lround(v[1])),
                  static_cast<int>(std::lround(v[2])), static_cast<int>(std::lround(v[3]))};
  return box->x0 >= 0 && box->y0 >= 0 && box->x1 <= frame.pixelWidth() && box->y1 <= frame.pixelHeight() &&
         !box->Empty();
}

PixelBox CornerBox(const KeptLane& k, int i) {
  const int x0 = (i & 1) ? k.box.x1 - k.corner : k.box.x0, y0 = (i & 2) ? k.box.y1 - k.corner : k.box.y0;
  return PixelBox{x0, y0, x0 + k.corner, y0 + k.corner};
}

PixelBox Within(const PixelBox& a, const PixelBox& b) {
  return PixelBox{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

PixelBox CurrentClip(const DrawSurface& frame) {
  PixelBox c;
  frame.DeviceClip(&c.x0, &c.y0, &c.x1, &c.y1);
  return c;
}

// Word i of corner `corner`'s square in KeptLane::under.
uint32_t* Under(KeptLane& k, int corner, int x, int y) {
  const PixelBox b = CornerBox(k, corner);
  return &k.under[static_cast<size_t>(corner) * k.corner * k.corner + static_cast<size_t>(y - b.y0) * k.corner +
                  (x - b.x0)];
}

// What lies under the corners' squares now, for UnderHolds.
void KeepUnder(KeptLane& k, const PixelView& view) {
  k.under.resize(static_cast<size_t>(kCorners) * k.corner * k.corner);
  for (int i = 0; i < kCorners; ++i) {
    const PixelBox b = CornerBox(k, i);
    for (int y = b.y0; y < b.y1; ++y)
      std::copy_n(view.pixels + static_cast<size_t>(y) * view.stride + b.x0, k.corner, Under(k, i, b.x0, y));
  }
}

// The lane's pixels as the frame now shows them.
void KeepPixels(KeptLane& k, const PixelView& view) {
  const int width = k.box.x1 - k.box.x0;
  k.pixels.resize(static_cast<size_t>(width) * (k.box.y1 - k.box.y0));
  for (int y = k.box.y0; y < k.box.y1; ++y)
    std::copy_n(view.pixels + static_cast<size_t>(y) * view.stride + k.box.x0, width,
                &k.pixels[static_cast<size_t>(y - k.box.y0) * width]);
}

// Whether what lies under the corner's square inside `clip` is what lay there when it was kept.
bool UnderHolds(KeptLane& k, int corner, const PixelView& view, const PixelBox& clip) {
  const PixelBox b = Within(CornerBox(k, corner), clip);
  for (int y = b.y0; y < b.y1; ++y)
    if (!std::equal(view.pixels + static_cast<size_t>(y) * view.stride + b.x0,
                    view.pixels + static_cast<size_t>(y) * view.stride + b.x1, Under(k, corner, b.x0, y)))
      return false;
  return true;
}

// The kept body inside the clip, but for the corners whose underlay changed, which are drawn
// afresh (their glows are the body's, queued once).
void RestoreLane(KeptLane& k, DrawSurface& frame, void (*draw)(const void*), const void* context) {
  const PixelBox clip = Within(CurrentClip(frame), k.box);
  bool afresh[kCorners] = {};
  if (clip.Empty()) {
    GlowList.insert(GlowList.end(), k.glows.begin(), k.glows.end());
    return;
  }
  const PixelView view = frame.Pixels();
  for (int i = 0; i < kCorners; ++i) afresh[i] = !Within(CornerBox(k, i), clip).Empty() && !UnderHolds(k, i, view, clip);
  const int width = k.box.x1 - k.box.x0;
  for (int y = clip.y0; y < clip.y1; ++y) {
    int x0 = clip.x0, x1 = clip.x1;
    for (int i = 0; i < kCorners; ++i) {
      const PixelBox b = CornerBox(k, i);
      if (!afresh[i] || y < b.y0 || y >= b.y1) continue;
      if (i & 1) x1 = std::min(x1, b.x0);
      else x0 = std::max(x0, b.x1);
    }
    if (x0 < x1)
      std::copy_n(&k.pixels[static_cast<size_t>(y - k.box.y0) * width + (x0 - k.box.x0)], x1 - x0,
                  view.pixels + static_cast<size_t>(y) * view.stride + x0);
  }
  frame.MarkDirty(clip.x0, clip.y0, clip.x1 - clip.x0, clip.y1 - clip.y0);
  const Affine& d = frame.DeviceTransform();
  bool queued = false;
  for (int i = 0; i < kCorners; ++i) {
    if (!afresh[i]) continue;
    const PixelBox b = CornerBox(k, i);
    const size_t glows = GlowList.size();
    PushClip(Rc{(b.x0 - d.dx) / d.m11, (b.y0 - d.dy) / d.m22, k.corner / d.m11, k.corner / d.m22});
    draw(context);
    PopClip();
    if (queued) GlowList.resize(glows);
    queued = true;
  }
  if (!queued) GlowList.insert(GlowList.end(), k.glows.begin(), k.glows.end());
}

// The kept body moved by the columns the track moved since, with what stays in place drawn
// afresh over it, kept again as shown; its glows are the fresh ones. False, with nothing drawn,
// when it cannot be: a scale other than the device's own, a move past the ends, or a clip that
// leaves out part of the lane.
bool ShiftLane(KeptLane& k, DrawSurface& frame, const LaneKey& key, const LaneScroll& s, void (*draw)(const void*),
               const void* context) {
  const Affine& d = frame.DeviceTransform();
  const double moved = s.column - k.scroll.column;
  if (d.m11 != 1.0f || d.m22 != 1.0f || d.m12 != 0 || d.m21 != 0 || !(std::fabs(moved) < s.endsDip) ||
      moved != std::round(moved) || Within(k.box, CurrentClip(frame)) != k.box)
    return false;
  const PixelView view = frame.Pixels();
  KeepUnder(k, view);
  const int shift = static_cast<int>(moved), width = k.box.x1 - k.box.x0;
  for (int y = k.box.y0; y < k.box.y1; ++y)
    std::copy_n(&k.pixels[static_cast<size_t>(y - k.box.y0) * width + std::max(0, shift)], width - std::abs(shift),
                view.pixels + static_cast<size_t>(y) * view.stride + k.box.x0 + std::max(0, -shift));
  // The rounded corners are drawn afresh over what lay under them, not over the shifted body.
  for (int i = 0; i < kCorners; ++i) {
    const PixelBox b = CornerBox(k, i);
    for (int y = b.y0; y < b.y1; ++y)
      std::copy_n(Under(k, i, b.x0, y), k.corner, view.pixels + static_cast<size_t>(y) * view.stride + b.x0);
  }
  frame.MarkDirty(k.box.x0, k.box.y0, width, k.box.y1 - k.box.y0);
  const float ahead = static_cast<float>(std::max(0.0, moved)), behind = static_cast<float>(std::max(0.0, -moved));
  const float ends = s.endsDip + kStripSpareDip;
  // The strips do not overlap: where the body is not opaque (its corners) a second pass would
  // blend over the first.
  const float left = key.x + ends + behind, right = key.x + key.w - ends - ahead;
  const float middle0 = std::max(left, s.playheadX - ahead - kStripSpareDip);
  const float middle1 = std::min(right, s.playheadX + behind + kStripSpareDip);
  const float rim = key.pulse != k.key.pulse ? s.rimDip : 0;
  const Rc strips[] = {Rc{key.x, key.y, left - key.x, key.h},
                       Rc{right, key.y, key.x + key.w - right, key.h},
                       Rc{middle0, key.y, middle1 - middle0, key.h},
                       Rc{left, key.y, right - left, rim},
                       Rc{left, key.y + key.h - rim, right - left, rim}};
  // Every pass queues the body's glows, whatever its clip: the first one's are kept.
  const size_t firstGlow = GlowList.size();
  bool queued = false;
  for (const Rc& strip : strips) {
    if (!(strip.w > 0 && strip.h > 0)) continue;
    const size_t glows = GlowList.size();
    PushClip(strip);
    draw(context);
    PopClip();
    if (queued) GlowList.resize(glows);
    queued = true;
  }
  KeepPixels(k, view);
  k.glows.assign(GlowList.begin() + static_cast<ptrdiff_t>(firstGlow), GlowList.end());
  k.key = key;
  k.scroll = s;
  return true;
}

}  // namespace

void DrawLaneBodyKept(int deck, const LaneKey& key, float radius, bool keep, void (*draw)(const void*),
                      const void* context, const LaneScroll& scroll) {
  DrawSurface* frame = FrameTarget();
  if (deck < 0 || deck >= kKeptBodies || !frame || DrawTarget() != frame) {
    draw(context);
    return;
  }
  KeptLane& k = KeptLanes[deck];
  if (DrawingSmallParts() && k.valid && k.key == key) {
    RestoreLane(k, *frame, draw, context);
    return;
  }
  // A scrolling body that shows the same but for where the track is and the pulse moves.
  if (DrawingSmallParts() && k.valid && scroll.on && k.scroll.on) {
    LaneKey moved = key;
    moved.position = k.key.position, moved.pulse = k.key.pulse;
    if (moved == k.key && ShiftLane(k, *frame, key, scroll, draw, context)) return;
  }
  // Kept from a whole frame, or from a frame in small parts that draws the whole of a scrolling
  // lane: a frame in small parts may follow a change it does not show elsewhere.
  k.valid = false;
  const int corner = static_cast<int>(std::ceil(radius * frame->DeviceTransform().m11)) + 1;
  const PixelBox clip = CurrentClip(*frame);
  keep = keep && (scroll.on || !DrawingSmallParts()) &&
         WholePixelBox(*frame, Rc{key.x, key.y, key.w, key.h}, &k.box) && Within(k.box, clip) == k.box &&
         2 * corner <= std::min(k.box.x1 - k.box.x0, k.box.y1 - k.box.y0);
  if (keep) {
    k.corner = corner;
    KeepUnder(k, frame->Pixels());
  }
  const size_t firstGlow = GlowList.size();
  const uint64_t requests = RedrawRequestCount();
  draw(context);
  // A body that asked for a redraw moves with the clock: not kept.
  if (!keep || RedrawRequestCount() != requests) return;
  KeepPixels(k, frame->Pixels());
  k.glows.assign(GlowList.begin() + static_cast<ptrdiff_t>(firstGlow), GlowList.end());
  k.key = key;
  k.scroll = scroll;
  k.valid = true;
}
