// Fast evaluation of whole setups: a flat copy of the site map (neighbours in
// one array and in rows of equal width, neighbour sets as bit masks, grade
// values as doubles, the whole parts of a site's three yields under no lent
// factor and no link bonus tabled by site and kind), the sites of each kind as
// a bit mask, and no allocation once the scratch has grown to the map.
//
// One pass in site order adds the tabled parts of every site (all three totals
// in one add of packed lanes where the map's parts fit them), builds the kind
// masks and marks the chained sites with a like neighbour before them (every
// chain of two or more holds one). Only the sites whose yields the table does
// not give are evaluated after it: the duplicators, the chained sites beside a
// lender (a booster or duplicator, the only probes whose factor may differ
// from 1.0), the members of chains of three or more, and the sites whose
// tabled parts are critical (see below).
//
// Every yield is formed by the same double operations in the same order as
// the site operations form it (neighbour products in neighbour-list order).
// The totals are the truncating sums in site order, taken in whole numbers:
// call a yield plain when it is a non-negative double below 2^31 whose
// fraction is at most 1 - 2^-16. Adding a plain yield to a whole total T in
// 0 .. 2^31 - 1 gives a double below T + whole part + 1 by more than half a
// unit in its last place (at most 2^-21 below 2^32), so the truncated sum is
// exactly T + its whole part, held at the 32-bit limit. Only the other yields,
// the critical ones (the sum of 1000 and 899.9999999999999 is the double 1900),
// take the double step of the site operations, at their place in site order,
// from the running sum of the tabled parts before them corrected by the sites
// evaluated before them; a total that turns negative sends the setup through
// the double steps alone.
#include <algorithm>
#include <cstring>
#include <limits>
#include <queue>
#include <utility>
#include <vector>

#include "yield/yield.h"

namespace {

constexpr double StorageAmount = 3000.0;
constexpr double ResearchRevenue = 1000.0;
// Plain yields: below WholeLimit, fractions at most MaxFraction.
constexpr double WholeLimit = 2147483648.0;
constexpr double MaxFraction = 1.0 - 1.0 / 65536.0;
constexpr std::int64_t TotalLimit = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t MaxRowWidth = 8;

enum Family : std::uint8_t {
    BasicFamily,
    MiningFamily,
    ResearchFamily,
    BoosterFamily,
    DuplicatorFamily,
    StorageFamily
};

Family familyOf(ProbeType type) {
    if (type >= 1 && type <= 10) return MiningFamily;
    if (type >= 11 && type <= 16) return ResearchFamily;
    if (type == Booster1 || type == Booster2) return BoosterFamily;
    if (type == Duplicator) return DuplicatorFamily;
    if (type == Storage) return StorageFamily;
    return BasicFamily;
}

constexpr double BonusOfStep[4] = {1.0, 1.3, 1.5, 1.8};

enum TotalKind { ProductionTotal, RevenueTotal, StorageTotal };

constexpr ProbeType NoProbe = ProbeKinds;  // the kind of the padding site of the neighbour rows

// Per-kind values drawn from the catalogue once.
struct KindTables {
    Family family[ProbeKinds];
    std::uint8_t mining[ProbeKinds];  // 1 for the family, 0 otherwise
    std::uint8_t research[ProbeKinds];
    std::uint8_t storage[ProbeKinds];
    std::uint8_t duplicator[ProbeKinds];
    double production[ProbeKinds];
    double revenue[ProbeKinds];
    double boost[ProbeKinds];
    // Mining, research and storage kinds, whose one yield of total
    // chainedTotal is (product x chainFactor[kind x 4 + bonus step]) x the
    // site's chainValue of that total (1.0 for storage, whose formula
    // (bonus x 3000) x product is the same double: a product of two doubles
    // does not depend on their order, and a double times 1.0 is itself).
    std::uint8_t chained[ProbeKinds];
    std::uint8_t chainedTotal[ProbeKinds];
    double chainFactor[ProbeKinds * 4];
    // The kinds whose probes may lend a factor other than 1.0, and the other
    // kinds whose yields do not depend on their neighbours.
    ProbeType lending[ProbeKinds];
    std::int32_t lendingCount = 0;
    ProbeType unchained[ProbeKinds];
    std::int32_t unchainedCount = 0;
    ProbeType chainedKinds[3][ProbeKinds];  // by total, the chained kinds of that total
    std::int32_t chainedCount[3] = {0, 0, 0};
    // What a duplicator copies from a neighbour of each kind: factors of its
    // own family (under its neighbour product) and of the others, 0.0 for
    // what it does not copy (a sum of non-negative factors from 0.0 is the
    // same with 0.0 added anywhere).
    // One entry more, for NoProbe: the kind of the padding of the neighbour
    // rows, which lends 1.0 and gives a duplicator nothing to copy.
    double copiedProduction[ProbeKinds + 1], copiedOtherProduction[ProbeKinds + 1];
    double copiedRevenue[ProbeKinds + 1], copiedOtherRevenue[ProbeKinds + 1];
    double copiedStorage[ProbeKinds + 1];
    double lent[ProbeKinds + 1];  // the boost of each kind
    KindTables() {
        copiedProduction[ProbeKinds] = copiedOtherProduction[ProbeKinds] = 0.0;
        copiedRevenue[ProbeKinds] = copiedOtherRevenue[ProbeKinds] = copiedStorage[ProbeKinds] = 0.0;
        lent[ProbeKinds] = 1.0;
        for (int t = 0; t < ProbeKinds; ++t) {
            family[t] = familyOf(t);
            mining[t] = family[t] == MiningFamily;
            research[t] = family[t] == ResearchFamily;
            storage[t] = family[t] == StorageFamily;
            duplicator[t] = family[t] == DuplicatorFamily;
            production[t] = ProbeCatalogue[t].productionFactor;
            revenue[t] = ProbeCatalogue[t].revenueFactor;
            boost[t] = ProbeCatalogue[t].boostFactor;
            lent[t] = boost[t];
            chained[t] = mining[t] || research[t] || storage[t];
            const bool copied = !duplicator[t];
            copiedProduction[t] = copied && mining[t] ? production[t] : 0.0;
            copiedOtherProduction[t] = copied && !mining[t] ? production[t] : 0.0;
            copiedRevenue[t] = copied && research[t] ? revenue[t] : 0.0;
            copiedOtherRevenue[t] = copied && !research[t] ? revenue[t] : 0.0;
            copiedStorage[t] = copied && storage[t] ? StorageAmount : 0.0;
            chainedTotal[t] = research[t] ? RevenueTotal : storage[t] ? StorageTotal : ProductionTotal;
            for (int step = 0; step < 4; ++step)
                chainFactor[t * 4 + step] = mining[t]     ? BonusOfStep[step] * production[t]
                                            : research[t] ? BonusOfStep[step] * revenue[t]
                                                          : BonusOfStep[step] * StorageAmount;
        }
        for (int t = 0; t < ProbeKinds; ++t) {
            if (duplicator[t] || boost[t] != 1.0) lending[lendingCount++] = t;
            if (!chained[t]) unchained[unchainedCount++] = t;
            if (chained[t]) chainedKinds[chainedTotal[t]][chainedCount[chainedTotal[t]]++] = t;
        }
    }
};

const KindTables Kinds;

// Whole parts of a site's production, revenue and storage (0 for a critical
// yield).
struct SiteParts {
    std::uint32_t total[3];
};

// The site map as the fast evaluation reads it.
struct FlatMap {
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
    // The same rows padded with the site itself instead, for the duplicators'
    // reads of their neighbours' kinds: a duplicator lends 1.0 among the boosts
    // and gives nothing to copy, as the padding site does.
    std::vector<std::int32_t> selfRows;

    // Bit masks of `words` 64-bit words: the neighbours of each site other than
    // itself (a chain grows along these), and all its neighbours (a site
    // linked to itself among them), whose multipliers make its product.
    std::int32_t words = 1;
    std::vector<std::uint64_t> linked;
    std::vector<std::uint64_t> touching;
    std::vector<std::int32_t> production;  // the grade values, for the check against the SiteMap
    std::vector<std::int32_t> revenue;
    std::vector<std::int32_t> researchBonus;
    std::vector<double> productionValue;
    std::vector<double> revenueBase;   // revenue base of every probe but research
    std::vector<double> researchBase;  // revenue + 1000 x research bonus
    // By total, then site: what a chained yield of that total is multiplied
    // by last (production value, research base, 1.0).
    std::vector<double> chainValue;
    // ProbeKinds entries per site: the parts of the yields of each kind on it
    // with a neighbour product of 1.0 and a link bonus of 1.0; zeros for D,
    // whose yields are always evaluated. And by kind, a mask of the sites
    // where some of those yields are critical.
    std::vector<SiteParts> parts;
    std::vector<std::uint64_t> criticalSites;
    // The same parts packed into one word per site and kind, a lane of
    // LaneBits bits per total, where the sum of every site's largest part of
    // each total fits its lane (the lanes then add without a carry between
    // them); packed tells whether they do.
    bool packed = false;
    std::vector<std::uint64_t> packedParts;
};

constexpr int LaneBits = 21;
constexpr std::uint64_t LaneMask = (std::uint64_t{1} << LaneBits) - 1;

inline std::int64_t laneOf(std::uint64_t packed, int kind) {
    return static_cast<std::int64_t>(packed >> (kind * LaneBits) & LaneMask);
}

// Running sums of the tabled parts before a site.
struct RunningParts {
    std::int64_t total[3];
};

// A site whose yield toward one total was evaluated: its whole part minus its
// tabled part, and the yield itself where it is critical (it then counts as a
// whole part of 0 and takes the double step).
struct Correction {
    std::int32_t critical;  // 1 for a critical yield
    std::int64_t change;
    double yield;
};

// A critical yield and the whole parts of the sites before it.
struct CriticalStep {
    std::int64_t wholeBefore;
    double yield;
};

// The corrections of one total by site, read in site order over the mask of
// the sites that have one (the chained sites of that total evaluated, the
// duplicators and the sites with a critical tabled part).
struct CorrectionTable {
    std::vector<Correction> bySite;
    std::vector<std::uint64_t> sites;  // `words` words
};

// Scratch of one evaluation, sized to the map.
struct Scratch {
    // What the probe on each site lends its neighbours in the evaluation
    // under way; 1.0 on the padding site of the neighbour rows.
    std::vector<double> multiplier;
    std::vector<std::uint8_t> bonusStep;  // 0 .. 3 for 1.0, 1.3, 1.5, 1.8; 0 but in long chains
    // Bit masks of `words` words: the sites holding each kind; the chained
    // sites with a like neighbour before them; those whose tabled parts are
    // critical; the lending sites and the sites beside them; the members of
    // chains of three or more; the sites whose chain is measured; a chain
    // being walked and its unexplored sites; the sites to evaluate; those of
    // the kinds whose yields do not depend on their neighbours.
    std::vector<std::uint64_t> kindSites;  // ProbeKinds masks
    std::vector<std::uint64_t> likeBefore, criticalParts, lending, boosted, longChains;
    std::vector<std::uint64_t> measured, chain, frontier, evaluated, unchained;
    std::vector<std::uint64_t> chainedCorrected;  // 3 masks: the chained sites evaluated, by total
    // By site: the sums of the tabled parts before it; and per total the
    // corrections of the evaluated sites, with a bit per total that has a
    // critical one among them.
    std::vector<RunningParts> before;
    std::vector<std::uint64_t> packedBefore;  // the same for packed parts
    CorrectionTable corrections[3];
    std::uint32_t criticalTotals = 0;
    std::vector<CriticalStep> steps;  // room for every site
};

FlatMap flat;
Scratch scratch;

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

ChildBounds bounds;

// True when `yield` is plain; `whole` is then its whole part. The tests are
// combined without a branch: critical yields come unforeseen.
inline bool plainYield(double yield, std::int32_t& whole) {
    const bool inRange = (yield >= 0.0) & (yield < WholeLimit);
    const double value = inRange ? yield : 0.0;
    whole = static_cast<std::int32_t>(value);
    return inRange & (value - static_cast<double>(whole) <= MaxFraction);
}

// The yield of `site` toward total `kind` in place of its tabled part
// `tabled`, which `sum` holds: `sum` then holds the yield's whole part
// instead (0 for a critical yield).
inline void replaceYield(TotalKind kind, std::int32_t site, double yield, std::uint32_t tabled,
                         std::int64_t& sum, std::uint32_t& criticalTotals) {
    std::int32_t whole;
    const bool plain = plainYield(yield, whole);
    whole = plain ? whole : 0;
    const std::int64_t change = std::int64_t{whole} - tabled;
    scratch.corrections[kind].bySite[site] = {!plain, change, yield};
    criticalTotals |= std::uint32_t{!plain} << kind;
    sum += change;
}

// Step of the link bonus of a chain of `size` sites.
std::uint8_t bonusStepOf(std::int32_t size) {
    if (size <= 2) return 0;
    if (size <= 4) return 1;
    if (size <= 7) return 2;
    return 3;
}

// Product of the neighbours' multipliers, in list order.
inline double neighbourProduct(std::int32_t i) {
    const std::int32_t* adjacent = flat.adjacent.data();
    const double* multiplier = scratch.multiplier.data();
    double product = 1.0;
    if (flat.rowWidth > 0) {
        const std::int32_t width = flat.rowWidth;
        const std::int32_t* row = flat.rows.data() + static_cast<std::size_t>(i) * width;
        for (std::int32_t k = 0; k < width; ++k) product *= multiplier[row[k]];
        return product;
    }
    for (std::int32_t e = flat.first[i], end = flat.first[i + 1]; e < end; ++e)
        product *= multiplier[adjacent[e]];
    return product;
}

// Number of set bits (the target may lack a bit-count instruction).
inline std::int32_t bitCount(std::uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
    return static_cast<std::int32_t>((x * 0x0101010101010101u) >> 56);
}

inline void setBit(std::uint64_t* mask, std::int32_t i) {
    mask[i >> 6] |= std::uint64_t{1} << (i & 63);
}

inline bool hasBit(const std::uint64_t* mask, std::int32_t i) {
    return (mask[i >> 6] >> (i & 63) & 1u) != 0;
}

// Calls visit(site) for every site in `mask`, in ascending order.
template <class Visit>
inline void forEachSite(const std::uint64_t* mask, std::int32_t words, Visit visit) {
    for (std::int32_t w = 0; w < words; ++w)
        for (std::uint64_t bits = mask[w]; bits != 0; bits &= bits - 1) visit(w * 64 + __builtin_ctzll(bits));
}

// The chain of like probes (sites in `like`) through `start`, walked over the
// masks into `chain` (`frontier` is scratch of the same width); returns its
// size.
template <int FixedWords>
inline std::int32_t walkChain(std::int32_t start, const std::uint64_t* like, std::uint64_t* chain,
                              std::uint64_t* frontier) {
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    const std::uint64_t* linked = flat.linked.data();
    for (std::int32_t x = 0; x < words; ++x) chain[x] = frontier[x] = 0;
    setBit(chain, start);
    setBit(frontier, start);
    for (;;) {
        std::int32_t x = 0;
        while (x < words && frontier[x] == 0) ++x;
        if (x == words) break;
        const std::int32_t v = x * 64 + __builtin_ctzll(frontier[x]);
        frontier[x] &= frontier[x] - 1;
        const std::uint64_t* next = linked + static_cast<std::size_t>(v) * words;
        for (std::int32_t y = 0; y < words; ++y) {
            const std::uint64_t added = next[y] & like[y] & ~chain[y];
            chain[y] |= added;
            frontier[y] |= added;
        }
    }
    std::int32_t size = 0;
    for (std::int32_t x = 0; x < words; ++x) size += bitCount(chain[x]);
    return size;
}

struct SiteYield {
    double production;
    double revenue;
    double storage;
};

// The duplicator on site i under neighbour product `product`, copying the
// `width` neighbours listed from `row`, whose kinds `kinds` gives: copies of
// their factors, those of its family under the product, the others plain
// (a duplicator neighbour gives nothing).
inline SiteYield copiedYields(std::int32_t i, const std::int32_t* row, std::int32_t width,
                              const ProbeType* kinds, double product) {
    double ownProduction = Kinds.production[Duplicator], extraProduction = 0.0;
    double ownRevenue = Kinds.revenue[Duplicator], extraRevenue = 0.0;
    double storage = 0.0;
    for (std::int32_t k = 0; k < width; ++k) {
        const ProbeType copied = kinds[row[k]];
        ownProduction += Kinds.copiedProduction[copied];
        extraProduction += Kinds.copiedOtherProduction[copied];
        ownRevenue += Kinds.copiedRevenue[copied];
        extraRevenue += Kinds.copiedOtherRevenue[copied];
        storage += Kinds.copiedStorage[copied];
    }
    return {(product * ownProduction + extraProduction) * flat.productionValue[i],
            (product * ownRevenue + extraRevenue) * flat.revenueBase[i], storage * product};
}

// The duplicator on site i of `setup`, over its neighbour list.
SiteYield duplicatorYield(std::int32_t i, const ProbeType* setup, double product) {
    return copiedYields(i, flat.adjacent.data() + flat.first[i], flat.first[i + 1] - flat.first[i], setup,
                        product);
}

// The neighbours of a duplicator on site i in rows of equal width padded
// with the site itself (a duplicator lends 1.0 and gives nothing to copy, so
// the padding changes no product and no sum), or its neighbour list where
// the map has no rows; `width` is set to the row's length.
inline const std::int32_t* duplicatorRow(std::int32_t i, std::int32_t& width) {
    if (flat.rowWidth == 0) {
        width = flat.first[i + 1] - flat.first[i];
        return flat.adjacent.data() + flat.first[i];
    }
    width = flat.rowWidth;
    return flat.selfRows.data() + static_cast<std::size_t>(i) * flat.rowWidth;
}

// What the duplicator on site i of `setup` lends: the product of the boosts of
// its neighbours' kinds, in list order.
inline double duplicatorMultiplier(std::int32_t i, const ProbeType* setup) {
    std::int32_t width;
    const std::int32_t* row = duplicatorRow(i, width);
    double product = 1.0;
    for (std::int32_t k = 0; k < width; ++k) product *= Kinds.lent[setup[row[k]]];
    return product;
}

// duplicatorYield over the padded rows.
inline SiteYield paddedDuplicatorYield(std::int32_t i, const ProbeType* setup, double product) {
    std::int32_t width;
    const std::int32_t* row = duplicatorRow(i, width);
    return copiedYields(i, row, width, setup, product);
}

// The three yields of site i, given its neighbour product and its link bonus
// (asked for only where the probe uses them): the one formula of every
// evaluation here.
template <class Product, class Bonus>
SiteYield siteYieldWith(std::int32_t i, const ProbeType* setup, Product product, Bonus bonus) {
    const ProbeType type = setup[i];
    const double productionValue = flat.productionValue[i];
    SiteYield y{Kinds.production[type] * productionValue, Kinds.revenue[type] * flat.revenueBase[i], 0.0};
    switch (Kinds.family[type]) {
        case BasicFamily:
        case BoosterFamily:
            break;
        case MiningFamily:
            y.production = (product() * (bonus() * Kinds.production[type])) * productionValue;
            break;
        case ResearchFamily:
            y.revenue = (product() * (bonus() * Kinds.revenue[type])) * flat.researchBase[i];
            break;
        case StorageFamily:
            y.storage = (bonus() * StorageAmount) * product();
            break;
        case DuplicatorFamily:
            y = duplicatorYield(i, setup, product());
            break;
    }
    return y;
}

// The three yields of site i, once the multipliers and link bonuses are known.
SiteYield yieldOf(std::int32_t i, const ProbeType* setup) {
    return siteYieldWith(
        i, setup, [&] { return neighbourProduct(i); }, [&] { return BonusOfStep[scratch.bonusStep[i]]; });
}

// The totals by the truncating sum in site order.
Totals sequentialTotals(const ProbeType* setup) {
    Totals totals;
    for (std::int32_t i = 0; i < flat.sites; ++i) {
        const SiteYield y = yieldOf(i, setup);
        totals.production = addYield(totals.production, y.production);
        totals.revenue = addYield(totals.revenue, y.revenue);
        totals.storage = addYield(totals.storage, y.storage);
    }
    return totals;
}

// Total `kind` from `start` and the sum of its whole parts: those add up,
// each critical yield takes the double step at its place in site order. -1
// when the total turns negative there, where whole parts would no longer add
// up. The whole parts before a site are the tabled ones before it, corrected
// by the evaluated sites before it.
template <bool Packed, int FixedWords>
std::int64_t finishTotal(TotalKind kind, std::int64_t start, std::int64_t sum) {
    if ((scratch.criticalTotals >> kind & 1u) == 0) return std::min(start + sum, TotalLimit);
    // The whole parts before each critical yield, over the corrected sites in
    // site order.
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    const Correction* bySite = scratch.corrections[kind].bySite.data();
    const RunningParts* before = scratch.before.data();
    const std::uint64_t* packedBefore = scratch.packedBefore.data();
    CriticalStep* steps = scratch.steps.data();
    std::int32_t count = 0;
    std::int64_t corrected = 0;  // the changes of the evaluated sites so far
    forEachSite(scratch.corrections[kind].sites.data(), words, [&](std::int32_t site) {
        const Correction& entry = bySite[site];
        const std::int64_t tabledBefore =
            Packed ? laneOf(packedBefore[site], kind) : before[site].total[kind];
        steps[count] = {tabledBefore + corrected, entry.yield};
        count += entry.critical;
        corrected += entry.change;
    });
    // Then the double steps.
    std::int64_t total = start;
    std::int64_t counted = 0;  // the whole parts in `total`
    for (std::int32_t c = 0; c < count; ++c) {
        total += steps[c].wholeBefore - counted;
        total = addYield(static_cast<std::int32_t>(std::min(total, TotalLimit)), steps[c].yield);
        if (total < 0) return -1;
        counted = steps[c].wholeBefore;  // the critical yield's whole part counts 0
    }
    total += sum - counted;
    return std::min(total, TotalLimit);
}

}  // namespace

namespace {

// True when every site lists each neighbour as often as that neighbour lists it.
bool linksBothWays() {
    std::vector<std::pair<std::int32_t, std::int32_t>> forward, backward;
    for (std::int32_t i = 0; i < flat.sites; ++i)
        for (std::int32_t e = flat.first[i]; e < flat.first[i + 1]; ++e) {
            forward.emplace_back(i, flat.adjacent[e]);
            backward.emplace_back(flat.adjacent[e], i);
        }
    std::sort(forward.begin(), forward.end());
    std::sort(backward.begin(), backward.end());
    return forward == backward;
}

}  // namespace

void prepareYieldMap() {
    const std::size_t n = SiteMap.size();
    flat.sites = static_cast<std::int32_t>(n);
    flat.first.assign(n + 1, 0);
    flat.adjacent.clear();
    flat.production.resize(n);
    flat.revenue.resize(n);
    flat.researchBonus.resize(n);
    flat.productionValue.resize(n);
    flat.revenueBase.resize(n);
    flat.researchBase.resize(n);
    flat.chainValue.assign(3 * n, 1.0);
    flat.parts.assign(n * ProbeKinds, SiteParts{{0, 0, 0}});
    std::vector<std::pair<ProbeType, std::int32_t>> critical;  // kind and site
    for (std::size_t i = 0; i < n; ++i) {
        const Site& site = SiteMap[i];
        flat.adjacent.insert(flat.adjacent.end(), site.neighbours.begin(), site.neighbours.end());
        flat.first[i + 1] = static_cast<std::int32_t>(flat.adjacent.size());
        flat.production[i] = site.production;
        flat.revenue[i] = site.revenue;
        flat.researchBonus[i] = site.researchBonus;
        flat.productionValue[i] = site.production;
        flat.revenueBase[i] = site.revenue;
        flat.researchBase[i] = static_cast<double>(site.revenue + static_cast<std::int64_t>(ResearchRevenue) *
                                                                      site.researchBonus);
        flat.chainValue[ProductionTotal * n + i] = flat.productionValue[i];
        flat.chainValue[RevenueTotal * n + i] = flat.researchBase[i];
        for (ProbeType t = 0; t < ProbeKinds; ++t) {
            if (Kinds.duplicator[t]) continue;
            // The yields as the formulas form them with a product of 1.0.
            double yields[3] = {Kinds.production[t] * flat.productionValue[i],
                                Kinds.revenue[t] * flat.revenueBase[i], 0.0};
            if (Kinds.chained[t])
                yields[Kinds.chainedTotal[t]] =
                    Kinds.storage[t]
                        ? (BonusOfStep[0] * StorageAmount) * 1.0
                        : (1.0 * Kinds.chainFactor[t * 4]) * flat.chainValue[Kinds.chainedTotal[t] * n + i];
            for (int kind = 0; kind < 3; ++kind) {
                std::int32_t whole;
                const bool plain = plainYield(yields[kind], whole);
                flat.parts[i * ProbeKinds + t].total[kind] = plain ? static_cast<std::uint32_t>(whole) : 0;
                if (!plain) critical.emplace_back(t, static_cast<std::int32_t>(i));
            }
        }
    }
    // The packed parts, where each total's sum of the sites' largest parts
    // fits a lane.
    std::uint64_t largestSum[3] = {0, 0, 0};
    for (std::size_t i = 0; i < n; ++i)
        for (int kind = 0; kind < 3; ++kind) {
            std::uint64_t largest = 0;
            for (ProbeType t = 0; t < ProbeKinds; ++t)
                largest = std::max<std::uint64_t>(largest, flat.parts[i * ProbeKinds + t].total[kind]);
            largestSum[kind] += largest;
        }
    flat.packed = largestSum[0] <= LaneMask && largestSum[1] <= LaneMask && largestSum[2] <= LaneMask;
    flat.packedParts.assign(flat.packed ? n * ProbeKinds : 0, 0);
    for (std::size_t e = 0; e < flat.packedParts.size(); ++e)
        for (int kind = 0; kind < 3; ++kind)
            flat.packedParts[e] |= std::uint64_t{flat.parts[e].total[kind]} << (kind * LaneBits);
    flat.words = static_cast<std::int32_t>(std::max<std::size_t>(1, (n + 63) / 64));
    flat.criticalSites.assign(static_cast<std::size_t>(ProbeKinds) * flat.words, 0);
    for (const auto& [t, i] : critical)
        setBit(flat.criticalSites.data() + static_cast<std::size_t>(t) * flat.words, i);
    flat.linked.assign(n * flat.words, 0);
    flat.touching.assign(n * flat.words, 0);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::int32_t j : SiteMap[i].neighbours) {
            setBit(flat.touching.data() + i * flat.words, j);
            if (j != static_cast<std::int32_t>(i)) setBit(flat.linked.data() + i * flat.words, j);
        }
    }
    std::int32_t widest = 0;
    for (std::size_t i = 0; i < n; ++i) widest = std::max(widest, flat.first[i + 1] - flat.first[i]);
    flat.rowWidth = widest <= MaxRowWidth ? widest : 0;
    flat.rows.assign(n * flat.rowWidth, static_cast<std::int32_t>(n));
    for (std::size_t i = 0; i < n && flat.rowWidth > 0; ++i)
        std::copy(flat.adjacent.begin() + flat.first[i], flat.adjacent.begin() + flat.first[i + 1],
                  flat.rows.begin() + i * flat.rowWidth);
    flat.selfRows = flat.rows;
    for (std::size_t e = 0; e < flat.selfRows.size(); ++e)
        if (flat.selfRows[e] == static_cast<std::int32_t>(n))
            flat.selfRows[e] = static_cast<std::int32_t>(e / flat.rowWidth);
    scratch.multiplier.assign(n + 1, 1.0);
    scratch.bonusStep.assign(n, 0);
    scratch.kindSites.assign(static_cast<std::size_t>(ProbeKinds) * flat.words, 0);
    for (std::vector<std::uint64_t>* mask :
         {&scratch.likeBefore, &scratch.criticalParts, &scratch.lending, &scratch.boosted,
          &scratch.longChains, &scratch.measured, &scratch.chain, &scratch.frontier, &scratch.evaluated,
          &scratch.unchained})
        mask->assign(flat.words, 0);
    scratch.before.assign(n, RunningParts{{0, 0, 0}});
    scratch.packedBefore.assign(n, 0);
    scratch.steps.assign(n, CriticalStep{0, 0.0});
    scratch.chainedCorrected.assign(3 * static_cast<std::size_t>(flat.words), 0);
    for (CorrectionTable& table : scratch.corrections) {
        table.bySite.assign(n, Correction{0, 0, 0.0});
        table.sites.assign(flat.words, 0);
    }
    scratch.criticalTotals = 0;
    flat.bothWays = linksBothWays();
    flat.built = true;
    bounds.usable = false;  // the bounds belong to the map they were built for
}

bool yieldMapCurrent() {
    const std::size_t n = SiteMap.size();
    if (!flat.built || static_cast<std::size_t>(flat.sites) != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const Site& site = SiteMap[i];
        if (site.production != flat.production[i] || site.revenue != flat.revenue[i] ||
            site.researchBonus != flat.researchBonus[i])
            return false;
        const std::size_t count = static_cast<std::size_t>(flat.first[i + 1] - flat.first[i]);
        if (site.neighbours.size() != count) return false;
        if (count != 0 && std::memcmp(site.neighbours.data(), flat.adjacent.data() + flat.first[i],
                                      count * sizeof(std::int32_t)) != 0)
            return false;
    }
    return true;
}

Totals computeTotalsPrepared(const Setup& setup) {
    return computeTotalsPrepared(setup.data());
}

namespace {

// ---------------------------------------------------------------------------
// Settled contributions
//
// The running total before a site only grows from site to site while no yield
// is negative. A critical yield y (whole part w) adds w + 1 to a running total
// T when T + y rounds up to T + w + 1, and w otherwise; with T whole and below
// 2^31 that depends on T only through the binade of T + w + 1, and coarser
// binades round up more, so it rounds up exactly from some T on. The bounds
// below hold, for every arrangement of one multiset of probes, a running total
// that each site is sure to see; a critical yield that rounds up already at
// that total, or does not round up even at the largest total that stays below
// the limit, adds the same in every such setup: it is settled. A setup whose
// yields are all plain or settled, with totals below the limit, is exact: each
// total is its base plus the sum of the contributions, whatever the order.
// ---------------------------------------------------------------------------

constexpr std::int64_t ExactLimit = TotalLimit - 1;  // exact totals stay at or below

inline bool roundsUp(std::int64_t total, double yield, std::int32_t whole) {
    return static_cast<double>(total) + yield >= static_cast<double>(total + whole + 1);
}

// The contribution of `yield` at `site` to total `kind` when the running total
// there is at least `low`; false when that does not settle it (or the yield is
// negative, not a number, or too large).
inline bool settledWith(int kind, std::int32_t site, double yield, std::int64_t low, std::int64_t& part) {
    std::int32_t whole;
    if (plainYield(yield, whole)) {
        part = whole;
        return true;
    }
    if (!(yield >= 0.0 && yield < WholeLimit) || !bounds.usable) return false;
    whole = static_cast<std::int32_t>(yield);
    const std::int64_t high = std::min(ExactLimit - whole, bounds.upperTotal[kind][site]);
    if (low > high) return false;
    if (roundsUp(low, yield, whole)) {
        part = std::int64_t{whole} + 1;
        return true;
    }
    if (!roundsUp(high, yield, whole)) {
        part = whole;
        return true;
    }
    return false;
}

// The same in every setup of the prepared probes.
inline bool settledPart(int kind, std::int32_t site, double yield, std::int64_t& part) {
    return settledWith(kind, site, yield, bounds.usable ? bounds.lowerTotal[kind][site] : 0, part);
}

// The running total that `site` is sure to see from the probes before it in
// `setup`.
std::int64_t leastBefore(int kind, std::int32_t site, const ProbeType* setup) {
    const std::int32_t* least = bounds.least[kind].data();
    std::int64_t total = bounds.lowerTotal[kind][0];  // the total's start
    for (std::int32_t i = 0; i < site; ++i) total += least[i * ProbeKinds + setup[i]];
    return std::max(total, bounds.lowerTotal[kind][site]);
}

// The contribution of `yield` at `site` in `setup`: settled for every setup,
// or else by the probes before it there (it then rounds up; `leaning` becomes
// at least the site and `margin` at most the fall it allows).
inline bool settledIn(int kind, std::int32_t site, double yield, const ProbeType* setup, std::int64_t& part,
                      std::int32_t& leaning, std::int32_t& margin) {
    if (settledPart(kind, site, yield, part)) return true;
    if (!bounds.usable) return false;
    const std::int64_t low = leastBefore(kind, site, setup);
    if (!settledWith(kind, site, yield, low, part)) return false;
    // The least running total at which it rounds up (no smaller one lies
    // below the bound for every setup, where it does not).
    const std::int32_t whole = static_cast<std::int32_t>(yield);
    std::int64_t from = bounds.lowerTotal[kind][site], to = low;
    while (from < to) {
        const std::int64_t middle = from + (to - from) / 2;
        if (roundsUp(middle, yield, whole))
            to = middle;
        else
            from = middle + 1;
    }
    leaning = std::max(leaning, site);
    margin = static_cast<std::int32_t>(std::min<std::int64_t>(margin, low - to));
    return true;
}

// After a full evaluation: whether every critical yield is settled and each
// total (its start, the whole parts `sum` of its plain yields and the
// contributions of its critical ones) stays at or below the exact limit.
bool settledTotals(const ProbeType* s, const std::int64_t* start, const std::int64_t* sum,
                   std::int32_t* leaning, std::int32_t* margin) {
    for (int kind = 0; kind < 3; ++kind) {
        std::int64_t total = start[kind] + sum[kind];
        leaning[kind] = -1;
        margin[kind] = static_cast<std::int32_t>(ExactLimit);
        if ((scratch.criticalTotals >> kind & 1u) != 0) {
            const CorrectionTable& table = scratch.corrections[kind];
            for (std::int32_t x = 0; x < flat.words; ++x)
                for (std::uint64_t bits = table.sites[x]; bits != 0; bits &= bits - 1) {
                    const std::int32_t site = x * 64 + __builtin_ctzll(bits);
                    const Correction& entry = table.bySite[site];
                    if (!entry.critical) continue;
                    std::int64_t part;
                    if (!settledIn(kind, site, entry.yield, s, part, leaning[kind], margin[kind]))
                        return false;
                    total += part;
                }
        }
        if (total > ExactLimit) return false;
    }
    return true;
}

}  // namespace
namespace {

// Adds the tabled parts of the sites of word w to `sum` or, packed, to
// `packedSum` (and writes the sums before each site to scratch.before or
// packedBefore), sets what each probe lends but a duplicator's, builds the
// kind masks, and marks in scratch.likeBefore the sites with a like neighbour
// before them (their kind's mask holds the sites before them only). Before
// words of the masks may hold earlier sites (0: w + 1).
template <int FixedWords, int Before, bool Packed>
inline void addTabledParts(const ProbeType* s, std::int32_t w, std::int64_t* sum, std::uint64_t& packedSum) {
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    const std::int32_t before = Before > 0 ? Before : w + 1;
    const std::int32_t begin = w * 64, count = std::min(flat.sites, begin + 64) - begin;
    const ProbeType* kinds = s + begin;
    const std::uint64_t* around = flat.linked.data() + static_cast<std::size_t>(begin) * words;
    std::uint64_t* kindSites = scratch.kindSites.data();
    const SiteParts* parts = flat.parts.data() + static_cast<std::size_t>(begin) * ProbeKinds;
    RunningParts* running = scratch.before.data() + begin;
    std::uint64_t* packedRunning = scratch.packedBefore.data() + begin;
    const std::uint64_t* packedParts = flat.packedParts.data() + static_cast<std::size_t>(begin) * ProbeKinds;
    std::uint64_t packedTotal = packedSum;
    double* multiplier = scratch.multiplier.data() + begin;
    std::uint64_t like = 0;
    std::int64_t production = sum[ProductionTotal], revenue = sum[RevenueTotal], storage = sum[StorageTotal];
    for (std::int32_t b = 0; b < count;
         ++b, around += words, parts += ProbeKinds, packedParts += ProbeKinds) {
        const ProbeType t = kinds[b];
        const std::size_t own = static_cast<std::size_t>(t) * words;
        std::uint64_t likeNeighbours = 0;
        for (std::int32_t x = 0; x < before; ++x) likeNeighbours |= around[x] & kindSites[own + x];
        like |= static_cast<std::uint64_t>(likeNeighbours != 0) << b;
        kindSites[own + w] |= std::uint64_t{1} << b;
        if (Packed) {
            packedRunning[b] = packedTotal;
            packedTotal += packedParts[t];
        } else {
            const SiteParts part = parts[t];
            running[b] = {{production, revenue, storage}};
            production += part.total[ProductionTotal];
            revenue += part.total[RevenueTotal];
            storage += part.total[StorageTotal];
        }
        multiplier[b] = Kinds.boost[t];
    }
    scratch.likeBefore[w] = like;
    packedSum = packedTotal;
    sum[ProductionTotal] = production;
    sum[RevenueTotal] = revenue;
    sum[StorageTotal] = storage;
}

// Whether the chain through `start` (a site of `like` with a like neighbour)
// is a pair: a single like neighbour, whose single like neighbour it is.
template <int FixedWords>
inline bool chainOfTwo(std::int32_t start, const std::uint64_t* like) {
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    const std::uint64_t* linked = flat.linked.data();
    const std::uint64_t* around = linked + static_cast<std::size_t>(start) * words;
    std::int32_t count = 0, other = 0;
    for (std::int32_t x = 0; x < words; ++x) {
        const std::uint64_t bits = around[x] & like[x];
        count += bitCount(bits);
        other = bits != 0 ? x * 64 + __builtin_ctzll(bits) : other;
    }
    if (count != 1) return false;
    const std::uint64_t* next = linked + static_cast<std::size_t>(other) * words;
    std::int32_t back = 0;
    for (std::int32_t x = 0; x < words; ++x) back += bitCount(next[x] & like[x]);
    return back == 1;  // `start` is one of them
}

// The fast evaluation for masks of FixedWords words (0: as many as the map needs).
template <int FixedWords, bool Packed>
Totals fastTotals(const ProbeType* s, ScoredTotals* scored) {
    const std::int32_t n = flat.sites;
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    double* multiplier = scratch.multiplier.data();
    std::uint8_t* bonusStep = scratch.bonusStep.data();
    std::uint64_t* kindSites = scratch.kindSites.data();
    std::uint64_t* likeBefore = scratch.likeBefore.data();
    std::uint64_t* criticalParts = scratch.criticalParts.data();
    std::uint64_t* lending = scratch.lending.data();
    std::uint64_t* boosted = scratch.boosted.data();
    std::uint64_t* longChains = scratch.longChains.data();
    std::uint64_t* measured = scratch.measured.data();
    std::uint64_t* evaluated = scratch.evaluated.data();
    std::uint32_t criticalTotals = 0;
    for (std::size_t k = 0, end = static_cast<std::size_t>(ProbeKinds) * words; k < end; ++k)
        kindSites[k] = 0;

    // The tabled parts of every site; the first word's sites have all their
    // earlier neighbours in the first word.
    std::int64_t sum[3] = {0, 0, 0};
    std::uint64_t packedSum = 0;
    if (FixedWords == 1) {
        addTabledParts<FixedWords, 1, Packed>(s, 0, sum, packedSum);
    } else if (FixedWords == 2) {
        addTabledParts<FixedWords, 1, Packed>(s, 0, sum, packedSum);
        addTabledParts<FixedWords, 2, Packed>(s, 1, sum, packedSum);
    } else {
        for (std::int32_t w = 0; w < words; ++w) addTabledParts<FixedWords, 0, Packed>(s, w, sum, packedSum);
    }
    if (Packed)
        for (int kind = 0; kind < 3; ++kind) sum[kind] = laneOf(packedSum, kind);
    // The sites of the kinds whose yields do not depend on their neighbours,
    // the lending sites, and the sites with a critical tabled part.
    std::uint64_t unchainedWords[FixedWords > 0 ? FixedWords : 1];
    std::uint64_t* unchained = FixedWords > 0 ? unchainedWords : scratch.unchained.data();
    const std::uint64_t* criticalSites = flat.criticalSites.data();
    for (std::int32_t x = 0; x < words; ++x) {
        std::uint64_t bits = 0, lenders = 0, critical = 0;
        for (std::size_t k = x; k < static_cast<std::size_t>(ProbeKinds) * words; k += words)
            critical |= kindSites[k] & criticalSites[k];
        criticalParts[x] = critical;
        for (std::int32_t k = 0; k < Kinds.unchainedCount; ++k)
            bits |= kindSites[static_cast<std::size_t>(Kinds.unchained[k]) * words + x];
        for (std::int32_t k = 0; k < Kinds.lendingCount; ++k)
            lenders |= kindSites[static_cast<std::size_t>(Kinds.lending[k]) * words + x];
        unchained[x] = bits;
        likeBefore[x] &= ~bits;
        lending[x] = lenders;
        boosted[x] = 0;
    }

    // A duplicator lends the product of the boosts of its neighbours' kinds;
    // the sites beside a lending site may have a product other than 1.0.
    const std::uint64_t* duplicators = kindSites + static_cast<std::size_t>(Duplicator) * words;
    forEachSite(duplicators, words, [&](std::int32_t i) {
        const double product = duplicatorMultiplier(i, s);
        multiplier[i] = product;
    });
    forEachSite(lending, words, [&](std::int32_t i) {
        const std::uint64_t* around = flat.touching.data() + static_cast<std::size_t>(i) * words;
        for (std::int32_t x = 0; x < words; ++x) boosted[x] |= around[x];
    });

    // Chains of two or more, walked from a site with a like neighbour before
    // it; those of three or more earn a link bonus above 1.0.
    for (std::int32_t x = 0; x < words; ++x) measured[x] = longChains[x] = 0;
    std::uint64_t chainWords[FixedWords > 0 ? FixedWords : 1], frontierWords[FixedWords > 0 ? FixedWords : 1];
    std::uint64_t* chain = FixedWords > 0 ? chainWords : scratch.chain.data();
    std::uint64_t* frontier = FixedWords > 0 ? frontierWords : scratch.frontier.data();
    forEachSite(likeBefore, words, [&](std::int32_t start) {
        const std::uint64_t* like = kindSites + static_cast<std::size_t>(s[start]) * words;
        if (hasBit(measured, start) || chainOfTwo<FixedWords>(start, like)) return;
        const std::int32_t size = walkChain<FixedWords>(start, like, chain, frontier);
        for (std::int32_t x = 0; x < words; ++x) measured[x] |= chain[x];
        if (size < 3) return;
        const std::uint8_t step = bonusStepOf(size);
        for (std::int32_t x = 0; x < words; ++x) longChains[x] |= chain[x];
        forEachSite(chain, words, [&](std::int32_t site) { bonusStep[site] = step; });
    });

    // The chained sites beside a lender or in a long chain, their tabled parts
    // plain: only their chained yield differs from the table.
    // And by total, those of them whose chained yield counts toward it.
    std::uint64_t chainedCorrectedWords[3 * (FixedWords > 0 ? FixedWords : 1)];
    std::uint64_t* chainedCorrected =
        FixedWords > 0 ? chainedCorrectedWords : scratch.chainedCorrected.data();
    for (std::int32_t x = 0; x < words; ++x) {
        evaluated[x] = ((boosted[x] & ~unchained[x]) | longChains[x]) & ~criticalParts[x];
        for (int kind = 0; kind < 3; ++kind) {
            std::uint64_t ofTotal = 0;
            for (std::int32_t k = 0; k < Kinds.chainedCount[kind]; ++k)
                ofTotal |= kindSites[static_cast<std::size_t>(Kinds.chainedKinds[kind][k]) * words + x];
            chainedCorrected[kind * words + x] = evaluated[x] & ofTotal;
        }
    }
    {
        const double* chainValue = flat.chainValue.data();
        const SiteParts* parts = flat.parts.data();
        std::int64_t changes[3] = {0, 0, 0};
        forEachSite(evaluated, words, [&](std::int32_t i) {
            const ProbeType t = s[i];
            const std::int32_t kind = Kinds.chainedTotal[t];
            const double y = (neighbourProduct(i) * Kinds.chainFactor[t * 4 + bonusStep[i]]) *
                             chainValue[static_cast<std::size_t>(kind) * n + i];
            std::int32_t whole;
            const bool plain = plainYield(y, whole);
            whole = plain ? whole : 0;
            const std::int64_t change =
                std::int64_t{whole} - parts[static_cast<std::size_t>(i) * ProbeKinds + t].total[kind];
            scratch.corrections[kind].bySite[i] = {!plain, change, y};
            criticalTotals |= std::uint32_t{!plain} << kind;
            changes[kind] += change;
        });
        for (int kind = 0; kind < 3; ++kind) sum[kind] += changes[kind];
    }
    // The duplicators and the sites with a critical tabled part: all three
    // yields.
    auto replaceAll = [&](std::int32_t i, const SiteYield& y) {
        const SiteParts& tabled = flat.parts[static_cast<std::size_t>(i) * ProbeKinds + s[i]];
        replaceYield(ProductionTotal, i, y.production, tabled.total[ProductionTotal], sum[ProductionTotal],
                     criticalTotals);
        replaceYield(RevenueTotal, i, y.revenue, tabled.total[RevenueTotal], sum[RevenueTotal],
                     criticalTotals);
        replaceYield(StorageTotal, i, y.storage, tabled.total[StorageTotal], sum[StorageTotal],
                     criticalTotals);
    };
    for (std::int32_t x = 0; x < words; ++x) evaluated[x] = duplicators[x] | criticalParts[x];
    forEachSite(evaluated, words, [&](std::int32_t i) {
        replaceAll(i,
                   s[i] != Duplicator ? yieldOf(i, s)
                   : flat.rowWidth == 0
                       ? duplicatorYield(i, s, neighbourProduct(i))
                       : copiedYields(i, flat.selfRows.data() + static_cast<std::size_t>(i) * flat.rowWidth,
                                      flat.rowWidth, s, neighbourProduct(i)));
    });
    for (int kind = 0; kind < 3; ++kind)
        for (std::int32_t x = 0; x < words; ++x)
            scratch.corrections[kind].sites[x] = evaluated[x] | chainedCorrected[kind * words + x];
    scratch.criticalTotals = criticalTotals;

    Totals totals;
    std::int64_t result[3];
    const std::int64_t start[3] = {totals.production, totals.revenue, totals.storage};
    bool sequential = false;
    for (int kind = 0; kind < 3 && !sequential; ++kind) {
        result[kind] = finishTotal<Packed, FixedWords>(static_cast<TotalKind>(kind), start[kind], sum[kind]);
        sequential = result[kind] < 0;
    }
    if (sequential) {
        if (scored) scored->exact = false;
        totals = sequentialTotals(s);
    } else {
        if (scored) scored->exact = settledTotals(s, start, sum, scored->leaning, scored->margin);
        totals.production = static_cast<std::int32_t>(result[ProductionTotal]);
        totals.revenue = static_cast<std::int32_t>(result[RevenueTotal]);
        totals.storage = static_cast<std::int32_t>(result[StorageTotal]);
    }
    // Back to 0 for the next evaluation.
    forEachSite(longChains, words, [&](std::int32_t i) { bonusStep[i] = 0; });
    return totals;
}

}  // namespace

namespace {

Totals fullTotals(const ProbeType* s, ScoredTotals* scored) {
    if (!flat.bothWays) {
        // A chain then depends on the site its walk starts from: the site
        // operations alone measure it so.
        if (scored) scored->exact = false;
        return computeTotalsReference(Setup(s, s + flat.sites));
    }
    // Maps of up to 128 sites keep their masks in one or two words.
    switch (flat.words) {
        case 1:
            return flat.packed ? fastTotals<1, true>(s, scored) : fastTotals<1, false>(s, scored);
        case 2:
            return flat.packed ? fastTotals<2, true>(s, scored) : fastTotals<2, false>(s, scored);
        default:
            return flat.packed ? fastTotals<0, true>(s, scored) : fastTotals<0, false>(s, scored);
    }
}

ScoredTotals fullScored(const ProbeType* s) {
    ScoredTotals scored;
    scored.totals = fullTotals(s, &scored);
    return scored;
}

}  // namespace

Totals computeTotalsPrepared(const ProbeType* s) {
    return fullTotals(s, nullptr);
}

// ---------------------------------------------------------------------------
// Scoring a child from its parent
// ---------------------------------------------------------------------------

namespace {

// What the scoring of children keeps of their parent, built once per parent
// and shared by all its children: its kind masks, the multiplier of every site
// and the sites whose multiplier is not exactly 1.0 (a product is the product
// of these alone: x * 1.0 is x), and the link bonus steps of the chains asked
// for so far. During one child's scoring the child's multipliers stand in
// `childMultiplier`; they are put back to the parent's afterwards.
struct ParentCache {
    bool valid = false;
    std::vector<ProbeType> setup;  // the parent's probes on the sites
    std::vector<std::uint64_t> kindSites, lending;
    // The sites of mining, research and storage probes, and of the probes
    // that may lend a factor other than 1.0.
    std::vector<std::uint64_t> chained, lenders;
    std::vector<double> multiplier, childMultiplier;  // one entry more, 1.0, for the row padding
    // The chains asked for so far: a site whose entry of `known` is the epoch
    // has its step and the mask of its chain (`chains`, from slot chainOf, or
    // the site alone for chainOf -1).
    std::uint32_t epoch = 0;
    std::vector<std::uint32_t> known;
    std::vector<std::int32_t> step;
    std::vector<std::int32_t> chainOf;
    std::vector<std::uint64_t> chains;
    std::int32_t chainCount = 0;
};

// One child's working state.
struct ChildScratch {
    // The child's chain steps, known in childChains (words, not bytes: a
    // store of a byte may alias anything and would make every pointer reload).
    std::vector<std::int32_t> step;
    std::vector<std::uint64_t> kindSites, lending;  // the child's
    // Sites whose multiplier differs in the child (put back afterwards).
    std::vector<std::int32_t> lenders;
    // Masks: changed sites, sites in a chain through one (before or after),
    // sites beside a changed multiplier, unchanged duplicators whose yields
    // may differ, and the unchanged mining, research and storage sites whose
    // yields may differ.
    std::vector<std::uint64_t> changedSites, parentChains, childChains, moved, copies, staying;
    std::vector<std::uint64_t> chain, frontier;
    // The child's mining, research and storage sites, and the sites whose
    // multiplier may change: changed sites whose probe may lend a factor
    // other than 1.0 before or after, and unchanged duplicators beside a
    // change.
    std::vector<std::uint64_t> chained, mayLend;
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
struct ChildTables {
    std::vector<std::int32_t> fixedProduction, fixedRevenue;
    std::vector<std::int32_t> chainPart;
};

constexpr std::int32_t Unsettled = -1;

// The yield of a mining, research or storage probe of kind `type` on site i
// toward its own total, under `product` and link bonus step `step`.
inline double chainedYield(std::int32_t i, ProbeType type, double product, int step) {
    return (product * Kinds.chainFactor[type * 4 + step]) *
           flat.chainValue[static_cast<std::size_t>(Kinds.chainedTotal[type]) * flat.sites + i];
}

ParentCache parentCache;
ChildScratch child;
ChildTables tables;

inline bool earnsLinkBonus(ProbeType type) {
    return Kinds.chained[type] != 0;
}

// Per kind, as masks of all ones or zero for selecting without a branch:
// whether its probes may lend a factor other than 1.0, whether they earn a
// link bonus, and toward which total their chained yield counts (none for the
// other kinds).
struct ChildKinds {
    std::uint64_t lends[ProbeKinds], chained[ProbeKinds];
    std::int64_t toTotal[3][ProbeKinds];
    ChildKinds() {
        for (ProbeType t = 0; t < ProbeKinds; ++t) {
            lends[t] = -std::uint64_t{t == Duplicator || Kinds.boost[t] != 1.0};
            chained[t] = -std::uint64_t{earnsLinkBonus(t)};
            for (int kind = 0; kind < 3; ++kind)
                toTotal[kind][t] = -std::int64_t{earnsLinkBonus(t) && Kinds.chainedTotal[t] == kind};
        }
    }
};

const ChildKinds ChildKind;

inline void clearBit(std::uint64_t* mask, std::int32_t i) {
    mask[i >> 6] &= ~(std::uint64_t{1} << (i & 63));
}

// What the probe on site n lends its neighbours in `setup`.
inline double localMultiplier(std::int32_t n, const ProbeType* setup) {
    const ProbeType type = setup[n];
    if (type != Duplicator) return Kinds.boost[type];  // a booster's link bonus is 1.0
    return duplicatorMultiplier(n, setup);
}

// True when a neighbour of site i is among `lending`, the sites of one setup
// that lend something other than 1.0 (else its product is 1.0).
template <int FixedWords>
inline bool lentTo(std::int32_t i, const std::uint64_t* lending) {
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    const std::uint64_t* around = flat.touching.data() + static_cast<std::size_t>(i) * words;
    std::uint64_t lenders = 0;
    for (std::int32_t x = 0; x < words; ++x) lenders |= around[x] & lending[x];
    return lenders != 0;
}

template <int Width>
inline double productOfRow(std::int32_t i, const double* multiplier) {
    const std::int32_t* row = flat.rows.data() + static_cast<std::size_t>(i) * Width;
    double product = 1.0;
    for (std::int32_t k = 0; k < Width; ++k) product *= multiplier[row[k]];
    return product;
}

// Neighbour product of site i from the multipliers of one setup, over a row
// of the map's width unrolled.
inline double rowProduct(std::int32_t i, const double* multiplier) {
    switch (flat.rowWidth) {
        case 1: return productOfRow<1>(i, multiplier);
        case 2: return productOfRow<2>(i, multiplier);
        case 3: return productOfRow<3>(i, multiplier);
        case 4: return productOfRow<4>(i, multiplier);
        case 5: return productOfRow<5>(i, multiplier);
        case 6: return productOfRow<6>(i, multiplier);
        case 7: return productOfRow<7>(i, multiplier);
        case 8: return productOfRow<8>(i, multiplier);
        default: break;
    }
    double product = 1.0;
    for (std::int32_t e = flat.first[i], end = flat.first[i + 1]; e < end; ++e)
        product *= multiplier[flat.adjacent[e]];
    return product;
}
static_assert(MaxRowWidth == 8, "rowProduct unrolls rows of up to 8");

// Neighbour product of site i from the multipliers of one setup and its sites
// that lend something other than 1.0.
template <int FixedWords>
inline double cachedProduct(std::int32_t i, const double* multiplier, const std::uint64_t* lending) {
    return lentTo<FixedWords>(i, lending) ? rowProduct(i, multiplier) : 1.0;
}

// The chain through `site` among the sites of `like`, into `chain`; returns
// its size (every member leaves the frontier once).
template <int FixedWords>
std::int32_t walkChain(std::int32_t site, const std::uint64_t* like, std::uint64_t* chain) {
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    const std::uint64_t* linked = flat.linked.data();
    std::uint64_t* frontier = child.frontier.data();
    for (std::int32_t x = 0; x < words; ++x) chain[x] = frontier[x] = 0;
    setBit(chain, site);
    setBit(frontier, site);
    std::int32_t size = 0;
    for (;;) {
        std::int32_t x = 0;
        while (x < words && frontier[x] == 0) ++x;
        if (x == words) return size;
        const std::int32_t v = x * 64 + __builtin_ctzll(frontier[x]);
        frontier[x] &= frontier[x] - 1;
        ++size;
        const std::uint64_t* next = linked + static_cast<std::size_t>(v) * words;
        for (std::int32_t y = 0; y < words; ++y) {
            const std::uint64_t added = next[y] & like[y] & ~chain[y];
            chain[y] |= added;
            frontier[y] |= added;
        }
    }
}

// True when `site` has no neighbour among the sites of `like` (its chain is
// the site alone).
template <int FixedWords>
inline bool alone(std::int32_t site, const std::uint64_t* like) {
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    const std::uint64_t* around = flat.linked.data() + static_cast<std::size_t>(site) * words;
    std::uint64_t likeNeighbours = 0;
    for (std::int32_t x = 0; x < words; ++x) likeNeighbours |= around[x] & like[x];
    return likeNeighbours == 0;
}

// Records the chain through `site` in the parent, a site with a like
// neighbour there: its members' step and the slot of its mask.
template <int FixedWords>
__attribute__((noinline)) void walkParentChain(std::int32_t site, const std::uint64_t* like) {
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    ParentCache& cache = parentCache;
    const std::int32_t slot = cache.chainCount++;
    std::uint64_t* chain = cache.chains.data() + static_cast<std::size_t>(slot) * words;
    const std::int32_t step = bonusStepOf(walkChain<FixedWords>(site, like, chain));
    forEachSite(chain, words, [&](std::int32_t member) {
        cache.known[member] = cache.epoch;
        cache.step[member] = step;
        cache.chainOf[member] = slot;
    });
}

// Adds the chain through `site` in the parent to `mask`; returns its link
// bonus step.
template <int FixedWords>
inline std::int32_t addParentChain(std::int32_t site, std::uint64_t* mask) {
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    ParentCache& cache = parentCache;
    if (cache.known[site] != cache.epoch) {
        const std::uint64_t* like = cache.kindSites.data() + static_cast<std::size_t>(cache.setup[site]) * words;
        if (alone<FixedWords>(site, like)) {
            cache.known[site] = cache.epoch;
            cache.step[site] = 0;
            cache.chainOf[site] = -1;
            setBit(mask, site);
            return 0;
        }
        walkParentChain<FixedWords>(site, like);
    }
    const std::int32_t slot = cache.chainOf[site];
    if (slot < 0) {
        setBit(mask, site);
    } else {
        const std::uint64_t* chain = cache.chains.data() + static_cast<std::size_t>(slot) * words;
        for (std::int32_t x = 0; x < words; ++x) mask[x] |= chain[x];
    }
    return cache.step[site];
}

template <int FixedWords>
inline std::int32_t parentStep(std::int32_t site) {
    if (parentCache.known[site] == parentCache.epoch) return parentCache.step[site];
    std::uint64_t chain[FixedWords > 0 ? FixedWords : 1];
    return addParentChain<FixedWords>(site, FixedWords > 0 ? chain : child.chain.data());
}

// Walks the chain through `site` in the child, recording its members' step
// and adding them to child.childChains.
template <int FixedWords>
void walkChildChain(std::int32_t site, const ProbeType* offspring) {
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    std::uint64_t* chain = child.chain.data();
    const std::uint64_t* like = child.kindSites.data() + static_cast<std::size_t>(offspring[site]) * words;
    if (alone<FixedWords>(site, like)) {
        setBit(child.childChains.data(), site);
        child.step[site] = 0;
        return;
    }
    const std::int32_t step = bonusStepOf(walkChain<FixedWords>(site, like, chain));
    for (std::int32_t x = 0; x < words; ++x) child.childChains[x] |= chain[x];
    forEachSite(chain, words, [&](std::int32_t member) { child.step[member] = step; });
}

// Makes the cache hold `parent` (its first flat.sites entries).
template <int FixedWords>
void holdParent(const ProbeType* parent) {
    const std::int32_t n = flat.sites;
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    ParentCache& cache = parentCache;
    if (cache.valid &&
        std::memcmp(cache.setup.data(), parent, static_cast<std::size_t>(n) * sizeof(ProbeType)) == 0)
        return;
    std::copy(parent, parent + n, cache.setup.begin());
    std::fill(cache.kindSites.begin(), cache.kindSites.end(), 0);
    std::uint64_t* kinds = cache.kindSites.data();
    for (std::int32_t w = 0; w < words; ++w) {
        std::uint64_t* word = kinds + w;
        const ProbeType* from = parent + w * 64;
        const std::int32_t count = std::min(n - w * 64, 64);
        for (std::int32_t b = 0; b < count; ++b) word[static_cast<std::size_t>(from[b]) * words] |= std::uint64_t{1} << b;
    }
    // Every multiplier is 1.0 but those of the lending sites: the last
    // parent's are put back, this one's set.
    double* multiplier = cache.multiplier.data();
    double* childMultiplier = cache.childMultiplier.data();
    std::uint64_t* lending = cache.lending.data();
    forEachSite(lending, words, [&](std::int32_t i) { multiplier[i] = childMultiplier[i] = 1.0; });
    std::uint64_t* chained = cache.chained.data();
    for (std::int32_t x = 0; x < words; ++x) {
        std::uint64_t lenders = 0, chainedSites = 0;
        for (std::int32_t k = 0; k < Kinds.lendingCount; ++k)
            lenders |= kinds[static_cast<std::size_t>(Kinds.lending[k]) * words + x];
        for (int kind = 0; kind < 3; ++kind)
            for (std::int32_t k = 0; k < Kinds.chainedCount[kind]; ++k)
                chainedSites |= kinds[static_cast<std::size_t>(Kinds.chainedKinds[kind][k]) * words + x];
        lending[x] = cache.lenders[x] = lenders;
        chained[x] = chainedSites;
    }
    forEachSite(lending, words, [&](std::int32_t i) {
        const double m = localMultiplier(i, parent);
        multiplier[i] = childMultiplier[i] = m;
        if (m == 1.0) clearBit(lending, i);  // a duplicator with no booster beside it
    });
    if (++cache.epoch == 0) {
        std::fill(cache.known.begin(), cache.known.end(), 0);
        cache.epoch = 1;
    }
    cache.chainCount = 0;
    cache.valid = true;
}

}  // namespace

void prepareChildScoring(const Setup& probes) {
    const std::int32_t n = flat.sites;
    const std::size_t words = static_cast<std::size_t>(flat.words);
    bounds.usable = false;
    parentCache.valid = false;
    parentCache.setup.assign(n, 0);
    parentCache.kindSites.assign(static_cast<std::size_t>(ProbeKinds) * words, 0);
    parentCache.lending.assign(words, 0);
    parentCache.chained.assign(words, 0);
    parentCache.lenders.assign(words, 0);
    parentCache.multiplier.assign(n + 1, 1.0);
    parentCache.childMultiplier.assign(n + 1, 1.0);
    parentCache.epoch = 0;
    parentCache.known.assign(n, 0);
    parentCache.step.assign(n, 0);
    parentCache.chainOf.assign(n, 0);
    parentCache.chains.assign(static_cast<std::size_t>(n) * words, 0);
    parentCache.chainCount = 0;
    child.step.assign(n, 0);
    child.kindSites.assign(static_cast<std::size_t>(ProbeKinds) * words, 0);
    child.lending.assign(words, 0);
    child.lenders.clear();
    child.lenders.reserve(n);
    for (std::vector<std::uint64_t>* mask :
         {&child.changedSites, &child.parentChains, &child.childChains, &child.moved, &child.copies,
          &child.staying, &child.chain, &child.frontier, &child.chained, &child.mayLend})
        mask->assign(words, 0);
    tables.fixedProduction.assign(static_cast<std::size_t>(n) * ProbeKinds, 0);
    tables.fixedRevenue.assign(static_cast<std::size_t>(n) * ProbeKinds, 0);
    tables.chainPart.assign(static_cast<std::size_t>(n) * ProbeKinds * 4, 0);
    auto part = [](double yield) {
        std::int32_t whole;
        return plainYield(yield, whole) ? whole : Unsettled;
    };
    for (std::int32_t i = 0; i < n; ++i)
        for (ProbeType t = 0; t < ProbeKinds; ++t) {
            const std::size_t row = static_cast<std::size_t>(i) * ProbeKinds + t;
            const Family family = Kinds.family[t];
            if (family != MiningFamily && family != DuplicatorFamily)
                tables.fixedProduction[row] = part(Kinds.production[t] * flat.productionValue[i]);
            if (family != ResearchFamily && family != DuplicatorFamily)
                tables.fixedRevenue[row] = part(Kinds.revenue[t] * flat.revenueBase[i]);
            for (int step = 0; step < 4; ++step)
                tables.chainPart[row * 4 + step] =
                    Kinds.chained[t] ? part(chainedYield(i, t, 1.0, step)) : Kinds.duplicator[t] ? Unsettled : 0;
        }
    if (n == 0 || !flat.bothWays) return;

    // The kinds that can stand on a site, and how many duplicators.
    std::uint32_t present = 0;
    std::size_t duplicators = 0;
    for (ProbeType t : probes) {
        if (t < 0 || t >= ProbeKinds) return;
        if (t == Duplicator)
            ++duplicators;
        else
            present |= 1u << t;
    }
    // A mining, research or storage probe earns at least its yield with a link
    // bonus and a neighbour product of 1.0 while no factor lent is below 1.0.
    double leastBoost = 1.0;
    for (int t = 0; t < ProbeKinds; ++t) leastBoost = std::min(leastBoost, Kinds.boost[t]);
    const bool lentAtLeastOne = leastBoost >= 1.0;
    auto leastWhole = [](double yield) {
        return yield >= 1.0 && yield < WholeLimit ? static_cast<std::int32_t>(yield) : 0;
    };
    const std::int64_t start[3] = {Totals{}.production, Totals{}.revenue, Totals{}.storage};
    for (int kind = 0; kind < 3; ++kind) {
        std::vector<std::int32_t>& least = bounds.least[kind];
        least.assign(static_cast<std::size_t>(n) * ProbeKinds, 0);
        for (std::int32_t i = 0; i < n; ++i)
            for (ProbeType t = 0; t < ProbeKinds; ++t) {
                const Family family = Kinds.family[t];
                double yield = 0.0;
                if (family == DuplicatorFamily) {
                    yield = 0.0;
                } else if (kind == ProductionTotal) {
                    yield = Kinds.production[t] * flat.productionValue[i];
                    if (family == MiningFamily && !lentAtLeastOne) yield = 0.0;
                } else if (kind == RevenueTotal) {
                    yield = Kinds.revenue[t] *
                            (family == ResearchFamily ? flat.researchBase[i] : flat.revenueBase[i]);
                    if (family == ResearchFamily && !lentAtLeastOne) yield = 0.0;
                } else if (family == StorageFamily && lentAtLeastOne) {
                    yield = StorageAmount;
                }
                least[i * ProbeKinds + t] = leastWhole(yield);
            }
        std::vector<std::int64_t>& lower = bounds.lowerTotal[kind];
        lower.assign(n, 0);
        bounds.upperTotal[kind].assign(n, ExactLimit);
        bounds.upperTotal[kind][0] = start[kind];
        // The least that site i adds with any present kind but D on it; a
        // duplicator may add nothing, so the largest of these are left out, as
        // many as there are duplicators.
        std::priority_queue<std::int64_t, std::vector<std::int64_t>, std::greater<std::int64_t>> largest;
        std::int64_t sum = 0, leftOut = 0;
        for (std::int32_t i = 0; i < n; ++i) {
            lower[i] = start[kind] + sum - leftOut;
            std::int64_t leastHere = -1;
            for (int t = 0; t < ProbeKinds; ++t) {
                if (!(present >> t & 1u)) continue;
                const std::int64_t whole = least[i * ProbeKinds + t];
                leastHere = leastHere < 0 ? whole : std::min(leastHere, whole);
            }
            if (leastHere < 0) leastHere = 0;
            sum += leastHere;
            if (duplicators > 0) {
                if (largest.size() < duplicators) {
                    largest.push(leastHere);
                    leftOut += leastHere;
                } else if (leastHere > largest.top()) {
                    leftOut += leastHere - largest.top();
                    largest.pop();
                    largest.push(leastHere);
                }
            }
        }
    }
    bounds.usable = true;
    // Critical yields that every setup settles alike take their part.
    auto settle = [](int kind, std::int32_t site, double yield, std::int32_t& entry) {
        std::int64_t part;
        if (entry == Unsettled && settledPart(kind, site, yield, part)) entry = static_cast<std::int32_t>(part);
    };
    for (std::int32_t i = 0; i < n; ++i)
        for (ProbeType t = 0; t < ProbeKinds; ++t) {
            const std::size_t row = static_cast<std::size_t>(i) * ProbeKinds + t;
            settle(ProductionTotal, i, Kinds.production[t] * flat.productionValue[i], tables.fixedProduction[row]);
            settle(RevenueTotal, i, Kinds.revenue[t] * flat.revenueBase[i], tables.fixedRevenue[row]);
            if (Kinds.chained[t])
                for (int step = 0; step < 4; ++step)
                    settle(Kinds.chainedTotal[t], i, chainedYield(i, t, 1.0, step), tables.chainPart[row * 4 + step]);
        }
}

ScoredTotals computeTotalsFlagged(const ProbeType* setup) {
    return fullScored(setup);
}

namespace {

// The yields of the affected sites before and after, and the totals moved by
// their difference; the parent is held in the cache. False when a yield is
// not settled, so that the child takes the full evaluation.
template <int FixedWords>
bool moveTotals(const ProbeType* parent, const ProbeType* offspring, const std::int32_t* changed,
                std::size_t count, std::int64_t* delta, ScoredTotals& result) {
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    ParentCache& cache = parentCache;
    const std::size_t kindWords = static_cast<std::size_t>(ProbeKinds) * words;
    std::uint64_t* changedSites = child.changedSites.data();
    std::uint64_t* parentChains = child.parentChains.data();
    std::uint64_t* childChains = child.childChains.data();
    std::uint64_t* moved = child.moved.data();
    std::uint64_t* copies = child.copies.data();
    std::uint64_t* staying = child.staying.data();
    for (std::int32_t x = 0; x < words; ++x)
        changedSites[x] = parentChains[x] = childChains[x] = moved[x] = copies[x] = 0;

    // One pass over the changed sites: their mask; the child's kind masks,
    // its mining, research and storage sites and the changed sites whose
    // multiplier may change (the probe before or after may lend); the sites
    // beside a change.
    std::uint64_t* kinds = child.kindSites.data();
    std::memcpy(kinds, cache.kindSites.data(), kindWords * sizeof(std::uint64_t));
    std::uint64_t* childChained = child.chained.data();
    std::uint64_t* mayLend = child.mayLend.data();
    const std::uint64_t* touching = flat.touching.data();
    for (std::int32_t x = 0; x < words; ++x) {
        childChained[x] = cache.chained[x];
        mayLend[x] = 0;
    }
    for (std::size_t k = 0; k < count; ++k) {
        const std::int32_t c = changed[k];
        const ProbeType now = offspring[c];
        const std::int32_t w = c >> 6;
        const std::uint64_t bit = std::uint64_t{1} << (c & 63);
        changedSites[w] |= bit;
        clearBit(kinds + static_cast<std::size_t>(parent[c]) * words, c);
        setBit(kinds + static_cast<std::size_t>(now) * words, c);
        childChained[w] = (childChained[w] & ~bit) | (ChildKind.chained[now] & bit);
        mayLend[w] |= (cache.lenders[w] | ChildKind.lends[now]) & bit;
        const std::uint64_t* around = touching + static_cast<std::size_t>(c) * words;
        for (std::int32_t x = 0; x < words; ++x) copies[x] |= around[x];
    }
    // The parent's and the child's chains through the changed sites.
    for (std::int32_t w = 0; w < words; ++w)
        for (std::uint64_t bits = changedSites[w] & cache.chained[w]; bits != 0; bits &= bits - 1) {
            const std::int32_t c = w * 64 + __builtin_ctzll(bits);
            if (!hasBit(parentChains, c)) addParentChain<FixedWords>(c, parentChains);
        }
    for (std::int32_t w = 0; w < words; ++w)
        for (std::uint64_t bits = changedSites[w] & childChained[w]; bits != 0; bits &= bits - 1) {
            const std::int32_t c = w * 64 + __builtin_ctzll(bits);
            if (!hasBit(childChains, c)) walkChildChain<FixedWords>(c, offspring);
        }
    // Multipliers that change: of the changed sites and of the unchanged
    // duplicators beside them, whose copies change too.
    std::uint64_t* lending = child.lending.data();
    const std::uint64_t* duplicators = kinds + static_cast<std::size_t>(Duplicator) * words;
    for (std::int32_t x = 0; x < words; ++x) {
        lending[x] = cache.lending[x];
        copies[x] &= duplicators[x] & ~changedSites[x];
        mayLend[x] |= copies[x];
    }
    child.lenders.clear();
    auto lend = [&](std::int32_t site) {
        const double m = localMultiplier(site, offspring);
        if (m == cache.multiplier[site]) return;
        child.lenders.push_back(site);
        cache.childMultiplier[site] = m;
        if (m != 1.0)
            setBit(lending, site);
        else
            clearBit(lending, site);
        const std::uint64_t* around = touching + static_cast<std::size_t>(site) * words;
        for (std::int32_t x = 0; x < words; ++x) moved[x] |= around[x];
    };
    forEachSite(mayLend, words, lend);
    // Unchanged sites whose yields may differ: mining, research and storage
    // probes in a chain through a changed site or beside a changed multiplier,
    // and duplicators beside either.
    std::uint64_t* chained = staying;
    std::uint64_t* copying = copies;
    for (std::int32_t x = 0; x < words; ++x) {
        const std::uint64_t others = kinds[static_cast<std::size_t>(Basic) * words + x] |
                                     kinds[static_cast<std::size_t>(Booster1) * words + x] |
                                     kinds[static_cast<std::size_t>(Booster2) * words + x] | duplicators[x];
        chained[x] = (parentChains[x] | childChains[x] | moved[x]) & ~changedSites[x] & ~others;
        copying[x] = (copies[x] | (moved[x] & duplicators[x])) & ~changedSites[x];
    }

    const double* parentMultiplier = cache.multiplier.data();
    const double* childMultiplier = cache.childMultiplier.data();
    const std::uint64_t* parentLending = cache.lending.data();
    auto parentProductOf = [&](std::int32_t y) {
        return cachedProduct<FixedWords>(y, parentMultiplier, parentLending);
    };
    auto childProductOf = [&](std::int32_t y) {
        return cachedProduct<FixedWords>(y, childMultiplier, lending);
    };
    // The child's step of a chained site.
    auto stepAfter = [&](std::int32_t y) {
        if (hasBit(childChains, y)) return child.step[y];
        if (hasBit(parentChains, y)) {
            // Its chain lost a changed member: the rest is walked anew.
            walkChildChain<FixedWords>(y, offspring);
            return child.step[y];
        }
        return parentStep<FixedWords>(y);  // a chain that no change touches
    };
    std::int32_t ignoredSite = -1, ignoredMargin = 0;
    // Contribution of `yield` to total `kind` at site y: in the parent, or in
    // the child, where what settles it is recorded.
    auto partBefore = [&](int kind, std::int32_t y, double yield, std::int64_t& part) {
        std::int32_t whole;
        if (plainYield(yield, whole)) {
            part = whole;
            return true;
        }
        return settledIn(kind, y, yield, parent, part, ignoredSite, ignoredMargin);
    };
    auto partAfter = [&](int kind, std::int32_t y, double yield, std::int64_t& part) {
        std::int32_t whole;
        if (plainYield(yield, whole)) {
            part = whole;
            return true;
        }
        return settledIn(kind, y, yield, offspring, part, result.leaning[kind], result.margin[kind]);
    };

    // The parts of the three yields of site y holding `type` under `product`
    // and `step` (which only mining, research and storage probes use), formed
    // without a branch on the kind, from the tables where the product is 1.0;
    // false when one is not plain nor settled in every setup (and for D).
    const std::int32_t n = flat.sites;
    const double* chainValue = flat.chainValue.data();
    const std::int32_t* chainPart = tables.chainPart.data();
    // The part of the chained yield of site y holding `type` toward its own
    // total (Unsettled where that takes the yield itself).
    auto chainedPart = [&](std::int32_t y, ProbeType type, bool lent, double product,
                           std::int32_t step) -> std::int64_t {
        const std::size_t row = static_cast<std::size_t>(y) * ProbeKinds + type;
        if (!lent) return chainPart[row * 4 + step];
        const double yield = (product * Kinds.chainFactor[type * 4 + step]) * chainValue[Kinds.chainedTotal[type] * n + y];
        std::int32_t whole;
        return plainYield(yield, whole) ? whole : Unsettled;
    };
    // The parts stay in registers: a vector load of parts stored one by one
    // would wait for the stores.
    struct Parts {
        std::int64_t production, revenue, storage;
    };
    // `product` is set to the product: 1.0 where no neighbour lends.
    auto plainParts = [&](std::int32_t y, ProbeType type, bool lent, const double* multiplier, std::int32_t step,
                          Parts& parts, double& product) {
        const std::size_t row = static_cast<std::size_t>(y) * ProbeKinds + type;
        const std::int32_t production = tables.fixedProduction[row], revenue = tables.fixedRevenue[row];
        const int own = Kinds.chainedTotal[type];
        std::int64_t bonus;
        if (!lent) {
            product = 1.0;
            bonus = chainPart[row * 4 + step];
        } else {
            product = rowProduct(y, multiplier);
            const double yield = (product * Kinds.chainFactor[type * 4 + step]) * chainValue[own * n + y];
            std::int32_t whole;
            const std::int64_t computed = plainYield(yield, whole) ? whole : Unsettled;
            bonus = ChildKind.chained[type] != 0 ? computed : chainPart[row * 4];
        }
        // Unsettled is -1, every part else at least 0.
        const bool settled = (production | revenue | bonus) != Unsettled;
        parts.production = production + (bonus & ChildKind.toTotal[ProductionTotal][type]);
        parts.revenue = revenue + (bonus & ChildKind.toTotal[RevenueTotal][type]);
        parts.storage = bonus & ChildKind.toTotal[StorageTotal][type];
        return settled;
    };
    // The same from the yields themselves, each settled.
    auto settledParts = [&](std::int32_t y, const ProbeType* setup, double product, std::int32_t step,
                            Parts& parts, auto partOf) {
        const SiteYield yields = setup[y] == Duplicator ? paddedDuplicatorYield(y, setup, product)
                                                        : siteYieldWith(
                                                              y, setup, [&] { return product; },
                                                              [&] { return BonusOfStep[step]; });
        return partOf(ProductionTotal, y, yields.production, parts.production) &&
               partOf(RevenueTotal, y, yields.revenue, parts.revenue) &&
               partOf(StorageTotal, y, yields.storage, parts.storage);
    };
    // The changed sites: another probe, all three yields before and after.
    // The steps of their chains are known: every chain through a changed
    // site was walked above (a kind without chains reads a step it ignores).
    std::int64_t production = 0, revenue = 0, storage = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::int32_t y = changed[k];
        const std::int32_t stepBefore = cache.step[y], stepNow = child.step[y];
        Parts before, after;
        double productBefore, productAfter;
        if (!plainParts(y, parent[y], lentTo<FixedWords>(y, parentLending), parentMultiplier, stepBefore, before,
                        productBefore) &&
            !settledParts(y, parent, productBefore, stepBefore, before, partBefore))
            return false;
        if (!plainParts(y, offspring[y], lentTo<FixedWords>(y, lending), childMultiplier, stepNow, after,
                        productAfter) &&
            !settledParts(y, offspring, productAfter, stepNow, after, partAfter))
            return false;
        production += after.production - before.production;
        revenue += after.revenue - before.revenue;
        storage += after.storage - before.storage;
    }
    // The totals move in a local array, which nothing else may alias.
    std::int64_t moves[3] = {production, revenue, storage};
    // Mining, research and storage probes that stay: their own total moves
    // with their product and their chain's step.
    for (std::int32_t w = 0; w < words; ++w)
        for (std::uint64_t bits = chained[w]; bits != 0; bits &= bits - 1) {
            const std::int32_t y = w * 64 + __builtin_ctzll(bits);
            const std::int32_t stepBefore = parentStep<FixedWords>(y);
            const std::int32_t stepNow = stepAfter(y);
            // Beside no changed multiplier its product stays: with its step,
            // so does its yield.
            const bool productMoves = hasBit(moved, y);
            if (!productMoves && stepBefore == stepNow) continue;
            const ProbeType type = offspring[y];
            const int kind = Kinds.chainedTotal[type];
            const bool lentBefore = lentTo<FixedWords>(y, parentLending);
            const bool lentNow = productMoves ? lentTo<FixedWords>(y, lending) : lentBefore;
            const double productBefore = lentBefore ? rowProduct(y, parentMultiplier) : 1.0;
            const double productNow =
                !productMoves ? productBefore : lentNow ? rowProduct(y, childMultiplier) : 1.0;
            const std::int64_t partWas = chainedPart(y, type, lentBefore, productBefore, stepBefore);
            const std::int64_t partNow = chainedPart(y, type, lentNow, productNow, stepNow);
            if ((partWas | partNow) != Unsettled) {
                moves[kind] += partNow - partWas;
                continue;
            }
            const double value = chainValue[kind * n + y];
            const double yieldBefore = (productBefore * Kinds.chainFactor[type * 4 + stepBefore]) * value;
            const double yieldNow = (productNow * Kinds.chainFactor[type * 4 + stepNow]) * value;
            if (yieldBefore == yieldNow) continue;
            std::int64_t was, part;
            if (!partBefore(kind, y, yieldBefore, was) || !partAfter(kind, y, yieldNow, part)) return false;
            moves[kind] += part - was;
        }
    // Duplicators that stay: their copies or their product may change.
    for (std::int32_t w = 0; w < words; ++w)
        for (std::uint64_t bits = copying[w]; bits != 0; bits &= bits - 1) {
            const std::int32_t y = w * 64 + __builtin_ctzll(bits);
            const double before = parentProductOf(y);
            const SiteYield was = paddedDuplicatorYield(y, parent, before);
            const SiteYield now =
                paddedDuplicatorYield(y, offspring, hasBit(moved, y) ? childProductOf(y) : before);
            const double yieldsBefore[3] = {was.production, was.revenue, was.storage};
            const double yieldsNow[3] = {now.production, now.revenue, now.storage};
            for (int kind = 0; kind < 3; ++kind) {
                if (yieldsBefore[kind] == yieldsNow[kind]) continue;
                std::int64_t partWas, partNow;
                if (!partBefore(kind, y, yieldsBefore[kind], partWas) ||
                    !partAfter(kind, y, yieldsNow[kind], partNow))
                    return false;
                moves[kind] += partNow - partWas;
            }
        }
    for (int kind = 0; kind < 3; ++kind) delta[kind] = moves[kind];
    return true;
}

template <int FixedWords>
bool moveTotalsFrom(const ProbeType* parent, const ProbeType* offspring, const std::int32_t* changed,
                    std::size_t count, std::int64_t* delta, ScoredTotals& result) {
    holdParent<FixedWords>(parent);
    const bool settled = moveTotals<FixedWords>(parent, offspring, changed, count, delta, result);
    // The cache holds the parent's multipliers again.
    for (const std::int32_t m : child.lenders) parentCache.childMultiplier[m] = parentCache.multiplier[m];
    return settled;
}

}  // namespace

ScoredTotals computeChildTotals(const ProbeType* parent, const ScoredTotals& parentTotals,
                                const ProbeType* offspring, const std::int32_t* changed, std::size_t count) {
    if (!parentTotals.exact || !bounds.usable) return fullScored(offspring);
    // A critical yield that leans on the probes before it stays settled while
    // the changes before it lower what they are sure to add by no more than
    // the margin.
    ScoredTotals result;
    for (int kind = 0; kind < 3; ++kind) {
        const std::int32_t leaning = parentTotals.leaning[kind];
        result.leaning[kind] = leaning;
        result.margin[kind] = static_cast<std::int32_t>(ExactLimit);
        if (leaning < 0) continue;
        const std::int32_t* least = bounds.least[kind].data();
        std::int64_t fall = 0;
        for (std::size_t k = 0; k < count; ++k) {
            const std::int32_t c = changed[k];
            if (c < leaning)
                fall += std::max(0, least[c * ProbeKinds + parent[c]] - least[c * ProbeKinds + offspring[c]]);
        }
        if (fall > parentTotals.margin[kind]) return fullScored(offspring);
        result.margin[kind] = static_cast<std::int32_t>(parentTotals.margin[kind] - fall);
    }
    std::int64_t delta[3] = {0, 0, 0};
    bool settled;
    switch (flat.words) {
        case 1:
            settled = moveTotalsFrom<1>(parent, offspring, changed, count, delta, result);
            break;
        case 2:
            settled = moveTotalsFrom<2>(parent, offspring, changed, count, delta, result);
            break;
        default:
            settled = moveTotalsFrom<0>(parent, offspring, changed, count, delta, result);
            break;
    }
    if (!settled) return fullScored(offspring);
    const std::int64_t totals[3] = {parentTotals.totals.production + delta[ProductionTotal],
                                    parentTotals.totals.revenue + delta[RevenueTotal],
                                    parentTotals.totals.storage + delta[StorageTotal]};
    for (std::int64_t total : totals)
        if (total > ExactLimit) return fullScored(offspring);
    result.exact = true;
    result.totals.production = static_cast<std::int32_t>(totals[ProductionTotal]);
    result.totals.revenue = static_cast<std::int32_t>(totals[RevenueTotal]);
    result.totals.storage = static_cast<std::int32_t>(totals[StorageTotal]);
    return result;
}
