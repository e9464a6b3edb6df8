// The search's random engine: MT19937 with exactly the outputs of
// std::mt19937, regenerated in bulk; the process-wide engine Rng.
// A section of optimize/optimize.h.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <type_traits>

// MT19937 returning exactly the sequence of std::mt19937 (same seeding, same
// outputs), faster: the 624 state words are regenerated and tempered in bulk,
// so one output is a load from a buffer.
struct MersenneTwister {
    using result_type = std::uint32_t;
    static constexpr int StateWords = 624;
    static constexpr result_type DefaultSeed = 5489u;

    static constexpr int MarkWords = (StateWords + 63) / 64;

    // The state words (as std::mt19937 holds them) and the position of the
    // next word to return; `tempered` holds the outputs of the current state.
    std::uint32_t state[StateWords];
    std::uint32_t tempered[StateWords];
    int position = StateWords;
    // Bit k of `marks` (word k / 64, bit k % 64) is set when tempered[k] is at
    // most `markLimit`, so that a scan for small outputs reads bits instead of
    // words. Kept by every refill while the position is inside the state.
    std::uint64_t marks[MarkWords] = {};
    std::uint32_t markLimit = 0;

    MersenneTwister() { seed(DefaultSeed); }
    explicit MersenneTwister(result_type value) { seed(value); }
    template <class SeedSeq, class = std::enable_if_t<!std::is_convertible_v<SeedSeq, result_type>>>
    explicit MersenneTwister(SeedSeq& sequence) {
        seed(sequence);
    }

    // The reference initialisation from one 32-bit seed.
    void seed(result_type value = DefaultSeed);
    // The standard seeding from a seed sequence: 624 generated words, the
    // all-zero state mended to a top bit in the first word.
    template <class SeedSeq, class = std::enable_if_t<!std::is_convertible_v<SeedSeq, result_type>>>
    void seed(SeedSeq& sequence) {
        sequence.generate(state, state + StateWords);
        mendZeroState();
        position = StateWords;
    }

    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return 0xffffffffu; }

    // Next output; regenerates the whole state every 624 outputs.
    result_type operator()() {
        if (position >= StateWords) refill();
        return tempered[position++];
    }
    // Skips `count` outputs.
    void discard(unsigned long long count);

    // Twists the state once and tempers all its words; position 0.
    void refill();
    // Tempers the state words as they stand (after reading a state).
    void retemper();
    // Sets the first word to 2^31 when the state words are all zero (the top
    // bit of the first word aside), as the standard seeding does.
    void mendZeroState();
    // Sets `markLimit` and marks the tempered words of the current state
    // against it (needed again after writing `tempered` directly).
    void mark(std::uint32_t limit);

    // The instruction sets a refill can use, narrowest first; every one gives
    // the same outputs. The widest the processor has is used unless changed.
    enum class Path { Scalar, Sse2, Avx2, Avx512 };
    // Makes every engine refill by `wanted`, or by the widest supported path
    // below it; returns the path now in use.
    static Path usePath(Path wanted);
};

// Engines are equal when they will return the same outputs from the same
// state (state words and position), as std::mt19937 compares.
bool operator==(const MersenneTwister& a, const MersenneTwister& b);
bool operator!=(const MersenneTwister& a, const MersenneTwister& b);
// The textual state of std::mt19937: the 624 state words and the position,
// separated by spaces.
std::ostream& operator<<(std::ostream& out, const MersenneTwister& engine);
std::istream& operator>>(std::istream& in, MersenneTwister& engine);

// The MT19937 engine; default seed 5489 until start-up reseeds it.
using RngEngine = MersenneTwister;
extern RngEngine Rng;
