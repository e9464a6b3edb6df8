// The tables of the child scoring: what each kind adds on each site whatever
// its neighbours, and the bounds that settle critical yields.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <queue>
#include <utility>
#include <vector>

#include "yield/fast/settled.h"

namespace fast {

namespace {

// Combines the child tables into their entries by step.
void combineChildTables(FastScorer& sc) {
    ChildTables& tables = sc.tables;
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

}  // namespace fast

using namespace fast;

void prepareChildScoring(FastScorer& sc, const Setup& probes) {
    requirePreparedMap(sc);
    YieldMap& flat = sc.map;
    ChildBounds& bounds = sc.bounds;
    ParentCache& parentCache = sc.parent;
    ChildScratch& child = sc.child;
    ChildTables& tables = sc.tables;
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
    parentCache.lent.assign(words, 0);
    parentCache.multiplier.assign(n + 1, 1.0);
    parentCache.childMultiplier.assign(n + 1, 1.0);
    parentCache.epoch = 0;
    parentCache.known.assign(n, 0);
    parentCache.step.assign(n, 0);
    parentCache.chainOf.assign(n, 0);
    parentCache.chain.assign(words, 0);
    parentCache.chainCount = 0;
    parentCache.shareSites.assign(words, 0);
    child.step.assign(n, 0);
    child.kindSites.assign(static_cast<std::size_t>(ProbeKinds) * words, 0);
    child.lending.assign(words, 0);
    child.lenders.assign(n, 0);
    child.members.assign(n, 0);
    child.falls.assign(n, {0, 0});
    child.lenderCount = 0;
    for (std::vector<std::uint64_t>* mask :
         {&child.changedSites, &child.leftBehind, &child.childChains, &child.besideChange, &child.copies,
          &child.staying, &child.chain, &child.frontier, &child.chained, &child.mayLend, &child.nearBooster})
        mask->assign(words, 0);
    // A row of the tables per site on small maps, else per row of the
    // tabled parts (the sites of one triple of grade values), each filled
    // from its first site.
    const bool siteRows = flat.words <= SiteRowWords;
    std::vector<std::int32_t> rowSite;
    for (std::int32_t i = 0; i < n; ++i)
        if (siteRows || flat.tableRow[i] == static_cast<std::int32_t>(rowSite.size())) rowSite.push_back(i);
    tables.fixed.assign(rowSite.size() * ProbeKinds, ChildTables::Fixed{});
    tables.chainPart.assign(rowSite.size() * ProbeKinds * 4, 0);
    auto part = [](double yield) {
        std::int32_t whole;
        return plainYield(yield, whole) ? whole : Unsettled;
    };
    for (std::size_t r = 0; r < rowSite.size(); ++r)
        for (ProbeType t = 0; t < ProbeKinds; ++t) {
            const std::int32_t i = rowSite[r];
            const std::size_t row = r * ProbeKinds + t;
            const ProbeFamily family = Kinds.family[t];
            if (family != MiningFamily && family != DuplicatorFamily)
                tables.fixed[row].production = part(Kinds.production[t] * flat.productionValue[i]);
            if (family != ResearchFamily && family != DuplicatorFamily)
                tables.fixed[row].revenue = part(Kinds.revenue[t] * flat.revenueBase[i]);
            for (int step = 0; step < 4; ++step)
                tables.chainPart[row * 4 + step] = Kinds.chained[t] ? part(chainedYield(sc, i, t, 1.0, step))
                                                   : Kinds.duplicator[t] ? Unsettled
                                                                         : 0;
        }
    // Combined now for the children scored without the bounds, and again
    // once the bounds have settled some critical entries.
    combineChildTables(sc);
    sc.childSites = n;  // every table is sized to the map now (I7)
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
                const ProbeFamily family = Kinds.family[t];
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
    // Critical yields that every setup settles alike take their part, where
    // every site has rows of its own; elsewhere the scoring settles them as
    // it meets them, by the same bounds.
    if (!siteRows) return;
    auto settle = [&sc](int kind, std::int32_t site, double yield, std::int32_t& entry) {
        std::int64_t part;
        if (entry == Unsettled && settledPart(sc, kind, site, yield, part))
            entry = static_cast<std::int32_t>(part);
    };
    for (std::int32_t i = 0; i < n; ++i)
        for (ProbeType t = 0; t < ProbeKinds; ++t) {
            const std::size_t row = static_cast<std::size_t>(i) * ProbeKinds + t;
            settle(ProductionTotal, i, Kinds.production[t] * flat.productionValue[i],
                   tables.fixed[row].production);
            settle(RevenueTotal, i, Kinds.revenue[t] * flat.revenueBase[i], tables.fixed[row].revenue);
            if (Kinds.chained[t])
                for (int step = 0; step < 4; ++step)
                    settle(Kinds.chainedTotal[t], i, chainedYield(sc, i, t, 1.0, step),
                           tables.chainPart[row * 4 + step]);
        }
    combineChildTables(sc);
}
