// What the player already has: the fixed-sites reader, the map without the
// sites not owned, pinned probes that no search moves, and a search started
// from a setup.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "commandline.h"
#include "driver/driver.h"
#include "gamedata/gamedata.h"
#include "optimize/optimize.h"
#include "program.h"
#include "testmap.h"
#include "yield/yield.h"

namespace {

// The reader looks each site number up in SiteMap as it stands, so a test has to make its map
// before it calls this. The name passed here is the one that the expected messages quote.
FixedSites fixedFrom(const std::string& text) {
    std::istringstream in(text);
    return loadFixed(in, "fixed.txt");
}

// The message of what `action` raises; empty when it raises nothing.
std::string failureOf(const std::function<void()>& action) {
    // Only exceptions derived from std::exception are turned into text; anything else passes
    // through and fails the test. As no expected message is empty, an action that raises nothing
    // fails the comparison too.
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The setup that `text` gives as a start setup on the map as it stands.
::Setup startFrom(const std::string& text, const FixedSites& fixed) {
    // loadSetup checks the rows against the map and the pins and notes in `lines` where each probe
    // was placed; fitToInventory needs those line numbers to say which row asks for one probe too
    // many.
    std::istringstream in(text);
    std::vector<std::size_t> lines;
    const ::Setup setup = loadSetup(in, "start.txt", {}, fixed, &lines);
    return fitToInventory(setup, lines, "start.txt");
}

using Search = void (*)(const SearchStart&);
// A function pointer carries no default arguments, so a call through this table has to pass a
// SearchStart even where hillClimb() alone would do.
const Search Searches[] = {&hillClimb, &geneticSearch, &annealSearch};

// All three totals are compared, not a weighted score, in which a loss in one could be hidden by a
// gain in another.
bool sameTotals(const Totals& a, const Totals& b) {
    return a.production == b.production && a.revenue == b.revenue && a.storage == b.storage;
}

// Keeps Settings, the map and the inventory of a test to itself.
class Fixed : public ::testing::Test {
  protected:
    void SetUp() override {
        saved = Settings;
        // Messages about the inventory quote this name. The tests set Inventory directly, so the
        // name matters only as text.
        Settings.inventoryFile = "inv.txt";
    }
    void TearDown() override {
        Settings = saved;
        Inventory.clear();
        SiteMap.clear();
        // The flag is global like the settings, so a stop requested in one test would otherwise
        // still stand when the next one runs its search.
        stopRequested = false;
    }
    SettingsRecord saved;
};

}  // namespace

TEST_F(Fixed, ReaderKeepsPinsAndSitesNotOwnedInFileOrder) {
    makeMap(3);
    const FixedSites fixed = fixedFrom("# what stays\n2,-\n\n1,B\n3,S\n");
    ASSERT_EQ(fixed.sites.size(), 3u);
    const FixedSite expected[] = {{2, NotOwned, 2}, {1, Basic, 4}, {3, Storage, 5}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(fixed.sites[i].id, expected[i].id);
        EXPECT_EQ(fixed.sites[i].probe, expected[i].probe);
        EXPECT_EQ(fixed.sites[i].line, expected[i].line);
    }
}

TEST_F(Fixed, ReaderRefusesBadRowsNamingFileAndLine) {
    makeMap(3);
    const std::pair<const char*, const char*> cases[] = {
        {"9,M1\n", "fixed.txt line 1: no site numbered 9"},
        {"1,M1\n# again\n1,-\n", "fixed.txt line 3: site 1 is listed again (first on line 1)"},
        {"2,X\n", "fixed.txt line 1: probe \"X\" is not one of B, M1 to M10, R1 to R6, B1, B2, D, S"},
        {"\n3\n", "fixed.txt line 2: 1 field, 2 expected (site number, probe name)"},
        {"x,M1\n", "fixed.txt line 1: site number \"x\" is not a whole number"},
    };
    for (const auto& [text, message] : cases) {
        const char* const file = text;  // a lambda may not capture a structured binding before C++20
        EXPECT_EQ(failureOf([&] { fixedFrom(file); }), message) << text;
    }
}

// 1 -- 2 -- 3 with site 2 not owned: 1 and 3 are two single sites.
TEST_F(Fixed, ThreeSiteChainWithItsMiddleOffTheMapScoresAsTwoSingleSites) {
    // Links are given by position from 0 while site numbers start at 1, so {0, 1} joins the sites
    // 1 and 2.
    makeMap(3, {{0, 1}, {1, 2}});
    const ::Setup chain{3, 3, 3};
    // This has to be worked out before leaveOffMap, which changes SiteMap itself.
    const Totals whole = computeTotals(chain);
    {
        CapturedStream log(std::clog);
        leaveOffMap(fixedFrom("2,-\n"));
        EXPECT_EQ(log.text(), "1 site not owned is off the map.\n");
    }
    // Positions close up but site numbers stay: site 3 moves from position 2 to position 1 and
    // still reports id 3.
    ASSERT_EQ(SiteMap.size(), 2u);
    EXPECT_EQ(SiteMap[0].id, 1);
    EXPECT_EQ(SiteMap[1].id, 3);
    EXPECT_TRUE(SiteMap[0].neighbours.empty());
    EXPECT_TRUE(SiteMap[1].neighbours.empty());
    const Totals offMap = computeTotals({3, 3});
    // A fresh map of two sites without links is the yardstick. Both evaluations must agree with
    // it, so a link left over from the removed site would show in one of the totals.
    makeMap(2);
    const Totals singles = computeTotals({3, 3});
    EXPECT_TRUE(sameTotals(offMap, singles));
    EXPECT_FALSE(sameTotals(offMap, whole));
    EXPECT_EQ(computeTotalsReference({3, 3}).production, singles.production);
}

// The connections between owned sites survive, renumbered.
TEST_F(Fixed, OwnedSitesKeepTheirConnections) {
    // The links form a ring of four. Without position 1 the old positions 0, 2 and 3 become 0, 1
    // and 2. The last site listed 2 and then 0, which turns into 1 and then 0, so the order of the
    // neighbours is kept as well. The row that pins site 1 takes nothing off the map.
    makeMap(4, {{0, 1}, {1, 2}, {2, 3}, {0, 3}});
    CapturedStream log(std::clog);
    leaveOffMap(fixedFrom("2,-\n1,M1\n"));
    ASSERT_EQ(SiteMap.size(), 3u);
    EXPECT_EQ(SiteMap[0].neighbours, (std::vector<std::int32_t>{2}));
    EXPECT_EQ(SiteMap[1].neighbours, (std::vector<std::int32_t>{2}));
    EXPECT_EQ(SiteMap[2].neighbours, (std::vector<std::int32_t>{1, 0}));
}

TEST_F(Fixed, PinsTakeTheirProbesFromTheInventory) {
    makeMap(4);
    // Five probes for four sites: after the pins take one M2 and the S, the probes 1, 2 and
    // Duplicator fill the free positions 0, 3 and 4 in inventory order. Position 4 lies past the
    // last site and is movable too, so a search can bring the spare probe onto the map.
    Inventory = {1, 2, 2, Storage, Duplicator};
    std::vector<std::uint32_t> movable;
    EXPECT_EQ(pinnedInventory(fixedFrom("2,M2\n3,S\n"), movable), (::Setup{1, 2, Storage, 2, Duplicator}));
    EXPECT_EQ(movable, (std::vector<std::uint32_t>{0, 3, 4}));
    // The row that asks for more than the inventory holds is the one reported, so with a single S
    // the second pin is refused and not the first.
    const std::pair<const char*, const char*> cases[] = {
        {"1,S\n2,S\n", "fixed.txt line 2: pins a 2nd S (on site 2), but the inventory inv.txt holds 1"},
        {"4,B\n", "fixed.txt line 1: pins a B (on site 4), but the inventory inv.txt holds none"},
    };
    for (const auto& [text, message] : cases) {
        const char* const file = text;
        EXPECT_EQ(failureOf([&] { pinnedInventory(fixedFrom(file), movable); }), message) << text;
    }
}

TEST_F(Fixed, StartSetupMustFitTheInventoryAndThePins) {
    makeMap(4);
    Inventory = {1, 2, 2, Storage};
    struct Case {
        const char* fixed;
        const char* setup;
        const char* message;
    };
    // In the second case site 4 is not listed and so holds a basic probe, which this inventory
    // lacks, while one M2 remains unplaced; no single row is at fault and the message names no
    // line. The last case has no line of the start setup either, because the pinned site does not
    // occur in it.
    const Case cases[] = {
        {"", "1,M1\n2,M1\n3,M2\n4,S\n",
         "start.txt line 2: places a 2nd M1 (on site 2), but the inventory inv.txt holds 1"},
        {"", "1,M1\n2,M2\n3,S\n",
         "start.txt: 1 site holds a basic probe, but the inventory inv.txt has 0 basic probes; 1 M2 has no "
         "site"},
        {"", "9,M1\n", "start.txt line 1: no site numbered 9"},
        {"2,-\n", "# start\n2,M1\n", "start.txt line 2: site 2 is not owned (fixed.txt line 1)"},
        {"3,S\n", "1,S\n3,M1\n", "start.txt line 2: site 3 holds M1, but fixed.txt line 1 pins S there"},
        {"3,S\n", "1,S\n", "start.txt: site 3 holds B (not listed), but fixed.txt line 1 pins S there"},
    };
    for (const Case& c : cases) {
        // The map is made anew for every case because leaveOffMap removes sites from it for good.
        makeMap(4);
        CapturedStream log(std::clog);
        // The fixed sites are read while the map is still whole. loadSetup gets them afterwards,
        // which lets it tell a site that is not owned from a number that never existed.
        const FixedSites fixed = fixedFrom(c.fixed);
        leaveOffMap(fixed);
        EXPECT_EQ(failureOf([&] { startFrom(c.setup, fixed); }), c.message) << c.setup;
    }
    // The probes a setup leaves over follow the sites, in Inventory order.
    makeMap(4);
    // The four sites use up D, one M2, M1 and S, so the other M2 ends up at position 4, behind the
    // sites.
    Inventory = {1, 2, 2, Storage, Duplicator};
    EXPECT_EQ(startFrom("1,D\n2,M2\n3,M1\n4,S\n", {}), (::Setup{Duplicator, 2, 1, Storage, 2}));
}

// With every position movable the operators draw exactly as without a list;
// with a list they draw as on the listed positions gathered in a row.
TEST_F(Fixed, OperatorsOnMovablePositionsDrawAsOnThosePositionsAlone) {
    std::mt19937 random(5);
    for (int round = 0; round < 40; ++round) {
        const std::size_t n = 2 + random() % 300;
        ::Setup setup(n);
        for (ProbeType& probe : setup) probe = static_cast<ProbeType>(random() % ProbeKinds);
        std::vector<std::uint32_t> all(n), some;
        for (std::uint32_t i = 0; i < n; ++i) {
            all[i] = i;
            // About three in four positions are listed, in ascending order, which the binary
            // search further down relies on.
            if (random() % 4 != 0) some.push_back(i);
        }
        const double rate = round % 2 ? 0.3 : 0.03125;
        std::seed_seq seeds{11u, static_cast<unsigned>(round)};
        Rng.seed(seeds);
        // Each variant below starts from a copy of this engine state. Equal engines afterwards
        // show that the variants also drew the same number of values, which equal setups alone
        // would not prove.
        const RngEngine start = Rng;

        ::Setup plain = setup, listed = setup;
        std::vector<std::uint32_t> plainMoves, listedMoves;
        mutate(plain.data(), n, rate, plainMoves);
        const RngEngine afterPlain = Rng;
        Rng = start;
        mutate(listed.data(), all, rate, listedMoves);
        EXPECT_EQ(listed, plain);
        EXPECT_EQ(listedMoves, plainMoves);
        EXPECT_TRUE(Rng == afterPlain);

        // The listed positions gathered, mutated, scattered back.
        ::Setup gathered;
        for (std::uint32_t p : some) gathered.push_back(setup[p]);
        Rng = start;
        ::Setup expected = setup;
        // This is the yardstick for a list with gaps: position k of the gathered row stands for
        // position some[k] of the setup, and everything not listed keeps its probe.
        mutate(gathered, rate);
        for (std::size_t k = 0; k < some.size(); ++k) expected[some[k]] = gathered[k];
        const RngEngine afterGathered = Rng;
        Rng = start;
        ::Setup moved = setup;
        // listedMoves still holds the moves of the earlier call, and the comparison further down
        // expects only those of this one, so mutate has to replace the contents of its list.
        mutate(moved.data(), some, rate, listedMoves);
        EXPECT_EQ(moved, expected);
        EXPECT_TRUE(Rng == afterGathered);
        // Moves name positions in the whole setup, not places in the list of movable ones.
        for (std::uint32_t p : listedMoves) EXPECT_TRUE(std::binary_search(some.begin(), some.end(), p));
        // The same exchanges drawn without a setup, after what the list held.
        SearchStart pinned;
        pinned.base = setup;
        pinned.movable = some;
        // The 7 stands for moves already collected. mutationMoves must append behind it, and the
        // comparison therefore starts at the second element.
        std::vector<std::uint32_t> drawn{7u};
        Rng = start;
        mutationMoves(n, rate, pinned, drawn);
        EXPECT_EQ(std::vector<std::uint32_t>(drawn.begin() + 1, drawn.end()), listedMoves);
        EXPECT_TRUE(Rng == afterGathered);

        gathered.clear();
        for (std::uint32_t p : some) gathered.push_back(setup[p]);
        Rng = start;
        shuffle(gathered);
        // `expected` can be used again because only listed positions were ever written to it, and
        // all of those are overwritten here.
        for (std::size_t k = 0; k < some.size(); ++k) expected[some[k]] = gathered[k];
        Rng = start;
        ::Setup shuffled = setup;
        shuffle(shuffled.data(), some);
        EXPECT_EQ(shuffled, expected);
    }
}

namespace {

// The example map and inventory with every site but a few pinned to the probe
// a random arrangement holds there.
class Pinned : public Fixed {
  protected:
    void SetUp() override {
        // The base class has to save Settings first, or TearDown would restore the values set
        // below.
        Fixed::SetUp();
        loadExampleData();
        Settings.storageWeight = 1000;
        Settings.revenueWeight = 10;
        Settings.productionWeight = 1;
        Settings.iterations = 8;
        Settings.offsprings = 4;
        Settings.mutationRate = 0.3f;
        Settings.eliteRatio = 0.0625f;
        Settings.populationSize = 40;
        Settings.tournamentSize = 4;
        // A fixed seed before the shuffle gives the same arrangement, and so the same pins, in
        // every run.
        std::seed_seq seeds{25u, 3u};
        Rng.seed(seeds);
        ::Setup arrangement = Inventory;
        shuffle(arrangement);
        std::ostringstream text;
        // On a map of 89 to 105 sites this leaves out the positions 3, 20, 37, 54, 71 and 88. The
        // pins come from an arrangement of the inventory itself, so they cannot ask for more than
        // it holds.
        for (std::size_t i = 0; i < SiteMap.size(); ++i)
            if (i % 17 != 3) text << SiteMap[i].id << ',' << probeName(arrangement[i]) << '\n';
        fixed = fixedFrom(text.str());
        start.base = pinnedInventory(fixed, start.movable);
        // Spare probes behind the last site would count as movable too. A fatal failure in SetUp
        // keeps the test body from running with the wrong pins.
        ASSERT_EQ(start.movable.size(), 6u);
    }

    // Every pinned position of `setup` holds its pin.
    ::testing::AssertionResult keepsPins(const ProbeType* setup) const {
        // Walks the positions and the movable list side by side; k moves on only at a match, so
        // the list must be in ascending order. `setup` must have at least as many entries as the
        // base.
        for (std::size_t i = 0, k = 0; i < start.base.size(); ++i) {
            if (k < start.movable.size() && start.movable[k] == i) {
                ++k;
                continue;
            }
            if (setup[i] != start.base[i])
                return ::testing::AssertionFailure()
                       << "site " << SiteMap[i].id << " holds " << probeName(setup[i]);
        }
        return ::testing::AssertionSuccess();
    }

    FixedSites fixed;
    SearchStart start;
};

}  // namespace

TEST_F(Pinned, HillClimbingOnlyArrangesTheRest) {
    HillClimbState state;
    state.start = start;
    startHillClimb(state);
    std::vector<::Setup> seen;
    for (int iteration = 0; iteration <= 8; ++iteration) {
        // The check comes before the step, so the population that startHillClimb builds is covered
        // as well.
        for (const ScoredSlot& member : state.current) {
            // Members hold only a slot number; the setups lie one after another in a shared store,
            // each `length` probes long.
            const ProbeType* setup = state.store.data() + member.slot * state.length;
            ASSERT_TRUE(keepsPins(setup)) << "iteration " << iteration;
            seen.emplace_back(setup, setup + state.length);
        }
        CapturedStream log(std::clog);
        hillClimbIteration(state);
    }
    // std::unique drops only equal neighbours, so the setups are sorted before the distinct ones
    // are counted. Without this count a search that moved nothing at all would pass the pin
    // checks.
    std::sort(seen.begin(), seen.end());
    EXPECT_GT(std::unique(seen.begin(), seen.end()) - seen.begin(), 6) << "the rest was never arranged";
}

TEST_F(Pinned, GeneticAlgorithmOnlyArrangesTheRest) {
    GeneticState state;
    state.start = start;
    startGeneticSearch(state);
    for (int generation = 0; generation <= 8; ++generation) {
        for (const Candidate& member : state.current) {
            // keepsPins does not look at the movable positions, so the setup as a whole is checked
            // separately.
            ASSERT_TRUE(isValid(member.setup));
            ASSERT_TRUE(keepsPins(member.setup.data())) << "generation " << generation;
        }
        CapturedStream log(std::clog);
        geneticGeneration(state);
    }
}

TEST_F(Pinned, AnnealingOnlyArrangesTheRest) {
    AnnealState state;
    state.start = start;
    startAnneal(state);
    std::vector<::Setup> seen;
    for (int iteration = 0; iteration <= 8; ++iteration) {
        for (const AnnealReplica& replica : state.replicas) {
            ASSERT_TRUE(keepsPins(replica.scorer.setup.data())) << "iteration " << iteration;
            seen.push_back(replica.scorer.setup);
        }
        // The cooling scorer is looked at only once its phase has begun.
        if (state.coolingStarted) {
            ASSERT_TRUE(keepsPins(state.cooling.scorer.setup.data()));
        }
        CapturedStream log(std::clog);
        annealIteration(state);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_GT(std::unique(seen.begin(), seen.end()) - seen.begin(), 6) << "the rest was never arranged";
    // The ascent works on a copy, and it gets the pins passed in because it swaps pairs outside
    // the iteration tested above.
    SwapScorer ascent = state.replicas[0].scorer;
    ascendPairSwaps(ascent, state.pinned);
    EXPECT_TRUE(keepsPins(ascent.setup.data()));
}

TEST_F(Pinned, ReportedSetupsHoldEveryPin) {
    for (Search search : Searches) {
        std::string out;
        {
            CapturedStream log(std::clog), result(std::cout);
            search(start);
            out = result.text();
        }
        std::istringstream in(out);
        // Given the fixed sites, loadSetup raises an error when a pinned site holds another probe
        // or is not listed, so reading the result without one means that every pin is in the
        // report.
        EXPECT_NO_THROW(loadSetup(in, "result", {}, fixed)) << out;
    }
}

// A pin list that pins nothing leaves the draws of the searches as they are.
TEST_F(Pinned, EveryPositionMovableDrawsAsWithoutPins) {
    SearchStart all;
    all.base = Inventory;
    for (std::uint32_t i = 0; i < Inventory.size(); ++i) all.movable.push_back(i);
    for (Search search : Searches) {
        std::string with, without;
        std::seed_seq seeds{4u};
        Rng.seed(seeds);
        // Both runs start from this state, so any extra draw made on account of the list would
        // change the log or the result.
        const RngEngine seeded = Rng;
        {
            CapturedStream log(std::clog), result(std::cout);
            search(all);
            with = log.text() + result.text();
        }
        Rng = seeded;
        {
            CapturedStream log(std::clog), result(std::cout);
            search(SearchStart{});
            without = log.text() + result.text();
        }
        EXPECT_EQ(with, without);
    }
}

// Pins and a start setup leave every search's bytes the same for every number
// of threads that score its setups.
TEST_F(Pinned, EveryThreadCountPrintsTheSameBytes) {
    SearchStart planned = start;
    // The start is drawn with the pins in force and before the loop, so all thread counts share
    // the same one.
    planned.from = randomSetup(start);
    for (Search search : Searches) {
        std::string first;
        // One thread has to come first, because its output is what the others are compared with.
        for (std::uint32_t jobs : {1u, 2u, 3u, 8u}) {
            Settings.jobs = jobs;
            std::seed_seq seeds{7u};
            Rng.seed(seeds);
            CapturedStream log(std::clog), result(std::cout);
            search(planned);
            const std::string printed = log.text() + result.text();
            if (jobs == 1)
                first = printed;
            else
                EXPECT_EQ(printed, first) << jobs << " threads";
        }
    }
}

// Five sites, few enough to know the best setup: a search started there
// reports it, or one that scores as well, and counts its changes.
TEST_F(Fixed, SearchFromTheBestSetupReportsItUnchangedOrBetter) {
    makeMap(std::vector<TestSite>{{500, 850, 1}, {350, 650, 0}, {250, 200, 2}, {500, 450, 0}, {350, 300, 0}},
            {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {1, 3}});
    Inventory = {2, 2, Booster1, Storage, 12};
    Settings.storageWeight = 1000;
    Settings.revenueWeight = 10;
    Settings.productionWeight = 1;
    Settings.iterations = 6;
    Settings.offsprings = 3;
    Settings.mutationRate = 0.25f;
    // With no elite, the start setup must survive by other means than being carried over as one of
    // the best.
    Settings.eliteRatio = 0.0f;
    Settings.populationSize = 8;
    Settings.tournamentSize = 3;
    ::Setup best = Inventory;
    // next_permutation visits every arrangement only when it starts from the sorted one. With M2
    // present twice there are 5!/2 = 60 of them, few enough to score each.
    std::sort(best.begin(), best.end());
    ::Setup arrangement = best;
    while (std::next_permutation(arrangement.begin(), arrangement.end()))
        if (score(arrangement) > score(best)) best = arrangement;
    SearchStart start;
    start.from = best;
    start.fromName = "best.txt";
    for (Search search : Searches) {
        std::seed_seq seeds{9u};
        Rng.seed(seeds);
        std::string out;
        {
            CapturedStream log(std::clog), result(std::cout);
            search(start);
            out = result.text();
        }
        std::istringstream in(out);
        const ::Setup reported = loadSetup(in);
        // No arrangement scores above `best`, so equality is the strictest check possible. Another
        // arrangement with the same score is allowed, which is why the changes are counted below
        // and not expected to be 0.
        EXPECT_EQ(score(reported), score(best)) << out;
        std::size_t changed = 0;
        for (std::size_t i = 0; i < best.size(); ++i) changed += reported[i] != best[i];
        // The count is the last line of the report, so the last "# " marks its beginning; an
        // unchanged setup gives "# Changed:  0 sites against best.txt".
        const std::string last = out.substr(out.rfind("# "));
        EXPECT_EQ(last, "# Changed:  " + std::to_string(changed) + (changed == 1 ? " site" : " sites") +
                            " against best.txt\n");
    }
}

// A short search with no elite that is started from a good setup of the
// example map still reports that setup or a better one.
TEST_F(Pinned, NoSearchReportsWorseThanItsStart) {
    Settings.iterations = 2;
    Settings.populationSize = 4;
    Settings.eliteRatio = 0.0f;
    ::Setup good;
    {
        CapturedStream log(std::clog), result(std::cout);
        // The good setup comes from a longer run without pins, 30 iterations with a population of
        // 60. The small values are put back before the searches under test, while the elite ratio
        // stays 0 throughout.
        Settings.populationSize = 60;
        Settings.iterations = 30;
        hillClimb();
        std::istringstream in(result.text());
        std::vector<std::size_t> lines;
        const ::Setup read = loadSetup(in, "good.txt", {}, {}, &lines);
        good = fitToInventory(read, lines, "good.txt");
    }
    Settings.iterations = 2;
    Settings.populationSize = 4;
    SearchStart from;
    from.from = good;
    from.fromName = "good.txt";
    for (Search search : Searches) {
        std::string out;
        {
            CapturedStream log(std::clog), result(std::cout);
            search(from);
            out = result.text();
        }
        std::istringstream in(out);
        EXPECT_GE(score(loadSetup(in)), score(good)) << out;
    }
}

TEST(FixedOptions, NewNamesNeedTwoLettersAndOldAbbreviationsStay) {
    // This test does not use the fixture, so it puts Settings back itself at the end.
    const SettingsRecord saved = Settings;
    parseWords({"--fi", "pins.txt", "--fr", "start.txt"});
    EXPECT_EQ(Settings.fixedFile, "pins.txt");
    EXPECT_EQ(Settings.fromFile, "start.txt");
    EXPECT_EQ(parseFailure({"--f", "x"}), "option '--f' is ambiguous and matches '--fixed', and '--from'");
    EXPECT_EQ(parseFailure({"--fixed", ""}), "the argument ('') for option '--fixed' names no file");
    EXPECT_EQ(parseFailure({"--from", ""}), "the argument ('') for option '--from' names no file");
    // Three letters are needed here, since "--pr" would also fit the option shortened to "--pro"
    // below.
    EXPECT_EQ(parseWords({"--pri", "s.txt"}), RunMode::Print);
    EXPECT_EQ(Settings.setupFile, "s.txt");
    EXPECT_EQ(parseWords({"--g"}), RunMode::Genetic);
    EXPECT_EQ(parseWords({"--a", "--b", "2.5"}), RunMode::Anneal);
    EXPECT_EQ(Settings.budgetSeconds, 2.5);
    parseWords({"--it", "5", "--inv", "i.txt", "--o",   "2", "--t",  "3", "--m",  "0.5",
                "--s",  "7", "--r",   "8",     "--pro", "9", "--po", "6", "--el", "0.25"});
    EXPECT_EQ(Settings.iterations, 5u);
    EXPECT_EQ(Settings.inventoryFile, "i.txt");
    EXPECT_EQ(Settings.offsprings, 2u);
    EXPECT_EQ(Settings.tournamentSize, 3u);
    EXPECT_EQ(Settings.mutationRate, 0.5f);
    EXPECT_EQ(Settings.storageWeight, 7.0f);
    EXPECT_EQ(Settings.revenueWeight, 8.0f);
    EXPECT_EQ(Settings.productionWeight, 9.0f);
    EXPECT_EQ(Settings.populationSize, 6u);
    EXPECT_EQ(Settings.eliteRatio, 0.25f);
    // The last call names neither file, so the names given in the first one must be gone.
    EXPECT_EQ(Settings.fixedFile, "");
    EXPECT_EQ(Settings.fromFile, "");
    Settings = saved;
}

namespace {
// The example data beside the program, with the region Emberpeak (sites 501
// to 518) not owned and three probes pinned.
struct ExampleFolder {
    program::Folder folder;
    ExampleFolder() {
        folder.copyExample({"sites.txt", "mira.dot", "inventory.txt"});
        std::string fixed = "# Emberpeak is not reached yet\n";
        for (int id = 501; id <= 518; ++id) fixed += std::to_string(id) + ",-\n";
        folder.write("fixed.txt", fixed + "101,M10\n205,S\n310,B1\n");
    }
};

std::string lastLine(const std::string& text) {
    // Expects text that ends in a newline and looks for the newline before that one: "a\nb\n"
    // gives "b\n". When there is none, npos + 1 wraps to 0 and the whole text is returned, also
    // for empty text.
    const std::size_t end = text.size() - 1;
    return text.substr(text.rfind('\n', end - 1) + 1);
}
}  // namespace

TEST(FixedProgram, PlanFromASetupKeepsThePinsAndCountsTheChanges) {
    ExampleFolder example;
    const program::Folder& folder = example.folder;
    program::Outcome planned =
        program::run(folder, {"--fixed", "fixed.txt", "--iterations", "5", "--population", "30"});
    ASSERT_EQ(planned.status, 0) << planned.err;
    EXPECT_NE(planned.err.find("\n18 sites not owned are off the map.\n"), std::string::npos);
    // Looks at the start of every line after the first, where a row for one of the sites 501 to
    // 518 would begin.
    EXPECT_EQ(planned.out.find("\n5"), std::string::npos) << "a site not owned holds a probe";
    for (const char* pin : {"101,M10\n", "205,S\n", "310,B1\n"})
        EXPECT_NE(planned.out.find(pin), std::string::npos);
    folder.write("start.txt", planned.out);
    for (const char* search : {"", "--ga", "--anneal"}) {
        std::vector<std::string> args{"--fixed",      "fixed.txt", "--from",       "start.txt",
                                      "--population", "30",        "--iterations", "3"};
        // The empty name stands for hill climbing, which has no option of its own; passing it on
        // would hand the program an empty argument.
        if (*search) args.push_back(search);
        program::Outcome again = program::run(folder, args);
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(lastLine(again.out).rfind("# Changed:  ", 0), 0u) << again.out;
        EXPECT_NE(again.out.find("101,M10\n"), std::string::npos);
    }
    program::Outcome printed = program::run(folder, {"--print", "start.txt", "--fixed", "fixed.txt"});
    ASSERT_EQ(printed.status, 0) << printed.err;
    // Equality covers the totals as well as the rows, so print mode must score the plan on the
    // same reduced map as the search did.
    EXPECT_EQ(printed.out, planned.out);
}

TEST(FixedProgram, RefusalsNameTheFileAndTheLine) {
    ExampleFolder example;
    const program::Folder& folder = example.folder;
    folder.write("owned.txt", "101,M1\n502,M2\n");
    folder.write("pins.txt", "101,M10\n102,M10\n# one too many\n103,M10\n");
    folder.write("wrong.txt", "101,M10\n205,S\n310,B1\n102,M10\n103,M10\n104,M10\n");
    folder.write("nosuch.txt", "101,M10\n9999,S\n");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--print", "owned.txt", "--fixed", "fixed.txt"},
         "orevane: owned.txt line 2: site 502 is not owned (fixed.txt line 3)\n"},
        {{"--fixed", "pins.txt"},
         "orevane: pins.txt line 4: pins a 3rd M10 (on site 103), but the inventory inventory.txt holds 2\n"},
        {{"--fixed", "fixed.txt", "--from", "wrong.txt"},
         "orevane: wrong.txt line 5: places a 3rd M10 (on site 103), but the inventory inventory.txt holds "
         "2\n"},
        {{"--fixed", "nosuch.txt"}, "orevane: nosuch.txt line 2: no site numbered 9999\n"},
        {{"--from", "nosuch.txt"}, "orevane: nosuch.txt line 2: no site numbered 9999\n"},
    };
    for (const Case& c : cases) {
        program::Outcome r = program::run(folder, c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.out, "");
        // Other messages may come before the refusal on the error stream, so only its last line is
        // compared, while standard output must stay empty.
        EXPECT_EQ(lastLine(r.err), c.message);
    }
}
