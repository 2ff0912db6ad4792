"""TransportNetwork.least_cost_matrix and least_cost_matrix_from_points
against the matrices they are measured by, in one process.

Stops: mta-subway.zip with station footpaths and crow-fly trip distances,
factors by route, 200 origins x every stop, a 60-minute window from 08:00:
the least-cost matrix on RAPTOR against travel_time_percentiles over the
same window (goal <= 3), TBTR (with a stored set for the date) against
RAPTOR, and "pareto" candidates against "time".

Points (with --points N, default 500): the Manhattan extract installed as
the walking graph, N x N random points, the same window: the call against
its street work alone (linking both sets, the direct-walk matrix; goal: the
street work and the walk merge <= 20% of the call).

    cmake --build build/<dir> --target _pelmor
    PYTHONPATH=build/<dir>/python python3 bench/least_cost_bench.py [--origins 200] [--points 500] [--runs 3]

Run by hand on a quiet machine, never in CI.
"""
import argparse
import csv
import io
import pathlib
import random
import sys
import warnings
import zipfile

from bench_feed import DATA, best_time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
from feed_distances import crow_fly_distances  # noqa: E402
from feed_footpaths import station_footpaths  # noqa: E402

DATE, DEPARTURE, WINDOW = "2026-09-15", "08:00:00", 3600
FEED = DATA / "gtfs" / "mta-subway.zip"


def route_factors(net):
    """Grams per passenger-kilometre by route (read from the feed's
    trips.txt): each route its own figure, so that cleaner and dirtier lines
    compete."""
    with zipfile.ZipFile(FEED) as z, z.open("trips.txt") as f:
        route_of = {row["trip_id"]: row["route_id"] for row in csv.DictReader(io.TextIOWrapper(f, "utf-8-sig"))}
    rng = random.Random(5)
    by_route = {r: rng.choice([15.0, 30.0, 45.0, 60.0]) for r in sorted(set(route_of.values()))}
    return [(t, by_route[route_of[t]]) for t in net.trip_ids if t in route_of]


def stop_figures(args):
    import _pelmor

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        net = _pelmor.TransportNetwork.from_gtfs([str(FEED)])
    net.set_transfers(station_footpaths(FEED))
    net.set_trip_distances(crow_fly_distances(FEED, net))
    factors = route_factors(net)
    ids = [s[0] for s in net.stops]
    origins = random.Random(7).sample(ids, min(args.origins, len(ids)))

    def least(**change):
        return net.least_cost_matrix(origins, DATE, DEPARTURE, WINDOW, factors, **change)

    raptor, rows = best_time(lambda: least(router="raptor"), args.runs)
    percentiles, _ = best_time(lambda: net.travel_time_percentiles(origins, DATE, DEPARTURE, WINDOW, [50.0]),
                               args.runs)
    pareto, _ = best_time(lambda: least(router="raptor", candidates="pareto"), 1)
    net.compute_tbtr_transfers(DATE)
    tbtr, _ = best_time(lambda: least(router="tbtr"), args.runs)
    print(f"{len(origins)} origins x {len(ids)} stops, {WINDOW} s window, {rows['from'].size} rows")
    print(f"least_cost_matrix (RAPTOR, time)   {raptor:.3f} s")
    print(f"travel_time_percentiles (same)     {percentiles:.3f} s")
    print(f"least cost / percentiles           {raptor / percentiles:.2f} (goal <= 3)")
    print(f"TBTR / RAPTOR (stored set)         {tbtr / raptor:.2f}")
    print(f"pareto / time (McRAPTOR, 25 g)     {pareto / raptor:.2f}")


def point_figures(args):
    from walking_link_bench import manhattan_subway, random_points

    net, _ = manhattan_subway()
    net.set_transfers(station_footpaths(FEED))
    net.set_trip_distances(crow_fly_distances(FEED, net))
    net.install_walking_hierarchy()
    factors = route_factors(net)
    origins, destinations = random_points(net, args.points, 7), random_points(net, args.points, 8)
    walk = dict(max_walking_time=900.0)
    call, rows = best_time(lambda: net.least_cost_matrix_from_points(origins, destinations, DATE, DEPARTURE, WINDOW,
                                                                     factors, **walk), args.runs)
    linking, _ = best_time(lambda: net._link_walking_stops(origins + destinations, **walk), args.runs)
    walks, _ = best_time(lambda: net._walk_matrix(origins, destinations, **walk), args.runs)
    walking_rows = int((rows["rides"] == 0).sum())
    print(f"{args.points} x {args.points} points, {rows['from'].size} rows ({walking_rows} walking)")
    print(f"least_cost_matrix_from_points      {call:.3f} s")
    print(f"linking both sets alone            {linking:.3f} s")
    print(f"direct-walk matrix alone           {walks:.3f} s (with its Python list result)")
    print(f"street work / call                 {(linking + walks) / call:.2f} (goal, with the merge: <= 0.20)")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--origins", type=int, default=200)
    parser.add_argument("--points", type=int, default=500)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    if not FEED.exists():
        print(f"{FEED} is absent; nothing to measure")
        return
    stop_figures(args)
    if args.points:
        point_figures(args)


if __name__ == "__main__":
    main()
