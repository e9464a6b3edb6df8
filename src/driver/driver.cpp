// Driver: the option table and the mode decision, the start-up environment
// (seed and working directory), the Ctrl-C stop and the report of a fatal
// failure.
#include "driver/driver.h"

#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <boost/program_options.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "gamedata/gamedata.h"
#include "optimize/optimize.h"

namespace po = boost::program_options;

namespace {

// ---------------------------------------------------------------------------
// Platform layer: the system's random source and the executable's path
// ---------------------------------------------------------------------------

// Linux's random source needs no handle; the record keeps the acquire,
// generate, release order of the seeding readable.
struct RandomSource {};

RandomSource acquireRandomSource() {
    return RandomSource{};
}

// Fills `buffer` with cryptographically random bytes in one call.
void generateRandom(RandomSource&, std::array<std::uint8_t, SeedBytes>& buffer) {
    ssize_t got = getrandom(buffer.data(), buffer.size(), 0);
    if (got < 0 || static_cast<std::size_t>(got) != buffer.size())
        throw std::runtime_error("could not generate random numbers!");
}

void releaseRandomSource(RandomSource&) {}

constexpr std::size_t PathBufferSize = 1024;

// Full path of the running executable; false when it is unknown or does not
// fit into the path buffer.
bool executablePath(std::string& path) {
    char buffer[PathBufferSize] = {};
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof buffer) return false;
    path.assign(buffer, static_cast<std::size_t>(length));
    return true;
}

// ---------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------

po::options_description optionTable() {
    po::options_description options("Allowed options");
    // clang-format off
    options.add_options()
        ("help", "prints help message")
        ("print", po::value<std::string>(&Settings.setupFile),
            "Just print estimated output for a given setup file (in CSV format.)")
        ("storageweight", po::value<float>(&Settings.storageWeight)->default_value(1000.0f),
            "How important is Storage (maximum Miranium that can be held at once.)")
        ("revenueweight", po::value<float>(&Settings.revenueWeight)->default_value(10.0f),
            "How important is Revenue (cash output.)")
        ("productionweight", po::value<float>(&Settings.productionWeight)->default_value(1.0f),
            "How important is Production (Miranium output.)")
        ("iterations", po::value<std::uint32_t>(&Settings.iterations)->default_value(2000),
            "How many iterations to run.")
        ("offsprings", po::value<std::uint32_t>(&Settings.offsprings)->default_value(4),
            "(HC ONLY) How many random offsprings to generate from each solution.")
        ("mutation,m", po::value<float>(&Settings.mutationRate)->default_value(1.0f / 32),
            "Mutation rate (probability of any probe swapping places with another.)")
        ("inventory,i", po::value<std::string>(&Settings.inventoryFile)->default_value("inventory.txt"),
            "The inventory file, in CSV format.")
        ("elite,e", po::value<float>(&Settings.eliteRatio)->default_value(1.0f / 128),
            "(GA ONLY) Ratio of best solutions that are copied over to the next generation unchanged.")
        ("population", po::value<std::uint32_t>(&Settings.populationSize)->default_value(2000),
            "Maximum population size.")
        ("tournament", po::value<std::uint32_t>(&Settings.tournamentSize)->default_value(10),
            "(GA ONLY) Size of the selection tournament")
        ("ga", "Enable a Genetic Algorithm search (slower and worse) instead of a Hill Climbing search")
        ("anneal", "Enable a search by swaps of two probes (annealing, ending on a setup that no swap of two "
            "probes improves) instead of a Hill Climbing search")
        ("budget", po::value<double>(&Settings.budgetSeconds)->default_value(0),
            "Time limit of any search in seconds: it stops at the first progress line after that time, as on "
            "Ctrl-C (0 for none).")
        ("fixed", po::value<std::string>(&Settings.fixedFile),
            "Sites whose probe stays, in CSV format (site number, probe name; '-' for a site not owned yet, "
            "which is left off the map.)")
        ("from", po::value<std::string>(&Settings.fromFile),
            "A setup file (in CSV format) to start the search from; the report counts the sites changed.")
        ("jobs", po::value<std::uint32_t>(&Settings.jobs),
            "How many threads score setups (one per processor the program may run on when not given.)");
    // clang-format on
    return options;
}

// A weight, rate or ratio of nan or infinity would leave the searches'
// comparisons and counts without meaning, so none is let through.
void refuseNonFinite() {
    struct FloatOption {
        const char* name;
        double value;
    };
    const FloatOption floats[] = {
        {"storageweight", Settings.storageWeight},
        {"revenueweight", Settings.revenueWeight},
        {"productionweight", Settings.productionWeight},
        {"mutation", Settings.mutationRate},
        {"elite", Settings.eliteRatio},
        {"budget", Settings.budgetSeconds},
    };
    for (const FloatOption& option : floats) {
        if (std::isfinite(option.value)) continue;
        std::ostringstream message;
        message << "the argument ('" << option.value << "') for option '--" << option.name
                << "' is not a finite number";
        throw std::runtime_error(message.str());
    }
}

// The option library reads "-1" for an unsigned count as 4294967295, which
// would ask for four billion iterations, offsprings or setups: a count with a
// minus sign is refused instead, and so is a time budget with one.
void refuseNegativeCounts(const po::parsed_options& parsed) {
    const std::string counts[] = {"iterations", "offsprings", "population", "tournament", "budget", "jobs"};
    for (const po::option& option : parsed.options) {
        if (std::find(std::begin(counts), std::end(counts), option.string_key) == std::end(counts)) continue;
        for (const std::string& value : option.value) {
            const std::size_t first = value.find_first_not_of(" \t");
            if (first == std::string::npos || value[first] != '-') continue;
            throw std::runtime_error("the argument ('" + value + "') for option '--" + option.string_key +
                                     "' is negative");
        }
    }
}

// Zero threads would score nothing: "jobs" is refused with the text given.
[[noreturn]] void refuseNoThreads(const po::parsed_options& parsed) {
    std::string text = "0";
    for (const po::option& option : parsed.options)
        if (option.string_key == "jobs" && !option.value.empty()) text = option.value.front();
    throw std::runtime_error("the argument ('" + text +
                             "') for option '--jobs' is zero: it must be at least 1");
}

}  // namespace

RunMode parseOptions(int argc, char** argv) {
    po::options_description options = optionTable();
    po::variables_map given;
    const po::parsed_options parsed = po::parse_command_line(argc, argv, options);
    refuseNegativeCounts(parsed);
    po::store(parsed, given);
    po::notify(given);
    refuseNonFinite();
    // An empty name would read as no file given at all.
    for (const char* name : {"fixed", "from"})
        if (given.count(name) && given[name].as<std::string>().empty())
            throw std::runtime_error(std::string("the argument ('') for option '--") + name + "' names no file");
    // Not given: every processor the program may run on.
    if (!given.count("jobs")) Settings.jobs = 0;
    if (given.count("jobs") && Settings.jobs == 0) refuseNoThreads(parsed);

    if (given.count("help")) {
        std::cerr << options << std::endl;
        return RunMode::HelpShown;
    }
    if (given.count("print")) return RunMode::Print;
    if (given.count("ga") && given.count("anneal"))
        throw std::runtime_error("the options '--ga' and '--anneal' cannot be used together");
    if (given.count("ga")) return RunMode::Genetic;
    if (given.count("anneal")) return RunMode::Anneal;
    return RunMode::HillClimb;
}

void seedRng(const std::array<std::uint8_t, SeedBytes>& bytes) {
    std::seed_seq sequence(bytes.begin(), bytes.end());
    Rng.seed(sequence);
}

void initEnvironment() {
    // A result written into a pipe whose reader has gone is lost like one
    // written to a full disk: the write fails and flushResult reports it,
    // instead of SIGPIPE ending the process without a word.
    signal(SIGPIPE, SIG_IGN);

    std::array<std::uint8_t, SeedBytes> bytes{};
    RandomSource source = acquireRandomSource();
    generateRandom(source, bytes);
    seedRng(bytes);
    releaseRandomSource(source);

    std::string path;
    if (!executablePath(path)) return;
    boost::filesystem::path folder = boost::filesystem::path(path).parent_path();
    std::clog << "setting working directory to " << folder << std::endl;
    boost::filesystem::current_path(folder);
}

void onInterrupt(int) {
    stopRequested.store(true, std::memory_order_seq_cst);
}

void armInterrupt() {
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // One-shot; interrupted writes of the report resume instead of failing.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    if (sigaction(SIGINT, &action, nullptr) != 0)
        throw std::runtime_error("could not register the interrupt handler");
}

std::string currentFailureMessage() {
    if (std::exception_ptr failure = std::current_exception()) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
        }
    }
    return "unknown failure";
}

void flushResult() {
    // errno still holds the reason of a write that failed before, unless the
    // flush here fails with a reason of its own.
    const int before = errno;
    errno = 0;
    std::cout.flush();
    const bool flushed = std::fflush(stdout) == 0;
    const int now = errno;
    if (flushed && std::cout.good() && !std::ferror(stdout)) return;
    const int reason = now != 0 ? now : before != 0 ? before : EIO;
    throw std::runtime_error(std::string("could not write the result: ") + std::strerror(reason));
}

WarningLog warningLog(const char* program) {
    return WarningLog{&std::cerr, program};
}

void reportFatalFailure() {
    std::cerr << "orevane: " << currentFailureMessage() << std::endl;
    std::_Exit(1);
}

FixedSites fixedSites() {
    if (Settings.fixedFile.empty()) return FixedSites{};
    return loadFixed(Settings.fixedFile, warningLog("orevane"));
}

SearchStart searchStart(const FixedSites& fixed) {
    SearchStart start;
    // Sites left off the map alone leave every position movable.
    const bool pinned = std::any_of(fixed.sites.begin(), fixed.sites.end(),
                                    [](const FixedSite& site) { return site.probe != NotOwned; });
    if (pinned) start.base = pinnedInventory(fixed, start.movable);
    if (!Settings.fromFile.empty()) {
        std::vector<std::size_t> lines;
        const Setup from = loadSetup(Settings.fromFile, warningLog("orevane"), fixed, &lines);
        start.from = fitToInventory(from, lines, Settings.fromFile);
        start.fromName = Settings.fromFile;
    }
    return start;
}
