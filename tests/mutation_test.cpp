// The mutation's scan over the engine's buffer against the plain loop of its
// draws (one fraction per position, a partner when the rate exceeds it): the
// same setups, the same engine state after, the exchanges listed as made.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "optimize/optimize.h"
#include "reference.h"

namespace {

// Mutates a copy of `s` both ways from the current engine state and compares.
void expectSameMutation(const Setup& s, double rate) {
    const RngEngine start = Rng;
    Setup plain = s;
    straightforward::mutate(Rng, plain, rate);
    const RngEngine afterPlain = Rng;

    Rng = start;
    Setup fast = s;
    std::vector<std::uint32_t> moved;
    mutate(fast.data(), fast.size(), rate, moved);
    ASSERT_EQ(fast, plain) << "rate " << rate << ", length " << s.size();
    ASSERT_TRUE(Rng == afterPlain) << "rate " << rate << ", length " << s.size();

    // The listed exchanges, made in order, give the child.
    ASSERT_EQ(moved.size() % 2, 0u);
    Setup replayed = s;
    for (std::size_t k = 0; k < moved.size(); k += 2) {
        ASSERT_NE(moved[k], moved[k + 1]);
        std::swap(replayed[moved[k]], replayed[moved[k + 1]]);
    }
    ASSERT_EQ(replayed, fast);

    // The draws without a setup list the same exchanges, after what the list
    // held.
    Rng = start;
    std::vector<std::uint32_t> drawn{7u};
    mutationMoves(s.size(), rate, SearchStart{}, drawn);
    ASSERT_EQ(std::vector<std::uint32_t>(drawn.begin() + 1, drawn.end()), moved);
    ASSERT_TRUE(Rng == afterPlain);

    // The form without the list draws the same.
    Rng = start;
    Setup unlisted = s;
    mutate(unlisted.data(), unlisted.size(), rate);
    ASSERT_EQ(unlisted, plain);
    ASSERT_TRUE(Rng == afterPlain);
}

// The engine's refill paths this processor supports; the widest again after.
struct EachPath {
    std::vector<MersenneTwister::Path> paths;
    EachPath() {
        for (auto path : {MersenneTwister::Path::Scalar, MersenneTwister::Path::Sse2,
                          MersenneTwister::Path::Avx2, MersenneTwister::Path::Avx512})
            if (MersenneTwister::usePath(path) == path) paths.push_back(path);
    }
    ~EachPath() { MersenneTwister::usePath(MersenneTwister::Path::Avx512); }
};

Setup numbered(std::size_t length) {
    Setup s(length);
    for (std::size_t i = 0; i < length; ++i) s[i] = static_cast<ProbeType>(i % ProbeKinds);
    return s;
}

}  // namespace

TEST(Mutation, ScanDrawsAsThePlainLoop) {
    // The last three have the bounds 1, 2^32 and 2^64 - 2^11 (every high word
    // at most the bound's).
    const double rates[] = {0.0,
                            0.03125,
                            0.5,
                            1.0,
                            1.0 / 3.0,
                            0.0001,
                            0.97,
                            1.5,
                            -0.25,
                            1e-300,
                            std::ldexp(1.0, -33),
                            std::nan(""),
                            std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::denorm_min(),
                            std::ldexp(1.0, -32),
                            std::nextafter(1.0, 0.0)};
    const std::size_t lengths[] = {0, 1, 2, 3, 100, 311, 623, 624, 625, 1500};
    EachPath each;
    for (auto path : each.paths) {
        SCOPED_TRACE(static_cast<int>(path));
        MersenneTwister::usePath(path);
        std::mt19937 seeds(3);
        for (int round = 0; round < 400; ++round) {
            Rng.seed(seeds());
            // Start anywhere in the buffer, an odd position among them.
            Rng.discard(seeds() % 1300);
            for (double rate : rates)
                for (std::size_t length : lengths) {
                    expectSameMutation(numbered(length), rate);
                    if (HasFailure()) return;
                }
        }
    }
}

// Buffers whose high words equal the bound's, so that the low words decide.
TEST(Mutation, LowWordsDecideAtTheBoundsHighWord) {
    // rate x 2^64 = 3 x 2^32 + 1000: swaps for high word 3 with low word below 1000.
    const double rate = std::ldexp(3.0 * 4294967296.0 + 1000.0, -64);
    std::mt19937 random(17);
    for (int round = 0; round < 200; ++round) {
        Rng.seed(random());
        Rng.refill();
        for (int k = 0; k < MersenneTwister::StateWords; ++k) {
            const std::uint32_t pick = random() % 4;
            Rng.tempered[k] = pick == 0 ? 3u : pick == 1 ? 999u + random() % 3 : pick == 2 ? 2u : random();
        }
        Rng.position = static_cast<int>(random() % 20);
        Rng.mark(Rng.markLimit);
        expectSameMutation(numbered(200 + random() % 300), rate);
        if (HasFailure()) return;
    }
}
