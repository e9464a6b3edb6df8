// The searches in steps, as hillClimb and geneticSearch run them and the
// tests and benchmarks take them one at a time: the working state of each
// search and its steps. A section of optimize/optimize.h, which includes it
// after the records it needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "optimize/optimize.h"
#include "yield/yield.h"

// ---------------------------------------------------------------------------
// Searches in steps (hillClimb and geneticSearch run them; the benchmarks
// time one step)
// ---------------------------------------------------------------------------

// A member of a population: its score and the slot that holds its setup.
struct ScoredSlot {
    float score;
    std::uint32_t slot;
};

// A whole number that orders scores as the searches rank them: greater for a
// greater score, equal for equal ones (+0 and -0 alike), a NaN with minus
// infinity.
std::uint32_t rankKey(float score);

// Sorts rank keys, each beside a member's place in the low word, by the keys
// alone, greatest first, leaving every entry where std::sort with that
// comparator leaves it: the same introsort, each partition found from the
// lists of the entries that stop its two scans. `stops` is working room.
void sortByRankKeys(std::vector<std::uint64_t>& order, std::vector<std::uint32_t>& stops);

// Entries [first, last) of a sort's keys, left unsorted, and the depth limit
// their introsort would have started from.
struct KeyRange {
    std::uint32_t first = 0, last = 0;
    int depthLimit = 0;
};
// The same sort as far as the first `wanted` entries need it: the parts that
// lie wholly past them stay unsorted, listed in `deferred` (the last one
// listed first in `order`). Returns how many leading entries hold what
// sortByRankKeys leaves there: at least `wanted`, or all.
std::size_t sortLeadingKeys(std::vector<std::uint64_t>& order, std::vector<std::uint32_t>& stops,
                            std::size_t wanted, std::vector<KeyRange>& deferred);
// Sorts the first range still deferred; returns the new count of leading
// entries in place (all of them when none is left).
std::size_t sortNextKeys(std::vector<std::uint64_t>& order, std::vector<std::uint32_t>& stops,
                         std::vector<KeyRange>& deferred);

// A child drawn in an iteration as the main thread records it: its parent's
// slot and the end of its trail. The trail (HillClimbState::trail from the
// previous child's end) lists the positions of its exchanges in pairs, in
// order, when that is shorter than a setup; otherwise it is the child's setup
// itself.
struct DecodedChild {
    std::uint32_t parent = 0;
    std::uint32_t trailEnd = 0;
};

// What scoring a bred child gave, kept until the sort has told whether it
// survives: its ScoredTotals, and where its ChainShares' changes from its
// parent's lie, [sharesBegin, sharesEnd) of the share trail of the thread
// that scored it (none, and its shares computed anew, after a full
// evaluation). Its score is kept apart, in HillClimbState::bredScores.
struct BredChild {
    ScoredTotals scored;
    std::uint32_t sharesBegin = 0, sharesEnd = 0;
    std::uint32_t thread = 0;
    bool fullShares = false;
};

// The threads that score a search's setups (optimize/workers.h).
struct ScoringThreads;

// Working state of a hill climbing. Setups live in slots of one store, so the
// populations move slot numbers, never setups, and once the store has grown
// nothing is allocated per child or per iteration. Children are bred in one
// setup that stays in cache and kept as BredChild records in sequence; only
// those that survive the sort are written into slots.
struct HillClimbState {
    std::size_t length = 0;            // positions per setup: the Inventory's length
    std::vector<ProbeType> store;      // slot s: positions s * length .. (s + 1) * length - 1
    std::vector<ScoredTotals> totals;  // by slot: what its children are scored from
    std::vector<ChainShare> shares;    // by slot, one per site, while children are scored from parents
    std::vector<std::uint32_t> freeSlots;
    bool fromParents = false;          // children scored from their parents (the setups cover the map)
    // The last child bred by breedChild (grown to `length` by copyParent); the
    // iteration's drawing exchanges its positions whatever it holds.
    std::vector<ProbeType> child;
    std::vector<std::uint32_t> moved;  // positions exchanged by the last mutation
    // Room for the sites at which a child differs from its parent, and one more.
    std::vector<std::int32_t> changed;
    std::vector<std::uint32_t> marked;   // by position: the mark of the last child that moved it, or 0
    std::uint32_t mark = 0;              // the last child's
    // This iteration's children in the order drawn, offsprings per parent,
    // bredCount of them: as drawn, as scored, their scores and whether each
    // differs from its parent on some site (only those are bred; the others
    // have no score), apart, so that the threads that read or write one
    // share few cache lines.
    std::vector<DecodedChild> decoded;
    std::vector<BredChild> bred;
    std::vector<float> bredScores;
    std::vector<std::uint8_t> differs;
    std::uint32_t bredCount = 0;
    std::vector<std::uint32_t> trail;    // their trails, one after the other
    // For breedChild: the changes of the ChainShares of its children, one
    // after the other, up to shareEnd, and room for the next child's; what
    // scoring the last child returned (their count, -1 after a full
    // evaluation).
    std::vector<ShareChange> shareTrail;
    std::size_t shareEnd = 0;
    std::int32_t lastShareChanges = -1;
    std::vector<ProbeType> rebuilt;      // room for two children's setups rebuilt for a comparison
    std::vector<std::uint32_t> dropped;  // slots of parents dropped, freed once the survivors are written
    std::vector<std::uint32_t> placed;   // by child: the slot it survives in, or NoSlot
    std::vector<std::uint32_t> heirs;    // by slot: working room for the survivors of dropped parents (0 between)
    std::vector<ScoredSlot> current, next;
    std::vector<std::uint64_t> order;  // rank keys and places of the members being sorted
    std::vector<std::uint32_t> stops;  // working room of their sort
    std::vector<KeyRange> deferred;    // parts of `order` not sorted yet
    Candidate bestSoFar;               // score 0 and an empty setup at the start
    float best = 0.0f, worst = 0.0f;   // of the previous iteration, for the progress line
    std::uint32_t counter = 0;         // iterations begun
    SearchStart start;                 // set before startHillClimb; kept by it
    // The threads that score the setups (copies of the state share them:
    // nothing in them outlives a step).
    std::shared_ptr<ScoringThreads> threads;
};

// The start population of Settings.populationSize setups: state.start.from
// first when there is one, then random setups of state.start.
void startHillClimb(HillClimbState& state);
// One iteration: the progress line, offspring, sort, duplicates, re-seeding.
void hillClimbIteration(HillClimbState& state);
// The children of a parent are bred in state.child: copyParent puts the
// parent's setup there, breedChild mutates it into one child, undoChild puts
// the parent's setup back for the next.
void copyParent(HillClimbState& state, std::uint32_t parentSlot);
// One child of the parent in `parentSlot`, whose setup state.child holds: it
// is mutated there at `rate` (its exchanges of two different positions listed
// in state.moved) and scored from its parent where it can be, on the process
// scorer, into `scored` and `childScore`; false, unscored, when no site
// changed. (The iterations decode their children in the same way and score
// them on the scoring threads.)
bool breedChild(HillClimbState& state, std::uint32_t parentSlot, double rate, ScoredTotals& scored,
                float& childScore);
// Undoes the exchanges of the last child, last first.
void undoChild(HillClimbState& state);

// Working state of a genetic search.
struct GeneticState {
    // The Candidates of `next` keep their setups' storage from generation to
    // generation: children and elite copies are written into them.
    std::vector<Candidate> current, next;
    std::vector<float> ranks;  // of the current Candidates, for the tournaments
    // By Candidate of `current` and `next`: whether it holds the Inventory's
    // probes, found where it was scored.
    std::vector<std::uint8_t> valid, nextValid;
    CrossoverScratch crossing;
    // The generation's children that the scoring threads write: by pair, the
    // places of its parents in `current` (NoSlot first where the main thread
    // wrote the children) and the positions its cycle passed; by child, the
    // end of its mutation's exchanges in `moves`.
    std::vector<std::uint32_t> pairParents;
    std::vector<std::uint64_t> passed;
    std::vector<std::uint32_t> moves, moveEnds;
    std::vector<std::uint32_t> listed;  // one pair's exchanges as they are drawn
    Candidate bestSoFar;              // score 0 and an empty setup at the start
    std::uint32_t elite = 0;          // Candidates carried over unchanged
    float best = 0.0f, worst = 0.0f;  // of the previous generation, for the progress line
    std::uint32_t counter = 0;        // generations done
    SearchStart start;                // set before startGeneticSearch; kept by it
    std::shared_ptr<ScoringThreads> threads;  // as in HillClimbState
};

// The start population (as startHillClimb's) and the elite count.
void startGeneticSearch(GeneticState& state);
// One generation: the progress line, children, elite.
void geneticGeneration(GeneticState& state);
