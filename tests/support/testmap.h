// Test helpers: small maps from a compact description, the bundled example
// data, and a capture of what a standard stream receives.
#pragma once

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <sstream>
#include <string>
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
        SiteMap.push_back(Site{static_cast<std::int32_t>(i + 1),
                               sites[i].production,
                               sites[i].revenue,
                               sites[i].researchBonus,
                               {}});
    for (auto [a, b] : links) {
        SiteMap[a].neighbours.push_back(b);
        SiteMap[b].neighbours.push_back(a);
    }
}

// A map of `n` sites of production 500 and revenue 850 joined by `links`.
inline void makeMap(std::size_t n, std::initializer_list<std::pair<int, int>> links = {}) {
    makeMap(std::vector<TestSite>(n), links);
}

// Redirects `stream` into a buffer for the capture's lifetime.
struct CapturedStream {
    explicit CapturedStream(std::ostream& stream) : stream(stream), saved(stream.rdbuf(buffer.rdbuf())) {}
    ~CapturedStream() { stream.rdbuf(saved); }
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;
    std::string text() const { return buffer.str(); }

    std::ostream& stream;
    std::ostringstream buffer;
    std::streambuf* saved;
};

#ifdef OREVANE_DATA_DIR
// Loads the bundled example map (its summary line kept off the log) and the
// example inventory.
inline void loadExampleData() {
    {
        CapturedStream log(std::clog);
        std::ifstream sites(std::string(OREVANE_DATA_DIR) + "/sites.txt");
        std::ifstream dot(std::string(OREVANE_DATA_DIR) + "/mira.dot");
        loadSites(sites, &dot);
    }
    loadInventory(std::string(OREVANE_DATA_DIR) + "/inventory.txt");
}
#endif
