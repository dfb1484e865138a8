#include "engine/phase_vocoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "engine/analysis.h"

namespace {

constexpr int32_t N = kVocoderFrames;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

float Wrapped(float a) {
  constexpr float kTurn = static_cast<float>(kTwoPi), kHalf = static_cast<float>(std::numbers::pi);
  return a - kTurn * std::floor((a + kHalf) / kTurn);
}

const std::array<float, N> kHann = SineSquared<N>(0.5);

// Analysis and synthesis both weigh by the window: windows a hop apart then sum w^2 to this.
float OverlapNorm() {
  double sum = 0.0;
  for (float v : kHann) sum += static_cast<double>(v) * v;
  return static_cast<float>(sum / kVocoderHop);
}
const float kNorm = OverlapNorm();

size_t RingSlot(int64_t t) {
  static_assert((VocoderState::kRingFrames & (VocoderState::kRingFrames - 1)) == 0);
  return static_cast<size_t>(t & (VocoderState::kRingFrames - 1)) * VocoderState::kStride;
}

// Left in re and right in im of one source from stream frame `from` on, windowed.
// Filled in the transform's bit-reversed order, so it needs no reordering pass.
void LoadStereo(VocoderState& v, int64_t from, int32_t source) {
  for (int32_t i = 0; i < N; ++i) {
    const float* f = StreamFrame(v, from + i) + 2 * source;
    v.left[i] = f[0];
    v.right[i] = f[1];
  }
  FillReversed(v.left.data(), kHann.data(), N, v.re.data());
  FillReversed(v.right.data(), kHann.data(), N, v.im.data());
}

// The mono sum of bin k from the transform of left + i right (twice it: only its angle is used).
void MonoBin(const float* re, const float* im, int32_t k, float& xr, float& xi) {
  const int32_t m = (N - k) % N;
  // X_L = (Z[k] + conj Z[m]) / 2, X_R = (Z[k] - conj Z[m]) / 2i.
  xr = re[k] + re[m] + im[k] + im[m];
  xi = im[k] - im[m] + re[m] - re[k];
}

// Rotates every bin of the transform of left + i right by the same angle on both sides, takes it
// back to time and adds it, windowed, into the ring from output frame `start`.
void SynthesizeInto(VocoderState& v, int64_t start, int32_t source) {
  for (int32_t k = 0; k <= N / 2; ++k) {
    const float c = v.rotRe[k], s = v.rotIm[k];
    const float a = v.re[k], b = v.im[k];
    v.re[k] = a * c - b * s;
    v.im[k] = a * s + b * c;
    if (k == 0 || k == N / 2) continue;
    const int32_t m = N - k;  // the mirrored bin turns the other way
    const float x = v.re[m], y = v.im[m];
    v.re[m] = x * c + y * s;
    v.im[m] = y * c - x * s;
  }
  // Inverse by the forward transform of the conjugate.
  for (int32_t i = 0; i < N; ++i) v.im[i] = -v.im[i];
  AnalysisFft(v.re.data(), v.im.data(), N);
  const float scale = 1.0f / (static_cast<float>(N) * kNorm);
  for (int32_t i = 0; i < N; ++i) {
    float* o = v.ring.data() + RingSlot(start + i) + 2 * source;
    o[0] += v.re[i] * kHann[i] * scale;
    o[1] -= v.im[i] * kHann[i] * scale;
  }
}

// Window j: the track read around where the deck is at the window's middle, every bin carried on
// from the last window at the frequency measured there.
void AddWindow(VocoderState& v, const ReadSources& sources, double position, double pitch, double speed) {
  const int64_t start = v.windows * kVocoderHop;
  const double middle = position + speed * static_cast<double>(start + N / 2 - v.given);
  // The first window reads where the grains carry on, later ones where the deck is.
  const double from = v.fresh && std::isfinite(v.anchor) ? v.anchor + pitch * static_cast<double>(start - v.anchorFrame)
                                                         : middle - pitch * (N / 2);
  const int64_t first = StreamFrameAt(v, from, pitch);
  // A first window read up to half a frame off where the grains are: its phases are moved on by
  // that much, which at 20 kHz is most of a half turn.
  const double lead = v.fresh ? (from - v.origin) / pitch - static_cast<double>(first) : 0.0;
  ReadStream(v, sources, pitch, first, first + N);
  LoadStereo(v, first, 0);
  AnalysisFftReordered(v.re.data(), v.im.data(), N);
  for (int32_t k = 0; k <= N / 2; ++k) {
    MonoBin(v.re.data(), v.im.data(), k, v.monoRe[k], v.monoIm[k]);
    v.monoMag[k] = std::sqrt(v.monoRe[k] * v.monoRe[k] + v.monoIm[k] * v.monoIm[k]);
    v.rotRe[k] = 1.0f, v.rotIm[k] = 0.0f;
  }
  // The stream frames since the last window: over them each peak's phase moved by its frequency
  // (within 8 bins of its centre at up to a quarter window). Further, or after a jump, the
  // phases start afresh.
  const int64_t apart = first - v.lastFirst;
  const bool carried = !v.fresh && apart > 0 && apart <= N / 4;
  // Each peak's phase is carried on at the frequency measured there; every bin up to halfway to
  // the next peak turns with its peak, so a partial's bins keep the shape its window gave them
  // (left to turn apart, they beat against each other at the hop's rate).
  // Peaks 60 dB under the loudest carry nothing heard: their bins join the nearest louder one.
  const float loudest = *std::max_element(v.monoMag.begin(), v.monoMag.end());
  const float least = std::max(loudest * 1e-3f, 1e-20f);
  int32_t peaks = 0;
  for (int32_t k = 1; k < N / 2; ++k)
    if (v.monoMag[k] > v.monoMag[k - 1] && v.monoMag[k] >= v.monoMag[k + 1] && v.monoMag[k] > least) v.peaks[peaks++] = k;
  for (int32_t p = 0; p < peaks; ++p) {
    const int32_t k = v.peaks[p];
    const int32_t lo = p == 0 ? 1 : (v.peaks[p - 1] + k + 1) / 2;
    const int32_t hi = p + 1 == peaks ? N / 2 : (k + v.peaks[p + 1] + 1) / 2;
    const float xr = v.monoRe[k], xi = v.monoIm[k], xm = v.monoMag[k];
    float zr = xr / xm, zi = xi / xm;  // the synthesis phase, as e^(i psi)
    if (lead != 0.0 && std::fabs(lead) < 1.0) {
      const float a = static_cast<float>(kTwoPi * k * lead / N), c = std::cos(a), d = std::sin(a);
      const float r = zr * c - zi * d;
      zi = zr * d + zi * c, zr = r;
    }
    const float br = v.lastRe[k], bi = v.lastIm[k];
    if (carried && br * br + bi * bi > 1e-40f) {
      // The turn off the bin's centre over `apart` frames, then over the hop at that frequency.
      const float centre = static_cast<float>(kTwoPi * static_cast<double>((k * apart) % N) / N);
      const float off = Wrapped(std::atan2(xi * br - xr * bi, xr * br + xi * bi) - centre);
      const float turn = static_cast<float>(kTwoPi * ((k * kVocoderHop) % N) / N) +
                         off * static_cast<float>(kVocoderHop) / static_cast<float>(apart);
      const float wr = std::cos(turn), wi = std::sin(turn);
      const float pr = v.phaseRe[k], pi = v.phaseIm[k];
      zr = pr * wr - pi * wi, zi = pr * wi + pi * wr;
      const float zm = std::sqrt(zr * zr + zi * zi);
      if (zm > 1e-20f) zr /= zm, zi /= zm;
      else zr = xr / xm, zi = xi / xm;
    }
    // e^(i (psi - phi)) = z conj(x) / |x|, the same for the whole region.
    const float rr = (zr * xr + zi * xi) / xm, ri = (zi * xr - zr * xi) / xm;
    for (int32_t j = lo; j < hi; ++j) {
      v.rotRe[j] = rr, v.rotIm[j] = ri;
      const float m = v.monoMag[j];
      if (!(m > 1e-20f)) {
        v.phaseRe[j] = rr, v.phaseIm[j] = ri;
        continue;
      }
      const float ar = v.monoRe[j] / m, ai = v.monoIm[j] / m;
      v.phaseRe[j] = rr * ar - ri * ai;
      v.phaseIm[j] = rr * ai + ri * ar;
    }
  }
  SynthesizeInto(v, start, 0);
  for (int32_t s = 1; s < sources.count; ++s) {
    LoadStereo(v, first, s);
    AnalysisFftReordered(v.re.data(), v.im.data(), N);
    SynthesizeInto(v, start, s);
  }
  std::copy(v.monoRe.begin(), v.monoRe.end(), v.lastRe.begin());
  std::copy(v.monoIm.begin(), v.monoIm.end(), v.lastIm.begin());
  v.lastFirst = first;
  ++v.windows;
  v.fresh = false;
}

}  // namespace

int64_t StreamFrameAt(VocoderState& v, double position, double pitch) {
  // A new pitch (or none yet) starts the stream afresh here.
  if (pitch != v.streamPitch) {
    v.streamPitch = pitch;
    v.origin = std::round(position);  // at the pitch of the track, every read a whole frame
    v.streamBegin = v.streamEnd = 0;
    v.behindBegin = v.behindEnd = 0;
  }
  const double m = std::round((position - v.origin) / pitch);
  return std::fabs(m) < 1e15 ? static_cast<int64_t>(m) : 0;  // NaN too
}

void ReadStream(VocoderState& v, const ReadSources& sources, double pitch, int64_t from, int64_t to) {
  const int64_t kept = std::max(v.streamBegin, v.streamEnd - VocoderState::kStreamFrames);
  if (from < kept || from > v.streamEnd || to - from > VocoderState::kStreamFrames) v.streamBegin = v.streamEnd = from;
  while (v.streamEnd < to) {
    float* f = v.stream.data() + StreamSlot(v.streamEnd);
    ReadSourcesAt(sources, v.origin + pitch * static_cast<double>(v.streamEnd), f, pitch);
    ++v.streamEnd;
  }
}

void ResetVocoder(VocoderState& vocoder) {
  vocoder.streamPitch = 0.0;
  vocoder.given = 0;
  vocoder.windows = 0;
  vocoder.running = false;
  vocoder.looks = 0;
  vocoder.share = vocoder.target = 0.0f;
}

void StartVocoder(VocoderState& vocoder, double anchor) {
  if (vocoder.running) return;
  vocoder.running = true;
  vocoder.anchor = anchor;
  vocoder.anchorFrame = vocoder.given;
  vocoder.fresh = true;
  vocoder.windows = (vocoder.given + kVocoderHop - 1) / kVocoderHop;
  vocoder.warmAt = vocoder.windows * kVocoderHop + kVocoderWarm;
  std::fill(vocoder.ring.begin(), vocoder.ring.end(), 0.0f);
}

void StopVocoder(VocoderState& vocoder) { vocoder.running = false; }

void VocoderBlock(VocoderState& vocoder, const ReadSources& sources, double position, double pitch,
                  double speed, int32_t count, float* out) {
  const int32_t width = 2 * sources.count;
  if (!vocoder.running) {
    std::fill(out, out + static_cast<size_t>(count) * width, 0.0f);
    vocoder.given += count;
    return;
  }
  while (vocoder.windows * kVocoderHop <= vocoder.given + count - 1) AddWindow(vocoder, sources, position, pitch, speed);
  for (int32_t j = 0; j < count; ++j) {
    float* o = vocoder.ring.data() + RingSlot(vocoder.given + j);
    std::copy(o, o + width, out + static_cast<size_t>(j) * width);
    std::fill(o, o + VocoderState::kStride, 0.0f);
  }
  vocoder.given += count;
}
