// The hill climbing's sort of rank keys: libstdc++'s introsort step for
// step, sorting only as far as the population needs.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "optimize/optimize.h"

namespace {

// --- The sort of the hill climbing's rank keys ------------------------------
// libstdc++'s introsort step for step: partitions around the median of three
// down to ranges of 16, a heap sort below the depth limit, then one insertion
// sort. Only the partition is found differently, with the same result.

constexpr std::ptrdiff_t SortThreshold = 16;

// Whether entry a goes before entry b: a greater key.
inline bool keyBefore(std::uint64_t a, std::uint64_t b) {
    return (a >> 32) > (b >> 32);
}

// Swaps the median of *a, *b and *c into *result.
inline void moveMedianToFirst(std::uint64_t* result, std::uint64_t* a, std::uint64_t* b, std::uint64_t* c) {
    if (keyBefore(*a, *b)) {
        if (keyBefore(*b, *c))
            std::swap(*result, *b);
        else if (keyBefore(*a, *c))
            std::swap(*result, *c);
        else
            std::swap(*result, *a);
    } else if (keyBefore(*a, *c)) {
        std::swap(*result, *a);
    } else if (keyBefore(*b, *c)) {
        std::swap(*result, *c);
    } else {
        std::swap(*result, *b);
    }
}

// The partition of entries 1 .. n - 1 of `first` around the pivot first[0],
// as Hoare's two scans make it: the left scan stops at keys at most the
// pivot's, the right one at keys at least the pivot's, and the k-th stop of
// one swaps with the k-th stop of the other while the left one lies before
// the right one. Both lists of stops are read from the untouched entries in
// one branch-free pass (the entries a scan would pass over after a swap are
// untouched, or the swapped ones that end it), then the swaps are made. The
// left scan then ends at its next stop or at the last swapped right stop,
// whichever comes first: the start of the right part.
std::uint64_t* partitionByStops(std::uint64_t* first, std::uint64_t* last, std::uint32_t* leftStops,
                                std::uint32_t* rightStops) {
    const std::uint64_t key = first[0] >> 32;
    const std::uint64_t atMost = key << 32 | 0xffffffffu;  // entries up to this stop the left scan
    const std::uint64_t atLeast = key << 32;               // entries from this stop the right scan
    const std::uint32_t n = static_cast<std::uint32_t>(last - first);
    std::uint32_t lefts = 0, rights = 0;
    for (std::uint32_t i = 1; i < n; ++i) {
        const std::uint64_t entry = first[i];
        leftStops[lefts] = i;
        lefts += entry <= atMost;
        rightStops[rights] = i;
        rights += entry >= atLeast;
    }
    // The right scan meets its stops from the last one down.
    std::uint32_t k = 0;
    const std::uint32_t pairs = std::min(lefts, rights);
    while (k < pairs && leftStops[k] < rightStops[rights - 1 - k]) {
        std::swap(first[leftStops[k]], first[rightStops[rights - 1 - k]]);
        ++k;
    }
    std::uint32_t cut = k < lefts ? leftStops[k] : n;
    if (k > 0) cut = std::min(cut, rightStops[rights - k]);
    return first + cut;
}

// Where the introsort may leave right parts unsorted: those that start at or
// past `limit` of the entries from `base` are recorded in `deferred` instead
// (none when `deferred` is null).
struct Deferral {
    const std::uint64_t* base;
    std::size_t limit;
    std::vector<KeyRange>* deferred;
};

void introsortLoop(std::uint64_t* first, std::uint64_t* last, int depthLimit, std::uint32_t* leftStops,
                   std::uint32_t* rightStops, const Deferral& deferral) {
    while (last - first > SortThreshold) {
        if (depthLimit == 0) {
            std::partial_sort(first, last, last, keyBefore);
            return;
        }
        --depthLimit;
        moveMedianToFirst(first, first + 1, first + (last - first) / 2, last - 1);
        std::uint64_t* cut = partitionByStops(first, last, leftStops, rightStops);
        const std::size_t at = static_cast<std::size_t>(cut - deferral.base);
        if (deferral.deferred != nullptr && at >= deferral.limit)
            deferral.deferred->push_back(
                KeyRange{static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(last - deferral.base), depthLimit});
        else
            introsortLoop(cut, last, depthLimit, leftStops, rightStops, deferral);
        last = cut;
    }
}

// Moves *last back past the entries it goes before; one of them must not.
inline void unguardedLinearInsert(std::uint64_t* last) {
    const std::uint64_t entry = *last;
    std::uint64_t* next = last - 1;
    while (keyBefore(entry, *next)) {
        *last = *next;
        last = next;
        --next;
    }
    *last = entry;
}

void insertionSort(std::uint64_t* first, std::uint64_t* last) {
    if (first == last) return;
    for (std::uint64_t* i = first + 1; i != last; ++i) {
        if (keyBefore(*i, *first)) {
            const std::uint64_t entry = *i;
            std::move_backward(first, i, i + 1);
            *first = entry;
        } else {
            unguardedLinearInsert(i);
        }
    }
}

}  // namespace

namespace {
// The sort of `order` but for the right parts that start at or past `limit`
// when `deferred` is given; returns how many leading entries are in place.
std::size_t sortKeys(std::vector<std::uint64_t>& order, std::vector<std::uint32_t>& stops, std::size_t limit,
                     std::vector<KeyRange>* deferred) {
    const std::size_t n = order.size();
    if (deferred) deferred->clear();
    if (n == 0) return 0;
    if (stops.size() < 2 * n) stops.resize(2 * n);
    std::uint64_t* first = order.data();
    const int lg = 63 - __builtin_clzll(n);
    introsortLoop(first, first + n, 2 * lg, stops.data(), stops.data() + n, Deferral{first, limit, deferred});
    // The final insertion sort up to the first range left unsorted: no entry
    // of a later range moves before an entry of an earlier one.
    const std::size_t sorted = deferred && !deferred->empty() ? deferred->back().first : n;
    if (n > static_cast<std::size_t>(SortThreshold)) {
        insertionSort(first, first + std::min<std::size_t>(sorted, SortThreshold));
        for (std::size_t i = SortThreshold; i < sorted; ++i) unguardedLinearInsert(first + i);
    } else {
        insertionSort(first, first + n);
    }
    return sorted;
}
}  // namespace

void sortByRankKeys(std::vector<std::uint64_t>& order, std::vector<std::uint32_t>& stops) {
    sortKeys(order, stops, order.size(), nullptr);
}

std::size_t sortLeadingKeys(std::vector<std::uint64_t>& order, std::vector<std::uint32_t>& stops,
                            std::size_t wanted, std::vector<KeyRange>& deferred) {
    return sortKeys(order, stops, wanted, &deferred);
}

std::size_t sortNextKeys(std::vector<std::uint64_t>& order, std::vector<std::uint32_t>& stops,
                         std::vector<KeyRange>& deferred) {
    if (deferred.empty()) return order.size();
    const KeyRange range = deferred.back();
    deferred.pop_back();
    std::uint64_t* first = order.data();
    const std::size_t n = order.size();
    introsortLoop(first + range.first, first + range.last, range.depthLimit, stops.data(), stops.data() + n,
                  Deferral{first, n, nullptr});
    // Every entry before the range goes before or with each of its entries,
    // so the unguarded insertion stops inside it, as in the full sort.
    for (std::uint32_t i = range.first; i < range.last; ++i) unguardedLinearInsert(first + i);
    return deferred.empty() ? n : deferred.back().first;
}
