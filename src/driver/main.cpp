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
    if (mode == RunMode::Print) {
        Setup setup = loadSetup(Settings.setupFile, warningLog("orevane"));
        printSetup(setup);
        printTotals(setup);
        flushResult();
        return 0;
    }
    loadInventory(Settings.inventoryFile, warningLog("orevane"));
    armInterrupt();
    if (mode == RunMode::Genetic)
        geneticSearch();
    else if (mode == RunMode::Anneal)
        annealSearch();
    else
        hillClimb();
    flushResult();
    return 0;
}
