// The real program on the bundled example map: print mode reads back its own
// output, and short runs of both searches find setups that score above the
// all-basic setup.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "program.h"

namespace {

struct PrintedTotals {
    std::int64_t production = -1, revenue = -1, storage = -1;
};

// The three totals lines at the end of a report.
PrintedTotals totalsOf(const std::string& report) {
    PrintedTotals t;
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("# Miranium: ", 0) == 0) t.production = std::stoll(line.substr(12));
        if (line.rfind("# Revenue:  ", 0) == 0) t.revenue = std::stoll(line.substr(12));
        if (line.rfind("# Storage:  ", 0) == 0) t.storage = std::stoll(line.substr(12));
    }
    return t;
}

// The score under the default weights (production 1, revenue 10, storage 1000).
std::int64_t defaultScore(const PrintedTotals& t) {
    return t.production + 10 * t.revenue + 1000 * t.storage;
}

program::Outcome printMode(const program::Folder& folder, const std::string& setup) {
    folder.write("setup.txt", setup);
    return program::run(folder, {"--print", "setup.txt"});
}

}  // namespace

// Every probe kind on the example map, listed out of site order and with one
// site given twice; the output lists the sites in site order and reads back
// as the same output.
TEST(EndToEnd, PrintModeReadsItsOwnOutputBack) {
    program::Folder folder;
    folder.copyExample({"sites.txt", "mira.dot"});
    const std::string setup =
        "# every kind\n"
        "205,R1\n101,M1\n102,M2\n103,M3\n104,M4\n105,M5\n106,M6\n107,M7\n108,M8\n109,M9\n110,M10\n"
        "111,R1\n112,R2\n113,R3\n114,R4\n115,R5\n116,R6\n117,B1\n118,B2\n119,D\n120,S\n121,B\n"
        "205,S\r\n";
    const program::Outcome first = printMode(folder, setup);
    ASSERT_TRUE(first.exited);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out.rfind(
                  "101,M1\n102,M2\n103,M3\n104,M4\n105,M5\n106,M6\n107,M7\n108,M8\n109,M9\n110,M10\n"
                  "111,R1\n112,R2\n113,R3\n114,R4\n115,R5\n116,R6\n117,B1\n118,B2\n119,D\n120,S\n205,S\n"
                  "# Miranium: ",
                  0),
              0u)
        << first.out;
    const program::Outcome second = printMode(folder, first.out);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, first.out);
}

TEST(EndToEnd, FiftyIterationsBeatTheAllBasicSetup) {
    program::Folder folder;
    folder.copyExample({"sites.txt", "mira.dot", "inventory.txt"});
    const program::Outcome basic = printMode(folder, "");
    ASSERT_EQ(basic.status, 0) << basic.err;
    const std::int64_t basicScore = defaultScore(totalsOf(basic.out));

    for (const std::vector<std::string>& args : {std::vector<std::string>{"--iterations", "50"},
                                                 std::vector<std::string>{"--ga", "--iterations", "50"}}) {
        SCOPED_TRACE(args.size() == 2 ? "hill climbing" : "genetic algorithm");
        const program::Outcome r = program::run(folder, args);
        ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err;
        ASSERT_EQ(r.status, 0) << r.err;
        const PrintedTotals t = totalsOf(r.out);
        ASSERT_GE(t.storage, 0) << r.out;
        EXPECT_GT(defaultScore(t), basicScore) << r.out << "all basic:\n" << basic.out;
        EXPECT_GT(t.storage, totalsOf(basic.out).storage) << r.out;
        const program::Outcome again = printMode(folder, r.out);
        EXPECT_EQ(again.out, r.out);
    }
}
