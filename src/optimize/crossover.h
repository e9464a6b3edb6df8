// What the crossover's two forms share: the entries that carry a position of
// dad with mom's probe there, the portable selection of a set bit, and the
// crossover of parents past 128 positions (kind_queues.cpp). An internal
// header of the search, included by its sources only.
#pragma once

#include <cstdint>

#include "optimize/optimize.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define OREVANE_CROSSOVER_BMI2 1
#endif

// Raised when a cycle cannot go on: parents that do not hold the same probes.
[[noreturn]] void brokenCycle();

// An entry of the crossover's queues: a position of dad above the low
// KindBits bits, the probe mom holds there in them.
constexpr std::uint32_t KindBits = 5;
constexpr std::uint32_t KindMask = (1u << KindBits) - 1;
static_assert(ProbeKinds <= (1 << KindBits), "a probe kind fits in the low bits");

inline std::uint32_t entryOf(std::uint32_t position, ProbeType momProbe) {
    return position << KindBits | static_cast<std::uint32_t>(momProbe);
}

constexpr std::uint64_t OnesPerByte = 0x0101010101010101ull;

// The number of set bits of each byte of `w`, in that byte.
inline std::uint64_t byteCounts(std::uint64_t w) {
    w -= (w >> 1) & 0x5555555555555555ull;
    w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
    return (w + (w >> 4)) & 0x0f0f0f0f0f0f0f0full;
}

// Bit k of byte b is the r-th set bit of b (from 0) at entry [b][r].
struct ByteSelect {
    std::uint8_t bit[256][8];
};
constexpr ByteSelect makeByteSelect() {
    ByteSelect table{};
    for (int b = 0; b < 256; ++b)
        for (int k = 0, r = 0; k < 8; ++k)
            if ((b >> k) & 1) table.bit[b][r++] = static_cast<std::uint8_t>(k);
    return table;
}
inline constexpr ByteSelect SelectInByte = makeByteSelect();

// The bit of `w` with r set bits below it (r below the number of set bits),
// from `prefix` = byteCounts(w) x OnesPerByte, whose byte k counts the set
// bits of bytes 0 .. k: the bit's byte is the number of bytes whose count is
// at most r (found byte-wise without borrows, counts being at most 64), and
// the table picks it within the byte.
inline std::uint32_t selectBit(std::uint64_t w, std::uint64_t prefix, std::uint32_t r) {
    const std::uint64_t atMost =
        ((std::uint64_t{r} * OnesPerByte | 0x8080808080808080ull) - prefix) >> 7 & OnesPerByte;
    const std::uint32_t byte = static_cast<std::uint32_t>((atMost * OnesPerByte) >> 56);
    const std::uint32_t before = static_cast<std::uint32_t>((prefix << 8) >> (8 * byte)) & 0xffu;
    return 8 * byte + SelectInByte.bit[(w >> (8 * byte)) & 0xffu][r - before];
}

// The cycle of the crossover of parents of equal length past 128 positions
// and below 2^27, on `path` (one this processor supports): the positions
// where the children swap the parents' probes as bits in `passed`; false,
// with no draw, when a parent holds a value that is no probe kind.
bool passedByQueues(const Setup& mom, const Setup& dad, CrossoverScratch& scratch, std::uint64_t* passed,
                    SelectPath path);
// The children of such a cycle over n positions into `first` and `second`
// (crossedChildren), on `path`.
void writeCrossed(const ProbeType* mom, const ProbeType* dad, const std::uint64_t* passed, std::size_t n,
                  ProbeType* first, ProbeType* second, SelectPath path);
