// The operators on setups: every one rearranges the Inventory's probes and
// never adds, drops or replaces one.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <map>
#include <stdexcept>
#include <utility>

#include "optimize/optimize.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define OREVANE_CROSSOVER_BMI2 1
#include <immintrin.h>
#endif

namespace {
// How often each probe kind occurs in `setup`, by kind.
std::map<ProbeType, std::size_t> kindCounts(const Setup& setup) {
    std::map<ProbeType, std::size_t> counts;
    for (ProbeType probe : setup) ++counts[probe];
    return counts;
}

[[noreturn]] void brokenCycle() {
    throw std::logic_error("something very wrong happened!");
}
}  // namespace

Setup randomSetup() {
    Setup setup = Inventory;
    shuffle(setup);
    return setup;
}

void mutate(Setup& setup, double rate) {
    mutate(setup.data(), setup.size(), rate);
}

void randomSetup(ProbeType* setup, const SearchStart& start) {
    if (start.base.empty()) {
        std::copy(Inventory.begin(), Inventory.end(), setup);
        shuffle(setup, Inventory.size());
    } else {
        std::copy(start.base.begin(), start.base.end(), setup);
        shuffle(setup, start.movable);
    }
}

Setup randomSetup(const SearchStart& start) {
    Setup setup(Inventory.size());
    randomSetup(setup.data(), start);
    return setup;
}

void mutate(Setup& setup, double rate, const SearchStart& start) {
    if (start.base.empty())
        mutate(setup.data(), setup.size(), rate);
    else
        mutate(setup.data(), start.movable, rate);
}

namespace {
// The first of `pairs` pairs of outputs from engine position `position` (low
// word first) whose high word is marked, read from the engine's marks: the
// high words sit at position + 1, + 3, ..., so only bits of that parity count.
// `pairs` when there is none.
inline std::int32_t firstMarked(const std::uint64_t* marks, int position, std::int32_t pairs) {
    const int first = position + 1;
    const int end = position + 2 * pairs;  // one past the last high word
    const std::uint64_t parity = (first & 1) ? 0xaaaaaaaaaaaaaaaaull : 0x5555555555555555ull;
    int w = first >> 6;
    std::uint64_t bits = marks[w] & parity & (~0ull << (first & 63));
    while (bits == 0) {
        if (++w * 64 >= end) return pairs;
        bits = marks[w] & parity;
    }
    const int high = w * 64 + __builtin_ctzll(bits);
    return high < end ? (high - first) >> 1 : pairs;
}

// The mutation's draws, calling swapped(i, j) after every exchange. A position
// swaps when its fraction u is below `bound` (rate x 2^64 rounded up), so the
// scan looks for pairs whose high word is at most the bound's (the engine
// marks those outputs as it tempers them) and reads the low word only when the
// high word equals the bound's.
// `place(i)` is the setup position of the mutation's i-th position (all
// positions, or the movable ones).
template <class Swapped, class Place>
void mutateWith(ProbeType* setup, std::size_t n, double rate, Swapped swapped, Place place) {
    if (n < 2) return;
    const std::int32_t last = static_cast<std::int32_t>(n - 1);
    // Scaling by a power of two is exact (and keeps NaN and the infinities).
    const double scaled = rate * 18446744073709551616.0;
    const bool always = scaled >= 18446744073709551616.0;
    std::uint64_t bound = 0;
    if (scaled > 0.0 && !always) {
        // The whole part of a double below 2^64 converts back exactly.
        const std::uint64_t whole = static_cast<std::uint64_t>(scaled);
        bound = whole + (static_cast<double>(whole) < scaled ? 1 : 0);
    }
    // uniformInt(i, last) has the span last - i.
    const IntSpan* spans = smallSpans(n);
    auto exchange = [&](std::int32_t i) {
        const std::int32_t j = uniformInt(i, spans[last - i]);
        std::swap(setup[place(i)], setup[place(j)]);
        swapped(place(i), place(j));
    };
    if (always) {
        for (std::int32_t i = 0; i < last; ++i) {
            Rng();
            Rng();
            exchange(i);
        }
        return;
    }
    if (bound == 0) {
        // No fraction is below 0: two outputs per position and no exchange.
        Rng.discard(2ull * static_cast<unsigned long long>(last));
        return;
    }
    const std::uint32_t boundHigh = static_cast<std::uint32_t>(bound >> 32);
    const std::uint32_t boundLow = static_cast<std::uint32_t>(bound);
    if (Rng.markLimit != boundHigh) Rng.mark(boundHigh);
    constexpr int Words = MersenneTwister::StateWords;
    std::int32_t i = 0;
    while (i < last) {
        const int position = Rng.position;
        if (position >= Words - 1) {
            // The pair's words lie on both sides of a refill.
            const std::uint64_t lo = Rng();
            const std::uint64_t hi = Rng();
            if ((lo | (hi << 32)) < bound) exchange(i);
            ++i;
            continue;
        }
        const std::uint32_t* words = Rng.tempered + position;
        const std::int32_t pairs = std::min<std::int32_t>(last - i, (Words - position) / 2);
        std::int32_t k = firstMarked(Rng.marks, position, pairs);
        while (k < pairs && words[2 * k + 1] == boundHigh && words[2 * k] >= boundLow)
            k += 1 + firstMarked(Rng.marks, position + 2 * (k + 1), pairs - k - 1);
        if (k == pairs) {
            Rng.position = position + 2 * pairs;
            i += pairs;
            continue;
        }
        Rng.position = position + 2 * (k + 1);
        i += k;
        exchange(i);
        ++i;
    }
}

// Every position is its own.
constexpr auto everyPosition = [](std::int32_t i) { return i; };
}  // namespace

void mutate(ProbeType* setup, std::size_t n, double rate) {
    mutateWith(
        setup, n, rate, [](std::int32_t, std::int32_t) {}, everyPosition);
}

namespace {
// Lists both positions of every exchange of two different positions in `moved`.
auto listMoves(std::vector<std::uint32_t>& moved) {
    moved.clear();
    return [&moved](std::int32_t i, std::int32_t j) {
        if (i == j) return;
        moved.push_back(static_cast<std::uint32_t>(i));
        moved.push_back(static_cast<std::uint32_t>(j));
    };
}

// The movable positions in order.
auto movablePosition(const std::vector<std::uint32_t>& movable) {
    return [positions = movable.data()](std::int32_t i) { return static_cast<std::int32_t>(positions[i]); };
}
}  // namespace

void mutate(ProbeType* setup, std::size_t n, double rate, std::vector<std::uint32_t>& moved) {
    mutateWith(setup, n, rate, listMoves(moved), everyPosition);
}

void mutate(ProbeType* setup, const std::vector<std::uint32_t>& movable, double rate) {
    mutateWith(
        setup, movable.size(), rate, [](std::int32_t, std::int32_t) {}, movablePosition(movable));
}

void mutate(ProbeType* setup, const std::vector<std::uint32_t>& movable, double rate,
            std::vector<std::uint32_t>& moved) {
    mutateWith(setup, movable.size(), rate, listMoves(moved), movablePosition(movable));
}

std::pair<Setup, Setup> crossover(Setup mom, Setup dad) {
    CrossoverScratch scratch;
    scratch.mom = std::move(mom);
    scratch.dad = std::move(dad);
    std::pair<Setup, Setup> children;
    crossoverInto(scratch, children.first, children.second);
    return children;
}

namespace {
// True when every value of `setup` is a probe kind.
bool allKinds(const Setup& setup) {
    std::uint32_t outside = 0;
    for (ProbeType probe : setup) outside |= static_cast<std::uint32_t>(probe) >= ProbeKinds;
    return outside == 0;
}

// An entry of the crossover's queues below: a position of dad above the low
// KindBits bits, the probe mom holds there in them.
constexpr std::uint32_t KindBits = 5;
constexpr std::uint32_t KindMask = (1u << KindBits) - 1;
static_assert(ProbeKinds <= (1 << KindBits), "a probe kind fits in the low bits");
// Parents of more positions than the entries can address take the scan.
constexpr std::size_t MaxEntryPositions = std::size_t{1} << (32 - KindBits);

// Parents of one length, not empty and not too long for the entries, of probe
// kinds alone.
bool ofKinds(const Setup& mom, const Setup& dad) {
    return mom.size() == dad.size() && !mom.empty() && mom.size() < MaxEntryPositions && allKinds(mom) &&
           allKinds(dad);
}

inline std::uint32_t entryOf(std::uint32_t position, ProbeType momProbe) {
    return position << KindBits | static_cast<std::uint32_t>(momProbe);
}

// The cycle of the crossover below over children that start as dad and mom.
// From a random start, a step draws among dad's `count[kind]` unvisited
// positions of the kind mom holds where the step stands; `take(kind, pick)`
// gives the pick-th of them and marks it visited. The cycle ends back at the
// start.
template <class Take>
inline void crossoverCycle(const ProbeType* mom, const ProbeType* dad, ProbeType* first, ProbeType* second,
                           std::size_t n, std::uint32_t* count, Take take) {
    const IntSpan* spans = smallSpans(n);
    const std::uint32_t start = static_cast<std::uint32_t>(uniformInt(0, spans[n - 1]));
    ProbeType kind = mom[start];
    first[start] = kind;
    second[start] = dad[start];
    for (;;) {
        const std::uint32_t size = count[kind];
        if (size == 0) brokenCycle();
        const std::uint32_t pick = static_cast<std::uint32_t>(uniformInt(0, spans[size - 1]));
        const std::uint32_t p = take(kind, pick);
        if (p == start) break;
        count[kind] = size - 1;
        kind = mom[p];
        first[p] = kind;
        second[p] = dad[p];
    }
}

// Words of a set of up to 128 positions.
constexpr std::size_t SetWords = 2;
constexpr std::uint64_t OnesPerByte = 0x0101010101010101ull;

// The number of set bits of each byte of `w`, in that byte.
inline std::uint64_t byteCounts(std::uint64_t w) {
    w -= (w >> 1) & 0x5555555555555555ull;
    w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
    return (w + (w >> 4)) & 0x0f0f0f0f0f0f0f0full;
}

// Bit k of byte b is the r-th set bit of b (from 0) at entry [b][r].
struct ByteSelect {
    std::uint8_t bit[256][8];
};
constexpr ByteSelect makeByteSelect() {
    ByteSelect table{};
    for (int b = 0; b < 256; ++b)
        for (int k = 0, r = 0; k < 8; ++k)
            if ((b >> k) & 1) table.bit[b][r++] = static_cast<std::uint8_t>(k);
    return table;
}
constexpr ByteSelect SelectInByte = makeByteSelect();

// The bit of `w` with r set bits below it (r below the number of set bits),
// from `prefix` = byteCounts(w) x OnesPerByte, whose byte k counts the set
// bits of bytes 0 .. k: the bit's byte is the number of bytes whose count is
// at most r (found byte-wise without borrows, counts being at most 64), and
// the table picks it within the byte.
inline std::uint32_t selectBit(std::uint64_t w, std::uint64_t prefix, std::uint32_t r) {
    const std::uint64_t atMost = ((std::uint64_t{r} * OnesPerByte | 0x8080808080808080ull) - prefix) >> 7 & OnesPerByte;
    const std::uint32_t byte = static_cast<std::uint32_t>((atMost * OnesPerByte) >> 56);
    const std::uint32_t before = static_cast<std::uint32_t>((prefix << 8) >> (8 * byte)) & 0xffu;
    return 8 * byte + SelectInByte.bit[(w >> (8 * byte)) & 0xffu][r - before];
}

// Dad's positions of each probe kind as a set of bits, and how many.
struct KindPositions {
    std::uint64_t words[ProbeKinds][SetWords] = {};
    std::uint32_t count[ProbeKinds] = {};
};

inline void gatherPositions(const ProbeType* dad, std::size_t n, KindPositions& kinds) {
    for (std::uint32_t i = 0; i < n; ++i) {
        kinds.words[dad[i]][i >> 6] |= std::uint64_t{1} << (i & 63);
        ++kinds.count[dad[i]];
    }
}

// The same for up to 128 positions: dad's unvisited positions of each kind as
// a set of bits, in two words. `select(low, high, pick)` gives the position
// of the pick-th set bit of the two words (low first).
template <class Select>
inline void crossoverByBitsWith(const Setup& momSetup, const Setup& dadSetup, Setup& firstSetup,
                                Setup& secondSetup, Select select) {
    const std::size_t n = momSetup.size();
    KindPositions kinds;
    gatherPositions(dadSetup.data(), n, kinds);
    crossoverCycle(momSetup.data(), dadSetup.data(), firstSetup.data(), secondSetup.data(), n, kinds.count,
                   [&](ProbeType kind, std::uint32_t pick) {
                       std::uint64_t* words = kinds.words[kind];
                       const std::uint32_t p = select(words[0], words[1], pick);
                       words[p >> 6] &= ~(std::uint64_t{1} << (p & 63));
                       return p;
                   });
}

// The pick-th set bit by byte-wise bit counts, the word chosen without a branch.
inline std::uint32_t selectByCounts(std::uint64_t low, std::uint64_t high, std::uint32_t pick) {
    const std::uint64_t lowPrefix = byteCounts(low) * OnesPerByte;
    const std::uint64_t highPrefix = byteCounts(high) * OnesPerByte;
    const std::uint32_t inLow = static_cast<std::uint32_t>(lowPrefix >> 56);
    // All ones when the pick lies in the high word.
    const std::uint64_t inHigh = 0 - static_cast<std::uint64_t>(pick >= inLow);
    const std::uint64_t word = low ^ ((low ^ high) & inHigh);
    const std::uint64_t prefix = lowPrefix ^ ((lowPrefix ^ highPrefix) & inHigh);
    const std::uint32_t shift = static_cast<std::uint32_t>(inHigh);
    return (64u & shift) + selectBit(word, prefix, pick - (inLow & shift));
}

void crossoverByBits(const Setup& momSetup, const Setup& dadSetup, Setup& firstSetup, Setup& secondSetup) {
    crossoverByBitsWith(momSetup, dadSetup, firstSetup, secondSetup, selectByCounts);
}

#if defined(OREVANE_CROSSOVER_BMI2)
// The pick-th set bit with the processor's bit count and bit deposit: the
// lowest bit of the deposit of 1 << pick into the word.
__attribute__((target("bmi2,popcnt"))) inline std::uint32_t selectByDeposit(std::uint64_t low, std::uint64_t high,
                                                                           std::uint32_t pick) {
    const std::uint32_t inLow = static_cast<std::uint32_t>(__builtin_popcountll(low));
    const bool inHigh = pick >= inLow;
    const std::uint64_t word = inHigh ? high : low;
    const std::uint32_t r = inHigh ? pick - inLow : pick;
    return (inHigh ? 64u : 0u) + static_cast<std::uint32_t>(__builtin_ctzll(_pdep_u64(std::uint64_t{1} << r, word)));
}

// Built for those instructions, with the cycle and the selection inlined.
__attribute__((target("bmi2,popcnt"), flatten)) void crossoverByBitsBmi2(const Setup& momSetup,
                                                                         const Setup& dadSetup, Setup& firstSetup,
                                                                         Setup& secondSetup) {
    crossoverByBitsWith(momSetup, dadSetup, firstSetup, secondSetup,
                        [](std::uint64_t low, std::uint64_t high, std::uint32_t pick) {
                            return selectByDeposit(low, high, pick);
                        });
}

// Whether the processor has bit deposit and bit count, and a fast deposit:
// the AMD families before 19h take hundreds of cycles for it.
bool hasFastDeposit() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") &&
           !__builtin_cpu_is("amdfam15h") && !__builtin_cpu_is("amdfam17h");
}
#endif

// Words of positions in one block of a queue below.
constexpr std::uint32_t BlockWords = 64;

// Dad's unvisited positions of one kind, for parents past 128 positions. Bit b
// of word w of `bits` stands for the kind's (64 w + b)-th position in
// ascending order, listed in `entries` with mom's probe there. Counts of
// unvisited positions, kept up to date as the cycle visits them, find the
// pick-th without walking the list: by block of BlockWords words (4096
// positions), the count in the block and all blocks before it; by word, the
// count in the word and the words before it in its block. A step reads one
// count per block and 64 per word, independent compares without a branch,
// where a list of the kind's positions had to close the gap it left.
struct KindQueue {
    std::uint64_t* bits = nullptr;
    std::uint32_t* blockCounts = nullptr;  // one per block
    std::uint32_t* wordCounts = nullptr;   // BlockWords per block
    std::uint32_t blocks = 0;
    const std::uint32_t* entries = nullptr;
    std::uint32_t length = 0;  // entries, visited or not
    // Unvisited entries where mom holds another probe: the ways out of the kind.
    std::uint32_t exits = 0;
    // The draw's span for the unvisited entries when the cycle last left the
    // kind, so that a step into it reads it beside the queue.
    IntSpan span;
};

// The queues of dad's positions by kind, all positions unvisited, their words
// in scratch.unvisited, their counts in scratch.unvisitedCounts and their
// entries in scratch.byKind.
void fillQueues(const Setup& mom, const Setup& dad, CrossoverScratch& scratch, KindQueue* queues) {
    const std::size_t n = dad.size();
    std::uint32_t* count = scratch.kindCount;
    std::uint32_t* firstOfKind = scratch.kindStart;
    std::fill(count, count + ProbeKinds, 0u);
    for (ProbeType t : dad) ++count[t];
    std::size_t words = 0, counts = 0;
    for (std::uint32_t t = 0, at = 0; t < ProbeKinds; at += count[t], ++t) {
        firstOfKind[t] = at;
        const std::size_t used = (count[t] + 63) / 64;
        const std::size_t blocks = (used + BlockWords - 1) / BlockWords;
        words += used;
        counts += blocks * (BlockWords + 1);
    }
    scratch.byKind.resize(n);
    std::uint32_t* byKind = scratch.byKind.data();
    std::uint32_t filled[ProbeKinds];
    std::copy(firstOfKind, firstOfKind + ProbeKinds, filled);
    for (std::uint32_t i = 0; i < n; ++i) {
        byKind[filled[dad[i]]++] = entryOf(i, mom[i]);
        queues[dad[i]].exits += mom[i] != dad[i];
    }

    scratch.unvisited.resize(words);
    scratch.unvisitedCounts.resize(counts);
    std::uint64_t* bits = scratch.unvisited.data();
    std::uint32_t* counted = scratch.unvisitedCounts.data();
    for (int t = 0; t < ProbeKinds; ++t) {
        if (count[t] == 0) continue;
        KindQueue& q = queues[t];
        const std::uint32_t used = (count[t] + 63) / 64;
        q.blocks = (used + BlockWords - 1) / BlockWords;
        q.bits = bits;
        q.blockCounts = counted;
        q.wordCounts = counted + q.blocks;
        q.entries = byKind + firstOfKind[t];
        q.length = count[t];
        // Every position unvisited: full words but the last, which holds the rest.
        const std::uint32_t rest = count[t] - 64 * (used - 1);
        std::fill(bits, bits + used - 1, ~std::uint64_t{0});
        bits[used - 1] = rest == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << rest) - 1;
        for (std::uint32_t w = 0; w < q.blocks * BlockWords; ++w) {
            const std::uint32_t inWord = w + 1 < used ? 64 : w + 1 == used ? rest : 0;
            const std::uint32_t before = w % BlockWords == 0 ? 0 : q.wordCounts[w - 1];
            q.wordCounts[w] = before + inWord;
        }
        for (std::uint32_t k = 0; k < q.blocks; ++k)
            q.blockCounts[k] = (k == 0 ? 0 : q.blockCounts[k - 1]) + q.wordCounts[(k + 1) * BlockWords - 1];
        bits += used;
        counted += q.blocks * (BlockWords + 1);
    }
}

// The entry of the pick-th unvisited position of `q` (pick below their count),
// marked visited; `select(word, r)` gives the bit of `word` with r set bits
// below it.
template <class Select>
inline std::uint32_t takeFromQueue(const KindQueue& q, std::uint32_t pick, Select select) {
    // The block: how many blocks end at or before the pick.
    const std::uint32_t blocks = q.blocks;
    std::uint32_t* blockCounts = q.blockCounts;
    std::uint32_t block = 0;
    for (std::uint32_t k = 0; k < blocks; ++k) block += blockCounts[k] <= pick;
    std::uint32_t r = pick - (block == 0 ? 0 : blockCounts[block - 1]);
    // The word within the block, the same way.
    std::uint32_t* wordCounts = q.wordCounts + BlockWords * block;
    std::uint32_t inBlock = 0;
    for (std::uint32_t k = 0; k < BlockWords; ++k) inBlock += wordCounts[k] <= r;
    r -= inBlock == 0 ? 0 : wordCounts[inBlock - 1];
    const std::uint32_t w = BlockWords * block + inBlock;
    const std::uint64_t word = q.bits[w];
    const std::uint32_t bit = select(word, r);
    q.bits[w] = word & ~(std::uint64_t{1} << bit);
    // Both counts are written over their whole length, as they are read, so
    // that the next step reads them straight from these stores.
    for (std::uint32_t k = 0; k < blocks; ++k) blockCounts[k] -= k >= block;
    for (std::uint32_t k = 0; k < BlockWords; ++k) wordCounts[k] -= k >= inBlock;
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

// The crossover of parents past 128 positions over the queues above: the
// cycle of crossoverCycle, the steps that stay in one kind in an inner loop,
// so that a long run of one kind keeps its count in a register and the next
// draw does not wait for the last entry. An entry carries mom's probe, so a
// step reads neither parent.
template <class Select>
inline void crossoverByQueuesWith(const Setup& momSetup, const Setup& dadSetup, Setup& firstSetup,
                                  Setup& secondSetup, CrossoverScratch& scratch, Select select) {
    KindQueue queues[ProbeKinds];
    fillQueues(momSetup, dadSetup, scratch, queues);
    const std::size_t n = momSetup.size();
    ProbeType* first = firstSetup.data();
    ProbeType* second = secondSetup.data();
    std::uint32_t* count = scratch.kindCount;
    const IntSpan* spans = smallSpans(n);
    for (int t = 0; t < ProbeKinds; ++t)
        if (count[t] != 0) queues[t].span = spans[count[t] - 1];
    const std::uint32_t start = static_cast<std::uint32_t>(uniformInt(0, spans[n - 1]));
    ProbeType kind = momSetup[start];
    first[start] = kind;
    second[start] = dadSetup[start];
    // Reaching the start ends the cycle: it is no way out of its kind.
    const ProbeType startKind = dadSetup[start];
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
            const std::uint32_t entry = takeFromQueue(q, pick, select);
            const std::uint32_t p = entry >> KindBits;
            if (p == start) return;
            --size;
            next = static_cast<ProbeType>(entry & KindMask);
            // Where mom and dad hold the same probe, the children keep it.
            if (next != kind) {
                second[p] = kind;
                first[p] = next;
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

void crossoverByQueues(const Setup& mom, const Setup& dad, Setup& first, Setup& second,
                       CrossoverScratch& scratch) {
    crossoverByQueuesWith(mom, dad, first, second, scratch, [](std::uint64_t word, std::uint32_t r) {
        return selectBit(word, byteCounts(word) * OnesPerByte, r);
    });
}

#if defined(OREVANE_CROSSOVER_BMI2)
// The bit of `word` with r set bits below it, by bit deposit.
__attribute__((target("bmi2"))) inline std::uint32_t depositSelect(std::uint64_t word, std::uint32_t r) {
    return static_cast<std::uint32_t>(__builtin_ctzll(_pdep_u64(std::uint64_t{1} << r, word)));
}

__attribute__((target("bmi2,popcnt"), flatten)) void crossoverByQueuesBmi2(const Setup& mom, const Setup& dad,
                                                                           Setup& first, Setup& second,
                                                                           CrossoverScratch& scratch) {
    crossoverByQueuesWith(mom, dad, first, second, scratch,
                          [](std::uint64_t word, std::uint32_t r) { return depositSelect(word, r); });
}
#endif

// The widest selection this build and processor support, at most `wanted`.
SelectPath supportedSelect(SelectPath wanted) {
#if defined(OREVANE_CROSSOVER_BMI2)
    static const bool deposit = hasFastDeposit();
    if (wanted == SelectPath::Deposit && !deposit) wanted = SelectPath::Portable;
#else
    wanted = SelectPath::Portable;
#endif
    return wanted;
}

SelectPath& currentSelect() {
    static SelectPath path = supportedSelect(SelectPath::Deposit);
    return path;
}

// The crossover of parents of probe kinds alone, of equal length n > 0. The
// children start as dad and mom, and every position of the cycle swaps them.
void crossoverKinds(const Setup& mom, const Setup& dad, Setup& first, Setup& second,
                    CrossoverScratch& scratch) {
    first.assign(dad.begin(), dad.end());
    second.assign(mom.begin(), mom.end());
    if (mom.size() <= 64 * SetWords) {
#if defined(OREVANE_CROSSOVER_BMI2)
        if (currentSelect() == SelectPath::Deposit) {
            crossoverByBitsBmi2(mom, dad, first, second);
            return;
        }
#endif
        crossoverByBits(mom, dad, first, second);
        return;
    }
#if defined(OREVANE_CROSSOVER_BMI2)
    if (currentSelect() == SelectPath::Deposit) {
        crossoverByQueuesBmi2(mom, dad, first, second, scratch);
        return;
    }
#endif
    crossoverByQueues(mom, dad, first, second, scratch);
}
}  // namespace

SelectPath useSelectPath(SelectPath wanted) {
    return currentSelect() = supportedSelect(wanted);
}

void crossover(const Setup& mom, const Setup& dad, Setup& first, Setup& second, CrossoverScratch& scratch) {
    if (ofKinds(mom, dad)) {
        crossoverKinds(mom, dad, first, second, scratch);
        return;
    }
    scratch.mom.assign(mom.begin(), mom.end());
    scratch.dad.assign(dad.begin(), dad.end());
    crossoverInto(scratch, first, second);
}

void crossoverInto(CrossoverScratch& scratch, Setup& first, Setup& second) {
    Setup& mom = scratch.mom;
    Setup& dad = scratch.dad;
    if (ofKinds(mom, dad)) {
        crossoverKinds(mom, dad, first, second, scratch);
        return;
    }
    // Other parents are scanned, their visited positions marked.
    const std::size_t n = mom.size();
    // Parents of unequal length would send the cycle outside one of them.
    if (dad.size() != n) brokenCycle();
    first.assign(n, Invalid);
    second.assign(n, Invalid);
    if (n == 0) return;

    // One cycle from the start position: each step moves to a position where
    // dad holds the probe that mom has here, chosen at random among repeats.
    // Every draw of the cycle picks among at most n positions.
    const IntSpan* spans = smallSpans(n);
    const std::uint32_t start = static_cast<std::uint32_t>(uniformInt(0, spans[n - 1]));
    std::uint32_t p = start;
    std::vector<std::uint32_t>& candidates = scratch.positions;
    for (;;) {
        const ProbeType momData = mom[p];
        const ProbeType dadData = dad[p];
        assert(momData != Invalid);
        assert(dadData != Invalid);
        first[p] = momData;
        second[p] = dadData;
        if (p != start) {
            mom[p] = Invalid;
            dad[p] = Invalid;
        }
        candidates.clear();
        for (std::size_t i = 0; i < n; ++i)
            if (dad[i] == momData) candidates.push_back(static_cast<std::uint32_t>(i));
        if (candidates.empty()) brokenCycle();
        p = candidates[uniformInt(0, spans[candidates.size() - 1])];
        if (p == start) break;
    }

    // Off the cycle each child takes the other parent's probe.
    for (std::size_t i = 0; i < n; ++i) {
        if (first[i] != Invalid) continue;
        first[i] = dad[i];
        second[i] = mom[i];
    }
}

std::vector<std::uint32_t> positionsOf(const Setup& setup, ProbeType value) {
    std::vector<std::uint32_t> positions;
    for (std::size_t i = 0; i < setup.size(); ++i)
        if (setup[i] == value) positions.push_back(static_cast<std::uint32_t>(i));
    return positions;
}

bool isValid(const Setup& setup) {
    const std::size_t n = Inventory.size();
    if (setup.size() != n) return false;
    const ProbeType* inventory = Inventory.data();
    const ProbeType* probes = setup.data();
    // Counts by kind; a value outside the kinds is in no Inventory.
    std::uint32_t outside = 0;
    for (std::size_t i = 0; i < n; ++i) outside |= static_cast<std::uint32_t>(inventory[i]) >= ProbeKinds;
    if (outside != 0) return kindCounts(setup) == kindCounts(Inventory);
    for (std::size_t i = 0; i < n; ++i) outside |= static_cast<std::uint32_t>(probes[i]) >= ProbeKinds;
    if (outside != 0) return false;
    // Both counted by kind, in separate tables for alternate positions so that
    // repeats of a kind do not wait on one another.
    std::size_t counts[4][ProbeKinds] = {};
    std::size_t i = 0;
    for (; i + 1 < n; i += 2) {
        ++counts[0][inventory[i]];
        ++counts[1][inventory[i + 1]];
        ++counts[2][probes[i]];
        ++counts[3][probes[i + 1]];
    }
    if (i < n) {
        ++counts[0][inventory[i]];
        ++counts[2][probes[i]];
    }
    for (int t = 0; t < ProbeKinds; ++t)
        if (counts[0][t] + counts[1][t] != counts[2][t] + counts[3][t]) return false;
    return true;
}
