"""Accessibility methods against their baselines, each ratio from one run.

    cmake --build build/<dir> --target _pelmor
    python3 bench/accessibility_bench.py [--build build/<dir>] [feed.zip]

Needs ../shared/data (mta-subway.zip and manhattan-midtown.osm.pbf, with the
osmium package); pandana (PyPI) for the first figure, which is skipped
without it.  Prints:
  1. _catchment_walk_field from 1,000 random Midtown points with a 15-minute
     bound at 1 m/s, per point, against pandana's precompute + aggregate over
     the same graph (900 m) divided by its node count, with and without the
     precompute, pandana on one thread (goal <= 1.0 with it) and on all cores;
  2. _arrive_by_nearest over every stop to 10 and 100 destinations (1,000
     with --largest) against _arrive_by_time_matrix over the same
     destinations reduced per origin, on one worker and on all (goal <= 1.0),
     its time with 100 origins against all, its scaling in the destinations
     (2,000 to 200,000, copies of one stop and drawn with repeats), and with
     the streets the point form against the point matrix reduced per origin
     and its scaling in copies of one point;
  3. _arrive_by_percentile_reaches over the widest window the clock allows
     (from 00:00) against a 60-minute window from 08:00, time and the peak
     RSS during the call, each in its own process (goal <= 2 both);
  4. _accessibility_from_stops over the 1,488 stops against
     travel_time_matrix + aggregate_opportunity_sums (goal <= 1.1).
"""
import argparse
import importlib.util
import os
import pathlib
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np

from bench_feed import DATA, DEFAULT_FEED, ROOT, best_time, load_pelmor, parse_feed_args, street_converter
from matrix_bench import station_footpaths

DATE = "2026-06-02"
UNREACHED = 4294967295
STREETS = DATA / "osm" / "manhattan-midtown.osm.pbf"


def network(pelmor, feed):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        net = pelmor.TransportNetwork.from_gtfs([str(feed)])
    net.set_transfers(station_footpaths(feed))
    return net


def walk_field_figures(net, arrays, repeats):
    west, south, east, north = net._street_coordinate_bounds
    rng = np.random.default_rng(5)
    points = list(zip(rng.uniform(south, north, 1000).tolist(), rng.uniform(west, east, 1000).tolist()))
    t_ours, _ = best_time(lambda: [net._catchment_walk_field(p, [], 1.0, 900.0, 200.0) for p in points], repeats)
    per_point = t_ours / len(points)
    print(f"walk field: {per_point * 1e3:.3f} ms per point (1,000 points, 900 s at 1 m/s)")
    if importlib.util.find_spec("pandana") is None:
        print("walk field vs pandana: skipped (pip install pandana)")
        return
    # pandana's precompute runs on every core (OpenMP) and ours per point on
    # one: each thread count in a process of its own, the graph handed over
    # in a file.
    with tempfile.TemporaryDirectory() as tmp:
        graph = pathlib.Path(tmp) / "graph.npz"
        np.savez(graph, vertex_count=arrays["vertex_count"], edge_from=arrays["edge_from"],
                 edge_to=arrays["edge_to"], edge_length=arrays["edge_length"],
                 coordinate_offsets=arrays["coordinate_offsets"], longitudes=arrays["longitudes"],
                 latitudes=arrays["latitudes"], points=np.array(points))
        for threads in ("1", None):
            env = dict(os.environ)
            if threads:
                env["OMP_NUM_THREADS"] = threads
            else:
                env.pop("OMP_NUM_THREADS", None)
            out = subprocess.run([sys.executable, "-c", PANDANA_RUN, str(graph)], capture_output=True, text=True,
                                 check=True, env=env).stdout.split()
            t_pre, t_agg, node_count = float(out[-3]), float(out[-2]), int(out[-1])
            label = "one thread" if threads else f"all {os.cpu_count()} cores"
            print(f"pandana ({label}): precompute {t_pre:.3f} s + aggregate {t_agg:.3f} s over {node_count} nodes")
            print(f"ratio walk field per point (one thread) / pandana per node ({label}) with precompute: "
                  f"{per_point / ((t_pre + t_agg) / node_count):.2f}x" + (" (goal <= 1.0x)" if threads else "") +
                  f"; without: {per_point / (t_agg / node_count):.2f}x")


# pandana's precompute and aggregate over the street arrays in the file named
# by argv[1]; prints the two times and the node count.
PANDANA_RUN = """
import sys, time
import numpy as np
import pandana
import pandas as pd

g = np.load(sys.argv[1])
n = int(g["vertex_count"][0])
off = g["coordinate_offsets"].astype(np.int64)
x, y = np.zeros(n), np.zeros(n)
x[g["edge_from"]] = g["longitudes"][off[:-1]]
y[g["edge_from"]] = g["latitudes"][off[:-1]]
x[g["edge_to"]] = g["longitudes"][off[1:] - 1]
y[g["edge_to"]] = g["latitudes"][off[1:] - 1]
pnet = pandana.Network(pd.Series(x), pd.Series(y), pd.Series(g["edge_from"].astype(np.int64)),
                       pd.Series(g["edge_to"].astype(np.int64)), pd.DataFrame({"metres": g["edge_length"]}),
                       twoway=True)
points = g["points"]
nodes = pnet.get_node_ids(points[:, 1], points[:, 0])
pnet.set(nodes, variable=np.ones(len(points)), name="opportunities")
t0 = time.perf_counter()
pnet.precompute(900.0)
t_pre = time.perf_counter() - t0
t0 = time.perf_counter()
pnet.aggregate(900.0, type="sum", decay="flat", name="opportunities")
t_agg = time.perf_counter() - t0
print(t_pre, t_agg, len(pnet.node_ids))
"""


def reduced(m):
    """Per row the first column of the least cell, None where nothing is reached."""
    best = m.argmin(axis=1)
    return [None if m[o, d] == UNREACHED else (int(m[o, d]), int(d)) for o, d in enumerate(best)]


def interleaved(calls, repeats):
    """Per call its best time and result, the calls taking turns (a load
    that drifts over the runs weighs on each alike)."""
    best = [(float("inf"), None)] * len(calls)
    for _ in range(repeats):
        for i, call in enumerate(calls):
            t, result = best_time(call, 1)
            best[i] = (min(best[i][0], t), result)
    return best


def nearest_figures(net, repeats, largest, with_streets):
    ids = [s[0] for s in net.stops]
    rng = np.random.default_rng(3)
    pools = ((1, "1 worker"), (None, f"{os.cpu_count()} workers"))
    for k in (10, 100, 1000) if largest else (10, 100):
        targets = [ids[i] for i in rng.choice(len(ids), k, replace=False)]
        for workers, label in pools:
            (t_ours, ours), (t_base, base) = interleaved(
                [lambda: net._arrive_by_nearest(ids, targets, DATE, "09:00:00", 7, [], [], [], workers=workers),
                 lambda: reduced(net._arrive_by_time_matrix(ids, targets, DATE, "09:00:00", workers=workers))],
                repeats)
            assert ours == base
            line = (f"nearest of {k:4d} on {label}: {t_ours:.3f} s, matrix + reduction {t_base:.3f} s, "
                    f"ratio {t_ours / t_base:.3f}x (goal <= 1.0x)")
            if k == 100 and workers is None:
                t_few, _ = best_time(
                    lambda: net._arrive_by_nearest(ids[:100], targets, DATE, "09:00:00", 7, [], [], []), repeats)
                line += f"; 100 origins / {len(ids)} origins: {t_few / t_ours:.2f}x"
            print(line)
    # The scaling in the destinations, every stop an origin: copies of one
    # stop, and stops drawn with repeats (at most every stop once distinct).
    for n in (2_000, 8_000, 32_000, 200_000):
        drawn = [ids[i] for i in rng.integers(0, len(ids), n)]
        times = []
        for targets in (ids[:1] * n, drawn):
            t, _ = best_time(lambda: net._arrive_by_nearest(ids, targets, DATE, "09:00:00", 7, [], [], []), 1)
            times.append(t)
        print(f"nearest of {n:7,d} destinations: copies of one stop {times[0]:.3f} s, "
              f"drawn from every stop ({len(set(drawn))} distinct) {times[1]:.3f} s")
    if not with_streets:
        return
    west, south, east, north = net._street_coordinate_bounds
    points = list(zip(rng.uniform(south, north, 400).tolist(), rng.uniform(west, east, 400).tolist()))
    origins, targets = points[:300], points[300:]
    for workers, label in pools:
        (t_ours, ours), (t_base, base) = interleaved(
            [lambda: net._arrive_by_nearest_points(origins, targets, DATE, "09:00:00", workers=workers),
             lambda: reduced(net._arrive_by_time_matrix_from_points(origins, targets, DATE, "09:00:00",
                                                                    workers=workers)["matrix"])],
            repeats)
        assert [None if c == UNREACHED else (c, s) for c, s in zip(ours["costs"], ours["seeds"])] == base
        print(f"nearest of 100 points from 300 on {label}: {t_ours:.3f} s, point matrix + reduction "
              f"{t_base:.3f} s, ratio {t_ours / t_base:.3f}x (goal <= 1.0x)")
    for n in (2_000, 32_000, 200_000):
        t, _ = best_time(lambda: net._arrive_by_nearest_points(origins, targets[:1] * n, DATE, "09:00:00"), 1)
        print(f"nearest points, 300 origins to {n:7,d} copies of one point: {t:.3f} s")


# The peak resident size of the call alone: Linux resets the process's peak
# (VmHWM) to its current size when 5 is written to clear_refs.
PERCENTILE_RUN = """
import re, sys, time, warnings
sys.path.insert(0, {bench!r})
from accessibility_bench import network
from bench_feed import load_pelmor
net = network(load_pelmor({build!r}), {feed!r})
seeds = [(s, 0) for s in {seeds!r}]
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
t0 = time.perf_counter()
found = net._arrive_by_percentile_reaches(seeds, {date!r}, {arrival!r}, {window}, 50.0, 7, [], [], [])
seconds = time.perf_counter() - t0
peak = int(re.search(r"VmHWM:\\s+(\\d+)", open("/proc/self/status").read()).group(1))
print(seconds, peak, len(found))
"""


def percentile_figures(args, net):
    ids = [s[0] for s in net.stops]
    seeds = ids[1:40:4]
    out = {}
    for name, arrival, window in (("60 minutes", "08:00:00", 3600), ("widest", "00:00:00", 4294967295)):
        code = PERCENTILE_RUN.format(bench=str(ROOT / "bench"), build=str(args.build), feed=str(args.feed),
                                     seeds=seeds, date=DATE, arrival=arrival, window=window)
        seconds, kib, reaches = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                                               check=True).stdout.split()
        out[name] = (float(seconds), int(kib))
        print(f"percentile reaches, {name} window: {float(seconds):.3f} s, peak RSS during the call "
              f"{int(kib) / 1024:.1f} MiB (the network included), {reaches} stops")
    (t60, m60), (tw, mw) = out["60 minutes"], out["widest"]
    print(f"ratio widest / 60 minutes: time {tw / t60:.2f}x, peak RSS {mw / m60:.2f}x (goal <= 2x both)")


def accessibility_figures(net, pelmor, repeats):
    ids = [s[0] for s in net.stops]
    rng = np.random.default_rng(8)
    fields = 3
    opportunities = rng.integers(0, 100, size=len(ids) * fields).astype(np.float64).tolist()
    budgets = [1800.0, 2700.0, 3600.0]
    walking = (3.6, 7200.0, 1600.0)

    def ours():
        return net._accessibility_from_stops(ids, ids, opportunities, fields, budgets, "exponential", 600.0, DATE,
                                             "08:00:00", 7, "auto", [], [], [], *walking)

    def baseline():
        m = net.travel_time_matrix(ids, DATE, "08:00:00")
        return pelmor.aggregate_opportunity_sums(m, opportunities, fields, budgets, "exponential", 600.0)

    ours()
    t_ours, got = best_time(ours, repeats)
    t_base, want = best_time(baseline, repeats)
    assert got.tobytes() == want.tobytes()
    print(f"accessibility from {len(ids)} stops: {t_ours:.3f} s, travel_time_matrix + aggregation {t_base:.3f} s, "
          f"ratio {t_ours / t_base:.3f}x (goal <= 1.1x)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build" / "x"))
    parser.add_argument("feed", nargs="?", default=str(DEFAULT_FEED))
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--largest", action="store_true", help="also 1,000 nearest destinations")
    args = parse_feed_args(parser)
    if args is None:
        return
    pelmor = load_pelmor(args.build)
    net = network(pelmor, args.feed)
    print(f"feed {args.feed.name}: {len(net.stops)} stops, {net.transfer_count} footpaths, {DATE}")
    with_streets = STREETS.exists() and importlib.util.find_spec("osmium") is not None
    if with_streets:
        converter = street_converter()
        arrays = converter.convert(str(STREETS))
        a = converter.street_network_arguments(arrays)
        net.set_street_network(a["vertex_count"], a["edges"], a["coordinate_offsets"], a["longitudes"],
                               a["latitudes"], converter.stop_links(arrays, net.stops))
        walk_field_figures(net, arrays, args.repeats)
    else:
        print(f"walk field: skipped (needs {STREETS} and osmium)")
    nearest_figures(net, args.repeats, args.largest, with_streets)
    percentile_figures(args, net)
    accessibility_figures(net, pelmor, args.repeats)


if __name__ == "__main__":
    main()
