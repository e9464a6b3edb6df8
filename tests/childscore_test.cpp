// Children scored from their parents against the straightforward totals, on
// the example map and on small random maps rich in the cases where the two
// could part: duplicators, boosters, long chains, repeated, self and one-way
// links, negative research bonuses and booster links repeated until totals
// saturate.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "optimize/optimize.h"
#include "randommap.h"
#include "testmap.h"
#include "yield/yield.h"

namespace {

struct Scored {
    Setup setup;
    ScoredTotals scored;
    std::vector<ChainShare> shares;
};

// The ChainShares of a scored setup from scratch (none where it is not exact:
// its children take the full evaluation).
std::vector<ChainShare> freshShares(const ProbeType* setup, const ScoredTotals& scored) {
    std::vector<ChainShare> shares(SiteMap.size());
    if (scored.exact) computeChainShares(setup, scored, shares.data());
    return shares;
}

// The full evaluation, which also gives the ChainShares: the same, word for
// word, as those from scratch.
void scoreFully(Scored& s) {
    std::vector<ChainShare> given(SiteMap.size());
    s.scored = computeTotalsFlagged(s.setup.data(), given.data());
    s.shares = freshShares(s.setup.data(), s.scored);
    if (!s.scored.exact) return;
    for (std::size_t i = 0; i < given.size(); ++i) EXPECT_EQ(given[i].word, s.shares[i].word) << "site " << i;
}

// A child's ChainShares: its parent's with the `count` changes that scoring it
// wrote applied, or from scratch after a full evaluation (count -1). Where
// both are settled they agree with those from scratch, and so do the steps of
// the chained kinds; a duplicator's part is never settled.
std::vector<ChainShare> childShares(const std::vector<ChainShare>& parentShares, const ShareChange* changes,
                                    std::int32_t count, const ProbeType* child, const ScoredTotals& scored) {
    if (count < 0) return freshShares(child, scored);
    std::vector<ChainShare> shares = parentShares;
    for (std::int32_t k = 0; k < count; ++k) shares[changes[k].site] = changes[k].share;
    if (!scored.exact) return shares;
    const std::vector<ChainShare> fresh = freshShares(child, scored);
    for (std::size_t i = 0; i < shares.size(); ++i) {
        EXPECT_EQ(shareStep(shares[i]), shareStep(fresh[i])) << "site " << i;
        if (child[i] == Duplicator) {
            EXPECT_EQ(sharePart(shares[i]), -1) << "site " << i;
        }
        if (sharePart(shares[i]) >= 0 && sharePart(fresh[i]) >= 0) {
            EXPECT_EQ(sharePart(shares[i]), sharePart(fresh[i])) << "site " << i;
        }
    }
    return shares;
}

bool sameTotals(const Totals& a, const Totals& b) {
    return a.production == b.production && a.revenue == b.revenue && a.storage == b.storage;
}

std::string describe(const Totals& t) {
    return std::to_string(t.production) + "/" + std::to_string(t.revenue) + "/" + std::to_string(t.storage);
}

// Makes `next` (holding a copy of `parent`) a mutation of it at `rate`, the
// engine seeded with `seed`, and scores it from the parent; false when no site
// changed. `resettled` tells whether the child settled leaning yields again.
bool scoreMutated(const Scored& parent, Scored& next, double rate, std::uint32_t seed,
                  std::vector<std::int32_t>& changed, bool* resettled = nullptr) {
    Rng.seed(seed);
    mutate(next.setup, rate);
    changed.clear();
    for (std::size_t i = 0; i < SiteMap.size(); ++i)
        if (next.setup[i] != parent.setup[i]) changed.push_back(static_cast<std::int32_t>(i));
    if (changed.empty()) return false;
    std::vector<ShareChange> changes(SiteMap.size());
    const std::int32_t count = computeChildTotals(parent.setup.data(), parent.scored, parent.shares.data(),
                                                  next.setup.data(), changed.data(), changed.size(), next.scored,
                                                  changes.data());
    next.shares = childShares(parent.shares, changes.data(), count, next.setup.data(), next.scored);
    for (int kind = 0; kind < 3 && count >= 0 && resettled != nullptr; ++kind)
        *resettled = *resettled ||
                     (parent.scored.leaning[kind] >= 0 && next.scored.margin[kind] > parent.scored.margin[kind]);
    return true;
}

// How many children were scored from a parent that lets them be: from any,
// from one with critical yields not settled, all before the changes, and
// from one whose yields leaning on the probes before them the child settled
// again (its margin there wider than the parent's, which no child of a
// margin kept has).
struct FromParents {
    int exact = 0;
    int unsettled = 0;
    int resettled = 0;
    FromParents& operator+=(const FromParents& other) {
        exact += other.exact;
        unsettled += other.unsettled;
        resettled += other.resettled;
        return *this;
    }
};

// Lines of parents and children from `probes` on the current map: each child a
// mutation of the one before (a fresh arrangement now and then), scored from
// it and checked against the straightforward totals.
FromParents checkLines(std::mt19937& random, const Setup& probes, int children, const double* rates,
                       int rateCount) {
    Scored parent{probes, {}, {}};
    std::vector<std::int32_t> changed;
    FromParents from;
    for (int k = 0; k < children; ++k) {
        if (k % 40 == 0) {
            std::shuffle(parent.setup.begin(), parent.setup.end(), random);
            scoreFully(parent);
            const Totals reference = computeTotalsReference(parent.setup);
            EXPECT_TRUE(sameTotals(parent.scored.totals, reference))
                << "full " << describe(parent.scored.totals) << ", reference " << describe(reference);
        }
        Scored next{parent.setup, {}, {}};
        bool resettled = false;
        if (!scoreMutated(parent, next, rates[k % rateCount], static_cast<std::uint32_t>(random()), changed,
                          &resettled))
            continue;
        from.resettled += resettled;
        from.exact += parent.scored.exact;
        from.unsettled += parent.scored.exact && parent.scored.unsettled >= 0 &&
                          *std::min_element(changed.begin(), changed.end()) > parent.scored.unsettled;
        const Totals reference = computeTotalsReference(next.setup);
        if (!sameTotals(next.scored.totals, reference)) {
            std::string kinds;
            for (ProbeType t : next.setup) kinds += std::to_string(t) + " ";
            ADD_FAILURE() << "child " << describe(next.scored.totals) << ", reference " << describe(reference)
                          << ", parent exact " << parent.scored.exact << ", unsettled up to "
                          << parent.scored.unsettled << ", child " << kinds;
            return from;
        }
        if (random() % 4 != 0) parent = std::move(next);
    }
    return from;
}

// The example map and inventory, prepared for scoring children.
void prepareExampleMap() {
    loadExampleData();
    ASSERT_GT(SiteMap.size(), 50u);
    prepareYieldMap();
    prepareChildScoring(Inventory);
}

}  // namespace

TEST(ChildScore, SmallRichMapsMatchTheStraightforwardTotals) {
    std::mt19937 random(61);
    const double rates[] = {0.03125, 0.5, 1.0, 0.1, 0.3};
    FromParents from[3];
    for (int map = 0; map < 1500; ++map) {
        const int sites = 1 + static_cast<int>(random() % 30);
        const RandomMap kinds[] = {RandomMap::Game, RandomMap::NegativeBonuses, RandomMap::Saturating};
        makeRandomMap(random, sites, kinds[map % 3]);
        prepareYieldMap();
        const ::Setup probes = drawSetup(random, sites + random() % 3);
        prepareChildScoring(probes);
        from[map % 3] += checkLines(random, probes, 80, rates, 5);
        if (HasFailure()) return;
    }
    // The local path is taken, not only the full evaluation.
    EXPECT_GT(from[0].exact + from[1].exact + from[2].exact, 20000);
    // And children of parents with critical yields not settled, before the
    // changes, are scored from them too, on maps whose boosters push the
    // totals to the 32-bit limit among others.
    EXPECT_GT(from[0].unsettled, 300) << from[0].unsettled;
    EXPECT_GT(from[2].unsettled, 100) << from[2].unsettled;
}

// A negative yield adds less than the bounds count for it, so the critical
// yields after it are not settled by them: a parent with one is not scored
// from, however late the changes come. Small maps where that parts the
// totals: the research probe on a site of negative research base, then
// changes after it.
TEST(ChildScore, NegativeYieldsBeforeTheChanges) {
    struct Case {
        std::vector<TestSite> sites;
        std::vector<std::vector<std::int32_t>> neighbours;
        ::Setup parent, child;
    };
    const Case cases[] = {
        {{{250, 850, 3}, {250, 650, 0}, {250, 850, -1}, {250, 750, 1}, {350, 200, 1}, {350, 550, 0}},
         {{3, 3, 3, 2, 5, 4}, {5, 2, 2}, {0, 1, 1}, {0, 0, 0}, {0}, {1, 0}},
         {10, 0, 12, 0, 0, 19},
         {10, 0, 12, 19, 0, 0}},
        {{{500, 550, 3}, {350, 300, -2}, {500, 650, -3}, {350, 650, -1}, {350, 550, 0}, {350, 200, 0},
          {350, 550, -1}},
         {{5, 5}, {2, 6, 3, 4}, {5, 1, 4, 3}, {1, 2}, {1, 2}, {2, 0, 0}, {1, 6, 6}},
         {11, 15, 19, 19, 10, 3, 20},
         {11, 15, 3, 19, 10, 19, 20}},
    };
    for (const Case& c : cases) {
        makeMap(c.sites);
        for (std::size_t i = 0; i < c.sites.size(); ++i) SiteMap[i].neighbours = c.neighbours[i];
        prepareYieldMap();
        prepareChildScoring(c.parent);
        const ScoredTotals parent = computeTotalsFlagged(c.parent.data());
        const std::vector<ChainShare> shares = freshShares(c.parent.data(), parent);
        std::vector<std::int32_t> changed;
        for (std::size_t i = 0; i < c.parent.size(); ++i)
            if (c.parent[i] != c.child[i]) changed.push_back(static_cast<std::int32_t>(i));
        ScoredTotals child;
        std::vector<ShareChange> changes(c.sites.size());
        computeChildTotals(c.parent.data(), parent, shares.data(), c.child.data(), changed.data(), changed.size(),
                           child, changes.data());
        const Totals reference = computeTotalsReference(c.child);
        EXPECT_TRUE(sameTotals(child.totals, reference))
            << "child " << describe(child.totals) << ", reference " << describe(reference);
    }
    SiteMap.clear();
}

// Maps of more than 128 sites keep their site masks in three words or more.
TEST(ChildScore, LargeMapsMatchTheStraightforwardTotals) {
    std::mt19937 random(62);
    const double rates[] = {0.03125, 0.01, 0.1};
    FromParents from;
    for (int map = 0; map < 12; ++map) {
        const int sites = 129 + static_cast<int>(random() % 200);
        makeRandomMap(random, sites, map % 2 ? RandomMap::Game : RandomMap::NegativeBonuses);
        prepareYieldMap();
        const ::Setup probes = drawSetup(random, sites);
        prepareChildScoring(probes);
        from += checkLines(random, probes, 400, rates, 3);
        if (HasFailure()) return;
    }
    EXPECT_GT(from.exact, 1000);
    EXPECT_GT(from.unsettled, 50) << from.unsettled;
}

// Maps of thousands of sites, whose neighbours come from lists and whose
// sites of equal grade values share their table rows: random ones, and maps
// of regions with the example's probes in proportion.
TEST(ChildScore, MapsOfThousandsOfSitesMatchTheStraightforwardTotals) {
    std::mt19937 random(64);
    const double rates[] = {0.03125, 0.01, 0.1};
    FromParents from;
    const int sizes[] = {1000, 1100, 3000};
    loadExampleData();
    const ::Setup example = Inventory;
    for (int map = 0; map < 9; ++map) {
        const int sites = sizes[map % 3];
        const RandomMap kinds[] = {RandomMap::Game, RandomMap::NegativeBonuses, RandomMap::AnyValues};
        ::Setup probes;
        if (map < 6) {
            makeRandomMap(random, sites, kinds[map % 3]);
            probes = drawSetup(random, sites);
        } else {
            makeRegionMap(random, sites);
            for (int k = 0; k < sites; ++k) probes.push_back(example[k % example.size()]);
        }
        prepareYieldMap();
        prepareChildScoring(probes);
        from += checkLines(random, probes, 240, rates, 3);
        if (HasFailure()) return;
    }
    EXPECT_GT(from.exact, 300) << from.exact;
    EXPECT_GT(from.resettled, 20) << from.resettled;
}

// Maps of 65 to 128 sites keep their site masks in two words, whose sites
// the scoring of a child visits in one loop over both: the rich maps of the
// small ones at that size, the second word full or holding a single site
// among them.
TEST(ChildScore, TwoWordMapsMatchTheStraightforwardTotals) {
    std::mt19937 random(63);
    const double rates[] = {0.03125, 0.1, 0.5};
    const int edges[] = {65, 66, 100, 127, 128};
    FromParents from;
    for (int map = 0; map < 30; ++map) {
        const int sites = map < 5 ? edges[map] : 65 + static_cast<int>(random() % 64);
        const RandomMap kinds[] = {RandomMap::Game, RandomMap::NegativeBonuses, RandomMap::Saturating};
        makeRandomMap(random, sites, kinds[map % 3]);
        prepareYieldMap();
        const ::Setup probes = drawSetup(random, sites + random() % 3);
        prepareChildScoring(probes);
        from += checkLines(random, probes, 400, rates, 3);
        if (HasFailure()) return;
    }
    EXPECT_GT(from.exact, 3000) << from.exact;
    EXPECT_GT(from.unsettled, 50) << from.unsettled;
}

TEST(ChildScore, ExampleMapChildrenMatchTheStraightforwardTotals) {
    ASSERT_NO_FATAL_FAILURE(prepareExampleMap());
    std::mt19937 random(8);
    const double rates[] = {0.03125, 0.03125, 0.03125, 0.01, 0.07, 0.5};
    const FromParents from = checkLines(random, Inventory, 100'000, rates, 6);
    EXPECT_GT(from.exact, 50'000) << from.exact;
    EXPECT_GT(from.resettled, 500) << from.resettled;
    EXPECT_GT(from.unsettled, 1000) << from.unsettled;
    Inventory.clear();
    SiteMap.clear();
}

// What the child scoring builds for a parent lasts while the parent's
// ScoredTotals are the same: parents taken in turn, a setup copied with its
// totals, and a setup rewritten in place (a fresh arrangement, or a child
// with its totals, as the hill climbing reuses its slots) all score their
// children as the straightforward totals do.
TEST(ChildScore, ParentsInTurnCopiesAndRewrittenSetups) {
    ASSERT_NO_FATAL_FAILURE(prepareExampleMap());
    std::mt19937 random(9);
    std::vector<Scored> parents(3, Scored{Inventory, {}, {}});
    for (Scored& parent : parents) {
        std::shuffle(parent.setup.begin(), parent.setup.end(), random);
        scoreFully(parent);
    }
    Scored copy{Inventory, {}, {}}, next{Inventory, {}, {}};
    std::vector<std::int32_t> changed;
    int fromExact = 0;
    for (int k = 0; k < 20'000; ++k) {
        Scored& chosen = parents[random() % parents.size()];
        switch (random() % 8) {
            case 0:
                std::shuffle(chosen.setup.begin(), chosen.setup.end(), random);
                scoreFully(chosen);
                break;
            case 1:
                std::copy(chosen.setup.begin(), chosen.setup.end(), copy.setup.begin());
                copy.scored = chosen.scored;
                copy.shares = chosen.shares;
                break;
            default:
                break;
        }
        const Scored& parent = random() % 2 ? chosen : copy;
        std::copy(parent.setup.begin(), parent.setup.end(), next.setup.begin());
        if (!scoreMutated(parent, next, 0.03125, static_cast<std::uint32_t>(random()), changed)) continue;
        fromExact += parent.scored.exact;
        const Totals reference = computeTotalsReference(next.setup);
        ASSERT_TRUE(sameTotals(next.scored.totals, reference))
            << "child " << describe(next.scored.totals) << ", reference " << describe(reference) << " at "
            << k;
        if (random() % 8 == 0) {
            std::copy(next.setup.begin(), next.setup.end(), chosen.setup.begin());
            chosen.scored = next.scored;
            chosen.shares = next.shares;
        }
    }
    EXPECT_GT(fromExact, 5'000) << fromExact;
    Inventory.clear();
    SiteMap.clear();
}

// breedChild against the straightforward form: its child is the parent as
// the plain mutation leaves it, its exchanges replayed on the parent give the
// child again, undoing them gives the parent again, it is refused when no site changed, else scored as the
// straightforward totals score it; on small maps at rates up to 1.0, where
// every site may change, with positions past the sites now and then,
// children becoming parents in the slots, and the marks of moved positions
// wrapping around.
TEST(ChildScore, BredChildrenAreTheMutatedParentsScored) {
    std::mt19937 random(63);
    const double rates[] = {0.03125, 0.3, 1.0};
    int bred = 0;
    for (int map = 0; map < 300; ++map) {
        const int sites = 1 + static_cast<int>(random() % 8);
        makeRandomMap(random, sites, RandomMap::Game);
        prepareYieldMap();
        Inventory = drawSetup(random, sites + (random() % 3 == 0 ? random() % 3 : 0));
        HillClimbState state;
        state.length = Inventory.size();
        state.fromParents = true;
        state.marked.assign(state.length, 0);
        state.mark = map % 2 ? 0 : std::numeric_limits<std::uint32_t>::max() - 20;  // the marks wrap around
        prepareChildScoring(Inventory);
        state.store.assign(2 * state.length, 0);
        state.totals.resize(2);
        std::shuffle(Inventory.begin(), Inventory.end(), random);
        std::copy(Inventory.begin(), Inventory.end(), state.store.begin());
        state.totals[0] = computeTotalsFlagged(state.store.data());
        state.shares.resize(2 * SiteMap.size());
        const std::vector<ChainShare> first = freshShares(state.store.data(), state.totals[0]);
        std::copy(first.begin(), first.end(), state.shares.begin());
        std::uint32_t parent = 0;
        for (int k = 0; k < 40; ++k) {
            const double rate = rates[k % 3];
            const ProbeType* parentSetup = state.store.data() + parent * state.length;
            ::Setup expected(parentSetup, parentSetup + state.length);
            Rng.seed(static_cast<std::uint32_t>(random()));
            const RngEngine before = Rng;
            mutate(expected, rate);
            Rng = before;
            ScoredTotals scored;
            float childScore = -1.0f;
            copyParent(state, parent);
            const bool wasScored = breedChild(state, parent, rate, scored, childScore);
            const ::Setup bredChild(state.child.begin(), state.child.begin() + state.length);
            const ProbeType* childSetup = bredChild.data();
            ASSERT_EQ(bredChild, expected);
            // Undoing the child gives the parent back for its next child.
            undoChild(state);
            ASSERT_TRUE(std::equal(parentSetup, parentSetup + state.length, state.child.begin()));
            ::Setup replayed(parentSetup, parentSetup + state.length);
            ASSERT_EQ(state.moved.size() % 2, 0u);
            for (std::size_t m = 0; m < state.moved.size(); m += 2) {
                ASSERT_NE(state.moved[m], state.moved[m + 1]);
                std::swap(replayed[state.moved[m]], replayed[state.moved[m + 1]]);
            }
            ASSERT_EQ(replayed, expected);
            ASSERT_EQ(wasScored, !std::equal(parentSetup, parentSetup + sites, childSetup));
            if (!wasScored) continue;
            ++bred;
            const Totals reference = computeTotalsReference(::Setup(childSetup, childSetup + sites));
            ASSERT_TRUE(sameTotals(scored.totals, reference))
                << "child " << describe(scored.totals) << ", reference " << describe(reference);
            ASSERT_EQ(childScore, weighTotals(reference));
            if (random() % 2) {
                // The child becomes the parent, as a surviving child takes a slot.
                const std::vector<ChainShare> parentShares(state.shares.begin() + parent * sites,
                                                           state.shares.begin() + (parent + 1) * sites);
                const std::vector<ChainShare> shares = childShares(
                    parentShares, state.shareTrail.data(), state.lastShareChanges, childSetup, scored);
                parent = 1 - parent;
                std::copy(childSetup, childSetup + state.length, state.store.begin() + parent * state.length);
                state.totals[parent] = scored;
                std::copy(shares.begin(), shares.end(), state.shares.begin() + parent * sites);
            }
        }
    }
    EXPECT_GT(bred, 5'000);
    Inventory.clear();
    SiteMap.clear();
}
