// The operators on setups: every one rearranges the Inventory's probes and
// never adds, drops or replaces one.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <map>
#include <stdexcept>
#include <utility>

#include "optimize/crossover.h"
#include "optimize/optimize.h"

#if defined(OREVANE_CROSSOVER_BMI2)
#include <immintrin.h>
#endif

namespace {
// How often each probe kind occurs in `setup`, by kind.
std::map<ProbeType, std::size_t> kindCounts(const Setup& setup) {
    std::map<ProbeType, std::size_t> counts;
    for (ProbeType probe : setup) ++counts[probe];
    return counts;
}
}  // namespace

void brokenCycle() {
    throw std::logic_error("something very wrong happened!");
}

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

// The mutation's draws, calling exchanged(i, j) for every exchange. A position
// swaps when its fraction u is below `bound` (rate x 2^64 rounded up), so the
// scan looks for pairs whose high word is at most the bound's (the engine
// marks those outputs as it tempers them) and reads the low word only when the
// high word equals the bound's.
// `place(i)` is the setup position of the mutation's i-th position (all
// positions, or the movable ones).
template <class Exchange, class Place>
void mutateWith(std::size_t n, double rate, Exchange exchanged, Place place) {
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
        exchanged(place(i), place(j));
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

// The movable positions in order.
auto movablePosition(const std::vector<std::uint32_t>& movable) {
    return [positions = movable.data()](std::int32_t i) { return static_cast<std::int32_t>(positions[i]); };
}

// Exchanges two positions of `setup`.
auto swapIn(ProbeType* setup) {
    return [setup](std::int32_t i, std::int32_t j) { std::swap(setup[i], setup[j]); };
}

// Lists both positions of an exchange of two different positions in `moved`.
auto appendMove(std::vector<std::uint32_t>& moved) {
    return [&moved](std::int32_t i, std::int32_t j) {
        if (i == j) return;
        moved.push_back(static_cast<std::uint32_t>(i));
        moved.push_back(static_cast<std::uint32_t>(j));
    };
}

// Exchanges two positions of `setup` and lists them in `moved` (cleared first).
auto swapAndList(ProbeType* setup, std::vector<std::uint32_t>& moved) {
    moved.clear();
    return [swap = swapIn(setup), list = appendMove(moved)](std::int32_t i, std::int32_t j) {
        swap(i, j);
        list(i, j);
    };
}
}  // namespace

void mutate(ProbeType* setup, std::size_t n, double rate) {
    mutateWith(n, rate, swapIn(setup), everyPosition);
}

void mutate(ProbeType* setup, std::size_t n, double rate, std::vector<std::uint32_t>& moved) {
    mutateWith(n, rate, swapAndList(setup, moved), everyPosition);
}

void mutate(ProbeType* setup, const std::vector<std::uint32_t>& movable, double rate) {
    mutateWith(movable.size(), rate, swapIn(setup), movablePosition(movable));
}

void mutate(ProbeType* setup, const std::vector<std::uint32_t>& movable, double rate,
            std::vector<std::uint32_t>& moved) {
    mutateWith(movable.size(), rate, swapAndList(setup, moved), movablePosition(movable));
}

void mutationMoves(std::size_t length, double rate, const SearchStart& start,
                   std::vector<std::uint32_t>& moved) {
    if (start.base.empty())
        mutateWith(length, rate, appendMove(moved), everyPosition);
    else
        mutateWith(start.movable.size(), rate, appendMove(moved), movablePosition(start.movable));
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

// Parents of more positions than the entries can address take the scan.
constexpr std::size_t MaxEntryPositions = std::size_t{1} << (32 - KindBits);

// The cycle of the crossover below. From a random start, a step draws among
// dad's `count[kind]` unvisited positions of the kind mom holds where the step
// stands; `take(kind, pick)` gives the pick-th of them and marks it visited,
// `visit(p, kind)` is called on every position the cycle passes (kind being
// mom's probe there). The cycle ends back at the start.
template <class Take, class Visit>
inline void crossoverCycle(const ProbeType* mom, std::size_t n, std::uint32_t* count, Take take,
                           Visit visit) {
    const IntSpan* spans = smallSpans(n);
    // Each kind's span for its next draw, loaded by the kind alone.
    IntSpan spanOf[ProbeKinds];
    for (int k = 0; k < ProbeKinds; ++k) spanOf[k] = spans[count[k] - (count[k] > 0)];
    const std::uint32_t start = static_cast<std::uint32_t>(uniformInt(0, spans[n - 1]));
    ProbeType kind = mom[start];
    visit(start, kind);
    for (;;) {
        const std::uint32_t size = count[kind];
        if (size == 0) brokenCycle();
        const std::uint32_t pick = static_cast<std::uint32_t>(uniformInt(0, spanOf[kind]));
        const std::uint32_t p = take(kind, pick);
        if (p == start) break;
        count[kind] = size - 1;
        spanOf[kind] = spans[size - 1 - (size > 1)];
        kind = mom[p];
        visit(p, kind);
    }
}

// Words of a set of up to 128 positions.
constexpr std::size_t SetWords = 2;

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
// of the pick-th set bit of the two words (low first). `visit` as above; what
// is left of the sets afterwards in `kinds`.
template <class Select, class Visit>
inline void cycleByBits(const ProbeType* mom, const ProbeType* dad, std::size_t n, KindPositions& kinds,
                        Select select, Visit visit) {
    gatherPositions(dad, n, kinds);
    crossoverCycle(
        mom, n, kinds.count,
        [&](ProbeType kind, std::uint32_t pick) {
            std::uint64_t* words = kinds.words[kind];
            const std::uint32_t p = select(words[0], words[1], pick);
            words[p >> 6] &= ~(std::uint64_t{1} << (p & 63));
            return p;
        },
        visit);
}

// The children of that cycle over children that start as dad and mom.
template <class Select>
inline void crossoverByBitsWith(const Setup& momSetup, const Setup& dadSetup, Setup& firstSetup,
                                Setup& secondSetup, Select select) {
    const ProbeType* dad = dadSetup.data();
    ProbeType* first = firstSetup.data();
    ProbeType* second = secondSetup.data();
    KindPositions kinds;
    cycleByBits(momSetup.data(), dad, momSetup.size(), kinds, select, [&](std::uint32_t p, ProbeType kind) {
        first[p] = kind;
        second[p] = dad[p];
    });
}

// The positions that cycle passes as bits in `passed` ((n + 63) / 64 words):
// every one it visits has left its kind's set, so they are those in no set.
template <class Select>
inline void passedByBitsWith(const Setup& mom, const Setup& dad, std::uint64_t* passed, Select select) {
    const std::size_t n = mom.size();
    KindPositions kinds;
    cycleByBits(mom.data(), dad.data(), n, kinds, select, [](std::uint32_t, ProbeType) {});
    std::uint64_t left[SetWords] = {};
    for (const auto& words : kinds.words)
        for (std::size_t w = 0; w < SetWords; ++w) left[w] |= words[w];
    for (std::size_t w = 0; w * 64 < n; ++w) {
        const std::size_t inWord = std::min<std::size_t>(n - 64 * w, 64);
        const std::uint64_t all = inWord == 64 ? ~0ull : (std::uint64_t{1} << inWord) - 1;
        passed[w] = all & ~left[w];
    }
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

void passedByBits(const Setup& mom, const Setup& dad, std::uint64_t* passed) {
    passedByBitsWith(mom, dad, passed, selectByCounts);
}

#if defined(OREVANE_CROSSOVER_BMI2)
// The pick-th set bit with the processor's bit count and bit deposit: the
// lowest bit of the deposit of 1 << pick into the word.
__attribute__((target("bmi2,popcnt"))) inline std::uint32_t selectByDeposit(std::uint64_t low,
                                                                            std::uint64_t high,
                                                                            std::uint32_t pick) {
    const std::uint32_t inLow = static_cast<std::uint32_t>(__builtin_popcountll(low));
    const bool inHigh = pick >= inLow;
    const std::uint64_t word = inHigh ? high : low;
    const std::uint32_t r = inHigh ? pick - inLow : pick;
    return (inHigh ? 64u : 0u) +
           static_cast<std::uint32_t>(__builtin_ctzll(_pdep_u64(std::uint64_t{1} << r, word)));
}

// Built for those instructions, with the cycle and the selection inlined.
__attribute__((target("bmi2,popcnt"), flatten)) void crossoverByBitsBmi2(const Setup& momSetup,
                                                                         const Setup& dadSetup,
                                                                         Setup& firstSetup,
                                                                         Setup& secondSetup) {
    crossoverByBitsWith(momSetup, dadSetup, firstSetup, secondSetup,
                        [](std::uint64_t low, std::uint64_t high, std::uint32_t pick) {
                            return selectByDeposit(low, high, pick);
                        });
}

__attribute__((target("bmi2,popcnt"), flatten)) void passedByBitsBmi2(const Setup& mom, const Setup& dad,
                                                                      std::uint64_t* passed) {
    passedByBitsWith(mom, dad, passed, [](std::uint64_t low, std::uint64_t high, std::uint32_t pick) {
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

// AVX2, or AVX-512 with its 16-bit compares, beside a fast deposit.
bool hasAvx2() {
    return hasFastDeposit() && __builtin_cpu_supports("avx2");
}
bool hasAvx512() {
    return hasAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}
#endif

// The widest selection this build and processor support, at most `wanted`.
SelectPath supportedSelect(SelectPath wanted) {
#if defined(OREVANE_CROSSOVER_BMI2)
    static const bool deposit = hasFastDeposit(), avx2 = hasAvx2(), avx512 = hasAvx512();
    if (wanted == SelectPath::Avx512 && !avx512) wanted = SelectPath::Avx2;
    if (wanted == SelectPath::Avx2 && !avx2) wanted = SelectPath::Deposit;
    if (wanted == SelectPath::Deposit && !deposit) wanted = SelectPath::Portable;
#else
    wanted = SelectPath::Portable;
#endif
    return wanted;
}

SelectPath& currentSelect() {
    static SelectPath path = supportedSelect(SelectPath::Avx512);
    return path;
}

// The crossover of parents of probe kinds alone, of equal length n > 0 below
// the entries' limit: the children are dad and mom, but where the cycle
// passes, which swaps them. False, with no draw, for other parents.
bool crossoverKinds(const Setup& mom, const Setup& dad, Setup& first, Setup& second,
                    CrossoverScratch& scratch) {
    const std::size_t n = mom.size();
    if (dad.size() != n || n == 0 || n >= MaxEntryPositions) return false;
    if (n > 64 * SetWords) {
        scratch.visited.resize((n + 63) / 64);
        if (!passedByQueues(mom, dad, scratch, scratch.visited.data(), currentSelect())) return false;
        crossedChildren(mom, dad, scratch.visited.data(), first, second);
        return true;
    }
    if (!allKinds(mom) || !allKinds(dad)) return false;
    first.assign(dad.begin(), dad.end());
    second.assign(mom.begin(), mom.end());
#if defined(OREVANE_CROSSOVER_BMI2)
    if (currentSelect() != SelectPath::Portable) {
        crossoverByBitsBmi2(mom, dad, first, second);
        return true;
    }
#endif
    crossoverByBits(mom, dad, first, second);
    return true;
}
}  // namespace

bool crossoverPassed(const Setup& mom, const Setup& dad, CrossoverScratch& scratch, std::uint64_t* passed) {
    const std::size_t n = mom.size();
    if (dad.size() != n || n == 0 || n >= MaxEntryPositions) return false;
    if (n > 64 * SetWords) return passedByQueues(mom, dad, scratch, passed, currentSelect());
    if (!allKinds(mom) || !allKinds(dad)) return false;
#if defined(OREVANE_CROSSOVER_BMI2)
    if (currentSelect() != SelectPath::Portable) {
        passedByBitsBmi2(mom, dad, passed);
        return true;
    }
#endif
    passedByBits(mom, dad, passed);
    return true;
}

void crossedChildren(const Setup& mom, const Setup& dad, const std::uint64_t* passed, Setup& first,
                     Setup& second) {
    first.resize(mom.size());
    second.resize(mom.size());
    writeCrossed(mom.data(), dad.data(), passed, mom.size(), first.data(), second.data(), currentSelect());
}

SelectPath useSelectPath(SelectPath wanted) {
    return currentSelect() = supportedSelect(wanted);
}

void crossover(const Setup& mom, const Setup& dad, Setup& first, Setup& second, CrossoverScratch& scratch) {
    if (crossoverKinds(mom, dad, first, second, scratch)) return;
    scratch.mom.assign(mom.begin(), mom.end());
    scratch.dad.assign(dad.begin(), dad.end());
    crossoverInto(scratch, first, second);
}

void crossoverInto(CrossoverScratch& scratch, Setup& first, Setup& second) {
    Setup& mom = scratch.mom;
    Setup& dad = scratch.dad;
    if (crossoverKinds(mom, dad, first, second, scratch)) return;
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
