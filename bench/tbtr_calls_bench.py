"""What the stored trip-based set costs and saves per call, from Python, on
the subway with closed station footpaths: tbtr_transfer_count with and
without the footpaths installed, and the milliseconds of one-origin
travel_time_matrix calls on RAPTOR, TBTR and "auto" after
compute_tbtr_transfers, and again after a later set_transfers (the same
walks, 120 s slower each).

    cmake --build build/<dir> --target _pelmor
    python3 bench/tbtr_calls_bench.py [--build build/<dir>] [feed.zip] [--calls N]

Each figure is the median of per-call times over the same origins, the
routers taking turns call by call so that load from elsewhere weighs on all
alike; the ratios are against RAPTOR's median in the same state.  Goals: the
two counts equal; TBTR and "auto" within a small constant of RAPTOR per call,
and unchanged by the later install.  Run by hand, never in CI.
"""
import statistics
import sys
import time
import warnings

from bench_feed import ROOT, feed_parser, load_pelmor, parse_feed_args

sys.path.insert(0, str(ROOT / "tests"))
from feed_footpaths import station_footpaths, transitive_closure  # noqa: E402

DATE, DEPARTURE = "2026-09-15", "08:00:00"
ROUTERS = ("raptor", "tbtr", "auto")


def network(pelmor, feed, footpaths):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        net = pelmor.TransportNetwork.from_gtfs([str(feed)])
        if footpaths:
            net.set_transfers(footpaths)
    return net


def per_call_ms(net, origins, calls, budget):
    """Median milliseconds per one-origin call of each router, taking turns;
    a router whose calls exceed `budget` seconds in all stops early."""
    times = {r: [] for r in ROUTERS}
    spent = dict.fromkeys(ROUTERS, 0.0)
    for i in range(calls):
        origin = [origins[i % len(origins)]]
        for router in ROUTERS:
            if spent[router] > budget and len(times[router]) >= 3:
                continue
            t0 = time.perf_counter()
            net.travel_time_matrix(origin, DATE, DEPARTURE, router=router)
            dt = time.perf_counter() - t0
            spent[router] += dt
            times[router].append(dt * 1000.0)
    return {r: statistics.median(v) for r, v in times.items()}


def report(label, ms):
    print(f"{label}: " + ", ".join(f"{r} {ms[r]:.3f} ms ({ms[r] / ms['raptor']:.2f}x RAPTOR)" for r in ROUTERS))


def measure(pelmor, feed, calls):
    closed = transitive_closure(station_footpaths(feed))

    bare = network(pelmor, feed, [])
    bare.compute_tbtr_transfers(DATE)
    net = network(pelmor, feed, closed)
    t0 = time.perf_counter()
    net.compute_tbtr_transfers(DATE)
    seconds = time.perf_counter() - t0
    print(f"{feed.name}, {len(net.stops)} stops, {net.transfer_count} closed footpaths, date {DATE}")
    print(f"tbtr_transfer_count: {net.tbtr_transfer_count} with the footpaths installed, "
          f"{bare.tbtr_transfer_count} without (goal: equal); compute_tbtr_transfers {seconds:.3f} s")

    origins = [s[0] for s in net.stops][::5]
    net.travel_time_matrix(origins[:1], DATE, DEPARTURE)  # start the pool
    report("one-origin travel_time_matrix after compute_tbtr_transfers", per_call_ms(net, origins, calls, 2.0))
    net.set_transfers([(a, b, s + 120, m) for a, b, s, m in closed])
    print(f"after set_transfers (+120 s per walk): has_tbtr_transfers {net.has_tbtr_transfers}, "
          f"tbtr_transfer_count {net.tbtr_transfer_count}")
    report("one-origin travel_time_matrix after the later install", per_call_ms(net, origins, calls, 2.0))


def main():
    parser = feed_parser(__doc__, "dev")
    parser.add_argument("--calls", type=int, default=300)
    args = parse_feed_args(parser)
    if args is not None:
        measure(load_pelmor(args.build), args.feed, args.calls)


if __name__ == "__main__":
    main()
