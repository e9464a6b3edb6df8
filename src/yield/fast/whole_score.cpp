// The score of a whole setup (docs/fast-scoring.md). The kind masks, the
// sites beside a lender (a booster or duplicator, the only probes whose factor
// may differ from 1.0) and the chains of three or more come first (a
// duplicator beside no booster lends 1.0 and counts as no lender); then one
// pass in site order adds the tabled parts of every site (all three totals in
// one add of packed lanes where the map's parts fit them), those of a chained
// site whose only lender lends a booster's boost under that boost. Only the
// sites whose yields the table does not give are evaluated after it: the
// duplicators, the other chained sites beside a lender, the members of chains
// of three or more, and the sites whose tabled parts are critical. Every yield
// takes the operations of the site operations (I2); plain yields add their
// whole parts and critical ones take the double step in site order (I3). No
// allocation once the scratch has grown to the map.
#include "yield/fast/whole_score.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "yield/fast/settled.h"
#include "yield/fast/simd.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fast {

namespace {

// The three yields of site i, once the multipliers and link bonuses are known.
SiteYield yieldOf(FastScorer& sc, std::int32_t i, const ProbeType* setup) {
    EvalScratch& scratch = sc.scratch;
    return siteYieldWith(
        sc, i, setup, [&] { return neighbourProduct(sc, i); },
        [&] { return BonusOfStep[scratch.bonusStep[i]]; });
}

// The neighbour product of site i in the evaluation under way, over its list
// where Lists (the map's rows are long: listProducts), else its row.
template <bool Lists>
inline double evaluatedProduct(FastScorer& sc, std::int32_t i) {
    const double* multiplier = sc.scratch.multiplier.data();
    return Lists ? listProduct(sc, i, multiplier) : rowProduct(sc, i, multiplier);
}

// The totals by the truncating sum in site order.
Totals sequentialTotals(FastScorer& sc, const ProbeType* setup) {
    YieldMap& flat = sc.map;
    Totals totals;
    for (std::int32_t i = 0; i < flat.sites; ++i) {
        const SiteYield y = yieldOf(sc, i, setup);
        totals.production = addYield(totals.production, y.production);
        totals.revenue = addYield(totals.revenue, y.revenue);
        totals.storage = addYield(totals.storage, y.storage);
    }
    return totals;
}

// After a full evaluation: whether every critical yield is settled, or not
// settled but non-negative and below 2^31 (`unsettled` is then the last site
// of one such), and each total (its start, the whole parts `sum` of its plain
// yields and the contributions of its critical ones, at most the whole part
// and one for those not settled) stays at or below the exact limit. A yield
// not settled adds at least what the bounds count for it, so the bounds hold
// for the sites after it; the running totals only grow.
bool settledTotals(FastScorer& sc, const ProbeType* s, const std::int64_t* start, const std::int64_t* sum,
                   std::int32_t* leaning, std::int32_t* margin, std::int32_t& unsettled) {
    EvalScratch& scratch = sc.scratch;
    ChildBounds& bounds = sc.bounds;
    unsettled = -1;
    for (int kind = 0; kind < 3; ++kind) {
        std::int64_t total = start[kind] + sum[kind];
        leaning[kind] = -1;
        margin[kind] = static_cast<std::int32_t>(ExactLimit);
        for (std::int32_t k = 0; k < scratch.criticalCount; ++k) {
            const CriticalYield& entry = scratch.critical[k];
            if (entry.kind != kind) continue;
            std::int64_t part;
            if (!settledIn(sc, kind, entry.site, entry.yield, s, part, leaning[kind], margin[kind])) {
                if (!bounds.usable || !(entry.yield >= 0.0 && entry.yield < WholeLimit)) return false;
                unsettled = std::max(unsettled, entry.site);
                part = static_cast<std::int64_t>(entry.yield) + 1;
            }
            total += part;
        }
        if (total > ExactLimit) return false;
    }
    return true;
}

// Adds the tabled parts of every site to `sum` or, packed, to `packedSum`
// (and writes the sums before each site to scratch.before or packedBefore).
// Each site takes the parts of its state and kind in scratch.entryBytes,
// from its own row of the tables where SiteRows, else from row tableRow[i]
// (whose first entry is rowEntry[i]).
template <bool Packed, bool SiteRows>
inline void addTabledParts(FastScorer& sc, std::int64_t* sum, std::uint64_t& packedSum) {
    YieldMap& flat = sc.map;
    EvalScratch& scratch = sc.scratch;
    constexpr std::int32_t Entries = PartStates * ProbeKinds;
    const std::int32_t n = flat.sites;
    const std::uint8_t* entries = scratch.entryBytes.data();
    const std::uint32_t* rowEntry = flat.rowEntry.data();
    std::int32_t i = 0;
    if (Packed && !SiteRows) {
        // By blocks of 64 sites, whose parts fit the lanes (I11): the packed
        // sums before each site from its block's start, and the whole sums
        // before each block.
        const std::uint64_t* packedParts = flat.packedParts.data();
        std::uint64_t* running = scratch.packedBefore.data();
        RunningParts* blockBefore = scratch.blockBefore.data();
        std::int64_t base[3] = {0, 0, 0};
        for (std::int32_t block = 0; i < n; ++block) {
            blockBefore[block] = {{base[0], base[1], base[2]}};
            std::uint64_t total = 0;
            const std::int32_t end = std::min(n, i + 64);
            // Four sites a step, each at its row's first entry.
            for (; i + 4 <= end; i += 4) {
                const std::uint64_t a = packedParts[rowEntry[i] + entries[i]];
                const std::uint64_t b = packedParts[rowEntry[i + 1] + entries[i + 1]];
                const std::uint64_t c = packedParts[rowEntry[i + 2] + entries[i + 2]];
                const std::uint64_t d = packedParts[rowEntry[i + 3] + entries[i + 3]];
                running[i] = total;
                total += a;
                running[i + 1] = total;
                total += b;
                running[i + 2] = total;
                total += c;
                running[i + 3] = total;
                total += d;
            }
            for (; i < end; ++i) {
                running[i] = total;
                total += packedParts[rowEntry[i] + entries[i]];
            }
            for (int kind = 0; kind < 3; ++kind) base[kind] += laneOf(total, kind);
        }
        for (int kind = 0; kind < 3; ++kind) sum[kind] = base[kind];
        packedSum = 0;
    } else if (Packed) {
        const std::uint64_t* packedParts = flat.packedParts.data();
        std::uint64_t* running = scratch.packedBefore.data();
        std::uint64_t total = 0;
        // Four sites a step, each at its own offset into the table. (The loop
        // of the shared rows above stays apart: one helper for both, inlined,
        // scored the example map 2-4 % slower.)
        for (; i + 4 <= n; i += 4) {
            const std::uint64_t* at = packedParts + static_cast<std::size_t>(i) * Entries;
            const std::uint64_t a = at[entries[i]], b = at[Entries + entries[i + 1]];
            const std::uint64_t c = at[2 * Entries + entries[i + 2]], d = at[3 * Entries + entries[i + 3]];
            running[i] = total;
            total += a;
            running[i + 1] = total;
            total += b;
            running[i + 2] = total;
            total += c;
            running[i + 3] = total;
            total += d;
        }
        for (; i < n; ++i) {
            running[i] = total;
            total += packedParts[static_cast<std::size_t>(i) * Entries + entries[i]];
        }
        packedSum = total;
    } else {
        const SiteParts* parts = flat.parts.data();
        RunningParts* running = scratch.before.data();
        std::int64_t production = 0, revenue = 0, storage = 0;
        for (; i < n; ++i) {
            const SiteParts part = parts[SiteRows ? static_cast<std::size_t>(i) * Entries + entries[i]
                                                  : rowEntry[i] + entries[i]];
            running[i] = {{production, revenue, storage}};
            production += part.total[ProductionTotal];
            revenue += part.total[RevenueTotal];
            storage += part.total[StorageTotal];
        }
        sum[ProductionTotal] = production;
        sum[RevenueTotal] = revenue;
        sum[StorageTotal] = storage;
    }
}

// Marks in `likeMask` (`words` words) the chained sites (`chained`) with a
// neighbour of the same kind, and in `branchingMask` those with
// two or more, from the kind bytes. A chain of three or more sites holds a
// site with two like neighbours (links are counted once per pair of sites).
// SiteWords (at most FixedWords) of the map's words hold its sites.
template <int FixedWords, int SiteWords>
inline void markLikeSites(FastScorer& sc, const std::uint64_t* chained, std::uint64_t* likeMask,
                          std::uint64_t* branchingMask) {
    YieldMap& flat = sc.map;
    EvalScratch& scratch = sc.scratch;
    const std::int32_t words = SiteWords > 0 ? SiteWords : flat.words;
    const std::uint8_t* kindBytes = scratch.kindBytes.data();
    const std::uint64_t* links = flat.offsetLinks.data();
    // Masks of a fixed width are built in locals, which the byte reads
    // cannot alias.
    std::uint64_t localLike[SiteWords > 0 ? SiteWords : 1] = {},
                                                        localBranching[SiteWords > 0 ? SiteWords : 1] = {};
    std::uint64_t* like = FixedWords > 0 ? localLike : likeMask;
    std::uint64_t* branching = FixedWords > 0 ? localBranching : branchingMask;
    // The links at one offset d: compare every site with the site d after it
    // and keep the linked pairs of chained kinds. A site is the lower end of
    // at most one of them and the upper end of at most one.
    // The words past SiteWords hold no links.
    const std::int32_t skippedWords = (FixedWords > 0 ? FixedWords : flat.words) - words;
    for (const std::int32_t d : flat.offsets) {
        std::uint64_t carry = 0;
        for (std::int32_t x = 0; x < words; ++x, ++links) {
            std::uint64_t equal = 0;
            for (std::int32_t q = 0; q < 4; ++q) {
                const std::uint8_t* at = kindBytes + 64 * x + 16 * q;
                equal |= std::uint64_t{equalBytes16(at, at + d)} << (16 * q);
            }
            const std::uint64_t lower = equal & *links & chained[x];
            const std::uint64_t upper = (lower << d) | carry;
            carry = lower >> (64 - d);
            branching[x] |= (like[x] & lower) | ((like[x] | lower) & upper);
            like[x] |= lower | upper;
        }
        links += skippedWords;
    }
    if (FixedWords > 0)
        for (std::int32_t x = 0; x < words; ++x) {
            likeMask[x] = like[x];
            branchingMask[x] = branching[x];
        }
    // The other links: first which of them join like chained probes, a bit
    // per link (few do), then those marked.
    const std::size_t others = flat.otherLinks.size();
    const std::pair<std::int32_t, std::int32_t>* other = flat.otherLinks.data();
    for (std::size_t k0 = 0; k0 < others; k0 += 64) {
        const std::size_t count = std::min<std::size_t>(others - k0, 64);
        std::uint64_t same = 0;
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint8_t a = kindBytes[other[k0 + k].first], b = kindBytes[other[k0 + k].second];
            same |= static_cast<std::uint64_t>((a == b) & Kinds.chained[a]) << k;
        }
        for (; same != 0; same &= same - 1) {
            const auto& [a, b] = other[k0 + __builtin_ctzll(same)];
            branchingMask[a >> 6] |= likeMask[a >> 6] & std::uint64_t{1} << (a & 63);
            likeMask[a >> 6] |= std::uint64_t{1} << (a & 63);
            branchingMask[b >> 6] |= likeMask[b >> 6] & std::uint64_t{1} << (b & 63);
            likeMask[b >> 6] |= std::uint64_t{1} << (b & 63);
        }
    }
}

// The chain of like probes through `start` (a site of `like`, which holds
// every chained site with a like neighbour) into `chain` (`frontier` is
// scratch of the same width); returns its size. A like neighbour of a chain's
// site is in `like`, so only those are compared by kind.
template <int FixedWords, int SiteWords>
inline std::int32_t walkLikeChain(FastScorer& sc, std::int32_t start, const std::uint64_t* like,
                                  std::uint64_t* chain, std::uint64_t* frontier) {
    YieldMap& flat = sc.map;
    EvalScratch& scratch = sc.scratch;
    const std::int32_t words = SiteWords > 0 ? SiteWords : flat.words;
    const std::uint8_t* kindBytes = scratch.kindBytes.data();
    const std::uint8_t kind = kindBytes[start];
    for (std::int32_t x = 0; x < words; ++x) chain[x] = frontier[x] = 0;
    setBit(chain, start);
    setBit(frontier, start);
    std::int32_t size = 1;
    for (;;) {
        std::int32_t x = 0;
        while (x < words && frontier[x] == 0) ++x;
        if (x == words) break;
        const std::int32_t v = x * 64 + __builtin_ctzll(frontier[x]);
        frontier[x] &= frontier[x] - 1;
        forNeighbourWords<FixedWords, Around::Linked, SiteWords>(
            flat, v, [&](std::int32_t y, std::uint64_t next) {
                for (std::uint64_t bits = next & like[y] & ~chain[y]; bits != 0; bits &= bits - 1) {
                    const std::int32_t j = __builtin_ctzll(bits);
                    if (kindBytes[y * 64 + j] != kind) continue;
                    chain[y] |= std::uint64_t{1} << j;
                    frontier[y] |= std::uint64_t{1} << j;
                    ++size;
                }
            });
    }
    return size;
}

// writeEvaluatedShares with masks of SiteWords words, widened to the map's
// FixedWords where they are fewer.
template <int FixedWords, int SiteWords>
inline void writeShares(FastScorer& sc, const ProbeType* s, const std::uint64_t* chained,
                        const std::uint64_t* lent, const double* multiplier, const std::uint8_t* bonusStep,
                        ChainShare* shares) {
    if constexpr (SiteWords == FixedWords) {
        writeEvaluatedShares<FixedWords>(sc, s, chained, lent, multiplier, bonusStep, shares);
    } else {
        std::uint64_t wideChained[FixedWords] = {}, wideLent[FixedWords] = {};
        std::copy(chained, chained + SiteWords, wideChained);
        std::copy(lent, lent + SiteWords, wideLent);
        writeEvaluatedShares<FixedWords>(sc, s, wideChained, wideLent, multiplier, bonusStep, shares);
    }
}

// The fast evaluation for masks of FixedWords words (0: as many as the map
// needs), of which the first SiteWords hold the map's sites: the masks of
// the evaluation have SiteWords words. SiteRows: the tables have a row for
// every site; Lists: the products and a duplicator's copies over the
// neighbour lists. Where `shares` is given, an exact evaluation (`scored`
// given) also writes the ChainShares of the setup there.
template <int FixedWords, bool Packed, int SiteWords, bool SiteRows, bool Lists>
Totals fastTotals(FastScorer& sc, const ProbeType* s, ScoredTotals* scored, ChainShare* shares) {
    static_assert(SiteWords <= FixedWords && (SiteWords > 0) == (FixedWords > 0), "sites within the words");
    YieldMap& flat = sc.map;
    EvalScratch& scratch = sc.scratch;
    const std::int32_t n = flat.sites;
    const std::int32_t words = SiteWords > 0 ? SiteWords : flat.words;
    double* multiplier = scratch.multiplier.data();
    std::uint8_t* bonusStep = scratch.bonusStep.data();
    std::uint64_t localMasks[SiteWords > 0 ? MaskSlots * SiteWords : 1];
    std::uint64_t* masks = FixedWords > 0 ? localMasks : scratch.masks.data();
    const auto maskAt = [&](int slot) { return masks + static_cast<std::size_t>(slot) * words; };
    std::uint64_t* criticalParts = maskAt(CriticalSlot);
    std::uint64_t* lending = maskAt(LendingSlot);
    std::uint64_t* duplicators = maskAt(DuplicatorSlot);
    std::uint64_t* chained = maskAt(ChainedSlot);
    std::uint64_t* like = maskAt(LikeSlot);
    std::uint64_t* pending = maskAt(PendingSlot);
    std::uint64_t* chain = maskAt(ChainSlot);
    std::uint64_t* frontier = maskAt(FrontierSlot);
    std::uint64_t* lent = maskAt(LentSlot);
    std::uint64_t* longChains = maskAt(LongSlot);
    std::uint64_t* evaluated = maskAt(EvaluatedSlot);

    // The kinds as bytes; the lending sites, the duplicators and the chained sites.
    packKinds(s, n, scratch.kindBytes.data());
    const auto classify = [&](auto lendingRuns, auto unchainedRuns) {
        for (std::int32_t x = 0; x < words; ++x) {
            std::uint64_t lenders = 0, copying = 0, unchained = 0;
            const ProbeType duplicator = Duplicator;
            for (std::int32_t q = 0; q < 4; ++q) {
                const std::uint8_t* at = scratch.kindBytes.data() + 64 * x + 16 * q;
                lenders |= std::uint64_t{kindRunBits16<lendingRuns()>(at, Kinds.lendingRuns)} << (16 * q);
                copying |= std::uint64_t{kindBits16(at, &duplicator, 1)} << (16 * q);
                unchained |= std::uint64_t{kindRunBits16<unchainedRuns()>(at, Kinds.unchainedRuns)}
                             << (16 * q);
            }
            const std::uint64_t sites = siteMask(sc, x);
            lending[x] = lenders & sites;
            duplicators[x] = copying & sites;
            chained[x] = ~unchained & sites;
        }
    };
    // The catalogue's runs (the boosters and D lend; those and B are
    // unchained) with their numbers fixed, any others counted.
    if (Kinds.lendingRuns.count == 1 && Kinds.unchainedRuns.count == 2)
        classify(std::integral_constant<int, 1>{}, std::integral_constant<int, 2>{});
    else
        classify(std::integral_constant<int, 0>{}, std::integral_constant<int, 0>{});

    // The sites beside a lender whose factor is not 1.0 may have a product
    // other than 1.0; those beside one such lender only, whose factor is the
    // boost of a booster slot, have that boost. A duplicator lends the
    // product of the boosts of its neighbours' kinds (1.0 beside no booster,
    // a booster's boost beside that booster alone).
    std::uint64_t* twice = maskAt(TwiceSlot);
    std::uint64_t* near = maskAt(NearSlot);
    std::uint64_t* single = maskAt(SingleSlot);
    for (std::int32_t x = 0; x < words; ++x) lent[x] = twice[x] = like[x] = pending[x] = longChains[x] = 0;
    for (std::int32_t x = 0; x < (BoosterSlots + 1) * words; ++x) near[x] = 0;
    const auto lendsAround = [&](std::int32_t i, std::int32_t slot, std::uint64_t lends) {
        std::uint64_t* nearSlot = near + static_cast<std::size_t>(slot) * words;
        forNeighbourWords<FixedWords, Around::Touching, SiteWords>(
            flat, i, [&](std::int32_t x, std::uint64_t around) {
                const std::uint64_t reached = around & lends;
                twice[x] |= lent[x] & reached;
                lent[x] |= reached;
                nearSlot[x] |= reached;
            });
    };
    CopiedFactors* copiedBy = scratch.copiedBy.data();
    forEachSite(duplicators, words, [&](std::int32_t i) {
        std::int32_t width = flat.first[i + 1] - flat.first[i];
        const std::int32_t* row = Lists ? flat.adjacent.data() + flat.first[i] : duplicatorRow(sc, i, width);
        double product;
        copiedBy[i] = copiedSumsAndLent(row, width, s, product);
        multiplier[i] = product;  // no multiplier is read before the evaluated loop
        lendsAround(i, slotOfProduct(product), lendsOtherThanOne(product));
    });
    for (std::int32_t x = 0; x < words; ++x) lending[x] &= ~duplicators[x];
    forEachSite(lending, words, [&](std::int32_t i) {
        const std::uint8_t kind = scratch.kindBytes[i];
        multiplier[i] = Kinds.boost[kind];
        lendsAround(i, Kinds.lenderSlot[kind], ~std::uint64_t{0});
    });

    // Chains of three or more earn a link bonus above 1.0: each is walked
    // once from one of its sites with two like neighbours (`pending` holds
    // those of the chains not yet walked).
    markLikeSites<FixedWords, SiteWords>(sc, chained, like, pending);
    if constexpr (FixedWords == 0) {
        // By members and neighbour lists, none of the steps by words.
        std::int32_t* members = scratch.members.data();
        const std::uint8_t* kindBytes = scratch.kindBytes.data();
        for (std::int32_t x = 0; x < words; ++x) chain[x] = 0;
        for (std::int32_t x = 0; x < words; ++x)
            while (pending[x] != 0) {
                const std::int32_t start = x * 64 + __builtin_ctzll(pending[x]);
                const std::uint8_t kind = kindBytes[start];
                const std::int32_t size = walkMembers(flat, start, chain, members, [&](std::int32_t j) {
                    return hasBit(like, j) && kindBytes[j] == kind;
                });
                const std::uint8_t step = bonusStepOf(size);
                for (std::int32_t k = 0; k < size; ++k) {
                    const std::int32_t site = members[k];
                    clearBit(pending, site);
                    setBit(longChains, site);
                    bonusStep[site] = step;
                }
            }
    } else
        for (std::int32_t x = 0; x < words; ++x)
            while (pending[x] != 0) {
                const std::int32_t start = x * 64 + __builtin_ctzll(pending[x]);
                const std::int32_t size =
                    walkLikeChain<FixedWords, SiteWords>(sc, start, like, chain, frontier);
                for (std::int32_t y = 0; y < words; ++y) pending[y] &= ~chain[y];
                const std::uint8_t step = bonusStepOf(size);
                for (std::int32_t y = 0; y < words; ++y) longChains[y] |= chain[y];
                forEachSite(chain, words, [&](std::int32_t site) { bonusStep[site] = step; });
            }
    const std::uint64_t* stateSites = flat.stateSites.data();
    for (std::int32_t x = 0; x < words; ++x) {
        const std::uint64_t tabling = ~twice[x] & chained[x] & ~longChains[x] & stateSites[x];
        for (int slot = 0; slot < BoosterSlots; ++slot)
            single[slot * words + x] = near[slot * words + x] & tabling;
    }

    // The tabled parts of every site.
    std::int64_t sum[3] = {0, 0, 0};
    std::uint64_t packedSum = 0;
    markStates(sc, single, words, criticalParts);
    addTabledParts<Packed, SiteRows>(sc, sum, packedSum);
    constexpr bool BlockSums = !SiteRows;
    if (Packed && !BlockSums)
        for (int kind = 0; kind < 3; ++kind) sum[kind] = laneOf(packedSum, kind);
    const RunningParts* blockBefore = scratch.blockBefore.data();

    // The sites evaluated: the chained sites beside a lender or in a long
    // chain (`offTable`), whose chained yield differs from the table; the sites
    // with a critical tabled part, whose critical yields take the double
    // step; and the duplicators, all three yields. The other yields of a
    // probe that is no duplicator do not depend on its neighbours or its
    // chain: they add exactly their tabled parts. In site order, each yield
    // evaluated replaces the site's tabled part, and a critical one takes the
    // double step from the running total: its start, the tabled parts before
    // the site, the changes of the sites evaluated before it (`corrected`),
    // and the steps before it (`total` holds those, with the whole parts
    // `counted` up to the last step).
    std::uint64_t* offTable = maskAt(OffTableSlot);
    for (std::int32_t x = 0; x < words; ++x) {
        std::uint64_t tabled = 0;
        for (int slot = 0; slot < BoosterSlots; ++slot) tabled |= single[slot * words + x];
        offTable[x] = (lent[x] & chained[x] & ~tabled) | longChains[x];
        evaluated[x] = offTable[x] | duplicators[x] | criticalParts[x];
    }
    Totals totals;
    const std::int64_t start[3] = {totals.production, totals.revenue, totals.storage};
    std::int64_t total[3] = {start[0], start[1], start[2]};
    std::int64_t counted[3] = {0, 0, 0};
    std::int64_t corrected[3] = {0, 0, 0};
    bool negative = false;
    const RunningParts* before = scratch.before.data();
    const std::uint64_t* packedBefore = scratch.packedBefore.data();
    CriticalYield* critical = scratch.critical.data();
    std::int32_t criticalCount = 0;
    // The double step of a critical yield.
    const auto step = [&](int kind, std::int32_t i, double y) {
        critical[criticalCount++] = {i, kind, y};
        const std::int64_t wholeBefore =
            (Packed ? laneOf(packedBefore[i], kind) + (BlockSums ? blockBefore[i >> 6].total[kind] : 0)
                    : before[i].total[kind]) +
            corrected[kind];
        std::int64_t t = total[kind] + (wholeBefore - counted[kind]);
        t = addYield(static_cast<std::int32_t>(std::min(t, TotalLimit)), y);
        negative |= t < 0;
        total[kind] = t;
        counted[kind] = wholeBefore;  // the critical yield's whole part counts 0
    };
    const auto replace = [&](int kind, std::int32_t i, double y, std::uint32_t tabled) {
        std::int32_t whole;
        const bool plain = plainYield(y, whole);
        whole = plain ? whole : 0;
        const std::int64_t change = std::int64_t{whole} - tabled;
        if (!plain) step(kind, i, y);
        corrected[kind] += change;
    };
    const std::uint8_t* entryBytes = scratch.entryBytes.data();
    const std::uint64_t* packedParts = flat.packedParts.data();
    const SiteParts* parts = flat.parts.data();
    const double* chainValue = flat.chainValue.data();
    const std::uint8_t* criticalTotals = flat.criticalTotals.data();
    const double* entryYields = flat.entryYields.data();
    forEachSite(evaluated, words, [&](std::int32_t i) {
        const ProbeType t = s[i];
        if (t == Duplicator) {
            // The table holds zeros for D.
            const SiteYield y = copiedYieldsOf(sc, i, copiedBy[i], evaluatedProduct<Lists>(sc, i));
            replace(ProductionTotal, i, y.production, 0);
            replace(RevenueTotal, i, y.revenue, 0);
            replace(StorageTotal, i, y.storage, 0);
            return;
        }
        // The totals whose tabled part is critical, and the chained one of an
        // off-table site, in order of the totals.
        const std::size_t entry =
            (SiteRows ? static_cast<std::size_t>(i) * PartStates * ProbeKinds : flat.rowEntry[i]) +
            entryBytes[i];
        const unsigned own = Kinds.chainedBit[t];
        // The site's tabled parts, read once.
        const std::uint64_t packedPart = Packed ? packedParts[entry] : 0;
        const SiteParts& part = parts[Packed ? 0 : entry];
        const unsigned offTableOwn = hasBit(offTable, i) ? own : 0u;
        for (unsigned totals = criticalTotals[entry] | offTableOwn; totals != 0; totals &= totals - 1) {
            const int kind = __builtin_ctz(totals);
            // The chained yield of an off-table site as siteYieldWith forms it
            // (see KindTables). The others are the critical yields of the
            // site's entry, formed by the same operations (a chained site
            // neither off the table nor tabled under a boost has a product of 1.0
            // and no bonus), whose tabled parts are 0: they only take the
            // double step.
            if ((offTableOwn >> kind & 1u) != 0)
                replace(kind, i,
                        chainedYieldOf(t, evaluatedProduct<Lists>(sc, i), bonusStep[i],
                                       chainValue[static_cast<std::size_t>(kind) * n + i]),
                        Packed ? static_cast<std::uint32_t>(laneOf(packedPart, kind)) : part.total[kind]);
            else
                step(kind, i, entryYields[3 * entry + kind]);
        }
    });
    scratch.criticalCount = criticalCount;
    for (int kind = 0; kind < 3; ++kind) sum[kind] += corrected[kind];

    if (negative) {
        // Whole parts no longer add up past a negative total.
        if (scored) scored->exact = false;
        totals = sequentialTotals(sc, s);
    } else {
        if (scored)
            scored->exact =
                settledTotals(sc, s, start, sum, scored->leaning, scored->margin, scored->unsettled);
        std::int64_t result[3];
        for (int kind = 0; kind < 3; ++kind)
            result[kind] = std::min(total[kind] + (sum[kind] - counted[kind]), TotalLimit);
        totals.production = static_cast<std::int32_t>(result[ProductionTotal]);
        totals.revenue = static_cast<std::int32_t>(result[RevenueTotal]);
        totals.storage = static_cast<std::int32_t>(result[StorageTotal]);
        // The multipliers, the steps of the long chains and the sites beside
        // a lender are those the child scoring forms for a parent.
        if (shares != nullptr && scored && scored->exact)
            writeShares<FixedWords, SiteWords>(sc, s, chained, lent, multiplier, bonusStep, shares);
    }
    // Back to 0 for the next evaluation (I9).
    forEachSite(longChains, words, [&](std::int32_t i) { bonusStep[i] = 0; });
    resetMultipliers(sc, multiplier);
    return totals;
}

// fastTotals for the map's packing of the parts and its form of products.
template <int FixedWords, int SiteWords = FixedWords,
          bool SiteRows = (FixedWords > 0 && FixedWords <= SiteRowWords)>
inline Totals byMapForm(FastScorer& sc, const ProbeType* s, ScoredTotals* scored, ChainShare* shares) {
    const YieldMap& flat = sc.map;
    if (flat.listProducts)
        return flat.packed ? fastTotals<FixedWords, true, SiteWords, SiteRows, true>(sc, s, scored, shares)
                           : fastTotals<FixedWords, false, SiteWords, SiteRows, true>(sc, s, scored, shares);
    return flat.packed ? fastTotals<FixedWords, true, SiteWords, SiteRows, false>(sc, s, scored, shares)
                       : fastTotals<FixedWords, false, SiteWords, SiteRows, false>(sc, s, scored, shares);
}

}  // namespace

// Out of line, as every caller takes it.
__attribute__((noinline)) Totals fullTotals(FastScorer& sc, const ProbeType* s, ScoredTotals* scored,
                                            ChainShare* shares) {
    YieldMap& flat = sc.map;
    if (!flat.bothWays) {
        // A chain then depends on the site its walk starts from: the site
        // operations alone measure it so.
        if (scored) scored->exact = false;
        return computeTotalsReference(Setup(s, s + flat.sites));
    }
    // Maps of up to 512 sites keep their masks in one, two, four or eight words
    // (three of the four on maps of up to 192 sites).
    switch (flat.words) {
        case 1:
            return byMapForm<1>(sc, s, scored, shares);
        case 2:
            return byMapForm<2>(sc, s, scored, shares);
        case 4:
            // Maps of up to 192 sites hold no site in the fourth word.
            if (flat.sites <= 3 * 64)
                return flat.siteParts ? byMapForm<4, 3, true>(sc, s, scored, shares)
                                      : byMapForm<4, 3>(sc, s, scored, shares);
            return byMapForm<4>(sc, s, scored, shares);
        case 8:
            return byMapForm<8>(sc, s, scored, shares);
        default:
            return byMapForm<0>(sc, s, scored, shares);
    }
}

}  // namespace fast

using namespace fast;

Totals computeTotalsPrepared(FastScorer& sc, const ProbeType* s) {
    requirePreparedMap(sc);
    return fullTotals(sc, s, nullptr, nullptr);
}

ScoredTotals computeTotalsFlagged(FastScorer& sc, const ProbeType* setup, ChainShare* shares) {
    requireChildScoring(sc);
    std::uint64_t& lastSerial = sc.lastSerial;
    ScoredTotals scored = fullScored(sc, setup, shares);
    scored.serial = ++lastSerial;
    return scored;
}
