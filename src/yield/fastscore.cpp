// Fast evaluation of whole setups: a flat copy of the site map (neighbours in
// one array, grade values as doubles), all chains of a setup measured in one
// pass, the multiplier of every site computed once and shared by the three
// yields, and no allocation once the scratch arrays have grown to the map.
//
// Every product and sum is formed in the same order as the site operations
// form it (neighbour products in neighbour-list order, totals in site order
// with the per-site truncation), so the totals are the same to the last bit.
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "yield/yield.h"

namespace {

// The site map as the fast evaluation reads it.
struct FlatMap {
    bool built = false;
    std::int32_t sites = 0;
    std::vector<std::int32_t> first;       // neighbours of i: adjacent[first[i] .. first[i + 1])
    std::vector<std::int32_t> adjacent;
    std::vector<std::int32_t> production;  // the grade values, for the check against the SiteMap
    std::vector<std::int32_t> revenue;
    std::vector<std::int32_t> researchBonus;
    std::vector<double> productionValue;
    std::vector<double> revenueBase;       // revenue base of every probe but research
    std::vector<double> researchBase;      // revenue + 1000 x research bonus
};

// Scratch of one evaluation, sized to the map.
struct Scratch {
    std::vector<double> multiplier;  // what the probe on each site lends its neighbours
    std::vector<double> linkBonus;   // set for sites in a chain family
    std::vector<std::uint32_t> seen; // chain walk: equal to `stamp` once queued
    std::vector<std::int32_t> queue;
    std::uint32_t stamp = 0;
};

FlatMap flat;
Scratch scratch;

enum Family : std::uint8_t { BasicFamily, MiningFamily, ResearchFamily, BoosterFamily, DuplicatorFamily, StorageFamily };

Family familyOf(ProbeType type) {
    if (type >= 1 && type <= 10) return MiningFamily;
    if (type >= 11 && type <= 16) return ResearchFamily;
    if (type == Booster1 || type == Booster2) return BoosterFamily;
    if (type == Duplicator) return DuplicatorFamily;
    if (type == Storage) return StorageFamily;
    return BasicFamily;
}

// Per-kind tables drawn from the catalogue once.
struct KindTables {
    Family family[ProbeKinds];
    bool inChain[ProbeKinds];  // mining, research and storage sites use their chain's bonus
    double production[ProbeKinds];
    double revenue[ProbeKinds];
    double boost[ProbeKinds];
    KindTables() {
        for (int t = 0; t < ProbeKinds; ++t) {
            family[t] = familyOf(t);
            inChain[t] = family[t] == MiningFamily || family[t] == ResearchFamily || family[t] == StorageFamily;
            production[t] = ProbeCatalogue[t].productionFactor;
            revenue[t] = ProbeCatalogue[t].revenueFactor;
            boost[t] = ProbeCatalogue[t].boostFactor;
        }
    }
};

const KindTables& kinds() {
    static const KindTables tables;
    return tables;
}

constexpr double StorageAmount = 3000.0;

double bonusForChain(std::int32_t size) {
    if (size <= 2) return 1.0;
    if (size <= 4) return 1.3;
    if (size <= 7) return 1.5;
    return 1.8;
}

// Multipliers of every site: a duplicator hands on the boosts around it, every
// other probe lends its own boost factor (boosters' link bonus is always 1.0).
void computeMultipliers(const ProbeType* setup) {
    const KindTables& k = kinds();
    const std::int32_t* first = flat.first.data();
    const std::int32_t* adjacent = flat.adjacent.data();
    double* multiplier = scratch.multiplier.data();
    for (std::int32_t i = 0; i < flat.sites; ++i) {
        ProbeType type = setup[i];
        if (type == Duplicator) {
            double m = 1.0;
            for (std::int32_t e = first[i]; e < first[i + 1]; ++e) m *= k.boost[setup[adjacent[e]]];
            multiplier[i] = m;
        } else {
            multiplier[i] = k.boost[type];
        }
    }
}

// Link bonus of every mining, research and storage site, one walk per chain.
void measureChains(const ProbeType* setup) {
    const KindTables& k = kinds();
    const std::int32_t* first = flat.first.data();
    const std::int32_t* adjacent = flat.adjacent.data();
    std::uint32_t* seen = scratch.seen.data();
    std::int32_t* queue = scratch.queue.data();
    double* linkBonus = scratch.linkBonus.data();
    if (++scratch.stamp == 0) {
        std::fill(scratch.seen.begin(), scratch.seen.end(), 0u);
        scratch.stamp = 1;
    }
    const std::uint32_t stamp = scratch.stamp;
    for (std::int32_t i = 0; i < flat.sites; ++i) {
        ProbeType type = setup[i];
        if (!k.inChain[type] || seen[i] == stamp) continue;
        std::int32_t head = 0, tail = 0;
        queue[tail++] = i;
        seen[i] = stamp;
        while (head < tail) {
            std::int32_t v = queue[head++];
            for (std::int32_t e = first[v]; e < first[v + 1]; ++e) {
                std::int32_t n = adjacent[e];
                if (setup[n] == type && seen[n] != stamp) {
                    seen[n] = stamp;
                    queue[tail++] = n;
                }
            }
        }
        double bonus = bonusForChain(tail);
        for (std::int32_t q = 0; q < tail; ++q) linkBonus[queue[q]] = bonus;
    }
}

struct SiteYield {
    double production;
    double revenue;
    double storage;
};

// The three yields of site i, from the multipliers and link bonuses above.
SiteYield yieldOf(std::int32_t i, const ProbeType* setup) {
    const KindTables& k = kinds();
    const std::int32_t* first = flat.first.data();
    const std::int32_t* adjacent = flat.adjacent.data();
    const double* multiplier = scratch.multiplier.data();
    ProbeType type = setup[i];
    double productionValue = flat.productionValue[i];
    SiteYield y{k.production[type] * productionValue, k.revenue[type] * flat.revenueBase[i], 0.0};
    switch (k.family[type]) {
    case BasicFamily:
    case BoosterFamily:
        break;
    case MiningFamily: {
        double product = 1.0;
        for (std::int32_t e = first[i]; e < first[i + 1]; ++e) product *= multiplier[adjacent[e]];
        y.production = (product * (scratch.linkBonus[i] * k.production[type])) * productionValue;
        break;
    }
    case ResearchFamily: {
        double product = 1.0;
        for (std::int32_t e = first[i]; e < first[i + 1]; ++e) product *= multiplier[adjacent[e]];
        y.revenue = (product * (scratch.linkBonus[i] * k.revenue[type])) * flat.researchBase[i];
        break;
    }
    case StorageFamily: {
        double product = 1.0;
        for (std::int32_t e = first[i]; e < first[i + 1]; ++e) product *= multiplier[adjacent[e]];
        y.storage = (scratch.linkBonus[i] * StorageAmount) * product;
        break;
    }
    case DuplicatorFamily: {
        double product = 1.0;
        double ownProduction = k.production[type], extraProduction = 0.0;
        double ownRevenue = k.revenue[type], extraRevenue = 0.0;
        double storage = 0.0;
        for (std::int32_t e = first[i]; e < first[i + 1]; ++e) {
            std::int32_t n = adjacent[e];
            product *= multiplier[n];
            ProbeType copied = setup[n];
            Family family = k.family[copied];
            if (family == DuplicatorFamily) continue;
            if (family == MiningFamily)
                ownProduction += k.production[copied];
            else
                extraProduction += k.production[copied];
            if (family == ResearchFamily)
                ownRevenue += k.revenue[copied];
            else
                extraRevenue += k.revenue[copied];
            if (family == StorageFamily) storage += StorageAmount;
        }
        y.production = (product * ownProduction + extraProduction) * productionValue;
        y.revenue = (product * ownRevenue + extraRevenue) * flat.revenueBase[i];
        y.storage = storage * product;
        break;
    }
    }
    return y;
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
    for (std::size_t i = 0; i < n; ++i) {
        const Site& site = SiteMap[i];
        flat.adjacent.insert(flat.adjacent.end(), site.neighbours.begin(), site.neighbours.end());
        flat.first[i + 1] = static_cast<std::int32_t>(flat.adjacent.size());
        flat.production[i] = site.production;
        flat.revenue[i] = site.revenue;
        flat.researchBonus[i] = site.researchBonus;
        flat.productionValue[i] = site.production;
        flat.revenueBase[i] = site.revenue;
        flat.researchBase[i] = static_cast<double>(site.revenue + 1000LL * site.researchBonus);
    }
    scratch.multiplier.assign(n, 1.0);
    scratch.linkBonus.assign(n, 1.0);
    scratch.seen.assign(n, 0u);
    scratch.queue.assign(n, 0);
    scratch.stamp = 0;
    flat.built = true;
}

bool yieldMapCurrent() {
    const std::size_t n = SiteMap.size();
    if (!flat.built || static_cast<std::size_t>(flat.sites) != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const Site& site = SiteMap[i];
        if (site.production != flat.production[i] || site.revenue != flat.revenue[i] ||
            site.researchBonus != flat.researchBonus[i])
            return false;
        std::size_t count = static_cast<std::size_t>(flat.first[i + 1] - flat.first[i]);
        if (site.neighbours.size() != count) return false;
        if (count != 0 && std::memcmp(site.neighbours.data(), flat.adjacent.data() + flat.first[i],
                                      count * sizeof(std::int32_t)) != 0)
            return false;
    }
    return true;
}

Totals computeTotalsPrepared(const Setup& setup) {
    const ProbeType* s = setup.data();
    computeMultipliers(s);
    measureChains(s);
    Totals totals;
    for (std::int32_t i = 0; i < flat.sites; ++i) {
        SiteYield y = yieldOf(i, s);
        totals.production = addTruncated(totals.production, y.production);
        totals.revenue = addTruncated(totals.revenue, y.revenue);
        totals.storage = addTruncated(totals.storage, y.storage);
    }
    return totals;
}

std::int32_t addTruncated(std::int32_t total, double yield) {
    double sum = static_cast<double>(total) + yield;
    if (sum >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (sum <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(sum);
}
