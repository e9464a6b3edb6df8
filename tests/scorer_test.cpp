// The fast scorer as a record passed in: the order of its calls is checked at
// each entry point, and two scorers hold two maps at once.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <vector>

#include "randommap.h"
#include "testmap.h"
#include "yield/yield.h"

namespace {

// The entry points that read what prepareChildScoring built, each on `scorer`
// with a setup of `sites` basic probes.
struct ChildEntry {
    const char* name;
    std::function<void(FastScorer&, std::size_t)> call;
};

const ChildEntry ChildEntries[] = {
    {"computeTotalsFlagged",
     [](FastScorer& scorer, std::size_t sites) {
         Setup setup(sites, 0);
         std::vector<ChainShare> shares(sites);
         computeTotalsFlagged(scorer, setup.data(), shares.data());
     }},
    {"computeChainShares",
     [](FastScorer& scorer, std::size_t sites) {
         Setup setup(sites, 0);
         std::vector<ChainShare> shares(sites);
         computeChainShares(scorer, setup.data(), ScoredTotals{}, shares.data());
     }},
    {"computeChildTotals",
     [](FastScorer& scorer, std::size_t sites) {
         Setup parent(sites, 0), child(sites, 0);
         child[0] = 1;
         const std::int32_t changed[] = {0};
         std::vector<ChainShare> shares(sites);
         std::vector<ShareChange> changes(sites);
         ScoredTotals into;
         computeChildTotals(scorer, parent.data(), ScoredTotals{}, shares.data(), child.data(), changed, 1,
                            into, changes.data());
     }},
};

}  // namespace

// Child scoring prepared on a map of 3 sites, then a map of 200 prepared:
// the tables of 3 sites would be read and written for 200 (a heap overflow
// before the check). Every entry point refuses instead.
TEST(FastScorer, ChildScoringOfAnEarlierMapIsRefused) {
    auto scorer = newFastScorer();
    makeMap(3, {{0, 1}, {1, 2}});
    prepareYieldMap(*scorer);
    prepareChildScoring(*scorer, ::Setup(3, 0));
    makeMap(200, {{0, 1}, {1, 2}, {150, 199}});
    prepareYieldMap(*scorer);
    for (const ChildEntry& entry : ChildEntries) {
        SCOPED_TRACE(entry.name);
        EXPECT_THROW(entry.call(*scorer, 200), std::logic_error);
    }
    // Prepared again for the map in use, the same calls run.
    prepareChildScoring(*scorer, ::Setup(200, 0));
    for (const ChildEntry& entry : ChildEntries) {
        SCOPED_TRACE(entry.name);
        EXPECT_NO_THROW(entry.call(*scorer, 200));
    }
}

TEST(FastScorer, CallsOutOfOrderAreRefused) {
    auto fresh = newFastScorer();
    EXPECT_THROW(computeTotalsPrepared(*fresh, ::Setup(4, 0)), std::logic_error);
    EXPECT_THROW(prepareChildScoring(*fresh, ::Setup(4, 0)), std::logic_error);
    makeMap(4, {{0, 1}});
    prepareYieldMap(*fresh);
    for (const ChildEntry& entry : ChildEntries) {
        SCOPED_TRACE(entry.name);
        EXPECT_THROW(entry.call(*fresh, 4), std::logic_error);
    }
    // A setup shorter than the map.
    EXPECT_THROW(computeTotalsPrepared(*fresh, ::Setup(3, 0)), std::logic_error);
    EXPECT_NO_THROW(computeTotalsPrepared(*fresh, ::Setup(4, 0)));
}

// Two scorers prepared for two maps score each map's setups as the
// straightforward evaluation does on that map, in any interleaving.
TEST(FastScorer, TwoScorersHoldTwoMaps) {
    std::mt19937 random(2027);
    auto first = newFastScorer(), second = newFastScorer();
    std::vector<::Setup> setups[2];
    std::vector<Totals> expected[2];
    FastScorer* scorers[2] = {first.get(), second.get()};
    const int sizes[2] = {40, 90};
    for (int m = 0; m < 2; ++m) {
        makeRandomMap(random, sizes[m], static_cast<RandomMap>(m));
        prepareYieldMap(*scorers[m]);
        prepareChildScoring(*scorers[m], drawSetup(random, sizes[m]));
        for (int k = 0; k < 50; ++k) {
            setups[m].push_back(drawSetup(random, sizes[m]));
            expected[m].push_back(computeTotalsReference(setups[m].back()));
        }
    }
    for (int k = 0; k < 50; ++k)
        for (int m = 0; m < 2; ++m) {
            const Totals fast = computeTotalsPrepared(*scorers[m], setups[m][k]);
            const ScoredTotals flagged = computeTotalsFlagged(*scorers[m], setups[m][k].data());
            EXPECT_EQ(fast.production, expected[m][k].production);
            EXPECT_EQ(fast.revenue, expected[m][k].revenue);
            EXPECT_EQ(fast.storage, expected[m][k].storage);
            EXPECT_EQ(flagged.totals.production, expected[m][k].production);
            EXPECT_EQ(flagged.totals.storage, expected[m][k].storage);
        }
}
