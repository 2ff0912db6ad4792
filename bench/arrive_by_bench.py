"""Arrive-by travel-time matrices from Python, against forward work measured in
the same process.

    cmake --build build/<dir> --target _pelmor
    python3 bench/arrive_by_bench.py [--build build/<dir>] [feed.zip] [--window-destinations N]

Prints, in one run:
  1. TransportNetwork._arrive_by_time_matrix over all stops x all stops (one
     bounded reverse search per destination) against travel_time_matrix over
     all stops (one forward search per origin), with 1 and with 8 workers:
     arrive-by time / forward time (goal <= 10);
  1b. the point form likewise: _arrive_by_time_matrix_from_points against
     travel_time_matrix_from_points over the same random points on the
     Manhattan extract (--points of them; skipped without the extract), with
     1 and with 8 workers (goal <= 10);
  2. a 60-minute _arrive_by_time_percentiles window (one reverse search per
     destination at the last mark) against 60 separate _arrive_by_time_matrix
     calls, one per minute mark, on a subset of destinations and all origins
     (goal <= 0.4), checking that the percentiles equal those of the separate
     matrices.
Footpaths: transfers.txt expanded over the platforms of each station, as in
matrix_bench.py.  The machine load (uptime) is printed with the figures.
"""
import argparse
import math
import os
import time
import warnings

from bench_feed import DEFAULT_FEED, ROOT, best_time, load_pelmor, parse_feed_args
from matrix_bench import station_footpaths

DATE = "2026-06-02"
DEPARTURE, DEADLINE = "08:00:00", "09:00:00"
WINDOW_START = 8 * 3600
UNREACHED = 4294967295
PERCENTILES = [5, 25, 50, 75, 95]


def hms(seconds):
    return f"{seconds // 3600:02d}:{seconds % 3600 // 60:02d}:{seconds % 60:02d}"


def point_form(_pelmor, feed, args):
    import walking_link_bench as wl

    if not (wl.DATA / "osm" / "manhattan-midtown.osm.pbf").exists():
        print("the Manhattan extract is absent; point form skipped")
        return
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        net, _ = wl.manhattan_subway()
    net.set_transfers(station_footpaths(feed))
    net.install_walking_hierarchy()
    points = wl.random_points(net, args.points, 7)
    n = len(points)
    for workers in (1, 8):
        t_forward, ahead = best_time(
            lambda: net.travel_time_matrix_from_points(points, points, DATE, DEPARTURE, workers=workers), args.repeats)
        t_arrive, by = best_time(
            lambda: net._arrive_by_time_matrix_from_points(points, points, DATE, DEADLINE, workers=workers),
            args.repeats)
        print(f"workers={workers}: forward point matrix {n} x {n} {t_forward:8.3f} s "
              f"({int((ahead['matrix'] != UNREACHED).sum())} cells reached); arrive-by point matrix {t_arrive:8.3f} s "
              f"({int((by['matrix'] != UNREACHED).sum())} cells reached)")
        print(f"workers={workers}: point ratio arrive-by / forward: {t_arrive / t_forward:.2f}x (goal <= 10x)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build" / "arrive"))
    parser.add_argument("feed", nargs="?", default=str(DEFAULT_FEED))
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--window-destinations", type=int, default=24)
    parser.add_argument("--points", type=int, default=1000)
    args = parse_feed_args(parser)
    if args is None:
        return
    feed = args.feed
    _pelmor = load_pelmor(args.build)
    import numpy as np

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        net = _pelmor.TransportNetwork.from_gtfs([str(feed)])
    net.set_transfers(station_footpaths(feed))
    ids = [s[0] for s in net.stops]
    n = len(ids)
    print(f"feed {feed.name}: {n} stops, {net.transfer_count} footpaths, {DATE}; "
          f"forward at {DEPARTURE}, arrive-by by {DEADLINE}")

    print(f"load averages {' '.join(f'{x:.2f}' for x in os.getloadavg())}")

    # 1. all stops x all stops, 1 and 8 workers
    net.travel_time_matrix(ids[:8], DATE, DEPARTURE)  # start the pool
    for workers in (1, 8):
        t_forward, forward = best_time(lambda: net.travel_time_matrix(ids, DATE, DEPARTURE, workers=workers),
                                       args.repeats)
        t_arrive, arrive = best_time(lambda: net._arrive_by_time_matrix(ids, ids, DATE, DEADLINE, workers=workers),
                                     args.repeats)
        print(f"workers={workers}: forward matrix {n} origins {t_forward:8.3f} s "
              f"({int((forward != UNREACHED).sum())} cells reached); arrive-by matrix {n} destinations "
              f"{t_arrive:8.3f} s ({int((arrive != UNREACHED).sum())} cells reached)")
        print(f"workers={workers}: ratio arrive-by / forward: {t_arrive / t_forward:.2f}x (goal <= 10x)")
        del forward, arrive

    # 1b. the point form
    point_form(_pelmor, feed, args)

    # 2. a 60-minute arrival window against 60 separate matrices
    step = max(1, n // args.window_destinations)
    destinations = ids[1::step][:args.window_destinations]  # skip past the parent-station rhythm of the ids
    marks = list(range(WINDOW_START, WINDOW_START + 3600, 60))
    t0 = time.perf_counter()
    window = net._arrive_by_time_percentiles(ids, destinations, DATE, hms(WINDOW_START), 3600, PERCENTILES)
    t_window = time.perf_counter() - t0
    t0 = time.perf_counter()
    separate = np.stack([net._arrive_by_time_matrix(ids, destinations, DATE, hms(m)) for m in marks], axis=2)
    t_separate = time.perf_counter() - t0
    separate.sort(axis=2)
    ranks = [min(max(int(math.floor(p / 100.0 * (len(marks) - 1) + 0.5)), 0), len(marks) - 1) for p in PERCENTILES]
    differing = int((separate[:, :, ranks] != window).sum())
    print(f"arrive-by percentiles, 60 marks, {len(destinations)} destinations x {n} origins: {t_window:8.3f} s")
    print(f"60 separate arrive-by matrices, same cells:                         {t_separate:8.3f} s")
    print(f"ratio window / 60 matrices: {t_window / t_separate:.3f}x (goal <= 0.4x); cells differing: {differing}")


if __name__ == "__main__":
    main()
