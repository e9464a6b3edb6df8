// The whole-setup score, for the child scoring that falls back on it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "yield/fast/scorer.h"

namespace fast {

// The whole-setup score (with what its children need where `scored` is given;
// and, where it is exact and `shares` is given, its ChainShares there).
Totals fullTotals(FastScorer& sc, const ProbeType* s, ScoredTotals* scored, ChainShare* shares);

// Writes the ChainShares of setup `s` into `shares` from an evaluation.
template <int FixedWords>
void writeEvaluatedShares(FastScorer& sc, const ProbeType* s, const std::uint64_t* chained,
                          const std::uint64_t* lent, const double* multiplier, const std::uint8_t* bonusStep,
                          ChainShare* shares);

// Helpers of the scorer's own sources: each keeps its own copy, so that
// every call is inlined or not as the compiler sees fit in that source.
namespace {

// With the ChainShares into `shares` when exact and `shares` is given.
inline ScoredTotals fullScored(FastScorer& sc, const ProbeType* s, ChainShare* shares = nullptr) {
    ScoredTotals scored;
    scored.totals = fullTotals(sc, s, &scored, shares);
    return scored;
}

}  // namespace

}  // namespace fast
