// The flat copy of the site map that the fast scorer reads.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "yield/fast/scorer.h"
#include "yield/fast/site_yield.h"

namespace fast {

namespace {

// True when every site lists each neighbour as often as that neighbour lists it.
bool linksBothWays(FastScorer& sc) {
    YieldMap& flat = sc.map;
    // Each listed link goes in once as (site, neighbour) and once turned round, so the sorted
    // lists match only if the counts agree in both directions. If site 0 lists 1 twice and site 1
    // lists 0 once, forward holds (0,1) twice but backward holds it once, and the result is false.
    // A site that lists itself gives the same pair on both sides and never breaks the match.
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

}  // namespace fast

using namespace fast;

// Rebuilds all that is derived from SiteMap and Kinds and resizes the scratch buffers to fit, so
// both must be filled in before the call. The steps build on one another: the grade tables come
// before their packed form, and the neighbour lists before the masks and flags read from them.
void prepareYieldMap(FastScorer& sc) {
    YieldMap& flat = sc.map;
    EvalScratch& scratch = sc.scratch;
    ChildBounds& bounds = sc.bounds;
    const std::size_t n = SiteMap.size();
    flat.sites = static_cast<std::int32_t>(n);
    // The neighbours of site i are adjacent[first[i]] up to, not including, adjacent[first[i +
    // 1]]. Their order and repeats are kept as the site lists them, which yieldMapCurrent relies
    // on when it compares the bytes.
    flat.first.assign(n + 1, 0);
    flat.adjacent.clear();
    flat.production.resize(n);
    flat.revenue.resize(n);
    flat.researchBonus.resize(n);
    flat.productionValue.resize(n);
    flat.revenueBase.resize(n);
    flat.researchBase.resize(n);
    // One stretch of n values per total, read as chainValue[total * n + site]. A total not filled
    // in the loop below keeps the neutral factor 1.0.
    flat.chainValue.assign(3 * n, 1.0);
    for (std::size_t i = 0; i < n; ++i) {
        const Site& site = SiteMap[i];
        flat.adjacent.insert(flat.adjacent.end(), site.neighbours.begin(), site.neighbours.end());
        flat.first[i + 1] = static_cast<std::int32_t>(flat.adjacent.size());
        flat.production[i] = site.production;
        flat.revenue[i] = site.revenue;
        flat.researchBonus[i] = site.researchBonus;
        flat.productionValue[i] = site.production;
        flat.revenueBase[i] = site.revenue;
        flat.researchBase[i] = static_cast<double>(site.revenue + ResearchRevenue * site.researchBonus);
        flat.chainValue[ProductionTotal * n + i] = flat.productionValue[i];
        // Chained revenue builds on the value with the research bonus priced in, while the
        // unchained revenue yield further down uses the bare revenueBase.
        flat.chainValue[RevenueTotal * n + i] = flat.researchBase[i];
    }
    // One bit per site, rounded up to whole words and at least one even for an empty map: 64 sites
    // take 1 word, 65 take 2. With the widening below, 130 sites go from 3 words to 4 and 300
    // sites from 5 to 8; the added words hold no site.
    flat.words = static_cast<std::int32_t>(std::max<std::size_t>(1, (n + 63) / 64));
    // The fixed widths of four and eight words serve the maps between.
    if (flat.words == 3) flat.words = 4;
    if (flat.words > 4 && flat.words < 8) flat.words = 8;
    // The rows of the tables: one per site on small maps, else one per
    // triple of grade values (the tables depend on nothing else), each
    // filled from the first site that has it.
    flat.tableRow.resize(n);
    // rowSite[r] is the site whose values fill row r of the tables.
    std::vector<std::size_t> rowSite;
    if (flat.words <= SiteRowWords) {
        for (std::size_t i = 0; i < n; ++i) {
            flat.tableRow[i] = static_cast<std::int32_t>(i);
            rowSite.push_back(i);
        }
    } else {
        std::map<std::tuple<std::int32_t, std::int32_t, std::int32_t>, std::int32_t> rowOf;
        for (std::size_t i = 0; i < n; ++i) {
            // The candidate row number is the count of rows so far, and emplace ignores it if the
            // triple is already known. Sites with grades A, B, A get rows 0, 1, 0, and rowSite
            // becomes {0, 1}.
            const auto [at, added] =
                rowOf.emplace(std::make_tuple(flat.production[i], flat.revenue[i], flat.researchBonus[i]),
                              static_cast<std::int32_t>(rowSite.size()));
            if (added) rowSite.push_back(i);
            flat.tableRow[i] = at->second;
        }
    }
    constexpr std::size_t RowEntries = PartStates * ProbeKinds;
    const std::size_t entries = rowSite.size() * RowEntries;
    flat.rowEntry.resize(n);
    // The row start is stored already multiplied, so the entry for a site, state and kind is
    // rowEntry[site] + state * ProbeKinds + kind.
    for (std::size_t i = 0; i < n; ++i)
        flat.rowEntry[i] =
            static_cast<std::uint32_t>(static_cast<std::size_t>(flat.tableRow[i]) * RowEntries);
    flat.parts.assign(entries, SiteParts{{0, 0, 0}});
    flat.criticalTotals.assign(entries, 0);
    flat.entryYields.assign(3 * entries, 0.0);
    for (std::size_t r = 0; r < rowSite.size(); ++r) {
        const std::size_t i = rowSite[r];
        for (int state = 0; state < PartStates; ++state)
            for (ProbeType t = 0; t < ProbeKinds; ++t) {
                // Duplicators keep the zeros assigned above: no parts, no yields and no critical
                // bits.
                if (Kinds.duplicator[t]) continue;
                // The yields as the formulas form them with the state's product
                // (a product of 1.0 times the boost is the boost).
                const double product = state == 0 ? 1.0 : Kinds.slotBoost[state - 1];
                double yields[3] = {Kinds.production[t] * flat.productionValue[i],
                                    Kinds.revenue[t] * flat.revenueBase[i], 0.0};
                // A chained kind's yield replaces the plain product for its total instead of
                // adding to it; the other totals keep theirs.
                if (Kinds.chained[t])
                    yields[Kinds.chainedTotal[t]] =
                        chainedYieldOf(t, product, 0, flat.chainValue[Kinds.chainedTotal[t] * n + i]);
                const std::size_t entry = r * RowEntries + state * ProbeKinds + t;
                for (int kind = 0; kind < 3; ++kind) {
                    flat.entryYields[3 * entry + kind] = yields[kind];
                    std::int32_t whole;
                    // A yield that is not plain adds 0 to the integer parts and sets its total's
                    // bit instead, so it must be taken from entryYields. If totals 0 and 2 are not
                    // plain, the mask is 1 + 4 = 5.
                    const bool plain = plainYield(yields[kind], whole);
                    flat.parts[entry].total[kind] = plain ? static_cast<std::uint32_t>(whole) : 0;
                    if (!plain) flat.criticalTotals[entry] |= static_cast<std::uint8_t>(1u << kind);
                }
            }
    }
    // The packed parts, where each total's sum of the sites' largest parts
    // fits a lane: on the whole map, or (on maps of more than SiteRowWords
    // words) on each block of 64 sites.
    bool wholeFits = true, blocksFit = true;
    // A site contributes one entry of its row, so summing each row's largest part bounds the parts
    // of every possible setup. The sums are 64 bits wide so that adding 32-bit parts cannot wrap
    // before the comparison with LaneMask.
    std::uint64_t largestSum[3] = {0, 0, 0}, blockSum[3] = {0, 0, 0};
    for (std::size_t i = 0; i < n; ++i) {
        if (i % 64 == 0) blockSum[0] = blockSum[1] = blockSum[2] = 0;
        for (int kind = 0; kind < 3; ++kind) {
            const std::size_t row = static_cast<std::size_t>(flat.tableRow[i]);
            std::uint64_t largest = 0;
            for (std::size_t e = row * RowEntries; e < (row + 1) * RowEntries; ++e)
                largest = std::max<std::uint64_t>(largest, flat.parts[e].total[kind]);
            largestSum[kind] += largest;
            blockSum[kind] += largest;
            wholeFits = wholeFits && largestSum[kind] <= LaneMask;
            blocksFit = blocksFit && blockSum[kind] <= LaneMask;
        }
    }
    // Maps of three site words whose whole sums fit the lanes take a row of
    // the tables for every site, as the smaller maps do (I10, I11).
    flat.siteParts = flat.words > SiteRowWords && n <= SitePartsSites && wholeFits;
    // The whole "or" is the condition here: maps with a row per site need the whole-map sums to
    // fit, the others only the sums of each block.
    flat.packed = flat.words <= SiteRowWords || flat.siteParts ? wholeFits : blocksFit;
    std::size_t partEntries = entries;
    if (flat.siteParts) {
        // The same entries copied out to a row for every site.
        partEntries = n * RowEntries;
        // The copies go to new vectors because several sites may share one source row. Each site's
        // old rowEntry is read before it is overwritten. tableRow keeps the shared numbering, so
        // after this the tables must be reached through rowEntry.
        std::vector<SiteParts> parts(partEntries);
        std::vector<std::uint8_t> criticalTotals(partEntries);
        std::vector<double> entryYields(3 * partEntries);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t from = flat.rowEntry[i];
            std::copy_n(flat.parts.begin() + from, RowEntries, parts.begin() + i * RowEntries);
            std::copy_n(flat.criticalTotals.begin() + from, RowEntries,
                        criticalTotals.begin() + i * RowEntries);
            std::copy_n(flat.entryYields.begin() + 3 * from, 3 * RowEntries,
                        entryYields.begin() + 3 * i * RowEntries);
            flat.rowEntry[i] = static_cast<std::uint32_t>(i * RowEntries);
        }
        flat.parts.swap(parts);
        flat.criticalTotals.swap(criticalTotals);
        flat.entryYields.swap(entryYields);
    }
    // Left empty when the lanes could overflow. Otherwise the three totals sit side by side,
    // LaneBits apart, and one 64-bit addition sums them all; the bounds checked above keep a lane
    // from carrying into the next.
    flat.packedParts.assign(flat.packed ? partEntries : 0, 0);
    for (std::size_t e = 0; e < flat.packedParts.size(); ++e)
        for (int kind = 0; kind < 3; ++kind)
            flat.packedParts[e] |= std::uint64_t{flat.parts[e].total[kind]} << (kind * LaneBits);
    flat.criticalStride = static_cast<std::size_t>(flat.words) * 64;
    // Plane k holds, at byte i, the k-th critical entry of site i, or NoEntry if it has fewer. A
    // site with critical entries 3 and 7 puts 3 in plane 0 and 7 in plane 1. Planes are added on
    // demand, so their number is the largest count on one site.
    std::vector<std::int32_t> criticalOnSite(n, 0);
    flat.criticalPlanes.clear();
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t e = 0; e < RowEntries; ++e) {
            if (!flat.criticalTotals[flat.rowEntry[i] + e]) continue;
            const std::size_t k = static_cast<std::size_t>(criticalOnSite[i]++);
            if (flat.criticalPlanes.size() < (k + 1) * flat.criticalStride)
                flat.criticalPlanes.resize((k + 1) * flat.criticalStride, NoEntry);
            flat.criticalPlanes[k * flat.criticalStride + i] = static_cast<std::uint8_t>(e);
        }
    flat.criticalPlaneCount = static_cast<std::int32_t>(flat.criticalPlanes.size() / flat.criticalStride);
    // The links by offset, each once.
    std::vector<std::vector<std::int32_t>> byOffset(MaxOffset + 1);
    // Only the lower end's listing is taken, so a link named by both ends appears once as (low,
    // high), repeats are erased and self links drop out.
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
        // A frequent offset gets a mask of the lower ends: bit a stands for the link from a to a +
        // d. Links (0,1), (1,2) and (4,5) set bits 0, 1 and 4 for offset 1. The masks follow one
        // another in the order of offsets.
        if (byOffset[d].size() < LeastOffsetLinks) continue;
        flat.offsets.push_back(d);
        flat.offsetLinks.resize(flat.offsetLinks.size() + flat.words, 0);
        for (std::int32_t a : byOffset[d])
            setBit(flat.offsetLinks.data() + flat.offsetLinks.size() - flat.words, a);
    }
    // The exact opposite of the tests above, so each link is either in a mask or in this list. The
    // distance is tested first, which keeps the index into byOffset in range.
    for (const auto& [a, b] : links)
        if (b - a > MaxOffset || byOffset[b - a].size() < LeastOffsetLinks)
            flat.otherLinks.emplace_back(a, b);
    // The distinct neighbours of each site, as lists and, on small maps,
    // as rows of masks.
    flat.linkedFirst.assign(n + 1, 0);
    flat.touchingFirst.assign(n + 1, 0);
    flat.linkedSites.clear();
    flat.touchingSites.clear();
    std::vector<std::int32_t> listed;
    for (std::size_t i = 0; i < n; ++i) {
        listed.assign(SiteMap[i].neighbours.begin(), SiteMap[i].neighbours.end());
        std::sort(listed.begin(), listed.end());
        listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
        // The touching lists keep a site that names itself; the linked lists leave it out.
        for (std::int32_t j : listed) {
            flat.touchingSites.push_back(j);
            if (j != static_cast<std::int32_t>(i)) flat.linkedSites.push_back(j);
        }
        flat.linkedFirst[i + 1] = static_cast<std::int32_t>(flat.linkedSites.size());
        flat.touchingFirst[i + 1] = static_cast<std::int32_t>(flat.touchingSites.size());
    }
    // The same by mask word (the lists are ascending, so a word's
    // neighbours follow one another), counted first to take no more room
    // than they need.
    flat.touchingWordsFirst.assign(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        // Counts the changes of word along the ascending list. Neighbours 3, 10 and 70 lie in
        // words 0, 0 and 1, so they need two entries, with bits 8 + 1024 = 1032 and 1 << 6 = 64.
        std::int32_t count = 0;
        for (std::int32_t e = flat.touchingFirst[i]; e < flat.touchingFirst[i + 1]; ++e)
            count += e == flat.touchingFirst[i] || flat.touchingSites[e] >> 6 != flat.touchingSites[e - 1] >> 6;
        flat.touchingWordsFirst[i + 1] = flat.touchingWordsFirst[i] + count;
    }
    flat.touchingWords.assign(static_cast<std::size_t>(flat.touchingWordsFirst[n]), NeighbourWord{0, 0});
    for (std::size_t i = 0; i < n; ++i) {
        // One past the entry being filled.
        std::int32_t word = flat.touchingWordsFirst[i];
        for (std::int32_t e = flat.touchingFirst[i]; e < flat.touchingFirst[i + 1]; ++e) {
            const std::int32_t j = flat.touchingSites[e];
            // The test for the site's first neighbour comes first, so that the entry before, which
            // belongs to another site, is never taken for this one's.
            if (e == flat.touchingFirst[i] || j >> 6 != flat.touchingWords[word - 1].word)
                flat.touchingWords[word++].word = j >> 6;
            flat.touchingWords[word - 1].bits |= std::uint64_t{1} << (j & 63);
        }
    }
    // Zero on wider maps, which leaves both mask tables empty; there the lists have to serve.
    const std::size_t rowWords = flat.words <= MaskRowWords ? static_cast<std::size_t>(flat.words) : 0;
    flat.linked.assign(n * rowWords, 0);
    flat.touching.assign(n * rowWords, 0);
    for (std::size_t i = 0; i < n && rowWords > 0; ++i) {
        for (std::int32_t j : SiteMap[i].neighbours) {
            setBit(flat.touching.data() + i * rowWords, j);
            if (j != static_cast<std::int32_t>(i)) setBit(flat.linked.data() + i * rowWords, j);
        }
    }
    std::int32_t widest = 0;
    for (std::size_t i = 0; i < n; ++i) widest = std::max(widest, flat.first[i + 1] - flat.first[i]);
    // Zero when no site has neighbours or one has more than MaxRowWidth; the padded rows are then
    // empty.
    flat.rowWidth = widest <= MaxRowWidth ? widest : 0;
    // True when padding would more than double the entries to read: with width 6 and 100 sites,
    // 250 listed neighbours give 600 > 500, but 300 do not.
    flat.listProducts =
        flat.rowWidth > 0 && static_cast<std::size_t>(flat.rowWidth) * n > 2 * flat.adjacent.size();
    // Unused slots name site n, the extra element of scratch.multiplier that is set to 1.0 below,
    // so multiplying along a full row leaves the product unchanged.
    flat.rows.assign(n * flat.rowWidth, static_cast<std::int32_t>(n));
    for (std::size_t i = 0; i < n && flat.rowWidth > 0; ++i)
        std::copy(flat.adjacent.begin() + flat.first[i], flat.adjacent.begin() + flat.first[i + 1],
                  flat.rows.begin() + i * flat.rowWidth);
    flat.selfRows = flat.rows;
    // Here the padding names the row's own site instead: with width 4, slot 9 belongs to site 2.
    // With width 0 there are no slots, so the division is never reached.
    for (std::size_t e = 0; e < flat.selfRows.size(); ++e)
        if (flat.selfRows[e] == static_cast<std::int32_t>(n))
            flat.selfRows[e] = static_cast<std::int32_t>(e / flat.rowWidth);
    scratch.multiplier.assign(n + 1, 1.0);
    scratch.bonusStep.assign(n, 0);
    // The extra room keeps a 16-byte read that starts at any mask bit's site plus MaxOffset inside
    // the buffers.
    const std::size_t paddedSites = static_cast<std::size_t>(flat.words) * 64 + MaxOffset + 16;
    scratch.kindBytes.assign(paddedSites, 0);
    scratch.entryBytes.assign(paddedSites, 0);
    scratch.copiedBy.assign(n, CopiedFactors{{0.0, 0.0}, {0.0, 0.0}, 0.0});
    scratch.masks.assign(static_cast<std::size_t>(MaskSlots) * flat.words, 0);
    scratch.before.assign(n, RunningParts{{0, 0, 0}});
    scratch.packedBefore.assign(n, 0);
    scratch.blockBefore.assign(static_cast<std::size_t>(flat.words), RunningParts{{0, 0, 0}});
    // Room for one critical yield per site and total.
    scratch.critical.assign(3 * n, CriticalYield{0, 0, 0.0});
    scratch.criticalCount = 0;
    scratch.members.assign(n, 0);
    flat.bothWays = linksBothWays(sc);
    flat.stateSites.assign(static_cast<std::size_t>(flat.words), 0);
    // Marks the sites that list no neighbour twice, seen from the distinct count matching the
    // listed count: {1, 2} qualifies, {1, 1} does not, and an empty list does. Without booster
    // slots no site is marked.
    for (std::size_t i = 0; i < n && Kinds.boosterSlots > 0; ++i)
        if (flat.touchingFirst[i + 1] - flat.touchingFirst[i] == flat.first[i + 1] - flat.first[i])
            setBit(flat.stateSites.data(), static_cast<std::int32_t>(i));
    flat.built = true;
    // What the child scoring built belongs to the map it was built for (I7).
    bounds.usable = false;
    sc.parent.held = 0;
    sc.childSites = -1;
}

// Compares SiteMap with the flat copy only. The tables also depend on Kinds, so a change there
// calls for prepareYieldMap whatever this returns.
bool yieldMapCurrent(FastScorer& sc) {
    YieldMap& flat = sc.map;
    const std::size_t n = SiteMap.size();
    // The size has to match before the loop, which indexes the flat arrays by SiteMap's site
    // numbers.
    if (!flat.built || static_cast<std::size_t>(flat.sites) != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const Site& site = SiteMap[i];
        if (site.production != flat.production[i] || site.revenue != flat.revenue[i] ||
            site.researchBonus != flat.researchBonus[i])
            return false;
        const std::size_t count = static_cast<std::size_t>(flat.first[i + 1] - flat.first[i]);
        if (site.neighbours.size() != count) return false;
        // The comparison depends on order, so the same neighbours listed differently count as a
        // change. Empty lists skip it, as their data pointers may be null.
        if (count != 0 && std::memcmp(site.neighbours.data(), flat.adjacent.data() + flat.first[i],
                                      count * sizeof(std::int32_t)) != 0)
            return false;
    }
    return true;
}

Totals computeTotalsPrepared(FastScorer& sc, const Setup& setup) {
    // The size is checked here because the pointer passed on carries no length.
    requireSetupSize(sc, setup.size());
    return computeTotalsPrepared(sc, setup.data());
}
