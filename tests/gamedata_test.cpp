// Game data: probe names, the CSV reader, the site map, the inventory and the
// setup file, fed from string literals.
#include "gamedata/gamedata.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "testmap.h"

namespace {

using Neighbours = std::vector<std::vector<std::int32_t>>;


// Loads the site table `sites` and the graph `dot`; returns the summary line.
std::string loadMap(const std::string& sites, const std::string& dot) {
    // loadSites writes its summary to std::clog, so the capture has to be in place before the
    // call. The graph is passed as a stream even when dot is empty, which is a graph without links
    // and not the null case.
    std::istringstream s(sites), d(dot);
    CapturedStream log(std::clog);
    loadSites(s, &d);
    return log.text();
}

// The lists hold positions in SiteMap, not site numbers: with sites 1, 2 and -3, a link from 1 to
// -3 shows up as {2} for the first site and {0} for the third.
Neighbours neighbours() {
    Neighbours result;
    for (const Site& site : SiteMap) result.push_back(site.neighbours);
    return result;
}

// printSetup takes the site numbers from SiteMap, so a map must be loaded before this is called.
std::string printed(const Setup& setup) {
    std::ostringstream out;
    printSetup(setup, out);
    return out.str();
}

}  // namespace

// ---------------------------------------------------------------------------
// Probe names
// ---------------------------------------------------------------------------

TEST(ProbeNames, RuleCases) {
    // The number after M is the type itself and the number after R is the type less 10, so R6
    // gives 16 and R7 gives 17, the same type as B1. Reading stops at the first character that is
    // no digit, hence M5x is 5. Results outside the known kinds are refused, such as R11 (21),
    // R-20 (-10) and M25. The negative codes can stand for errors because no valid type is below
    // 0.
    const struct {
        const char* name;
        int type;  // -1: plain error, -2: invalid argument "stoi", -3: out of range "stoi"
    } cases[] = {
        {"B", 0},
        {"M0", 0},
        {"M1", 1},
        {"M10", 10},
        {"M11", 11},
        {"R0", 10},
        {"R1", 11},
        {"R6", 16},
        {"R7", 17},
        {"M05", 5},
        {"M+5", 5},
        {"M 5", 5},
        {"M5x", 5},
        {"M", -2},
        {"Mx", -2},
        {"R", -2},
        {"M99999999999", -3},
        {"B1", 17},
        {"B3", -1},
        {"B 1", -1},
        {"b1", -1},
        {"d", -1},
        {"", -1},
        {" M5", -1},
        {"X", -1},
        {"M25", -1},
        {"M-1", -1},
        {"R-20", -1},
        {"R11", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            EXPECT_EQ(probeTypeFromName(c.name), c.type);
        } catch (const std::invalid_argument& e) {
            // The two stoi errors derive from std::exception, so their handlers must stay ahead of
            // the general one, or they would be taken for the plain error.
            EXPECT_EQ(c.type, -2);
            EXPECT_STREQ(e.what(), "stoi");
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(c.type, -3);
            EXPECT_STREQ(e.what(), "stoi");
        } catch (const std::exception& e) {
            EXPECT_EQ(c.type, -1);
            // typeid on the reference gives the type that was really thrown, so a class derived
            // from std::exception fails here even though the handler catches it.
            EXPECT_EQ(typeid(e), typeid(std::exception));
        }
    }
}

// probeName gives one canonical name for a type even where several names read as it: 10 prints as
// M10, though R0 is also read as 10. A type outside the kinds gives the text "invalid" and no
// exception.
TEST(ProbeNames, EveryKindRoundTrips) {
    for (ProbeType t = 0; t < ProbeKinds; ++t) EXPECT_EQ(probeTypeFromName(probeName(t)), t);
    EXPECT_EQ(probeName(10), "M10");
    EXPECT_EQ(probeName(16), "R6");
    EXPECT_EQ(probeName(20), "S");
    for (ProbeType t : {Invalid, 22, -1}) EXPECT_EQ(probeName(t), "invalid");
}

// ---------------------------------------------------------------------------
// CSV reader
// ---------------------------------------------------------------------------

TEST(CSVReader, SplitsLinesAtEveryComma) {
    // Fields are kept exactly, blanks and quotes included, so a quoted comma still splits. A comma
    // at the end adds an empty field: "a,b," has three. Only a # in the first column makes a
    // comment, so " #12,A,S" is a row. A line with no characters is dropped while one of three
    // blanks is a row with one field. A carriage return before the line end is removed.
    const struct {
        const char* text;
        std::vector<CSVRow> rows;
    } cases[] = {
        {"12,A,S,x,1", {{"12", "A", "S", "x", "1"}}},
        {"a,b,\n,,\n,", {{"a", "b", ""}, {"", "", ""}, {"", ""}}},
        {" a , b \n\t,x", {{" a ", " b "}, {"\t", "x"}}},
        {"#12,A,S\n #12,A,S\n", {{" #12", "A", "S"}}},
        {"   \n\n", {{"   "}}},
        {"\"a,b\"", {{"\"a", "b\""}}},
        {"", {}},
        {"# only\n\n#comments\n", {}},
        {"a,b\r\n\r\n#c\r\nc\r\n", {{"a", "b"}, {"c"}}},
        {"a\nb,c", {{"a"}, {"b", "c"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::istringstream in(c.text);
        EXPECT_EQ(loadCSV(in), c.rows);
    }
}

TEST(CSVReader, MissingFileIsNamed) {
    try {
        loadCSV(std::string("no/such/inventory.txt"));
        // FAIL returns from the test body, so a missing exception is reported once and the handler
        // below is not entered.
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // One side is a std::string, so EXPECT_EQ compares the text. Where both sides are C
        // strings, it would compare pointers, and EXPECT_STREQ is needed.
        EXPECT_EQ(e.what(), "could not open file no/such/inventory.txt (looked for in " +
                                std::filesystem::current_path().string() + "): No such file or directory");
    }
}

TEST(CSVReader, FolderIsRefusedLikeAMissingFile) {
    try {
        // On Linux a folder can be opened for reading and fails only at the first read. The
        // expected text has no line number, so the folder must be recognised before any row is
        // read.
        loadCSV(std::string(OREVANE_DATA_DIR));
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "could not open file " + std::string(OREVANE_DATA_DIR) + ": it is a folder");
    }
}

// ---------------------------------------------------------------------------
// Reader errors: every failure of the three table readers, with its text
// ---------------------------------------------------------------------------

TEST(ReaderErrors, ExactMessages) {
    enum Reader { Sites, Inv, Set };
    const struct {
        Reader reader;
        const char* text;
        const char* message;
    } cases[] = {
        {Sites, "7,a,E,x,0", "line 1: production grade \"a\" is not one of A, B, C"},
        {Sites, "7, B,E,x,0", "line 1: production grade \" B\" is not one of A, B, C"},
        {Sites, "# n,p,r,x,b\n\n7,B,s,x,0", "line 3: revenue grade \"s\" is not one of S, A, B, C, D, E, F"},
        {Sites, "id,production,revenue,x,y", "line 1: site number \"id\" is not a whole number"},
        {Sites, "99999999999,A,S,x,0",
         "line 1: site number \"99999999999\" is beyond the range -2147483648 to 2147483647"},
        {Sites, "7,A,S,x,bonus", "line 1: research bonus \"bonus\" is not a whole number"},
        {Sites, "7,A,S,x",
         "line 1: 4 fields, 5 expected (site number, production grade, revenue grade, free field, research "
         "bonus)"},
        {Sites, "#c\n1,A,S,x,0\n\n2,A",
         "line 4: 2 fields, 5 expected (site number, production grade, revenue grade, free field, research "
         "bonus)"},
        {Sites, "1,A,S,x,0\n2",
         "line 2: 1 field, 5 expected (site number, production grade, revenue grade, free field, research "
         "bonus)"},
        {Sites, "7,a", "line 1: production grade \"a\" is not one of A, B, C"},  // the first fault decides
        {Sites, "\x01\x7f\xff,A,S,x,0", "line 1: site number \"\\x01\\x7f\xff\" is not a whole number"},
        {Sites, "1,A,S,x,0\n1234567890123456789012345678901234567890123,A,S,x,0",
         "line 2: site number \"1234567890123456789012345678901234567890...\" is beyond the range "
         "-2147483648 to 2147483647"},
        {Sites, "5,A,S,x,0\n6,A,S,x,0\n# again\n5,B,C,x,0",
         "line 4: site 5 is listed again (first on line 1)"},
        {Sites, "1,A,S,x,0\r\n\r\n2,Q,S,x,0\r\n", "line 3: production grade \"Q\" is not one of A, B, C"},
        {Sites, "5,A,S,x,0\n+5,B,C,x,0\n7,Q,S,x,0", "line 3: production grade \"Q\" is not one of A, B, C"},
        {Inv, "M5,three", "Loading inventory.txt inventory: line 1: count \"three\" is not a whole number"},
        {Inv, "M5,99999999999",
         "Loading inventory.txt inventory: line 1: count \"99999999999\" is beyond the range -2147483648 to "
         "2147483647"},
        {Inv, "# probes\nX,1",
         "Loading inventory.txt inventory: line 2: probe \"X\" is not one of B, M1 to M10, R1 to R6, B1, B2, "
         "D, S"},
        {Inv, " M5,3",
         "Loading inventory.txt inventory: line 1: probe \" M5\" is not one of B, M1 to M10, R1 to R6, B1, "
         "B2, D, "
         "S"},
        {Inv, "M25,1",
         "Loading inventory.txt inventory: line 1: probe \"M25\" is not one of B, M1 to M10, R1 to R6, B1, "
         "B2, D, "
         "S"},
        {Inv, "M,1",
         "Loading inventory.txt inventory: line 1: probe \"M\" is not one of B, M1 to M10, R1 to R6, B1, B2, "
         "D, S"},
        {Inv, "#x\nM5,1\nD",
         "Loading inventory.txt inventory: line 3: 1 field, 2 expected (probe name, count)"},
        {Inv, "M5,2\n\nD,2000000000",
         "Loading inventory.txt inventory: line 3: the count brings the inventory to 2000000002 probes, at "
         "most "
         "1000000 allowed"},
        {Set, "1,M3\n# x\n99,M3", "setup file line 3: no site numbered 99"},
        {Set, "1,X", "setup file line 1: probe \"X\" is not one of B, M1 to M10, R1 to R6, B1, B2, D, S"},
        {Set, "1, M3", "setup file line 1: probe \" M3\" is not one of B, M1 to M10, R1 to R6, B1, B2, D, S"},
        {Set, "1,M", "setup file line 1: probe \"M\" is not one of B, M1 to M10, R1 to R6, B1, B2, D, S"},
        {Set, "site,M3", "setup file line 1: site number \"site\" is not a whole number"},
        {Set, "1,M3\n2", "setup file line 2: 1 field, 2 expected (site number, probe name)"},
        {Set, "99", "setup file line 1: no site numbered 99"},  // the site is looked up first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A failed Sites case leaves its own rows in SiteMap, so the map is rebuilt for each case.
        // The Set cases rely on it: site 1 must exist and site 99 must not.
        makeMap(3);
        std::istringstream in(c.text);
        CapturedStream errors(std::cerr);
        try {
            switch (c.reader) {
                case Sites:
                    loadSites(in, nullptr);
                    break;
                case Inv:
                    loadInventory(in, "inventory.txt");
                    break;
                case Set:
                    loadSetup(in);
                    break;
            }
            // ADD_FAILURE records the failure and lets the loop go on, so one wrong case does not
            // hide the ones after it.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // loadSites reports on std::cerr as well as throwing, and names sites.txt even when it
        // reads from a stream. The other two readers only throw and leave the reporting to their
        // caller.
        EXPECT_EQ(errors.text(), c.reader == Sites
                                    ? "Error while loading 'sites.txt': " + std::string(c.message) + "\n"
                                    : "");
    }
}

// A probe name that the naming rules read as a kind whose own name differs
// gives one warning per row that uses it; canonical names and the rows that
// an inventory skips (count 0 or less) give none. What is read stays as the
// rules say.
TEST(ReaderErrors, AliasedProbeNamesAreWarnedAbout) {
    // The row "M11,2" adds two probes but gives one warning. R-9 is 10 - 9 = 1 and therefore M1,
    // and M15 is 15 and therefore R5. The inventories listed here all hold more probes than the
    // three sites, so no padding shows up in them.
    const struct {
        bool inventory;
        const char* text;
        const char* warnings;
        std::vector<ProbeType> read;  // inventory, or the setup's three sites
    } cases[] = {
        {true,
         "# own probes\nM11,2\nM0,1\n\nR7,1",
         "orevane: warning: inv.txt line 2: \"M11\" is read as R1\n"
         "orevane: warning: inv.txt line 3: \"M0\" is read as B\n"
         "orevane: warning: inv.txt line 5: \"R7\" is read as B1\n",
         {11, 11, 0, 17}},
        {true,
         "M15,1\nM17,1\nM20,1\nR0,1\nR-9,1\nM1x,1\nM 5,1\nM05,1\nM+5,1",
         "orevane: warning: inv.txt line 1: \"M15\" is read as R5\n"
         "orevane: warning: inv.txt line 2: \"M17\" is read as B1\n"
         "orevane: warning: inv.txt line 3: \"M20\" is read as S\n"
         "orevane: warning: inv.txt line 4: \"R0\" is read as M10\n"
         "orevane: warning: inv.txt line 5: \"R-9\" is read as M1\n"
         "orevane: warning: inv.txt line 6: \"M1x\" is read as M1\n"
         "orevane: warning: inv.txt line 7: \"M 5\" is read as M5\n"
         "orevane: warning: inv.txt line 8: \"M05\" is read as M5\n"
         "orevane: warning: inv.txt line 9: \"M+5\" is read as M5\n",
         {15, 17, 20, 10, 1, 1, 5, 5, 5}},
        {true, "M11,0\nM0,-2\nB,1\nM10,1\nR6,1\nB2,1\nD,1\nS,1", "", {0, 10, 16, 18, 19, 20}},
        {false,
         "1,M11\n# x\n2,M3\n3,R0",
         "orevane: warning: best.txt line 1: \"M11\" is read as R1\n"
         "orevane: warning: best.txt line 4: \"R0\" is read as M10\n",
         {11, 3, 10}},
        {false, "1,M1\n2,B\n3,S", "", {1, 0, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        makeMap(3);
        std::istringstream in(c.text);
        std::ostringstream log;
        // The second member becomes the start of each warning line, while the file name in it
        // comes from the name passed to the reader.
        const WarningLog warnings{&log, "orevane"};
        if (c.inventory) {
            loadInventory(in, "inv.txt", warnings);
            EXPECT_EQ(Inventory, c.read);
        } else {
            EXPECT_EQ(loadSetup(in, "best.txt", warnings), c.read);
        }
        EXPECT_EQ(log.str(), c.warnings);
    }
}

// A line that cannot be read is a failure, not the end of the rows: the
// kernel refuses to read the start of /proc/self/mem (nothing is mapped there).
TEST(ReaderErrors, ReadErrorIsNotTheEndOfTheFile) {
    // The process can open this file, so the readers get past the check for a missing file and
    // meet the error at their first line. A loop that merely stops when getline fails would take
    // it for an empty file.
    const std::string mem = "/proc/self/mem", cause = "line 1: could not be read: Input/output error";
    makeMap(3);
    const std::function<void()> reads[] = {
        [&] { loadCSV(mem); },
        [&] { loadInventory(mem); },
        [&] { loadSetup(mem); },
        [&] {
            std::ifstream in(mem);
            loadSites(in, nullptr);
        },
        [&] {
            // The site table is good here, so the failure can only come from the graph. The
            // message calls it mira.dot although the stream has no name.
            std::istringstream sites("1,A,S,x,0");
            std::ifstream graph(mem);
            CapturedStream log(std::clog);
            loadSites(sites, &graph);
        },
    };
    // Matched to reads by position, so a new reader needs its message at the same place. The
    // readers put the file name in front in different ways, and loadCSV and the stream form of
    // loadSites give the bare cause.
    const std::string messages[] = {cause, "Loading " + mem + " inventory: " + cause, mem + " " + cause,
                                    cause, "mira.dot " + cause};
    for (std::size_t k = 0; k < std::size(reads); ++k) {
        SCOPED_TRACE(messages[k]);
        // loadSites prints its failure to std::cerr before the exception arrives; capturing it
        // keeps it out of the test output.
        CapturedStream errors(std::cerr);
        try {
            reads[k]();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), messages[k]);
        }
    }
}

// ---------------------------------------------------------------------------
// Site map
// ---------------------------------------------------------------------------

TEST(SiteMap, RowsGiveSitesInFileOrder) {
    // Blanks around the site number and the bonus are accepted, the fourth field may hold
    // anything, and fields past the fifth are ignored.
    EXPECT_EQ(loadMap("7,B,E,anything,2\n 8,C,F,x, 3 \n9,A,S,x,0,extra,fields\n", ""),
              "Loaded 3 FN sites with 0 connections.\n");
    ASSERT_EQ(SiteMap.size(), 3u);
    const Site& s = SiteMap[0];
    EXPECT_EQ((std::vector<int>{s.id, s.production, s.revenue, s.researchBonus}),
              (std::vector<int>{7, 350, 300, 2}));
    EXPECT_EQ(SiteMap[1].id, 8);
    EXPECT_EQ(SiteMap[1].researchBonus, 3);
    EXPECT_EQ(SiteMap[2].production, 500);
    EXPECT_EQ(SiteMap[2].revenue, 850);
}

TEST(SiteMap, GradeTables) {
    // The seven rows go through all the revenue grades, S to F, and the first three also through
    // the production grades A, B and C.
    loadMap("1,A,S,x,0\n2,B,A,x,0\n3,C,B,x,0\n4,A,C,x,0\n5,A,D,x,0\n6,A,E,x,0\n7,A,F,x,0", "");
    std::vector<int> production, revenue;
    for (const Site& s : SiteMap) production.push_back(s.production), revenue.push_back(s.revenue);
    EXPECT_EQ(production, (std::vector<int>{500, 350, 250, 500, 500, 500, 500}));
    EXPECT_EQ(revenue, (std::vector<int>{850, 750, 650, 550, 450, 300, 200}));
}

TEST(SiteMap, ConnectionsOfTheGraph) {
    // The link to 99 names no site, so it is left out of both the lists and the count, without an
    // error.
    EXPECT_EQ(loadMap("1,A,S,x,0\n2,A,S,x,0\n3,A,S,x,0\n", "graph {\n1 -- 2;\n2 -- 3\n3 -- 99\n}\n"),
              "Loaded 3 FN sites with 2 connections.\n");
    EXPECT_EQ(neighbours(), (Neighbours{{1}, {0, 2}, {1}}));
}

TEST(SiteMap, ConnectionLineForms) {
    // Sites 1, 2 and -3; each line alone, and the neighbours of the three sites.
    const struct {
        // A link is a whole number, two dashes and another whole number. Blanks are optional and
        // what follows the second number is ignored. In "1 ---3" the third dash is the sign of -3.
        // A site linked to itself gets its own position twice, once for each end. Lines of any
        // other form are passed over silently. The number -4294967294 would wrap to 2 in 32 bits,
        // so it checks the second end as 4294967297 checks the first.
        const char* line;
        Neighbours expected;
    } cases[] = {
        {"1 -- 2 [label=x]", {{1}, {0}, {}}},
        {"1--2", {{1}, {0}, {}}},
        {"\t1\t--\t2;\r", {{1}, {0}, {}}},
        {"  2 --1", {{1}, {0}, {}}},
        {"+1 -- -3", {{2}, {}, {0}}},
        {"1 ---3", {{2}, {}, {0}}},
        {"2 -- 2", {{}, {1, 1}, {}}},
        {"1 -> 2", {{}, {}, {}}},
        {"1 - - 2", {{}, {}, {}}},
        {"1 --", {{}, {}, {}}},
        {"a1 -- 2", {{}, {}, {}}},
        {"node1 -- node2", {{}, {}, {}}},
        {"1 -- 99", {{}, {}, {}}},
        {"4294967297 -- 2", {{}, {}, {}}},  // 2^32 + 1: no site, even though it wraps to 1
        {"1 -- -4294967294", {{}, {}, {}}},
        {"1 -- 99999999999999999999999", {{}, {}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        loadMap("1,A,S,x,0\n2,A,S,x,0\n-3,A,S,x,0\n", c.line);
        EXPECT_EQ(neighbours(), c.expected);
    }
}

TEST(SiteMap, RepeatsAndSelfLinksAreKept) {
    // The count is of link lines that joined two known ends, not of distinct pairs: 1 -- 2 and 2
    // -- 1 count as two, and the self link makes three.
    EXPECT_EQ(loadMap("1,A,S,x,0\n2,A,S,x,0\n", "1 -- 2\n2 -- 1\n2 -- 2\n"),
              "Loaded 2 FN sites with 3 connections.\n");
    EXPECT_EQ(neighbours(), (Neighbours{{1, 1}, {0, 0, 1, 1}}));
}

// A repeated number never reaches the lookup from a file (the loader refuses
// it); a map built otherwise finds the first site of the number.
TEST(SiteMap, RepeatedNumbersFindTheFirstSite) {
    // The numbers are overwritten in SiteMap directly, since loadSites would refuse a table that
    // lists 5 twice.
    makeMap(3);
    SiteMap[0].id = 5;
    SiteMap[1].id = 6;
    SiteMap[2].id = 5;
    EXPECT_EQ(siteIndex(5), 0);
    EXPECT_EQ(siteIndex(6), 1);
    EXPECT_THROW(siteIndex(7), std::exception);
}

// Many repeated numbers and numbers off the map: every connection joins the
// sites that the scan of siteIndex finds first, and only those.
TEST(SiteMap, ConnectionsJoinTheSitesSiteIndexFinds) {
    // The fixed seed makes the generator give the same sequence on each run, so a failing round
    // can be reproduced.
    std::mt19937 random(24);
    for (int round = 0; round < 20; ++round) {
        std::string sites, dot = "graph {\n";
        // Distinct numbers (a repeated one is refused) from -20 to 79 in a
        // random order; the links also name numbers that no site has.
        std::vector<int> numbers(100);
        for (int n = 0; n < 100; ++n) numbers[n] = n - 20;
        std::shuffle(numbers.begin(), numbers.end(), random);
        const int count = 1 + static_cast<int>(random() % 100);
        for (int s = 0; s < count; ++s) sites += std::to_string(numbers[s]) + ",A,S,x,0\n";
        std::vector<std::pair<int, int>> lines;
        for (int l = 0; l < 600; ++l) {
            // The cast comes before the subtraction because the generator's result is unsigned and
            // would wrap below zero. The ends run from -30 to 99, so -30 to -21 and 80 to 99 are
            // never sites, and in most rounds neither are some of the numbers between.
            lines.emplace_back(static_cast<int>(random() % 130) - 30, static_cast<int>(random() % 130) - 30);
            dot += std::to_string(lines.back().first) + " -- " + std::to_string(lines.back().second) + ";\n";
        }
        const std::string summary = loadMap(sites, dot + "}\n");
        // The expected lists are built with siteIndex alone, independently of how loadSites finds
        // its sites. They need the loaded map, so this must come after loadMap.
        Neighbours expected(SiteMap.size());
        int connections = 0;
        for (auto [a, b] : lines) {
            std::int32_t i, j;
            try {
                // Both ends are looked up before either list changes, so a line with one unknown
                // end adds nothing at all.
                i = siteIndex(a);
                j = siteIndex(b);
            } catch (const std::exception&) {
                continue;
            }
            // Appending in line order matters, since the lists are compared element by element.
            // For a self link i equals j, and both appends go to the same list.
            expected[i].push_back(j);
            expected[j].push_back(i);
            ++connections;
        }
        ASSERT_EQ(neighbours(), expected) << round;
        ASSERT_EQ(summary, "Loaded " + std::to_string(count) + " FN sites with " +
                               std::to_string(connections) + " connections.\n");
    }
}

TEST(SiteMap, EmptyTableAndMissingGraph) {
    // A table with nothing but comments is valid and gives an empty map, on which the link finds
    // no ends.
    EXPECT_EQ(loadMap("# comments only\n\n", "1 -- 2\n"), "Loaded 0 FN sites with 0 connections.\n");
    EXPECT_THROW(siteIndex(1), std::exception);

    std::istringstream sites("1,A,S,x,0\n2,A,S,x,0\n3,A,S,x,0\n");
    CapturedStream log(std::clog);
    // A null graph means that there is none: the sites load as usual and have no neighbours.
    loadSites(sites, nullptr);
    EXPECT_EQ(log.text(), "Loaded 3 FN sites with 0 connections.\n");
    EXPECT_EQ(neighbours(), (Neighbours{{}, {}, {}}));
}

TEST(SiteMap, ReloadReplacesAndFailureKeepsEarlierRows) {
    loadMap("1,A,S,x,0\n2,A,S,x,0\n", "1 -- 2");
    loadMap("3,A,S,x,0\n", "");
    // The second load replaces the two sites and their link instead of adding to them.
    ASSERT_EQ(SiteMap.size(), 1u);
    EXPECT_TRUE(SiteMap[0].neighbours.empty());

    std::istringstream bad("4,A,S,x,0\n5,A,S,x,0\n6,Z,S,x,0\n7,A,S,x,0\n");
    CapturedStream errors(std::cerr);
    EXPECT_THROW(loadSites(bad, nullptr), std::runtime_error);
    // Rows 4 and 5 were stored before row 6 failed, and row 7 was not reached. The map from before
    // the call, with its single site, is not restored, so a caller that catches the error is left
    // with a partial map.
    EXPECT_EQ(SiteMap.size(), 2u);
}

// The file readers resolve their names against the working directory.
class GameDataFiles : public ::testing::Test {
  protected:
    std::string oldDir, dir;
    void SetUp() override {
        char buffer[4096];
        ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
        oldDir = buffer;
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/orevane-gamedata-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override {
        // The names are relative, so the files must go before the directory is changed back. rmdir
        // removes only an empty folder, so a test that writes another file has to add its name
        // here.
        for (const char* f : {"sites.txt", "mira.dot", "inventory.txt", "setup.txt"}) std::remove(f);
        EXPECT_EQ(chdir(oldDir.c_str()), 0);
        rmdir(dir.c_str());
    }
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a reader opens it.
    static void write(const char* name, const char* text) { std::ofstream(name) << text; }
};

TEST_F(GameDataFiles, SitesFromTheWorkingDirectory) {
    {
        // The block ends this capture before the next one starts on another stream, and keeps its
        // text to this one call.
        CapturedStream errors(std::cerr);
        EXPECT_THROW(loadSites(), std::runtime_error);
        EXPECT_EQ(errors.text(),
                  "Error while loading 'sites.txt': could not open file sites.txt (looked for in " + dir +
                      "): No such file or directory\n");
    }
    write("sites.txt", "1,A,S,x,0\r\n2,A,S,x,0\r\n");
    {
        CapturedStream log(std::clog);
        // mira.dot does not exist yet. Unlike a missing sites.txt this is no error, and the sites
        // load without connections.
        loadSites();
        EXPECT_EQ(log.text(), "Loaded 2 FN sites with 0 connections.\n");
    }
    write("mira.dot", "graph {\r\n  1 -- 2;\r\n}\r\n");
    CapturedStream log(std::clog);
    loadSites();
    EXPECT_EQ(log.text(), "Loaded 2 FN sites with 1 connections.\n");
    EXPECT_EQ(neighbours(), (Neighbours{{1}, {0}}));
}

TEST_F(GameDataFiles, InventoryAndSetupFiles) {
    makeMap(3);
    try {
        loadInventory("inventory.txt");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        // loadInventory puts its own "Loading ..." text before the open error, while loadSetup
        // passes the same error on unchanged.
        EXPECT_EQ(e.what(),
                  "Loading inventory.txt inventory: could not open file inventory.txt (looked for in " + dir +
                      "): No such file or directory");
    }
    try {
        loadSetup("setup.txt");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(),
                  "could not open file setup.txt (looked for in " + dir + "): No such file or directory");
    }
    write("inventory.txt", "M5,1\nD,1\n");
    loadInventory("inventory.txt");
    // Two probes for three sites, so one basic probe (0) is added at the end.
    EXPECT_EQ(Inventory, (std::vector<ProbeType>{5, 19, 0}));
    write("setup.txt", "2,R1\n");
    // Inside a test body plain Setup would find the member of that name in testing::Test, so the
    // type needs the leading ::.
    EXPECT_EQ(loadSetup("setup.txt"), (::Setup{0, 11, 0}));
}

// ---------------------------------------------------------------------------
// Inventory
// ---------------------------------------------------------------------------

TEST(Inventory, RowsExpandAndPadToOnePerSite) {
    // Rows expand in file order, and type 0 fills the list up to the number of sites. A longer
    // list is not cut: four probes stay four on three sites. A count of 0 or less skips the row
    // before its name is checked, so "X,0" is no error. Text after the number in the count is
    // ignored, as in "3 probes".
    const struct {
        std::size_t sites;
        const char* text;
        std::vector<ProbeType> inventory;
    } cases[] = {
        {10, "M5,3\nR1,2", {5, 5, 5, 11, 11, 0, 0, 0, 0, 0}},
        {3, "M1,2\nS,2", {1, 1, 20, 20}},
        {3, "", {0, 0, 0}},
        {2, "# comment only\n", {0, 0}},
        {3, "B,4", {0, 0, 0, 0}},
        {2, "X,0\nX,-3\nM2,1", {2, 0}},
        {0, "M5, 3\nD,1 probe,extra", {5, 5, 5, 19}},
        {0, "M5,3 probes\r\nB2,1\r\nM5,1", {5, 5, 5, 18, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        makeMap(c.sites);
        // The second pass would double the list if loadInventory added to Inventory instead of
        // replacing it.
        for (int pass = 0; pass < 2; ++pass) {  // a second reading gives the same
            std::istringstream in(c.text);
            loadInventory(in, "inventory.txt");
            EXPECT_EQ(Inventory, c.inventory);
        }
    }
}

// ---------------------------------------------------------------------------
// Setup file
// ---------------------------------------------------------------------------

TEST(SetupFile, RowsPlaceProbesBySiteNumber) {
    // Number 12 is position 0, 40 is position 1 and 7 is position 2. One load serves all cases,
    // since loadSetup returns its result and leaves the map as it is.
    loadMap("12,A,S,x,0\n40,A,S,x,0\n7,A,S,x,0\n", "");
    // Sites without a row stay basic. When a site is listed twice the later row wins, even if it
    // sets the site back to B. Blanks around the site number are accepted.
    const struct {
        const char* text;
        ::Setup setup;
    } cases[] = {
        {"", {0, 0, 0}},
        {"# Miranium: 1\n", {0, 0, 0}},
        {"12,M3\n40,R1", {3, 11, 0}},
        {"12,M3\n12,R1", {11, 0, 0}},
        {"12,M3\n12,B", {0, 0, 0}},
        {" 12 ,M3,extra\r\n7,D\r\n", {3, 0, 19}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::istringstream in(c.text);
        EXPECT_EQ(loadSetup(in), c.setup);
    }
}

// A number that two sites share (tests make such maps, the loader refuses
// them) places its probe on the first, as siteIndex finds it.
TEST(SetupFile, ARepeatedSiteNumberTakesItsFirstSite) {
    makeMap(4);
    // The last site now shares number 2 with the second one. The row "2,M3" must fill position 1
    // and leave position 3 basic.
    SiteMap[3].id = SiteMap[1].id;
    std::istringstream in("2,M3\n3,R1\n");
    EXPECT_EQ(loadSetup(in), (::Setup{0, 3, 11, 0}));
    EXPECT_EQ(siteIndex(SiteMap[1].id), 1);
}

TEST(SetupFile, PrintWritesNonBasicSitesInSiteOrder) {
    loadMap("12,A,S,x,0\n30,A,S,x,0\n40,A,S,x,0\n", "");
    // Site 30 holds a basic probe and gets no row; reading the file back fills it in as basic
    // again.
    EXPECT_EQ(printed({3, 0, 11}), "12,M3\n40,R1\n");
    EXPECT_EQ(printed({0, 0, 0}), "");
    EXPECT_EQ(printed({0, 0, 0, 5, 6}), "");  // positions past the last site are not placed
}

TEST(SetupFile, PrintReadsBackAsTheSameSetup) {
    // One site for each kind and one more, so the setup ends in two basic probes, which are not
    // printed and must come back from the defaults.
    makeMap(ProbeKinds + 1);
    ::Setup setup;
    for (ProbeType t = ProbeKinds - 1; t >= 0; --t) setup.push_back(t);
    setup.push_back(Basic);
    const std::string text = printed(setup);
    // The added lines start with #, so loadSetup skips them as comments and a setup file may carry
    // such totals after its rows.
    std::istringstream in(text + "# Miranium:   1234\n# Revenue:   5678\n# Storage:   6000\n");
    const ::Setup back = loadSetup(in);
    EXPECT_EQ(back, setup);
    EXPECT_EQ(printed(back), text);
}
