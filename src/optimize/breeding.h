// The hill climbing's store and the breeding of its children, which the
// iteration in search.cpp calls. An internal header of the search.
#pragma once

#include <cstdint>
#include <vector>

#include "optimize/optimize.h"

struct ThreadScratch;

// A member's slot field holds this bit and the child's place in
// HillClimbState::bred while the child has no slot.
constexpr std::uint32_t BredMember = 0x80000000u;

// Setup positions of `slot` in the store.
ProbeType* slotSetup(HillClimbState& state, std::uint32_t slot);
// The ChainShares of the setup in `slot`.
ChainShare* slotShares(HillClimbState& state, std::uint32_t slot);
// A free slot, taking a new one from the store when none is free.
std::uint32_t takeSlot(HillClimbState& state);
// Score of the setup in `slot` on `work`'s scorer, its ScoredTotals (and
// ChainShares, where children are scored from parents) written beside it.
float scoreSlot(HillClimbState& state, ThreadScratch& work, std::uint32_t slot);
// Appends fresh random setups with their scores until `population` holds
// `size`: the slots are taken first, then the setups shuffled in order on the
// main thread and scored on the scoring threads.
void fillRandom(HillClimbState& state, std::vector<ScoredSlot>& population, std::size_t size);
// The iteration's children, into state.decoded, state.bred,
// state.bredScores and state.differs (state.bredCount of them, offsprings per
// parent in order): drawn in order on the main thread, scored on the scoring
// threads.
void breedChildren(HillClimbState& state);
// The setup of bred child `n` written into `into` (which may be its parent's
// own).
void rebuildChild(const HillClimbState& state, std::uint32_t n, ProbeType* into);
// The ChainShares of bred child `n` written into those of `slot` (which may
// be its parent's), which holds its setup and ScoredTotals, on `work`'s
// scorer.
void writeChildShares(HillClimbState& state, ThreadScratch& work, std::uint32_t n, std::uint32_t slot);
// The surviving children among state.next take slots, in order, and are
// written there (setup, ScoredTotals, ChainShares) on the scoring threads;
// then the slots of the dropped parents (state.dropped) are free. The last
// surviving child of a dropped parent takes its parent's slot and is rebuilt
// there, in place, after its brothers. REQUIRES: state.next holds the
// survivors, bred children marked with BredMember.
void placeSurvivors(HillClimbState& state);
