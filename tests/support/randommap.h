// Random maps and setups for comparing the fast evaluations with the
// straightforward one: long chains and loops, repeated links and links of a
// site to itself, and grade values a search meets or that only a test makes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "gamedata/gamedata.h"
#include "testmap.h"

// How a random map's values and links are drawn.
enum class RandomMap {
    Game,             // grade values and research bonuses 0 to 3
    NegativeBonuses,  // research bonuses -3 to 3
    HugeBonuses,      // research bonuses anywhere in the 32-bit range
    AnyValues,        // production and revenue values no grade has, negative ones among them
    Saturating,       // some links repeated dozens of times, so boosters push totals past 32 bits
};

// A site of one of the game's production and revenue grades, drawn in that
// order.
inline TestSite drawGrades(std::mt19937& random) {
    const std::int32_t productions[] = {500, 350, 250};
    const std::int32_t revenues[] = {850, 750, 650, 550, 450, 300, 200};
    TestSite site;
    site.production = productions[random() % 3];
    site.revenue = revenues[random() % 7];
    return site;
}

// A site drawn as the game's, with a research bonus on one site in five.
inline TestSite drawGameSite(std::mt19937& random) {
    TestSite site = drawGrades(random);
    site.researchBonus = random() % 5 == 0 ? 1 + static_cast<std::int32_t>(random() % 3) : 0;
    return site;
}

// Replaces the SiteMap with a random map of `sites` sites: links mostly
// between close indices, some repeated, some to the site itself, and now and
// then one listed by one of its sites only (no loader makes one).
inline void makeRandomMap(std::mt19937& random, int sites, RandomMap kind) {
    std::vector<TestSite> table(sites);
    for (auto& site : table) {
        site = drawGrades(random);
        site.researchBonus = static_cast<std::int32_t>(random() % 4);
        if (kind == RandomMap::NegativeBonuses)
            site.researchBonus = static_cast<std::int32_t>(random() % 7) - 3;
        if (kind == RandomMap::HugeBonuses) site.researchBonus = static_cast<std::int32_t>(random());
        if (kind == RandomMap::AnyValues) {
            site.production = static_cast<std::int32_t>(random() % 2000) - 1000;
            site.revenue = static_cast<std::int32_t>(random() % 2000) - 1000;
        }
    }
    makeMap(table);
    const int links = sites + static_cast<int>(random() % (2 * sites + 1));
    for (int l = 0; l < links; ++l) {
        const int a = static_cast<int>(random() % sites);
        int b = random() % 4 == 0 ? static_cast<int>(random() % sites)
                                  : (a + 1 + static_cast<int>(random() % 3)) % sites;
        if (random() % 20 == 0) b = a;
        const int repeats = kind == RandomMap::Saturating && random() % 6 == 0
                                ? 20 + static_cast<int>(random() % 30)
                            : random() % 15 == 0 ? 2
                                                 : 1;
        for (int r = 0; r < repeats; ++r) {
            SiteMap[a].neighbours.push_back(b);
            SiteMap[b].neighbours.push_back(a);
        }
    }
    if (random() % 25 == 0)
        SiteMap[random() % sites].neighbours.push_back(static_cast<int>(random() % sites));
}

// A setup of `length` probes drawn mostly from a few kinds, so that like
// probes meet and chains grow.
inline Setup drawSetup(std::mt19937& random, std::size_t length) {
    const ProbeType palette[] = {0,        3,          10,         12,      16,     Booster1,
                                 Booster2, Duplicator, Duplicator, Storage, Storage};
    const int kinds = 2 + static_cast<int>(random() % 10);
    Setup s(length);
    for (auto& t : s)
        t = random() % 3 == 0 ? static_cast<ProbeType>(random() % ProbeKinds) : palette[random() % kinds];
    return s;
}

// Replaces the SiteMap with a map like the game's at any size: regions of
// about 20 sites numbered in a run, each joined by a tree of links between
// its sites and some more within it, and a region linked to the next and
// now and then to another; about 1.4 links a site, each listed by both sites.
// Sites drawn by drawGameSite.
inline void makeRegionMap(std::mt19937& random, int sites) {
    std::vector<TestSite> table(sites);
    for (auto& site : table) site = drawGameSite(random);
    makeMap(table);
    auto link = [](int a, int b) {
        SiteMap[a].neighbours.push_back(b);
        SiteMap[b].neighbours.push_back(a);
    };
    int start = 0;
    while (start < sites) {
        const int size = std::min(sites - start, 17 + static_cast<int>(random() % 7));
        for (int k = 1; k < size; ++k) link(start + k, start + static_cast<int>(random() % k));
        for (int k = 0; k < size * 3 / 10; ++k) {
            const int a = start + static_cast<int>(random() % size),
                      b = start + static_cast<int>(random() % size);
            if (a != b) link(a, b);
        }
        const int next = start + size;
        if (next < sites) {
            link(start + static_cast<int>(random() % size),
                 std::min(sites - 1, next + static_cast<int>(random() % 3)));
            if (random() % 2 == 0)
                link(start + static_cast<int>(random() % size), static_cast<int>(random() % sites));
        }
        start = next;
    }
}
