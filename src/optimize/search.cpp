// The two searches over setups of the Inventory: hill climbing and the genetic
// algorithm, with the Candidate order and the tournament they use.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "optimize/optimize.h"
#include "optimize/workers.h"

namespace {
// A score as the orderings see it: a score that is not a number ranks with
// minus infinity, so every sort and selection gets a consistent order even
// from weights that turn a total into NaN.
float rankOf(float score) {
    return std::isnan(score) ? -std::numeric_limits<float>::infinity() : score;
}
}  // namespace

std::uint32_t rankKey(float score) {
    float rank = rankOf(score);
    if (rank == 0.0f) rank = 0.0f;  // -0 ranks with +0
    std::uint32_t bits;
    std::memcpy(&bits, &rank, sizeof bits);
    // Negative floats order backwards by their bits, the others forwards.
    return (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
}

namespace {

// --- The sort of the hill climbing's rank keys ------------------------------
// libstdc++'s introsort step for step: partitions around the median of three
// down to ranges of 16, a heap sort below the depth limit, then one insertion
// sort. Only the partition is found differently, with the same result.

constexpr std::ptrdiff_t SortThreshold = 16;

// Whether entry a goes before entry b: a greater key.
inline bool keyBefore(std::uint64_t a, std::uint64_t b) {
    return (a >> 32) > (b >> 32);
}

// Swaps the median of *a, *b and *c into *result.
inline void moveMedianToFirst(std::uint64_t* result, std::uint64_t* a, std::uint64_t* b, std::uint64_t* c) {
    if (keyBefore(*a, *b)) {
        if (keyBefore(*b, *c))
            std::swap(*result, *b);
        else if (keyBefore(*a, *c))
            std::swap(*result, *c);
        else
            std::swap(*result, *a);
    } else if (keyBefore(*a, *c)) {
        std::swap(*result, *a);
    } else if (keyBefore(*b, *c)) {
        std::swap(*result, *c);
    } else {
        std::swap(*result, *b);
    }
}

// The partition of entries 1 .. n - 1 of `first` around the pivot first[0],
// as Hoare's two scans make it: the left scan stops at keys at most the
// pivot's, the right one at keys at least the pivot's, and the k-th stop of
// one swaps with the k-th stop of the other while the left one lies before
// the right one. Both lists of stops are read from the untouched entries in
// one branch-free pass (the entries a scan would pass over after a swap are
// untouched, or the swapped ones that end it), then the swaps are made. The
// left scan then ends at its next stop or at the last swapped right stop,
// whichever comes first: the start of the right part.
std::uint64_t* partitionByStops(std::uint64_t* first, std::uint64_t* last, std::uint32_t* leftStops,
                                std::uint32_t* rightStops) {
    const std::uint64_t key = first[0] >> 32;
    const std::uint64_t atMost = key << 32 | 0xffffffffu;  // entries up to this stop the left scan
    const std::uint64_t atLeast = key << 32;               // entries from this stop the right scan
    const std::uint32_t n = static_cast<std::uint32_t>(last - first);
    std::uint32_t lefts = 0, rights = 0;
    for (std::uint32_t i = 1; i < n; ++i) {
        const std::uint64_t entry = first[i];
        leftStops[lefts] = i;
        lefts += entry <= atMost;
        rightStops[rights] = i;
        rights += entry >= atLeast;
    }
    // The right scan meets its stops from the last one down.
    std::uint32_t k = 0;
    const std::uint32_t pairs = std::min(lefts, rights);
    while (k < pairs && leftStops[k] < rightStops[rights - 1 - k]) {
        std::swap(first[leftStops[k]], first[rightStops[rights - 1 - k]]);
        ++k;
    }
    std::uint32_t cut = k < lefts ? leftStops[k] : n;
    if (k > 0) cut = std::min(cut, rightStops[rights - k]);
    return first + cut;
}

// Where the introsort may leave right parts unsorted: those that start at or
// past `limit` of the entries from `base` are recorded in `deferred` instead
// (none when `deferred` is null).
struct Deferral {
    const std::uint64_t* base;
    std::size_t limit;
    std::vector<KeyRange>* deferred;
};

void introsortLoop(std::uint64_t* first, std::uint64_t* last, int depthLimit, std::uint32_t* leftStops,
                   std::uint32_t* rightStops, const Deferral& deferral) {
    while (last - first > SortThreshold) {
        if (depthLimit == 0) {
            std::partial_sort(first, last, last, keyBefore);
            return;
        }
        --depthLimit;
        moveMedianToFirst(first, first + 1, first + (last - first) / 2, last - 1);
        std::uint64_t* cut = partitionByStops(first, last, leftStops, rightStops);
        const std::size_t at = static_cast<std::size_t>(cut - deferral.base);
        if (deferral.deferred != nullptr && at >= deferral.limit)
            deferral.deferred->push_back(
                KeyRange{static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(last - deferral.base), depthLimit});
        else
            introsortLoop(cut, last, depthLimit, leftStops, rightStops, deferral);
        last = cut;
    }
}

// Moves *last back past the entries it goes before; one of them must not.
inline void unguardedLinearInsert(std::uint64_t* last) {
    const std::uint64_t entry = *last;
    std::uint64_t* next = last - 1;
    while (keyBefore(entry, *next)) {
        *last = *next;
        last = next;
        --next;
    }
    *last = entry;
}

void insertionSort(std::uint64_t* first, std::uint64_t* last) {
    if (first == last) return;
    for (std::uint64_t* i = first + 1; i != last; ++i) {
        if (keyBefore(*i, *first)) {
            const std::uint64_t entry = *i;
            std::move_backward(first, i, i + 1);
            *first = entry;
        } else {
            unguardedLinearInsert(i);
        }
    }
}

}  // namespace

namespace {
// The sort of `order` but for the right parts that start at or past `limit`
// when `deferred` is given; returns how many leading entries are in place.
std::size_t sortKeys(std::vector<std::uint64_t>& order, std::vector<std::uint32_t>& stops, std::size_t limit,
                     std::vector<KeyRange>* deferred) {
    const std::size_t n = order.size();
    if (deferred) deferred->clear();
    if (n == 0) return 0;
    if (stops.size() < 2 * n) stops.resize(2 * n);
    std::uint64_t* first = order.data();
    const int lg = 63 - __builtin_clzll(n);
    introsortLoop(first, first + n, 2 * lg, stops.data(), stops.data() + n, Deferral{first, limit, deferred});
    // The final insertion sort up to the first range left unsorted: no entry
    // of a later range moves before an entry of an earlier one.
    const std::size_t sorted = deferred && !deferred->empty() ? deferred->back().first : n;
    if (n > static_cast<std::size_t>(SortThreshold)) {
        insertionSort(first, first + std::min<std::size_t>(sorted, SortThreshold));
        for (std::size_t i = SortThreshold; i < sorted; ++i) unguardedLinearInsert(first + i);
    } else {
        insertionSort(first, first + n);
    }
    return sorted;
}
}  // namespace

void sortByRankKeys(std::vector<std::uint64_t>& order, std::vector<std::uint32_t>& stops) {
    sortKeys(order, stops, order.size(), nullptr);
}

std::size_t sortLeadingKeys(std::vector<std::uint64_t>& order, std::vector<std::uint32_t>& stops,
                            std::size_t wanted, std::vector<KeyRange>& deferred) {
    return sortKeys(order, stops, wanted, &deferred);
}

std::size_t sortNextKeys(std::vector<std::uint64_t>& order, std::vector<std::uint32_t>& stops,
                         std::vector<KeyRange>& deferred) {
    if (deferred.empty()) return order.size();
    const KeyRange range = deferred.back();
    deferred.pop_back();
    std::uint64_t* first = order.data();
    const std::size_t n = order.size();
    introsortLoop(first + range.first, first + range.last, range.depthLimit, stops.data(), stops.data() + n,
                  Deferral{first, n, nullptr});
    // Every entry before the range goes before or with each of its entries,
    // so the unguarded insertion stops inside it, as in the full sort.
    for (std::uint32_t i = range.first; i < range.last; ++i) unguardedLinearInsert(first + i);
    return deferred.empty() ? n : deferred.back().first;
}

namespace {

// Chunks of the searches' jobs: parents of the hill climbing (with their
// children), pairs of children of the genetic algorithm, fresh setups.
constexpr std::uint32_t ParentsPerChunk = 16;
constexpr std::uint32_t PairsPerChunk = 8;
constexpr std::uint32_t SetupsPerChunk = 16;

std::uint32_t chunksOf(std::size_t count, std::uint32_t perChunk) {
    return static_cast<std::uint32_t>((count + perChunk - 1) / perChunk);
}

// The scoring threads of a search of `population` setups: those the settings
// ask for, but no more than its chunks of fresh setups keep busy.
std::shared_ptr<ScoringThreads> searchThreads(std::uint32_t population) {
    const unsigned wanted = scoringThreads(Settings.jobs);
    return startScoringThreads(
        std::min<unsigned>(wanted, std::max(chunksOf(population, SetupsPerChunk), 1u)));
}

// The score of a setup of a search on `work`'s scorer (the flat map is
// current throughout).
float scoreOf(ThreadScratch& work, const Setup& setup) {
    if (setup.size() < SiteMap.size()) return weighTotals(shortSetupTotals(work, setup.data(), setup.size()));
    return weighTotals(computeTotalsPrepared(*work.scorer, setup));
}

// The Candidates [first, last) of `population` scored on the threads after
// produce(first', last') has made each chunk's setups, in order; valid[i]
// tells whether Candidate i holds the Inventory's probes (isValid), found on
// the thread that scores it.
template <class Produce>
void scoreCandidates(ScoringThreads& threads, std::vector<Candidate>& population, std::vector<std::uint8_t>& valid,
                     std::size_t first, std::size_t last, std::uint32_t perChunk, Produce produce) {
    Candidate* members = population.data();
    if (valid.size() < last) valid.resize(last);
    std::uint8_t* validity = valid.data();
    const std::size_t count = last - first;
    auto range = [&](std::uint32_t chunk) {
        return std::make_pair(first + chunk * std::size_t{perChunk},
                              first + std::min<std::size_t>(count, (chunk + 1) * std::size_t{perChunk}));
    };
    runChunks(
        threads.pool, chunksOf(count, perChunk),
        [&](std::uint32_t chunk) {
            const auto [begin, end] = range(chunk);
            produce(begin, end);
        },
        [&](unsigned thread, std::uint32_t chunk) {
            ThreadScratch& work = *threads.scratch[thread];
            const auto [begin, end] = range(chunk);
            for (std::size_t i = begin; i < end; ++i) {
                members[i].score = scoreOf(work, members[i].setup);
                validity[i] = isValid(members[i].setup);
            }
        });
}

// A population of `size` fresh random setups with their scores: shuffled in
// order, scored on the threads.
void fillRandom(ScoringThreads& threads, std::vector<Candidate>& population, std::vector<std::uint8_t>& valid,
                std::size_t size) {
    const std::size_t first = population.size();
    if (first >= size) return;
    population.resize(size);
    scoreCandidates(threads, population, valid, first, size, SetupsPerChunk,
                    [&](std::size_t begin, std::size_t end) {
                        for (std::size_t i = begin; i < end; ++i) population[i].setup = randomSetup();
                    });
}

// Prints the best setup seen and its totals. A search that never kept a best
// (no iteration, or no score above 0) reports the greatest Candidate it still
// holds, or basic probes on every site when it holds none.
void report(const Candidate& bestSoFar, const std::vector<Candidate>& population) {
    Setup reported = bestSoFar.setup;
    if (reported.empty()) {
        if (!population.empty())
            reported = std::max_element(population.begin(), population.end())->setup;
        else
            reported.assign(SiteMap.size(), Basic);
    }
    printSetup(reported);
    printTotals(reported);
}

// Best and worst score of a population under the Candidate order, 0 and 0 for
// an empty one; `bestSoFar` takes a copy of the greatest when it scores higher.
void rankPopulation(const std::vector<Candidate>& population, float& best, float& worst,
                    Candidate& bestSoFar) {
    if (population.empty()) {
        best = 0.0f;
        worst = 0.0f;
        return;
    }
    const auto [least, greatest] = std::minmax_element(population.begin(), population.end());
    best = greatest->score;
    worst = least->score;
    if (greatest->score > bestSoFar.score) bestSoFar = *greatest;
}

// Number of elite Candidates: the truncated product of ratio and population
// taken as an unsigned count, at most the population. A product of -1 or less
// wraps to a count beyond the population; one between -1 and 0 is 0.
std::uint32_t eliteCount(float ratio, std::uint32_t population) {
    const double product = std::trunc(static_cast<double>(ratio) * static_cast<double>(population));
    if (std::isnan(product)) return 0;
    if (product <= -1.0 || product >= static_cast<double>(population)) return population;
    if (product <= 0.0) return 0;
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(product));
}
}  // namespace

bool operator<(const Candidate& a, const Candidate& b) {
    const float scoreA = rankOf(a.score);
    const float scoreB = rankOf(b.score);
    if (scoreA != scoreB) return scoreA < scoreB;
    return a.setup < b.setup;
}

namespace {
// Setup positions of `slot` in the hill climbing's store.
ProbeType* slotSetup(HillClimbState& state, std::uint32_t slot) {
    return state.store.data() + static_cast<std::size_t>(slot) * state.length;
}

// The ChainShares of the setup in `slot`.
ChainShare* slotShares(HillClimbState& state, std::uint32_t slot) {
    return state.shares.data() + static_cast<std::size_t>(slot) * SiteMap.size();
}

// A free slot, taking a new one from the store when none is free.
std::uint32_t takeSlot(HillClimbState& state) {
    if (state.freeSlots.empty()) {
        const std::uint32_t slot =
            static_cast<std::uint32_t>(state.store.size() / std::max<std::size_t>(state.length, 1));
        state.store.resize(state.store.size() + state.length);
        state.totals.resize(slot + 1);
        const std::size_t shares = (static_cast<std::size_t>(slot) + 1) * SiteMap.size();
        if (state.fromParents && state.shares.size() < shares) state.shares.resize(shares);
        if (state.heirs.size() <= slot) state.heirs.resize(slot + 1, 0);
        return slot;
    }
    const std::uint32_t slot = state.freeSlots.back();
    state.freeSlots.pop_back();
    return slot;
}

// Score of the setup in a slot, on `work`'s scorer. An inventory shorter
// than the map leaves sites without an entry: such setups take the checked
// evaluation, which reads the missing sites as basic probes.
float scoreSlot(HillClimbState& state, ThreadScratch& work, std::uint32_t slot) {
    const ProbeType* setup = slotSetup(state, slot);
    ScoredTotals& scored = state.totals[slot];
    if (state.length < SiteMap.size()) {
        scored.exact = false;
        return weighTotals(shortSetupTotals(work, setup, state.length));
    }
    scored = computeTotalsFlagged(*work.scorer, setup, state.fromParents ? slotShares(state, slot) : nullptr);
    return weighTotals(scored.totals);
}

}  // namespace

void copyParent(HillClimbState& state, std::uint32_t parentSlot) {
    if (state.child.size() < state.length) state.child.resize(state.length);
    const ProbeType* parentSetup = slotSetup(state, parentSlot);
    std::copy(parentSetup, parentSetup + state.length, state.child.begin());
}

void undoChild(HillClimbState& state) {
    ProbeType* setup = state.child.data();
    for (const std::uint32_t *begin = state.moved.data(), *p = begin + state.moved.size(); p != begin;) {
        p -= 2;
        std::swap(setup[p[0]], setup[p[1]]);
    }
}

namespace {
// Mutates state.child, which holds the setup of the parent in `parentSlot`,
// into one child at `rate` (its exchanges listed in state.moved). Returns how
// many sites differ from the parent, listed in state.changed where children
// are scored from parents (elsewhere 1 for any, 0 for none).
std::size_t decodeChild(HillClimbState& state, std::uint32_t parentSlot, double rate) {
    const std::size_t length = state.length;
    ProbeType* child = state.child.data();
    const ProbeType* parentSetup = slotSetup(state, parentSlot);
    mutate(child, length, rate, state.moved);
    if (!state.fromParents) {
        // A setup shorter than the map: the checked evaluation reads the
        // missing sites as basic probes.
        const std::size_t sites = std::min(SiteMap.size(), length);
        return std::equal(child, child + sites, parentSetup) ? 0 : 1;
    }
    const std::uint32_t sites = static_cast<std::uint32_t>(SiteMap.size());
    // The changed sites, each once, in the order the mutation first moved
    // them: every moved site is written, at most once past the last kept,
    // and kept by a count that grows when it is new and differs (no branch
    // on either). A site is new while it does not bear this child's mark.
    if (state.changed.size() <= sites) state.changed.resize(sites + 1);
    if (++state.mark == 0) {
        std::fill(state.marked.begin(), state.marked.end(), 0);
        state.mark = 1;
    }
    const std::uint32_t mark = state.mark;
    std::int32_t* changed = state.changed.data();
    std::uint32_t* marked = state.marked.data();
    std::size_t count = 0;
    for (const std::uint32_t *p = state.moved.data(), *end = p + state.moved.size(); p != end; ++p) {
        const std::uint32_t site = *p;
        if (site >= sites) continue;
        const bool fresh = (marked[site] != mark) & (child[site] != parentSetup[site]);
        marked[site] = mark;
        changed[count] = static_cast<std::int32_t>(site);
        count += fresh;
    }
    return count;
}

}  // namespace

bool breedChild(HillClimbState& state, std::uint32_t parentSlot, double rate, ScoredTotals& scored,
                float& childScore) {
    const std::size_t count = decodeChild(state, parentSlot, rate);
    if (count == 0) return false;
    const ProbeType* child = state.child.data();
    if (!state.fromParents) {
        scored.exact = false;
        childScore = score(Setup(child, child + state.length));
        return true;
    }
    // Room after the changes kept so far for one per site.
    const std::size_t sites = SiteMap.size();
    if (state.shareTrail.size() < state.shareEnd + sites) state.shareTrail.resize(state.shareEnd + sites);
    state.lastShareChanges = computeChildTotals(slotSetup(state, parentSlot), state.totals[parentSlot],
                                                slotShares(state, parentSlot), child, state.changed.data(),
                                                count, scored, state.shareTrail.data() + state.shareEnd);
    childScore = weighTotals(scored.totals);
    return true;
}

namespace {

// Appends fresh random setups with their scores until `population` holds
// `size`: the slots are taken first, then the setups shuffled in order and
// scored on the threads.
void fillRandom(HillClimbState& state, std::vector<ScoredSlot>& population, std::size_t size) {
    const std::size_t first = population.size();
    if (first >= size) return;
    while (population.size() < size) population.push_back(ScoredSlot{0.0f, takeSlot(state)});
    ScoredSlot* fresh = population.data() + first;
    const std::size_t count = size - first;
    ScoringThreads& threads = *state.threads;
    runChunks(
        threads.pool, chunksOf(count, SetupsPerChunk),
        [&](std::uint32_t chunk) {
            const std::size_t end = std::min<std::size_t>(count, (chunk + 1) * std::size_t{SetupsPerChunk});
            for (std::size_t i = chunk * std::size_t{SetupsPerChunk}; i < end; ++i) {
                ProbeType* setup = slotSetup(state, fresh[i].slot);
                std::copy(Inventory.begin(), Inventory.end(), setup);
                shuffle(setup, state.length);
            }
        },
        [&](unsigned thread, std::uint32_t chunk) {
            ThreadScratch& work = *threads.scratch[thread];
            const std::size_t end = std::min<std::size_t>(count, (chunk + 1) * std::size_t{SetupsPerChunk});
            for (std::size_t i = chunk * std::size_t{SetupsPerChunk}; i < end; ++i)
                fresh[i].score = scoreSlot(state, work, fresh[i].slot);
        });
}

// The Candidate order on members: score, then the setups lexicographically.
struct MemberLess {
    HillClimbState* state;
    bool operator()(const ScoredSlot& a, const ScoredSlot& b) const {
        const float scoreA = rankOf(a.score);
        const float scoreB = rankOf(b.score);
        if (scoreA != scoreB) return scoreA < scoreB;
        const ProbeType* setupA = slotSetup(*state, a.slot);
        const ProbeType* setupB = slotSetup(*state, b.slot);
        return std::lexicographical_compare(setupA, setupA + state->length, setupB, setupB + state->length);
    }
};

// A member's slot field holds this bit and the child's place in
// HillClimbState::bred while the child has no slot.
constexpr std::uint32_t BredMember = 0x80000000u;

// The setup of bred child `n` written into `into` (which may be its parent's
// own): its parent's with the exchanges of its trail replayed, or the setup
// its trail holds.
void rebuildChild(const HillClimbState& state, std::uint32_t n, ProbeType* into) {
    const std::size_t length = state.length;
    const std::uint32_t* begin = state.trail.data() + (n == 0 ? 0 : state.decoded[n - 1].trailEnd);
    const std::uint32_t* end = state.trail.data() + state.decoded[n].trailEnd;
    if (static_cast<std::size_t>(end - begin) == length) {
        for (std::size_t i = 0; i < length; ++i) into[i] = static_cast<ProbeType>(begin[i]);
        return;
    }
    const ProbeType* parent = state.store.data() + static_cast<std::size_t>(state.decoded[n].parent) * length;
    if (parent != into) std::copy(parent, parent + length, into);
    for (const std::uint32_t* p = begin; p != end; p += 2) std::swap(into[p[0]], into[p[1]]);
}

// The ChainShares of bred child `n` written into those of `slot` (which may be
// its parent's), which holds its setup and ScoredTotals: its parent's with its
// changes applied, or computed anew after a full evaluation (a setup that is
// not exact has none: its children take the full evaluation).
void writeChildShares(HillClimbState& state, std::uint32_t n, std::uint32_t slot) {
    const BredChild& bred = state.bred[n];
    ChainShare* into = slotShares(state, slot);
    if (bred.fullShares) {
        if (bred.scored.exact) computeChainShares(slotSetup(state, slot), bred.scored, into);
        return;
    }
    const ChainShare* from = slotShares(state, state.decoded[n].parent);
    if (from != into) std::copy(from, from + SiteMap.size(), into);
    const ShareChange* trail = state.threads->scratch[bred.thread]->shareTrail.data();
    for (const ShareChange *change = trail + bred.sharesBegin, *end = trail + bred.sharesEnd; change != end;
         ++change)
        into[change->site] = change->share;
}

// The setup of a member: its slot's, or a bred child's rebuilt in room
// `room` (0 or 1) of state.rebuilt.
const ProbeType* memberSetup(HillClimbState& state, std::uint32_t slot, std::size_t room) {
    if (!(slot & BredMember)) return slotSetup(state, slot);
    ProbeType* into = state.rebuilt.data() + room * state.length;
    rebuildChild(state, slot & ~BredMember, into);
    return into;
}

Candidate candidateOf(HillClimbState& state, const ScoredSlot& member) {
    const ProbeType* setup = slotSetup(state, member.slot);
    return Candidate{member.score, Setup(setup, setup + state.length)};
}
}  // namespace

namespace {
// Puts back the parent in work.child after its child of trail [begin, end)
// (undoes the exchanges, last first); after a trail that is a whole setup
// the parent is copied again for the next child.
void restoreParent(ThreadScratch& work, const std::uint32_t* begin, const std::uint32_t* end,
                   std::size_t length) {
    if (static_cast<std::size_t>(end - begin) == length) {
        work.childOf = NoSlot;
        return;
    }
    ProbeType* child = work.child.data();
    for (const std::uint32_t* p = end; p != begin;) {
        p -= 2;
        std::swap(child[p[0]], child[p[1]]);
    }
}

// What the threads read of an iteration's children while they score them,
// gathered before the job on a cache line of its own: the main thread writes
// the state's fields meanwhile.
struct alignas(64) ChildJob {
    const DecodedChild* decoded;
    const std::uint32_t* trail;
    const std::int32_t* changed;
    const std::uint32_t* chunkEnds;
    BredChild* bred;
    float* scores;
    const ProbeType* store;
    const ScoredTotals* totals;
    const ChainShare* shares;
    std::size_t length, sites;
    bool fromParents;
    ScoringThreads* threads;
};

// Scores bred child `n` on `thread`, whose room `work` is: rebuilds it there from
// its parent and trail (as rebuildChild does), scores it from its parent (or
// whole, for a setup shorter than the map) and puts the parent back.
void scoreBred(const ChildJob& job, ThreadScratch& work, unsigned thread, std::uint32_t n) {
    const DecodedChild& decoded = job.decoded[n];
    BredChild& bred = job.bred[n];
    const std::size_t length = job.length;
    if (work.child.size() < length) work.child.resize(length);
    const std::uint32_t* begin = job.trail + (n == 0 ? 0 : job.decoded[n - 1].trailEnd);
    const std::uint32_t* end = job.trail + decoded.trailEnd;
    ProbeType* child = work.child.data();
    const ProbeType* parent = job.store + static_cast<std::size_t>(decoded.parent) * length;
    if (static_cast<std::size_t>(end - begin) == length) {
        for (std::size_t i = 0; i < length; ++i) child[i] = static_cast<ProbeType>(begin[i]);
    } else {
        if (work.childOf != decoded.parent) {
            std::copy(parent, parent + length, child);
            work.childOf = decoded.parent;
        }
        for (const std::uint32_t* p = begin; p != end; p += 2) std::swap(child[p[0]], child[p[1]]);
    }
    if (!job.fromParents) {
        bred.scored.exact = false;
        job.scores[n] = weighTotals(shortSetupTotals(work, child, length));
        restoreParent(work, begin, end, length);
        return;
    }
    const std::int32_t* changed = job.changed + (n == 0 ? 0 : job.decoded[n - 1].changedEnd);
    const std::size_t count = static_cast<std::size_t>(job.changed + decoded.changedEnd - changed);
    const std::size_t sites = job.sites;
    if (work.shareTrail.size() < work.shareEnd + sites) work.shareTrail.resize(work.shareEnd + sites);
    const std::int32_t changes =
        computeChildTotals(*work.scorer, parent, job.totals[decoded.parent],
                           job.shares + static_cast<std::size_t>(decoded.parent) * sites, child, changed,
                           count, bred.scored, work.shareTrail.data() + work.shareEnd);
    bred.fullShares = changes < 0;
    bred.thread = thread;
    bred.sharesBegin = static_cast<std::uint32_t>(work.shareEnd);
    if (changes > 0) work.shareEnd += static_cast<std::size_t>(changes);
    bred.sharesEnd = static_cast<std::uint32_t>(work.shareEnd);
    job.scores[n] = weighTotals(bred.scored.totals);
    restoreParent(work, begin, end, length);
}

// The iteration's children, into state.decoded, state.bred and
// state.bredScores (state.bredCount of them): the main thread decodes them
// chunk by chunk of parents, in order (the draws stay in their order), and
// every chunk decoded is scored on whichever thread takes it.
void breedChildren(HillClimbState& state) {
    const double rate = Settings.mutationRate;
    const std::uint32_t offsprings = Settings.offsprings;
    const std::size_t length = state.length;
    const std::size_t parents = offsprings == 0 ? 0 : state.current.size();
    const std::size_t children = parents * offsprings;
    if (state.bred.size() < children) state.bred.resize(children);
    if (state.decoded.size() < children) state.decoded.resize(children);
    if (state.bredScores.size() < children) state.bredScores.resize(children);
    // Room for every child's trail and changed sites, so that neither moves
    // while the threads read them.
    state.trail.clear();
    state.trail.reserve(children * length);
    state.changedTrail.clear();
    state.changedTrail.reserve(children * std::min(length, SiteMap.size()));
    const std::uint32_t chunks = chunksOf(parents, ParentsPerChunk);
    state.chunkEnds.assign(chunks, 0);
    ScoringThreads& threads = *state.threads;
    for (auto& work : threads.scratch) {
        work->shareEnd = 0;
        work->childOf = NoSlot;
    }
    const ChildJob job{state.decoded.data(),
                       state.trail.data(),
                       state.changedTrail.data(),
                       state.chunkEnds.data(),
                       state.bred.data(),
                       state.bredScores.data(),
                       state.store.data(),
                       state.totals.data(),
                       state.shares.data(),
                       length,
                       SiteMap.size(),
                       state.fromParents,
                       &threads};
    std::uint32_t bred = 0;
    runChunks(
        threads.pool, chunks,
        [&](std::uint32_t chunk) {
            const std::size_t end =
                std::min<std::size_t>(parents, (chunk + 1) * std::size_t{ParentsPerChunk});
            for (std::size_t p = chunk * std::size_t{ParentsPerChunk}; p < end; ++p) {
                const std::uint32_t parent = state.current[p].slot;
                // The parent is copied into state.child once; each child's
                // exchanges are undone after it, last first.
                copyParent(state, parent);
                for (std::uint32_t k = 0; k < offsprings; ++k) {
                    const std::size_t count = decodeChild(state, parent, rate);
                    if (count != 0) {
                        if (state.moved.size() < length)
                            state.trail.insert(state.trail.end(), state.moved.begin(), state.moved.end());
                        else
                            state.trail.insert(state.trail.end(), state.child.begin(),
                                               state.child.begin() + length);
                        if (state.fromParents)
                            state.changedTrail.insert(state.changedTrail.end(), state.changed.begin(),
                                                      state.changed.begin() + count);
                        state.decoded[bred++] =
                            DecodedChild{parent, static_cast<std::uint32_t>(state.trail.size()),
                                         static_cast<std::uint32_t>(state.changedTrail.size())};
                    }
                    undoChild(state);
                }
            }
            state.chunkEnds[chunk] = bred;
        },
        [&job](unsigned thread, std::uint32_t chunk) {
            ThreadScratch& work = *job.threads->scratch[thread];
            const std::uint32_t first = chunk == 0 ? 0 : job.chunkEnds[chunk - 1];
            for (std::uint32_t n = first; n < job.chunkEnds[chunk]; ++n) scoreBred(job, work, thread, n);
        });
    state.bredCount = bred;
}
}  // namespace

void startHillClimb(HillClimbState& state) {
    const std::uint32_t populationSize = Settings.populationSize;
    state.length = Inventory.size();
    // The SiteMap stays as it is for the whole search.
    if (!yieldMapCurrent()) prepareYieldMap();
    // Children are scored from their parents when every site has a position.
    state.fromParents = state.length >= SiteMap.size();
    if (state.fromParents) prepareChildScoring(Inventory);
    state.threads = searchThreads(populationSize);
    state.marked.assign(state.length, 0);
    state.mark = 0;
    state.child.assign(state.length, 0);
    state.moved.reserve(2 * state.length);
    state.changed.assign(SiteMap.size() + 1, 0);
    // The parents and the surviving children: at most two populations.
    const std::size_t slots = 2 * static_cast<std::size_t>(populationSize);
    state.store.clear();
    state.store.reserve(slots * state.length);
    state.totals.clear();
    state.totals.reserve(slots);
    state.freeSlots.clear();
    state.freeSlots.reserve(slots);
    state.dropped.clear();
    state.dropped.reserve(populationSize);
    state.heirs.assign(slots, 0);
    const std::size_t children = static_cast<std::size_t>(populationSize) * Settings.offsprings;
    state.bred.assign(children, BredChild{});
    state.decoded.assign(children, DecodedChild{});
    state.bredScores.assign(children, 0.0f);
    // A trail is never longer than a setup.
    state.trail.clear();
    state.trail.reserve(children * state.length);
    // The ChainShares: one per site for every slot; their changes, about
    // twice a child's exchanges (grown when an iteration needs more).
    state.shares.clear();
    state.shareTrail.clear();
    state.shareEnd = 0;
    if (state.fromParents) {
        state.shares.resize(slots * SiteMap.size());
        // Room in every thread for the changes of all the children, about
        // twice a child's exchanges each: reserved, so that it takes memory
        // only as far as it is used (grown when an iteration needs more).
        for (auto& work : state.threads->scratch) {
            work->shareTrail.clear();
            work->shareTrail.reserve(children * 16 + SiteMap.size());
        }
    }
    state.rebuilt.assign(2 * state.length, 0);
    state.current.clear();
    state.next.clear();
    // The current population also holds the members unsorted during the sort.
    state.current.reserve(static_cast<std::size_t>(populationSize) * (Settings.offsprings + 1));
    state.next.reserve(static_cast<std::size_t>(populationSize) * (Settings.offsprings + 1));
    state.order.reserve(static_cast<std::size_t>(populationSize) * (Settings.offsprings + 1));
    state.stops.reserve(2 * static_cast<std::size_t>(populationSize) * (Settings.offsprings + 1));
    state.deferred.reserve(128);  // one range at most per level of the sort
    state.bestSoFar = Candidate{};
    state.best = state.worst = 0.0f;
    state.counter = 0;
    fillRandom(state, state.current, populationSize);
}

void hillClimbIteration(HillClimbState& state) {
    const std::uint32_t populationSize = Settings.populationSize;
    // Positions compared for sameness: the sites (a short setup's missing
    // sites are basic in both).
    const std::size_t sites = std::min(SiteMap.size(), state.length);
    ++state.counter;
    std::clog << "iteration: " << state.counter << "/" << Settings.iterations
              << " best: " << formatScore(state.best) << " worst: " << formatScore(state.worst)
              << " population: " << state.current.size() << std::endl;

    // Children that differ from their parent on some site, then the parents.
    std::vector<ScoredSlot>& next = state.next;
    next.clear();
    breedChildren(state);
    for (std::uint32_t n = 0; n < state.bredCount; ++n)
        next.push_back(ScoredSlot{state.bredScores[n], BredMember | n});
    // The parents move over: the current population is rebuilt below.
    next.insert(next.end(), state.current.begin(), state.current.end());
    state.current.clear();

    // Sorting the members by score alone makes the same comparisons, and so
    // the same moves, as sorting the Candidates themselves; so does sorting
    // their rank keys, each beside the member's place, by the keys alone (as
    // std::sort would).
    std::vector<std::uint64_t>& order = state.order;
    order.resize(next.size());
    for (std::size_t i = 0; i < next.size(); ++i)
        order[i] = std::uint64_t{rankKey(next[i].score)} << 32 | static_cast<std::uint32_t>(i);
    // Only the members up to a full population need their places; the parts
    // past those are sorted only when duplicates are dropped before them.
    std::size_t placed = sortLeadingKeys(order, state.stops, populationSize, state.deferred);
    std::vector<ScoredSlot>& unsorted = state.current;
    unsorted.assign(next.begin(), next.end());
    // Drop members equal to the one kept just before them, up to a full
    // population; the rest are dropped too. A dropped parent's slot stays as
    // it is until its surviving children have been written.
    std::vector<std::uint32_t>& dropped = state.dropped;
    dropped.clear();
    auto drop = [&](const ScoredSlot& member) {
        if (!(member.slot & BredMember)) dropped.push_back(member.slot);
    };
    std::size_t kept = 0;
    std::size_t i = 0;
    for (; i < order.size() && kept < populationSize; ++i) {
        while (i == placed) placed = sortNextKeys(order, state.stops, state.deferred);
        const ScoredSlot member = unsorted[static_cast<std::uint32_t>(order[i])];
        if (kept > 0 && member.score == next[kept - 1].score) {
            const ProbeType* setup = memberSetup(state, member.slot, 0);
            if (std::equal(setup, setup + sites, memberSetup(state, next[kept - 1].slot, 1))) {
                drop(member);
                continue;
            }
        }
        next[kept++] = member;
    }
    for (; i < order.size(); ++i) drop(unsorted[static_cast<std::uint32_t>(order[i])]);
    unsorted.clear();
    next.resize(kept);
    // The surviving children take slots, then the dropped parents' slots are
    // free. The last surviving child of a dropped parent to be written takes
    // its parent's slot and is rebuilt there, in place; its brothers are
    // rebuilt from the parent before it.
    std::uint32_t* heirs = state.heirs.data();  // by slot: 1 + the children still to write of a dropped parent
    for (std::uint32_t slot : dropped) heirs[slot] = 1;
    for (const ScoredSlot& member : next)
        if (member.slot & BredMember) {
            const std::uint32_t parent = state.decoded[member.slot & ~BredMember].parent;
            heirs[parent] += heirs[parent] != 0;
        }
    for (ScoredSlot& member : next) {
        if (!(member.slot & BredMember)) continue;
        const std::uint32_t n = member.slot & ~BredMember;
        const std::uint32_t parent = state.decoded[n].parent;
        std::uint32_t slot = parent;
        if (heirs[parent] == 2) {
            heirs[parent] = 0;  // taken
        } else {
            if (heirs[parent] > 2) --heirs[parent];
            slot = takeSlot(state);
            heirs = state.heirs.data();
        }
        rebuildChild(state, n, slotSetup(state, slot));
        state.totals[slot] = state.bred[n].scored;
        if (state.fromParents) writeChildShares(state, n, slot);
        member.slot = slot;
    }
    for (std::uint32_t slot : dropped) {
        if (heirs[slot] != 0) state.freeSlots.push_back(slot);
        heirs[slot] = 0;
    }

    // bestSoFar takes the greatest before a re-seeding can drop it.
    if (next.empty()) {
        state.best = state.worst = 0.0f;
    } else {
        const auto [least, greatest] = std::minmax_element(next.begin(), next.end(), MemberLess{&state});
        state.best = greatest->score;
        state.worst = least->score;
        if (greatest->score > state.bestSoFar.score) {
            const ProbeType* setup = slotSetup(state, greatest->slot);
            state.bestSoFar.score = greatest->score;
            state.bestSoFar.setup.assign(setup, setup + state.length);
        }
    }

    // A converged population keeps its best and is refilled at random.
    if (static_cast<double>(state.worst) * ConvergedRatio > static_cast<double>(state.best)) {
        std::clog << "re-seeding" << std::endl;
        for (std::size_t i = KeptOnReseed; i < next.size(); ++i) state.freeSlots.push_back(next[i].slot);
        if (next.size() > KeptOnReseed) next.resize(KeptOnReseed);
        fillRandom(state, next, populationSize);
    }
    std::swap(state.current, state.next);
}

void hillClimb() {
    const SearchClock clock = startSearchClock();
    HillClimbState state;
    startHillClimb(state);
    while (state.counter < Settings.iterations) {
        if (searchShouldStop(clock)) break;
        hillClimbIteration(state);
    }
    if (stopRequested.load()) std::clog << std::endl;
    std::vector<Candidate> population;
    if (state.bestSoFar.setup.empty() && !state.current.empty())
        population.push_back(candidateOf(
            state, *std::max_element(state.current.begin(), state.current.end(), MemberLess{&state})));
    report(state.bestSoFar, population);
}

namespace {
// The place of a tournament's winner among members whose ranks `rank(i)`
// gives, drawn over `span` (the number of members less one).
template <class Rank>
std::int32_t tournamentWinner(const IntSpan& span, std::uint32_t contestants, Rank rank) {
    std::int32_t winner = uniformInt(0, span);
    for (std::uint32_t k = 1; k < contestants; ++k) {
        const std::int32_t i = uniformInt(0, span);
        if (rank(i) > rank(winner)) winner = i;
    }
    return winner;
}
}  // namespace

const Candidate& tournamentSelect(const std::vector<Candidate>& population, std::uint32_t contestants) {
    if (population.empty()) throw std::logic_error("tournament over an empty population");
    const IntSpan span = intSpan(static_cast<std::uint32_t>(population.size() - 1));
    return population[tournamentWinner(span, contestants,
                                       [&](std::int32_t i) { return rankOf(population[i].score); })];
}

void startGeneticSearch(GeneticState& state) {
    const std::uint32_t populationSize = Settings.populationSize;
    if (!yieldMapCurrent()) prepareYieldMap();
    state.current.clear();
    state.next.clear();
    state.current.reserve(populationSize);
    state.next.reserve(populationSize);
    state.threads = searchThreads(populationSize);
    state.valid.clear();
    fillRandom(*state.threads, state.current, state.valid, populationSize);
    state.bestSoFar = Candidate{};
    state.elite = eliteCount(Settings.eliteRatio, populationSize);
    state.best = state.worst = 0.0f;
    state.counter = 0;
}

void geneticGeneration(GeneticState& state) {
    const std::uint32_t populationSize = Settings.populationSize;
    const double rate = Settings.mutationRate;
    std::vector<Candidate>& current = state.current;
    std::vector<Candidate>& next = state.next;
    std::clog << "iteration " << state.counter << " best: " << formatScore(state.best)
              << " worst: " << formatScore(state.worst) << " population: " << current.size() << std::endl;

    // Pairs of children while another pair fits beside the elite, written into
    // the Candidates that `next` already holds: bred in order on the main
    // thread, a chunk of pairs at a time, and scored on the threads.
    const std::uint64_t room = std::uint64_t{state.elite} + 1;
    const std::size_t pairs = current.empty() || room >= populationSize
                                  ? 0
                                  : static_cast<std::size_t>((populationSize - room + 1) / 2);
    std::size_t used = 2 * pairs;
    // Room for `count` more, made before any reference into `next` is taken.
    auto makeRoom = [&](std::size_t count) {
        if (next.size() < used + count) next.resize(used + count);
    };
    // The tournaments read the members' ranks from one short array.
    std::vector<float>& ranks = state.ranks;
    ranks.resize(current.size());
    for (std::size_t i = 0; i < current.size(); ++i) ranks[i] = rankOf(current[i].score);
    const IntSpan span =
        current.empty() ? IntSpan{} : intSpan(static_cast<std::uint32_t>(current.size() - 1));
    auto rank = [&](std::int32_t i) { return ranks[i]; };
    if (next.size() < used) next.resize(used);
    // Whether each current Candidate holds the Inventory's probes was found on
    // the thread that scored it (its setup is unchanged since); it is found
    // here for a population that came otherwise.
    const bool checked = state.valid.size() == current.size();
    scoreCandidates(
        *state.threads, next, state.nextValid, 0, used, 2 * PairsPerChunk, [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k < end; k += 2) {
                const std::int32_t momAt = tournamentWinner(span, Settings.tournamentSize, rank);
                const std::int32_t dadAt = tournamentWinner(span, Settings.tournamentSize, rank);
                const Setup& mom = current[momAt].setup;
                const Setup& dad = current[dadAt].setup;
                auto isValid = [&](const Setup& parent) {
                    return checked ? state.valid[&parent == &mom ? momAt : dadAt] != 0 : ::isValid(parent);
                };
                assert(isValid(mom));
                assert(isValid(dad));
                Candidate& first = next[k];
                Candidate& second = next[k + 1];
                crossover(mom, dad, first.setup, second.setup, state.crossing);
                mutate(first.setup, rate);
                mutate(second.setup, rate);
            }
        });

    // The elite: copies of the greatest Candidates, greatest first.
    const std::size_t eliteSize = std::min<std::size_t>(state.elite, current.size());
    auto greater = [](const Candidate& a, const Candidate& b) { return b < a; };
    std::partial_sort(current.begin(), current.begin() + eliteSize, current.end(), greater);
    makeRoom(eliteSize);
    for (std::size_t k = 0; k < eliteSize; ++k) {
        Candidate& copy = next[used++];
        copy.score = current[k].score;
        copy.setup.assign(current[k].setup.begin(), current[k].setup.end());
    }
    next.resize(used);
    state.nextValid.resize(used);
    for (std::size_t k = used - eliteSize; k < used; ++k) state.nextValid[k] = isValid(next[k].setup);

    rankPopulation(next, state.best, state.worst, state.bestSoFar);
    ++state.counter;
    std::swap(current, next);
    std::swap(state.valid, state.nextValid);
}

void geneticSearch() {
    const SearchClock clock = startSearchClock();
    GeneticState state;
    startGeneticSearch(state);
    while (state.counter < Settings.iterations) {
        if (searchShouldStop(clock)) break;
        geneticGeneration(state);
    }
    report(state.bestSoFar, state.current);
}
