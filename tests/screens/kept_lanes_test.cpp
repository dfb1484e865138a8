#include "screens/kept_lanes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ui/draw.h"
#include "ui/frame_driver.h"
#include "ui/glow.h"

namespace {

constexpr int kWidth = 400, kHeight = 200;
constexpr Rc kLane{40, 60, 300, 66};
constexpr float kRadius = 6.0f;

// What the test frame shows: an underlay, then a lane body that a shift moves and that glows.
struct Scene {
  Color under{0.1f, 0.1f, 0.2f, 1};
  double position = 0;
  int bodies = 0;  // times the body was drawn
  bool scrolls = false;
  float pulse = 0;
} S;

constexpr float kEndsDip = 20, kRimDip = 2;

// A body that moves with the track but for its fades, its dimmer left half and a rim in the
// pulse's colour, drawn on whole pixels.
void DrawScrollingBody(const void*) {
  ++S.bodies;
  FillGradientRoundedRect(kLane, kRadius, ColorOf(0x0C0F17), ColorOf(0x05060A));
  StrokeRoundedRect(kLane, kRadius, ColorOf(0x2E9BFF, 0.2f + S.pulse), 1);
  PushClip(kLane);
  const int first = static_cast<int>(std::floor(S.position / 10)) - 1;
  for (const float opacity : {0.38f, 0.9f}) {
    const float half = kLane.w / 2;
    PushClip(Rc{opacity < 0.5f ? kLane.x : kLane.CenterX(), kLane.y, half, kLane.h});
    for (int i = first; i < first + 33; ++i) {
      const float x = kLane.x + static_cast<float>(i * 10 - S.position);
      FillRect(Rc{x, kLane.y + 10 + static_cast<float>((i % 5 + 5) % 5 * 4), 4, 30}, ColorOf(0x5CD0FF, opacity));
    }
    PopClip();
  }
  for (int i = first; i < first + 33; ++i) {
    const float x = kLane.x + static_cast<float>(i * 10 - S.position) + 2.5f;
    DrawLine(x, kLane.y, x, kLane.Bottom(), ColorOf(0xFFC83D, 0.5f), 1);
  }
  const Color solid = ColorOf(0x080A10, 0.95f), clear = ColorOf(0x080A10, 0);
  const Rc left{kLane.x + 1, kLane.y + 1, kEndsDip, kLane.h - 2}, right{kLane.Right() - 1 - kEndsDip, kLane.y + 1, kEndsDip, kLane.h - 2};
  FillRect(left, LinearGradientBrush(solid, clear, PointF{left.x, 0}, PointF{left.Right(), 0}, false));
  FillRect(right, LinearGradientBrush(clear, solid, PointF{right.x, 0}, PointF{right.Right(), 0}, false));
  GlowRoundedRect(Rc{kLane.x + 100 - static_cast<float>(S.position), kLane.y + 20, 40, 20}, 3, ColorOf(0xFF7A1A, 0.6f));
  PopClip();
}

void DrawBody(const void*) {
  ++S.bodies;
  FillGradientRoundedRect(kLane, kRadius, ColorOf(0x0C0F17), ColorOf(0x05060A));
  PushClip(kLane);
  for (int i = 0; i < 30; ++i) {
    const float x = kLane.x + static_cast<float>(i * 10 + static_cast<int>(S.position) % 10);
    FillRect(Rc{x, kLane.y + 10 + i % 5 * 4, 4, 30}, ColorOf(0x5CD0FF, 0.8f));
  }
  GlowRoundedRect(Rc{kLane.x + 100, kLane.y + 20, 40, 20}, 3, ColorOf(0xFF7A1A, 0.6f));
  PopClip();
}

void DrawScene() {
  Clear(S.under);
  const LaneKey key{.position = S.position, .pulse = S.pulse, .x = kLane.x, .y = kLane.y, .w = kLane.w, .h = kLane.h};
  const LaneScroll scroll{
      .on = S.scrolls, .column = S.position, .playheadX = kLane.CenterX(), .endsDip = kEndsDip + 1, .rimDip = kRimDip};
  DrawLaneBodyKept(0, key, kRadius, true, S.scrolls ? DrawScrollingBody : DrawBody, nullptr, scroll);
}

const FrameWindow kWindow{kWidth, kHeight, false, 1.0f};

std::vector<uint32_t> Pixels(const PixelBox& box) {
  const PixelView v = FrameImage();
  std::vector<uint32_t> out;
  for (int y = box.y0; y < box.y1; ++y)
    for (int x = box.x0; x < box.x1; ++x) out.push_back(v.pixels[static_cast<size_t>(y) * v.stride + x]);
  return out;
}

// A frame drawn in the part: what it shows there, and how many of those pixels a whole frame of
// the same scene, drawn next, shows otherwise.
std::vector<uint32_t> DrawPart(const PixelBox& part, int* unlikeWhole) {
  PartBoxes parts;
  parts.Add(part);
  EXPECT_TRUE(DrawWindowFrame(kWindow, DrawScene, parts));
  const PixelBox shown = OnGlowTiles(part, kWidth, kHeight);
  std::vector<uint32_t> drawn = Pixels(shown);
  EXPECT_TRUE(DrawWindowFrame(kWindow, DrawScene));
  const std::vector<uint32_t> whole = Pixels(shown);
  *unlikeWhole = 0;
  for (size_t i = 0; i < drawn.size(); ++i) *unlikeWhole += drawn[i] != whole[i];
  return drawn;
}

}  // namespace

// A still lane drawn in parts comes from the pixels the whole frame kept, its glows with it; a
// corner whose underlay changed, and a lane that moved, are drawn afresh: every part shows what a
// whole frame shows.
TEST(KeptLanes, PartsShowWhatAWholeFrameShowsAndDrawOnlyWhatChanged) {
  ASSERT_TRUE(CreateDevice(kWidth, kHeight, 1.0f));
  S = Scene{};
  ASSERT_TRUE(DrawWindowFrame(kWindow, DrawScene));
  ASSERT_EQ(S.bodies, 1);
  // The lane's left end with its glow's reach: the lane is copied back.
  const PixelBox left{0, 20, 200, 180};
  int unlike = 0;
  DrawPart(left, &unlike);
  EXPECT_EQ(unlike, 0);
  EXPECT_EQ(S.bodies, 2) << "the part drew the still lane again";

  // A new underlay shows through the lane's two left corners: drawn afresh inside their squares.
  S.under = Color{0.3f, 0.05f, 0.1f, 1};
  const std::vector<uint32_t> corners = DrawPart(left, &unlike);
  EXPECT_EQ(unlike, 0);
  EXPECT_EQ(S.bodies, 5) << "the two corners (and the whole frame after them)";

  // A moved lane is drawn afresh.
  S.position = 7;
  EXPECT_NE(DrawPart(left, &unlike), corners);
  EXPECT_EQ(unlike, 0);
  EXPECT_EQ(S.bodies, 7);
  ReleaseDevice();
}

// A scrolling lane in frames drawn in parts: the kept body is shifted by the columns the track
// moved, either way, and only its ends, the columns across its middle and (with a new pulse) its
// rim are drawn afresh; after several shifts in a row it shows what a whole frame shows. A move
// past its ends draws it whole.
TEST(KeptLanes, AScrollingLaneIsShiftedAndShowsWhatAWholeFrameShows) {
  ASSERT_TRUE(CreateDevice(kWidth, kHeight, 1.0f));
  S = Scene{.position = 35, .scrolls = true};
  ASSERT_TRUE(DrawWindowFrame(kWindow, DrawScene));
  const PixelBox lane{0, 20, kWidth, 170};
  PartBoxes parts;
  parts.Add(lane);
  const std::vector<uint32_t> before = Pixels(OnGlowTiles(lane, kWidth, kHeight));
  for (const double move : {3.0, 4.0, -2.0, 0.0, 7.0}) {
    S.position += move;
    S.bodies = 0;
    ASSERT_TRUE(DrawWindowFrame(kWindow, DrawScene, parts));
    EXPECT_EQ(S.bodies, move == 0 ? 0 : 3) << "the ends and the middle, after a move of " << move;
  }
  S.pulse = 0.25f;
  S.position += 5;
  int unlike = 0;
  S.bodies = 0;
  const std::vector<uint32_t> shifted = DrawPart(lane, &unlike);
  EXPECT_EQ(S.bodies, 5 + 1) << "the rim too, for the new pulse (and the whole frame after)";
  EXPECT_EQ(unlike, 0) << "a shifted lane unlike a whole frame";
  EXPECT_NE(shifted, before);

  S.position += kEndsDip + 5;
  S.bodies = 0;
  DrawPart(lane, &unlike);
  EXPECT_EQ(unlike, 0);
  EXPECT_EQ(S.bodies, 2) << "a move past the ends is drawn whole";
  ReleaseDevice();
}
