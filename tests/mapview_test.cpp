// The setup map: the DOT graph of a setup (nodes, chain edges, caption), the
// quoting of DOT text, and the orevane-map program end to end, rendered with
// Graphviz where it is installed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "gamedata/gamedata.h"
#include "testmap.h"
#include "yield/yield.h"

namespace {

namespace fs = std::filesystem;

// The value of attribute `name` in a DOT statement, unquoted and unescaped;
// empty when the statement has no such attribute.
std::string attribute(const std::string& statement, const std::string& name) {
    // The space or bracket before the name keeps "label" from matching the end of a longer
    // attribute name. Both patterns are as long as the name plus three, so the same offset leads
    // to the first character after the opening quote.
    std::size_t at = statement.find(" " + name + "=\"");
    if (at == std::string::npos) at = statement.find("[" + name + "=\"");
    if (at == std::string::npos) return "";
    std::string value;
    for (std::size_t i = at + name.size() + 3; i < statement.size() && statement[i] != '"'; ++i) {
        // A backslash takes the next character with it, so an escaped quote does not end the
        // value. Only \n becomes another character, a newline; for the rest the backslash is
        // dropped.
        if (statement[i] == '\\' && i + 1 < statement.size()) {
            ++i;
            value += statement[i] == 'n' ? '\n' : statement[i];
        } else {
            value += statement[i];
        }
    }
    return value;
}

// One DOT graph taken apart into its node and edge statements.
struct Graph {
    std::map<std::string, std::string> nodes;  // node name -> statement
    std::map<std::pair<std::string, std::string>, std::vector<std::string>>
        edges;  // every statement per pair
    std::string caption;
};

// Reads the graph line by line and relies on the writer's layout: one statement per line, indented
// by two spaces. Lines of another shape, such as the closing brace, are skipped.
Graph parseGraph(const std::string& dot) {
    Graph graph;
    std::istringstream lines(dot);
    std::string line;
    std::regex edge(R"(^  (s\d+) -- (s\d+) \[.*)");
    std::regex node(R"(^  (s\d+) \[.*)");
    std::smatch match;
    while (std::getline(lines, line)) {
        // Edge lines are collected in a list, so a pair drawn twice can be noticed. A node line
        // replaces an earlier one of the same name.
        if (std::regex_match(line, match, edge))
            graph.edges[{match[1], match[2]}].push_back(line);
        else if (std::regex_match(line, match, node))
            graph.nodes[match[1]] = line;
        else if (line.rfind("  graph [", 0) == 0)
            graph.caption = attribute(line, "label");
    }
    return graph;
}

std::string mapOf(const Setup& setup) {
    std::ostringstream out;
    writeSetupMap(setup, out);
    return out.str();
}

// Cuts towards zero instead of rounding, so 12.9 gives "12" and -0.5 gives "0".
std::string whole(double value) {
    return std::to_string(static_cast<long long>(std::trunc(value)));
}

// The three totals in a text that holds "Miranium", "Revenue" and "Storage"
// each followed by a number (a caption or the totals lines).
std::vector<long long> totalsIn(const std::string& text) {
    std::vector<long long> totals;
    for (const char* label : {"Miranium", "Revenue", "Storage"}) {
        std::smatch match;
        // Takes the first match of each label and only its whole digits, so "Revenue: 12.7" gives
        // 12. One missing label empties the whole result, and callers check for three entries
        // before comparing two results.
        if (!std::regex_search(text, match, std::regex(std::string(label) + R"(:\s*(-?\d+))"))) return {};
        totals.push_back(std::stoll(match[1]));
    }
    return totals;
}

TEST(SetupMap, EverySiteIsOneNodeWithItsProbeAndYields) {
    makeMap({{500, 850, 0}, {350, 650, 0}, {250, 200, 2}, {500, 300, 0}, {350, 550, 1}, {250, 450, 0}},
            {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}, {1, 4}});
    ::Setup setup = {1, 1, 14, Booster2, Duplicator, Storage};
    Graph graph = parseGraph(mapOf(setup));
    ASSERT_EQ(graph.nodes.size(), SiteMap.size());
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(SiteMap.size()); ++i) {
        SCOPED_TRACE("site index " + std::to_string(i));
        // Node names count from 0 by position in the map, while the label shows the site's id. The
        // lookup would add an empty entry for a missing name, which is why the number of nodes is
        // checked first.
        const std::string& node = graph.nodes["s" + std::to_string(i)];
        EXPECT_EQ(attribute(node, "label"), std::to_string(SiteMap[i].id) + " " + probeName(setup[i]) + "\n" +
                                                whole(siteProduction(i, setup)) + " / " +
                                                whole(siteRevenue(i, setup)) + " / " +
                                                whole(siteStorage(i, setup)));
        EXPECT_NE(attribute(node, "tooltip").find("production "), std::string::npos);
    }
    std::ostringstream printed;
    printTotals(setup, printed);
    // Without this check two texts without totals would both give an empty list and compare as
    // equal.
    ASSERT_EQ(totalsIn(printed.str()).size(), 3u);
    EXPECT_EQ(totalsIn(graph.caption), totalsIn(printed.str()));
}

TEST(SetupMap, ChainEdgesAreBoldWithTheChainsLinkBonus) {
    // Three M5 in a row (the first link listed twice), a B2, an M5 of its own
    // that is linked to itself, and a pair of R1.
    makeMap(7, {{0, 1}, {1, 2}, {1, 0}, {2, 3}, {3, 4}, {4, 4}, {4, 5}, {5, 6}});
    ::Setup setup = {5, 5, 5, Booster2, 5, 11, 11};
    Graph graph = parseGraph(mapOf(setup));
    // Eight links give six edges: the link listed again as 1, 0 joins s0 -- s1, and the link of
    // site 4 to itself is not drawn. The pair of R1 has a label although its bonus shows as x1.0,
    // so a chain edge is told by its kinds and not by a bonus above one.
    std::map<std::pair<std::string, std::string>, std::string> expected = {
        {{"s0", "s1"}, "x1.3"}, {{"s1", "s2"}, "x1.3"}, {{"s2", "s3"}, ""},
        {{"s3", "s4"}, ""},     {{"s4", "s5"}, ""},     {{"s5", "s6"}, "x1.0"}};
    ASSERT_EQ(graph.edges.size(), expected.size());
    for (const auto& [pair, label] : expected) {
        SCOPED_TRACE(pair.first + " -- " + pair.second);
        // The lookup makes an empty list for a pair that was not drawn, so the size has to be
        // checked before front() is used.
        ASSERT_EQ(graph.edges[pair].size(), 1u);
        const std::string& edge = graph.edges[pair].front();
        EXPECT_EQ(attribute(edge, "label"), label);
        // Bold and labelled go together: an edge without a bonus label must not be bold either.
        EXPECT_EQ(edge.find("style=bold") != std::string::npos, !label.empty());
    }
    EXPECT_NE(attribute(graph.edges[{"s0", "s1"}].front(), "tooltip").find("listed 2 times"),
              std::string::npos);
}

TEST(SetupMap, OnlyLikeProbesOfABonusFamilyMakeAChainEdge) {
    struct Case {
        ProbeType a, b;
        bool bold;
    };
    // Two different kinds do not chain even when both are M probes (3 and 4), and equal kinds do
    // not when they are Basic, boosters or duplicators.
    const Case cases[] = {
        {3, 3, true},
        {3, 4, false},
        {12, 12, true},
        {Storage, Storage, true},
        {Basic, Basic, false},
        {Booster1, Booster1, false},
        {Booster2, Booster2, false},
        {Duplicator, Duplicator, false},
        {3, 13, false},
    };
    makeMap(2, {{0, 1}});
    for (const Case& c : cases) {
        SCOPED_TRACE(probeName(c.a) + " -- " + probeName(c.b));
        Graph graph = parseGraph(mapOf({c.a, c.b}));
        // The link is drawn in every case and only its style differs, so the single entry can be
        // taken with begin().
        ASSERT_EQ(graph.edges.size(), 1u);
        EXPECT_EQ(graph.edges.begin()->second.front().find("style=bold") != std::string::npos, c.bold);
    }
}

// 1 -- 2 -- 3 -- 4 with site 2 not owned: it is drawn greyed with no yields,
// its links dashed, and the others carry the yields of the map without it.
TEST(SetupMap, SitesNotOwnedAreGreyedAndYieldNothing) {
    makeMap(4, {{0, 1}, {1, 2}, {2, 3}});
    // The copy has to be taken before leaveOffMap, which removes the site from the global map. The
    // drawing needs both: the reduced map for the yields and this one for the greyed site.
    const std::vector<Site> wholeMap = SiteMap;
    std::istringstream fixedText("2,-\n");
    {
        CapturedStream log(std::clog);
        leaveOffMap(loadFixed(fixedText, "fixed.txt"));
    }
    // The setup has one entry per site left on the map, so the three entries belong to sites 1, 3
    // and 4.
    const ::Setup setup = {5, 5, 5};
    std::ostringstream out;
    writeSetupMap(setup, out, wholeMap);
    Graph graph = parseGraph(out.str());
    ASSERT_EQ(graph.nodes.size(), 4u);
    EXPECT_EQ(attribute(graph.nodes["s1"], "label"), "2\nnot owned");
    EXPECT_EQ(attribute(graph.nodes["s1"], "style"), "rounded,dashed,filled");
    using Pair = std::pair<std::string, std::string>;
    for (const Pair& pair : {Pair{"s0", "s1"}, Pair{"s1", "s2"}}) {
        ASSERT_EQ(graph.edges[pair].size(), 1u);
        EXPECT_NE(graph.edges[pair][0].find("style=dashed"), std::string::npos);
    }
    const Pair chain{"s2", "s3"};
    ASSERT_EQ(graph.edges[chain].size(), 1u);
    EXPECT_NE(graph.edges[chain][0].find("style=bold"), std::string::npos);
    // Nodes keep their place in the whole map, while yields go by the reduced one: s2 is site 3,
    // now at index 1, and s3 is site 4, now at index 2.
    for (auto [node, site] : {std::pair<const char*, std::int32_t>{"s0", 0}, {"s2", 1}, {"s3", 2}})
        EXPECT_EQ(attribute(graph.nodes[node], "label"),
                  std::to_string(SiteMap[site].id) + " M5\n" + whole(siteProduction(site, setup)) + " / " +
                      whole(siteRevenue(site, setup)) + " / " + whole(siteStorage(site, setup)));
    std::ostringstream printed;
    printTotals(setup, printed);
    EXPECT_EQ(totalsIn(graph.caption), totalsIn(printed.str()));
}

TEST(SetupMap, RefusesASetupItCannotDraw) {
    makeMap(2, {{0, 1}});
    std::ostringstream out;
    // The three refusals are a setup with fewer entries than sites, a kind that is Invalid and a
    // negative kind.
    EXPECT_THROW(writeSetupMap({1}, out), std::invalid_argument);
    EXPECT_THROW(writeSetupMap({1, Invalid}, out), std::invalid_argument);
    EXPECT_THROW(writeSetupMap({-1, 1}, out), std::invalid_argument);
    // Entries beyond the sites are probes not placed and are not drawn.
    EXPECT_EQ(parseGraph(mapOf({1, 2, Invalid})).nodes.size(), 2u);
}

TEST(SetupMap, QuotesDotText) {
    // A backslash is doubled so that Graphviz does not read \N as the node's name. Newlines become
    // the two characters \n, and a carriage return is dropped.
    const std::pair<std::string, std::string> cases[] = {
        {"", R"("")"},         {"12 M3", R"("12 M3")"}, {"say \"hi\"", R"("say \"hi\"")"},
        {"a\\b", R"("a\\b")"}, {"\\N", R"("\\N")"},     {"one\ntwo\r\n", R"("one\ntwo\n")"},
    };
    for (const auto& [text, quoted] : cases) EXPECT_EQ(dotQuoted(text), quoted) << text;
}

// ---------------------------------------------------------------------------
// The program
// ---------------------------------------------------------------------------

struct ProgramRun {
    // The exit code, or -1 when the shell did not exit normally, for instance when a signal ended
    // it.
    int status;
    std::string out;
    std::string err;
};

// Returns the bytes unchanged, and an empty string when the file cannot be opened.
std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `command` through the shell in `folder`, capturing both streams.
ProgramRun run(const std::string& command, const fs::path& folder = fs::current_path()) {
    // Named by process, as the tests may run in parallel.
    std::string stem = "orevane_map_test_" + std::to_string(::getpid());
    fs::path out = fs::temp_directory_path() / (stem + ".out");
    fs::path err = fs::temp_directory_path() / (stem + ".err");
    // The redirections bind to the last command of a pipeline only, so for "a | b" the captured
    // streams, like the status, are those of b. The paths stand in single quotes to survive spaces
    // and must not contain such a quote themselves.
    std::string line =
        "cd '" + folder.string() + "' && " + command + " >'" + out.string() + "' 2>'" + err.string() + "'";
    int status = std::system(line.c_str());
    // Both files are read into the result before they are removed below.
    ProgramRun result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
    fs::remove(out);
    fs::remove(err);
    return result;
}

const std::string MapBinary = OREVANE_MAP_BINARY;
const fs::path TestData = OREVANE_TEST_DATA_DIR;

// A folder holding a copy of orevane-map and a three-site map beside it.
struct ProgramFolder : ::testing::Test {
    // The process number keeps parallel runs apart, but tests of one process share the name. The
    // program is copied here because it looks for its map beside itself; the start folder below
    // holds no map, so a test can tell the two places apart.
    fs::path folder = fs::temp_directory_path() / ("orevane_map_" + std::to_string(::getpid()));
    fs::path start = folder / "start";
    std::string program = (folder / "orevane-map").string();

    void SetUp() override {
        fs::create_directories(start);
        // The copy throws when the target already exists, so each test depends on TearDown having
        // removed the folder of the one before.
        fs::copy_file(MapBinary, program);
        // The unnamed streams are closed at the end of their statements, so the files are complete
        // before a test starts the program.
        std::ofstream(folder / "sites.txt") << "1,A,S,x,0\n2,B,A,x,0\n3,C,F,x,1\n";
        std::ofstream(folder / "mira.dot") << "graph {\n1 -- 2;\n2 -- 3;\n}\n";
    }
    void TearDown() override { fs::remove_all(folder); }
};

TEST_F(ProgramFolder, ReadsTheMapFromItsFolderAndTheSetupFromWhereItStarted) {
    std::ofstream(start / "setup.csv") << "1,M4\n2,M4\n# Miranium: 1\n";
    // The name is relative and the program runs in the start folder, so a result needs both
    // lookups to work: the setup from here and sites.txt from the folder above.
    ProgramRun named = run("'" + program + "' setup.csv", start);
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_NE(named.err.find("Loaded 3 FN sites with 2 connections."), std::string::npos);
    Graph graph = parseGraph(named.out);
    ASSERT_EQ(graph.nodes.size(), 3u);
    // Only the first label line is compared, the five characters "2 M4" and a newline; the yields
    // after it are left to the tests above.
    EXPECT_EQ(attribute(graph.nodes["s1"], "label").substr(0, 5), "2 M4\n");
    EXPECT_EQ(graph.edges.size(), 2u);
    // Standard input, with no argument or with "-", gives the same graph.
    EXPECT_EQ(run("'" + program + "' < setup.csv", start).out, named.out);
    EXPECT_EQ(run("cat setup.csv | '" + program + "' -", start).out, named.out);
}

// --fixed names a file where the program started, as the setup file does.
TEST_F(ProgramFolder, DrawsTheSitesThatAFixedFileLeavesOffTheMap) {
    std::ofstream(start / "pins.csv") << "# not reached yet\n3,-\n";
    std::ofstream(start / "setup.csv") << "1,M4\n2,M4\n";
    // The option takes its file as the next argument or after an equals sign, and both spellings
    // must behave alike.
    for (const char* option : {"--fixed pins.csv", "--fixed=pins.csv"}) {
        ProgramRun r = run("'" + program + "' " + option + " setup.csv", start);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("1 site not owned is off the map."), std::string::npos) << r.err;
        Graph graph = parseGraph(r.out);
        ASSERT_EQ(graph.nodes.size(), 3u);
        // The site left off is still drawn, under its place in the whole map: site 3 is s2.
        EXPECT_EQ(attribute(graph.nodes["s2"], "label"), "3\nnot owned");
        EXPECT_EQ(run("'" + program + "' " + option + " < setup.csv", start).out, r.out);
    }
}

TEST_F(ProgramFolder, FailsWithAClearMessageAndNoOutput) {
    std::ofstream(start / "bad.csv") << "1,M4\n# x\n9,M4\n";
    std::ofstream(start / "badname.csv") << "1,X4\n";
    std::ofstream(start / "pins.csv") << "2,-\n";
    std::ofstream(start / "owned.csv") << "1,M4\n2,M4\n";
    fs::create_directory(start / "afolder");
    // The messages name the resolved folder, which differs from the path used here when the
    // temporary folder is reached through a symbolic link.
    const std::string startFolder = fs::canonical(start).string();
    // The first text is pasted into the shell command unquoted, so "<" redirects standard input
    // and "one two" is two arguments. /proc/self/mem can be opened on Linux, but reading at its
    // start fails, which tests a read error as opposed to an empty input. With both nopins.csv and
    // bad.csv given, the message about the former shows that the fixed file is read first.
    const std::pair<std::string, std::string> cases[] = {
        {"missing.csv", "orevane-map: could not open file missing.csv (looked for in " + startFolder +
                            "): No such file or directory\n"},
        {"afolder",
         "orevane-map: could not open file afolder (looked for in " + startFolder + "): it is a folder\n"},
        {"bad.csv", "orevane-map: bad.csv line 3: no site numbered 9\n"},
        {"badname.csv",
         "orevane-map: badname.csv line 1: probe \"X4\" is not one of B, M1 to M10, R1 to R6, B1, B2, D, "
         "S\n"},
        {"< bad.csv", "orevane-map: standard input line 3: no site numbered 9\n"},
        {"< /proc/self/mem", "orevane-map: standard input could not be read: Input/output error\n"},
        {"one two", "orevane-map: usage: orevane-map"},
        {"--map", "orevane-map: usage: orevane-map"},
        {"--fixed", "orevane-map: usage: orevane-map"},
        {"--fixed pins.csv one two", "orevane-map: usage: orevane-map"},
        {"--fixed nopins.csv bad.csv", "orevane-map: could not open file nopins.csv"},
        {"--fixed pins.csv owned.csv",
         "orevane-map: owned.csv line 2: site 2 is not owned (pins.csv line 1)\n"},
    };
    for (const auto& [arguments, message] : cases) {
        SCOPED_TRACE(arguments);
        ProgramRun r = run("'" + program + "' " + arguments, start);
        EXPECT_EQ(r.status, 1);
        // Output must stay empty on failure, so that a drawing program behind a pipe does not
        // receive part of a graph.
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
    fs::remove(folder / "sites.txt");
    // Standard input is empty here, yet the message must be about sites.txt. It appears twice,
    // first from loading the map and then as the program's own last line, and it names the
    // program's folder instead of the start folder.
    ProgramRun r = run("'" + program + "' < /dev/null", start);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string cause = "could not open file sites.txt (looked for in " +
                              fs::canonical(folder).string() + "): No such file or directory";
    EXPECT_NE(r.err.find("Error while loading 'sites.txt': " + cause + "\norevane-map: " + cause + "\n"),
              std::string::npos)
        << r.err;
}

// The setup file is the one where the drawer started, also when its own
// folder holds a folder of that name; names read as another probe are warned
// about, on the drawing nothing changes.
TEST_F(ProgramFolder, ReadsTheStartFoldersFileAndWarnsAboutAliasedNames) {
    std::ofstream(start / "setup.csv") << "1,M4\n# x\n2,M11\n";
    std::ofstream(start / "plain.csv") << "1,M4\n2,R1\n";
    // A lookup in the program's own folder would meet this folder instead of the file and fail.
    fs::create_directory(folder / "setup.csv");
    ProgramRun r = run("'" + program + "' setup.csv", start);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("orevane-map: warning: setup.csv line 3: \"M11\" is read as R1\n"),
              std::string::npos)
        << r.err;
    // The plain file writes R1 where the other has M11, so equal output shows that the alias
    // changes only the warning.
    EXPECT_EQ(r.out, run("'" + program + "' plain.csv", start).out);
    ProgramRun piped = run("'" + program + "' < setup.csv", start);
    EXPECT_NE(piped.err.find("orevane-map: warning: standard input line 3: \"M11\" is read as R1\n"),
              std::string::npos)
        << piped.err;
    EXPECT_EQ(piped.out, r.out);
}

TEST_F(ProgramFolder, HelpShowsTheUsage) {
    ProgramRun r = run("'" + program + "' --help", start);
    EXPECT_EQ(r.status, 0);
    // The help goes to standard error, so nothing reaches a program that reads the graph from a
    // pipe.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("usage: orevane-map", 0), 0u) << r.err;
}

// The example map with a setup of every probe kind, drawn by Graphviz: every
// site is drawn once with its probe, and the caption holds print mode's totals.
TEST(SetupMapPicture, ExampleSetupRendersWithPrintModesTotals) {
    if (std::system("command -v dot >/dev/null 2>&1") != 0) GTEST_SKIP() << "Graphviz dot is not installed";
    const std::string setupFile = (TestData / "every_probe.csv").string();
    // Status and error text here are those of dot, the last command of the pipe. A failure of
    // orevane-map shows in the comparisons of nodes and totals below.
    ProgramRun picture = run("'" + MapBinary + "' '" + setupFile + "' | dot -Tsvg");
    ASSERT_EQ(picture.status, 0) << picture.err;
    ProgramRun printed = run("'" + std::string(OREVANE_BINARY) + "' --print '" + setupFile + "'");
    ASSERT_EQ(printed.status, 0) << printed.err;

    std::ifstream sitesTxt(fs::path(OREVANE_DATA_DIR) / "sites.txt");
    std::ifstream miraDot(fs::path(OREVANE_DATA_DIR) / "mira.dot");
    // The map is loaded into this process before the setup, whose entries are then matched to
    // SiteMap by index.
    loadSites(sitesTxt, &miraDot);
    ::Setup setup = loadSetup(setupFile);
    std::map<std::string, int> expected;
    std::vector<bool> kindUsed(ProbeKinds, false);
    for (std::size_t i = 0; i < SiteMap.size(); ++i) {
        // Labels are counted instead of collected in a set, so a site drawn twice or left out
        // changes the result.
        ++expected[std::to_string(SiteMap[i].id) + " " + probeName(setup[i])];
        kindUsed[setup[i]] = true;
    }
    // The comparison covers every kind only if the example file uses them all, so a kind missing
    // from the file fails here.
    for (ProbeType kind = 0; kind < ProbeKinds; ++kind) EXPECT_TRUE(kindUsed[kind]) << probeName(kind);

    // The first text of each node group is its first label line.
    std::map<std::string, int> drawn;
    // [\s\S] is used because a dot does not match line breaks. The lazy repeat stops at the first
    // text element of a node group; the next match needs a new group, so the line with the yields
    // is not counted.
    std::regex firstText(R"(class="node">[\s\S]*?<text[^>]*>([^<]*)</text>)");
    const std::string& svg = picture.out;
    for (std::sregex_iterator it(svg.begin(), svg.end(), firstText), end; it != end; ++it) ++drawn[(*it)[1]];
    EXPECT_EQ(drawn, expected);

    // As in the first test, this keeps two empty lists from passing as equal totals.
    ASSERT_EQ(totalsIn(printed.out).size(), 3u);
    EXPECT_EQ(totalsIn(svg), totalsIn(printed.out));
}

}  // namespace
