// The process-wide scorer, the entry points that use it, and the checks of the
// order of calls (I7).
#include "yield/fast/scorer.h"

#include <atomic>
#include <stdexcept>
#include <string>

namespace fast {

// Never returns: it only picks the message, so the caller has to test first. A negative childSites
// stands for no preparation; any other value is the number of sites prepared for, as when 100 were
// prepared and the map now has 120.
void refuseChildScoring(const FastScorer& sc) {
    if (sc.childSites < 0)
        throw std::logic_error("child scoring used before prepareChildScoring on the current map");
    throw std::logic_error("child scoring prepared for a map of " + std::to_string(sc.childSites) +
                           " sites used on a map of " + std::to_string(sc.map.sites));
}

void requirePreparedMap(const FastScorer& sc) {
    if (!sc.map.built) throw std::logic_error("fast scoring used before prepareYieldMap");
}

// The map is checked first, since its site count means nothing until it is built. A longer setup
// passes; on a map of 120 sites, 119 entries throw and 120 or 130 do not.
void requireSetupSize(const FastScorer& sc, std::size_t entries) {
    requirePreparedMap(sc);
    if (entries < static_cast<std::size_t>(sc.map.sites))
        throw std::logic_error("a setup of " + std::to_string(entries) + " entries scored on a map of " +
                               std::to_string(sc.map.sites) + " sites");
}

}  // namespace fast

namespace {
// The first serial of a new scorer's own block: serials stay unique over all
// the scorers of the process (I6, I12).
std::uint64_t serialBlock() {
    static std::atomic<std::uint64_t> blocks{0};
    // Each call takes the next multiple of 2^40: 0, then 2^40, then 2^41. Blocks stay apart while
    // a scorer uses fewer than 2^40 serials. Relaxed order is enough because only the count itself
    // must be unique.
    return blocks.fetch_add(1, std::memory_order_relaxed) << 40;
}
}  // namespace

// Members are initialised in declaration order, so `own` must stay declared before those that read
// through it.
FastScorer::FastScorer()
    : own(new fast::MapTables),
      map(own->map),
      bounds(own->bounds),
      tables(own->tables),
      lastSerial(serialBlock()) {}

FastScorer::FastScorer(FastScorer& shared)
    : map(shared.map),
      scratch(shared.scratch),
      bounds(shared.bounds),
      parent(shared.parent),
      child(shared.child),
      tables(shared.tables),
      lastSerial(serialBlock()),
      childSites(shared.childSites) {
    // Makes the next holdParent rebuild, as serial 0 never counts as held. The copied lending mask
    // and multipliers must stay as a pair: buildParent resets to 1.0 just the sites in the old
    // mask.
    parent.held = 0;  // its serials are not this scorer's (I6)
}

std::unique_ptr<FastScorer, void (*)(FastScorer*)> newFastScorer() {
    return {new FastScorer, [](FastScorer* scorer) { delete scorer; }};
}

std::unique_ptr<FastScorer, void (*)(FastScorer*)> newSharingScorer(FastScorer& prepared) {
    fast::requirePreparedMap(prepared);
    return {new FastScorer(prepared), [](FastScorer* scorer) { delete scorer; }};
}

// Built on the first call; the overloads below share its state, so a map prepared through one
// serves the others.
FastScorer& processScorer() {
    static FastScorer scorer;
    return scorer;
}

void prepareYieldMap() {
    prepareYieldMap(processScorer());
}

bool yieldMapCurrent() {
    return yieldMapCurrent(processScorer());
}

Totals computeTotalsPrepared(const Setup& setup) {
    return computeTotalsPrepared(processScorer(), setup);
}

Totals computeTotalsPrepared(const ProbeType* setup) {
    return computeTotalsPrepared(processScorer(), setup);
}

void prepareChildScoring(const Setup& probes) {
    prepareChildScoring(processScorer(), probes);
}

ScoredTotals computeTotalsFlagged(const ProbeType* setup, ChainShare* shares) {
    return computeTotalsFlagged(processScorer(), setup, shares);
}

void computeChainShares(const ProbeType* setup, const ScoredTotals& scored, ChainShare* shares) {
    computeChainShares(processScorer(), setup, scored, shares);
}

// The parent cache is matched by serial alone, so `parentTotals` must be those of `parent`.
std::int32_t computeChildTotals(const ProbeType* parent, const ScoredTotals& parentTotals,
                                const ChainShare* parentShares, const ProbeType* child,
                                const std::int32_t* changed, std::size_t count, ScoredTotals& into,
                                ShareChange* changes) {
    return computeChildTotals(processScorer(), parent, parentTotals, parentShares, child, changed, count,
                              into, changes);
}
