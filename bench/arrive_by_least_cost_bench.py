"""TransportNetwork._arrive_by_least_cost_matrix over windows of 1 hour, 24
hours and the largest the router clock allows from 08:00, each in a
subprocess of its own: time and peak memory (ru_maxrss), and the largest
window against 24 hours (goal <= 1.5 for both).

With --points N instead: _arrive_by_least_cost_matrix_from_points between N
random Midtown points (default 4; needs manhattan-midtown.osm.pbf and the
osmium package) over windows of 1 hour, 30 hours (past every trip of the
day) and 2**31 seconds, each in a subprocess of its own: time and the peak
resident memory of the calls alone; 2**31 seconds against 30 hours (the
walks compete at every mark without being kept per mark: goal about 1 for
both) and against 1 hour.

With --versus-forward instead, in one process: the call against
least_cost_matrix over the same 1-hour window (arriving from 08:00 against
leaving from 08:00; goal <= 2), on all cores and on one worker.

mta-subway.zip with station footpaths and crow-fly trip distances, factors
by route, N origins (default 200) x every stop, arriving from 08:00 on
2026-09-15.

    cmake --build build/<dir> --target _pelmor
    PYTHONPATH=build/<dir>/python python3 bench/arrive_by_least_cost_bench.py [--origins 200] [--runs 1]
                                                                            [--versus-forward | --points 4]

Run by hand on a quiet machine, never in CI.
"""
import argparse
import json
import os
import pathlib
import random
import resource
import subprocess
import sys
import time
import warnings

HERE = pathlib.Path(__file__).resolve().parent
DATE, ARRIVAL = "2026-09-15", "08:00:00"
WINDOWS = {"1 h": 3600, "24 h": 86400, "largest": 4294967295 - 8 * 3600}
POINT_WINDOWS = {"1 h": 3600, "30 h": 30 * 3600, "2**31 s": 2 ** 31}


def subway(origins):
    """The network with footpaths and trip distances, its route factors, its
    stop ids and `origins` of them chosen at random."""
    import _pelmor
    from least_cost_bench import FEED, route_factors

    sys.path.insert(0, str(HERE.parent / "tests"))
    from feed_distances import crow_fly_distances
    from feed_footpaths import station_footpaths

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        net = _pelmor.TransportNetwork.from_gtfs([str(FEED)])
    net.set_transfers(station_footpaths(FEED))
    net.set_trip_distances(crow_fly_distances(FEED, net))
    ids = [s[0] for s in net.stops]
    return net, route_factors(net), ids, random.Random(7).sample(ids, min(origins, len(ids)))


def measure(origins, window, runs):
    """One call's best time and this process's peak resident memory."""
    net, factors, ids, chosen = subway(origins)
    loaded = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    best, rows = float("inf"), 0
    for _ in range(runs):
        start = time.perf_counter()
        table = net._arrive_by_least_cost_matrix(chosen, DATE, ARRIVAL, window, factors)
        best = min(best, time.perf_counter() - start)
        rows = int(table["from"].size)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    return {"seconds": best, "peak_kib": peak, "loaded_kib": loaded, "rows": rows, "origins": len(chosen),
            "stops": len(ids)}


def measure_points(count, window, runs):
    """One point call's best time and the peak resident memory during the
    calls (Linux resets the peak to the current size when 5 is written to
    clear_refs)."""
    import re

    from bench_feed import DATA, street_converter

    net, factors, _, _ = subway(0)
    converter = street_converter()
    arrays = converter.convert(str(DATA / "osm" / "manhattan-midtown.osm.pbf"))
    a = converter.street_network_arguments(arrays)
    net.set_street_network(a["vertex_count"], a["edges"], a["coordinate_offsets"], a["longitudes"], a["latitudes"],
                           converter.stop_links(arrays, net.stops))
    west, south, east, north = net._street_coordinate_bounds
    rng = random.Random(11)
    points = [(rng.uniform(south, north), rng.uniform(west, east)) for _ in range(count)]
    status = pathlib.Path("/proc/self/status")
    loaded = int(re.search(r"VmRSS:\s+(\d+)", status.read_text()).group(1))
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    best, rows = float("inf"), 0
    for _ in range(runs):
        start = time.perf_counter()
        table = net._arrive_by_least_cost_matrix_from_points(points, points, DATE, ARRIVAL, window, factors)
        best = min(best, time.perf_counter() - start)
        rows = int(table["from"].size)
    peak = int(re.search(r"VmHWM:\s+(\d+)", status.read_text()).group(1))
    return {"seconds": best, "peak_kib": peak, "loaded_kib": loaded, "rows": rows, "points": count}


def children(windows, form, runs, env):
    """Per window the figures of a child process of its own."""
    figures = {}
    for name, window in windows.items():
        out = subprocess.run([sys.executable, __file__, *form, "--runs", str(runs), "--child", str(window)],
                             capture_output=True, text=True, env=env, check=True)
        figures[name] = json.loads(out.stdout.strip().splitlines()[-1])
    return figures


def points_figures(args, env):
    figures = children(POINT_WINDOWS, ["--points", str(args.points)], args.runs, env)
    print(f"{args.points} x {args.points} points, arriving from {ARRIVAL} on {DATE}; load {os.getloadavg()[0]:.1f}")
    report(POINT_WINDOWS, figures, "during the calls; before them", "30 h", "2**31 s", " (goal about 1)")
    hour, wide = figures["1 h"], figures["2**31 s"]
    print(f"2**31 s / 1 h time {wide['seconds'] / hour['seconds']:.2f}, memory {wide['peak_kib'] / hour['peak_kib']:.2f} "
          "(the whole service day against one hour of it)")


def report(windows, figures, before, base, wide, goal):
    """Each window's figures, then the wide window's against the base's."""
    for name, f in figures.items():
        print(f"{name:>8} window {windows[name]:>10} s   {f['seconds']:8.4f} s   peak {f['peak_kib'] / 1024:8.1f} MiB "
              f"({before} {f['loaded_kib'] / 1024:.1f} MiB)   {f['rows']} rows")
    a, b = figures[base], figures[wide]
    print(f"{wide} / {base} time     {b['seconds'] / a['seconds']:.2f}{goal}")
    print(f"{wide} / {base} memory   {b['peak_kib'] / a['peak_kib']:.2f}{goal}")


def versus_forward(origins, runs):
    """The arrive-by call against least_cost_matrix at an equal 1-hour
    window, on all cores and on one worker."""
    from bench_feed import best_time

    net, factors, ids, chosen = subway(origins)
    window = WINDOWS["1 h"]
    print(f"{len(chosen)} origins x {len(ids)} stops, {window} s window on {DATE}; load {os.getloadavg()[0]:.1f}")
    for label, workers in (("all cores", None), ("one worker", 1)):
        extra = {} if workers is None else {"workers": workers}
        arrive, rows = best_time(
            lambda: net._arrive_by_least_cost_matrix(chosen, DATE, ARRIVAL, window, factors, **extra), runs)
        forward, _ = best_time(lambda: net.least_cost_matrix(chosen, DATE, ARRIVAL, window, factors, **extra), runs)
        print(f"{label:>10}: _arrive_by_least_cost_matrix {arrive:8.3f} s ({rows['from'].size} rows), "
              f"least_cost_matrix {forward:7.3f} s, arrive-by / forward {arrive / forward:6.1f} (goal <= 2)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--origins", type=int, default=200)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--versus-forward", action="store_true",
                        help="the call against least_cost_matrix at an equal 1-hour window, in one process")
    parser.add_argument("--points", type=int, help="the point form between this many points")
    parser.add_argument("--child", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.versus_forward:
        sys.path.insert(0, str(HERE))
        versus_forward(args.origins, args.runs)
        return
    if args.child is not None:
        if args.points is not None:
            print(json.dumps(measure_points(args.points, args.child, args.runs)))
        else:
            print(json.dumps(measure(args.origins, args.child, args.runs)))
        return

    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(HERE), env.get("PYTHONPATH", "")]))
    if args.points is not None:
        points_figures(args, env)
        return
    figures = children(WINDOWS, ["--origins", str(args.origins)], args.runs, env)
    first = next(iter(figures.values()))
    print(f"{first['origins']} origins x {first['stops']} stops, arriving from {ARRIVAL} on {DATE}; "
          f"load {os.getloadavg()[0]:.1f}")
    report(WINDOWS, figures, "network", "24 h", "largest", " (goal <= 1.5)")


if __name__ == "__main__":
    main()
