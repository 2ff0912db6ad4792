"""TransportNetwork.travel_time_matrix_from_points against travel_time_matrix
over the stops its origins link to.

Installs the Manhattan extract as the walking graph of the mta-subway.zip
network (as bench/walking_link_bench.py does, with its walking hierarchy),
draws random origin and destination points inside its bounds, and times the
point matrix against the stop matrix with one row per origin, from the
nearest stop with departures the origin reaches on foot (the same number of searches,
without linking, egress joins or direct walks).  Prints both best times and
their ratio.

    cmake --build build/<dir> --target _pelmor
    PYTHONPATH=build/<dir>/python python bench/point_matrix_bench.py [--points 1000] [--max-walking-time 900]

Goal: point matrix / stop matrix <= 1.5.  Run by hand, never in CI.
"""
import argparse

from bench_feed import best_time
from walking_link_bench import manhattan_subway, random_points

DATE = "2026-06-02"


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--points", type=int, default=1000)
    parser.add_argument("--max-walking-time", type=float, default=900.0)
    parser.add_argument("--departure", default="08:00:00")
    parser.add_argument("--date", default=DATE)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    net, _ = manhattan_subway()
    net.install_walking_hierarchy()
    origins, destinations = random_points(net, args.points, 7), random_points(net, args.points, 8)
    walk = dict(max_walking_time=args.max_walking_time)
    # Stops no trip leaves from (parent stations) would make trivial searches.
    ids = [s[0] for s in net.stops]
    served = {ids[k] for k, row in enumerate(net.travel_time_matrix(ids, args.date, args.departure))
              if (row != 4294967295).sum() > 1}
    nearest = []
    for row in net._link_walking_stops(origins, **walk):
        candidates = [r for r in row or [] if r[0] in served]
        if candidates:
            nearest.append(min(candidates, key=lambda r: r[1])[0])

    points, result = best_time(
        lambda: net.travel_time_matrix_from_points(origins, destinations, args.date, args.departure, **walk),
        args.runs)
    stops, _ = best_time(lambda: net.travel_time_matrix(nearest, args.date, args.departure), args.runs)
    linking, _ = best_time(lambda: net._link_walking_stops(origins + destinations, **walk), args.runs)
    walks, _ = best_time(lambda: net._walk_matrix(origins, destinations, **walk), args.runs)
    reached = int((result["matrix"] != 4294967295).sum())
    print(f"{args.points} x {args.points} points, {len(nearest)} origins near a stop ({len(set(nearest))} distinct), {reached} reached cells, "
          f"{len(result['unsnapped_from'])} + {len(result['unsnapped_to'])} unsnapped")
    print(f"point matrix  {points:.4f} s")
    print(f"stop matrix   {stops:.4f} s")
    print(f"point / stop  {points / stops:.3f} (goal <= 1.5)")
    print(f"of which, alone: linking both sets {linking:.4f} s, direct-walk matrix {walks:.4f} s "
          f"(with its Python list result)")


if __name__ == "__main__":
    main()
