// Setup map: a setup drawn on the site graph as a Graphviz DOT graph. Every
// site is a node filled by its probe's family and shaded by its grade, every
// connected pair of sites is one edge, and the links inside a chain of like
// probes that earns a link bonus are bold and carry that bonus. All figures
// come from the yield model, so they are the ones print mode reports.
#include <cmath>
#include <cstddef>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "gamedata/gamedata.h"
#include "yield/yield.h"

namespace {

struct Rgb {
    int red, green, blue;
};

// A probe family's look: the fill of its lowest and of its highest grade.
struct FamilyLook {
    const char* name;
    Rgb lowest;
    Rgb highest;
};

const FamilyLook BasicLook{"basic", {0xe8, 0xe8, 0xe8}, {0xe8, 0xe8, 0xe8}};
const FamilyLook MiningLook{"mining", {0xfd, 0xd0, 0xa2}, {0x8c, 0x2d, 0x04}};
const FamilyLook ResearchLook{"research", {0xc6, 0xdb, 0xef}, {0x08, 0x30, 0x6b}};
const FamilyLook BoosterLook{"booster", {0xa1, 0xd9, 0x9b}, {0x00, 0x6d, 0x2c}};
const FamilyLook DuplicatorLook{"duplicator", {0xbc, 0xbd, 0xdc}, {0xbc, 0xbd, 0xdc}};
const FamilyLook StorageLook{"storage", {0xff, 0xe0, 0x4d}, {0xff, 0xe0, 0x4d}};

// Where a probe kind stands: its family and its grade step within it.
struct KindPlace {
    const FamilyLook* family;
    int step;   // 0 for the lowest grade
    int steps;  // grades in the family
};

KindPlace kindPlace(ProbeType type) {
    if (familyOf(type) == MiningFamily) return {&MiningLook, type - FirstMining, LastMining - FirstMining + 1};
    if (familyOf(type) == ResearchFamily)
        return {&ResearchLook, type - FirstResearch, LastResearch - FirstResearch + 1};
    if (type == Booster1 || type == Booster2) return {&BoosterLook, type - Booster1, 2};
    if (type == Duplicator) return {&DuplicatorLook, 0, 1};
    if (type == Storage) return {&StorageLook, 0, 1};
    return {&BasicLook, 0, 1};
}

// Share of the way from the lowest grade's shade to the highest's, 0..1.
double darkness(const KindPlace& place) {
    return place.steps > 1 ? static_cast<double>(place.step) / (place.steps - 1) : 0.0;
}

Rgb fill(ProbeType type) {
    KindPlace place = kindPlace(type);
    double t = darkness(place);
    auto mix = [t](int low, int high) { return static_cast<int>(std::lround(low + (high - low) * t)); };
    const Rgb& a = place.family->lowest;
    const Rgb& b = place.family->highest;
    return {mix(a.red, b.red), mix(a.green, b.green), mix(a.blue, b.blue)};
}

std::string colourText(const Rgb& colour) {
    std::ostringstream text;
    text << '#' << std::hex << std::setfill('0') << std::setw(2) << colour.red << std::setw(2) << colour.green
         << std::setw(2) << colour.blue;
    return text.str();
}

std::string fillColour(ProbeType type) {
    return colourText(fill(type));
}

// A chain's links in a darker shade of its probes' fill, so that they stand
// out against the nodes and the white ground.
std::string chainColour(ProbeType type) {
    Rgb colour = fill(type);
    return colourText({colour.red * 3 / 4, colour.green * 3 / 4, colour.blue * 3 / 4});
}

// Dark fills get white text so that the label stays readable.
const char* fontColour(ProbeType type) {
    return darkness(kindPlace(type)) > 0.5 ? "white" : "black";
}

// Only these families have their link bonus applied to a yield.
bool earnsLinkBonus(ProbeType type) {
    const ProbeFamily family = familyOf(type);
    return family == MiningFamily || family == ResearchFamily || family == StorageFamily;
}

// A yield as the whole amount that it adds to its total.
std::string wholeAmount(double value) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(0) << std::trunc(value);
    return text.str();
}

// A yield as the model computes it, to 12 significant digits.
std::string exactAmount(double value) {
    std::ostringstream text;
    text << std::setprecision(12) << value;
    return text.str();
}

std::string bonusText(double bonus) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << bonus;
    return text.str();
}

std::string nodeName(std::size_t site) {
    return "s" + std::to_string(site);
}

std::string chainText(std::int32_t site, const Setup& setup) {
    return "chain of " + std::to_string(chainSize(site, setup)) + " " + probeName(setup[site]) +
           ", link bonus " + bonusText(linkBonus(site, setup));
}

// Site `site` of the SiteMap as node `node`.
void writeNode(std::int32_t site, const std::string& node, const Setup& setup, std::ostream& out) {
    ProbeType type = setup[site];
    double production = siteProduction(site, setup);
    double revenue = siteRevenue(site, setup);
    double storage = siteStorage(site, setup);
    std::string name = std::to_string(SiteMap[site].id) + " " + probeName(type);
    std::string label =
        name + "\n" + wholeAmount(production) + " / " + wholeAmount(revenue) + " / " + wholeAmount(storage);
    std::string tooltip = "site " + std::to_string(SiteMap[site].id) + ": " + probeName(type) + " (" +
                          kindPlace(type).family->name + ")\nproduction " + exactAmount(production) +
                          "\nrevenue " + exactAmount(revenue) + "\nstorage " + exactAmount(storage);
    if (earnsLinkBonus(type)) tooltip += "\n" + chainText(site, setup);
    out << "  " << node << " [label=" << dotQuoted(label) << ", tooltip=" << dotQuoted(tooltip)
        << ", fillcolor=" << dotQuoted(fillColour(type)) << ", fontcolor=" << dotQuoted(fontColour(type))
        << "];\n";
}

// One edge per connected pair a < b. `times` is how often the connection is
// listed; a repeat changes the yields (a neighbour counts once per listing), so
// the tooltip says so.
// Sites a and b of the SiteMap are nodes `nodeA` and `nodeB`.
void writeEdge(std::int32_t a, std::int32_t b, const std::string& nodeA, const std::string& nodeB, int times,
               const Setup& setup, std::ostream& out) {
    std::string tooltip = std::to_string(SiteMap[a].id) + " -- " + std::to_string(SiteMap[b].id);
    if (times > 1) tooltip += " (listed " + std::to_string(times) + " times)";
    out << "  " << nodeA << " -- " << nodeB << " [";
    if (setup[a] == setup[b] && earnsLinkBonus(setup[a])) {
        tooltip += "\n" + chainText(a, setup);
        out << "style=bold, penwidth=3, color=" << dotQuoted(chainColour(setup[a]))
            << ", label=" << dotQuoted("x" + bonusText(linkBonus(a, setup))) << ", ";
    }
    out << "tooltip=" << dotQuoted(tooltip) << "];\n";
}

// A site that is not owned: greyed, no probe and no yields.
void writeOffMapNode(const Site& site, const std::string& node, std::ostream& out) {
    const std::string id = std::to_string(site.id);
    out << "  " << node << " [label=" << dotQuoted(id + "\nnot owned")
        << ", tooltip=" << dotQuoted("site " + id + ": not owned, off the map")
        << ", style=\"rounded,dashed,filled\", "
        << "fillcolor=\"#f7f7f7\", color=\"#bdbdbd\", fontcolor=\"#9a9a9a\"];\n";
}

void writeOffMapEdge(const Site& a, const Site& b, const std::string& nodeA, const std::string& nodeB,
                     std::ostream& out) {
    out << "  " << nodeA << " -- " << nodeB << " [style=dashed, color=\"#d9d9d9\", tooltip="
        << dotQuoted(std::to_string(a.id) + " -- " + std::to_string(b.id) + " (off the map)") << "];\n";
}

}  // namespace

std::string dotQuoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            quoted += {'\\', c};
        else if (c == '\n')
            quoted += "\\n";
        else if (c != '\r')
            quoted += c;
    }
    return quoted + "\"";
}

void writeSetupMap(const Setup& setup, std::ostream& out) {
    writeSetupMap(setup, out, SiteMap);
}

void writeSetupMap(const Setup& setup, std::ostream& out, const std::vector<Site>& wholeMap) {
    const std::int32_t sites = static_cast<std::int32_t>(SiteMap.size());
    if (setup.size() < SiteMap.size())
        throw std::invalid_argument("setup has fewer entries than there are sites");
    for (std::int32_t i = 0; i < sites; ++i)
        if (setup[i] < 0 || setup[i] >= ProbeKinds)
            throw std::invalid_argument("setup holds no probe kind at site " + std::to_string(SiteMap[i].id));

    Totals totals = computeTotals(setup);
    std::string caption =
        "Miranium: " + std::to_string(totals.production) + "   Revenue: " + std::to_string(totals.revenue) +
        "   Storage: " + std::to_string(totals.storage) + "\nper site: production / revenue / storage";
    // The map carries no positions; the force-directed layout (fdp) spreads
    // it out like a map, whichever Graphviz command renders the graph.
    out << "graph setup {\n"
        << "  graph [label=" << dotQuoted(caption)
        << ", labelloc=t, fontname=\"Helvetica\", fontsize=16, layout=fdp, overlap=false, splines=true];\n"
        << "  node [shape=box, style=\"rounded,filled\", fontname=\"Helvetica\", fontsize=10];\n"
        << "  edge [color=\"#9a9a9a\", fontname=\"Helvetica\", fontsize=9];\n";
    // The SiteMap's index of each site of the whole map, in the same order;
    // Gone for a site off the map. Nodes are named by their whole map index.
    constexpr std::int32_t Gone = -1;
    const std::int32_t whole = static_cast<std::int32_t>(wholeMap.size());
    std::vector<std::int32_t> onMap(wholeMap.size(), Gone);
    for (std::int32_t w = 0, i = 0; w < whole; ++w)
        if (i < sites && SiteMap[i].id == wholeMap[w].id) onMap[w] = i++;
    for (std::int32_t w = 0; w < whole; ++w) {
        if (onMap[w] == Gone)
            writeOffMapNode(wholeMap[w], nodeName(w), out);
        else
            writeNode(onMap[w], nodeName(w), setup, out);
    }

    // Each connection stands in both sites' lists, once per listing; a site
    // linked to itself gets no edge of its own.
    std::vector<int> times(wholeMap.size(), 0);
    for (std::int32_t a = 0; a < whole; ++a) {
        for (std::int32_t b : wholeMap[a].neighbours)
            if (b > a) ++times[b];
        for (std::int32_t b : wholeMap[a].neighbours)
            if (b > a && times[b] > 0) {
                if (onMap[a] == Gone || onMap[b] == Gone)
                    writeOffMapEdge(wholeMap[a], wholeMap[b], nodeName(a), nodeName(b), out);
                else
                    writeEdge(onMap[a], onMap[b], nodeName(a), nodeName(b), times[b], setup, out);
                times[b] = 0;
            }
    }
    out << "}\n";
}
