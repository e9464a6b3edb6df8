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

// The row of the tables of site y (I10): its own on maps of up to
// SiteRowWords words, else the row of its grade values.
template <int FixedWords>
__attribute__((always_inline)) inline std::size_t tableRowOf(const YieldMap& flat, std::int32_t y) {
    if constexpr (FixedWords > 0 && FixedWords <= SiteRowWords)
        return static_cast<std::size_t>(y);
    else
        return static_cast<std::size_t>(flat.tableRow[y]);
}

// Which neighbours forNeighbourWords visits: those other than the site
// itself, or all of them.
enum class Around { Linked, Touching };

// Calls apply(x, bits) with the words of the mask of site i's neighbours
// (I10): on maps of FixedWords words every word of its row of masks (the
// first SiteWords of them, where only those hold sites), else once for each
// word that holds a touching neighbour, with the bits of the neighbours
// there (none, for the linked ones, in a word that holds the site alone).
// An `apply` that ORs masks of its bits gives the same either way.
template <int FixedWords, Around Which, int SiteWords = FixedWords, class Apply>
__attribute__((always_inline)) inline void forNeighbourWords(const YieldMap& flat, std::int32_t i,
                                                             Apply apply) {
    if constexpr (FixedWords > 0) {
        static_assert(FixedWords <= MaskRowWords, "maps of FixedWords words have rows of masks");
        static_assert(SiteWords > 0 && SiteWords <= FixedWords, "the sites lie within the row's words");
        const std::uint64_t* row = (Which == Around::Linked ? flat.linked : flat.touching).data() +
                                   static_cast<std::size_t>(i) * FixedWords;
        for (std::int32_t x = 0; x < SiteWords; ++x) apply(x, row[x]);
    } else {
        // The linked neighbours leave out the site itself (an empty word
        // ORs nothing).
        const std::int32_t own = i >> 6;
        const std::uint64_t left = Which == Around::Linked ? std::uint64_t{1} << (i & 63) : 0;
        const NeighbourWord* words = flat.touchingWords.data();
        for (std::int32_t e = flat.touchingWordsFirst[i], end = flat.touchingWordsFirst[i + 1]; e < end; ++e)
            apply(words[e].word, words[e].bits & ~(left & -std::uint64_t{words[e].word == own}));
    }
}

// True when a neighbour of site i is in `mask`.
template <int FixedWords, Around Which>
__attribute__((always_inline)) inline bool neighbourIn(const YieldMap& flat, std::int32_t i,
                                                       const std::uint64_t* mask) {
    std::uint64_t found = 0;
    forNeighbourWords<FixedWords, Which>(
        flat, i, [&](std::int32_t x, std::uint64_t bits) { found |= bits & mask[x]; });
    return found != 0;
}

// The sites reached from `start` through the neighbour lists (other than a
// site itself) by sites that accept(j) admits, `start` first, into
// `members`; returns their count. `chain` marks them during the walk and is
// left empty as it came: the walk takes steps by members and neighbours, none
// by mask words.
template <class Accept>
inline std::int32_t walkMembers(const YieldMap& flat, std::int32_t start, std::uint64_t* chain,
                                std::int32_t* members, Accept accept) {
    const std::int32_t* first = flat.linkedFirst.data();
    const std::int32_t* linked = flat.linkedSites.data();
    chain[start >> 6] |= std::uint64_t{1} << (start & 63);
    members[0] = start;
    std::int32_t size = 1;
    for (std::int32_t k = 0; k < size; ++k) {
        const std::int32_t v = members[k];
        for (std::int32_t e = first[v], end = first[v + 1]; e < end; ++e) {
            const std::int32_t j = linked[e];
            const std::uint64_t bit = std::uint64_t{1} << (j & 63);
            if ((chain[j >> 6] & bit) != 0 || !accept(j)) continue;
            chain[j >> 6] |= bit;
            members[size++] = j;
        }
    }
    for (std::int32_t k = 0; k < size; ++k)
        chain[members[k] >> 6] &= ~(std::uint64_t{1} << (members[k] & 63));
    return size;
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
