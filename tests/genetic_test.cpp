// The genetic generation against the straightforward one, on setups whose
// children the scoring threads write from the cycle's positions and the
// mutations' exchanges drawn on the main thread.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "optimize/optimize.h"
#include "randommap.h"
#include "reference.h"
#include "testmap.h"
#include "yield/yield.h"

// On small random maps with inventories of 129 to 400 probes (longer than the
// map) and of 2 to 128 (in two words of bits; their children are written on
// the main thread where it scores alone), on one and three threads, at rates
// where the children's exchanges are left to the threads (1/32) and where
// they are too many and written on the main thread (0.3, 1.0): after every
// generation the same members in the same order, the same best and worst, the
// same best setup so far, the same engine, and every member's note of whether
// it holds the Inventory's probes, which a child takes from its parents
// unchecked, as isValid finds it.
TEST(GeneticGeneration, MatchesTheStraightforwardGeneration) {
    const SettingsRecord saved = Settings;
    std::mt19937 random(34);
    const float rates[] = {0.03125f, 0.3f, 1.0f};
    const CapturedStream log(std::clog);
    for (int round = 0; round < 32; ++round) {
        SCOPED_TRACE(round);
        makeRandomMap(random, 1 + static_cast<int>(random() % 7), RandomMap::Game);
        prepareYieldMap();
        Inventory = drawSetup(random, round % 4 < 2 ? 129 + random() % 272 : 2 + random() % 127);
        Settings.populationSize = 2 + static_cast<std::uint32_t>(random() % 40);
        Settings.eliteRatio = 0.1f;
        Settings.mutationRate = rates[round % 3];
        Settings.jobs = round % 2 == 0 ? 1 : 3;
        Rng.seed(static_cast<std::uint32_t>(random()));
        GeneticState state;
        startGeneticSearch(state);
        GeneticState reference;
        reference.current = state.current;
        reference.elite = state.elite;
        RngEngine referenceEngine = Rng;
        for (int generation = 0; generation < 6; ++generation) {
            SCOPED_TRACE(generation);
            geneticGeneration(state);
            straightforward::geneticGeneration(referenceEngine, reference);
            ASSERT_EQ(state.current.size(), reference.current.size());
            for (std::size_t i = 0; i < state.current.size(); ++i) {
                ASSERT_EQ(state.current[i].score, reference.current[i].score) << "member " << i;
                ASSERT_EQ(state.current[i].setup, reference.current[i].setup) << "member " << i;
                ASSERT_EQ(state.valid.at(i) != 0, isValid(state.current[i].setup)) << "member " << i;
            }
            ASSERT_EQ(state.best, reference.best);
            ASSERT_EQ(state.worst, reference.worst);
            ASSERT_EQ(state.bestSoFar.setup, reference.bestSoFar.setup);
            ASSERT_TRUE(Rng == referenceEngine);
        }
    }
    Settings = saved;
    Inventory.clear();
    SiteMap.clear();
}
