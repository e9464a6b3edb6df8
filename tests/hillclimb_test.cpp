// The hill climbing's iteration against the straightforward one over whole
// Candidates (support/reference.h), drawing from the same engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "optimize/optimize.h"
#include "randommap.h"
#include "reference.h"
#include "testmap.h"
#include "yield/yield.h"

namespace {

std::vector<Candidate> candidatesOf(const HillClimbState& state) {
    std::vector<Candidate> members;
    for (const ScoredSlot& member : state.current) {
        const ProbeType* setup = state.store.data() + static_cast<std::size_t>(member.slot) * state.length;
        members.push_back(Candidate{member.score, Setup(setup, setup + state.length)});
    }
    return members;
}

}  // namespace

// On small random maps, where many children tie with each other and with
// their parents (so duplicates are dropped and equal scores are told apart by
// their setups), with inventories shorter than the map, as long and longer,
// at rates up to 1.0 (where a child is kept whole rather than as its
// exchanges): after every iteration the same members in the same order, the
// same best and worst, the same best setup so far.
TEST(HillClimbIteration, MatchesTheStraightforwardIteration) {
    const SettingsRecord saved = Settings;
    std::mt19937 random(29);
    const float rates[] = {0.03125f, 0.3f, 1.0f};
    const CapturedStream log(std::clog);
    int comparisons = 0;
    for (int round = 0; round < 120; ++round) {
        SCOPED_TRACE(round);
        const int sites = 1 + static_cast<int>(random() % 7);
        makeRandomMap(random, sites, RandomMap::Game);
        prepareYieldMap();
        const int extra = static_cast<int>(random() % 4) - 1;
        Inventory = drawSetup(random, static_cast<std::size_t>(std::max(1, sites + extra)));
        Settings.offsprings = 1 + static_cast<std::uint32_t>(random() % 4);
        Settings.populationSize = 1 + static_cast<std::uint32_t>(random() % 30);
        Settings.mutationRate = rates[round % 3];
        Rng.seed(static_cast<std::uint32_t>(random()));
        HillClimbState state;
        startHillClimb(state);
        straightforward::HillClimbPopulation climb;
        climb.current = candidatesOf(state);
        RngEngine reference = Rng;
        for (int iteration = 0; iteration < 12; ++iteration) {
            hillClimbIteration(state);
            straightforward::hillClimbIteration(reference, climb);
            const std::vector<Candidate> members = candidatesOf(state);
            ASSERT_EQ(members.size(), climb.current.size()) << "iteration " << iteration;
            for (std::size_t i = 0; i < members.size(); ++i) {
                ASSERT_EQ(members[i].score, climb.current[i].score)
                    << "iteration " << iteration << " member " << i;
                ASSERT_EQ(members[i].setup, climb.current[i].setup)
                    << "iteration " << iteration << " member " << i;
            }
            ASSERT_EQ(state.best, climb.best);
            ASSERT_EQ(state.worst, climb.worst);
            ASSERT_EQ(state.bestSoFar.score, climb.bestSoFar.score);
            ASSERT_EQ(state.bestSoFar.setup, climb.bestSoFar.setup);
            comparisons += static_cast<int>(members.size());
        }
    }
    Settings = saved;
    Inventory.clear();
    SiteMap.clear();
    EXPECT_GT(comparisons, 10'000);
}
