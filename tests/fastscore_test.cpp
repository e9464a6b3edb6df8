// The fast evaluation against the straightforward one on many random setups of
// maps rich in the cases where the two could part: duplicators, boosters, long
// chains, repeated and self links, research bonuses far beyond the grades.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include "testmap.h"
#include "yield/yield.h"

namespace {

// How a random map's grade values and research bonuses are drawn.
enum class Grades { Game, NegativeBonuses, HugeBonuses, AnyValues };

// A random map of `sites` sites: links mostly between close indices (long
// paths and loops), some repeated and some to the site itself.
void makeRandomMap(std::mt19937& random, int sites, Grades grades) {
    std::vector<TestSite> table(sites);
    const std::int32_t productions[] = {500, 350, 250};
    const std::int32_t revenues[] = {850, 750, 650, 550, 450, 300, 200};
    for (auto& site : table) {
        site.production = productions[random() % 3];
        site.revenue = revenues[random() % 7];
        site.researchBonus = static_cast<std::int32_t>(random() % 4);
        if (grades == Grades::NegativeBonuses)
            site.researchBonus = static_cast<std::int32_t>(random() % 7) - 3;
        if (grades == Grades::HugeBonuses) site.researchBonus = static_cast<std::int32_t>(random());
        if (grades == Grades::AnyValues) {
            // Values no grade has, negative ones among them.
            site.production = static_cast<std::int32_t>(random() % 2000) - 1000;
            site.revenue = static_cast<std::int32_t>(random() % 2000) - 1000;
        }
    }
    makeMap(table);
    int links = sites + static_cast<int>(random() % (2 * sites + 1));
    for (int l = 0; l < links; ++l) {
        int a = static_cast<int>(random() % sites);
        int b = random() % 4 == 0 ? static_cast<int>(random() % sites)
                                  : (a + 1 + static_cast<int>(random() % 3)) % sites;
        if (random() % 20 == 0) b = a;
        SiteMap[a].neighbours.push_back(b);
        SiteMap[b].neighbours.push_back(a);
        if (random() % 15 == 0) {
            SiteMap[a].neighbours.push_back(b);
            SiteMap[b].neighbours.push_back(a);
        }
    }
}

// A setup drawn from few kinds, so that like probes meet and chains grow.
::Setup drawSetup(std::mt19937& random, std::size_t length) {
    const ProbeType palette[] = {0,        3,          10,         12,      16,     Booster1,
                                 Booster2, Duplicator, Duplicator, Storage, Storage};
    int kinds = 2 + static_cast<int>(random() % 10);
    Setup s(length);
    for (auto& t : s)
        t = random() % 3 == 0 ? static_cast<ProbeType>(random() % ProbeKinds) : palette[random() % kinds];
    return s;
}

void expectSameTotals(const Totals& fast, const Totals& reference, const Setup& setup) {
    if (fast.production == reference.production && fast.revenue == reference.revenue &&
        fast.storage == reference.storage)
        return;
    std::string kinds;
    for (ProbeType t : setup) kinds += std::to_string(t) + " ";
    ADD_FAILURE() << "fast " << fast.production << "/" << fast.revenue << "/" << fast.storage
                  << ", reference " << reference.production << "/" << reference.revenue << "/"
                  << reference.storage << " for setup " << kinds;
}

}  // namespace

TEST(FastScore, SmallRichMapsMatchTheStraightforwardTotals) {
    std::mt19937 random(20240611);
    for (int map = 0; map < 2000; ++map) {
        int sites = 1 + static_cast<int>(random() % 24);
        makeRandomMap(random, sites, static_cast<Grades>(map % 4));
        prepareYieldMap();
        for (int k = 0; k < 60; ++k) {
            ::Setup setup = drawSetup(random, sites + random() % 3);
            expectSameTotals(computeTotalsPrepared(setup), computeTotalsReference(setup), setup);
            if (HasFailure()) return;
        }
    }
}

// The example map with random arrangements of its inventory, and children of
// them, as the searches score them.
TEST(FastScore, ExampleMapSetupsMatchTheStraightforwardTotals) {
    loadExampleData();
    ASSERT_GT(SiteMap.size(), 50u);
    std::mt19937 random(5);
    ::Setup setup = Inventory;
    for (int k = 0; k < 100'000; ++k) {
        if (k % 10 == 0) {
            std::shuffle(setup.begin(), setup.end(), random);
        } else {
            std::size_t a = random() % setup.size(), b = random() % setup.size();
            std::swap(setup[a], setup[b]);
        }
        expectSameTotals(computeTotals(setup), computeTotalsReference(setup), setup);
        if (HasFailure()) break;
    }
    Inventory.clear();
    SiteMap.clear();
}
