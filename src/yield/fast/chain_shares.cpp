// The chain shares of a scored setup: what each mining, research and storage
// site adds through its chained yield, and its chain's step (I8).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "yield/fast/parent_cache.h"
#include "yield/fast/settled.h"
#include "yield/fast/whole_score.h"

namespace fast {

namespace {

// The ChainShares of the sites of `setup` into `shares`: 0 for the probes
// without a chained yield, -1 for a duplicator; for the mining, research and
// storage sites of `chained`, the part and step of their chained yield, where
// `lent` holds the sites beside a lender of something other than 1.0,
// `multiplier` the setup's multipliers (1.0 where a site lends nothing) and
// stepOf(y) is the step of the chain through y.
template <int FixedWords, class Step>
void writeShares(FastScorer& sc, const ProbeType* setup, const std::uint64_t* chained,
                 const std::uint64_t* lent, const double* multiplier, Step stepOf, ChainShare* shares) {
    YieldMap& flat = sc.map;
    ParentCache& parentCache = sc.parent;
    ChildTables& tables = sc.tables;
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    for (std::int32_t y = 0; y < flat.sites; ++y)
        shares[y] = makeShare(-std::int64_t{setup[y] == Duplicator}, 0);
    std::int32_t ignoredSite = -1, ignoredMargin = 0;
    auto write = [&](std::int32_t y, bool isLent, double product) {
        const ProbeType type = setup[y];
        const std::int32_t step = stepOf(y);
        std::int64_t part =
            chainedPartOf<FixedWords>(sc, y, type, isLent, product, step, tables.chainPart.data());
        if (part < 0 && !settledIn(sc, Kinds.chainedTotal[type], y, chainedYield(sc, y, type, product, step),
                                   setup, part, ignoredSite, ignoredMargin))
            part = Unsettled;
        shares[y] = makeShare(part, step);
    };
    // Beside no lender the product is 1.0 (a product of 1.0s); the sites of
    // each sort in a loop of their own, without a branch on the sort.
    std::uint64_t localSites[FixedWords > 0 ? FixedWords : 1];
    std::uint64_t* sites = FixedWords > 0 ? localSites : parentCache.shareSites.data();
    for (std::int32_t x = 0; x < words; ++x) sites[x] = chained[x] & ~lent[x];
    forEachSite(sites, words, [&](std::int32_t y) { write(y, false, 1.0); });
    for (std::int32_t x = 0; x < words; ++x) sites[x] = chained[x] & lent[x];
    forEachSite(sites, words, [&](std::int32_t y) { write(y, true, rowProduct(sc, y, multiplier)); });
}

}  // namespace

// Out of line: the evaluation that calls it stays as compact as before.
template <int FixedWords>
__attribute__((noinline)) void writeEvaluatedShares(FastScorer& sc, const ProbeType* s,
                                                    const std::uint64_t* chained, const std::uint64_t* lent,
                                                    const double* multiplier, const std::uint8_t* bonusStep,
                                                    ChainShare* shares) {
    writeShares<FixedWords>(
        sc, s, chained, lent, multiplier, [&](std::int32_t y) { return std::int32_t{bonusStep[y]}; }, shares);
}

template void writeEvaluatedShares<0>(FastScorer&, const ProbeType*, const std::uint64_t*,
                                      const std::uint64_t*, const double*, const std::uint8_t*, ChainShare*);
template void writeEvaluatedShares<1>(FastScorer&, const ProbeType*, const std::uint64_t*,
                                      const std::uint64_t*, const double*, const std::uint8_t*, ChainShare*);
template void writeEvaluatedShares<2>(FastScorer&, const ProbeType*, const std::uint64_t*,
                                      const std::uint64_t*, const double*, const std::uint8_t*, ChainShare*);
template void writeEvaluatedShares<4>(FastScorer&, const ProbeType*, const std::uint64_t*,
                                      const std::uint64_t*, const double*, const std::uint8_t*, ChainShare*);
template void writeEvaluatedShares<8>(FastScorer&, const ProbeType*, const std::uint64_t*,
                                      const std::uint64_t*, const double*, const std::uint8_t*, ChainShare*);

namespace {

// The ChainShares of `setup`, held in the cache as a parent, as the child
// scoring would form its parts and steps.
template <int FixedWords>
void chainSharesOf(FastScorer& sc, const ProbeType* setup, std::uint64_t serial, ChainShare* shares) {
    YieldMap& flat = sc.map;
    ParentCache& parentCache = sc.parent;
    holdParent<FixedWords>(sc, setup, serial);
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    // The sites beside a lender: on maps of any width the cache holds them.
    std::uint64_t localLent[FixedWords > 0 ? FixedWords : 1];
    const std::uint64_t* lent = parentCache.lent.data();
    if constexpr (FixedWords > 0) {
        for (std::int32_t x = 0; x < words; ++x) localLent[x] = 0;
        forEachSite(parentCache.lending.data(), words, [&](std::int32_t i) {
            forNeighbourWords<FixedWords, Around::Touching>(
                flat, i, [&](std::int32_t x, std::uint64_t around) { localLent[x] |= around; });
        });
        lent = localLent;
    }
    writeShares<FixedWords>(
        sc, setup, parentCache.chained.data(), lent, parentCache.multiplier.data(),
        [&](std::int32_t y) { return parentStep<FixedWords>(sc, y); }, shares);
}

}  // namespace

}  // namespace fast

using namespace fast;

void computeChainShares(FastScorer& sc, const ProbeType* setup, const ScoredTotals& scored,
                        ChainShare* shares) {
    requireChildScoring(sc);
    YieldMap& flat = sc.map;
    switch (flat.words) {
        case 1:
            chainSharesOf<1>(sc, setup, scored.serial, shares);
            break;
        case 2:
            chainSharesOf<2>(sc, setup, scored.serial, shares);
            break;
        case 4:
            chainSharesOf<4>(sc, setup, scored.serial, shares);
            break;
        case 8:
            chainSharesOf<8>(sc, setup, scored.serial, shares);
            break;
        default:
            chainSharesOf<0>(sc, setup, scored.serial, shares);
            break;
    }
}
