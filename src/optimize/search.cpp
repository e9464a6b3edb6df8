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

// Higher score first; the order of equal scores is left to std::sort.
bool higherScore(const Candidate& a, const Candidate& b) {
    return rankOf(a.score) > rankOf(b.score);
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

void hillClimb() {
    const std::uint32_t populationSize = Settings.populationSize;
    const std::uint32_t iterations = Settings.iterations;
    const double rate = Settings.mutationRate;

    std::vector<Candidate> current;
    std::vector<Candidate> next;
    current.reserve(populationSize);
    fillRandom(current, populationSize);

    Candidate bestSoFar;
    float best = 0.0f;
    float worst = 0.0f;
    std::uint32_t counter = 0;
    while (counter < iterations) {
        if (stopRequested.load()) break;
        ++counter;
        std::clog << "iteration: " << counter << "/" << iterations << " best: " << formatScore(best)
                  << " worst: " << formatScore(worst) << " population: " << current.size() << std::endl;

        // Children that differ from their parent on some site, then the parents.
        next.clear();
        for (const Candidate& parent : current) {
            for (std::uint32_t k = 0; k < Settings.offsprings; ++k) {
                Setup child = parent.setup;
                mutate(child, rate);
                if (sameSetup(child, parent.setup)) continue;
                const float value = score(child);
                next.push_back(Candidate{value, std::move(child)});
            }
        }
        next.insert(next.end(), current.begin(), current.end());

        std::sort(next.begin(), next.end(), higherScore);
        // Drop Candidates equal to the one kept just before them.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < next.size(); ++i) {
            if (kept > 0 && next[i].score == next[kept - 1].score &&
                sameSetup(next[i].setup, next[kept - 1].setup))
                continue;
            if (i != kept) next[kept] = std::move(next[i]);
            ++kept;
        }
        next.erase(next.begin() + std::min<std::size_t>(kept, populationSize), next.end());

        // bestSoFar takes the greatest before a re-seeding can drop it.
        rankPopulation(next, best, worst, bestSoFar);

        // A converged population keeps its ten best and is refilled at random.
        if (static_cast<double>(worst) * 1.0005 > static_cast<double>(best)) {
            std::clog << "re-seeding" << std::endl;
            if (next.size() > 10) next.erase(next.begin() + 10, next.end());
            fillRandom(next, populationSize);
        }
        std::swap(current, next);
    }
    if (stopRequested.load()) std::clog << std::endl;
    report(bestSoFar, current);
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

void geneticSearch() {
    const std::uint32_t populationSize = Settings.populationSize;
    const std::uint32_t iterations = Settings.iterations;
    const double rate = Settings.mutationRate;

    std::vector<Candidate> current;
    std::vector<Candidate> next;
    current.reserve(populationSize);
    fillRandom(current, populationSize);

    Candidate bestSoFar;
    const std::uint32_t elite = eliteCount(Settings.eliteRatio, populationSize);
    float best = 0.0f;
    float worst = 0.0f;
    for (std::uint32_t counter = 0; counter < iterations; ++counter) {
        if (stopRequested.load()) break;
        std::clog << "iteration " << counter << " best: " << formatScore(best)
                  << " worst: " << formatScore(worst) << " population: " << current.size() << std::endl;

        // Pairs of children while another pair fits beside the elite.
        next.clear();
        while (!current.empty() && std::uint64_t{next.size()} + elite + 1 < populationSize) {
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
        const std::size_t eliteSize = std::min<std::size_t>(elite, current.size());
        auto greater = [](const Candidate& a, const Candidate& b) { return b < a; };
        std::partial_sort(current.begin(), current.begin() + eliteSize, current.end(), greater);
        next.insert(next.end(), current.begin(), current.begin() + eliteSize);

        rankPopulation(next, best, worst, bestSoFar);
        std::swap(current, next);
    }
    report(bestSoFar, current);
}
