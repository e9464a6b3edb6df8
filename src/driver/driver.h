// Driver: the run modes, the command line, the start-up environment and the
// Ctrl-C stop. `main` (main.cpp) wires these in a straight line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "gamedata/gamedata.h"
#include "optimize/optimize.h"

// ---------------------------------------------------------------------------
// Run modes and options
// ---------------------------------------------------------------------------

enum class RunMode : int {
    HelpShown = 0,  // "help" given; the help text has been printed
    Print = 1,      // "print" given: report the totals of a setup file
    Genetic = 2,    // "ga" given: genetic algorithm
    HillClimb = 3,  // default search
    Anneal = 4,     // "anneal" given: annealing by swaps
};

// Fills Settings from the command line and returns the mode; writes the help
// text to the error stream for "help". Raises the option library's errors,
// and std::runtime_error for a float option or the budget that is not finite,
// a count (iterations, offsprings, population, tournament, jobs) or the
// budget with a minus sign, jobs 0, and "ga" together with "anneal" outside
// print mode.
RunMode parseOptions(int argc, char** argv);

// The sites of the "fixed" file (none without the option).
FixedSites fixedSites();
// The searches' start from the pins of `fixed` and the "from" setup: raises
// the readers' errors for pins or a setup that the Inventory cannot fill.
// REQUIRES leaveOffMap(fixed) and loadInventory before.
SearchStart searchStart(const FixedSites& fixed);

// ---------------------------------------------------------------------------
// Start-up environment
// ---------------------------------------------------------------------------

// Ignores SIGPIPE (a write to a pipe without a reader fails instead), reseeds
// Rng from 256 bytes of the system's random source, then makes the
// executable's folder the working directory and logs it.
void initEnvironment();

// Number of random bytes that seed the Rng.
constexpr std::size_t SeedBytes = 256;
// Seeds Rng from `bytes`: each byte, zero-extended, is one value of the seed
// sequence, in buffer order.
void seedRng(const std::array<std::uint8_t, SeedBytes>& bytes);

// ---------------------------------------------------------------------------
// Ctrl-C
// ---------------------------------------------------------------------------

// SIGINT handler: sets stopRequested, nothing else.
void onInterrupt(int signal);
// Registers onInterrupt for SIGINT, one-shot (the next SIGINT gets the
// default action).
void armInterrupt();

// ---------------------------------------------------------------------------
// Fatal failures
// ---------------------------------------------------------------------------

// Terminate handler for a failure that nothing caught: writes "orevane: " and
// its message to standard error and ends the process with status 1, without
// flushing standard output or running destructors.
[[noreturn]] void reportFatalFailure();
// Message of the exception being handled; "unknown failure" when it carries none.
std::string currentFailureMessage();

// ---------------------------------------------------------------------------
// The result on standard output
// ---------------------------------------------------------------------------

// Flushes standard output; raises std::runtime_error "could not write the
// result: <reason>" when anything written there was lost (a full disk, a
// closed stream), so that a result not written never ends as a success.
void flushResult();
// The warning log of `program` ("orevane", "orevane-map") on the error stream.
WarningLog warningLog(const char* program);

// ---------------------------------------------------------------------------
// Setup map (orevane-map)
// ---------------------------------------------------------------------------

// Writes `setup` on the SiteMap as a Graphviz DOT graph: one node per site with
// its probe and yields, one edge per connected pair, chains of like probes in
// bold; raises std::invalid_argument for fewer entries than sites or a kind
// outside 0..20.
void writeSetupMap(const Setup& setup, std::ostream& out);
// The same on `wholeMap`, the map before leaveOffMap took sites off it: those
// sites and their connections are drawn greyed and dashed, without yields.
// Precondition: the SiteMap is `wholeMap` less some sites, in the same order.
void writeSetupMap(const Setup& setup, std::ostream& out, const std::vector<Site>& wholeMap);
// `text` as a DOT quoted string: double quotes around it, '"' and '\\'
// escaped, each line feed written as \n, carriage returns dropped.
std::string dotQuoted(const std::string& text);
