#pragma once
// Rises in a stretched sound that the deck's own playing of the track lacks. A grain that jumps
// can play a hit early or late, or a second time, and a splice between opposed reads dips and
// rises again: each is heard as a hit struck anew. The stretcher weighs a grain's plans by them.
#include <cstdint>

inline constexpr int32_t kLevelHop = 24;       // output frames between levels (0.5 ms at 48 kHz)
inline constexpr int32_t kLevelSpan = 96;      // output frames one level spans (2 ms)
inline constexpr int32_t kCheckFrames = 4096;  // the most frames one call reads
inline constexpr int32_t kMaxLevels = (kCheckFrames - kLevelSpan) / kLevelHop + 1;

// The level of each side of n frames (n <= kCheckFrames) at every kLevelHop: the RMS over
// kLevelSpan of the analytic signal's magnitude, which is smooth through a low note's cycle where
// a plain RMS swings by 8 dB. Returns how many levels each side has. Real-time safe once
// WarmSharedFft has run.
int32_t SideLevels(const float* left, const float* right, int32_t n, float (*levels)[kMaxLevels]);

// Both sides (n frames each, from silence) through the phase shift of the deck's EQ crossover with
// every band at unity, as a listener hears a deck: it moves a drum's low part against its click,
// and so where its level dips and rises. rate <= 0 leaves them as they are. Real-time safe.
void ThroughCrossover(float* left, float* right, int32_t n, int32_t rate);

// Whether either side's levels hold a hit: a rise of 3.8 dB within 3 ms, above -40 dBFS. In a
// dense mix a snare can rise only 5 dB over what plays under it, and the grains split it in two
// as readily as one that stands alone.
bool PlaysHit(const float (*levels)[kMaxLevels], int32_t count);

// Whether either side's levels strike: a rise of 6 dB within 3 ms, above -40 dBFS, as a drum hit
// rises. Where the deck plays no hit at all, a rise of the grains' this steep is their own.
bool Strikes(const float (*levels)[kMaxLevels], int32_t count);

// Sum of the peak levels of the rises in `sound` starting at level `from` or later that `deck`
// has no rise of its own near: a rise is the level coming to 4.6 dB over the level 3 ms before,
// above -40 dBFS; the deck's counts from 3 dB, above -32 dBFS, starting within 8 ms. Level i of
// each is of the same output frames. 0: nothing the deck doesn't play, or neither a hit anywhere
// in the deck's levels (PlaysHit) nor a strike in the sound's (Strikes).
double UnheardRises(const float (*sound)[kMaxLevels], int32_t soundLevels, const float (*deck)[kMaxLevels],
                    int32_t deckLevels, int32_t from);

// Gains for the levels of `sound` from `from` up to `to` that take out its hits the deck lacks: a
// level 4.6 dB over the least of the 3 ms before it, above -40 dBFS, where the deck's own level
// rises no such way (above -32 dBFS) within 8 ms. From 4 ms before the dip it rises out of (up to
// 12 ms while the sound lies 1 dB or more under the deck's) up to its peak, the dip is raised and
// the rise brought down towards the deck's own levels there, by at most 8 dB, so the sound carries
// on as the deck's does instead of striking again. Where the deck rises too, the dip is raised
// only as far as makes the rise no steeper than the deck's steepest there (peak over the least
// before it), so its hit lands once, where the deck's does; and where none of the deck's rises
// starts within 4 ms of the sound's, a dip 3 dB or more under the deck's level is raised to within
// 1 dB of it too. Gains move by 3 dB a level at most, on
// from entering[side] (the gain the sound comes in with, 1: none), which the levels from and
// from + 1 keep. gain[side][i] for every level; 1 before from. Returns whether any gain differs
// from 1.
bool RiseGains(const float (*sound)[kMaxLevels], int32_t soundLevels, const float (*deck)[kMaxLevels],
               int32_t deckLevels, int32_t from, int32_t to, const float* entering, float (*gain)[kMaxLevels]);

// RiseGains' gains made good where a dip is narrower than the 2 ms a level spans: filled by its
// level's gain, a null of a low note's cycle stayed 5 dB under the deck and rose out of that as
// a hit. The sound (left and right, the n frames the gains' levels were measured on, through the
// crossover) is measured again with the gains on it and, while it still rises where the deck
// doesn't (UnheardRises), what it lacks of the deck's levels is taken up, twice at most, within
// 8 dB of no gain in all. Level i's gain falls on the frames its span is centred on; what was
// heard before level `from`, at the gain it comes in with. Real-time safe once WarmSharedFft has
// run.
void SettleRiseGains(const float* left, const float* right, int32_t n, const float (*deck)[kMaxLevels],
                     int32_t deckLevels, int32_t from, float (*gain)[kMaxLevels]);
