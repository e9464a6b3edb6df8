#!/usr/bin/env python3
"""Writes a made-up map of any size for measuring large runs.

Usage: make_region_map.py SITES DIRECTORY [SEED]

The map is drawn as the benchmark's (makeRegionMap in tests/support/randommap.h):
regions of about 20 sites numbered in a run, each joined by a tree of links
and some more within it, a region linked to the next and now and then to
another, about 1.4 links a site. DIRECTORY gets sites.txt, mira.dot, an
inventory.txt with the example inventory's probes in proportion, and
setup.csv, one random arrangement of that inventory (for --print).
"""
import random
import sys
from pathlib import Path

Example = [("M1", 4), ("M2", 5), ("M3", 6), ("M4", 5), ("M5", 6), ("M6", 4), ("M7", 3), ("M8", 3),
           ("M9", 2), ("M10", 2), ("R1", 3), ("R2", 3), ("R3", 2), ("R4", 2), ("R5", 1), ("R6", 1),
           ("B1", 4), ("B2", 3), ("D", 4), ("S", 8)]


def main(sites, out, seed):
    rng = random.Random(seed)
    out.mkdir(parents=True, exist_ok=True)
    links = []
    start = 0
    while start < sites:
        size = min(sites - start, rng.randint(17, 23))
        for k in range(1, size):
            links.append((start + k, start + rng.randrange(k)))
        for _ in range(size * 3 // 10):
            a, b = start + rng.randrange(size), start + rng.randrange(size)
            if a != b:
                links.append((a, b))
        nxt = start + size
        if nxt < sites:
            links.append((start + rng.randrange(size), min(sites - 1, nxt + rng.randrange(3))))
            if rng.randrange(2) == 0:
                links.append((start + rng.randrange(size), rng.randrange(sites)))
        start = nxt
    with open(out / "sites.txt", "w") as f:
        f.write("# number,production grade,revenue grade,region,research bonus\n")
        for i in range(sites):
            bonus = rng.randint(1, 3) if rng.randrange(5) == 0 else 0
            f.write(f"{i + 1},{rng.choice('ABC')},{rng.choice('SABCDEF')},Region{i // 20 + 1},{bonus}\n")
    with open(out / "mira.dot", "w") as f:
        f.write("graph mira {\n")
        for a, b in links:
            f.write(f"{a + 1} -- {b + 1};\n")
        f.write("}\n")
    probes = []
    with open(out / "inventory.txt", "w") as f:
        f.write("# probe,count\n")
        for name, count in Example:
            scaled = count * sites // 100
            f.write(f"{name},{scaled}\n")
            probes += [name] * scaled
    places = rng.sample(range(sites), len(probes))
    with open(out / "setup.csv", "w") as f:
        for site, name in sorted(zip(places, probes)):
            f.write(f"{site + 1},{name}\n")
    print(f"{sites} sites, {len(links)} links, {len(probes)} probes", file=sys.stderr)


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    main(int(sys.argv[1]), Path(sys.argv[2]), int(sys.argv[3]) if len(sys.argv) == 4 else 24)
