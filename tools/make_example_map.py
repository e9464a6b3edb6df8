#!/usr/bin/env python3
"""Writes the bundled example map: data/sites.txt and data/mira.dot.

The map is made up: five regions of FN sites scattered around their centres,
joined first by a minimum spanning tree (so the map is one connected piece) and
then by further short links that cross no link already drawn (so it stays
planar), with at most five links per site. Fixed seed: rerunning it rewrites
the same files.
"""
import math
import random
import sys
from pathlib import Path

Seed = 20240611
Regions = [  # block, sites, centre, spread, name, production weights A/B/C, revenue weights S..F
    (100, 22, (20, 50), 13, "Greenreach", (2, 4, 4), (0, 1, 3, 4, 4, 3, 2)),
    (200, 20, (50, 78), 12, "Mistwood", (3, 4, 3), (1, 2, 3, 4, 3, 2, 1)),
    (300, 19, (52, 25), 12, "Dunefall", (3, 3, 4), (1, 2, 3, 3, 3, 2, 2)),
    (400, 21, (82, 55), 12, "Saltglass", (4, 4, 2), (2, 3, 4, 3, 2, 1, 1)),
    (500, 18, (108, 28), 11, "Emberpeak", (5, 3, 2), (3, 3, 3, 2, 2, 1, 1)),
]
ResearchSites = {"Greenreach": [1], "Mistwood": [2, 1], "Dunefall": [1], "Saltglass": [3], "Emberpeak": [2, 1]}
MinDistance = 4.5
TargetLinks = 142
MaxDegree = 5
MaxLength = 16.0


def crosses(p, q, r, s):
    """True when segments pq and rs cross at a point inside both."""
    def orient(a, b, c):
        return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])
    d1, d2 = orient(p, q, r), orient(p, q, s)
    d3, d4 = orient(r, s, p), orient(r, s, q)
    return d1 * d2 < 0 and d3 * d4 < 0


def main(out):
    rng = random.Random(Seed)
    sites = []  # (number, x, y, region)
    for block, count, (cx, cy), spread, name, *_ in Regions:
        points = []
        while len(points) < count:
            x, y = rng.gauss(cx, spread / 1.6), rng.gauss(cy, spread / 1.6)
            if all(math.dist((x, y), p) >= MinDistance for p in points + [(s[1], s[2]) for s in sites]):
                points.append((x, y))
        points.sort()  # numbers run west to east within a region
        sites += [(block + k + 1, x, y, name) for k, (x, y) in enumerate(points)]

    pos = [(s[1], s[2]) for s in sites]
    pairs = sorted((math.dist(pos[i], pos[j]), i, j) for i in range(len(sites)) for j in range(i + 1, len(sites)))
    parent = list(range(len(sites)))

    def root(i):
        while parent[i] != i:
            parent[i] = parent[parent[i]]
            i = parent[i]
        return i

    links, degree = [], [0] * len(sites)

    def free(i, j):
        return not any(crosses(pos[i], pos[j], pos[a], pos[b]) for a, b in links if len({a, b, i, j}) == 4)

    for _, i, j in pairs:  # spanning tree first: one connected map
        if root(i) != root(j) and free(i, j):
            parent[root(i)] = root(j)
            links.append((i, j))
            degree[i] += 1
            degree[j] += 1
    for length, i, j in pairs:  # then short links that keep the map planar
        if len(links) >= TargetLinks or length > MaxLength:
            break
        if (i, j) in links or degree[i] >= MaxDegree or degree[j] >= MaxDegree or not free(i, j):
            continue
        links.append((i, j))
        degree[i] += 1
        degree[j] += 1
    assert len({root(i) for i in range(len(sites))}) == 1, "map is not connected"

    grade = {}
    for block, count, _, _, name, production, revenue in Regions:
        members = [s for s in sites if s[3] == name]
        bonus = dict(zip(rng.sample([s[0] for s in members], len(ResearchSites[name])), ResearchSites[name]))
        for s in members:
            grade[s[0]] = (rng.choices("ABC", production)[0], rng.choices("SABCDEF", revenue)[0], bonus.get(s[0], 0))

    with open(out / "sites.txt", "w") as f:
        f.write("# number,production grade,revenue grade,region,research bonus\n")
        for number, _, _, name in sites:
            p, r, b = grade[number]
            f.write(f"{number},{p},{r},{name},{b}\n")
    with open(out / "mira.dot", "w") as f:
        f.write("graph mira {\n")
        for i, j in sorted(links, key=lambda l: (sites[min(l)][0], sites[max(l)][0])):
            a, b = sorted((sites[i][0], sites[j][0]))
            f.write(f"{a} -- {b};\n")
        f.write("}\n")
    print(f"{len(sites)} sites, {len(links)} links, degrees {min(degree)}..{max(degree)}", file=sys.stderr)


if __name__ == "__main__":
    main(Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "data")
