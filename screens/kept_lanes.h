#pragma once
// A lane's body (its waveform, grid, markers and frame, without the playhead and status chip) kept
// as a whole frame drew it: its device pixels and the glows it queued. A frame drawn in small parts
// for something else (the other deck's motion, whose glows reach over a paused lane) copies the
// body back instead of drawing it again, while what it is drawn from holds. UI thread only.
#include <cstddef>
#include <cstdint>

#include "base/track.h"
#include "platform/draw_surface.h"

// What a lane's body is drawn from beyond what the main screen's signature folds (a change of any
// of that draws a whole frame, which keeps the body afresh).
struct LaneKey {
  const Track* track = nullptr;
  const WavePoint* waveform = nullptr;  // the track's summary, which analysis may replace
  size_t wavePoints = 0;
  double position = 0;  // the track's column under the playhead (LaneScroll::column)
  double slipPosition = 0, secondsPerPixel = 0;
  double beatLength = 0;  // seconds, at the playhead: what the grid shows
  float pulse = 0;
  float x = 0, y = 0, w = 0, h = 0;  // the lane, DIPs
  Affine device{};  // the frame's transform to device pixels
  int frameWidth = 0, frameHeight = 0;
  size_t phrases = 0, memoryCues = 0;
  uint64_t look = 0;  // anything else the body is drawn from
  bool operator==(const LaneKey&) const = default;
};

// A body that scrolls: its pixels move with the track in whole columns, but for what stays in
// place over them. A frame in small parts then shifts the kept body by the columns the track
// moved and draws afresh only its ends (the columns that came in, the edge fades), the columns
// that crossed the playhead (where the played look begins) and, when the pulse changed, its rim.
struct LaneScroll {
  bool on = false;
  double column = 0;     // the track's column under the playhead, whole
  float playheadX = 0;   // DIPs
  float endsDip = 0;     // what stays in place at each end
  float rimDip = 0;      // rows at the top and the bottom that follow the pulse
};

// The bodies kept: one a deck's lane, and the top bar's still pieces, kept the same way.
inline constexpr int kTopBarKept = kEngineDecks;
inline constexpr int kKeptBodies = kEngineDecks + 1;

// Draws deck `deck`'s lane body (or body kTopBarKept) with draw(context), or from its kept pixels and glows. The body
// must stay inside the lane, cover it opaquely and round only its corners (radius, DIPs) over
// what lies under it: a corner whose underlay changed since is drawn afresh inside its square
// alone. A frame keeps the body only when asked (`keep`): a lane whose screen draws no frames in
// parts is not worth the copy. A scrolling body is shifted under the device's own scale only (one
// device pixel a DIP); elsewhere it is drawn whole.
void DrawLaneBodyKept(int deck, const LaneKey& key, float radius, bool keep, void (*draw)(const void* context),
                      const void* context, const LaneScroll& scroll = {});
