// The crossover of parents past 128 positions: dad's unvisited positions of
// each kind as bits with counts by word and by block, so that a step of the
// cycle finds the pick-th one without walking a list (docs/large-inputs.md).
#include <algorithm>
#include <cstdint>

#include "optimize/crossover.h"
#include "optimize/optimize.h"

#if defined(OREVANE_CROSSOVER_BMI2)
#include <immintrin.h>
#endif

namespace {
// Words of positions in one block of a queue below.
constexpr std::uint32_t BlockWords = 128;
// A word's count within its block fits 16 bits, and stays below 2^15 so that
// signed 16-bit compares order it.
static_assert(64 * BlockWords < 32768, "counts within a block are small positive 16-bit numbers");

// Dad's unvisited positions of one kind. Bit b of word w of `bits` stands for
// the kind's (64 w + b)-th position in ascending order, listed in `entries`
// with mom's probe there. Counts of unvisited positions, kept up to date as
// the cycle visits them, find the pick-th: by block of BlockWords words (8192
// positions), the count in the block and all blocks before it; by word, the
// count in the word and the words before it in its block. A step compares the
// pick with every count of the kind's blocks and of one block's words, without
// a branch, and takes one from each count above it.
struct KindQueue {
    std::uint64_t* bits = nullptr;
    std::uint32_t* blockCounts = nullptr;  // one per block
    std::uint16_t* wordCounts = nullptr;   // BlockWords per block, on a cache line of their own
    std::uint32_t blocks = 0;
    const std::uint32_t* entries = nullptr;
    // Mom's probe by entry (the entries' low bits), where the queue's steps
    // read it: a word's 64 fit a cache line. Set where the entries are listed
    // with them (the AVX-512 path).
    const std::uint8_t* kinds = nullptr;
    std::uint32_t length = 0;  // entries, visited or not
    // Unvisited entries where mom holds another probe: the ways out of the kind.
    std::uint32_t exits = 0;
    // The draw's span for the unvisited entries when the cycle last left the
    // kind, so that a step into it reads it beside the queue.
    IntSpan span;
};

// `counts` moved up to the next multiple of 64 bytes.
std::uint16_t* onCacheLine(std::uint16_t* counts) {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(counts);
    return counts + ((64 - at % 64) % 64) / sizeof(std::uint16_t);
}

// Dad's positions of each kind into `count`; false when a parent holds a
// value that is no probe kind.
bool countKinds(const Setup& mom, const Setup& dad, std::uint32_t* count) {
    // By the low bits of a value, which only a kind fills.
    std::uint32_t counted[KindMask + 1] = {};
    std::uint32_t outside = 0;
    for (std::size_t i = 0, n = dad.size(); i < n; ++i) {
        const std::uint32_t d = static_cast<std::uint32_t>(dad[i]), m = static_cast<std::uint32_t>(mom[i]);
        outside |= static_cast<std::uint32_t>(d >= ProbeKinds) | static_cast<std::uint32_t>(m >= ProbeKinds);
        ++counted[d & KindMask];
    }
    std::copy(counted, counted + ProbeKinds, count);
    return outside == 0;
}

// Dad's entries by kind into scratch.byKind from the kind counts in
// scratch.kindCount, and the ways out of each kind; false when the counts are
// not dad's, or a parent holds a value that is no probe kind. Every entry
// lands below 2n, wrong counts or not.
template <bool WithKinds>
bool scatterKinds(const Setup& mom, const Setup& dad, CrossoverScratch& scratch, KindQueue* queues) {
    const std::uint32_t n = static_cast<std::uint32_t>(dad.size());
    const std::uint32_t* count = scratch.kindCount;
    std::uint32_t* firstOfKind = scratch.kindStart;
    // By kind, and past the kinds for values that are none, from n.
    static_assert(ProbeKinds <= KindMask, "a place past the kinds for the values that are none");
    std::uint32_t filled[KindMask + 1], same[KindMask + 1] = {};
    for (std::uint32_t t = 0, at = 0; t <= KindMask; ++t) {
        filled[t] = at;
        if (t < ProbeKinds) {
            firstOfKind[t] = at;
            at += count[t];
        }
    }
    std::uint32_t* byKind = scratch.byKind.data();
    std::uint8_t* kinds = scratch.momKinds.data();
    std::uint32_t outside = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        // A value of dad that is no kind takes a place past the kinds.
        const std::uint32_t d = std::min(static_cast<std::uint32_t>(dad[i]), KindMask),
                            m = static_cast<std::uint32_t>(mom[i]);
        outside |= static_cast<std::uint32_t>(m >= ProbeKinds);
        if (WithKinds) kinds[filled[d]] = static_cast<std::uint8_t>(m);
        byKind[filled[d]++] = entryOf(i, mom[i]);
        same[d] += m == d;
    }
    if (outside != 0) return false;
    for (std::uint32_t t = 0; t <= KindMask; ++t)
        if (filled[t] != (t < ProbeKinds ? firstOfKind[t] + count[t] : n)) return false;
    for (int t = 0; t < ProbeKinds; ++t) queues[t].exits = count[t] - same[t];
    return true;
}

// The queues of dad's positions by kind, all positions unvisited, their words
// in scratch.unvisited, their counts in scratch.blockCounts and
// scratch.wordCounts, and their entries in scratch.byKind; false, with nothing
// filled, when a parent holds a value that is no probe kind. Dad's kind
// counts are first taken to be those of the parents before (every setup of a
// search holds the same probes), and counted when they are not.
template <bool WithKinds = false>
bool fillQueues(const Setup& mom, const Setup& dad, CrossoverScratch& scratch, KindQueue* queues) {
    const std::size_t n = dad.size();
    if (scratch.byKind.size() < 2 * n) scratch.byKind.resize(2 * n);
    if (WithKinds && scratch.momKinds.size() < 2 * n) scratch.momKinds.resize(2 * n);
    std::uint32_t* count = scratch.kindCount;
    if (scratch.countedLength != n || !scatterKinds<WithKinds>(mom, dad, scratch, queues)) {
        scratch.countedLength = 0;
        if (!countKinds(mom, dad, count)) return false;
        scratch.countedLength = n;
        if (!scatterKinds<WithKinds>(mom, dad, scratch, queues)) return false;
    }
    std::uint32_t* byKind = scratch.byKind.data();
    const std::uint32_t* firstOfKind = scratch.kindStart;
    std::size_t words = 0, blocks = 0;
    bool oneBlock = true;
    for (int t = 0; t < ProbeKinds; ++t) {
        const std::size_t used = (count[t] + 63) / 64;
        words += used;
        blocks += (used + BlockWords - 1) / BlockWords;
        oneBlock = oneBlock && used <= BlockWords;
    }
    // Kinds of one block each keep their word counts at a place given by the
    // kind alone, so that a step finds them without reading the queue.
    if (oneBlock) blocks = ProbeKinds;

    scratch.unvisited.resize(words);
    scratch.blockCounts.resize(blocks);
    // Room to move the word counts onto a cache line.
    scratch.wordCounts.resize(blocks * BlockWords + 32);
    std::uint64_t* bits = scratch.unvisited.data();
    std::uint32_t* blockCounts = scratch.blockCounts.data();
    std::uint16_t* wordCounts = onCacheLine(scratch.wordCounts.data());
    for (int t = 0; t < ProbeKinds; ++t) {
        if (count[t] == 0) {
            if (oneBlock) wordCounts += BlockWords;
            continue;
        }
        KindQueue& q = queues[t];
        const std::uint32_t used = (count[t] + 63) / 64;
        q.blocks = (used + BlockWords - 1) / BlockWords;
        q.bits = bits;
        q.blockCounts = blockCounts;
        q.wordCounts = wordCounts;
        q.entries = byKind + firstOfKind[t];
        if (WithKinds) q.kinds = scratch.momKinds.data() + firstOfKind[t];
        q.length = count[t];
        // Every position unvisited: full words but the last, which holds the rest.
        const std::uint32_t rest = count[t] - 64 * (used - 1);
        std::fill(bits, bits + used - 1, ~std::uint64_t{0});
        bits[used - 1] = rest == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << rest) - 1;
        for (std::uint32_t w = 0; w < q.blocks * BlockWords; ++w) {
            const std::uint32_t inWord = w + 1 < used ? 64 : w + 1 == used ? rest : 0;
            const std::uint32_t before = w % BlockWords == 0 ? 0 : q.wordCounts[w - 1];
            q.wordCounts[w] = static_cast<std::uint16_t>(before + inWord);
        }
        for (std::uint32_t k = 0; k < q.blocks; ++k)
            q.blockCounts[k] = (k == 0 ? 0 : q.blockCounts[k - 1]) + q.wordCounts[(k + 1) * BlockWords - 1];
        bits += used;
        blockCounts += q.blocks;
        wordCounts += q.blocks * BlockWords;
    }
    return true;
}

// The number of words of a block whose count is at most r, which is the word
// that holds the unvisited position with r before it in the block (counts
// ascend); takes one from every other count, as taking that position does.
// r is below the block's count.
inline std::uint32_t wordInBlock(std::uint16_t* counts, std::uint32_t r) {
    std::uint32_t inBlock = 0;
    for (std::uint32_t k = 0; k < BlockWords; ++k) {
        const std::uint32_t c = counts[k];
        inBlock += c <= r;
        counts[k] = static_cast<std::uint16_t>(c - (c > r));
    }
    return inBlock;
}

// The entry of the pick-th unvisited position of `q` (pick below their count),
// marked visited; `words(counts, r)` is wordInBlock, `select(word, r)` gives
// the bit of `word` with r set bits below it.
template <class Words, class Select>
inline std::uint32_t takeFromQueue(const KindQueue& q, std::uint32_t pick, Words words, Select select) {
    // The block: how many blocks end at or before the pick. Only the counts
    // above the pick, those of the block and after it, lose the position.
    // A kind of one block reads its word counts before the pick is drawn.
    const std::uint32_t blocks = q.blocks;
    std::uint32_t block = 0;
    std::uint32_t r = pick;
    if (blocks > 1) {
        std::uint32_t* blockCounts = q.blockCounts;
        for (std::uint32_t k = 0; k < blocks; ++k) {
            const std::uint32_t c = blockCounts[k];
            block += c <= pick;
            blockCounts[k] = c - (c > pick);
        }
        r -= block == 0 ? 0 : blockCounts[block - 1];
    }
    std::uint16_t* wordCounts = q.wordCounts + BlockWords * block;
    const std::uint32_t inBlock = words(wordCounts, r);
    const std::uint32_t w = BlockWords * block + inBlock;
    // The word's entries are asked for while its bit is selected.
    const char* line = reinterpret_cast<const char*>(q.entries + 64 * w);
    for (int at = 0; at < 320; at += 64) __builtin_prefetch(line + at);
    const std::uint64_t word = q.bits[w];
    const std::uint32_t bit = select(word, r - (inBlock == 0 ? 0 : wordCounts[inBlock - 1]));
    q.bits[w] = word & ~(std::uint64_t{1} << bit);
    return q.entries[64 * w + bit];
}

// How many unvisited entries of `q` lie before the one of `position`, which
// is among them.
std::uint32_t unvisitedBefore(const KindQueue& q, std::uint32_t position) {
    const std::uint32_t local = static_cast<std::uint32_t>(
        std::lower_bound(q.entries, q.entries + q.length, entryOf(position, 0)) - q.entries);
    const std::uint32_t w = local / 64, block = w / BlockWords, inBlock = w % BlockWords;
    return (block == 0 ? 0 : q.blockCounts[block - 1]) +
           (inBlock == 0 ? 0 : q.wordCounts[BlockWords * block + inBlock - 1]) +
           static_cast<std::uint32_t>(
               __builtin_popcountll(q.bits[w] & ((std::uint64_t{1} << (local % 64)) - 1)));
}

// The cycle of crossoverCycle (operators.cpp) over the queues of `queues`
// (filled), marking in `visited` every position it passes where mom and dad
// hold other probes. The steps that stay in one kind run in an inner loop, so
// that a long run of one kind keeps its count in a register and the next draw
// does not wait for the last entry. An entry carries mom's probe, so a step
// reads neither parent; the set of bits stays in the cache beside the queues.
template <class Words, class Select>
inline void cycleByQueues(const ProbeType* mom, const ProbeType* dad, std::size_t n, KindQueue* queues,
                          std::uint32_t* count, std::uint64_t* visited, Words words, Select select) {
    const auto pass = [visited](std::uint32_t p) { visited[p >> 6] |= std::uint64_t{1} << (p & 63); };
    const IntSpan* spans = smallSpans(n);
    for (int t = 0; t < ProbeKinds; ++t)
        if (count[t] != 0) queues[t].span = spans[count[t] - 1];
    const std::uint32_t start = static_cast<std::uint32_t>(uniformInt(0, spans[n - 1]));
    ProbeType kind = mom[start];
    pass(start);
    // Reaching the start ends the cycle: it is no way out of its kind.
    const ProbeType startKind = dad[start];
    queues[startKind].exits -= kind != startKind;
    for (;;) {
        KindQueue& q = queues[kind];
        std::uint32_t size = count[kind];
        if (kind == startKind && q.exits == 0) {
            // Every position of the kind left holds it in both parents, so the
            // children are the same whichever of them the cycle visits: only
            // the draws remain, each below, on or above the start.
            std::uint32_t below = unvisitedBefore(q, start);
            for (;;) {
                const std::uint32_t pick = static_cast<std::uint32_t>(uniformInt(0, spans[size - 1]));
                if (pick == below) return;
                below -= pick < below;
                --size;
            }
        }
        ProbeType next;
        if (size == 0) brokenCycle();
        IntSpan span = q.span;
        for (;;) {
            const std::uint32_t pick = static_cast<std::uint32_t>(uniformInt(0, span));
            const std::uint32_t entry = takeFromQueue(q, pick, words, select);
            const std::uint32_t p = entry >> KindBits;
            if (p == start) return;
            --size;
            next = static_cast<ProbeType>(entry & KindMask);
            // Where mom and dad hold the same probe, the children keep it.
            if (next != kind) {
                pass(p);
                --q.exits;
                break;
            }
            if (size == 0) brokenCycle();
            span = spans[size - 1];
        }
        count[kind] = size;
        if (size != 0) q.span = spans[size - 1];
        kind = next;
    }
}

// The cycle over the queues above, its positions marked in `passed` (one bit
// per position); false, with no draw, for parents of values that are no kind.
template <class Words, class Select>
inline bool cycleOnQueues(const Setup& mom, const Setup& dad, CrossoverScratch& scratch, KindQueue* queues,
                          std::uint64_t* passed, Words words, Select select) {
    const std::size_t n = mom.size();
    std::fill(passed, passed + (n + 63) / 64, std::uint64_t{0});
    // The cycle counts down a copy: the counts stay dad's for the next parents.
    std::uint32_t count[ProbeKinds];
    std::copy(scratch.kindCount, scratch.kindCount + ProbeKinds, count);
    cycleByQueues(mom.data(), dad.data(), n, queues, count, passed, words, select);
    return true;
}

template <class Words, class Select>
inline bool passedByQueues(const Setup& mom, const Setup& dad, CrossoverScratch& scratch,
                           std::uint64_t* passed, Words words, Select select) {
    KindQueue queues[ProbeKinds];
    return fillQueues(mom, dad, scratch, queues) && cycleOnQueues(mom, dad, scratch, queues, passed, words, select);
}

bool passedPortable(const Setup& mom, const Setup& dad, CrossoverScratch& scratch, std::uint64_t* passed) {
    return passedByQueues(mom, dad, scratch, passed, wordInBlock, [](std::uint64_t word, std::uint32_t r) {
        return selectBit(word, byteCounts(word) * OnesPerByte, r);
    });
}

// Dad's probe but mom's where passed, and the other way round, from `from`.
void writePortable(const ProbeType* mom, const ProbeType* dad, const std::uint64_t* passed, std::size_t from,
                   std::size_t n, ProbeType* first, ProbeType* second) {
    for (std::size_t i = from; i < n; ++i) {
        const bool swapped = (passed[i >> 6] >> (i & 63)) & 1;
        first[i] = swapped ? mom[i] : dad[i];
        second[i] = swapped ? dad[i] : mom[i];
    }
}

#if defined(OREVANE_CROSSOVER_BMI2)
// The same sixteen positions at a time, their bits the blend's mask.
__attribute__((target("avx512f"))) void writeAvx512(const ProbeType* mom, const ProbeType* dad,
                                                    const std::uint64_t* passed, std::size_t n,
                                                    ProbeType* first, ProbeType* second) {
    static_assert(sizeof(ProbeType) == 4, "a probe is a 32-bit lane");
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __mmask16 swapped = static_cast<__mmask16>(passed[i >> 6] >> (i & 63));
        const __m512i m = _mm512_loadu_si512(mom + i), d = _mm512_loadu_si512(dad + i);
        _mm512_storeu_si512(first + i, _mm512_mask_blend_epi32(swapped, d, m));
        _mm512_storeu_si512(second + i, _mm512_mask_blend_epi32(swapped, m, d));
    }
    writePortable(mom, dad, passed, i, n, first, second);
}

// The bit of `word` with r set bits below it, by bit deposit.
__attribute__((target("bmi2"))) inline std::uint32_t depositSelect(std::uint64_t word, std::uint32_t r) {
    return static_cast<std::uint32_t>(__builtin_ctzll(_pdep_u64(std::uint64_t{1} << r, word)));
}

__attribute__((target("bmi2,popcnt"), flatten)) bool passedDeposit(const Setup& mom, const Setup& dad,
                                                                   CrossoverScratch& scratch,
                                                                   std::uint64_t* passed) {
    return passedByQueues(mom, dad, scratch, passed, wordInBlock,
                          [](std::uint64_t word, std::uint32_t r) { return depositSelect(word, r); });
}

// wordInBlock 16 counts at a time: a count above r is -1 in the compare,
// which takes one from it and, packed to bytes, counts it.
__attribute__((target("avx2"))) inline std::uint32_t wordInBlockAvx2(std::uint16_t* counts, std::uint32_t r) {
    const __m256i bound = _mm256_set1_epi16(static_cast<short>(r));
    std::uint32_t above = 0;
    for (std::uint32_t k = 0; k < BlockWords; k += 32) {
        __m256i* at = reinterpret_cast<__m256i*>(counts + k);
        const __m256i low = _mm256_load_si256(at), high = _mm256_load_si256(at + 1);
        const __m256i lowAbove = _mm256_cmpgt_epi16(low, bound), highAbove = _mm256_cmpgt_epi16(high, bound);
        _mm256_store_si256(at, _mm256_add_epi16(low, lowAbove));
        _mm256_store_si256(at + 1, _mm256_add_epi16(high, highAbove));
        above += static_cast<std::uint32_t>(__builtin_popcount(
            static_cast<unsigned>(_mm256_movemask_epi8(_mm256_packs_epi16(lowAbove, highAbove)))));
    }
    return BlockWords - above;
}

__attribute__((target("avx2,bmi2,popcnt"), flatten)) bool passedAvx2(const Setup& mom, const Setup& dad,
                                                                     CrossoverScratch& scratch,
                                                                     std::uint64_t* passed) {
    return passedByQueues(
        mom, dad, scratch, passed,
        [](std::uint16_t* counts, std::uint32_t r) { return wordInBlockAvx2(counts, r); },
        [](std::uint64_t word, std::uint32_t r) { return depositSelect(word, r); });
}

// wordInBlock 32 counts at a time, the compare into a mask.
__attribute__((target("avx512f,avx512bw"))) inline std::uint32_t wordInBlockAvx512(std::uint16_t* counts,
                                                                                   std::uint32_t r) {
    const __m512i bound = _mm512_set1_epi16(static_cast<short>(r));
    const __m512i one = _mm512_set1_epi16(1);
    std::uint32_t above = 0;
    for (std::uint32_t k = 0; k < BlockWords; k += 32) {
        void* at = counts + k;
        const __m512i c = _mm512_load_si512(at);
        const __mmask32 greater = _mm512_cmpgt_epu16_mask(c, bound);
        _mm512_store_si512(at, _mm512_mask_sub_epi16(c, greater, c, one));
        above += static_cast<std::uint32_t>(__builtin_popcount(static_cast<unsigned>(greater)));
    }
    return BlockWords - above;
}

// The picks of a draw from the output in each 64-bit lane of `wide` for eight
// kinds, in 16 bits: uniformInt's offset x * reciprocal / 2^64, from the
// reciprocal's two halves.
__attribute__((target("avx512f,avx512bw"))) inline __m128i picksOf(__m512i wide, __m512i reciprocals) {
    // The masked forms, all lanes kept, spare g++ 12 a false warning of an
    // undefined operand in the plain ones.
    const __mmask8 all = 0xff;
    const __m512i low = _mm512_maskz_mul_epu32(all, wide, reciprocals);
    const __m512i high = _mm512_maskz_mul_epu32(all, wide, _mm512_maskz_srli_epi64(all, reciprocals, 32));
    const __m512i sum = _mm512_add_epi64(high, _mm512_maskz_srli_epi64(all, low, 32));
    return _mm512_maskz_cvtepi64_epi16(all, _mm512_maskz_srli_epi64(all, sum, 32));
}

// Every kind's pick of a draw from output x into picks[kind], from the
// reciprocals of kinds 0-7, 8-15 and 16-23.
__attribute__((target("avx512f,avx512bw"))) inline void pickAll(std::uint32_t x, __m512i first, __m512i second,
                                                                __m512i third, std::uint16_t* picks) {
    const __m512i wide = _mm512_set1_epi64(x);
    _mm_store_si128(reinterpret_cast<__m128i*>(picks), picksOf(wide, first));
    _mm_store_si128(reinterpret_cast<__m128i*>(picks + 8), picksOf(wide, second));
    _mm_store_si128(reinterpret_cast<__m128i*>(picks + 16), picksOf(wide, third));
}

// The cycle of cycleByQueues when every kind's positions fit one block, their
// word counts at `wordCounts` + BlockWords x kind, compared `Vectors` x 32 at
// a time (the words any kind uses). Each step's chain of latencies is kept
// short: the pick of the next draw is found ahead for every kind from the
// engine's next output while the step before runs, so the draw needs only the
// kind; the next kind is read from the queue's bytes of mom's probes, and the
// entry, with the position, only marks the position passed.
template <int Vectors>
__attribute__((target("avx512f,avx512bw,bmi2,popcnt"))) void cycleInBlocks(
    const ProbeType* mom, const ProbeType* dad, std::size_t n, KindQueue* queues, std::uint32_t* count,
    std::uint16_t* wordCounts, std::uint64_t* visited) {
    static_assert(ProbeKinds <= 24, "three vectors of eight reciprocals");
    const IntSpan* spans = smallSpans(n);
    // By kind, for its next draw: the largest output kept and the reciprocal.
    std::uint32_t accepted[KindMask + 1] = {};
    alignas(64) std::uint64_t reciprocal[24] = {};
    std::uint32_t exits[KindMask + 1] = {};
    for (int t = 0; t < ProbeKinds; ++t) {
        exits[t] = queues[t].exits;
        if (count[t] == 0) continue;
        accepted[t] = spans[count[t] - 1].accepted;
        reciprocal[t] = spans[count[t] - 1].reciprocal;
    }
    __m512i reciprocals0 = _mm512_load_si512(reciprocal), reciprocals1 = _mm512_load_si512(reciprocal + 8),
            reciprocals2 = _mm512_load_si512(reciprocal + 16);
    alignas(16) std::uint16_t picks[24];
    const std::uint32_t start = static_cast<std::uint32_t>(uniformInt(0, spans[n - 1]));
    ProbeType kind = mom[start];
    visited[start >> 6] |= std::uint64_t{1} << (start & 63);
    const ProbeType startKind = dad[start];
    exits[startKind] -= kind != startKind;
    // The start's place among its kind's entries: reaching it ends the cycle.
    const KindQueue& startQueue = queues[startKind];
    const std::uint32_t startAt = static_cast<std::uint32_t>(
        std::lower_bound(startQueue.entries, startQueue.entries + startQueue.length, entryOf(start, 0)) -
        startQueue.entries);
    constexpr int Words = MersenneTwister::StateWords;
    int position = Rng.position;
    const std::uint32_t* outputs = Rng.tempered;
    pickAll(outputs[std::min(position, Words - 1)], reciprocals0, reciprocals1, reciprocals2, picks);
    const __m512i one = _mm512_set1_epi16(1);
    for (;;) {
        const std::uint32_t size = count[kind];
        const KindQueue& q = queues[kind];
        if (exits[startKind] == 0 && kind == startKind) {
            // As in cycleByQueues: only the draws remain.
            Rng.position = position;
            std::uint32_t below = unvisitedBefore(q, start);
            for (std::uint32_t left = size;; --left) {
                const std::uint32_t pick = static_cast<std::uint32_t>(uniformInt(0, spans[left - 1]));
                if (pick == below) return;
                below -= pick < below;
            }
        }
        if (size == 0) {
            Rng.position = position;
            brokenCycle();
        }
        std::uint32_t pick;
        if (position < Words && outputs[position] <= accepted[kind]) {
            pick = picks[kind];
            ++position;
        } else {
            // A refill or an output over the limit: the draw as uniformInt makes it.
            Rng.position = position;
            pick = static_cast<std::uint32_t>(uniformInt(0, spans[size - 1]));
            position = Rng.position;
        }
        const __m512i bound = _mm512_set1_epi16(static_cast<short>(pick));
        {
            // The bytes of mom's probes of the pick's word, asked for before the
            // word is found: were the unvisited positions spread evenly, the
            // word would be the draw's output's fraction of the kind's words
            // (the output kept, or the last one drawn). Its neighbours too
            // made it slower.
            const std::uint32_t x = outputs[std::max(position - 1, 0)];
            const std::uint32_t guess = static_cast<std::uint32_t>((std::uint64_t{x} * ((q.length + 63) / 64)) >> 32);
            __builtin_prefetch(q.kinds + 64 * guess);
        }
        // The kind's span for its next draw, and the picks of the next output.
        count[kind] = size - 1;
        if (size >= 2) {
            const IntSpan& after = spans[size - 2];
            accepted[kind] = after.accepted;
            const std::uint32_t bit = 1u << kind;
            const long long r = static_cast<long long>(after.reciprocal);
            reciprocals0 = _mm512_mask_set1_epi64(reciprocals0, static_cast<__mmask8>(bit), r);
            reciprocals1 = _mm512_mask_set1_epi64(reciprocals1, static_cast<__mmask8>(bit >> 8), r);
            reciprocals2 = _mm512_mask_set1_epi64(reciprocals2, static_cast<__mmask8>(bit >> 16), r);
        }
        pickAll(outputs[std::min(position, Words - 1)], reciprocals0, reciprocals1, reciprocals2, picks);

        // The word of the pick: counts above it lose the position taken (stored
        // after the count before the word is read, which then waits on no store).
        std::uint16_t* counts = wordCounts + BlockWords * kind;
        std::uint64_t above = 0;
        __m512i taken[Vectors];
        for (int v = 0; v < Vectors; v += 2) {
            const __m512i low = _mm512_load_si512(counts + 32 * v);
            const __mmask32 lowAbove = _mm512_cmpgt_epu16_mask(low, bound);
            taken[v] = _mm512_mask_sub_epi16(low, lowAbove, low, one);
            __mmask32 highAbove = 0;
            if (v + 1 < Vectors) {
                const __m512i high = _mm512_load_si512(counts + 32 * (v + 1));
                highAbove = _mm512_cmpgt_epu16_mask(high, bound);
                taken[v + 1] = _mm512_mask_sub_epi16(high, highAbove, high, one);
            }
            above += static_cast<std::uint64_t>(__builtin_popcountll(_mm512_kunpackd(highAbove, lowAbove)));
        }
        const std::uint32_t w = 32 * Vectors - static_cast<std::uint32_t>(above);
        const std::uint8_t* kinds = q.kinds + 64 * w;
        __builtin_prefetch(kinds);
        __builtin_prefetch(kinds + 63);
        const std::uint64_t word = q.bits[w];
        const std::uint32_t before = w == 0 ? 0 : counts[w - 1];
        for (int v = 0; v < Vectors; ++v) _mm512_store_si512(counts + 32 * v, taken[v]);
        const std::uint32_t bit = depositSelect(word, pick - before);
        q.bits[w] = word & ~(std::uint64_t{1} << bit);
        const std::uint32_t at = 64 * w + bit;
        if (at == startAt && kind == startKind) {
            Rng.position = position;
            return;
        }
        const ProbeType next = q.kinds[at];
        // Where mom and dad hold the same probe, the children keep it.
        const std::uint32_t p = q.entries[at] >> KindBits;
        const std::uint32_t other = next != kind;
        visited[p >> 6] |= std::uint64_t{other} << (p & 63);
        exits[kind] -= other;
        kind = next;
    }
}

__attribute__((target("avx512f,avx512bw,bmi2,popcnt"), flatten)) bool passedAvx512(const Setup& mom,
                                                                                   const Setup& dad,
                                                                                   CrossoverScratch& scratch,
                                                                                   std::uint64_t* passed) {
    KindQueue queues[ProbeKinds];
    if (!fillQueues<true>(mom, dad, scratch, queues)) return false;
    bool oneBlock = true;
    std::uint32_t most = 0;
    for (int t = 0; t < ProbeKinds; ++t) {
        oneBlock = oneBlock && queues[t].blocks <= 1;
        most = std::max(most, scratch.kindCount[t]);
    }
    if (!oneBlock)
        return cycleOnQueues(
            mom, dad, scratch, queues, passed,
            [](std::uint16_t* counts, std::uint32_t r) { return wordInBlockAvx512(counts, r); },
            [](std::uint64_t word, std::uint32_t r) { return depositSelect(word, r); });
    const std::size_t n = mom.size();
    std::fill(passed, passed + (n + 63) / 64, std::uint64_t{0});
    std::uint32_t count[ProbeKinds];
    std::copy(scratch.kindCount, scratch.kindCount + ProbeKinds, count);
    std::uint16_t* wordCounts = onCacheLine(scratch.wordCounts.data());
    if (most <= 64 * 32 * 2)
        cycleInBlocks<2>(mom.data(), dad.data(), n, queues, count, wordCounts, passed);
    else if (most <= 64 * 32 * 3)
        cycleInBlocks<3>(mom.data(), dad.data(), n, queues, count, wordCounts, passed);
    else
        cycleInBlocks<4>(mom.data(), dad.data(), n, queues, count, wordCounts, passed);
    return true;
}
#endif
}  // namespace

bool passedByQueues(const Setup& mom, const Setup& dad, CrossoverScratch& scratch, std::uint64_t* passed,
                    SelectPath path) {
    switch (path) {
#if defined(OREVANE_CROSSOVER_BMI2)
        case SelectPath::Avx512:
            return passedAvx512(mom, dad, scratch, passed);
        case SelectPath::Avx2:
            return passedAvx2(mom, dad, scratch, passed);
        case SelectPath::Deposit:
            return passedDeposit(mom, dad, scratch, passed);
#endif
        default:
            return passedPortable(mom, dad, scratch, passed);
    }
}

void writeCrossed(const ProbeType* mom, const ProbeType* dad, const std::uint64_t* passed, std::size_t n,
                  ProbeType* first, ProbeType* second, SelectPath path) {
#if defined(OREVANE_CROSSOVER_BMI2)
    if (path == SelectPath::Avx512) {
        writeAvx512(mom, dad, passed, n, first, second);
        return;
    }
#else
    (void)path;
#endif
    writePortable(mom, dad, passed, 0, n, first, second);
}
