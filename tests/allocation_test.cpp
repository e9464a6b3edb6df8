// Once warm, an iteration of either search allocates nothing: the global
// allocation functions of the test program count while a test asks them to.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <new>
#include <sstream>

#include "optimize/optimize.h"
#include "testmap.h"

namespace {
// Both atomics are constant-initialised, so allocations made before main, during static
// construction, can already read them.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

// A request for 0 bytes asks malloc for 1, since malloc(0) may return null, which would be taken
// here for exhausted memory.
void* allocate(std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
}  // namespace

// Replacements of the global operators must stand outside the unnamed namespace. Every form ends
// in malloc or free, so the pairs match.
void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
// Sized forms: free needs no size, so it is ignored.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

// Saves the process-wide Settings and the log buffer before changing them, and puts both back
// after each test.
class WarmSearch : public ::testing::Test {
  protected:
    void SetUp() override {
        saved = Settings;
        loadExampleData();
        Settings.populationSize = 200;
        Settings.iterations = 100;
        Settings.offsprings = 4;
        Settings.mutationRate = 0.03125f;
        Settings.eliteRatio = 0.05f;
        Settings.tournamentSize = 10;
        Rng.seed(99u);
        // rdbuf returns the buffer it replaces, kept for TearDown.
        log = std::clog.rdbuf(discarded.rdbuf());
    }
    void TearDown() override {
        // Also stops the count when a step threw before allocationsOnceWarm could do so.
        counting = false;
        // Must come before the fixture dies, or std::clog would keep a pointer into the destroyed
        // `discarded`.
        std::clog.rdbuf(log);
        Settings = saved;
        Inventory.clear();
        SiteMap.clear();
    }
    // Allocations made by `step` once it has run `warm` times.
    template <class Step>
    long allocationsOnceWarm(Step step, int warm, int counted) {
        for (int k = 0; k < warm; ++k) step();
        discarded.str("");
        discarded.str().reserve(1 << 16);
        // Zeroed before counting starts, so the result covers the `counted` steps alone.
        allocations = 0;
        counting = true;
        for (int k = 0; k < counted; ++k) step();
        counting = false;
        return allocations.load();
    }
    SettingsRecord saved;
    std::ostringstream discarded;
    std::streambuf* log = nullptr;
};

}  // namespace

TEST_F(WarmSearch, HillClimbingIterationsAllocateNothing) {
    // One state serves warm and counted steps, so buffers grown in the first 5 are there for the
    // next 10.
    HillClimbState state;
    startHillClimb(state);
    EXPECT_EQ(allocationsOnceWarm([&] { hillClimbIteration(state); }, 5, 10), 0);
}

TEST_F(WarmSearch, GeneticGenerationsAllocateNothing) {
    GeneticState state;
    startGeneticSearch(state);
    EXPECT_EQ(allocationsOnceWarm([&] { geneticGeneration(state); }, 3, 10), 0);
}
