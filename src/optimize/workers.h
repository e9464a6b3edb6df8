// The threads that score what the main thread draws. The main thread
// produces a job's chunks in order (the draws, which stay on it); each chunk,
// once produced, is consumed (scored) by whichever thread takes it first, the
// main thread too once it has produced the last; the job ends when every
// chunk is consumed. Workers never write to a stream: a failure in one stops
// the job and is raised on the main thread when the job ends. An internal
// header of the search, included by its sources only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gamedata/gamedata.h"
#include "yield/yield.h"

// A fixed pool of worker threads and the job under way.
struct WorkerPool {
    std::vector<std::thread> threads;
    std::mutex lock;                   // guards what the condition variables wait for
    std::condition_variable wake;      // workers: a job begun, a chunk produced, closing
    std::condition_variable finished;  // the main thread: the last worker left the job
    // The job: consume(thread, chunk) for chunks 0 .. chunks - 1, thread 0
    // being the main thread and 1 .. the workers. What a job reads while it
    // runs lies on cache lines that only its start writes, apart from the
    // two counters that change with every chunk, each on a line of its own:
    // on this machine a line passed between two cores can cost 0.3 us and
    // more (docs/benchmarks.md), and a chunk takes about 15 us.
    alignas(64) void* context = nullptr;
    void (*consume)(void*, unsigned, std::uint32_t) = nullptr;
    std::uint32_t chunks = 0;
    std::atomic<bool> failed{false};         // a thread failed: the job is abandoned
    alignas(64) std::atomic<std::uint32_t> produced{0};  // chunks ready to consume
    // The chunks not handed out yet, [first, last): first in the low word,
    // last in the high one. The workers take the first, the main thread the
    // last, so that each tends to take the same chunks job after job (and
    // finds what it wrote of them in its own cache).
    alignas(64) std::atomic<std::uint64_t> untaken{0};
    // Threads waiting for a chunk to be produced: the main thread takes the
    // lock to wake them only when there are any.
    alignas(64) std::atomic<unsigned> waiting{0};
    std::uint64_t jobs = 0;                  // jobs begun, so a worker sees a new one
    std::exception_ptr failure;              // the first failure of the job
    unsigned busy = 0;                       // workers still on the job
    bool closing = false;

    WorkerPool() = default;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    // Ends and joins the workers.
    ~WorkerPool();
};

// Starts `workers` threads (none for 0), fewer where the system gives no
// more, and has each run prepare(context, thread) on itself first, so that
// what it allocates there lies in memory of its own and shares no cache line
// with the main thread's; returns once all have, raising the first failure.
// The workers block every signal. REQUIRES: none started before.
void startWorkers(WorkerPool& pool, unsigned workers, void* context = nullptr,
                  void (*prepare)(void*, unsigned) = nullptr);
// The threads that take part in a job: the workers and the main thread.
inline unsigned threadCount(const WorkerPool& pool) {
    return static_cast<unsigned>(pool.threads.size()) + 1;
}
// Runs a job of `chunks` chunks: produce(c) on the main thread for c = 0, 1,
// .. in order, consume(thread, c) on any thread after produce(c): the
// workers take chunks from the first on, the main thread, once it has
// produced them all, from the last back. Without workers each chunk is
// consumed right after it is produced. Returns when
// every chunk is consumed; raises the first failure of a produce or consume
// call, once no thread works on the job any more.
template <class Produce, class Consume>
void runChunks(WorkerPool& pool, std::uint32_t chunks, Produce&& produce, Consume&& consume);
// The same through plain function pointers on a context (what the template
// passes on, so that a job allocates nothing).
void runChunkJob(WorkerPool& pool, std::uint32_t chunks, void* context, void (*produce)(void*, std::uint32_t),
                 void (*consume)(void*, unsigned, std::uint32_t));
// Chunks of the searches' jobs: parents of the hill climbing (with their
// children), pairs of children of the genetic algorithm, fresh setups.
inline constexpr std::uint32_t ParentsPerChunk = 16;
inline constexpr std::uint32_t PairsPerChunk = 8;
inline constexpr std::uint32_t SetupsPerChunk = 16;
inline constexpr std::uint32_t SurvivorParentsPerChunk = 64;  // parents whose surviving children are written

inline std::uint32_t chunksOf(std::size_t count, std::uint32_t perChunk) {
    return static_cast<std::uint32_t>((count + perChunk - 1) / perChunk);
}

// The number of threads a run scores on: `jobs` when it is not 0, else the
// processors this process may run on (at least 1).
unsigned scoringThreads(std::uint32_t jobs);

template <class Produce, class Consume>
void runChunks(WorkerPool& pool, std::uint32_t chunks, Produce&& produce, Consume&& consume) {
    struct Both {
        Produce& produce;
        Consume& consume;
    } both{produce, consume};
    runChunkJob(
        pool, chunks, &both, [](void* job, std::uint32_t chunk) { static_cast<Both*>(job)->produce(chunk); },
        [](void* job, unsigned thread, std::uint32_t chunk) {
            static_cast<Both*>(job)->consume(thread, chunk);
        });
}

// No slot of the hill climbing's store.
constexpr std::uint32_t NoSlot = 0xffffffffu;

// One thread's room for scoring, on cache lines of its own: its scorer and
// what scoring a child or a short setup needs.
struct alignas(64) ThreadScratch {
    FastScorer* scorer = nullptr;  // the process scorer on the main thread
    std::unique_ptr<FastScorer, void (*)(FastScorer*)> own{nullptr, nullptr};  // a worker's scorer
    std::vector<ProbeType> child;                                              // the child being scored
    std::uint32_t childOf = 0;  // the slot whose setup `child` holds between children, or NoSlot
    std::vector<std::int32_t> changed;  // the sites at which `child` differs from its parent
    std::vector<std::uint32_t> marked;  // by position: the mark of the last child that moved it, or 0
    std::uint32_t mark = 0;             // the last child's
    // The changes of the ChainShares of the children this thread scored in
    // the iteration, one after the other up to shareEnd, and room for one
    // per site after them.
    std::vector<ShareChange> shareTrail;
    std::size_t shareEnd = 0;
    Setup padded;  // a setup shorter than the map with basic probes on the sites it lacks
};

// The threads of a search and each one's scratch, thread 0 the main thread.
struct ScoringThreads {
    std::vector<std::unique_ptr<ThreadScratch>> scratch;
    WorkerPool pool;
};

// `threads` threads (at least 1; fewer where the system gives no more) for a
// search, their scorers sharing the process scorer's map tables. REQUIRES:
// the process scorer's map is prepared (and its child scoring, where
// children are scored from parents), and stays so while the threads live.
std::shared_ptr<ScoringThreads> startScoringThreads(unsigned threads);
// The totals of a setup of `length` entries, fewer than the map's sites, on
// `work`'s scorer: those computeTotals gives.
Totals shortSetupTotals(ThreadScratch& work, const ProbeType* setup, std::size_t length);
