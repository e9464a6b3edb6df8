// Driver: option table and mode decision, seeding, working directory, the
// Ctrl-C stop, the report of a fatal failure, and the bundled example data.
#include "driver/driver.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <boost/program_options/errors.hpp>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <tuple>

#include "commandline.h"
#include "gamedata/gamedata.h"
#include "optimize/optimize.h"

namespace {

// The tuple holds references into the record, so the record must outlive it. One comparison then
// covers all the listed fields; a field added to SettingsRecord is not compared until it is listed
// here too.
auto fields(const SettingsRecord& s) {
    return std::tie(s.setupFile, s.inventoryFile, s.storageWeight, s.revenueWeight, s.productionWeight,
                    s.iterations, s.offsprings, s.mutationRate, s.eliteRatio, s.populationSize,
                    s.tournamentSize, s.budgetSeconds, s.jobs);
}

// The expected defaults are spelled out here instead of being read from the parser, so a changed
// default shows up as a failure. The two ratios are 1/32 and 1/128, which a float holds exactly.
SettingsRecord defaults() {
    SettingsRecord s;
    s.setupFile = "";
    s.inventoryFile = "inventory.txt";
    s.storageWeight = 1000.0f;
    s.revenueWeight = 10.0f;
    s.productionWeight = 1.0f;
    s.iterations = 2000;
    s.offsprings = 4;
    s.mutationRate = 0.03125f;
    s.eliteRatio = 0.0078125f;
    s.populationSize = 2000;
    s.tournamentSize = 10;
    s.budgetSeconds = 0.0;
    s.jobs = 0;
    return s;
}

std::string helpText() {
    CapturedStream err(std::cerr);
    parseWords({"--help"});
    return err.text();
}

}  // namespace

// ---------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------

TEST(Options, ModeDecision) {
    struct Case {
        std::vector<std::string> args;
        RunMode mode;
    };
    // The rows fix the precedence: help beats print, and print beats both --ga and --anneal. Stray
    // words and --budget leave the mode alone, and abbreviations such as --h or --an count as the
    // full option.
    const Case cases[] = {
        {{}, RunMode::HillClimb},
        {{"word"}, RunMode::HillClimb},
        {{"--ga"}, RunMode::Genetic},
        {{"--ga", "word", "--offsprings", "9"}, RunMode::Genetic},
        {{"--print", "setup.csv"}, RunMode::Print},
        {{"--ga", "--print", "setup.csv"}, RunMode::Print},
        {{"--help"}, RunMode::HelpShown},
        {{"--print", "setup.csv", "--ga", "--help", "-m", "0.5"}, RunMode::HelpShown},
        {{"--h"}, RunMode::HelpShown},
        {{"--anneal"}, RunMode::Anneal},
        {{"--an", "--budget", "3"}, RunMode::Anneal},
        {{"--anneal", "--print", "setup.csv"}, RunMode::Print},
        {{"--anneal", "--ga", "--print", "setup.csv"}, RunMode::Print},
        {{"--anneal", "--ga", "--help"}, RunMode::HelpShown},
        {{"--g", "--bu", "1"}, RunMode::Genetic},
        {{"--budget", "0.5"}, RunMode::HillClimb},
    };
    for (const Case& c : cases) {
        CapturedStream err(std::cerr);
        EXPECT_EQ(parseWords(c.args), c.mode) << ::testing::PrintToString(c.args);
        // Comparing the two truth values checks both directions at once: help has to write to
        // standard error, and the other modes have to leave it empty.
        EXPECT_EQ(err.text().empty(), c.mode != RunMode::HelpShown) << ::testing::PrintToString(c.args);
    }
}

TEST(Options, ValuesReachTheirSettings) {
    struct Case {
        std::vector<std::string> args;
        // Edits a record that starts out as defaults(), so a case names just the fields it expects
        // to differ and the remaining ones are checked to have kept their defaults.
        std::function<void(SettingsRecord&)> change;
    };
    const Case cases[] = {
        {{}, [](SettingsRecord&) {}},
        {{"word"}, [](SettingsRecord&) {}},
        {{"-m", "0.5"}, [](SettingsRecord& s) { s.mutationRate = 0.5f; }},
        {{"-m0.25"}, [](SettingsRecord& s) { s.mutationRate = 0.25f; }},
        {{"-i", "mine.txt"}, [](SettingsRecord& s) { s.inventoryFile = "mine.txt"; }},
        {{"-e", "0.125"}, [](SettingsRecord& s) { s.eliteRatio = 0.125f; }},
        {{"--iter", "7"}, [](SettingsRecord& s) { s.iterations = 7; }},
        {{"--stor=2.5"}, [](SettingsRecord& s) { s.storageWeight = 2.5f; }},
        {{"--print", "setup.csv"}, [](SettingsRecord& s) { s.setupFile = "setup.csv"; }},
        {{"--jobs", "3"}, [](SettingsRecord& s) { s.jobs = 3; }},
        {{"--j=1"}, [](SettingsRecord& s) { s.jobs = 1; }},
        {{"--jo", "12", "--iter", "7"}, [](SettingsRecord& s) { s.jobs = 12, s.iterations = 7; }},
        {{"--revenueweight", "0.1", "--productionweight", "3", "--offsprings", "1", "--population", "5",
          "--tournament", "6", "--mutation", "0.1", "--elite", "0.2", "--inventory", "x"},
         [](SettingsRecord& s) {
             // 0.1 and 0.2 have no exact binary form, so the parsed text has to round to the very
             // same float as these literals.
             s.revenueWeight = 0.1f;
             s.productionWeight = 3.0f;
             s.offsprings = 1;
             s.populationSize = 5;
             s.tournamentSize = 6;
             s.mutationRate = 0.1f;
             s.eliteRatio = 0.2f;
             s.inventoryFile = "x";
         }},
        {{"--budget", "2.5"}, [](SettingsRecord& s) { s.budgetSeconds = 2.5; }},
        // The shortest abbreviation of every option still selects it, and
        // the new names take abbreviations of their own.
        {{"--pri", "a", "--s", "1", "--r", "2", "--pro", "3", "--it", "4", "--o", "5", "--m", "0.5", "--in", "b",
          "--e", "0.25", "--po", "6", "--t", "7", "--g", "--a", "--b", "8"},
         [](SettingsRecord& s) {
             // The words --g and --a are in the list as well but change none of the compared
             // fields; they affect the mode, which ModeDecision checks.
             s.setupFile = "a";
             s.storageWeight = 1.0f;
             s.revenueWeight = 2.0f;
             s.productionWeight = 3.0f;
             s.iterations = 4;
             s.offsprings = 5;
             s.mutationRate = 0.5f;
             s.inventoryFile = "b";
             s.eliteRatio = 0.25f;
             s.populationSize = 6;
             s.tournamentSize = 7;
             s.budgetSeconds = 8.0;
         }},
        // Finite values pass unchecked, however odd.
        {{"--mutation=-3", "--elite=1e30", "--population=0"},
         [](SettingsRecord& s) {
             // 1e30 still fits a float, whose largest value is about 3.4e38, so it has to pass,
             // while LibraryErrorsWinOverHelp expects 1e39 to be refused.
             s.mutationRate = -3.0f;
             s.eliteRatio = 1e30f;
             s.populationSize = 0;
         }},
    };
    for (const Case& c : cases) {
        SettingsRecord expected = defaults();
        c.change(expected);
        // All cases parse into the same global Settings, so a value left over from an earlier case
        // fails here. After "-m0.25", for example, the "-i" case expects the mutation rate to be
        // back at 0.03125.
        parseWords(c.args);
        EXPECT_EQ(fields(Settings), fields(expected)) << ::testing::PrintToString(c.args);
    }
}

TEST(Options, LibraryErrorsWinOverHelp) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // A bad word has to be reported wherever --help stands, before or after it. "--p" is ambiguous
    // because print, productionweight and population all begin that way.
    const Case cases[] = {
        {{"-p", "--help"}, "unrecognised option '-p'"},
        {{"--p", "--help"}, "option '--p' is ambiguous"},
        {{"--iterations", "1", "--iterations", "2", "--help"},
         "option '--iterations' cannot be specified more than once"},
        {{"--help=1"}, "option '--help' does not take any arguments"},
        {{"--ga=1", "--help"}, "option '--ga' does not take any arguments"},
        {{"--help", "--iterations", "x"}, "the argument ('x') for option '--iterations' is invalid"},
        {{"--help", "--population", "1.5"}, "the argument ('1.5') for option '--population' is invalid"},
        {{"--help", "--storageweight", "heavy"}, "for option '--storageweight' is invalid"},
        {{"--help", "--storageweight", "1e39"}, "for option '--storageweight' is invalid"},
        {{"--help", "--print"}, "the required argument for option '--print' is missing"},
        {{"--help", "--jobs", "two"}, "the argument ('two') for option '--jobs' is invalid"},
        {{"--jobs"}, "the required argument for option '--jobs' is missing"},
    };
    for (const Case& c : cases) {
        CapturedStream err(std::cerr);
        try {
            parseWords(c.args);
            // Reached only when the parse returns normally; without this line a wrongly accepted
            // command line would pass unnoticed.
            ADD_FAILURE() << "accepted " << ::testing::PrintToString(c.args);
        } catch (const boost::program_options::error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // The help text must not have been printed before the error was thrown.
        EXPECT_EQ(err.text(), "") << ::testing::PrintToString(c.args);
    }
}

TEST(Options, NonFiniteFloatsAreRefused) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The message shows the converted number, not the typed text: "NaN" is reported as 'nan' and
    // "infinity" as 'inf'. The case with --help shows that this refusal wins over help as well.
    const Case cases[] = {
        {{"--mutation", "nan"}, "the argument ('nan') for option '--mutation' is not a finite number"},
        {{"-e", "inf", "--help"}, "the argument ('inf') for option '--elite' is not a finite number"},
        {{"--storageweight=-inf"},
         "the argument ('-inf') for option '--storageweight' is not a finite number"},
        {{"--revenueweight", "NaN"},
         "the argument ('nan') for option '--revenueweight' is not a finite number"},
        {{"--productionweight", "infinity"},
         "the argument ('inf') for option '--productionweight' is not a finite number"},
    };
    for (const Case& c : cases) {
        CapturedStream err(std::cerr);
        try {
            // Boost's option errors derive from std::logic_error, so the handler below does not
            // catch them: the refusal has to be a std::runtime_error with exactly the expected
            // text.
            parseWords(c.args);
            ADD_FAILURE() << "accepted " << ::testing::PrintToString(c.args);
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_EQ(err.text(), "") << ::testing::PrintToString(c.args);
    }
}

TEST(Options, HelpListsEveryOptionWithItsDefault) {
    // Standard output is captured as well, to show that none of the help goes there.
    CapturedStream out(std::cout);
    std::string help = helpText();
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(help.rfind("Allowed options:\n  --help ", 0), 0u) << help;
    EXPECT_EQ(help.substr(help.size() - 2), "\n\n");
    // The entries include the column padding, so a changed layout fails too. The inventory entry
    // is wider than the option column, which pushes its description onto the next line, and --jobs
    // shows no default.
    for (const char* entry : {
             "  --print arg                           Just print estimated output for a given\n",
             "  --storageweight arg (=1000)           How important is Storage",
             "  --revenueweight arg (=10)             How important is Revenue (cash output.)\n",
             "  --productionweight arg (=1)           How important is Production",
             "  --iterations arg (=2000)              How many iterations to run.\n",
             "  --offsprings arg (=4)                 (HC ONLY)",
             "  -m [ --mutation ] arg (=0.03125)      Mutation rate",
             "  -i [ --inventory ] arg (=inventory.txt)\n"
             "                                        The inventory file, in CSV format.\n",
             "  -e [ --elite ] arg (=0.0078125)       (GA ONLY) Ratio",
             "  --population arg (=2000)              Maximum population size.\n",
             "  --tournament arg (=10)                (GA ONLY) Size of the selection \n",
             "  --ga                                  Enable a Genetic Algorithm search \n",
             "  --jobs arg                            How many threads score setups (one per \n",
         })
        EXPECT_NE(help.find(entry), std::string::npos) << entry;
}

// The thirteen entries of the first release come first, byte for byte as
// they were; the new options follow them.
TEST(Options, HelpKeepsTheFirstThirteenEntriesAndAddsTheNewOnesAfter) {
    std::ifstream in(std::string(OREVANE_TEST_DATA_DIR) + "/help-listing.txt", std::ios::binary);
    std::string listing((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(listing.empty());
    listing.pop_back();  // the listing's closing empty line: the new entries follow here
    const std::string help = helpText();
    // This has to be an ASSERT: if the help were shorter than the listing, the substr for the
    // added part would throw instead of giving a readable failure.
    ASSERT_EQ(help.substr(0, listing.size()), listing);
    const std::string added = help.substr(listing.size());
    EXPECT_EQ(added.rfind("  --anneal  ", 0), 0u) << added;
    EXPECT_NE(added.find("\n  --budget arg (=0)  "), std::string::npos) << added;
}

// ---------------------------------------------------------------------------
// Seeding and working directory
// ---------------------------------------------------------------------------

namespace {

// The engine state that the 256 byte values give, written out step by step:
// the seed sequence's 624 words, with the all-zero guard.
std::array<std::uint32_t, 624> seedWords(const std::array<std::uint8_t, SeedBytes>& v) {
    // The names follow the algorithm of std::seed_seq::generate: n words are filled from s values.
    // With n = 624 the shift t is 11, which gives p = 306, q = 317 and m = 624, so each of the two
    // loops below makes 624 rounds.
    const std::size_t n = 624, s = 256, t = 11, p = (n - t) / 2, q = p + t, m = std::max(s + 1, n);
    std::array<std::uint32_t, 624> w;
    w.fill(0x8b8b8b8bu);
    auto T = [](std::uint32_t x) { return x ^ (x >> 27); };
    for (std::size_t k = 0; k < m; ++k) {
        // Adding n - 1 instead of subtracting 1 keeps the unsigned index from wrapping at k = 0,
        // where the previous word is w[623].
        std::uint32_t r1 = 1664525u * T(w[k % n] ^ w[(k + p) % n] ^ w[(k + n - 1) % n]);
        // Round 0 mixes in the number of values, rounds 1 to 256 mix in k and one byte each, and
        // later rounds only k. With the ascending bytes, round 256 adds 256 + 255 = 511.
        std::uint32_t r2 = r1 + (k == 0   ? static_cast<std::uint32_t>(s)
                                 : k <= s ? static_cast<std::uint32_t>(k % n) + v[k - 1]
                                          : static_cast<std::uint32_t>(k % n));
        w[(k + p) % n] += r1;
        w[(k + q) % n] += r2;
        w[k % n] = r2;
    }
    // The second pass swaps the operators, adding inside T and combining with xor outside, and
    // takes no more input. The subtraction may wrap, which is the intended arithmetic modulo 2^32.
    for (std::size_t k = m; k < m + n; ++k) {
        std::uint32_t r3 = 1566083941u * T(w[k % n] + w[(k + p) % n] + w[(k + n - 1) % n]);
        std::uint32_t r4 = r3 - static_cast<std::uint32_t>(k % n);
        w[(k + p) % n] ^= r3;
        w[(k + q) % n] ^= r4;
        w[k % n] = r4;
    }
    // Only the top bit of the first word counts, because the generator never uses its lower 31
    // bits. If that bit and all other words were zero, the engine would produce nothing but zeros,
    // so the standard sets the bit.
    bool allZero = (w[0] & 0x80000000u) == 0;
    for (std::size_t i = 1; i < n; ++i) allZero = allZero && w[i] == 0;
    if (allZero) w[0] = 0x80000000u;
    return w;
}

// The first `count` outputs of a Mersenne Twister whose state is `x` and
// whose position is 624 (the first draw regenerates the state).
std::vector<std::uint32_t> twisterOutputs(std::array<std::uint32_t, 624> x, std::size_t count) {
    std::vector<std::uint32_t> out;
    std::size_t i = 624;
    while (out.size() < count) {
        if (i == 624) {
            for (std::size_t j = 0; j < 624; ++j) {
                // Joins the top bit of one word to the lower 31 bits of the next. The update works
                // in place, so later steps read words that are already new: at j = 227 the index
                // 227 + 397 wraps to x[0]. The loop must therefore run upwards.
                std::uint32_t y = (x[j] & 0x80000000u) | (x[(j + 1) % 624] & 0x7fffffffu);
                x[j] = x[(j + 397) % 624] ^ (y >> 1) ^ ((y & 1u) ? 0x9908b0dfu : 0u);
            }
            i = 0;
        }
        // The shifts and masks below work on a copy, since the next regeneration needs the raw
        // word in x.
        std::uint32_t y = x[i++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= y >> 18;
        out.push_back(y);
    }
    return out;
}

}  // namespace

TEST(Environment, SeedBytesGiveTheSeedSequenceState) {
    std::array<std::uint8_t, SeedBytes> ascending, high, zeros, mixed;
    for (std::size_t k = 0; k < SeedBytes; ++k) {
        ascending[k] = static_cast<std::uint8_t>(k);
        high[k] = 0xff;  // a sign-extended byte would show here
        zeros[k] = 0;
        // 37 is odd, so this pattern runs through all byte values once in scrambled order, which
        // makes a swapped or skipped byte visible.
        mixed[k] = static_cast<std::uint8_t>(k * 37 + 11);
    }
    for (const auto* bytes : {&ascending, &high, &zeros, &mixed}) {
        seedRng(*bytes);
        std::vector<std::uint32_t> drawn;
        // 1300 draws go past 2 * 624 = 1248, so the state is regenerated at draws 1, 625 and 1249
        // and the comparison covers the step from one block to the next.
        for (int i = 0; i < 1300; ++i) drawn.push_back(static_cast<std::uint32_t>(Rng()));
        // Byte 1 identifies the failing pattern: 1 for ascending, 255 for high, 0 for zeros and 48
        // for mixed.
        EXPECT_EQ(drawn, twisterOutputs(seedWords(*bytes), 1300)) << "pattern " << int((*bytes)[1]);
    }
    // Rng is shared by the whole test process, so it goes back to its default seed for the tests
    // that follow.
    Rng.seed();
}

TEST(Environment, ReseedsFreshlyAndMovesToTheExecutableFolder) {
    std::filesystem::path started = std::filesystem::current_path();
    std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    // Starting from the root makes the move visible even when the tests were launched from the
    // executable's own folder.
    ASSERT_EQ(chdir("/"), 0);
    Rng.seed();
    // Copying the engine keeps its complete state, so the comparisons below look at whole states
    // without drawing any numbers.
    const RngEngine atStart = Rng;
    {
        CapturedStream log(std::clog);
        initEnvironment();
        EXPECT_EQ(log.text(), "setting working directory to \"" + folder.string() + "\"\n");
    }
    EXPECT_EQ(std::filesystem::current_path(), folder);
    EXPECT_FALSE(Rng == atStart);
    const RngEngine first = Rng;
    {
        CapturedStream log(std::clog);
        initEnvironment();
    }
    // A second call has to give yet another state; a fixed seed would pass the check against
    // atStart but fail here.
    EXPECT_FALSE(Rng == first);
    Rng.seed();
    // The working directory belongs to the whole process, so the other tests get back the one they
    // started with.
    std::filesystem::current_path(started);
}

// ---------------------------------------------------------------------------
// Ctrl-C
// ---------------------------------------------------------------------------

TEST(Interrupt, FirstSigintSetsTheFlagAndDisarms) {
    // The flag is cleared before arming, so the check after armInterrupt also shows that arming
    // alone does not request a stop.
    stopRequested = false;
    armInterrupt();
    struct sigaction armed = {};
    // With a null new action, sigaction only reads the current one and leaves the handler in
    // place.
    ASSERT_EQ(sigaction(SIGINT, nullptr, &armed), 0);
    EXPECT_EQ(armed.sa_handler, &onInterrupt);
    EXPECT_TRUE(armed.sa_flags & SA_RESETHAND);
    EXPECT_FALSE(stopRequested.load());

    // raise returns only after the handler has run, so the flag can be read at once. SA_RESETHAND
    // has by then restored the default action, and a second SIGINT would end the test process.
    ASSERT_EQ(raise(SIGINT), 0);
    EXPECT_TRUE(stopRequested.load());
    struct sigaction after = {};
    ASSERT_EQ(sigaction(SIGINT, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, SIG_DFL);
    stopRequested = false;
}

// ---------------------------------------------------------------------------
// Fatal failures
// ---------------------------------------------------------------------------

namespace {
// The kinds stand for the three things the report must tell apart: an exception with a message, a
// bare std::exception, and a thrown value that is no exception at all.
void fail(int kind) {
    if (kind == 0) throw std::runtime_error("could not open file sites.txt");
    if (kind == 1) throw std::exception();
    throw 42;
}
// A failure that leaves a noexcept function reaches the terminate handler.
void failFatally(int kind) noexcept {
    // EXPECT_EXIT runs this in a child process, so the handler installed here does not stay behind
    // in the test process.
    std::set_terminate(reportFatalFailure);
    fail(kind);
}
}  // namespace

TEST(FatalFailure, MessageAndStatusOne) {
    // The patterns are anchored at both ends so that the one line is all that may appear, and the
    // status has to be 1, where the default terminate handler would abort with a signal.
    EXPECT_EXIT(failFatally(0), ::testing::ExitedWithCode(1), "^orevane: could not open file sites.txt\n$");
    EXPECT_EXIT(failFatally(1), ::testing::ExitedWithCode(1), "^orevane: std::exception\n$");
    EXPECT_EXIT(failFatally(2), ::testing::ExitedWithCode(1), "^orevane: unknown failure\n$");
}

// ---------------------------------------------------------------------------
// Bundled example data
// ---------------------------------------------------------------------------

namespace {
// A file that cannot be opened gives an empty list, not an error, so the callers' checks on the
// number of lines or entries are what notice a missing file.
std::vector<std::string> fileLines(const std::string& name) {
    std::ifstream in(std::string(OREVANE_DATA_DIR) + "/" + name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}
}  // namespace

TEST(BundledData, MapIsOneConnectedPieceOfValidSites) {
    // regex_match has to cover the whole line, so a trailing blank or an extra column fails. The
    // fourth column is free text without commas and is not captured, which makes the closing digit
    // m[4].
    const std::regex siteRow("(\\d+),([ABC]),([SABCDEF]),[^,]*,([0-3])");
    std::set<int> numbers;
    int researchSites = 0;
    for (const std::string& line : fileLines("sites.txt")) {
        if (line.empty() || line[0] == '#') continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, siteRow)) << line;
        EXPECT_TRUE(numbers.insert(std::stoi(m[1])).second) << "repeated site " << line;
        researchSites += m[4] != "0";
    }
    EXPECT_GE(numbers.size(), 90u);
    EXPECT_LE(numbers.size(), 110u);
    EXPECT_GE(researchSites, 3);

    std::vector<std::string> dot = fileLines("mira.dot");
    ASSERT_GE(dot.size(), 2u);
    EXPECT_EQ(dot.front(), "graph mira {");
    EXPECT_EQ(dot.back(), "}");
    const std::regex edge("(\\d+) -- (\\d+);");
    std::map<int, std::set<int>> links;
    std::size_t count = 0;
    // Skips the opening and closing lines checked above. Writing i + 1 < size avoids subtracting
    // from an unsigned size.
    for (std::size_t i = 1; i + 1 < dot.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(dot[i], m, edge)) << dot[i];
        int a = std::stoi(m[1]), b = std::stoi(m[2]);
        EXPECT_TRUE(numbers.count(a) && numbers.count(b) && a != b) << dot[i];
        // Each link is stored in both directions, so "5 -- 7" followed by "7 -- 5" counts as a
        // repeat too.
        EXPECT_TRUE(links[a].insert(b).second && links[b].insert(a).second) << "repeated " << dot[i];
        ++count;
    }
    EXPECT_GE(count, 120u);
    EXPECT_LE(count, 160u);

    // Walks the map from the lowest site number. A site enters open only when it is new to
    // reached, so loops in the map cannot keep the walk going, and a site without a path to the
    // start is missing from the final comparison.
    std::set<int> reached{*numbers.begin()};
    std::vector<int> open{*numbers.begin()};
    while (!open.empty()) {
        int site = open.back();
        open.pop_back();
        for (int next : links[site])
            if (reached.insert(next).second) open.push_back(next);
    }
    EXPECT_EQ(reached, numbers);
}

TEST(BundledData, InventoryHoldsEveryKindOfProbe) {
    std::vector<std::string> lines = fileLines("inventory.txt");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0][0], '#');
    // The count is m[3], because the number after M takes up a group of its own. M1 to M10 and R1
    // to R6 match, while M0, M11 or R7 fail the row.
    const std::regex row("(M([1-9]|10)|R[1-6]|B1|B2|D|S),(\\d+)");
    std::set<char> kinds;
    int probes = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, row)) << lines[i];
        // B1 and B2 share their first letter, so their digit is recorded instead; the other rows
        // record the letter, and M1 and M10 both count as 'M'.
        kinds.insert(lines[i][0] == 'B' ? lines[i][1] : lines[i][0]);
        probes += std::stoi(m[3]);
    }
    EXPECT_EQ(kinds, (std::set<char>{'M', 'R', '1', '2', 'D', 'S'}));
    EXPECT_GE(probes, 60);
    EXPECT_LE(probes, 90);
}
