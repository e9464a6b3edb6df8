// Seeded runs of the searches on the example map, pinned byte for byte: the
// progress lines and the report that the straightforward evaluation and search
// loops printed. Every change for speed must leave them exactly as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gamedata/gamedata.h"
#include "optimize/optimize.h"
#include "yield/yield.h"
#include "testmap.h"

namespace {

std::string readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}


// The example map and inventory, default weights and operators, a population
// and a number of iterations small enough for a test, a fixed seed.
class SeededRun : public ::testing::Test {
  protected:
    void SetUp() override {
        saved = Settings;
        loadExampleData();
        Settings.storageWeight = 1000;
        Settings.revenueWeight = 10;
        Settings.productionWeight = 1;
        Settings.iterations = 40;
        Settings.offsprings = 4;
        Settings.mutationRate = 0.03125f;
        Settings.eliteRatio = 0.0078125f;
        Settings.populationSize = 300;
        Settings.tournamentSize = 10;
        Settings.budgetSeconds = 0;
        stopRequested = false;
        seed();
    }
    static void seed() {
        std::seed_seq seeds{2024u, 6u, 11u};
        Rng.seed(seeds);
    }
    void TearDown() override {
        Settings = saved;
        Inventory.clear();
        SiteMap.clear();
    }

    // The log lines and the standard output of `search`, one after the other.
    static std::string run(void (*search)()) {
        CapturedStream log{std::clog}, out{std::cout};
        search();
        return log.text() + "--- standard output ---\n" + out.text();
    }

    SettingsRecord saved;
};

}  // namespace

// The same bytes on every number of scoring threads.
const std::uint32_t ThreadCounts[] = {1, 2, 3, 8};

TEST_F(SeededRun, HillClimbingPrintsThePinnedLinesAndReport) {
    const std::string pinned = readFile(std::string(OREVANE_TEST_DATA_DIR) + "/seeded_hillclimb.txt");
    for (std::uint32_t jobs : ThreadCounts) {
        Settings.jobs = jobs;
        seed();
        EXPECT_EQ(run(hillClimb), pinned) << jobs << " threads";
    }
}

TEST_F(SeededRun, GeneticAlgorithmPrintsThePinnedLinesAndReport) {
    const std::string pinned = readFile(std::string(OREVANE_TEST_DATA_DIR) + "/seeded_genetic.txt");
    for (std::uint32_t jobs : ThreadCounts) {
        Settings.jobs = jobs;
        seed();
        EXPECT_EQ(run(geneticSearch), pinned) << jobs << " threads";
    }
}

TEST_F(SeededRun, AnnealingPrintsThePinnedLinesAndReport) {
    const std::string pinned = readFile(std::string(OREVANE_TEST_DATA_DIR) + "/seeded_anneal.txt");
    for (std::uint32_t jobs : ThreadCounts) {
        Settings.jobs = jobs;
        seed();
        EXPECT_EQ(run(annealSearch), pinned) << jobs << " threads";
    }
}

// The hill climbing sorts score and slot pairs instead of Candidates. std::sort
// decides every move by the comparisons alone, so with a comparator on the
// score alone both sorts leave equal scores in the same order.
TEST(SortOrder, ScoreAndSlotPairsSortLikeTheirCandidates) {
    std::mt19937 random(3);
    for (int round = 0; round < 50; ++round) {
        const std::size_t size = 1 + random() % 3000;
        std::vector<Candidate> candidates(size);
        std::vector<ScoredSlot> members(size);
        for (std::size_t i = 0; i < size; ++i) {
            // Few distinct scores, so that most members tie.
            candidates[i] =
                Candidate{static_cast<float>(random() % (1 + round)), {static_cast<ProbeType>(i)}};
            members[i] = ScoredSlot{candidates[i].score, static_cast<std::uint32_t>(i)};
        }
        std::sort(candidates.begin(), candidates.end(),
                  [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
        std::sort(members.begin(), members.end(),
                  [](const ScoredSlot& a, const ScoredSlot& b) { return a.score > b.score; });
        for (std::size_t i = 0; i < size; ++i)
            ASSERT_EQ(static_cast<std::uint32_t>(candidates[i].setup[0]), members[i].slot)
                << "round " << round;
    }
}

// Mutation compares each fraction with one bound worked out from the rate;
// it must swap exactly where rateExceeds says so and draw exactly as much.
TEST(MutationBound, SwapsWhereTheRateExceedsTheFraction) {
    const double rates[] = {0.0, -1.0, std::nan(""), 1e-300, 0.03125, 0.3, 0.5, 1.0 - 1e-16, 1.0, 2.0};
    for (double rate : rates) {
        SCOPED_TRACE(rate);
        std::seed_seq seeds{7u, 8u};
        Rng.seed(seeds);
        ::Setup expected(300);
        for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<ProbeType>(i % 21);
        ::Setup mutated = expected;
        const RngEngine start = Rng;
        for (std::int32_t i = 0; i + 1 < static_cast<std::int32_t>(expected.size()); ++i)
            if (rateExceeds(rate, unitReal()))
                std::swap(expected[i],
                          expected[uniformInt(i, static_cast<std::int32_t>(expected.size()) - 1)]);
        const RngEngine afterReference = Rng;
        Rng = start;
        mutate(mutated, rate);
        EXPECT_EQ(mutated, expected);
        EXPECT_TRUE(Rng == afterReference);
    }
}
