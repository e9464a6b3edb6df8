// Each byte and lane kernel of the fast scorer in its portable form against
// the form the build selects (SSE2 on x86-64), on the same random inputs. A
// build without SSE2 (scripts/test.sh builds one) checks the portable forms
// against themselves here and against the straightforward totals elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "randommap.h"
#include "yield/fast/site_yield.h"
#include "yield/yield.h"

namespace {

using namespace fast;

// 64 + 32 bytes: kind bytes 0 .. 20 with, now and then, any byte.
std::vector<std::uint8_t> drawBytes(std::mt19937& random) {
    // Both pointers the tests make stay inside these 96 bytes: the second starts at most 32 bytes
    // in, so even a read of 64 bytes from it ends at the last one.
    std::vector<std::uint8_t> bytes(96);
    for (std::uint8_t& b : bytes)
        b = static_cast<std::uint8_t>(random() % 8 == 0 ? random() % 256 : random() % ProbeKinds);
    return bytes;
}

}  // namespace

TEST(Kernels, ByteTestsMatchTheirPortableForms) {
    std::mt19937 random(16);
    const ProbeType some[] = {Duplicator, 3, 11, Storage};
    for (int round = 0; round < 2000; ++round) {
        const std::vector<std::uint8_t> bytes = drawBytes(random);
        const std::uint8_t* a = bytes.data();
        // The offset runs from 1 to 32 and is not 0, which would compare a block with itself and
        // give only matches.
        const std::uint8_t* b = bytes.data() + 1 + random() % 32;
        ASSERT_EQ(kernels::equalBytes16(a, b), portable::equalBytes16(a, b));
        // A count of 0 to 4 takes a prefix of the four kinds, so the empty set is tested and the
        // array is not overrun.
        const std::int32_t count = static_cast<std::int32_t>(random() % 5);
        ASSERT_EQ(kernels::kindBits16(a, some, count), portable::kindBits16(a, some, count));
        // Kind runs hold for kind bytes (below 128).
        std::vector<std::uint8_t> kinds(bytes);
        // The remainder brings the stray bytes back among the kinds: with 21 kinds, 200 becomes
        // 200 - 189 = 11.
        for (std::uint8_t& k : kinds) k %= ProbeKinds;
        ASSERT_EQ(kernels::kindRunBits16<0>(kinds.data(), Kinds.lendingRuns),
                  portable::kindRunBits16<0>(kinds.data(), Kinds.lendingRuns));
        ASSERT_EQ(kernels::kindRunBits16<0>(kinds.data(), Kinds.unchainedRuns),
                  portable::kindRunBits16<0>(kinds.data(), Kinds.unchainedRuns));
        // Neither array is initialised, so each form has to write all KindBits words itself; the
        // loop below reads every one of them.
        std::uint64_t vector[KindBits], plain[KindBits];
        kernels::bitPlanes64(kinds.data(), vector);
        portable::bitPlanes64(kinds.data(), plain);
        for (int k = 0; k < KindBits; ++k) ASSERT_EQ(vector[k], plain[k]) << "plane " << k;
    }
}

// Kinds outside a byte are held within it by both forms alike.
TEST(Kernels, PackedKindsMatchTheirPortableForm) {
    std::mt19937 random(17);
    for (int round = 0; round < 500; ++round) {
        // Lengths 0 to 69 cover the empty setup, whole blocks of 16 and every remainder after
        // them.
        const std::int32_t n = static_cast<std::int32_t>(random() % 70);
        std::vector<ProbeType> setup(n);
        for (ProbeType& t : setup)
            t = random() % 10 == 0 ? static_cast<ProbeType>(random())
                                   : static_cast<ProbeType>(random() % ProbeKinds);
        // The entry past the n kinds starts as 0xee in both vectors. A form that writes one byte
        // too many, or skips one of the n, shows up as a difference when the whole vectors are
        // compared.
        std::vector<std::uint8_t> vector(n + 1, 0xee), plain(n + 1, 0xee);
        kernels::packKinds(setup.data(), n, vector.data());
        portable::packKinds(setup.data(), n, plain.data());
        ASSERT_EQ(vector, plain) << n << " kinds";
    }
}

TEST(Kernels, ProductTestsMatchTheirPortableForms) {
    // The values near one sit on both sides of an exact comparison: 1.0 + 1e-16 rounds back to
    // 1.0, while 1.0000000000000002 is the next double above it. -0.0 equals 0.0 but has other
    // bits, which would expose a form that compares bits.
    std::vector<double> products = {1.0, -1.0, 0.0, -0.0, 1.0 + 1e-16, 1.0000000000000002, 0.5};
    for (double boost : Kinds.slotBoost) products.push_back(boost);
    // Products of two boosts stand beside the single ones. The partner is t * 7 modulo the number
    // of kinds; with 21 kinds, t = 4 is paired with 28 % 21 = 7.
    for (int t = 0; t < ProbeKinds; ++t)
        products.push_back(Kinds.boost[t] * Kinds.boost[(t * 7) % ProbeKinds]);
    // NaN is unequal even to itself, but the checks below compare what the two forms answer, not
    // the products, so it can be tested like the other values.
    products.push_back(std::numeric_limits<double>::quiet_NaN());
    products.push_back(std::numeric_limits<double>::infinity());
    for (double product : products) {
        EXPECT_EQ(kernels::slotOfProduct(product), portable::slotOfProduct(product)) << product;
        EXPECT_EQ(kernels::lendsOtherThanOne(product), portable::lendsOtherThanOne(product)) << product;
    }
}

TEST(Kernels, MultipliersResetAsByTheirPortableForm) {
    FastScorer scorer;
    // The counts include none, odd ones that leave a remainder after steps of two doubles, and
    // multiples of four.
    for (std::int32_t sites : {0, 1, 3, 4, 5, 17, 64, 101}) {
        scorer.map.sites = sites;
        std::vector<double> vector(sites + 1, 2.5), plain(sites + 1, 2.5);
        kernels::resetMultipliers(scorer, vector.data());
        portable::resetMultipliers(scorer, plain.data());
        EXPECT_EQ(vector, plain) << sites << " sites";
        // Equal vectors would not reveal that both forms overwrote the entry after the last site,
        // so it is also checked against its starting value.
        EXPECT_EQ(vector[sites], 2.5) << "the padding entry stays";
    }
}

TEST(Kernels, DuplicatorCopiesMatchTheirPortableForms) {
    std::mt19937 random(19);
    // The table maps each index to itself, so a neighbour number drawn for a row below is at the
    // same time the kind found there.
    std::vector<ProbeType> kinds(ProbeKinds + 1);
    for (int t = 0; t <= ProbeKinds; ++t) kinds[t] = t;  // kind ProbeKinds: the row padding
    std::uniform_real_distribution<double> anyProduct(0.5, 3.0);
    for (int round = 0; round < 1000; ++round) {
        // Rows have 0 to 8 neighbours, so the empty row and odd widths, which do not fill the last
        // pair of lanes, both occur.
        const std::int32_t width = static_cast<std::int32_t>(random() % 9);
        std::vector<std::int32_t> row(width);
        for (std::int32_t& k : row) k = static_cast<std::int32_t>(random() % (ProbeKinds + 1));
        double vectorLent = 0.0, plainLent = 0.0;
        const CopiedFactors vector = kernels::copiedSumsOf<true>(row.data(), width, kinds.data(), vectorLent);
        const CopiedFactors plain = portable::copiedSumsOf<true>(row.data(), width, kinds.data(), plainLent);
        for (int lane = 0; lane < 2; ++lane) {
            // These comparisons of doubles are exact, with no tolerance. A change in the order of
            // additions or multiplications in one form can round differently and fail here.
            ASSERT_EQ(vector.own[lane], plain.own[lane]) << width << " neighbours";
            ASSERT_EQ(vector.extra[lane], plain.extra[lane]) << width << " neighbours";
        }
        ASSERT_EQ(vector.storage, plain.storage) << width << " neighbours";
        ASSERT_EQ(vectorLent, plainLent);
        const double product = anyProduct(random);
        const double production = static_cast<double>(random() % 1000),
                     revenue = static_cast<double>(random() % 5000);
        // Each form works on its own factors, which were just found equal, so a difference from
        // here on comes from copiedYieldsAt and not from the sums before it.
        const SiteYield a = kernels::copiedYieldsAt(vector, product, production, revenue);
        const SiteYield b = portable::copiedYieldsAt(plain, product, production, revenue);
        ASSERT_EQ(a.production, b.production);
        ASSERT_EQ(a.revenue, b.revenue);
        ASSERT_EQ(a.storage, b.storage);
    }
}

// The state bytes and the marks of the sites with a critical tabled part, on
// maps of one to three mask words with critical parts.
TEST(Kernels, StateMarksMatchTheirPortableForm) {
    std::mt19937 random(23);
    FastScorer scorer;
    for (int round = 0; round < 60; ++round) {
        const int sites = 1 + static_cast<int>(random() % 190);
        // The map has to be made before prepareYieldMap, which sets up the scorer for it; the word
        // count and critical planes are read only after that. The round modulo 4 gives each of the
        // four map types 15 of the 60 rounds.
        makeRandomMap(random, sites, static_cast<RandomMap>(round % 4));
        prepareYieldMap(scorer);
        const std::int32_t words = scorer.map.words;
        std::vector<std::uint8_t>& kindBytes = scorer.scratch.kindBytes;
        // One scorer serves all rounds, so bytes of an earlier, larger map may still lie beyond
        // this map's sites. They are cleared because whole words of 64 sites are compared below.
        std::fill(kindBytes.begin(), kindBytes.end(), 0);
        for (int i = 0; i < sites; ++i) kindBytes[i] = static_cast<std::uint8_t>(random() % ProbeKinds);
        // Disjoint masks of the booster slots, on the map's sites.
        std::vector<std::uint64_t> single(static_cast<std::size_t>(BoosterSlots) * words, 0);
        for (int i = 0; i < sites; ++i) {
            // One draw beyond the slots leaves the site in no mask. Otherwise it sets a single
            // bit, which keeps the masks disjoint: site 70 in slot 1 with two words per mask goes
            // to word 1 * 2 + 1 = 3, bit 6.
            const int slot = static_cast<int>(random() % (BoosterSlots + 1));
            if (slot < BoosterSlots) single[slot * words + i / 64] |= std::uint64_t{1} << (i % 64);
        }
        std::vector<std::uint64_t> vectorMarks(words), plainMarks(words);
        const YieldMap& map = scorer.map;
        std::vector<std::uint8_t> vectorEntries(kindBytes.size()), plainEntries(kindBytes.size());
        kernels::markStateWords(kindBytes.data(), vectorEntries.data(), map.criticalPlanes.data(),
                                map.criticalStride, map.criticalPlaneCount, single.data(), words,
                                vectorMarks.data());
        portable::markStateWords(kindBytes.data(), plainEntries.data(), map.criticalPlanes.data(),
                                 map.criticalStride, map.criticalPlaneCount, single.data(), words,
                                 plainMarks.data());
        ASSERT_EQ(vectorMarks, plainMarks) << sites << " sites";
        // Only the entries of the mask words are compared, 128 of them for 70 sites, as the
        // buffers may be longer than that.
        ASSERT_TRUE(
            std::equal(vectorEntries.begin(), vectorEntries.begin() + 64 * words, plainEntries.begin()))
            << sites << " sites";
    }
    // The map is global, so it is emptied for the tests that run after this one in the same
    // process.
    SiteMap.clear();
}
