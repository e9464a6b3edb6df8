// Bad input through the real program: every faulty file, command line and odd
// option value ends with its message on standard error, the expected exit
// status and, on failure, nothing on standard output; every odd input that is
// accepted ends with a report that reads back in print mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "program.h"

namespace {

// A small map: five sites in a ring, an inventory and a setup file.
const std::vector<std::pair<std::string, std::string>> BaseFiles = {
    {"sites.txt", "1,A,S,x,0\n2,B,A,x,1\n3,C,B,x,0\n4,A,C,x,0\n5,B,D,x,2\n"},
    {"mira.dot", "graph {\n1 -- 2;\n2 -- 3;\n3 -- 4;\n4 -- 5;\n5 -- 1;\n}\n"},
    {"inventory.txt", "M5,2\nR2,1\nB1,1\nS,1\n"},
    {"setup.txt", "1,M3\n2,B1\n3,R2\n4,D\n5,S\n"},
};

// File contents that stand for no file, for a folder of that name and for a
// file that cannot be read (a link to the reading process's own memory, whose
// start the kernel refuses to read).
const std::string Missing = "\x01missing";
// Every marker begins with a control character that the base contents do not use, and install
// compares the entire content with it, so a file that merely holds similar text is written as it
// stands.
const std::string Folder = "\x01folder";
// Opening /proc/self/mem succeeds, so this marker reaches the error of the first read, whereas a
// folder or an absent file is reported when it is opened.
const std::string ProcMem = "\x01mem";
const std::string DevZero = "\x01zero";  // a link to one endless line
// Stands for the program's folder in the expected messages.
const std::string Bin = "\x01bin";

// The tail of the field-count message, shared by the cases with too few fields. It has to match
// the program's wording letter for letter, since failures are compared with the exact end of
// standard error.
const std::string SiteFields = "site number, production grade, revenue grade, free field, research bonus";
// Follows the quoted probe name in the expected message, hence the leading space. Setup and
// inventory cases share it, so a new kind of probe means changing the list here once.
const std::string NotAProbe = " is not one of B, M1 to M10, R1 to R6, B1, B2, D, S";

// `n` bytes of binary garbage, the same on every run: a first line whose
// fields are no numbers, then any byte values.
std::string garbage(std::size_t n) {
    // Two fields, both a lone 0xff byte. The expected messages complain of the number and not of
    // the probe name or the field count, so they also fix the order in which a reader checks a
    // row.
    std::string text = "\xff,\xff\n";
    std::uint32_t x = 12345;
    // The first line already takes 4 bytes, so garbage(4096) appends 4092 more; an `n` below 4
    // would still give those 4.
    while (text.size() < n) {
        // A linear congruential step modulo 2^32; unsigned arithmetic wraps by definition, so the
        // bytes are the same on every platform. From 12345 the first step gives 87628868.
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods. For 87628868 it is 5.
        text.push_back(static_cast<char>(x >> 24));
    }
    return text;
}

// Joins the copies without a separator, so `line` has to bring its own newline: 40 copies of "1 --
// 2\n" are 40 links between the same two sites. Zero times gives an empty text.
std::string repeated(const std::string& line, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += line;
    return text;
}

// Sites numbered from 1 without gaps, so the sites named by the base graph and the base setup file
// exist in the large table too, and only its size is out of the ordinary.
std::string manySites(std::size_t n) {
    std::string text;
    for (std::size_t i = 1; i <= n; ++i) text += std::to_string(i) + ",B,C,x,0\n";
    return text;
}

// Puts a carriage return before each newline: "1,B1\n" becomes "1,B1\r\n". The text must use plain
// newlines, as one that already has "\r\n" would end up with "\r\r\n".
std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

// Lays out `files` over what the folder holds. Names that are not listed stay as they were, which
// lets check install the base files first and the files of a case over them.
void install(const program::Folder& folder, const std::vector<std::pair<std::string, std::string>>& files) {
    // The pairs are handled in list order, so a name listed twice ends up with its last content.
    for (const auto& [name, text] : files) {
        std::error_code ignored;
        // The old entry has to go first: making a folder or a link fails where a base file has the
        // name, and for Missing the removal is all that is done. A link is removed itself, not
        // what it points to. A name that is not there yet is no error.
        std::filesystem::remove_all(folder.bin / name, ignored);
        // The order of these tests does not matter, as the markers differ from one another.
        // Missing matches no branch that creates something, so the name stays absent.
        if (text == Folder)
            std::filesystem::create_directory(folder.bin / name);
        else if (text == ProcMem)
            std::filesystem::create_symlink("/proc/self/mem", folder.bin / name);
        else if (text == DevZero)
            std::filesystem::create_symlink("/dev/zero", folder.bin / name);
        else if (text != Missing)
            folder.write(name, text);
    }
}

// The size test comes first because the subtraction is unsigned and would wrap for a tail longer
// than the text. An empty tail matches every text.
bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Standard output of print mode on `report` in the same folder.
std::string printedAgain(const program::Folder& folder, const std::string& report) {
    // The report goes in unchanged, totals lines included: they start with "#", and the setup
    // reader passes over such lines.
    folder.write("report.txt", report);
    const program::Outcome again = program::run(folder, {"--print", "report.txt"});
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns a
    // string. After a failure the caller still compares whatever was printed.
    EXPECT_TRUE(again.exited && again.status == 0) << again.err;
    return again.out;
}

// `text` with every Bin replaced by the program's folder.
std::string inFolder(std::string text, const program::Folder& folder) {
    // Each round searches from the start again and ends when no marker is left, which relies on
    // the folder's path not containing the marker itself. `text` is a copy, so the expectation in
    // the case table keeps its marker.
    for (std::size_t at; (at = text.find(Bin)) != std::string::npos;)
        text.replace(at, Bin.size(), folder.bin.string());
    return text;
}

// One run of the program and what it must do. The tables fill the members by position, so a new
// member belongs at the end or has to be added to every case.
struct Case {
    // Shown through SCOPED_TRACE with each failure, the only thing that tells the cases of one
    // table apart.
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // over the base files
    // Passed to the program as they are; the base files are installed whether or not the arguments
    // make use of them.
    std::vector<std::string> args;
    // Also selects how check judges the run: 0 takes the checks of an accepted run, any other
    // value those of a failure.
    int status;
    // The text may hold Bin, which check replaces by the folder of the run. In an accepted case an
    // empty string asks nothing of standard error.
    std::string errTail;  // failures: standard error ends with this; accepted runs: holds it
    std::string outHas;   // accepted runs: standard output holds this
};

// The relative name is looked up in the program's own folder, where install puts setup.txt.
const std::vector<std::string> Print = {"--print", "setup.txt"};
// Two iterations over a population of four keep a search brief while still running its whole path
// from the inventory to the report. Without a mode switch the program climbs hills.
const std::vector<std::string> Short = {"--iterations", "2", "--population", "4"};
// The same small size for the genetic search, so that one odd input can be put to both searches
// under equal settings.
const std::vector<std::string> ShortGa = {"--ga", "--iterations", "2", "--population", "4"};
// The annealing counterpart. The mode switches exclude each other, so each search has its own list
// instead of adding a switch to another one's.
const std::vector<std::string> ShortAnneal = {"--anneal", "--iterations", "2", "--population", "4"};

// Takes `args` by value, so appending leaves the shared lists as they are: with(Short, {"-i",
// "/tmp"}) gives six arguments and Short keeps its four.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Runs one case from start to end. A failed ASSERT returns from this function alone, so the
// remaining cases of the table still run.
void check(const Case& c) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so no file, link or report of one case can affect another.
    program::Folder folder;
    install(folder, BaseFiles);
    // Has to follow the base files, since the later installation of a name replaces the earlier
    // one.
    install(folder, c.files);
    const program::Outcome r = program::run(folder, c.args);
    // Ending by a signal is told apart from a wrong exit status: a crash has no status to compare,
    // so the signal and the captured standard error are shown instead.
    ASSERT_TRUE(r.exited) << "signal " << r.signal << (r.guardHit ? " (failure guard)" : "") << "\n" << r.err;
    ASSERT_EQ(r.status, c.status) << r.err;
    // The folder differs from run to run, so the path can only be filled in once the folder
    // exists.
    const std::string err = inFolder(c.errTail, folder);
    // On failure the message must be the last thing on standard error, though progress or loading
    // lines may come before it. Standard output must be empty, so that a caller who redirects it
    // is not left with part of a report.
    if (c.status != 0) {
        EXPECT_TRUE(endsWith(r.err, err)) << r.err;
        EXPECT_EQ(r.out, "");
        return;
    }
    // An accepted run is only searched for the text, because loading and progress lines may
    // surround it. An empty text is found at position 0, so such a case passes here.
    EXPECT_NE(r.err.find(err), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(c.outHas), std::string::npos) << r.out;
    // The third totals line shows that the report was written to its end, also in cases that look
    // for an earlier part of it.
    EXPECT_NE(r.out.find("# Storage:  "), std::string::npos) << r.out;
    // The strongest check of an accepted run: print mode reads the report back in the same folder,
    // hence on the same map, and must give the identical text. Totals that do not belong to the
    // printed setup would differ here.
    EXPECT_EQ(printedAgain(folder, r.out), r.out);
}

// Goes through a table in order without stopping at a failing case, so one test run shows every
// case that broke.
void checkAll(const std::vector<Case>& cases) {
    for (const Case& c : cases) check(c);
}

// The newline in front makes the match begin at the start of a line, so nothing else may share the
// line with the message; the one at the end rules out anything after it.
std::string failure(const std::string& message) {
    return "\norevane: " + message + "\n";
}
// The message is expected twice in a row: once from the loading of the table, with the file name,
// and once from the program's final failure line. Both have to carry the same text.
std::string siteTableFailure(const std::string& message) {
    return "\nError while loading 'sites.txt': " + message + "\norevane: " + message + "\n";
}
// For the default inventory.txt only. Cases that name another inventory with -i spell out the path
// and go through failure directly.
std::string inventoryFailure(const std::string& message) {
    return "\norevane: Loading inventory.txt inventory: " + message + "\n";
}

}  // namespace

TEST(BadInput, SiteTableAndGraph) {
    // clang-format off
    checkAll({
        {"missing site table", {{"sites.txt", Missing}}, Print, 1,
         siteTableFailure("could not open file sites.txt (looked for in " + Bin + "): No such file or directory"),
         ""},
        {"site table is a folder", {{"sites.txt", Folder}}, Print, 1,
         siteTableFailure("could not open file sites.txt (looked for in " + Bin + "): it is a folder"), ""},
        {"empty site table", {{"sites.txt", ""}, {"setup.txt", ""}}, Print, 0,
         "Loaded 0 FN sites with 0 connections.\n", "# Miranium:      0\n# Revenue:       0\n# Storage:    6000\n"},
        {"grade not in the table", {{"sites.txt", "1,A,S,x,0\n7,a,E,x,0\n"}}, Print, 1,
         siteTableFailure("line 2: production grade \"a\" is not one of A, B, C"), ""},
        {"grade D for production", {{"sites.txt", "1,A,S,x,0\n# c\n\n2,B,A,x,1\n3,C,B,x,0\n4,D,C,x,0\n"}}, Print, 1,
         siteTableFailure("line 6: production grade \"D\" is not one of A, B, C"), ""},
        {"revenue grade with a space", {{"sites.txt", "7,B, E,x,0\n"}}, Print, 1,
         siteTableFailure("line 1: revenue grade \" E\" is not one of S, A, B, C, D, E, F"), ""},
        {"header row", {{"sites.txt", "id,production,revenue,x,y\n1,A,S,x,0\n"}}, Print, 1,
         siteTableFailure("line 1: site number \"id\" is not a whole number"), ""},
        {"site number out of range", {{"sites.txt", "99999999999,A,S,x,0\n"}}, Print, 1,
         siteTableFailure("line 1: site number \"99999999999\" is beyond the range -2147483648 to 2147483647"), ""},
        {"research bonus not a number", {{"sites.txt", "1,A,S,x,lots\n"}}, Print, 1,
         siteTableFailure("line 1: research bonus \"lots\" is not a whole number"), ""},
        {"short row", {{"sites.txt", "1,A,S,x,0\n2,B,A,x\n"}}, Print, 1,
         siteTableFailure("line 2: 4 fields, 5 expected (" + SiteFields + ")"), ""},
        {"one-field row", {{"sites.txt", "# c\n1\n"}}, Print, 1,
         siteTableFailure("line 2: 1 field, 5 expected (" + SiteFields + ")"), ""},
        {"site listed twice", {{"sites.txt", "101,A,S,x,0\n102,A,S,x,0\n# x\n103,A,S,x,0\n104,B,C,x,0\n105,A,S,x,0\n"
                                             "106,A,S,x,0\n107,A,S,x,0\n104,A,S,x,1\n"}},
         Print, 1, siteTableFailure("line 9: site 104 is listed again (first on line 5)"), ""},
        {"binary garbage", {{"sites.txt", garbage(4096)}}, Print, 1,
         siteTableFailure("line 1: site number \"\xff\" is not a whole number"), ""},
        {"a 16 MB line", {{"sites.txt", std::string(16 << 20, '9')}}, Print, 1,
         siteTableFailure("line 1: site number \"" + std::string(40, '9') +
                          "...\" is beyond the range -2147483648 to 2147483647"), ""},
        {"site table that cannot be read", {{"sites.txt", ProcMem}}, Print, 1,
         siteTableFailure("line 1: could not be read: Input/output error"), ""},
        {"20000 sites", {{"sites.txt", manySites(20000)}}, Print, 0, "", "1,M3\n"},
        {"missing graph", {{"mira.dot", Missing}}, Print, 0, "Loaded 5 FN sites with 0 connections.\n", "1,M3\n"},
        {"graph is a folder", {{"mira.dot", Folder}}, Print, 0, "Loaded 5 FN sites with 0 connections.\n", "1,M3\n"},
        {"binary garbage graph", {{"mira.dot", garbage(1 << 16)}}, Print, 0, "", "1,M3\n"},
        {"graph that cannot be read", {{"mira.dot", ProcMem}}, Print, 1,
         failure("mira.dot line 1: could not be read: Input/output error"), ""},
        {"graph numbers beyond 32 bits", {{"mira.dot", "4294967297 -- 2\n1 -- 99999999999\n1 -- 2\n"}}, Print, 0,
         "Loaded 5 FN sites with 1 connections.\n", "1,M3\n"},
    });
    // clang-format on
}

// The aliases follow one numbering of the kinds: M with grade n stands for kind n and R with grade
// n for kind 10 + n, from 0 for B to 20 for S. So M11 is 11, which is R1; R0 is 10, which is M10;
// R7 is 17, which is B1. These are accepted with a warning, while M25 lies past 20 and is refused.
// A site listed many times is accepted as well: 100000 rows for two sites still give a report with
// one row for each.
TEST(BadInput, SetupFile) {
    // clang-format off
    checkAll({
        {"missing setup file", {}, {"--print", "nothere.txt"}, 1,
         failure("could not open file nothere.txt (looked for in " + Bin + "): No such file or directory"), ""},
        {"setup file is a folder", {}, {"--print", "/tmp"}, 1, failure("could not open file /tmp: it is a folder"),
         ""},
        {"empty setup file", {{"setup.txt", ""}}, Print, 0, "", "# Miranium: "},
        {"site number not a number", {{"setup.txt", "site,M3\n"}}, Print, 1,
         failure("setup.txt line 1: site number \"site\" is not a whole number"), ""},
        {"site number out of range", {{"setup.txt", "99999999999,M3\n"}}, Print, 1,
         failure("setup.txt line 1: site number \"99999999999\" is beyond the range -2147483648 to 2147483647"), ""},
        {"unknown site", {{"setup.txt", "1,M3\n# x\n999,M3\n"}}, Print, 1,
         failure("setup.txt line 3: no site numbered 999"), ""},
        {"unknown probe", {{"setup.txt", "1,X\n"}}, Print, 1, failure("setup.txt line 1: probe \"X\"" + NotAProbe), ""},
        {"probe name with a space", {{"setup.txt", "1, M3\n"}}, Print, 1,
         failure("setup.txt line 1: probe \" M3\"" + NotAProbe), ""},
        {"grade that names no kind", {{"setup.txt", "1,M25\n"}}, Print, 1,
         failure("setup.txt line 1: probe \"M25\"" + NotAProbe), ""},
        {"grade that is no number", {{"setup.txt", "1,M\n"}}, Print, 1,
         failure("setup.txt line 1: probe \"M\"" + NotAProbe), ""},
        {"grade out of range", {{"setup.txt", "1,R99999999999\n"}}, Print, 1,
         failure("setup.txt line 1: probe \"R99999999999\"" + NotAProbe), ""},
        {"short row", {{"setup.txt", "1,M3\n2\n"}}, Print, 1,
         failure("setup.txt line 2: 1 field, 2 expected (site number, probe name)"), ""},
        {"binary garbage", {{"setup.txt", garbage(4096)}}, Print, 1,
         failure("setup.txt line 1: site number \"\xff\" is not a whole number"), ""},
        {"setup file that cannot be read", {}, {"--print", "/proc/self/mem"}, 1,
         failure("/proc/self/mem line 1: could not be read: Input/output error"), ""},
        {"aliased probe names", {{"setup.txt", "1,M11\n# x\n2,M0\n3,R0\n4,M 5\n5,R7\n"}}, Print, 0,
         "orevane: warning: setup.txt line 1: \"M11\" is read as R1\n"
         "orevane: warning: setup.txt line 3: \"M0\" is read as B\n"
         "orevane: warning: setup.txt line 4: \"R0\" is read as M10\n"
         "orevane: warning: setup.txt line 5: \"M 5\" is read as M5\n"
         "orevane: warning: setup.txt line 6: \"R7\" is read as B1\n",
         "1,R1\n3,M10\n4,M5\n5,B1\n"},
        {"100000 rows", {{"setup.txt", repeated("1,M3\n2,B1\n", 50000)}}, Print, 0, "", "1,M3\n2,B1\n"},
    });
    // clang-format on
}

// These cases run a search, which draws its probes from the inventory. A probe name matters only
// with a positive count, so "X,0" and "Y,-3" pass while "X,1" is refused. R-9 is kind 10 - 9 = 1,
// hence M1. Where "iteration" follows the warnings in the expected text, nothing may stand between
// the last warning and the first progress line. The remaining cases give each search fewer probes
// than sites, more (23 for five sites) or none at all.
TEST(BadInput, Inventory) {
    // clang-format off
    checkAll({
        {"missing inventory", {{"inventory.txt", Missing}}, Short, 1,
         inventoryFailure("could not open file inventory.txt (looked for in " + Bin + "): No such file or directory"),
         ""},
        {"inventory is a folder", {}, with(Short, {"-i", "/tmp"}), 1,
         failure("Loading /tmp inventory: could not open file /tmp: it is a folder"), ""},
        {"count not a number", {{"inventory.txt", "M5,1\nM6,six\n"}}, Short, 1,
         inventoryFailure("line 2: count \"six\" is not a whole number"), ""},
        {"count out of range", {{"inventory.txt", "M5,99999999999\n"}}, Short, 1,
         inventoryFailure("line 1: count \"99999999999\" is beyond the range -2147483648 to 2147483647"), ""},
        {"unknown probe", {{"inventory.txt", "M5,1\nX,1\n"}}, Short, 1,
         inventoryFailure("line 2: probe \"X\"" + NotAProbe), ""},
        {"probe in lower case", {{"inventory.txt", "m3,1\n"}}, Short, 1,
         inventoryFailure("line 1: probe \"m3\"" + NotAProbe), ""},
        {"grade that is no number", {{"inventory.txt", "R,1\n"}}, ShortGa, 1,
         inventoryFailure("line 1: probe \"R\"" + NotAProbe), ""},
        {"short row", {{"inventory.txt", "M5,1\nD\n"}}, Short, 1,
         inventoryFailure("line 2: 1 field, 2 expected (probe name, count)"), ""},
        {"binary garbage", {{"inventory.txt", garbage(4096)}}, ShortGa, 1,
         inventoryFailure("line 1: count \"\xff\" is not a whole number"), ""},
        {"inventory that cannot be read", {}, with(Short, {"-i", "/proc/self/mem"}), 1,
         failure("Loading /proc/self/mem inventory: line 1: could not be read: Input/output error"), ""},
        {"two million probes", {{"inventory.txt", "M1,2000000\n"}}, Short, 1,
         inventoryFailure("line 1: the count brings the inventory to 2000000 probes, at most 1000000 allowed"), ""},
        {"aliased probe names, hill climbing", {{"inventory.txt", "# mine\nM11,2\nM0,1\nM15,1\nM5,0\n"}}, Short, 0,
         "orevane: warning: inventory.txt line 2: \"M11\" is read as R1\n"
         "orevane: warning: inventory.txt line 3: \"M0\" is read as B\n"
         "orevane: warning: inventory.txt line 4: \"M15\" is read as R5\n"
         "iteration", "# Miranium: "},
        {"aliased probe names, genetic", {{"inventory.txt", "M17,1\nM20,1\nR-9,1\nM1x,1\n"}}, ShortGa, 0,
         "orevane: warning: inventory.txt line 1: \"M17\" is read as B1\n"
         "orevane: warning: inventory.txt line 2: \"M20\" is read as S\n"
         "orevane: warning: inventory.txt line 3: \"R-9\" is read as M1\n"
         "orevane: warning: inventory.txt line 4: \"M1x\" is read as M1\n"
         "iteration", "# Miranium: "},
        {"empty inventory", {{"inventory.txt", ""}}, Short, 0, "", "# Miranium: "},
        {"unknown probe with no count", {{"inventory.txt", "X,0\nY,-3\nM5,1\n"}}, ShortGa, 0, "", "# Miranium: "},
        {"more probes than sites, hill climbing", {{"inventory.txt", "M5,20\nS,3\n"}}, Short, 0, "", "# Miranium: "},
        {"more probes than sites, genetic", {{"inventory.txt", "M5,20\nS,3\n"}}, ShortGa, 0, "", "# Miranium: "},
        {"no sites and no probes, hill climbing", {{"sites.txt", ""}, {"inventory.txt", ""}}, Short, 0, "",
         "# Storage:    6000\n"},
        {"no sites and no probes, genetic", {{"sites.txt", ""}, {"inventory.txt", ""}}, ShortGa, 0, "",
         "# Storage:    6000\n"},
        {"no sites, some probes", {{"sites.txt", ""}}, ShortGa, 0, "", "# Storage:    6000\n"},
        {"empty inventory, annealing", {{"inventory.txt", ""}}, ShortAnneal, 0, "", "# Miranium: "},
        {"more probes than sites, annealing", {{"inventory.txt", "M5,20\nS,3\n"}}, ShortAnneal, 0, "",
         "# Miranium: "},
        {"no sites and no probes, annealing", {{"sites.txt", ""}, {"inventory.txt", ""}}, ShortAnneal, 0, "",
         "# Storage:    6000\n"},
        {"no sites, some probes, annealing", {{"sites.txt", ""}}, ShortAnneal, 0, "", "# Storage:    6000\n"},
    });
    // clang-format on
}

// Every case here must end with status 1 before any report is written; the base files are valid,
// so the options alone are at fault. The sign and the zero are judged from the argument as typed:
// "-0" counts as negative and "00" as zero, and the message quotes that spelling but gives the
// option's full name even after an abbreviation. 4294967296 is 2^32 and would become 0 if it
// wrapped. "nan" and "inf" do parse as numbers, so they have a message other than "invalid".
TEST(BadInput, CommandLine) {
    // clang-format off
    checkAll({
        {"unknown option", {}, {"--foo"}, 1, failure("unrecognised option '--foo'"), ""},
        {"ambiguous abbreviation", {}, {"--p", "1"}, 1,
         failure("option '--p' is ambiguous and matches '--population', '--print', and '--productionweight'"), ""},
        {"repeated option", {}, {"--iterations", "5", "--iterations", "6"}, 1,
         failure("option '--iterations' cannot be specified more than once"), ""},
        {"count not a number", {}, {"--iterations", "abc"}, 1,
         failure("the argument ('abc') for option '--iterations' is invalid"), ""},
        {"count beyond 32 bits", {}, {"--population", "4294967296"}, 1,
         failure("the argument ('4294967296') for option '--population' is invalid"), ""},
        {"weight not a number", {}, {"--storageweight", "x1"}, 1,
         failure("the argument ('x1') for option '--storageweight' is invalid"), ""},
        {"weight nan", {}, {"--productionweight", "nan"}, 1,
         failure("the argument ('nan') for option '--productionweight' is not a finite number"), ""},
        {"elite inf", {}, {"--ga", "-e", "inf"}, 1, failure("the argument ('inf') for option '--elite' is not a finite number"),
         ""},
        {"missing value", {}, {"--print"}, 1, failure("the required argument for option '--print' is missing"), ""},
        {"empty value", {}, {"--population="}, 1,
         failure("the argument for option '--population' should follow immediately after the equal sign"), ""},
        {"value for a switch", {}, {"--ga=1"}, 1, failure("option '--ga' does not take any arguments"), ""},
        {"negative population", {}, {"--population", "-1"}, 1,
         failure("the argument ('-1') for option '--population' is negative"), ""},
        {"negative iterations", {}, {"--iterations=-1"}, 1,
         failure("the argument ('-1') for option '--iterations' is negative"), ""},
        {"negative offsprings", {}, {"--offsprings", "-4"}, 1,
         failure("the argument ('-4') for option '--offsprings' is negative"), ""},
        {"negative tournament", {}, {"--ga", "--tournament", "-1"}, 1,
         failure("the argument ('-1') for option '--tournament' is negative"), ""},
        {"abbreviated negative population", {}, {"--pop", "-0"}, 1,
         failure("the argument ('-0') for option '--population' is negative"), ""},
        {"genetic and annealing", {}, {"--ga", "--anneal"}, 1,
         failure("the options '--ga' and '--anneal' cannot be used together"), ""},
        {"negative budget", {}, {"--budget", "-1"}, 1, failure("the argument ('-1') for option '--budget' is negative"),
         ""},
        {"budget inf", {}, {"--anneal", "--budget", "inf"}, 1,
         failure("the argument ('inf') for option '--budget' is not a finite number"), ""},
        {"budget not a number", {}, {"--budget", "soon"}, 1,
         failure("the argument ('soon') for option '--budget' is invalid"), ""},
        {"no threads", {}, {"--jobs", "0"}, 1,
         failure("the argument ('0') for option '--jobs' is zero: it must be at least 1"), ""},
        {"abbreviated no threads", {}, {"--j=00", "--ga"}, 1,
         failure("the argument ('00') for option '--jobs' is zero: it must be at least 1"), ""},
        {"negative threads", {}, {"--jobs", "-2"}, 1,
         failure("the argument ('-2') for option '--jobs' is negative"), ""},
        {"threads not a number", {}, {"--jobs", "many"}, 1,
         failure("the argument ('many') for option '--jobs' is invalid"), ""},
    });
    // clang-format on
}

// Only the form of the result is checked, not its quality: status 0 and a report that print mode
// repeats. With a storage weight of 3e38 the storage term leaves the float range, as 3e38 x 6000
// is far above about 3.4e38, and becomes infinite. With -3e38 for revenue the two infinities can
// cancel to a score that is not a number, with which every ordering comparison is false; a search
// must still end with a setup. Annealing ranks in double, where these terms stay finite.
TEST(BadInput, OddSearchSettingsStillReport) {
    // The mode switch is appended for each case, so the searches are tried with the same sizes. An
    // empty population leaves nothing to pick a parent or a best setup from.
    const std::vector<std::string> P0 = {"--population", "0", "--iterations", "3"};
    // A single member is the smallest population that has a best setup but no second one to pair
    // it with.
    const std::vector<std::string> P1 = {"--population", "1", "--iterations", "3"};
    // clang-format off
    checkAll({
        {"population 0, hill climbing", {}, P0, 0, "", "# Miranium: "},
        {"population 0, genetic", {}, with(P0, {"--ga"}), 0, "", "# Miranium: "},
        {"population 1, hill climbing", {}, P1, 0, "", "# Miranium: "},
        {"population 1, genetic", {}, with(P1, {"--ga"}), 0, "", "# Miranium: "},
        {"iterations 0, hill climbing", {}, {"--iterations", "0", "--population", "4"}, 0, "", "# Miranium: "},
        {"iterations 0, genetic", {}, {"--ga", "--iterations", "0", "--population", "4"}, 0, "", "# Miranium: "},
        {"offsprings 0", {}, with(Short, {"--offsprings", "0"}), 0, "", "# Miranium: "},
        {"tournament 0", {}, with(ShortGa, {"--tournament", "0"}), 0, "", "# Miranium: "},
        {"tournament larger than the population", {}, with(ShortGa, {"--tournament", "50"}), 0, "", "# Miranium: "},
        {"elite 0", {}, with(ShortGa, {"-e", "0"}), 0, "", "# Miranium: "},
        {"elite -0.5", {}, with(ShortGa, {"-e", "-0.5"}), 0, "", "# Miranium: "},
        {"elite -1", {}, with(ShortGa, {"-e", "-1"}), 0, "", "# Miranium: "},
        {"elite 2", {}, with(ShortGa, {"-e", "2"}), 0, "", "# Miranium: "},
        {"mutation 0", {}, with(Short, {"-m", "0"}), 0, "", "# Miranium: "},
        {"mutation -1", {}, with(ShortGa, {"-m", "-1"}), 0, "", "# Miranium: "},
        {"mutation 5", {}, with(Short, {"-m", "5"}), 0, "", "# Miranium: "},
        {"zero weights, hill climbing", {},
         with(Short, {"--storageweight", "0", "--revenueweight", "0", "--productionweight", "0"}), 0, "",
         "# Miranium: "},
        {"zero weights, genetic", {},
         with(ShortGa, {"--storageweight", "0", "--revenueweight", "0", "--productionweight", "0"}), 0, "",
         "# Miranium: "},
        {"negative weights, hill climbing", {}, with(Short, {"--storageweight", "-1000", "--revenueweight", "-1"}),
         0, "", "# Miranium: "},
        {"negative weights, genetic", {}, with(ShortGa, {"--storageweight", "-1000", "--productionweight", "-5"}),
         0, "", "# Miranium: "},
        {"population 0, annealing", {}, with(P0, {"--anneal"}), 0, "", "# Miranium: "},
        {"iterations 0, annealing", {}, {"--anneal", "--iterations", "0"}, 0, "", "# Miranium: "},
        {"zero weights, annealing", {},
         with(ShortAnneal, {"--storageweight", "0", "--revenueweight", "0", "--productionweight", "0"}), 0, "",
         "# Miranium: "},
        {"negative weights, annealing", {},
         with(ShortAnneal, {"--storageweight", "-1000", "--productionweight", "-5"}), 0, "", "# Miranium: "},
        {"weights whose terms cancel, annealing", {},
         with(ShortAnneal, {"--storageweight", "3e38", "--revenueweight", "-3e38"}), 0, "", "# Miranium: "},
        {"a budget with the genetic-only options, annealing", {},
         with(ShortAnneal, {"--budget", "100", "--tournament", "0", "-e", "-1"}), 0, "", "# Miranium: "},
        {"weights beyond float range of the score", {}, with(Short, {"--storageweight", "3e38"}), 0, "",
         "# Miranium: "},
        {"weights whose terms cancel to nan, hill climbing", {},
         with(Short, {"--storageweight", "3e38", "--revenueweight", "-3e38"}), 0, "", "# Miranium: "},
        {"weights whose terms cancel to nan, genetic", {},
         with(ShortGa, {"--storageweight", "3e38", "--revenueweight", "-3e38"}), 0, "", "# Miranium: "},
    });
    // clang-format on
}

// Repeated links stay in the neighbour list, so a booster linked 40 times multiplies its
// neighbour's yield 40 times over. The sums must then stop at 2147483647, or at -2147483648 on the
// negative side, as addYield holds them. A research bonus of 2147483647 times 1000 already exceeds
// 32 bits before any factor, which is why the revenue base is formed in 64. In the duplicator case
// the boosts reach the storage probe through the duplicator, whose multiplier is the product of
// its neighbours' factors.
TEST(BadInput, TotalsPastThe32BitRangeSaturate) {
    // Holds sites only; how often they are linked is up to the graph of each case. The duplicator
    // case appends a third row, so the text has to end with a newline.
    const std::string twoSites = "1,A,S,x,0\n2,A,S,x,0\n";
    // clang-format off
    checkAll({
        {"one booster linked 40 times", {{"sites.txt", twoSites}, {"mira.dot", repeated("1 -- 2\n", 40)},
                                         {"setup.txt", "1,B2\n2,M10\n"}},
         Print, 0, "Loaded 2 FN sites with 40 connections.\n", "# Miranium: 2147483647\n"},
        {"one booster linked 1100 times", {{"sites.txt", twoSites}, {"mira.dot", repeated("1 -- 2\n", 1100)},
                                           {"setup.txt", "1,B2\n2,R6\n"}},
         Print, 0, "", "# Revenue:  2147483647\n"},
        {"a duplicator between boosters linked 1100 times",
         {{"sites.txt", twoSites + "3,A,S,x,0\n"},
          {"mira.dot", repeated("1 -- 2\n", 1100) + "3 -- 2\n"},
          {"setup.txt", "1,B2\n2,D\n3,S\n"}},
         Print, 0, "", "# Storage:  2147483647\n"},
        {"research bonus near the 32-bit limit", {{"sites.txt", "1,A,S,x,2147483647\n"}, {"setup.txt", "1,R6\n"}},
         Print, 0, "", "# Revenue:  2147483647\n"},
        {"research bonus near the negative limit", {{"sites.txt", "1,A,S,x,-2147483648\n"}, {"setup.txt", "1,R6\n"}},
         Print, 0, "", "# Revenue:  -2147483648\n"},
        {"a search on a saturating map", {{"sites.txt", twoSites}, {"mira.dot", repeated("1 -- 2\n", 1100)},
                                          {"inventory.txt", "B2,1\nM10,1\nD,1\n"}},
         ShortGa, 0, "", "# Miranium: "},
    });
    // clang-format on
}

// Both runs must give the same report, so a carriage return may not become part of the last field
// of a row, where it would spoil a bonus or a probe name.
TEST(BadInput, CrLfFilesReadLikeLfFiles) {
    // One link ends in a semicolon and the other directly in its number, so with CR LF the
    // carriage return follows a separator in one and a digit in the other. The "#" row checks that
    // comments are still passed over.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"sites.txt", "# number,production,revenue,x,bonus\n1,A,S,x,0\n2,B,A,x,1\n3,C,B,x,0\n"},
        {"mira.dot", "graph {\n1 -- 2;\n2 -- 3\n}\n"},
        {"setup.txt", "1,B1\n2,D\n3,S\n"},
    };
    std::vector<std::pair<std::string, std::string>> crlfFiles;
    // Contents alone are converted; the names stay, so both runs take the same arguments.
    for (const auto& [name, text] : files) crlfFiles.push_back({name, crlf(text)});

    // Separate folders, so the two versions of each file exist side by side and neither run can
    // pick up a file of the other.
    program::Folder lf, cr;
    install(lf, files);
    install(cr, crlfFiles);
    const program::Outcome a = program::run(lf, Print), b = program::run(cr, Print);
    // Checked ahead of the statuses, which mean something only for a run that ended by itself.
    ASSERT_TRUE(a.exited && b.exited);
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.out, a.out);
    // Equal reports could both be wrong, so the probes are also compared with the input.
    EXPECT_NE(a.out.find("1,B1\n2,D\n3,S\n"), std::string::npos) << a.out;
    // Two connections mean that both links were read, including the one without a semicolon.
    EXPECT_NE(b.err.find("Loaded 3 FN sites with 2 connections.\n"), std::string::npos) << b.err;
}

// The map drawer reads its setup file like print mode and refuses the same;
// its relative names are looked up in the folder it starts in.
TEST(BadInput, MapDrawerRefusesWhatPrintModeRefuses) {
    // The name given to the drawer and the message it must end with. The marker in the first
    // message stands for the folder that the drawer starts in, which is another one than Bin
    // stands for.
    const std::pair<std::string, std::string> cases[] = {
        {"nothere.txt",
         "could not open file nothere.txt (looked for in \x01root): No such file or directory"},
        {"/tmp", "could not open file /tmp: it is a folder"},
        {"/proc/self/mem", "/proc/self/mem line 1: could not be read: Input/output error"},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        // The folder is set up for the drawer's binary here; the other tests of this kind leave
        // the choice to the default.
        program::Folder folder(OREVANE_MAP_BINARY);
        install(folder, BaseFiles);
        const program::Outcome r = program::run(folder, {name});
        // A copy, because the table is constant and the folder's path is known only now.
        std::string expected = message;
        const std::size_t root = expected.find("\x01root");
        // 5 is the length of the marker, one control character and four letters. Messages without
        // the marker skip this step, as replacing at npos would throw.
        if (root != std::string::npos) expected.replace(root, 5, folder.root.string());
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // The drawer reports under its own name, so failure, which expects "orevane: ", cannot be
        // used for it.
        EXPECT_TRUE(endsWith(r.err, "orevane-map: " + expected + "\n")) << r.err;
    }
}

// A result that cannot be written is a failure, in every mode of both
// programs: nothing may end as a success whose result was lost.
TEST(BadInput, ResultNotWrittenIsAFailure) {
    // Each entry names its binary, since the two programs are held to the same rule and differ
    // only in the name before the message.
    const struct {
        const char* what;
        const char* binary;
        std::vector<std::string> args;
    } runs[] = {
        {"print mode", OREVANE_BINARY, Print},
        {"hill climbing", OREVANE_BINARY, Short},
        {"genetic", OREVANE_BINARY, ShortGa},
        {"map drawer", OREVANE_MAP_BINARY, {"setup.txt"}},
    };
    // Three ways for standard output to fail, each with the system's own text for the error; the
    // program has to pass that reason on and not just say that writing failed.
    const std::pair<program::StandardOutput, const char*> outputs[] = {
        {program::StandardOutput::Full, "No space left on device"},
        {program::StandardOutput::Closed, "Bad file descriptor"},
        {program::StandardOutput::Broken, "Broken pipe"},
    };
    for (const auto& r : runs) {
        for (const auto& [output, reason] : outputs) {
            // Every mode is combined with every kind of output, so the trace needs both to
            // identify a run.
            SCOPED_TRACE(std::string(r.what) + ", " + reason);
            program::Folder folder(r.binary);
            install(folder, BaseFiles);
            // The drawer looks for setup.txt in the folder it starts in, print mode in the
            // program's folder. With a copy in both places the same loop serves either program.
            program::fs::copy_file(folder.bin / "setup.txt", folder.root / "setup.txt");
            const program::Outcome o = program::run(folder, r.args, program::Launch{output, 0});
            // Writing to a broken pipe raises SIGPIPE, which by default ends the process without a
            // message. Such a run would not count as exited, so this line requires the program to
            // turn it into an ordinary error.
            ASSERT_TRUE(o.exited) << o.err;
            EXPECT_EQ(o.status, 1);
            // One side is made a std::string so that the texts are compared; comparing the two
            // pointers would depend on whether equal literals share storage.
            const std::string program = r.binary == std::string(OREVANE_BINARY) ? "orevane" : "orevane-map";
            EXPECT_TRUE(endsWith(o.err, "\n" + program + ": could not write the result: " + reason + "\n"))
                << o.err;
        }
    }
}

// Memory that runs out while a file is read is a failure that names the
// file, not the end of its rows: /dev/zero is one endless line. (The
// sanitizers' allocator cannot run under a limit of its address space.)
TEST(BadInput, MemoryExhaustedWhileReadingIsAFailure) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
#endif
    // 256 x 2^20 = 268435456 bytes: room for the program to start and load the base files, yet
    // soon used up by a line that does not end.
    const std::size_t limit = std::size_t{256} << 20;
    const struct {
        std::vector<std::pair<std::string, std::string>> files;  // over the base files
        std::vector<std::string> args;
        // Without the program's name, which failure adds below; the same text serves as the trace.
        // It must name the file being read, whichever of the three readers ran out of memory.
        std::string message;
    } cases[] = {
        {{}, {"--print", "/dev/zero"}, "/dev/zero line 1: not enough memory to read it"},
        {{}, with(Short, {"-i", "/dev/zero"}), "Loading /dev/zero inventory: line 1: not enough memory to read it"},
        {{{"mira.dot", DevZero}}, Print, "mira.dot line 1: not enough memory to read it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        program::Folder folder;
        install(folder, BaseFiles);
        // Only the graph case brings a file of its own; the other two name /dev/zero on the
        // command line, so for them nothing changes here.
        install(folder, c.files);
        const program::Outcome o =
            program::run(folder, c.args, program::Launch{program::StandardOutput::File, limit});
        // An allocation failure that nobody catches would abort the process, so a normal exit is
        // the first thing asked for.
        ASSERT_TRUE(o.exited) << o.err;
        EXPECT_EQ(o.status, 1);
        // Rows read before the memory ran out must not lead to a partial report.
        EXPECT_EQ(o.out, "");
        EXPECT_TRUE(endsWith(o.err, failure(c.message))) << o.err;
    }
}
