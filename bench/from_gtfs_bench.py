"""TransportNetwork.from_gtfs end to end (feed, timetable, notes, id maps and
the Python object) against the engine-only time of the feed import, as
printed by the gtfs_bench executable of the same build directory.

    cmake --build build/<dir> --target _pelmor gtfs_bench
    python3 bench/from_gtfs_bench.py [--build build/<dir>] [feed.zip] [repeats]

Prints the best wall time of each over the repeats and their ratio (the goal
is at most 1.3x).  Without the gtfs_bench executable only the Python time is
printed.
"""
import argparse
import time
import warnings

from bench_feed import DEFAULT_FEED, ROOT, gtfs_bench_output, load_pelmor, parse_feed_args


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build" / "network"))
    parser.add_argument("feed", nargs="?", default=str(DEFAULT_FEED))
    parser.add_argument("repeats", nargs="?", type=int, default=5)
    args = parse_feed_args(parser)
    if args is None:
        return
    feed, build = args.feed, args.build
    _pelmor = load_pelmor(build)

    best = float("inf")
    net = None
    for _ in range(max(1, args.repeats)):
        net = None  # drop the previous network outside the timed region
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            t0 = time.perf_counter()
            net = _pelmor.TransportNetwork.from_gtfs([str(feed)])
            best = min(best, time.perf_counter() - t0)

    print(f"feed            {feed}")
    print(f"network         {net.stop_count} stops, {net.trip_count} trips, {len(net.trip_ids)} trip ids")
    print(f"from_gtfs       {best:.3f} s  (best of {args.repeats})")

    binary = build / "gtfs_bench"
    if not binary.exists():
        print(f"engine only     n/a ({binary} not built; cmake --build {build} --target gtfs_bench)")
        return
    _, engine = gtfs_bench_output(binary, feed, args.repeats)
    print(f"engine only     {engine:.3f} s  (gtfs_bench end to end)")
    print(f"ratio           {best / engine:.2f}x  (goal <= 1.3x)")


if __name__ == "__main__":
    main()
