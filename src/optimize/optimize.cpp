// Placeholder until the searches land: every operation says so.
#include "optimize/optimize.h"

#include <stdexcept>

namespace {
[[noreturn]] void notBuilt(const char* what) { throw std::logic_error(std::string(what) + " is not built yet"); }
}  // namespace

std::atomic<bool> stopRequested{false};
RngEngine Rng;

std::int32_t uniformInt(std::int32_t, std::int32_t) { notBuilt("uniformInt"); }
std::uint64_t unitReal() { notBuilt("unitReal"); }
bool rateExceeds(double, std::uint64_t) { notBuilt("rateExceeds"); }
void shuffle(std::vector<ProbeType>&) { notBuilt("shuffle"); }
Setup randomSetup() { notBuilt("randomSetup"); }
void mutate(Setup&, double) { notBuilt("mutate"); }
std::pair<Setup, Setup> crossover(Setup, Setup) { notBuilt("crossover"); }
std::vector<std::uint32_t> positionsOf(const Setup&, ProbeType) { notBuilt("positionsOf"); }
bool isValid(const Setup&) { notBuilt("isValid"); }
bool operator<(const Candidate&, const Candidate&) { notBuilt("Candidate order"); }
void hillClimb() { notBuilt("hillClimb"); }
void geneticSearch() { notBuilt("geneticSearch"); }
const Candidate& tournamentSelect(const std::vector<Candidate>&, std::uint32_t) { notBuilt("tournamentSelect"); }
std::string formatScore(double) { notBuilt("formatScore"); }
