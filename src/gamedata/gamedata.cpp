// The readers and writers of the program's files: the CSV reader, the site map
// with its connection graph, the inventory and the setup file, plus the
// process-wide objects that they fill.
#include "gamedata/gamedata.h"

#include <cstddef>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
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

std::ifstream openFile(const std::string& fileName) {
    std::ifstream in(fileName);
    // A folder opens like a file on Linux and then reads as empty: refuse it
    // like a file that is not there.
    std::error_code notChecked;
    if (!in || std::filesystem::is_directory(fileName, notChecked))
        throw std::runtime_error("could not open file " + fileName);
    return in;
}

// Field `k` (1-based) of CSV row `rowNumber` (1-based); a row too short for it
// is refused with a message naming the row and the `expected` field count.
const std::string& field(const CSVRow& row, std::size_t k, std::size_t rowNumber, std::size_t expected) {
    if (row.size() < k)
        throw std::runtime_error("row " + std::to_string(rowNumber) + " has " + std::to_string(row.size()) +
                                 (row.size() == 1 ? " field, " : " fields, ") + std::to_string(expected) +
                                 " expected");
    return row[k - 1];
}

const std::map<std::string, std::int32_t> ProductionGrades = {{"A", 500}, {"B", 350}, {"C", 250}};
const std::map<std::string, std::int32_t> RevenueGrades = {{"S", 850}, {"A", 750}, {"B", 650}, {"C", 550},
                                                           {"D", 450}, {"E", 300}, {"F", 200}};

// Appends one site per row of the site table; the SiteMap keeps the sites
// appended before a failing row.
void appendSites(const std::vector<CSVRow>& rows) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const CSVRow& row = rows[r];
        Site site;
        site.id = std::stoi(field(row, 1, r + 1, 5));
        site.production = ProductionGrades.at(field(row, 2, r + 1, 5));
        site.revenue = RevenueGrades.at(field(row, 3, r + 1, 5));
        site.researchBonus = std::stoi(field(row, 5, r + 1, 5));
        SiteMap.push_back(std::move(site));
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
// both sites' lists; returns their count.
long long readConnections(std::istream* miraDot) {
    long long count = 0;
    if (!miraDot) return count;
    const SiteLookup lookup = siteLookup();
    std::string line;
    while (std::getline(*miraDot, line)) {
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
    return count;
}

[[noreturn]] void reportSiteTableError(const std::exception& e) {
    std::cerr << "Error while loading 'sites.txt': " << e.what() << std::endl;
    throw;
}

void fillInventory(const std::vector<CSVRow>& rows) {
    long long total = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const int count = std::stoi(field(rows[r], 2, r + 1, 2));
        if (count <= 0) continue;
        total += count;
        if (total > MaxInventory)
            throw std::runtime_error("row " + std::to_string(r + 1) + " brings the inventory to " +
                                     std::to_string(total) + " probes, at most " +
                                     std::to_string(MaxInventory) + " allowed");
        for (int c = 0; c < count; ++c) Inventory.push_back(probeTypeFromName(rows[r][0]));
    }
    if (Inventory.size() < SiteMap.size()) Inventory.resize(SiteMap.size(), Basic);
}

std::runtime_error inventoryError(const std::string& fileName, const std::exception& cause) {
    return std::runtime_error("Loading " + fileName + " inventory: " + cause.what());
}

Setup readSetup(const std::vector<CSVRow>& rows) {
    Setup setup(SiteMap.size(), Basic);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::int32_t index = siteIndex(std::stoi(field(rows[r], 1, r + 1, 2)));
        setup[index] = probeTypeFromName(field(rows[r], 2, r + 1, 2));
    }
    return setup;
}

}  // namespace

// ---------------------------------------------------------------------------
// CSV reader
// ---------------------------------------------------------------------------

std::vector<CSVRow> loadCSV(std::istream& in) {
    std::vector<CSVRow> rows;
    std::string line;
    while (std::getline(in, line)) {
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
    }
    return rows;
}

std::vector<CSVRow> loadCSV(const std::string& fileName) {
    std::ifstream in = openFile(fileName);
    return loadCSV(in);
}

// ---------------------------------------------------------------------------
// Site map
// ---------------------------------------------------------------------------

void loadSites(std::istream& sitesTxt, std::istream* miraDot) {
    SiteMap.clear();
    try {
        appendSites(loadCSV(sitesTxt));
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
    loadSites(sitesTxt, miraDot.is_open() ? &miraDot : nullptr);
}

std::int32_t siteIndex(std::int32_t id) {
    for (std::size_t i = 0; i < SiteMap.size(); ++i)
        if (SiteMap[i].id == id) return static_cast<std::int32_t>(i);
    throw std::exception();
}

// ---------------------------------------------------------------------------
// Inventory
// ---------------------------------------------------------------------------

void loadInventory(std::istream& in, const std::string& fileName) {
    try {
        Inventory.clear();
        fillInventory(loadCSV(in));
    } catch (const std::exception& e) {
        throw inventoryError(fileName, e);
    }
}

void loadInventory(const std::string& fileName) {
    try {
        Inventory.clear();
        fillInventory(loadCSV(fileName));
    } catch (const std::exception& e) {
        throw inventoryError(fileName, e);
    }
}

// ---------------------------------------------------------------------------
// Setup file
// ---------------------------------------------------------------------------

Setup loadSetup(std::istream& in) {
    return readSetup(loadCSV(in));
}

Setup loadSetup(const std::string& fileName) {
    return readSetup(loadCSV(fileName));
}

void printSetup(const Setup& setup, std::ostream& out) {
    for (std::size_t i = 0; i < SiteMap.size() && i < setup.size(); ++i)
        if (setup[i] != Basic) out << SiteMap[i].id << ',' << probeName(setup[i]) << std::endl;
}
