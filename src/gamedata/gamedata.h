// Game data: the probe kinds and their yield coefficients, the option values
// that the other modules read, and the readers and writers of the program's
// files (site table, connection graph, inventory, setup files).
//
// Every reader has a core that takes a stream, so tests can feed it text, and a
// thin wrapper that opens the named file; both raise the same messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iosfwd>
#include <iostream>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Probe kinds
// ---------------------------------------------------------------------------

// A probe kind: 0 "B", 1..10 "M1".."M10", 11..16 "R1".."R6", 17 "B1", 18 "B2",
// 19 "D", 20 "S".
using ProbeType = std::int32_t;

constexpr ProbeType Basic = 0;
constexpr ProbeType Booster1 = 17;
constexpr ProbeType Booster2 = 18;
constexpr ProbeType Duplicator = 19;
constexpr ProbeType Storage = 20;
constexpr ProbeType Invalid = 21;  // crossover's marker of an undecided position
constexpr int ProbeKinds = 21;     // rows of the catalogue
// The mining probes M1..M10 and the research probes R1..R6 by kind.
constexpr ProbeType FirstMining = 1, LastMining = 10;
constexpr ProbeType FirstResearch = 11, LastResearch = 16;

// What a probe's yields depend on, by kind.
enum ProbeFamily : std::uint8_t {
    BasicFamily,
    MiningFamily,
    ResearchFamily,
    BoosterFamily,
    DuplicatorFamily,
    StorageFamily
};
// The family of a probe kind (BasicFamily for Basic and for no kind).
constexpr ProbeFamily familyOf(ProbeType type) {
    if (type >= FirstMining && type <= LastMining) return MiningFamily;
    if (type >= FirstResearch && type <= LastResearch) return ResearchFamily;
    if (type == Booster1 || type == Booster2) return BoosterFamily;
    if (type == Duplicator) return DuplicatorFamily;
    if (type == Storage) return StorageFamily;
    return BasicFamily;
}

// One row of the catalogue; `type` always equals the row's index.
struct ProbeSpec {
    ProbeType type;
    double productionFactor;
    double revenueFactor;
    double boostFactor;  // multiplier lent to every neighbour's yields
};

// The 21 rows, indexed by ProbeType. Constant for the whole run.
extern const ProbeSpec ProbeCatalogue[ProbeKinds];

// Kind named by `name` ("B", "M<n>", "R<n>", "B1", "B2", "D", "S"). Raises
// std::invalid_argument / std::out_of_range "stoi" for a bad grade number and a
// plain std::exception for a name that names no kind (also a grade outside 0..20).
ProbeType probeTypeFromName(const std::string& name);
// Name of `type` for output; "invalid" for anything outside 0..20.
std::string probeName(ProbeType type);

// ---------------------------------------------------------------------------
// Option values (filled once by the driver's option parsing, read-only after)
// ---------------------------------------------------------------------------

struct SettingsRecord {
    std::string setupFile;      // "print": the setup file of print mode
    std::string inventoryFile;  // "inventory": the searches' inventory file
    float storageWeight;
    float revenueWeight;
    float productionWeight;
    std::uint32_t iterations;
    std::uint32_t offsprings;  // hill climbing only
    float mutationRate;
    float eliteRatio;  // genetic algorithm only
    std::uint32_t populationSize;
    std::uint32_t tournamentSize;  // genetic algorithm only
    double budgetSeconds;          // "budget": a search's time limit in seconds, 0 for none
    std::string fixedFile;         // "fixed": pinned probes and sites not owned; empty: none
    std::string fromFile;          // "from": the setup the searches start from; empty: none
    std::uint32_t jobs = 0;  // "jobs": threads that score setups; 0 for every processor the process may use
};

extern SettingsRecord Settings;

// ---------------------------------------------------------------------------
// CSV reader
// ---------------------------------------------------------------------------

using CSVRow = std::vector<std::string>;

// Rows of `in`: one per line that is neither empty nor starts with '#', split
// at every comma (no trimming, no quoting). CR LF and LF line ends both work.
// `lines`, when given, receives each row's line number as an editor counts
// it (from 1, comments and blank lines counted). A line that cannot be read
// (a read error, or no memory left for it) raises std::runtime_error
// "line <n>: ..." instead of ending the rows there.
std::vector<CSVRow> loadCSV(std::istream& in, std::vector<std::size_t>* lines = nullptr);
// The same for a file; raises openFile's failure.
std::vector<CSVRow> loadCSV(const std::string& fileName, std::vector<std::size_t>* lines = nullptr);
// The named file opened for reading; raises std::runtime_error "could not
// open file <name>", followed by the folder it was looked for in when the name
// is relative, and the reason (a folder is refused like a missing file).
std::ifstream openFile(const std::string& fileName);

// Where the inventory and setup readers write a warning: one line
// "<program>: warning: <file> line <n>: ..." per note, to `out` (none: the
// notes are dropped). A note says that a probe name is read as another one
// ("M11" as R1).
struct WarningLog {
    std::ostream* out = nullptr;
    std::string program;
};

// ---------------------------------------------------------------------------
// Site map
// ---------------------------------------------------------------------------

struct Site {
    std::int32_t id;             // the site's number in every file and output
    std::int32_t production;     // production grade value: A 500, B 350, C 250
    std::int32_t revenue;        // revenue grade value: S 850 ... F 200
    std::int32_t researchBonus;  // +1000 revenue base per unit for research probes
    std::vector<std::int32_t> neighbours;  // site indices, in file order, repeats kept
};

// The FN sites in "sites.txt" order; a site's position is its site index.
extern std::vector<Site> SiteMap;

// Rebuilds the SiteMap from "sites.txt" and "mira.dot" in the working
// directory and logs "Loaded N FN sites with M connections.". A failure in the
// site table writes "Error while loading 'sites.txt': <cause>" to the error
// stream and is raised again; the cause names the line ("line 6: production
// grade "D" is not one of A, B, C"), also for a site number listed twice. A
// missing "mira.dot" means no connections; one that cannot be read raises
// std::runtime_error "mira.dot line <n>: could not be read: <reason>".
void loadSites();
// The same from two streams; `miraDot` may be null (no connections).
void loadSites(std::istream& sitesTxt, std::istream* miraDot);

// Site index of the first site numbered `id`; plain std::exception if none.
std::int32_t siteIndex(std::int32_t id);

// ---------------------------------------------------------------------------
// Inventory
// ---------------------------------------------------------------------------

// The owned probes, one entry per probe in file order, padded with basic
// probes to at least one entry per site.
extern std::vector<ProbeType> Inventory;

// Rebuilds the Inventory from the named CSV file (rows of name and count).
// Every failure is raised as std::runtime_error
// "Loading <fileName> inventory: <cause>", the cause naming the line. A probe
// name read as another one is noted in `warnings`. Needs the SiteMap loaded.
void loadInventory(const std::string& fileName, const WarningLog& warnings = {});
// The same from a stream; `fileName` is used in the messages only.
void loadInventory(std::istream& in, const std::string& fileName, const WarningLog& warnings = {});

// ---------------------------------------------------------------------------
// Setup file
// ---------------------------------------------------------------------------

// Element i is the probe on site index i. Setups built by the searches have the
// Inventory's length; positions from the number of sites on are not placed.
using Setup = std::vector<ProbeType>;

// Setup with one entry per site read from rows of site number and probe name;
// unlisted sites are basic. Raises std::runtime_error "<fileName> line <n>:
// ..." for a faulty row, or loadCSV's open failure. A probe name read as
// another one is noted in `warnings`. Needs the SiteMap loaded.
Setup loadSetup(const std::string& fileName, const WarningLog& warnings = {});
// The same from a stream; `fileName` is used in the messages only.
Setup loadSetup(std::istream& in, const std::string& fileName, const WarningLog& warnings = {});
// The same, the stream named "setup file" in the messages.
Setup loadSetup(std::istream& in);

// Writes "<id>,<probe>" for every non-basic site, in site order.
// Precondition: at least one entry per site.
void printSetup(const Setup& setup, std::ostream& out = std::cout);

// ---------------------------------------------------------------------------
// Fixed sites (pinned probes, sites not owned)
// ---------------------------------------------------------------------------

// A site listed in a fixed-sites file: its number, the probe pinned on it
// (NotOwned: the site is not owned and off the map for the run) and the line
// that lists it, as an editor counts it.
constexpr ProbeType NotOwned = -1;
struct FixedSite {
    std::int32_t id;
    ProbeType probe;
    std::size_t line;
};
// The sites of one fixed-sites file in file order; no file: no sites.
struct FixedSites {
    std::string fileName;
    std::vector<FixedSite> sites;
};

// Rows of site number and probe name, "-" for a site not owned. Raises
// std::runtime_error "<fileName> line <n>: ..." for a faulty row, a site that
// is not on the map or one listed twice, or loadCSV's open failure. A probe
// name read as another one is noted in `warnings`. Needs the SiteMap loaded.
FixedSites loadFixed(const std::string& fileName, const WarningLog& warnings = {});
// The same from a stream; `fileName` is used in the messages only.
FixedSites loadFixed(std::istream& in, const std::string& fileName, const WarningLog& warnings = {});

// Takes the sites that `fixed` lists as not owned off the SiteMap, and every
// connection that reaches them; the other sites keep their order (their site
// indices close up). Logs "<n> sites not owned are off the map." when there
// are any. REQUIRES loadSites before, and before anything sized by the map.
void leaveOffMap(const FixedSites& fixed);

// The same as loadSetup, refusing a row for a site that `fixed` leaves off the
// map ("<fileName> line <n>: site <id> is not owned (<fixed file> line <m>)")
// and one that holds another probe than a pin of `fixed`. `siteLines`, when
// given, receives by site index the line that set the site (0: not listed).
// REQUIRES leaveOffMap(fixed) before.
Setup loadSetup(std::istream& in, const std::string& fileName, const WarningLog& warnings,
                const FixedSites& fixed, std::vector<std::size_t>* siteLines = nullptr);
Setup loadSetup(const std::string& fileName, const WarningLog& warnings, const FixedSites& fixed,
                std::vector<std::size_t>* siteLines = nullptr);

// The Inventory with every probe that `fixed` pins on its site and the other
// probes, in Inventory order, on the other positions, which `movable` lists
// in ascending order. Raises std::runtime_error "<fixed file> line <n>: ..."
// for a pinned probe that the Inventory lacks. REQUIRES leaveOffMap(fixed)
// and loadInventory before.
Setup pinnedInventory(const FixedSites& fixed, std::vector<std::uint32_t>& movable);
// `setup` (one entry per site, as loadSetup(fileName, ..., fixed, &siteLines)
// read it) as a setup of the Inventory: its probes on the sites, the
// Inventory's other probes after them. Raises std::runtime_error naming the
// file, and the line where there is one, for a probe the Inventory holds
// fewer times than the setup places it.
Setup fitToInventory(const Setup& setup, const std::vector<std::size_t>& siteLines,
                     const std::string& fileName);
