// The readers and writers of the program's files: the CSV reader, the site map
// with its connection graph, the inventory and the setup file, plus the
// process-wide objects that they fill.
#include "gamedata/gamedata.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <utility>

SettingsRecord Settings;
std::vector<Site> SiteMap;
std::vector<ProbeType> Inventory;

namespace {

// More probes than this in one inventory can only be a typing error, and the
// searches keep thousands of copies of it.
constexpr long long MaxInventory = 1000000;

// `name` as a message quotes it: in double quotes, cut after 40 characters,
// control characters as \xNN, so that a line of binary garbage or a very long
// field still gives one short line.
std::string quoted(const std::string& name) {
    constexpr std::size_t Shown = 40;
    std::string text = "\"";
    for (std::size_t i = 0; i < name.size() && i < Shown; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7f) {
            const char* const hex = "0123456789abcdef";
            text += "\\x";
            text += hex[c >> 4];
            text += hex[c & 15];
        } else {
            text += static_cast<char>(c);
        }
    }
    return text + (name.size() > Shown ? "...\"" : "\"");
}

// The cause of a failure as a message shows it: the library's bare texts
// ("std::bad_alloc") give way to plain words.
std::string describe(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "not enough memory";
    return e.what();
}

[[noreturn]] void failAtLine(std::size_t line, const std::exception& cause) {
    throw std::runtime_error("line " + std::to_string(line) + ": " + describe(cause));
}

// Field `k` (1-based) of a CSV row; a row too short for it is refused with a
// message that lists the `expected` fields.
const std::string& field(const CSVRow& row, std::size_t k, const char* expected) {
    if (row.size() < k) {
        std::size_t count = 1;
        for (const char* c = expected; *c; ++c) count += *c == ',';
        throw std::runtime_error(std::to_string(row.size()) + (row.size() == 1 ? " field, " : " fields, ") +
                                 std::to_string(count) + " expected (" + expected + ")");
    }
    return row[k - 1];
}

const char* const SiteFields = "site number, production grade, revenue grade, free field, research bonus";
const char* const InventoryFields = "probe name, count";
const char* const SetupFields = "site number, probe name";

// `text` as a whole number by the standard conversion (leading white space
// skipped, trailing characters ignored); `what` names the field in the message.
std::int32_t wholeNumber(const std::string& text, const char* what) {
    try {
        return std::stoi(text);
    } catch (const std::out_of_range&) {
        throw std::runtime_error(std::string(what) + " " + quoted(text) +
                                 " is beyond the range -2147483648 to 2147483647");
    } catch (const std::invalid_argument&) {
        throw std::runtime_error(std::string(what) + " " + quoted(text) + " is not a whole number");
    }
}

// The value of `grade` in `grades`, which the message lists as `letters`.
std::int32_t gradeValue(const std::map<std::string, std::int32_t>& grades, const std::string& grade,
                        const char* what, const char* letters) {
    const auto found = grades.find(grade);
    if (found == grades.end())
        throw std::runtime_error(std::string(what) + " " + quoted(grade) + " is not one of " + letters);
    return found->second;
}

// The kind of a probe named in a file; a name that the naming rules accept
// but that is not the kind's own name ("M11", "R0", "M05") is noted in
// `warnings` as read at `place`.
ProbeType probeFromFile(const std::string& name, const WarningLog& warnings, const std::string& place) {
    ProbeType type;
    try {
        type = probeTypeFromName(name);
    } catch (const std::exception&) {
        throw std::runtime_error("probe " + quoted(name) +
                                 " is not one of B, M1 to M10, R1 to R6, B1, B2, D, S");
    }
    const std::string own = probeName(type);
    if (warnings.out && own != name)
        *warnings.out << warnings.program << ": warning: " << place << ": " << quoted(name) << " is read as "
                      << own << std::endl;
    return type;
}

const std::map<std::string, std::int32_t> ProductionGrades = {{"A", 500}, {"B", 350}, {"C", 250}};
const std::map<std::string, std::int32_t> RevenueGrades = {{"S", 850}, {"A", 750}, {"B", 650}, {"C", 550},
                                                           {"D", 450}, {"E", 300}, {"F", 200}};

// Appends one site per row of the site table; the SiteMap keeps the sites
// appended before a failing row.
void appendSites(const std::vector<CSVRow>& rows, const std::vector<std::size_t>& lines) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const CSVRow& row = rows[r];
        try {
            Site site;
            site.id = wholeNumber(field(row, 1, SiteFields), "site number");
            site.production =
                gradeValue(ProductionGrades, field(row, 2, SiteFields), "production grade", "A, B, C");
            site.revenue =
                gradeValue(RevenueGrades, field(row, 3, SiteFields), "revenue grade", "S, A, B, C, D, E, F");
            site.researchBonus = wholeNumber(field(row, 5, SiteFields), "research bonus");
            SiteMap.push_back(std::move(site));
        } catch (const std::exception& e) {
            failAtLine(lines[r], e);
        }
    }
}

// A site number listed twice would give two sites that every setup file and
// connection reaches as one: refused, naming both lines.
void refuseRepeatedSites(const std::vector<std::size_t>& lines) {
    std::unordered_map<std::int32_t, std::size_t> firstLine;
    firstLine.reserve(SiteMap.size());
    for (std::size_t i = 0; i < SiteMap.size(); ++i) {
        const auto [first, fresh] = firstLine.emplace(SiteMap[i].id, lines[i]);
        if (!fresh)
            throw std::runtime_error("line " + std::to_string(lines[i]) + ": site " +
                                     std::to_string(SiteMap[i].id) + " is listed again (first on line " +
                                     std::to_string(first->second) + ")");
    }
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

void skipSpace(const std::string& s, std::size_t& pos) {
    while (pos < s.size() && isSpace(s[pos])) ++pos;
}

// Reads a signed decimal integer at `pos` after optional white space. False if
// there are no digits or the number lies outside the 32-bit range.
bool readInt(const std::string& s, std::size_t& pos, std::int32_t& value) {
    skipSpace(s, pos);
    bool negative = false;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
    const std::size_t start = pos;
    long long magnitude = 0;
    for (; pos < s.size() && isDigit(s[pos]); ++pos)
        if (magnitude <= 2147483648LL) magnitude = magnitude * 10 + (s[pos] - '0');
    if (pos == start) return false;
    const long long v = negative ? -magnitude : magnitude;
    if (v < -2147483648LL || v > 2147483647LL) return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

// The two site numbers of a connection line "a -- b"; anything after b is
// ignored. False for every other line.
bool readConnection(const std::string& line, std::int32_t& a, std::int32_t& b) {
    std::size_t pos = 0;
    if (!readInt(line, pos, a)) return false;
    skipSpace(line, pos);
    if (line.compare(pos, 2, "--") != 0) return false;
    pos += 2;
    return readInt(line, pos, b);
}

// Site index of the first site of each number on the SiteMap as it stands,
// so that a map of many sites resolves its connections without a scan each.
using SiteLookup = std::unordered_map<std::int32_t, std::int32_t>;
SiteLookup siteLookup() {
    SiteLookup lookup;
    lookup.reserve(SiteMap.size());
    // emplace keeps the entry already there, so a repeated number keeps its
    // first site, as siteIndex finds it.
    for (std::size_t i = 0; i < SiteMap.size(); ++i)
        lookup.emplace(SiteMap[i].id, static_cast<std::int32_t>(i));
    return lookup;
}

// Records every connection of the graph whose two sites are on the map, in
// both sites' lists; returns their count. A line that cannot be read is a
// failure "mira.dot line <n>: could not be read: <reason>".
long long readConnections(std::istream* miraDot) {
    long long count = 0;
    if (!miraDot) return count;
    const SiteLookup lookup = siteLookup();
    std::string line;
    std::size_t lineNumber = 0;
    while (std::getline(*miraDot, line)) {
        ++lineNumber;
        std::int32_t a, b;
        if (!readConnection(line, a, b)) continue;
        const auto first = lookup.find(a);
        const auto second = lookup.find(b);
        if (first == lookup.end() || second == lookup.end()) continue;  // a site that is not on the map
        const std::int32_t i = first->second, j = second->second;
        SiteMap[i].neighbours.push_back(j);
        SiteMap[j].neighbours.push_back(i);
        ++count;
    }
    // A read error or no memory for a line ends getline like the end of the
    // graph, with errno saying which.
    if (miraDot->bad())
        throw std::runtime_error("mira.dot line " + std::to_string(lineNumber + 1) +
                                 (errno == ENOMEM ? std::string(": not enough memory to read it")
                                                  : std::string(": could not be read: ") + std::strerror(errno)));
    return count;
}

[[noreturn]] void reportSiteTableError(const std::exception& e) {
    std::cerr << "Error while loading 'sites.txt': " << describe(e) << std::endl;
    throw;
}

void readSiteTable(std::istream& sitesTxt) {
    std::vector<std::size_t> lines;
    const std::vector<CSVRow> rows = loadCSV(sitesTxt, &lines);
    appendSites(rows, lines);
    refuseRepeatedSites(lines);
}

void fillInventory(const std::vector<CSVRow>& rows, const std::vector<std::size_t>& lines,
                   const std::string& fileName, const WarningLog& warnings) {
    long long total = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        try {
            const int count = wholeNumber(field(rows[r], 2, InventoryFields), "count");
            if (count <= 0) continue;
            total += count;
            if (total > MaxInventory)
                throw std::runtime_error("the count brings the inventory to " + std::to_string(total) +
                                         " probes, at most " + std::to_string(MaxInventory) + " allowed");
            const ProbeType type =
                probeFromFile(rows[r][0], warnings, fileName + " line " + std::to_string(lines[r]));
            Inventory.insert(Inventory.end(), static_cast<std::size_t>(count), type);
        } catch (const std::exception& e) {
            failAtLine(lines[r], e);
        }
    }
    if (Inventory.size() < SiteMap.size()) Inventory.resize(SiteMap.size(), Basic);
}

std::runtime_error inventoryError(const std::string& fileName, const std::exception& cause) {
    return std::runtime_error("Loading " + fileName + " inventory: " + describe(cause));
}

// The pin or off-map entry of `fixed` for site number `id`; null if none.
const FixedSite* fixedEntry(const FixedSites& fixed, std::int32_t id) {
    for (const FixedSite& site : fixed.sites)
        if (site.id == id) return &site;
    return nullptr;
}

std::string fixedPlace(const FixedSites& fixed, const FixedSite& site) {
    return fixed.fileName + " line " + std::to_string(site.line);
}

// The rows of a setup file on the map as it stands: a row for a site that
// `fixed` leaves off the map is refused, so is one that holds another probe
// than a pin. `siteLines` receives the line of each site's row.
Setup readSetup(const std::vector<CSVRow>& rows, const std::vector<std::size_t>& lines,
                const std::string& fileName, const WarningLog& warnings, const FixedSites& fixed,
                std::vector<std::size_t>* siteLines) {
    Setup setup(SiteMap.size(), Basic);
    const SiteLookup lookup = siteLookup();
    std::vector<std::size_t> bySite(SiteMap.size(), 0);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::string place = fileName + " line " + std::to_string(lines[r]);
        try {
            const std::int32_t id = wholeNumber(field(rows[r], 1, SetupFields), "site number");
            const auto found = lookup.find(id);
            if (found == lookup.end()) {
                const FixedSite* off = fixedEntry(fixed, id);
                if (off && off->probe == NotOwned)
                    throw std::runtime_error("site " + std::to_string(id) + " is not owned (" +
                                             fixedPlace(fixed, *off) + ")");
                throw std::runtime_error("no site numbered " + std::to_string(id));
            }
            const std::int32_t index = found->second;
            setup[index] = probeFromFile(field(rows[r], 2, SetupFields), warnings, place);
            bySite[index] = lines[r];
        } catch (const std::exception& e) {
            throw std::runtime_error(place + ": " + describe(e));
        }
    }
    // A pinned site holds its pin, listed or not.
    for (const FixedSite& pin : fixed.sites) {
        if (pin.probe == NotOwned) continue;
        const std::int32_t index = siteIndex(pin.id);
        if (setup[index] == pin.probe) continue;
        const std::size_t line = bySite[index];
        const std::string place = line ? fileName + " line " + std::to_string(line) : fileName;
        throw std::runtime_error(place + ": site " + std::to_string(pin.id) + " holds " +
                                 probeName(setup[index]) + (line ? "" : " (not listed)") + ", but " +
                                 fixedPlace(fixed, pin) + " pins " + probeName(pin.probe) + " there");
    }
    if (siteLines) *siteLines = std::move(bySite);
    return setup;
}

// The rows of a setup or fixed-sites file with their lines; a failure names
// the file (the open failure names it already).
std::vector<CSVRow> fileRows(std::istream& in, const std::string& fileName, std::vector<std::size_t>& lines) {
    try {
        return loadCSV(in, &lines);
    } catch (const std::exception& e) {
        throw std::runtime_error(fileName + " " + describe(e));
    }
}

Setup readSetupFile(std::istream& in, const std::string& fileName, const WarningLog& warnings,
                    const FixedSites& fixed = {}, std::vector<std::size_t>* siteLines = nullptr) {
    std::vector<std::size_t> lines;
    const std::vector<CSVRow> rows = fileRows(in, fileName, lines);
    return readSetup(rows, lines, fileName, warnings, fixed, siteLines);
}

FixedSites readFixed(std::istream& in, const std::string& fileName, const WarningLog& warnings) {
    FixedSites fixed{fileName, {}};
    std::vector<std::size_t> lines;
    const std::vector<CSVRow> rows = fileRows(in, fileName, lines);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::string place = fileName + " line " + std::to_string(lines[r]);
        try {
            const std::int32_t id = wholeNumber(field(rows[r], 1, SetupFields), "site number");
            try {
                siteIndex(id);
            } catch (const std::exception&) {
                throw std::runtime_error("no site numbered " + std::to_string(id));
            }
            if (const FixedSite* first = fixedEntry(fixed, id))
                throw std::runtime_error("site " + std::to_string(id) + " is listed again (first on line " +
                                         std::to_string(first->line) + ")");
            const std::string& name = field(rows[r], 2, SetupFields);
            const ProbeType probe = name == "-" ? NotOwned : probeFromFile(name, warnings, place);
            fixed.sites.push_back(FixedSite{id, probe, lines[r]});
        } catch (const std::exception& e) {
            throw std::runtime_error(place + ": " + describe(e));
        }
    }
    return fixed;
}

// "" for the first, then "2nd ", "3rd ", "4th ", ... "11th ", "21st ": which
// one of a kind a message speaks of.
std::string ordinal(std::size_t n) {
    if (n == 1) return "";
    const std::size_t last = n % 10, tens = n % 100;
    const char* suffix = (tens >= 11 && tens <= 13) ? "th"
                         : last == 1                ? "st"
                         : last == 2                ? "nd"
                         : last == 3                ? "rd"
                                                    : "th";
    return std::to_string(n) + suffix + " ";
}

}  // namespace

// ---------------------------------------------------------------------------
// CSV reader
// ---------------------------------------------------------------------------

std::vector<CSVRow> loadCSV(std::istream& in, std::vector<std::size_t>* lines) {
    std::vector<CSVRow> rows;
    if (lines) lines->clear();
    std::string line;
    std::size_t number = 0;
    // A read error or an allocation failure inside getline would only set
    // badbit and look like the end of the input: let it be raised instead.
    const std::ios::iostate raised = in.exceptions();
    try {
        in.exceptions(raised | std::ios::badbit);  // raises at once for a stream already bad
        while (std::getline(in, line)) {
            ++number;
            // A line cut by the end of the input has no line feed, so its last
            // character is kept even if it is a carriage return.
            if (!in.eof() && !line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line[0] == '#') continue;
            CSVRow row;
            std::size_t start = 0;
            for (std::size_t comma; (comma = line.find(',', start)) != std::string::npos; start = comma + 1)
                row.push_back(line.substr(start, comma - start));
            row.push_back(line.substr(start));
            rows.push_back(std::move(row));
            if (lines) lines->push_back(number);
        }
    } catch (const std::ios_base::failure& e) {
        in.exceptions(raised);
        throw std::runtime_error("line " + std::to_string(number + 1) +
                                 ": could not be read: " + e.code().message());
    } catch (const std::bad_alloc&) {
        in.exceptions(raised);
        throw std::runtime_error("line " + std::to_string(number + 1) + ": not enough memory to read it");
    }
    in.exceptions(raised);
    return rows;
}

std::ifstream openFile(const std::string& fileName) {
    errno = 0;
    std::ifstream in(fileName);
    const int reason = errno;
    // A folder opens like a file on Linux and then reads as empty: refuse it
    // like a file that is not there.
    std::error_code notChecked;
    const bool folder = in && std::filesystem::is_directory(fileName, notChecked);
    if (in && !folder) return in;
    std::string message = "could not open file " + fileName;
    if (std::filesystem::path(fileName).is_relative()) {
        std::error_code unknown;
        const std::filesystem::path here = std::filesystem::current_path(unknown);
        if (!unknown) message += " (looked for in " + here.string() + ")";
    }
    if (folder)
        message += ": it is a folder";
    else if (reason != 0)
        message += std::string(": ") + std::strerror(reason);
    throw std::runtime_error(message);
}

std::vector<CSVRow> loadCSV(const std::string& fileName, std::vector<std::size_t>* lines) {
    std::ifstream in = openFile(fileName);
    return loadCSV(in, lines);
}

// ---------------------------------------------------------------------------
// Site map
// ---------------------------------------------------------------------------

void loadSites(std::istream& sitesTxt, std::istream* miraDot) {
    SiteMap.clear();
    try {
        readSiteTable(sitesTxt);
    } catch (const std::exception& e) {
        reportSiteTableError(e);
    }
    const long long connections = readConnections(miraDot);
    std::clog << "Loaded " << SiteMap.size() << " FN sites with " << connections << " connections."
              << std::endl;
}

void loadSites() {
    SiteMap.clear();
    std::ifstream sitesTxt;
    try {
        sitesTxt = openFile("sites.txt");
    } catch (const std::exception& e) {
        reportSiteTableError(e);
    }
    std::ifstream miraDot("mira.dot");
    // A folder of that name holds no connections, like a missing file.
    std::error_code notChecked;
    const bool graph = miraDot.is_open() && !std::filesystem::is_directory("mira.dot", notChecked);
    loadSites(sitesTxt, graph ? &miraDot : nullptr);
}

std::int32_t siteIndex(std::int32_t id) {
    for (std::size_t i = 0; i < SiteMap.size(); ++i)
        if (SiteMap[i].id == id) return static_cast<std::int32_t>(i);
    throw std::exception();
}

// ---------------------------------------------------------------------------
// Inventory
// ---------------------------------------------------------------------------

void loadInventory(std::istream& in, const std::string& fileName, const WarningLog& warnings) {
    try {
        Inventory.clear();
        std::vector<std::size_t> lines;
        const std::vector<CSVRow> rows = loadCSV(in, &lines);
        fillInventory(rows, lines, fileName, warnings);
    } catch (const std::exception& e) {
        throw inventoryError(fileName, e);
    }
}

void loadInventory(const std::string& fileName, const WarningLog& warnings) {
    std::ifstream in;
    try {
        Inventory.clear();
        in = openFile(fileName);
    } catch (const std::exception& e) {
        throw inventoryError(fileName, e);
    }
    loadInventory(in, fileName, warnings);
}

// ---------------------------------------------------------------------------
// Setup file
// ---------------------------------------------------------------------------

Setup loadSetup(std::istream& in, const std::string& fileName, const WarningLog& warnings) {
    return readSetupFile(in, fileName, warnings);
}

Setup loadSetup(std::istream& in) {
    return readSetupFile(in, "setup file", {});
}

Setup loadSetup(const std::string& fileName, const WarningLog& warnings) {
    std::ifstream in = openFile(fileName);
    return readSetupFile(in, fileName, warnings);
}

Setup loadSetup(std::istream& in, const std::string& fileName, const WarningLog& warnings,
                const FixedSites& fixed, std::vector<std::size_t>* siteLines) {
    return readSetupFile(in, fileName, warnings, fixed, siteLines);
}

Setup loadSetup(const std::string& fileName, const WarningLog& warnings, const FixedSites& fixed,
                std::vector<std::size_t>* siteLines) {
    std::ifstream in = openFile(fileName);
    return readSetupFile(in, fileName, warnings, fixed, siteLines);
}

void printSetup(const Setup& setup, std::ostream& out) {
    for (std::size_t i = 0; i < SiteMap.size() && i < setup.size(); ++i)
        if (setup[i] != Basic) out << SiteMap[i].id << ',' << probeName(setup[i]) << std::endl;
}

// ---------------------------------------------------------------------------
// Fixed sites
// ---------------------------------------------------------------------------

FixedSites loadFixed(std::istream& in, const std::string& fileName, const WarningLog& warnings) {
    return readFixed(in, fileName, warnings);
}

FixedSites loadFixed(const std::string& fileName, const WarningLog& warnings) {
    std::ifstream in = openFile(fileName);
    return readFixed(in, fileName, warnings);
}

void leaveOffMap(const FixedSites& fixed) {
    constexpr std::int32_t Gone = -1;
    std::vector<std::int32_t> newIndex(SiteMap.size(), 0);
    std::size_t off = 0;
    for (const FixedSite& site : fixed.sites)
        if (site.probe == NotOwned) {
            newIndex[siteIndex(site.id)] = Gone;
            ++off;
        }
    if (off == 0) return;
    std::int32_t kept = 0;
    for (std::int32_t& index : newIndex)
        if (index != Gone) index = kept++;
    std::vector<Site> owned;
    owned.reserve(static_cast<std::size_t>(kept));
    for (std::size_t i = 0; i < SiteMap.size(); ++i) {
        if (newIndex[i] == Gone) continue;
        Site site = std::move(SiteMap[i]);
        std::vector<std::int32_t> neighbours;
        for (std::int32_t j : site.neighbours)
            if (newIndex[j] != Gone) neighbours.push_back(newIndex[j]);
        site.neighbours = std::move(neighbours);
        owned.push_back(std::move(site));
    }
    SiteMap = std::move(owned);
    std::clog << off << (off == 1 ? " site not owned is" : " sites not owned are") << " off the map."
              << std::endl;
}

Setup pinnedInventory(const FixedSites& fixed, std::vector<std::uint32_t>& movable) {
    Setup setup(Inventory.size(), Invalid);
    // Probes of each kind left in the Inventory once the pins have taken theirs.
    std::vector<std::size_t> left(ProbeKinds, 0), held(ProbeKinds, 0);
    for (ProbeType probe : Inventory) ++left[probe], ++held[probe];
    for (const FixedSite& pin : fixed.sites) {
        if (pin.probe == NotOwned) continue;
        if (left[pin.probe] == 0) {
            const std::size_t pinned = held[pin.probe] + 1;
            throw std::runtime_error(
                fixedPlace(fixed, pin) + ": pins a " + ordinal(pinned) + probeName(pin.probe) + " (on site " +
                std::to_string(pin.id) + "), but the inventory " + Settings.inventoryFile + " holds " +
                (held[pin.probe] == 0 ? std::string("none") : std::to_string(held[pin.probe])));
        }
        --left[pin.probe];
        setup[siteIndex(pin.id)] = pin.probe;
    }
    // The other probes in Inventory order: a kind's pinned ones are its last.
    std::vector<std::size_t> placed(ProbeKinds, 0);
    movable.clear();
    std::size_t next = 0;
    for (std::size_t i = 0; i < setup.size(); ++i) {
        if (setup[i] != Invalid) continue;
        movable.push_back(static_cast<std::uint32_t>(i));
        while (placed[Inventory[next]] == left[Inventory[next]]) ++next;
        ++placed[Inventory[next]];
        setup[i] = Inventory[next++];
    }
    return setup;
}

Setup fitToInventory(const Setup& setup, const std::vector<std::size_t>& siteLines,
                     const std::string& fileName) {
    std::vector<std::size_t> left(ProbeKinds, 0), held(ProbeKinds, 0), placed(ProbeKinds, 0);
    for (ProbeType probe : Inventory) ++left[probe], ++held[probe];
    for (std::size_t i = 0; i < setup.size(); ++i) ++placed[setup[i]];
    for (std::size_t i = 0; i < setup.size(); ++i) {
        const ProbeType probe = setup[i];
        if (left[probe]-- > 0) continue;
        if (probe != Basic || siteLines[i] != 0)
            throw std::runtime_error(fileName + " line " + std::to_string(siteLines[i]) + ": places a " +
                                     ordinal(held[probe] + 1) + probeName(probe) + " (on site " +
                                     std::to_string(SiteMap[i].id) + "), but the inventory " +
                                     Settings.inventoryFile + " holds " +
                                     (held[probe] == 0 ? std::string("none") : std::to_string(held[probe])));
        // More sites left basic than the Inventory has basic probes: a probe
        // that every setup places is missing.
        ProbeType missing = Basic;
        while (missing < ProbeKinds && placed[missing] >= held[missing]) ++missing;
        throw std::runtime_error(
            fileName + ": " + std::to_string(placed[Basic]) +
            (placed[Basic] == 1 ? " site holds" : " sites hold") + " a basic probe, but the inventory " +
            Settings.inventoryFile + " has " + std::to_string(held[Basic]) + " basic probes" +
            (missing < ProbeKinds ? "; " + std::to_string(held[missing] - placed[missing]) + " " +
                                        probeName(missing) + " has no site"
                                  : std::string()));
    }
    // The probes the setup leaves over, in Inventory order, after the sites.
    Setup fitted(setup);
    for (ProbeType probe : Inventory)
        if (placed[probe] > 0)
            --placed[probe];
        else
            fitted.push_back(probe);
    return fitted;
}
