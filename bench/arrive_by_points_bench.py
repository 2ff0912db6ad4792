"""TransportNetwork._arrive_by_time_matrix_from_points (one reverse search per
destination point) against travel_time_matrix_from_points (one forward search
per origin point) on the same random points.

Installs the Manhattan extract as the walking graph of the mta-subway.zip
network with its walking hierarchy (as bench/point_matrix_bench.py does),
draws random points inside its bounds, and times the arrive-by matrix over
N x N points at a deadline against the forward matrix over the same N x N
points at a departure one hour earlier.  Prints both best times, the time per
destination and per origin, and their ratio (the arrive-by speed work sets the
goal).

    cmake --build build/<dir> --target _pelmor
    PYTHONPATH=build/<dir>/python python bench/arrive_by_points_bench.py [--points 1000] [--max-walking-time 900]

Run by hand, never in CI.
"""
import argparse

from bench_feed import best_time
from walking_link_bench import DATA, manhattan_subway, random_points

DATE = "2026-06-02"
UNREACHED = 4294967295


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--points", type=int, default=1000)
    parser.add_argument("--max-walking-time", type=float, default=900.0)
    parser.add_argument("--departure", default="08:00:00")
    parser.add_argument("--deadline", default="09:00:00")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    if not (DATA / "osm" / "manhattan-midtown.osm.pbf").exists() or not (DATA / "gtfs" / "mta-subway.zip").exists():
        print(f"the Manhattan extract or mta-subway.zip is absent under {DATA}; nothing to measure")
        return
    net, _ = manhattan_subway()
    net.install_walking_hierarchy()
    points = random_points(net, args.points, 7)
    walk = dict(max_walking_time=args.max_walking_time)

    arrive, by = best_time(
        lambda: net._arrive_by_time_matrix_from_points(points, points, DATE, args.deadline, **walk), args.runs)
    forward, ahead = best_time(
        lambda: net.travel_time_matrix_from_points(points, points, DATE, args.departure, **walk), args.runs)
    n = len(points)
    print(f"{n} x {n} points, {len(by['unsnapped_to'])} unsnapped; reached cells: "
          f"arrive-by {int((by['matrix'] != UNREACHED).sum())}, forward {int((ahead['matrix'] != UNREACHED).sum())}")
    print(f"arrive-by point matrix  {arrive:.4f} s  ({arrive / n * 1e3:.3f} ms per destination)")
    print(f"forward point matrix    {forward:.4f} s  ({forward / n * 1e3:.3f} ms per origin)")
    print(f"per destination / per origin  {arrive / forward:.3f}")


if __name__ == "__main__":
    main()
