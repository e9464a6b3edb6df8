// Search: the one random engine and its draws, the operators on setups, the
// hill climbing and the genetic algorithm.
//
// Every draw is defined down to the engine outputs it consumes, so a seeded
// engine reproduces a whole search exactly.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "gamedata/gamedata.h"
#include "yield/yield.h"

// ---------------------------------------------------------------------------
// Process-wide state
// ---------------------------------------------------------------------------

// Set once by the interrupt handler; read at the top of every iteration.
extern std::atomic<bool> stopRequested;

// MT19937 returning exactly the sequence of std::mt19937 (same seeding, same
// outputs), faster: the 624 state words are regenerated and tempered in bulk,
// so one output is a load from a buffer.
struct MersenneTwister {
    using result_type = std::uint32_t;
    static constexpr int StateWords = 624;
    static constexpr result_type DefaultSeed = 5489u;

    static constexpr int MarkWords = (StateWords + 63) / 64;

    // The state words (as std::mt19937 holds them) and the position of the
    // next word to return; `tempered` holds the outputs of the current state.
    std::uint32_t state[StateWords];
    std::uint32_t tempered[StateWords];
    int position = StateWords;
    // Bit k of `marks` (word k / 64, bit k % 64) is set when tempered[k] is at
    // most `markLimit`, so that a scan for small outputs reads bits instead of
    // words. Kept by every refill while the position is inside the state.
    std::uint64_t marks[MarkWords] = {};
    std::uint32_t markLimit = 0;

    MersenneTwister() { seed(DefaultSeed); }
    explicit MersenneTwister(result_type value) { seed(value); }
    template <class SeedSeq, class = std::enable_if_t<!std::is_convertible_v<SeedSeq, result_type>>>
    explicit MersenneTwister(SeedSeq& sequence) {
        seed(sequence);
    }

    // The reference initialisation from one 32-bit seed.
    void seed(result_type value = DefaultSeed);
    // The standard seeding from a seed sequence: 624 generated words, the
    // all-zero state mended to a top bit in the first word.
    template <class SeedSeq, class = std::enable_if_t<!std::is_convertible_v<SeedSeq, result_type>>>
    void seed(SeedSeq& sequence) {
        sequence.generate(state, state + StateWords);
        mendZeroState();
        position = StateWords;
    }

    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return 0xffffffffu; }

    // Next output; regenerates the whole state every 624 outputs.
    result_type operator()() {
        if (position >= StateWords) refill();
        return tempered[position++];
    }
    // Skips `count` outputs.
    void discard(unsigned long long count);

    // Twists the state once and tempers all its words; position 0.
    void refill();
    // Tempers the state words as they stand (after reading a state).
    void retemper();
    // Sets the first word to 2^31 when the state words are all zero (the top
    // bit of the first word aside), as the standard seeding does.
    void mendZeroState();
    // Sets `markLimit` and marks the tempered words of the current state
    // against it (needed again after writing `tempered` directly).
    void mark(std::uint32_t limit);

    // The instruction sets a refill can use, narrowest first; every one gives
    // the same outputs. The widest the processor has is used unless changed.
    enum class Path { Scalar, Sse2, Avx2 };
    // Makes every engine refill by `wanted`, or by the widest supported path
    // below it; returns the path now in use.
    static Path usePath(Path wanted);
};

// Engines are equal when they will return the same outputs from the same
// state (state words and position), as std::mt19937 compares.
bool operator==(const MersenneTwister& a, const MersenneTwister& b);
bool operator!=(const MersenneTwister& a, const MersenneTwister& b);
// The textual state of std::mt19937: the 624 state words and the position,
// separated by spaces.
std::ostream& operator<<(std::ostream& out, const MersenneTwister& engine);
std::istream& operator>>(std::istream& in, MersenneTwister& engine);

// The MT19937 engine; default seed 5489 until start-up reseeds it.
using RngEngine = MersenneTwister;
extern RngEngine Rng;

// ---------------------------------------------------------------------------
// Random draws
// ---------------------------------------------------------------------------

// Integer in [a, b] by scaling with rejection (one or more engine outputs).
// Precondition: a <= b.
std::int32_t uniformInt(std::int32_t a, std::int32_t b);
// The two divisions of uniformInt for one span b - a, done ahead: the output
// kept below the rejection limit, and the division by the scale as a
// multiplication by its reciprocal, exact for every 32-bit output.
struct IntSpan {
    std::uint32_t accepted = 0;    // the largest output kept: buckets x scale - 1
    std::uint64_t reciprocal = 0;  // 2^64 / scale rounded up; 0 for scale 1
};
IntSpan intSpan(std::uint32_t span);
// intSpan(0) .. intSpan(count - 1), kept between calls; valid until a call
// with a greater count.
const IntSpan* smallSpans(std::size_t count);
// uniformInt(a, a + span) from the span prepared: the same outputs, the same
// integer.
inline std::int32_t uniformInt(std::int32_t a, const IntSpan& span) {
    std::uint32_t x = Rng();
    while (x > span.accepted) x = Rng();
    const std::uint32_t offset =
        span.reciprocal == 0
            ? x
            : static_cast<std::uint32_t>((__extension__(unsigned __int128){x} * span.reciprocal) >> 64);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + offset);
}
// The fraction N / 2^64 in [0, 1), returned as its numerator N; the first of
// the two outputs is the low word.
std::uint64_t unitReal();
// True when `rate` is greater than the fraction unit / 2^64, compared exactly.
bool rateExceeds(double rate, std::uint64_t unit);
// Permutes `s` in place: uniformInt(0, i) for i = 1 .. size - 1.
void shuffle(std::vector<ProbeType>& s);
// The same on `length` positions from `s`.
void shuffle(ProbeType* s, std::size_t length);

// ---------------------------------------------------------------------------
// Setup operators
// ---------------------------------------------------------------------------

// The Inventory in a random order.
Setup randomSetup();
// Swaps each position but the last, with probability `rate`, with a position
// at or after it. Two outputs per position whether or not it swaps.
void mutate(Setup& setup, double rate);
// The same on `length` positions from `setup`, with the same draws.
void mutate(ProbeType* setup, std::size_t length, double rate);
// The same, listing in `moved` (cleared first) both positions of every
// exchange of two different positions, in the order of the exchanges.
void mutate(ProbeType* setup, std::size_t length, double rate, std::vector<std::uint32_t>& moved);
// Cycle crossover allowing repeated kinds. Precondition: both valid.
std::pair<Setup, Setup> crossover(Setup mom, Setup dad);
// Working copies of the parents and the positions of one step, kept by a
// caller so that a crossover allocates nothing once they have grown.
struct CrossoverScratch {
    Setup mom, dad;
    std::vector<std::uint32_t> positions;
    // Dad's positions of each probe kind in ascending order, those of kind t
    // at byKind[kindStart[t] .. kindStart[t] + kindCount[t]); a position
    // leaves its list when the cycle visits it.
    std::vector<std::uint32_t> byKind;
    std::uint32_t kindStart[ProbeKinds] = {};
    std::uint32_t kindCount[ProbeKinds] = {};
};
// How a crossover of up to 128 positions finds the pick-th unvisited position
// of a kind among its bits: by counting them portably, or with the
// processor's bit deposit. Both give the same children from the same draws;
// the deposit is used where the processor has a fast one unless changed.
enum class SelectPath { Portable, Deposit };
// Makes crossovers select by `wanted`, or portably where it is missing;
// returns the path now in use.
SelectPath useSelectPath(SelectPath wanted);
// The same crossover with the same draws, into `first` and `second`.
void crossover(const Setup& mom, const Setup& dad, Setup& first, Setup& second, CrossoverScratch& scratch);
// The crossover of the parents held in scratch.mom and scratch.dad (which it
// may overwrite).
void crossoverInto(CrossoverScratch& scratch, Setup& first, Setup& second);
// Ascending positions at which `setup` holds `value`.
std::vector<std::uint32_t> positionsOf(const Setup& setup, ProbeType value);
// True when `setup` holds every kind exactly as often as the Inventory does.
bool isValid(const Setup& setup);

// ---------------------------------------------------------------------------
// Searches
// ---------------------------------------------------------------------------

// A scored setup; ordered by score, then by setup lexicographically.
struct Candidate {
    float score = 0.0f;
    Setup setup;
};

bool operator<(const Candidate& a, const Candidate& b);

// Hill climbing over Settings; logs progress, then prints the best setup and
// its totals on standard output.
void hillClimb();
// Genetic algorithm over Settings; reports like hillClimb.
void geneticSearch();
// Winner of a tournament of `contestants` draws (with replacement) from a
// non-empty population; equal scores keep the earlier draw.
const Candidate& tournamentSelect(const std::vector<Candidate>& population, std::uint32_t contestants);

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

// A child bred in an iteration, kept until the sort has told whether it
// survives: its ScoredTotals, its parent's slot and the end of its trail. The
// trail (HillClimbState::trail from the previous child's end) lists the
// positions of its exchanges in pairs, in order, when that is shorter than a
// setup; otherwise it is the child's setup itself. Its ChainShares are its
// parent's with the changes of HillClimbState::shareTrail from the previous
// child's end applied, or computed anew after a full evaluation.
struct BredChild {
    ScoredTotals scored;
    std::uint32_t parent = 0;
    std::uint32_t trailEnd = 0;
    std::uint32_t sharesEnd = 0;
    bool fullShares = false;
};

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
    std::vector<ProbeType> child;      // the last child bred (grown to `length` by copyParent)
    std::vector<std::uint32_t> moved;  // positions exchanged by the last mutation
    // Room for the sites at which a child differs from its parent, and one more.
    std::vector<std::int32_t> changed;
    std::vector<std::uint32_t> marked;   // by position: the mark of the last child that moved it, or 0
    std::uint32_t mark = 0;              // the last child's
    std::vector<BredChild> bred;         // this iteration's children, in the order bred
    std::vector<std::uint32_t> trail;    // their trails, one after the other
    // The changes of their ChainShares, one after the other, up to shareEnd,
    // and room for the next child's; what scoring the last child returned
    // (their count, -1 after a full evaluation).
    std::vector<ShareChange> shareTrail;
    std::size_t shareEnd = 0;
    std::int32_t lastShareChanges = -1;
    std::vector<ProbeType> rebuilt;      // room for two children's setups rebuilt for a comparison
    std::vector<std::uint32_t> dropped;  // slots of parents dropped, freed once the survivors are written
    std::vector<std::uint32_t> heirs;    // by slot: working room for the survivors of dropped parents (0 between)
    std::vector<ScoredSlot> current, next;
    std::vector<std::uint64_t> order;  // rank keys and places of the members being sorted
    std::vector<std::uint32_t> stops;  // working room of their sort
    std::vector<KeyRange> deferred;    // parts of `order` not sorted yet
    Candidate bestSoFar;               // score 0 and an empty setup at the start
    float best = 0.0f, worst = 0.0f;   // of the previous iteration, for the progress line
    std::uint32_t counter = 0;         // iterations begun
};

// The start population of Settings.populationSize random setups.
void startHillClimb(HillClimbState& state);
// One iteration: the progress line, offspring, sort, duplicates, re-seeding.
void hillClimbIteration(HillClimbState& state);
// The children of a parent are bred in state.child: copyParent puts the
// parent's setup there, breedChild mutates it into one child, undoChild puts
// the parent's setup back for the next.
void copyParent(HillClimbState& state, std::uint32_t parentSlot);
// One child of the parent in `parentSlot`, whose setup state.child holds: it
// is mutated there at `rate` (its exchanges of two different positions listed
// in state.moved) and scored from its parent where it can be, into `scored`
// and `childScore`; false, unscored, when no site changed.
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
    CrossoverScratch crossing;
    Candidate bestSoFar;              // score 0 and an empty setup at the start
    std::uint32_t elite = 0;          // Candidates carried over unchanged
    float best = 0.0f, worst = 0.0f;  // of the previous generation, for the progress line
    std::uint32_t counter = 0;        // generations done
};

// The start population and the elite count.
void startGeneticSearch(GeneticState& state);
// One generation: the progress line, children, elite.
void geneticGeneration(GeneticState& state);

// A score as the progress lines write it: 9 significant digits, general
// notation, exponents as e+NNN.
std::string formatScore(double value);

// ---------------------------------------------------------------------------
// Time budget of every search
// ---------------------------------------------------------------------------

// When a search started and how long it may run (Settings.budgetSeconds).
struct SearchClock {
    std::chrono::steady_clock::time_point start;
    double budgetSeconds = 0.0;  // 0: no limit
};
// The clock of a search starting now.
SearchClock startSearchClock();
// True when a search ends at this progress line: a Ctrl-C came, or the budget
// is spent.
bool searchShouldStop(const SearchClock& clock);

// ---------------------------------------------------------------------------
// Annealing by swaps (--anneal): ladders of replicas at spaced temperatures
// that swap pairs of probes and now and then exchange their setups with the
// next rung (parallel tempering), then one long cooling of the best setup,
// then a steepest ascent over every pair swap. Moves are accepted on the
// logarithm of the exact weighted score, so one schedule serves every
// weighting.
// ---------------------------------------------------------------------------

constexpr std::uint32_t AnnealLadders = 6;  // independent ladders of replicas
constexpr std::uint32_t AnnealRungs = 12;   // replicas per ladder, hottest first
constexpr std::uint32_t AnnealBlock = 128;  // moves a replica makes before the next one's turn
constexpr double AnnealHottest = 0.3;       // relative temperatures of every ladder's rungs
constexpr double AnnealColdest = 1e-6;
constexpr double CoolingHottest = 1e-4;  // and of the final cooling
constexpr double CoolingColdest = 1e-10;
constexpr std::uint32_t CoolingShare = 10;  // per cent of the moves spent cooling

// One replica: its setup being changed, the engine of its moves, and its
// current exact score and the logarithm-like energy accepted on.
struct AnnealReplica {
    SwapScorer scorer;
    RngEngine engine;
    double score = 0.0;
    double level = 0.0;
};

// Working state of an annealing run.
struct AnnealState {
    SwapMap map;
    std::vector<AnnealReplica> replicas;
    // By temperature slot (ladder after ladder, each hottest first): the
    // replica there and its temperature.
    std::vector<std::uint32_t> atSlot;
    std::vector<double> temperatures;
    AnnealReplica cooling;  // the final cooling's setup, once started
    bool coolingStarted = false;
    std::uint64_t moves = 0;      // all moves of the run
    std::uint64_t tempering = 0;  // moves before the cooling
    std::uint64_t done = 0;       // moves made
    Setup best;                   // the best setup seen and its exact score
    double bestScore = 0.0;
    std::uint32_t counter = 0;  // iterations begun
};

// The logarithm of a score of 1 or more, continued below 1 so that it keeps
// rising with the score everywhere: s - 1 down to -1, then -log(-s) - 2.
double scoreLevel(double score);
// The replicas from random setups, the engines seeded from Rng, the number of
// moves: iterations x population x offsprings.
void startAnneal(AnnealState& state);
// One iteration: the progress line, then its share of the moves.
void annealIteration(AnnealState& state);
// Swaps the pair of positions that raises the exact score most (a site with
// another site, or with a position past the sites that holds another kind)
// until no pair raises it; returns the number of swaps made.
std::uint32_t ascendPairSwaps(SwapScorer& scorer);
// Annealing over Settings; logs progress, ends with ascendPairSwaps on the
// best setup seen and reports it like hillClimb.
void annealSearch();
