// The bodies of the fuzz targets. Each feeds one input to a reader (and on to
// the yield model or a search), lets the readers' own errors pass as expected
// outcomes and stops the process on anything else: a broken invariant aborts
// with a message, and the sanitizers catch invalid memory use and undefined
// behaviour. The libFuzzer drivers in this folder and the regression test that
// replays the kept inputs share these bodies.
//
// Inputs that hold several files separate them with a line "%%".
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gamedata/gamedata.h"
#include "optimize/optimize.h"
#include "yield/yield.h"

namespace fuzz {

// The separator between the files of one input.
constexpr const char* Separator = "\n%%\n";

// Stops the run with `what` when `condition` fails.
inline void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

// The first `n` parts of `text` between separators; missing parts are empty
// and `present` counts the parts that were there.
inline std::vector<std::string> splitParts(const std::string& text, std::size_t n,
                                           std::size_t* present = nullptr) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    const std::string sep = Separator;
    while (parts.size() + 1 < n) {
        const std::size_t at = text.find(sep, start);
        if (at == std::string::npos) break;
        parts.push_back(text.substr(start, at - start));
        start = at + sep.size();
    }
    parts.push_back(text.substr(start));
    if (present) *present = parts.size();
    parts.resize(n);
    return parts;
}

// Sends standard output to `output` and standard error to `log` while it
// lives, so the program's own text does not flood the fuzzer's log.
struct Silence {
    std::ostringstream output;
    std::ostringstream log;
    std::streambuf* oldOut;
    std::streambuf* oldLog;
    std::streambuf* oldErr;
    Silence()
        : oldOut(std::cout.rdbuf(output.rdbuf())),
          oldLog(std::clog.rdbuf(log.rdbuf())),
          oldErr(std::cerr.rdbuf(log.rdbuf())) {}
    ~Silence() {
        std::cout.rdbuf(oldOut);
        std::clog.rdbuf(oldLog);
        std::cerr.rdbuf(oldErr);
    }
};

// Every site's neighbours are site indices and every number finds its first
// site.
inline void checkSiteMap() {
    std::size_t ends = 0;
    for (std::size_t i = 0; i < SiteMap.size(); ++i) {
        const Site& site = SiteMap[i];
        require(site.production == 500 || site.production == 350 || site.production == 250,
                "production grade");
        for (std::int32_t j : site.neighbours)
            require(j >= 0 && static_cast<std::size_t>(j) < SiteMap.size(), "neighbour is a site index");
        ends += site.neighbours.size();
        const std::int32_t found = siteIndex(site.id);
        require(found >= 0 && static_cast<std::size_t>(found) <= i && SiteMap[found].id == site.id,
                "siteIndex finds the first site of a number");
    }
    require(ends % 2 == 0, "every connection has two ends");
}

inline bool uniqueIds() {
    std::set<std::int32_t> ids;
    for (const Site& site : SiteMap)
        if (!ids.insert(site.id).second) return false;
    return true;
}

inline void checkProbes(const Setup& setup) {
    for (ProbeType t : setup) require(t >= 0 && t < ProbeKinds, "probe kind 0..20");
}

// Loads `sites` and `dot` (null: no graph); false when the site table is refused.
inline bool loadMap(const std::string& sites, const std::string* dot) {
    std::istringstream s(sites), d(dot ? *dot : std::string());
    try {
        loadSites(s, dot ? &d : nullptr);
    } catch (const std::exception&) {
        return false;
    }
    checkSiteMap();
    return true;
}

// The report of `setup` as a run writes it: setup lines, then the totals.
inline std::string report(const Setup& setup) {
    std::ostringstream out;
    printSetup(setup, out);
    printTotals(setup, out);
    return out.str();
}

// A report reads back as a setup file with the same report, when no two sites
// share a number.
inline void checkReadsBack(const std::string& text) {
    if (!uniqueIds()) return;
    std::istringstream in(text);
    const Setup again = loadSetup(in);
    require(report(again) == text, "a report reads back as the same setup and totals");
}

// ---------------------------------------------------------------------------
// Targets
// ---------------------------------------------------------------------------

// The CSV reader on any text: no row is empty or a comment, no field holds a
// comma or a line feed.
inline void fuzzCsv(const std::string& text) {
    std::istringstream in(text);
    const std::vector<CSVRow> rows = loadCSV(in);
    for (const CSVRow& row : rows) {
        require(!row.empty(), "a row has a field");
        require(!(row.size() == 1 && row[0].empty()), "an empty line gives no row");
        require(row[0].empty() || row[0][0] != '#', "a comment line gives no row");
        for (const std::string& f : row)
            require(f.find(',') == std::string::npos && f.find('\n') == std::string::npos, "field split");
    }
}

// The site loader on a "sites.txt" and, after a separator, a "mira.dot".
inline void fuzzSites(const std::string& text) {
    Silence quiet;
    std::size_t present = 0;
    const std::vector<std::string> parts = splitParts(text, 2, &present);
    loadMap(parts[0], present > 1 ? &parts[1] : nullptr);
}

// The inventory reader on a map of as many sites as the first byte says.
inline void fuzzInventory(const std::string& text) {
    Silence quiet;
    const std::size_t sites = text.empty() ? 0 : static_cast<unsigned char>(text[0]) % 64;
    SiteMap.assign(sites, Site{});
    for (std::size_t i = 0; i < sites; ++i)
        SiteMap[i] = Site{static_cast<std::int32_t>(i + 1), 500, 850, 0, {}};
    std::istringstream in(text.empty() ? text : text.substr(1));
    try {
        loadInventory(in, "inventory.txt");
    } catch (const std::exception& e) {
        require(std::string(e.what()).rfind("Loading inventory.txt inventory: ", 0) == 0,
                "inventory message");
        return;
    }
    require(Inventory.size() >= SiteMap.size(), "one probe per site at least");
    checkProbes(Inventory);
}

// The setup reader on a loaded map, then the totals and their report:
// "sites.txt", "mira.dot" and the setup file, separated.
inline void fuzzTotals(const std::string& text) {
    Silence quiet;
    const std::vector<std::string> parts = splitParts(text, 3);
    if (!loadMap(parts[0], &parts[1])) return;
    Setup setup;
    try {
        std::istringstream in(parts[2]);
        setup = loadSetup(in);
    } catch (const std::exception&) {
        return;
    }
    require(setup.size() == SiteMap.size(), "one entry per site");
    checkProbes(setup);
    Settings.storageWeight = 1000;
    Settings.revenueWeight = 10;
    Settings.productionWeight = 1;
    const Totals totals = computeTotals(setup);
    require(totals.storage >= 6000, "storage never below the base");
    // The fast evaluation that the searches use gives the same totals as the
    // site operations, to the last unit.
    prepareYieldMap();
    const Totals fast = computeTotalsPrepared(setup);
    const Totals reference = computeTotalsReference(setup);
    require(fast.production == reference.production && fast.revenue == reference.revenue &&
                fast.storage == reference.storage && totals.production == reference.production &&
                totals.revenue == reference.revenue && totals.storage == reference.storage,
            "fast and reference totals agree");
    // Swaps scored from the sites they reach give the totals of the
    // straightforward evaluation too, kept or dropped.
    const SwapMap map = makeSwapMap();
    SwapScorer scorer;
    startSwapScoring(scorer, map, setup);
    const std::int32_t sites = map.sites;
    for (std::int32_t k = 0; sites > 1 && k < 2 * sites && k < 64; ++k) {
        const Totals tried = trySwap(scorer, k % sites, (7 * k + 3) % sites);
        const Totals straight = computeTotalsReference(scorer.setup);
        require(tried.production == straight.production && tried.revenue == straight.revenue &&
                    tried.storage == straight.storage,
                "swap and reference totals agree");
        if (k % 3)
            keepSwap(scorer);
        else
            dropSwap(scorer);
    }
    score(setup);
    checkReadsBack(report(setup));
}

// A short seeded search: eight bytes of settings (population, iterations,
// offsprings, tournament, elite, mutation, seed, which search: odd genetic,
// 2 mod 4 annealing, else hill climbing), then
// "sites.txt", "mira.dot" and the inventory file, separated.
inline void fuzzSearch(const std::string& text) {
    Silence quiet;
    std::string head = text.substr(0, 8);
    head.resize(8, '\0');
    const auto byte = [&](int k) { return static_cast<unsigned char>(head[k]); };
    Settings.populationSize = byte(0) % 8;
    Settings.iterations = byte(1) % 4;
    Settings.offsprings = byte(2) % 4;
    Settings.tournamentSize = byte(3) % 4;
    Settings.eliteRatio = (static_cast<int>(byte(4)) - 64) / 64.0f;
    Settings.mutationRate = byte(5) / 128.0f;
    Settings.storageWeight = 1000;
    Settings.revenueWeight = 10;
    Settings.productionWeight = 1;
    const std::vector<std::string> parts = splitParts(text.size() > 8 ? text.substr(8) : std::string(), 3);
    if (!loadMap(parts[0], &parts[1])) return;
    try {
        std::istringstream in(parts[2]);
        loadInventory(in, "inventory.txt");
    } catch (const std::exception&) {
        return;
    }
    // Long inventories only slow the search down; the inventory target reads them.
    if (Inventory.size() > 4096) return;
    Rng.seed(5489u + byte(6));
    if (byte(7) % 2)
        geneticSearch();
    else if (byte(7) % 4 == 2)
        annealSearch();
    else
        hillClimb();
    checkReadsBack(quiet.output.str());
}

}  // namespace fuzz
