// Driver: the run modes, the command line, the start-up environment and the
// Ctrl-C stop. `main` (main.cpp) wires these in a straight line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Run modes and options
// ---------------------------------------------------------------------------

enum class RunMode : int {
    HelpShown = 0,  // "help" given; the help text has been printed
    Print = 1,      // "print" given: report the totals of a setup file
    Genetic = 2,    // "ga" given: genetic algorithm
    HillClimb = 3,  // default search
};

// Fills Settings from the command line and returns the mode; writes the help
// text to the error stream for "help". Raises the option library's errors,
// and std::runtime_error for a float option that is not finite or a count
// (iterations, offsprings, population, tournament) with a minus sign.
RunMode parseOptions(int argc, char** argv);

// ---------------------------------------------------------------------------
// Start-up environment
// ---------------------------------------------------------------------------

// Reseeds Rng from 256 bytes of the system's random source, then makes the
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
