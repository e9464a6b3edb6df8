// Totals of a setup: the site yields summed site by site into 32-bit totals,
// their weighted score, the totals report and sameness of setups.
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <ostream>

#include "yield/yield.h"

namespace {

// Probe on site `i`; a setup too short for the map holds basic probes there.
ProbeType probeOn(const Setup& setup, std::size_t i) {
    return i < setup.size() ? setup[i] : Basic;
}

}  // namespace

// A sum outside the 32-bit range is held at the nearer limit; a yield that is
// not a number (an infinite neighbour product times an empty sum) adds nothing.
std::int32_t addYield(std::int32_t total, double yield) {
    const double sum = static_cast<double>(total) + yield;
    if (std::isnan(sum)) return total;
    if (sum >= 2147483648.0) return std::numeric_limits<std::int32_t>::max();
    if (sum <= -2147483649.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(sum);
}

Totals computeTotals(const Setup& setup) {
    // A short setup holds basic probes on the sites it lacks.
    if (setup.size() < SiteMap.size()) {
        Setup padded = setup;
        padded.resize(SiteMap.size(), Basic);
        return computeTotals(padded);
    }
    if (!yieldMapCurrent()) prepareYieldMap();
    return computeTotalsPrepared(setup);
}

Totals computeTotalsReference(const Setup& setup) {
    // The site yields read the setup at every site and its neighbours: give a
    // short setup basic probes on the sites it lacks.
    if (setup.size() < SiteMap.size()) {
        Setup padded = setup;
        padded.resize(SiteMap.size(), Basic);
        return computeTotalsReference(padded);
    }
    Totals totals;
    const std::int32_t sites = static_cast<std::int32_t>(SiteMap.size());
    for (std::int32_t i = 0; i < sites; ++i) {
        totals.production = addYield(totals.production, siteProduction(i, setup));
        totals.revenue = addYield(totals.revenue, siteRevenue(i, setup));
        totals.storage = addYield(totals.storage, siteStorage(i, setup));
    }
    return totals;
}

float weighTotals(const Totals& totals) {
    float weighed = static_cast<float>(totals.storage) * Settings.storageWeight;
    weighed = weighed + static_cast<float>(totals.revenue) * Settings.revenueWeight;
    weighed = weighed + static_cast<float>(totals.production) * Settings.productionWeight;
    return weighed;
}

float score(const Setup& setup) {
    return weighTotals(computeTotals(setup));
}

void printTotals(const Setup& setup, std::ostream& out) {
    printTotals(computeTotals(setup), out);
}

void printTotals(const Totals& totals, std::ostream& out) {
    out << "# Miranium: " << std::setw(6) << totals.production << "\n";
    out << "# Revenue:  " << std::setw(6) << totals.revenue << "\n";
    out << "# Storage:  " << std::setw(6) << totals.storage << std::endl;
}

bool sameSetup(const Setup& a, const Setup& b) {
    for (std::size_t i = 0; i < SiteMap.size(); ++i)
        if (probeOn(a, i) != probeOn(b, i)) return false;
    return true;
}
