"""How far the multi-criteria frontiers are from the exact Pareto set, on random
timetables: the figures the README quotes for the emissions band.

Over N random timetables of the tests (mixed_sign_timetable in
tests/test_mc_oracle_bounds.py: frequent lines, 1 km a stop step, factors
of both signs, one per route or one per trip), and over the same timetables
with every factor made non-negative (its absolute value), at one departure,
all stop pairs, a bucket of 25 g, on McRAPTOR and McTBTR (its own transfer
set per call): for every oracle point (pareto_oracle) the least grams of a
frontier journey arriving no later, and so the miss in grams.  Prints per
sign and engine the pairs missing some point by more than one bucket, the
points missing it by two buckets or more, the worst miss, and the worst miss
per ride of the point (the derived band: below one bucket per ride, and
below one bucket in all while some grams are negative).

    PYTHONPATH=<build>/python python bench/mc_band_figures.py [--timetables 700]

Needs no data beyond the module; run by hand, never in CI.
"""
import argparse
import math
import sys
import tempfile

from bench_feed import ROOT

sys.path.insert(0, str(ROOT / "tests"))
from gtfs_fixtures import load_network  # noqa: E402
from mc_fixtures import WEDNESDAY  # noqa: E402
from test_mc_oracle_bounds import mixed_sign_timetable, table_cells  # noqa: E402

BUCKET = 25.0


def misses(net, stops, factors, limit, router):
    """Per (origin, destination) the (miss in grams, rides) of every oracle point."""
    table = net.mc_frontier_table(stops, stops, WEDNESDAY, "07:59:00", factors, 1, limit, BUCKET, router=router)
    cells = table_cells(table, stops, stops)
    out = {}
    for o in stops:
        for d in stops:
            if o == d:
                continue
            rows = cells.get((o, d), [])
            for arrival, grams, rides in net.pareto_oracle(o, d, WEDNESDAY, "07:59:00", factors, limit):
                met = [g for a, g in rows if a <= arrival]
                out.setdefault((o, d), []).append((min(met) - grams if met else math.inf, rides))
    return out


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--timetables", type=int, default=700)
    args = parser.parse_args()
    figures = {}
    with tempfile.TemporaryDirectory() as tmp:
        for seed in range(args.timetables):
            rng, files, stops, footpaths, distances, factors = mixed_sign_timetable(seed)
            limit = rng.randint(1, 4)
            net = load_network(f"{tmp}/{seed}", files, footpaths)
            net.set_trip_distances(distances)
            non_negative = [(t, abs(f)) for t, f in factors]
            for sign, fs in (("mixed-sign", factors), ("non-negative", non_negative)):
                for router in ("raptor", "tbtr"):
                    f = figures.setdefault((sign, router), {"pairs": 0, "over_one": 0, "over_two": 0, "points": 0,
                                                            "worst": 0.0, "worst_per_ride": 0.0})
                    for pair in misses(net, stops, fs, limit, router).values():
                        f["pairs"] += 1
                        f["points"] += len(pair)
                        f["over_one"] += any(m > BUCKET for m, _ in pair)
                        f["over_two"] += sum(m >= 2 * BUCKET for m, _ in pair)
                        f["worst"] = max(f["worst"], max(m for m, _ in pair))
                        f["worst_per_ride"] = max(f["worst_per_ride"], max(m / r for m, r in pair))
    print(f"{args.timetables} random timetables, one departure, every stop pair, bucket {BUCKET:g} g")
    for (sign, router), f in figures.items():
        print(f"  {sign:12} {router:6}: {f['over_one']:4} of {f['pairs']} pairs miss a point by more than one "
              f"bucket, {f['over_two']:3} of {f['points']} points by two or more; worst {f['worst']:.3f} g "
              f"({f['worst'] / BUCKET:.2f} buckets), worst per ride {f['worst_per_ride'] / BUCKET:.2f} buckets")


if __name__ == "__main__":
    main()
