/*
 * Runs one unit's chain of per-frame stereo effects and keeps the storage of its delay lines.
 * UpdateEffectUnit turns a block's mask, amounts and beat parameters into settings and smoothed
 * level targets; ProcessEffectUnit then passes each frame through the effect functions in
 * kEffectOrder, all reading and updating state in the same EffectUnit. Storage is sized for
 * capacityRate and laid out for the running rate by LayOut and LayLines, so a change to any rate
 * up to capacity needs no allocation. Lines arrive through MakeEffectLines and AdoptEffectLines,
 * and a line effect stays out of the mask until it holds its lines.
 */
#include "engine/effects.h"

#include "engine/effect_lines.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <numbers>
#include <utility>

#include "engine/engine.h"  // AssertNotAudioThread
#include "engine/render_helpers.h"

// Index into kBeatLengths of the entry closest to beats. The strict less-than keeps the lower
// index on a tie, and a non-finite beats never wins a comparison, so it gives 0.
int NearestBeatLength(float beats) {
  int best = 0;
  for (int k = 1; k < kBeatLengthCount; ++k)
    if (std::fabs(kBeatLengths[k] - beats) < std::fabs(kBeatLengths[best] - beats)) best = k;
  return best;
}

// Moves one entry forward or back from the nearest length, wrapping at both ends: adding
// kBeatLengthCount - 1 modulo the count is one step back, so a step back from index 0 lands on the
// last entry.
float StepBeatLength(float beats, bool back) {
  return kBeatLengths[(NearestBeatLength(beats) + (back ? kBeatLengthCount - 1 : 1)) % kBeatLengthCount];
}

namespace {

// Line sizes.
constexpr double kLongLineSeconds = 8.0;  // echo, stutter capture, dub echo
constexpr int32_t kFlangerLineDivisor = 50;  // rate / 50 frames = 20 ms
constexpr int32_t kChorusLineDivisor = 20;   // rate / 20 frames = 50 ms
// Floor for the short lines at very low rates: at 100 Hz the flanger's 100 / 50 = 2 frames becomes
// 4.
constexpr int32_t kMinShortLineFrames = 4;
constexpr int32_t kMaxEffectRate = 384000;   // Hz; above it a unit stays off rather than allocate GBs
constexpr double kReverbReferenceRate = 44100.0;  // Hz the comb lengths are given at
// Lengths in samples at kReverbReferenceRate; ReverbSamples scales them to the running rate.
constexpr int32_t kReverbCombSamples[4] = {1116, 1188, 1277, 1356};
constexpr int32_t kReverbAllPassSamples[2] = {556, 441};
constexpr int32_t kReverbStereoSpread = 23;  // samples the right channel's lines are longer
// The combs of both channels are fed the sum of left and right times this, so the reverb input is
// mono and the stereo image comes only from the longer right-hand lines.
constexpr float kReverbInputGain = 0.015f;
constexpr float kReverbAllPassFeedback = 0.5f;
constexpr double kReverbTailSeconds = 8.0;

// Timing.
constexpr double kMinBeatSeconds = 0.2, kMaxBeatSeconds = 2.0, kFallbackBeatSeconds = 0.5;
// Shortest stutter slice, unless the capture itself holds fewer frames.
constexpr int32_t kMinStutterSamples = 64;
constexpr double kGateRampSeconds = 0.003;
// A switched-off gate snaps to exactly 1 once within this of it, so Resting, which wants gateGain
// equal to 1, can see it at rest.
constexpr float kGateSettled = 0.999f;
constexpr float kLevelStepPerFrame = 0.002f;  // smoothed levels: ~10 ms from 0 to 1 at 48 kHz
constexpr float kLevelAudible = 0.0005f;      // an effect runs while its level is above this
constexpr int32_t kRetuneFrames = 16;         // the swept filters are re-tuned this often

// FLANGER.
constexpr double kFlangerMinDelaySeconds = 0.0007, kFlangerSweepSeconds = 0.0045;
constexpr float kFlangerFeedback = 0.6f, kFlangerMix = 0.75f;
// PHASER.
constexpr double kPhaserLowHz = 250.0, kPhaserSweepHz = 2600.0;
constexpr double kPhaserMaxOfRate = 0.45;  // keeps tan(pi f / rate) finite at low rates
constexpr double kPhaserFeedback = 0.55;
constexpr float kPhaserMix = 0.85f;
// AUTO-WAH.
constexpr double kAutoWahBaseHz = 280.0, kAutoWahRange = 18.0, kAutoWahMaxOfRate = 0.4;
constexpr double kAutoWahDamping = 0.4, kAutoWahGain = 0.9;
// NOISE: high-pass at 400 x 30^amount Hz.
constexpr double kNoiseHighPassHz = 400.0, kNoiseHighPassRange = 30.0, kNoiseMaxOfRate = 0.45;
constexpr double kNoiseQ = 0.8;
// The noise state steps as state * multiplier + increment, wrapping modulo 2^32 as unsigned
// arithmetic does.
constexpr uint32_t kLcgMultiplier = 1664525u, kLcgIncrement = 1013904223u;
// STUTTER.
constexpr int32_t kStutterFadeFrames = 64;
// CHORUS.
constexpr double kChorusLfoHz = 0.8, kChorusBaseSeconds = 0.012, kChorusSweepSeconds = 0.01;
constexpr double kChorusVoiceOffset = 0.25;  // LFO cycles between the two voices
constexpr float kChorusNormalise = 0.5f;
// DRIVE, ROBOT, TELEPHONE.
constexpr float kDriveCeiling = 0.85f;
constexpr float kRobotSaturation = 2.0f;
constexpr double kTelephoneLowHz = 450.0, kTelephoneHighHz = 3200.0, kTelephoneQ = 0.7;
constexpr float kTelephoneSaturation = 2.5f, kTelephoneGain = 0.6f;
// SWEEP.
constexpr double kSweepBaseHz = 150.0, kSweepRange = 80.0, kSweepMaxOfRate = 0.42;
constexpr double kSweepDamping = 1.0 / 3.0;
// DUB ECHO.
constexpr float kDubFollow = 0.22f;
constexpr float kDubSilent = 1e-30f;  // -600 dB

// --- Sizes for a rate (monotonic in rate, so storage for a higher rate fits a lower one) ---

int32_t LongLineFrames(int32_t rate) { return static_cast<int32_t>(kLongLineSeconds * rate); }
int32_t FlangerFrames(int32_t rate) { return std::max(rate / kFlangerLineDivisor, kMinShortLineFrames); }
int32_t ChorusFrames(int32_t rate) { return std::max(rate / kChorusLineDivisor, kMinShortLineFrames); }
// Right-hand lines are 23 samples longer before scaling: comb 0 of the right channel at 48000 Hz
// is (1116 + 23) x 48000 / 44100, about 1239.7, rounded to 1240.
int32_t ReverbSamples(int32_t base, int channel, int32_t rate) {
  const double scaled = (base + channel * kReverbStereoSpread) * (rate / kReverbReferenceRate);
  return std::max(1, static_cast<int32_t>(std::lround(scaled)));
}

// Fractional part in [0, 1), negative x included: Frac(-0.25) is 0.75.
double Frac(double x) { return x - std::floor(x); }

// Steps toward target by at most step without overshooting: 0.3 toward 1 by 0.002 gives 0.302, and
// 0.999 gives 1.
float MoveToward(float now, float target, float step) {
  if (now < target) return std::min(now + step, target);
  if (now > target) return std::max(now - step, target);
  return now;
}

// Moves a level 0.002 per frame, 500 frames from 0 to 1. Most Run functions call it once per frame
// before their audibility test, so an effect keeps fading after it is switched off.
float SmoothLevel(EffectUnit& u, int effect) {
  u.levelNow[effect] = MoveToward(u.levelNow[effect], u.levelTarget[effect], kLevelStepPerFrame);
  return u.levelNow[effect];
}

// The mask is set by UpdateEffectUnit and holds only in-unit effects whose lines are present.
bool On(const EffectUnit& u, int effect) { return (u.mask & EffectBit(effect)) != 0; }

// Linear read `delay` samples behind the write position of an interleaved stereo line.
float ReadLine(const std::vector<float>& line, int32_t frames, int32_t write, double delay, int channel) {
  // With frames 960, write 5 and delay 10.3, pos becomes 954.7, blending frames 954 and 955 with t
  // = 0.7; the modulo on i1 wraps the last frame onto frame 0.
  double pos = write - delay;
  while (pos < 0.0) pos += frames;
  const int32_t i0 = static_cast<int32_t>(pos) % frames;
  const int32_t i1 = (i0 + 1) % frames;
  const float t = static_cast<float>(pos - std::floor(pos));
  const float a = line[2 * i0 + channel];
  return a + (line[2 * i1 + channel] - a) * t;
}

// g is the pre-warped gain of the trapezoidal state-variable filter and damping its resonance
// term, lower meaning sharper. hz must stay below rate / 2, which the callers' MaxOfRate caps
// keep.
void TuneSvf(StateVariableFilter& f, double hz, double damping, int32_t rate) {
  const double g = std::tan(std::numbers::pi * hz / rate);
  f.a1 = 1.0 / (1.0 + g * (g + damping));
  f.a2 = g * f.a1;
  f.a3 = g * f.a2;
}

// One sample through the state-variable filter; returns its low-pass output.
double SvfLowPass(StateVariableFilter& f, int channel, double x) {
  // Each call advances one channel's two integrator states; v1 is this sample's band-pass value
  // and v2 its low-pass value.
  const double v3 = x - f.ic2[channel];
  const double v1 = f.a1 * f.ic1[channel] + f.a2 * v3;
  const double v2 = f.ic2[channel] + f.a2 * f.ic1[channel] + f.a3 * v3;
  f.ic1[channel] = 2.0 * v1 - f.ic1[channel];
  f.ic2[channel] = 2.0 * v2 - f.ic2[channel];
  return v2;
}

// Maps the 32-bit state onto [-1, 1): 0 gives -1 and 2^31 gives 0.
float NextNoise(uint32_t& state) {
  state = state * kLcgMultiplier + kLcgIncrement;
  return static_cast<float>(state * (2.0 / 4294967296.0) - 1.0);
}

// Zeroes the first `frames` interleaved frames, two floats each; frames must not exceed what the
// line was sized for, which holds because sizes grow with rate and storage is made for
// capacityRate.
void ClearFrames(std::vector<float>& line, int32_t frames) {
  std::fill_n(line.begin(), 2 * static_cast<size_t>(frames), 0.0f);
}

// The line effects whose lines the unit holds (each sized for its capacityRate when held).
uint32_t LinesHeld(const EffectUnit& u) {
  // An empty vector means not held. The reverb is judged by its first comb alone, since
  // MakeEffectLines and AdoptEffectLines give or take all twelve of its vectors together.
  uint32_t held = 0;
  if (!u.echoLine.empty()) held |= EffectBit(kFxEcho);
  if (!u.reverb.comb[0][0].empty()) held |= EffectBit(kFxReverb);
  if (!u.flangerLine.empty()) held |= EffectBit(kFxFlanger);
  if (!u.chorusLine.empty()) held |= EffectBit(kFxChorus);
  if (!u.stutterCapture.empty()) held |= EffectBit(kFxStutter);
  if (!u.dubLine.empty()) held |= EffectBit(kFxDubEcho);
  return held;
}

// Lays the held lines of `effects` out for the unit's rate and starts them from the beginning;
// clears them when asked (lines fresh from MakeEffectLines are already clear).
void LayLines(EffectUnit& u, uint32_t effects, bool clear) {
  const int32_t rate = u.rate;
  // Only held lines are touched, so asking for every effect on a unit holding none changes
  // nothing.
  effects &= LinesHeld(u);
  if (effects & EffectBit(kFxEcho)) {
    u.echoFrames = LongLineFrames(rate);
    u.echoWrite = 0;
    // A freshly started line counts as entirely quiet, so Resting can find the unit at rest at
    // once.
    u.echoQuiet = u.echoFrames;
    if (clear) ClearFrames(u.echoLine, u.echoFrames);
  }
  if (effects & EffectBit(kFxStutter)) {
    // The stutter capture has no write position here; RunStutter sets stutterPos itself when it
    // starts recording.
    u.stutterFrames = LongLineFrames(rate);
    if (clear) ClearFrames(u.stutterCapture, u.stutterFrames);
  }
  if (effects & EffectBit(kFxDubEcho)) {
    u.dubFrames = LongLineFrames(rate);
    u.dubWrite = 0;
    u.dubQuiet = u.dubFrames;
    if (clear) ClearFrames(u.dubLine, u.dubFrames);
  }
  if (effects & EffectBit(kFxFlanger)) {
    u.flangerFrames = FlangerFrames(rate);
    u.flangerWrite = 0;
    if (clear) ClearFrames(u.flangerLine, u.flangerFrames);
  }
  if (effects & EffectBit(kFxChorus)) {
    u.chorusFrames = ChorusFrames(rate);
    u.chorusWrite = 0;
    if (clear) ClearFrames(u.chorusLine, u.chorusFrames);
  }
  if (effects & EffectBit(kFxReverb)) {
    for (int c = 0; c < 2; ++c) {
      for (int k = 0; k < 4; ++k) {
        u.reverb.combLength[c][k] = ReverbSamples(kReverbCombSamples[k], c, rate);
        u.reverb.combIndex[c][k] = 0;
        u.reverb.combDamp[c][k] = 0.0f;
        // The reverb lines are mono, one float per sample, unlike the interleaved stereo lines
        // above.
        if (clear) std::fill_n(u.reverb.comb[c][k].begin(), u.reverb.combLength[c][k], 0.0f);
      }
      for (int k = 0; k < 2; ++k) {
        u.reverb.allPassLength[c][k] = ReverbSamples(kReverbAllPassSamples[k], c, rate);
        u.reverb.allPassIndex[c][k] = 0;
        if (clear) std::fill_n(u.reverb.allPass[c][k].begin(), u.reverb.allPassLength[c][k], 0.0f);
      }
    }
  }
}

// Lays the lines out for rate inside the prepared storage and returns every state to its start.
// No allocation: the storage is moved out and back around a fresh unit. Lines the unit does not
// hold stay 0 frames long.
void LayOut(EffectUnit& u, int32_t rate) {
  // Moving the vectors into a default EffectUnit and the unit back from it resets every other
  // field, mask, phases, filter states and stutter mode included, while the heap storage and
  // capacityRate survive.
  EffectUnit fresh;
  fresh.capacityRate = u.capacityRate;
  fresh.echoLine = std::move(u.echoLine);
  fresh.flangerLine = std::move(u.flangerLine);
  fresh.chorusLine = std::move(u.chorusLine);
  fresh.stutterCapture = std::move(u.stutterCapture);
  fresh.dubLine = std::move(u.dubLine);
  for (int c = 0; c < 2; ++c) {
    for (int k = 0; k < 4; ++k) fresh.reverb.comb[c][k] = std::move(u.reverb.comb[c][k]);
    for (int k = 0; k < 2; ++k) fresh.reverb.allPass[c][k] = std::move(u.reverb.allPass[c][k]);
  }
  u = std::move(fresh);

  u.rate = rate;
  for (int c = 0; c < 2; ++c) {
    // The telephone band filters depend only on the rate, so they are designed once here and not
    // per block.
    DesignHighPass(u.telephoneHighPass[c], kTelephoneLowHz, kTelephoneQ, rate);
    DesignLowPass(u.telephoneLowPass[c], kTelephoneHighHz, kTelephoneQ, rate);
  }
  // With the counter at the full tail length RunReverb does nothing until the reverb is switched
  // on and UpdateEffectUnit sets it to 0.
  u.reverbTail = static_cast<uint64_t>(kReverbTailSeconds * rate);  // no tail yet
  // Cleared, as the storage may still hold audio laid out for an earlier rate.
  LayLines(u, kLineEffects, true);
}

// Whether running the unit now would leave every sample and every state as it is (the write
// positions of silent lines aside): nothing on, every level settled at 0, no tail left.
bool Resting(const EffectUnit& u) {
  // A gate still ramping back to 1 or a stutter in any mode but off would still change the signal.
  if (u.rate == 0 || u.mask != 0 || u.gateGain != 1.0f || u.stutterMode != kStutterOff) return false;
  // A tail counter below its full length means the reverb is still sounding.
  if (u.reverbTail < static_cast<uint64_t>(kReverbTailSeconds * static_cast<double>(u.rate))) return false;
  // A quiet count equal to the line length means a whole line of zeros has been written, so every
  // read ahead is 0; the dub followers must also be exactly 0, which the kDubSilent flush makes
  // reachable.
  if (u.echoQuiet < u.echoFrames || u.dubQuiet < u.dubFrames || u.dubState[0] != 0.0f || u.dubState[1] != 0.0f)
    return false;
  for (float level : u.levelNow)
    if (level != 0.0f) return false;
  return true;
}

}  // namespace

// Prepares with storage for every line effect.
void PrepareEffectUnit(EffectUnit& unit, int32_t rate) { PrepareEffectUnitFor(unit, rate, kEveryEffect); }

void PrepareEffectUnitFor(EffectUnit& unit, int32_t rate, uint32_t effects) {
  // An unusable rate leaves the unit at rate 0, so ProcessEffectUnit passes the signal through;
  // its storage and capacityRate are left as they were.
  if (rate <= 0 || rate > kMaxEffectRate) {
    unit.rate = 0;
    return;
  }
  // Storage made for a lower capacity is too short, so all of it is dropped and capacityRate
  // raised; a rate at or below capacity reuses the storage, which fits since every size grows with
  // rate.
  if (rate > unit.capacityRate) {
    AssertNotAudioThread();
    unit = EffectUnit();  // its lines are too short for rate
    unit.capacityRate = rate;
  }
  // Runs before the check so lines already held are laid out and cleared for rate even when
  // nothing new is needed.
  LayOut(unit, rate);
  if (MissingEffectLines(unit, effects) != 0) {
    // Made at capacityRate rather than rate, so AdoptEffectLines accepts them and a later rate up
    // to capacity needs no new storage.
    EffectLines lines = MakeEffectLines(effects, unit.capacityRate);
    AdoptEffectLines(unit, lines);
  }
}

uint32_t MissingEffectLines(const EffectUnit& unit, uint32_t effects) {
  // Masked with kLineEffects, so effects without storage never count as missing; a unit holding
  // every line gives 0 for any `effects`.
  return effects & kLineEffects & ~LinesHeld(unit);
}

EffectLines MakeEffectLines(uint32_t effects, int32_t rate) {
  AssertNotAudioThread();
  EffectLines lines;
  // For an unusable rate the result has rate 0 and no effects; AdoptEffectLines refuses it, as it
  // takes nothing into a unit of capacity 0.
  if (rate <= 0 || rate > kMaxEffectRate) return lines;
  lines.rate = rate;
  lines.effects = effects & kLineEffects;
  // At 48000 Hz each long line is 2 x 384000 floats, about 3 MB.
  const size_t longFloats = 2 * static_cast<size_t>(LongLineFrames(rate));
  if (lines.effects & EffectBit(kFxEcho)) lines.echo.assign(longFloats, 0.0f);
  if (lines.effects & EffectBit(kFxStutter)) lines.stutter.assign(longFloats, 0.0f);
  if (lines.effects & EffectBit(kFxDubEcho)) lines.dub.assign(longFloats, 0.0f);
  if (lines.effects & EffectBit(kFxFlanger)) lines.flanger.assign(2 * static_cast<size_t>(FlangerFrames(rate)), 0.0f);
  if (lines.effects & EffectBit(kFxChorus)) lines.chorus.assign(2 * static_cast<size_t>(ChorusFrames(rate)), 0.0f);
  if (lines.effects & EffectBit(kFxReverb)) {
    for (int c = 0; c < 2; ++c) {
      for (int k = 0; k < 4; ++k) lines.comb[c][k].assign(ReverbSamples(kReverbCombSamples[k], c, rate), 0.0f);
      for (int k = 0; k < 2; ++k) lines.allPass[c][k].assign(ReverbSamples(kReverbAllPassSamples[k], c, rate), 0.0f);
    }
  }
  return lines;
}

void AdoptEffectLines(EffectUnit& unit, EffectLines& lines) {
  // Lines made for another capacity could be the wrong size, so they stay untouched with the
  // caller.
  if (lines.rate != unit.capacityRate || unit.capacityRate == 0) return;
  // Only lines the unit lacks are taken; for a line it already holds, the new copy stays in
  // `lines` for the caller to free.
  const uint32_t taken = MissingEffectLines(unit, lines.effects);
  // Swapping hands the unit the filled vector and leaves its empty one in `lines`, so nothing is
  // allocated or freed here.
  if (taken & EffectBit(kFxEcho)) unit.echoLine.swap(lines.echo);
  if (taken & EffectBit(kFxStutter)) unit.stutterCapture.swap(lines.stutter);
  if (taken & EffectBit(kFxDubEcho)) unit.dubLine.swap(lines.dub);
  if (taken & EffectBit(kFxFlanger)) unit.flangerLine.swap(lines.flanger);
  if (taken & EffectBit(kFxChorus)) unit.chorusLine.swap(lines.chorus);
  if (taken & EffectBit(kFxReverb)) {
    for (int c = 0; c < 2; ++c) {
      for (int k = 0; k < 4; ++k) unit.reverb.comb[c][k].swap(lines.comb[c][k]);
      for (int k = 0; k < 2; ++k) unit.reverb.allPass[c][k].swap(lines.allPass[c][k]);
    }
  }
  // Dropping the taken bits leaves lines.effects naming only the lines it still holds.
  lines.effects &= ~taken;
  // At rate 0 the new lines are laid out by a later LayOut; otherwise they get frame counts and
  // write positions now, uncleared since they arrive zeroed.
  if (unit.rate != 0) LayLines(unit, taken, false);
}

void UpdateEffectUnit(EffectUnit& u, uint32_t mask, const float amounts[kEffectCount],
                      const float params[kEffectCount], double beatLength, int32_t rate) {
  // A rate change within capacity re-lays every line and resets all state, cutting any tails; a
  // rate above capacity, or 0, passes the signal through until the unit is prepared again.
  if (rate != u.rate) {
    if (rate > 0 && rate <= u.capacityRate) {
      LayOut(u, rate);
    } else {
      u.rate = 0;  // not prepared for this rate: pass the signal through
      u.resting = false;
      return;
    }
  }
  // A non-finite beat length falls back to 0.5 s; others are held to 0.2..2 s.
  const double beatSeconds = std::isfinite(beatLength)
                                 ? std::clamp(beatLength, kMinBeatSeconds, kMaxBeatSeconds)
                                 : kFallbackBeatSeconds;
  u.mask = 0;
  // Effects without storage never count as missing, so their bits are set and only line effects
  // lacking their lines are excluded.
  const uint32_t runnable = ~MissingEffectLines(u, kLineEffects);  // an effect without its lines stays off
  float amount[kEffectCount];
  float level[kEffectCount];
  float extra[kEffectCount];
  double beats[kEffectCount];
  for (int i = 0; i < kEffectCount; ++i) {
    const EffectInfo& info = kEffects[i];
    // A non-finite amount counts as 0; others are held to 0..1.
    const float a = std::isfinite(amounts[i]) ? std::clamp(amounts[i], 0.0f, 1.0f) : 0.0f;
    amount[i] = a;
    // level and extra are linear in amount per kEffects row: ECHO feedback runs from 0.25 at
    // amount 0 to 0.7 at amount 1.
    level[i] = info.levelBase + info.levelSpan * a;
    extra[i] = info.extraBase + info.extraSpan * a;
    // A zero, negative or non-finite param takes the row's defaultBeats, so every beats value is
    // positive.
    beats[i] = params[i] > 0.0f && std::isfinite(params[i]) ? params[i] : info.defaultBeats;
    // BRAKE and BACKSPIN have inUnit false and never enter the unit's mask.
    if (info.inUnit && (mask & runnable & EffectBit(i))) u.mask |= EffectBit(i);
    u.levelTarget[i] = On(u, i) ? level[i] : 0.0f;
  }
  // At 0.5 s per beat and 48000 Hz a beat is 24000 samples, so the echo's default 0.5 beats gives
  // a delay of 12000 samples.
  const double samplesPerBeat = beatSeconds * u.rate;
  // Rounds a beat count to samples and holds it to [lowest, highest].
  auto samples = [&](int effect, int32_t lowest, int32_t highest) {
    const double wanted = std::round(beats[effect] * samplesPerBeat);
    return static_cast<int32_t>(std::clamp<double>(wanted, lowest, highest));
  };

  // The echoes keep their wet level and feedback while off so their tails ring out.
  u.echoWet = level[kFxEcho];
  u.echoFeedback = extra[kFxEcho];
  // With no line echoFrames is 0, and the bound of 1 keeps lowest no greater than highest.
  u.echoDelay = samples(kFxEcho, 1, std::max(u.echoFrames, 1));
  u.dubWet = level[kFxDubEcho];
  u.dubFeedback = extra[kFxDubEcho];
  u.dubDelay = samples(kFxDubEcho, 1, std::max(u.dubFrames, 1));
  u.reverbWet = level[kFxReverb];
  // Held at 0 while on, so after switching off RunReverb runs for the full tail length.
  if (On(u, kFxReverb)) u.reverbTail = 0;

  // Cycles per frame: 8 beats of 24000 samples make one sweep 192000 frames long.
  u.flangerStep = 1.0 / (beats[kFxFlanger] * samplesPerBeat);
  // Cycles per second; RunPhaser divides by the rate each frame.
  u.phaserStep = 1.0 / (beats[kFxPhaser] * beatSeconds);
  // CRUSH's level falls from 12 to 3 as amount rises, giving steps of 1/4096 down to 1/8; its
  // extra of 1..13 becomes the hold in frames.
  u.crushLevels = std::exp2(level[kFxCrush]);
  u.crushHold = static_cast<int32_t>(std::floor(extra[kFxCrush]));
  u.gateDepth = level[kFxGate];
  u.gatePeriod = beats[kFxGate];
  // At 48000 Hz the step is 1/144, so a full ramp takes 144 frames, 3 ms.
  u.gateStep = static_cast<float>(1.0 / (kGateRampSeconds * u.rate));
  u.autoWahPeriod = beats[kFxAutoWah];
  u.tremoloPeriod = beats[kFxTremolo];
  u.tremoloDepth = extra[kFxTremolo];
  u.drive = extra[kFxDrive];
  u.robotHz = extra[kFxRobot];
  u.sweepPeriod = beats[kFxSweep];

  // 400 Hz at amount 0 up to 12000 Hz at 1, capped at 0.45 of the rate; redesigning only on a
  // change keeps the filter state across blocks.
  const double noiseHz = std::min(kNoiseHighPassHz * std::pow(kNoiseHighPassRange, amount[kFxNoise]),
                                  kNoiseMaxOfRate * u.rate);
  if (noiseHz != u.noiseHz) {
    u.noiseHz = noiseHz;
    for (int c = 0; c < 2; ++c) DesignHighPass(u.noiseHighPass[c], noiseHz, kNoiseQ, u.rate);
  }

  u.stutterBeats = beats[kFxStutter];
  // Between 64 samples and the whole capture; with no capture stutterFrames is 0 and the slice 0,
  // but STUTTER is then not runnable.
  u.stutterSlice = samples(kFxStutter, std::min(kMinStutterSamples, u.stutterFrames), u.stutterFrames);
  // Switching on arms a capture that waits for the next slice boundary; a stutter already
  // replaying keeps its loop.
  if (On(u, kFxStutter)) {
    if (u.stutterMode == kStutterOff) {
      u.stutterMode = kStutterWaiting;
      u.stutterNoted = false;
    }
  } else if (u.stutterMode == kStutterWaiting || u.stutterMode == kStutterRecording) {
    // A replaying stutter is left to RunStutter, which fades the loop out before stopping it.
    u.stutterMode = kStutterOff;  // nothing heard yet: stop at once
  }
  // Worked out once per block, so ProcessEffectUnit can skip the whole chain on each frame of a
  // resting unit.
  u.resting = Resting(u);
}

namespace {

// --- One function per effect: runs one stereo frame x[0], x[1] through it in place ---
// Inlined into ProcessEffectUnit, which calls them in a fixed order, as one loop body would be.

// GATE: square gain in the beat, ramped over 3 ms; after switching off it ramps back to 1.
[[gnu::always_inline]] inline void RunGate(EffectUnit& u, float* x, double beat) {
  // The second half of each gate period lowers the gain: with a period of 0.25 beats, beat 1.15
  // gives Frac(4.6) = 0.6, so the gain heads for 1 - depth.
  if (!On(u, kFxGate) && u.gateGain == 1.0f) return;
  float target = 1.0f;
  if (On(u, kFxGate) && Frac(beat / u.gatePeriod) >= 0.5) target = 1.0f - u.gateDepth;
  u.gateGain = MoveToward(u.gateGain, target, u.gateStep);
  // Snapping here lets Resting see exactly 1, which MoveToward alone reaches only after its last
  // step.
  if (!On(u, kFxGate) && u.gateGain >= kGateSettled) u.gateGain = 1.0f;
  x[0] *= u.gateGain;
  x[1] *= u.gateGain;
}

// CRUSH: fewer levels, sample and hold.
[[gnu::always_inline]] inline void RunCrush(EffectUnit& u, float* x, double) {
  if (!On(u, kFxCrush)) return;
  // With a hold of 3 the counter is set to 3 and drops to 2, 1, 0 over three frames, so a new
  // value is taken every third frame.
  if (u.crushCounter <= 0) {
    for (int c = 0; c < 2; ++c) u.crushHeld[c] = std::round(x[c] * u.crushLevels) / u.crushLevels;
    u.crushCounter = u.crushHold;
  }
  u.crushCounter -= 1;
  x[0] = u.crushHeld[0];
  x[1] = u.crushHeld[1];
}

// ECHO: ping-pong; the line always runs so a switched-off echo fades out.
[[gnu::always_inline]] inline void RunEcho(EffectUnit& u, float* x, double) {
  if (u.echoFrames == 0) return;  // never switched on: no line
  const bool on = On(u, kFxEcho);
  // echoDelay is at most echoFrames, so one wrap brings read into range; a delay of echoFrames
  // reads the slot about to be overwritten, a full line back.
  int32_t read = u.echoWrite - u.echoDelay;
  if (read < 0) read += u.echoFrames;
  const float readL = u.echoLine[2 * read];
  const float readR = u.echoLine[2 * read + 1];
  // Each side is fed back from the other side's read, so repeats alternate between channels.
  const float writeL = readR * u.echoFeedback + (on ? x[0] : 0.0f);
  const float writeR = readL * u.echoFeedback + (on ? x[1] : 0.0f);
  u.echoLine[2 * u.echoWrite] = writeL;
  u.echoLine[2 * u.echoWrite + 1] = writeR;
  // Counts frames written as silence in a row, up to one line length, and restarts at 0 on any
  // sound.
  u.echoQuiet = writeL == 0.0f && writeR == 0.0f ? std::min(u.echoQuiet + 1, u.echoFrames) : 0;
  if (++u.echoWrite >= u.echoFrames) u.echoWrite = 0;
  x[0] += readL * u.echoWet;
  x[1] += readR * u.echoWet;
}

// REVERB while on and for its tail afterwards.
[[gnu::always_inline]] inline void RunReverb(EffectUnit& u, float* x, double) {
  // Off and the tail counted out: the reverb adds nothing and its state stays as it is.
  const uint64_t tailSamples = static_cast<uint64_t>(kReverbTailSeconds * static_cast<double>(u.rate));
  const bool on = On(u, kFxReverb);
  if (!on && u.reverbTail >= tailSamples) return;
  float wetL = 0.0f, wetR = 0.0f;
  // While off the combs are fed silence, so what they hold decays.
  ReverbTick(u.reverb, on ? x[0] : 0.0f, on ? x[1] : 0.0f, wetL, wetR);
  x[0] += wetL * u.reverbWet;
  x[1] += wetR * u.reverbWet;
  u.reverbTail += 1;
}

// FLANGER: 0.7..5.2 ms swept delay with feedback.
[[gnu::always_inline]] inline void RunFlanger(EffectUnit& u, float* x, double) {
  const float level = SmoothLevel(u, kFxFlanger);
  if (level <= kLevelAudible) return;
  const double rate = u.rate;
  u.flangerPhase += u.flangerStep;
  // floor keeps the phase in [0, 1) even if one step passes 1 more than once.
  if (u.flangerPhase >= 1.0) u.flangerPhase -= std::floor(u.flangerPhase);
  const double sweep = (1.0 - std::cos(kTwoPi * u.flangerPhase)) / 2.0;
  // The delay swings between 0.7 and 5.2 ms, at 48000 Hz between 33.6 and 249.6 samples.
  const double delay = std::max((sweep * kFlangerSweepSeconds + kFlangerMinDelaySeconds) * rate, 1.0);
  for (int c = 0; c < 2; ++c) {
    const float read = ReadLine(u.flangerLine, u.flangerFrames, u.flangerWrite, delay, c);
    // The line stores input plus feedback, so the swept notch pattern deepens.
    u.flangerLine[2 * u.flangerWrite + c] = x[c] + read * kFlangerFeedback;
    x[c] += read * kFlangerMix * level;
  }
  if (++u.flangerWrite >= u.flangerFrames) u.flangerWrite = 0;
}

// PHASER: four first-order all-passes swept 250..2850 Hz, with feedback.
[[gnu::always_inline]] inline void RunPhaser(EffectUnit& u, float* x, double) {
  const float level = SmoothLevel(u, kFxPhaser);
  if (level <= kLevelAudible) return;
  const double rate = u.rate;
  u.phaserPhase += u.phaserStep / rate;
  if (u.phaserPhase >= 1.0) u.phaserPhase -= std::floor(u.phaserPhase);
  // Swings 250..2850 Hz, capped at 0.45 of the rate, so at 8000 Hz the top is 3600 Hz.
  const double hz = std::min((1.0 - std::cos(kTwoPi * u.phaserPhase)) / 2.0 * kPhaserSweepHz + kPhaserLowHz,
                             kPhaserMaxOfRate * rate);
  const double t = std::tan(std::numbers::pi * hz / rate);
  // Coefficient of a first-order all-pass at hz; each of the four stages shifts the phase and
  // leaves the level unchanged.
  const double coefficient = (t - 1.0) / (t + 1.0);
  for (int c = 0; c < 2; ++c) {
    // The last stage's previous output is fed back into the first stage.
    double v = x[c] + u.phaserLast[c] * kPhaserFeedback;
    for (int s = 0; s < 4; ++s) {
      const double y = coefficient * v + u.phaserIn[c][s] - coefficient * u.phaserOut[c][s];
      u.phaserIn[c][s] = v;
      u.phaserOut[c][s] = y;
      v = y;
    }
    u.phaserLast[c] = v;
    x[c] += static_cast<float>(v) * level * kPhaserMix;
  }
}

// AUTO-WAH: resonant low-pass swept with the beat.
[[gnu::always_inline]] inline void RunAutoWah(EffectUnit& u, float* x, double beat) {
  const float level = SmoothLevel(u, kFxAutoWah);
  if (level <= kLevelAudible) {
    u.autoWahCounter = 0;
    return;
  }
  // Resetting the counter while silent makes the first audible frame tune the filter at once.
  if (u.autoWahCounter++ % kRetuneFrames == 0) {
    const double sweep = (1.0 - std::cos(kTwoPi * Frac(beat / u.autoWahPeriod))) / 2.0;
    // 280 Hz at the sweep's low point, 280 x 18 = 5040 Hz at its top, capped at 0.4 of the rate.
    const double hz = std::min(kAutoWahMaxOfRate * u.rate, kAutoWahBaseHz * std::pow(kAutoWahRange, sweep));
    TuneSvf(u.autoWah, hz, kAutoWahDamping, u.rate);
  }
  for (int c = 0; c < 2; ++c) {
    const double low = SvfLowPass(u.autoWah, c, x[c]);
    // Moves toward the gained low-pass output as the level rises: at level 1 only the wet signal
    // is left.
    x[c] += level * (static_cast<float>(kAutoWahGain * low) - x[c]);
  }
}

// NOISE: high-passed white noise.
[[gnu::always_inline]] inline void RunNoise(EffectUnit& u, float* x, double) {
  const float level = SmoothLevel(u, kFxNoise);
  if (level <= kLevelAudible) return;
  for (int c = 0; c < 2; ++c) {
    const float noise = NextNoise(u.noiseState);
    // The two channels take successive values of one generator, so their noise differs.
    x[c] += static_cast<float>(ProcessBiquad(u.noiseHighPass[c], noise)) * level;
  }
}

// STUTTER: capture the slice after switching on, then loop it. The mix level ramps in and out
// so neither the start of the replay nor switching off clicks.
[[gnu::always_inline]] inline void RunStutter(EffectUnit& u, float* x, double beat) {
  if (u.stutterMode == kStutterWaiting) {
    const double slice = std::floor(beat / u.stutterBeats);
    // The first frame in waiting only notes which slice the beat is in.
    if (!u.stutterNoted) {
      u.stutterNotedSlice = slice;
      u.stutterNoted = true;
    } else if (slice != u.stutterNotedSlice) {
      u.stutterMode = kStutterRecording;
      // Taken from the slice at this moment, so a later change of slice length leaves the capture
      // in progress alone.
      u.stutterLength = u.stutterSlice;
      u.stutterPos = 0;
    }
  }
  if (u.stutterMode == kStutterRecording) {
    u.stutterCapture[2 * u.stutterPos] = x[0];
    u.stutterCapture[2 * u.stutterPos + 1] = x[1];
    if (++u.stutterPos >= u.stutterLength) {
      u.stutterMode = kStutterReplaying;
      u.stutterPos = 0;
    }
  } else if (u.stutterMode == kStutterReplaying) {
    // Smoothed only while replaying, so the mix ramps in from the 0 left by LayOut or the end of
    // the last replay.
    const float level = SmoothLevel(u, kFxStutter);
    // Distance to the nearer end of the loop: with length 12000 and pos 10 the fade is 10/64, and
    // it is 1 from 64 frames in to 64 before the end.
    const int32_t edge = std::min(u.stutterLength - u.stutterPos, u.stutterPos);
    const float fade = std::min(static_cast<float>(edge) / kStutterFadeFrames, 1.0f);
    for (int c = 0; c < 2; ++c)
      x[c] = x[c] * (1.0f - level) + level * u.stutterCapture[2 * u.stutterPos + c] * fade;
    if (++u.stutterPos >= u.stutterLength) u.stutterPos = 0;
    if (!On(u, kFxStutter) && level <= kLevelAudible) {
      u.stutterMode = kStutterOff;
      // Forced to 0 because, with the mode off, nothing moves this level again and Resting needs
      // every level at exactly 0.
      u.levelNow[kFxStutter] = 0.0f;
    }
  }
}

// TREMOLO: raised-cosine amplitude dip each period.
[[gnu::always_inline]] inline void RunTremolo(EffectUnit& u, float* x, double beat) {
  const float level = SmoothLevel(u, kFxTremolo);
  if (level <= kLevelAudible) return;
  // 0 at the start of each period and 1 at its middle, so the gain dips to 1 - level x depth
  // halfway through.
  const double dip = (1.0 - std::cos(kTwoPi * Frac(beat / u.tremoloPeriod))) / 2.0;
  const float gain = 1.0f - level * u.tremoloDepth * static_cast<float>(dip);
  x[0] *= gain;
  x[1] *= gain;
}

// CHORUS: one slowly swept voice per channel, a quarter cycle apart.
[[gnu::always_inline]] inline void RunChorus(EffectUnit& u, float* x, double) {
  const float level = SmoothLevel(u, kFxChorus);
  if (level <= kLevelAudible) return;
  const double rate = u.rate;
  u.chorusPhase += kChorusLfoHz / rate;
  if (u.chorusPhase >= 1.0) u.chorusPhase -= std::floor(u.chorusPhase);
  for (int c = 0; c < 2; ++c) {
    // The right voice's LFO is a quarter cycle ahead of the left one; the delay runs 12..22 ms.
    const double sweep = (1.0 + std::sin(kTwoPi * (u.chorusPhase + c * kChorusVoiceOffset))) / 2.0;
    const double delay = (kChorusBaseSeconds + kChorusSweepSeconds * sweep) * rate;
    const float voice = ReadLine(u.chorusLine, u.chorusFrames, u.chorusWrite, delay, c);
    u.chorusLine[2 * u.chorusWrite + c] = x[c];
    // Dividing by 1 + 0.5 x level keeps the mix near the dry level: at full level the sum is
    // divided by 1.5.
    x[c] = (x[c] + level * voice) / (1.0f + kChorusNormalise * level);
  }
  if (++u.chorusWrite >= u.chorusFrames) u.chorusWrite = 0;
}

// DRIVE: tanh saturation normalised to the drive.
[[gnu::always_inline]] inline void RunDrive(EffectUnit& u, float* x, double) {
  const float level = SmoothLevel(u, kFxDrive);
  if (level <= kLevelAudible) return;
  // DRIVE's extra runs 1..15; dividing by tanh(drive) makes input 1 come out at 0.85 for any
  // drive.
  const float norm = kDriveCeiling / std::tanh(u.drive);
  for (int c = 0; c < 2; ++c) x[c] += level * (std::tanh(u.drive * x[c]) * norm - x[c]);
}

// ROBOT: ring modulation by a low carrier, saturated.
[[gnu::always_inline]] inline void RunRobot(EffectUnit& u, float* x, double) {
  const float level = SmoothLevel(u, kFxRobot);
  if (level <= kLevelAudible) return;
  // Carrier frequency runs from 180 Hz at amount 0 down to 40 Hz at 1; the phase is wrapped into
  // [0, 2 pi).
  u.robotPhase += kTwoPi * u.robotHz / static_cast<double>(u.rate);
  if (u.robotPhase >= kTwoPi) u.robotPhase -= kTwoPi * std::floor(u.robotPhase / kTwoPi);
  const float carrier = static_cast<float>(std::sin(u.robotPhase));
  for (int c = 0; c < 2; ++c) x[c] += level * (std::tanh(kRobotSaturation * x[c] * carrier) - x[c]);
}

// TELEPHONE: 450..3200 Hz band, saturated.
[[gnu::always_inline]] inline void RunTelephone(EffectUnit& u, float* x, double) {
  const float level = SmoothLevel(u, kFxTelephone);
  if (level <= kLevelAudible) return;
  for (int c = 0; c < 2; ++c) {
    // High-pass at 450 Hz then low-pass at 3200 Hz gives the band that tanh then saturates.
    const double band = ProcessBiquad(u.telephoneLowPass[c], ProcessBiquad(u.telephoneHighPass[c], x[c]));
    x[c] += level * (std::tanh(kTelephoneSaturation * static_cast<float>(band)) * kTelephoneGain - x[c]);
  }
}

// SWEEP: low-pass swept 150 Hz..12 kHz with the beat.
[[gnu::always_inline]] inline void RunSweep(EffectUnit& u, float* x, double beat) {
  const float level = SmoothLevel(u, kFxSweep);
  if (level <= kLevelAudible) {
    u.sweepCounter = 0;
    return;
  }
  if (u.sweepCounter++ % kRetuneFrames == 0) {
    const double sweep = (1.0 - std::cos(kTwoPi * Frac(beat / u.sweepPeriod))) / 2.0;
    // 150 Hz at the sweep's low point, 150 x 80 = 12000 Hz at its top, capped at 0.42 of the rate.
    const double hz = std::min(kSweepMaxOfRate * u.rate, kSweepBaseHz * std::pow(kSweepRange, sweep));
    TuneSvf(u.sweep, hz, kSweepDamping, u.rate);
  }
  for (int c = 0; c < 2; ++c) {
    const double low = SvfLowPass(u.sweep, c, x[c]);
    x[c] += level * (static_cast<float>(low) - x[c]);
  }
}

// DUB ECHO: darkening feedback delay; the line always runs so its tail rings out.
[[gnu::always_inline]] inline void RunDubEcho(EffectUnit& u, float* x, double) {
  if (u.dubFrames == 0) return;  // never switched on: no line
  const bool on = On(u, kFxDubEcho);
  int32_t read = u.dubWrite - u.dubDelay;
  if (read < 0) read += u.dubFrames;
  bool quiet = true;
  for (int c = 0; c < 2; ++c) {
    const float delayed = u.dubLine[2 * read + c];
    // The follower is fed back rather than the raw delayed sample; the delayed sample itself is
    // what is heard.
    u.dubState[c] += kDubFollow * (delayed - u.dubState[c]);
    // Near the smallest float the follower's step flushes to 0 and it would hold there for good,
    // keeping the line from ever falling silent; far below hearing it is 0.
    if (std::fabs(u.dubState[c]) < kDubSilent) u.dubState[c] = 0.0f;
    // While off only the follower's feedback is written, so the repeats die away.
    const float written = u.dubState[c] * u.dubFeedback + (on ? x[c] : 0.0f);
    u.dubLine[2 * u.dubWrite + c] = written;
    quiet = quiet && written == 0.0f;
    x[c] += delayed * u.dubWet;
  }
  // As for the echo: a full line of silent frames in a row marks the dub line quiet.
  u.dubQuiet = quiet ? std::min(u.dubQuiet + 1, u.dubFrames) : 0;
  if (++u.dubWrite >= u.dubFrames) u.dubWrite = 0;
}

// The order the unit runs its effects in on each frame: every row with a function, once.
constexpr int kEffectOrder[] = {kFxGate,  kFxCrush, kFxEcho,  kFxReverb, kFxFlanger,   kFxPhaser, kFxAutoWah, kFxNoise,
                                kFxStutter, kFxTremolo, kFxChorus, kFxDrive, kFxRobot, kFxTelephone, kFxSweep, kFxDubEcho};
// 16 entries: each row with a process function appears once, and BRAKE and BACKSPIN, with none,
// are absent.
constexpr size_t kUnitEffects = std::size(kEffectOrder);

}  // namespace

// clang-format off
const EffectInfo kEffects[kEffectCount] = {
    {.name = L"ECHO",      .defaultBeats = 0.5f,  .levelBase = 0.35f, .levelSpan = 0.45f, .extraBase = 0.25f, .extraSpan = 0.45f,   .inUnit = true, .process = RunEcho},
    {.name = L"REVERB",    .defaultBeats = 0.0f,  .levelBase = 0.15f, .levelSpan = 0.55f, .extraBase = 0.0f,  .extraSpan = 0.0f,    .inUnit = true, .process = RunReverb},
    {.name = L"FLANGER",   .defaultBeats = 8.0f,  .levelBase = 0.4f,  .levelSpan = 0.6f,  .extraBase = 0.0f,  .extraSpan = 0.0f,    .inUnit = true, .process = RunFlanger},
    {.name = L"PHASER",    .defaultBeats = 4.0f,  .levelBase = 0.4f,  .levelSpan = 0.6f,  .extraBase = 0.0f,  .extraSpan = 0.0f,    .inUnit = true, .process = RunPhaser},
    {.name = L"CRUSH",     .defaultBeats = 0.0f,  .levelBase = 12.0f, .levelSpan = -9.0f, .extraBase = 1.0f,  .extraSpan = 12.0f,   .inUnit = true, .process = RunCrush},
    {.name = L"GATE",      .defaultBeats = 0.25f, .levelBase = 0.4f,  .levelSpan = 0.6f,  .extraBase = 0.0f,  .extraSpan = 0.0f,    .inUnit = true, .process = RunGate},
    {.name = L"NOISE",     .defaultBeats = 0.0f,  .levelBase = 0.03f, .levelSpan = 0.22f, .extraBase = 0.0f,  .extraSpan = 0.0f,    .inUnit = true, .process = RunNoise},
    {.name = L"AUTO-WAH",  .defaultBeats = 1.0f,  .levelBase = 0.5f,  .levelSpan = 0.5f,  .extraBase = 0.0f,  .extraSpan = 0.0f,    .inUnit = true, .process = RunAutoWah},
    {.name = L"BRAKE",     .defaultBeats = 0.0f,  .levelBase = 0.3f,  .levelSpan = 2.2f,  .extraBase = 0.0f,  .extraSpan = 0.0f,    .inUnit = false, .process = nullptr},
    {.name = L"BACKSPIN",  .defaultBeats = 0.0f,  .levelBase = 0.4f,  .levelSpan = 1.6f,  .extraBase = 0.0f,  .extraSpan = 0.0f,    .inUnit = false, .process = nullptr},
    {.name = L"TREMOLO",   .defaultBeats = 0.25f, .levelBase = 1.0f,  .levelSpan = 0.0f,  .extraBase = 0.35f, .extraSpan = 0.65f,   .inUnit = true, .process = RunTremolo},
    {.name = L"CHORUS",    .defaultBeats = 0.0f,  .levelBase = 0.35f, .levelSpan = 0.55f, .extraBase = 0.0f,  .extraSpan = 0.0f,    .inUnit = true, .process = RunChorus},
    {.name = L"DRIVE",     .defaultBeats = 0.0f,  .levelBase = 1.0f,  .levelSpan = 0.0f,  .extraBase = 1.0f,  .extraSpan = 14.0f,   .inUnit = true, .process = RunDrive},
    {.name = L"STUTTER",   .defaultBeats = 0.25f, .levelBase = 0.6f,  .levelSpan = 0.4f,  .extraBase = 0.0f,  .extraSpan = 0.0f,    .inUnit = true, .process = RunStutter},
    {.name = L"ROBOT",     .defaultBeats = 0.0f,  .levelBase = 0.55f, .levelSpan = 0.45f, .extraBase = 180.0f, .extraSpan = -140.0f, .inUnit = true, .process = RunRobot},
    {.name = L"TELEPHONE", .defaultBeats = 0.0f,  .levelBase = 0.6f,  .levelSpan = 0.4f,  .extraBase = 0.0f,  .extraSpan = 0.0f,    .inUnit = true, .process = RunTelephone},
    {.name = L"SWEEP",     .defaultBeats = 8.0f,  .levelBase = 0.5f,  .levelSpan = 0.5f,  .extraBase = 0.0f,  .extraSpan = 0.0f,    .inUnit = true, .process = RunSweep},
    {.name = L"DUB ECHO",  .defaultBeats = 0.75f, .levelBase = 0.4f,  .levelSpan = 0.4f,  .extraBase = 0.5f,  .extraSpan = 0.35f,   .inUnit = true, .process = RunDubEcho},
};
// clang-format on

void ProcessEffectUnit(EffectUnit& u, float& left, float& right, double beat) {
  // A unit never prepared, or at an unusable rate, leaves the samples untouched.
  if (u.rate == 0) return;
  if (u.resting) {
    PassRestingUnit(left, right);
    return;
  }
  // A non-finite sample would circulate in the feedback lines for good.
  float x[2] = {std::isfinite(left) ? left : 0.0f, std::isfinite(right) ? right : 0.0f};
  // A non-finite beat counts as 0 so the phase and slice arithmetic stays finite.
  if (!std::isfinite(beat)) beat = 0.0;
  // Unrolled over the fixed order, so each row's function is called directly.
  [&]<size_t... k>(std::index_sequence<k...>) {
    (kEffects[kEffectOrder[k]].process(u, x, beat), ...);
  }(std::make_index_sequence<kUnitEffects>{});
  // Written back only at the end, after every effect has run on the sanitised copy.
  left = x[0];
  right = x[1];
}

void ReverbTick(ReverbState& s, float left, float right, float& outLeft, float& outRight) {
  // combLength stays 0 until LayLines lays the reverb out, so a unit without reverb lines reads
  // nothing.
  if (s.combLength[0][0] == 0) {  // never laid out
    outLeft = outRight = 0.0f;
    return;
  }
  // 0.015 keeps the four summed combs, which feed back, well below full scale.
  const float input = (left + right) * kReverbInputGain;
  float out[2];
  for (int c = 0; c < 2; ++c) {
    float sum = 0.0f;
    for (int k = 0; k < 4; ++k) {
      float* line = s.comb[c][k].data();
      int32_t& index = s.combIndex[c][k];
      const float read = line[index];
      // A one-pole low-pass in each comb's feedback path, so high frequencies fade faster than low
      // ones in the tail.
      s.combDamp[c][k] = s.damping * s.combDamp[c][k] + (1.0f - s.damping) * read;
      // The stored value is the damped read times feedback plus the new input; the output uses the
      // undamped read.
      line[index] = s.combDamp[c][k] * s.feedback + input;
      if (++index >= s.combLength[c][k]) index = 0;
      sum += read;
    }
    for (int k = 0; k < 2; ++k) {
      float* line = s.allPass[c][k].data();
      int32_t& index = s.allPassIndex[c][k];
      const float buffered = line[index];
      // Stores the input plus half the buffered sample and outputs the buffered sample minus the
      // input, an all-pass that smears the comb echoes.
      line[index] = sum + buffered * kReverbAllPassFeedback;
      sum = buffered - sum;
      if (++index >= s.allPassLength[c][k]) index = 0;
    }
    out[c] = sum;
  }
  outLeft = out[0];
  outRight = out[1];
}
