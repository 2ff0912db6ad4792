"""TransportNetwork.travel_time_matrix_from_points against travel_time_matrix
over the stops its origins link to.

Installs the Manhattan extract as the walking graph of the mta-subway.zip
network (as bench/walking_link_bench.py does, with its walking hierarchy),
draws random origin and destination points inside its bounds, and times the
point matrix against the stop matrix whose rows are exactly the stops the
origins and destinations link to (every stop is a column).  Prints both best
times and their ratio, then the street work of the point matrix alone
(linking both sets, the direct-walk matrix) for scale.

    cmake --build build/<dir> --target _pelmor
    PYTHONPATH=build/<dir>/python python bench/point_matrix_bench.py [--points 1000] [--max-walking-time 900]
        [--station-footpaths]

Without footpaths a rider cannot change lines and a search reaches few stops;
--station-footpaths installs the walks between station platforms that the
other matrix benchmarks use.

Goal: point matrix / stop matrix <= 1.5.  Run by hand, never in CI.
"""
import argparse

import pathlib
import sys

from bench_feed import DATA, best_time
from walking_link_bench import manhattan_subway, random_points

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
from feed_footpaths import station_footpaths  # noqa: E402

DATE = "2026-06-02"


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--points", type=int, default=1000)
    parser.add_argument("--max-walking-time", type=float, default=900.0)
    parser.add_argument("--departure", default="08:00:00")
    parser.add_argument("--date", default=DATE)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--station-footpaths", action="store_true",
                        help="install walks between the platforms of stations the feed's transfers join")
    args = parser.parse_args()

    net, _ = manhattan_subway()
    if args.station_footpaths:
        net.set_transfers(station_footpaths(str(DATA / "gtfs" / "mta-subway.zip")))
    net.install_walking_hierarchy()
    origins, destinations = random_points(net, args.points, 7), random_points(net, args.points, 8)
    walk = dict(max_walking_time=args.max_walking_time)
    linked = sorted({row[0] for rows in net._link_walking_stops(origins + destinations, **walk) for row in rows or []})
    def point_matrix(workers=None):
        return net.travel_time_matrix_from_points(origins, destinations, args.date, args.departure, **walk,
                                                  workers=workers)

    def stop_matrix(workers=None):
        return net.travel_time_matrix(linked, args.date, args.departure, workers=workers)

    points, result = best_time(point_matrix, args.runs)
    stops, _ = best_time(stop_matrix, args.runs)
    points_1, _ = best_time(lambda: point_matrix(1), args.runs)
    stops_1, _ = best_time(lambda: stop_matrix(1), args.runs)
    linking, _ = best_time(lambda: net._link_walking_stops(origins + destinations, **walk), args.runs)
    walks, _ = best_time(lambda: net._walk_matrix(origins, destinations, **walk), args.runs)
    reached = int((result["matrix"] != 4294967295).sum())
    print(f"{args.points} x {args.points} points linked to {len(linked)} stops, {reached} reached cells, "
          f"{len(result['unsnapped_from'])} + {len(result['unsnapped_to'])} unsnapped")
    print(f"point matrix  {points:.4f} s")
    print(f"stop matrix   {stops:.4f} s ({len(linked)} rows)")
    print(f"point / stop  {points / stops:.3f} (goal <= 1.5)")
    print(f"one worker: point matrix {points_1:.4f} s, stop matrix {stops_1:.4f} s, ratio {points_1 / stops_1:.3f}")
    print(f"of which, alone: linking both sets {linking:.4f} s, direct-walk matrix {walks:.4f} s "
          f"(with its Python list result)")


if __name__ == "__main__":
    main()
