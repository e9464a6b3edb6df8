// The scoring threads: every chunk of a job is consumed once, after the main
// thread has produced it, the chunks are produced in order on the main
// thread, and a failure on any thread reaches the main thread, after which
// the pool serves the next job.
#include "optimize/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

TEST(Workers, EveryChunkIsConsumedOnceAfterItIsProduced) {
    // With 0 workers the main thread has to consume every chunk itself.
    for (unsigned workers : {0u, 1u, 3u}) {
        WorkerPool pool;
        startWorkers(pool, workers);
        ASSERT_EQ(threadCount(pool), workers + 1);
        for (std::uint32_t chunks : {0u, 1u, 7u, 300u}) {
            std::vector<std::uint32_t> producedOrder;
            std::vector<std::atomic<int>> produced(chunks), consumed(chunks);
            // Consumers on several threads only bump atomic counters, which the main thread checks
            // once the job has returned.
            std::atomic<int> late{0}, badThread{0};
            const std::thread::id main = std::this_thread::get_id();
            runChunks(
                pool, chunks,
                [&](std::uint32_t chunk) {
                    EXPECT_EQ(std::this_thread::get_id(), main);
                    // A plain vector is enough here because producing stays on the main thread.
                    producedOrder.push_back(chunk);
                    produced[chunk].store(1);
                },
                [&](unsigned thread, std::uint32_t chunk) {
                    if (produced[chunk].load() != 1) ++late;
                    // Number 0 must belong to the main thread and 1 to workers to the others; a
                    // mismatch either way is counted.
                    if (thread > workers || (thread == 0) != (std::this_thread::get_id() == main)) ++badThread;
                    ++consumed[chunk];
                });
            EXPECT_EQ(late.load(), 0);
            EXPECT_EQ(badThread.load(), 0);
            for (std::uint32_t c = 0; c < chunks; ++c) {
                EXPECT_EQ(producedOrder[c], c);
                EXPECT_EQ(consumed[c].load(), 1) << "chunk " << c << " of " << chunks;
            }
        }
    }
}

TEST(Workers, AFailureOnAnyThreadReachesTheMainThread) {
    WorkerPool pool;
    startWorkers(pool, 2);
    // The first chunk, an early one and the last of the 64.
    for (std::uint32_t failing : {0u, 5u, 63u}) {
        // Thrown by whichever thread consumes the chunk.
        EXPECT_THROW(runChunks(
                         pool, 64, [](std::uint32_t) {},
                         [&](unsigned, std::uint32_t chunk) {
                             if (chunk == failing) throw std::bad_alloc();
                         }),
                     std::bad_alloc);
        // Thrown while producing.
        EXPECT_THROW(runChunks(
                         pool, 64,
                         [&](std::uint32_t chunk) {
                             if (chunk == failing) throw std::runtime_error("produce");
                         },
                         [](unsigned, std::uint32_t) {}),
                     std::runtime_error);
        // The next job runs whole.
        std::atomic<int> consumed{0};
        // The same pool is used again without a restart, so an exception left over from the failed
        // jobs, or a chunk not consumed, would show here.
        runChunks(pool, 64, [](std::uint32_t) {}, [&](unsigned, std::uint32_t) { ++consumed; });
        EXPECT_EQ(consumed.load(), 64);
    }
}

TEST(Workers, PreparingRunsOnEveryWorkerAndItsFailureIsRaised) {
    // Slot 0 stands for the main thread and is not checked. Each worker writes only the slot of
    // its own number, so the vector needs no lock.
    std::vector<std::thread::id> ids(4);
    {
        WorkerPool pool;
        startWorkers(pool, 3, &ids,
                     [](void* context, unsigned thread) {
                         (*static_cast<std::vector<std::thread::id>*>(context))[thread] = std::this_thread::get_id();
                     });
        // The ids are read as soon as startWorkers returns, so it must not return before each
        // worker has finished preparing.
        for (unsigned k = 1; k <= 3; ++k) EXPECT_EQ(ids[k], pool.threads[k - 1].get_id());
    }
    WorkerPool failing;
    // Both workers throw, yet the caller must see a single bad_alloc, raised from startWorkers
    // itself.
    EXPECT_THROW(startWorkers(failing, 2, nullptr, [](void*, unsigned) { throw std::bad_alloc(); }),
                 std::bad_alloc);
}

TEST(Workers, ThreadsAreTheJobsAskedForOrTheProcessorsAllowed) {
    EXPECT_EQ(scoringThreads(3), 3u);
    EXPECT_EQ(scoringThreads(1), 1u);
    // The affinity mask counts the processors this process may run on, which can be fewer than the
    // machine has; a request for 0 threads must follow it.
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_EQ(scoringThreads(0), static_cast<unsigned>(CPU_COUNT(&allowed)));
}
