// The state of the fast scorer: the flat copy of the site map, the scratch of
// one evaluation, the bounds and tables of the child scoring, and the parent
// cache.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "yield/fast/kinds.h"
#include "yield/yield.h"

namespace fast {

// Whole parts of a site's production, revenue and storage (0 for a critical
// yield).
struct SiteParts {
    std::uint32_t total[3];
};

// The neighbours of a site that lie in one word of a site mask: the word
// and their bits in it.
struct NeighbourWord {
    std::uint64_t bits;
    std::int32_t word;
};

// The site map as the fast evaluation reads it.
struct YieldMap {
    bool built = false;
    // Every site lists each neighbour as often as that neighbour lists it (as
    // the loaders make it); chains are measured per connected group only then.
    bool bothWays = true;
    std::int32_t sites = 0;
    std::vector<std::int32_t> first;  // neighbours of i: adjacent[first[i] .. first[i + 1])
    std::vector<std::int32_t> adjacent;
    // The same lists in rows of rowWidth entries, each padded with `sites`,
    // whose multiplier is always 1.0 (a product times 1.0 is the product), so
    // that every product takes the same number of steps; rowWidth is 0 when
    // some site has more than MaxRowWidth neighbours.
    std::int32_t rowWidth = 0;
    std::vector<std::int32_t> rows;
    // The whole-setup score takes the lists instead, where the rows are more
    // than twice as long as the lists on average (a product or a sum over a
    // row takes a step for every entry, the padding too).
    bool listProducts = false;
    // The same rows padded with the site itself instead, for the duplicators'
    // reads of their neighbours' kinds: a duplicator lends 1.0 among the boosts
    // and gives nothing to copy, as the padding site does.
    std::vector<std::int32_t> selfRows;

    // The distinct neighbours of each site in ascending order: those other
    // than itself (a chain grows along these), linkedSites[linkedFirst[i] ..
    // linkedFirst[i + 1]), and all of them (a site linked to itself among
    // them), whose multipliers make its product, in touchingSites likewise.
    // On maps of up to MaskRowWords words the same as rows of bit masks of
    // `words` 64-bit words a site, `linked` and `touching` (empty on larger
    // maps: no table of sites by sites; I10).
    std::int32_t words = 1;
    std::vector<std::int32_t> linkedFirst, linkedSites, touchingFirst, touchingSites;
    // The same neighbours by mask word, for the walks that OR their bits on
    // maps without rows: the words that hold a touching neighbour of site i,
    // each with the bits of those neighbours, in ascending order,
    // touchingWords[touchingWordsFirst[i] .. touchingWordsFirst[i + 1])
    // (most sites have their neighbours in one word); the linked ones are
    // the same but the bit of the site itself.
    std::vector<std::int32_t> touchingWordsFirst;
    std::vector<NeighbourWord> touchingWords;
    std::vector<std::uint64_t> linked;
    std::vector<std::uint64_t> touching;
    // The tables `parts` .. `entryYields` hold a row of entries for each
    // distinct triple of grade values; site i reads row tableRow[i]. On maps
    // of up to SiteRowWords words every site has a row of its own, its index.
    std::vector<std::int32_t> tableRow;
    // The tables `parts` .. `entryYields` of a map of more than SiteRowWords
    // words and at most SitePartsSites sites whose sums fit the lanes have a
    // row for every site all the same (`siteParts`); the child tables keep
    // the rows of tableRow. By site, the first entry of its row of those
    // tables (tableRow x PartStates x ProbeKinds, or its own).
    bool siteParts = false;
    std::vector<std::uint32_t> rowEntry;
    std::vector<std::int32_t> production;  // the grade values, for the check against the SiteMap
    std::vector<std::int32_t> revenue;
    std::vector<std::int32_t> researchBonus;
    std::vector<double> productionValue;
    std::vector<double> revenueBase;   // revenue base of every probe but research
    std::vector<double> researchBase;  // revenue + 1000 x research bonus
    // By total, then site: what a chained yield of that total is multiplied
    // by last (production value, research base, 1.0).
    std::vector<double> chainValue;
    // PartStates x ProbeKinds entries per row (see tableRow), by state and
    // then kind: the parts of the yields of each kind on its sites with a link bonus of 1.0 and
    // the neighbour product of the state; zeros for D, whose yields are
    // always evaluated.
    std::vector<SiteParts> parts;
    // The states past 0 are used only on the sites that list no neighbour
    // twice (a booster listed once lends its boost alone): a mask of `words`
    // words, empty where the catalogue has no booster slot.
    std::vector<std::uint64_t> stateSites;
    // The same parts packed into one word per site and kind, a lane of
    // LaneBits bits per total, where the sum of every site's largest part of
    // each total fits its lane (the lanes then add without a carry between
    // them), on maps of more than SiteRowWords words the sum over every block
    // of 64 sites (I11); packed tells whether they do.
    bool packed = false;
    std::vector<std::uint64_t> packedParts;
    // The entries with a critical part by site: criticalPlaneCount planes of
    // criticalStride bytes, plane k holding the k-th entry with a critical
    // part on each site (by state and kind, state x ProbeKinds + kind),
    // NoEntry past its last.
    std::int32_t criticalPlaneCount = 0;
    std::size_t criticalStride = 0;
    std::vector<std::uint8_t> criticalPlanes;
    // By row, state and kind as `parts`: bit k set where the part of total
    // k is critical; and the three yields themselves (those a site takes in
    // the evaluation when it is no duplicator and neither beside a lender,
    // unless its state's, nor in a long chain).
    std::vector<std::uint8_t> criticalTotals;
    std::vector<double> entryYields;
    // The links between two sites, each once: those at the offsets listed in
    // `offsets` (the upper site less the lower one) as masks of `words` words
    // of their lower sites, one mask per offset; the others as pairs.
    std::vector<std::int32_t> offsets;
    std::vector<std::uint64_t> offsetLinks;
    std::vector<std::pair<std::int32_t, std::int32_t>> otherLinks;
};

// Maps of up to MaskRowWords mask words keep the neighbours of each site
// as rows of masks too and are scored with masks of a fixed width (1, 2, 4
// or 8 words: a map of three takes four, one of five to seven eight; the
// whole-setup score of a map of three takes masks of three); those of up to
// SiteRowWords words have a row of the tables for every site, and so have
// the whole-setup score's tables of a map of up to SitePartsSites sites
// whose sums fit the lanes (siteParts).
constexpr std::int32_t MaskRowWords = 8;
constexpr std::int32_t SiteRowWords = 2;
constexpr std::int32_t SitePartsSites = 3 * 64;

constexpr int LaneBits = 21;
constexpr std::uint64_t LaneMask = (std::uint64_t{1} << LaneBits) - 1;
static_assert(3 * LaneBits <= 64, "the lanes fit a word");

// The masks of an evaluation, of `words` words each: the sites with a
// critical tabled part, the lending sites, the duplicators, the chained
// sites, those with a like neighbour and those with two of the chains not yet
// walked, a chain being walked and its unexplored sites, the sites lent to
// (beside a lending site), the members of chains of three or more, the sites
// to evaluate and the off-table sites among them (chained sites whose chained
// yield is evaluated); the sites beside two lending sites or more, by lender
// slot those beside a lender of the slot, and by booster slot the chained
// sites whose only lender is of the slot (not in a long chain). A lender's
// slot is that of the boost it lends.
enum MaskSlot {
    CriticalSlot,
    LendingSlot,
    DuplicatorSlot,
    ChainedSlot,
    LikeSlot,
    PendingSlot,
    ChainSlot,
    FrontierSlot,
    LentSlot,
    LongSlot,
    EvaluatedSlot,
    OffTableSlot,
    TwiceSlot,
    NearSlot,
    SingleSlot = NearSlot + BoosterSlots + 1,
    MaskSlots = SingleSlot + BoosterSlots
};

// Links at offsets up to MaxOffset are compared by offset where an offset
// has at least LeastOffsetLinks of them; the kind and flag bytes are padded
// for the reads beyond the last site (every mask word's 64 bytes are read,
// those past the last site 0 and their bits cleared or never used).
constexpr std::int32_t MaxOffset = 32;
constexpr std::size_t LeastOffsetLinks = 4;

// Running sums of the tabled parts before a site.
struct RunningParts {
    std::int64_t total[3];
};

// A critical yield of an evaluation (it counts as a whole part of 0 and
// takes the double step): its site and total.
struct CriticalYield {
    std::int32_t site;
    std::int32_t kind;
    double yield;
};

// EvalScratch of one evaluation, sized to the map.
struct EvalScratch {
    // What the probe on each site lends its neighbours in the evaluation
    // under way: set on the lending sites only, and back to 1.0 after it (as
    // on the padding site of the neighbour rows; I1, I9).
    std::vector<double> multiplier;
    std::vector<std::uint8_t> bonusStep;  // 0 .. 3 for 1.0, 1.3, 1.5, 1.8; 0 but in long chains
    // By site, padded with zeros: its kind.
    std::vector<std::uint8_t> kindBytes;
    // The same with the site's state of the tabled parts: state x ProbeKinds + kind.
    std::vector<std::uint8_t> entryBytes;
    std::vector<CopiedFactors> copiedBy;  // and what it copies
    // The MaskSlots masks of an evaluation on maps of more than two words.
    std::vector<std::uint64_t> masks;
    // By site: the sums of the tabled parts before it; and the critical
    // yields of the evaluation in site order (read again to settle them in a
    // scored setup), at most three per site.
    std::vector<RunningParts> before;
    // The same for packed parts: on maps of more than SiteRowWords words from
    // the start of the site's block of 64 sites, whose sums before it are in
    // blockBefore (I11).
    std::vector<std::uint64_t> packedBefore;
    std::vector<RunningParts> blockBefore;
    std::vector<CriticalYield> critical;
    std::int32_t criticalCount = 0;
    std::vector<std::int32_t> members;  // of a chain being walked, on maps of any width
};

// For scoring children from their parents: running totals that each site is
// sure to see in every arrangement of one multiset of probes.
struct ChildBounds {
    bool usable = false;                      // links listed both ways, bounds built for this map
    std::vector<std::int64_t> lowerTotal[3];  // per total, by site
    // And one that it cannot pass: its start on the first site, where the
    // running total is known; the exact limit elsewhere.
    std::vector<std::int64_t> upperTotal[3];
    // Per total: the least that each kind adds on each site (ProbeKinds entries
    // per site; 0 for D, which may add nothing).
    std::vector<std::int32_t> least[3];
};

// What the scoring of children keeps of their parent, built once per parent
// and shared by all its children: its kind masks, the multiplier of every site
// and the sites whose multiplier is not exactly 1.0 (a product is the product
// of these alone: x * 1.0 is x), and the link bonus steps of the chains asked
// for so far. During one child's scoring the child's multipliers stand in
// `childMultiplier`; they are put back to the parent's afterwards.
struct ParentCache {
    // The serial of the parent's ScoredTotals (0: none held). Serials are
    // never reused, and every setup that is scored gets a new one, so one that
    // matches is the same parent.
    std::uint64_t held = 0;
    // The parent's kinds as bytes, flat.words * 64 of them (past the sites
    // 0xff, no kind).
    std::vector<std::uint8_t> kindBytes;
    std::vector<std::uint64_t> kindSites, lending;
    // The sites of mining, research and storage probes, and of the probes
    // that may lend a factor other than 1.0.
    std::vector<std::uint64_t> chained, lenders;
    std::vector<std::uint64_t> boosting;              // sites that lend a duplicator a boost other than 1.0
    // On maps of more than MaskRowWords words, the sites beside a lending
    // site (whose product may differ from 1.0): a child's differ only beside
    // a changed multiplier (I14).
    std::vector<std::uint64_t> lent;
    std::vector<double> multiplier, childMultiplier;  // one entry more, 1.0, for the row padding
    // The chains of two or more asked for so far: a site whose entry of
    // `known` is the epoch has its step and the slot of its chain (chainOf).
    // A site without a like neighbour is not recorded.
    std::uint32_t epoch = 0;
    std::vector<std::uint32_t> known;
    std::vector<std::int32_t> step;
    std::vector<std::int32_t> chainOf;
    std::vector<std::uint64_t> chain;  // the mask of the chain walked last
    std::int32_t chainCount = 0;
    // Room for a mask while ChainShares are written, on maps of more than
    // MaskRowWords words.
    std::vector<std::uint64_t> shareSites;
};

// One child's working state.
struct ChildScratch {
    // The child's chain steps, known in childChains (words, not bytes: a
    // store of a byte may alias anything and would make every pointer reload).
    std::vector<std::int32_t> step;
    // The child's kind masks, the parent's between children (a child changes
    // the bits of its changed sites and puts them back), and its lending sites.
    std::vector<std::uint64_t> kindSites, lending;
    // Sites whose multiplier differs in the child (put back afterwards): the
    // first lenderCount entries.
    std::vector<std::int32_t> lenders;
    std::size_t lenderCount = 0;
    // Masks: changed sites, the like sites that a changed mining, research
    // or storage probe leaves behind, the child's chains walked, sites beside
    // a changed multiplier, unchanged duplicators whose yields may differ,
    // and the unchanged mining, research and storage sites whose yields may
    // differ.
    std::vector<std::uint64_t> changedSites, leftBehind, childChains, besideChange, copies, staying;
    std::vector<std::uint64_t> chain, frontier;
    std::vector<std::int32_t> members;  // of the chain walked last, on maps of any width
    // The changed sites with what they add less for certain, for ordering.
    std::vector<std::pair<std::int32_t, std::int32_t>> falls;
    // The child's mining, research and storage sites, and the sites whose
    // multiplier may change: changed sites whose probe may lend a factor
    // other than 1.0 before or after, and unchanged duplicators beside a
    // changed booster (what a duplicator lends is the product of the boosts
    // around it, a factor 1.0 from every other kind).
    std::vector<std::uint64_t> chained, mayLend;
    std::vector<std::uint64_t> nearBooster;  // sites beside a change from or to a boost other than 1.0
};

// Contributions of the yields that a probe earns on a site whatever its
// neighbours hold, ProbeKinds entries per site: the production of every kind
// but mining and D and the revenue of every kind but research and D (0 for
// those). A plain yield gives its whole part, a critical one the part it adds
// in every setup of the prepared probes, or Unsettled where that depends on
// the setup.
// And the same for the yield of a mining, research or storage probe toward
// its own total under a neighbour product of 1.0, four entries per site and
// kind (one per link bonus step): 0 for the other kinds, Unsettled for D.
// On maps of more than SiteRowWords words the entries are by row of the
// tabled parts instead of by site (tableRow, I10), and a critical yield is
// Unsettled there: the scoring settles it by the bounds of its site.
struct ChildTables {
    // Side by side: a changed site reads both from one cache line.
    struct Fixed {
        std::int32_t production = 0, revenue = 0;
    };
    std::vector<Fixed> fixed;
    std::vector<std::int32_t> chainPart;
    // The three parts of a probe's yields under a neighbour product of 1.0,
    // by link bonus step and then site and kind (the entries of step 0, which
    // all but the chains of three or more use, lie together), read at once;
    // `own` is the part of the chained yield (0 for the kinds without one),
    // or Unsettled where one of the three is Unsettled (and for D). They
    // serve every probe but the mining, research and storage ones beside a
    // lender.
    struct Entry {
        std::int32_t production, revenue, storage, own;
    };
    std::vector<Entry> unlent;
};

constexpr std::int32_t Unsettled = -1;

}  // namespace fast

namespace fast {
// What a scorer keeps of the map it was prepared for: built by the prepare
// calls, only read by the scoring, so scorers on other threads share it (I12).
struct MapTables {
    YieldMap map;
    ChildBounds bounds;
    ChildTables tables;
};
}  // namespace fast

// Everything the fast scorer keeps between calls, for one map at a time. The
// order of calls is prepareYieldMap, then prepareChildScoring, then the
// scoring; each entry point checks what it needs of that order (I7).
struct FastScorer {
    // A scorer with map tables of its own.
    FastScorer();
    // A scorer that reads the map tables of `shared` and has its own scratch,
    // parent cache and serials, for scoring beside it on another thread (I12).
    explicit FastScorer(FastScorer& shared);
    FastScorer(const FastScorer&) = delete;
    FastScorer& operator=(const FastScorer&) = delete;

    std::unique_ptr<fast::MapTables> own;  // null in a scorer that shares another's
    fast::YieldMap& map;                   // the flat copy of the site map (I1)
    fast::EvalScratch scratch;             // one evaluation's scratch, sized to `map`
    fast::ChildBounds& bounds;             // running totals every arrangement sees (I4)
    fast::ParentCache parent;              // the parent whose children are scored (I6)
    fast::ChildScratch child;              // one child's working state
    fast::ChildTables& tables;             // what each kind adds on each site (I5)
    std::uint64_t lastSerial;              // of the last ScoredTotals made (I6)
    // The number of sites the child scoring was prepared for; -1 before
    // prepareChildScoring and after every prepareYieldMap (I7).
    std::int32_t childSites = -1;
};

namespace fast {

[[noreturn]] void refuseChildScoring(const FastScorer& sc);

// The checks of the order of calls (I7), each one compare; a wrong order
// is refused with std::logic_error.
// REQUIRES prepareYieldMap(sc) before.
void requirePreparedMap(const FastScorer& sc);
// REQUIRES prepareChildScoring(sc, ...) after the last prepareYieldMap(sc).
inline void requireChildScoring(const FastScorer& sc) {
    if (__builtin_expect(sc.childSites != sc.map.sites || !sc.map.built, 0)) refuseChildScoring(sc);
}
// A setup of `entries` entries covers every site of the scorer's map.
void requireSetupSize(const FastScorer& sc, std::size_t entries);

}  // namespace fast
