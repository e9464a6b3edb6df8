// The fast evaluation against the straightforward one on many random setups of
// maps rich in the cases where the two could part: duplicators, boosters, long
// chains, repeated and self links, research bonuses far beyond the grades.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include "randommap.h"
#include "testmap.h"
#include "yield/fast/scorer.h"
#include "yield/yield.h"

namespace {

void expectSameTotals(const Totals& fast, const Totals& reference, const Setup& setup) {
    if (fast.production == reference.production && fast.revenue == reference.revenue &&
        fast.storage == reference.storage)
        return;
    std::string kinds;
    for (ProbeType t : setup) kinds += std::to_string(t) + " ";
    ADD_FAILURE() << "fast " << fast.production << "/" << fast.revenue << "/" << fast.storage
                  << ", reference " << reference.production << "/" << reference.revenue << "/"
                  << reference.storage << " for setup " << kinds;
}

// Every setup of the five kinds on the prepared map of seven sites, fast
// against straightforward totals (5^7 setups; stops at the first failure).
void expectEverySetupOfFiveKinds(const ProbeType (&kinds)[5]) {
    ::Setup setup(7);
    for (int code = 0; code < 78125; ++code) {
        for (int i = 0, rest = code; i < 7; ++i, rest /= 5) setup[i] = kinds[rest % 5];
        expectSameTotals(computeTotalsPrepared(setup), computeTotalsReference(setup), setup);
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace

TEST(FastScore, SmallRichMapsMatchTheStraightforwardTotals) {
    std::mt19937 random(20240611);
    for (int map = 0; map < 2000; ++map) {
        int sites = 1 + static_cast<int>(random() % 24);
        makeRandomMap(random, sites, static_cast<RandomMap>(map % 4));
        prepareYieldMap();
        for (int k = 0; k < 60; ++k) {
            ::Setup setup = drawSetup(random, sites + random() % 3);
            expectSameTotals(computeTotalsPrepared(setup), computeTotalsReference(setup), setup);
            if (HasFailure()) return;
        }
    }
}

// Maps around the sizes where the site masks take one, two or more words:
// each word's sites see the like neighbours before them in all earlier words,
// and a chain may cross from one word into the next. Maps of 129 to 192 sites
// take masks of three words beside rows of four, those up to 512 sites masks
// of four and eight words, larger ones neighbour lists; past two words the
// sites of equal grade values share their table rows (of the maps of any
// values, most sites have rows of their own).
TEST(FastScore, MapsOfSeveralMaskWordsMatchTheStraightforwardTotals) {
    std::mt19937 random(7031);
    const int sizes[] = {63, 64, 65, 127, 128, 129, 192, 193, 256, 257, 512, 513, 1000, 1100, 3000};
    for (int sites : sizes)
        for (int map = 0; map < 5; ++map) {
            makeRandomMap(random, sites, static_cast<RandomMap>(map));
            prepareYieldMap();
            for (int k = 0; k < 150; ++k) {
                ::Setup setup = drawSetup(random, sites);
                expectSameTotals(computeTotalsPrepared(setup), computeTotalsReference(setup), setup);
                if (HasFailure()) return;
            }
        }
}

// Maps whose links all join sites too far apart to be compared by offset,
// more of them than one 64-bit word of link bits holds: the like neighbours
// and the chains through those links, on maps of two and three mask words.
TEST(FastScore, ChainsOverLinksOfDistantSitesMatchTheStraightforwardTotals) {
    std::mt19937 random(4099);
    for (int sites : {120, 150}) {
        makeMap(static_cast<std::size_t>(sites));
        for (int i = 0; i + 40 < sites; ++i) {
            const int far = i % 2 == 0 ? i + 40 : i % 3 == 0 ? i + 37 : -1;
            if (far < 0) continue;
            SiteMap[i].neighbours.push_back(far);
            SiteMap[far].neighbours.push_back(i);
        }
        prepareYieldMap();
        for (int k = 0; k < 400; ++k) {
            ::Setup setup = drawSetup(random, static_cast<std::size_t>(sites));
            expectSameTotals(computeTotalsPrepared(setup), computeTotalsReference(setup), setup);
            if (HasFailure()) return;
        }
    }
    SiteMap.clear();
}

// The example map with random arrangements of its inventory, and children of
// them, as the searches score them.
TEST(FastScore, ExampleMapSetupsMatchTheStraightforwardTotals) {
    loadExampleData();
    ASSERT_GT(SiteMap.size(), 50u);
    std::mt19937 random(5);
    ::Setup setup = Inventory;
    for (int k = 0; k < 100'000; ++k) {
        if (k % 10 == 0) {
            std::shuffle(setup.begin(), setup.end(), random);
        } else {
            std::size_t a = random() % setup.size(), b = random() % setup.size();
            std::swap(setup[a], setup[b]);
        }
        expectSameTotals(computeTotals(setup), computeTotalsReference(setup), setup);
        if (HasFailure()) break;
    }
    Inventory.clear();
    SiteMap.clear();
}

// Maps whose largest tabled parts of production and revenue add up to just
// below and just above what one packed lane of 21 bits holds: whether the
// parts are summed packed or one total at a time, the totals stay those of
// the straightforward evaluation (a carry out of a lane would change both).
TEST(FastScore, PartsAtTheBrimOfAPackedLaneMatchTheStraightforwardTotals) {
    std::mt19937 random(2112);
    const ProbeType M10 = 10, R6 = 16;
    const ProbeType mixed[] = {M10, R6, Booster2, Duplicator, Storage, Basic};
    for (std::int32_t production : {6990, 6991, 7000})
        for (std::int32_t revenue : {660, 661}) {
            // 100 sites: 3.0 x 6990 and 4.5 x (660 + 1000 x 4) on every site
            // add up to 2097000, one more unit of a grade passes 2^21.
            std::vector<TestSite> sites(100, TestSite{production, revenue, 4});
            makeMap(sites);
            for (int i = 0; i + 1 < 100; ++i)
                if (i % 3 != 2) {
                    SiteMap[i].neighbours.push_back(i + 1);
                    SiteMap[i + 1].neighbours.push_back(i);
                }
            prepareYieldMap();
            for (int k = 0; k < 200; ++k) {
                ::Setup setup(100, k == 0 ? M10 : R6);
                if (k > 1)
                    for (auto& t : setup) t = random() % 4 == 0 ? mixed[random() % 6] : setup[0];
                expectSameTotals(computeTotalsPrepared(setup), computeTotalsReference(setup), setup);
                if (HasFailure()) return;
            }
        }
}

// The same past two words, where the parts are packed by blocks of 64 sites:
// 64 x 3.0 x 10922 and 64 x 4.5 x (3281 + 1000 x 4) stay below 2^21, one
// more unit of a grade passes it, so some maps sum their blocks packed and
// some one total at a time; a block cut short by the map's end among them.
TEST(FastScore, BlocksAtTheBrimOfAPackedLaneMatchTheStraightforwardTotals) {
    std::mt19937 random(2113);
    const ProbeType M10 = 10, R6 = 16;
    const ProbeType mixed[] = {M10, R6, Booster2, Duplicator, Storage, Basic};
    for (int count : {300, 1000})
        for (std::int32_t production : {10900, 10922, 10923})
            for (std::int32_t revenue : {3281, 3282}) {
                std::vector<TestSite> sites(count, TestSite{production, revenue, 4});
                for (int i = 0; i < count; i += 7) sites[i].production = 250;  // rows of two grade triples
                makeMap(sites);
                for (int i = 0; i + 1 < count; ++i)
                    if (i % 3 != 2) {
                        SiteMap[i].neighbours.push_back(i + 1);
                        SiteMap[i + 1].neighbours.push_back(i);
                    }
                prepareYieldMap();
                for (int k = 0; k < 60; ++k) {
                    ::Setup setup(count, k == 0 ? M10 : R6);
                    if (k > 1)
                        for (auto& t : setup) t = random() % 4 == 0 ? mixed[random() % 6] : setup[0];
                    expectSameTotals(computeTotalsPrepared(setup), computeTotalsReference(setup), setup);
                    if (HasFailure()) return;
                }
            }
}

// Maps like the game's of 129 to 192 sites (three site words), most of whose
// tabled parts sum within the lanes over the whole map and then take a row
// for every site, the others by rows of grade values and blocks of 64 sites.
TEST(FastScore, GameMapsOfThreeSiteWordsMatchTheStraightforwardTotals) {
    std::mt19937 random(1292);
    FastScorer scorer;
    bool rowsBySite = false, rowsByGrades = false;
    for (int map = 0; map < 24; ++map) {
        const int sites = 129 + static_cast<int>(random() % 64);
        makeRegionMap(random, sites);
        // Research bonuses on many sites make some maps' sums pass a lane.
        if (map % 3 == 2)
            for (Site& site : SiteMap) site.researchBonus = 3;
        prepareYieldMap(scorer);
        rowsBySite = rowsBySite || scorer.map.siteParts;
        rowsByGrades = rowsByGrades || !scorer.map.siteParts;
        for (int k = 0; k < 100; ++k) {
            const ::Setup setup = drawSetup(random, static_cast<std::size_t>(sites));
            expectSameTotals(computeTotalsPrepared(scorer, setup), computeTotalsReference(setup), setup);
            if (HasFailure()) return;
        }
    }
    EXPECT_TRUE(rowsBySite && rowsByGrades);
    SiteMap.clear();
}

// Every setup of five kinds on small maps where a mining probe beside one
// booster has a critical yield ((1.5 x 1.2) x 500 is 899.9999999999999): the
// sites whose only lender lends a booster's boost (a booster, or a duplicator
// beside that booster alone) take tabled parts under it, and those beside
// duplicators that lend 1.0 only take the plain ones, unless the site lists
// a neighbour twice (on the second map the sites 1 and 2 do, the others take
// the states), or it has other lenders or lies in a long chain.
TEST(FastScore, SitesBesideOneBoosterMatchTheStraightforwardTotals) {
    const ProbeType M2 = 2;
    const ProbeType kinds[] = {M2, Booster1, Booster2, Duplicator, Storage};
    const std::vector<std::vector<std::pair<int, int>>> maps = {
        {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {1, 5}},
        {{0, 1}, {1, 2}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}},
        {{3, 0}, {3, 1}, {3, 2}, {3, 4}, {3, 5}, {3, 6}, {0, 1}, {5, 6}},
    };
    for (const auto& links : maps) {
        makeMap(7);
        for (auto [a, b] : links) {
            SiteMap[a].neighbours.push_back(b);
            SiteMap[b].neighbours.push_back(a);
        }
        prepareYieldMap();
        expectEverySetupOfFiveKinds(kinds);
        if (HasFailure()) return;
    }
    SiteMap.clear();
}

// Every setup of five kinds on a small map whose later sites have negative
// revenue grades: the revenue of a mining probe there is critical while its
// production, its own total, is plain in the table but may change beside a
// lender or in a long chain; research probes there have a critical own
// total unless a research bonus lifts its revenue base. The first site's
// large revenue keeps the revenue total above zero unless a duplicator
// stands on it.
TEST(FastScore, CriticalPartsBesideTheOwnTotalMatchTheStraightforwardTotals) {
    const ProbeType M3 = 3, R1 = 11;
    const ProbeType kinds[] = {M3, R1, Booster1, Duplicator, Basic};
    std::vector<TestSite> sites(7, TestSite{500, -850, 0});
    sites[0].revenue = 100000;
    sites[3].production = 45;  // 1.4 x 45 is 62.99999999999999
    sites[4].researchBonus = sites[5].researchBonus = 1;
    makeMap(sites, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {1, 5}});
    prepareYieldMap();
    expectEverySetupOfFiveKinds(kinds);
    SiteMap.clear();
}
