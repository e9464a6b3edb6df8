// Placeholder until the game-data readers land: every operation says so.
#include "gamedata/gamedata.h"

#include <stdexcept>

namespace {
[[noreturn]] void notBuilt(const char* what) { throw std::logic_error(std::string(what) + " is not built yet"); }
}  // namespace

SettingsRecord Settings;
std::vector<Site> SiteMap;
std::vector<ProbeType> Inventory;

std::vector<CSVRow> loadCSV(std::istream&) { notBuilt("loadCSV"); }
std::vector<CSVRow> loadCSV(const std::string&) { notBuilt("loadCSV"); }
void loadSites() { notBuilt("loadSites"); }
void loadSites(std::istream&, std::istream*) { notBuilt("loadSites"); }
std::int32_t siteIndex(std::int32_t) { notBuilt("siteIndex"); }
void loadInventory(const std::string&) { notBuilt("loadInventory"); }
void loadInventory(std::istream&, const std::string&) { notBuilt("loadInventory"); }
Setup loadSetup(const std::string&) { notBuilt("loadSetup"); }
Setup loadSetup(std::istream&) { notBuilt("loadSetup"); }
void printSetup(const Setup&, std::ostream&) { notBuilt("printSetup"); }
