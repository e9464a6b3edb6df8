// Benchmarks on inputs far larger than the example: loading a map of 256 000
// sites and 384 000 links, and the genetic crossover and generation on an
// inventory of 100 000 probes. Each puts back the example map, inventory and
// settings that the other benchmarks use.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gamedata/gamedata.h"
#include "kept_data.h"
#include "optimize/optimize.h"
#include "yield/yield.h"

namespace {

constexpr int LargeMapSites = 256000;
constexpr int LargeMapLinks = 384000;
constexpr std::size_t LargeInventory = 100000;

// "sites.txt" and "mira.dot" of a map with numbers in a shuffled order and
// links mostly between sites close in the table, some across it.
struct MapFiles {
    std::string sites, dot;
};
const MapFiles& largeMapFiles() {
    static const MapFiles files = [] {
        std::mt19937 random(24);
        std::vector<int> numbers(LargeMapSites);
        for (int i = 0; i < LargeMapSites; ++i) numbers[i] = i + 1;
        std::shuffle(numbers.begin(), numbers.end(), random);
        const char* productions[] = {"A", "B", "C"};
        const char* revenues[] = {"S", "A", "B", "C", "D", "E", "F"};
        MapFiles made;
        for (int number : numbers)
            made.sites += std::to_string(number) + "," + productions[random() % 3] + "," +
                          revenues[random() % 7] + ",x," + std::to_string(random() % 3) + "\n";
        made.dot = "graph {\n";
        for (int l = 0; l < LargeMapLinks; ++l) {
            const int a = static_cast<int>(random() % LargeMapSites);
            const int b = random() % 5 == 0 ? static_cast<int>(random() % LargeMapSites)
                                            : (a + 1 + static_cast<int>(random() % 20)) % LargeMapSites;
            made.dot += std::to_string(numbers[a]) + " -- " + std::to_string(numbers[b]) + ";\n";
        }
        made.dot += "}\n";
        return made;
    }();
    return files;
}

void LoadLargeMap(benchmark::State& state) {
    const MapFiles& files = largeMapFiles();
    KeptData kept;
    for (auto _ : state) {
        std::istringstream sites(files.sites), dot(files.dot);
        loadSites(sites, &dot);
        benchmark::DoNotOptimize(SiteMap.data());
    }
    state.counters["sites"] = static_cast<double>(SiteMap.size());
}

// An inventory of 100 000 probes of `kinds` kinds in equal shares (one kind:
// all M1).
void useLargeInventory(int kinds) {
    Inventory.resize(LargeInventory);
    for (std::size_t i = 0; i < LargeInventory; ++i)
        Inventory[i] = kinds == 1 ? 1 : static_cast<ProbeType>(i % kinds);
}

// Crossovers of two parents of 100 000 probes of `kinds` kinds.
void crossLargeParents(benchmark::State& state, int kinds) {
    KeptData kept;
    useLargeInventory(kinds);
    Rng.seed(24u);
    const Setup mom = randomSetup(), dad = randomSetup();
    Setup first, second;
    CrossoverScratch scratch;
    for (auto _ : state) {
        crossover(mom, dad, first, second, scratch);
        benchmark::DoNotOptimize(first.data());
    }
}

void CrossoverLargeInventory(benchmark::State& state) {
    crossLargeParents(state, static_cast<int>(state.range(0)));
}

// The same with 21 kinds on each way of selecting (SelectPath 0 .. 3; one
// this processor lacks falls back to a narrower one).
void CrossoverLargeInventoryBySelect(benchmark::State& state) {
    const SelectPath path = useSelectPath(static_cast<SelectPath>(state.range(0)));
    crossLargeParents(state, 21);
    useSelectPath(SelectPath::Avx512);
    state.counters["path"] = static_cast<double>(path);
}

// One generation at population 2000 on the example map, on state.range(1)
// threads, after a first one that has given the next population its storage:
// how long a Ctrl-C waits at most. The two populations hold 1.6 GB.
void GeneticLargeInventory(benchmark::State& state) {
    KeptData kept;
    useLargeInventory(static_cast<int>(state.range(0)));
    Settings.populationSize = 2000;
    Settings.jobs = static_cast<std::uint32_t>(state.range(1));
    prepareYieldMap();
    Rng.seed(24u);
    GeneticState genetic;
    startGeneticSearch(genetic);
    geneticGeneration(genetic);
    for (auto _ : state) geneticGeneration(genetic);
}

BENCHMARK(LoadLargeMap)->Unit(benchmark::kMillisecond);
BENCHMARK(CrossoverLargeInventory)->Arg(1)->Arg(21)->Unit(benchmark::kMillisecond);
BENCHMARK(CrossoverLargeInventoryBySelect)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(GeneticLargeInventory)->Args({1, 1})->Args({21, 1})->Args({21, 2})->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
