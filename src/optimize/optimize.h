// Search: the one random engine and its draws, the operators on setups, the
// hill climbing and the genetic algorithm.
//
// Every draw is defined down to the engine outputs it consumes, so a seeded
// engine reproduces a whole search exactly.
#pragma once

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gamedata/gamedata.h"
#include "yield/yield.h"

// ---------------------------------------------------------------------------
// Process-wide state
// ---------------------------------------------------------------------------

// Set once by the interrupt handler; read at the top of every iteration.
extern std::atomic<bool> stopRequested;

// The MT19937 engine; default seed 5489 until start-up reseeds it.
using RngEngine = std::mt19937;
extern RngEngine Rng;

// ---------------------------------------------------------------------------
// Random draws
// ---------------------------------------------------------------------------

// Integer in [a, b] by scaling with rejection (one or more engine outputs).
// Precondition: a <= b.
std::int32_t uniformInt(std::int32_t a, std::int32_t b);
// The fraction N / 2^64 in [0, 1), returned as its numerator N; the first of
// the two outputs is the low word.
std::uint64_t unitReal();
// True when `rate` is greater than the fraction unit / 2^64, compared exactly.
bool rateExceeds(double rate, std::uint64_t unit);
// Permutes `s` in place: uniformInt(0, i) for i = 1 .. size - 1.
void shuffle(std::vector<ProbeType>& s);

// ---------------------------------------------------------------------------
// Setup operators
// ---------------------------------------------------------------------------

// The Inventory in a random order.
Setup randomSetup();
// Swaps each position but the last, with probability `rate`, with a position
// at or after it. Two outputs per position whether or not it swaps.
void mutate(Setup& setup, double rate);
// Cycle crossover allowing repeated kinds. Precondition: both valid.
std::pair<Setup, Setup> crossover(Setup mom, Setup dad);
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

// Hill climbing over Settings; logs progress, then prints the best setup and
// its totals on standard output.
void hillClimb();
// Genetic algorithm over Settings; reports like hillClimb.
void geneticSearch();
// Winner of a tournament of `contestants` draws (with replacement) from a
// non-empty population; equal scores keep the earlier draw.
const Candidate& tournamentSelect(const std::vector<Candidate>& population,
                                  std::uint32_t contestants);

// A score as the progress lines write it: 9 significant digits, general
// notation, exponents as e+NNN.
std::string formatScore(double value);
