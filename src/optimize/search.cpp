// The two searches over setups of the Inventory: hill climbing and the genetic
// algorithm, with the Candidate order and the tournament they use.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "optimize/optimize.h"

namespace {
// A score as the orderings see it: a score that is not a number ranks with
// minus infinity, so every sort and selection gets a consistent order even
// from weights that turn a total into NaN.
float rankOf(float score) {
    return std::isnan(score) ? -std::numeric_limits<float>::infinity() : score;
}

// A population of `size` fresh random setups with their scores.
void fillRandom(std::vector<Candidate>& population, std::size_t size) {
    while (population.size() < size) {
        Setup setup = randomSetup();
        const float value = score(setup);
        population.push_back(Candidate{value, std::move(setup)});
    }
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

// A free slot, taking a new one from the store when none is free.
std::uint32_t takeSlot(HillClimbState& state) {
    if (state.freeSlots.empty()) {
        const std::uint32_t slot =
            static_cast<std::uint32_t>(state.store.size() / std::max<std::size_t>(state.length, 1));
        state.store.resize(state.store.size() + state.length);
        return slot;
    }
    const std::uint32_t slot = state.freeSlots.back();
    state.freeSlots.pop_back();
    return slot;
}

// Score of the setup in a slot. An inventory shorter than the map leaves
// sites without an entry: such setups take the checked evaluation, which
// reads the missing sites as basic probes.
float scoreSlot(const HillClimbState& state, const ProbeType* setup) {
    if (state.length < SiteMap.size()) return score(Setup(setup, setup + state.length));
    return weighTotals(computeTotalsPrepared(setup));
}

// Appends fresh random setups with their scores until `population` holds `size`.
void fillRandom(HillClimbState& state, std::vector<ScoredSlot>& population, std::size_t size) {
    while (population.size() < size) {
        const std::uint32_t slot = takeSlot(state);
        ProbeType* setup = slotSetup(state, slot);
        std::copy(Inventory.begin(), Inventory.end(), setup);
        shuffle(setup, state.length);
        population.push_back(ScoredSlot{scoreSlot(state, setup), slot});
    }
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
    state.store.clear();
    state.store.reserve(static_cast<std::size_t>(populationSize) * (Settings.offsprings + 1) * state.length);
    state.freeSlots.clear();
    state.current.clear();
    state.next.clear();
    state.current.reserve(populationSize);
    state.next.reserve(static_cast<std::size_t>(populationSize) * (Settings.offsprings + 1));
    state.bestSoFar = Candidate{};
    state.best = state.worst = 0.0f;
    state.counter = 0;
    fillRandom(state, state.current, populationSize);
}

void hillClimbIteration(HillClimbState& state) {
    const std::uint32_t populationSize = Settings.populationSize;
    const double rate = Settings.mutationRate;
    const std::size_t length = state.length;
    // Positions compared for sameness: the sites (a short setup's missing
    // sites are basic in both).
    const std::size_t sites = std::min(SiteMap.size(), length);
    ++state.counter;
    std::clog << "iteration: " << state.counter << "/" << Settings.iterations
              << " best: " << formatScore(state.best) << " worst: " << formatScore(state.worst)
              << " population: " << state.current.size() << std::endl;

    // Children that differ from their parent on some site, then the parents.
    std::vector<ScoredSlot>& next = state.next;
    next.clear();
    for (const ScoredSlot& parent : state.current) {
        for (std::uint32_t k = 0; k < Settings.offsprings; ++k) {
            const std::uint32_t slot = takeSlot(state);
            ProbeType* child = slotSetup(state, slot);
            const ProbeType* parentSetup = slotSetup(state, parent.slot);
            std::copy(parentSetup, parentSetup + length, child);
            mutate(child, length, rate);
            if (std::equal(child, child + sites, parentSetup)) {
                state.freeSlots.push_back(slot);
                continue;
            }
            next.push_back(ScoredSlot{scoreSlot(state, child), slot});
        }
    }
    // The parents move over: the current population is rebuilt below.
    next.insert(next.end(), state.current.begin(), state.current.end());
    state.current.clear();

    // Sorting the members by score alone makes the same comparisons, and so
    // the same moves, as sorting the Candidates themselves.
    std::sort(next.begin(), next.end(),
              [](const ScoredSlot& a, const ScoredSlot& b) { return rankOf(a.score) > rankOf(b.score); });
    // Drop members equal to the one kept just before them.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < next.size(); ++i) {
        if (kept > 0 && next[i].score == next[kept - 1].score &&
            std::equal(slotSetup(state, next[i].slot), slotSetup(state, next[i].slot) + sites,
                       slotSetup(state, next[kept - 1].slot))) {
            state.freeSlots.push_back(next[i].slot);
            continue;
        }
        next[kept++] = next[i];
    }
    for (std::size_t i = std::min<std::size_t>(kept, populationSize); i < kept; ++i)
        state.freeSlots.push_back(next[i].slot);
    next.resize(std::min<std::size_t>(kept, populationSize));

    // bestSoFar takes the greatest before a re-seeding can drop it.
    if (next.empty()) {
        state.best = state.worst = 0.0f;
    } else {
        const auto [least, greatest] = std::minmax_element(next.begin(), next.end(), MemberLess{&state});
        state.best = greatest->score;
        state.worst = least->score;
        if (greatest->score > state.bestSoFar.score) state.bestSoFar = candidateOf(state, *greatest);
    }

    // A converged population keeps its ten best and is refilled at random.
    if (static_cast<double>(state.worst) * 1.0005 > static_cast<double>(state.best)) {
        std::clog << "re-seeding" << std::endl;
        for (std::size_t i = 10; i < next.size(); ++i) state.freeSlots.push_back(next[i].slot);
        if (next.size() > 10) next.resize(10);
        fillRandom(state, next, populationSize);
    }
    std::swap(state.current, state.next);
}

void hillClimb() {
    HillClimbState state;
    startHillClimb(state);
    while (state.counter < Settings.iterations) {
        if (stopRequested.load()) break;
        hillClimbIteration(state);
    }
    if (stopRequested.load()) std::clog << std::endl;
    std::vector<Candidate> population;
    if (state.bestSoFar.setup.empty() && !state.current.empty())
        population.push_back(candidateOf(
            state, *std::max_element(state.current.begin(), state.current.end(), MemberLess{&state})));
    report(state.bestSoFar, population);
}

const Candidate& tournamentSelect(const std::vector<Candidate>& population, std::uint32_t contestants) {
    if (population.empty()) throw std::logic_error("tournament over an empty population");
    const std::int32_t last = static_cast<std::int32_t>(population.size() - 1);
    std::int32_t winner = uniformInt(0, last);
    for (std::uint32_t k = 1; k < contestants; ++k) {
        const std::int32_t i = uniformInt(0, last);
        if (rankOf(population[i].score) > rankOf(population[winner].score)) winner = i;
    }
    return population[winner];
}

void startGeneticSearch(GeneticState& state) {
    const std::uint32_t populationSize = Settings.populationSize;
    if (!yieldMapCurrent()) prepareYieldMap();
    state.current.clear();
    state.next.clear();
    state.current.reserve(populationSize);
    state.next.reserve(populationSize);
    fillRandom(state.current, populationSize);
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

    // Pairs of children while another pair fits beside the elite.
    next.clear();
    while (!current.empty() && std::uint64_t{next.size()} + state.elite + 1 < populationSize) {
        const Setup& mom = tournamentSelect(current, Settings.tournamentSize).setup;
        const Setup& dad = tournamentSelect(current, Settings.tournamentSize).setup;
        assert(isValid(mom));
        assert(isValid(dad));
        auto [firstChild, secondChild] = crossover(mom, dad);
        mutate(firstChild, rate);
        mutate(secondChild, rate);
        const float firstScore = score(firstChild);
        next.push_back(Candidate{firstScore, std::move(firstChild)});
        const float secondScore = score(secondChild);
        next.push_back(Candidate{secondScore, std::move(secondChild)});
    }

    // The elite: copies of the greatest Candidates, greatest first.
    const std::size_t eliteSize = std::min<std::size_t>(state.elite, current.size());
    auto greater = [](const Candidate& a, const Candidate& b) { return b < a; };
    std::partial_sort(current.begin(), current.begin() + eliteSize, current.end(), greater);
    next.insert(next.end(), current.begin(), current.begin() + eliteSize);

    rankPopulation(next, state.best, state.worst, state.bestSoFar);
    ++state.counter;
    std::swap(current, next);
}

void geneticSearch() {
    GeneticState state;
    startGeneticSearch(state);
    while (state.counter < Settings.iterations) {
        if (stopRequested.load()) break;
        geneticGeneration(state);
    }
    report(state.bestSoFar, state.current);
}
