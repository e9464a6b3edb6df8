// The search's MT19937 engine against std::mt19937: same outputs from every
// seeding, over several full regenerations of the state, by every refill path;
// the marks of small outputs agree with the outputs.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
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

// Each refill path in turn; a path this processor lacks is skipped.
class EnginePath : public ::testing::TestWithParam<MersenneTwister::Path> {
  protected:
    void SetUp() override {
        if (MersenneTwister::usePath(GetParam()) != GetParam()) GTEST_SKIP() << "not supported here";
    }
    void TearDown() override { MersenneTwister::usePath(MersenneTwister::Path::Avx512); }
};

TEST_P(EnginePath, OutputsMatchAcrossRefillsAndReseeding) {
    MersenneTwister ours;
    std::mt19937 reference;
    expectSameOutputs(ours, reference, 3'000'000);
    // Reseeding in the middle of a state, from one word and from a sequence.
    for (int i = 0; i < 300; ++i) ours();
    ours.seed(0x12345678u);
    reference.seed(0x12345678u);
    expectSameOutputs(ours, reference, 100'000);
    for (int i = 0; i < 77; ++i) ours();
    std::seed_seq forOurs{7u, 8u, 9u, 10u};
    std::seed_seq forReference{7u, 8u, 9u, 10u};
    ours.seed(forOurs);
    reference.seed(forReference);
    expectSameOutputs(ours, reference, 100'000);
}

TEST_P(EnginePath, DiscardSkipsWholeStates) {
    for (unsigned long long skip : {623ull, 624ull, 625ull, 6240ull, 100'001ull}) {
        SCOPED_TRACE(skip);
        MersenneTwister ours(4242);
        std::mt19937 reference(4242);
        ours.discard(skip);
        reference.discard(skip);
        expectSameOutputs(ours, reference, 2000);
    }
}

TEST_P(EnginePath, MarksAreTheOutputsAtMostTheLimit) {
    MersenneTwister ours(2024);
    ours();
    MersenneTwister ahead = ours;
    ahead.discard(MersenneTwister::StateWords);
    // An output of this state and one of the next (so that a word equals the
    // limit when marked alone and when marked by a refill), 0 and the largest
    // word, the mutation's bound at rate 1/32, the signed boundary.
    for (std::uint32_t limit :
         {ours.tempered[5], ahead.tempered[7], 0u, 1u, 1u << 27, 0x7fffffffu, 0x80000000u, 0xffffffffu}) {
        SCOPED_TRACE(limit);
        ours.mark(limit);
        for (int refill = 0; refill < 4; ++refill) {
            for (int k = 0; k < MersenneTwister::StateWords; ++k) {
                const bool marked = (ours.marks[k / 64] >> (k % 64)) & 1u;
                ASSERT_EQ(marked, ours.tempered[k] <= limit)
                    << "word " << k << " after " << refill << " refills";
            }
            // No marks past the last word.
            EXPECT_EQ(ours.marks[MersenneTwister::MarkWords - 1] >> (MersenneTwister::StateWords % 64), 0u);
            ours.discard(MersenneTwister::StateWords);
        }
    }
}

std::string pathName(const ::testing::TestParamInfo<MersenneTwister::Path>& info) {
    switch (info.param) {
        case MersenneTwister::Path::Scalar:
            return "Scalar";
        case MersenneTwister::Path::Sse2:
            return "Sse2";
        case MersenneTwister::Path::Avx2:
            return "Avx2";
        case MersenneTwister::Path::Avx512:
            return "Avx512";
    }
    return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Paths, EnginePath,
                         ::testing::Values(MersenneTwister::Path::Scalar, MersenneTwister::Path::Sse2,
                                           MersenneTwister::Path::Avx2, MersenneTwister::Path::Avx512),
                         pathName);
