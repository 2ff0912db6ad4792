"""TransportNetwork._link_walking_stops with and without the walking hierarchy.

Installs the Manhattan extract (converted with scripts/osm_to_street_arrays.py)
as the walking graph of the mta-subway.zip network, each subway stop inside it
linked at its nearest street vertex, draws 100,000 points inside its bounds and
times linking them all, first with plain bounded walks, then after
install_walking_hierarchy; checks that both give the same stops and seconds and
prints the two best times and their ratio.

    cmake --build build/<dir> --target _pelmor
    PYTHONPATH=build/<dir>/python python bench/walking_link_bench.py [--points 100000] [--max-walking-time 900]

Goal: the hierarchy wins (hierarchy / plain < 1).  Run by hand, never in CI.
"""
import argparse
import time

import numpy as np

import _pelmor
from bench_feed import DATA, ROOT, best_time, street_converter



def stop_links(conv, arrays, stops):
    """(stop id, edge, 0.0, connector metres) at the nearest edge start for every stop inside the extract."""
    offsets = arrays["coordinate_offsets"][:-1]
    lons, lats = arrays["longitudes"][offsets], arrays["latitudes"][offsets]
    west, east = arrays["longitudes"].min(), arrays["longitudes"].max()
    south, north = arrays["latitudes"].min(), arrays["latitudes"].max()
    mx, my = conv.meters_per_degree_lon(40.75), conv.meters_per_degree_lat(40.75)
    links = []
    for stop_id, lat, lon in stops:
        if lat is None or not (south < lat < north and west < lon < east):
            continue
        d = np.hypot((lons - lon) * mx, (lats - lat) * my)
        links.append((stop_id, int(d.argmin()), 0.0, float(d.min())))
    return links


def manhattan_subway():
    """The mta-subway.zip network with the Manhattan extract installed as its
    walking graph (without its hierarchy), and the stop links installed."""
    conv = street_converter()
    arrays = conv.convert(str(DATA / "osm" / "manhattan-midtown.osm.pbf"))
    net = _pelmor.TransportNetwork.from_gtfs([str(DATA / "gtfs" / "mta-subway.zip")])
    kwargs = conv.street_network_arguments(arrays)
    links = stop_links(conv, arrays, net.stops)
    net.set_street_network(kwargs["vertex_count"], kwargs["edges"], kwargs["coordinate_offsets"],
                           kwargs["longitudes"], kwargs["latitudes"], links)
    return net, links


def random_points(net, count, seed):
    """`count` (latitude, longitude) points drawn uniformly inside the walking graph's bounds."""
    west, south, east, north = net._street_coordinate_bounds
    rng = np.random.default_rng(seed)
    return [(float(a), float(o)) for a, o in zip(rng.uniform(south, north, count), rng.uniform(west, east, count))]


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--points", type=int, default=100_000)
    parser.add_argument("--max-walking-time", type=float, default=900.0)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    net, links = manhattan_subway()
    points = random_points(net, args.points, 5)

    def link():
        return net._link_walking_stops(points, max_walking_time=args.max_walking_time)

    plain, plain_result = best_time(link, args.runs)
    t0 = time.perf_counter()
    net.install_walking_hierarchy()
    build = time.perf_counter() - t0
    hierarchy, hierarchy_result = best_time(link, args.runs)

    def stops_and_seconds(rows):
        return [None if r is None else [(s, t) for s, t, _ in r] for r in rows]

    assert stops_and_seconds(plain_result) == stops_and_seconds(hierarchy_result), "hierarchy and plain walks disagree"
    walked = sum(len(r) for r in plain_result if r is not None)
    print(f"{net._walking_edge_count} walking edges, {len(links)} linked stops; {args.points} points, "
          f"{args.max_walking_time:g} s walks, {walked} walked stops")
    print(f"plain      {plain:.4f} s")
    print(f"hierarchy  {hierarchy:.4f} s (built in {build:.2f} s)")
    print(f"hierarchy / plain {hierarchy / plain:.3f} (goal < 1)")


if __name__ == "__main__":
    main()
