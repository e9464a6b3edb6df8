// Fast evaluation of whole setups: a flat copy of the site map (neighbours in
// one array and in rows of equal width, neighbour sets as bit masks, grade
// values as doubles, the whole parts of a site's three yields under no link
// bonus tabled by site, kind and lent factor: none, or the boost of one
// booster kind alone), the sites of each kind as a bit mask, and no
// allocation once the scratch has grown to the map.
//
// The kind masks, the sites beside a lender (a booster or duplicator, the only
// probes whose factor may differ from 1.0) and the chains of three or more
// come first (a duplicator beside no booster lends 1.0 and counts as no
// lender); then one pass in site order adds the tabled parts of every site
// (all three totals in one add of packed lanes where the map's parts fit
// them), those of a chained site whose only lender lends a booster's boost
// under that boost. Only the sites whose yields the table does not give are
// evaluated after it: the duplicators, the other chained sites beside a
// lender, the members of chains of three or more, and the sites whose tabled
// parts are critical (see below).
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
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "yield/yield.h"

namespace {

constexpr double StorageAmount = 3000.0;
constexpr double ResearchRevenue = 1000.0;
// Plain yields: below WholeLimit, fractions at most MaxFraction.
constexpr double WholeLimit = 2147483648.0;
constexpr double MaxFraction = 1.0 - 1.0 / 65536.0;
constexpr std::int64_t TotalLimit = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t MaxRowWidth = 8;

// The tabled parts of a site come in PartStates states: 0 under a neighbour
// product of 1.0, b + 1 under the boost of booster slot b alone (both under a
// link bonus of 1.0).
constexpr int BoosterSlots = 2;
constexpr int PartStates = BoosterSlots + 1;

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

constexpr std::uint8_t NoEntry = 0xff;  // no state and kind of the tabled parts
static_assert(PartStates * ProbeKinds < NoEntry, "the entries of a site fit a byte below NoEntry");

// What a duplicator copies from a neighbour of one kind, production first:
// the factors of its own family, the others, and storage.
struct alignas(16) CopiedFactors {
    double own[2];
    double extra[2];
    double storage;
};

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
    std::uint8_t chainedBit[ProbeKinds];  // 1 << chainedTotal for those kinds, 0 for the others
    double chainFactor[ProbeKinds * 4];
    // The kinds whose probes may lend a factor other than 1.0, and the other
    // kinds whose yields do not depend on their neighbours.
    ProbeType lending[ProbeKinds];
    std::int32_t lendingCount = 0;
    // By kind, the slot of a booster kind's probes among the lenders (0 ..
    // BoosterSlots - 1, in kind order), BoosterSlots for the other lenders;
    // and the boost of each slot. A chained site whose only lender lends the
    // boost of slot b has the neighbour product of that boost: state b + 1 of
    // the tabled parts.
    std::uint8_t lenderSlot[ProbeKinds];
    double slotBoost[BoosterSlots];
    double entryBoost[PartStates * ProbeKinds];  // by state x ProbeKinds + kind: the kind's boost
    std::int32_t boosterSlots = 0;  // slots in use; all lenders beyond take BoosterSlots
    ProbeType unchained[ProbeKinds];
    std::int32_t unchainedCount = 0;
    // The same two sets as runs of consecutive kinds, first to last, each
    // as two rows of 16 equal bytes for a test of sixteen kind bytes at
    // once: 128 - first, which moves the run to the bottom of the signed
    // bytes, and the signed byte just past the run's last kind so moved.
    struct KindRuns {
        std::int32_t count = 0;
        alignas(16) std::uint8_t bias[ProbeKinds][16];
        alignas(16) std::uint8_t limit[ProbeKinds][16];
    };
    KindRuns lendingRuns, unchainedRuns;
    ProbeType chainedKinds[3][ProbeKinds];  // by total, the chained kinds of that total
    std::int32_t chainedCount[3] = {0, 0, 0};
    // What a duplicator copies from a neighbour of each kind: factors of its
    // own family (under its neighbour product) and of the others, 0.0 for
    // what it does not copy (a sum of non-negative factors from 0.0 is the
    // same with 0.0 added anywhere).
    // One entry more, for kind ProbeKinds: that of the padding of the
    // neighbour rows, which lends 1.0 and gives a duplicator nothing to copy.
    double copiedProduction[ProbeKinds + 1], copiedOtherProduction[ProbeKinds + 1];
    double copiedRevenue[ProbeKinds + 1], copiedOtherRevenue[ProbeKinds + 1];
    double copiedStorage[ProbeKinds + 1];
    double lent[ProbeKinds + 1];  // the boost of each kind
    CopiedFactors copied[ProbeKinds + 1];  // the five copies above by kind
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
            chainedBit[t] = chained[t] ? static_cast<std::uint8_t>(1u << chainedTotal[t]) : 0;
            for (int step = 0; step < 4; ++step)
                chainFactor[t * 4 + step] = mining[t]     ? BonusOfStep[step] * production[t]
                                            : research[t] ? BonusOfStep[step] * revenue[t]
                                                          : BonusOfStep[step] * StorageAmount;
        }
        for (int e = 0; e < PartStates * ProbeKinds; ++e) entryBoost[e] = boost[e % ProbeKinds];
        for (int t = 0; t <= ProbeKinds; ++t)
            copied[t] = {{copiedProduction[t], copiedRevenue[t]},
                         {copiedOtherProduction[t], copiedOtherRevenue[t]},
                         copiedStorage[t]};
        // No product equals the boost of a slot not in use.
        for (int b = 0; b < BoosterSlots; ++b) slotBoost[b] = std::numeric_limits<double>::quiet_NaN();
        for (int t = 0; t < ProbeKinds; ++t) {
            lenderSlot[t] = BoosterSlots;
            if (!duplicator[t] && boost[t] != 1.0 && boosterSlots < BoosterSlots) {
                slotBoost[boosterSlots] = boost[t];
                lenderSlot[t] = static_cast<std::uint8_t>(boosterSlots++);
            }
            if (duplicator[t] || boost[t] != 1.0) lending[lendingCount++] = t;
            if (!chained[t]) unchained[unchainedCount++] = t;
            if (chained[t]) chainedKinds[chainedTotal[t]][chainedCount[chainedTotal[t]]++] = t;
        }
        addRuns(lending, lendingCount, lendingRuns);
        addRuns(unchained, unchainedCount, unchainedRuns);
    }
    // The runs of `count` kinds listed in ascending order.
    static void addRuns(const ProbeType* kinds, std::int32_t count, KindRuns& runs) {
        for (std::int32_t k = 0; k < count;) {
            std::int32_t last = k;
            while (last + 1 < count && kinds[last + 1] == kinds[last] + 1) ++last;
            const std::uint8_t bias = static_cast<std::uint8_t>(128 - kinds[k]);
            const std::uint8_t limit = static_cast<std::uint8_t>(128 + kinds[last] - kinds[k] + 1);
            std::fill(runs.bias[runs.count], runs.bias[runs.count] + 16, bias);
            std::fill(runs.limit[runs.count], runs.limit[runs.count] + 16, limit);
            ++runs.count;
            k = last + 1;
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
    // PartStates x ProbeKinds entries per site, by state and then kind: the
    // parts of the yields of each kind on it with a link bonus of 1.0 and
    // the neighbour product of the state; zeros for D, whose yields are
    // always evaluated.
    std::vector<SiteParts> parts;
    // The states past 0 are used only where no site lists a neighbour twice
    // (a booster listed once lends its boost alone).
    bool boosterStates = false;
    // The same parts packed into one word per site and kind, a lane of
    // LaneBits bits per total, where the sum of every site's largest part of
    // each total fits its lane (the lanes then add without a carry between
    // them); packed tells whether they do.
    bool packed = false;
    std::vector<std::uint64_t> packedParts;
    // The entries with a critical part by site: criticalPlaneCount planes of
    // criticalStride bytes, plane k holding the k-th entry with a critical
    // part on each site (by state and kind, state x ProbeKinds + kind),
    // NoEntry past its last.
    std::int32_t criticalPlaneCount = 0;
    std::size_t criticalStride = 0;
    std::vector<std::uint8_t> criticalPlanes;
    // By site, state and kind as `parts`: bit k set where the part of total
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

constexpr int LaneBits = 21;
constexpr std::uint64_t LaneMask = (std::uint64_t{1} << LaneBits) - 1;
static_assert(3 * LaneBits <= 64, "the lanes fit a word");

// The masks of an evaluation, of `words` words each: the sites with a
// critical tabled part, the lending sites, the duplicators, the chained
// sites, those with a like neighbour and those with two of the chains not
// yet walked,
// a chain being walked and its unexplored sites, the sites beside a lender,
// the members of chains of three or more, the sites to evaluate and the
// chained sites among them whose chained yield is evaluated; the sites beside two lenders or
// more, by lender slot those beside a lender of the slot, and by booster
// slot the chained sites whose only lender is of the slot (not in a long
// chain). A lender's slot is that of the boost it lends.
enum MaskSlot {
    CriticalSlot,
    LendingSlot,
    DuplicatorSlot,
    ChainedSlot,
    LikeSlot,
    PendingSlot,
    ChainSlot,
    FrontierSlot,
    BoostedSlot,
    LongSlot,
    EvaluatedSlot,
    MovedSlot,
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

inline std::int64_t laneOf(std::uint64_t packed, int kind) {
    return static_cast<std::int64_t>(packed >> (kind * LaneBits) & LaneMask);
}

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

// Scratch of one evaluation, sized to the map.
struct Scratch {
    // What the probe on each site lends its neighbours in the evaluation
    // under way: set on the lending sites only, and back to 1.0 after it (as
    // on the padding site of the neighbour rows).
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
    std::vector<std::uint64_t> packedBefore;  // the same for packed parts
    std::vector<CriticalYield> critical;
    std::int32_t criticalCount = 0;
    // Where an evaluation that writes ChainShares puts them (set just before
    // it, so that the evaluations without them keep their two arguments).
    ChainShare* shares = nullptr;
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

// Step of the link bonus of a chain of `size` sites.
std::uint8_t bonusStepOf(std::int32_t size) {
    if (size <= 2) return 0;
    if (size <= 4) return 1;
    if (size <= 7) return 2;
    return 3;
}

template <int Width>
inline double productOfRow(std::int32_t i, const double* multiplier) {
    const std::int32_t* row = flat.rows.data() + static_cast<std::size_t>(i) * Width;
    double product = 1.0;
    for (std::int32_t k = 0; k < Width; ++k) product *= multiplier[row[k]];
    return product;
}

// Neighbour product of site i from the multipliers of one setup, in list
// order (over a row of the map's width unrolled, where the map has rows).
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

// Product of the neighbours' multipliers in the evaluation under way.
inline double neighbourProduct(std::int32_t i) {
    return rowProduct(i, scratch.multiplier.data());
}

inline void setBit(std::uint64_t* mask, std::int32_t i) {
    mask[i >> 6] |= std::uint64_t{1} << (i & 63);
}

inline bool hasBit(const std::uint64_t* mask, std::int32_t i) {
    return (mask[i >> 6] >> (i & 63) & 1u) != 0;
}

// The bits of word x of a mask that stand for sites of the map.
inline std::uint64_t siteMask(std::int32_t x) {
    const std::int32_t count = flat.sites - 64 * x;
    return count >= 64 ? ~std::uint64_t{0} : count <= 0 ? 0 : (std::uint64_t{1} << count) - 1;
}

// Calls visit(site) for every site in `mask`, in ascending order.
template <class Visit>
inline void forEachSite(const std::uint64_t* mask, std::int32_t words, Visit visit) {
    for (std::int32_t w = 0; w < words; ++w)
        for (std::uint64_t bits = mask[w]; bits != 0; bits &= bits - 1) visit(w * 64 + __builtin_ctzll(bits));
}

struct SiteYield {
    double production;
    double revenue;
    double storage;
};

// What a duplicator copies from the `width` neighbours listed from `row`,
// whose kinds `kinds` gives: the sums of their factors, those of its own
// family (from its own factors) and the others, and of their storage. With
// `Lent`, also the product of the boosts of the same neighbours' kinds in row
// order (what the duplicator lends) into `lent`, over the same read of each
// kind.
template <bool Lent>
inline CopiedFactors copiedSumsOf(const std::int32_t* row, std::int32_t width, const ProbeType* kinds,
                                  double& lent) {
    CopiedFactors sums;
    double product = 1.0;
#if defined(__SSE2__)
    // Production in the low lane and revenue in the high one: the same
    // additions, two at a time.
    __m128d own = _mm_set_pd(Kinds.revenue[Duplicator], Kinds.production[Duplicator]);
    __m128d extra = _mm_setzero_pd();
    double storage = 0.0;
    for (std::int32_t k = 0; k < width; ++k) {
        const ProbeType kind = kinds[row[k]];
        const CopiedFactors& copied = Kinds.copied[kind];
        if constexpr (Lent) product *= Kinds.lent[kind];
        own = _mm_add_pd(own, _mm_load_pd(copied.own));
        extra = _mm_add_pd(extra, _mm_load_pd(copied.extra));
        storage += copied.storage;
    }
    _mm_store_pd(sums.own, own);
    _mm_store_pd(sums.extra, extra);
    sums.storage = storage;
#else
    sums.own[0] = Kinds.production[Duplicator];
    sums.own[1] = Kinds.revenue[Duplicator];
    sums.extra[0] = sums.extra[1] = sums.storage = 0.0;
    for (std::int32_t k = 0; k < width; ++k) {
        const ProbeType kind = kinds[row[k]];
        const CopiedFactors& copied = Kinds.copied[kind];
        if constexpr (Lent) product *= Kinds.lent[kind];
        sums.own[0] += copied.own[0];
        sums.extra[0] += copied.extra[0];
        sums.own[1] += copied.own[1];
        sums.extra[1] += copied.extra[1];
        sums.storage += copied.storage;
    }
#endif
    if constexpr (Lent) lent = product;
    return sums;
}

inline CopiedFactors copiedSums(const std::int32_t* row, std::int32_t width, const ProbeType* kinds) {
    double unused;
    return copiedSumsOf<false>(row, width, kinds, unused);
}

inline CopiedFactors copiedSumsAndLent(const std::int32_t* row, std::int32_t width, const ProbeType* kinds,
                                       double& lent) {
    return copiedSumsOf<true>(row, width, kinds, lent);
}

// The yields of a duplicator on site i that copies `sums`, under neighbour
// product `product`: its own family's factors under the product, the others
// plain.
inline SiteYield copiedYieldsOf(std::int32_t i, const CopiedFactors& sums, double product) {
#if defined(__SSE2__)
    const __m128d own = _mm_load_pd(sums.own);
    const __m128d added = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(product), own), _mm_load_pd(sums.extra));
    alignas(16) double y[2];
    _mm_store_pd(y, _mm_mul_pd(added, _mm_set_pd(flat.revenueBase[i], flat.productionValue[i])));
    return {y[0], y[1], sums.storage * product};
#else
    return {(product * sums.own[0] + sums.extra[0]) * flat.productionValue[i],
            (product * sums.own[1] + sums.extra[1]) * flat.revenueBase[i], sums.storage * product};
#endif
}

// The duplicator on site i under neighbour product `product`, copying the
// `width` neighbours listed from `row`, whose kinds `kinds` gives (a
// duplicator neighbour gives nothing).
inline SiteYield copiedYields(std::int32_t i, const std::int32_t* row, std::int32_t width,
                              const ProbeType* kinds, double product) {
    return copiedYieldsOf(i, copiedSums(row, width, kinds), product);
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
    const std::size_t entries = n * PartStates * ProbeKinds;
    flat.parts.assign(entries, SiteParts{{0, 0, 0}});
    flat.criticalTotals.assign(entries, 0);
    flat.entryYields.assign(3 * entries, 0.0);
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
        for (int state = 0; state < PartStates; ++state)
            for (ProbeType t = 0; t < ProbeKinds; ++t) {
                if (Kinds.duplicator[t]) continue;
                // The yields as the formulas form them with the state's product
                // (a product of 1.0 times the boost is the boost).
                const double product = state == 0 ? 1.0 : Kinds.slotBoost[state - 1];
                double yields[3] = {Kinds.production[t] * flat.productionValue[i],
                                    Kinds.revenue[t] * flat.revenueBase[i], 0.0};
                if (Kinds.chained[t])
                    yields[Kinds.chainedTotal[t]] =
                        (product * Kinds.chainFactor[t * 4]) * flat.chainValue[Kinds.chainedTotal[t] * n + i];
                const std::size_t entry = (i * PartStates + state) * ProbeKinds + t;
                for (int kind = 0; kind < 3; ++kind) {
                    flat.entryYields[3 * entry + kind] = yields[kind];
                    std::int32_t whole;
                    const bool plain = plainYield(yields[kind], whole);
                    flat.parts[entry].total[kind] = plain ? static_cast<std::uint32_t>(whole) : 0;
                    if (!plain) flat.criticalTotals[entry] |= static_cast<std::uint8_t>(1u << kind);
                }
            }
    }
    // The packed parts, where each total's sum of the sites' largest parts
    // fits a lane.
    std::uint64_t largestSum[3] = {0, 0, 0};
    for (std::size_t i = 0; i < n; ++i)
        for (int kind = 0; kind < 3; ++kind) {
            std::uint64_t largest = 0;
            for (std::size_t e = i * PartStates * ProbeKinds; e < (i + 1) * PartStates * ProbeKinds; ++e)
                largest = std::max<std::uint64_t>(largest, flat.parts[e].total[kind]);
            largestSum[kind] += largest;
        }
    flat.packed = largestSum[0] <= LaneMask && largestSum[1] <= LaneMask && largestSum[2] <= LaneMask;
    flat.packedParts.assign(flat.packed ? entries : 0, 0);
    for (std::size_t e = 0; e < flat.packedParts.size(); ++e)
        for (int kind = 0; kind < 3; ++kind)
            flat.packedParts[e] |= std::uint64_t{flat.parts[e].total[kind]} << (kind * LaneBits);
    flat.words = static_cast<std::int32_t>(std::max<std::size_t>(1, (n + 63) / 64));
    flat.criticalStride = static_cast<std::size_t>(flat.words) * 64;
    std::vector<std::int32_t> criticalOnSite(n, 0);
    flat.criticalPlanes.clear();
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t e = 0; e < PartStates * ProbeKinds; ++e) {
            if (!flat.criticalTotals[i * PartStates * ProbeKinds + e]) continue;
            const std::size_t k = static_cast<std::size_t>(criticalOnSite[i]++);
            if (flat.criticalPlanes.size() < (k + 1) * flat.criticalStride)
                flat.criticalPlanes.resize((k + 1) * flat.criticalStride, NoEntry);
            flat.criticalPlanes[k * flat.criticalStride + i] = static_cast<std::uint8_t>(e);
        }
    flat.criticalPlaneCount = static_cast<std::int32_t>(flat.criticalPlanes.size() / flat.criticalStride);
    // The links by offset, each once.
    std::vector<std::vector<std::int32_t>> byOffset(MaxOffset + 1);
    std::vector<std::pair<std::int32_t, std::int32_t>> links;
    for (std::size_t i = 0; i < n; ++i)
        for (std::int32_t j : SiteMap[i].neighbours)
            if (j > static_cast<std::int32_t>(i)) links.emplace_back(static_cast<std::int32_t>(i), j);
    std::sort(links.begin(), links.end());
    links.erase(std::unique(links.begin(), links.end()), links.end());
    for (const auto& [a, b] : links)
        if (b - a <= MaxOffset) byOffset[b - a].push_back(a);
    flat.offsets.clear();
    flat.offsetLinks.clear();
    flat.otherLinks.clear();
    for (std::int32_t d = 1; d <= MaxOffset; ++d) {
        if (byOffset[d].size() < LeastOffsetLinks) continue;
        flat.offsets.push_back(d);
        flat.offsetLinks.resize(flat.offsetLinks.size() + flat.words, 0);
        for (std::int32_t a : byOffset[d])
            setBit(flat.offsetLinks.data() + flat.offsetLinks.size() - flat.words, a);
    }
    for (const auto& [a, b] : links)
        if (b - a > MaxOffset || byOffset[b - a].size() < LeastOffsetLinks) flat.otherLinks.emplace_back(a, b);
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
    const std::size_t paddedSites = static_cast<std::size_t>(flat.words) * 64 + MaxOffset + 16;
    scratch.kindBytes.assign(paddedSites, 0);
    scratch.entryBytes.assign(paddedSites, 0);
    scratch.copiedBy.assign(n, CopiedFactors{{0.0, 0.0}, {0.0, 0.0}, 0.0});
    scratch.masks.assign(static_cast<std::size_t>(MaskSlots) * flat.words, 0);
    scratch.before.assign(n, RunningParts{{0, 0, 0}});
    scratch.packedBefore.assign(n, 0);
    scratch.critical.assign(3 * n, CriticalYield{0, 0, 0.0});
    scratch.criticalCount = 0;
    flat.bothWays = linksBothWays();
    flat.boosterStates = Kinds.boosterSlots > 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<std::int32_t> listed(SiteMap[i].neighbours.begin(), SiteMap[i].neighbours.end());
        std::sort(listed.begin(), listed.end());
        if (std::adjacent_find(listed.begin(), listed.end()) != listed.end()) flat.boosterStates = false;
    }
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

// After a full evaluation: whether every critical yield is settled, or not
// settled but non-negative and below 2^31 (`unsettled` is then the last site
// of one such), and each total (its start, the whole parts `sum` of its plain
// yields and the contributions of its critical ones, at most the whole part
// and one for those not settled) stays at or below the exact limit. A yield
// not settled adds at least what the bounds count for it, so the bounds hold
// for the sites after it; the running totals only grow.
bool settledTotals(const ProbeType* s, const std::int64_t* start, const std::int64_t* sum,
                   std::int32_t* leaning, std::int32_t* margin, std::int32_t& unsettled) {
    unsettled = -1;
    for (int kind = 0; kind < 3; ++kind) {
        std::int64_t total = start[kind] + sum[kind];
        leaning[kind] = -1;
        margin[kind] = static_cast<std::int32_t>(ExactLimit);
        for (std::int32_t k = 0; k < scratch.criticalCount; ++k) {
            const CriticalYield& entry = scratch.critical[k];
            if (entry.kind != kind) continue;
            std::int64_t part;
            if (!settledIn(kind, entry.site, entry.yield, s, part, leaning[kind], margin[kind])) {
                if (!bounds.usable || !(entry.yield >= 0.0 && entry.yield < WholeLimit)) return false;
                unsettled = std::max(unsettled, entry.site);
                part = static_cast<std::int64_t>(entry.yield) + 1;
            }
            total += part;
        }
        if (total > ExactLimit) return false;
    }
    return true;
}

}  // namespace
namespace {

// Bit j of the result is set where a[j] == b[j], for j < 16.
inline std::uint32_t equalBytes16(const std::uint8_t* a, const std::uint8_t* b) {
#if defined(__SSE2__)
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
#else
    std::uint32_t bits = 0;
    for (int j = 0; j < 16; ++j) bits |= std::uint32_t{a[j] == b[j]} << j;
    return bits;
#endif
}

// Bit j of the result is set where a[j] is one of the `count` kinds of `kinds`,
// for j < 16.
inline std::uint32_t kindBits16(const std::uint8_t* a, const ProbeType* kinds, std::int32_t count) {
#if defined(__SSE2__)
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    __m128i found = _mm_setzero_si128();
    for (std::int32_t k = 0; k < count; ++k)
        found = _mm_or_si128(found, _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(kinds[k]))));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(found));
#else
    std::uint32_t bits = 0;
    for (int j = 0; j < 16; ++j)
        for (std::int32_t k = 0; k < count; ++k) bits |= std::uint32_t{a[j] == kinds[k]} << j;
    return bits;
#endif
}

// Bit j of the result is set where a[j] lies in one of the runs of kinds
// `runs`, for j < 16; Runs fixes their number (0: runs.count).
template <int Runs>
inline std::uint32_t kindRunBits16(const std::uint8_t* a, const KindTables::KindRuns& runs) {
    const std::int32_t count = Runs > 0 ? Runs : runs.count;
#if defined(__SSE2__)
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    __m128i found = _mm_setzero_si128();
    for (std::int32_t r = 0; r < count; ++r) {
        // Kind bytes are below 128: the run's kinds become -128 .. limit - 1.
        const __m128i moved = _mm_add_epi8(x, _mm_load_si128(reinterpret_cast<const __m128i*>(runs.bias[r])));
        found = _mm_or_si128(
            found, _mm_cmplt_epi8(moved, _mm_load_si128(reinterpret_cast<const __m128i*>(runs.limit[r]))));
    }
    return static_cast<std::uint32_t>(_mm_movemask_epi8(found));
#else
    std::uint32_t bits = 0;
    for (int j = 0; j < 16; ++j)
        for (std::int32_t r = 0; r < count; ++r)
            bits |= std::uint32_t{static_cast<std::int8_t>(a[j] + runs.bias[r][0]) <
                                  static_cast<std::int8_t>(runs.limit[r][0])}
                    << j;
    return bits;
#endif
}

// The kinds of the first n probes of `s` as bytes.
inline void packKinds(const ProbeType* s, std::int32_t n, std::uint8_t* bytes) {
    std::int32_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i* at = reinterpret_cast<const __m128i*>(s + i);
        const __m128i low = _mm_packs_epi32(_mm_loadu_si128(at), _mm_loadu_si128(at + 1));
        const __m128i high = _mm_packs_epi32(_mm_loadu_si128(at + 2), _mm_loadu_si128(at + 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), _mm_packus_epi16(low, high));
    }
#endif
    for (; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(s[i]);
}

// By booster slot b and a byte of a mask of sites: for each of its bits, the
// byte (b + 1) x ProbeKinds where it is set, 0 where not.
struct StateByteTable {
    std::uint64_t of[BoosterSlots][256];
    StateByteTable() {
        for (int slot = 0; slot < BoosterSlots; ++slot)
            for (int bits = 0; bits < 256; ++bits) {
                of[slot][bits] = 0;
                for (int j = 0; j < 8; ++j)
                    if (bits >> j & 1) of[slot][bits] |= std::uint64_t((slot + 1) * ProbeKinds) << (8 * j);
            }
    }
};

const StateByteTable StateBytes;

// Writes to scratch.entryBytes each site's kind byte plus state x ProbeKinds:
// state b + 1 on the sites of `single` + b x words (the BoosterSlots masks of
// the chained sites whose only lender lends the boost of slot b), else 0; and
// marks in `critical` the sites whose entry has a critical part there.
inline void markStates(const std::uint64_t* single, std::int32_t words, std::uint64_t* critical) {
    const std::uint8_t* kinds = scratch.kindBytes.data();
    std::uint8_t* entries = scratch.entryBytes.data();
    const std::uint8_t* planes = flat.criticalPlanes.data();
    const std::size_t stride = flat.criticalStride;
    const std::int32_t planeCount = flat.criticalPlaneCount;
#if defined(__SSE2__)
    for (std::int32_t x = 0; x < words; ++x) {
        // The states of the word's sixteen-site chunks, eight bytes at a
        // time from the table (the slots' masks are disjoint, and no byte
        // passes 255); then each plane against all four chunks.
        __m128i entry[4], found[4];
        for (int q = 0; q < 4; ++q) {
            std::uint64_t low = 0, high = 0;
            for (int slot = 0; slot < BoosterSlots; ++slot) {
                const std::uint64_t bits = single[slot * words + x] >> (16 * q);
                low += StateBytes.of[slot][bits & 0xff];
                high += StateBytes.of[slot][bits >> 8 & 0xff];
            }
            const __m128i added = _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
            const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kinds + 64 * x + 16 * q));
            entry[q] = _mm_add_epi8(at, added);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(entries + 64 * x + 16 * q), entry[q]);
            found[q] = _mm_setzero_si128();
        }
        for (std::int32_t k = 0; k < planeCount; ++k) {
            const std::uint8_t* plane = planes + k * stride + 64 * x;
            for (int q = 0; q < 4; ++q) {
                const __m128i entries16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + 16 * q));
                found[q] = _mm_or_si128(found[q], _mm_cmpeq_epi8(entry[q], entries16));
            }
        }
        std::uint64_t marked = 0;
        for (int q = 0; q < 4; ++q)
            marked |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(found[q]))} << (16 * q);
        critical[x] = marked;
    }
#else
    for (std::int32_t x = 0; x < words; ++x) critical[x] = 0;
    for (std::int32_t c = 0, chunks = 4 * words; c < chunks; ++c) {
        const std::int32_t w = c / 4, shift = 16 * (c % 4);
        for (int j = 0; j < 16; ++j) {
            std::uint8_t entry = kinds[16 * c + j];
            for (int slot = 0; slot < BoosterSlots; ++slot)
                if (single[slot * words + w] >> (shift + j) & 1u) entry += (slot + 1) * ProbeKinds;
            entries[16 * c + j] = entry;
            for (std::int32_t k = 0; k < planeCount; ++k)
                critical[w] |= std::uint64_t{entry == planes[k * stride + 16 * c + j]} << (shift + j);
        }
    }
#endif
    for (std::int32_t x = 0; x < words; ++x) critical[x] &= siteMask(x);
}

// Adds the tabled parts of every site to `sum` or, packed, to `packedSum`
// (and writes the sums before each site to scratch.before or packedBefore).
// Each site takes the parts of its state and kind in scratch.entryBytes.
template <bool Packed>
inline void addTabledParts(std::int64_t* sum, std::uint64_t& packedSum) {
    constexpr std::int32_t Entries = PartStates * ProbeKinds;
    const std::int32_t n = flat.sites;
    const std::uint8_t* entries = scratch.entryBytes.data();
    std::int32_t i = 0;
    if (Packed) {
        const std::uint64_t* packedParts = flat.packedParts.data();
        std::uint64_t* running = scratch.packedBefore.data();
        std::uint64_t total = 0;
        // Four sites a step, each at its own offset into the table.
        for (; i + 4 <= n; i += 4) {
            const std::uint64_t* at = packedParts + static_cast<std::size_t>(i) * Entries;
            const std::uint64_t a = at[entries[i]], b = at[Entries + entries[i + 1]];
            const std::uint64_t c = at[2 * Entries + entries[i + 2]], d = at[3 * Entries + entries[i + 3]];
            running[i] = total;
            total += a;
            running[i + 1] = total;
            total += b;
            running[i + 2] = total;
            total += c;
            running[i + 3] = total;
            total += d;
        }
        for (; i < n; ++i) {
            running[i] = total;
            total += packedParts[static_cast<std::size_t>(i) * Entries + entries[i]];
        }
        packedSum = total;
    } else {
        const SiteParts* parts = flat.parts.data();
        RunningParts* running = scratch.before.data();
        std::int64_t production = 0, revenue = 0, storage = 0;
        for (; i < n; ++i) {
            const SiteParts part = parts[static_cast<std::size_t>(i) * Entries + entries[i]];
            running[i] = {{production, revenue, storage}};
            production += part.total[ProductionTotal];
            revenue += part.total[RevenueTotal];
            storage += part.total[StorageTotal];
        }
        sum[ProductionTotal] = production;
        sum[RevenueTotal] = revenue;
        sum[StorageTotal] = storage;
    }
}

// Marks in `likeMask` (`words` words) the chained sites (`chained`) with a
// neighbour of the same kind, and in `branchingMask` those with
// two or more, from the kind bytes. A chain of three or more sites holds a
// site with two like neighbours (links are counted once per pair of sites).
template <int FixedWords>
inline void markLikeSites(const std::uint64_t* chained, std::uint64_t* likeMask, std::uint64_t* branchingMask) {
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    const std::uint8_t* kindBytes = scratch.kindBytes.data();
    const std::uint64_t* links = flat.offsetLinks.data();
    // Masks of a fixed width are built in locals, which the byte reads
    // cannot alias.
    std::uint64_t localLike[FixedWords > 0 ? FixedWords : 1] = {}, localBranching[FixedWords > 0 ? FixedWords : 1] = {};
    std::uint64_t* like = FixedWords > 0 ? localLike : likeMask;
    std::uint64_t* branching = FixedWords > 0 ? localBranching : branchingMask;
    // The links at one offset d: compare every site with the site d after it
    // and keep the linked pairs of chained kinds. A site is the lower end of
    // at most one of them and the upper end of at most one.
    for (const std::int32_t d : flat.offsets) {
        std::uint64_t carry = 0;
        for (std::int32_t x = 0; x < words; ++x, ++links) {
            std::uint64_t equal = 0;
            for (std::int32_t q = 0; q < 4; ++q) {
                const std::uint8_t* at = kindBytes + 64 * x + 16 * q;
                equal |= std::uint64_t{equalBytes16(at, at + d)} << (16 * q);
            }
            const std::uint64_t lower = equal & *links & chained[x];
            const std::uint64_t upper = (lower << d) | carry;
            carry = lower >> (64 - d);
            branching[x] |= (like[x] & lower) | ((like[x] | lower) & upper);
            like[x] |= lower | upper;
        }
    }
    if (FixedWords > 0)
        for (std::int32_t x = 0; x < words; ++x) {
            likeMask[x] = like[x];
            branchingMask[x] = branching[x];
        }
    // The other links: first which of them join like chained probes, a bit
    // per link (few do), then those marked.
    const std::size_t others = flat.otherLinks.size();
    const std::pair<std::int32_t, std::int32_t>* other = flat.otherLinks.data();
    for (std::size_t k0 = 0; k0 < others; k0 += 64) {
        const std::size_t count = std::min<std::size_t>(others - k0, 64);
        std::uint64_t same = 0;
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint8_t a = kindBytes[other[k0 + k].first], b = kindBytes[other[k0 + k].second];
            same |= static_cast<std::uint64_t>((a == b) & Kinds.chained[a]) << k;
        }
        for (; same != 0; same &= same - 1) {
            const auto& [a, b] = other[k0 + __builtin_ctzll(same)];
            branchingMask[a >> 6] |= likeMask[a >> 6] & std::uint64_t{1} << (a & 63);
            likeMask[a >> 6] |= std::uint64_t{1} << (a & 63);
            branchingMask[b >> 6] |= likeMask[b >> 6] & std::uint64_t{1} << (b & 63);
            likeMask[b >> 6] |= std::uint64_t{1} << (b & 63);
        }
    }
}

// The chain of like probes through `start` (a site of `like`, which holds
// every chained site with a like neighbour) into `chain` (`frontier` is
// scratch of the same width); returns its size. A like neighbour of a chain's
// site is in `like`, so only those are compared by kind.
template <int FixedWords>
inline std::int32_t walkLikeChain(std::int32_t start, const std::uint64_t* like, std::uint64_t* chain,
                                  std::uint64_t* frontier) {
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    const std::uint64_t* linked = flat.linked.data();
    const std::uint8_t* kindBytes = scratch.kindBytes.data();
    const std::uint8_t kind = kindBytes[start];
    for (std::int32_t x = 0; x < words; ++x) chain[x] = frontier[x] = 0;
    setBit(chain, start);
    setBit(frontier, start);
    std::int32_t size = 1;
    for (;;) {
        std::int32_t x = 0;
        while (x < words && frontier[x] == 0) ++x;
        if (x == words) break;
        const std::int32_t v = x * 64 + __builtin_ctzll(frontier[x]);
        frontier[x] &= frontier[x] - 1;
        const std::uint64_t* next = linked + static_cast<std::size_t>(v) * words;
        for (std::int32_t y = 0; y < words; ++y)
            for (std::uint64_t bits = next[y] & like[y] & ~chain[y]; bits != 0; bits &= bits - 1) {
                const std::int32_t j = __builtin_ctzll(bits);
                if (kindBytes[y * 64 + j] != kind) continue;
                chain[y] |= std::uint64_t{1} << j;
                frontier[y] |= std::uint64_t{1} << j;
                ++size;
            }
    }
    return size;
}

// Every site's multiplier back to 1.0.
inline void resetMultipliers(double* multiplier) {
    const std::int32_t n = flat.sites;
#if defined(__SSE2__)
    const __m128d one = _mm_set1_pd(1.0);
    std::int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        _mm_storeu_pd(multiplier + i, one);
        _mm_storeu_pd(multiplier + i + 2, one);
    }
    for (; i < n; ++i) multiplier[i] = 1.0;
#else
    std::fill(multiplier, multiplier + n, 1.0);
#endif
}

// The first booster slot whose boost is `product`, BoosterSlots where none
// is (a duplicator's product is unforeseen: compared without a branch).
inline std::int32_t slotOfProduct(double product) {
#if defined(__SSE2__)
    static_assert(BoosterSlots == 2, "the slots' boosts fill one vector");
    const __m128d equal = _mm_cmpeq_pd(_mm_set1_pd(product), _mm_loadu_pd(Kinds.slotBoost));
    return __builtin_ctz(static_cast<unsigned>(_mm_movemask_pd(equal)) | (1u << BoosterSlots));
#else
    std::int32_t slot = BoosterSlots;
    for (int b = BoosterSlots - 1; b >= 0; --b) slot = product == Kinds.slotBoost[b] ? b : slot;
    return slot;
#endif
}

// All ones where `product` is not 1.0, else 0.
inline std::uint64_t lendsOtherThanOne(double product) {
#if defined(__SSE2__)
    return static_cast<std::uint64_t>(
        _mm_cvtsi128_si64(_mm_castpd_si128(_mm_cmpneq_sd(_mm_set_sd(product), _mm_set_sd(1.0)))));
#else
    return product != 1.0 ? ~std::uint64_t{0} : 0;
#endif
}

// Writes the ChainShares of setup `s` into scratch.shares from an evaluation
// (defined with the child scoring below).
template <int FixedWords>
void writeEvaluatedShares(const ProbeType* s, const std::uint64_t* chained, const std::uint64_t* boosted,
                          const double* multiplier, const std::uint8_t* bonusStep);

// The fast evaluation for masks of FixedWords words (0: as many as the map
// needs). Where scratch.shares is set, an exact evaluation (`scored` given)
// also writes the ChainShares of the setup there.
template <int FixedWords, bool Packed>
Totals fastTotals(const ProbeType* s, ScoredTotals* scored) {
    const std::int32_t n = flat.sites;
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    double* multiplier = scratch.multiplier.data();
    std::uint8_t* bonusStep = scratch.bonusStep.data();
    std::uint64_t localMasks[FixedWords > 0 ? MaskSlots * FixedWords : 1];
    std::uint64_t* masks = FixedWords > 0 ? localMasks : scratch.masks.data();
    const auto maskAt = [&](int slot) { return masks + static_cast<std::size_t>(slot) * words; };
    std::uint64_t* criticalParts = maskAt(CriticalSlot);
    std::uint64_t* lending = maskAt(LendingSlot);
    std::uint64_t* duplicators = maskAt(DuplicatorSlot);
    std::uint64_t* chained = maskAt(ChainedSlot);
    std::uint64_t* like = maskAt(LikeSlot);
    std::uint64_t* pending = maskAt(PendingSlot);
    std::uint64_t* chain = maskAt(ChainSlot);
    std::uint64_t* frontier = maskAt(FrontierSlot);
    std::uint64_t* boosted = maskAt(BoostedSlot);
    std::uint64_t* longChains = maskAt(LongSlot);
    std::uint64_t* evaluated = maskAt(EvaluatedSlot);

    // The kinds as bytes; the lending sites, the duplicators and the chained sites.
    packKinds(s, n, scratch.kindBytes.data());
    const auto classify = [&](auto lendingRuns, auto unchainedRuns) {
        for (std::int32_t x = 0; x < words; ++x) {
            std::uint64_t lenders = 0, copying = 0, unchained = 0;
            const ProbeType duplicator = Duplicator;
            for (std::int32_t q = 0; q < 4; ++q) {
                const std::uint8_t* at = scratch.kindBytes.data() + 64 * x + 16 * q;
                lenders |= std::uint64_t{kindRunBits16<lendingRuns()>(at, Kinds.lendingRuns)} << (16 * q);
                copying |= std::uint64_t{kindBits16(at, &duplicator, 1)} << (16 * q);
                unchained |= std::uint64_t{kindRunBits16<unchainedRuns()>(at, Kinds.unchainedRuns)} << (16 * q);
            }
            const std::uint64_t sites = siteMask(x);
            lending[x] = lenders & sites;
            duplicators[x] = copying & sites;
            chained[x] = ~unchained & sites;
        }
    };
    // The catalogue's runs (the boosters and D lend; those and B are
    // unchained) with their numbers fixed, any others counted.
    if (Kinds.lendingRuns.count == 1 && Kinds.unchainedRuns.count == 2)
        classify(std::integral_constant<int, 1>{}, std::integral_constant<int, 2>{});
    else
        classify(std::integral_constant<int, 0>{}, std::integral_constant<int, 0>{});

    // The sites beside a lender whose factor is not 1.0 may have a product
    // other than 1.0; those beside one such lender only, whose factor is the
    // boost of a booster slot, have that boost. A duplicator lends the
    // product of the boosts of its neighbours' kinds (1.0 beside no booster,
    // a booster's boost beside that booster alone).
    std::uint64_t* twice = maskAt(TwiceSlot);
    std::uint64_t* near = maskAt(NearSlot);
    std::uint64_t* single = maskAt(SingleSlot);
    for (std::int32_t x = 0; x < words; ++x) boosted[x] = twice[x] = like[x] = pending[x] = longChains[x] = 0;
    for (std::int32_t x = 0; x < (BoosterSlots + 1) * words; ++x) near[x] = 0;
    const auto lendsAround = [&](std::int32_t i, std::int32_t slot, std::uint64_t lends) {
        const std::uint64_t* around = flat.touching.data() + static_cast<std::size_t>(i) * words;
        std::uint64_t* nearSlot = near + static_cast<std::size_t>(slot) * words;
        for (std::int32_t x = 0; x < words; ++x) {
            const std::uint64_t reached = around[x] & lends;
            twice[x] |= boosted[x] & reached;
            boosted[x] |= reached;
            nearSlot[x] |= reached;
        }
    };
    CopiedFactors* copiedBy = scratch.copiedBy.data();
    forEachSite(duplicators, words, [&](std::int32_t i) {
        std::int32_t width;
        const std::int32_t* row = duplicatorRow(i, width);
        double product;
        copiedBy[i] = copiedSumsAndLent(row, width, s, product);
        multiplier[i] = product;  // no multiplier is read before the evaluated loop
        lendsAround(i, slotOfProduct(product), lendsOtherThanOne(product));
    });
    for (std::int32_t x = 0; x < words; ++x) lending[x] &= ~duplicators[x];
    forEachSite(lending, words, [&](std::int32_t i) {
        const std::uint8_t kind = scratch.kindBytes[i];
        multiplier[i] = Kinds.boost[kind];
        lendsAround(i, Kinds.lenderSlot[kind], ~std::uint64_t{0});
    });

    // Chains of three or more earn a link bonus above 1.0: each is walked
    // once from one of its sites with two like neighbours (`pending` holds
    // those of the chains not yet walked).
    markLikeSites<FixedWords>(chained, like, pending);
    for (std::int32_t x = 0; x < words; ++x)
        while (pending[x] != 0) {
            const std::int32_t start = x * 64 + __builtin_ctzll(pending[x]);
            const std::int32_t size = walkLikeChain<FixedWords>(start, like, chain, frontier);
            for (std::int32_t y = 0; y < words; ++y) pending[y] &= ~chain[y];
            const std::uint8_t step = bonusStepOf(size);
            for (std::int32_t y = 0; y < words; ++y) longChains[y] |= chain[y];
            forEachSite(chain, words, [&](std::int32_t site) { bonusStep[site] = step; });
        }
    const std::uint64_t useStates = flat.boosterStates ? ~std::uint64_t{0} : 0;
    for (int slot = 0; slot < BoosterSlots; ++slot)
        for (std::int32_t x = 0; x < words; ++x)
            single[slot * words + x] = near[slot * words + x] & ~twice[x] & chained[x] & ~longChains[x] & useStates;

    // The tabled parts of every site.
    std::int64_t sum[3] = {0, 0, 0};
    std::uint64_t packedSum = 0;
    markStates(single, words, criticalParts);
    addTabledParts<Packed>(sum, packedSum);
    if (Packed)
        for (int kind = 0; kind < 3; ++kind) sum[kind] = laneOf(packedSum, kind);

    // The sites evaluated: the chained sites beside a lender or in a long
    // chain (`moved`), whose chained yield differs from the table; the sites
    // with a critical tabled part, whose critical yields take the double
    // step; and the duplicators, all three yields. The other yields of a
    // probe that is no duplicator do not depend on its neighbours or its
    // chain: they add exactly their tabled parts. In site order, each yield
    // evaluated replaces the site's tabled part, and a critical one takes the
    // double step from the running total: its start, the tabled parts before
    // the site, the changes of the sites evaluated before it (`corrected`),
    // and the steps before it (`total` holds those, with the whole parts
    // `counted` up to the last step).
    std::uint64_t* moved = maskAt(MovedSlot);
    for (std::int32_t x = 0; x < words; ++x) {
        std::uint64_t tabled = 0;
        for (int slot = 0; slot < BoosterSlots; ++slot) tabled |= single[slot * words + x];
        moved[x] = (boosted[x] & chained[x] & ~tabled) | longChains[x];
        evaluated[x] = moved[x] | duplicators[x] | criticalParts[x];
    }
    Totals totals;
    const std::int64_t start[3] = {totals.production, totals.revenue, totals.storage};
    std::int64_t total[3] = {start[0], start[1], start[2]};
    std::int64_t counted[3] = {0, 0, 0};
    std::int64_t corrected[3] = {0, 0, 0};
    bool negative = false;
    const RunningParts* before = scratch.before.data();
    const std::uint64_t* packedBefore = scratch.packedBefore.data();
    CriticalYield* critical = scratch.critical.data();
    std::int32_t criticalCount = 0;
    // The double step of a critical yield.
    const auto step = [&](int kind, std::int32_t i, double y) {
        critical[criticalCount++] = {i, kind, y};
        const std::int64_t wholeBefore =
            (Packed ? laneOf(packedBefore[i], kind) : before[i].total[kind]) + corrected[kind];
        std::int64_t t = total[kind] + (wholeBefore - counted[kind]);
        t = addYield(static_cast<std::int32_t>(std::min(t, TotalLimit)), y);
        negative |= t < 0;
        total[kind] = t;
        counted[kind] = wholeBefore;  // the critical yield's whole part counts 0
    };
    const auto replace = [&](int kind, std::int32_t i, double y, std::uint32_t tabled) {
        std::int32_t whole;
        const bool plain = plainYield(y, whole);
        whole = plain ? whole : 0;
        const std::int64_t change = std::int64_t{whole} - tabled;
        if (!plain) step(kind, i, y);
        corrected[kind] += change;
    };
    const std::uint8_t* entryBytes = scratch.entryBytes.data();
    const std::uint64_t* packedParts = flat.packedParts.data();
    const SiteParts* parts = flat.parts.data();
    const double* chainValue = flat.chainValue.data();
    const std::uint8_t* criticalTotals = flat.criticalTotals.data();
    const double* entryYields = flat.entryYields.data();
    forEachSite(evaluated, words, [&](std::int32_t i) {
        const ProbeType t = s[i];
        if (t == Duplicator) {
            // The table holds zeros for D.
            const SiteYield y = copiedYieldsOf(i, copiedBy[i], neighbourProduct(i));
            replace(ProductionTotal, i, y.production, 0);
            replace(RevenueTotal, i, y.revenue, 0);
            replace(StorageTotal, i, y.storage, 0);
            return;
        }
        // The totals whose tabled part is critical, and the chained one of a
        // moved site, in order of the totals.
        const std::size_t entry = static_cast<std::size_t>(i) * PartStates * ProbeKinds + entryBytes[i];
        const unsigned own = Kinds.chainedBit[t];
        // The site's tabled parts, read once.
        const std::uint64_t packedPart = Packed ? packedParts[entry] : 0;
        const SiteParts& part = parts[Packed ? 0 : entry];
        const unsigned movedOwn = hasBit(moved, i) ? own : 0u;
        for (unsigned totals = criticalTotals[entry] | movedOwn; totals != 0; totals &= totals - 1) {
            const int kind = __builtin_ctz(totals);
            // The chained yield of a moved site as siteYieldWith forms it
            // (see KindTables). The others are the critical yields of the
            // site's entry, formed by the same operations (a chained site
            // neither moved nor tabled under a boost has a product of 1.0
            // and no bonus), whose tabled parts are 0: they only take the
            // double step.
            if ((movedOwn >> kind & 1u) != 0)
                replace(kind, i,
                        (neighbourProduct(i) * Kinds.chainFactor[t * 4 + bonusStep[i]]) *
                            chainValue[static_cast<std::size_t>(kind) * n + i],
                        Packed ? static_cast<std::uint32_t>(laneOf(packedPart, kind)) : part.total[kind]);
            else
                step(kind, i, entryYields[3 * entry + kind]);
        }
    });
    scratch.criticalCount = criticalCount;
    for (int kind = 0; kind < 3; ++kind) sum[kind] += corrected[kind];

    if (negative) {
        // Whole parts no longer add up past a negative total.
        if (scored) scored->exact = false;
        totals = sequentialTotals(s);
    } else {
        if (scored) scored->exact = settledTotals(s, start, sum, scored->leaning, scored->margin, scored->unsettled);
        std::int64_t result[3];
        for (int kind = 0; kind < 3; ++kind)
            result[kind] = std::min(total[kind] + (sum[kind] - counted[kind]), TotalLimit);
        totals.production = static_cast<std::int32_t>(result[ProductionTotal]);
        totals.revenue = static_cast<std::int32_t>(result[RevenueTotal]);
        totals.storage = static_cast<std::int32_t>(result[StorageTotal]);
        // The multipliers, the steps of the long chains and the sites beside
        // a lender are those the child scoring forms for a parent.
        if (scratch.shares != nullptr && scored && scored->exact)
            writeEvaluatedShares<FixedWords>(s, chained, boosted, multiplier, bonusStep);
    }
    // Back to 0 for the next evaluation.
    forEachSite(longChains, words, [&](std::int32_t i) { bonusStep[i] = 0; });
    resetMultipliers(multiplier);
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

// With the ChainShares into `shares` when exact and `shares` is given.
ScoredTotals fullScored(const ProbeType* s, ChainShare* shares = nullptr) {
    ScoredTotals scored;
    scratch.shares = shares;
    scored.totals = fullTotals(s, &scored);
    scratch.shares = nullptr;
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
    std::vector<double> multiplier, childMultiplier;  // one entry more, 1.0, for the row padding
    // The chains of two or more asked for so far: a site whose entry of
    // `known` is the epoch has its step and the mask of its chain (`chains`,
    // from slot chainOf). A site without a like neighbour is not recorded.
    std::uint32_t epoch = 0;
    std::vector<std::uint32_t> known;
    std::vector<std::int32_t> step;
    std::vector<std::int32_t> chainOf;
    std::vector<std::uint64_t> chains;
    std::int32_t chainCount = 0;
    // Room for two masks while ChainShares are written, on maps of more
    // than two words.
    std::vector<std::uint64_t> shareSites, shareLent;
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
    std::vector<std::uint64_t> changedSites, leftBehind, childChains, moved, copies, staying;
    std::vector<std::uint64_t> chain, frontier;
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

// The yield of a mining, research or storage probe of kind `type` on site i
// toward its own total, under `product` and link bonus step `step`.
inline double chainedYield(std::int32_t i, ProbeType type, double product, int step) {
    return (product * Kinds.chainFactor[type * 4 + step]) *
           flat.chainValue[static_cast<std::size_t>(Kinds.chainedTotal[type]) * flat.sites + i];
}

// The part of the chained yield of site i holding `type` toward its own total,
// lent to by a neighbour or not, under `product` and `step` (Unsettled where
// that takes the yield itself).
__attribute__((always_inline)) inline std::int64_t chainedPartOf(std::int32_t i, ProbeType type, bool lent,
                                                                 double product, std::int32_t step,
                                                                 const std::int32_t* chainPart) {
    const std::size_t row = static_cast<std::size_t>(i) * ProbeKinds + type;
    if (!lent) return chainPart[row * 4 + step];
    std::int32_t whole;
    return plainYield(chainedYield(i, type, product, step), whole) ? whole : Unsettled;
}

ParentCache parentCache;
ChildScratch child;
std::uint64_t lastSerial = 0;  // of the last ScoredTotals made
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
    std::uint64_t boosts[ProbeKinds];  // lends a boost other than 1.0 to a duplicator
    std::int64_t toTotal[3][ProbeKinds];
    // The kinds of `boosts`, listed.
    ProbeType boosting[ProbeKinds];
    std::int32_t boostingCount = 0;
    ChildKinds() {
        for (ProbeType t = 0; t < ProbeKinds; ++t) {
            lends[t] = -std::uint64_t{t == Duplicator || Kinds.boost[t] != 1.0};
            boosts[t] = -std::uint64_t{Kinds.lent[t] != 1.0};
            if (Kinds.lent[t] != 1.0) boosting[boostingCount++] = t;
            chained[t] = -std::uint64_t{earnsLinkBonus(t)};
            for (int kind = 0; kind < 3; ++kind)
                toTotal[kind][t] = -std::int64_t{earnsLinkBonus(t) && Kinds.chainedTotal[t] == kind};
        }
    }
};

const ChildKinds ChildKind;

// The bits of a double, and the double of 64 bits.
inline std::uint64_t bitsOf(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

inline double doubleOf(std::uint64_t bits) {
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

inline void clearBit(std::uint64_t* mask, std::int32_t i) {
    mask[i >> 6] &= ~(std::uint64_t{1} << (i & 63));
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

template <int FixedWords>
inline std::int32_t parentStep(std::int32_t site) {
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    ParentCache& cache = parentCache;
    const std::uint64_t* like = cache.kindSites.data() + static_cast<std::size_t>(cache.kindBytes[site]) * words;
    if (alone<FixedWords>(site, like)) return 0;
    if (cache.known[site] != cache.epoch) walkParentChain<FixedWords>(site, like);
    return cache.step[site];
}

// Walks the chain through `site` among the child's sites of `like`, a site
// with a like neighbour, recording its members' step and adding them to
// child.childChains.
template <int FixedWords>
__attribute__((noinline)) void walkLongChildChain(std::int32_t site, const std::uint64_t* like) {
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    std::uint64_t* chain = child.chain.data();
    const std::int32_t step = bonusStepOf(walkChain<FixedWords>(site, like, chain));
    for (std::int32_t x = 0; x < words; ++x) child.childChains[x] |= chain[x];
    forEachSite(chain, words, [&](std::int32_t member) { child.step[member] = step; });
}

// Records the chain through `site` in the child: its members' step, and
// them in child.childChains. A chain of one takes no walk.
template <int FixedWords>
inline void walkChildChain(std::int32_t site, const ProbeType* offspring) {
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    const std::uint64_t* like = child.kindSites.data() + static_cast<std::size_t>(offspring[site]) * words;
    if (alone<FixedWords>(site, like)) {
        setBit(child.childChains.data(), site);
        child.step[site] = 0;
        return;
    }
    walkLongChildChain<FixedWords>(site, like);
}

constexpr std::int32_t KindBits = 5;  // bits of a kind
static_assert(ProbeKinds <= 1 << KindBits && ProbeKinds > 1 << (KindBits - 1), "a kind has five bits");

// Bit j of planes[b] is bit b of bytes[j], for j < 64 and b < KindBits.
inline void bitPlanes64(const std::uint8_t* bytes, std::uint64_t* planes) {
#if defined(__SSE2__)
    for (std::int32_t b = 0; b < KindBits; ++b) planes[b] = 0;
    for (std::int32_t q = 0; q < 4; ++q) {
        // Each byte's bits from bit KindBits - 1 down to 0 in its top bit
        // (adding a byte to itself moves its bits up by one).
        __m128i v =
            _mm_slli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * q)), 8 - KindBits);
        for (std::int32_t b = KindBits - 1; b >= 0; --b) {
            planes[b] |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(v))} << (16 * q);
            v = _mm_add_epi8(v, v);
        }
    }
#else
    for (std::int32_t b = 0; b < KindBits; ++b) {
        std::uint64_t plane = 0;
        for (std::int32_t j = 0; j < 64; ++j) plane |= std::uint64_t{(bytes[j] >> b) & 1u} << j;
        planes[b] = plane;
    }
#endif
}

#if defined(__SSE2__)
// Element J of planes[b] (16 bits) gets bit b of the bytes J * 16 .. J * 16 + 15.
template <int J>
inline void insertPlanes(const std::uint8_t* bytes, __m128i* planes) {
    // Each byte's bits from bit KindBits - 1 down to 0 in its top bit, as in
    // bitPlanes64.
    __m128i v = _mm_slli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * J)), 8 - KindBits);
    for (std::int32_t b = KindBits - 1; b >= 0; --b) {
        planes[b] = _mm_insert_epi16(planes[b], _mm_movemask_epi8(v), J);
        v = _mm_add_epi8(v, v);
    }
}

// The parent's kind masks of a map of two words, both words side by side in
// the two lanes of a vector, from the kinds as bytes (past the sites 0xff, a
// value of no kind); into `kinds` and `childKinds`, and the sites that may
// lend, the chained sites and those that lend a duplicator a boost other
// than 1.0.
inline void kindMasks2(const std::uint8_t* bytes, std::uint64_t* kinds, std::uint64_t* childKinds,
                       std::uint64_t* lenders, std::uint64_t* lending, std::uint64_t* chained,
                       std::uint64_t* boosting) {
    // Bit j of lane x of p[b] is bit b of site 64x + j's kind: the masks of
    // the eight runs of sixteen bytes are its eight 16-bit elements.
    __m128i p[KindBits];
    for (std::int32_t b = 0; b < KindBits; ++b) p[b] = _mm_setzero_si128();
    insertPlanes<0>(bytes, p);
    insertPlanes<1>(bytes, p);
    insertPlanes<2>(bytes, p);
    insertPlanes<3>(bytes, p);
    insertPlanes<4>(bytes, p);
    insertPlanes<5>(bytes, p);
    insertPlanes<6>(bytes, p);
    insertPlanes<7>(bytes, p);
    // The sites whose kind has bits 1 and 0, and bits 3 and 2, of each value;
    // bit 4 splits the kinds from 16 on. A byte of no kind has all five bits
    // and matches no kind below 31.
    const __m128i ones = _mm_set1_epi32(-1);
    const __m128i low[4] = {_mm_andnot_si128(_mm_or_si128(p[1], p[0]), ones), _mm_andnot_si128(p[1], p[0]),
                            _mm_andnot_si128(p[0], p[1]), _mm_and_si128(p[1], p[0])};
    const __m128i middle[4] = {_mm_andnot_si128(_mm_or_si128(p[3], p[2]), ones), _mm_andnot_si128(p[3], p[2]),
                               _mm_andnot_si128(p[2], p[3]), _mm_and_si128(p[3], p[2])};
    static_assert(ProbeKinds <= 24, "the kinds lie below 24");
    const __m128i high[6] = {_mm_andnot_si128(p[4], middle[0]), _mm_andnot_si128(p[4], middle[1]),
                             _mm_andnot_si128(p[4], middle[2]), _mm_andnot_si128(p[4], middle[3]),
                             _mm_and_si128(p[4], middle[0]),    _mm_and_si128(p[4], middle[1])};
#pragma GCC unroll 32
    for (ProbeType t = 0; t < ProbeKinds; ++t) {
        const __m128i match = _mm_and_si128(low[t & 3], high[t >> 2]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(kinds + 2 * t), match);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(childKinds + 2 * t), match);
    }
    auto sitesOf = [&](const ProbeType* list, std::int32_t count) {
        __m128i sites = _mm_setzero_si128();
        for (std::int32_t k = 0; k < count; ++k)
            sites = _mm_or_si128(sites, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kinds + 2 * list[k])));
        return sites;
    };
    const __m128i lends = sitesOf(Kinds.lending, Kinds.lendingCount);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lenders), lends);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lending), lends);
    const __m128i sites = _mm_set_epi64x(static_cast<long long>(siteMask(1)), static_cast<long long>(siteMask(0)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chained),
                     _mm_andnot_si128(sitesOf(Kinds.unchained, Kinds.unchainedCount), sites));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(boosting), sitesOf(ChildKind.boosting, ChildKind.boostingCount));
}
#endif

// Makes the cache hold `parent` (its first flat.sites entries), whose
// ScoredTotals have serial `serial`.
template <int FixedWords>
__attribute__((noinline)) void buildParent(const ProbeType* parent, std::uint64_t serial) {
    const std::int32_t n = flat.sites;
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    ParentCache& cache = parentCache;
    // Every multiplier is 1.0 but those of the lending sites: the last
    // parent's are put back, this one's set below.
    double* multiplier = cache.multiplier.data();
    double* childMultiplier = cache.childMultiplier.data();
    std::uint64_t* lending = cache.lending.data();
    forEachSite(lending, words, [&](std::int32_t i) { multiplier[i] = childMultiplier[i] = 1.0; });
    // The kind masks of the parent and, equal to them between children, of
    // the child, from the kinds as bytes, 64 sites at a time; the chained
    // sites and those that may lend.
    std::uint8_t* bytes = cache.kindBytes.data();
    packKinds(parent, n, bytes);
    std::uint64_t* kinds = cache.kindSites.data();
    std::uint64_t* childKinds = child.kindSites.data();
    std::uint64_t* chained = cache.chained.data();
    std::uint64_t* boosting = cache.boosting.data();
#if defined(__SSE2__)
    if (FixedWords == 2) {
        kindMasks2(bytes, kinds, childKinds, cache.lenders.data(), lending, chained, boosting);
    } else
#endif
    {
        for (std::int32_t x = 0; x < words; ++x) {
            // Bit j of planes[b] is bit b of site 64x + j's kind; a kind's sites
            // are those whose bits match it in every plane.
            std::uint64_t planes[KindBits];
            bitPlanes64(bytes + 64 * x, planes);
            // The sites whose kind has bits 1 and 0, and bits 4, 3 and 2, of
            // each value.
            const std::uint64_t p0 = planes[0], p1 = planes[1], p2 = planes[2], p3 = planes[3], p4 = planes[4];
            const std::uint64_t low[4] = {~p1 & ~p0, ~p1 & p0, p1 & ~p0, p1 & p0};
            const std::uint64_t sites = siteMask(x), middle = sites & ~p4, top = sites & p4;
            const std::uint64_t high[8] = {middle & ~p3 & ~p2, middle & ~p3 & p2, middle & p3 & ~p2,
                                           middle & p3 & p2,   top & ~p3 & ~p2,   top & ~p3 & p2,
                                           top & p3 & ~p2,     top & p3 & p2};
            std::uint64_t match[ProbeKinds], boosts = 0;
#pragma GCC unroll 32
            for (ProbeType t = 0; t < ProbeKinds; ++t) {
                match[t] = low[t & 3] & high[t >> 2];
                kinds[static_cast<std::size_t>(t) * words + x] =
                    childKinds[static_cast<std::size_t>(t) * words + x] = match[t];
                boosts |= match[t] & ChildKind.boosts[t];
            }
            boosting[x] = boosts;
            std::uint64_t lenders = 0, unchained = 0;
            for (std::int32_t k = 0; k < Kinds.lendingCount; ++k) lenders |= match[Kinds.lending[k]];
            for (std::int32_t k = 0; k < Kinds.unchainedCount; ++k) unchained |= match[Kinds.unchained[k]];
            lending[x] = cache.lenders[x] = lenders;
            chained[x] = siteMask(x) & ~unchained;
        }
    }
    // A lending probe but a duplicator lends its boost, other than 1.0. A
    // duplicator lends the product of the boosts beside it, 1.0 (it does not
    // lend) when no booster is beside it: a product of 1.0s from 1.0.
    const std::uint64_t* duplicators = kinds + static_cast<std::size_t>(Duplicator) * words;
    for (std::int32_t x = 0; x < words; ++x) {
        for (std::uint64_t bits = lending[x] & ~duplicators[x]; bits != 0; bits &= bits - 1) {
            const std::int32_t i = x * 64 + __builtin_ctzll(bits);
            multiplier[i] = childMultiplier[i] = Kinds.boost[bytes[i]];
        }
        for (std::uint64_t bits = lending[x] & duplicators[x]; bits != 0; bits &= bits - 1) {
            const std::int32_t i = x * 64 + __builtin_ctzll(bits);
            const double m = lentTo<FixedWords>(i, boosting) ? duplicatorMultiplier(i, parent) : 1.0;
            if (m == 1.0) {
                lending[x] &= ~(std::uint64_t{1} << (i & 63));
                continue;
            }
            multiplier[i] = childMultiplier[i] = m;
        }
    }
    if (++cache.epoch == 0) {
        std::fill(cache.known.begin(), cache.known.end(), 0);
        cache.epoch = 1;
    }
    cache.chainCount = 0;
    cache.held = serial;
}

// Makes the cache hold `parent` (its first flat.sites entries), whose
// ScoredTotals have serial `serial`; nothing to do when it holds that one.
template <int FixedWords>
inline void holdParent(const ProbeType* parent, std::uint64_t serial) {
    if (serial == 0 || serial != parentCache.held) buildParent<FixedWords>(parent, serial);
}

}  // namespace

namespace {

// Combines the child tables into their entries by step.
void combineChildTables() {
    const std::size_t rows = tables.fixed.size();
    tables.unlent.assign(rows * 4, ChildTables::Entry{0, 0, 0, 0});
    for (std::size_t row = 0; row < rows; ++row) {
        const ProbeType type = static_cast<ProbeType>(row % ProbeKinds);
        const std::int32_t production = tables.fixed[row].production, revenue = tables.fixed[row].revenue;
        for (int step = 0; step < 4; ++step) {
            const std::int32_t bonus = tables.chainPart[row * 4 + step];
            ChildTables::Entry& entry = tables.unlent[step * rows + row];
            const bool settled = production != Unsettled && revenue != Unsettled && bonus != Unsettled;
            entry.own = settled ? bonus : Unsettled;
            entry.production = production + (bonus & ChildKind.toTotal[ProductionTotal][type]);
            entry.revenue = revenue + (bonus & ChildKind.toTotal[RevenueTotal][type]);
            entry.storage = bonus & ChildKind.toTotal[StorageTotal][type];
        }
    }
}

}  // namespace

void prepareChildScoring(const Setup& probes) {
    const std::int32_t n = flat.sites;
    const std::size_t words = static_cast<std::size_t>(flat.words);
    bounds.usable = false;
    parentCache.held = 0;
    parentCache.kindBytes.assign(words * 64, 0xff);
    parentCache.kindSites.assign(static_cast<std::size_t>(ProbeKinds) * words, 0);
    parentCache.lending.assign(words, 0);
    parentCache.chained.assign(words, 0);
    parentCache.lenders.assign(words, 0);
    parentCache.boosting.assign(words, 0);
    parentCache.multiplier.assign(n + 1, 1.0);
    parentCache.childMultiplier.assign(n + 1, 1.0);
    parentCache.epoch = 0;
    parentCache.known.assign(n, 0);
    parentCache.step.assign(n, 0);
    parentCache.chainOf.assign(n, 0);
    parentCache.chains.assign(static_cast<std::size_t>(n) * words, 0);
    parentCache.chainCount = 0;
    parentCache.shareSites.assign(words, 0);
    parentCache.shareLent.assign(words, 0);
    child.step.assign(n, 0);
    child.kindSites.assign(static_cast<std::size_t>(ProbeKinds) * words, 0);
    child.lending.assign(words, 0);
    child.lenders.assign(n, 0);
    child.lenderCount = 0;
    for (std::vector<std::uint64_t>* mask :
         {&child.changedSites, &child.leftBehind, &child.childChains, &child.moved, &child.copies,
          &child.staying, &child.chain, &child.frontier, &child.chained, &child.mayLend, &child.nearBooster})
        mask->assign(words, 0);
    tables.fixed.assign(static_cast<std::size_t>(n) * ProbeKinds, ChildTables::Fixed{});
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
                tables.fixed[row].production = part(Kinds.production[t] * flat.productionValue[i]);
            if (family != ResearchFamily && family != DuplicatorFamily)
                tables.fixed[row].revenue = part(Kinds.revenue[t] * flat.revenueBase[i]);
            for (int step = 0; step < 4; ++step)
                tables.chainPart[row * 4 + step] =
                    Kinds.chained[t] ? part(chainedYield(i, t, 1.0, step)) : Kinds.duplicator[t] ? Unsettled : 0;
        }
    // Combined now for the children scored without the bounds, and again
    // once the bounds have settled some critical entries.
    combineChildTables();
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
            settle(ProductionTotal, i, Kinds.production[t] * flat.productionValue[i], tables.fixed[row].production);
            settle(RevenueTotal, i, Kinds.revenue[t] * flat.revenueBase[i], tables.fixed[row].revenue);
            if (Kinds.chained[t])
                for (int step = 0; step < 4; ++step)
                    settle(Kinds.chainedTotal[t], i, chainedYield(i, t, 1.0, step), tables.chainPart[row * 4 + step]);
        }
    combineChildTables();
}

ScoredTotals computeTotalsFlagged(const ProbeType* setup, ChainShare* shares) {
    ScoredTotals scored = fullScored(setup, shares);
    scored.serial = ++lastSerial;
    return scored;
}

namespace {

// Calls visit(site) for every site in `mask` in ascending order while it
// returns true; false when a visit did not. On a map of two words the sites
// come from one loop (the next site from either word chosen without a
// branch), which leaves only its one exit to foresee.
template <int FixedWords, class Visit>
__attribute__((always_inline)) inline bool visitSites(const std::uint64_t* mask, Visit visit) {
    if constexpr (FixedWords == 2) {
        std::uint64_t low = mask[0], high = mask[1];
        while ((low | high) != 0) {
            // All ones once the low word is done (then 0, and left 0 by
            // clearing its lowest bit): the next site from the high word.
            const std::uint64_t inHigh = -std::uint64_t{low == 0};
            const std::uint64_t bits = low | (high & inHigh);
            const std::int32_t site = static_cast<std::int32_t>(inHigh & 64) + __builtin_ctzll(bits);
            high &= high + inHigh;
            low &= low - 1;
            if (!visit(site)) return false;
        }
        return true;
    } else {
        const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
        for (std::int32_t w = 0; w < words; ++w)
            for (std::uint64_t bits = mask[w]; bits != 0; bits &= bits - 1)
                if (!visit(w * 64 + __builtin_ctzll(bits))) return false;
        return true;
    }
}

// The yields of the affected sites before and after, and the totals moved by
// their difference; the parent is held in the cache, its ChainShares are
// `parentShares`, and the child's that differ go to `changes` (`changeCount`
// of them). False when a yield is not settled, so that the child takes the
// full evaluation.
template <int FixedWords>
__attribute__((always_inline)) inline bool moveTotals(const ProbeType* parent, const ChainShare* parentShares,
                                                      const ProbeType* offspring, const std::int32_t* changed,
                                                      std::size_t count, std::int64_t* delta, ScoredTotals& result,
                                                      ShareChange* changes, std::size_t& changeCount) {
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    ParentCache& cache = parentCache;
    std::uint64_t* changedSites = child.changedSites.data();
    std::uint64_t* leftBehind = child.leftBehind.data();
    std::uint64_t* childChains = child.childChains.data();
    std::uint64_t* moved = child.moved.data();
    std::uint64_t* copies = child.copies.data();
    std::uint64_t* staying = child.staying.data();
    for (std::int32_t x = 0; x < words; ++x)
        changedSites[x] = leftBehind[x] = childChains[x] = moved[x] = copies[x] = 0;

    // One pass over the changed sites: their mask; the child's kind masks
    // (the parent's until now), its mining, research and storage sites and
    // the changed sites whose multiplier may change (the probe before or
    // after may lend); the sites beside a change, and those linked to a
    // mining, research or storage probe that left, of its kind (what stays
    // of its chain holds one of them).
    std::uint64_t* kinds = child.kindSites.data();
    std::uint64_t* childChained = child.chained.data();
    std::uint64_t* mayLend = child.mayLend.data();
    std::uint64_t* nearBooster = child.nearBooster.data();
    const std::uint64_t* touching = flat.touching.data();
    const std::uint64_t* linked = flat.linked.data();
    for (std::int32_t x = 0; x < words; ++x) {
        childChained[x] = cache.chained[x];
        mayLend[x] = nearBooster[x] = 0;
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
        const ProbeType was = parent[c];
        const std::uint64_t boosts = ChildKind.boosts[was] | ChildKind.boosts[now];
        const std::uint64_t* around = touching + static_cast<std::size_t>(c) * words;
        const std::uint64_t* links = linked + static_cast<std::size_t>(c) * words;
        const std::uint64_t* like = cache.kindSites.data() + static_cast<std::size_t>(was) * words;
        const std::uint64_t chainedWas = ChildKind.chained[was];
        for (std::int32_t x = 0; x < words; ++x) {
            copies[x] |= around[x];
            nearBooster[x] |= around[x] & boosts;
            leftBehind[x] |= links[x] & like[x] & chainedWas;
        }
    }
    // The child's chains through the changed sites and through what stays
    // of the parent's chains through them (every other chain is the
    // parent's), in one loop: a site that an earlier walk reached is skipped.
    std::uint64_t chainedChanges[FixedWords > 0 ? FixedWords : 1];
    std::uint64_t* through = FixedWords > 0 ? chainedChanges : staying;  // staying is formed later
    for (std::int32_t x = 0; x < words; ++x)
        through[x] = (changedSites[x] & childChained[x]) | (leftBehind[x] & ~changedSites[x]);
    visitSites<FixedWords>(through, [&](std::int32_t c) __attribute__((always_inline)) {
        if (!hasBit(childChains, c)) walkChildChain<FixedWords>(c, offspring);
        return true;
    });
    // Multipliers that change: of the changed sites and of the unchanged
    // duplicators beside a changed booster. The unchanged duplicators beside
    // any change copy other factors.
    std::uint64_t* lending = child.lending.data();
    const std::uint64_t* duplicators = kinds + static_cast<std::size_t>(Duplicator) * words;
    for (std::int32_t x = 0; x < words; ++x) {
        lending[x] = cache.lending[x];
        copies[x] &= duplicators[x] & ~changedSites[x];
        mayLend[x] |= copies[x] & nearBooster[x];
    }
    // Without a branch on the kind or on the outcome (they come unforeseen):
    // what a duplicator would lend is formed for every kind, and a multiplier
    // that stays is written back as it was.
    std::int32_t* lenders = child.lenders.data();
    std::size_t lenderCount = 0;
    auto lend = [&](std::int32_t site) __attribute__((always_inline)) {
        const ProbeType type = offspring[site];
        const std::uint64_t isDuplicator = -std::uint64_t{type == Duplicator};
        const std::uint64_t m = (bitsOf(Kinds.boost[type]) & ~isDuplicator) |
                                (bitsOf(duplicatorMultiplier(site, offspring)) & isDuplicator);
        const double was = cache.multiplier[site];
        const std::uint64_t moves = -std::uint64_t{doubleOf(m) != was};
        lenders[lenderCount] = site;
        lenderCount += moves & 1;
        cache.childMultiplier[site] = doubleOf((m & moves) | (bitsOf(was) & ~moves));
        const std::uint64_t bit = (std::uint64_t{1} << (site & 63)) & moves;
        const std::uint64_t lends = -std::uint64_t{doubleOf(m) != 1.0};
        lending[site >> 6] = (lending[site >> 6] & ~bit) | (bit & lends);
        const std::uint64_t* around = touching + static_cast<std::size_t>(site) * words;
        for (std::int32_t x = 0; x < words; ++x) moved[x] |= around[x] & moves;
        return true;
    };
    visitSites<FixedWords>(mayLend, lend);
    child.lenderCount = lenderCount;
    // Unchanged sites whose yields may differ: mining, research and storage
    // probes in a chain through a changed site or beside a changed multiplier,
    // and duplicators beside either.
    std::uint64_t* chained = staying;
    std::uint64_t* copying = copies;
    for (std::int32_t x = 0; x < words; ++x) {
        const std::uint64_t others = kinds[static_cast<std::size_t>(Basic) * words + x] |
                                     kinds[static_cast<std::size_t>(Booster1) * words + x] |
                                     kinds[static_cast<std::size_t>(Booster2) * words + x] | duplicators[x];
        chained[x] = (childChains[x] | moved[x]) & ~changedSites[x] & ~others;
        copying[x] = (copies[x] | (moved[x] & duplicators[x])) & ~changedSites[x];
    }
    // A parent with critical yields not settled: every site whose yields may
    // differ lies after them, so that their running totals stay.
    if (result.unsettled >= 0)
        for (std::int32_t x = 0; x <= result.unsettled >> 6; ++x) {
            const std::uint64_t reached = changedSites[x] | chained[x] | copying[x];
            if (reached != 0) {
                if (x * 64 + __builtin_ctzll(reached) <= result.unsettled) return false;
                break;
            }
        }

    const double* parentMultiplier = cache.multiplier.data();
    const double* childMultiplier = cache.childMultiplier.data();
    const std::uint64_t* parentLending = cache.lending.data();
    auto parentProductOf = [&](std::int32_t y) __attribute__((always_inline)) {
        return cachedProduct<FixedWords>(y, parentMultiplier, parentLending);
    };
    auto childProductOf = [&](std::int32_t y) __attribute__((always_inline)) {
        return cachedProduct<FixedWords>(y, childMultiplier, lending);
    };
    // The child's step of a chained site whose step in the parent is
    // `stepBefore`.
    auto stepAfter = [&](std::int32_t y, std::int32_t stepBefore) __attribute__((always_inline)) {
        return hasBit(childChains, y) ? child.step[y] : stepBefore;  // else a chain no change touches
    };
    std::int32_t ignoredSite = -1, ignoredMargin = 0;
    // Contribution of `yield` to total `kind` at site y: in the parent, or in
    // the child, where what settles it is recorded.
    auto partBefore = [&](int kind, std::int32_t y, double yield,
                          std::int64_t& part) __attribute__((always_inline)) {
        std::int32_t whole;
        if (plainYield(yield, whole)) {
            part = whole;
            return true;
        }
        return settledIn(kind, y, yield, parent, part, ignoredSite, ignoredMargin);
    };
    auto partAfter = [&](int kind, std::int32_t y, double yield,
                         std::int64_t& part) __attribute__((always_inline)) {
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
                           std::int32_t step) __attribute__((always_inline)) -> std::int64_t {
        return chainedPartOf(y, type, lent, product, step, chainPart);
    };
    // The parts add up in registers: the parts of an entry go straight into
    // the sums, and only the yields taken one by one pass through memory (a
    // vector load of parts stored one by one would wait for the stores).
    struct Parts {
        std::int64_t production, revenue, storage;
    };
    // Adds the parts from one entry of the combined table to `sum`, but for
    // a mining, research or storage probe beside a lender of `lendingSites`,
    // whose chained yield is formed; `own` is set to the part of the chained
    // yield (0 for the kinds without one). When false (nothing added),
    // `product` is set to the product (1.0 where no neighbour lends) for the
    // yields themselves.
    const ChildTables::Entry* unlent = tables.unlent.data();
    const std::size_t unlentRows = static_cast<std::size_t>(n) * ProbeKinds;
    auto plainParts = [&](std::int32_t y, ProbeType type, const std::uint64_t* lendingSites,
                          const double* multiplier, std::int32_t step, Parts& sum, double& product,
                          std::int32_t& own) __attribute__((always_inline)) {
        const std::size_t row = static_cast<std::size_t>(y) * ProbeKinds + type;
        // One test for both: a chained kind, and a neighbour that lends.
        const std::uint64_t* around = touching + static_cast<std::size_t>(y) * words;
        std::uint64_t lenders = 0;
        for (std::int32_t x = 0; x < words; ++x) lenders |= around[x] & lendingSites[x];
        if ((lenders & ChildKind.chained[type]) == 0) {
            const ChildTables::Entry& entry = unlent[static_cast<std::size_t>(step) * unlentRows + row];
            if (entry.own < 0) {
                product = cachedProduct<FixedWords>(y, multiplier, lendingSites);
                return false;
            }
            own = entry.own;
            sum.production += entry.production;
            sum.revenue += entry.revenue;
            sum.storage += entry.storage;
            return true;
        }
        const std::int32_t production = tables.fixed[row].production, revenue = tables.fixed[row].revenue;
        const int total = Kinds.chainedTotal[type];
        product = rowProduct(y, multiplier);
        const double yield = (product * Kinds.chainFactor[type * 4 + step]) * chainValue[total * n + y];
        std::int32_t whole;
        const std::int64_t bonus = plainYield(yield, whole) ? whole : Unsettled;
        // Unsettled is -1, every part else at least 0.
        if ((production | revenue | bonus) == Unsettled) return false;
        own = static_cast<std::int32_t>(bonus);
        sum.production += production + (bonus & ChildKind.toTotal[ProductionTotal][type]);
        sum.revenue += revenue + (bonus & ChildKind.toTotal[RevenueTotal][type]);
        sum.storage += bonus & ChildKind.toTotal[StorageTotal][type];
        return true;
    };
    // Adds the same from the yields themselves, each settled (false when one
    // is not: nothing added).
    auto settledParts = [&](std::int32_t y, const ProbeType* setup, double product, std::int32_t step,
                            Parts& sum, auto partOf) __attribute__((always_inline)) {
        const SiteYield yields = setup[y] == Duplicator ? paddedDuplicatorYield(y, setup, product)
                                                        : siteYieldWith(
                                                              y, setup, [&] { return product; },
                                                              [&] { return BonusOfStep[step]; });
        Parts parts;
        if (!partOf(ProductionTotal, y, yields.production, parts.production) ||
            !partOf(RevenueTotal, y, yields.revenue, parts.revenue) ||
            !partOf(StorageTotal, y, yields.storage, parts.storage))
            return false;
        sum.production += parts.production;
        sum.revenue += parts.revenue;
        sum.storage += parts.storage;
        return true;
    };
    // The changed sites: another probe, all three yields before and after.
    // Before, the parts of the probe's fixed yields are tabled and that of its
    // chained yield is the parent's share (-1 for a duplicator); where one of
    // them is not settled, the yields themselves are taken. After, the steps
    // of the child's chains are known: every chain through a changed site
    // was walked above (a kind without chains takes step 0).
    const ChildTables::Fixed* fixed = tables.fixed.data();
    std::size_t written = 0;
    Parts before{0, 0, 0}, after{0, 0, 0};
    for (std::size_t k = 0; k < count; ++k) {
        const std::int32_t y = changed[k];
        const ProbeType was = parent[y], now = offspring[y];
        const ChainShare share = parentShares[y];
        const std::int32_t sharedPart = sharePart(share);
        const std::size_t row = static_cast<std::size_t>(y) * ProbeKinds + was;
        const std::int32_t production = fixed[row].production, revenue = fixed[row].revenue;
        // Unsettled is -1, every part else at least 0.
        if ((production | revenue | sharedPart) >= 0) {
            before.production += production + (sharedPart & ChildKind.toTotal[ProductionTotal][was]);
            before.revenue += revenue + (sharedPart & ChildKind.toTotal[RevenueTotal][was]);
            before.storage += sharedPart & ChildKind.toTotal[StorageTotal][was];
        } else {
            double productBefore;
            std::int32_t ignored;
            const std::int32_t stepBefore = shareStep(share);
            if (!plainParts(y, was, parentLending, parentMultiplier, stepBefore, before, productBefore, ignored) &&
                !settledParts(y, parent, productBefore, stepBefore, before, partBefore))
                return false;
        }
        const std::int32_t stepNow = child.step[y] & static_cast<std::int32_t>(ChildKind.chained[now]);
        double productAfter;
        std::int32_t own = Unsettled;
        if (!plainParts(y, now, lending, childMultiplier, stepNow, after, productAfter, own) &&
            !settledParts(y, offspring, productAfter, stepNow, after, partAfter))
            return false;
        changes[written++] = ShareChange{y, makeShare(own, stepNow)};
    }
    // The totals move in a local array, which nothing else may alias.
    std::int64_t moves[3] = {after.production - before.production, after.revenue - before.revenue,
                             after.storage - before.storage};
    // Mining, research and storage probes that stay: their own total moves
    // with their product and their chain's step, from the part of the
    // parent's share (its yield itself where that is not settled).
    auto stayingChained = [&](std::int32_t y) __attribute__((always_inline)) {
        const ChainShare share = parentShares[y];
        const std::int32_t stepBefore = shareStep(share), sharedPart = sharePart(share);
        const std::int32_t stepNow = stepAfter(y, stepBefore);
        // Beside no changed multiplier its product stays: with its step,
        // so does its yield.
        const bool productMoves = hasBit(moved, y);
        if (!productMoves && stepBefore == stepNow) return true;
        const ProbeType type = offspring[y];
        const int kind = Kinds.chainedTotal[type];
        const bool lentNow = lentTo<FixedWords>(y, lending);
        const double productNow = lentNow ? rowProduct(y, childMultiplier) : 1.0;
        std::int64_t partNow = chainedPart(y, type, lentNow, productNow, stepNow);
        if ((sharedPart | partNow) >= 0) {
            moves[kind] += partNow - sharedPart;
            changes[written++] = ShareChange{y, makeShare(partNow, stepNow)};
            return true;
        }
        const bool lentBefore = lentTo<FixedWords>(y, parentLending);
        const double productBefore = lentBefore ? rowProduct(y, parentMultiplier) : 1.0;
        const double value = chainValue[kind * n + y];
        const double yieldBefore = (productBefore * Kinds.chainFactor[type * 4 + stepBefore]) * value;
        const double yieldNow = (productNow * Kinds.chainFactor[type * 4 + stepNow]) * value;
        std::int64_t partWas = sharedPart;
        if (yieldBefore != yieldNow) {
            if ((partWas < 0 && !partBefore(kind, y, yieldBefore, partWas)) ||
                (partNow < 0 && !partAfter(kind, y, yieldNow, partNow)))
                return false;
            moves[kind] += partNow - partWas;
        } else {
            partNow = partWas;  // the same yield adds the same
        }
        changes[written++] = ShareChange{y, makeShare(partNow, stepNow)};
        return true;
    };
    if (!visitSites<FixedWords>(chained, stayingChained)) return false;
    // Duplicators that stay: their copies or their product may change.
    auto stayingCopies = [&](std::int32_t y) __attribute__((always_inline)) {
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
        return true;
    };
    if (!visitSites<FixedWords>(copying, stayingCopies)) return false;
    for (int kind = 0; kind < 3; ++kind) delta[kind] = moves[kind];
    changeCount = written;
    return true;
}

template <int FixedWords>
__attribute__((always_inline)) inline bool moveTotalsFrom(const ProbeType* parent, std::uint64_t serial,
                                                          const ChainShare* parentShares, const ProbeType* offspring,
                                                          const std::int32_t* changed, std::size_t count,
                                                          std::int64_t* delta, ScoredTotals& result,
                                                          ShareChange* changes, std::size_t& changeCount) {
    holdParent<FixedWords>(parent, serial);
    const bool settled = moveTotals<FixedWords>(parent, parentShares, offspring, changed, count, delta, result,
                                                changes, changeCount);
    // The cache holds the parent's multipliers again, and the child's kind
    // masks are the parent's: on maps of one or two words all of them are
    // copied back (fewer words than two per change), else the words that a
    // change touched.
    for (std::size_t k = 0; k < child.lenderCount; ++k) {
        const std::int32_t m = child.lenders[k];
        parentCache.childMultiplier[m] = parentCache.multiplier[m];
    }
    child.lenderCount = 0;
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    std::uint64_t* kinds = child.kindSites.data();
    const std::uint64_t* parentKinds = parentCache.kindSites.data();
#if defined(__SSE2__)
    if (FixedWords == 1 || FixedWords == 2) {
        // Two words at a time (a library copy would take a string move).
        constexpr std::int32_t Count = ProbeKinds * (FixedWords > 0 ? FixedWords : 1);
#pragma GCC unroll 32
        for (std::int32_t x = 0; x + 2 <= Count; x += 2)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(kinds + x),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(parentKinds + x)));
        if (Count % 2 != 0) kinds[Count - 1] = parentKinds[Count - 1];
        return settled;
    }
#endif
    for (std::size_t k = 0; k < count; ++k) {
        const std::int32_t c = changed[k];
        const std::size_t now = static_cast<std::size_t>(offspring[c]) * words + (c >> 6);
        const std::size_t was = static_cast<std::size_t>(parent[c]) * words + (c >> 6);
        kinds[now] = parentKinds[now];
        kinds[was] = parentKinds[was];
    }
    return settled;
}

// moveTotalsFrom as a call of its own, for the maps of other sizes than the
// example's (the hot one is inlined into childScored).
template <int FixedWords>
__attribute__((noinline)) bool moveTotalsApart(const ProbeType* parent, std::uint64_t serial,
                                               const ChainShare* parentShares, const ProbeType* offspring,
                                               const std::int32_t* changed, std::size_t count, std::int64_t* delta,
                                               ScoredTotals& result, ShareChange* changes,
                                               std::size_t& changeCount) {
    return moveTotalsFrom<FixedWords>(parent, serial, parentShares, offspring, changed, count, delta, result,
                                      changes, changeCount);
}

// The totals of `offspring` from its parent's into `result` (not
// parentTotals itself), but for the serial; the changes of its ChainShares
// into `changes`. Returns their count, -1 after the full evaluation.
std::int32_t childScored(const ProbeType* parent, const ScoredTotals& parentTotals, const ChainShare* parentShares,
                         const ProbeType* offspring, const std::int32_t* changed, std::size_t count,
                         ScoredTotals& result, ShareChange* changes) {
    if (!parentTotals.exact || !bounds.usable) {
        result = fullScored(offspring);
        return -1;
    }
    const std::int32_t unsettled = parentTotals.unsettled;
    for (std::size_t k = 0; k < count && unsettled >= 0; ++k)
        if (changed[k] <= unsettled) {
            result = fullScored(offspring);
            return -1;
        }
    // A critical yield that leans on the probes before it stays settled while
    // the changes before it lower what they are sure to add by no more than
    // the margin.
    result.unsettled = unsettled;  // their yields and running totals stay
    const std::int32_t leaning[3] = {parentTotals.leaning[0], parentTotals.leaning[1], parentTotals.leaning[2]};
    for (int kind = 0; kind < 3; ++kind) {
        result.leaning[kind] = leaning[kind];
        result.margin[kind] = static_cast<std::int32_t>(ExactLimit);
    }
    // All three are -1 where no total leans.
    if ((leaning[0] & leaning[1] & leaning[2]) >= 0)
        for (int kind = 0; kind < 3; ++kind) {
            if (leaning[kind] < 0) continue;
            const std::int32_t* least = bounds.least[kind].data();
            std::int64_t fall = 0;
            for (std::size_t k = 0; k < count; ++k) {
                const std::int32_t c = changed[k];
                if (c < leaning[kind])
                    fall += std::max(0, least[c * ProbeKinds + parent[c]] - least[c * ProbeKinds + offspring[c]]);
            }
            if (fall > parentTotals.margin[kind]) {
                result = fullScored(offspring);
                return -1;
            }
            result.margin[kind] = static_cast<std::int32_t>(parentTotals.margin[kind] - fall);
        }
    const std::uint64_t serial = parentTotals.serial;
    const std::int64_t before[3] = {parentTotals.totals.production, parentTotals.totals.revenue,
                                    parentTotals.totals.storage};
    std::int64_t delta[3] = {0, 0, 0};
    bool settled;
    std::size_t changeCount = 0;
    switch (flat.words) {
        case 1:
            settled = moveTotalsApart<1>(parent, serial, parentShares, offspring, changed, count, delta, result,
                                         changes, changeCount);
            break;
        case 2:
            settled = moveTotalsFrom<2>(parent, serial, parentShares, offspring, changed, count, delta, result,
                                        changes, changeCount);
            break;
        default:
            settled = moveTotalsApart<0>(parent, serial, parentShares, offspring, changed, count, delta, result,
                                         changes, changeCount);
            break;
    }
    const std::int64_t totals[3] = {before[ProductionTotal] + delta[ProductionTotal],
                                    before[RevenueTotal] + delta[RevenueTotal],
                                    before[StorageTotal] + delta[StorageTotal]};
    if (!settled || totals[0] > ExactLimit || totals[1] > ExactLimit || totals[2] > ExactLimit) {
        result = fullScored(offspring);
        return -1;
    }
    result.exact = true;
    result.totals.production = static_cast<std::int32_t>(totals[ProductionTotal]);
    result.totals.revenue = static_cast<std::int32_t>(totals[RevenueTotal]);
    result.totals.storage = static_cast<std::int32_t>(totals[StorageTotal]);
    return static_cast<std::int32_t>(changeCount);
}

// The ChainShares of the sites of `setup` into `shares`: 0 for the probes
// without a chained yield, -1 for a duplicator; for the mining, research and
// storage sites of `chained`, the part and step of their chained yield, where
// `lent` holds the sites beside a lender of something other than 1.0,
// `multiplier` the setup's multipliers (1.0 where a site lends nothing) and
// stepOf(y) is the step of the chain through y.
template <int FixedWords, class Step>
void writeShares(const ProbeType* setup, const std::uint64_t* chained, const std::uint64_t* lent,
                 const double* multiplier, Step stepOf, ChainShare* shares) {
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    for (std::int32_t y = 0; y < flat.sites; ++y) shares[y] = makeShare(-std::int64_t{setup[y] == Duplicator}, 0);
    std::int32_t ignoredSite = -1, ignoredMargin = 0;
    auto write = [&](std::int32_t y, bool isLent, double product) {
        const ProbeType type = setup[y];
        const std::int32_t step = stepOf(y);
        std::int64_t part = chainedPartOf(y, type, isLent, product, step, tables.chainPart.data());
        if (part < 0 && !settledIn(Kinds.chainedTotal[type], y, chainedYield(y, type, product, step), setup, part,
                                   ignoredSite, ignoredMargin))
            part = Unsettled;
        shares[y] = makeShare(part, step);
    };
    // Beside no lender the product is 1.0 (a product of 1.0s); the sites of
    // each sort in a loop of their own, without a branch on the sort.
    std::uint64_t localSites[FixedWords > 0 ? FixedWords : 1];
    std::uint64_t* sites = FixedWords > 0 ? localSites : parentCache.shareSites.data();
    for (std::int32_t x = 0; x < words; ++x) sites[x] = chained[x] & ~lent[x];
    forEachSite(sites, words, [&](std::int32_t y) { write(y, false, 1.0); });
    for (std::int32_t x = 0; x < words; ++x) sites[x] = chained[x] & lent[x];
    forEachSite(sites, words, [&](std::int32_t y) { write(y, true, rowProduct(y, multiplier)); });
}

// Out of line: the evaluation that calls it stays as compact as before.
template <int FixedWords>
__attribute__((noinline)) void writeEvaluatedShares(const ProbeType* s, const std::uint64_t* chained,
                                                    const std::uint64_t* boosted, const double* multiplier,
                                                    const std::uint8_t* bonusStep) {
    writeShares<FixedWords>(
        s, chained, boosted, multiplier, [&](std::int32_t y) { return std::int32_t{bonusStep[y]}; },
        scratch.shares);
}

// The ChainShares of `setup`, held in the cache as a parent, as the child
// scoring would form its parts and steps.
template <int FixedWords>
void chainSharesOf(const ProbeType* setup, std::uint64_t serial, ChainShare* shares) {
    holdParent<FixedWords>(setup, serial);
    const std::int32_t words = FixedWords > 0 ? FixedWords : flat.words;
    std::uint64_t localLent[FixedWords > 0 ? FixedWords : 1];
    std::uint64_t* lent = FixedWords > 0 ? localLent : parentCache.shareLent.data();
    for (std::int32_t x = 0; x < words; ++x) lent[x] = 0;
    forEachSite(parentCache.lending.data(), words, [&](std::int32_t i) {
        const std::uint64_t* around = flat.touching.data() + static_cast<std::size_t>(i) * words;
        for (std::int32_t x = 0; x < words; ++x) lent[x] |= around[x];
    });
    writeShares<FixedWords>(setup, parentCache.chained.data(), lent, parentCache.multiplier.data(),
                            [&](std::int32_t y) { return parentStep<FixedWords>(y); }, shares);
}

}  // namespace

void computeChainShares(const ProbeType* setup, const ScoredTotals& scored, ChainShare* shares) {
    switch (flat.words) {
        case 1:
            chainSharesOf<1>(setup, scored.serial, shares);
            break;
        case 2:
            chainSharesOf<2>(setup, scored.serial, shares);
            break;
        default:
            chainSharesOf<0>(setup, scored.serial, shares);
            break;
    }
}

std::int32_t computeChildTotals(const ProbeType* parent, const ScoredTotals& parentTotals,
                                const ChainShare* parentShares, const ProbeType* offspring,
                                const std::int32_t* changed, std::size_t count, ScoredTotals& into,
                                ShareChange* changes) {
    const std::int32_t written = childScored(parent, parentTotals, parentShares, offspring, changed, count, into, changes);
    into.serial = ++lastSerial;
    return written;
}
