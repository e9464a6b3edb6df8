// The MT19937 engine of the searches: the published twist and tempering,
// computed for all 624 state words at once (four words per SSE2 step where the
// target has SSE2), so that drawing one output is a single buffer load.
#include <algorithm>
#include <cstring>
#include <istream>
#include <ostream>

#include "optimize/optimize.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int N = MersenneTwister::StateWords;
constexpr int M = 397;
constexpr std::uint32_t MatrixA = 0x9908b0dfu;
constexpr std::uint32_t UpperMask = 0x80000000u;
constexpr std::uint32_t LowerMask = 0x7fffffffu;

// New word i from the old words i and i + 1 and the word `far` (i + 397 mod 624).
inline std::uint32_t twistWord(std::uint32_t word, std::uint32_t next, std::uint32_t far) {
    std::uint32_t y = (word & UpperMask) | (next & LowerMask);
    return far ^ (y >> 1) ^ ((y & 1u) ? MatrixA : 0u);
}

inline std::uint32_t temperWord(std::uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

#if defined(__SSE2__)
// Four new words from words i .. i + 4 and the four words `far` points at.
inline void twistFour(std::uint32_t* x, int i, const std::uint32_t* far) {
    const __m128i upper = _mm_set1_epi32(static_cast<int>(UpperMask));
    const __m128i lower = _mm_set1_epi32(static_cast<int>(LowerMask));
    const __m128i one = _mm_set1_epi32(1);
    const __m128i matrix = _mm_set1_epi32(static_cast<int>(MatrixA));
    __m128i word = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
    __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i + 1));
    __m128i farWords = _mm_loadu_si128(reinterpret_cast<const __m128i*>(far));
    __m128i y = _mm_or_si128(_mm_and_si128(word, upper), _mm_and_si128(next, lower));
    // The odd words select the matrix: 0 - (y & 1) is all ones for them.
    __m128i odd = _mm_sub_epi32(_mm_setzero_si128(), _mm_and_si128(y, one));
    __m128i result = _mm_xor_si128(_mm_xor_si128(farWords, _mm_srli_epi32(y, 1)), _mm_and_si128(odd, matrix));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(x + i), result);
}

inline void temperFour(const std::uint32_t* in, std::uint32_t* out) {
    const __m128i maskB = _mm_set1_epi32(static_cast<int>(0x9d2c5680u));
    const __m128i maskC = _mm_set1_epi32(static_cast<int>(0xefc60000u));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    y = _mm_xor_si128(y, _mm_srli_epi32(y, 11));
    y = _mm_xor_si128(y, _mm_and_si128(_mm_slli_epi32(y, 7), maskB));
    y = _mm_xor_si128(y, _mm_and_si128(_mm_slli_epi32(y, 15), maskC));
    y = _mm_xor_si128(y, _mm_srli_epi32(y, 18));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), y);
}
#endif

// One full twist of the state, in place, word 0 first. Word i reads the old
// words i and i + 1 and word i + 397 (mod 624), which is still old for i < 227
// and already new from then on, exactly as the word-by-word twist sees them.
void twistState(std::uint32_t* x) {
    int i = 0;
#if defined(__SSE2__)
    // Words 0 .. 223: the four far words i + 397 .. i + 400 are all old, and the
    // next words i + 1 .. i + 4 are not yet written.
    for (; i + 4 <= N - M; i += 4) twistFour(x, i, x + i + M);
#endif
    for (; i < N - M; ++i) x[i] = twistWord(x[i], x[i + 1], x[i + M]);
#if defined(__SSE2__)
    // Words 227 .. 618: the far words i - 227 .. i - 224 are new ones, and the
    // next words up to 623 are still old.
    for (; i + 4 <= N - 1; i += 4) twistFour(x, i, x + i + M - N);
#endif
    for (; i < N - 1; ++i) x[i] = twistWord(x[i], x[i + 1], x[i + M - N]);
    x[N - 1] = twistWord(x[N - 1], x[0], x[M - 1]);
}

void temperState(const std::uint32_t* in, std::uint32_t* out) {
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= N; i += 4) temperFour(in + i, out + i);
#endif
    for (; i < N; ++i) out[i] = temperWord(in[i]);
}

}  // namespace

void MersenneTwister::seed(result_type value) {
    state[0] = value;
    for (int i = 1; i < N; ++i)
        state[i] = 1812433253u * (state[i - 1] ^ (state[i - 1] >> 30)) + static_cast<std::uint32_t>(i);
    position = N;
}

void MersenneTwister::mendZeroState() {
    if ((state[0] & UpperMask) != 0) return;
    for (int i = 1; i < N; ++i)
        if (state[i] != 0) return;
    state[0] = UpperMask;
}

void MersenneTwister::refill() {
    twistState(state);
    temperState(state, tempered);
    position = 0;
}

void MersenneTwister::retemper() {
    temperState(state, tempered);
}

void MersenneTwister::discard(unsigned long long count) {
    while (count > 0) {
        if (position >= N) {
            // Whole states that would be skipped need no tempering.
            while (count > static_cast<unsigned long long>(N)) {
                twistState(state);
                count -= N;
            }
            refill();
        }
        unsigned long long available = static_cast<unsigned long long>(N - position);
        unsigned long long step = std::min(count, available);
        position += static_cast<int>(step);
        count -= step;
    }
}

bool operator==(const MersenneTwister& a, const MersenneTwister& b) {
    return a.position == b.position && std::memcmp(a.state, b.state, sizeof a.state) == 0;
}

bool operator!=(const MersenneTwister& a, const MersenneTwister& b) {
    return !(a == b);
}

std::ostream& operator<<(std::ostream& out, const MersenneTwister& engine) {
    for (std::uint32_t word : engine.state) out << word << ' ';
    return out << engine.position;
}

std::istream& operator>>(std::istream& in, MersenneTwister& engine) {
    MersenneTwister read;
    for (std::uint32_t& word : read.state) in >> word;
    in >> read.position;
    // A failed read or a position outside the state leaves the engine as it was.
    if (in && read.position >= 0 && read.position <= N) {
        read.retemper();
        engine = read;
    } else {
        in.setstate(std::ios::failbit);
    }
    return in;
}
