// The hill climbing's store and children: the slots that hold setups, the
// breeding of children (drawn in order on the main thread, scored on the
// scoring threads) and the writing of the survivors into slots (on the
// scoring threads too).
#include <algorithm>
#include <vector>

#include "optimize/breeding.h"
#include "optimize/optimize.h"
#include "optimize/workers.h"

// Setup positions of `slot` in the hill climbing's store.
ProbeType* slotSetup(HillClimbState& state, std::uint32_t slot) {
    return state.store.data() + static_cast<std::size_t>(slot) * state.length;
}

// The ChainShares of the setup in `slot`.
ChainShare* slotShares(HillClimbState& state, std::uint32_t slot) {
    return state.shares.data() + static_cast<std::size_t>(slot) * SiteMap.size();
}

// A free slot, taking a new one from the store when none is free.
std::uint32_t takeSlot(HillClimbState& state) {
    if (state.freeSlots.empty()) {
        const std::uint32_t slot =
            static_cast<std::uint32_t>(state.store.size() / std::max<std::size_t>(state.length, 1));
        state.store.resize(state.store.size() + state.length);
        state.totals.resize(slot + 1);
        const std::size_t shares = (static_cast<std::size_t>(slot) + 1) * SiteMap.size();
        if (state.fromParents && state.shares.size() < shares) state.shares.resize(shares);
        if (state.heirs.size() <= slot) state.heirs.resize(slot + 1, 0);
        return slot;
    }
    const std::uint32_t slot = state.freeSlots.back();
    state.freeSlots.pop_back();
    return slot;
}

// Score of the setup in a slot, on `work`'s scorer. An inventory shorter
// than the map leaves sites without an entry: such setups take the checked
// evaluation, which reads the missing sites as basic probes.
float scoreSlot(HillClimbState& state, ThreadScratch& work, std::uint32_t slot) {
    const ProbeType* setup = slotSetup(state, slot);
    ScoredTotals& scored = state.totals[slot];
    if (state.length < SiteMap.size()) {
        scored.exact = false;
        return weighTotals(shortSetupTotals(work, setup, state.length));
    }
    scored = computeTotalsFlagged(*work.scorer, setup, state.fromParents ? slotShares(state, slot) : nullptr);
    return weighTotals(scored.totals);
}

void copyParent(HillClimbState& state, std::uint32_t parentSlot) {
    if (state.child.size() < state.length) state.child.resize(state.length);
    const ProbeType* parentSetup = slotSetup(state, parentSlot);
    std::copy(parentSetup, parentSetup + state.length, state.child.begin());
}

void undoChild(HillClimbState& state) {
    ProbeType* setup = state.child.data();
    for (const std::uint32_t *begin = state.moved.data(), *p = begin + state.moved.size(); p != begin;) {
        p -= 2;
        std::swap(setup[p[0]], setup[p[1]]);
    }
}

namespace {
// The sites below `sites` at which `child` differs from `parent`, each once,
// into `changed` (room for sites + 1): for a child of exchanges [begin, end)
// in the order they first moved them, for one kept whole (`whole`) in site
// order. Every moved site is written, at most once past the last kept, and
// kept by a count that grows when it is new and differs (no branch on
// either); a site is new while it does not bear this child's mark in
// `marked` (one entry per position, `mark` the last child's). Returns their
// count.
std::size_t listChangedSites(const ProbeType* parent, const ProbeType* child, const std::uint32_t* begin,
                             const std::uint32_t* end, bool whole, std::uint32_t sites,
                             std::vector<std::uint32_t>& marked, std::uint32_t& mark, std::int32_t* changed) {
    std::size_t count = 0;
    if (whole) {
        for (std::uint32_t site = 0; site < sites; ++site) {
            changed[count] = static_cast<std::int32_t>(site);
            count += child[site] != parent[site];
        }
        return count;
    }
    if (++mark == 0) {
        std::fill(marked.begin(), marked.end(), 0);
        mark = 1;
    }
    const std::uint32_t current = mark;
    std::uint32_t* marks = marked.data();
    for (const std::uint32_t* p = begin; p != end; ++p) {
        const std::uint32_t site = *p;
        if (site >= sites) continue;
        const bool fresh = (marks[site] != current) & (child[site] != parent[site]);
        marks[site] = current;
        changed[count] = static_cast<std::int32_t>(site);
        count += fresh;
    }
    return count;
}

// Mutates state.child, which holds the setup of the parent in `parentSlot`,
// into one child at `rate` (its exchanges listed in state.moved). Returns how
// many sites differ from the parent, listed in state.changed where children
// are scored from parents (elsewhere 1 for any, 0 for none).
std::size_t decodeChild(HillClimbState& state, std::uint32_t parentSlot, double rate) {
    const std::size_t length = state.length;
    ProbeType* child = state.child.data();
    const ProbeType* parentSetup = slotSetup(state, parentSlot);
    if (state.start.base.empty())
        mutate(child, length, rate, state.moved);
    else
        mutate(child, state.start.movable, rate, state.moved);
    if (!state.fromParents) {
        // A setup shorter than the map: the checked evaluation reads the
        // missing sites as basic probes.
        const std::size_t sites = std::min(SiteMap.size(), length);
        return std::equal(child, child + sites, parentSetup) ? 0 : 1;
    }
    const std::uint32_t sites = static_cast<std::uint32_t>(SiteMap.size());
    if (state.changed.size() <= sites) state.changed.resize(sites + 1);
    return listChangedSites(parentSetup, child, state.moved.data(), state.moved.data() + state.moved.size(),
                            false, sites, state.marked, state.mark, state.changed.data());
}

// Draws one child of the parent in `parentSlot` at `rate` and appends it to
// state.trail: its exchanges, or its setup where they are as long as one.
// Only the draws and their order matter here (T1): which sites changed is
// found by the thread that scores the child. The exchanges go straight into
// the trail, which has room for a setup's worth more than its children need.
void drawChild(HillClimbState& state, std::uint32_t parentSlot, double rate) {
    const std::size_t length = state.length;
    std::vector<std::uint32_t>& trail = state.trail;
    const std::size_t first = trail.size();
    mutationMoves(length, rate, state.start, trail);
    if (trail.size() - first < length) return;
    copyParent(state, parentSlot);
    ProbeType* child = state.child.data();
    applyMoves(child, trail.data() + first, trail.data() + trail.size());
    trail.resize(first);
    trail.insert(trail.end(), child, child + length);
}

}  // namespace

bool breedChild(HillClimbState& state, std::uint32_t parentSlot, double rate, ScoredTotals& scored,
                float& childScore) {
    const std::size_t count = decodeChild(state, parentSlot, rate);
    if (count == 0) return false;
    const ProbeType* child = state.child.data();
    if (!state.fromParents) {
        scored.exact = false;
        childScore = score(Setup(child, child + state.length));
        return true;
    }
    // Room after the changes kept so far for one per site.
    const std::size_t sites = SiteMap.size();
    if (state.shareTrail.size() < state.shareEnd + sites) state.shareTrail.resize(state.shareEnd + sites);
    state.lastShareChanges = computeChildTotals(slotSetup(state, parentSlot), state.totals[parentSlot],
                                                slotShares(state, parentSlot), child, state.changed.data(),
                                                count, scored, state.shareTrail.data() + state.shareEnd);
    childScore = weighTotals(scored.totals);
    return true;
}

// Appends fresh random setups with their scores until `population` holds
// `size`: the slots are taken first, then the setups shuffled in order and
// scored on the threads.
void fillRandom(HillClimbState& state, std::vector<ScoredSlot>& population, std::size_t size) {
    const std::size_t first = population.size();
    if (first >= size) return;
    while (population.size() < size) population.push_back(ScoredSlot{0.0f, takeSlot(state)});
    ScoredSlot* fresh = population.data() + first;
    const std::size_t count = size - first;
    ScoringThreads& threads = *state.threads;
    runChunks(
        threads.pool, chunksOf(count, SetupsPerChunk),
        [&](std::uint32_t chunk) {
            const std::size_t end = std::min<std::size_t>(count, (chunk + 1) * std::size_t{SetupsPerChunk});
            for (std::size_t i = chunk * std::size_t{SetupsPerChunk}; i < end; ++i) {
                ProbeType* setup = slotSetup(state, fresh[i].slot);
                randomSetup(setup, state.start);
            }
        },
        [&](unsigned thread, std::uint32_t chunk) {
            ThreadScratch& work = *threads.scratch[thread];
            const std::size_t end = std::min<std::size_t>(count, (chunk + 1) * std::size_t{SetupsPerChunk});
            for (std::size_t i = chunk * std::size_t{SetupsPerChunk}; i < end; ++i)
                fresh[i].score = scoreSlot(state, work, fresh[i].slot);
        });
}

// The setup of bred child `n` written into `into` (which may be its parent's
// own): its parent's with the exchanges of its trail replayed, or the setup
// its trail holds.
void rebuildChild(const HillClimbState& state, std::uint32_t n, ProbeType* into) {
    const std::size_t length = state.length;
    const std::uint32_t* begin = state.trail.data() + (n == 0 ? 0 : state.decoded[n - 1].trailEnd);
    const std::uint32_t* end = state.trail.data() + state.decoded[n].trailEnd;
    if (static_cast<std::size_t>(end - begin) == length) {
        for (std::size_t i = 0; i < length; ++i) into[i] = static_cast<ProbeType>(begin[i]);
        return;
    }
    const ProbeType* parent = state.store.data() + static_cast<std::size_t>(state.decoded[n].parent) * length;
    if (parent != into) std::copy(parent, parent + length, into);
    applyMoves(into, begin, end);
}

// The ChainShares of bred child `n` written into those of `slot` (which may be
// its parent's), which holds its setup and ScoredTotals: its parent's with its
// changes applied, or computed anew after a full evaluation (a setup that is
// not exact has none: its children take the full evaluation).
void writeChildShares(HillClimbState& state, ThreadScratch& work, std::uint32_t n, std::uint32_t slot) {
    const BredChild& bred = state.bred[n];
    ChainShare* into = slotShares(state, slot);
    if (bred.fullShares) {
        if (bred.scored.exact) computeChainShares(*work.scorer, slotSetup(state, slot), bred.scored, into);
        return;
    }
    const ChainShare* from = slotShares(state, state.decoded[n].parent);
    if (from != into) std::copy(from, from + SiteMap.size(), into);
    const ShareChange* trail = state.threads->scratch[bred.thread]->shareTrail.data();
    for (const ShareChange *change = trail + bred.sharesBegin, *end = trail + bred.sharesEnd; change != end;
         ++change)
        into[change->site] = change->share;
}

namespace {
// Puts back the parent in work.child after its child of trail [begin, end)
// (undoes the exchanges, last first); after a trail that is a whole setup
// the parent is copied again for the next child.
void restoreParent(ThreadScratch& work, const std::uint32_t* begin, const std::uint32_t* end,
                   std::size_t length) {
    if (static_cast<std::size_t>(end - begin) == length) {
        work.childOf = NoSlot;
        return;
    }
    ProbeType* child = work.child.data();
    for (const std::uint32_t* p = end; p != begin;) {
        p -= 2;
        std::swap(child[p[0]], child[p[1]]);
    }
}

// What the threads read of an iteration's children while they score them,
// gathered before the job on a cache line of its own: the main thread writes
// the state's fields meanwhile.
struct alignas(64) ChildJob {
    const DecodedChild* decoded;
    const std::uint32_t* trail;
    BredChild* bred;
    float* scores;
    std::uint8_t* differs;
    const ProbeType* store;
    const ScoredTotals* totals;
    const ChainShare* shares;
    std::size_t parentCount;
    std::uint32_t offsprings;
    std::size_t length, sites;
    bool fromParents;
    ScoringThreads* threads;
};

// Asks for the setup, ScoredTotals and ChainShares of the parent in `slot`
// ahead of its children: the main thread wrote them last, so they come from
// its cache.
void prefetchParent(const ChildJob& job, std::uint32_t slot) {
    const char* setup = reinterpret_cast<const char*>(job.store + static_cast<std::size_t>(slot) * job.length);
    for (std::size_t at = 0; at < job.length * sizeof(ProbeType); at += 64) __builtin_prefetch(setup + at);
    __builtin_prefetch(job.totals + slot);
    if (!job.fromParents) return;
    const char* shares = reinterpret_cast<const char*>(job.shares + static_cast<std::size_t>(slot) * job.sites);
    for (std::size_t at = 0; at < job.sites * sizeof(ChainShare); at += 64) __builtin_prefetch(shares + at);
}

// Scores child `n` on `thread`, whose room `work` is: rebuilds it there from
// its parent and trail (as rebuildChild does), finds the sites at which it
// differs from its parent (none: it is not bred), scores it from its parent
// (or whole, for a setup shorter than the map) and puts the parent back.
void scoreBred(const ChildJob& job, ThreadScratch& work, unsigned thread, std::uint32_t n) {
    const DecodedChild& decoded = job.decoded[n];
    BredChild& bred = job.bred[n];
    const std::size_t length = job.length;
    const std::size_t sites = job.sites;
    if (work.child.size() < length) work.child.resize(length);
    const std::uint32_t* begin = job.trail + (n == 0 ? 0 : job.decoded[n - 1].trailEnd);
    const std::uint32_t* end = job.trail + decoded.trailEnd;
    const bool whole = static_cast<std::size_t>(end - begin) == length;
    ProbeType* child = work.child.data();
    const ProbeType* parent = job.store + static_cast<std::size_t>(decoded.parent) * length;
    if (whole) {
        for (std::size_t i = 0; i < length; ++i) child[i] = static_cast<ProbeType>(begin[i]);
    } else {
        if (work.childOf != decoded.parent) {
            std::copy(parent, parent + length, child);
            work.childOf = decoded.parent;
        }
        applyMoves(child, begin, end);
    }
    // A setup shorter than the map (the checked evaluation reads the missing
    // sites as basic probes) only needs to differ from its parent.
    std::size_t count = 0;
    if (!job.fromParents) {
        count = !std::equal(child, child + std::min(sites, length), parent);
    } else {
        if (work.changed.size() <= sites) work.changed.resize(sites + 1);
        if (work.marked.size() < length) work.marked.resize(length, 0);
        count = listChangedSites(parent, child, begin, end, whole, static_cast<std::uint32_t>(sites),
                                 work.marked, work.mark, work.changed.data());
    }
    job.differs[n] = count != 0;
    if (count == 0) {
        restoreParent(work, begin, end, length);
        return;
    }
    if (!job.fromParents) {
        bred.scored.exact = false;
        job.scores[n] = weighTotals(shortSetupTotals(work, child, length));
        restoreParent(work, begin, end, length);
        return;
    }
    if (work.shareTrail.size() < work.shareEnd + sites) work.shareTrail.resize(work.shareEnd + sites);
    const std::int32_t changes =
        computeChildTotals(*work.scorer, parent, job.totals[decoded.parent],
                           job.shares + static_cast<std::size_t>(decoded.parent) * sites, child,
                           work.changed.data(), count, bred.scored, work.shareTrail.data() + work.shareEnd);
    bred.fullShares = changes < 0;
    bred.thread = thread;
    bred.sharesBegin = static_cast<std::uint32_t>(work.shareEnd);
    if (changes > 0) work.shareEnd += static_cast<std::size_t>(changes);
    bred.sharesEnd = static_cast<std::uint32_t>(work.shareEnd);
    job.scores[n] = weighTotals(bred.scored.totals);
    restoreParent(work, begin, end, length);
}

}  // namespace

// The iteration's children, into state.decoded, state.bred, state.bredScores
// and state.differs (state.bredCount of them, offsprings per parent in
// order): the main thread draws them chunk by chunk of parents, in order
// (T1), and every chunk drawn is scored on whichever thread takes it (T2;
// docs/search-speed.md).
void breedChildren(HillClimbState& state) {
    const double rate = Settings.mutationRate;
    const std::uint32_t offsprings = Settings.offsprings;
    const std::size_t length = state.length;
    const std::size_t parents = offsprings == 0 ? 0 : state.current.size();
    const std::size_t children = parents * offsprings;
    if (state.bred.size() < children) state.bred.resize(children);
    if (state.decoded.size() < children) state.decoded.resize(children);
    if (state.bredScores.size() < children) state.bredScores.resize(children);
    if (state.differs.size() < children) state.differs.resize(children);
    // Room for every child's trail, so that it does not move while the
    // threads read it: a trail is at most a setup long, but a child's
    // exchanges are drawn into it before they are found longer than that
    // (up to two positions for each but the last).
    state.trail.clear();
    state.trail.reserve(children * length + 2 * length);
    const std::uint32_t chunks = chunksOf(parents, ParentsPerChunk);
    ScoringThreads& threads = *state.threads;
    for (auto& work : threads.scratch) {
        work->shareEnd = 0;
        work->childOf = NoSlot;
    }
    const ChildJob job{state.decoded.data(),
                       state.trail.data(),
                       state.bred.data(),
                       state.bredScores.data(),
                       state.differs.data(),
                       state.store.data(),
                       state.totals.data(),
                       state.shares.data(),
                       parents,
                       offsprings,
                       length,
                       SiteMap.size(),
                       state.fromParents,
                       &threads};
    runChunks(
        threads.pool, chunks,
        [&](std::uint32_t chunk) {
            const std::size_t end =
                std::min<std::size_t>(parents, (chunk + 1) * std::size_t{ParentsPerChunk});
            for (std::size_t p = chunk * std::size_t{ParentsPerChunk}; p < end; ++p) {
                const std::uint32_t parent = state.current[p].slot;
                for (std::uint32_t k = 0; k < offsprings; ++k) {
                    drawChild(state, parent, rate);
                    state.decoded[p * offsprings + k] =
                        DecodedChild{parent, static_cast<std::uint32_t>(state.trail.size())};
                }
            }
        },
        [&shared = job](unsigned thread, std::uint32_t chunk) {
            // A copy on this thread's stack: the main thread writes beside the job.
            const ChildJob job = shared;
            ThreadScratch& work = *job.threads->scratch[thread];
            const std::size_t first = chunk * std::size_t{ParentsPerChunk};
            const std::size_t last = std::min(job.parentCount, first + ParentsPerChunk);
            // Each parent of the chunk is asked for while the children of the
            // one before it are scored.
            prefetchParent(job, job.decoded[first * job.offsprings].parent);
            for (std::size_t p = first; p < last; ++p) {
                const std::uint32_t n = static_cast<std::uint32_t>(p * job.offsprings);
                if (p + 1 < last) prefetchParent(job, job.decoded[n + job.offsprings].parent);
                for (std::uint32_t k = 0; k < job.offsprings; ++k) scoreBred(job, work, thread, n + k);
            }
        });
    state.bredCount = static_cast<std::uint32_t>(children);
}

// The survivors are written by chunks of parents, each chunk's children on
// one thread: the brothers of an heir before it.
void placeSurvivors(HillClimbState& state) {
    std::vector<ScoredSlot>& next = state.next;
    const std::vector<std::uint32_t>& dropped = state.dropped;
    std::uint32_t* heirs = state.heirs.data();  // by slot: 1 + the children still to place of a dropped parent
    for (std::uint32_t slot : dropped) heirs[slot] = 1;
    for (const ScoredSlot& member : next)
        if (member.slot & BredMember) {
            const std::uint32_t parent = state.decoded[member.slot & ~BredMember].parent;
            heirs[parent] += heirs[parent] != 0;
        }
    // The slots, in the order of the members: the last child of a dropped
    // parent takes the parent's.
    std::vector<std::uint32_t>& placed = state.placed;
    placed.assign(state.bredCount, NoSlot);
    for (ScoredSlot& member : next) {
        if (!(member.slot & BredMember)) continue;
        const std::uint32_t n = member.slot & ~BredMember;
        const std::uint32_t parent = state.decoded[n].parent;
        std::uint32_t slot = parent;
        if (heirs[parent] == 2) {
            heirs[parent] = 0;  // taken
        } else {
            if (heirs[parent] > 2) --heirs[parent];
            slot = takeSlot(state);
            heirs = state.heirs.data();
        }
        placed[n] = slot;
        member.slot = slot;
    }
    for (std::uint32_t slot : dropped) {
        if (heirs[slot] != 0) state.freeSlots.push_back(slot);
        heirs[slot] = 0;
    }
    // Nothing in the state changes shape while the threads write the slots.
    const std::uint32_t offsprings = Settings.offsprings;
    const std::size_t parents = offsprings == 0 ? 0 : state.bredCount / offsprings;
    ScoringThreads& threads = *state.threads;
    runChunks(
        threads.pool, chunksOf(parents, SurvivorParentsPerChunk), [](std::uint32_t) {},
        [&state, &placed, parents, offsprings](unsigned thread, std::uint32_t chunk) {
            ThreadScratch& work = *state.threads->scratch[thread];
            const std::size_t first = chunk * std::size_t{SurvivorParentsPerChunk} * offsprings;
            const std::size_t end =
                std::min(parents, (chunk + 1) * std::size_t{SurvivorParentsPerChunk}) * offsprings;
            auto place = [&](std::size_t n) {
                const std::uint32_t slot = placed[n];
                rebuildChild(state, static_cast<std::uint32_t>(n), slotSetup(state, slot));
                state.totals[slot] = state.bred[n].scored;
                if (state.fromParents) writeChildShares(state, work, static_cast<std::uint32_t>(n), slot);
            };
            // The heirs last: their brothers are rebuilt from the parent.
            for (std::size_t n = first; n < end; ++n)
                if (placed[n] != NoSlot && placed[n] != state.decoded[n].parent) place(n);
            for (std::size_t n = first; n < end; ++n)
                if (placed[n] != NoSlot && placed[n] == state.decoded[n].parent) place(n);
        });
}
