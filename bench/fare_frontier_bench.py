"""Fare frontiers against the matrices they are measured by, in one process.

mta-subway.zip with station footpaths, 2026-09-15, N origins (default 100) x
every stop, a 60-minute window from 08:00, all cores, the frontiers bounded
by --max-duration (default 5400 s; 0 for none: without a bound the zone
frontier buys tickets on every later trip of the day):

- the rule frontier (subway flat fare, free transfers, premium route A) in
  its exact and fast disciplines and the zone frontier (rings around the
  centroid) against travel_time_percentiles over the same origins and window
  (goals: fast <= 4, exact <= 10, zone <= 10), with rows per origin;
- departure_step=60 against the candidate departures (exact rule frontier);
- (with the same bound as the travel-time budget) the zone refinement of
  least_cost_matrix(objective="fare") per origin
  (zone tables less rule tables) against one RAPTOR one-to-all per origin
  (travel_time_matrix), and least_cost_matrix(objective="fare") on the zone
  tables against the rule tables.

    cmake --build build/<dir> --target _pelmor
    PYTHONPATH=build/<dir>/python python3 bench/fare_frontier_bench.py [--origins 100] [--runs 3]

Run by hand on a quiet machine, never in CI.
"""
import argparse
import os
import pathlib
import random
import sys
import warnings

from bench_feed import DATA, best_time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
from feed_distances import crow_fly_distances  # noqa: E402
from feed_footpaths import station_footpaths  # noqa: E402
from real_fares import PREMIUM_FARE, SUBWAY_FARE, ring_zones, subway_rules  # noqa: E402

DATE, DEPARTURE, WINDOW = "2026-09-15", "08:00:00", 3600
FEED = DATA / "gtfs" / "mta-subway.zip"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--origins", type=int, default=100)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--max-duration", type=int, default=5400)
    args = parser.parse_args()
    if not FEED.exists():
        print(f"{FEED} is absent; nothing to measure")
        return
    import _pelmor

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        net = _pelmor.TransportNetwork.from_gtfs([str(FEED)])
        net.set_transfers(station_footpaths(FEED))
    net.set_trip_distances(crow_fly_distances(FEED, net))
    ids = [s[0] for s in net.stops]
    origins = random.Random(7).sample(ids, min(args.origins, len(ids)))
    rules, zones = subway_rules(net), ring_zones(net)
    cutoffs = [SUBWAY_FARE, SUBWAY_FARE + PREMIUM_FARE, 20.0]
    zone_cutoffs = [3.0, 4.4, 7.5, 15.0]

    bound = args.max_duration or None

    def frontier(**change):
        return net._fare_frontier_table(origins, ids, DATE, DEPARTURE, WINDOW, rules, cutoffs, max_duration=bound,
                                        **change)

    percentiles, _ = best_time(lambda: net.travel_time_percentiles(origins, DATE, DEPARTURE, WINDOW, [50.0]),
                               args.runs)
    exact, exact_rows = best_time(frontier, args.runs)
    fast, fast_rows = best_time(lambda: frontier(exact=False), args.runs)
    zone, zone_rows = best_time(lambda: net._zone_fare_frontier_table(origins, ids, DATE, DEPARTURE, WINDOW, zones,
                                                                      zone_cutoffs, max_duration=bound),
                                 args.runs)
    stepped, _ = best_time(lambda: frontier(departure_step=60), args.runs)
    print(f"frontiers done (percentiles {percentiles:.3f} s, exact {exact:.3f} s, fast {fast:.3f} s, "
          f"zone {zone:.3f} s, step 60 {stepped:.3f} s)", flush=True)
    one_to_all, _ = best_time(lambda: net.travel_time_matrix(origins, DATE, DEPARTURE), args.runs)

    def least(fares):
        return net.least_cost_matrix(origins, DATE, DEPARTURE, WINDOW, [], objective="fare", fares=fares,
                                     budget=bound, router="raptor")

    rule_least, _ = best_time(lambda: least(rules), args.runs)
    zone_least, _ = best_time(lambda: least(zones), args.runs)
    refinement = max(zone_least - rule_least, 0.0) / len(origins)
    n = len(origins)
    load = os.getloadavg()[0]
    print(f"{n} origins x {len(ids)} stops, {WINDOW} s window, max_duration {bound}, {os.cpu_count()} cores, "
          f"load {load:.1f}")
    print(f"travel_time_percentiles            {percentiles:.3f} s")
    print(f"rule frontier, exact               {exact:.3f} s  ({len(exact_rows['rides']) / n:.0f} rows per origin)")
    print(f"rule frontier, fast                {fast:.3f} s  ({len(fast_rows['rides']) / n:.0f} rows per origin)")
    print(f"zone frontier                      {zone:.3f} s  ({len(zone_rows['rides']) / n:.0f} rows per origin)")
    print(f"fast / percentiles                 {fast / percentiles:.2f} (goal <= 4)")
    print(f"exact / percentiles                {exact / percentiles:.2f} (goal <= 10)")
    print(f"zone / percentiles                 {zone / percentiles:.2f} (goal <= 10)")
    print(f"departure_step=60 / candidates     {stepped / exact:.2f}")
    print(f"least cost fare, rule / zone       {rule_least:.3f} s / {zone_least:.3f} s ({zone_least / n:.3f} s per origin)")
    print(f"refinement per origin / one-to-all {refinement / (one_to_all / n):.2f}")
    print(f"least cost fare: zone / rule       {zone_least / rule_least:.2f}")


if __name__ == "__main__":
    main()
