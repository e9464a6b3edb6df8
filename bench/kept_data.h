// What the benchmarks on other inputs than the example change and put back.
#pragma once

#include <vector>

#include "gamedata/gamedata.h"
#include "yield/yield.h"

// Keeps the SiteMap, the Inventory and the Settings of the other benchmarks
// and puts them back, with the tables made from them, when it ends.
struct KeptData {
    std::vector<Site> sites = SiteMap;
    std::vector<ProbeType> inventory = Inventory;
    SettingsRecord settings = Settings;
    ~KeptData() {
        SiteMap = sites;
        Inventory = inventory;
        Settings = settings;
        prepareYieldMap();
        prepareChildScoring(Inventory);
    }
};
