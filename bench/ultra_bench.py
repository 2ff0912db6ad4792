"""ULTRA shortcuts on the subway feed with the Manhattan walking graph:
compute_ultra_shortcuts on all cores (seconds, shortcut count against the
edge count of the full walking closure it stands in for), then
compute_mcultra_shortcuts on the same network (crow-fly trip distances along
each trip's stops, per-trip factors by route type) against it, then a
door-to-door point matrix over the shortcuts against the same matrix on a
second network whose base footpaths are that closure.

Installs the Manhattan extract as the walking graph of the mta-subway.zip
network (as bench/point_matrix_bench.py does, with its walking hierarchy).
The closure is every shortest chain of the walking graph's stop-to-stop walks
(each at most --max-transfer-time), computed here by Dijkstra over the rows of
_pelmor.street_footpaths.  Prints the best times, their ratio and the count of
cells that differ.

    cmake --build build/<dir> --target _pelmor
    PYTHONPATH=build/<dir>/python python bench/ultra_bench.py [--points 1000]

Goal: shortcuts / closure <= 1.0 for the point matrix.  Run by hand, never in CI.
"""
import argparse
import csv
import heapq
import io
import math
import time
import zipfile

import numpy as np

import _pelmor
from bench_feed import best_time, street_converter
from walking_link_bench import DATA, stop_links

DATE = "2026-06-02"
# grams CO2e per passenger-kilometre by GTFS route type (tram, subway, rail, bus, ferry)
FACTOR_BY_ROUTE_TYPE = {0: 29.0, 1: 35.0, 2: 41.0, 3: 97.0, 4: 120.0}


def feed_table(archive, name):
    with archive.open(name) as f:
        return list(csv.DictReader(io.TextIOWrapper(f, encoding="utf-8-sig")))


def trip_distances_and_factors(feed_zip):
    """Crow-fly cumulative metres along each trip's stops (set_trip_distances
    rows) and each trip's factor by its route type."""
    with zipfile.ZipFile(feed_zip) as archive:
        stops = {r["stop_id"]: (float(r["stop_lat"]), float(r["stop_lon"])) for r in feed_table(archive, "stops.txt")}
        route_type = {r["route_id"]: int(r["route_type"]) for r in feed_table(archive, "routes.txt")}
        trip_route = {r["trip_id"]: r["route_id"] for r in feed_table(archive, "trips.txt")}
        calls = {}
        for r in feed_table(archive, "stop_times.txt"):
            calls.setdefault(r["trip_id"], []).append((int(r["stop_sequence"]), r["stop_id"]))
    rows = []
    for trip, seq in calls.items():
        seq.sort()
        metres, cumulative = 0.0, [0.0]
        for (_, a), (_, b) in zip(seq, seq[1:]):
            (la, oa), (lb, ob) = stops[a], stops[b]
            dy = (lb - la) * 111_320.0
            dx = (ob - oa) * 111_320.0 * math.cos(math.radians((la + lb) / 2))
            metres += math.hypot(dx, dy)
            cumulative.append(metres)
        rows.append((trip, cumulative, "crow_fly"))
    factors = [(t, FACTOR_BY_ROUTE_TYPE.get(route_type[r], 60.0)) for t, r in trip_route.items()]
    return rows, factors


def walking_closure(conv, arrays, kwargs, links, ids, max_transfer_time):
    """(from id, to id, seconds, metres) of every shortest chain of walks."""
    position = {s: i for i, s in enumerate(ids)}
    records = [(position[s], e, f, c) for s, e, f, c in links]
    fr, to, secs, metres = _pelmor.street_footpaths(kwargs["vertex_count"], kwargs["edges"],
                                                    kwargs["coordinate_offsets"], kwargs["longitudes"],
                                                    kwargs["latitudes"], records, 1.0, max_transfer_time)
    out_edges = {}
    for a, b, s, m in zip(fr.tolist(), to.tolist(), secs.tolist(), metres.tolist()):
        out_edges.setdefault(a, []).append((b, s, m))
    rows = []
    for source in sorted(out_edges):
        dist, heap = {source: (0, 0.0)}, [(0, source)]
        while heap:
            d, v = heapq.heappop(heap)
            if d > dist[v][0]:
                continue
            for w, s, m in out_edges.get(v, []):
                if d + s < dist.get(w, (float("inf"),))[0]:
                    dist[w] = (d + s, dist[v][1] + m)
                    heapq.heappush(heap, (d + s, w))
        rows += [(ids[source], ids[w], s, m) for w, (s, m) in sorted(dist.items()) if w != source]
    return rows


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--points", type=int, default=1000)
    parser.add_argument("--max-walking-time", type=float, default=900.0)
    parser.add_argument("--max-transfer-time", type=float, default=1800.0)
    parser.add_argument("--departure", default="08:00:00")
    parser.add_argument("--date", default=DATE)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    conv = street_converter()
    arrays = conv.convert(str(DATA / "osm" / "manhattan-midtown.osm.pbf"))
    kwargs = conv.street_network_arguments(arrays)

    def network():
        net = _pelmor.TransportNetwork.from_gtfs([str(DATA / "gtfs" / "mta-subway.zip")])
        links = stop_links(conv, arrays, net.stops)
        net.set_street_network(kwargs["vertex_count"], kwargs["edges"], kwargs["coordinate_offsets"],
                               kwargs["longitudes"], kwargs["latitudes"], links)
        net.install_walking_hierarchy()
        return net, links

    ultra, links = network()
    start = time.perf_counter()
    count = ultra.compute_ultra_shortcuts(max_transfer_time=args.max_transfer_time)
    compute = time.perf_counter() - start
    distances, factors = trip_distances_and_factors(DATA / "gtfs" / "mta-subway.zip")
    ultra.set_trip_distances(distances)
    start = time.perf_counter()
    mc_count = ultra.compute_mcultra_shortcuts(3.6, args.max_transfer_time, factors, 0, 4294967294)
    mc_compute = time.perf_counter() - start
    ids = [s[0] for s in ultra.stops]
    closure = walking_closure(conv, arrays, kwargs, links, ids, args.max_transfer_time)
    closed, _ = network()
    closed.set_transfers(closure)

    west, south, east, north = ultra._street_coordinate_bounds
    rng = np.random.default_rng(7)

    def draw():
        return [(float(a), float(o)) for a, o in
                zip(rng.uniform(south, north, args.points), rng.uniform(west, east, args.points))]

    origins, destinations = draw(), draw()
    walk = dict(max_walking_time=args.max_walking_time)

    def matrix(net):
        return lambda: net.travel_time_matrix_from_points(origins, destinations, args.date, args.departure,
                                                          router="raptor", **walk)

    over_shortcuts, a = best_time(matrix(ultra), args.runs)
    over_closure, b = best_time(matrix(closed), args.runs)
    later = int((a["matrix"] > b["matrix"]).sum())
    earlier = int((a["matrix"] < b["matrix"]).sum())
    print(f"{len(links)} linked stops, walks up to {args.max_transfer_time:.0f} s between rides")
    print(f"compute_ultra_shortcuts  {compute:.3f} s on all cores: {count} shortcuts "
          f"vs {len(closure)} closure edges ({count / max(len(closure), 1):.3f})")
    print(f"compute_mcultra_shortcuts {mc_compute:.3f} s on all cores: {mc_count} shortcuts; "
          f"McULTRA / ULTRA seconds {mc_compute / compute:.2f}")
    print(f"{args.points} x {args.points} point matrix: shortcuts {over_shortcuts:.4f} s, "
          f"closure footpaths {over_closure:.4f} s, ratio {over_shortcuts / over_closure:.3f} (goal <= 1.0)")
    # The closure's footpath after the last ride walks on past max_walking_time
    # and a shortcut's witness may start with a walk longer than it: both only
    # ever make the shortcut answer later.
    print(f"differing cells of {a['matrix'].size}: {later} later over the shortcuts, {earlier} earlier")


if __name__ == "__main__":
    main()
