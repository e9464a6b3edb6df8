// Scoring a child from its parent: only the sites that a change can reach are
// evaluated, in the parent and in the child, and the totals move by the
// difference (I5).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "yield/fast/parent_cache.h"
#include "yield/fast/settled.h"
#include "yield/fast/whole_score.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fast {

namespace {

// Walks the chain through `site` among the child's sites of `like`, a site
// with a like neighbour, recording its members' step and adding them to
// child.childChains.
template <int FixedWords>
__attribute__((noinline)) void walkLongChildChain(FastScorer& sc, std::int32_t site,
                                                  const std::uint64_t* like) {
    ChildScratch& child = sc.child;
    std::uint64_t* chain = child.chain.data();
    const std::int32_t size = walkChain<FixedWords>(sc, site, like, chain);
    const std::int32_t step = bonusStepOf(size);
    if constexpr (FixedWords > 0)
        for (std::int32_t x = 0; x < FixedWords; ++x) child.childChains[x] |= chain[x];
    forEachMember<FixedWords>(sc, chain, size, [&](std::int32_t member) {
        if constexpr (FixedWords == 0) setBit(child.childChains.data(), member);
        child.step[member] = step;
    });
}

// Records the chain through `site` in the child: its members' step, and
// them in child.childChains. A chain of one takes no walk.
template <int FixedWords>
inline void walkChildChain(FastScorer& sc, std::int32_t site, const ProbeType* offspring) {
    YieldMap& flat = sc.map;
    ChildScratch& child = sc.child;
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    const std::uint64_t* like = child.kindSites.data() + static_cast<std::size_t>(offspring[site]) * words;
    if (alone<FixedWords>(sc, site, like)) {
        setBit(child.childChains.data(), site);
        child.step[site] = 0;
        return;
    }
    walkLongChildChain<FixedWords>(sc, site, like);
}

// Calls visit(site) for every site in `mask` in ascending order while it
// returns true; false when a visit did not. On a map of two words the sites
// come from one loop (the next site from either word chosen without a
// branch), which leaves only its one exit to foresee.
template <int FixedWords, class Visit>
__attribute__((always_inline)) inline bool visitSites(FastScorer& sc, const std::uint64_t* mask,
                                                      Visit visit) {
    YieldMap& flat = sc.map;
    if constexpr (FixedWords == 2) {
        std::uint64_t low = mask[0], high = mask[1];
        while ((low | high) != 0) {
            // All ones once the low word is done (then 0, and left 0 by
            // clearing its lowest bit): the next site from the high word.
            const std::uint64_t inHigh = -std::uint64_t{low == 0};
            const std::uint64_t bits = low | (high & inHigh);
            const std::int32_t site = static_cast<std::int32_t>(inHigh & 64) + __builtin_ctzll(bits);
            high &= high + inHigh;
            low &= low - 1;
            if (!visit(site)) return false;
        }
        return true;
    } else {
        const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
        for (std::int32_t w = 0; w < words; ++w)
            for (std::uint64_t bits = mask[w]; bits != 0; bits &= bits - 1)
                if (!visit(w * 64 + __builtin_ctzll(bits))) return false;
        return true;
    }
}

// The yields of the affected sites before and after, and the totals moved by
// their difference; the parent is held in the cache, its ChainShares are
// `parentShares`, and the child's that differ go to `changes` (`changeCount`
// of them). False when a yield is not settled, so that the child takes the
// full evaluation.
template <int FixedWords>
__attribute__((always_inline)) inline bool moveTotals(FastScorer& sc, const ProbeType* parent,
                                                      const ChainShare* parentShares,
                                                      const ProbeType* offspring, const std::int32_t* changed,
                                                      std::size_t count, std::int64_t* delta,
                                                      ScoredTotals& result, ShareChange* changes,
                                                      std::size_t& changeCount) {
    YieldMap& flat = sc.map;
    ParentCache& parentCache = sc.parent;
    ChildScratch& child = sc.child;
    ChildTables& tables = sc.tables;
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    ParentCache& cache = parentCache;
    std::uint64_t* changedSites = child.changedSites.data();
    std::uint64_t* leftBehind = child.leftBehind.data();
    std::uint64_t* childChains = child.childChains.data();
    std::uint64_t* besideChange = child.besideChange.data();
    std::uint64_t* copies = child.copies.data();
    std::uint64_t* staying = child.staying.data();
    for (std::int32_t x = 0; x < words; ++x)
        changedSites[x] = leftBehind[x] = childChains[x] = besideChange[x] = copies[x] = 0;

    // One pass over the changed sites: their mask; the child's kind masks
    // (the parent's until now), its mining, research and storage sites and
    // the changed sites whose multiplier may change (the probe before or
    // after may lend); the sites beside a change, and those linked to a
    // mining, research or storage probe that left, of its kind (what stays
    // of its chain holds one of them).
    std::uint64_t* kinds = child.kindSites.data();
    std::uint64_t* childChained = child.chained.data();
    std::uint64_t* mayLend = child.mayLend.data();
    std::uint64_t* nearBooster = child.nearBooster.data();
    for (std::int32_t x = 0; x < words; ++x) {
        childChained[x] = cache.chained[x];
        mayLend[x] = nearBooster[x] = 0;
    }
    for (std::size_t k = 0; k < count; ++k) {
        const std::int32_t c = changed[k];
        const ProbeType now = offspring[c];
        const std::int32_t w = c >> 6;
        const std::uint64_t bit = std::uint64_t{1} << (c & 63);
        changedSites[w] |= bit;
        clearBit(kinds + static_cast<std::size_t>(parent[c]) * words, c);
        setBit(kinds + static_cast<std::size_t>(now) * words, c);
        childChained[w] = (childChained[w] & ~bit) | (ChildKind.chained[now] & bit);
        mayLend[w] |= (cache.lenders[w] | ChildKind.lends[now]) & bit;
        const ProbeType was = parent[c];
        const std::uint64_t boosts = ChildKind.boosts[was] | ChildKind.boosts[now];
        const std::uint64_t* like = cache.kindSites.data() + static_cast<std::size_t>(was) * words;
        const std::uint64_t chainedWas = ChildKind.chained[was];
        // One walk for both: the linked sites are the touching ones but the
        // site itself, a changed site, which `through` and `copying` leave out.
        forNeighbourWords<FixedWords, Around::Touching>(flat, c, [&](std::int32_t x, std::uint64_t around) {
            copies[x] |= around;
            nearBooster[x] |= around & boosts;
            leftBehind[x] |= around & like[x] & chainedWas;
        });
    }
    // The child's chains through the changed sites and through what stays
    // of the parent's chains through them (every other chain is the
    // parent's), in one loop: a site that an earlier walk reached is skipped.
    std::uint64_t chainedChanges[FixedWords > 0 ? FixedWords : 1];
    std::uint64_t* through = FixedWords > 0 ? chainedChanges : staying;  // staying is formed later
    for (std::int32_t x = 0; x < words; ++x)
        through[x] = (changedSites[x] & childChained[x]) | (leftBehind[x] & ~changedSites[x]);
    visitSites<FixedWords>(
        sc, through, [&](std::int32_t c) __attribute__((always_inline)) {
            if (!hasBit(childChains, c)) walkChildChain<FixedWords>(sc, c, offspring);
            return true;
        });
    // Multipliers that change: of the changed sites and of the unchanged
    // duplicators beside a changed booster. The unchanged duplicators beside
    // any change copy other factors.
    std::uint64_t* lending = child.lending.data();
    const std::uint64_t* duplicators = kinds + static_cast<std::size_t>(Duplicator) * words;
    for (std::int32_t x = 0; x < words; ++x) {
        lending[x] = cache.lending[x];
        copies[x] &= duplicators[x] & ~changedSites[x];
        mayLend[x] |= copies[x] & nearBooster[x];
    }
    // Without a branch on the kind or on the outcome (they come unforeseen):
    // what a duplicator would lend is formed for every kind, and a multiplier
    // that stays is written back as it was.
    std::int32_t* lenders = child.lenders.data();
    std::size_t lenderCount = 0;
    auto lend = [&](std::int32_t site) __attribute__((always_inline)) {
        const ProbeType type = offspring[site];
        const std::uint64_t isDuplicator = -std::uint64_t{type == Duplicator};
        const std::uint64_t m = (bitsOf(Kinds.boost[type]) & ~isDuplicator) |
                                (bitsOf(duplicatorMultiplier(sc, site, offspring)) & isDuplicator);
        const double was = cache.multiplier[site];
        const std::uint64_t moves = -std::uint64_t{doubleOf(m) != was};
        lenders[lenderCount] = site;
        lenderCount += moves & 1;
        cache.childMultiplier[site] = doubleOf((m & moves) | (bitsOf(was) & ~moves));
        const std::uint64_t bit = (std::uint64_t{1} << (site & 63)) & moves;
        const std::uint64_t lends = -std::uint64_t{doubleOf(m) != 1.0};
        lending[site >> 6] = (lending[site >> 6] & ~bit) | (bit & lends);
        forNeighbourWords<FixedWords, Around::Touching>(
            flat, site, [&](std::int32_t x, std::uint64_t around) { besideChange[x] |= around & moves; });
        return true;
    };
    visitSites<FixedWords>(sc, mayLend, lend);
    child.lenderCount = lenderCount;
    // Unchanged sites whose yields may differ: mining, research and storage
    // probes in a chain through a changed site or beside a changed multiplier,
    // and duplicators beside either.
    std::uint64_t* chained = staying;
    std::uint64_t* copying = copies;
    for (std::int32_t x = 0; x < words; ++x) {
        const std::uint64_t others = kinds[static_cast<std::size_t>(Basic) * words + x] |
                                     kinds[static_cast<std::size_t>(Booster1) * words + x] |
                                     kinds[static_cast<std::size_t>(Booster2) * words + x] | duplicators[x];
        chained[x] = (childChains[x] | besideChange[x]) & ~changedSites[x] & ~others;
        copying[x] = (copies[x] | (besideChange[x] & duplicators[x])) & ~changedSites[x];
    }
    // A parent with critical yields not settled: every site whose yields may
    // differ lies after them, so that their running totals stay.
    if (result.unsettled >= 0)
        for (std::int32_t x = 0; x <= result.unsettled >> 6; ++x) {
            const std::uint64_t reached = changedSites[x] | chained[x] | copying[x];
            if (reached != 0) {
                if (x * 64 + __builtin_ctzll(reached) <= result.unsettled) return false;
                break;
            }
        }

    const double* parentMultiplier = cache.multiplier.data();
    const double* childMultiplier = cache.childMultiplier.data();
    const std::uint64_t* parentLending = cache.lending.data();
    auto parentProductOf = [&](std::int32_t y) __attribute__((always_inline)) {
        return parentLentTo<FixedWords>(sc, y) ? rowProduct(sc, y, parentMultiplier) : 1.0;
    };
    auto childProductOf = [&](std::int32_t y) __attribute__((always_inline)) {
        return childLentTo<FixedWords>(sc, y, besideChange) ? rowProduct(sc, y, childMultiplier) : 1.0;
    };
    // The child's step of a chained site whose step in the parent is
    // `stepBefore`.
    auto stepAfter = [&](std::int32_t y, std::int32_t stepBefore) __attribute__((always_inline)) {
        return hasBit(childChains, y) ? child.step[y] : stepBefore;  // else a chain no change touches
    };
    std::int32_t ignoredSite = -1, ignoredMargin = 0;
    // Contribution of `yield` to total `kind` at site y: in the parent, or in
    // the child, where what settles it is recorded.
    auto partBefore = [&](int kind, std::int32_t y, double yield, std::int64_t& part)
        __attribute__((always_inline)) {
        std::int32_t whole;
        if (plainYield(yield, whole)) {
            part = whole;
            return true;
        }
        return settledIn(sc, kind, y, yield, parent, part, ignoredSite, ignoredMargin);
    };
    auto partAfter = [&](int kind, std::int32_t y, double yield, std::int64_t& part)
        __attribute__((always_inline)) {
        std::int32_t whole;
        if (plainYield(yield, whole)) {
            part = whole;
            return true;
        }
        return settledIn(sc, kind, y, yield, offspring, part, result.leaning[kind], result.margin[kind]);
    };

    // The parts of the three yields of site y holding `type` under `product`
    // and `step` (which only mining, research and storage probes use), formed
    // without a branch on the kind, from the tables where the product is 1.0;
    // false when one is not plain nor settled in every setup (and for D).
    const std::int32_t n = flat.sites;
    const double* chainValue = flat.chainValue.data();
    const std::int32_t* chainPart = tables.chainPart.data();
    // The part of the chained yield of site y holding `type` toward its own
    // total (Unsettled where that takes the yield itself).
    auto chainedPart = [&](std::int32_t y, ProbeType type, bool lent, double product, std::int32_t step)
                           __attribute__((always_inline))
                               ->std::int64_t {
        return chainedPartOf<FixedWords>(sc, y, type, lent, product, step, chainPart);
    };
    // The parts add up in registers: the parts of an entry go straight into
    // the sums, and only the yields taken one by one pass through memory (a
    // vector load of parts stored one by one would wait for the stores).
    struct Parts {
        std::int64_t production, revenue, storage;
    };
    // Adds the parts from one entry of the combined table to `sum`, but for
    // a mining, research or storage probe beside a lender of `lendingSites`,
    // whose chained yield is formed; `own` is set to the part of the chained
    // yield (0 for the kinds without one). When false (nothing added),
    // `product` is set to the product (1.0 where no neighbour lends) for the
    // yields themselves.
    const ChildTables::Entry* unlent = tables.unlent.data();
    const std::size_t unlentRows = tables.fixed.size();
    auto plainParts = [&](std::int32_t y, ProbeType type, const std::uint64_t* lendingSites,
                          const double* multiplier, std::int32_t step, Parts& sum, double& product,
                          std::int32_t& own) __attribute__((always_inline)) {
        const std::size_t row = tableRowOf<FixedWords>(flat, y) * ProbeKinds + type;
        // One test for both: a chained kind, and a neighbour that lends (on
        // maps of any width from the cache's sites beside a lender, for the
        // parent's lending sites or the child's, I14).
        std::uint64_t lenders = 0;
        if constexpr (FixedWords == 0)
            lenders = -std::uint64_t{lendingSites == parentLending ? parentLentTo<FixedWords>(sc, y)
                                                                   : childLentTo<FixedWords>(sc, y, besideChange)};
        else
            forNeighbourWords<FixedWords, Around::Touching>(
                flat, y, [&](std::int32_t x, std::uint64_t around) { lenders |= around & lendingSites[x]; });
        if ((lenders & ChildKind.chained[type]) == 0) {
            const ChildTables::Entry& entry = unlent[static_cast<std::size_t>(step) * unlentRows + row];
            if (entry.own < 0) {
                if constexpr (FixedWords == 0)
                    product = lenders != 0 ? rowProduct(sc, y, multiplier) : 1.0;
                else
                    product = cachedProduct<FixedWords>(sc, y, multiplier, lendingSites);
                return false;
            }
            own = entry.own;
            sum.production += entry.production;
            sum.revenue += entry.revenue;
            sum.storage += entry.storage;
            return true;
        }
        const std::int32_t production = tables.fixed[row].production, revenue = tables.fixed[row].revenue;
        const int total = Kinds.chainedTotal[type];
        product = rowProduct(sc, y, multiplier);
        const double yield = chainedYieldOf(type, product, step, chainValue[total * n + y]);
        std::int32_t whole;
        const std::int64_t bonus = plainYield(yield, whole) ? whole : Unsettled;
        // Unsettled is -1, every part else at least 0.
        if ((production | revenue | bonus) == Unsettled) return false;
        own = static_cast<std::int32_t>(bonus);
        sum.production += production + (bonus & ChildKind.toTotal[ProductionTotal][type]);
        sum.revenue += revenue + (bonus & ChildKind.toTotal[RevenueTotal][type]);
        sum.storage += bonus & ChildKind.toTotal[StorageTotal][type];
        return true;
    };
    // Adds the same from the yields themselves, each settled (false when one
    // is not: nothing added).
    auto settledParts = [&](std::int32_t y, const ProbeType* setup, double product, std::int32_t step,
                            Parts& sum, auto partOf) __attribute__((always_inline)) {
        const SiteYield yields = setup[y] == Duplicator ? paddedDuplicatorYield(sc, y, setup, product)
                                                        : siteYieldWith(
                                                              sc, y, setup, [&] { return product; },
                                                              [&] { return BonusOfStep[step]; });
        Parts parts;
        if (!partOf(ProductionTotal, y, yields.production, parts.production) ||
            !partOf(RevenueTotal, y, yields.revenue, parts.revenue) ||
            !partOf(StorageTotal, y, yields.storage, parts.storage))
            return false;
        sum.production += parts.production;
        sum.revenue += parts.revenue;
        sum.storage += parts.storage;
        return true;
    };
    // The changed sites: another probe, all three yields before and after.
    // Before, the parts of the probe's fixed yields are tabled and that of its
    // chained yield is the parent's share (-1 for a duplicator); where one of
    // them is not settled, the yields themselves are taken. After, the steps
    // of the child's chains are known: every chain through a changed site
    // was walked above (a kind without chains takes step 0).
    const ChildTables::Fixed* fixed = tables.fixed.data();
    std::size_t written = 0;
    Parts before{0, 0, 0}, after{0, 0, 0};
    for (std::size_t k = 0; k < count; ++k) {
        const std::int32_t y = changed[k];
        const ProbeType was = parent[y], now = offspring[y];
        const ChainShare share = parentShares[y];
        const std::int32_t sharedPart = sharePart(share);
        const std::size_t row = tableRowOf<FixedWords>(flat, y) * ProbeKinds + was;
        const std::int32_t production = fixed[row].production, revenue = fixed[row].revenue;
        // Unsettled is -1, every part else at least 0.
        if ((production | revenue | sharedPart) >= 0) {
            before.production += production + (sharedPart & ChildKind.toTotal[ProductionTotal][was]);
            before.revenue += revenue + (sharedPart & ChildKind.toTotal[RevenueTotal][was]);
            before.storage += sharedPart & ChildKind.toTotal[StorageTotal][was];
        } else {
            double productBefore;
            std::int32_t ignored;
            const std::int32_t stepBefore = shareStep(share);
            if (!plainParts(y, was, parentLending, parentMultiplier, stepBefore, before, productBefore,
                            ignored) &&
                !settledParts(y, parent, productBefore, stepBefore, before, partBefore))
                return false;
        }
        const std::int32_t stepNow = child.step[y] & static_cast<std::int32_t>(ChildKind.chained[now]);
        double productAfter;
        std::int32_t own = Unsettled;
        if (!plainParts(y, now, lending, childMultiplier, stepNow, after, productAfter, own) &&
            !settledParts(y, offspring, productAfter, stepNow, after, partAfter))
            return false;
        changes[written++] = ShareChange{y, makeShare(own, stepNow)};
    }
    // The totals move in a local array, which nothing else may alias.
    std::int64_t moves[3] = {after.production - before.production, after.revenue - before.revenue,
                             after.storage - before.storage};
    // Mining, research and storage probes that stay: their own total moves
    // with their product and their chain's step, from the part of the
    // parent's share (its yield itself where that is not settled).
    auto stayingChained = [&](std::int32_t y) __attribute__((always_inline)) {
        const ChainShare share = parentShares[y];
        const std::int32_t stepBefore = shareStep(share), sharedPart = sharePart(share);
        const std::int32_t stepNow = stepAfter(y, stepBefore);
        // Beside no changed multiplier its product stays: with its step,
        // so does its yield.
        const bool productMoves = hasBit(besideChange, y);
        if (!productMoves && stepBefore == stepNow) return true;
        const ProbeType type = offspring[y];
        const int kind = Kinds.chainedTotal[type];
        const bool lentNow = childLentTo<FixedWords>(sc, y, besideChange);
        const double productNow = lentNow ? rowProduct(sc, y, childMultiplier) : 1.0;
        std::int64_t partNow = chainedPart(y, type, lentNow, productNow, stepNow);
        if ((sharedPart | partNow) >= 0) {
            moves[kind] += partNow - sharedPart;
            changes[written++] = ShareChange{y, makeShare(partNow, stepNow)};
            return true;
        }
        const bool lentBefore = parentLentTo<FixedWords>(sc, y);
        const double productBefore = lentBefore ? rowProduct(sc, y, parentMultiplier) : 1.0;
        const double value = chainValue[kind * n + y];
        const double yieldBefore = chainedYieldOf(type, productBefore, stepBefore, value);
        const double yieldNow = chainedYieldOf(type, productNow, stepNow, value);
        std::int64_t partWas = sharedPart;
        if (yieldBefore != yieldNow) {
            if ((partWas < 0 && !partBefore(kind, y, yieldBefore, partWas)) ||
                (partNow < 0 && !partAfter(kind, y, yieldNow, partNow)))
                return false;
            moves[kind] += partNow - partWas;
        } else {
            partNow = partWas;  // the same yield adds the same
        }
        changes[written++] = ShareChange{y, makeShare(partNow, stepNow)};
        return true;
    };
    if (!visitSites<FixedWords>(sc, chained, stayingChained)) return false;
    // Duplicators that stay: their copies or their product may change.
    auto stayingCopies = [&](std::int32_t y) __attribute__((always_inline)) {
        const double before = parentProductOf(y);
        const SiteYield was = paddedDuplicatorYield(sc, y, parent, before);
        const SiteYield now =
            paddedDuplicatorYield(sc, y, offspring, hasBit(besideChange, y) ? childProductOf(y) : before);
        const double yieldsBefore[3] = {was.production, was.revenue, was.storage};
        const double yieldsNow[3] = {now.production, now.revenue, now.storage};
        for (int kind = 0; kind < 3; ++kind) {
            if (yieldsBefore[kind] == yieldsNow[kind]) continue;
            std::int64_t partWas, partNow;
            if (!partBefore(kind, y, yieldsBefore[kind], partWas) ||
                !partAfter(kind, y, yieldsNow[kind], partNow))
                return false;
            moves[kind] += partNow - partWas;
        }
        return true;
    };
    if (!visitSites<FixedWords>(sc, copying, stayingCopies)) return false;
    for (int kind = 0; kind < 3; ++kind) delta[kind] = moves[kind];
    changeCount = written;
    return true;
}

// Settles again the critical yields of the totals in `recheck` (a bit per
// total) on the child's sites up to `through`, where the parent's lean on the
// probes before them: each is settled for every setup or by what the child's
// probes before it are sure to add, and `result` takes their leaning site and
// margin. Called while the cache holds the child's multipliers and chains;
// the sites up to result.unsettled see the parent's running totals (no change
// lies before them). False when one is not settled (I13).
template <int FixedWords>
__attribute__((noinline)) bool settleLeaning(FastScorer& sc, const ChainShare* parentShares,
                                             const ProbeType* offspring, unsigned recheck,
                                             std::int32_t through, ScoredTotals& result) {
    ChildBounds& bounds = sc.bounds;
    ChildScratch& child = sc.child;
    const double* childMultiplier = sc.parent.childMultiplier.data();
    const std::uint64_t* besideChange = child.besideChange.data();
    const std::uint64_t* childChains = child.childChains.data();
    const std::int32_t* least[3] = {bounds.least[0].data(), bounds.least[1].data(), bounds.least[2].data()};
    std::int64_t sure[3] = {bounds.lowerTotal[0][0], bounds.lowerTotal[1][0], bounds.lowerTotal[2][0]};
    for (std::int32_t y = 0; y <= through; ++y) {
        const ProbeType type = offspring[y];
        if (y > result.unsettled) {
            const double product =
                childLentTo<FixedWords>(sc, y, besideChange) ? rowProduct(sc, y, childMultiplier) : 1.0;
            const std::int32_t step = hasBit(childChains, y) ? child.step[y] : shareStep(parentShares[y]);
            const SiteYield yields =
                type == Duplicator ? paddedDuplicatorYield(sc, y, offspring, product)
                                   : siteYieldWith(
                                         sc, y, offspring, [&] { return product; },
                                         [&] { return BonusOfStep[step]; });
            const double of[3] = {yields.production, yields.revenue, yields.storage};
            for (int kind = 0; kind < 3; ++kind) {
                std::int64_t part;
                std::int32_t whole;
                if (!(recheck >> kind & 1u) || plainYield(of[kind], whole) ||
                    settledPart(sc, kind, y, of[kind], part))
                    continue;
                const std::int64_t low = std::max(sure[kind], bounds.lowerTotal[kind][y]);
                if (!settledAbove(sc, kind, y, of[kind], low, part, result.leaning[kind], result.margin[kind]))
                    return false;
            }
        }
        for (int kind = 0; kind < 3; ++kind) sure[kind] += least[kind][y * ProbeKinds + type];
    }
    return true;
}

template <int FixedWords>
__attribute__((always_inline)) inline bool moveTotalsFrom(
    FastScorer& sc, const ProbeType* parent, std::uint64_t serial, const ChainShare* parentShares,
    const ProbeType* offspring, const std::int32_t* changed, std::size_t count, unsigned recheck,
    std::int32_t through, std::int64_t* delta, ScoredTotals& result, ShareChange* changes,
    std::size_t& changeCount) {
    YieldMap& flat = sc.map;
    ParentCache& parentCache = sc.parent;
    ChildScratch& child = sc.child;
    if (serial == 0 || serial != parentCache.held) {
        // A new parent: its shares are read at every changed site, each site
        // of its children a line that the last parent's left cold; they come
        // in while its kind masks are formed.
        for (std::int32_t i = 0; i < flat.sites; i += 64 / sizeof(ChainShare))
            __builtin_prefetch(parentShares + i);
        buildParent<FixedWords>(sc, parent, serial);
    }
    bool settled = moveTotals<FixedWords>(sc, parent, parentShares, offspring, changed, count, delta, result,
                                          changes, changeCount);
    if (settled && recheck != 0)
        settled = settleLeaning<FixedWords>(sc, parentShares, offspring, recheck, through, result);
    // The cache holds the parent's multipliers again, and the child's kind
    // masks are the parent's: on maps of one or two words all of them are
    // copied back (fewer words than two per change), else the words that a
    // change touched.
    for (std::size_t k = 0; k < child.lenderCount; ++k) {
        const std::int32_t m = child.lenders[k];
        parentCache.childMultiplier[m] = parentCache.multiplier[m];
    }
    child.lenderCount = 0;
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    std::uint64_t* kinds = child.kindSites.data();
    const std::uint64_t* parentKinds = parentCache.kindSites.data();
#if defined(__SSE2__)
    if (FixedWords == 1 || FixedWords == 2) {
        // Two words at a time (a library copy would take a string move).
        constexpr std::int32_t Count = ProbeKinds * (FixedWords > 0 ? FixedWords : 1);
#pragma GCC unroll 32
        for (std::int32_t x = 0; x + 2 <= Count; x += 2)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(kinds + x),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(parentKinds + x)));
        if (Count % 2 != 0) kinds[Count - 1] = parentKinds[Count - 1];
        return settled;
    }
#endif
    for (std::size_t k = 0; k < count; ++k) {
        const std::int32_t c = changed[k];
        const std::size_t now = static_cast<std::size_t>(offspring[c]) * words + (c >> 6);
        const std::size_t was = static_cast<std::size_t>(parent[c]) * words + (c >> 6);
        kinds[now] = parentKinds[now];
        kinds[was] = parentKinds[was];
    }
    return settled;
}

// moveTotalsFrom as a call of its own, for the maps of other sizes than the
// example's (the hot one is inlined into childScored).
template <int FixedWords>
__attribute__((noinline)) bool moveTotalsApart(FastScorer& sc, const ProbeType* parent, std::uint64_t serial,
                                               const ChainShare* parentShares, const ProbeType* offspring,
                                               const std::int32_t* changed, std::size_t count,
                                               unsigned recheck, std::int32_t through, std::int64_t* delta,
                                               ScoredTotals& result, ShareChange* changes,
                                               std::size_t& changeCount) {
    return moveTotalsFrom<FixedWords>(sc, parent, serial, parentShares, offspring, changed, count, recheck,
                                      through, delta, result, changes, changeCount);
}

// The most that the sure running total of total `kind` before a site up to
// `leaning` falls from parent to child: the largest sum of the changes of
// what the changed sites before it are sure to add (least), in site order,
// a rise making up for a fall before it. Every critical yield that leans on
// the probes before it lies at or before `leaning`, and the sure total there
// falls by the sum of the changes before it, at most this.
__attribute__((noinline)) std::int64_t largestFall(FastScorer& sc, int kind, std::int32_t leaning,
                                                   const ProbeType* parent, const ProbeType* offspring,
                                                   const std::int32_t* changed, std::size_t count) {
    const std::int32_t* least = sc.bounds.least[kind].data();
    std::pair<std::int32_t, std::int32_t>* falls = sc.child.falls.data();
    std::size_t listed = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::int32_t c = changed[k];
        if (c < leaning)
            falls[listed++] = {c, least[c * ProbeKinds + parent[c]] - least[c * ProbeKinds + offspring[c]]};
    }
    std::sort(falls, falls + listed);
    std::int64_t sum = 0, largest = 0;
    for (std::size_t k = 0; k < listed; ++k) {
        sum += falls[k].second;
        largest = std::max(largest, sum);
    }
    return largest;
}

// The totals of `offspring` from its parent's into `result` (not
// parentTotals itself), but for the serial; the changes of its ChainShares
// into `changes`. Returns their count, -1 after the full evaluation.
std::int32_t childScored(FastScorer& sc, const ProbeType* parent, const ScoredTotals& parentTotals,
                         const ChainShare* parentShares, const ProbeType* offspring,
                         const std::int32_t* changed, std::size_t count, ScoredTotals& result,
                         ShareChange* changes) {
    YieldMap& flat = sc.map;
    ChildBounds& bounds = sc.bounds;
    if (!parentTotals.exact || !bounds.usable) {
        result = fullScored(sc, offspring);
        return -1;
    }
    const std::int32_t unsettled = parentTotals.unsettled;
    for (std::size_t k = 0; k < count && unsettled >= 0; ++k)
        if (changed[k] <= unsettled) {
            result = fullScored(sc, offspring);
            return -1;
        }
    // A critical yield that leans on the probes before it stays settled while
    // the changes before it lower what they are sure to add by no more than
    // the margin; past it, the child settles that total's leaning yields
    // again (settleLeaning, I13).
    result.unsettled = unsettled;  // their yields and running totals stay
    const std::int32_t leaning[3] = {parentTotals.leaning[0], parentTotals.leaning[1],
                                     parentTotals.leaning[2]};
    for (int kind = 0; kind < 3; ++kind) {
        result.leaning[kind] = leaning[kind];
        result.margin[kind] = static_cast<std::int32_t>(ExactLimit);
    }
    unsigned recheck = 0;
    std::int32_t through = -1;
    // All three are -1 where no total leans.
    if ((leaning[0] & leaning[1] & leaning[2]) >= 0)
        for (int kind = 0; kind < 3; ++kind) {
            if (leaning[kind] < 0) continue;
            const std::int32_t* least = bounds.least[kind].data();
            std::int64_t fall = 0;
            for (std::size_t k = 0; k < count; ++k) {
                const std::int32_t c = changed[k];
                if (c < leaning[kind])
                    fall +=
                        std::max(0, least[c * ProbeKinds + parent[c]] - least[c * ProbeKinds + offspring[c]]);
            }
            if (fall > parentTotals.margin[kind])
                fall = largestFall(sc, kind, leaning[kind], parent, offspring, changed, count);
            if (fall > parentTotals.margin[kind]) {
                recheck |= 1u << kind;
                through = std::max(through, leaning[kind]);
                result.leaning[kind] = -1;
                continue;
            }
            result.margin[kind] = static_cast<std::int32_t>(parentTotals.margin[kind] - fall);
        }
    const std::uint64_t serial = parentTotals.serial;
    const std::int64_t before[3] = {parentTotals.totals.production, parentTotals.totals.revenue,
                                    parentTotals.totals.storage};
    std::int64_t delta[3] = {0, 0, 0};
    bool settled;
    std::size_t changeCount = 0;
    switch (flat.words) {
        case 1:
            settled = moveTotalsApart<1>(sc, parent, serial, parentShares, offspring, changed, count, recheck,
                                         through, delta, result, changes, changeCount);
            break;
        case 2:
            settled = moveTotalsFrom<2>(sc, parent, serial, parentShares, offspring, changed, count, recheck,
                                        through, delta, result, changes, changeCount);
            break;
        case 4:
            settled = moveTotalsApart<4>(sc, parent, serial, parentShares, offspring, changed, count, recheck,
                                         through, delta, result, changes, changeCount);
            break;
        case 8:
            settled = moveTotalsApart<8>(sc, parent, serial, parentShares, offspring, changed, count, recheck,
                                         through, delta, result, changes, changeCount);
            break;
        default:
            settled = moveTotalsApart<0>(sc, parent, serial, parentShares, offspring, changed, count, recheck,
                                         through, delta, result, changes, changeCount);
            break;
    }
    const std::int64_t totals[3] = {before[ProductionTotal] + delta[ProductionTotal],
                                    before[RevenueTotal] + delta[RevenueTotal],
                                    before[StorageTotal] + delta[StorageTotal]};
    if (!settled || totals[0] > ExactLimit || totals[1] > ExactLimit || totals[2] > ExactLimit) {
        result = fullScored(sc, offspring);
        return -1;
    }
    result.exact = true;
    result.totals.production = static_cast<std::int32_t>(totals[ProductionTotal]);
    result.totals.revenue = static_cast<std::int32_t>(totals[RevenueTotal]);
    result.totals.storage = static_cast<std::int32_t>(totals[StorageTotal]);
    return static_cast<std::int32_t>(changeCount);
}

}  // namespace

}  // namespace fast

using namespace fast;

std::int32_t computeChildTotals(FastScorer& sc, const ProbeType* parent, const ScoredTotals& parentTotals,
                                const ChainShare* parentShares, const ProbeType* offspring,
                                const std::int32_t* changed, std::size_t count, ScoredTotals& into,
                                ShareChange* changes) {
    requireChildScoring(sc);
    std::uint64_t& lastSerial = sc.lastSerial;
    const std::int32_t written =
        childScored(sc, parent, parentTotals, parentShares, offspring, changed, count, into, changes);
    into.serial = ++lastSerial;
    return written;
}
