// Annealing by swaps of two probes: parallel tempering over replicas at
// spaced temperatures, a final cooling of the best setup and a steepest
// ascent over every pair swap; and the time budget the searches share.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <random>

#include "optimize/optimize.h"
#include "optimize/workers.h"

SearchClock startSearchClock() {
    return SearchClock{std::chrono::steady_clock::now(), Settings.budgetSeconds};
}

bool searchShouldStop(const SearchClock& clock) {
    if (stopRequested.load()) return true;
    if (!(clock.budgetSeconds > 0.0)) return false;
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - clock.start;
    return spent.count() >= clock.budgetSeconds;
}

double scoreLevel(double score) {
    if (score >= 1.0) return std::log(score);
    if (score > -1.0) return score - 1.0;
    return -std::log(-score) - 2.0;
}

namespace {

__extension__ typedef unsigned __int128 Wide;

// A position in [0, count) from one engine output (count below 2^32).
inline std::int32_t drawBelow(RngEngine& engine, std::uint32_t count) {
    return static_cast<std::int32_t>((std::uint64_t{engine()} * count) >> 32);
}

// A fraction in (0, 1) from one engine output.
inline double drawFraction(RngEngine& engine) {
    return (static_cast<double>(engine()) + 0.5) * 0x1p-32;
}

// Moves of the first `k` of `n` iterations when `moves` are spread evenly.
std::uint64_t movesBefore(std::uint64_t moves, std::uint32_t k, std::uint32_t n) {
    return n == 0 ? moves : static_cast<std::uint64_t>(Wide{moves} * k / n);
}

void startReplica(AnnealReplica& replica, const SwapMap& map, const Setup& setup) {
    startSwapScoring(replica.scorer, map, setup);
    replica.score = exactScore(replica.scorer.totals);
    replica.level = scoreLevel(replica.score);
}

// The best setup seen by a run of moves and its score; `found` once it took
// a setup of its own.
struct BestSeen {
    double& score;
    Setup& setup;
    bool found = false;
};

// Takes the replica's setup as the best seen when it scores higher.
void noteBest(BestSeen& best, const AnnealReplica& replica) {
    if (!(replica.score > best.score)) return;
    best.score = replica.score;
    best.setup = replica.scorer.setup;
    best.found = true;
}

// A neighbour of `site` drawn from its links (-1 for a site without links).
inline std::int32_t drawNeighbour(const SwapMap& map, RngEngine& engine, std::int32_t site) {
    const std::int32_t degree = map.first[site + 1] - map.first[site];
    if (degree == 0) return -1;
    return map.links[map.first[site] + drawBelow(engine, static_cast<std::uint32_t>(degree))];
}

// The moves, by the share of engine outputs that picks each (out of 2^32).
constexpr std::uint32_t RotationLimit = 1717986918u;   // 40 %: three probes rotate
constexpr std::uint32_t AttachLimit = 2491081031u;     // 18 %: a probe moves beside one of its kind
constexpr std::uint32_t NeighbourLimit = 3393024163u;  // 21 %: a site swaps with a neighbour
                                                       // 21 %: a site swaps with any position
constexpr int AttachTries = 32;                        // sites drawn to find one of the kind

// `count` moves of `replica` at `temperature`. Every move starts at a drawn
// site `a`: three probes rotate (a takes the probe of a neighbour b, b that
// of a neighbour c of b, c that of a); or a's probe swaps with the probe
// beside another site of its kind, with a neighbour's, or with any
// position's. A move is kept when the score does not fall, else with the
// chance exp((level after - level before) / temperature). Reads the map and
// the pins of `state` only, so replicas run side by side on the threads.
void runReplica(const AnnealState& state, AnnealReplica& replica, double temperature, std::uint64_t count,
                BestSeen& best) {
    const SwapMap& map = state.map;
    SwapScorer& scorer = replica.scorer;
    const std::uint32_t sites = static_cast<std::uint32_t>(map.sites);
    const std::uint32_t length = static_cast<std::uint32_t>(scorer.setup.size());
    if (sites == 0 || length < 2) return;
    RngEngine& engine = replica.engine;
    const ProbeType* setup = scorer.setup.data();
    // With pins, a move starts from a free site and never touches a pinned one.
    const std::uint8_t* pinned = state.pinned.empty() ? nullptr : state.pinned.data();
    const std::int32_t* freeSites = state.freeSites.data();
    const std::uint32_t starts = pinned ? static_cast<std::uint32_t>(state.freeSites.size()) : sites;
    const std::vector<std::uint32_t>& movable = state.start.movable;
    if (starts == 0) return;
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::int32_t a = pinned ? freeSites[drawBelow(engine, starts)] : drawBelow(engine, sites);
        const std::uint32_t pick = engine();
        std::int32_t b = -1, c = -1;
        if (pick < RotationLimit) {
            b = drawNeighbour(map, engine, a);
            if (b < 0) continue;
            c = drawNeighbour(map, engine, b);
            if (pinned && (pinned[b] || pinned[c])) continue;
            if (setup[a] == setup[b] || setup[b] == setup[c] || setup[a] == setup[c]) continue;
            // The first swap is kept at once and undone when the move is not.
            trySwap(scorer, a, b);
            keepSwap(scorer);
        } else if (pick < AttachLimit) {
            std::int32_t like = -1;
            for (int tries = 0; tries < AttachTries && like < 0; ++tries) {
                const std::int32_t x = drawBelow(engine, sites);
                if (x != a && setup[x] == setup[a]) like = x;
            }
            if (like < 0) continue;
            b = drawNeighbour(map, engine, like);
        } else if (pick < NeighbourLimit) {
            b = drawNeighbour(map, engine, a);
        } else {
            b = pinned ? static_cast<std::int32_t>(
                             movable[drawBelow(engine, static_cast<std::uint32_t>(movable.size()))])
                       : drawBelow(engine, length);
        }
        if (b < 0 || (c < 0 && setup[a] == setup[b])) continue;
        if (pinned && pinned[b]) continue;
        const double score = exactScore(c < 0 ? trySwap(scorer, a, b) : trySwap(scorer, b, c));
        bool keep = score >= replica.score;
        double level = replica.level;
        if (score != replica.score) level = scoreLevel(score);
        if (!keep) keep = level - replica.level > temperature * std::log(drawFraction(engine));
        if (!keep) {
            dropSwap(scorer);
            if (c >= 0) {
                trySwap(scorer, a, b);
                keepSwap(scorer);
            }
            continue;
        }
        keepSwap(scorer);
        replica.score = score;
        replica.level = level;
        if (score > best.score) noteBest(best, replica);
    }
}

// Neighbouring rungs of each ladder offer each other their setups, the even
// pairs after even sweeps and the odd pairs after odd ones; an exchange is
// taken with the chance exp((1/T_hot - 1/T_cold) x (level_cold - level_hot)).
void exchangeReplicas(AnnealState& state, std::uint64_t sweep) {
    const std::size_t slots = state.atSlot.size();
    for (std::size_t k = sweep % 2; k + 1 < slots; k += 2) {
        if ((k + 1) % AnnealRungs == 0) continue;  // the coldest rung of one ladder, the hottest of the next
        const AnnealReplica& hot = state.replicas[state.atSlot[k]];
        const AnnealReplica& cold = state.replicas[state.atSlot[k + 1]];
        const double chance =
            (1.0 / state.temperatures[k] - 1.0 / state.temperatures[k + 1]) * (cold.level - hot.level);
        const double fraction = (static_cast<double>(Rng()) + 0.5) * 0x1p-32;
        if (chance >= 0.0 || std::log(fraction) < chance) std::swap(state.atSlot[k], state.atSlot[k + 1]);
    }
}

// The moves from state.done to `end`, within one sweep: the blocks of the
// replicas whose turns they are, each replica on one of the threads, since a
// replica's moves draw from its own engine only (docs/anneal.md). Each block
// notes the best setup of its replica above the best seen before the sweep;
// taken in slot order, those give the best setup that the blocks made one
// after the other would have noted.
void runBlocks(AnnealState& state, std::uint64_t end) {
    const std::uint64_t sweep = std::uint64_t{AnnealBlock} * state.replicas.size();
    const std::uint64_t start = state.done - state.done % sweep;
    const std::uint32_t first = static_cast<std::uint32_t>((state.done - start) / AnnealBlock);
    const std::uint32_t last = static_cast<std::uint32_t>((end - 1 - start) / AnnealBlock);
    const std::uint32_t blocks = last - first + 1;
    state.blockBest.resize(blocks);
    state.blockScore.assign(blocks, state.bestScore);
    std::vector<std::uint8_t>& found = state.blockFound;
    found.assign(blocks, 0);
    runChunks(
        *state.pool, blocks, [](std::uint32_t) {},
        [&](unsigned, std::uint32_t k) {
            const std::uint32_t slot = first + k;
            const std::uint64_t from = std::max(state.done, start + std::uint64_t{slot} * AnnealBlock);
            const std::uint64_t to = std::min(end, start + std::uint64_t{slot + 1} * AnnealBlock);
            BestSeen best{state.blockScore[k], state.blockBest[k]};
            runReplica(state, state.replicas[state.atSlot[slot]], state.temperatures[slot], to - from, best);
            found[k] = best.found;
        });
    for (std::uint32_t k = 0; k < blocks; ++k)
        if (found[k] && state.blockScore[k] > state.bestScore) {
            state.bestScore = state.blockScore[k];
            std::swap(state.best, state.blockBest[k]);
        }
}

// Temperature of the final cooling after `done` of its `total` moves.
double coolingTemperature(std::uint64_t done, std::uint64_t total) {
    const double progress = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
    return CoolingHottest * std::pow(CoolingColdest / CoolingHottest, progress);
}

// Moves of the whole run from state.done up to `until`.
void runMoves(AnnealState& state, std::uint64_t until) {
    const std::uint64_t sweep = std::uint64_t{AnnealBlock} * state.replicas.size();
    BestSeen best{state.bestScore, state.best};
    while (state.done < until) {
        if (state.done < state.tempering) {
            // To the end of the sweep that holds move `done`.
            const std::uint64_t end = std::min({until, state.done - state.done % sweep + sweep, state.tempering});
            runBlocks(state, end);
            state.done = end;
            if (state.done % sweep == 0 && state.done < state.tempering)
                exchangeReplicas(state, state.done / sweep);
            continue;
        }
        if (!state.coolingStarted) {
            startReplica(state.cooling, state.map, state.best);
            state.coolingStarted = true;
        }
        // The cooling's temperature steps every 1024 moves.
        const std::uint64_t total = state.moves - state.tempering;
        const std::uint64_t done = state.done - state.tempering;
        const std::uint64_t end = std::min(until, state.tempering + (done / 1024 + 1) * 1024);
        runReplica(state, state.cooling, coolingTemperature(done, total), end - state.done, best);
        state.done = end;
    }
}

// The score of the setup the search is working on: the best of the coldest
// rungs' setups, or the cooling's once it has started.
double currentScore(const AnnealState& state) {
    if (state.coolingStarted) return state.cooling.score;
    if (state.atSlot.size() < AnnealRungs) return state.bestScore;
    double coldest = state.replicas[state.atSlot[AnnealRungs - 1]].score;
    for (std::size_t k = 2 * AnnealRungs - 1; k < state.atSlot.size(); k += AnnealRungs)
        coldest = std::max(coldest, state.replicas[state.atSlot[k]].score);
    return coldest;
}

}  // namespace

void startAnneal(AnnealState& state) {
    state.map = makeSwapMap();
    const std::size_t replicas = std::size_t{AnnealLadders} * AnnealRungs;
    state.replicas.assign(replicas, AnnealReplica{});
    state.atSlot.resize(replicas);
    state.temperatures.resize(replicas);
    for (std::size_t k = 0; k < replicas; ++k) {
        state.atSlot[k] = static_cast<std::uint32_t>(k);
        const double rung = static_cast<double>(k % AnnealRungs) / (AnnealRungs - 1);
        state.temperatures[k] = AnnealHottest * std::pow(AnnealColdest / AnnealHottest, rung);
    }
    // The pinned positions, and the sites free to move.
    state.pinned.clear();
    state.freeSites.clear();
    if (!state.start.base.empty()) {
        state.pinned.assign(state.start.base.size(), 1);
        for (std::uint32_t p : state.start.movable) state.pinned[p] = 0;
        for (std::int32_t site = 0; site < state.map.sites; ++site)
            if (!state.pinned[site]) state.freeSites.push_back(site);
    }
    // Setups first, then the engines, all from Rng in replica order; a start
    // setup starts every replica.
    for (AnnealReplica& replica : state.replicas)
        startReplica(replica, state.map,
                     state.start.from.empty() ? randomSetup(state.start) : state.start.from);
    for (AnnealReplica& replica : state.replicas) {
        std::uint32_t words[4];
        for (std::uint32_t& word : words) word = Rng();
        std::seed_seq sequence(std::begin(words), std::end(words));
        replica.engine.seed(sequence);
    }
    state.best = state.replicas[0].scorer.setup;
    state.bestScore = state.replicas[0].score;
    BestSeen best{state.bestScore, state.best};
    for (const AnnealReplica& replica : state.replicas) noteBest(best, replica);
    state.coolingStarted = false;
    // The threads that advance the replicas: those the settings ask for, at
    // most one per replica.
    state.pool = std::make_shared<WorkerPool>();
    startWorkers(*state.pool,
                 std::min<unsigned>(scoringThreads(Settings.jobs), static_cast<unsigned>(replicas)) - 1);
    // iterations x population x offsprings, held below 2^62.
    const Wide product = Wide{Settings.iterations} * Settings.populationSize * Settings.offsprings;
    state.moves = static_cast<std::uint64_t>(std::min<Wide>(product, Wide{1} << 62));
    state.tempering = state.moves - static_cast<std::uint64_t>(Wide{state.moves} * CoolingShare / 100);
    state.done = 0;
    state.counter = 0;
}

void annealIteration(AnnealState& state) {
    ++state.counter;
    std::clog << "iteration: " << state.counter << "/" << Settings.iterations
              << " best: " << formatScore(state.bestScore) << " current: " << formatScore(currentScore(state))
              << std::endl;
    runMoves(state, movesBefore(state.moves, state.counter, Settings.iterations));
}

std::uint32_t ascendPairSwaps(SwapScorer& scorer) {
    return ascendPairSwaps(scorer, {});
}

std::uint32_t ascendPairSwaps(SwapScorer& scorer, const std::vector<std::uint8_t>& pinned) {
    auto isPinned = [&](std::int32_t p) { return !pinned.empty() && pinned[p]; };
    const std::int32_t sites = scorer.map->sites;
    const std::int32_t length = static_cast<std::int32_t>(scorer.setup.size());
    std::vector<std::int32_t> partners;
    std::uint32_t swaps = 0;
    double current = exactScore(scorer.totals);
    for (;;) {
        // Every site, and past the sites one position of each kind held there.
        partners.clear();
        for (std::int32_t p = 0; p < sites; ++p)
            if (!isPinned(p)) partners.push_back(p);
        bool held[ProbeKinds] = {};
        for (std::int32_t p = sites; p < length; ++p) {
            if (isPinned(p)) continue;
            const ProbeType kind = scorer.setup[p];
            if (kind >= 0 && kind < ProbeKinds && !held[kind]) {
                held[kind] = true;
                partners.push_back(p);
            }
        }
        double best = current;
        std::int32_t bestA = -1, bestB = -1;
        for (std::int32_t a = 0; a < sites; ++a)
            for (std::int32_t b : partners) {
                if (b <= a || scorer.setup[a] == scorer.setup[b] || isPinned(a)) continue;
                const double score = exactScore(trySwap(scorer, a, b));
                dropSwap(scorer);
                if (score > best) {
                    best = score;
                    bestA = a;
                    bestB = b;
                }
            }
        if (bestA < 0) return swaps;
        trySwap(scorer, bestA, bestB);
        keepSwap(scorer);
        current = best;
        ++swaps;
    }
}

void annealSearch() {
    annealSearch(SearchStart{});
}

void annealSearch(const SearchStart& start) {
    const SearchClock clock = startSearchClock();
    AnnealState state;
    state.start = start;
    startAnneal(state);
    while (state.counter < Settings.iterations) {
        if (searchShouldStop(clock)) break;
        annealIteration(state);
    }
    if (stopRequested.load()) std::clog << std::endl;
    // The steepest ascent on the best setup seen, then its report.
    AnnealReplica& last = state.cooling;
    startReplica(last, state.map, state.best);
    ascendPairSwaps(last.scorer, state.pinned);
    const Totals totals = computeTotals(last.scorer.setup);  // what can fail, before the first line
    printSetup(last.scorer.setup);
    printTotals(totals);
    reportChanges(last.scorer.setup, state.start);
}
