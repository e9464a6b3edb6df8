// Chains of like probes: a breadth-first walk over the site links that counts
// the sites holding the same probe kind, and the link bonus a chain earns.
#include <cstdint>
#include <vector>

#include "yield/yield.h"

namespace {

// Scratch storage of the walk, shared by every call on a thread so that a
// walk does not allocate once the storage has grown to the map's size, and
// walks on the searches' scoring threads do not meet. The queue is a vector
// read from `head` on; it is empty between calls.
struct ChainScratch {
    std::vector<std::int32_t> queue;
    std::vector<unsigned char> visited;  // one flag per setup position
};

ChainScratch& chainScratch() {
    thread_local ChainScratch scratch;  // created on a thread's first walk, kept until it ends
    return scratch;
}

}  // namespace

std::int32_t chainSize(std::int32_t site, const Setup& setup) {
    ChainScratch& scratch = chainScratch();
    std::vector<std::int32_t>& queue = scratch.queue;
    std::vector<unsigned char>& visited = scratch.visited;

    const ProbeType kind = setup[site];
    visited.assign(setup.size(), 0);
    queue.clear();

    // A site is flagged when it is queued, so loops, repeated links and
    // self-links never count a site twice.
    queue.push_back(site);
    visited[site] = 1;
    std::int32_t count = 0;
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const std::int32_t current = queue[head];
        ++count;
        for (std::int32_t n : SiteMap[current].neighbours) {
            if (setup[n] == kind && !visited[n]) {
                visited[n] = 1;
                queue.push_back(n);
            }
        }
    }
    queue.clear();
    return count;
}

double linkBonus(std::int32_t site, const Setup& setup) {
    const ProbeType type = ProbeCatalogue[setup[site]].type;
    if (type == Booster1 || type == Booster2 || type == Duplicator) return 1.0;
    return BonusOfStep[bonusStepOf(chainSize(site, setup))];
}

double chainBonus(std::int32_t size) {
    return BonusOfStep[bonusStepOf(size)];
}
