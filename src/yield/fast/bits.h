// Site masks of 64-bit words, the packed lanes of the tabled parts, and the
// bits of a double.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "yield/fast/scorer.h"

namespace fast {

// Helpers of the scorer's own sources: each keeps its own copy, so that
// every call is inlined or not as the compiler sees fit in that source.
namespace {

inline std::int64_t laneOf(std::uint64_t packed, int kind) {
    return static_cast<std::int64_t>(packed >> (kind * LaneBits) & LaneMask);
}

inline void setBit(std::uint64_t* mask, std::int32_t i) {
    mask[i >> 6] |= std::uint64_t{1} << (i & 63);
}

inline bool hasBit(const std::uint64_t* mask, std::int32_t i) {
    return (mask[i >> 6] >> (i & 63) & 1u) != 0;
}

// The bits of word x of a mask that stand for sites of the map.
inline std::uint64_t siteMask(FastScorer& sc, std::int32_t x) {
    YieldMap& flat = sc.map;
    const std::int32_t count = flat.sites - 64 * x;
    return count >= 64 ? ~std::uint64_t{0} : count <= 0 ? 0 : (std::uint64_t{1} << count) - 1;
}

// Calls visit(site) for every site in `mask`, in ascending order.
template <class Visit>
inline void forEachSite(const std::uint64_t* mask, std::int32_t words, Visit visit) {
    for (std::int32_t w = 0; w < words; ++w)
        for (std::uint64_t bits = mask[w]; bits != 0; bits &= bits - 1) visit(w * 64 + __builtin_ctzll(bits));
}

// The bits of a double, and the double of 64 bits.
inline std::uint64_t bitsOf(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

inline double doubleOf(std::uint64_t bits) {
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

inline void clearBit(std::uint64_t* mask, std::int32_t i) {
    mask[i >> 6] &= ~(std::uint64_t{1} << (i & 63));
}

}  // namespace

}  // namespace fast
