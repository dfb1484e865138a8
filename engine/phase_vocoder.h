#pragma once
// Held tone under key lock: a phase vocoder on long windows. Every frequency bin carries its phase
// on at the frequency measured there, so each note of a chord keeps its level where two grains
// crossing can sum one note's two reads out of phase. Its windows smear an attack over their whole
// length, so it only renders; the caller decides where it is heard.
#include <array>
#include <cstdint>

#include "engine/key_lock.h"

inline constexpr int32_t kVocoderFrames = 8192;  // one window: 0.17 s, 5.9 Hz a bin at 48 kHz
inline constexpr int32_t kVocoderHop = 512;
inline constexpr int32_t kVocoderBins = kVocoderFrames / 2 + 1;
// From this many output frames after a start every window over a frame has been added.
inline constexpr int64_t kVocoderWarm = kVocoderFrames - kVocoderHop;

struct VocoderState {
  static constexpr int32_t kRingFrames = 2 * kVocoderFrames;
  static constexpr int32_t kStride = 2 * kMaxReadSources;
  int64_t given = 0;    // output frames given since the reset
  int64_t windows = 0;  // windows added; window j starts at output frame j * kVocoderHop
  bool running = false; // adding windows (stopped, it gives silence)
  bool fresh = true;    // the next window starts the phases afresh
  int64_t warmAt = 0;   // from this output frame on, every window over a frame is in
  double anchor = 0.0;  // the track position the first window's phases follow, at anchorFrame
  int64_t anchorFrame = 0;
  std::array<float, kRingFrames * kStride> ring{};  // output frame t at t % kRingFrames
  std::array<float, kVocoderBins> phaseRe{}, phaseIm{};  // the mono sum's synthesis phase per bin
  // The track read at the pitch step once, as a stream every window and look takes its frames
  // from: stream frame m is the track at origin + pitch m. Frames [end - kStreamFrames, end) kept.
  static constexpr int32_t kStreamFrames = 2 * kVocoderFrames;
  double origin = 0.0, streamPitch = 0.0;  // streamPitch 0: nothing read yet
  int64_t streamBegin = 0, streamEnd = 0;
  std::array<float, kStreamFrames * kStride> stream{};
  // Work space of one window.
  std::array<float, kVocoderFrames> re{}, im{}, left{}, right{};
  std::array<float, kVocoderBins> lastRe{}, lastIm{};  // the last window's mono sum
  int64_t lastFirst = 0;                                // and its first stream frame
  std::array<float, kVocoderBins> rotRe{}, rotIm{};
  std::array<float, kVocoderBins> monoRe{}, monoIm{}, monoMag{};
  std::array<int32_t, kVocoderBins / 2 + 1> peaks{};
  // Key lock's choice between the vocoder and the grains (see StretchBlock).
  static constexpr int32_t kJudged = 2048;   // frames of one look at the track
  static constexpr int32_t kLooks = 48;      // looks kept, one a hop
  float share = 0.0f;                        // of the vocoder in what is heard, 0..1
  std::array<float, 3> crossPowers{};        // over a crossing: the grains', the vocoder's, product
  float target = 0.0f;
  int64_t looks = 0;                         // the next look's number (0: none since the reset)
  int64_t earliestLook = 0;                  // the earliest look kept
  static constexpr int32_t kBands = 10;      // octaves of a look's bins
  std::array<float, kLooks * kJudged / 2> logSpectra{};  // look i at (i % kLooks)
  // Look i's octaves, its whole, then its octaves again with every bin as loud as its loudest
  // neighbour (what a tone drifting by a bin does not rise over).
  static constexpr int32_t kBandStride = 2 * kBands + 1;
  std::array<float, kLooks * kBandStride> bandPowers{};
  std::array<float, kGrainHopFrames * kStride> block{};
  std::array<float, kJudged> ja{}, jb{};
  // The mix's mono stream frames read for the looks behind a reset, [behindBegin, behindEnd) kept
  // with frame m at m % kBehindFrames: each look steps back a hop, so most were read for the last.
  static constexpr int32_t kBehindFrames = 2 * kJudged;
  std::array<float, kBehindFrames> behind{};
  int64_t behindBegin = 0, behindEnd = 0;
};

// Forgets every window and look and stops, heard not at all: output frames count from 0 again.
void ResetVocoder(VocoderState& vocoder);
// Starts adding windows from the next hop on (complete from warmAt), its phases taken from the
// track as read at `anchor` at the output frame now given and on at the pitch step (what the
// grains carry on); stops adding them.
void StartVocoder(VocoderState& vocoder, double anchor);
void StopVocoder(VocoderState& vocoder);

// Stream frames [from, to) of every source read in (to - from at most kStreamFrames); frame m is
// kept at StreamSlot(m) until kStreamFrames later ones are read.
void ReadStream(VocoderState& vocoder, const ReadSources& sources, double pitch, int64_t from, int64_t to);
// The stream frame nearest a track position (the stream follows `pitch` from then on).
int64_t StreamFrameAt(VocoderState& vocoder, double position, double pitch);
inline size_t StreamSlot(int64_t m) {
  static_assert((VocoderState::kStreamFrames & (VocoderState::kStreamFrames - 1)) == 0);
  return static_cast<size_t>(m & (VocoderState::kStreamFrames - 1)) * VocoderState::kStride;  // negative m too
}
inline const float* StreamFrame(const VocoderState& vocoder, int64_t m) { return vocoder.stream.data() + StreamSlot(m); }

// The next `count` output frames of every source into out (count x 2 x sources.count floats,
// overwritten), the deck at `position` at the first frame and moving `speed` source frames per
// output frame, read at `pitch` source frames per output frame. Frames before kVocoderWarm after
// a start come out with some windows missing (quieter). Real-time safe once WarmSharedFft ran.
void VocoderBlock(VocoderState& vocoder, const ReadSources& sources, double position, double pitch,
                  double speed, int32_t count, float* out);
