// The hill climbing's iteration against the straightforward one over whole
// Candidates (support/reference.h), drawing from the same engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <iterator>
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

namespace {

// What a hill climbing holds after its iterations, member by member: the
// score, the setup, and what its children are scored from (its ScoredTotals
// but for the serial, and its ChainShares).
struct HeldMember {
    float score;
    Setup setup;
    std::vector<std::int64_t> scoredFrom;
    bool operator==(const HeldMember& other) const {
        return std::memcmp(&score, &other.score, sizeof score) == 0 && setup == other.setup &&
               scoredFrom == other.scoredFrom;
    }
};

std::vector<HeldMember> heldMembers(const HillClimbState& state) {
    std::vector<HeldMember> members;
    const std::size_t sites = SiteMap.size();
    for (const ScoredSlot& member : state.current) {
        const ProbeType* setup = state.store.data() + static_cast<std::size_t>(member.slot) * state.length;
        const ScoredTotals& scored = state.totals[member.slot];
        std::vector<std::int64_t> from{scored.totals.production, scored.totals.revenue, scored.totals.storage,
                                       scored.exact, scored.unsettled};
        from.insert(from.end(), std::begin(scored.leaning), std::end(scored.leaning));
        from.insert(from.end(), std::begin(scored.margin), std::end(scored.margin));
        if (scored.exact)
            for (std::size_t s = 0; s < sites; ++s)
                from.push_back(state.shares[static_cast<std::size_t>(member.slot) * sites + s].word);
        members.push_back(HeldMember{member.score, Setup(setup, setup + state.length), from});
    }
    return members;
}

}  // namespace

// On the example map, children written into their slots by several threads
// at once (heirs in their parents' slots after their brothers), with their
// exchanges kept or, at the higher rate, their whole setups: after every
// iteration each member, its ScoredTotals and its ChainShares are those that
// one thread leaves.
TEST(HillClimbIteration, EveryNumberOfThreadsLeavesTheSameMembers) {
    const SettingsRecord saved = Settings;
    loadExampleData();
    const CapturedStream log(std::clog);
    Settings.populationSize = 300;
    Settings.offsprings = 4;
    for (const float rate : {0.03125f, 0.5f}) {
        SCOPED_TRACE(rate);
        Settings.mutationRate = rate;
        std::vector<std::vector<HeldMember>> oneThread;
        for (const std::uint32_t jobs : {1u, 2u, 3u, 8u}) {
            SCOPED_TRACE(jobs);
            Settings.jobs = jobs;
            Rng.seed(7);
            HillClimbState state;
            startHillClimb(state);
            for (int iteration = 0; iteration < 8; ++iteration) {
                hillClimbIteration(state);
                if (jobs == 1)
                    oneThread.push_back(heldMembers(state));
                else
                    ASSERT_TRUE(heldMembers(state) == oneThread[iteration]) << "iteration " << iteration;
            }
        }
    }
    Settings = saved;
    Inventory.clear();
    SiteMap.clear();
}
