// Yield model: chains of like probes, the production, revenue and storage of
// every site under a setup, the three totals, the weighted score and the
// totals report.
//
// Site operations take a site index and a setup with at least one entry per
// site, every entry a ProbeType 0..20. The fast evaluations keep their state in
// a FastScorer; no two evaluations on one scorer may overlap.
#pragma once

#include <cstdint>
#include <iostream>
#include <memory>

#include "gamedata/gamedata.h"
#include "yield/rules.h"

// ---------------------------------------------------------------------------
// Probe chains
// ---------------------------------------------------------------------------

// Number of sites in the chain of like probes that holds `site` (at least 1).
std::int32_t chainSize(std::int32_t site, const Setup& setup);
// 1.0, 1.3, 1.5 or 1.8 by the chain size; 1.0 without a walk for B1, B2, D.
double linkBonus(std::int32_t site, const Setup& setup);
// Link bonus of a chain of `size` like probes: 1.0, 1.3, 1.5 or 1.8.
double chainBonus(std::int32_t size);

// ---------------------------------------------------------------------------
// Site yields (doubles)
// ---------------------------------------------------------------------------

// Factor that the probe on `site` lends to each of its neighbours' yields.
double siteMultiplier(std::int32_t site, const Setup& setup);
// Production and revenue per unit of the site's grade value.
double siteProductionRate(std::int32_t site, const Setup& setup);
double siteRevenueRate(std::int32_t site, const Setup& setup);
// Production rate x the site's production value.
double siteProduction(std::int32_t site, const Setup& setup);
// Revenue rate x the revenue base (+1000 x research bonus for research probes).
double siteRevenue(std::int32_t site, const Setup& setup);
// Storage that the site adds.
double siteStorage(std::int32_t site, const Setup& setup);

// ---------------------------------------------------------------------------
// Totals and score
// ---------------------------------------------------------------------------

struct Totals {
    std::int32_t production = 0;
    std::int32_t revenue = 0;
    std::int32_t storage = BaseStorage;
};

// The three totals: site yields added in site order, each sum truncated toward
// zero (and held within the 32-bit range). Unlike the site operations, the
// totals, the score, the report and sameSetup accept a setup shorter than the
// map: the sites it lacks hold basic probes.
Totals computeTotals(const Setup& setup);
// storage x storageWeight + revenue x revenueWeight + production x
// productionWeight, in float, in that order.
float weighTotals(const Totals& totals);
// weighTotals(computeTotals(setup)).
float score(const Setup& setup);
// Writes the "# Miranium: ", "# Revenue:  ", "# Storage:  " lines of the
// setup's totals, or of `totals`.
void printTotals(const Setup& setup, std::ostream& out = std::cout);
void printTotals(const Totals& totals, std::ostream& out = std::cout);
// True when `a` and `b` agree at every site index (entries beyond are ignored).
bool sameSetup(const Setup& a, const Setup& b);

// ---------------------------------------------------------------------------
// Fast evaluation (the same totals to the last bit, from a flat copy of the map)
// ---------------------------------------------------------------------------

// The fast scorer's state: the flat copy of the map it was prepared for, the
// scratch of an evaluation and what the child scoring keeps (a record of
// src/yield/fast/scorer.h; docs/fast-scoring.md). Each entry point below takes
// the scorer it works on; those without one use the process-wide scorer.
struct FastScorer;
// A scorer of its own, empty until prepareYieldMap.
std::unique_ptr<FastScorer, void (*)(FastScorer*)> newFastScorer();
// A scorer that shares the map and child tables of `prepared` and has its own
// scratch, for scoring beside it on another thread (docs/fast-scoring.md,
// I12). REQUIRES: `prepared` has its map (and its child scoring where the new
// scorer scores children), and is neither prepared again nor destroyed while
// the new scorer lives; the new scorer is never prepared itself.
std::unique_ptr<FastScorer, void (*)(FastScorer*)> newSharingScorer(FastScorer& prepared);
// The process-wide scorer that computeTotals, score and printTotals use.
FastScorer& processScorer();

// Rebuilds the scorer's flat copy of the SiteMap; the child scoring must be
// prepared again after it. computeTotals, score and printTotals check the
// copy against the SiteMap and rebuild it when it differs; callers of
// computeTotalsPrepared call this after every change of the SiteMap.
void prepareYieldMap(FastScorer& scorer);
void prepareYieldMap();
// True when the flat copy matches the SiteMap (grade values and neighbours).
bool yieldMapCurrent(FastScorer& scorer);
bool yieldMapCurrent();
// Totals by the fast evaluation. Preconditions: the flat copy is current and
// the setup has at least one entry per site (the Setup form refuses a shorter
// one with std::logic_error; the pointer form cannot check it).
Totals computeTotalsPrepared(FastScorer& scorer, const Setup& setup);
Totals computeTotalsPrepared(FastScorer& scorer, const ProbeType* setup);
Totals computeTotalsPrepared(const Setup& setup);
Totals computeTotalsPrepared(const ProbeType* setup);
// The totals from the site operations, site by site: the straightforward
// evaluation that the fast one must equal.
Totals computeTotalsReference(const Setup& setup);
// `total` + `yield` in double, truncated toward zero; held at the nearer
// 32-bit limit outside the range; a yield that is not a number adds nothing.
std::int32_t addYield(std::int32_t total, double yield);

// ---------------------------------------------------------------------------
// Scoring a child from its parent: only the sites that a change can reach are
// evaluated, in the parent and in the child, and the totals move by the
// difference; where the parent is not exact the child takes the full
// evaluation (docs/fast-scoring.md, I5). The results equal
// computeTotalsReference to the last bit.
// ---------------------------------------------------------------------------

// What the child scoring keeps of a scored setup.
struct ScoredTotals {
    Totals totals;
    bool exact = false;  // its children can be scored from it
    // Per total: the last site with a critical yield that is settled only by
    // the probes before it in this setup (-1 for none), and by how much what
    // those probes are sure to add may fall before one of them is no longer
    // settled. A child keeps them while its changes before that site lower it
    // by no more than the margin.
    std::int32_t leaning[3] = {-1, -1, -1};
    std::int32_t margin[3] = {0, 0, 0};
    // The last site with a critical yield that is not settled (-1 for none;
    // every such yield is then a non-negative double below 2^31). Its running
    // total is the same in a child whose changes reach no site up to it, so
    // only those children are scored from it.
    std::int32_t unsettled = -1;
    // Tells scored setups apart: a new number for every setup scored (0 for
    // none), kept by copies. The child scoring keeps what it built for a
    // parent while the parent's serial stays the same.
    std::uint64_t serial = 0;
};

// Of one site of a scored setup, what the child scoring reads of a parent
// instead of forming it again: the part that its chained yield adds and its
// chain's link bonus step, in one word, the part times 4 plus the step
// (docs/fast-scoring.md, I8).
struct ChainShare {
    std::int32_t word = 0;
};
constexpr std::int32_t LargestSharedPart = (1 << 29) - 1;
inline ChainShare makeShare(std::int64_t part, std::int32_t step) {
    const std::int32_t kept = part <= LargestSharedPart ? static_cast<std::int32_t>(part) : -1;
    return ChainShare{static_cast<std::int32_t>(static_cast<std::uint32_t>(kept) << 2) | step};
}
inline std::int32_t sharePart(ChainShare share) {
    return share.word >> 2;  // -1 stays -1
}
inline std::int32_t shareStep(ChainShare share) {
    return share.word & 3;
}
// A site whose ChainShare in a child is written anew.
struct ShareChange {
    std::int32_t site = 0;
    ChainShare share;
};

// Prepares the child scoring of setups that hold exactly the probes of
// `probes` on the scorer's current flat copy of the map. REQUIRES: called
// after the last prepareYieldMap of the scorer; the three operations below
// refuse to run otherwise (std::logic_error).
void prepareChildScoring(FastScorer& scorer, const Setup& probes);
void prepareChildScoring(const Setup& probes);
// The full evaluation, with what its children need; when it is exact and
// `shares` is given, also the ChainShares of its sites into `shares` (one per
// site), the same as computeChainShares gives. Preconditions as for
// computeTotalsPrepared and prepareChildScoring.
ScoredTotals computeTotalsFlagged(FastScorer& scorer, const ProbeType* setup, ChainShare* shares = nullptr);
ScoredTotals computeTotalsFlagged(const ProbeType* setup, ChainShare* shares = nullptr);
// The ChainShares of the sites of `setup` into `shares` (one per site), from
// the setup and what scoring it returned (exact).
void computeChainShares(FastScorer& scorer, const ProbeType* setup, const ScoredTotals& scored,
                        ChainShare* shares);
void computeChainShares(const ProbeType* setup, const ScoredTotals& scored, ChainShare* shares);
// The totals of `child` into `into` (not `parentTotals` itself) from its
// parent's setup, ScoredTotals (what scoring that setup returned, or a copy
// while the setup is unchanged) and ChainShares: those computeChainShares
// gives, or the parent's own parent's with the changes that scoring the parent
// wrote applied. `changed` lists every site position (below the number of
// sites) at which the two differ, each once. Writes into `changes` (room for
// one per site) what the child's ChainShares change from the parent's and
// returns how many; -1 when the child took the full evaluation (its
// ChainShares are then computeChainShares's).
std::int32_t computeChildTotals(FastScorer& scorer, const ProbeType* parent, const ScoredTotals& parentTotals,
                                const ChainShare* parentShares, const ProbeType* child,
                                const std::int32_t* changed, std::size_t count, ScoredTotals& into,
                                ShareChange* changes);
std::int32_t computeChildTotals(const ProbeType* parent, const ScoredTotals& parentTotals,
                                const ChainShare* parentShares, const ProbeType* child,
                                const std::int32_t* changed, std::size_t count, ScoredTotals& into,
                                ShareChange* changes);

// ---------------------------------------------------------------------------
// Swap scoring: the totals of a setup after two of its positions exchange
// their probes, from what is kept of the setup before. Only the sites an
// exchange can reach are evaluated again (the two sites, the chains of both
// kinds, duplicators beside them, neighbours of every site whose multiplier
// moves); each total is then summed again in site order from its first site
// whose yield moved, with the truncation of addYield. The totals equal
// computeTotalsReference to the last bit (docs/anneal.md).
// ---------------------------------------------------------------------------

// The SiteMap in flat arrays, shared by every SwapScorer of a search.
struct SwapMap {
    std::int32_t sites = 0;
    std::vector<std::int32_t> first;      // neighbours of site i: links[first[i] .. first[i + 1])
    std::vector<std::int32_t> links;      // in list order, repeats kept
    std::vector<std::int32_t> heldFirst;  // sites whose lists hold site i: heldBy[heldFirst[i] ..]
    std::vector<std::int32_t> heldBy;     // each such site once
    std::vector<double> production;       // production grade value
    std::vector<double> revenue;          // revenue base of probes other than research
    std::vector<double> research;         // revenue base of research probes
    bool symmetric = true;  // every link listed by both its sites; else every swap is scored in full
};

// Builds the flat copy of the current SiteMap.
SwapMap makeSwapMap();

// What a site of a scored setup keeps: its chain's link bonus (1.0 but for
// mining, research and storage probes), the multiplier it lends its neighbours, its three
// yields (production, revenue, storage) and, per yield, the whole number it
// adds to any running total from 0 to 2^30 - 1 (-1 where that depends on the
// total: a negative or huge yield, or one a hair below a whole number).
struct SwapSite {
    double bonus = 1.0;
    double multiplier = 1.0;
    double yield[3] = {0.0, 0.0, 0.0};
    std::int32_t part[3] = {0, 0, 0};
};

// A setup being changed by swaps, with everything its next swap is scored
// from. Valid between startSwapScoring and the next change of its map.
struct SwapScorer {
    const SwapMap* map = nullptr;
    Setup setup;                           // the probes, the Inventory's length
    std::vector<SwapSite> site;            // by site
    std::vector<std::int32_t> running[3];  // by site: each total after adding that site
    Totals totals;
    // A swap tried and neither kept nor dropped yet: the two positions, the
    // sites whose state it wrote (with their state before) and the new
    // running totals from `from[t]` on for total t (t < 3).
    bool pending = false;
    std::int32_t a = 0, b = 0;
    std::vector<std::int32_t> touched;
    std::vector<SwapSite> saved;
    std::int32_t from[3] = {0, 0, 0};
    std::vector<std::int32_t> newRunning[3];
    Totals tried;
    // Working room: per site the mark of the last swap that saved it, walked
    // it in a chain or queued its yields; the sites of the chain walk, the
    // sites whose yields are formed again and those whose bonus moved.
    std::vector<std::uint32_t> savedMark, walkMark, dirtyMark;
    std::uint32_t mark = 0, walk = 0;
    std::vector<std::int32_t> queue, dirty, bonusMoved;
};

// Scores `setup` (at least one entry per site) in full on `map`.
void startSwapScoring(SwapScorer& scorer, const SwapMap& map, const Setup& setup);
// The totals after exchanging the probes of positions `a` and `b` (both below
// the setup's length, at least one a site). The setup and its state change at
// once; keepSwap makes the change stand, dropSwap undoes it. REQUIRES: no swap
// pending (checked).
Totals trySwap(SwapScorer& scorer, std::int32_t a, std::int32_t b);
// REQUIRE: a swap pending (checked).
void keepSwap(SwapScorer& scorer);
void dropSwap(SwapScorer& scorer);
// storage x storageWeight + revenue x revenueWeight + production x
// productionWeight in double: the exact weighted score the swap searches rank by.
double exactScore(const Totals& totals);
