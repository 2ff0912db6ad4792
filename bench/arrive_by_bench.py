"""Arrive-by travel-time matrices from Python, against forward work measured in
the same process.

    cmake --build build/<dir> --target _pelmor
    python3 bench/arrive_by_bench.py [--build build/<dir>] [feed.zip] [--window-destinations N]

Prints, in one run:
  1. TransportNetwork._arrive_by_time_matrix over all stops x all stops (one
     reverse search per destination) against travel_time_matrix over all
     stops (one forward search per origin): time per destination / time per
     origin (goal <= 1.3);
  2. a 60-minute _arrive_by_time_percentiles window (one reverse search per
     destination at the last mark) against 60 separate _arrive_by_time_matrix
     calls, one per minute mark, on a subset of destinations and all origins
     (goal <= 0.4), checking that the percentiles equal those of the separate
     matrices.
Footpaths: transfers.txt expanded over the platforms of each station, as in
matrix_bench.py.
"""
import argparse
import math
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build" / "arrive"))
    parser.add_argument("feed", nargs="?", default=str(DEFAULT_FEED))
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--window-destinations", type=int, default=24)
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

    # 1. all stops x all stops
    net.travel_time_matrix(ids[:8], DATE, DEPARTURE)  # start the pool
    t_forward, forward = best_time(lambda: net.travel_time_matrix(ids, DATE, DEPARTURE), args.repeats)
    t0 = time.perf_counter()
    arrive = net._arrive_by_time_matrix(ids, ids, DATE, DEADLINE)
    t_arrive = time.perf_counter() - t0
    per_origin, per_destination = t_forward / n, t_arrive / n
    print(f"forward matrix   {n} origins      {t_forward:8.3f} s  {per_origin * 1e3:8.3f} ms/origin "
          f"({int((forward != UNREACHED).sum())} cells reached)")
    print(f"arrive-by matrix {n} destinations {t_arrive:8.3f} s  {per_destination * 1e3:8.3f} ms/destination "
          f"({int((arrive != UNREACHED).sum())} cells reached)")
    print(f"ratio arrive-by per destination / forward per origin: {per_destination / per_origin:.2f}x (goal <= 1.3x)")
    del forward, arrive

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
