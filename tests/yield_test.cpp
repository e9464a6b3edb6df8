// Yield model: chain sizes and link bonuses, the per-site yields, the totals,
// the weighted score and the totals report, on small maps built here.
#include "yield/yield.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "testmap.h"

namespace {

// Setups are written ::Setup: inside a test body, Setup names gtest's
// misspelling trap for SetUp.

using Links = std::vector<std::pair<int, int>>;

// The M and R probes are plain numbers that run on from one another, M10 = 10 and R1 = 11, while
// the basic, booster, duplicator and storage kinds come from named constants.
constexpr ProbeType B = Basic, M1 = 1, M2 = 2, M3 = 3, M4 = 4, M5 = 5, M10 = 10, R1 = 11, R2 = 12, R4 = 14,
                    B1 = Booster1, B2 = Booster2, D = Duplicator, S = Storage;
// Expected totals for the rows whose sum leaves the 32-bit range: a total has to stop at these
// limits and not wrap round.
constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t Min = std::numeric_limits<std::int32_t>::min();

// The map of `sites` joined by `links`, each link recorded on both sites.
void buildMap(const std::vector<TestSite>& sites, const Links& links) {
    // Clears the old map first, so a case sees no sites or links of the one before. The links are
    // added afterwards because makeMap takes them as an initializer_list, which a vector cannot
    // become. A link {0, 0} puts site 0 into its own list twice.
    makeMap(sites);
    for (auto [a, b] : links) {
        SiteMap[a].neighbours.push_back(b);
        SiteMap[b].neighbours.push_back(a);
    }
}
void buildMap(std::size_t n, const Links& links) {
    // The sites carry the defaults of TestSite: production 500, revenue 850, research bonus 0.
    buildMap(std::vector<TestSite>(n), links);
}

// The link `link` listed `times` times.
Links repeated(std::pair<int, int> link, int times) {
    // The copies are kept, so buildMap adds one list entry per copy on both sides: forty copies of
    // {0, 1} list site 1 forty times beside site 0, and a booster there multiplies forty times.
    return Links(times, link);
}

// A path through sites 0 .. n-1.
Links path(int n) {
    Links links;
    // path(3) gives {0, 1} and {1, 2}; for n of 0 or 1 the condition fails at once and no link is
    // made.
    for (int i = 0; i + 1 < n; ++i) links.push_back({i, i + 1});
    return links;
}

// Weights that every test sets itself; the driver has not parsed options here.
class WeightedTest : public testing::Test {
  protected:
    void SetUp() override {
        // Settings is global, so the copy has to be taken before setWeights changes it. TearDown
        // puts it back even after a failed expectation, so later tests do not inherit these
        // weights.
        saved = Settings;
        setWeights(1000, 10, 1);
    }
    void TearDown() override { Settings = saved; }
    // The arguments run storage, revenue, production, while Totals lists production first and
    // storage last. A test may call this again in mid-body, since TearDown restores what was there
    // before SetUp.
    static void setWeights(float storage, float revenue, float production) {
        Settings.storageWeight = storage;
        Settings.revenueWeight = revenue;
        Settings.productionWeight = production;
    }
    SettingsRecord saved;
};

}  // namespace

// ---------------------------------------------------------------------------
// Probe chains
// ---------------------------------------------------------------------------

TEST(ProbeChains, SizeAndBonusByMapShape) {
    struct Case {
        const char* name;
        std::size_t sites;
        Links links;
        ::Setup setup;
        std::int32_t site;
        // Probes in the whole connected chain that holds `site`, itself included, so an end site
        // and a middle site give the same number.
        std::int32_t size;
        double bonus;
    };
    // Bonus steps in these rows: chains of 1 and 2 give 1.0, 3 and 4 give 1.3, 5 and 7 give 1.5, 8
    // and 12 give 1.8. Boosters and duplicators stay at 1.0 even in long chains, though chainSize
    // still counts them. In the cut path M5, M5, M4, M5, site 0 reaches only site 1, so its size
    // is 2. The loops, repeated links and self links check that a site is counted once however
    // often the walk meets it.
    const std::vector<Case> cases = {
        {"lone probe", 1, {}, {M5}, 0, 1, 1.0},
        {"neighbour of another kind", 2, {{0, 1}}, {M5, M4}, 0, 1, 1.0},
        {"grades do not chain", 2, {{0, 1}}, {M2, M3}, 1, 1, 1.0},
        {"pair earns nothing", 2, {{0, 1}}, {M5, M5}, 1, 2, 1.0},
        {"path of three, end site", 3, path(3), {M5, M5, M5}, 0, 3, 1.3},
        {"path of three, middle site", 3, path(3), {M5, M5, M5}, 1, 3, 1.3},
        {"triangle", 3, {{0, 1}, {1, 2}, {2, 0}}, {M5, M5, M5}, 2, 3, 1.3},
        {"closed square", 4, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}, {M5, M5, M5, M5}, 0, 4, 1.3},
        {"path of five", 5, path(5), ::Setup(5, M5), 0, 5, 1.5},
        {"path of seven", 7, path(7), ::Setup(7, M5), 6, 7, 1.5},
        {"path of eight", 8, path(8), ::Setup(8, M5), 0, 8, 1.8},
        {"path of twelve", 12, path(12), ::Setup(12, R1), 5, 12, 1.8},
        {"other kind cuts the chain", 4, path(4), {M5, M5, M4, M5}, 0, 2, 1.0},
        {"repeated link", 3, {{0, 1}, {0, 1}, {1, 2}}, {M5, M5, M5}, 0, 3, 1.3},
        {"self link", 2, {{0, 0}, {0, 1}}, {S, S}, 0, 2, 1.0},
        {"self link in a chain of three", 3, {{1, 1}, {0, 1}, {1, 2}}, {S, S, S}, 1, 3, 1.3},
        {"basic probes chain too", 3, path(3), {B, B, B}, 0, 3, 1.3},
        {"boosters earn no bonus", 3, path(3), {B1, B1, B1}, 1, 3, 1.0},
        {"second boosters earn no bonus", 8, path(8), ::Setup(8, B2), 1, 8, 1.0},
        {"duplicators earn no bonus", 5, path(5), ::Setup(5, D), 0, 5, 1.0},
        {"entries beyond the map are not walked", 3, path(3), {M5, M5, M5, M5, M5}, 0, 3, 1.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        buildMap(c.sites, c.links);
        EXPECT_EQ(chainSize(c.site, c.setup), c.size);
        // EXPECT_EQ compares doubles exactly, so linkBonus must return the very value of the
        // literal 1.3, 1.5 or 1.8, not one that merely comes close.
        EXPECT_EQ(linkBonus(c.site, c.setup), c.bonus);
    }
}

TEST(ProbeChains, NoStateCarriesOverBetweenWalks) {
    // Chains of 3 (sites 0-2), 1 (site 3) and 5 (sites 4-8), walked in both
    // orders and with setups of different lengths in between.
    buildMap(9, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}});
    // Without the M2 at site 3 the nine sites would form one chain of 9.
    const ::Setup setup = {M1, M1, M1, M2, M1, M1, M1, M1, M1};
    const std::vector<std::int32_t> expected = {3, 3, 3, 1, 5, 5, 5, 5, 5};
    for (std::int32_t i = 0; i < 9; ++i) EXPECT_EQ(chainSize(i, setup), expected[i]) << "site " << i;
    ::Setup longer = setup;
    // Adds 31 M1 entries with no site behind them. Site 8 still has to give 5, and the walk over
    // the longer setup must leave nothing behind that changes the results for the shorter one
    // below.
    longer.resize(40, M1);
    EXPECT_EQ(chainSize(8, longer), 5);
    // The index has to be signed: it drops to -1 to end the loop.
    for (std::int32_t i = 8; i >= 0; --i) EXPECT_EQ(chainSize(i, setup), expected[i]) << "site " << i;
}

// ---------------------------------------------------------------------------
// Site yields
// ---------------------------------------------------------------------------

TEST(SiteYields, WorkedExamples) {
    // Picks which one of the four site functions a row checks.
    enum Yield { Production, Revenue, StorageYield, Multiplier };
    struct Case {
        const char* name;
        std::vector<TestSite> sites;
        Links links;
        ::Setup setup;
        std::int32_t site;
        Yield yield;
        // The yield of one site with its fraction kept, as in -2002.5; truncation happens only
        // when computeTotals adds the sites up.
        double expected;
    };
    const TestSite P500{500, 850, 0}, P250{250, 850, 0};
    // Mining multiplies site value, probe factor, boosts and chain bonus: five M10 give 250 x 3.0
    // x 1.5 = 1125. Research starts from revenue + 1000 x research bonus, so R4 gives (200 + 2000)
    // x 3.5 = 7700. D sums its neighbours' factors on its own site's value and boosts only the
    // matching kind: with M1, B2 and a D that lends 1.5, production is 500 x 2.0 x 1.5 = 1500 plus
    // B2's plain 0.1 x 500 = 50. That 1.5 comes from B1 alone, since one D gives another only its
    // plain boosts.
    const std::vector<Case> cases = {
        // Basic probes ignore their neighbours.
        {"basic production", {P500}, {}, {B}, 0, Production, 250},
        {"basic revenue", {P500}, {}, {B}, 0, Revenue, 425},
        {"basic storage", {P500}, {}, {B}, 0, StorageYield, 0},
        {"basic next to a booster", {P500, P500}, {{0, 1}}, {B, B2}, 0, Production, 250},
        {"basic revenue next to a booster", {P500, P500}, {{0, 1}}, {B, B2}, 0, Revenue, 425},
        // Boosters.
        {"lone M1", {P500}, {}, {M1}, 0, Production, 500},
        {"M1 next to B1", {P500, P500}, {{0, 1}}, {M1, B1}, 0, Production, 750},
        {"M1 next to B1 and B2", {P500, P500, P500}, {{0, 1}, {0, 2}}, {M1, B1, B2}, 0, Production, 1500},
        {"boosted mining revenue is plain", {P500, P500}, {{0, 1}}, {M1, B2}, 0, Revenue, 255},
        {"link listed twice boosts twice", {P500, P500}, {{0, 1}, {0, 1}}, {M1, B1}, 0, Production, 1125},
        {"chained boosters lend their plain factor",
         {P500, P500, P500, P500},
         {{0, 1}, {1, 2}, {2, 3}},
         {M1, B2, B2, B2},
         0,
         Production,
         1000},
        {"B1 lends 1.5", {P500}, {}, {B1}, 0, Multiplier, 1.5},
        {"B2 lends 2.0", {P500}, {}, {B2}, 0, Multiplier, 2.0},
        {"mining lends 1.0", {P500, P500}, {{0, 1}}, {M10, B2}, 0, Multiplier, 1.0},
        // Chains.
        {"five M10, end site", std::vector<TestSite>(5, P250), path(5), ::Setup(5, M10), 0, Production, 1125},
        {"five M10, middle site", std::vector<TestSite>(5, P250), path(5), ::Setup(5, M10), 2, Production,
         1125},
        {"three R1 earn the chain bonus", std::vector<TestSite>(3, P500), path(3), ::Setup(3, R1), 1, Revenue,
         2210},
        // Duplicators.
        {"D lends the boosts around it",
         {P500, P500, P500, P500},
         {{0, 1}, {1, 2}, {1, 3}},
         {M1, D, B1, B2},
         0,
         Production,
         1500},
        {"D multiplier",
         {P500, P500, P500, P500},
         {{0, 1}, {1, 2}, {1, 3}},
         {M1, D, B1, B2},
         1,
         Multiplier,
         3.0},
        {"D copies mining neighbours",
         {P500, P500, P500, P500},
         {{0, 1}, {0, 2}, {0, 3}},
         {D, M1, M10, B},
         0,
         Production,
         2250},
        {"D copies research under boosts, no bonus base",
         {{500, 850, 5}, P500, P500},
         {{0, 1}, {0, 2}},
         {D, R2, B2},
         0,
         Revenue,
         4335},
        {"D with no neighbours, production", {P500}, {}, {D}, 0, Production, 0},
        {"D with no neighbours, revenue", {P500}, {}, {D}, 0, Revenue, 0},
        {"D with no neighbours, storage", {P500}, {}, {D}, 0, StorageYield, 0},
        {"D with no neighbours lends 1.0", {P500}, {}, {D}, 0, Multiplier, 1.0},
        // Two neighbouring D: 0 D (D1, B2, M1), 1 D (D0, B1).
        {"neighbouring D lends its plain boosts",
         {P500, P500, P500, P500, P500},
         {{0, 1}, {0, 2}, {1, 3}, {0, 4}},
         {D, D, B2, B1, M1},
         0,
         Multiplier,
         2.0},
        {"neighbouring D lends its plain boosts, other side",
         {P500, P500, P500, P500, P500},
         {{0, 1}, {0, 2}, {1, 3}, {0, 4}},
         {D, D, B2, B1, M1},
         1,
         Multiplier,
         1.5},
        {"neighbouring D lends its multiplier",
         {P500, P500, P500, P500, P500},
         {{0, 1}, {0, 2}, {1, 3}, {0, 4}},
         {D, D, B2, B1, M1},
         0,
         Production,
         1550},
        {"D next to D only", {P500, P500}, {{0, 1}}, {D, D}, 0, Production, 0},
        // Research bonus.
        {"lone R2", {P500}, {}, {R2}, 0, Revenue, 2125},
        {"R4 with research bonus", {{500, 200, 2}}, {}, {R4}, 0, Revenue, 7700},
        {"M1 gets no research bonus", {{500, 200, 2}}, {}, {M1}, 0, Revenue, 60},
        {"research base beyond 32 bits", {{500, 850, 3000000}}, {}, {R1}, 0, Revenue, 6000001700.0},
        {"negative research base", {{500, 199, -1}}, {}, {R2}, 0, Revenue, -2002.5},
        // Storage.
        {"lone S", {P500}, {}, {S}, 0, StorageYield, 3000},
        {"S next to B2", {P500, P500}, {{0, 1}}, {S, B2}, 0, StorageYield, 6000},
        {"five connected S", std::vector<TestSite>(5, P500), path(5), ::Setup(5, S), 3, StorageYield, 4500},
        {"D with two S and a B2",
         {P500, P500, P500, P500},
         {{0, 1}, {0, 2}, {0, 3}},
         {D, S, S, B2},
         0,
         StorageYield,
         12000},
        {"D without S", {P500, P500}, {{0, 1}}, {D, B2}, 0, StorageYield, 0},
        {"mining adds no storage", {P500, P500}, {{0, 1}}, {M1, S}, 0, StorageYield, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        buildMap(c.sites, c.links);
        switch (c.yield) {
            case Production:
                // Only boosters linked directly to the site count: M1 at the end of a row of three
                // B2 gives 500 x 2.0 = 1000, not 500 x 8.
                EXPECT_EQ(siteProduction(c.site, c.setup), c.expected);
                break;
            case Revenue:
                // For the D between R2 and B2, 850 x 2.5 x 2.0 = 4250 and B2's unboosted 0.1 x 850
                // = 85 make 4335. The research bonus of 5 on the D's site stays out of it.
                EXPECT_EQ(siteRevenue(c.site, c.setup), c.expected);
                break;
            case StorageYield:
                // The D row gives (3000 + 3000) x 2.0 = 12000. The 6000 that the totals start from
                // is not part of a site's storage, so a basic probe gives 0.
                EXPECT_EQ(siteStorage(c.site, c.setup), c.expected);
                break;
            case Multiplier:
                // This is what a site lends to its neighbours, not what it receives: M10 beside a
                // B2 still lends 1.0, while D passes on the product of the boosters around it, 1.5
                // x 2.0 = 3.0.
                EXPECT_EQ(siteMultiplier(c.site, c.setup), c.expected);
                break;
        }
    }
}

// ---------------------------------------------------------------------------
// Totals, score and report
// ---------------------------------------------------------------------------

using YieldTotals = WeightedTest;

TEST_F(YieldTotals, SumsTruncatedSiteBySite) {
    struct Case {
        const char* name;
        std::vector<TestSite> sites;
        Links links;
        ::Setup setup;
        std::int32_t production, revenue, storage;
    };
    // Storage starts from 6000 even on an empty map. At the upper limit, B2 adds its 50 to a total
    // already at Max, which must stay there. At the lower one, (850 - 3000000 x 1000) x 2.0 =
    // -5999998300 is held at Min. In the last row 2^1100 is too large for a double and becomes
    // infinity; infinity x 0 is NaN, so only B2's own 50 and 85 remain.
    const std::vector<Case> cases = {
        {"empty map", {}, {}, {}, 0, 0, 6000},
        {"basic probes only", {{500, 850, 0}, {250, 300, 0}}, {{0, 1}}, {B, B}, 375, 575, 6000},
        {"one storage probe", {{500, 850, 0}}, {}, {S}, 50, 85, 9000},
        // 0.1 x 1006 = 100.6 on each site: 100 + 100, not 201.
        {"fractions dropped per site", {{1006, 850, 0}, {1006, 850, 0}}, {}, {S, S}, 200, 170, 12000},
        {"negative yields truncate toward zero", {{500, 199, -1}}, {}, {R2}, 150, -2002, 6000},
        // 2^40 x 500 from forty links to one B2, then B2's own 50 on top.
        {"held at the upper limit",
         {{500, 850, 0}, {500, 850, 0}},
         repeated({0, 1}, 40),
         {M1, B2},
         Max,
         340,
         6000},
        {"held at the lower limit", {{500, 850, -3000000}}, {}, {R1}, 150, Min, 6000},
        // An infinite neighbour product times an empty sum adds nothing.
        {"yield that is no number adds nothing",
         {{500, 850, 0}, {500, 850, 0}},
         repeated({0, 1}, 1100),
         {D, B2},
         50,
         85,
         6000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        buildMap(c.sites, c.links);
        const Totals totals = computeTotals(c.setup);
        EXPECT_EQ(totals.production, c.production);
        EXPECT_EQ(totals.revenue, c.revenue);
        EXPECT_EQ(totals.storage, c.storage);
    }
}

TEST_F(YieldTotals, ScoreWeighsTheTotals) {
    // The sites of the "basic probes only" row without their link, which basic probes ignore, so
    // the totals are the same.
    makeMap({{500, 850, 0}, {250, 300, 0}});
    const ::Setup setup = {B, B};  // totals 375, 575, 6000
    // The sum 6006125 lies below 2^24 = 16777216, up to which a float holds whole numbers exactly,
    // so an exact comparison works.
    EXPECT_EQ(score(setup), 6000.0f * 1000 + 5750 + 375);
    // With a single weight left above zero the score shows one total alone: storage here,
    // production in the next step.
    setWeights(1, 0, 0);
    EXPECT_EQ(score(setup), 6000.0f);
    setWeights(0, 0, 1);
    EXPECT_EQ(score(setup), 375.0f);

    // With no sites the starting 6000 storage is still weighed, 6000 x 1000.
    makeMap(0);
    setWeights(1000, 10, 1);
    EXPECT_EQ(score({}), 6000000.0f);
}

TEST_F(YieldTotals, WeighsInFloatStorageAndRevenueFirst) {
    // Weights of 1 change no total, so the rounding of the additions alone decides the result.
    setWeights(1, 1, 1);
    // 2^24 + 1 rounds back to 2^24 in float, once for the revenue and once
    // for the production; adding those two first would give 2^24 + 2.
    EXPECT_EQ(weighTotals(Totals{1, 1, 16777216}), 16777216.0f);
    // The 3 below is the storage total. The expected product is rounded in float, like the weight
    // itself, since 0.1f is not exactly a tenth.
    setWeights(0.1f, 0, 0);
    EXPECT_EQ(weighTotals(Totals{0, 0, 3}), 3.0f * 0.1f);
}

TEST_F(YieldTotals, PrintsThreeAlignedLines) {
    struct Case {
        const char* name;
        std::vector<TestSite> sites;
        ::Setup setup;
        const char* text;
    };
    // Numbers are right-aligned in six columns after the padded label. The seven digits of 1234567
    // do not fit, so that line grows by one character and no digit is cut. A minus sign takes up
    // one of the columns.
    const std::vector<Case> cases = {
        {"empty map", {}, {}, "# Miranium:      0\n# Revenue:       0\n# Storage:    6000\n"},
        {"long number in full",
         {{1234567, 10, 0}},
         {M1},
         "# Miranium: 1234567\n# Revenue:       3\n# Storage:    6000\n"},
        {"negative number",
         {{500, 199, -1}},
         {R2},
         "# Miranium:    150\n# Revenue:   -2002\n# Storage:    6000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeMap(c.sites);
        std::ostringstream out;
        printTotals(c.setup, out);
        EXPECT_EQ(out.str(), c.text);
    }
}

TEST_F(YieldTotals, ShortSetupHasBasicProbesOnMissingSites) {
    makeMap(3, {{0, 1}});
    // Storage probes stay behind the end of the shortened setup, where a read
    // past its end would find them.
    ::Setup setup = {M1, S, S};
    setup.resize(1);
    // Reading the old S entries would give 6000 + 2 x 3000 = 12000 storage and 500 + 50 + 50 = 600
    // production instead.
    const Totals totals = computeTotals(setup);
    EXPECT_EQ(totals.production, 500 + 250 + 250);
    EXPECT_EQ(totals.revenue, 255 + 425 + 425);
    EXPECT_EQ(totals.storage, 6000);
    std::ostringstream out;
    printTotals(setup, out);
    EXPECT_EQ(out.str(), "# Miranium:   1000\n# Revenue:    1105\n# Storage:    6000\n");
    // A missing entry equals an explicit basic probe. The short setup stands first here and second
    // in the next check, so both arguments have to be filled up in this way.
    EXPECT_TRUE(sameSetup(setup, {M1, B, B}));
    EXPECT_FALSE(sameSetup({M1, B, S}, setup));
}

TEST(SameSetup, ComparesSitePositionsOnly) {
    makeMap(3);
    EXPECT_TRUE(sameSetup({M1, B2, S}, {M1, B2, S}));
    // The map has three sites, so the fourth and fifth entries are ignored although they differ.
    EXPECT_TRUE(sameSetup({M1, B2, S, M1, M1}, {M1, B2, S, D, D}));
    // A difference in the last position and one in the first must both be found.
    EXPECT_FALSE(sameSetup({M1, B2, S}, {M1, B2, D}));
    EXPECT_FALSE(sameSetup({M1, B2, S}, {B2, B2, S}));
    makeMap(0);
    // With no sites there is no position to compare, so even M1 and S count as the same setup.
    EXPECT_TRUE(sameSetup({M1}, {S}));
}
