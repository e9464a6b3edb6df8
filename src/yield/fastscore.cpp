// Fast evaluation of whole setups: a flat copy of the site map (neighbours in
// one array and in rows of equal width, neighbour sets as bit masks, grade
// values as doubles, the yields that depend on a site's own probe alone tabled
// by site and kind), the sites of each kind as a bit mask, all chains of a
// setup measured in one pass over those masks, the multiplier of every site
// computed once, and no allocation once the scratch has grown to the map.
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
// take the double step of the site operations, at their place in site order;
// a total that turns negative sends the setup through the double steps alone.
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
// A tabled whole part that stands for a critical yield. Tabled parts are or-ed
// together, so a negative result says that some tabled yield was critical.
constexpr std::int32_t Critical = -1;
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
    KindTables() {
        for (int t = 0; t < ProbeKinds; ++t) {
            family[t] = familyOf(t);
            mining[t] = family[t] == MiningFamily;
            research[t] = family[t] == ResearchFamily;
            storage[t] = family[t] == StorageFamily;
            duplicator[t] = family[t] == DuplicatorFamily;
            production[t] = ProbeCatalogue[t].productionFactor;
            revenue[t] = ProbeCatalogue[t].revenueFactor;
            boost[t] = ProbeCatalogue[t].boostFactor;
        }
    }
};

const KindTables Kinds;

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
    // Whole parts of the yields that the probe on a site earns whatever its
    // neighbours hold, ProbeKinds entries per site: the production of every
    // kind but mining and D, the revenue of every kind but research and D
    // (0 for those), or Critical.
    std::vector<std::int32_t> fixedProduction;
    std::vector<std::int32_t> fixedRevenue;
    // Whole parts of the production of mining kinds, the revenue of research
    // kinds and the storage of S on each site when every neighbour lends 1.0,
    // for the four link bonuses (ProbeKinds x 4 entries per site), or Critical.
    std::vector<std::int32_t> chainedYield;
};

enum TotalKind { ProductionTotal, RevenueTotal, StorageTotal };

struct CriticalYield {
    std::int32_t site;
    double yield;
};

// Critical yields of one total; room for one per site and one more.
struct CriticalList {
    std::vector<CriticalYield> entries;
    std::int32_t count = 0;
    void add(std::int32_t site, double yield) { entries[count++] = {site, yield}; }
};

// Scratch of one evaluation, sized to the map.
struct Scratch {
    std::vector<double> multiplier;       // what the probe on each site lends its neighbours, then 1.0
    std::vector<double> linkBonus;        // set for mining, research and storage sites
    std::vector<std::uint8_t> bonusStep;  // the same as 0 .. 3 for 1.0, 1.3, 1.5, 1.8
    // Bit masks of `words` words: the sites holding each kind, the sites whose
    // chain is measured, and a chain being walked and its unexplored sites.
    std::vector<std::uint64_t> kindSites;  // ProbeKinds masks
    std::vector<std::uint64_t> measured, chain, frontier;
    std::vector<std::uint64_t> lending;  // sites that may lend a factor other than 1.0
    // Per total: the whole part of every site's plain yield and the critical
    // yields (a total with critical yields reads the parts of the others).
    std::vector<std::int32_t> whole[3];
    CriticalList critical[3];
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

// True when `yield` is plain; `whole` is then its whole part.
inline bool plainYield(double yield, std::int32_t& whole) {
    const bool inRange = yield >= 0.0 && yield < WholeLimit;
    const double value = inRange ? yield : 0.0;
    whole = static_cast<std::int32_t>(value);
    return inRange && value - static_cast<double>(whole) <= MaxFraction;
}

// Whole part of the yield of `site` toward total `kind`, recorded; a critical
// yield is kept for its double step and counts 0 here.
inline std::int32_t takeYield(TotalKind kind, std::int32_t site, double yield) {
    std::int32_t whole;
    const bool plain = plainYield(yield, whole);
    // Written always, kept only when critical: critical yields are common
    // enough (a mining probe beside a booster) to make a branch miss often.
    CriticalList& list = scratch.critical[kind];
    list.entries[list.count] = {site, yield};
    list.count += !plain;
    whole = plain ? whole : 0;
    scratch.whole[kind][site] = whole;
    return whole;
}

constexpr double BonusOfStep[4] = {1.0, 1.3, 1.5, 1.8};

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

// True when no neighbour of site i lends a factor other than 1.0, so that its
// neighbour product is exactly 1.0.
template <int FixedWords>
inline bool unboosted(std::int32_t i) {
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    const std::uint64_t* around = flat.touching.data() + static_cast<std::size_t>(i) * words;
    std::uint64_t lenders = 0;
    for (std::int32_t x = 0; x < words; ++x) lenders |= around[x] & scratch.lending[x];
    return lenders == 0;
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

// Calls visit(site) for every site in `mask`, in ascending order.
template <class Visit>
inline void forEachSite(const std::uint64_t* mask, std::int32_t words, Visit visit) {
    for (std::int32_t w = 0; w < words; ++w)
        for (std::uint64_t bits = mask[w]; bits != 0; bits &= bits - 1) visit(w * 64 + __builtin_ctzll(bits));
}

// Link bonus of every site holding `type`: one walk over the masks per chain,
// none for a site without a like neighbour.
template <int FixedWords>
void measureChains(ProbeType type) {
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    const std::uint64_t* like = scratch.kindSites.data() + static_cast<std::size_t>(type) * words;
    const std::uint64_t* linked = flat.linked.data();
    std::uint64_t* chain = scratch.chain.data();
    std::uint64_t* frontier = scratch.frontier.data();
    double* linkBonus = scratch.linkBonus.data();
    std::uint8_t* bonusStep = scratch.bonusStep.data();
    for (std::int32_t w = 0; w < words; ++w) {
        std::uint64_t pending = like[w] & ~scratch.measured[w];
        while (pending != 0) {
            const std::int32_t start = w * 64 + __builtin_ctzll(pending);
            pending &= pending - 1;
            const std::uint64_t* around = linked + static_cast<std::size_t>(start) * words;
            std::uint64_t likeNeighbours = 0;
            for (std::int32_t x = 0; x < words; ++x) likeNeighbours |= around[x] & like[x];
            if (likeNeighbours == 0) {
                linkBonus[start] = 1.0;  // a chain of one
                bonusStep[start] = 0;
                continue;
            }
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
            for (std::int32_t x = 0; x < words; ++x) {
                size += bitCount(chain[x]);
                scratch.measured[x] |= chain[x];
            }
            pending &= ~chain[w];
            const std::uint8_t step = bonusStepOf(size);
            forEachSite(chain, words, [&](std::int32_t site) {
                linkBonus[site] = BonusOfStep[step];
                bonusStep[site] = step;
            });
        }
    }
}

struct SiteYield {
    double production;
    double revenue;
    double storage;
};

// The duplicator on site i under neighbour product `product`: copies of its
// non-duplicator neighbours' factors, those of the family under the product,
// the others plain.
SiteYield duplicatorYield(std::int32_t i, const ProbeType* setup, double product) {
    double ownProduction = Kinds.production[Duplicator], extraProduction = 0.0;
    double ownRevenue = Kinds.revenue[Duplicator], extraRevenue = 0.0;
    double storage = 0.0;
    for (std::int32_t e = flat.first[i]; e < flat.first[i + 1]; ++e) {
        const ProbeType copied = setup[flat.adjacent[e]];
        const Family family = Kinds.family[copied];
        if (family == DuplicatorFamily) continue;
        if (family == MiningFamily)
            ownProduction += Kinds.production[copied];
        else
            extraProduction += Kinds.production[copied];
        if (family == ResearchFamily)
            ownRevenue += Kinds.revenue[copied];
        else
            extraRevenue += Kinds.revenue[copied];
        if (family == StorageFamily) storage += StorageAmount;
    }
    return {(product * ownProduction + extraProduction) * flat.productionValue[i],
            (product * ownRevenue + extraRevenue) * flat.revenueBase[i], storage * product};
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
        i, setup, [&] { return neighbourProduct(i); }, [&] { return scratch.linkBonus[i]; });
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

// Total `kind` from `start`: the whole parts add up, each critical yield takes
// the double step at its place in site order. -1 when the total turns
// negative there, where whole parts would no longer add up.
std::int64_t finishTotal(TotalKind kind, std::int64_t start, std::int64_t sum) {
    CriticalList& list = scratch.critical[kind];
    if (list.count == 0) return std::min(start + sum, TotalLimit);
    CriticalYield* entries = list.entries.data();
    // Few entries, nearly in site order already.
    for (std::int32_t a = 1; a < list.count; ++a)
        for (std::int32_t b = a; b > 0 && entries[b - 1].site > entries[b].site; --b)
            std::swap(entries[b - 1], entries[b]);
    const std::int32_t* whole = scratch.whole[kind].data();
    std::int64_t total = start;
    std::int32_t from = 0;
    for (std::int32_t c = 0; c < list.count; ++c) {
        for (; from < entries[c].site; ++from) total += whole[from];
        total = addYield(static_cast<std::int32_t>(std::min(total, TotalLimit)), entries[c].yield);
        if (total < 0) return -1;
        from = entries[c].site + 1;
    }
    for (; from < flat.sites; ++from) total += whole[from];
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
    flat.fixedProduction.assign(n * ProbeKinds, 0);
    flat.fixedRevenue.assign(n * ProbeKinds, 0);
    flat.chainedYield.assign(n * ProbeKinds * 4, 0);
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
        for (ProbeType t = 0; t < ProbeKinds; ++t) {
            std::int32_t whole;
            if (Kinds.family[t] != MiningFamily && Kinds.family[t] != DuplicatorFamily)
                flat.fixedProduction[i * ProbeKinds + t] =
                    plainYield(Kinds.production[t] * flat.productionValue[i], whole) ? whole : Critical;
            if (Kinds.family[t] != ResearchFamily && Kinds.family[t] != DuplicatorFamily)
                flat.fixedRevenue[i * ProbeKinds + t] =
                    plainYield(Kinds.revenue[t] * flat.revenueBase[i], whole) ? whole : Critical;
            // The chained yields as the formulas form them with a product of 1.0.
            for (int step = 0; step < 4; ++step) {
                const double bonus = BonusOfStep[step];
                double y = 0.0;
                if (Kinds.family[t] == MiningFamily)
                    y = (1.0 * (bonus * Kinds.production[t])) * flat.productionValue[i];
                else if (Kinds.family[t] == ResearchFamily)
                    y = (1.0 * (bonus * Kinds.revenue[t])) * flat.researchBase[i];
                else if (Kinds.family[t] == StorageFamily)
                    y = (bonus * StorageAmount) * 1.0;
                flat.chainedYield[(i * ProbeKinds + t) * 4 + step] = plainYield(y, whole) ? whole : Critical;
            }
        }
    }
    flat.words = static_cast<std::int32_t>(std::max<std::size_t>(1, (n + 63) / 64));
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
    scratch.multiplier.assign(n + 1, 1.0);
    scratch.linkBonus.assign(n, 1.0);
    scratch.bonusStep.assign(n, 0);
    scratch.lending.assign(flat.words, 0);
    scratch.kindSites.assign(static_cast<std::size_t>(ProbeKinds) * flat.words, 0);
    scratch.measured.assign(flat.words, 0);
    scratch.chain.assign(flat.words, 0);
    scratch.frontier.assign(flat.words, 0);
    for (int kind = 0; kind < 3; ++kind) {
        scratch.whole[kind].assign(n, 0);
        scratch.critical[kind].entries.assign(n + 1, CriticalYield{0, 0.0});
        scratch.critical[kind].count = 0;
    }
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
        const CriticalList& list = scratch.critical[kind];
        leaning[kind] = -1;
        margin[kind] = static_cast<std::int32_t>(ExactLimit);
        for (std::int32_t c = 0; c < list.count; ++c) {
            std::int64_t part;
            if (!settledIn(kind, list.entries[c].site, list.entries[c].yield, s, part, leaning[kind],
                           margin[kind]))
                return false;
            total += part;
        }
        if (total > ExactLimit) return false;
    }
    return true;
}

}  // namespace

namespace {

// The fast evaluation for masks of FixedWords words (0: as many as the map needs).
template <int FixedWords>
Totals fastTotals(const ProbeType* s, ScoredTotals* scored) {
    const std::int32_t n = flat.sites;
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    double* multiplier = scratch.multiplier.data();
    std::uint64_t* kindSites = scratch.kindSites.data();
    std::int32_t* wholeProduction = scratch.whole[ProductionTotal].data();
    std::int32_t* wholeRevenue = scratch.whole[RevenueTotal].data();
    std::int32_t* wholeStorage = scratch.whole[StorageTotal].data();
    std::int64_t sum[3] = {0, 0, 0};
    for (CriticalList& list : scratch.critical) list.count = 0;
    std::fill(scratch.kindSites.begin(), scratch.kindSites.end(), 0);
    std::fill(scratch.measured.begin(), scratch.measured.end(), 0);

    // Tabled yields, own multipliers and the sites of every kind.
    const std::int32_t* fixedProduction = flat.fixedProduction.data();
    const std::int32_t* fixedRevenue = flat.fixedRevenue.data();
    std::int32_t fixedParts = 0;
    std::uint32_t presentKinds = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        const ProbeType t = s[i];
        setBit(kindSites + static_cast<std::size_t>(t) * words, i);
        multiplier[i] = Kinds.boost[t];
        const std::int32_t p = fixedProduction[i * ProbeKinds + t];
        const std::int32_t r = fixedRevenue[i * ProbeKinds + t];
        wholeProduction[i] = p;
        wholeRevenue[i] = r;
        wholeStorage[i] = 0;
        sum[ProductionTotal] += p;
        sum[RevenueTotal] += r;
        fixedParts |= p | r;
    }
    if (fixedParts < 0) {
        // Some tabled yield is critical: it takes its double step instead (a
        // total with critical yields reads neither its sum nor their parts).
        for (std::int32_t i = 0; i < n; ++i) {
            const ProbeType t = s[i];
            if (wholeProduction[i] == Critical) {
                scratch.critical[ProductionTotal].add(i, Kinds.production[t] * flat.productionValue[i]);
                sum[ProductionTotal] -= Critical;  // the sums hold the plain parts only
            }
            if (wholeRevenue[i] == Critical) {
                scratch.critical[RevenueTotal].add(i, Kinds.revenue[t] * flat.revenueBase[i]);
                sum[RevenueTotal] -= Critical;
            }
        }
    }
    // A duplicator lends the product of the boosts around it.
    const std::uint64_t* duplicators = kindSites + static_cast<std::size_t>(Duplicator) * words;
    forEachSite(duplicators, words, [&](std::int32_t i) {
        double product = 1.0;
        for (std::int32_t e = flat.first[i]; e < flat.first[i + 1]; ++e)
            product *= Kinds.boost[s[flat.adjacent[e]]];
        multiplier[i] = product;
    });
    // Boosters and duplicators are the only probes that may lend another factor.
    const std::uint64_t* boosters1 = kindSites + static_cast<std::size_t>(Booster1) * words;
    const std::uint64_t* boosters2 = kindSites + static_cast<std::size_t>(Booster2) * words;
    for (std::int32_t x = 0; x < words; ++x)
        scratch.lending[x] = boosters1[x] | boosters2[x] | duplicators[x];
    const std::int32_t* chainedYield = flat.chainedYield.data();
    const std::uint8_t* bonusStep = scratch.bonusStep.data();
    // The tabled whole part of a chained yield, or Critical when the site has
    // lenders around it or its tabled yield is critical.
    auto tabled = [&](std::int32_t i, ProbeType t) {
        return unboosted<FixedWords>(i) ? chainedYield[(i * ProbeKinds + t) * 4 + bonusStep[i]] : Critical;
    };

    const double* linkBonus = scratch.linkBonus.data();
    for (ProbeType t = 0; t < ProbeKinds; ++t) {
        std::uint64_t any = 0;
        for (std::int32_t x = 0; x < words; ++x) any |= kindSites[static_cast<std::size_t>(t) * words + x];
        presentKinds |= static_cast<std::uint32_t>(any != 0) << t;
    }
    for (std::uint32_t kinds = presentKinds; kinds != 0; kinds &= kinds - 1) {
        const ProbeType t = __builtin_ctz(kinds);
        const std::uint64_t* sitesOfKind = kindSites + static_cast<std::size_t>(t) * words;
        switch (Kinds.family[t]) {
            case MiningFamily:
                measureChains<FixedWords>(t);
                forEachSite(sitesOfKind, words, [&](std::int32_t i) {
                    const std::int32_t whole = tabled(i, t);
                    if (whole != Critical) {
                        wholeProduction[i] = whole;
                        sum[ProductionTotal] += whole;
                        return;
                    }
                    const double y = (neighbourProduct(i) * (linkBonus[i] * Kinds.production[t])) *
                                     flat.productionValue[i];
                    sum[ProductionTotal] += takeYield(ProductionTotal, i, y);
                });
                break;
            case ResearchFamily:
                measureChains<FixedWords>(t);
                forEachSite(sitesOfKind, words, [&](std::int32_t i) {
                    const std::int32_t whole = tabled(i, t);
                    if (whole != Critical) {
                        wholeRevenue[i] = whole;
                        sum[RevenueTotal] += whole;
                        return;
                    }
                    const double y =
                        (neighbourProduct(i) * (linkBonus[i] * Kinds.revenue[t])) * flat.researchBase[i];
                    sum[RevenueTotal] += takeYield(RevenueTotal, i, y);
                });
                break;
            case StorageFamily:
                measureChains<FixedWords>(t);
                forEachSite(sitesOfKind, words, [&](std::int32_t i) {
                    const std::int32_t whole = tabled(i, t);
                    if (whole != Critical) {
                        wholeStorage[i] = whole;
                        sum[StorageTotal] += whole;
                        return;
                    }
                    sum[StorageTotal] +=
                        takeYield(StorageTotal, i, (linkBonus[i] * StorageAmount) * neighbourProduct(i));
                });
                break;
            case DuplicatorFamily:
                forEachSite(sitesOfKind, words, [&](std::int32_t i) {
                    const SiteYield y = duplicatorYield(i, s, neighbourProduct(i));
                    sum[ProductionTotal] += takeYield(ProductionTotal, i, y.production);
                    sum[RevenueTotal] += takeYield(RevenueTotal, i, y.revenue);
                    sum[StorageTotal] += takeYield(StorageTotal, i, y.storage);
                });
                break;
            case BasicFamily:
            case BoosterFamily:
                break;
        }
    }

    Totals totals;
    std::int64_t result[3];
    const std::int64_t start[3] = {totals.production, totals.revenue, totals.storage};
    for (int kind = 0; kind < 3; ++kind) {
        result[kind] = finishTotal(static_cast<TotalKind>(kind), start[kind], sum[kind]);
        if (result[kind] < 0) {
            if (scored) scored->exact = false;
            return sequentialTotals(s);
        }
    }
    if (scored) scored->exact = settledTotals(s, start, sum, scored->leaning, scored->margin);
    totals.production = static_cast<std::int32_t>(result[ProductionTotal]);
    totals.revenue = static_cast<std::int32_t>(result[RevenueTotal]);
    totals.storage = static_cast<std::int32_t>(result[StorageTotal]);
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
            return fastTotals<1>(s, scored);
        case 2:
            return fastTotals<2>(s, scored);
        default:
            return fastTotals<0>(s, scored);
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
    // has its step and the mask of its chain (`chains`, from slot chainOf).
    std::uint32_t epoch = 0;
    std::vector<std::uint32_t> known;
    std::vector<std::uint8_t> step;
    std::vector<std::int32_t> chainOf;
    std::vector<std::uint64_t> chains;
    std::int32_t chainCount = 0;
};

// One child's working state.
struct ChildScratch {
    std::vector<std::uint8_t> step;  // the child's chain steps, known in childChains
    std::vector<std::uint64_t> kindSites, lending;  // the child's
    // Sites whose multiplier differs in the child, with the parent's value.
    std::vector<std::int32_t> lenders;
    // Masks: changed sites, sites in a chain through one (before or after),
    // sites beside a changed multiplier, unchanged duplicators beside a
    // changed site, and all the sites whose yields may differ.
    std::vector<std::uint64_t> changedSites, parentChains, childChains, moved, copies, affected;
    std::vector<std::uint64_t> chain, frontier;
    // The child's mining, research and storage sites, and its changed sites
    // whose probe may lend a factor other than 1.0 before or after.
    std::vector<std::uint64_t> chained, mayLend;
};

// Whole parts of the yields that a probe earns on a site, ProbeKinds entries
// per site, or Unsettled where the yield is critical: the production of every
// kind but mining and D and the revenue of every kind but research and D,
// whatever the neighbours hold; and (4 entries per site and kind, one per
// link bonus) the production of mining, the revenue of research and the
// storage of S kinds under a neighbour product of 1.0.
struct ChildTables {
    std::vector<std::int32_t> fixedProduction, fixedRevenue, chainedYield;
};

constexpr std::int32_t Unsettled = -1;

ParentCache parentCache;
ChildScratch child;
ChildTables tables;

// Mining, research and storage probes: the kinds whose yield a chain raises.
struct ChainedKinds {
    bool chained[ProbeKinds];
    ChainedKinds() {
        for (ProbeType t = 0; t < ProbeKinds; ++t) {
            const Family family = Kinds.family[t];
            chained[t] = family == MiningFamily || family == ResearchFamily || family == StorageFamily;
        }
    }
};

const ChainedKinds Chained;

inline bool earnsLinkBonus(ProbeType type) {
    return Chained.chained[type];
}

inline bool hasBit(const std::uint64_t* mask, std::int32_t i) {
    return (mask[i >> 6] >> (i & 63)) & 1u;
}

inline void clearBit(std::uint64_t* mask, std::int32_t i) {
    mask[i >> 6] &= ~(std::uint64_t{1} << (i & 63));
}

// What the probe on site n lends its neighbours in `setup`.
inline double localMultiplier(std::int32_t n, const ProbeType* setup) {
    const ProbeType type = setup[n];
    if (type != Duplicator) return Kinds.boost[type];  // a booster's link bonus is 1.0
    double product = 1.0;
    for (std::int32_t e = flat.first[n], end = flat.first[n + 1]; e < end; ++e)
        product *= Kinds.boost[setup[flat.adjacent[e]]];
    return product;
}

// Neighbour product of site i from the multipliers of one setup and its sites
// that lend something other than 1.0.
template <int FixedWords>
inline double cachedProduct(std::int32_t i, const double* multiplier, const std::uint64_t* lending) {
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    const std::uint64_t* around = flat.touching.data() + static_cast<std::size_t>(i) * words;
    std::uint64_t lenders = 0;
    for (std::int32_t x = 0; x < words; ++x) lenders |= around[x] & lending[x];
    if (lenders == 0) return 1.0;
    double product = 1.0;
    if (flat.rowWidth > 0) {
        const std::int32_t* row = flat.rows.data() + static_cast<std::size_t>(i) * flat.rowWidth;
        for (std::int32_t k = 0; k < flat.rowWidth; ++k) product *= multiplier[row[k]];
        return product;
    }
    for (std::int32_t e = flat.first[i], end = flat.first[i + 1]; e < end; ++e)
        product *= multiplier[flat.adjacent[e]];
    return product;
}

// The chain through `site` among the sites of `like`, into `chain`; returns
// its size (every member leaves the frontier once).
template <int FixedWords>
std::int32_t walkChain(std::int32_t site, const std::uint64_t* like, std::uint64_t* chain) {
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    const std::uint64_t* linked = flat.linked.data();
    std::uint64_t* frontier = child.frontier.data();
    const std::uint64_t* around = linked + static_cast<std::size_t>(site) * words;
    std::uint64_t likeNeighbours = 0;
    for (std::int32_t x = 0; x < words; ++x) {
        likeNeighbours |= around[x] & like[x];
        chain[x] = frontier[x] = 0;
    }
    setBit(chain, site);
    if (likeNeighbours == 0) return 1;  // a chain of one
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

// Mask and link bonus step of the chain through `site` in the parent.
template <int FixedWords>
const std::uint64_t* parentChain(std::int32_t site, std::uint8_t& step) {
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    ParentCache& cache = parentCache;
    if (cache.known[site] == cache.epoch) {
        step = cache.step[site];
        return cache.chains.data() + static_cast<std::size_t>(cache.chainOf[site]) * words;
    }
    const std::int32_t slot = cache.chainCount++;
    std::uint64_t* chain = cache.chains.data() + static_cast<std::size_t>(slot) * words;
    const std::int32_t size = walkChain<FixedWords>(
        site, cache.kindSites.data() + static_cast<std::size_t>(cache.setup[site]) * words, chain);
    step = bonusStepOf(size);
    auto record = [&](std::int32_t member) {
        cache.known[member] = cache.epoch;
        cache.step[member] = step;
        cache.chainOf[member] = slot;
    };
    if (size == 1)
        record(site);
    else
        forEachSite(chain, words, record);
    return chain;
}

template <int FixedWords>
inline std::uint8_t parentStep(std::int32_t site) {
    if (parentCache.known[site] == parentCache.epoch) return parentCache.step[site];
    std::uint8_t step;
    parentChain<FixedWords>(site, step);
    return step;
}

// Walks the chain through `site` in the child, recording its members' step
// and adding them to child.childChains.
template <int FixedWords>
void walkChildChain(std::int32_t site, const ProbeType* offspring) {
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    std::uint64_t* chain = child.chain.data();
    const std::int32_t size =
        walkChain<FixedWords>(site, child.kindSites.data() + static_cast<std::size_t>(offspring[site]) * words, chain);
    const std::uint8_t step = bonusStepOf(size);
    if (size == 1) {
        setBit(child.childChains.data(), site);
        child.step[site] = step;
        return;
    }
    for (std::int32_t x = 0; x < words; ++x) child.childChains[x] |= chain[x];
    forEachSite(chain, words, [&](std::int32_t member) { child.step[member] = step; });
}

// The total that a mining, research or storage probe adds to.
inline int totalOf(Family family) {
    return family == MiningFamily ? ProductionTotal : family == ResearchFamily ? RevenueTotal : StorageTotal;
}

// The yield of a mining, research or storage probe of `type` on site i toward
// its own total, by the formula of siteYieldWith.
inline double linkedYield(Family family, std::int32_t i, ProbeType type, double product, std::uint8_t step) {
    const double bonus = BonusOfStep[step];
    if (family == MiningFamily) return (product * (bonus * Kinds.production[type])) * flat.productionValue[i];
    if (family == ResearchFamily) return (product * (bonus * Kinds.revenue[type])) * flat.researchBase[i];
    return (bonus * StorageAmount) * product;
}

// Makes the cache hold `parent` (its first flat.sites entries).
template <int FixedWords>
void holdParent(const ProbeType* parent) {
    const std::int32_t n = flat.sites;
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    ParentCache& cache = parentCache;
    if (cache.valid && std::memcmp(cache.setup.data(), parent, static_cast<std::size_t>(n) * sizeof(ProbeType)) == 0)
        return;
    std::copy(parent, parent + n, cache.setup.begin());
    std::fill(cache.kindSites.begin(), cache.kindSites.end(), 0);
    std::uint64_t* kinds = cache.kindSites.data();
    for (std::int32_t i = 0; i < n; ++i) setBit(kinds + static_cast<std::size_t>(parent[i]) * words, i);
    // Every multiplier is 1.0 but those of the lending sites: the last
    // parent's are put back, this one's set.
    double* multiplier = cache.multiplier.data();
    double* childMultiplier = cache.childMultiplier.data();
    std::uint64_t* lending = cache.lending.data();
    forEachSite(lending, words, [&](std::int32_t i) { multiplier[i] = childMultiplier[i] = 1.0; });
    for (std::int32_t x = 0; x < words; ++x) lending[x] = 0;
    for (ProbeType t = 0; t < ProbeKinds; ++t)
        if (t == Duplicator || Kinds.boost[t] != 1.0)
            for (std::int32_t x = 0; x < words; ++x) lending[x] |= kinds[static_cast<std::size_t>(t) * words + x];
    std::uint64_t* chained = cache.chained.data();
    for (std::int32_t x = 0; x < words; ++x) {
        cache.lenders[x] = lending[x];
        chained[x] = 0;
    }
    for (ProbeType t = 0; t < ProbeKinds; ++t)
        if (earnsLinkBonus(t))
            for (std::int32_t x = 0; x < words; ++x) chained[x] |= kinds[static_cast<std::size_t>(t) * words + x];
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
    for (std::vector<std::uint64_t>* mask : {&child.changedSites, &child.parentChains, &child.childChains,
                                             &child.moved, &child.copies, &child.affected, &child.chain,
                                             &child.frontier, &child.chained, &child.mayLend})
        mask->assign(words, 0);
    tables.fixedProduction.assign(static_cast<std::size_t>(n) * ProbeKinds, 0);
    tables.fixedRevenue.assign(static_cast<std::size_t>(n) * ProbeKinds, 0);
    tables.chainedYield.assign(static_cast<std::size_t>(n) * ProbeKinds * 4, 0);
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
            if (earnsLinkBonus(t))
                for (std::uint8_t step = 0; step < 4; ++step)
                    tables.chainedYield[row * 4 + step] = part(linkedYield(family, i, t, 1.0, step));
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
}

ScoredTotals computeTotalsFlagged(const ProbeType* setup) {
    return fullScored(setup);
}

namespace {

// The three contributions of site i in `setup`, each a tabled whole part where
// the table has one, else the settled part of the yield (`partOf(kind, i,
// yield, part)`); false when one is not settled. `product` and `step` are
// asked for only where the probe uses them.
template <class Product, class Step, class PartOf>
bool siteParts(std::int32_t i, const ProbeType* setup, Product product, Step step, std::int64_t* parts,
               PartOf partOf) {
    const ProbeType type = setup[i];
    const Family family = Kinds.family[type];
    const std::size_t row = static_cast<std::size_t>(i) * ProbeKinds + type;
    const std::int32_t production = tables.fixedProduction[row];
    const std::int32_t revenue = tables.fixedRevenue[row];
    switch (family) {
        case BasicFamily:
        case BoosterFamily:
            if ((production | revenue) == Unsettled) break;
            parts[ProductionTotal] = production;
            parts[RevenueTotal] = revenue;
            parts[StorageTotal] = 0;
            return true;
        case MiningFamily:
        case ResearchFamily:
        case StorageFamily: {
            const bool mining = family == MiningFamily, research = family == ResearchFamily;
            // The parts that the probe earns whatever is around it.
            const std::int32_t fixedParts = (mining ? 0 : production) | (research ? 0 : revenue);
            if (fixedParts == Unsettled) break;
            parts[ProductionTotal] = mining ? 0 : production;
            parts[RevenueTotal] = research ? 0 : revenue;
            parts[StorageTotal] = 0;
            const int kind = totalOf(family);
            const double p = product();
            const std::uint8_t s = step();
            if (p == 1.0) {
                const std::int32_t tabled = tables.chainedYield[row * 4 + s];
                if (tabled != Unsettled) {
                    parts[kind] = tabled;
                    return true;
                }
            }
            return partOf(kind, i, linkedYield(family, i, type, p, s), parts[kind]);
        }
        case DuplicatorFamily:
            break;
    }
    const SiteYield y = siteYieldWith(i, setup, product, [&] { return BonusOfStep[step()]; });
    return partOf(ProductionTotal, i, y.production, parts[ProductionTotal]) &&
           partOf(RevenueTotal, i, y.revenue, parts[RevenueTotal]) &&
           partOf(StorageTotal, i, y.storage, parts[StorageTotal]);
}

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
    std::uint64_t* affected = child.affected.data();
    for (std::int32_t x = 0; x < words; ++x)
        changedSites[x] = parentChains[x] = childChains[x] = moved[x] = copies[x] = 0;

    // The changed sites and the parent's chains through them.
    for (std::size_t k = 0; k < count; ++k) setBit(changedSites, changed[k]);
    for (std::int32_t w = 0; w < words; ++w)
        for (std::uint64_t bits = changedSites[w] & cache.chained[w]; bits != 0; bits &= bits - 1) {
            const std::int32_t c = w * 64 + __builtin_ctzll(bits);
            if (hasBit(parentChains, c)) continue;
            std::uint8_t step;
            const std::uint64_t* chain = parentChain<FixedWords>(c, step);
            for (std::int32_t x = 0; x < words; ++x) parentChains[x] |= chain[x];
        }
    // The child's kind masks and its chains through the changed sites; the
    // changed sites whose multiplier may change.
    std::uint64_t* kinds = child.kindSites.data();
    std::copy(cache.kindSites.data(), cache.kindSites.data() + kindWords, kinds);
    std::uint64_t* childChained = child.chained.data();
    std::uint64_t* mayLend = child.mayLend.data();
    for (std::int32_t x = 0; x < words; ++x) {
        childChained[x] = cache.chained[x];
        mayLend[x] = cache.lenders[x] & changedSites[x];
    }
    for (std::size_t k = 0; k < count; ++k) {
        const std::int32_t c = changed[k];
        const ProbeType now = offspring[c];
        clearBit(kinds + static_cast<std::size_t>(parent[c]) * words, c);
        setBit(kinds + static_cast<std::size_t>(now) * words, c);
        const std::uint64_t bit = std::uint64_t{1} << (c & 63);
        childChained[c >> 6] = (childChained[c >> 6] & ~bit) | (-std::uint64_t{earnsLinkBonus(now)} & bit);
        mayLend[c >> 6] |= -std::uint64_t{now == Duplicator || Kinds.boost[now] != 1.0} & bit;
    }
    for (std::int32_t w = 0; w < words; ++w)
        for (std::uint64_t bits = changedSites[w] & childChained[w]; bits != 0; bits &= bits - 1) {
            const std::int32_t c = w * 64 + __builtin_ctzll(bits);
            if (!hasBit(childChains, c)) walkChildChain<FixedWords>(c, offspring);
        }
    // Multipliers that change: of the changed sites and of the unchanged
    // duplicators beside them, whose copies change too.
    const std::uint64_t* touching = flat.touching.data();
    std::uint64_t* lending = child.lending.data();
    for (std::int32_t x = 0; x < words; ++x) lending[x] = cache.lending[x];
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint64_t* around = touching + static_cast<std::size_t>(changed[k]) * words;
        for (std::int32_t x = 0; x < words; ++x) copies[x] |= around[x];
    }
    const std::uint64_t* duplicators = kinds + static_cast<std::size_t>(Duplicator) * words;
    for (std::int32_t x = 0; x < words; ++x) copies[x] &= duplicators[x] & ~changedSites[x];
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
    forEachSite(copies, words, lend);
    // Unchanged sites whose yields may differ: mining, research and storage
    // probes in a chain through a changed site or beside a changed multiplier,
    // and duplicators beside either.
    std::uint64_t* chained = affected;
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
    auto childProductOf = [&](std::int32_t y) { return cachedProduct<FixedWords>(y, childMultiplier, lending); };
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

    // The changed sites: another probe, all three yields before and after.
    for (std::size_t k = 0; k < count; ++k) {
        const std::int32_t y = changed[k];
        double productBefore = 0.0;
        bool knownBefore = false;
        auto parentProduct = [&] {
            if (!knownBefore) productBefore = parentProductOf(y);
            knownBefore = true;
            return productBefore;
        };
        auto childProduct = [&] { return hasBit(moved, y) ? childProductOf(y) : parentProduct(); };
        std::int64_t before[3], after[3];
        if (!siteParts(y, parent, parentProduct, [&] { return parentStep<FixedWords>(y); }, before, partBefore) ||
            !siteParts(y, offspring, childProduct, [&] { return stepAfter(y); }, after, partAfter))
            return false;
        for (int kind = 0; kind < 3; ++kind) delta[kind] += after[kind] - before[kind];
    }
    // Mining, research and storage probes that stay: their own total moves
    // with their product and their chain's step.
    for (std::int32_t w = 0; w < words; ++w)
        for (std::uint64_t bits = chained[w]; bits != 0; bits &= bits - 1) {
            const std::int32_t y = w * 64 + __builtin_ctzll(bits);
            const bool productMoves = hasBit(moved, y);
            const std::uint8_t stepBefore = parentStep<FixedWords>(y);
            const std::uint8_t stepNow = stepAfter(y);
            if (!productMoves && stepBefore == stepNow) continue;
            const double before = parentProductOf(y);
            const double now = productMoves ? childProductOf(y) : before;
            if (before == now && stepBefore == stepNow) continue;
            const ProbeType type = offspring[y];
            const Family family = Kinds.family[type];
            const int kind = totalOf(family);
            if (before == 1.0 && now == 1.0) {
                const std::int32_t* tabled =
                    tables.chainedYield.data() + (static_cast<std::size_t>(y) * ProbeKinds + type) * 4;
                if (tabled[stepBefore] != Unsettled && tabled[stepNow] != Unsettled) {
                    delta[kind] += tabled[stepNow] - tabled[stepBefore];
                    continue;
                }
            }
            const double yieldBefore = linkedYield(family, y, type, before, stepBefore);
            const double yieldNow = linkedYield(family, y, type, now, stepNow);
            if (yieldBefore == yieldNow) continue;
            std::int64_t was, part;
            if (!partBefore(kind, y, yieldBefore, was) || !partAfter(kind, y, yieldNow, part)) return false;
            delta[kind] += part - was;
        }
    // Duplicators that stay: their copies or their product may change.
    for (std::int32_t w = 0; w < words; ++w)
        for (std::uint64_t bits = copying[w]; bits != 0; bits &= bits - 1) {
            const std::int32_t y = w * 64 + __builtin_ctzll(bits);
            const double before = parentProductOf(y);
            const SiteYield was = duplicatorYield(y, parent, before);
            const SiteYield now = duplicatorYield(y, offspring, hasBit(moved, y) ? childProductOf(y) : before);
            const double yieldsBefore[3] = {was.production, was.revenue, was.storage};
            const double yieldsNow[3] = {now.production, now.revenue, now.storage};
            for (int kind = 0; kind < 3; ++kind) {
                if (yieldsBefore[kind] == yieldsNow[kind]) continue;
                std::int64_t partWas, partNow;
                if (!partBefore(kind, y, yieldsBefore[kind], partWas) || !partAfter(kind, y, yieldsNow[kind], partNow))
                    return false;
                delta[kind] += partNow - partWas;
            }
        }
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
