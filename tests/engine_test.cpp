// The search's MT19937 engine against std::mt19937: same outputs from every
// seeding, over several full regenerations of the state.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <vector>

#include "optimize/optimize.h"

namespace {

// Draws `count` outputs from both engines and reports the first difference.
void expectSameOutputs(MersenneTwister& ours, std::mt19937& reference, int count) {
    for (int i = 0; i < count; ++i) {
        std::uint32_t a = ours();
        std::uint32_t b = reference();
        if (a != b) {
            ADD_FAILURE() << "output " << i << ": " << a << " instead of " << b;
            return;
        }
    }
}

}  // namespace

TEST(Engine, DefaultSeedMatchesOverMillionsOfOutputs) {
    MersenneTwister ours;
    std::mt19937 reference;
    expectSameOutputs(ours, reference, 9999);
    EXPECT_EQ(ours(), 4123659995u);  // the 10 000th output of seed 5489
    reference();
    expectSameOutputs(ours, reference, 3'000'000);
}

TEST(Engine, SingleSeedsMatch) {
    for (std::uint32_t seed : {0u, 1u, 5489u, 0x80000000u, 0xffffffffu, 123456789u}) {
        SCOPED_TRACE(seed);
        MersenneTwister ours(seed);
        std::mt19937 reference(seed);
        expectSameOutputs(ours, reference, 2000);
        ours.seed(seed ^ 0x5a5a5a5au);
        reference.seed(seed ^ 0x5a5a5a5au);
        expectSameOutputs(ours, reference, 2000);
    }
}

TEST(Engine, SeedSequencesMatchAsAtStartUp) {
    // 256 byte values, as start-up builds them from its random buffer.
    std::mt19937 bytes(77);
    for (int round = 0; round < 5; ++round) {
        std::vector<std::uint32_t> values(256);
        for (auto& v : values) v = bytes() & 0xffu;
        std::seed_seq forOurs(values.begin(), values.end());
        std::seed_seq forReference(values.begin(), values.end());
        MersenneTwister ours;
        std::mt19937 reference;
        ours();  // reseeding mid-sequence discards the old state and position
        ours.seed(forOurs);
        reference.seed(forReference);
        expectSameOutputs(ours, reference, 200'000);
    }
    std::seed_seq shortOurs{1u, 2u, 3u};
    std::seed_seq shortReference{1u, 2u, 3u};
    MersenneTwister ours(shortOurs);
    std::mt19937 reference(shortReference);
    expectSameOutputs(ours, reference, 2000);
}

// A seed sequence whose words are all zero: the seeding mends the state.
struct ZeroSequence {
    using result_type = std::uint32_t;
    template <class It>
    void generate(It first, It last) {
        for (; first != last; ++first) *first = 0;
    }
};

TEST(Engine, AllZeroSeedSequenceIsMended) {
    ZeroSequence forOurs, forReference;
    MersenneTwister ours(forOurs);
    std::mt19937 reference(forReference);
    EXPECT_EQ(ours.state[0], 0x80000000u);
    expectSameOutputs(ours, reference, 2000);
}

TEST(Engine, DiscardAndEqualityFollowTheSequence) {
    for (unsigned long long skip : {0ull, 1ull, 623ull, 624ull, 625ull, 1248ull, 5000ull}) {
        SCOPED_TRACE(skip);
        MersenneTwister ours(99);
        std::mt19937 reference(99);
        ours();
        reference();
        MersenneTwister drawn = ours;
        for (unsigned long long i = 0; i < skip; ++i) drawn();
        ours.discard(skip);
        reference.discard(skip);
        EXPECT_TRUE(ours == drawn);
        expectSameOutputs(ours, reference, 1000);
    }
    MersenneTwister a(5), b(5);
    b();
    EXPECT_TRUE(a != b);
}

TEST(Engine, TextualStateIsThatOfStdMersenneTwister) {
    std::mt19937 reference(31);
    for (int i = 0; i < 700; ++i) reference();
    std::stringstream text;
    text << reference;
    MersenneTwister ours;
    text >> ours;
    ASSERT_TRUE(text);
    std::ostringstream back;
    back << ours;
    EXPECT_EQ(back.str(), text.str());
    expectSameOutputs(ours, reference, 2000);
}
