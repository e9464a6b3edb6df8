// Search: the one random engine (its section optimize/engine.h) and its draws
// (optimize/draws.h), the operators on setups, the hill climbing and the
// genetic algorithm, and the searches' working states and steps that the
// tests and the benchmarks take one at a time (optimize/search_steps.h). This
// is the module's one header: it includes its sections.
//
// Every draw is defined down to the engine outputs it consumes, so a seeded
// engine reproduces a whole search exactly.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "gamedata/gamedata.h"
#include "optimize/draws.h"
#include "optimize/engine.h"
#include "yield/yield.h"

// ---------------------------------------------------------------------------
// Process-wide state
// ---------------------------------------------------------------------------

// Set once by the interrupt handler; read at the top of every iteration.
extern std::atomic<bool> stopRequested;

// ---------------------------------------------------------------------------
// Setup operators
// ---------------------------------------------------------------------------

// The Inventory in a random order.
Setup randomSetup();
// Swaps each position but the last, with probability `rate`, with a position
// at or after it. Two outputs per position whether or not it swaps.
void mutate(Setup& setup, double rate);
// The same on `length` positions from `setup`, with the same draws.
void mutate(ProbeType* setup, std::size_t length, double rate);
// The same, listing in `moved` (cleared first) both positions of every
// exchange of two different positions, in the order of the exchanges.
void mutate(ProbeType* setup, std::size_t length, double rate, std::vector<std::uint32_t>& moved);
// The same on the positions `movable` lists, with the draws of a mutation of
// that many positions: the others are never moved. `moved` lists setup
// positions.
void mutate(ProbeType* setup, const std::vector<std::uint32_t>& movable, double rate);
void mutate(ProbeType* setup, const std::vector<std::uint32_t>& movable, double rate,
            std::vector<std::uint32_t>& moved);
// Cycle crossover allowing repeated kinds. Precondition: both valid.
std::pair<Setup, Setup> crossover(Setup mom, Setup dad);
// Working copies of the parents and the positions of one step, kept by a
// caller so that a crossover allocates nothing once they have grown.
struct CrossoverScratch {
    Setup mom, dad;
    std::vector<std::uint32_t> positions;
    // Dad's positions of each probe kind in ascending order, each with mom's
    // probe there, those of kind t from byKind[kindStart[t]]; `unvisited`
    // marks those the cycle has not visited yet, kind by kind, and
    // `blockCounts` and `wordCounts` count them so that the pick-th is found
    // at once.
    std::vector<std::uint32_t> byKind;
    std::vector<std::uint8_t> momKinds;  // mom's probe of each entry of byKind, where the cycle reads it
    std::vector<std::uint64_t> unvisited;
    std::vector<std::uint32_t> blockCounts;
    std::vector<std::uint16_t> wordCounts;
    std::vector<std::uint64_t> visited;  // a bit per position: the cycle passed there
    std::uint32_t kindStart[ProbeKinds] = {};
    // Dad's positions of each kind, counted for setups of countedLength
    // positions (0: none yet) and kept for the next parents of that length.
    std::uint32_t kindCount[ProbeKinds] = {};
    std::size_t countedLength = 0;
};
// How a crossover finds the pick-th unvisited position of a kind: by counting
// its bits portably, or with the processor's bit deposit; past 128 positions
// the counts of its words are also compared 16 or 32 at a time with AVX2 or
// AVX-512 (and the deposit). All give the same children from the same draws;
// the widest the processor has (with a fast deposit) is used unless changed.
enum class SelectPath { Portable, Deposit, Avx2, Avx512 };
// Makes crossovers select by `wanted`, or by the widest supported path below
// it; returns the path now in use.
SelectPath useSelectPath(SelectPath wanted);
// The same crossover with the same draws, into `first` and `second`.
void crossover(const Setup& mom, const Setup& dad, Setup& first, Setup& second, CrossoverScratch& scratch);
// The crossover of the parents held in scratch.mom and scratch.dad (which it
// may overwrite).
void crossoverInto(CrossoverScratch& scratch, Setup& first, Setup& second);
// The cycle of crossover alone, with the same draws: the positions where the
// children swap the parents' probes as bits in `passed` ((length + 63) / 64
// words; position i is bit i % 64 of word i / 64). False, with no draw, where
// crossover takes another way: parents of no positions, of unequal lengths or
// of values that are no probe kind, or of 2^27 positions or more.
bool crossoverPassed(const Setup& mom, const Setup& dad, CrossoverScratch& scratch, std::uint64_t* passed);
// The children of such a cycle: dad's probes but mom's where passed, and mom's
// but dad's where passed.
void crossedChildren(const Setup& mom, const Setup& dad, const std::uint64_t* passed, Setup& first,
                     Setup& second);
// Ascending positions at which `setup` holds `value`.
std::vector<std::uint32_t> positionsOf(const Setup& setup, ProbeType value);
// True when `setup` holds every kind exactly as often as the Inventory does.
bool isValid(const Setup& setup);

// ---------------------------------------------------------------------------
// Searches
// ---------------------------------------------------------------------------

// A scored setup; ordered by score, then by setup lexicographically.
struct Candidate {
    float score = 0.0f;
    Setup setup;
};

bool operator<(const Candidate& a, const Candidate& b);

// The hill climbing has converged when its worst score times ConvergedRatio
// exceeds its best; it then keeps its KeptOnReseed best members and refills
// the population with random setups.
constexpr double ConvergedRatio = 1.0005;
constexpr std::size_t KeptOnReseed = 10;

// What the player already has, for a search: the setups it may consider and
// the one it starts from. Empty members: every position moves, random starts.
struct SearchStart {
    Setup base;  // a valid setup whose pinned positions every setup keeps; empty: none
    std::vector<std::uint32_t> movable;  // with a base: the positions the operators move, ascending
    Setup from;                          // a valid setup that starts the search; empty: none
    std::string fromName;                // the file `from` was read from, for the report
};
// `base` with its movable positions shuffled; randomSetup() without a base.
Setup randomSetup(const SearchStart& start);
// The same written into `setup`, which has room for the Inventory's length.
void randomSetup(ProbeType* setup, const SearchStart& start);
// `setup` mutated on the movable positions of `start` (all without a base).
void mutate(Setup& setup, double rate, const SearchStart& start);
// The draws of mutate(setup, rate, start) on a setup of `length` positions,
// without one: appends to `moved` both positions of every exchange of two
// different positions, in order.
void mutationMoves(std::size_t length, double rate, const SearchStart& start, std::vector<std::uint32_t>& moved);
// Makes on `setup` the exchanges that [begin, end) lists as pairs of
// positions, in order (as mutationMoves lists them).
inline void applyMoves(ProbeType* setup, const std::uint32_t* begin, const std::uint32_t* end) {
    for (const std::uint32_t* p = begin; p != end; p += 2) std::swap(setup[p[0]], setup[p[1]]);
}

// With a start setup, the report's last line "# Changed:  <n> sites against
// <file>": the sites where `reported` holds another probe than the start.
void reportChanges(const Setup& reported, const SearchStart& start);

// Hill climbing over Settings; logs progress, then prints the best setup and
// its totals on standard output (and, with a start setup, how many sites
// changed against it).
void hillClimb();
void hillClimb(const SearchStart& start);
// Genetic algorithm over Settings; reports like hillClimb.
void geneticSearch();
void geneticSearch(const SearchStart& start);
// Winner of a tournament of `contestants` draws (with replacement) from a
// non-empty population; equal scores keep the earlier draw.
const Candidate& tournamentSelect(const std::vector<Candidate>& population, std::uint32_t contestants);

// A score as the progress lines write it: 9 significant digits, general
// notation, exponents as e+NNN.
std::string formatScore(double value);

// ---------------------------------------------------------------------------
// Time budget of every search
// ---------------------------------------------------------------------------

// When a search started and how long it may run (Settings.budgetSeconds).
struct SearchClock {
    std::chrono::steady_clock::time_point start;
    double budgetSeconds = 0.0;  // 0: no limit
};
// The clock of a search starting now.
SearchClock startSearchClock();
// True when a search ends at this progress line: a Ctrl-C came, or the budget
// is spent.
bool searchShouldStop(const SearchClock& clock);

// ---------------------------------------------------------------------------
// Annealing by swaps (--anneal): ladders of replicas at spaced temperatures
// that swap pairs of probes and now and then exchange their setups with the
// next rung (parallel tempering), then one long cooling of the best setup,
// then a steepest ascent over every pair swap. Moves are accepted on the
// logarithm of the exact weighted score, so one schedule serves every
// weighting.
// ---------------------------------------------------------------------------

constexpr std::uint32_t AnnealLadders = 6;  // independent ladders of replicas
constexpr std::uint32_t AnnealRungs = 12;   // replicas per ladder, hottest first
constexpr std::uint32_t AnnealBlock = 128;  // moves a replica makes before the next one's turn
constexpr double AnnealHottest = 0.3;       // relative temperatures of every ladder's rungs
constexpr double AnnealColdest = 1e-6;
constexpr double CoolingHottest = 1e-4;  // and of the final cooling
constexpr double CoolingColdest = 1e-10;
constexpr std::uint32_t CoolingShare = 10;  // per cent of the moves spent cooling

// One replica: its setup being changed, the engine of its moves, and its
// current exact score and the logarithm-like energy accepted on.
struct AnnealReplica {
    SwapScorer scorer;
    RngEngine engine;
    double score = 0.0;
    double level = 0.0;
};

// Working state of an annealing run.
struct WorkerPool;
struct AnnealState {
    SwapMap map;
    std::vector<AnnealReplica> replicas;
    // By temperature slot (ladder after ladder, each hottest first): the
    // replica there and its temperature.
    std::vector<std::uint32_t> atSlot;
    std::vector<double> temperatures;
    AnnealReplica cooling;  // the final cooling's setup, once started
    bool coolingStarted = false;
    std::uint64_t moves = 0;      // all moves of the run
    std::uint64_t tempering = 0;  // moves before the cooling
    std::uint64_t done = 0;       // moves made
    Setup best;                   // the best setup seen and its exact score
    double bestScore = 0.0;
    std::uint32_t counter = 0;  // iterations begun
    // Set before startAnneal and kept by it: the pins and the start setup.
    SearchStart start;
    // By position: 1 where a pin holds the probe (empty: nothing pinned); the
    // sites that moves may start from.
    std::vector<std::uint8_t> pinned;
    std::vector<std::int32_t> freeSites;
    // The threads that advance the replicas (optimize/workers.h), and what
    // the blocks of a sweep note: by block, a best setup, its score and
    // whether it took one.
    std::shared_ptr<WorkerPool> pool;
    std::vector<Setup> blockBest;
    std::vector<double> blockScore;
    std::vector<std::uint8_t> blockFound;
};

// The logarithm of a score of 1 or more, continued below 1 so that it keeps
// rising with the score everywhere: s - 1 down to -1, then -log(-s) - 2.
double scoreLevel(double score);
// The replicas from random setups of state.start (or every one from its
// start setup), the engines seeded from Rng, the number of moves:
// iterations x population x offsprings.
void startAnneal(AnnealState& state);
// One iteration: the progress line, then its share of the moves.
void annealIteration(AnnealState& state);
// Swaps the pair of positions that raises the exact score most (a site with
// another site, or with a position past the sites that holds another kind)
// until no pair raises it; returns the number of swaps made.
std::uint32_t ascendPairSwaps(SwapScorer& scorer);
// The same with the positions that `pinned` marks (by position) left alone.
std::uint32_t ascendPairSwaps(SwapScorer& scorer, const std::vector<std::uint8_t>& pinned);
// Annealing over Settings; logs progress, ends with ascendPairSwaps on the
// best setup seen and reports it like hillClimb.
void annealSearch();
void annealSearch(const SearchStart& start);

// The searches in steps, which need the records above.
#include "optimize/search_steps.h"
