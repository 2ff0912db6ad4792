"""Street-policy multi-criteria journeys against their baselines, in one run.

On mta-subway.zip with crow-fly trip distances and whole-gram factors, times:

- TransportNetwork._mc_route_with_access with zero-gram seeds (one access
  row at the origin stop, one egress row at the destination stop) against
  McRAPTOR's profile with the same stops as the request's own access and
  egress (mc_route_between_stops, router "raptor"), over the same random
  stop pairs (goal: ratio <= 1.1);
- McTBTR against McRAPTOR under the same policy seeds (several rows per
  side, with street grams), the McTBTR set cached for the date and factors
  (printed, no goal).

    cmake --build build/<dir> --target _pelmor
    PYTHONPATH=build/<dir>/python python bench/mc_policy_bench.py [--pairs 200]

Prints the load average beside the figures: they mean something only when it
is below 2.  Run by hand, never in CI.
"""
import argparse
import hashlib
import os
import random
import sys

import _pelmor
from bench_feed import DEFAULT_FEED, ROOT, best_time

sys.path.insert(0, str(ROOT / "tests"))
from feed_distances import crow_fly_distances  # noqa: E402

DATE, DEPARTURE = "2026-06-02", "08:00:00"


def digest(results):
    h = hashlib.sha256()
    for journeys in results:
        for j in journeys:
            h.update(repr((j["departure_s"], j["arrival_s"], j["rides"],
                           [(leg["type"], leg.get("trip_id")) for leg in j["legs"]])).encode())
        h.update(b"|")
    return h.hexdigest()[:16]


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--pairs", type=int, default=200)
    parser.add_argument("--rows", type=int, default=4, help="seed rows per side of the McTBTR comparison")
    parser.add_argument("--bucket", type=float, default=25.0)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    net = _pelmor.TransportNetwork.from_gtfs([str(DEFAULT_FEED)])
    net.set_trip_distances(crow_fly_distances(DEFAULT_FEED, net))
    rng = random.Random(11)
    factors = [(t, float(rng.randint(10, 60))) for t in net.trip_ids]
    stops = [s[0] for s in net.stops]
    # Distinct stops: at one stop the seeds also walk out, which the request's own lists never do.
    pairs = [tuple(rng.sample(stops, 2)) for _ in range(args.pairs)]
    common = {"date": DATE, "departure": DEPARTURE, "max_transfers": 4, "bucket": args.bucket}

    def seeded():
        return [net._mc_route_with_access([(o, 0, 0.0, False)], [(d, 0, 0.0)], trip_factors=factors,
                                          router="raptor", geometries=False, **common) for o, d in pairs]

    def own():
        return [net.mc_route_between_stops(o, d, factors=factors, router="raptor", geometries=False, **common)
                for o, d in pairs]

    t_seeded, got = best_time(seeded, args.runs)
    t_own, want = best_time(own, args.runs)
    print(f"{DEFAULT_FEED.name}: {args.pairs} stop pairs at {DEPARTURE} on {DATE}, bucket {args.bucket} g, "
          f"load {os.getloadavg()[0]:.2f}")
    print(f"  _mc_route_with_access, zero-gram seeds  {t_seeded * 1000:9.1f} ms  digest {digest(got)}")
    print(f"  McRAPTOR profile, request access        {t_own * 1000:9.1f} ms  digest {digest(want)}")
    print(f"  ratio {t_seeded / t_own:.3f} (goal <= 1.1); same journeys: {got == want}")

    queries = []
    for _ in range(args.pairs):
        access = [(s, rng.randint(0, 900), float(rng.randint(0, 40)), False) for s in rng.sample(stops, args.rows)]
        egress = [(s, rng.randint(0, 900), float(rng.randint(0, 40))) for s in rng.sample(stops, args.rows)]
        queries.append((access, egress))
    net.compute_mctbtr_transfers(DATE, factors)

    def run(router):
        return lambda: [net._mc_route_with_access(a, e, trip_factors=factors, router=router, geometries=False,
                                                  **common) for a, e in queries]

    t_tbtr, by_tbtr = best_time(run("tbtr"), args.runs)
    t_raptor, by_raptor = best_time(run("raptor"), args.runs)
    same = sum(sorted(j["arrival_s"] for j in a) == sorted(j["arrival_s"] for j in b)
               for a, b in zip(by_tbtr, by_raptor))
    print(f"  {args.pairs} seeded queries, {args.rows} rows a side, with street grams:")
    print(f"  McTBTR (cached set)                     {t_tbtr * 1000:9.1f} ms")
    print(f"  McRAPTOR                                {t_raptor * 1000:9.1f} ms")
    print(f"  ratio McTBTR / McRAPTOR {t_tbtr / t_raptor:.3f}; equal arrival sets in {same} of {args.pairs} "
          f"(a bucket wider than the finest may keep another journey of a bucket)")
    if os.getloadavg()[0] >= 2:
        print(f"  load {os.getloadavg()[0]:.2f} >= 2: these figures are not comparable")


if __name__ == "__main__":
    main()
