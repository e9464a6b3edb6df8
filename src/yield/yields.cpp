// Site yields: the production, revenue and storage of one site under a setup,
// from the probe's own factors, its chain's link bonus and the multipliers its
// neighbours lend it. A duplicator copies the probes around it.
#include <cstdint>

#include "yield/yield.h"

namespace {

bool isMining(ProbeType type) {
    return familyOf(type) == MiningFamily;
}
bool isResearch(ProbeType type) {
    return familyOf(type) == ResearchFamily;
}

const ProbeSpec& probeAt(std::int32_t site, const Setup& setup) {
    return ProbeCatalogue[setup[site]];
}

// 1.0 times the multiplier of every neighbour, in list order.
double neighbourProduct(std::int32_t site, const Setup& setup) {
    double product = 1.0;
    for (std::int32_t n : SiteMap[site].neighbours) product *= siteMultiplier(n, setup);
    return product;
}

// Mining probes (production) and research probes (revenue) earn their factor
// times the link bonus and the neighbour product; a duplicator earns the
// factors of its non-duplicator neighbours, those of the family under the
// neighbour product, the others plain. Every other probe earns its factor.
double siteRate(std::int32_t site, const Setup& setup, double ProbeSpec::*factor,
                bool (*inFamily)(ProbeType)) {
    const ProbeSpec& probe = probeAt(site, setup);
    double own = probe.*factor;
    double extra = 0.0;
    if (inFamily(probe.type)) {
        own = linkBonus(site, setup) * own;
    } else if (probe.type == Duplicator) {
        for (std::int32_t n : SiteMap[site].neighbours) {
            const ProbeSpec& neighbour = probeAt(n, setup);
            if (neighbour.type == Duplicator) continue;
            if (inFamily(neighbour.type))
                own += neighbour.*factor;
            else
                extra += neighbour.*factor;
        }
    } else {
        return own;
    }
    own = neighbourProduct(site, setup) * own;
    return own + extra;
}

}  // namespace

double siteMultiplier(std::int32_t site, const Setup& setup) {
    const ProbeSpec& probe = probeAt(site, setup);
    if (probe.type == Duplicator) {
        // Hands on the boosts around it; a neighbouring duplicator counts with
        // its own factor, so this does not recurse.
        double product = 1.0;
        for (std::int32_t n : SiteMap[site].neighbours) product *= probeAt(n, setup).boostFactor;
        return product;
    }
    if (probe.type == Booster1 || probe.type == Booster2) return probe.boostFactor * linkBonus(site, setup);
    return probe.boostFactor;
}

double siteProductionRate(std::int32_t site, const Setup& setup) {
    return siteRate(site, setup, &ProbeSpec::productionFactor, isMining);
}

double siteRevenueRate(std::int32_t site, const Setup& setup) {
    return siteRate(site, setup, &ProbeSpec::revenueFactor, isResearch);
}

double siteProduction(std::int32_t site, const Setup& setup) {
    return siteProductionRate(site, setup) * static_cast<double>(SiteMap[site].production);
}

double siteRevenue(std::int32_t site, const Setup& setup) {
    // 64 bits: a research bonus above about two million would overflow 32.
    const Site& s = SiteMap[site];
    std::int64_t base = s.revenue;
    if (isResearch(probeAt(site, setup).type)) base += ResearchRevenue * s.researchBonus;
    return siteRevenueRate(site, setup) * static_cast<double>(base);
}

double siteStorage(std::int32_t site, const Setup& setup) {
    const ProbeType type = probeAt(site, setup).type;
    if (type == Storage) return (linkBonus(site, setup) * StorageAmount) * neighbourProduct(site, setup);
    if (type == Duplicator) {
        double storage = 0.0;
        for (std::int32_t n : SiteMap[site].neighbours)
            if (probeAt(n, setup).type == Storage) storage += StorageAmount;
        return storage * neighbourProduct(site, setup);
    }
    return 0.0;
}
