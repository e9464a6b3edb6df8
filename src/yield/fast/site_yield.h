// The yields of one site: the neighbour product, what a duplicator copies,
// and the one formula of every evaluation.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "yield/fast/simd.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fast {

// Helpers of the scorer's own sources: each keeps its own copy, so that
// every call is inlined or not as the compiler sees fit in that source.
namespace {

// True when `yield` is plain (I3); `whole` is then its whole part. The tests are
// combined without a branch: critical yields come unforeseen.
inline bool plainYield(double yield, std::int32_t& whole) {
    const bool inRange = (yield >= 0.0) & (yield < WholeLimit);
    const double value = inRange ? yield : 0.0;
    whole = static_cast<std::int32_t>(value);
    return inRange & (value - static_cast<double>(whole) <= MaxFraction);
}

template <int Width>
inline double productOfRow(FastScorer& sc, std::int32_t i, const double* multiplier) {
    YieldMap& flat = sc.map;
    const std::int32_t* row = flat.rows.data() + static_cast<std::size_t>(i) * Width;
    double product = 1.0;
    for (std::int32_t k = 0; k < Width; ++k) product *= multiplier[row[k]];
    return product;
}

// Neighbour product of site i from the multipliers of one setup over its
// neighbour list, in list order.
inline double listProduct(FastScorer& sc, std::int32_t i, const double* multiplier) {
    YieldMap& flat = sc.map;
    double product = 1.0;
    for (std::int32_t e = flat.first[i], end = flat.first[i + 1]; e < end; ++e)
        product *= multiplier[flat.adjacent[e]];
    return product;
}

// The same over a row of the map's width unrolled, where the map has rows.
inline double rowProduct(FastScorer& sc, std::int32_t i, const double* multiplier) {
    YieldMap& flat = sc.map;
    switch (flat.rowWidth) {
        case 1:
            return productOfRow<1>(sc, i, multiplier);
        case 2:
            return productOfRow<2>(sc, i, multiplier);
        case 3:
            return productOfRow<3>(sc, i, multiplier);
        case 4:
            return productOfRow<4>(sc, i, multiplier);
        case 5:
            return productOfRow<5>(sc, i, multiplier);
        case 6:
            return productOfRow<6>(sc, i, multiplier);
        case 7:
            return productOfRow<7>(sc, i, multiplier);
        case 8:
            return productOfRow<8>(sc, i, multiplier);
        default:
            break;
    }
    return listProduct(sc, i, multiplier);
}
static_assert(MaxRowWidth == 8, "rowProduct unrolls rows of up to 8");

// Product of the neighbours' multipliers in the evaluation under way.
inline double neighbourProduct(FastScorer& sc, std::int32_t i) {
    EvalScratch& scratch = sc.scratch;
    return rowProduct(sc, i, scratch.multiplier.data());
}

struct SiteYield {
    double production;
    double revenue;
    double storage;
};

// What a duplicator copies from the `width` neighbours listed from `row`,
// whose kinds `kinds` gives: the sums of their factors, those of its own
// family (from its own factors) and the others, and of their storage. With
// `Lent`, also the product of the boosts of the same neighbours' kinds in row
// order (what the duplicator lends) into `lent`, over the same read of each
// kind. And the yields of a duplicator that copies `sums` under neighbour
// product `product` on a site of grade values `productionValue` and
// `revenueBase`: its own family's factors under the product, the others plain.
// Each in a portable and an SSE2 form of the same result (simd.h).
namespace portable {

template <bool Lent>
inline CopiedFactors copiedSumsOf(const std::int32_t* row, std::int32_t width, const ProbeType* kinds,
                                  double& lent) {
    CopiedFactors sums;
    double product = 1.0;
    sums.own[0] = Kinds.production[Duplicator];
    sums.own[1] = Kinds.revenue[Duplicator];
    sums.extra[0] = sums.extra[1] = sums.storage = 0.0;
    for (std::int32_t k = 0; k < width; ++k) {
        const ProbeType kind = kinds[row[k]];
        const CopiedFactors& copied = Kinds.copied[kind];
        if constexpr (Lent) product *= Kinds.lent[kind];
        sums.own[0] += copied.own[0];
        sums.extra[0] += copied.extra[0];
        sums.own[1] += copied.own[1];
        sums.extra[1] += copied.extra[1];
        sums.storage += copied.storage;
    }
    if constexpr (Lent) lent = product;
    return sums;
}

inline SiteYield copiedYieldsAt(const CopiedFactors& sums, double product, double productionValue,
                                double revenueBase) {
    return {(product * sums.own[0] + sums.extra[0]) * productionValue,
            (product * sums.own[1] + sums.extra[1]) * revenueBase, sums.storage * product};
}

}  // namespace portable

#if defined(__SSE2__)
namespace sse2 {

template <bool Lent>
inline CopiedFactors copiedSumsOf(const std::int32_t* row, std::int32_t width, const ProbeType* kinds,
                                  double& lent) {
    CopiedFactors sums;
    double product = 1.0;
    // Production in the low lane and revenue in the high one: the same
    // additions, two at a time.
    __m128d own = _mm_set_pd(Kinds.revenue[Duplicator], Kinds.production[Duplicator]);
    __m128d extra = _mm_setzero_pd();
    double storage = 0.0;
    for (std::int32_t k = 0; k < width; ++k) {
        const ProbeType kind = kinds[row[k]];
        const CopiedFactors& copied = Kinds.copied[kind];
        if constexpr (Lent) product *= Kinds.lent[kind];
        own = _mm_add_pd(own, _mm_load_pd(copied.own));
        extra = _mm_add_pd(extra, _mm_load_pd(copied.extra));
        storage += copied.storage;
    }
    _mm_store_pd(sums.own, own);
    _mm_store_pd(sums.extra, extra);
    sums.storage = storage;
    if constexpr (Lent) lent = product;
    return sums;
}

inline SiteYield copiedYieldsAt(const CopiedFactors& sums, double product, double productionValue,
                                double revenueBase) {
    const __m128d own = _mm_load_pd(sums.own);
    const __m128d added = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(product), own), _mm_load_pd(sums.extra));
    alignas(16) double y[2];
    _mm_store_pd(y, _mm_mul_pd(added, _mm_set_pd(revenueBase, productionValue)));
    return {y[0], y[1], sums.storage * product};
}

}  // namespace sse2
#endif

using kernels::copiedSumsOf;
using kernels::copiedYieldsAt;

inline CopiedFactors copiedSums(const std::int32_t* row, std::int32_t width, const ProbeType* kinds) {
    double unused;
    return copiedSumsOf<false>(row, width, kinds, unused);
}

inline CopiedFactors copiedSumsAndLent(const std::int32_t* row, std::int32_t width, const ProbeType* kinds,
                                       double& lent) {
    return copiedSumsOf<true>(row, width, kinds, lent);
}

// The yields of a duplicator on site i that copies `sums`, under neighbour
// product `product`.
inline SiteYield copiedYieldsOf(FastScorer& sc, std::int32_t i, const CopiedFactors& sums, double product) {
    YieldMap& flat = sc.map;
    return copiedYieldsAt(sums, product, flat.productionValue[i], flat.revenueBase[i]);
}

// The duplicator on site i under neighbour product `product`, copying the
// `width` neighbours listed from `row`, whose kinds `kinds` gives (a
// duplicator neighbour gives nothing).
inline SiteYield copiedYields(FastScorer& sc, std::int32_t i, const std::int32_t* row, std::int32_t width,
                              const ProbeType* kinds, double product) {
    return copiedYieldsOf(sc, i, copiedSums(row, width, kinds), product);
}

// The duplicator on site i of `setup`, over its neighbour list.
[[maybe_unused]] SiteYield duplicatorYield(FastScorer& sc, std::int32_t i, const ProbeType* setup,
                                           double product) {
    YieldMap& flat = sc.map;
    return copiedYields(sc, i, flat.adjacent.data() + flat.first[i], flat.first[i + 1] - flat.first[i], setup,
                        product);
}

// The neighbours of a duplicator on site i in rows of equal width padded
// with the site itself (a duplicator lends 1.0 and gives nothing to copy, so
// the padding changes no product and no sum), or its neighbour list where
// the map has no rows; `width` is set to the row's length.
inline const std::int32_t* duplicatorRow(FastScorer& sc, std::int32_t i, std::int32_t& width) {
    YieldMap& flat = sc.map;
    if (flat.rowWidth == 0) {
        width = flat.first[i + 1] - flat.first[i];
        return flat.adjacent.data() + flat.first[i];
    }
    width = flat.rowWidth;
    return flat.selfRows.data() + static_cast<std::size_t>(i) * flat.rowWidth;
}

// What the duplicator on site i of `setup` lends: the product of the boosts of
// its neighbours' kinds, in list order.
inline double duplicatorMultiplier(FastScorer& sc, std::int32_t i, const ProbeType* setup) {
    std::int32_t width;
    const std::int32_t* row = duplicatorRow(sc, i, width);
    double product = 1.0;
    for (std::int32_t k = 0; k < width; ++k) product *= Kinds.lent[setup[row[k]]];
    return product;
}

// duplicatorYield over the padded rows.
[[maybe_unused]] __attribute__((noinline)) SiteYield paddedDuplicatorYield(FastScorer& sc, std::int32_t i,
                                                                           const ProbeType* setup,
                                                                           double product) {
    std::int32_t width;
    const std::int32_t* row = duplicatorRow(sc, i, width);
    return copiedYields(sc, i, row, width, setup, product);
}

// The three yields of site i, given its neighbour product and its link bonus
// (asked for only where the probe uses them): the one formula of every
// evaluation here.
template <class Product, class Bonus>
SiteYield siteYieldWith(FastScorer& sc, std::int32_t i, const ProbeType* setup, Product product,
                        Bonus bonus) {
    YieldMap& flat = sc.map;
    const ProbeType type = setup[i];
    const double productionValue = flat.productionValue[i];
    SiteYield y{Kinds.production[type] * productionValue, Kinds.revenue[type] * flat.revenueBase[i], 0.0};
    switch (Kinds.family[type]) {
        case BasicFamily:
        case BoosterFamily:
            break;
        case MiningFamily:
            y.production = (product() * (bonus() * Kinds.production[type])) * productionValue;
            break;
        case ResearchFamily:
            y.revenue = (product() * (bonus() * Kinds.revenue[type])) * flat.researchBase[i];
            break;
        case StorageFamily:
            y.storage = (bonus() * StorageAmount) * product();
            break;
        case DuplicatorFamily:
            y = duplicatorYield(sc, i, setup, product());
            break;
    }
    return y;
}

// The chained yield of a mining, research or storage probe of kind `type`
// toward its own total, under `product` and link bonus step `step`, on a site
// of chain value `value`: the one expression of every evaluation here (I2).
inline double chainedYieldOf(ProbeType type, double product, int step, double value) {
    return (product * Kinds.chainFactor[type * 4 + step]) * value;
}

// The same on site i of the scorer's map.
inline double chainedYield(FastScorer& sc, std::int32_t i, ProbeType type, double product, int step) {
    YieldMap& flat = sc.map;
    return chainedYieldOf(
        type, product, step,
        flat.chainValue[static_cast<std::size_t>(Kinds.chainedTotal[type]) * flat.sites + i]);
}

// The part of the chained yield of site i holding `type` toward its own total,
// lent to by a neighbour or not, under `product` and `step` (Unsettled where
// that takes the yield itself).
template <int FixedWords>
__attribute__((always_inline)) inline std::int64_t chainedPartOf(FastScorer& sc, std::int32_t i,
                                                                 ProbeType type, bool lent, double product,
                                                                 std::int32_t step,
                                                                 const std::int32_t* chainPart) {
    const std::size_t row = tableRowOf<FixedWords>(sc.map, i) * ProbeKinds + type;
    if (!lent) return chainPart[row * 4 + step];
    std::int32_t whole;
    return plainYield(chainedYield(sc, i, type, product, step), whole) ? whole : Unsettled;
}

}  // namespace

}  // namespace fast
