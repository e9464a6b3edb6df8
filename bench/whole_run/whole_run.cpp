// A whole default hill climbing on the example map, timed in one process in
// its straightforward form (std::mt19937 and the site-by-site evaluation) and
// as the program runs it on one and on more threads, all from one seed: each
// must end with the same best setup. Not part of the test run (the
// straightforward form takes over a minute); see docs/benchmarks.md.
//
//   orevane_whole_run [-q] [seed [threads ...]]     default: seed 1, threads 1 2
//
// -q skips the straightforward form (no ratios, no comparison).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "gamedata/gamedata.h"
#include "optimize/optimize.h"
#include "reference.h"
#include "yield/yield.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Outcome {
    Candidate best;
    double seconds = 0.0;
};

Outcome straightforwardRun(std::uint32_t seed) {
    std::seed_seq seeds{seed};
    std::mt19937 engine(seeds);
    const Clock::time_point start = Clock::now();
    straightforward::HillClimbPopulation population;
    straightforward::fillRandom(engine, population.current, Settings.populationSize);
    while (population.counter < Settings.iterations) straightforward::hillClimbIteration(engine, population);
    return Outcome{population.bestSoFar, secondsSince(start)};
}

// The loop of hillClimb, without its report.
Outcome programRun(std::uint32_t seed, std::uint32_t threads) {
    std::seed_seq seeds{seed};
    Rng.seed(seeds);
    Settings.jobs = threads;
    const Clock::time_point start = Clock::now();
    HillClimbState state;
    startHillClimb(state);
    while (state.counter < Settings.iterations) hillClimbIteration(state);
    return Outcome{state.bestSoFar, secondsSince(start)};
}

bool loadExample() {
    const std::string dir = OREVANE_DATA_DIR;
    std::ifstream sites(dir + "/sites.txt"), dot(dir + "/mira.dot");
    if (!sites || !dot) return false;
    loadSites(sites, &dot);
    loadInventory(dir + "/inventory.txt");
    return !SiteMap.empty();
}

}  // namespace

int main(int argc, char** argv) {
    // The defaults of a run with no options.
    char program[] = "orevane";
    char* none[] = {program, nullptr};
    parseOptions(1, none);
    if (!loadExample()) {
        std::fprintf(stderr, "the example map in %s could not be read\n", OREVANE_DATA_DIR);
        return 1;
    }
    const bool quick = argc > 1 && std::string(argv[1]) == "-q";
    if (quick) {
        --argc;
        ++argv;
    }
    const std::uint32_t seed = argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1u;
    std::vector<std::uint32_t> threads;
    for (int i = 2; i < argc; ++i) threads.push_back(static_cast<std::uint32_t>(std::strtoul(argv[i], nullptr, 10)));
    if (threads.empty()) threads = {1, 2};

    std::ostringstream discarded;
    std::streambuf* log = std::clog.rdbuf(discarded.rdbuf());
    const Outcome slow = quick ? Outcome{} : straightforwardRun(seed);
    discarded.str("");
    std::vector<Outcome> fast;
    for (std::uint32_t n : threads) {
        fast.push_back(programRun(seed, n));
        discarded.str("");
    }
    std::clog.rdbuf(log);

    std::printf("default hill climbing on the example map, seed %u (%u iterations, population %u)\n", seed,
                Settings.iterations, Settings.populationSize);
    std::printf("%-24s %10.2f s  best %s\n", "straightforward", slow.seconds, formatScore(slow.best.score).c_str());
    bool same = true;
    for (std::size_t k = 0; k < threads.size(); ++k) {
        const bool sameBest =
            quick || (fast[k].best.score == slow.best.score && fast[k].best.setup == slow.best.setup);
        same = same && sameBest;
        const std::string label = "program, " + std::to_string(threads[k]) + " thread" + (threads[k] == 1 ? "" : "s");
        std::printf("%-24s %10.2f s  best %s  %.1fx  same best setup: %s\n", label.c_str(), fast[k].seconds,
                    formatScore(fast[k].best.score).c_str(), slow.seconds / fast[k].seconds, sameBest ? "yes" : "NO");
    }
    return same ? 0 : 2;
}
