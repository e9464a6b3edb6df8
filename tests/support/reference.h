// The straightforward forms of the search's steps, over any engine with the
// outputs of std::mt19937: the draws, the mutation, the crossover, the score
// from the site operations, the ranking of a population, one hill-climbing
// iteration and one genetic generation over whole Candidates. The tests check
// the fast forms against these, and the benchmarks time them beside them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <utility>
#include <vector>

#include "gamedata/gamedata.h"
#include "optimize/optimize.h"
#include "yield/yield.h"

namespace straightforward {

// Both ends are included and a must not exceed b. The engine's outputs fall into equal runs of
// scale values, one run per result, and outputs past the last whole run are drawn again. For 0 to
// 9, scale is 429496729 and limit 4294967290, so the six highest outputs are rejected.
template <class Engine>
std::int32_t uniformInt(Engine& engine, std::int32_t a, std::int32_t b) {
    std::uint32_t span = static_cast<std::uint32_t>(b) - static_cast<std::uint32_t>(a);
    // The full 32-bit range would make buckets wrap to 0 and the division below fail, so one raw
    // output serves as the offset.
    if (span == 0xffffffffu) return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + engine());
    std::uint32_t buckets = span + 1;
    std::uint32_t scale = 0xffffffffu / buckets;
    std::uint32_t limit = buckets * scale;
    std::uint32_t x;
    // A range of one value still takes at least one output, so callers advance the engine even
    // when there is nothing to choose.
    do x = engine();
    while (x >= limit);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + x / scale);
}

template <class Engine>
std::uint64_t unitReal(Engine& engine) {
    // Separate statements fix which output becomes the low half; inside one expression the order
    // of the two calls would be unspecified.
    std::uint64_t lo = engine();
    std::uint64_t hi = engine();
    return lo + (hi << 32);
}

// rate > N / 2^64, compared exactly (a long double holds every 64-bit N).
inline bool rateExceeds(double rate, std::uint64_t unit) {
    // Scaling by a power of two changes only the exponent. A rate of 0 never passes and a rate of
    // 1 always does, since the largest unit is 2^64 - 1.
    return static_cast<long double>(rate) * 18446744073709551616.0L > static_cast<long double>(unit);
}

// Each position but the last costs two outputs whether or not it is hit, and a hit draws its
// partner at once, so the draws interleave. Only swaps are made, so the setup keeps the same
// probes in another order.
template <class Engine>
void mutate(Engine& engine, Setup& s, double rate) {
    const std::size_t n = s.size();
    if (n < 2) return;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        std::uint64_t u = unitReal(engine);
        if (rateExceeds(rate, u)) {
            std::int32_t j =
                uniformInt(engine, static_cast<std::int32_t>(i), static_cast<std::int32_t>(n - 1));
            // j may equal i, or both sites may hold the same probe, so a hit can leave the setup
            // as it was.
            std::swap(s[i], s[static_cast<std::size_t>(j)]);
        }
    }
}

template <class Engine>
void shuffle(Engine& engine, Setup& s) {
    for (std::size_t i = 1; i < s.size(); ++i) {
        std::int32_t j = uniformInt(engine, 0, static_cast<std::int32_t>(i));
        std::swap(s[i], s[static_cast<std::size_t>(j)]);
    }
}

inline float score(const Setup& setup) {
    return weighTotals(computeTotalsReference(setup));
}

}  // namespace straightforward

namespace straightforward {

// NaN compares false with everything, which would break the strict ordering std::sort requires;
// ranked as minus infinity it sorts last.
inline float rankOf(float score) {
    return std::isnan(score) ? -std::numeric_limits<float>::infinity() : score;
}

// The hill climbing's populations as the straightforward loop holds them.
struct HillClimbPopulation {
    std::vector<Candidate> current, next;
    Candidate bestSoFar;
    float best = 0.0f, worst = 0.0f;
    std::uint32_t counter = 0;
};

// An empty population zeroes best and worst but leaves bestSoFar alone. On a tie bestSoFar keeps
// the earlier candidate, because only a strictly greater score replaces it.
inline void rankPopulation(const std::vector<Candidate>& population, float& best, float& worst,
                           Candidate& bestSoFar) {
    if (population.empty()) {
        best = worst = 0.0f;
        return;
    }
    const auto [least, greatest] = std::minmax_element(population.begin(), population.end());
    best = greatest->score;
    worst = least->score;
    if (greatest->score > bestSoFar.score) bestSoFar = *greatest;
}

// Tops the population up to size and keeps what is already there; a population that is large
// enough draws nothing.
template <class Engine>
void fillRandom(Engine& engine, std::vector<Candidate>& population, std::size_t size) {
    while (population.size() < size) {
        Setup setup = Inventory;
        shuffle(engine, setup);
        const float value = score(setup);
        population.push_back(Candidate{value, std::move(setup)});
    }
}

// One iteration, as the search first did it: copied children, a sort of whole
// Candidates, copies of the parents.
template <class Engine>
void hillClimbIteration(Engine& engine, HillClimbPopulation& p) {
    const std::uint32_t populationSize = Settings.populationSize;
    const double rate = Settings.mutationRate;
    ++p.counter;
    std::clog << "iteration: " << p.counter << "/" << Settings.iterations << " best: " << formatScore(p.best)
              << " worst: " << formatScore(p.worst) << " population: " << p.current.size() << std::endl;
    p.next.clear();
    for (const Candidate& parent : p.current) {
        for (std::uint32_t k = 0; k < Settings.offsprings; ++k) {
            Setup child = parent.setup;
            mutate(engine, child, rate);
            // An unchanged child would only repeat its parent, which joins the list below, so it
            // is dropped before the cost of scoring.
            if (sameSetup(child, parent.setup)) continue;
            const float value = score(child);
            p.next.push_back(Candidate{value, std::move(child)});
        }
    }
    p.next.insert(p.next.end(), p.current.begin(), p.current.end());
    std::sort(p.next.begin(), p.next.end(),
              [](const Candidate& a, const Candidate& b) { return rankOf(a.score) > rankOf(b.score); });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < p.next.size(); ++i) {
        // Sorting brings equal scores together, so each candidate is compared with the last kept
        // one only. Two equal setups separated by a different setup of the same score both stay.
        if (kept > 0 && p.next[i].score == p.next[kept - 1].score &&
            sameSetup(p.next[i].setup, p.next[kept - 1].setup))
            continue;
        if (i != kept) p.next[kept] = std::move(p.next[i]);
        ++kept;
    }
    p.next.erase(p.next.begin() + std::min<std::size_t>(kept, populationSize), p.next.end());
    rankPopulation(p.next, p.best, p.worst, p.bestSoFar);
    // The population has converged when its worst, scaled up by the ratio, passes its best. With a
    // ratio of 1.5, for example, 80 and 100 would re-seed (120 > 100) and 60 and 100 would not.
    if (static_cast<double>(p.worst) * ConvergedRatio > static_cast<double>(p.best)) {
        std::clog << "re-seeding" << std::endl;
        // The list is sorted best first, so cutting the tail keeps the strongest. The random
        // setups added next were not ranked above; they count towards best, worst and bestSoFar
        // from the next iteration.
        if (p.next.size() > KeptOnReseed) p.next.erase(p.next.begin() + KeptOnReseed, p.next.end());
        fillRandom(engine, p.next, populationSize);
    }
    std::swap(p.current, p.next);
}

// Contestants are drawn with replacement and the earliest drawn wins a tie. The population must
// not be empty, and the returned reference lasts only while the vector is unchanged.
template <class Engine>
const Candidate& tournamentSelect(Engine& engine, const std::vector<Candidate>& population,
                                  std::uint32_t contestants) {
    const std::int32_t last = static_cast<std::int32_t>(population.size() - 1);
    std::int32_t winner = uniformInt(engine, 0, last);
    for (std::uint32_t k = 1; k < contestants; ++k) {
        const std::int32_t i = uniformInt(engine, 0, last);
        if (rankOf(population[i].score) > rankOf(population[winner].score)) winner = i;
    }
    return population[winner];
}

// Follows a cycle from a random start: first takes mom's probes along it and second dad's, and
// elsewhere the roles are exchanged. With mom 1 2 3 4, dad 2 1 4 3 and start 0, the cycle covers
// positions 0 and 1, giving 1 2 4 3 and 2 1 3 4. The parents are taken by value because the walk
// overwrites them.
template <class Engine>
std::pair<Setup, Setup> crossover(Engine& engine, Setup mom, Setup dad) {
    const std::size_t n = mom.size();
    if (n == 0) return {Setup(), Setup()};
    Setup first(n, Invalid), second(n, Invalid);
    const std::uint32_t start =
        static_cast<std::uint32_t>(uniformInt(engine, 0, static_cast<std::int32_t>(n - 1)));
    std::uint32_t p = start;
    for (;;) {
        const ProbeType momData = mom[p];
        first[p] = momData;
        second[p] = dad[p];
        // Clearing a visited position keeps the walk from choosing it again; the start stays so
        // that the cycle can close there.
        if (p != start) mom[p] = dad[p] = Invalid;
        // Both parents must hold the same probes in the same numbers, or there might be no
        // position left to continue from.
        const std::vector<std::uint32_t> candidates = positionsOf(dad, momData);
        p = candidates[uniformInt(engine, 0, static_cast<std::int32_t>(candidates.size() - 1))];
        if (p == start) break;
    }
    for (std::size_t i = 0; i < n; ++i) {
        // Invalid marks positions the walk did not reach, so no parent may contain it.
        if (first[i] != Invalid) continue;
        first[i] = dad[i];
        second[i] = mom[i];
    }
    return {std::move(first), std::move(second)};
}

// One generation, as the search first did it.
template <class Engine>
void geneticGeneration(Engine& engine, GeneticState& g) {
    const std::uint32_t populationSize = Settings.populationSize;
    const double rate = Settings.mutationRate;
    std::clog << "iteration " << g.counter << " best: " << formatScore(g.best)
              << " worst: " << formatScore(g.worst) << " population: " << g.current.size() << std::endl;
    g.next.clear();
    // Children come in pairs, so the loop needs room for two beside the elite. With a population
    // of 10, an elite of 2 gives 8 children, while an elite of 3 gives 6 and a total of 9.
    while (!g.current.empty() && std::uint64_t{g.next.size()} + g.elite + 1 < populationSize) {
        const Setup& mom = tournamentSelect(engine, g.current, Settings.tournamentSize).setup;
        const Setup& dad = tournamentSelect(engine, g.current, Settings.tournamentSize).setup;
        if (!isValid(mom) || !isValid(dad)) std::abort();
        auto [firstChild, secondChild] = crossover(engine, mom, dad);
        mutate(engine, firstChild, rate);
        mutate(engine, secondChild, rate);
        const float firstScore = score(firstChild);
        g.next.push_back(Candidate{firstScore, std::move(firstChild)});
        const float secondScore = score(secondChild);
        g.next.push_back(Candidate{secondScore, std::move(secondChild)});
    }
    const std::size_t eliteSize = std::min<std::size_t>(g.elite, g.current.size());
    // Only the elite needs ordering. Reordering current does no harm here, as the parents'
    // references are no longer in use.
    std::partial_sort(g.current.begin(), g.current.begin() + eliteSize, g.current.end(),
                      [](const Candidate& a, const Candidate& b) { return b < a; });
    g.next.insert(g.next.end(), g.current.begin(), g.current.begin() + eliteSize);
    rankPopulation(g.next, g.best, g.worst, g.bestSoFar);
    ++g.counter;
    std::swap(g.current, g.next);
}

}  // namespace straightforward
