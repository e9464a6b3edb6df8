// Random draws, setup operators, the Candidate order, the score format and the
// two searches. Every draw is checked against scripted engine outputs or a
// fixed seed sequence, so the draw counts are exact.
#include "optimize/optimize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "reference.h"
#include "testmap.h"

namespace {

// Inverse of the engine's output tempering: the state word that yields `y`.
std::uint32_t untemper(std::uint32_t y) {
    y ^= y >> 18;
    y ^= (y << 15) & 0xefc60000u;
    std::uint32_t x = y;
    for (int i = 0; i < 5; ++i) x = y ^ ((x << 7) & 0x9d2c5680u);
    y = x;
    for (int i = 0; i < 3; ++i) x = y ^ (x >> 11);
    return x;
}

// Puts the engine in a state whose next outputs are exactly `outputs` (at most
// 624 of them), through the engine's textual state of its 624 words and the
// position of the next word.
void scriptOutputs(const std::vector<std::uint32_t>& outputs) {
    ASSERT_LE(outputs.size(), 624u);
    std::ostringstream state;
    for (std::size_t i = 0; i < 624; ++i) state << (i < outputs.size() ? untemper(outputs[i]) : 0u) << ' ';
    state << 0;
    std::istringstream in(state.str());
    in >> Rng;
    RngEngine check = Rng;
    for (std::uint32_t expected : outputs) ASSERT_EQ(check(), expected) << "engine state not scripted";
}

void seedRng(std::initializer_list<std::uint32_t> seeds) {
    std::seed_seq sequence(seeds);
    Rng.seed(sequence);
}


// Engine outputs consumed since the engine was in the state `before`.
std::size_t outputsSince(RngEngine before) {
    for (std::size_t n = 0; n < 100000; ++n) {
        if (before == Rng) return n;
        before();
    }
    return SIZE_MAX;
}

}  // namespace

// ---------------------------------------------------------------------------
// Random draws
// ---------------------------------------------------------------------------

TEST(RandomDraws, EngineIsTheStandardMersenneTwister) {
    RngEngine engine;  // default seed 5489
    engine.discard(9999);
    EXPECT_EQ(engine(), 4123659995u);
}

TEST(RandomDraws, UniformIntScalesWithRejection) {
    const std::int32_t Min = std::numeric_limits<std::int32_t>::min();
    const std::int32_t Max = std::numeric_limits<std::int32_t>::max();
    struct Case {
        std::int32_t a, b;
        std::vector<std::uint32_t> outputs;
        std::int32_t expected;
    };
    const Case cases[] = {
        {0, 9, {0}, 0},
        {0, 9, {3865470560u}, 8},
        {0, 9, {3865470561u}, 9},
        {0, 9, {4294967289u}, 9},
        {0, 9, {4294967290u, 4294967295u, 429496729u}, 1},  // two rejected
        {0, 1, {2147483646u}, 0},
        {0, 1, {2147483647u}, 1},
        {0, 1, {4294967293u}, 1},
        {0, 1, {4294967294u, 5}, 0},
        {-3, 3, {4294967292u, 613566756u * 6}, 3},  // scale 613566756, limit 4294967292
        {5, 5, {123}, 5},
        {5, 5, {4294967294u}, 5},
        {5, 5, {4294967295u, 0}, 5},
        {Min, Max, {0}, Min},
        {Min, Max, {2147483648u}, 0},
        {Min, Max, {4294967295u}, Max},
    };
    for (const Case& c : cases) {
        scriptOutputs(c.outputs);
        const RngEngine before = Rng;
        EXPECT_EQ(uniformInt(c.a, c.b), c.expected) << c.a << ".." << c.b << " from " << c.outputs[0];
        EXPECT_EQ(outputsSince(before), c.outputs.size()) << c.a << ".." << c.b << " from " << c.outputs[0];
    }
}

// A prepared span must give what uniformInt(a, b) gives from the same outputs
// and take as many, for spans of every size: the quotient by multiplication
// is checked at the outputs where a division is most easily missed (either
// side of each multiple of the scale, the last kept output, the first
// rejected one) and at random outputs.
TEST(RandomDraws, PreparedSpansDrawAsUniformInt) {
    std::mt19937 random(17);
    std::vector<std::uint32_t> spans;
    for (std::uint32_t s = 0; s < 1100; ++s) spans.push_back(s);
    for (int bit = 10; bit < 32; ++bit)
        for (std::uint32_t near : {(1u << bit) - 2, (1u << bit) - 1, 1u << bit, (1u << bit) + 1})
            spans.push_back(near);
    for (std::uint32_t k = 1; k < 40; ++k) spans.push_back(UINT32_MAX / k), spans.push_back(UINT32_MAX / k - 1);
    spans.push_back(UINT32_MAX - 1);
    spans.push_back(UINT32_MAX);
    for (int k = 0; k < 400; ++k) spans.push_back(random() >> (random() % 32));
    for (std::uint32_t span : spans) {
        const std::uint32_t buckets = span + 1;  // 0 for the whole range
        const std::uint32_t scale = buckets == 0 ? 1 : UINT32_MAX / buckets;
        const std::uint64_t limit = buckets == 0 ? 1ull << 32 : std::uint64_t{buckets} * scale;
        std::vector<std::uint32_t> outputs;
        auto add = [&](std::uint64_t x) {
            if (x <= UINT32_MAX && outputs.size() < 600) outputs.push_back(static_cast<std::uint32_t>(x));
        };
        add(0);
        add(limit - 1);
        add(limit);
        add(UINT32_MAX);
        for (int k = 0; k < 150; ++k) {
            // A multiple of the scale near the low end, the high end or anywhere.
            const std::uint64_t m = k < 50 ? k + 1 : k < 100 ? buckets - (k - 50) : random() % (buckets + 1ull);
            add(m * scale - 1);
            add(m * scale);
        }
        while (outputs.size() < 600) add(random());
        // The last outputs are kept ones, so that no draw runs past the script.
        for (int k = 0; k < 20; ++k) outputs.push_back(static_cast<std::uint32_t>(random() % limit));
        scriptOutputs(outputs);
        const std::int32_t a = static_cast<std::int32_t>(random());
        const std::int32_t b = static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + span);
        const RngEngine start = Rng;
        std::vector<std::int32_t> expected;
        // Scripted outputs are read from position 0 on, with no refill.
        while (Rng.position < 600) expected.push_back(uniformInt(a, b));
        const RngEngine afterExpected = Rng;
        Rng = start;
        const IntSpan prepared = intSpan(span);
        const IntSpan& fromTable = span < 1100 ? smallSpans(1100)[span] : prepared;
        for (std::size_t k = 0; k < expected.size(); ++k) {
            const IntSpan& used = k % 2 ? fromTable : prepared;
            ASSERT_EQ(uniformInt(a, used), expected[k]) << "span " << span << " draw " << k;
        }
        EXPECT_TRUE(Rng == afterExpected) << "span " << span;
    }
}

TEST(RandomDraws, UnitRealTakesTheLowWordFirst) {
    scriptOutputs({1, 2, 0, 0, 4294967295u, 4294967295u});
    EXPECT_EQ(unitReal(), 1u + (std::uint64_t{2} << 32));
    EXPECT_EQ(unitReal(), 0u);
    EXPECT_EQ(unitReal(), std::numeric_limits<std::uint64_t>::max());
}

TEST(RandomDraws, RateExceedsComparesWithoutRounding) {
    const std::uint64_t Top = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t Thirty2nd = std::uint64_t{1} << 59;  // 1/32 of 2^64
    const double JustBelowOne = std::nextafter(1.0, 0.0);    // 2^64 - 2048 units
    struct Case {
        double rate;
        std::uint64_t unit;
        bool expected;
    };
    const Case cases[] = {
        {1.0, Top, true},  // the unit's fraction stays below 1
        {2.0, Top, true},
        {std::numeric_limits<double>::infinity(), Top, true},
        {0.0, 0, false},
        {-0.5, 0, false},
        {std::numeric_limits<double>::quiet_NaN(), 0, false},
        {1.0 / 32, Thirty2nd - 1, true},
        {1.0 / 32, Thirty2nd, false},
        {std::nextafter(1.0 / 32, 1.0), Thirty2nd + 127, true},  // 2^59 + 128 units
        {std::nextafter(1.0 / 32, 1.0), Thirty2nd + 128, false},
        {JustBelowOne, Top - 2048, true},  // rounds to the rate's own value in a double
        {JustBelowOne, Top - 2047, false},
        {std::ldexp(3.0, -65), 1, true},  // 1.5 units
        {std::ldexp(3.0, -65), 2, false},
        {std::ldexp(0.75, -64), 0, true},
        {std::ldexp(0.75, -64), 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rateExceeds(c.rate, c.unit), c.expected) << c.rate << " vs " << c.unit;
}

TEST(RandomDraws, ShuffleDrawsForEveryPositionAfterTheFirst) {
    std::vector<ProbeType> empty, one{7};
    const RngEngine before = Rng;
    shuffle(empty);
    shuffle(one);
    EXPECT_EQ(outputsSince(before), 0u);
    EXPECT_EQ(one, std::vector<ProbeType>{7});

    scriptOutputs({2147483647u});
    std::vector<ProbeType> two{1, 2};
    shuffle(two);
    EXPECT_EQ(two, (std::vector<ProbeType>{1, 2}));  // uniformInt(0, 1) = 1 keeps the order

    // Partner 0 at every step, front to back: each element in turn goes to the front.
    scriptOutputs({0, 0, 0, 0});
    const RngEngine scripted = Rng;
    std::vector<ProbeType> five{1, 2, 3, 4, 5};
    shuffle(five);
    EXPECT_EQ(five, (std::vector<ProbeType>{5, 1, 2, 3, 4}));
    EXPECT_EQ(outputsSince(scripted), 4u);
}

// ---------------------------------------------------------------------------
// Setup operators
// ---------------------------------------------------------------------------

class SetupOperators : public ::testing::Test {
  protected:
    void SetUp() override { seedRng({20, 4, 2}); }
    void TearDown() override { Inventory.clear(); }
};

TEST_F(SetupOperators, RandomSetupOfOneProbeDrawsNothing) {
    Inventory = {Storage};
    const RngEngine before = Rng;
    EXPECT_EQ(randomSetup(), (::Setup{Storage}));
    EXPECT_EQ(outputsSince(before), 0u);
}

TEST_F(SetupOperators, MutateAtRateZeroStillDrawsTwoOutputsPerPosition) {
    for (std::size_t n : {0, 1, 2, 7}) {
        ::Setup setup(n);
        for (std::size_t i = 0; i < n; ++i) setup[i] = static_cast<ProbeType>(i);
        const ::Setup original = setup;
        const RngEngine before = Rng;
        mutate(setup, 0.0);
        EXPECT_EQ(setup, original);
        EXPECT_EQ(outputsSince(before), n < 2 ? 0 : 2 * (n - 1)) << n << " positions";
    }
}

TEST_F(SetupOperators, MutateSwapsWithAPartnerAtOrAfterThePosition) {
    // Rate 1: position 0 swaps with 2 (uniformInt(0, 2) = 2), position 1 with 2.
    scriptOutputs({0, 0, 2863311530u, 0, 0, 2147483647u});
    const RngEngine before = Rng;
    ::Setup setup{1, 2, 3};
    mutate(setup, 1.0);
    EXPECT_EQ(setup, (::Setup{3, 1, 2}));
    EXPECT_EQ(outputsSince(before), 6u);

    // Rate 1/32 swaps for a fraction just below 1/32, not for 1/32 itself.
    scriptOutputs({4294967295u, 134217727u, 2147483647u});
    ::Setup below{1, 2};
    mutate(below, 1.0 / 32);
    EXPECT_EQ(below, (::Setup{2, 1}));
    scriptOutputs({0, 134217728u});
    const RngEngine atRate = Rng;
    ::Setup equal{1, 2};
    mutate(equal, 1.0 / 32);
    EXPECT_EQ(equal, (::Setup{1, 2}));
    EXPECT_EQ(outputsSince(atRate), 2u);
}

TEST_F(SetupOperators, CrossoverFollowsOneCycle) {
    struct Case {
        ::Setup mom, dad;
        std::vector<std::uint32_t> outputs;  // start, then one draw per step
        ::Setup first, second;
    };
    const std::uint32_t Second = 2147483647u;  // uniformInt(0, 1) = 1
    const Case cases[] = {
        {{1, 2, 3, 4}, {2, 1, 4, 3}, {0, 0, 0}, {1, 2, 4, 3}, {2, 1, 3, 4}},
        // Probe 1 sits twice in dad: the choice of the first step decides the cycle.
        {{1, 2, 1, 3}, {1, 3, 2, 1}, {0, 0}, {1, 3, 2, 1}, {1, 2, 1, 3}},
        {{1, 2, 1, 3}, {1, 3, 2, 1}, {0, Second, 0, 0, 0}, {1, 2, 1, 3}, {1, 3, 2, 1}},
        {{5}, {5}, {0, 0}, {5}, {5}},
        {{}, {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        scriptOutputs(c.outputs);
        const RngEngine before = Rng;
        const auto [first, second] = crossover(c.mom, c.dad);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.second);
        EXPECT_EQ(outputsSince(before), c.outputs.size());
    }
}

// Each way of selecting among a kind's positions; one this processor lacks
// falls back to the portable one, which is then checked twice.
TEST_F(SetupOperators, CrossoverMatchesTheScannedCycle) {
    for (SelectPath path :
         {SelectPath::Portable, SelectPath::Deposit, SelectPath::Avx2, SelectPath::Avx512}) {
        useSelectPath(path);
        std::mt19937 random(41);
        CrossoverScratch kept;
        ::Setup keptFirst, keptSecond;
        for (int round = 0; round < 3000; ++round) {
            // Few kinds, many repeats: long cycles with many choices; every
            // third round past the 128 positions that fit in two words of bits.
            const std::size_t n = 1 + random() % (round % 3 == 0 ? 300 : 128);
            const int kinds = 1 + static_cast<int>(random() % 6);
            Inventory.assign(n, Basic);
            for (ProbeType& probe : Inventory) probe = static_cast<ProbeType>(random() % kinds) * 4;
            ::Setup mom = Inventory, dad = Inventory;
            std::shuffle(mom.begin(), mom.end(), random);
            std::shuffle(dad.begin(), dad.end(), random);
            seedRng({static_cast<std::uint32_t>(round)});
            const RngEngine before = Rng;
            const auto [first, second] = crossover(mom, dad);
            const RngEngine after = Rng;
            Rng = before;
            const auto [expectedFirst, expectedSecond] = straightforward::crossover(Rng, mom, dad);
            ASSERT_EQ(first, expectedFirst) << round;
            ASSERT_EQ(second, expectedSecond) << round;
            ASSERT_TRUE(Rng == after) << round;
            // The same into children and scratch kept from the rounds before.
            Rng = before;
            crossover(mom, dad, keptFirst, keptSecond, kept);
            ASSERT_EQ(keptFirst, expectedFirst) << round;
            ASSERT_EQ(keptSecond, expectedSecond) << round;
            ASSERT_TRUE(Rng == after) << round;
            // The same from the cycle's passed positions alone (the children
            // that the scoring threads write).
            Rng = before;
            std::vector<std::uint64_t> passed((n + 63) / 64, ~0ull);
            ASSERT_TRUE(crossoverPassed(mom, dad, kept, passed.data())) << round;
            ASSERT_TRUE(Rng == after) << round;
            crossedChildren(mom, dad, passed.data(), keptFirst, keptSecond);
            ASSERT_EQ(keptFirst, expectedFirst) << round;
            ASSERT_EQ(keptSecond, expectedSecond) << round;
        }
    }
    useSelectPath(SelectPath::Avx512);
}

// Parents of thousands of positions, where a kind's unvisited positions are
// counted by word and by block of 8192: kinds that end exactly on a word or a
// block, one past a block, two and three blocks, a kind of one probe, every
// kind (the AVX-512 cycle of kinds in one block, in two, three or four vectors
// of word counts by the largest kind). One kind alone, or one with a handful
// of others, ends its cycles by counting draws once no position of the kind
// leads out of it.
TEST_F(SetupOperators, CrossoverOfLargeParentsMatchesTheScannedCycle) {
    const std::vector<std::pair<ProbeType, std::size_t>> cases[] = {
        {{1, 8192}},
        {{1, 8193}},
        {{Basic, 64}, {3, 128}, {Storage, 1}},
        {{1, 8200}, {2, 100}},
        {{2, 5000}, {7, 2500}, {Duplicator, 8256}, {Storage, 500}},
        {{Basic, 7000}, {5, 3}, {Storage, 1}},
        {{Basic, 2500}, {1, 130}, {2, 140}, {3, 150}, {4, 160}, {5, 170}, {6, 180}, {7, 190},
         {8, 200}, {9, 210}, {10, 220}, {11, 230}, {12, 240}, {13, 250}, {14, 260}, {15, 270},
         {16, 280}, {Booster1, 290}, {Booster2, 300}, {Duplicator, 310}, {Storage, 5000}},
        {{1, 16385}, {4, 300}},
    };
    for (SelectPath path :
         {SelectPath::Portable, SelectPath::Deposit, SelectPath::Avx2, SelectPath::Avx512}) {
        useSelectPath(path);
        std::mt19937 random(24);
        for (const auto& kinds : cases) {
            Inventory.clear();
            for (auto [kind, count] : kinds) Inventory.insert(Inventory.end(), count, kind);
            for (int round = 0; round < 3; ++round) {
                ::Setup mom = Inventory, dad = Inventory;
                std::shuffle(mom.begin(), mom.end(), random);
                std::shuffle(dad.begin(), dad.end(), random);
                seedRng({static_cast<std::uint32_t>(round), static_cast<std::uint32_t>(Inventory.size())});
                const RngEngine before = Rng;
                const auto [first, second] = crossover(mom, dad);
                const RngEngine after = Rng;
                Rng = before;
                const auto [expectedFirst, expectedSecond] = straightforward::crossover(Rng, mom, dad);
                ASSERT_EQ(first, expectedFirst) << Inventory.size() << " " << round;
                ASSERT_EQ(second, expectedSecond) << Inventory.size() << " " << round;
                ASSERT_TRUE(Rng == after) << Inventory.size() << " " << round;
            }
        }
    }
    useSelectPath(SelectPath::Avx512);
}

// A scratch kept across parents of one length takes the kind counts of the
// parents before until they fail: other shares of the kinds, a value that is
// no kind (which the scan takes), the first shares again.
TEST_F(SetupOperators, CrossoverWithKeptScratchCountsOtherParentsAnew) {
    const std::vector<std::pair<ProbeType, std::size_t>> cases[] = {
        {{1, 100}, {2, 100}}, {{1, 150}, {3, 50}},  {{1, 150}, {3, 50}},
        {{1, 199}, {40, 1}},  {{1, 100}, {2, 100}},
    };
    std::mt19937 random(7);
    CrossoverScratch kept;
    ::Setup first, second;
    for (const auto& kinds : cases) {
        ::Setup mom, dad;
        for (auto [kind, count] : kinds) mom.insert(mom.end(), count, kind);
        dad = mom;
        std::shuffle(mom.begin(), mom.end(), random);
        std::shuffle(dad.begin(), dad.end(), random);
        seedRng({static_cast<std::uint32_t>(kinds.size()), static_cast<std::uint32_t>(kinds[1].first)});
        const RngEngine before = Rng;
        crossover(mom, dad, first, second, kept);
        const RngEngine after = Rng;
        Rng = before;
        const auto [expectedFirst, expectedSecond] = straightforward::crossover(Rng, mom, dad);
        EXPECT_EQ(first, expectedFirst) << kinds[1].first;
        EXPECT_EQ(second, expectedSecond) << kinds[1].first;
        EXPECT_TRUE(Rng == after) << kinds[1].first;
    }
}

TEST_F(SetupOperators, CrossoverOfIdenticalParentsCopiesThem) {
    const ::Setup parent{3, 1, 3, 0, 1, 3, 0, 0};
    for (int round = 0; round < 20; ++round) {
        const auto [first, second] = crossover(parent, parent);
        EXPECT_EQ(first, parent);
        EXPECT_EQ(second, parent);
    }
}

TEST_F(SetupOperators, CrossoverRefusesParentsOfOtherProbes) {
    const auto expectBroken = [](const ::Setup& mom, const ::Setup& dad) {
        try {
            crossover(mom, dad);
            ADD_FAILURE() << "no error";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "something very wrong happened!");
        }
    };
    expectBroken({1, 2}, {3, 4});     // dad lacks mom's probe
    expectBroken({1, 2}, {1, 2, 3});  // unequal lengths never read past the shorter
    expectBroken({1, 2, 3}, {1, 2});
    // Past 128 positions: dad lacks mom's probe; a cycle from position 0 into
    // a kind whose positions never lead back to it.
    expectBroken(::Setup(200, 1), ::Setup(200, 2));
    ::Setup dad(200, 1);
    dad[0] = 3;
    scriptOutputs({0});
    expectBroken(::Setup(200, 1), dad);
}

TEST(SetupOperatorsDeathTest, CrossoverChecksNameTheUndecidedMarker) {
    seedRng({1});
    EXPECT_DEATH(crossover({Invalid}, {Invalid}), "momData != Invalid");
    EXPECT_DEATH(crossover({1}, {Invalid}), "dadData != Invalid");
}

TEST_F(SetupOperators, IsValidComparesProbeCounts) {
    Inventory = {0, 0, 3, 3, 3, Storage, Duplicator};
    const ::Setup cases[] = {{0, 3, 0, 3, Storage, 3, Duplicator},
                             {0, 0, 3, 3, 3, Storage},
                             {0, 0, 3, 3, 3, Storage, Duplicator, 0},
                             {0, 0, 3, 3, 1, Storage, Duplicator}};
    const bool expected[] = {true, false, false, false};
    EXPECT_TRUE(isValid(Inventory));
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(isValid(cases[i]), expected[i]) << i;
}

TEST_F(SetupOperators, PositionsOfListsAscendingPositions) {
    const ::Setup setup{4, 1, 4, 4, 0};
    EXPECT_EQ(positionsOf(setup, 4), (std::vector<std::uint32_t>{0, 2, 3}));
    EXPECT_TRUE(positionsOf(setup, 7).empty());
}

TEST_F(SetupOperators, EveryOperatorKeepsTheInventory) {
    for (int round = 0; round < 50; ++round) {
        // An inventory with heavy repeats of a few kinds.
        const std::size_t n = 1 + static_cast<std::size_t>(uniformInt(0, 40));
        Inventory.assign(n, Basic);
        for (ProbeType& probe : Inventory) probe = uniformInt(0, 4) * 5;
        ::Setup mom = randomSetup();
        ::Setup dad = randomSetup();
        ASSERT_TRUE(isValid(mom));
        ASSERT_TRUE(isValid(dad));
        const auto [first, second] = crossover(mom, dad);
        EXPECT_TRUE(isValid(first));
        EXPECT_TRUE(isValid(second));
        for (double rate : {0.03125, 0.5, 1.0}) {
            mutate(mom, rate);
            EXPECT_TRUE(isValid(mom));
        }
    }
}

// ---------------------------------------------------------------------------
// Candidate order and tournament
// ---------------------------------------------------------------------------

TEST(Candidates, OrderedByScoreThenSetup) {
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    const float Inf = std::numeric_limits<float>::infinity();
    struct Case {
        Candidate a, b;
        bool less;
    };
    const Case cases[] = {
        {{1.0f, {9, 9}}, {2.0f, {0, 0}}, true},
        {{2.0f, {0, 0}}, {1.0f, {9, 9}}, false},
        {{1.0f, {0, 5}}, {1.0f, {1, 0}}, true},
        {{1.0f, {1, 0}}, {1.0f, {0, 5}}, false},
        {{1.0f, {1, 2}}, {1.0f, {1, 2, 0}}, true},  // a proper prefix is the lesser
        {{1.0f, {1, 2}}, {1.0f, {1, 2}}, false},
        // A score that is not a number ranks with minus infinity, so sorting stays well defined.
        {{NaN, {0}}, {-1e30f, {0}}, true},
        {{-1e30f, {0}}, {NaN, {0}}, false},
        {{NaN, {0}}, {-Inf, {1}}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.a < c.b, c.less) << c.a.score << " vs " << c.b.score;
}

// The hill climbing sorts rank keys instead of scores: every pair must
// compare as the scores rank (NaN with minus infinity, -0 equal to +0).
TEST(Candidates, RankKeysCompareAsTheScoresRank) {
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    const float Inf = std::numeric_limits<float>::infinity();
    const float Least = std::numeric_limits<float>::denorm_min();
    const std::vector<float> scores{NaN,  -NaN,  -Inf, -3e38f,     -1.5f,       -Least, -0.0f,
                                    0.0f, Least, 1.0f, 1.0000001f, 55730116.0f, 3e38f,  Inf};
    auto rank = [&](float score) { return std::isnan(score) ? -Inf : score; };
    for (float a : scores)
        for (float b : scores) {
            EXPECT_EQ(rankKey(a) > rankKey(b), rank(a) > rank(b)) << a << " vs " << b;
            EXPECT_EQ(rankKey(a) == rankKey(b), rank(a) == rank(b)) << a << " vs " << b;
        }
}

// Keys that drive a median-of-three quicksort to its worst case, so that the
// introsort turns to its heap sort: McIlroy's adversary decides each
// comparison as late as it can, and the values it settled on are the keys.
std::vector<std::uint32_t> quicksortAdversary(int n) {
    const int gas = n - 1;
    std::vector<int> value(n, gas), place(n);
    int solid = 0, candidate = 0;
    for (int i = 0; i < n; ++i) place[i] = i;
    std::sort(place.begin(), place.end(), [&](int x, int y) {
        if (value[x] == gas && value[y] == gas) value[x == candidate ? x : y] = solid++;
        if (value[x] == gas)
            candidate = x;
        else if (value[y] == gas)
            candidate = y;
        return value[x] < value[y];
    });
    // A greater key goes first in the sorts below, as a lesser value above.
    std::vector<std::uint32_t> keys(n);
    for (int i = 0; i < n; ++i) keys[i] = static_cast<std::uint32_t>(gas - value[i]);
    return keys;
}

// The hill climbing's sort must leave every entry, equal keys included, where
// std::sort on the keys alone leaves it: sizes around the insertion sort's
// range and far above, few or many distinct keys, runs, reversed runs, and
// the adversary's keys, plain and with ties. So must the sort of a leading
// part and of the ranges it leaves, one by one.
TEST(Candidates, RankKeySortLeavesEveryEntryWhereStdSortDoes) {
    std::mt19937 random(23);
    std::vector<std::uint32_t> stops;
    std::vector<KeyRange> deferred;
    auto check = [&](const std::vector<std::uint32_t>& keys, const char* what) {
        std::vector<std::uint64_t> order(keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i)
            order[i] = std::uint64_t{keys[i]} << 32 | static_cast<std::uint32_t>(i);
        std::vector<std::uint64_t> expected = order;
        std::sort(expected.begin(), expected.end(),
                  [](std::uint64_t a, std::uint64_t b) { return (a >> 32) > (b >> 32); });
        // The sort of a leading part, then of each range it left, holds the
        // same entries in every place it reports as sorted.
        std::vector<std::uint64_t> partial = order;
        const std::size_t wanted = order.empty() ? 0 : random() % (order.size() + 1);
        std::size_t placed = sortLeadingKeys(partial, stops, wanted, deferred);
        ASSERT_GE(placed, std::min(wanted, order.size())) << what;
        for (;;) {
            ASSERT_LE(placed, order.size());
            ASSERT_TRUE(std::equal(partial.begin(), partial.begin() + placed, expected.begin()))
                << what << ", " << keys.size() << " keys, " << wanted << " wanted, " << placed << " placed";
            if (placed == order.size()) break;
            const std::size_t before = placed;
            placed = sortNextKeys(partial, stops, deferred);
            ASSERT_GT(placed, before) << what;
        }
        sortByRankKeys(order, stops);
        ASSERT_EQ(order, expected) << what << ", " << keys.size() << " keys";
    };
    for (int round = 0; round < 3000; ++round) {
        const std::size_t n = round < 300 ? round : 1 + random() % (round % 10 == 0 ? 20000 : 2000);
        const std::uint32_t distinct = round % 3 == 0   ? 1 + random() % 4
                                       : round % 3 == 1 ? 1 + random() % 100
                                                        : UINT32_MAX;
        std::vector<std::uint32_t> keys(n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t drawn = distinct == UINT32_MAX ? random() : random() % distinct;
            switch (round % 5) {
                case 0:
                    keys[i] = static_cast<std::uint32_t>(i / 3);
                    break;
                case 1:
                    keys[i] = static_cast<std::uint32_t>((n - i) / 2);
                    break;
                case 2:
                    keys[i] = static_cast<std::uint32_t>(std::min(i, n - i)) % (drawn + 1);
                    break;
                default:
                    keys[i] = drawn;
            }
        }
        check(keys, "drawn");
    }
    for (int n : {17, 100, 1000, 20000}) {
        std::vector<std::uint32_t> keys = quicksortAdversary(n);
        check(keys, "adversary");
        // Halved, still reaching the heap sort, with pairs of equal keys.
        for (std::uint32_t& key : keys) key /= 2;
        check(keys, "halved adversary");
    }
}

TEST(Candidates, TournamentKeepsTheEarlierOfEqualScores) {
    const std::vector<Candidate> population{{1.0f, {0}}, {5.0f, {1}}, {5.0f, {2}}, {2.0f, {3}}};
    const std::uint32_t Pick = 1073741823u;  // uniformInt(0, 3) = output / Pick
    struct Case {
        std::uint32_t contestants;
        std::vector<std::uint32_t> outputs;
        std::size_t winner;
    };
    const Case cases[] = {
        {0, {3 * Pick}, 3},
        {1, {3 * Pick}, 3},
        {3, {0, 2 * Pick, 1 * Pick}, 2},
        {3, {Pick, 2 * Pick, 3 * Pick}, 1},
        {4, {3 * Pick, 0, 3 * Pick, 4294967295u, 1 * Pick}, 1},  // one output rejected
    };
    for (const Case& c : cases) {
        scriptOutputs(c.outputs);
        const RngEngine before = Rng;
        EXPECT_EQ(&tournamentSelect(population, c.contestants), &population[c.winner]) << c.contestants;
        EXPECT_EQ(outputsSince(before), c.outputs.size()) << c.contestants;
    }
    EXPECT_THROW(tournamentSelect({}, 3), std::logic_error);
}

// ---------------------------------------------------------------------------
// Score format
// ---------------------------------------------------------------------------

TEST(ScoreFormat, NineSignificantDigitsInGeneralNotation) {
    const std::pair<double, const char*> cases[] = {
        {0.0, "0"},
        {6000.0, "6000"},
        {6543210.5, "6543210.5"},
        {-12.25, "-12.25"},
        {123456789.0, "123456789"},
        {2147483648.0, "2.14748365e+009"},
        {999999999.5, "1e+009"},  // rounding moves the exponent
        {1.5e100, "1.5e+100"},
        {0.0001, "0.0001"},
        {0.00001234, "1.234e-005"},
        {2.5e-300, "2.5e-300"},
        {static_cast<double>(0.1f), "0.100000001"},
        {static_cast<double>(std::numeric_limits<float>::max()), "3.40282347e+038"},
        {-2147483648.0, "-2.14748365e+009"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(formatScore(value), text);
}

// ---------------------------------------------------------------------------
// Searches
// ---------------------------------------------------------------------------

// A four-site ring with two unplaced probes, default weights, a small
// population and a fixed seed; each search runs with the log and standard
// output captured.
class Searches : public ::testing::Test {
  protected:
    void SetUp() override {
        makeMap({{500, 850, 0}, {350, 600, 1}, {250, 200, 0}, {500, 350, 2}},
                {{0, 1}, {1, 2}, {2, 3}, {3, 0}});
        Inventory = {3, 3, 12, Storage, Booster1, Basic};
        Settings.storageWeight = 1000;
        Settings.revenueWeight = 10;
        Settings.productionWeight = 1;
        Settings.iterations = 4;
        Settings.offsprings = 2;
        Settings.mutationRate = 0.25f;
        Settings.eliteRatio = 0.25f;
        Settings.populationSize = 8;
        Settings.tournamentSize = 2;
        stopRequested = false;
        seedRng({11, 22, 33});
    }
    void TearDown() override {
        stopRequested = false;
        Inventory.clear();
        SiteMap.clear();
    }

    // Runs `search` with the log and standard output going to `log` and `out`.
    void run(void (*search)()) {
        CapturedStream logText{std::clog}, outText{std::cout};
        search();
        log = logText.text();
        out = outText.text();
    }

    // The report of the greatest Candidate of the start population that the
    // engine, seeded as in SetUp, builds.
    std::string startPopulationReport() {
        seedRng({11, 22, 33});
        std::vector<Candidate> population;
        for (std::uint32_t i = 0; i < Settings.populationSize; ++i) {
            ::Setup setup = randomSetup();
            population.push_back(Candidate{score(setup), setup});
        }
        std::ostringstream text;
        const ::Setup& best = std::max_element(population.begin(), population.end())->setup;
        printSetup(best, text);
        printTotals(best, text);
        return text.str();
    }

    std::string log, out;
};

TEST_F(Searches, HillClimbingSeededRun) {
    run(hillClimb);
    EXPECT_EQ(log,
              "iteration: 1/4 best: 0 worst: 0 population: 8\n"
              "iteration: 2/4 best: 10506110 worst: 6035835 population: 8\n"
              "iteration: 3/4 best: 10524260 worst: 9044705 population: 8\n"
              "iteration: 4/4 best: 10534880 worst: 10504584 population: 8\n");
    EXPECT_EQ(out,
              "1,S\n2,B1\n3,M3\n4,R2\n"
              "# Miranium:    759\n# Revenue:    6080\n# Storage:   10500\n");
}

// Six like sites without links: every arrangement of the same placed probes
// scores the same, so the order in which the sort leaves equal scores decides
// which ten survive each re-seeding.
TEST_F(Searches, HillClimbingKeepsTheSortsOrderOfEqualScores) {
    makeMap(6);
    Inventory = {1, 1, 1, Storage, Basic, Basic, Basic, Basic};
    Settings.iterations = 5;
    Settings.offsprings = 3;
    Settings.populationSize = 12;
    run(hillClimb);
    EXPECT_EQ(log,
              "iteration: 1/5 best: 0 worst: 0 population: 12\nre-seeding\n"
              "iteration: 2/5 best: 9020500 worst: 9020500 population: 12\nre-seeding\n"
              "iteration: 3/5 best: 9021950 worst: 9020500 population: 12\nre-seeding\n"
              "iteration: 4/5 best: 9021950 worst: 9020500 population: 12\nre-seeding\n"
              "iteration: 5/5 best: 9021950 worst: 9020500 population: 12\nre-seeding\n");
    EXPECT_EQ(out, "2,S\n6,M1\n# Miranium:   1550\n# Revenue:    2040\n# Storage:    9000\n");
}

TEST_F(Searches, GeneticSeededRun) {
    run(geneticSearch);
    EXPECT_EQ(log,
              "iteration 0 best: 0 worst: 0 population: 8\n"
              "iteration 1 best: 10542530 worst: 6046305 population: 8\n"
              "iteration 2 best: 10544329 worst: 10504410 population: 8\n"
              "iteration 3 best: 10544329 worst: 9063329 population: 8\n");
    EXPECT_EQ(out,
              "1,M3\n2,R2\n3,S\n4,B1\n"
              "# Miranium:   1229\n# Revenue:    4310\n# Storage:   10500\n");
}

TEST_F(Searches, ConvergedPopulationIsReseededToFullSize) {
    Inventory.assign(4, Basic);  // every setup the same: one Candidate survives
    Settings.populationSize = 5;
    Settings.iterations = 3;
    run(hillClimb);
    EXPECT_EQ(log,
              "iteration: 1/3 best: 0 worst: 0 population: 5\nre-seeding\n"
              "iteration: 2/3 best: 6010800 worst: 6010800 population: 5\nre-seeding\n"
              "iteration: 3/3 best: 6010800 worst: 6010800 population: 5\nre-seeding\n");
}

TEST_F(Searches, ReportWithoutAnyIterationShowsTheBestStartSetup) {
    struct Case {
        std::uint32_t iterations;
        bool stop;
        void (*search)();
        const char* log;
    };
    const Case cases[] = {
        {0, false, hillClimb, ""},
        {5, true, hillClimb, "\n"},  // an interrupt before the first iteration
        {0, false, geneticSearch, ""},
        {5, true, geneticSearch, ""},
    };
    for (const Case& c : cases) {
        const std::string expected = startPopulationReport();
        seedRng({11, 22, 33});
        Settings.iterations = c.iterations;
        stopRequested = c.stop;
        run(c.search);
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(out, expected);
    }
}

TEST_F(Searches, EmptyPopulationsReportBasicProbes) {
    const std::string basicReport = "# Miranium:    800\n# Revenue:    1000\n# Storage:    6000\n";
    Settings.iterations = 2;
    Settings.populationSize = 0;
    run(hillClimb);
    EXPECT_EQ(log,
              "iteration: 1/2 best: 0 worst: 0 population: 0\n"
              "iteration: 2/2 best: 0 worst: 0 population: 0\n");
    EXPECT_EQ(out, basicReport);

    // One member and no elite: the first generation breeds nothing.
    Settings.populationSize = 1;
    Settings.eliteRatio = 0.0f;
    run(geneticSearch);
    EXPECT_EQ(log,
              "iteration 0 best: 0 worst: 0 population: 1\n"
              "iteration 1 best: 0 worst: 0 population: 0\n");
    EXPECT_EQ(out, basicReport);
}

TEST_F(Searches, EliteCountIsTheTruncatedProductAsAnUnsignedCount) {
    struct Case {
        float ratio;
        std::uint32_t population;
        std::size_t bred;  // population of the second generation
    };
    const Case cases[] = {
        {0.0f, 5, 4},    // children only, P - E odd
        {0.2f, 5, 5},    // one elite
        {1.0f, 5, 5},    // all elite
        {7.5f, 5, 5},    // capped at the population
        {-0.1f, 5, 4},   // a product between -1 and 0 is no elite
        {-0.2f, 5, 5},   // -1 wraps to a count beyond the population
        {0.7f, 10, 10},  // 6.99999988 in double precision: six elite
    };
    for (const Case& c : cases) {
        Settings.eliteRatio = c.ratio;
        Settings.populationSize = c.population;
        Settings.iterations = 2;
        run(geneticSearch);
        const std::string secondLine = log.substr(log.find('\n') + 1);
        EXPECT_EQ(secondLine.substr(secondLine.rfind(' ') + 1), std::to_string(c.bred) + "\n") << c.ratio;
    }
}
