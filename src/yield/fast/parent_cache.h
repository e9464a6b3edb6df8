// The parent cache of the child scoring: the parent's kind masks, its
// multipliers and its chains asked for so far.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "yield/fast/simd.h"
#include "yield/fast/site_yield.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fast {

// Helpers of the scorer's own sources: each keeps its own copy, so that
// every call is inlined or not as the compiler sees fit in that source.
namespace {

// True when a neighbour of site i is among `lending`, the sites of one setup
// that lend something other than 1.0 (else its product is 1.0).
template <int FixedWords>
inline bool lentTo(FastScorer& sc, std::int32_t i, const std::uint64_t* lending) {
    return neighbourIn<FixedWords, Around::Touching>(sc.map, i, lending);
}

// True when site i is beside a lending site of the parent held in the cache;
// and the same in its child, whose sites beside a changed multiplier are
// `besideChange` (I14).
template <int FixedWords>
inline bool parentLentTo(FastScorer& sc, std::int32_t i) {
    if constexpr (FixedWords == 0)
        return hasBit(sc.parent.lent.data(), i);
    else
        return lentTo<FixedWords>(sc, i, sc.parent.lending.data());
}
template <int FixedWords>
inline bool childLentTo(FastScorer& sc, std::int32_t i, const std::uint64_t* besideChange) {
    if constexpr (FixedWords == 0)
        if (!hasBit(besideChange, i)) return hasBit(sc.parent.lent.data(), i);
    return lentTo<FixedWords>(sc, i, sc.child.lending.data());
}

// Neighbour product of site i from the multipliers of one setup and its sites
// that lend something other than 1.0.
template <int FixedWords>
inline double cachedProduct(FastScorer& sc, std::int32_t i, const double* multiplier,
                            const std::uint64_t* lending) {
    return lentTo<FixedWords>(sc, i, lending) ? rowProduct(sc, i, multiplier) : 1.0;
}

// The chain through `site` among the sites of `like`, into `chain`; returns
// its size (every member leaves the frontier once). On maps of any width the
// members go to child.members instead, in the order they are found, and
// `chain` is left empty as it came: a walk then takes steps by members and
// neighbours, none by words.
template <int FixedWords>
__attribute__((noinline)) std::int32_t walkChain(FastScorer& sc, std::int32_t site, const std::uint64_t* like,
                                                 std::uint64_t* chain) {
    YieldMap& flat = sc.map;
    ChildScratch& child = sc.child;
    if constexpr (FixedWords == 0)
        return walkMembers(flat, site, chain, child.members.data(),
                           [&](std::int32_t j) { return hasBit(like, j); });
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    std::uint64_t* frontier = child.frontier.data();
    for (std::int32_t x = 0; x < words; ++x) chain[x] = frontier[x] = 0;
    setBit(chain, site);
    setBit(frontier, site);
    std::int32_t size = 0;
    for (;;) {
        std::int32_t x = 0;
        while (x < words && frontier[x] == 0) ++x;
        if (x == words) return size;
        const std::int32_t v = x * 64 + __builtin_ctzll(frontier[x]);
        frontier[x] &= frontier[x] - 1;
        ++size;
        forNeighbourWords<FixedWords, Around::Linked>(flat, v, [&](std::int32_t y, std::uint64_t next) {
            const std::uint64_t added = next & like[y] & ~chain[y];
            chain[y] |= added;
            frontier[y] |= added;
        });
    }
}

// Calls visit(member) for every member of the chain that walkChain has just
// walked into `chain` (`size` of them).
template <int FixedWords, class Visit>
inline void forEachMember(FastScorer& sc, const std::uint64_t* chain, std::int32_t size, Visit visit) {
    if constexpr (FixedWords == 0) {
        const std::int32_t* members = sc.child.members.data();
        for (std::int32_t k = 0; k < size; ++k) visit(members[k]);
    } else {
        forEachSite(chain, FixedWords, visit);
    }
}

// True when `site` has no neighbour among the sites of `like` (its chain is
// the site alone).
template <int FixedWords>
inline bool alone(FastScorer& sc, std::int32_t site, const std::uint64_t* like) {
    return !neighbourIn<FixedWords, Around::Linked>(sc.map, site, like);
}

// Records the chain through `site` in the parent, a site with a like
// neighbour there: its members' step and the slot of its mask.
template <int FixedWords>
__attribute__((noinline)) void walkParentChain(FastScorer& sc, std::int32_t site, const std::uint64_t* like) {
    ParentCache& cache = sc.parent;
    const std::int32_t slot = cache.chainCount++;
    std::uint64_t* chain = cache.chain.data();
    const std::int32_t size = walkChain<FixedWords>(sc, site, like, chain);
    const std::int32_t step = bonusStepOf(size);
    forEachMember<FixedWords>(sc, chain, size, [&](std::int32_t member) {
        cache.known[member] = cache.epoch;
        cache.step[member] = step;
        cache.chainOf[member] = slot;
    });
}

template <int FixedWords>
inline std::int32_t parentStep(FastScorer& sc, std::int32_t site) {
    YieldMap& flat = sc.map;
    ParentCache& parentCache = sc.parent;
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    ParentCache& cache = parentCache;
    const std::uint64_t* like =
        cache.kindSites.data() + static_cast<std::size_t>(cache.kindBytes[site]) * words;
    if (alone<FixedWords>(sc, site, like)) return 0;
    if (cache.known[site] != cache.epoch) walkParentChain<FixedWords>(sc, site, like);
    return cache.step[site];
}

#if defined(__SSE2__)
// Element J of planes[b] (16 bits) gets bit b of the bytes J * 16 .. J * 16 + 15.
template <int J>
inline void insertPlanes(const std::uint8_t* bytes, __m128i* planes) {
    // Each byte's bits from bit KindBits - 1 down to 0 in its top bit, as in
    // bitPlanes64.
    __m128i v =
        _mm_slli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * J)), 8 - KindBits);
    for (std::int32_t b = KindBits - 1; b >= 0; --b) {
        planes[b] = _mm_insert_epi16(planes[b], _mm_movemask_epi8(v), J);
        v = _mm_add_epi8(v, v);
    }
}

// The parent's kind masks of a map of two words, both words side by side in
// the two lanes of a vector, from the kinds as bytes (past the sites 0xff, a
// value of no kind); into `kinds` and `childKinds`, and the sites that may
// lend, the chained sites and those that lend a duplicator a boost other
// than 1.0.
inline void kindMasks2(FastScorer& sc, const std::uint8_t* bytes, std::uint64_t* kinds,
                       std::uint64_t* childKinds, std::uint64_t* lenders, std::uint64_t* lending,
                       std::uint64_t* chained, std::uint64_t* boosting) {
    // Bit j of lane x of p[b] is bit b of site 64x + j's kind: the masks of
    // the eight runs of sixteen bytes are its eight 16-bit elements.
    __m128i p[KindBits];
    for (std::int32_t b = 0; b < KindBits; ++b) p[b] = _mm_setzero_si128();
    insertPlanes<0>(bytes, p);
    insertPlanes<1>(bytes, p);
    insertPlanes<2>(bytes, p);
    insertPlanes<3>(bytes, p);
    insertPlanes<4>(bytes, p);
    insertPlanes<5>(bytes, p);
    insertPlanes<6>(bytes, p);
    insertPlanes<7>(bytes, p);
    // The sites whose kind has bits 1 and 0, and bits 3 and 2, of each value;
    // bit 4 splits the kinds from 16 on. A byte of no kind has all five bits
    // and matches no kind below 31.
    const __m128i ones = _mm_set1_epi32(-1);
    const __m128i low[4] = {_mm_andnot_si128(_mm_or_si128(p[1], p[0]), ones), _mm_andnot_si128(p[1], p[0]),
                            _mm_andnot_si128(p[0], p[1]), _mm_and_si128(p[1], p[0])};
    const __m128i middle[4] = {_mm_andnot_si128(_mm_or_si128(p[3], p[2]), ones), _mm_andnot_si128(p[3], p[2]),
                               _mm_andnot_si128(p[2], p[3]), _mm_and_si128(p[3], p[2])};
    static_assert(ProbeKinds <= 24, "the kinds lie below 24");
    const __m128i high[6] = {_mm_andnot_si128(p[4], middle[0]), _mm_andnot_si128(p[4], middle[1]),
                             _mm_andnot_si128(p[4], middle[2]), _mm_andnot_si128(p[4], middle[3]),
                             _mm_and_si128(p[4], middle[0]),    _mm_and_si128(p[4], middle[1])};
#pragma GCC unroll 32
    for (ProbeType t = 0; t < ProbeKinds; ++t) {
        const __m128i match = _mm_and_si128(low[t & 3], high[t >> 2]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(kinds + 2 * t), match);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(childKinds + 2 * t), match);
    }
    auto sitesOf = [&](const ProbeType* list, std::int32_t count) {
        __m128i sites = _mm_setzero_si128();
        for (std::int32_t k = 0; k < count; ++k)
            sites =
                _mm_or_si128(sites, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kinds + 2 * list[k])));
        return sites;
    };
    const __m128i lends = sitesOf(Kinds.lending, Kinds.lendingCount);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lenders), lends);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lending), lends);
    const __m128i sites =
        _mm_set_epi64x(static_cast<long long>(siteMask(sc, 1)), static_cast<long long>(siteMask(sc, 0)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chained),
                     _mm_andnot_si128(sitesOf(Kinds.unchained, Kinds.unchainedCount), sites));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(boosting),
                     sitesOf(ChildKind.boosting, ChildKind.boostingCount));
}
#endif

// Makes the cache hold `parent` (its first flat.sites entries), whose
// ScoredTotals have serial `serial`.
template <int FixedWords>
__attribute__((noinline)) void buildParent(FastScorer& sc, const ProbeType* parent, std::uint64_t serial) {
    YieldMap& flat = sc.map;
    ParentCache& parentCache = sc.parent;
    ChildScratch& child = sc.child;
    const std::int32_t n = flat.sites;
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    ParentCache& cache = parentCache;
    // Every multiplier is 1.0 but those of the lending sites: the last
    // parent's are put back, this one's set below.
    double* multiplier = cache.multiplier.data();
    double* childMultiplier = cache.childMultiplier.data();
    std::uint64_t* lending = cache.lending.data();
    forEachSite(lending, words, [&](std::int32_t i) { multiplier[i] = childMultiplier[i] = 1.0; });
    // The kind masks of the parent and, equal to them between children, of
    // the child, from the kinds as bytes, 64 sites at a time; the chained
    // sites and those that may lend.
    std::uint8_t* bytes = cache.kindBytes.data();
    packKinds(parent, n, bytes);
    std::uint64_t* kinds = cache.kindSites.data();
    std::uint64_t* childKinds = child.kindSites.data();
    std::uint64_t* chained = cache.chained.data();
    std::uint64_t* boosting = cache.boosting.data();
#if defined(__SSE2__)
    if (FixedWords == 2) {
        kindMasks2(sc, bytes, kinds, childKinds, cache.lenders.data(), lending, chained, boosting);
    } else
#endif
    {
        for (std::int32_t x = 0; x < words; ++x) {
            // Bit j of planes[b] is bit b of site 64x + j's kind; a kind's sites
            // are those whose bits match it in every plane.
            std::uint64_t planes[KindBits];
            bitPlanes64(bytes + 64 * x, planes);
            // The sites whose kind has bits 1 and 0, and bits 4, 3 and 2, of
            // each value.
            const std::uint64_t p0 = planes[0], p1 = planes[1], p2 = planes[2], p3 = planes[3],
                                p4 = planes[4];
            const std::uint64_t low[4] = {~p1 & ~p0, ~p1 & p0, p1 & ~p0, p1 & p0};
            const std::uint64_t sites = siteMask(sc, x), middle = sites & ~p4, top = sites & p4;
            const std::uint64_t high[8] = {middle & ~p3 & ~p2, middle & ~p3 & p2, middle & p3 & ~p2,
                                           middle & p3 & p2,   top & ~p3 & ~p2,   top & ~p3 & p2,
                                           top & p3 & ~p2,     top & p3 & p2};
            std::uint64_t match[ProbeKinds], boosts = 0;
#pragma GCC unroll 32
            for (ProbeType t = 0; t < ProbeKinds; ++t) {
                match[t] = low[t & 3] & high[t >> 2];
                kinds[static_cast<std::size_t>(t) * words + x] =
                    childKinds[static_cast<std::size_t>(t) * words + x] = match[t];
                boosts |= match[t] & ChildKind.boosts[t];
            }
            boosting[x] = boosts;
            std::uint64_t lenders = 0, unchained = 0;
            for (std::int32_t k = 0; k < Kinds.lendingCount; ++k) lenders |= match[Kinds.lending[k]];
            for (std::int32_t k = 0; k < Kinds.unchainedCount; ++k) unchained |= match[Kinds.unchained[k]];
            lending[x] = cache.lenders[x] = lenders;
            chained[x] = siteMask(sc, x) & ~unchained;
        }
    }
    // A lending probe but a duplicator lends its boost, other than 1.0. A
    // duplicator lends the product of the boosts beside it, 1.0 (it does not
    // lend) when no booster is beside it: a product of 1.0s from 1.0.
    const std::uint64_t* duplicators = kinds + static_cast<std::size_t>(Duplicator) * words;
    for (std::int32_t x = 0; x < words; ++x) {
        for (std::uint64_t bits = lending[x] & ~duplicators[x]; bits != 0; bits &= bits - 1) {
            const std::int32_t i = x * 64 + __builtin_ctzll(bits);
            multiplier[i] = childMultiplier[i] = Kinds.boost[bytes[i]];
        }
        for (std::uint64_t bits = lending[x] & duplicators[x]; bits != 0; bits &= bits - 1) {
            const std::int32_t i = x * 64 + __builtin_ctzll(bits);
            const double m = lentTo<FixedWords>(sc, i, boosting) ? duplicatorMultiplier(sc, i, parent) : 1.0;
            if (m == 1.0) {
                lending[x] &= ~(std::uint64_t{1} << (i & 63));
                continue;
            }
            multiplier[i] = childMultiplier[i] = m;
        }
    }
    if constexpr (FixedWords == 0) {
        std::uint64_t* lent = cache.lent.data();
        for (std::int32_t x = 0; x < words; ++x) lent[x] = 0;
        forEachSite(lending, words, [&](std::int32_t i) {
            forNeighbourWords<FixedWords, Around::Touching>(
                flat, i, [&](std::int32_t x, std::uint64_t around) { lent[x] |= around; });
        });
    }
    if (++cache.epoch == 0) {
        std::fill(cache.known.begin(), cache.known.end(), 0);
        cache.epoch = 1;
    }
    cache.chainCount = 0;
    cache.held = serial;
}

// Makes the cache hold `parent` (its first flat.sites entries), whose
// ScoredTotals have serial `serial`; nothing to do when it holds that one (I6).
template <int FixedWords>
inline void holdParent(FastScorer& sc, const ProbeType* parent, std::uint64_t serial) {
    ParentCache& parentCache = sc.parent;
    if (serial == 0 || serial != parentCache.held) buildParent<FixedWords>(sc, parent, serial);
}

}  // namespace

}  // namespace fast
