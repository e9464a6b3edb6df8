// When a critical yield adds the same in every arrangement of the probes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "yield/fast/site_yield.h"

namespace fast {

// Helpers of the scorer's own sources: each keeps its own copy, so that
// every call is inlined or not as the compiler sees fit in that source.
namespace {

// Settled contributions (I4, I5). The running total before a site only grows
// from site to site while no yield is negative. A critical yield y (whole part
// w) adds w + 1 to a running total T when T + y rounds up to T + w + 1, and w
// otherwise; with T whole and below 2^31 that depends on T only through the
// binade of T + w + 1, and coarser binades round up more, so it rounds up
// exactly from some T on: at the bounds' total, or not even at the largest
// total below the limit, it is settled.

constexpr std::int64_t ExactLimit = TotalLimit - 1;  // exact totals stay at or below

inline bool roundsUp(std::int64_t total, double yield, std::int32_t whole) {
    return static_cast<double>(total) + yield >= static_cast<double>(total + whole + 1);
}

// The contribution of `yield` at `site` to total `kind` when the running total
// there is at least `low`; false when that does not settle it (or the yield is
// negative, not a number, or too large).
inline bool settledWith(FastScorer& sc, int kind, std::int32_t site, double yield, std::int64_t low,
                        std::int64_t& part) {
    ChildBounds& bounds = sc.bounds;
    std::int32_t whole;
    if (plainYield(yield, whole)) {
        part = whole;
        return true;
    }
    if (!(yield >= 0.0 && yield < WholeLimit) || !bounds.usable) return false;
    whole = static_cast<std::int32_t>(yield);
    const std::int64_t high = std::min(ExactLimit - whole, bounds.upperTotal[kind][site]);
    if (low > high) return false;
    if (roundsUp(low, yield, whole)) {
        part = std::int64_t{whole} + 1;
        return true;
    }
    if (!roundsUp(high, yield, whole)) {
        part = whole;
        return true;
    }
    return false;
}

// The same in every setup of the prepared probes.
inline bool settledPart(FastScorer& sc, int kind, std::int32_t site, double yield, std::int64_t& part) {
    ChildBounds& bounds = sc.bounds;
    return settledWith(sc, kind, site, yield, bounds.usable ? bounds.lowerTotal[kind][site] : 0, part);
}

// The running total that `site` is sure to see from the probes before it in
// `setup`.
std::int64_t leastBefore(FastScorer& sc, int kind, std::int32_t site, const ProbeType* setup) {
    ChildBounds& bounds = sc.bounds;
    const std::int32_t* least = bounds.least[kind].data();
    std::int64_t total = bounds.lowerTotal[kind][0];  // the total's start
    for (std::int32_t i = 0; i < site; ++i) total += least[i * ProbeKinds + setup[i]];
    return std::max(total, bounds.lowerTotal[kind][site]);
}

// The contribution of `yield` at `site` when the probes before it are sure
// to bring the running total to `low` (at least the bound), a yield that no
// bound settles for every setup: settled by those probes (it then rounds up;
// `leaning` becomes at least the site and `margin` at most the fall of `low`
// it allows), or false.
inline bool settledAbove(FastScorer& sc, int kind, std::int32_t site, double yield, std::int64_t low,
                         std::int64_t& part, std::int32_t& leaning, std::int32_t& margin) {
    ChildBounds& bounds = sc.bounds;
    if (!settledWith(sc, kind, site, yield, low, part)) return false;
    // The least running total at which it rounds up (no smaller one lies
    // below the bound for every setup, where it does not).
    const std::int32_t whole = static_cast<std::int32_t>(yield);
    std::int64_t from = bounds.lowerTotal[kind][site], to = low;
    while (from < to) {
        const std::int64_t middle = from + (to - from) / 2;
        if (roundsUp(middle, yield, whole))
            to = middle;
        else
            from = middle + 1;
    }
    leaning = std::max(leaning, site);
    margin = static_cast<std::int32_t>(std::min<std::int64_t>(margin, low - to));
    return true;
}

// The contribution of `yield` at `site` in `setup`: settled for every setup,
// or else by the probes before it there (settledAbove).
[[maybe_unused]] __attribute__((noinline)) bool settledIn(FastScorer& sc, int kind, std::int32_t site,
                                                          double yield, const ProbeType* setup,
                                                          std::int64_t& part, std::int32_t& leaning,
                                                          std::int32_t& margin) {
    if (settledPart(sc, kind, site, yield, part)) return true;
    if (!sc.bounds.usable) return false;
    return settledAbove(sc, kind, site, yield, leastBefore(sc, kind, site, setup), part, leaning, margin);
}

}  // namespace

}  // namespace fast
