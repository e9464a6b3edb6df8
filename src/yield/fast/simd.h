// The byte and lane kernels of the fast scorer. Each has a portable form and,
// where the compiler targets SSE2 (every x86-64 build), an SSE2 form of the
// same result; `kernels` selects one, and the portable forms are compiled in
// every build so that tests/kernels_test.cpp checks each pair.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "yield/fast/bits.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fast {

// Helpers of the scorer's own sources: each keeps its own copy, so that
// every call is inlined or not as the compiler sees fit in that source.
namespace {

constexpr std::int32_t KindBits = 5;  // bits of a kind
static_assert(ProbeKinds <= 1 << KindBits && ProbeKinds > 1 << (KindBits - 1), "a kind has five bits");

// A probe kind as a byte, held within 0 .. 255 (kinds are 0 .. 20).
inline std::uint8_t kindByte(ProbeType type) {
    return static_cast<std::uint8_t>(std::clamp<ProbeType>(type, 0, 255));
}

// By booster slot b and a byte of a mask of sites: for each of its bits, the
// byte (b + 1) x ProbeKinds where it is set, 0 where not.
struct StateByteTable {
    std::uint64_t of[BoosterSlots][256];
    StateByteTable() {
        for (int slot = 0; slot < BoosterSlots; ++slot)
            for (int bits = 0; bits < 256; ++bits) {
                of[slot][bits] = 0;
                for (int j = 0; j < 8; ++j)
                    if (bits >> j & 1) of[slot][bits] |= std::uint64_t((slot + 1) * ProbeKinds) << (8 * j);
            }
    }
};

const StateByteTable StateBytes;

namespace portable {

// Bit j of the result is set where a[j] == b[j], for j < 16.
inline std::uint32_t equalBytes16(const std::uint8_t* a, const std::uint8_t* b) {
    std::uint32_t bits = 0;
    for (int j = 0; j < 16; ++j) bits |= std::uint32_t{a[j] == b[j]} << j;
    return bits;
}

// Bit j of the result is set where a[j] is one of the `count` kinds of `kinds`,
// for j < 16.
inline std::uint32_t kindBits16(const std::uint8_t* a, const ProbeType* kinds, std::int32_t count) {
    std::uint32_t bits = 0;
    for (int j = 0; j < 16; ++j)
        for (std::int32_t k = 0; k < count; ++k) bits |= std::uint32_t{a[j] == kinds[k]} << j;
    return bits;
}

// Bit j of the result is set where a[j] lies in one of the runs of kinds
// `runs`, for j < 16; Runs fixes their number (0: runs.count).
template <int Runs>
inline std::uint32_t kindRunBits16(const std::uint8_t* a, const KindTables::KindRuns& runs) {
    const std::int32_t count = Runs > 0 ? Runs : runs.count;
    std::uint32_t bits = 0;
    for (int j = 0; j < 16; ++j)
        for (std::int32_t r = 0; r < count; ++r)
            bits |= std::uint32_t{static_cast<std::int8_t>(a[j] + runs.bias[r][0]) <
                                  static_cast<std::int8_t>(runs.limit[r][0])}
                    << j;
    return bits;
}

// The kinds of the first n probes of `s` as bytes.
inline void packKinds(const ProbeType* s, std::int32_t n, std::uint8_t* bytes) {
    for (std::int32_t i = 0; i < n; ++i) bytes[i] = kindByte(s[i]);
}

// Every site's multiplier back to 1.0 (I9).
inline void resetMultipliers(FastScorer& sc, double* multiplier) {
    std::fill(multiplier, multiplier + sc.map.sites, 1.0);
}

// The first booster slot whose boost is `product`, BoosterSlots where none
// is (a duplicator's product is unforeseen: compared without a branch).
inline std::int32_t slotOfProduct(double product) {
    std::int32_t slot = BoosterSlots;
    for (int b = BoosterSlots - 1; b >= 0; --b) slot = product == Kinds.slotBoost[b] ? b : slot;
    return slot;
}

// All ones where `product` is not 1.0, else 0.
inline std::uint64_t lendsOtherThanOne(double product) {
    return product != 1.0 ? ~std::uint64_t{0} : 0;
}

// Bit j of planes[b] is bit b of bytes[j], for j < 64 and b < KindBits.
inline void bitPlanes64(const std::uint8_t* bytes, std::uint64_t* planes) {
    for (std::int32_t b = 0; b < KindBits; ++b) {
        std::uint64_t plane = 0;
        for (std::int32_t j = 0; j < 64; ++j) plane |= std::uint64_t{(bytes[j] >> b) & 1u} << j;
        planes[b] = plane;
    }
}

// Writes to `entries` each site's kind byte of `kinds` plus state x
// ProbeKinds: state b + 1 on the sites of `single` + b x words (the
// BoosterSlots masks of the chained sites whose only lender lends the boost of
// slot b), else 0; and marks in `critical` the sites whose entry is one of the
// `planeCount` planes of `stride` bytes from `planes`, past the last site too.
inline void markStateWords(const std::uint8_t* kinds, std::uint8_t* entries, const std::uint8_t* planes,
                           std::size_t stride, std::int32_t planeCount, const std::uint64_t* single,
                           std::int32_t words, std::uint64_t* critical) {
    for (std::int32_t x = 0; x < words; ++x) critical[x] = 0;
    for (std::int32_t c = 0, chunks = 4 * words; c < chunks; ++c) {
        const std::int32_t w = c / 4, shift = 16 * (c % 4);
        for (int j = 0; j < 16; ++j) {
            std::uint8_t entry = kinds[16 * c + j];
            for (int slot = 0; slot < BoosterSlots; ++slot)
                if (single[slot * words + w] >> (shift + j) & 1u) entry += (slot + 1) * ProbeKinds;
            entries[16 * c + j] = entry;
            for (std::int32_t k = 0; k < planeCount; ++k)
                critical[w] |= std::uint64_t{entry == planes[k * stride + 16 * c + j]} << (shift + j);
        }
    }
}

}  // namespace portable

#if defined(__SSE2__)
namespace sse2 {

inline std::uint32_t equalBytes16(const std::uint8_t* a, const std::uint8_t* b) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
}

inline std::uint32_t kindBits16(const std::uint8_t* a, const ProbeType* kinds, std::int32_t count) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    __m128i found = _mm_setzero_si128();
    for (std::int32_t k = 0; k < count; ++k)
        found = _mm_or_si128(found, _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(kinds[k]))));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(found));
}

template <int Runs>
inline std::uint32_t kindRunBits16(const std::uint8_t* a, const KindTables::KindRuns& runs) {
    const std::int32_t count = Runs > 0 ? Runs : runs.count;
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    __m128i found = _mm_setzero_si128();
    for (std::int32_t r = 0; r < count; ++r) {
        // Kind bytes are below 128: the run's kinds become -128 .. limit - 1.
        const __m128i shifted =
            _mm_add_epi8(x, _mm_load_si128(reinterpret_cast<const __m128i*>(runs.bias[r])));
        found = _mm_or_si128(
            found, _mm_cmplt_epi8(shifted, _mm_load_si128(reinterpret_cast<const __m128i*>(runs.limit[r]))));
    }
    return static_cast<std::uint32_t>(_mm_movemask_epi8(found));
}

// Sixteen kinds at a time, each held within 0 .. 255 as kindByte holds it.
inline void packKinds(const ProbeType* s, std::int32_t n, std::uint8_t* bytes) {
    std::int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i* at = reinterpret_cast<const __m128i*>(s + i);
        const __m128i low = _mm_packs_epi32(_mm_loadu_si128(at), _mm_loadu_si128(at + 1));
        const __m128i high = _mm_packs_epi32(_mm_loadu_si128(at + 2), _mm_loadu_si128(at + 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), _mm_packus_epi16(low, high));
    }
    for (; i < n; ++i) bytes[i] = kindByte(s[i]);
}

inline void resetMultipliers(FastScorer& sc, double* multiplier) {
    const std::int32_t n = sc.map.sites;
    const __m128d one = _mm_set1_pd(1.0);
    std::int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        _mm_storeu_pd(multiplier + i, one);
        _mm_storeu_pd(multiplier + i + 2, one);
    }
    for (; i < n; ++i) multiplier[i] = 1.0;
}

inline std::int32_t slotOfProduct(double product) {
    static_assert(BoosterSlots == 2, "the slots' boosts fill one vector");
    const __m128d equal = _mm_cmpeq_pd(_mm_set1_pd(product), _mm_loadu_pd(Kinds.slotBoost));
    return __builtin_ctz(static_cast<unsigned>(_mm_movemask_pd(equal)) | (1u << BoosterSlots));
}

inline std::uint64_t lendsOtherThanOne(double product) {
    return static_cast<std::uint64_t>(
        _mm_cvtsi128_si64(_mm_castpd_si128(_mm_cmpneq_sd(_mm_set_sd(product), _mm_set_sd(1.0)))));
}

inline void bitPlanes64(const std::uint8_t* bytes, std::uint64_t* planes) {
    for (std::int32_t b = 0; b < KindBits; ++b) planes[b] = 0;
    for (std::int32_t q = 0; q < 4; ++q) {
        // Each byte's bits from bit KindBits - 1 down to 0 in its top bit
        // (adding a byte to itself moves its bits up by one).
        __m128i v =
            _mm_slli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * q)), 8 - KindBits);
        for (std::int32_t b = KindBits - 1; b >= 0; --b) {
            planes[b] |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(v))} << (16 * q);
            v = _mm_add_epi8(v, v);
        }
    }
}

inline void markStateWords(const std::uint8_t* kinds, std::uint8_t* entries, const std::uint8_t* planes,
                           std::size_t stride, std::int32_t planeCount, const std::uint64_t* single,
                           std::int32_t words, std::uint64_t* critical) {
    for (std::int32_t x = 0; x < words; ++x) {
        // The states of the word's sixteen-site chunks, eight bytes at a
        // time from the table (the slots' masks are disjoint, and no byte
        // passes 255); then each plane against all four chunks.
        __m128i entry[4], found[4];
        for (int q = 0; q < 4; ++q) {
            std::uint64_t low = 0, high = 0;
            for (int slot = 0; slot < BoosterSlots; ++slot) {
                const std::uint64_t bits = single[slot * words + x] >> (16 * q);
                low += StateBytes.of[slot][bits & 0xff];
                high += StateBytes.of[slot][bits >> 8 & 0xff];
            }
            const __m128i added = _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
            const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kinds + 64 * x + 16 * q));
            entry[q] = _mm_add_epi8(at, added);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(entries + 64 * x + 16 * q), entry[q]);
            found[q] = _mm_setzero_si128();
        }
        for (std::int32_t k = 0; k < planeCount; ++k) {
            const std::uint8_t* plane = planes + k * stride + 64 * x;
            for (int q = 0; q < 4; ++q) {
                const __m128i entries16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + 16 * q));
                found[q] = _mm_or_si128(found[q], _mm_cmpeq_epi8(entry[q], entries16));
            }
        }
        std::uint64_t marked = 0;
        for (int q = 0; q < 4; ++q)
            marked |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(found[q]))} << (16 * q);
        critical[x] = marked;
    }
}

}  // namespace sse2
#endif

// The one selector: the SSE2 forms where the compiler targets SSE2.
#if defined(__SSE2__)
namespace kernels = sse2;
#else
namespace kernels = portable;
#endif

using kernels::bitPlanes64;
using kernels::equalBytes16;
using kernels::kindBits16;
using kernels::kindRunBits16;
using kernels::lendsOtherThanOne;
using kernels::markStateWords;
using kernels::packKinds;
using kernels::resetMultipliers;
using kernels::slotOfProduct;

// Writes to scratch.entryBytes each site's state and kind (markStateWords)
// and marks in `critical` the sites whose entry has a critical part there.
inline void markStates(FastScorer& sc, const std::uint64_t* single, std::int32_t words,
                       std::uint64_t* critical) {
    YieldMap& flat = sc.map;
    markStateWords(sc.scratch.kindBytes.data(), sc.scratch.entryBytes.data(), flat.criticalPlanes.data(),
                   flat.criticalStride, flat.criticalPlaneCount, single, words, critical);
    for (std::int32_t x = 0; x < words; ++x) critical[x] &= siteMask(sc, x);
}

}  // namespace

}  // namespace fast
