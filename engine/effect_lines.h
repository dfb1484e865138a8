#pragma once
// Delay lines made only for the effects in use. A unit prepared for a rate holds none; the lines
// of an effect (8 s for ECHO, DUB ECHO and the STUTTER capture, far less for the others) are made
// and cleared outside the render once the effect is first switched on, then handed to the unit
// under the engine lock by moving vectors. Until then the render runs the unit as if the effect
// were off, so the effect starts cleanly from the block its lines arrive in.
#include <cstdint>
#include <vector>

#include "base/track.h"  // kEngineDecks
#include "engine/effects.h"

struct AudioEngine;

// The effects that keep delay lines; the others need no storage of their own.
inline constexpr uint32_t kLineEffects = EffectBit(kFxEcho) | EffectBit(kFxReverb) | EffectBit(kFxFlanger) |
                                         EffectBit(kFxChorus) | EffectBit(kFxStutter) | EffectBit(kFxDubEcho);
inline constexpr uint32_t kEveryEffect = (1u << kEffectCount) - 1;

// The lines of some effects at one rate, cleared, waiting to be handed to a unit.
struct EffectLines {
  int32_t rate = 0;
  uint32_t effects = 0;  // the line effects whose storage this holds
  std::vector<float> echo, flanger, chorus, stutter, dub;
  std::vector<float> comb[2][4];
  std::vector<float> allPass[2][2];
};

// --- One unit ---
// Sizes the unit for rate as PrepareEffectUnit does, with the lines of only the effects in
// `effects` (others it already holds are kept). Never on the audio thread.
void PrepareEffectUnitFor(EffectUnit& unit, int32_t rate, uint32_t effects);
// The line effects of `effects` whose lines the unit does not hold. Any thread with the unit's lock.
uint32_t MissingEffectLines(const EffectUnit& unit, uint32_t effects);
// Cleared lines of the line effects in `effects` for rate (none for a rate a unit cannot take).
// Allocates: never on the audio thread, never under the engine lock.
EffectLines MakeEffectLines(uint32_t effects, int32_t rate);
// Moves into the unit the lines it lacks that `lines` holds for its prepared rate, and lays them
// out at the rate it runs at; lines for another rate stay in `lines`. Allocates and clears nothing:
// fit for the engine lock. What `lines` keeps (the unit's empty vectors) the caller frees unlocked.
void AdoptEffectLines(EffectUnit& unit, EffectLines& lines);

// --- The engine's units ---
// The effect a deck's colour effect mode (0..5) runs on the filter knob; -1 for the plain filter.
int ColorEffectOf(int32_t colorFx);

inline constexpr int kEngineEffectUnits = 4 * kEngineDecks + 2;  // live and saved decks, master, mic
// The units whose switched-on effects lack their lines, with what each lacks.
struct EffectLineNeeds {
  EffectUnit* unit[kEngineEffectUnits] = {};
  uint32_t effects[kEngineEffectUnits] = {};
  int32_t rate[kEngineEffectUnits] = {};
  int count = 0;
};
// Every unit of the engine (decks, sandbox decks, master, microphone) whose switched-on effects
// (its mask, a deck's colour effect) lack their lines. Caller holds engine.lock.
EffectLineNeeds FindMissingEffectLines(AudioEngine& engine);
// Makes what `needs` lists outside the lock and hands each unit its lines under it. Not on the
// audio thread; caller does not hold engine.lock.
void MakeMissingEffectLines(AudioEngine& engine, const EffectLineNeeds& needs);
// Both: gives every unit the lines of the effects switched on now. Takes the lock.
void PrepareEffectsInUse(AudioEngine& engine);
