/*
 * Draws one deck's waveform lane: the frame, loop band, beat grid, three band columns split into
 * played and unplayed sides, peak glows, edge fades, phrase, memory and hot cue markers, the slip
 * line and the playhead. DrawWaveform works out a WaveLaneContext and rounds the deck position to
 * a whole column, so columns and every marker x come from the same integer column grid. It handles
 * scrub and wheel input, then gathers the body's inputs into a LaneKey and passes DrawLaneBody to
 * DrawLaneBodyKept through a LaneBody pointer. The playhead and status chip are drawn afterwards,
 * on top. Band columns are cached per deck in KeptColumns and rebuilt only when their inputs
 * change. An empty deck instead shows a travelling spot that asks for small redraws at a fixed
 * step.
 */
#include "screens/waveform.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/beat_grid.h"
#include "base/cue_colours.h"
#include "base/settings.h"
#include "control/midi_learn.h"
#include "engine/control_input.h"
#include "engine/deck_snapshot.h"
#include "engine/deck_view.h"
#include "engine/jog_loops.h"
#include "platform/window.h"
#include "screens/kept_lanes.h"
#include "screens/layout.h"
#include "screens/main_screen.h"
#include "screens/overview.h"
#include "ui/frame_driver.h"
#include "ui/glow.h"
#include "ui/language.h"
#include "ui/widgets.h"

// Seconds shown across the lane at rate 1, because secondsPerPixel = zoom × rate / lane width. The
// mouse wheel changes it within kMinWaveformZoom..kMaxWaveformZoom.
float WaveformZoom = kDefaultWaveformZoom;

// Indexed by phrase kind. Entries with a paletteField take their colour from the palette; the
// others use a fixed colour. Entry 3 also serves every unknown kind.
const std::array<PhraseStyle, 4> kPhraseStyles = {{
    {.kind = 0, .label = L"INTRO", .colour = 0x3BA7FF},
    {.kind = 1, .label = L"DROP", .paletteField = &Palette::Red},
    {.kind = 2, .label = L"BREAK", .paletteField = &Palette::Purple},
    {.kind = 3, .label = L"OUTRO", .colour = 0x8C93A6},
}};

namespace {

constexpr Color kWhite{1, 1, 1, 1};

// Lane frame.
constexpr float kLaneRadius = kLaneRadiusDip;
constexpr Color kLaneTop = ColorOf(0x0C0F17), kLaneBottom = ColorOf(0x05060A);
constexpr float kSheenAlpha = 0.03f;
// The alpha is base + pulse × share, so a pulse of 1 gives a frame alpha of 0.45 and a glow alpha
// of 0.35.
constexpr float kFrameAlphaBase = 0.2f, kFrameAlphaPulse = 0.25f;
constexpr float kFrameGlowAlphaBase = 0.1f, kFrameGlowAlphaPulse = 0.25f, kFrameGlowWidth = 1.5f;
constexpr float kLaneRimDip = 2.0f;  // the rows of the frame's edge, whose colour follows the pulse

// Empty lane: a resting line with a spot travelling along it.
constexpr float kIdleMarginDip = 24.0f;
constexpr float kIdleLineAlpha = 0.35f;
// Each deck's spot is offset by 400 dip along the line so that decks' spots do not line up, and it
// moves at 260 dip per second.
constexpr double kIdleSpotDeckOffsetDip = 400.0, kIdleSpotSpeedDipPerS = 260.0;
constexpr float kIdleSpotRadiusX = 90.0f, kIdleSpotRadiusY = 14.0f, kIdleSpotAlpha = 0.35f;
constexpr float kIdleSpotLineHalfDip = 50.0f, kIdleSpotLineWidth = 2.0f, kIdleSpotLineAlpha = 0.4f;
// The spot moves in steps of this many milliseconds of the frame clock (about 30 a second): an
// idle screen then draws a small part of itself 30 times a second rather than every frame.
constexpr uint64_t kIdleSpotStepMs = 33;
// The spot asks for the part of the lane it crosses this long ahead: a frame later than that is
// drawn whole.
constexpr uint64_t kIdleSpotAheadMs = 100;
constexpr float kIdleSpotEdgeDip = 1.0f;  // antialiasing beyond the spot's ellipse
constexpr double kMsPerSecond = 1000.0;
constexpr float kIdleTextSizeShort = 10.0f, kIdleTextSize = 11.5f;
constexpr float kIdleTextOffsetDip = 6.0f, kIdleTextHeightDip = 22.0f;

// For a lane 100 dip high, the amplitude is 100/2 - 5 = 45 dip.
constexpr float kAmplitudeMarginDip = 5.0f;  // between the tallest band and the lane edge
// A deck's rate can reach 0 (pitch range 50 %, fader at the bottom); the lane keeps a scale.
constexpr double kMinLaneRate = 0.05;

// Loop.
constexpr float kLoopTopAlpha = 0.2f, kLoopBottomAlpha = 0.05f;
constexpr float kLoopLineWidth = 1.5f, kLoopLineAlpha = 0.85f;
constexpr float kLoopGlowWidth = 2.0f, kLoopGlowAlpha = 0.9f;

// Beat grid.
constexpr int64_t kMaxGridBeats = 400;          // more visible beats than this: no grid
// Bar numbers are drawn only when one beat spans more than 14 dip.
constexpr double kBarNumberMinBeatDip = 14.0;   // pixels per beat for bar numbers
constexpr int64_t kBeatsPerBar = 4;
constexpr float kBarLineInsetDip = 3.0f, kBarLineAlpha = 0.14f;
constexpr float kBarNumberDx = 3.0f, kBarNumberBottomDip = 14.0f, kBarNumberW = 30.0f, kBarNumberH = 12.0f;
constexpr float kBarNumberSize = 8.5f, kBarNumberAlpha = 0.3f;
// Beat ticks run from 2 to 7 dip in from the lane's top and bottom edges.
constexpr float kTickNearDip = 2.0f, kTickFarDip = 7.0f, kTickAlpha = 0.22f;
constexpr float kTempoMarkerHalfDip = 4.0f, kTempoMarkerHeightDip = 6.0f, kTempoMarkerAlpha = 0.9f;
constexpr float kCentreLineAlpha = 0.05f;

// Band columns.
constexpr float kMidShare = 0.66f, kHighShare = 0.3f;  // of the amplitude
// Every column inside the filled range is at least this tall, so quiet stretches still show.
constexpr float kMinColumnHalf = 0.4f;
constexpr float kPlayedOpacity = 0.38f, kUnplayedOpacity = 1.0f;
constexpr Color kLowOuter = ColorOf(0x1650D8), kLowInner = ColorOf(0x5CD0FF);
constexpr Color kMidOuter = ColorOf(0xD9480F, 0.85f), kMidInner = ColorOf(0xFFB347, 0.9f);
constexpr Color kHighOuter{1, 1, 1, 0.25f}, kHighInner{1, 1, 1, 0.8f};

// Peak glows on the part still to play.
constexpr int kPeakStep = 3, kPeakLookAhead = 5;
constexpr float kPeakMinHalf = 1.5f;
constexpr float kPeakGainBase = 0.7f, kPeakGainPulse = 0.5f;
constexpr Color kLowPeakGlow = ColorOf(0x2E9BFF), kMidPeakGlow = ColorOf(0xFF7A1A);
constexpr float kLowPeakAlpha = 0.26f, kMidPeakAlpha = 0.1f;

// Edge fades.
constexpr float kFadeWidthDip = 80.0f;
constexpr Color kFadeColour = ColorOf(0x080A10);
constexpr float kFadeAlpha = 0.95f;

// Markers.
constexpr float kPhraseReachLeftDip = 60.0f;
constexpr float kPhraseLineAlpha = 0.55f, kPhraseBoxAlpha = 0.85f;
constexpr float kPhraseBoxBottomDip = 13.0f, kPhraseBoxHeight = 11.0f, kPhraseBoxPadDip = 8.0f;
constexpr float kPhraseBoxRadius = 3.0f, kPhraseLabelSize = 8.0f;
constexpr float kMemoryReachDip = 10.0f, kMemoryLineAlpha = 0.75f;
constexpr float kMemoryTriangleHalfDip = 5.0f, kMemoryTriangleHeightDip = 7.0f;
constexpr float kMemoryGlowWidth = 1.5f, kMemoryGlowAlpha = 0.35f;
constexpr float kSavedLoopBarBottomDip = 4.0f, kSavedLoopBarHeight = 4.0f, kSavedLoopBarAlpha = 0.6f;
// The flag and name reach right of the line (17 + 110 dip), so a cue well left of the lane is
// still drawn.
constexpr float kCueReachLeftDip = 120.0f, kCueReachRightDip = 20.0f;
constexpr float kCueLineWidth = 1.5f;
constexpr float kCueFlagW = 14.0f, kCueFlagH = 13.0f, kCueFlagRadius = 2.0f, kCueLabelSize = 9.0f;
constexpr float kCueNameDx = 17.0f, kCueNameW = 110.0f;
constexpr float kCueLineGlowAlpha = 0.7f, kCueFlagGlowAlpha = 0.8f;
constexpr float kSlipLineWidth = 2.0f, kSlipAlpha = 0.9f;

// Playhead.
constexpr float kPlayheadGlowRadiusX = 34.0f, kPlayheadGlowHeightShare = 0.75f;
constexpr float kPlayheadGlowAlphaBase = 0.16f, kPlayheadGlowAlphaPulse = 0.16f;
constexpr float kPlayheadWidth = 2.0f;
constexpr float kPlayheadTriangleHalfDip = 6.0f, kPlayheadTriangleDepthDip = 7.0f;
constexpr float kPlayheadWhiteGlowAlpha = 0.85f, kPlayheadWhiteGlowWidth = 3.0f;
constexpr float kPlayheadDeckGlowAlphaBase = 0.45f, kPlayheadDeckGlowAlphaPulse = 0.5f;
constexpr float kPlayheadDeckGlowWidth = 8.0f;
constexpr float kPlayheadCapInsetDip = 4.0f, kPlayheadCapRadius = 4.0f, kPlayheadCapAlpha = 0.8f;

// FillBandColumns with column i covering track time (firstColumn + i) x spp: a whole column
// number gives every column the same values wherever the lane's scroll started.
ColumnRange FillColumnsFrom(const WavePoint* points, int64_t pointCount, double firstColumn, double secondsPerPixel,
                            float amplitude, int n, float* low, float* mid, float* high, float* scratch);

// A lane's columns (low, mid, high and the smoothing's copy), kept between frames with what they
// were worked out from: a paused deck's lane, or a lane drawn again for another part of the same
// frame, shows the same stretch and reuses them. The track is watched, not held: a track let go
// ends the match, and no other track takes its place under the same pointer meanwhile.
struct LaneColumns {
  // The three band columns plus the scratch buffer that SmoothKeepingPeaks uses as its copy.
  std::vector<float> low, mid, high, scratch;
  std::weak_ptr<Track> track;
  // The waveform's data pointer and size are compared as well, so a reallocated or resized
  // waveform fails the match.
  const WavePoint* points = nullptr;
  size_t pointCount = 0;
  double positionSeconds = 0, secondsPerPixel = 0;
  float laneX = 0, playheadX = 0, amplitude = 0;
  // -1 never equals a real column count, so a fresh entry always fails its first match.
  int n = -1;
  ColumnRange range;
};
// One cache per engine deck, indexed by deck.
LaneColumns KeptColumns[kEngineDecks];
// The peak glows' columns.
std::vector<float> LowPeaks, MidPeaks;

// The deck's columns for the lane in ctx, worked out afresh only when what they show changed.
const LaneColumns& ColumnsOf(int deck, const TrackPtr& track, const WaveLaneContext& ctx, int n) {
  // The cached columns are returned only when every input equals its stored value; a single
  // difference rebuilds all of them.
  LaneColumns& k = KeptColumns[deck];
  const std::vector<WavePoint>& points = track->waveform;
  if (k.track.lock() == track && k.points == points.data() && k.pointCount == points.size() &&
      k.positionSeconds == ctx.positionSeconds && k.secondsPerPixel == ctx.secondsPerPixel &&
      k.laneX == ctx.lane.x && k.playheadX == ctx.playheadX && k.amplitude == ctx.amplitude && k.n == n)
    return k;
  // All four buffers are resized to n, so FillColumnsFrom can write columns 0..n-1.
  for (std::vector<float>* columns : {&k.low, &k.mid, &k.high, &k.scratch}) columns->resize(static_cast<size_t>(n));
  // The first column is the lane's left edge in track columns. For example, lane.x 100, playheadX
  // 500 and trackColumn 2000 give 1600.
  k.range = FillColumnsFrom(points.data(), static_cast<int64_t>(points.size()),
                            static_cast<double>(ctx.lane.x - ctx.playheadX) + ctx.trackColumn, ctx.secondsPerPixel,
                            ctx.amplitude, n, k.low.data(), k.mid.data(), k.high.data(), k.scratch.data());
  k.track = track, k.points = points.data(), k.pointCount = points.size();
  k.positionSeconds = ctx.positionSeconds, k.secondsPerPixel = ctx.secondsPerPixel;
  k.laneX = ctx.lane.x, k.playheadX = ctx.playheadX, k.amplitude = ctx.amplitude, k.n = n;
  return k;
}

Color DeckColourOf(int deck, float alpha = 1.0f) { return ColorOf(DeckColour(deck), alpha); }

// v[i] = max(v[i], 0.25 v[i-1] + 0.5 v[i] + 0.25 v[i+1]) over first < i < last, from a copy.
void SmoothKeepingPeaks(float* v, float* copy, int first, int last) {
  // Copies the inclusive range first, so each new value is worked out from the original neighbours
  // rather than already smoothed ones.
  std::copy(v + first, v + last + 1, copy + first);
  for (int i = first + 1; i < last; ++i)
    v[i] = std::max(copy[i], 0.25f * copy[i - 1] + 0.5f * copy[i] + 0.25f * copy[i + 1]);
}

void FillTriangleDown(float cx, float top, float half, float depth, Color c) {
  FillTriangle(PointF{cx - half, top}, PointF{cx + half, top}, PointF{cx, top + depth}, c);
}

// x moved to the nearest whole device pixel under the current transform (unchanged under a
// turn): a light that steps along a lane then lands on the same place within a pixel at every
// step, and its kept image serves them all instead of being drawn again each step.
float OnWholePixel(float x) {
  const Affine t = GetTransform();
  const float scale = CurrentDpi() / kBaseDpi;
  if (t.m12 != 0 || t.m21 != 0 || !(t.m11 > 0) || !(scale > 0)) return x;
  const float device = (t.m11 * x + t.dx) * scale;
  const float snapped = (std::round(device) / scale - t.dx) / t.m11;
  return std::isfinite(snapped) ? snapped : x;
}

void DrawIdleLane(int deck, Rc r, bool shortLane) {
  const float cy = r.CenterY();
  DrawLine(r.x + kIdleMarginDip, cy, r.Right() - kIdleMarginDip, cy, DeckColourOf(deck, kIdleLineAlpha), 1);
  // A lane narrower than both margins has no travel, and then only the line and the text are
  // drawn.
  const double travel = r.w - 2 * kIdleMarginDip;
  if (travel > 0) {
    // FrameClock is in seconds; a negative value is treated as 0.
    const uint64_t nowMs = static_cast<uint64_t>(std::llround(std::max(0.0, FrameClock) * kMsPerSecond));
    // Rounded down to a whole step: 1000 ms becomes 30 × 33 = 990 ms.
    const uint64_t stepMs = nowMs / kIdleSpotStepMs * kIdleSpotStepMs;
    const double seconds = static_cast<double>(stepMs) / kMsPerSecond;
    // With travel 600, deck 1 and 2 s, this is (400 + 520) mod 600 = 320 dip along.
    const double along = std::fmod(deck * kIdleSpotDeckOffsetDip + seconds * kIdleSpotSpeedDipPerS, travel);
    const float sx = OnWholePixel(r.x + kIdleMarginDip + static_cast<float>(along));
    // The next steps redraw the stretch of the lane the spot crosses, unless it wraps round to
    // the lane's start, which takes the whole travel.
    const double ahead = along + kIdleSpotAheadMs / kMsPerSecond * kIdleSpotSpeedDipPerS;
    // The box holds every pixel the spot changes: the soft glow's ellipse (no glow of its own)
    // and the line with its glow's reach; the rest of the lane stays as it was.
    const float scale = CurrentDpi() / kBaseDpi;
    // The glow reach is in device pixels, so it is divided by the DPI scale to give dip.
    const float halo = (scale > 0 ? kGlowReachPx / scale : kGlowReachPx) + kIdleSpotEdgeDip;
    const float reach = std::max(kIdleSpotRadiusX + kIdleSpotEdgeDip, kIdleSpotLineHalfDip + halo);
    // If the next 100 ms carry the spot past the end, it wraps to the start, so the box covers the
    // whole line.
    const float x0 = ahead < travel ? sx - reach : r.x + kIdleMarginDip - reach;
    const float x1 = ahead < travel ? static_cast<float>(r.x + kIdleMarginDip + ahead) + reach
                                    : r.Right() - kIdleMarginDip + reach;
    const float halfHeight = std::max(kIdleSpotRadiusY + kIdleSpotEdgeDip, kIdleSpotLineWidth / 2 + halo);
    // Asks for the box at the next step's time, stepMs + 33 ms, with stepMs + 100 ms as the later
    // limit.
    RedrawPartAt(stepMs + kIdleSpotStepMs, Rc{x0, cy - halfHeight, x1 - x0, 2 * halfHeight}, stepMs + kIdleSpotAheadMs,
                 0);
    SoftGlow(sx, cy, kIdleSpotRadiusX, kIdleSpotRadiusY, DeckColourOf(deck, kIdleSpotAlpha));
    GlowLine(sx - kIdleSpotLineHalfDip, cy, sx + kIdleSpotLineHalfDip, cy, DeckColourOf(deck, kIdleSpotLineAlpha),
             kIdleSpotLineWidth);
  }
  const std::wstring text = LiveDeckViews[deck].loading ? L"Loading\u2026" : L"Load a track onto deck " + DeckLetter(deck);
  const Color dim = ColorOf(Pal.Dim);
  // A short lane centres the text in the whole lane; a taller one places it just below the centre
  // line.
  if (shortLane)
    DrawText(text, r, kIdleTextSizeShort, dim, kAlignCenter, true, kFontBahnschrift);
  else
    DrawText(text, Rc{r.x, cy + kIdleTextOffsetDip, r.w, kIdleTextHeightDip}, kIdleTextSize, dim, kAlignCenter, true,
             kFontBahnschrift);
}

// Scrub drag and wheel zoom of the lane.
void HandleLaneMouse(int deck, Rc r, double secondsPerPixel) {
  const int32_t id = WaveformControlId(deck);
  // A press inside the lane starts a scrub unless MIDI learn is on, and takes the lane's control
  // id.
  if (!midiLearnOn && PressStarts(r)) {
    DragStartCoord = Input.x;
    ActiveControlId = id;
    JogTouch(deck);
  } else if (MouseHolds(id) && Input.x != DragStartCoord) {
    // Dragging right moves the track backwards, as a hand on a platter.
    JogScratch(deck, -(Input.x - DragStartCoord) * secondsPerPixel);
    // The origin moves to the pointer, so each frame scratches only the new movement.
    DragStartCoord = Input.x;
  }
  // The release is sent only while this lane's control holds the pointer.
  if (ActiveControlId == id && Input.released) JogRelease(deck);
  // Each wheel notch multiplies the zoom by step^-wheel, and the result is clamped to the zoom
  // limits.
  if (MouseIn(r) && Input.wheel != 0.0f)
    WaveformZoom = std::clamp(WaveformZoom * std::pow(kWaveformWheelStep, -Input.wheel), kMinWaveformZoom,
                              kMaxWaveformZoom);
}

void DrawLoopBand(const WaveLaneContext& ctx, const DeckSnapshot& shot, float* x1, float* x2) {
  const Rc& r = ctx.lane;
  *x1 = LaneXOfTime(ctx, shot.loopIn / ctx.sampleRate);
  *x2 = LaneXOfTime(ctx, shot.loopOut / ctx.sampleRate);
  const Color green = ColorOf(Pal.Green);
  GradientBrush* fill = LinearGradientBrush(WithAlpha(green, kLoopTopAlpha), WithAlpha(green, kLoopBottomAlpha),
                                            PointF{0, r.y}, PointF{0, r.Bottom()}, false);
  FillRect(Rc{*x1, r.y, *x2 - *x1, r.h}, fill);
  DrawLine(*x1, r.y, *x1, r.Bottom(), WithAlpha(green, kLoopLineAlpha), kLoopLineWidth);
  DrawLine(*x2, r.y, *x2, r.Bottom(), WithAlpha(green, kLoopLineAlpha), kLoopLineWidth);
}

void DrawBeatGrid(const WaveLaneContext& ctx, const Track& track) {
  const Rc& r = ctx.lane;
  const double pos = ctx.positionSeconds, spp = ctx.secondsPerPixel;
  const double beatLength = BeatLengthAt(track, pos);
  // t0 and t1 are the track times at the lane's left and right edges.
  const double t0 = pos - (ctx.playheadX - r.x) * spp;
  const double t1 = pos + (r.Right() - ctx.playheadX) * spp;
  // These are the first and last whole beats that fall inside the lane.
  const double first = std::ceil(BeatAtTime(track, t0)), last = std::floor(BeatAtTime(track, t1));
  // Judged by the beat's length, not by the beats that happen to show: a lane that scrolls keeps
  // its grid from one column to the next.
  if (HasTempo(track) && std::isfinite(first) && std::isfinite(last) &&
      (t1 - t0) / beatLength < static_cast<double>(kMaxGridBeats)) {
    const bool barNumbers = beatLength / spp > kBarNumberMinBeatDip;
    const Color yellow = ColorOf(Pal.Yellow, kTempoMarkerAlpha);
    // Tempo markers inside the shown span are drawn as yellow triangles at the top.
    for (const TempoMarker& marker : track.tempoMarkers)
      if (marker.seconds >= t0 && marker.seconds <= t1)
        FillTriangleDown(LaneXOfTime(ctx, marker.seconds), r.y, kTempoMarkerHalfDip, kTempoMarkerHeightDip, yellow);
    const Color barLine = WithAlpha(kWhite, kBarLineAlpha), tick = WithAlpha(kWhite, kTickAlpha);
    const Color number = WithAlpha(kWhite, kBarNumberAlpha);
    for (int64_t b = static_cast<int64_t>(first); b <= static_cast<int64_t>(last); ++b) {
      const float sx = LaneXOfTime(ctx, TimeAtBeat(track, static_cast<double>(b)));
      // A positive modulo keeps bars on multiples of 4 for negative beats too: -4 gives 0 and -3
      // gives 1.
      if (((b % kBeatsPerBar) + kBeatsPerBar) % kBeatsPerBar == 0) {
        DrawLine(sx, r.y + kBarLineInsetDip, sx, r.Bottom() - kBarLineInsetDip, barLine, 1);
        // Numbered from 1 for non-negative beats only; beat 8 is bar 3.
        if (b >= 0 && barNumbers)
          DrawTextAsIs(std::to_wstring(b / kBeatsPerBar + 1),
                       Rc{sx + kBarNumberDx, r.Bottom() - kBarNumberBottomDip, kBarNumberW, kBarNumberH},
                       kBarNumberSize, number, kAlignLeft, true, kFontBahnschrift);
      } else {
        DrawLine(sx, r.y + kTickNearDip, sx, r.y + kTickFarDip, tick, 1);
        DrawLine(sx, r.Bottom() - kTickFarDip, sx, r.Bottom() - kTickNearDip, tick, 1);
      }
    }
  }
  // The centre line is drawn even when the grid is not.
  DrawLine(r.x, ctx.centreY, r.Right(), ctx.centreY, WithAlpha(kWhite, kCentreLineAlpha), 1);
}

// The peaks still to play glow: per kPeakStep columns, the tallest low and mid column of the
// step, each band queued as one column glow (a shape per step made the glow pass draw thousands).
void DrawPeakGlows(const WaveLaneContext& ctx, int n, float pulse) {
  // All three bands share one range, so the low band's bounds serve for the mid band too.
  const int first = ctx.low.first, last = ctx.low.last;
  const float gain = pulse * kPeakGainPulse + kPeakGainBase;
  const Color low = WithAlpha(kLowPeakGlow, gain * kLowPeakAlpha), mid = WithAlpha(kMidPeakGlow, gain * kMidPeakAlpha);
  // The number of columns left of the playhead, clamped to 0..n, where the glows start.
  const int played = static_cast<int>(std::clamp(ctx.playheadX - ctx.lane.x, 0.0f, static_cast<float>(n)));
  // Every column starts at -1, and only steps whose peak exceeds 1.5 overwrite their 3 columns.
  LowPeaks.assign(static_cast<size_t>(n), -1.0f);
  MidPeaks.assign(static_cast<size_t>(n), -1.0f);
  // Stopping while c + 5 ≤ last keeps each step's 3-column read within the filled range.
  for (int c = std::max(played, first); c + kPeakLookAhead <= last; c += kPeakStep) {
    const float pL = *std::max_element(ctx.low.half + c, ctx.low.half + c + kPeakStep);
    const float pM = *std::max_element(ctx.mid.half + c, ctx.mid.half + c + kPeakStep);
    if (pL > kPeakMinHalf) std::fill_n(LowPeaks.begin() + c, kPeakStep, pL);
    if (pM > kPeakMinHalf) std::fill_n(MidPeaks.begin() + c, kPeakStep, pM);
  }
  GlowColumns(LowPeaks.data(), n, ctx.lane.x, ctx.centreY, low);
  GlowColumns(MidPeaks.data(), n, ctx.lane.x, ctx.centreY, mid);
}

void DrawEdgeFades(Rc r) {
  const Color solid = WithAlpha(kFadeColour, kFadeAlpha), clear = WithAlpha(kFadeColour, 0);
  // Both fades are inset 1 dip from the lane's edge on every side.
  const Rc left{r.x + 1, r.y + 1, kFadeWidthDip, r.h - 2};
  FillRect(left, LinearGradientBrush(solid, clear, PointF{left.x, 0}, PointF{left.Right(), 0}, false));
  const Rc right{r.Right() - 1 - kFadeWidthDip, r.y + 1, kFadeWidthDip, r.h - 2};
  FillRect(right, LinearGradientBrush(clear, solid, PointF{right.x, 0}, PointF{right.Right(), 0}, false));
}

void DrawPhraseMarkers(const WaveLaneContext& ctx, const Track& track, const std::vector<Phrase>& phrases) {
  const Rc& r = ctx.lane;
  const Color background = ColorOf(Pal.Background);
  for (const Phrase& phrase : phrases) {
    const float sx = LaneXOfTime(ctx, TimeAtBeat(track, phrase.beat));
    // Markers right of the lane or more than 60 dip left of it are skipped.
    if (sx < r.x - kPhraseReachLeftDip || sx > r.Right()) continue;
    const PhraseStyle& style = PhraseStyleOf(phrase.kind);
    const uint32_t colour = PhraseKindColour(phrase.kind);
    DrawLine(sx, r.y + 2, sx, r.Bottom() - 2, ColorOf(colour, kPhraseLineAlpha), 1);
    const std::wstring label = Translate(style.label);
    // The box fits the translated label plus 8 dip of padding.
    const Rc box{sx + 2, r.Bottom() - kPhraseBoxBottomDip,
                 TextWidth(label, kPhraseLabelSize, true, kFontBahnschrift) + kPhraseBoxPadDip, kPhraseBoxHeight};
    FillRoundedRect(box, kPhraseBoxRadius, ColorOf(colour, kPhraseBoxAlpha));
    DrawTextAsIs(label, box, kPhraseLabelSize, background, kAlignCenter, true, kFontBahnschrift);
  }
}

void DrawMemoryCues(const WaveLaneContext& ctx, const std::vector<double>& memoryCues) {
  const Rc& r = ctx.lane;
  const Color red = ColorOf(Pal.Red);
  for (double seconds : memoryCues) {
    const float sx = LaneXOfTime(ctx, seconds);
    if (sx < r.x - kMemoryReachDip || sx > r.Right() + kMemoryReachDip) continue;
    DrawLine(sx, r.y, sx, r.Bottom(), WithAlpha(red, kMemoryLineAlpha), 1);
    FillTriangleDown(sx, r.y, kMemoryTriangleHalfDip, kMemoryTriangleHeightDip, red);
    GlowLine(sx, r.y, sx, r.Bottom(), WithAlpha(red, kMemoryGlowAlpha), kMemoryGlowWidth);
  }
}

void DrawHotCues(const WaveLaneContext& ctx, const DeckSnapshot& shot, const DeckView& view) {
  // One label per slot, in slot order.
  static const std::wstring kSlotLabels[kHotCues] = {L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8"};
  const Rc& r = ctx.lane;
  for (int i = 0; i < kHotCues; ++i) {
    const double start = shot.hotCueStart[static_cast<size_t>(i)], end = shot.hotCueEnd[static_cast<size_t>(i)];
    // A negative start marks an empty slot.
    if (start < 0) continue;
    const uint32_t colour = HotCueColourOf(i, view.hotCueColour[static_cast<size_t>(i)]);
    // A slot whose end lies after its start is a saved loop, shown as a bar along the bottom when
    // it overlaps the lane.
    if (end > start) {
      const float x1 = LaneXOfTime(ctx, start / ctx.sampleRate), x2 = LaneXOfTime(ctx, end / ctx.sampleRate);
      if (x2 >= r.x && x1 <= r.Right())
        FillRect(Rc{x1, r.Bottom() - kSavedLoopBarBottomDip, x2 - x1, kSavedLoopBarHeight},
                 ColorOf(colour, kSavedLoopBarAlpha));
    }
    DrawCueMarker(ctx, start, colour, kSlotLabels[i], view.hotCueName[static_cast<size_t>(i)]);
  }
}

void DrawPlayhead(int deck, Rc r, float pulse) {
  // The playhead sits at the lane's centre, matching ctx.playheadX.
  const float cx = r.CenterX(), cy = r.CenterY(), top = r.y + 1, bottom = r.Bottom() - 1;
  SoftGlow(cx, cy, kPlayheadGlowRadiusX, kPlayheadGlowHeightShare * r.h,
           DeckColourOf(deck, pulse * kPlayheadGlowAlphaPulse + kPlayheadGlowAlphaBase));
  DrawLine(cx, top, cx, bottom, kWhite, kPlayheadWidth);
  FillTriangleDown(cx, top, kPlayheadTriangleHalfDip, kPlayheadTriangleDepthDip, kWhite);
  FillTriangle(PointF{cx - kPlayheadTriangleHalfDip, bottom}, PointF{cx + kPlayheadTriangleHalfDip, bottom},
               PointF{cx, bottom - kPlayheadTriangleDepthDip}, kWhite);
  GlowLine(cx, top, cx, bottom, WithAlpha(kWhite, kPlayheadWhiteGlowAlpha), kPlayheadWhiteGlowWidth);
  GlowLine(cx, top, cx, bottom, DeckColourOf(deck, pulse * kPlayheadDeckGlowAlphaPulse + kPlayheadDeckGlowAlphaBase),
           kPlayheadDeckGlowWidth);
  GlowCircle(cx, r.y + kPlayheadCapInsetDip, kPlayheadCapRadius, WithAlpha(kWhite, kPlayheadCapAlpha));
  GlowCircle(cx, r.Bottom() - kPlayheadCapInsetDip, kPlayheadCapRadius, WithAlpha(kWhite, kPlayheadCapAlpha));
}

void DrawLaneFrame(int deck, Rc r, float pulse) {
  // Layers: the dark gradient body, a faint sheen over the top half, the pulsing outline, then its
  // glow.
  FillGradientRoundedRect(r, kLaneRadius, kLaneTop, kLaneBottom);
  FillGradientRoundedRect(Rc{r.x, r.y, r.w, r.h / 2}, kLaneRadius, WithAlpha(kWhite, kSheenAlpha),
                          WithAlpha(kWhite, 0));
  StrokeRoundedRect(r, kLaneRadius, DeckColourOf(deck, pulse * kFrameAlphaPulse + kFrameAlphaBase), 1);
  GlowOutline(r.Inset(0.5f, 0.5f), kLaneRadius, DeckColourOf(deck, pulse * kFrameGlowAlphaPulse + kFrameGlowAlphaBase),
              kFrameGlowWidth);
}

}  // namespace

// ---- shared tables --------------------------------------------------------------------------

uint32_t HotCueColourOf(int slot, int32_t colourNumber) {
  // A valid colour number picks from HotCueColours; any other value falls back to the slot's own
  // colour. The slot is clamped even where the assert is compiled out.
  if (colourNumber >= 0 && colourNumber < kHotCueColourCount) return HotCueColours[static_cast<size_t>(colourNumber)];
  assert(slot >= 0 && slot < kHotCues && "HotCueColourOf takes a slot 0-7");
  return HotCueSlotColours[static_cast<size_t>(std::clamp(slot, 0, kHotCues - 1))];
}

const PhraseStyle& PhraseStyleOf(int32_t kind) {
  // Kinds 0..2 have their own style; 3, negative and larger kinds all use the OUTRO style.
  return kind >= 0 && kind < 3 ? kPhraseStyles[static_cast<size_t>(kind)] : kPhraseStyles[3];
}

uint32_t PhraseKindColour(int32_t kind) {
  const PhraseStyle& style = PhraseStyleOf(kind);
  // A pointer-to-member reads the current palette's field, so palette changes show without
  // rebuilding the table.
  return style.paletteField ? Pal.*style.paletteField : style.colour;
}

// ---- columns --------------------------------------------------------------------------------

namespace {

ColumnRange FillColumnsFrom(const WavePoint* points, int64_t pointCount, double firstColumn, double secondsPerPixel,
                            float amplitude, int n, float* low, float* mid, float* high, float* scratch) {
  // {0, -1} is the empty range; last < first means no column has been filled yet.
  ColumnRange range{0, -1};
  const double count = static_cast<double>(pointCount);
  for (int i = 0; i < n; ++i) {
    // A low of -1 marks a column that holds no waveform points.
    low[i] = -1.0f, mid[i] = 0.0f, high[i] = 0.0f;
    const double ti = (firstColumn + i) * secondsPerPixel;
    const double p0 = std::floor(ti * kWavePointsPerSecond);
    // Points p0..p1 lie under the column; p1 is at least p0 + 1, so a column narrower than one
    // point still reads one.
    const double p1 = std::max(std::floor((ti + secondsPerPixel) * kWavePointsPerSecond), p0 + 1);
    // Columns wholly before the track's start or past its end stay empty.
    if (!(p1 > 0 && p0 < count)) continue;
    const int64_t from = static_cast<int64_t>(std::max(p0, 0.0)), to = static_cast<int64_t>(std::min(p1, count));
    uint8_t L = 0, M = 0, H = 0;
    for (int64_t p = from; p < to; ++p) {
      L = std::max(L, points[p].low), M = std::max(M, points[p].mid), H = std::max(H, points[p].high);
    }
    // Bytes 0..255 scale to the amplitude: low 255 at amplitude 45 gives 45, mid 255 gives 29.7
    // and high 255 gives 13.5.
    low[i] = L / 255.0f * amplitude;
    mid[i] = M / 255.0f * amplitude * kMidShare;
    high[i] = H / 255.0f * amplitude * kHighShare;
    // The first filled column opens the range, and each later one extends it.
    if (range.last < range.first) range.first = i;
    range.last = i;
  }
  // Smoothing and the minimum height apply only when at least two columns were filled.
  if (range.first < range.last) {
    for (float* band : {low, mid, high}) {
      SmoothKeepingPeaks(band, scratch, range.first, range.last);
      for (int i = range.first; i <= range.last; ++i) band[i] = std::max(band[i], kMinColumnHalf);
    }
  }
  return range;
}

}  // namespace

ColumnRange FillBandColumns(const WavePoint* points, int64_t pointCount, double positionSeconds,
                            double secondsPerPixel, float laneX, float playheadX, float amplitude, int n, float* low,
                            float* mid, float* high, float* scratch) {
  // Unlike ColumnsOf, the first column here comes from the unrounded position.
  return FillColumnsFrom(points, pointCount, laneX - playheadX + positionSeconds / secondsPerPixel, secondsPerPixel,
                         amplitude, n, low, mid, high, scratch);
}

// Stores the column pointer as is, so those columns must stay alive until the shape is drawn.
void BuildBandPath(WaveLaneContext::BandShape* out, const float* columns, int first, int last, float laneX,
                   float centreY) {
  *out = WaveLaneContext::BandShape{columns, first, last, laneX, centreY};
}

// All three bands use the same opacity, with extents a, 0.66a and 0.3a.
void DrawBandShapes(const WaveLaneContext& ctx, float opacity) {
  const float a = ctx.amplitude;
  const auto fill = [&](const WaveLaneContext::BandShape& band, float extent, Color outer, Color inner) {
    FillWaveColumns(band.half, band.first, band.last, band.laneX, band.centreY, extent, outer, inner, opacity);
  };
  fill(ctx.low, a, kLowOuter, kLowInner);
  fill(ctx.mid, a * kMidShare, kMidOuter, kMidInner);
  fill(ctx.high, a * kHighShare, kHighOuter, kHighInner);
}

// ---- markers --------------------------------------------------------------------------------

float LaneXOfTime(const WaveLaneContext& ctx, double seconds) {
  // x = round(s / spp) - trackColumn + playheadX. With spp 0.01, s 20.004, trackColumn 1990 and
  // playheadX 500, this gives 2000 - 1990 + 500 = 510.
  return static_cast<float>(std::round(seconds / ctx.secondsPerPixel) - ctx.trackColumn + ctx.playheadX);
}

void DrawCueMarker(const WaveLaneContext& ctx, double positionFrames, uint32_t colour, const std::wstring& label,
                   const std::wstring& name) {
  const Rc& r = ctx.lane;
  const float sx = LaneXOfTime(ctx, positionFrames / ctx.sampleRate);
  // Written as a negated test, so a NaN x is also skipped.
  if (!(sx >= r.x - kCueReachLeftDip && sx <= r.Right() + kCueReachRightDip)) return;
  const Color c = ColorOf(colour);
  DrawLine(sx, r.y, sx, r.Bottom(), c, kCueLineWidth);
  const Rc flag{sx, r.y, kCueFlagW, kCueFlagH};
  FillRoundedRect(flag, kCueFlagRadius, c);
  DrawTextAsIs(label, flag, kCueLabelSize, ColorOf(Pal.Background), kAlignCenter, true, kFontBahnschrift);
  // Cue names are the user's own words: never translated.
  if (!name.empty() && !ctx.shortLane)
    DrawTextAsIs(name, Rc{sx + kCueNameDx, r.y, kCueNameW, kCueFlagH}, kCueLabelSize, c, kAlignLeft, true,
                 kFontBahnschrift);
  // The glows are added only when the line lies inside the lane.
  if (sx >= r.x && sx <= r.Right()) {
    GlowLine(sx, r.y, sx, r.Bottom(), WithAlpha(c, kCueLineGlowAlpha), kCueLineWidth);
    GlowRoundedRect(flag, kCueFlagRadius, WithAlpha(c, kCueFlagGlowAlpha));
  }
}

// ---- the lane -------------------------------------------------------------------------------

namespace {

// The lane's body: all but its playhead and status chip, which hold still over a paused lane
// whatever its body shows.
void DrawLaneBody(int deck, WaveLaneContext& ctx, const DeckSnapshot& shot, const DeckView& view, const Track& track) {
  const Rc r = ctx.lane;
  const float pulse = BeatPulse[deck];
  DrawLaneFrame(deck, r, pulse);
  // Everything in the body is clipped to the lane; the matching PopClip is at the end.
  PushClip(r);
  float loopX1 = 0, loopX2 = 0;
  // The loop band goes under the grid and columns; its edge glows come after the fades.
  if (shot.loopOn) DrawLoopBand(ctx, shot, &loopX1, &loopX2);
  DrawBeatGrid(ctx, track);

  // One column per whole dip of lane width; a negative width gives 0.
  const int n = std::max(0, static_cast<int>(r.w));
  const LaneColumns& columns = ColumnsOf(deck, shot.track, ctx, n);
  const ColumnRange range = columns.range;
  BuildBandPath(&ctx.low, columns.low.data(), range.first, range.last, r.x, ctx.centreY);
  BuildBandPath(&ctx.mid, columns.mid.data(), range.first, range.last, r.x, ctx.centreY);
  BuildBandPath(&ctx.high, columns.high.data(), range.first, range.last, r.x, ctx.centreY);
  // The bands are drawn only when at least two columns were filled.
  if (range.first < range.last) {
    // Left of the playhead the bands are drawn at 0.38 opacity, and right of it at full opacity.
    PushClip(Rc{r.x, r.y, ctx.playheadX - r.x, r.h});
    DrawBandShapes(ctx, kPlayedOpacity);
    PopClip();
    PushClip(Rc{ctx.playheadX, r.y, r.Right() - ctx.playheadX, r.h});
    DrawBandShapes(ctx, kUnplayedOpacity);
    PopClip();
    DrawPeakGlows(ctx, n, pulse);
  }

  // Fades come after the columns and before the markers, so the markers are not faded.
  DrawEdgeFades(r);
  if (shot.loopOn) {
    const Color green = ColorOf(Pal.Green, kLoopGlowAlpha);
    GlowLine(loopX1, r.y, loopX1, r.Bottom(), green, kLoopGlowWidth);
    GlowLine(loopX2, r.y, loopX2, r.Bottom(), green, kLoopGlowWidth);
  }

  // Phrase markers are left out on a short lane.
  if (!ctx.shortLane) DrawPhraseMarkers(ctx, track, view.phrases);
  DrawMemoryCues(ctx, view.memoryCues);
  static const std::wstring kMainCueLabel = L"C";
  // The main cue is drawn in yellow, labelled C, with no name.
  DrawCueMarker(ctx, shot.cuePoint, Pal.Yellow, kMainCueLabel, std::wstring());
  DrawHotCues(ctx, shot, view);
  if (shot.slipOn) {
    const float sx = LaneXOfTime(ctx, shot.slipPosition / ctx.sampleRate);
    DrawLine(sx, r.y, sx, r.Bottom(), ColorOf(Pal.Purple, kSlipAlpha), kSlipLineWidth);
  }
  PopClip();
}

// What DrawLaneBody takes, for DrawLaneBodyKept.
struct LaneBody {
  // These pointers refer to DrawWaveform's locals and are valid only during its DrawLaneBodyKept
  // call.
  int deck;
  WaveLaneContext* ctx;
  const DeckSnapshot* shot;
  const DeckView* view;
  const Track* track;
};
void DrawLaneBodyOf(const void* context) {
  const LaneBody& b = *static_cast<const LaneBody*>(context);
  DrawLaneBody(b.deck, *b.ctx, *b.shot, *b.view, *b.track);
}

}  // namespace

void DrawWaveform(int deck, Rc r) {
  // Nothing is drawn for an invalid deck, an empty rectangle or a rectangle off the screen.
  if (!ValidDeck(deck) || !(r.w > 0 && r.h > 0) || OffScreen(r)) return;
  const DeckSnapshot& shot = DeckSnapshots[deck];
  const DeckView& view = LiveDeckViews[deck];
  const float pulse = BeatPulse[deck];
  const bool shortLane = r.h < kShortLaneHeight;

  const Track* track = shot.track.get();
  // With no track, or a sample rate ≤ 0, the lane shows the idle spot and a status chip without a
  // track.
  if (!track || track->sampleRate <= 0) {
    DrawLaneFrame(deck, r, pulse);
    DrawIdleLane(deck, r, shortLane);
    DrawDeckStatus(deck, r, nullptr);
    return;
  }

  WaveLaneContext ctx;
  ctx.lane = r;
  ctx.playheadX = r.CenterX();
  ctx.centreY = r.CenterY();
  ctx.amplitude = r.h / 2 - kAmplitudeMarginDip;
  ctx.sampleRate = track->sampleRate;
  // Zoom 8, tempo offset +0.06 and width 800 give 8 × 1.06 / 800 = 0.0106 s per dip. The rate
  // never goes below 0.05.
  ctx.secondsPerPixel = WaveformZoom * std::max(1.0 + TempoOffsetOf(view), kMinLaneRate) / r.w;
  // 441000 frames at 44100 Hz is 10 s, which at 0.0106 s per dip is 943.4, rounded to 943. The
  // position is then 9.9958 s, so the lane always sits on a whole column.
  ctx.trackColumn = std::round(shot.position / ctx.sampleRate / ctx.secondsPerPixel);
  ctx.positionSeconds = ctx.trackColumn * ctx.secondsPerPixel;
  ctx.shortLane = shortLane;

  // The scale drawn this frame is the one the drag used; a wheel zoom shows from the next frame.
  HandleLaneMouse(deck, r, ctx.secondsPerPixel);

  // With no frame target, the key holds an identity transform and zero frame sizes.
  const DrawSurface* frame = FrameTarget();
  // Collects what the body is drawn from, for DrawLaneBodyKept to compare with its kept image.
  const LaneKey key{.track = track,
                    .waveform = track->waveform.data(),
                    .wavePoints = track->waveform.size(),
                    .position = ctx.trackColumn,
                    .slipPosition = shot.slipPosition,
                    .secondsPerPixel = ctx.secondsPerPixel,
                    .beatLength = BeatLengthAt(*track, ctx.positionSeconds),
                    .pulse = pulse,
                    .x = r.x,
                    .y = r.y,
                    .w = r.w,
                    .h = r.h,
                    .device = frame ? frame->DeviceTransform() : Affine{},
                    .frameWidth = frame ? frame->pixelWidth() : 0,
                    .frameHeight = frame ? frame->pixelHeight() : 0,
                    .phrases = view.phrases.size(),
                    .memoryCues = view.memoryCues.size()};
  const LaneBody body{deck, &ctx, &shot, &view, track};
  // Only the screen that draws the decks' motion in parts redraws a lane in them. Everything in
  // the body but its fades, played look and rim moves with the track, except a slip line.
  const bool keep = VariantOf(Settings.Layout).slimPanels;
  // Scrolling is off while slip is on, since the slip line does not move with the track. The ends
  // are one dip wider than a fade, matching its inset.
  const LaneScroll scroll{.on = !shot.slipOn,
                          .column = ctx.trackColumn,
                          .playheadX = ctx.playheadX,
                          .endsDip = kFadeWidthDip + 1,
                          .rimDip = kLaneRimDip};
  DrawLaneBodyKept(deck, key, kLaneRadius, keep, DrawLaneBodyOf, &body, scroll);
  // The playhead and status chip are drawn outside the kept body, on top of it.
  DrawPlayhead(deck, r, pulse);
  DrawDeckStatus(deck, r, track);
}
