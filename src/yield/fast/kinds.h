// Per-kind tables of the fast scorer, drawn from the probe catalogue once:
// families, factors, the chained kinds and their factors by link bonus step,
// the lending kinds and what a duplicator copies from each kind.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "gamedata/gamedata.h"
#include "yield/rules.h"

namespace fast {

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

// Helpers of the scorer's own sources: each keeps its own copy, so that
// every call is inlined or not as the compiler sees fit in that source.
namespace {

// Per-kind values drawn from the catalogue once.
struct KindTables {
    ProbeFamily family[ProbeKinds];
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
    std::int32_t boosterSlots = 0;               // slots in use; all lenders beyond take BoosterSlots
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
    double lent[ProbeKinds + 1];           // the boost of each kind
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

}  // namespace

}  // namespace fast
