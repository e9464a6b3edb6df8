// Swap scoring: a setup's totals kept up to date while pairs of positions
// exchange their probes. The site state (chain bonus, multiplier, yields) is
// formed again only where an exchange can reach it, by the same expressions
// in the same order as the site operations, and each total is summed again in
// site order from its first site whose yield moved.
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <vector>

#include "yield/rules.h"
#include "yield/yield.h"

namespace {

constexpr std::int32_t PartLimit = 1 << 30;  // running totals that a site's whole part applies to

bool isMining(ProbeType type) {
    return familyOf(type) == MiningFamily;
}
bool isResearch(ProbeType type) {
    return familyOf(type) == ResearchFamily;
}
bool isBooster(ProbeType type) {
    return familyOf(type) == BoosterFamily;
}
// Kinds whose chain's link bonus changes a yield: mining, research and
// storage (a booster's or duplicator's link bonus is 1.0 whatever its chain).
bool isChained(ProbeType type) {
    return isMining(type) || isResearch(type) || type == Storage;
}

bool sameBits(double x, double y) {
    return std::memcmp(&x, &y, sizeof x) == 0;
}

// The same sum as addYield, with its common case inline.
inline std::int32_t addSiteYield(std::int32_t total, double yield) {
    const double sum = static_cast<double>(total) + yield;
    if (sum < 2147483648.0 && sum > -2147483649.0) return static_cast<std::int32_t>(sum);
    return addYield(total, yield);
}

// The whole number that `yield` adds to every running total in [0, 2^30)
// (docs/anneal.md, S4): its floor, when the yield is in [0, 2^30) and its fraction is at most
// 1 - 2^-20. The exact sum is then below 2^31, where doubles are spaced 2^-22
// or closer, so rounding it cannot reach the next whole number. -1 otherwise.
std::int32_t wholePart(double yield) {
    if (!(yield >= 0.0 && yield < static_cast<double>(PartLimit))) return -1;
    const std::int32_t whole = static_cast<std::int32_t>(yield);
    return yield - static_cast<double>(whole) <= 1.0 - 0x1p-20 ? whole : -1;
}

// Number of sites reachable from `start` through links between sites holding
// its probe (a breadth-first walk, every site counted once).
std::int32_t walkChain(SwapScorer& s, std::int32_t start) {
    const SwapMap& map = *s.map;
    const ProbeType kind = s.setup[start];
    const std::uint32_t walk = ++s.walk;
    s.queue.clear();
    s.queue.push_back(start);
    s.walkMark[start] = walk;
    for (std::size_t head = 0; head < s.queue.size(); ++head) {
        const std::int32_t current = s.queue[head];
        for (std::int32_t k = map.first[current]; k < map.first[current + 1]; ++k) {
            const std::int32_t n = map.links[k];
            if (s.setup[n] == kind && s.walkMark[n] != walk) {
                s.walkMark[n] = walk;
                s.queue.push_back(n);
            }
        }
    }
    return static_cast<std::int32_t>(s.queue.size());
}

// The multiplier that the probe on `site` lends its neighbours, as
// siteMultiplier forms it (a booster's times its link bonus, 1.0).
double multiplierOf(const SwapScorer& s, std::int32_t site) {
    const SwapMap& map = *s.map;
    const ProbeType type = s.setup[site];
    if (type == Duplicator) {
        double product = 1.0;
        for (std::int32_t k = map.first[site]; k < map.first[site + 1]; ++k)
            product *= ProbeCatalogue[s.setup[map.links[k]]].boostFactor;
        return product;
    }
    if (isBooster(type)) return ProbeCatalogue[type].boostFactor * s.site[site].bonus;
    return ProbeCatalogue[type].boostFactor;
}

// The three yields of `site` from the kept bonuses and multipliers, as
// siteProduction, siteRevenue and siteStorage form them (S1), with their parts.
void formYields(SwapScorer& s, std::int32_t site, SwapSite& into) {
    const SwapMap& map = *s.map;
    const ProbeType type = s.setup[site];
    const ProbeSpec& probe = ProbeCatalogue[type];
    const std::int32_t begin = map.first[site], end = map.first[site + 1];
    double product = 1.0;
    const bool usesProduct = type == Duplicator || type == Storage || isMining(type) || isResearch(type);
    if (usesProduct)
        for (std::int32_t k = begin; k < end; ++k) product *= s.site[map.links[k]].multiplier;

    double production, revenue, storage = 0.0;
    if (type == Duplicator) {
        double ownP = probe.productionFactor, extraP = 0.0;
        double ownR = probe.revenueFactor, extraR = 0.0;
        double stored = 0.0;
        for (std::int32_t k = begin; k < end; ++k) {
            const ProbeType n = s.setup[map.links[k]];
            if (n == Duplicator) continue;
            const ProbeSpec& neighbour = ProbeCatalogue[n];
            if (isMining(n))
                ownP += neighbour.productionFactor;
            else
                extraP += neighbour.productionFactor;
            if (isResearch(n))
                ownR += neighbour.revenueFactor;
            else
                extraR += neighbour.revenueFactor;
        }
        for (std::int32_t k = begin; k < end; ++k)
            if (s.setup[map.links[k]] == Storage) stored += StorageAmount;
        production = (product * ownP + extraP) * map.production[site];
        revenue = (product * ownR + extraR) * map.revenue[site];
        storage = stored * product;
    } else {
        const double bonus = s.site[site].bonus;
        production = isMining(type)
                         ? (product * (bonus * probe.productionFactor) + 0.0) * map.production[site]
                         : probe.productionFactor * map.production[site];
        revenue = isResearch(type) ? (product * (bonus * probe.revenueFactor) + 0.0) * map.research[site]
                                   : probe.revenueFactor * map.revenue[site];
        if (type == Storage) storage = (bonus * StorageAmount) * product;
    }
    into.yield[0] = production;
    into.yield[1] = revenue;
    into.yield[2] = storage;
    for (int t = 0; t < 3; ++t) into.part[t] = wholePart(into.yield[t]);
}

std::int32_t& totalOf(Totals& totals, int t) {
    return t == 0 ? totals.production : t == 1 ? totals.revenue : totals.storage;
}
// Total t of a setup before its first site: 0, 0 and the base storage.
std::int32_t baseTotal(int t) {
    Totals base;
    return totalOf(base, t);
}

// Starts the marks of a new swap, and of every walk, again before they wrap.
void renewMarks(SwapScorer& s) {
    const std::uint32_t room = static_cast<std::uint32_t>(s.map->sites) + 16;
    if (s.mark >= 0xffffffffu - 1 || s.walk >= 0xffffffffu - room) {
        std::fill(s.savedMark.begin(), s.savedMark.end(), 0);
        std::fill(s.walkMark.begin(), s.walkMark.end(), 0);
        std::fill(s.dirtyMark.begin(), s.dirtyMark.end(), 0);
        s.mark = s.walk = 0;
    }
    ++s.mark;
}

// Running total t from site `from` on into `into`, starting from `total`
// (S2, S4).
std::int32_t sumFrom(const SwapScorer& s, int t, std::int32_t from, std::int32_t total, std::int32_t* into) {
    const std::int32_t sites = s.map->sites;
    const SwapSite* site = s.site.data();
    for (std::int32_t i = from; i < sites; ++i) {
        const std::int32_t part = site[i].part[t];
        if (part >= 0 && total >= 0 && total < PartLimit)
            total += part;
        else
            total = addSiteYield(total, site[i].yield[t]);
        into[i] = total;
    }
    return total;
}

// Saves the state of `site` before the pending swap first writes it.
void touch(SwapScorer& s, std::int32_t site) {
    if (s.savedMark[site] == s.mark) return;
    s.savedMark[site] = s.mark;
    s.touched.push_back(site);
    s.saved.push_back(s.site[site]);
}

// Queues the yields of `site` to be formed again.
void queueYields(SwapScorer& s, std::int32_t site) {
    if (s.dirtyMark[site] == s.mark) return;
    s.dirtyMark[site] = s.mark;
    s.dirty.push_back(site);
}

// Every site's bonus and multiplier formed again and every site queued.
void formEverySite(SwapScorer& s) {
    const std::int32_t sites = s.map->sites;
    for (std::int32_t i = 0; i < sites; ++i) {
        touch(s, i);
        s.site[i].bonus = isChained(s.setup[i]) ? chainBonus(walkChain(s, i)) : 1.0;
    }
    for (std::int32_t i = 0; i < sites; ++i) s.site[i].multiplier = multiplierOf(s, i);
    for (std::int32_t i = 0; i < sites; ++i) queueYields(s, i);
}

}  // namespace

SwapMap makeSwapMap() {
    SwapMap map;
    const std::int32_t sites = static_cast<std::int32_t>(SiteMap.size());
    map.sites = sites;
    map.first.assign(1, 0);
    std::vector<std::vector<std::int32_t>> heldBy(sites);
    for (std::int32_t i = 0; i < sites; ++i) {
        const Site& site = SiteMap[i];
        for (std::int32_t n : site.neighbours) {
            map.links.push_back(n);
            if (heldBy[n].empty() || heldBy[n].back() != i) heldBy[n].push_back(i);
        }
        map.first.push_back(static_cast<std::int32_t>(map.links.size()));
        map.production.push_back(static_cast<double>(site.production));
        map.revenue.push_back(static_cast<double>(site.revenue));
        // 64 bits: a research bonus above about two million would overflow 32.
        map.research.push_back(static_cast<double>(
            std::int64_t{site.revenue} + ResearchRevenue * site.researchBonus));
    }
    map.heldFirst.assign(1, 0);
    for (std::int32_t i = 0; i < sites; ++i) {
        map.heldBy.insert(map.heldBy.end(), heldBy[i].begin(), heldBy[i].end());
        map.heldFirst.push_back(static_cast<std::int32_t>(map.heldBy.size()));
        // The chains are found from the sites around a swap only when every
        // link is listed by both its sites.
        for (std::int32_t n : SiteMap[i].neighbours)
            if (!std::binary_search(heldBy[i].begin(), heldBy[i].end(), n)) map.symmetric = false;
    }
    return map;
}

void startSwapScoring(SwapScorer& s, const SwapMap& map, const Setup& setup) {
    const std::int32_t sites = map.sites;
    s.map = &map;
    s.setup = setup;
    s.site.assign(sites, SwapSite{});
    s.savedMark.assign(sites, 0);
    s.walkMark.assign(sites, 0);
    s.dirtyMark.assign(sites, 0);
    s.mark = s.walk = 0;
    s.pending = false;
    s.touched.clear();
    s.saved.clear();
    s.dirty.clear();
    renewMarks(s);
    formEverySite(s);
    for (std::int32_t i = 0; i < sites; ++i) formYields(s, i, s.site[i]);
    s.touched.clear();
    s.saved.clear();
    s.dirty.clear();
    for (int t = 0; t < 3; ++t) {
        s.running[t].assign(sites, 0);
        s.newRunning[t].assign(sites, 0);
        totalOf(s.totals, t) = sumFrom(s, t, 0, baseTotal(t), s.running[t].data());
    }
    s.tried = s.totals;
}

Totals trySwap(SwapScorer& s, std::int32_t a, std::int32_t b) {
    assert(!s.pending);
    const SwapMap& map = *s.map;
    const std::int32_t sites = map.sites;
    s.pending = true;
    s.a = a;
    s.b = b;
    s.touched.clear();
    s.saved.clear();
    s.dirty.clear();
    s.bonusMoved.clear();
    for (int t = 0; t < 3; ++t) s.from[t] = sites;
    s.tried = s.totals;
    const ProbeType pa = s.setup[a], pb = s.setup[b];
    if (pa == pb) return s.tried;
    std::swap(s.setup[a], s.setup[b]);
    renewMarks(s);

    std::int32_t changed[2];
    int changes = 0;
    if (a < sites) changed[changes++] = a;
    if (b < sites) changed[changes++] = b;

    if (!map.symmetric) {
        formEverySite(s);  // (S3) needs every link listed by both its sites
    } else {
        // Chains: those now holding a changed site, and those of both kinds
        // beside one (the pieces of a chain a changed site left; S3). A site
        // walked once is not a start again.
        std::vector<std::int32_t>& starts = s.bonusMoved;  // reused: starts first, then moved bonuses
        starts.clear();
        for (int c = 0; c < changes; ++c) {
            const std::int32_t x = changed[c];
            starts.push_back(x);
            for (std::int32_t k = map.first[x]; k < map.first[x + 1]; ++k) {
                const std::int32_t n = map.links[k];
                if ((s.setup[n] == pa || s.setup[n] == pb) && isChained(s.setup[n])) starts.push_back(n);
            }
        }
        const std::size_t startCount = starts.size();
        const std::uint32_t walkBefore = s.walk;  // this swap's walks have greater marks
        for (std::size_t k = 0; k < startCount; ++k) {
            const std::int32_t x = starts[k];
            if (s.walkMark[x] > walkBefore) continue;  // its chain is done
            double bonus = 1.0;
            if (isChained(s.setup[x])) {
                bonus = chainBonus(walkChain(s, x));
            } else {
                s.queue.assign(1, x);
            }
            for (std::int32_t m : s.queue) {
                if (sameBits(s.site[m].bonus, bonus)) continue;
                touch(s, m);
                s.site[m].bonus = bonus;
                starts.push_back(m);  // after the starts: the sites whose bonus moved
            }
        }
        // Multipliers: of the changed sites and the duplicators beside them.
        // Every site that lists one whose multiplier moved forms its yields
        // again.
        auto formMultiplier = [&](std::int32_t x) {
            const double m = multiplierOf(s, x);
            if (sameBits(m, s.site[x].multiplier)) return;
            touch(s, x);
            s.site[x].multiplier = m;
            for (std::int32_t k = map.heldFirst[x]; k < map.heldFirst[x + 1]; ++k)
                queueYields(s, map.heldBy[k]);
        };
        for (int c = 0; c < changes; ++c) {
            const std::int32_t x = changed[c];
            formMultiplier(x);
            queueYields(s, x);
            for (std::int32_t k = map.heldFirst[x]; k < map.heldFirst[x + 1]; ++k) {
                const std::int32_t y = map.heldBy[k];
                if (s.setup[y] == Duplicator) {
                    formMultiplier(y);
                    queueYields(s, y);
                }
            }
        }
        for (std::size_t k = startCount; k < starts.size(); ++k) queueYields(s, starts[k]);
    }

    // Yields of the queued sites, and the first site at which each total
    // moves; each total is summed again from there (S4).
    for (std::int32_t y : s.dirty) {
        SwapSite formed = s.site[y];
        formYields(s, y, formed);
        bool moved = false;
        for (int t = 0; t < 3; ++t) {
            if (sameBits(formed.yield[t], s.site[y].yield[t])) continue;
            moved = true;
            s.from[t] = std::min(s.from[t], y);
        }
        if (!moved) continue;
        touch(s, y);
        std::copy(formed.yield, formed.yield + 3, s.site[y].yield);
        std::copy(formed.part, formed.part + 3, s.site[y].part);
    }
    for (int t = 0; t < 3; ++t) {
        const std::int32_t from = s.from[t];
        if (from >= sites) continue;
        const std::int32_t start = from == 0 ? baseTotal(t) : s.running[t][from - 1];
        totalOf(s.tried, t) = sumFrom(s, t, from, start, s.newRunning[t].data());
    }
    return s.tried;
}

void keepSwap(SwapScorer& s) {
    assert(s.pending);
    const std::int32_t sites = s.map->sites;
    for (int t = 0; t < 3; ++t)
        if (s.from[t] < sites)
            std::copy(s.newRunning[t].begin() + s.from[t], s.newRunning[t].end(),
                      s.running[t].begin() + s.from[t]);
    s.totals = s.tried;
    s.pending = false;
}

void dropSwap(SwapScorer& s) {
    assert(s.pending);
    for (std::size_t k = 0; k < s.touched.size(); ++k) s.site[s.touched[k]] = s.saved[k];
    std::swap(s.setup[s.a], s.setup[s.b]);
    s.tried = s.totals;
    s.pending = false;
}

double exactScore(const Totals& totals) {
    double weighed = static_cast<double>(totals.storage) * static_cast<double>(Settings.storageWeight);
    weighed += static_cast<double>(totals.revenue) * static_cast<double>(Settings.revenueWeight);
    weighed += static_cast<double>(totals.production) * static_cast<double>(Settings.productionWeight);
    return weighed;
}
