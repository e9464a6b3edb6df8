// The random draws of the searches, each defined down to the engine outputs
// it consumes.
// A section of optimize/optimize.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gamedata/gamedata.h"
#include "optimize/engine.h"

// ---------------------------------------------------------------------------
// Random draws
// ---------------------------------------------------------------------------

// Integer in [a, b] by scaling with rejection (one or more engine outputs).
// Precondition: a <= b.
std::int32_t uniformInt(std::int32_t a, std::int32_t b);
// The two divisions of uniformInt for one span b - a, done ahead: the output
// kept below the rejection limit, and the division by the scale as a
// multiplication by its reciprocal, exact for every 32-bit output.
struct IntSpan {
    std::uint32_t accepted = 0;    // the largest output kept: buckets x scale - 1
    std::uint64_t reciprocal = 0;  // 2^64 / scale rounded up; 0 for scale 1
};
IntSpan intSpan(std::uint32_t span);
// intSpan(0) .. intSpan(count - 1), kept between calls; valid until a call
// with a greater count.
const IntSpan* smallSpans(std::size_t count);
// uniformInt(a, a + span) from the span prepared: the same outputs, the same
// integer.
inline std::int32_t uniformInt(std::int32_t a, const IntSpan& span) {
    std::uint32_t x = Rng();
    while (x > span.accepted) x = Rng();
    const std::uint32_t offset =
        span.reciprocal == 0
            ? x
            : static_cast<std::uint32_t>((__extension__(unsigned __int128){x} * span.reciprocal) >> 64);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + offset);
}
// The fraction N / 2^64 in [0, 1), returned as its numerator N; the first of
// the two outputs is the low word.
std::uint64_t unitReal();
// True when `rate` is greater than the fraction unit / 2^64, compared exactly.
bool rateExceeds(double rate, std::uint64_t unit);
// Permutes `s` in place: uniformInt(0, i) for i = 1 .. size - 1.
void shuffle(std::vector<ProbeType>& s);
// The same on `length` positions from `s`.
void shuffle(ProbeType* s, std::size_t length);
// The same on the positions `movable` lists (the i-th listed for i), with the
// draws of a shuffle of that many positions.
void shuffle(ProbeType* s, const std::vector<std::uint32_t>& movable);
