// The search's process-wide objects and the random draws made from the one
// engine. Each draw consumes a fixed, documented number of engine outputs so
// that a seeded engine replays a whole search.
#include "optimize/optimize.h"

#include <cmath>
#include <utility>
#include <vector>

std::atomic<bool> stopRequested{false};
RngEngine Rng;

namespace {
// One engine output as the 32-bit value it is.
std::uint32_t nextOutput() {
    return static_cast<std::uint32_t>(Rng());
}
}  // namespace

std::int32_t uniformInt(std::int32_t a, std::int32_t b) {
    const std::uint32_t base = static_cast<std::uint32_t>(a);
    const std::uint32_t span = static_cast<std::uint32_t>(b) - base;
    if (span == UINT32_MAX) return static_cast<std::int32_t>(base + nextOutput());
    const std::uint32_t buckets = span + 1;
    const std::uint32_t scale = UINT32_MAX / buckets;
    const std::uint32_t limit = buckets * scale;
    std::uint32_t x = nextOutput();
    while (x >= limit) x = nextOutput();
    return static_cast<std::int32_t>(base + x / scale);
}

IntSpan intSpan(std::uint32_t span) {
    // The whole range keeps every output as it is.
    if (span == UINT32_MAX) return IntSpan{UINT32_MAX, 0};
    const std::uint32_t buckets = span + 1;
    const std::uint32_t scale = UINT32_MAX / buckets;
    // ceil(2^64 / scale) for a scale of 2 or more, from floor((2^64 - 1) / scale).
    const std::uint64_t reciprocal = scale == 1 ? 0 : UINT64_MAX / scale + 1;
    return IntSpan{buckets * scale - 1, reciprocal};
}

const IntSpan* smallSpans(std::size_t count) {
    static std::vector<IntSpan> spans;
    while (spans.size() < count) spans.push_back(intSpan(static_cast<std::uint32_t>(spans.size())));
    return spans.data();
}

std::uint64_t unitReal() {
    const std::uint64_t lo = nextOutput();
    const std::uint64_t hi = nextOutput();
    return lo | (hi << 32);
}

bool rateExceeds(double rate, std::uint64_t unit) {
    // rate > unit / 2^64  <=>  rate * 2^64 > unit; scaling by a power of two
    // is exact, so only the split into whole and fractional part remains.
    const double scaled = std::ldexp(rate, 64);
    if (!(scaled > 0.0)) return false;  // also a NaN rate
    if (scaled >= 18446744073709551616.0) return true;
    const double whole = std::floor(scaled);
    const std::uint64_t wholeUnits = static_cast<std::uint64_t>(whole);
    return wholeUnits > unit || (wholeUnits == unit && scaled > whole);
}

void shuffle(std::vector<ProbeType>& s) {
    shuffle(s.data(), s.size());
}

void shuffle(ProbeType* s, std::size_t length) {
    const IntSpan* spans = smallSpans(length);
    for (std::size_t i = 1; i < length; ++i) {
        const std::size_t j = static_cast<std::size_t>(uniformInt(0, spans[i]));
        std::swap(s[i], s[j]);
    }
}

void shuffle(ProbeType* s, const std::vector<std::uint32_t>& movable) {
    const IntSpan* spans = smallSpans(movable.size());
    for (std::size_t i = 1; i < movable.size(); ++i) {
        const std::size_t j = static_cast<std::size_t>(uniformInt(0, spans[i]));
        std::swap(s[movable[i]], s[movable[j]]);
    }
}
