// The process entry: banner, environment, options, sites, then one run mode.
#include <exception>
#include <iostream>

#include "driver/driver.h"
#include "gamedata/gamedata.h"
#include "optimize/optimize.h"
#include "yield/yield.h"

namespace {
// A failure that nothing catches ends the run with its message and status 1.
const bool fatalFailuresReported = (std::set_terminate(reportFatalFailure), true);
}  // namespace

int main(int argc, char** argv) {
    std::clog << "orevane 0.2" << std::endl;
    initEnvironment();
    RunMode mode = parseOptions(argc, argv);
    if (mode == RunMode::HelpShown) return 0;
    loadSites();
    const FixedSites fixed = fixedSites();
    leaveOffMap(fixed);
    if (mode == RunMode::Print) {
        Setup setup = loadSetup(Settings.setupFile, warningLog("orevane"), fixed);
        // The totals first: a map too large for this machine fails before
        // anything is on standard output.
        const Totals totals = computeTotals(setup);
        printSetup(setup);
        printTotals(totals);
        flushResult();
        return 0;
    }
    loadInventory(Settings.inventoryFile, warningLog("orevane"));
    const SearchStart start = searchStart(fixed);
    armInterrupt();
    if (mode == RunMode::Genetic)
        geneticSearch(start);
    else if (mode == RunMode::Anneal)
        annealSearch(start);
    else
        hillClimb(start);
    flushResult();
    return 0;
}
