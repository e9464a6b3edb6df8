// Small maps for tests: sites from a compact description and links by index.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "gamedata/gamedata.h"

// One site of a test map: production and revenue grade values, research bonus.
struct TestSite {
    std::int32_t production = 500;
    std::int32_t revenue = 850;
    std::int32_t researchBonus = 0;
};

// Replaces the SiteMap with `sites` (numbered 1, 2, ... in order) joined by
// `links` of site indices, each link recorded in both sites' lists as the
// site loader does.
inline void makeMap(const std::vector<TestSite>& sites,
                    std::initializer_list<std::pair<int, int>> links = {}) {
    SiteMap.clear();
    for (std::size_t i = 0; i < sites.size(); ++i)
        SiteMap.push_back(Site{static_cast<std::int32_t>(i + 1), sites[i].production, sites[i].revenue,
                               sites[i].researchBonus, {}});
    for (auto [a, b] : links) {
        SiteMap[a].neighbours.push_back(b);
        SiteMap[b].neighbours.push_back(a);
    }
}

// A map of `n` sites of production 500 and revenue 850 joined by `links`.
inline void makeMap(std::size_t n, std::initializer_list<std::pair<int, int>> links = {}) {
    makeMap(std::vector<TestSite>(n), links);
}
