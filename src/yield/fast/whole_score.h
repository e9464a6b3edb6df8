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

// The whole-setup score (with what its children need where `scored` is given).
Totals fullTotals(FastScorer& sc, const ProbeType* s, ScoredTotals* scored);

// Writes the ChainShares of setup `s` into scratch.shares from an evaluation.
template <int FixedWords>
void writeEvaluatedShares(FastScorer& sc, const ProbeType* s, const std::uint64_t* chained, const std::uint64_t* lent,
                          const double* multiplier, const std::uint8_t* bonusStep);

// Helpers of the scorer's own sources: each keeps its own copy, so that
// every call is inlined or not as the compiler sees fit in that source.
namespace {

// With the ChainShares into `shares` when exact and `shares` is given.
inline ScoredTotals fullScored(FastScorer& sc, const ProbeType* s, ChainShare* shares = nullptr) {
    Scratch& scratch = sc.scratch;
    ScoredTotals scored;
    scratch.shares = shares;
    scored.totals = fullTotals(sc, s, &scored);
    scratch.shares = nullptr;
    return scored;
}

}  // namespace

}  // namespace fast
