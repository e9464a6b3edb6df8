// The fast evaluation against the straightforward one on many random setups of
// maps rich in the cases where the two could part: duplicators, boosters, long
// chains, repeated and self links, research bonuses far beyond the grades.
#include <gtest/gtest.h>

#include <random>

#include "testmap.h"
#include "yield/yield.h"

namespace {

// Straightforward oracle, literally from the site rules (temporary).
double bf(ProbeType t) { return ProbeCatalogue[t].boostFactor; }
bool isM(ProbeType t) { return t >= 1 && t <= 10; }
bool isR(ProbeType t) { return t >= 11 && t <= 16; }
int walk(int site, const Setup& s) {
    std::vector<char> seen(s.size(), 0);
    std::vector<int> q{site};
    seen[site] = 1;
    std::size_t h = 0;
    while (h < q.size()) {
        int v = q[h++];
        for (int n : SiteMap[v].neighbours)
            if (s[n] == s[site] && !seen[n]) seen[n] = 1, q.push_back(n);
    }
    return static_cast<int>(q.size());
}
double lb(int site, const Setup& s) {
    if (s[site] >= 17 && s[site] <= 19) return 1.0;
    int n = walk(site, s);
    return n <= 2 ? 1.0 : n <= 4 ? 1.3 : n <= 7 ? 1.5 : 1.8;
}
double mult(int site, const Setup& s) {
    if (s[site] == Duplicator) {
        double m = 1.0;
        for (int n : SiteMap[site].neighbours) m *= bf(s[n]);
        return m;
    }
    if (s[site] == 17 || s[site] == 18) return bf(s[site]) * lb(site, s);
    return bf(s[site]);
}
double np(int site, const Setup& s) {
    double p = 1.0;
    for (int n : SiteMap[site].neighbours) p *= mult(n, s);
    return p;
}
double rate(int site, const Setup& s, bool prod) {
    auto f = [&](ProbeType t) { return prod ? ProbeCatalogue[t].productionFactor : ProbeCatalogue[t].revenueFactor; };
    auto fam = [&](ProbeType t) { return prod ? isM(t) : isR(t); };
    double own = f(s[site]), extra = 0;
    if (fam(s[site])) own = lb(site, s) * own;
    if (s[site] == Duplicator)
        for (int n : SiteMap[site].neighbours) {
            if (s[n] == Duplicator) continue;
            if (fam(s[n])) own += f(s[n]); else extra += f(s[n]);
        }
    if (fam(s[site]) || s[site] == Duplicator) own = np(site, s) * own;
    return own + extra;
}
Totals oracle(const Setup& s) {
    Totals t;
    for (std::size_t i = 0; i < SiteMap.size(); ++i) {
        int site = static_cast<int>(i);
        double p = rate(site, s, true) * SiteMap[i].production;
        long long base = SiteMap[i].revenue + (isR(s[i]) ? 1000LL * SiteMap[i].researchBonus : 0);
        double r = rate(site, s, false) * static_cast<double>(base);
        double st = 0;
        if (s[i] == Storage) st = (lb(site, s) * 3000) * np(site, s);
        if (s[i] == Duplicator) {
            for (int n : SiteMap[i].neighbours) if (s[n] == Storage) st += 3000;
            st = st * np(site, s);
        }
        t.production = addTruncated(t.production, p);
        t.revenue = addTruncated(t.revenue, r);
        t.storage = addTruncated(t.storage, st);
    }
    return t;
}
Totals referenceTotals(const Setup& s) { return oracle(s); }

// A random map of `sites` sites: links mostly between close indices (long
// paths and loops), some repeated and some to the site itself.
void makeRandomMap(std::mt19937& random, int sites, bool hugeBonuses) {
    std::vector<TestSite> table(sites);
    const std::int32_t productions[] = {500, 350, 250};
    const std::int32_t revenues[] = {850, 750, 650, 550, 450, 300, 200};
    for (auto& site : table) {
        site.production = productions[random() % 3];
        site.revenue = revenues[random() % 7];
        site.researchBonus = hugeBonuses ? static_cast<std::int32_t>(random()) : static_cast<std::int32_t>(random() % 4);
    }
    makeMap(table);
    int links = sites + static_cast<int>(random() % (2 * sites + 1));
    for (int l = 0; l < links; ++l) {
        int a = static_cast<int>(random() % sites);
        int b = random() % 4 == 0 ? static_cast<int>(random() % sites) : (a + 1 + static_cast<int>(random() % 3)) % sites;
        if (random() % 20 == 0) b = a;
        SiteMap[a].neighbours.push_back(b);
        SiteMap[b].neighbours.push_back(a);
        if (random() % 15 == 0) {
            SiteMap[a].neighbours.push_back(b);
            SiteMap[b].neighbours.push_back(a);
        }
    }
}

// A setup drawn from few kinds, so that like probes meet and chains grow.
::Setup drawSetup(std::mt19937& random, std::size_t length) {
    const ProbeType palette[] = {0, 3, 10, 12, 16, Booster1, Booster2, Duplicator, Duplicator, Storage, Storage};
    int kinds = 2 + static_cast<int>(random() % 10);
    Setup s(length);
    for (auto& t : s) t = random() % 3 == 0 ? static_cast<ProbeType>(random() % ProbeKinds) : palette[random() % kinds];
    return s;
}

void expectSameTotals(const Totals& fast, const Totals& reference, const Setup& setup) {
    if (fast.production == reference.production && fast.revenue == reference.revenue &&
        fast.storage == reference.storage)
        return;
    std::string kinds;
    for (ProbeType t : setup) kinds += std::to_string(t) + " ";
    ADD_FAILURE() << "fast " << fast.production << "/" << fast.revenue << "/" << fast.storage << ", reference "
                  << reference.production << "/" << reference.revenue << "/" << reference.storage
                  << " for setup " << kinds;
}

}  // namespace

TEST(FastScore, SmallRichMapsMatchTheStraightforwardTotals) {
    std::mt19937 random(20240611);
    for (int map = 0; map < 2000; ++map) {
        int sites = 1 + static_cast<int>(random() % 24);
        makeRandomMap(random, sites, map % 4 == 0);
        prepareYieldMap();
        for (int k = 0; k < 60; ++k) {
            ::Setup setup = drawSetup(random, sites + random() % 3);
            expectSameTotals(computeTotalsPrepared(setup), referenceTotals(setup), setup);
            if (HasFailure()) return;
        }
    }
}
