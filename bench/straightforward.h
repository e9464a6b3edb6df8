// The straightforward forms that the benchmarks measure the fast ones against:
// the draws over any engine (std::mt19937 in the benchmarks), the mutation,
// and the score from the site operations.
#pragma once

#include <cstdint>
#include <utility>

#include "gamedata/gamedata.h"
#include "optimize/optimize.h"
#include "yield/yield.h"

namespace straightforward {

// Draws from a to b, both included, by cutting the 32-bit outputs into equal buckets and redrawing
// those left over. For 0 to 9, scale is 429496729 and limit 4294967290, so the top six outputs are
// redrawn. At least one output is used even when a equals b.
template <class Engine>
std::int32_t uniformInt(Engine& engine, std::int32_t a, std::int32_t b) {
    // Unsigned subtraction keeps the span defined for negative bounds: -2 to 3 gives 5.
    std::uint32_t span = static_cast<std::uint32_t>(b) - static_cast<std::uint32_t>(a);
    // With the full 32-bit span, buckets would wrap to 0 and the division below would fail.
    if (span == 0xffffffffu) return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + engine());
    std::uint32_t buckets = span + 1;
    std::uint32_t scale = 0xffffffffu / buckets;
    std::uint32_t limit = buckets * scale;
    std::uint32_t x;
    do x = engine();
    while (x >= limit);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + x / scale);
}

// Uses two outputs, the low half first; separate statements fix that order.
template <class Engine>
std::uint64_t unitReal(Engine& engine) {
    std::uint64_t lo = engine();
    std::uint64_t hi = engine();
    return lo + (hi << 32);
}

// rate > N / 2^64, compared exactly (a long double holds every 64-bit N).
inline bool rateExceeds(double rate, std::uint64_t unit) {
    // The strict comparison means a rate of 0 never passes; 0.03125 puts the threshold at 2^59.
    return static_cast<long double>(rate) * 18446744073709551616.0L > static_cast<long double>(unit);
}

template <class Engine>
void mutate(Engine& engine, Setup& s, double rate) {
    const std::size_t n = s.size();
    if (n < 2) return;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        std::uint64_t u = unitReal(engine);
        if (rateExceeds(rate, u)) {
            std::int32_t j = uniformInt(engine, static_cast<std::int32_t>(i), static_cast<std::int32_t>(n - 1));
            std::swap(s[i], s[static_cast<std::size_t>(j)]);
        }
    }
}

// Swapping each position with one at or before it makes every order equally likely, given uniform
// draws.
template <class Engine>
void shuffle(Engine& engine, Setup& s) {
    for (std::size_t i = 1; i < s.size(); ++i) {
        std::int32_t j = uniformInt(engine, 0, static_cast<std::int32_t>(i));
        std::swap(s[i], s[static_cast<std::size_t>(j)]);
    }
}

inline float score(const Setup& setup) { return weighTotals(computeTotalsReference(setup)); }

}  // namespace straightforward
