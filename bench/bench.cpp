// Benchmarks of the fast evaluation, engine and search steps, each beside its
// straightforward form, on the example map (or a generated map of 100 sites
// when the example data is empty). Ends with a table of the speed ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "gamedata/gamedata.h"
#include "kept_data.h"
#include "optimize/optimize.h"
#include "randommap.h"
#include "optimize/workers.h"
#include "reference.h"
#include "testmap.h"
#include "yield/yield.h"

namespace {

using Clock = std::chrono::steady_clock;

// Nanoseconds per iteration of the fastest run of each benchmark, by name.
std::map<std::string, double> nanosPerIteration;

// The pairs of the summary: what is measured, straightforward and fast names.
struct Pair {
    const char* what;
    const char* straightforward;
    const char* fast;
};
const Pair Pairs[] = {
    {"engine output", "EngineStd", "EngineOurs"},
    {"score from scratch", "ScoreStraightforward", "ScoreFast"},
    {"one child", "ChildStraightforward", "ChildFast"},
    {"hill-climbing iteration", "HillClimbStraightforward", "HillClimbFast"},
    {"genetic generation", "GeneticStraightforward", "GeneticFast"},
    {"one swap move (tried, dropped)", "SwapStraightforward", "SwapIncremental"},
};

// Times the loop of a benchmark once more with the steady clock, so that the
// summary can divide two benchmarks' figures; the fast one of a pair also
// shows its ratio as the counter "speedup".
struct LoopTimer {
    benchmark::State& state;
    const char* name;
    Clock::time_point start = Clock::now();
    double measured = -1;  // nanoseconds timed by the benchmark itself, if it pauses
    ~LoopTimer() {
        double nanos =
            measured >= 0 ? measured : std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        double each = nanos / static_cast<double>(state.iterations());
        // Of repeated runs (--benchmark_repetitions) the fastest counts: on a
        // shared machine the slower ones measure the neighbours' load.
        const auto known = nanosPerIteration.find(name);
        if (known == nanosPerIteration.end() || each < known->second) nanosPerIteration[name] = each;
        for (const Pair& pair : Pairs)
            if (std::string(pair.fast) == name && nanosPerIteration.count(pair.straightforward))
                state.counters["speedup"] = nanosPerIteration[pair.straightforward] / each;
    }
};

std::string mapDescription;

bool fileHasContent(const std::string& name) {
    std::ifstream in(name);
    return in.peek() != std::ifstream::traits_type::eof();
}

// A map of 100 sites like the game's: mostly short links along the numbering,
// a few across, three per site on average.
void generateMap() {
    std::mt19937 random(100);
    std::vector<TestSite> sites(100);
    for (auto& site : sites) site = drawGameSite(random);
    makeMap(sites);
    for (int l = 0; l < 150; ++l) {
        int a = static_cast<int>(random() % 100);
        int b = random() % 5 == 0 ? static_cast<int>(random() % 100)
                                  : (a + 1 + static_cast<int>(random() % 4)) % 100;
        if (a == b) continue;
        SiteMap[a].neighbours.push_back(b);
        SiteMap[b].neighbours.push_back(a);
    }
    Inventory.clear();
    const std::pair<ProbeType, int> owned[] = {{10, 12}, {8, 8},  {5, 6},  {16, 6}, {14, 4},    {11, 3},
                                               {17, 4},  {18, 3}, {19, 4}, {20, 8}, {Basic, 50}};
    for (auto [type, count] : owned) Inventory.insert(Inventory.end(), count, type);
}

void loadData() {
    const std::string dir = OREVANE_DATA_DIR;
    if (fileHasContent(dir + "/sites.txt") && fileHasContent(dir + "/inventory.txt")) {
        std::ifstream sites(dir + "/sites.txt"), dot(dir + "/mira.dot");
        loadSites(sites, &dot);
        loadInventory(dir + "/inventory.txt");
        mapDescription = "the example map";
    } else {
        generateMap();
        mapDescription = "a generated map (the example data is empty)";
    }
    std::size_t links = 0;
    for (const Site& site : SiteMap) links += site.neighbours.size();
    mapDescription += ": " + std::to_string(SiteMap.size()) + " sites, " + std::to_string(links / 2) +
                      " links, " + std::to_string(Inventory.size()) + " probes";
    prepareYieldMap();
    prepareChildScoring(Inventory);
    Settings.productionWeight = 1.0f;
    Settings.revenueWeight = 10.0f;
    Settings.storageWeight = 1000.0f;
    Settings.iterations = 2000;
    Settings.offsprings = 4;
    Settings.mutationRate = 0.03125f;
    Settings.eliteRatio = 0.0078125f;
    Settings.populationSize = 2000;
    Settings.tournamentSize = 10;
    Settings.jobs = 1;  // the benchmarks of the search steps give their threads
}

// Random setups of the Inventory, the same for every benchmark.
const std::vector<Setup>& setupPool() {
    static std::vector<Setup> pool = [] {
        std::mt19937 engine(7);
        std::vector<Setup> setups(1024, Inventory);
        for (Setup& s : setups) straightforward::shuffle(engine, s);
        return setups;
    }();
    return pool;
}

// --- engine ---------------------------------------------------------------

constexpr int OutputsPerIteration = 1000;

template <class Engine>
void engineOutputs(benchmark::State& state, const char* name) {
    Engine engine(5489u);
    LoopTimer timer{state, name};
    for (auto _ : state) {
        std::uint32_t sum = 0;
        for (int i = 0; i < OutputsPerIteration; ++i) sum += engine();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * OutputsPerIteration);
}

void EngineStd(benchmark::State& state) {
    engineOutputs<std::mt19937>(state, "EngineStd");
}
void EngineOurs(benchmark::State& state) {
    engineOutputs<MersenneTwister>(state, "EngineOurs");
}

// --- score ----------------------------------------------------------------

void ScoreStraightforward(benchmark::State& state) {
    const auto& pool = setupPool();
    std::size_t k = 0;
    LoopTimer timer{state, "ScoreStraightforward"};
    for (auto _ : state) benchmark::DoNotOptimize(straightforward::score(pool[k++ % pool.size()]));
}

void ScoreFast(benchmark::State& state) {
    const auto& pool = setupPool();
    std::size_t k = 0;
    LoopTimer timer{state, "ScoreFast"};
    for (auto _ : state)
        benchmark::DoNotOptimize(weighTotals(computeTotalsPrepared(pool[k++ % pool.size()])));
}

// --- one child ------------------------------------------------------------

// As the hill climbing breeds them: Settings.offsprings children of one parent
// in a row, then the next parent.
std::size_t parentOfChild(std::size_t k, std::size_t parents) {
    return k / std::max<std::size_t>(Settings.offsprings, 1) % parents;
}

// The parents of both child benchmarks: the start population of the hill
// climbing (see starts() below), as setups and as the search holds them.
struct Starts;
Starts& starts();
const std::vector<Setup>& childParents();

void ChildStraightforward(benchmark::State& state) {
    const auto& pool = childParents();
    std::mt19937 engine(11);
    const double rate = Settings.mutationRate;
    std::size_t k = 0;
    LoopTimer timer{state, "ChildStraightforward"};
    for (auto _ : state) {
        const Setup& parent = pool[parentOfChild(k++, pool.size())];
        Setup child = parent;
        straightforward::mutate(engine, child, rate);
        if (!sameSetup(child, parent)) benchmark::DoNotOptimize(straightforward::score(child));
    }
}

HillClimbState& startedClimb();

// The hill climbing's own step, from the same parents in the slots of the
// store that startHillClimb built, each with what the search keeps beside it.
void ChildFast(benchmark::State& state) {
    HillClimbState climb = startedClimb();
    const std::size_t parents = climb.current.size();
    Rng.seed(11u);
    const double rate = Settings.mutationRate;
    std::size_t k = 0;
    ScoredTotals scored;
    LoopTimer timer{state, "ChildFast"};
    for (auto _ : state) {
        float childScore = 0.0f;
        const std::uint32_t parent = climb.current[parentOfChild(k, parents)].slot;
        if (k++ % std::max<std::size_t>(Settings.offsprings, 1) == 0) copyParent(climb, parent);
        if (breedChild(climb, parent, rate, scored, childScore)) benchmark::DoNotOptimize(childScore);
        undoChild(climb);
    }
}

// --- searches -------------------------------------------------------------

// The start populations of both searches, built once by the searches
// themselves from one seed, and the engine state after them.
struct Starts {
    HillClimbState hill;
    straightforward::HillClimbPopulation hillCandidates;
    RngEngine afterHill;
    GeneticState genetic;
    RngEngine afterGenetic;
    bool samePopulation = false;  // one iteration of each form gives the same population
    bool sameGeneration = false;
    // One iteration on ThreadedRun threads gives the population of one thread.
    bool sameThreaded = false;
    bool sameThreadedGeneration = false;
};

// The threads of the threaded runs of the search steps.
constexpr unsigned ThreadedRun = 2;

// Sends the log into a buffer for the benchmarks' lifetime.
std::ostringstream discardedLog;

std::vector<Candidate> candidatesOf(const HillClimbState& state, const std::vector<ScoredSlot>& members) {
    std::vector<Candidate> candidates;
    for (const ScoredSlot& m : members) {
        const ProbeType* setup = state.store.data() + static_cast<std::size_t>(m.slot) * state.length;
        candidates.push_back(Candidate{m.score, Setup(setup, setup + state.length)});
    }
    return candidates;
}

bool samePopulations(const std::vector<Candidate>& a, const std::vector<Candidate>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].score != b[i].score || a[i].setup != b[i].setup) return false;
    return true;
}

Starts& starts() {
    static Starts s = [] {
        Starts made;
        std::seed_seq seeds{1u, 2u, 3u};
        Rng.seed(seeds);
        startHillClimb(made.hill);
        made.afterHill = Rng;
        made.hillCandidates.current = candidatesOf(made.hill, made.hill.current);
        startGeneticSearch(made.genetic);
        made.afterGenetic = Rng;

        HillClimbState fast = made.hill;
        Rng = made.afterHill;
        hillClimbIteration(fast);
        straightforward::HillClimbPopulation slow = made.hillCandidates;
        std::mt19937 engine;
        std::stringstream state;
        state << made.afterHill;
        state >> engine;
        straightforward::hillClimbIteration(engine, slow);
        made.samePopulation = samePopulations(candidatesOf(fast, fast.current), slow.current) &&
                              fast.bestSoFar.score == slow.bestSoFar.score;

        GeneticState fastGenetic = made.genetic, slowGenetic = made.genetic;
        Rng = made.afterGenetic;
        geneticGeneration(fastGenetic);
        std::stringstream geneticState;
        geneticState << made.afterGenetic;
        geneticState >> engine;
        straightforward::geneticGeneration(engine, slowGenetic);
        made.sameGeneration = samePopulations(fastGenetic.current, slowGenetic.current);

        HillClimbState threaded = made.hill;
        threaded.threads = startScoringThreads(ThreadedRun);
        Rng = made.afterHill;
        hillClimbIteration(threaded);
        made.sameThreaded =
            samePopulations(candidatesOf(threaded, threaded.current), candidatesOf(fast, fast.current));
        GeneticState threadedGenetic = made.genetic;
        threadedGenetic.threads = startScoringThreads(ThreadedRun);
        Rng = made.afterGenetic;
        geneticGeneration(threadedGenetic);
        made.sameThreadedGeneration = samePopulations(threadedGenetic.current, fastGenetic.current);
        return made;
    }();
    return s;
}

HillClimbState& startedClimb() {
    return starts().hill;
}

const std::vector<Setup>& childParents() {
    static const std::vector<Setup> parents = [] {
        std::vector<Setup> setups;
        for (const Candidate& member : starts().hillCandidates.current) setups.push_back(member.setup);
        return setups;
    }();
    return parents;
}

// Times `step` alone in every benchmark iteration, after `restore` has put
// back the same starting population and engine state untimed.
template <typename Restore, typename Step>
void timeRestoredSteps(benchmark::State& state, const char* name, Restore restore, Step step) {
    LoopTimer timer{state, name};
    double measured = 0;
    for (auto _ : state) {
        state.PauseTiming();
        restore();
        state.ResumeTiming();
        auto begin = Clock::now();
        step();
        measured += std::chrono::duration<double, std::nano>(Clock::now() - begin).count();
    }
    timer.measured = measured;
}

// Puts the straightforward engine into the state of `state`, through their common text form.
void restoreEngine(std::mt19937& engine, const RngEngine& state) {
    std::stringstream text;
    text << state;
    text >> engine;
}

void HillClimbStraightforward(benchmark::State& state) {
    Starts& s = starts();
    std::mt19937 engine;
    straightforward::HillClimbPopulation population;
    timeRestoredSteps(
        state, "HillClimbStraightforward",
        [&] {
            population = s.hillCandidates;
            restoreEngine(engine, s.afterHill);
        },
        [&] { straightforward::hillClimbIteration(engine, population); });
}

// One iteration on state.range(0) threads.
void HillClimbFast(benchmark::State& state) {
    Starts& s = starts();
    const unsigned threads = static_cast<unsigned>(state.range(0));
    std::shared_ptr<ScoringThreads> scoring = startScoringThreads(threads);
    HillClimbState climb;
    timeRestoredSteps(
        state, threads == 1 ? "HillClimbFast" : "HillClimbFastThreaded",
        [&] {
            climb = s.hill;
            climb.threads = scoring;
            Rng = s.afterHill;
        },
        [&] { hillClimbIteration(climb); });
    state.counters["same_population"] = threads == 1 ? s.samePopulation : s.sameThreaded;
}

void GeneticStraightforward(benchmark::State& state) {
    Starts& s = starts();
    std::mt19937 engine;
    GeneticState generation;
    timeRestoredSteps(
        state, "GeneticStraightforward",
        [&] {
            generation = s.genetic;
            restoreEngine(engine, s.afterGenetic);
        },
        [&] { straightforward::geneticGeneration(engine, generation); });
}

void GeneticFast(benchmark::State& state) {
    Starts& s = starts();
    const unsigned threads = static_cast<unsigned>(state.range(0));
    std::shared_ptr<ScoringThreads> scoring = startScoringThreads(threads);
    GeneticState generation;
    timeRestoredSteps(
        state, threads == 1 ? "GeneticFast" : "GeneticFastThreaded",
        [&] {
            // The Candidates of `next` keep their setups' storage, as they do
            // from one generation to the next in a run.
            std::vector<Candidate> rooms = std::move(generation.next);
            generation = s.genetic;
            if (generation.next.empty()) generation.next = std::move(rooms);
            generation.threads = scoring;
            Rng = s.afterGenetic;
        },
        [&] { geneticGeneration(generation); });
    state.counters["same_population"] = threads == 1 ? s.sameGeneration : s.sameThreadedGeneration;
}

// --- maps of other sizes --------------------------------------------------

// Generated maps like the game's (regions of about 20 sites, 1.4 links a
// site) of these sizes, each with the example inventory's probes in
// proportion; the score and the hill-climbing iteration of both forms on
// each, and the share of children that the fast form scores in full.
const int MapSizes[] = {128, 129, 256, 300, 1000, 3000};

struct SizedMap {
    std::vector<Site> sites;
    Setup inventory;
    HillClimbState hill;
    straightforward::HillClimbPopulation hillCandidates;
    RngEngine afterHill;
    std::vector<Setup> pool;
    bool samePopulation = false;  // one iteration of each form gives the same population
};

std::map<int, SizedMap>& sizedMaps() {
    static std::map<int, SizedMap> made;
    return made;
}

// Makes the map of `sites` sites current (a KeptData puts the example back).
SizedMap& useSizedMap(int sites) {
    std::map<int, SizedMap>& made = sizedMaps();
    auto found = made.find(sites);
    const bool fresh = found == made.end();
    SizedMap& map = made[sites];
    if (fresh) {
        std::mt19937 random(static_cast<std::uint32_t>(sites));
        makeRegionMap(random, sites);
        map.sites = SiteMap;
        Setup scaled;
        for (ProbeType t = 0; t < ProbeKinds; ++t) {
            const auto count = std::count(Inventory.begin(), Inventory.end(), t);
            if (t != Basic)
                scaled.insert(scaled.end(), count * sites / static_cast<long>(Inventory.size()), t);
        }
        scaled.resize(static_cast<std::size_t>(sites), Basic);
        map.inventory = scaled;
    }
    SiteMap = map.sites;
    Inventory = map.inventory;
    prepareYieldMap();
    prepareChildScoring(Inventory);
    if (fresh) {
        std::mt19937 engine(7);
        map.pool.assign(64, Inventory);
        for (Setup& s : map.pool) straightforward::shuffle(engine, s);
        std::seed_seq seeds{1u, 2u, 3u};
        Rng.seed(seeds);
        startHillClimb(map.hill);
        map.afterHill = Rng;
        map.hillCandidates.current = candidatesOf(map.hill, map.hill.current);
        // One iteration of both forms ends with the same population.
        HillClimbState fast = map.hill;
        Rng = map.afterHill;
        hillClimbIteration(fast);
        straightforward::HillClimbPopulation slow = map.hillCandidates;
        std::mt19937 slowEngine;
        restoreEngine(slowEngine, map.afterHill);
        straightforward::hillClimbIteration(slowEngine, slow);
        map.samePopulation = samePopulations(candidatesOf(fast, fast.current), slow.current) &&
                             fast.bestSoFar.score == slow.bestSoFar.score;
    }
    return map;
}

std::string sizedName(const char* name, int sites) {
    return std::string(name) + "/" + std::to_string(sites);
}

void SizedScoreStraightforward(benchmark::State& state) {
    KeptData kept;
    const int sites = static_cast<int>(state.range(0));
    const SizedMap& map = useSizedMap(sites);
    const std::string name = sizedName("SizedScoreStraightforward", sites);
    std::size_t k = 0;
    LoopTimer timer{state, name.c_str()};
    for (auto _ : state) benchmark::DoNotOptimize(straightforward::score(map.pool[k++ % map.pool.size()]));
}

void SizedScoreFast(benchmark::State& state) {
    KeptData kept;
    const int sites = static_cast<int>(state.range(0));
    const SizedMap& map = useSizedMap(sites);
    const std::string name = sizedName("SizedScoreFast", sites);
    std::size_t k = 0;
    LoopTimer timer{state, name.c_str()};
    for (auto _ : state)
        benchmark::DoNotOptimize(weighTotals(computeTotalsPrepared(map.pool[k++ % map.pool.size()])));
}

void SizedHillClimbStraightforward(benchmark::State& state) {
    KeptData kept;
    const int sites = static_cast<int>(state.range(0));
    const SizedMap& map = useSizedMap(sites);
    const std::string name = sizedName("SizedHillClimbStraightforward", sites);
    std::mt19937 engine;
    straightforward::HillClimbPopulation population;
    timeRestoredSteps(
        state, name.c_str(),
        [&] {
            population = map.hillCandidates;
            restoreEngine(engine, map.afterHill);
        },
        [&] { straightforward::hillClimbIteration(engine, population); });
}

void SizedHillClimbFast(benchmark::State& state) {
    KeptData kept;
    const int sites = static_cast<int>(state.range(0));
    const SizedMap& map = useSizedMap(sites);
    const std::string name = sizedName("SizedHillClimbFast", sites);
    HillClimbState climb;
    timeRestoredSteps(
        state, name.c_str(),
        [&] {
            climb = map.hill;
            Rng = map.afterHill;
        },
        [&] { hillClimbIteration(climb); });
    state.counters["same_population"] = map.samePopulation;
}

// Children of the start population, bred as the hill climbing breeds them:
// the share of them that took the full evaluation.
void SizedChildFast(benchmark::State& state) {
    KeptData kept;
    const int sites = static_cast<int>(state.range(0));
    HillClimbState climb = useSizedMap(sites).hill;
    const std::size_t parents = climb.current.size();
    Rng.seed(11u);
    std::size_t k = 0, bred = 0, full = 0;
    ScoredTotals scored;
    for (auto _ : state) {
        float childScore = 0.0f;
        const std::uint32_t parent = climb.current[parentOfChild(k, parents)].slot;
        if (k++ % std::max<std::size_t>(Settings.offsprings, 1) == 0) copyParent(climb, parent);
        if (breedChild(climb, parent, Settings.mutationRate, scored, childScore)) {
            ++bred;
            full += climb.lastShareChanges < 0;
            benchmark::DoNotOptimize(childScore);
        }
        undoChild(climb);
    }
    state.counters["full_evaluations"] = bred > 0 ? static_cast<double>(full) / static_cast<double>(bred) : 0;
}

// --- one swap move of the annealing ----------------------------------------

// The same pairs of positions for both forms: a site and any position.
const std::vector<std::pair<std::int32_t, std::int32_t>>& swapPairs() {
    static std::vector<std::pair<std::int32_t, std::int32_t>> pairs = [] {
        std::mt19937 engine(13);
        std::vector<std::pair<std::int32_t, std::int32_t>> drawn(4096);
        for (auto& [a, b] : drawn) {
            a = static_cast<std::int32_t>(engine() % SiteMap.size());
            b = static_cast<std::int32_t>(engine() % Inventory.size());
        }
        return drawn;
    }();
    return pairs;
}

void SwapStraightforward(benchmark::State& state) {
    const auto& pairs = swapPairs();
    Setup setup = setupPool()[0];
    std::size_t k = 0;
    LoopTimer timer{state, "SwapStraightforward"};
    for (auto _ : state) {
        const auto [a, b] = pairs[k++ % pairs.size()];
        std::swap(setup[a], setup[b]);
        benchmark::DoNotOptimize(exactScore(computeTotalsReference(setup)));
        std::swap(setup[a], setup[b]);
    }
}

void SwapIncremental(benchmark::State& state) {
    const auto& pairs = swapPairs();
    const SwapMap map = makeSwapMap();
    SwapScorer scorer;
    startSwapScoring(scorer, map, setupPool()[0]);
    std::size_t k = 0;
    LoopTimer timer{state, "SwapIncremental"};
    for (auto _ : state) {
        const auto [a, b] = pairs[k++ % pairs.size()];
        benchmark::DoNotOptimize(exactScore(trySwap(scorer, a, b)));
        dropSwap(scorer);
    }
}

BENCHMARK(EngineStd);
BENCHMARK(EngineOurs);
BENCHMARK(ScoreStraightforward);
BENCHMARK(ScoreFast);
BENCHMARK(ChildStraightforward);
BENCHMARK(ChildFast);
BENCHMARK(HillClimbStraightforward)->Unit(benchmark::kMillisecond);
BENCHMARK(HillClimbFast)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(ThreadedRun);
BENCHMARK(GeneticStraightforward)->Unit(benchmark::kMillisecond);
BENCHMARK(GeneticFast)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(ThreadedRun);
BENCHMARK(SwapStraightforward);
BENCHMARK(SwapIncremental);
void sizedArgs(benchmark::internal::Benchmark* b) {
    for (int sites : MapSizes) b->Arg(sites);
}
BENCHMARK(SizedScoreStraightforward)->Apply(sizedArgs);
BENCHMARK(SizedScoreFast)->Apply(sizedArgs);
BENCHMARK(SizedChildFast)->Apply(sizedArgs);
BENCHMARK(SizedHillClimbStraightforward)->Apply(sizedArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(SizedHillClimbFast)->Apply(sizedArgs)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    loadData();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("Benchmarks on %s\n", mapDescription.c_str());
    std::streambuf* log = std::clog.rdbuf(discardedLog.rdbuf());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::clog.rdbuf(log);
    std::printf("\n%-36s %16s %12s %8s\n", "speed ratio (straightforward / fast)", "straightforward", "fast",
                "ratio");
    for (const Pair& pair : Pairs) {
        if (!nanosPerIteration.count(pair.straightforward) || !nanosPerIteration.count(pair.fast)) continue;
        double slow = nanosPerIteration[pair.straightforward], fast = nanosPerIteration[pair.fast];
        std::printf("%-36s %13.1f ns %9.1f ns %7.1fx\n", pair.what, slow, fast, slow / fast);
    }
    for (int sites : MapSizes)
        for (const auto& [what, slow, fast] :
             {std::make_tuple("score from scratch", "SizedScoreStraightforward", "SizedScoreFast"),
              std::make_tuple("hill-climbing iteration", "SizedHillClimbStraightforward",
                              "SizedHillClimbFast")}) {
            const std::string slowName = sizedName(slow, sites), fastName = sizedName(fast, sites);
            if (!nanosPerIteration.count(slowName) || !nanosPerIteration.count(fastName)) continue;
            const double slowNanos = nanosPerIteration[slowName], fastNanos = nanosPerIteration[fastName];
            const std::string label = std::string(what) + ", " + std::to_string(sites) + " sites";
            std::printf("%-36s %13.2f us %9.2f us %7.1fx\n", label.c_str(), slowNanos / 1000,
                        fastNanos / 1000, slowNanos / fastNanos);
        }
    if (!sizedMaps().empty()) {
        bool same = true;
        for (const auto& [sites, map] : sizedMaps()) same = same && map.samePopulation;
        std::printf("same resulting population after one iteration on the generated maps: %s\n",
                    same ? "yes" : "NO");
    }
    if (nanosPerIteration.count("HillClimbFast"))
        std::printf("same resulting population after one iteration: hill climbing %s, genetic %s\n",
                    starts().samePopulation ? "yes" : "NO", starts().sameGeneration ? "yes" : "NO");
    if (nanosPerIteration.count("HillClimbFastThreaded") && nanosPerIteration.count("GeneticFastThreaded")) {
        std::printf("%u threads against one: hill-climbing iteration %.2fx, genetic generation %.2fx\n",
                    ThreadedRun,
                    nanosPerIteration["HillClimbFast"] / nanosPerIteration["HillClimbFastThreaded"],
                    nanosPerIteration["GeneticFast"] / nanosPerIteration["GeneticFastThreaded"]);
        std::printf("same population on %u threads as on one: hill climbing %s, genetic %s\n", ThreadedRun,
                    starts().sameThreaded ? "yes" : "NO", starts().sameThreadedGeneration ? "yes" : "NO");
    }
    return 0;
}
