/*
 * Immediate-mode widgets and the pointer bookkeeping behind them. Each widget call reads the
 * shared input and control state (Input, ActiveControlId, the pressed, held and released id sets),
 * records its kind and light per id, draws itself, and returns what happened this frame. Between
 * StartPointerNotes and StopPointerNotes every hit test also notes its box and the current pointer
 * space. PointerMoveChangesNothing later replays a pointer move against those notes to tell
 * whether the frame can skip a redraw. Buttons are the base; DrawTextRows and DrawLabelledBox are
 * built from them.
 */
#include "ui/widgets.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "base/palette.h"
#include "control/midi_learn.h"
#include "engine/control_input.h"
#include "ui/glow.h"
#include "ui/scroll_view.h"

namespace {

// Button corners: a quarter of the height, at most 6 DIPs.
constexpr float kButtonRadiusShare = 0.25f;
constexpr float kButtonMaxRadiusDip = 6.0f;
// Button faces: vertical gradients, top and bottom.
constexpr Color kFaceTop = ColorOf(0x222630), kFaceBottom = ColorOf(0x181B22);
constexpr Color kDownTop = ColorOf(0x1A1D25), kDownBottom = ColorOf(0x15171E);
constexpr Color kHoverTop = ColorOf(0x2A2F3B), kHoverBottom = ColorOf(0x1D212A);
constexpr Color kButtonEdge = ColorOf(0x2B303C);
constexpr Color kTopHighlight{1, 1, 1, 0.05f};
constexpr float kLitEdgeLighten = 0.25f;
constexpr float kLitLabelLighten = 0.35f;
constexpr float kLitEdgeWidth = 1.5f;
constexpr float kLitGlowAlpha = 0.6f, kLitGlowWidth = 2.0f;
constexpr float kHoverEdgeAlpha = 0.6f;
constexpr float kHoverGlowAlpha = 0.3f, kHoverGlowWidth = 1.5f;

// MIDI learn marks.
constexpr float kLearnRadiusDip = 5.0f;
constexpr float kLearnTargetWidth = 2.0f, kLearnGlowWidth = 3.0f;
constexpr float kLearnOtherAlpha = 0.22f;
constexpr float kMappedDotRadius = 3.0f, kMappedGlowRadius = 4.0f;

// Choice rows and steppers.
constexpr float kRowGapDip = 4.0f;
constexpr float kRowTextSize = 10.5f;
constexpr float kStepperButtonDip = 26.0f;
constexpr float kStepperBoxInsetDip = 30.0f;
constexpr float kStepperTextInsetDip = 38.0f;
constexpr float kStepperTextSize = 12.0f;
constexpr float kStepperBoxRadius = 4.0f;

// Widens every side by `by`: {10, 10, 20, 20} grown by 2 is {8, 8, 24, 24}.
Rc Grow(Rc r, float by) { return Rc{r.x - by, r.y - by, r.w + 2 * by, r.h + 2 * by}; }

// The boxes the pointer was tested against in the last noted frame. Capacity is kept across
// frames; a frame that tests more boxes than this keeps no notes (every move then draws).
struct PointerNote {
  Rc box;
  Affine space;  // window pointer -> the coordinates the box is in
  bool followed = false;
};
// Reserved once in StartPointerNotes; clear() keeps that capacity, so noting a frame of up to this
// many boxes does not allocate.
constexpr size_t kMaxPointerNotes = 4096;
std::vector<PointerNote> PointerNotes;
Affine PointerSpace;
bool PointerNoting = false;
// Cleared when the notes overflow or the frame ends undrawn; while false, no move is ever judged
// harmless.
bool PointerNotesWhole = false;  // the notes describe a whole frame

void NotePointerBox(Rc r, bool followed) {
  // A hidden pointer (under a form, outside a scroll view) is in no box wherever it goes; what
  // hid it noted its own box.
  if (!PointerNoting || Input.x == kHiddenMouseDip) return;
  // The frame's notes are now incomplete, so PointerMoveChangesNothing will answer false until the
  // next StartPointerNotes.
  if (PointerNotes.size() >= kMaxPointerNotes) {
    PointerNotesWhole = false;
    return;
  }
  PointerNotes.push_back(PointerNote{r, PointerSpace, followed});
}

// An index moved by step and wrapped into 0..count - 1, also from an index outside that range.
int WrapIndex(int index, int step, int count) {
  // The sum is widened to 64 bits so index + step cannot overflow. C++ % keeps the dividend's
  // sign, so index 0, step -1, count 3 gives -1, and the line below turns it into 2. count must be
  // above zero.
  const int moved = static_cast<int>((static_cast<int64_t>(index) + step) % count);
  return moved < 0 ? moved + count : moved;
}

}  // namespace

// ---- the protocol ---------------------------------------------------------------------------

bool Inside(Rc r, float x, float y) { return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h; }

// The box is noted whether or not the pointer is inside, so a later move into it is noticed.
bool MouseOver(Rc r) {
  NotePointerBox(r, false);
  return Inside(r, Input.x, Input.y);
}

// False while any control holds the pointer, so a drag over other widgets does not hover or press
// them.
bool MouseIn(Rc r) { return ActiveControlId == kNoActiveControl && MouseOver(r); }

void StartPointerNotes() {
  if (PointerNotes.capacity() == 0) PointerNotes.reserve(kMaxPointerNotes);
  PointerNotes.clear();
  PointerSpace = Affine{};
  // Both flags start true; PointerNotesWhole survives only if nothing overflows and
  // StopPointerNotes reports the frame drawn.
  PointerNoting = PointerNotesWhole = true;
}

void StopPointerNotes(bool drawn) {
  PointerNoting = false;
  PointerNotesWhole = PointerNotesWhole && drawn;
}

bool PointerNotesTaken() { return PointerNoting; }

void NotePointerFollowed(Rc r) { NotePointerBox(r, true); }

Affine SetPointerSpace(const Affine& windowToInput) {
  const Affine previous = PointerSpace;
  PointerSpace = windowToInput;
  return previous;
}

bool PointerMoveChangesNothing(float x0, float y0, float x1, float y1) {
  // No answer while a frame is still noting, or when nothing was noted.
  if (!PointerNotesWhole || PointerNoting || PointerNotes.empty()) return false;
  for (const PointerNote& note : PointerNotes) {
    float ax = 0, ay = 0, bx = 0, by = 0;
    MapPoint(note.space, x0, y0, &ax, &ay);
    MapPoint(note.space, x1, y1, &bx, &by);
    const bool before = Inside(note.box, ax, ay), after = Inside(note.box, bx, by);
    // A plain box matters only when the move crosses its edge. A followed box changes with any
    // move that starts or ends inside it: box {0, 0, 10, 10} with a move from (5, 5) to (6, 6) is
    // harmless if plain but not if followed.
    if (before != after || (note.followed && (before || after))) return false;
  }
  return true;
}

bool IsHeld(int id) { return MouseHolds(id) || heldIds.count(id) > 0; }

bool IsReleased(int id) { return (ActiveControlId == id && Input.released) || releasedIds.count(id) > 0; }

bool PressStarts(Rc area) { return Input.pressed && MouseIn(area); }

bool TakeLearnClick(int id, Rc area) {
  // A learn click makes this control both the learn target and the active control, so the same
  // press does nothing else.
  if (!midiLearnOn || !PressStarts(area)) return false;
  midiLearnTarget = id;
  ActiveControlId = id;
  return true;
}

bool OffScreen(Rc r) {
  if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.w) || !std::isfinite(r.h)) return true;
  // Non-finite boxes count as off screen. Without a device there is no transform to test against,
  // so the box counts as on screen.
  if (!HasDevice()) return false;
  const Affine m = GetTransform();
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const PointF corner : {PointF{r.x, r.y}, PointF{r.Right(), r.y}, PointF{r.x, r.Bottom()},
                              PointF{r.Right(), r.Bottom()}}) {
    float x = 0, y = 0;
    MapPoint(m, corner.x, corner.y, &x, &y);
    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  }
  // Off screen only when the transformed bounds lie wholly past one edge; a box just touching an
  // edge still draws.
  return x1 < 0 || y1 < 0 || x0 > TargetWidth() || y0 > TargetHeight();
}

void GlowOutline(Rc r, float radius, Color c, float width) {
  GlowShape shape;
  shape.kind = kGlowOutlinedRoundedRect;
  // g1 to g6 carry left, top, right, bottom, corner radius and line width.
  shape.g1 = r.x, shape.g2 = r.y, shape.g3 = r.Right(), shape.g4 = r.Bottom(), shape.g5 = radius, shape.g6 = width;
  shape.color = c;
  QueueGlow(std::move(shape));
}

void MidiLearnMark(int id, Rc r) {
  if (!midiLearnOn) return;
  const Color yellow = ColorOf(Pal.Yellow);
  if (id == midiLearnTarget) {
    StrokeRoundedRect(Grow(r, 1), kLearnRadiusDip, yellow, kLearnTargetWidth);
    GlowOutline(Grow(r, 2), kLearnRadiusDip, yellow, kLearnGlowWidth);
  } else {
    // While learning, every other control gets a faint outline, so the candidates stay visible.
    StrokeRoundedRect(Grow(r, 0.5f), kLearnRadiusDip, WithAlpha(yellow, kLearnOtherAlpha), 1);
  }
  if (mappedControlIds.count(id) > 0) {
    const Color green = ColorOf(Pal.Green);
    // The mapped dot sits inside the top-right corner, one radius in from each edge.
    const float x = r.Right() - kMappedDotRadius, y = r.y + kMappedDotRadius;
    FillCircle(x, y, kMappedDotRadius, green);
    GlowCircle(x, y, kMappedGlowRadius, green);
  }
}

// ---- buttons --------------------------------------------------------------------------------

void RecordWidgetRect(int id, Rc r) {
  if (WidgetRectLog) WidgetRectLog->emplace_back(id, r);
}

bool Button(int id, Rc r, std::wstring_view label, Color colour, bool lit, float textSize) {
  // Off screen (a scrolled page, a window smaller than the layout) a key or controller still
  // presses the button and its light still follows it; only the mouse and the drawing are left out.
  if (OffScreen(r)) {
    controlKinds[id] = kControlKindButton;
    // Held ids light the button only outside learn mode, the same rule the drawn path applies
    // through `down`.
    controlLights[id] = lit || (!midiLearnOn && heldIds.count(id) > 0);
    return pressedIds.count(id) > 0;
  }
  RecordWidgetRect(id, r);

  controlKinds[id] = kControlKindButton;
  const bool learnClick = TakeLearnClick(id, r);
  // Hover shows only while no other control holds the pointer.
  const bool hover = MouseOver(r) && (ActiveControlId == kNoActiveControl || ActiveControlId == id);
  bool clicked = false;
  // In learn mode a mouse press only picks the target, and a press already taken as a learn click
  // is not also a click.
  if (!learnClick && !midiLearnOn && hover && PressStarts(r)) {
    ActiveControlId = id;
    clicked = true;
  }
  if (pressedIds.count(id) > 0) clicked = true;  // keys and controllers fire in learn mode too
  const bool down = !midiLearnOn && IsHeld(id);
  controlLights[id] = lit || down;

  // Height 20 gives radius 5; height 30 would give 7.5, which is capped at 6.
  const float radius = std::min(r.h * kButtonRadiusShare, kButtonMaxRadiusDip);
  Color labelColour = colour;
  if (lit) {
    // A lit face keeps its colour edge and glow whether hovered or not; only being held changes
    // its gradient.
    DrawButtonFace(r, ButtonFace{.radius = radius,
                                 .top = down ? kDownTop : kFaceTop,
                                 .bottom = down ? kDownBottom : kFaceBottom,
                                 .edge = Lighten(colour, kLitEdgeLighten),
                                 .edgeWidth = kLitEdgeWidth});
    GlowOutline(r, radius, WithAlpha(colour, kLitGlowAlpha), kLitGlowWidth);
    labelColour = Lighten(colour, kLitLabelLighten);
  } else {
    const Color top = down ? kDownTop : hover ? kHoverTop : kFaceTop;
    const Color bottom = down ? kDownBottom : hover ? kHoverBottom : kFaceBottom;
    DrawButtonFace(r, ButtonFace{.radius = radius,
                                 .top = top,
                                 .bottom = bottom,
                                 .edge = hover ? WithAlpha(colour, kHoverEdgeAlpha) : kButtonEdge,
                                 .highlight = kTopHighlight});
    if (hover) GlowOutline(r, radius, WithAlpha(colour, kHoverGlowAlpha), kHoverGlowWidth);
  }
  DrawText(label, r, textSize, labelColour, kAlignCenter, true, kFontBahnschrift);
  MidiLearnMark(id, r);
  return clicked;
}

bool DrawTextRows(int firstId, Rc r, const std::vector<std::wstring>& labels, int* selected) {
  assert(selected && "DrawTextRows needs the selection it edits");
  if (!selected || labels.empty()) return false;
  const int n = static_cast<int>(labels.size());
  // The gaps come out first: r.w 100 with three labels gives (100 - 8) / 3, about 30.7 DIPs per
  // button.
  const float width = (r.w - kRowGapDip * (n - 1)) / n;
  int chosen = *selected;
  for (int i = 0; i < n; ++i) {
    const Rc button{r.x + (width + kRowGapDip) * i, r.y, width, r.h};
    // Only the current selection is lit. If more than one button fires in a frame, the last wins.
    if (Button(firstId + i, button, labels[i], ColorOf(Pal.DeckA), i == *selected, kRowTextSize)) chosen = i;
  }
  if (chosen == *selected) return false;
  *selected = chosen;
  return true;
}

bool DrawLabelledBox(int id, Rc r, std::wstring_view text, int* index, int count) {
  assert(index && count > 0 && "DrawLabelledBox needs an index and at least one choice");
  if (!index || count <= 0) return false;
  const Color dim = ColorOf(Pal.Dim);
  // The stepper uses id for back and id + 1 for forward, so callers must keep both ids free.
  const bool back = Button(id, Rc{r.x, r.y, kStepperButtonDip, r.h}, L"\u25C2", dim, false, kStepperTextSize);
  FillRoundedRect(Rc{r.x + kStepperBoxInsetDip, r.y, r.w - 2 * kStepperBoxInsetDip, r.h}, kStepperBoxRadius,
                  ColorOf(Pal.Background));
  DrawText(text, Rc{r.x + kStepperTextInsetDip, r.y, r.w - 2 * kStepperTextInsetDip, r.h}, kStepperTextSize,
           ColorOf(Pal.Text), kAlignCenter, false, kFontSegoeUi);
  const bool forward = Button(id + 1, Rc{r.Right() - kStepperButtonDip, r.y, kStepperButtonDip, r.h}, L"\u25B8", dim,
                              false, kStepperTextSize);
  if (!back && !forward) return false;
  *index = WrapIndex(*index, (forward ? 1 : 0) - (back ? 1 : 0), count);
  return true;
}
