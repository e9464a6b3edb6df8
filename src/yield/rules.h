// The rules of the yield model that the straightforward and the fast
// evaluation share, each written once: what a storage probe stores, what a
// research bonus unit adds to the revenue base, the base storage of a setup and
// the link bonus of a chain by its size.
#pragma once

#include <cstdint>

constexpr double StorageAmount = 3000.0;        // storage of one storage probe
constexpr std::int64_t ResearchRevenue = 1000;  // revenue base per research bonus unit
constexpr std::int32_t BaseStorage = 6000;      // storage of every setup before its probes

// The link bonus of a chain by its step, and the step of a chain of `size`
// sites: 1.0 up to 2 sites, 1.3 up to 4, 1.5 up to 7, 1.8 beyond.
constexpr double BonusOfStep[4] = {1.0, 1.3, 1.5, 1.8};
constexpr std::uint8_t bonusStepOf(std::int32_t size) {
    return size <= 2 ? 0 : size <= 4 ? 1 : size <= 7 ? 2 : 3;
}
