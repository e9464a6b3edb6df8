// The swap scoring against the straightforward evaluation: long runs of random
// exchanges, kept or dropped at random, on the example map and on small maps
// rich in duplicators, boosters, long chains, repeated, self and one-sided
// links, and on setups holding more probes than the map has sites.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "optimize/optimize.h"
#include "randommap.h"
#include "testmap.h"
#include "yield/yield.h"

namespace {

bool sameTotals(const Totals& x, const Totals& y) {
    return x.production == y.production && x.revenue == y.revenue && x.storage == y.storage;
}

std::string describe(const Totals& totals) {
    return std::to_string(totals.production) + "/" + std::to_string(totals.revenue) + "/" +
           std::to_string(totals.storage);
}

// `moves` exchanges of a site with any position of the scorer's setup, each
// checked against the straightforward totals of the setup it gives, and kept
// with probability one half; after a dropped one the scorer's totals must
// still be those of the setup it holds. Stops at the first mismatch.
void expectSwapsMatch(std::mt19937& random, SwapScorer& scorer, int moves) {
    const std::int32_t sites = scorer.map->sites;
    const std::uint32_t length = static_cast<std::uint32_t>(scorer.setup.size());
    ASSERT_TRUE(sameTotals(scorer.totals, computeTotalsReference(scorer.setup)));
    for (int k = 0; k < moves; ++k) {
        const std::int32_t a = static_cast<std::int32_t>(random() % sites);
        const std::int32_t b = static_cast<std::int32_t>(random() % length);
        const Totals tried = trySwap(scorer, a, b);
        const Totals reference = computeTotalsReference(scorer.setup);
        ASSERT_TRUE(sameTotals(tried, reference)) << "move " << k << " (" << a << ", " << b << "): swap "
                                                  << describe(tried) << ", reference " << describe(reference);
        if (random() % 2) {
            keepSwap(scorer);
        } else {
            dropSwap(scorer);
            if (k % 8 == 0) {
                ASSERT_TRUE(sameTotals(scorer.totals, computeTotalsReference(scorer.setup))) << k;
            }
        }
    }
}

}  // namespace

TEST(SwapScore, ExampleMapSwapsMatchTheStraightforwardTotals) {
    loadExampleData();
    const SwapMap map = makeSwapMap();
    EXPECT_TRUE(map.symmetric);
    std::mt19937 random(2311);
    Rng.seed(17u);
    SwapScorer scorer;
    for (int start = 0; start < 4; ++start) {
        startSwapScoring(scorer, map, randomSetup());
        expectSwapsMatch(random, scorer, 30000);
        if (HasFailure()) break;
    }
    Inventory.clear();
    SiteMap.clear();
}

TEST(SwapScore, SmallRichMapsMatchTheStraightforwardTotals) {
    std::mt19937 random(90210);
    SwapScorer scorer;
    for (int m = 0; m < 500; ++m) {
        const int sites = 1 + static_cast<int>(random() % 24);
        makeRandomMap(random, sites, static_cast<RandomMap>(m % 5));
        const SwapMap map = makeSwapMap();
        startSwapScoring(scorer, map, drawSetup(random, sites + random() % 3));
        expectSwapsMatch(random, scorer, 250);
        if (HasFailure()) break;
    }
    SiteMap.clear();
}

// Long chains and totals past 2^30, where a site's whole part no longer
// applies: 100 sites of high grades in a line, mostly one or two kinds.
TEST(SwapScore, LongChainsAndLargeTotalsMatchTheStraightforwardTotals) {
    std::mt19937 random(4242);
    const ProbeType kinds[] = {10, 16, Booster2, Duplicator, Storage, Basic, 2, Booster1};
    SwapScorer scorer;
    for (std::int32_t grade : {350, 7000, 900000}) {
        makeMap(std::vector<TestSite>(100, TestSite{grade, grade, 3}));
        for (int i = 0; i + 1 < 100; ++i)
            if (i % 9 != 8) {
                SiteMap[i].neighbours.push_back(i + 1);
                SiteMap[i + 1].neighbours.push_back(i);
            }
        const SwapMap map = makeSwapMap();
        for (int k = 0; k < 10; ++k) {
            ::Setup setup(100);
            for (auto& t : setup) t = random() % 3 ? kinds[random() % 2] : kinds[random() % 8];
            startSwapScoring(scorer, map, setup);
            expectSwapsMatch(random, scorer, 2000);
            if (HasFailure()) return;
        }
    }
    SiteMap.clear();
}
