// The MT19937 engine of the searches: the published twist and tempering,
// computed for all 624 state words at once (sixteen words per AVX-512 step,
// eight per AVX2 step or four per SSE2 step where the processor has them), so
// that drawing one output is a single buffer load. The tempering also marks
// the small outputs for the mutation's scan.
#include <algorithm>
#include <cstring>
#include <istream>
#include <ostream>

#include "optimize/optimize.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define OREVANE_ENGINE_AVX2 1
#include <immintrin.h>
#endif

namespace {

using Path = MersenneTwister::Path;

constexpr int N = MersenneTwister::StateWords;
constexpr int M = 397;
constexpr int MarkWords = MersenneTwister::MarkWords;
constexpr std::uint32_t MatrixA = 0x9908b0dfu;
constexpr std::uint32_t UpperMask = 0x80000000u;
constexpr std::uint32_t LowerMask = 0x7fffffffu;
constexpr std::uint32_t TemperB = 0x9d2c5680u;
constexpr std::uint32_t TemperC = 0xefc60000u;

// New word i from the old words i and i + 1 and the word `far` (i + 397 mod 624).
inline std::uint32_t twistWord(std::uint32_t word, std::uint32_t next, std::uint32_t far) {
    std::uint32_t y = (word & UpperMask) | (next & LowerMask);
    return far ^ (y >> 1) ^ ((y & 1u) ? MatrixA : 0u);
}

inline std::uint32_t temperWord(std::uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & TemperB;
    y ^= (y << 15) & TemperC;
    y ^= y >> 18;
    return y;
}

// Words `from` .. `to` - 1 of the twist, one at a time: each from its old
// successor and the far word i + 397 (mod 624), old below 227 and already new
// from then on.
inline void twistWords(std::uint32_t* x, int from, int to) {
    int i = from;
    for (; i < std::min(to, N - M); ++i) x[i] = twistWord(x[i], x[i + 1], x[i + M]);
    for (; i < std::min(to, N - 1); ++i) x[i] = twistWord(x[i], x[i + 1], x[i + M - N]);
    if (i < to) x[N - 1] = twistWord(x[N - 1], x[0], x[M - 1]);
}

// One full twist of the state, in place, word 0 first. Word i reads the old
// words i and i + 1 and word i + 397 (mod 624), which is still old for i < 227
// and already new from then on, exactly as the word-by-word twist sees them.
void twistScalar(std::uint32_t* x) {
    twistWords(x, 0, N);
}

// Sets bit k of `marks` when words[k] <= limit.
void markScalar(const std::uint32_t* words, std::uint64_t* marks, std::uint32_t limit) {
    for (int w = 0; w < MarkWords; ++w) {
        // Four chains of bits, so that no one waits for the last.
        std::uint64_t bits[4] = {};
        const int end = std::min(N, 64 * (w + 1));
        for (int i = 64 * w; i < end; i += 4)
            for (int lane = 0; lane < 4; ++lane)
                bits[lane] |= static_cast<std::uint64_t>(words[i + lane] <= limit) << (i + lane - 64 * w);
        marks[w] = bits[0] | bits[1] | bits[2] | bits[3];
    }
}

void temperScalar(const std::uint32_t* in, std::uint32_t* out) {
    for (int i = 0; i < N; ++i) out[i] = temperWord(in[i]);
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

void twistSse2(std::uint32_t* x) {
    int i = 0;
    // Words 0 .. 223: the four far words i + 397 .. i + 400 are all old, and the
    // next words i + 1 .. i + 4 are not yet written.
    for (; i + 4 <= N - M; i += 4) twistFour(x, i, x + i + M);
    twistWords(x, i, N - M);
    // Words 227 .. 618: the far words i - 227 .. i - 224 are new ones, and the
    // next words up to 623 are still old.
    for (i = N - M; i + 4 <= N - 1; i += 4) twistFour(x, i, x + i + M - N);
    twistWords(x, i, N);
}

// Tempers every word of `in` into `out` (or, without `Temper`, reads the
// tempered words from `in`) and marks the outputs at most `limit`.
template <bool Temper>
void temperSse2(const std::uint32_t* in, std::uint32_t* out, std::uint64_t* marks, std::uint32_t limit) {
    const __m128i maskB = _mm_set1_epi32(static_cast<int>(TemperB));
    const __m128i maskC = _mm_set1_epi32(static_cast<int>(TemperC));
    const __m128i flip = _mm_set1_epi32(static_cast<int>(0x80000000u));
    // Unsigned order as signed after flipping the top bits.
    const __m128i flippedLimit = _mm_set1_epi32(static_cast<int>(limit ^ 0x80000000u));
    for (int w = 0; w < MarkWords; ++w) {
        std::uint64_t bits = 0;
        const int end = std::min(N, 64 * (w + 1));
        for (int i = 64 * w; i < end; i += 4) {
            __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            if (Temper) {
                y = _mm_xor_si128(y, _mm_srli_epi32(y, 11));
                y = _mm_xor_si128(y, _mm_and_si128(_mm_slli_epi32(y, 7), maskB));
                y = _mm_xor_si128(y, _mm_and_si128(_mm_slli_epi32(y, 15), maskC));
                y = _mm_xor_si128(y, _mm_srli_epi32(y, 18));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), y);
            }
            const __m128i above = _mm_cmpgt_epi32(_mm_xor_si128(y, flip), flippedLimit);
            const unsigned atMost = ~static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(above))) & 0xfu;
            bits |= static_cast<std::uint64_t>(atMost) << (i - 64 * w);
        }
        marks[w] = bits;
    }
}
#endif

#if defined(OREVANE_ENGINE_AVX2)
// Eight new words from words i .. i + 8 and the eight words `far` points at.
__attribute__((target("avx2"))) inline void twistEight(std::uint32_t* x, int i, const std::uint32_t* far) {
    const __m256i upper = _mm256_set1_epi32(static_cast<int>(UpperMask));
    const __m256i lower = _mm256_set1_epi32(static_cast<int>(LowerMask));
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i matrix = _mm256_set1_epi32(static_cast<int>(MatrixA));
    __m256i word = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
    __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i + 1));
    __m256i farWords = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(far));
    __m256i y = _mm256_or_si256(_mm256_and_si256(word, upper), _mm256_and_si256(next, lower));
    // The odd words select the matrix: the sign of their low bit keeps it.
    __m256i picked = _mm256_sign_epi32(matrix, _mm256_and_si256(y, one));
    __m256i result = _mm256_xor_si256(_mm256_xor_si256(farWords, _mm256_srli_epi32(y, 1)), picked);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(x + i), result);
}

__attribute__((target("avx2"))) void twistAvx2(std::uint32_t* x) {
    int i = 0;
    // Words 0 .. 223 with old far words, 227 .. 618 with new ones, as above.
    for (; i + 8 <= N - M; i += 8) twistEight(x, i, x + i + M);
    twistWords(x, i, N - M);
    for (i = N - M; i + 8 <= N - 1; i += 8) twistEight(x, i, x + i + M - N);
    twistWords(x, i, N);
}

// The same eight words at a time.
template <bool Temper>
__attribute__((target("avx2"))) void temperAvx2(const std::uint32_t* in, std::uint32_t* out,
                                                std::uint64_t* marks, std::uint32_t limit) {
    const __m256i maskB = _mm256_set1_epi32(static_cast<int>(TemperB));
    const __m256i maskC = _mm256_set1_epi32(static_cast<int>(TemperC));
    const __m256i wideLimit = _mm256_set1_epi32(static_cast<int>(limit));
    for (int w = 0; w < MarkWords; ++w) {
        std::uint64_t bits = 0;
        const int end = std::min(N, 64 * (w + 1));
        for (int i = 64 * w; i < end; i += 8) {
            __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
            if (Temper) {
                y = _mm256_xor_si256(y, _mm256_srli_epi32(y, 11));
                y = _mm256_xor_si256(y, _mm256_and_si256(_mm256_slli_epi32(y, 7), maskB));
                y = _mm256_xor_si256(y, _mm256_and_si256(_mm256_slli_epi32(y, 15), maskC));
                y = _mm256_xor_si256(y, _mm256_srli_epi32(y, 18));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), y);
            }
            // y <= limit exactly when the unsigned maximum of the two is the limit.
            const __m256i atMost = _mm256_cmpeq_epi32(_mm256_max_epu32(y, wideLimit), wideLimit);
            bits |= static_cast<std::uint64_t>(_mm256_movemask_ps(_mm256_castsi256_ps(atMost)))
                    << (i - 64 * w);
        }
        marks[w] = bits;
    }
}

bool hasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

// Shifts of all sixteen words, written as zero-masked shifts of every word
// (g++ 12 warns that the unmasked forms read an undefined vector).
__attribute__((target("avx512f"))) inline __m512i shiftRight(__m512i y, unsigned bits) {
    return _mm512_maskz_srli_epi32(0xffff, y, bits);
}
__attribute__((target("avx512f"))) inline __m512i shiftLeft(__m512i y, unsigned bits) {
    return _mm512_maskz_slli_epi32(0xffff, y, bits);
}

// Sixteen new words from words i .. i + 16 and the sixteen words `far` points at.
__attribute__((target("avx512f"))) inline void twistSixteen(std::uint32_t* x, int i,
                                                            const std::uint32_t* far) {
    const __m512i upper = _mm512_set1_epi32(static_cast<int>(UpperMask));
    const __m512i lower = _mm512_set1_epi32(static_cast<int>(LowerMask));
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i matrix = _mm512_set1_epi32(static_cast<int>(MatrixA));
    const __m512i word = _mm512_loadu_si512(x + i);
    const __m512i next = _mm512_loadu_si512(x + i + 1);
    const __m512i farWords = _mm512_loadu_si512(far);
    const __m512i y = _mm512_or_si512(_mm512_and_si512(word, upper), _mm512_and_si512(next, lower));
    // The odd words take the matrix.
    const __mmask16 odd = _mm512_test_epi32_mask(y, one);
    const __m512i shifted = _mm512_xor_si512(farWords, shiftRight(y, 1));
    _mm512_storeu_si512(x + i, _mm512_mask_xor_epi32(shifted, odd, shifted, matrix));
}

__attribute__((target("avx512f"))) void twistAvx512(std::uint32_t* x) {
    int i = 0;
    // Words 0 .. 223 with old far words, 227 .. 610 with new ones, as above.
    for (; i + 16 <= N - M; i += 16) twistSixteen(x, i, x + i + M);
    twistWords(x, i, N - M);
    for (i = N - M; i + 16 <= N - 1; i += 16) twistSixteen(x, i, x + i + M - N);
    twistWords(x, i, N);
}

// The same sixteen words at a time, the marks straight from the compares.
template <bool Temper>
__attribute__((target("avx512f"))) void temperAvx512(const std::uint32_t* in, std::uint32_t* out,
                                                     std::uint64_t* marks, std::uint32_t limit) {
    static_assert(N % 16 == 0, "the state is whole vectors");
    const __m512i maskB = _mm512_set1_epi32(static_cast<int>(TemperB));
    const __m512i maskC = _mm512_set1_epi32(static_cast<int>(TemperC));
    const __m512i wideLimit = _mm512_set1_epi32(static_cast<int>(limit));
    for (int w = 0; w < MarkWords; ++w) {
        std::uint64_t bits = 0;
        const int end = std::min(N, 64 * (w + 1));
        for (int i = 64 * w; i < end; i += 16) {
            __m512i y = _mm512_loadu_si512(in + i);
            if (Temper) {
                y = _mm512_xor_si512(y, shiftRight(y, 11));
                y = _mm512_xor_si512(y, _mm512_and_si512(shiftLeft(y, 7), maskB));
                y = _mm512_xor_si512(y, _mm512_and_si512(shiftLeft(y, 15), maskC));
                y = _mm512_xor_si512(y, shiftRight(y, 18));
                _mm512_storeu_si512(out + i, y);
            }
            bits |= static_cast<std::uint64_t>(_mm512_cmple_epu32_mask(y, wideLimit)) << (i - 64 * w);
        }
        marks[w] = bits;
    }
}

bool hasAvx512() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
}
#endif

// The widest path this build and processor support, at most `wanted`.
Path supportedPath(Path wanted) {
#if defined(OREVANE_ENGINE_AVX2)
    static const bool avx2 = hasAvx2(), avx512 = hasAvx512();
    if (wanted == Path::Avx512 && !avx512) wanted = Path::Avx2;
    if (wanted == Path::Avx2 && !avx2) wanted = Path::Sse2;
#else
    if (wanted == Path::Avx512 || wanted == Path::Avx2) wanted = Path::Sse2;
#endif
#if !defined(__SSE2__)
    if (wanted == Path::Sse2) wanted = Path::Scalar;
#endif
    return wanted;
}

Path& currentPath() {
    static Path path = supportedPath(Path::Avx512);
    return path;
}

void twistState(std::uint32_t* x) {
    switch (currentPath()) {
#if defined(OREVANE_ENGINE_AVX2)
        case Path::Avx512:
            twistAvx512(x);
            return;
        case Path::Avx2:
            twistAvx2(x);
            return;
#endif
#if defined(__SSE2__)
        case Path::Sse2:
            twistSse2(x);
            return;
#endif
        default:
            twistScalar(x);
    }
}

// Tempers the state words into `out` and marks the outputs at most `limit`;
// without `Temper`, only marks the tempered words `out` holds.
template <bool Temper>
void temperState(const std::uint32_t* in, std::uint32_t* out, std::uint64_t* marks, std::uint32_t limit) {
    switch (currentPath()) {
#if defined(OREVANE_ENGINE_AVX2)
        case Path::Avx512:
            temperAvx512<Temper>(Temper ? in : out, out, marks, limit);
            return;
        case Path::Avx2:
            temperAvx2<Temper>(Temper ? in : out, out, marks, limit);
            return;
#endif
#if defined(__SSE2__)
        case Path::Sse2:
            temperSse2<Temper>(Temper ? in : out, out, marks, limit);
            return;
#endif
        default:
            if (Temper) temperScalar(in, out);
            markScalar(out, marks, limit);
    }
}

}  // namespace

MersenneTwister::Path MersenneTwister::usePath(Path wanted) {
    return currentPath() = supportedPath(wanted);
}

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
    temperState<true>(state, tempered, marks, markLimit);
    position = 0;
}

void MersenneTwister::retemper() {
    temperState<true>(state, tempered, marks, markLimit);
}

void MersenneTwister::mark(std::uint32_t limit) {
    markLimit = limit;
    // Before the first refill the tempered words are not outputs yet.
    if (position < N) temperState<false>(state, tempered, marks, limit);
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
