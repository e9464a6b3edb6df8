// The pool of worker threads and its jobs (optimize/workers.h).
#include "optimize/workers.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <system_error>

namespace {

// Records the failure being handled as the job's (the first one stays) and
// abandons the job.
void failJob(WorkerPool& pool) {
    std::lock_guard<std::mutex> hold(pool.lock);
    if (!pool.failure) pool.failure = std::current_exception();
    pool.failed.store(true, std::memory_order_relaxed);
    pool.wake.notify_all();
}

constexpr std::uint32_t NoChunk = 0xffffffffu;

// Takes the first chunk not handed out (a worker) or the last (the main
// thread); NoChunk when none is left.
std::uint32_t takeChunk(WorkerPool& pool, unsigned thread) {
    std::uint64_t untaken = pool.untaken.load(std::memory_order_relaxed);
    for (;;) {
        const std::uint32_t first = static_cast<std::uint32_t>(untaken);
        const std::uint32_t last = static_cast<std::uint32_t>(untaken >> 32);
        if (first >= last) return NoChunk;
        const std::uint64_t rest = thread == 0 ? untaken - (std::uint64_t{1} << 32) : untaken + 1;
        if (pool.untaken.compare_exchange_weak(untaken, rest, std::memory_order_relaxed))
            return thread == 0 ? last - 1 : first;
    }
}

// Takes chunks of the job and consumes each once it is produced, until none
// is left or the job is abandoned.
void consumeChunks(WorkerPool& pool, unsigned thread) {
    while (!pool.failed.load(std::memory_order_relaxed)) {
        const std::uint32_t chunk = takeChunk(pool, thread);
        if (chunk == NoChunk) return;
        if (pool.produced.load(std::memory_order_acquire) <= chunk) {
            // Counted as waiting before the count of chunks produced is read
            // again: either the main thread sees the count and wakes it, or
            // it sees the chunk produced (both sequentially consistent).
            std::unique_lock<std::mutex> hold(pool.lock);
            pool.waiting.fetch_add(1);
            pool.wake.wait(hold, [&] {
                return pool.produced.load() > chunk || pool.failed.load(std::memory_order_relaxed);
            });
            pool.waiting.fetch_sub(1, std::memory_order_relaxed);
            if (pool.failed.load(std::memory_order_relaxed)) return;
        }
        try {
            pool.consume(pool.context, thread, chunk);
        } catch (...) {
            failJob(pool);
        }
    }
}

void workerLoop(WorkerPool& pool, unsigned thread, void* context, void (*prepare)(void*, unsigned)) {
    if (prepare) {
        try {
            prepare(context, thread);
        } catch (...) {
            failJob(pool);
        }
    }
    {
        std::lock_guard<std::mutex> hold(pool.lock);
        if (--pool.busy == 0) pool.finished.notify_one();
    }
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(pool.lock);
            pool.wake.wait(hold, [&] { return pool.closing || pool.jobs != seen; });
            if (pool.closing) return;
            seen = pool.jobs;
        }
        consumeChunks(pool, thread);
        std::lock_guard<std::mutex> hold(pool.lock);
        if (--pool.busy == 0) pool.finished.notify_one();
    }
}

// Waits until no worker is busy, then raises the failure recorded, if any.
void awaitWorkers(WorkerPool& pool) {
    std::unique_lock<std::mutex> hold(pool.lock);
    pool.finished.wait(hold, [&] { return pool.busy == 0; });
    if (pool.failure) {
        std::exception_ptr failure = pool.failure;
        pool.failure = nullptr;
        std::rethrow_exception(failure);
    }
}

}  // namespace

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> hold(lock);
        closing = true;
    }
    wake.notify_all();
    for (std::thread& thread : threads) thread.join();
}

void startWorkers(WorkerPool& pool, unsigned workers, void* context, void (*prepare)(void*, unsigned)) {
    pool.threads.reserve(workers);
    pool.busy = workers;
    // The workers start with every signal blocked, so that Ctrl-C is taken
    // by the main thread as without them.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    for (unsigned k = 1; k <= workers; ++k) {
        try {
            pool.threads.emplace_back(workerLoop, std::ref(pool), k, context, prepare);
        } catch (const std::system_error&) {
            // The system has no more threads to give: the search runs on
            // those it has.
            std::lock_guard<std::mutex> hold(pool.lock);
            pool.busy -= workers - k + 1;
            break;
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    awaitWorkers(pool);
}

void runChunkJob(WorkerPool& pool, std::uint32_t chunks, void* context, void (*produce)(void*, std::uint32_t),
                 void (*consume)(void*, unsigned, std::uint32_t)) {
    if (pool.threads.empty()) {
        for (std::uint32_t chunk = 0; chunk < chunks; ++chunk) {
            produce(context, chunk);
            consume(context, 0, chunk);
        }
        return;
    }
    {
        std::lock_guard<std::mutex> hold(pool.lock);
        pool.context = context;
        pool.consume = consume;
        pool.chunks = chunks;
        pool.produced.store(0, std::memory_order_relaxed);
        pool.untaken.store(std::uint64_t{chunks} << 32, std::memory_order_relaxed);
        pool.failed.store(false, std::memory_order_relaxed);
        pool.failure = nullptr;
        pool.busy = static_cast<unsigned>(pool.threads.size());
        ++pool.jobs;
    }
    pool.wake.notify_all();
    try {
        for (std::uint32_t chunk = 0; chunk < chunks && !pool.failed.load(std::memory_order_relaxed);
             ++chunk) {
            produce(context, chunk);
            // A thread that counted itself as waiting holds the lock until it
            // sleeps: taking the lock before waking it makes sure it does.
            pool.produced.store(chunk + 1);
            if (pool.waiting.load() != 0) {
                { std::lock_guard<std::mutex> hold(pool.lock); }
                pool.wake.notify_all();
            }
        }
    } catch (...) {
        failJob(pool);
    }
    consumeChunks(pool, 0);
    awaitWorkers(pool);
}

unsigned scoringThreads(std::uint32_t jobs) {
    if (jobs != 0) return jobs;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
    const int count = CPU_COUNT(&allowed);
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

namespace {
// Room for scoring children of setups as long as the Inventory, made before
// the first job: a thread that takes its first chunk of children only after
// several iterations (the others took them all before) allocates nothing
// then.
void makeChildRoom(ThreadScratch& work) {
    work.child.resize(Inventory.size());
    work.marked.resize(Inventory.size(), 0);
    work.changed.resize(SiteMap.size() + 1);
}

// What each worker is started with.
struct Starting {
    ScoringThreads* made;
    bool children;
};
}  // namespace

std::shared_ptr<ScoringThreads> startScoringThreads(unsigned threads, bool children) {
    auto made = std::make_shared<ScoringThreads>();
    threads = std::max(threads, 1u);
    made->scratch.resize(threads);
    made->scratch[0] = std::make_unique<ThreadScratch>();
    made->scratch[0]->scorer = &processScorer();
    if (children) makeChildRoom(*made->scratch[0]);
    // Each worker makes its own room and scorer.
    Starting starting{made.get(), children};
    startWorkers(made->pool, threads - 1, &starting, [](void* context, unsigned thread) {
        const Starting& starting = *static_cast<const Starting*>(context);
        auto work = std::make_unique<ThreadScratch>();
        work->own = newSharingScorer(processScorer());
        work->scorer = work->own.get();
        if (starting.children) makeChildRoom(*work);
        starting.made->scratch[thread] = std::move(work);
    });
    made->scratch.resize(threadCount(made->pool));
    return made;
}

Totals shortSetupTotals(ThreadScratch& work, const ProbeType* setup, std::size_t length) {
    work.padded.assign(setup, setup + length);
    work.padded.resize(SiteMap.size(), Basic);
    return computeTotalsPrepared(*work.scorer, work.padded);
}
