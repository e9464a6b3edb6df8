// The two searches over setups of the Inventory: hill climbing and the genetic
// algorithm, with the Candidate order and the tournament they use.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "optimize/breeding.h"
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

// The scoring threads of a search of `population` setups: those the settings
// ask for, but no more than its chunks of fresh setups keep busy; with
// `children`, each with its room for the hill climbing's children.
std::shared_ptr<ScoringThreads> searchThreads(std::uint32_t population, bool children = false) {
    const unsigned wanted = scoringThreads(Settings.jobs);
    return startScoringThreads(
        std::min<unsigned>(wanted, std::max(chunksOf(population, SetupsPerChunk), 1u)), children);
}

// The score of a setup of a search on `work`'s scorer (the flat map is
// current throughout).
float scoreOf(ThreadScratch& work, const Setup& setup) {
    if (setup.size() < SiteMap.size()) return weighTotals(shortSetupTotals(work, setup.data(), setup.size()));
    return weighTotals(computeTotalsPrepared(*work.scorer, setup));
}

// The Candidates [first, last) of `population` scored on the threads after
// produce(first', last') has drawn each chunk's setups, in order, and
// finish(first', last') has completed them on the thread that scores them.
template <class Produce, class Finish>
void scoreCandidates(ScoringThreads& threads, std::vector<Candidate>& population, std::size_t first,
                     std::size_t last, std::uint32_t perChunk, Produce produce, Finish finish) {
    Candidate* members = population.data();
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
            finish(begin, end);
            for (std::size_t i = begin; i < end; ++i) members[i].score = scoreOf(work, members[i].setup);
        });
}

// A population of `size` fresh random setups of `start` with their scores:
// shuffled in order, scored on the threads; valid[i] tells whether Candidate
// i holds the Inventory's probes (isValid), found on the thread that scores it.
void fillRandom(ScoringThreads& threads, std::vector<Candidate>& population, std::vector<std::uint8_t>& valid,
                std::size_t size, const SearchStart& start) {
    const std::size_t first = population.size();
    if (first >= size) return;
    population.resize(size);
    valid.resize(size);
    std::uint8_t* validity = valid.data();
    scoreCandidates(
        threads, population, first, size, SetupsPerChunk,
        [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) population[i].setup = randomSetup(start);
        },
        [&population, validity](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) validity[i] = isValid(population[i].setup);
        });
}

// Prints the best setup seen and its totals. A search that never kept a best
// (no iteration, or no score above 0) reports the greatest Candidate it still
// holds, or basic probes on every site when it holds none.
// With a start setup, one more line: how many sites hold another probe.
void report(const Candidate& bestSoFar, const std::vector<Candidate>& population, const SearchStart& start) {
    Setup reported = bestSoFar.setup;
    if (reported.empty()) {
        if (!population.empty())
            reported = std::max_element(population.begin(), population.end())->setup;
        else if (!start.from.empty())
            reported = start.from;
        else
            reported.assign(SiteMap.size(), Basic);
    }
    const Totals totals = computeTotals(reported);  // what can fail, before the first line
    printSetup(reported);
    printTotals(totals);
    reportChanges(reported, start);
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

void startHillClimb(HillClimbState& state) {
    const std::uint32_t populationSize = Settings.populationSize;
    state.length = Inventory.size();
    // The SiteMap stays as it is for the whole search.
    if (!yieldMapCurrent()) prepareYieldMap();
    // Children are scored from their parents when every site has a position.
    state.fromParents = state.length >= SiteMap.size();
    if (state.fromParents) prepareChildScoring(Inventory);
    state.threads = searchThreads(populationSize, true);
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
    state.differs.assign(children, 0);
    state.placed.assign(children, NoSlot);
    // A trail is never longer than a setup (room for drawing one more, as
    // breedChildren keeps it).
    state.trail.clear();
    state.trail.reserve(children * state.length + 2 * state.length);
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
    // A start setup is the best seen until a setup scores higher.
    if (!state.start.from.empty() && populationSize > 0) {
        const std::uint32_t slot = takeSlot(state);
        std::copy(state.start.from.begin(), state.start.from.end(), slotSetup(state, slot));
        state.current.push_back(ScoredSlot{scoreSlot(state, *state.threads->scratch[0], slot), slot});
        state.bestSoFar = Candidate{state.current.back().score, state.start.from};
    }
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
        if (state.differs[n]) next.push_back(ScoredSlot{state.bredScores[n], BredMember | n});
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
    placeSurvivors(state);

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
    hillClimb(SearchStart{});
}

void hillClimb(const SearchStart& start) {
    const SearchClock clock = startSearchClock();
    HillClimbState state;
    state.start = start;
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
    report(state.bestSoFar, population, state.start);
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
    state.bestSoFar = Candidate{};
    // A start setup is the best seen until a setup scores higher.
    if (!state.start.from.empty() && populationSize > 0) {
        state.current.push_back(Candidate{score(state.start.from), state.start.from});
        state.valid.push_back(isValid(state.start.from));
        state.bestSoFar = state.current.back();
    }
    fillRandom(*state.threads, state.current, state.valid, populationSize, state.start);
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
    // thread, a chunk of pairs at a time (T1), and scored on the threads (T2;
    // docs/search-speed.md).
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
    // the thread that scored it, or follows from its parents' (search-speed.md,
    // V1; its setup is unchanged since); it is found here for a population
    // that came otherwise.
    const bool checked = state.valid.size() == current.size();
    // The children are drawn here and written on the thread that scores them
    // (search-speed.md, V2), those of parents of up to 128 positions only
    // where another thread scores: the cycle's positions and the
    // mutations' exchanges (a quarter of the positions at most, else they are
    // written here), room for all of them made before the job, so that none
    // moves while the threads read them.
    const std::size_t length = Inventory.size();
    const std::size_t words = (length + 63) / 64;
    const std::size_t mostMoves = length / 4;
    const bool passOn = length > 128 || threadCount(state.threads->pool) > 1;
    state.pairParents.resize(2 * pairs);
    state.passed.resize(pairs * words);
    state.moveEnds.resize(2 * pairs);
    state.moves.clear();
    state.moves.reserve(2 * pairs * mostMoves);
    const std::uint32_t* pairParents = state.pairParents.data();
    const std::uint64_t* passedAll = state.passed.data();
    const std::uint32_t* moves = state.moves.data();
    const std::uint32_t* moveEnds = state.moveEnds.data();
    scoreCandidates(
        *state.threads, next, 0, used, 2 * PairsPerChunk,
        [&](std::size_t begin, std::size_t end) {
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
                const std::size_t pair = k / 2;
                std::uint64_t* passed = state.passed.data() + pair * words;
                state.pairParents[2 * pair] = NoSlot;
                const std::uint32_t movesBefore = static_cast<std::uint32_t>(state.moves.size());
                state.moveEnds[2 * pair] = state.moveEnds[2 * pair + 1] = movesBefore;
                if (passOn && mom.size() == length && crossoverPassed(mom, dad, state.crossing, passed)) {
                    std::vector<std::uint32_t>& listed = state.listed;
                    listed.clear();
                    mutationMoves(length, rate, state.start, listed);
                    const std::size_t firstEnd = listed.size();
                    mutationMoves(length, rate, state.start, listed);
                    if (listed.size() <= 2 * mostMoves) {
                        state.moves.insert(state.moves.end(), listed.begin(), listed.end());
                        state.moveEnds[2 * pair] = movesBefore + static_cast<std::uint32_t>(firstEnd);
                        state.moveEnds[2 * pair + 1] = static_cast<std::uint32_t>(state.moves.size());
                        state.pairParents[2 * pair] = static_cast<std::uint32_t>(momAt);
                        state.pairParents[2 * pair + 1] = static_cast<std::uint32_t>(dadAt);
                        continue;
                    }
                    crossedChildren(mom, dad, passed, first.setup, second.setup);
                    applyMoves(first.setup.data(), listed.data(), listed.data() + firstEnd);
                    applyMoves(second.setup.data(), listed.data() + firstEnd, listed.data() + listed.size());
                    continue;
                }
                crossover(mom, dad, first.setup, second.setup, state.crossing);
                mutate(first.setup, rate, state.start);
                mutate(second.setup, rate, state.start);
            }
        },
        [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k < end; k += 2) {
                const std::size_t pair = k / 2;
                if (pairParents[2 * pair] == NoSlot) continue;
                // The pair's exchanges follow those of the pair before.
                const std::uint32_t* movesBegin = moves + (pair == 0 ? 0 : moveEnds[2 * pair - 1]);
                crossedChildren(current[pairParents[2 * pair]].setup,
                                current[pairParents[2 * pair + 1]].setup, passedAll + pair * words,
                                next[k].setup, next[k + 1].setup);
                applyMoves(next[k].setup.data(), movesBegin, moves + moveEnds[2 * pair]);
                applyMoves(next[k + 1].setup.data(), moves + moveEnds[2 * pair], moves + moveEnds[2 * pair + 1]);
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
    // Children of parents that hold the Inventory's probes hold them too
    // (search-speed.md, V1); the elite copies are checked.
    state.nextValid.assign(used - eliteSize, 1);
    for (std::size_t k = used - eliteSize; k < used; ++k) state.nextValid.push_back(isValid(next[k].setup));

    rankPopulation(next, state.best, state.worst, state.bestSoFar);
    ++state.counter;
    std::swap(current, next);
    std::swap(state.valid, state.nextValid);
}

void geneticSearch() {
    geneticSearch(SearchStart{});
}

void geneticSearch(const SearchStart& start) {
    const SearchClock clock = startSearchClock();
    GeneticState state;
    state.start = start;
    startGeneticSearch(state);
    while (state.counter < Settings.iterations) {
        if (searchShouldStop(clock)) break;
        geneticGeneration(state);
    }
    report(state.bestSoFar, state.current, state.start);
}
