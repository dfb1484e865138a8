#pragma once
// Key-lock time stretch: two overlapping grains with sin^2 windows, each new grain aligned to
// continue the one fading out. The deck position moves at the tempo speed while each grain reads
// the track at the pitch step, so tempo and pitch are independent.
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "base/track.h"

inline constexpr int32_t kGrainFrames = 2048;     // output frames one grain lasts
inline constexpr uint32_t kGrainHopFrames = 1024;  // a new grain starts this often
inline constexpr int32_t kOverlapWindow = 1024;    // mono samples compared by the alignment search
inline constexpr int32_t kOverlapSearchFrames = 448;  // over half the period of 55 Hz at 48 kHz

struct VocoderState;

// The deck's `stretch` field. Reset state: both phases finished (kGrainFrames), counter 0.
struct StretchState {
  double grainPos[2] = {0.0, 0.0};    // source frame each grain reads next
  double grainStep[2] = {1.0, 1.0};   // source frames per output frame
  // A second read of each grain, a match on the other side of the deck, mixed in at this share.
  double grainPosAcross[2] = {0.0, 0.0};
  float grainShareAcross[2] = {0.0f, 0.0f};
  int32_t grainPhase[2] = {kGrainFrames, kGrainFrames};  // output frames since start
  int32_t activeGrain = 0;            // the grain started at the next hop
  int32_t leadGrain = -1;             // a grain started with none before it, full from its start
  uint32_t grainCounter = 0;          // output frames into the current hop
  // Over a hop that holds an attack, the grains cross in one short fade starting this many frames
  // into the hop instead of over the whole hop, so only one grain sounds the attack (-1: none).
  int32_t spliceAt = -1;
  // The last attack a grain has played (track frame; -1: none): no later grain starts before it.
  double playedAttack = -1.0;
  // Over the hop now playing, the powers of both grains' reads (their windows taken out) and their
  // product, each followed over about 1 ms: how alike the two are, which sets the crossing gain.
  float blendPowers[2] = {0.0f, 0.0f};
  float blendProduct = 0.0f;
  bool stretchOn = false;
  int32_t outputRate = 0;  // the output's rate (0: taken as 48 kHz)
  // Held tone's renderer (the deck's own; none: grains alone). A reset of the grains resets it.
  VocoderState* vocoder = nullptr;
};

// Finishes both grains so the next frame starts a fresh grain exactly at the deck position.
void ResetStretch(StretchState& stretch);

// w[i] = sin^2((i + offset) pi / n): a window whose copies half its length apart sum to 1.
template <int32_t n>
std::array<float, n> SineSquared(double offset) {
  std::array<float, n> w{};
  for (int32_t i = 0; i < n; ++i) {
    const double s = std::sin((i + offset) * std::numbers::pi / n);
    w[i] = static_cast<float>(s * s);
  }
  return w;
}

// The shared window, w[i] = sin^2(i pi / kGrainFrames); two windows half a grain apart sum to 1.
// Built before main runs, so the render never computes it.
const float* StretchWindow();

// The reference grain and search target of one alignment.
struct OverlapContext {
  const Track* track = nullptr;
  double target = 0.0;
  double step = 1.0;
  float reference[kOverlapWindow] = {};
};

// Normalised correlation of the reference with the candidate starting at target + lag.
double OverlapScore(const OverlapContext& context, int32_t lag);
// The start near target (within kOverlapSearchFrames + 4) whose content best continues the grain
// now at reference reading at step, placed between frames where the match peaks; reference itself
// when it lies within half a frame of target. Of matches about as good as the best, the one
// nearest target (past half the search, of matches a little less good). No start before earliest; when the whole search lies before it, the reference.
// With across, also the match nearest target on its other side (NaN when none) and, in trust
// (0..1), how near copies of the reference both matches are. A grain that mixes a second read
// (at referenceAcross, shareAcross of it) is continued as it plays.
double FindBestOverlap(const Track& track, double target, double reference, double step,
                       double earliest = -1e300, double* across = nullptr, double* trust = nullptr,
                       double referenceAcross = 0.0, double shareAcross = 0.0);

// A splice: the older grain fades out and the newer in over this many frames (raised cosine).
inline constexpr int32_t kSpliceFrames = 64;

// Starts the grain due at a hop (the other grain keeps sounding). Used by StretchBlock.
void StartStretchGrain(StretchState& stretch, const Track& track, double position, double pitch,
                       double speed);

// What the grains read: the mix and, with stems, the vocals, drums and bass of the same length.
// A read gives left and right of each source in this order; stems come scaled to full scale 1.
inline constexpr int32_t kMaxReadSources = 4;
inline constexpr float kStemSampleScale = 1.0f / 32767.0f;
struct ReadSources {
  const float* mix = nullptr;      // interleaved stereo, 2 x frames
  const int16_t* stems[3] = {};    // interleaved stereo, 2 x frames each; read only when count is 4
  int64_t frames = 0;
  int32_t count = 1;               // 1: the mix alone; 4: the mix and the three stems
};

// Reads between frames go through a windowed sinc. At one frame per output frame or slower it
// spans 16 frames: flat within 0.3 dB to 0.41 of the track's rate, images of everything below
// 0.34 of it 70 dB down. Read faster, it spans kReadTaps frames (the most any read touches) and
// everything from 0.5 / step of the track's rate up, which would fold back into the output's
// band, is 60 dB down; on a 44.1 kHz device the band stays flat within 0.5 dB to 18 kHz up to
// seven semitones up (to 19.6 kHz for a 48 kHz track not shifted).
inline constexpr int32_t kReadTaps = 64;

// One frame of every source at a fractional position into out (2 x count floats), read at `step`
// source frames per output frame; 0 when the position is negative or at or past the end, and
// frames outside count as 0.
void ReadSourcesAt(const ReadSources& sources, double position, float* out, double step = 1.0);
// The same for n positions, into n x 2 x count floats, each read at the step the positions move.
void ReadSourcesRun(const ReadSources& sources, const double* positions, int32_t n, float* out);
// Builds the reads' weight tables now (tens of ms), off the audio thread; reads build them
// on first use otherwise.
void WarmReadKernels();

// Output frames StretchBlock may give in one call: up to the next grain start (1..kGrainHopFrames).
inline int32_t StretchRunLength(const StretchState& stretch) {
  return static_cast<int32_t>(kGrainHopFrames - stretch.grainCounter);
}

// Produces `count` output frames (at most StretchRunLength) of every source into out (count x 2 x
// sources.count floats, overwritten). When a grain is due at the first frame it starts at
// `position` (the deck position there) after a reset, at full weight; a grain that continues the
// one still sounding is aligned to it near where the deck, moving at `speed` source frames per
// output frame, and the grain meet at the grain's middle, or, when the deck comes to an attack
// within the grain, so that the grain plays the attack when the deck does. pitch: source frames
// per output frame of a grain (pitch ratio x track rate / device rate). gains (count x 2 floats),
// when given, takes a gain of 1 for each frame and side, for callers that apply one after the EQ.
// With a vocoder, held tone (a chord, a pad) crosses over to it and back (see phase_vocoder.h).
// Real-time safe: no allocation, no locks.
void StretchBlock(StretchState& stretch, const Track& track, const ReadSources& sources, double position,
                  double pitch, double speed, int32_t count, float* out, float* gains = nullptr);
