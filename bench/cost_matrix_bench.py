"""TransportNetwork.travel_cost_matrix, all stops x all stops at one
departure, against travel_time_matrix on the same queries in the same
process; the cost of pieces and geometries; and the memory of one call.

    cmake --build build/<dir> --target _pelmor
    python3 bench/cost_matrix_bench.py [--build build/<dir>] [feed.zip] [--repeats N]

Prints the best wall times and the ratios: cost matrix / time matrix (goal
<= 1.5), with the share of the cost matrix spent after the searches on
building rows and on the dictionary; with pieces and geometries / without;
and the peak resident memory added by one call relative to the bytes of the
returned columns (goal <= 1.5).
"""
import hashlib
import sys
import time
import warnings

from bench_feed import ROOT, feed_parser, best_time, load_pelmor, parse_feed_args

DATE, DEPARTURE = "2026-06-02", "08:00:00"

sys.path.insert(0, str(ROOT / "tests"))
from feed_distances import crow_fly_distances, trip_stop_ids  # noqa: E402
from feed_footpaths import station_footpaths  # noqa: E402
from matrix_bench import memory_of_one_call  # noqa: E402


def load_network(pelmor, feed):
    """The feed with station footpaths and crow-fly trip distances, its stop
    ids and one emission factor per trip."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        net = pelmor.TransportNetwork.from_gtfs([str(feed)])
    net.set_transfers(station_footpaths(feed))
    distances = crow_fly_distances(feed, net)
    net.set_trip_distances(distances)
    return net, [s[0] for s in net.stops], [(t, 40.0) for t in net.trip_ids], distances


def digest(result):
    """A short hash of every column of a cost matrix, to compare outputs across builds."""
    h = hashlib.sha256()
    for name, column in result.items():
        h.update(name.encode())
        if isinstance(column, list):
            for item in column:
                h.update(b"-" if item is None else item)
        else:
            h.update(column.tobytes())
    return h.hexdigest()[:16]


def leg_geometries(net, feed, distances):
    """One straight polyline per trip through its stops, measured in metres
    along it (the trip's distances), as set_leg_geometries arguments."""
    position = {s[0]: (s[1], s[2]) for s in net.stops}
    polylines, trips = [], []
    for k, ((trip_id, metres, _), stops) in enumerate(zip(distances, trip_stop_ids(feed, net.trip_ids))):
        polylines.append(([position[s][1] for s in stops], [position[s][0] for s in stops], metres))
        trips.append((trip_id, k, metres))
    return polylines, trips


MEMORY_PROBE = """
import ctypes, sys
sys.path.insert(0, sys.argv[1]); sys.path.insert(0, sys.argv[2])
import _pelmor
from cost_matrix_bench import DATE, DEPARTURE, load_network
from matrix_bench import rss_kib
net, ids, factors, _ = load_network(_pelmor, sys.argv[3])
net.travel_cost_matrix(ids[:8], DATE, DEPARTURE, factors)  # start the pool
ctypes.CDLL("libc.so.6").malloc_trim(0)  # hand freed heap memory back: growth shows as RSS
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak (VmHWM) restarts from the current RSS
before = rss_kib("VmRSS")
result = net.travel_cost_matrix(ids, DATE, DEPARTURE, factors)
print((rss_kib("VmHWM") - before) * 1024, sum(column.nbytes for column in result.values()), len(result["from"]))
"""


def main():
    parser = feed_parser(__doc__, "x")
    parser.add_argument("--repeats", type=int, default=5)
    args = parse_feed_args(parser)
    if args is None:
        return
    pelmor = load_pelmor(args.build)
    net, ids, factors, distances = load_network(pelmor, args.feed)
    print(f"{args.feed.name}: {len(ids)} stops x {len(ids)} stops at {DEPARTURE} on {DATE}")

    time_matrix, _ = best_time(lambda: net.travel_time_matrix(ids, DATE, DEPARTURE), args.repeats)
    cost_matrix, _ = best_time(lambda: net.travel_cost_matrix(ids, DATE, DEPARTURE, factors), args.repeats)
    result = net.travel_cost_matrix(ids, DATE, DEPARTURE, factors)
    rows = len(result["from"])
    print(f"travel_time_matrix   {time_matrix * 1e3:9.1f} ms")
    print(f"travel_cost_matrix   {cost_matrix * 1e3:9.1f} ms  ({rows} rows, digest {digest(result)})")
    del result
    print(f"  cost / time        {cost_matrix / time_matrix:9.2f}   (goal <= 1.5)")
    stamps = []
    pelmor.install_log_dispatch(lambda record: stamps.append(time.perf_counter()))
    tails = []
    for _ in range(args.repeats):
        stamps.clear()
        pelmor.set_log_level(20)
        start = time.perf_counter()
        net.travel_cost_matrix(ids, DATE, DEPARTURE, factors)
        end = time.perf_counter()
        pelmor.set_log_level(100)
        tails.append(((end - stamps[-1]) / (end - start), end - start))
    tail = min(tails, key=lambda pair: pair[1])[0]
    print(f"  rows and dictionary beyond the searches: {max(cost_matrix - time_matrix, 0.0) / cost_matrix:6.1%}"
          f" of the cost matrix; after the last progress record (95% of the searches): {tail:6.1%}")

    net.set_leg_geometries(*leg_geometries(net, args.feed, distances))
    extras, _ = best_time(lambda: net.travel_cost_matrix(ids, DATE, DEPARTURE, factors, geometries=True, pieces=True),
                       args.repeats)
    full = digest(net.travel_cost_matrix(ids, DATE, DEPARTURE, factors, geometries=True, pieces=True))
    print(f"with pieces and geometries {extras * 1e3:9.1f} ms  ({extras / cost_matrix:.2f} x without, digest {full})")

    added, nbytes, counted = memory_of_one_call(args.build, args.feed, MEMORY_PROBE)
    print(f"peak memory added by one call {added / 2**20:8.1f} MiB for {nbytes / 2**20:.1f} MiB of columns"
          f" ({counted} rows): {added / nbytes:.2f} x   (goal <= 1.5)")


if __name__ == "__main__":
    main()
