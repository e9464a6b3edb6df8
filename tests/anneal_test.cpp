// The annealing search: the order of its score levels, the steepest ascent
// over pair swaps (never lower, no improving pair left, checked against the
// straightforward totals), the report of a run, its stop on Ctrl-C and on the
// time budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <sstream>
#include <string>

#include "optimize/optimize.h"
#include "randommap.h"
#include "testmap.h"
#include "yield/yield.h"

namespace {

class Anneal : public ::testing::Test {
  protected:
    void SetUp() override {
        saved = Settings;
        setWeights(1000, 10, 1);
        stopRequested = false;
    }
    void TearDown() override {
        Settings = saved;
        stopRequested = false;
        Inventory.clear();
        SiteMap.clear();
    }
    static void setWeights(float storage, float revenue, float production) {
        Settings.storageWeight = storage;
        Settings.revenueWeight = revenue;
        Settings.productionWeight = production;
    }
    SettingsRecord saved;
};

struct Weights {
    float storage, revenue, production;
};
const Weights Weightings[] = {{1000, 10, 1}, {0, 1, 1}, {1000, 0, 0}, {-1000, 3, -1}};

// The ascent on `setup`: it ends no lower, holds the same probes, keeps
// totals that the straightforward evaluation gives, and no swap of a site
// with any other position raises the exact score of the straightforward
// totals.
void expectPairSwapOptimum(const SwapMap& map, const Setup& setup) {
    SwapScorer scorer;
    startSwapScoring(scorer, map, setup);
    const double before = exactScore(scorer.totals);
    ascendPairSwaps(scorer);
    const Setup& after = scorer.setup;
    const double reached = exactScore(computeTotalsReference(after));
    ASSERT_EQ(reached, exactScore(scorer.totals));
    EXPECT_GE(reached, before);
    ::Setup sortedBefore = setup, sortedAfter = after;
    std::sort(sortedBefore.begin(), sortedBefore.end());
    std::sort(sortedAfter.begin(), sortedAfter.end());
    ASSERT_EQ(sortedBefore, sortedAfter);
    ::Setup swapped = after;
    for (std::int32_t a = 0; a < map.sites; ++a)
        for (std::size_t b = 0; b < after.size(); ++b) {
            std::swap(swapped[a], swapped[b]);
            ASSERT_LE(exactScore(computeTotalsReference(swapped)), reached) << "swap " << a << ", " << b;
            std::swap(swapped[a], swapped[b]);
        }
}

}  // namespace

TEST_F(Anneal, ScoreLevelRisesWithTheScoreAndIsTheLogarithmFromOne) {
    const double scores[] = {-1e12, -5.0, -1.0, -0.5, 0.0, 0.5, 1.0, 2.0, 2.2e9, 1e300};
    for (std::size_t k = 1; k < std::size(scores); ++k)
        EXPECT_LT(scoreLevel(scores[k - 1]), scoreLevel(scores[k])) << scores[k];
    EXPECT_EQ(scoreLevel(1.0), 0.0);
    EXPECT_EQ(scoreLevel(2.2e9), std::log(2.2e9));
    EXPECT_EQ(scoreLevel(-1.0), -2.0);  // -1 - 1 from above, -log(1) - 2 from below
}

TEST_F(Anneal, AscentLeavesNoImprovingPairOnSmallMaps) {
    std::mt19937 random(5150);
    for (int m = 0; m < 160; ++m) {
        const Weights& w = Weightings[m % 4];
        setWeights(w.storage, w.revenue, w.production);
        const int sites = 1 + static_cast<int>(random() % 12);
        makeRandomMap(random, sites, static_cast<RandomMap>(m % 5));
        const SwapMap map = makeSwapMap();
        expectPairSwapOptimum(map, drawSetup(random, sites + random() % 4));
        if (HasFailure()) return;
    }
}

TEST_F(Anneal, AscentLeavesNoImprovingPairOnTheExampleMap) {
    loadExampleData();
    const SwapMap map = makeSwapMap();
    Rng.seed(99u);
    for (const Weights& w : Weightings) {
        setWeights(w.storage, w.revenue, w.production);
        expectPairSwapOptimum(map, randomSetup());
        if (HasFailure()) return;
    }
}

// A short seeded run on the example map: its report reads back in print mode
// with the same totals, places probes of the Inventory only, and no swap of
// two of its sites raises the exact score.
TEST_F(Anneal, ReportIsAPairSwapOptimumWithPrintModesTotals) {
    loadExampleData();
    Settings.iterations = 6;
    Settings.populationSize = 200;
    Settings.offsprings = 4;
    Settings.budgetSeconds = 0;
    std::seed_seq seeds{7u, 7u};
    Rng.seed(seeds);
    std::string log, out;
    {
        CapturedStream capturedLog{std::clog}, capturedOut{std::cout};
        annealSearch();
        log = capturedLog.text();
        out = capturedOut.text();
    }
    EXPECT_EQ(log.rfind("iteration: 1/6 best: ", 0), 0u) << log;
    EXPECT_NE(log.find("\niteration: 6/6 best: "), std::string::npos) << log;
    std::istringstream report(out);
    const ::Setup read = loadSetup(report);
    std::ostringstream again;
    printSetup(read, again);
    printTotals(read, again);
    EXPECT_EQ(again.str(), out);
    ::Setup owned = Inventory, placed = read;
    std::sort(owned.begin(), owned.end());
    std::sort(placed.begin(), placed.end());
    EXPECT_EQ(owned, placed);  // the example inventory fills every site
    expectPairSwapOptimum(makeSwapMap(), read);
}

// After Ctrl-C before the first iteration the run writes no progress line,
// ends its log with an empty line, and still reports a setup the ascent has
// left at a pair-swap optimum.
TEST_F(Anneal, StopBeforeTheFirstIterationStillReports) {
    loadExampleData();
    Settings.iterations = 1000;
    Settings.populationSize = 2000;
    Settings.offsprings = 4;
    Settings.budgetSeconds = 0;
    Rng.seed(3u);
    stopRequested = true;
    CapturedStream log{std::clog}, out{std::cout};
    annealSearch();
    EXPECT_EQ(log.text(), "\n");
    EXPECT_NE(out.text().find("# Storage:  "), std::string::npos) << out.text();
}

TEST(SearchClock, StopsOnCtrlCOrOnceTheBudgetIsSpent) {
    using namespace std::chrono;
    const steady_clock::time_point now = steady_clock::now();
    struct Case {
        seconds ago;
        double budget;
        bool stop;
    };
    const Case cases[] = {
        {seconds(0), 0.0, false},  {seconds(3600), 0.0, false}, {seconds(0), 10.0, false},
        {seconds(5), 10.0, false}, {seconds(11), 10.0, true},   {seconds(1), 0.5, true},
    };
    stopRequested = false;
    for (const Case& c : cases)
        EXPECT_EQ(searchShouldStop(SearchClock{now - c.ago, c.budget}), c.stop)
            << c.ago.count() << " " << c.budget;
    stopRequested = true;
    EXPECT_TRUE(searchShouldStop(SearchClock{now, 0.0}));
    stopRequested = false;
}
