// The operators on setups: every one rearranges the Inventory's probes and
// never adds, drops or replaces one.
#include <cassert>
#include <cmath>
#include <map>
#include <stdexcept>
#include <utility>

#include "optimize/optimize.h"

namespace {
// How often each probe kind occurs in `setup`, by kind.
std::map<ProbeType, std::size_t> kindCounts(const Setup& setup) {
    std::map<ProbeType, std::size_t> counts;
    for (ProbeType probe : setup) ++counts[probe];
    return counts;
}

[[noreturn]] void brokenCycle() {
    throw std::logic_error("something very wrong happened!");
}
}  // namespace

Setup randomSetup() {
    Setup setup = Inventory;
    shuffle(setup);
    return setup;
}

void mutate(Setup& setup, double rate) {
    mutate(setup.data(), setup.size(), rate);
}

void mutate(ProbeType* setup, std::size_t n, double rate) {
    if (n < 2) return;
    const std::int32_t last = static_cast<std::int32_t>(n - 1);
    // rateExceeds(rate, u) holds exactly for the u below `bound` (or for every
    // u when `always`), so each position costs two outputs and one comparison.
    const double scaled = std::ldexp(rate, 64);
    const bool always = scaled >= 18446744073709551616.0;
    std::uint64_t bound = 0;
    if (scaled > 0.0 && !always) {
        const double whole = std::floor(scaled);
        bound = static_cast<std::uint64_t>(whole) + (scaled > whole ? 1 : 0);
    }
    for (std::int32_t i = 0; i < last; ++i) {
        const std::uint64_t lo = Rng();
        const std::uint64_t hi = Rng();
        if (!always && (lo | (hi << 32)) >= bound) continue;
        const std::int32_t j = uniformInt(i, last);
        std::swap(setup[i], setup[j]);
    }
}

std::pair<Setup, Setup> crossover(Setup mom, Setup dad) {
    const std::size_t n = mom.size();
    // Parents of unequal length would send the cycle outside one of them.
    if (dad.size() != n) brokenCycle();
    if (n == 0) return {Setup(), Setup()};
    Setup first(n, Invalid);
    Setup second(n, Invalid);

    // One cycle from the start position: each step moves to a position where
    // dad holds the probe that mom has here, chosen at random among repeats.
    const std::uint32_t start = static_cast<std::uint32_t>(uniformInt(0, static_cast<std::int32_t>(n - 1)));
    std::uint32_t p = start;
    for (;;) {
        const ProbeType momData = mom[p];
        const ProbeType dadData = dad[p];
        assert(momData != Invalid);
        assert(dadData != Invalid);
        first[p] = momData;
        second[p] = dadData;
        if (p != start) {
            mom[p] = Invalid;
            dad[p] = Invalid;
        }
        const std::vector<std::uint32_t> candidates = positionsOf(dad, momData);
        if (candidates.empty()) brokenCycle();
        p = candidates[uniformInt(0, static_cast<std::int32_t>(candidates.size() - 1))];
        if (p == start) break;
    }

    // Off the cycle each child takes the other parent's probe.
    for (std::size_t i = 0; i < n; ++i) {
        if (first[i] != Invalid) continue;
        first[i] = dad[i];
        second[i] = mom[i];
    }
    return {std::move(first), std::move(second)};
}

std::vector<std::uint32_t> positionsOf(const Setup& setup, ProbeType value) {
    std::vector<std::uint32_t> positions;
    for (std::size_t i = 0; i < setup.size(); ++i)
        if (setup[i] == value) positions.push_back(static_cast<std::uint32_t>(i));
    return positions;
}

bool isValid(const Setup& setup) {
    return setup.size() == Inventory.size() && kindCounts(setup) == kindCounts(Inventory);
}
