// Children scored from their parents against the straightforward totals, on
// the example map and on small random maps rich in the cases where the two
// could part: duplicators, boosters, long chains, repeated, self and one-way
// links, negative research bonuses and booster links repeated until totals
// saturate.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "optimize/optimize.h"
#include "testmap.h"
#include "yield/yield.h"

namespace {

enum class Kind { Game, NegativeBonuses, Saturating };

// A random map of `sites` sites: links mostly between close indices (long
// chains and loops), some repeated, some to the site itself; a saturating map
// also links some sites to one site dozens of times over.
void makeRandomMap(std::mt19937& random, int sites, Kind kind) {
    std::vector<TestSite> table(sites);
    const std::int32_t productions[] = {500, 350, 250};
    const std::int32_t revenues[] = {850, 750, 650, 550, 450, 300, 200};
    for (auto& site : table) {
        site.production = productions[random() % 3];
        site.revenue = revenues[random() % 7];
        site.researchBonus = static_cast<std::int32_t>(random() % 4);
        if (kind == Kind::NegativeBonuses) site.researchBonus = static_cast<std::int32_t>(random() % 7) - 3;
    }
    makeMap(table);
    const int links = sites + static_cast<int>(random() % (2 * sites + 1));
    for (int l = 0; l < links; ++l) {
        const int a = static_cast<int>(random() % sites);
        int b = random() % 4 == 0 ? static_cast<int>(random() % sites)
                                  : (a + 1 + static_cast<int>(random() % 3)) % sites;
        if (random() % 20 == 0) b = a;
        const int repeats = kind == Kind::Saturating && random() % 6 == 0
                                ? 20 + static_cast<int>(random() % 30)
                            : random() % 15 == 0 ? 2
                                                 : 1;
        for (int r = 0; r < repeats; ++r) {
            SiteMap[a].neighbours.push_back(b);
            SiteMap[b].neighbours.push_back(a);
        }
    }
    // Now and then a link listed by one of its sites only (no loader makes
    // one): children are then scored in full.
    if (random() % 25 == 0)
        SiteMap[random() % sites].neighbours.push_back(static_cast<int>(random() % sites));
}

// The probes of a random map: a few kinds, so that like probes meet and chains
// grow, some extra positions beyond the sites.
Setup drawProbes(std::mt19937& random, std::size_t sites) {
    const ProbeType palette[] = {0,        3,          10,         12,      16,     Booster1,
                                 Booster2, Duplicator, Duplicator, Storage, Storage};
    const int kinds = 2 + static_cast<int>(random() % 10);
    Setup s(sites + random() % 3);
    for (auto& t : s)
        t = random() % 3 == 0 ? static_cast<ProbeType>(random() % ProbeKinds) : palette[random() % kinds];
    return s;
}

struct Scored {
    Setup setup;
    ScoredTotals scored;
};

bool sameTotals(const Totals& a, const Totals& b) {
    return a.production == b.production && a.revenue == b.revenue && a.storage == b.storage;
}

std::string describe(const Totals& t) {
    return std::to_string(t.production) + "/" + std::to_string(t.revenue) + "/" + std::to_string(t.storage);
}

// Lines of parents and children from `probes` on the current map: each child a
// mutation of the one before (a fresh arrangement now and then), scored from
// it and checked against the straightforward totals. Returns how many
// children were scored from an exact parent.
int checkLines(std::mt19937& random, const Setup& probes, int children, const double* rates, int rateCount) {
    const std::size_t sites = SiteMap.size();
    Scored parent{probes, {}};
    std::vector<std::int32_t> changed;
    int fromExact = 0;
    for (int k = 0; k < children; ++k) {
        if (k % 40 == 0) {
            std::shuffle(parent.setup.begin(), parent.setup.end(), random);
            parent.scored = computeTotalsFlagged(parent.setup.data());
            const Totals reference = computeTotalsReference(parent.setup);
            EXPECT_TRUE(sameTotals(parent.scored.totals, reference))
                << "full " << describe(parent.scored.totals) << ", reference " << describe(reference);
        }
        Scored next{parent.setup, {}};
        Rng.seed(static_cast<std::uint32_t>(random()));
        mutate(next.setup, rates[k % rateCount]);
        changed.clear();
        for (std::size_t i = 0; i < sites; ++i)
            if (next.setup[i] != parent.setup[i]) changed.push_back(static_cast<std::int32_t>(i));
        if (changed.empty()) continue;
        fromExact += parent.scored.exact;
        next.scored = computeChildTotals(parent.setup.data(), parent.scored, next.setup.data(),
                                         changed.data(), changed.size());
        const Totals reference = computeTotalsReference(next.setup);
        if (!sameTotals(next.scored.totals, reference)) {
            std::string kinds;
            for (ProbeType t : next.setup) kinds += std::to_string(t) + " ";
            ADD_FAILURE() << "child " << describe(next.scored.totals) << ", reference " << describe(reference)
                          << ", parent exact " << parent.scored.exact << ", child " << kinds;
            return fromExact;
        }
        if (random() % 4 != 0) parent = std::move(next);
    }
    return fromExact;
}

}  // namespace

TEST(ChildScore, SmallRichMapsMatchTheStraightforwardTotals) {
    std::mt19937 random(61);
    const double rates[] = {0.03125, 0.5, 1.0, 0.1, 0.3};
    int fromExact = 0;
    for (int map = 0; map < 1500; ++map) {
        const int sites = 1 + static_cast<int>(random() % 30);
        makeRandomMap(random, sites, static_cast<Kind>(map % 3));
        prepareYieldMap();
        const ::Setup probes = drawProbes(random, sites);
        prepareChildScoring(probes);
        fromExact += checkLines(random, probes, 80, rates, 5);
        if (HasFailure()) return;
    }
    // The local path is taken, not only the full evaluation.
    EXPECT_GT(fromExact, 20000);
}

TEST(ChildScore, ExampleMapChildrenMatchTheStraightforwardTotals) {
    loadExampleData();
    ASSERT_GT(SiteMap.size(), 50u);
    prepareYieldMap();
    prepareChildScoring(Inventory);
    std::mt19937 random(8);
    const double rates[] = {0.03125, 0.03125, 0.03125, 0.01, 0.07, 0.5};
    const int fromExact = checkLines(random, Inventory, 100'000, rates, 6);
    EXPECT_GT(fromExact, 50'000) << fromExact;
    Inventory.clear();
    SiteMap.clear();
}
