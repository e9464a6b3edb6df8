// The hill climbing's iteration against a straightforward one over whole
// Candidates, drawing from the same engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "optimize/optimize.h"
#include "randommap.h"
#include "testmap.h"
#include "yield/yield.h"

namespace {

struct Climb {
    std::vector<Candidate> current;
    Candidate bestSoFar;
    float best = 0.0f, worst = 0.0f;
};

bool sameSites(const Setup& a, const Setup& b, std::size_t sites) {
    return std::equal(a.begin(), a.begin() + sites, b.begin());
}

// One iteration as the search first did it: every child a copied and mutated
// Candidate scored in full, a sort of the Candidates by rank, the duplicates
// of the member kept before them dropped, the population cut, re-seeded when
// converged.
void straightforwardIteration(Climb& climb) {
    const double rate = Settings.mutationRate;
    const std::size_t sites = std::min(SiteMap.size(), Inventory.size());
    std::vector<Candidate> next;
    for (const Candidate& parent : climb.current) {
        for (std::uint32_t k = 0; k < Settings.offsprings; ++k) {
            Setup child = parent.setup;
            mutate(child, rate);
            if (sameSites(child, parent.setup, sites)) continue;
            const float value = score(child);
            next.push_back(Candidate{value, child});
        }
    }
    next.insert(next.end(), climb.current.begin(), climb.current.end());
    std::sort(next.begin(), next.end(),
              [](const Candidate& a, const Candidate& b) { return rankKey(a.score) > rankKey(b.score); });
    std::vector<Candidate> kept;
    for (const Candidate& member : next) {
        if (!kept.empty() && member.score == kept.back().score &&
            sameSites(member.setup, kept.back().setup, sites))
            continue;
        kept.push_back(member);
    }
    if (kept.size() > Settings.populationSize) kept.resize(Settings.populationSize);
    if (kept.empty()) {
        climb.best = climb.worst = 0.0f;
    } else {
        const auto [least, greatest] = std::minmax_element(kept.begin(), kept.end());
        climb.best = greatest->score;
        climb.worst = least->score;
        if (greatest->score > climb.bestSoFar.score) climb.bestSoFar = *greatest;
    }
    if (static_cast<double>(climb.worst) * 1.0005 > static_cast<double>(climb.best)) {
        if (kept.size() > 10) kept.resize(10);
        while (kept.size() < Settings.populationSize) {
            Setup setup = Inventory;
            shuffle(setup);
            const float value = score(setup);
            kept.push_back(Candidate{value, setup});
        }
    }
    climb.current = kept;
}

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
    std::ostringstream discarded;
    std::streambuf* log = std::clog.rdbuf(discarded.rdbuf());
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
        Climb climb;
        climb.current = candidatesOf(state);
        RngEngine reference = Rng;
        for (int iteration = 0; iteration < 12; ++iteration) {
            hillClimbIteration(state);
            std::swap(Rng, reference);
            straightforwardIteration(climb);
            std::swap(Rng, reference);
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
    std::clog.rdbuf(log);
    Settings = saved;
    Inventory.clear();
    SiteMap.clear();
    EXPECT_GT(comparisons, 10'000);
}
