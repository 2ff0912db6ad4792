"""Street-policy rows and the multimodal direct matrix against their baselines.

Installs the Manhattan extract (converted with scripts/osm_to_street_arrays.py)
as the multimodal graph of the mta-subway.zip network and, in one run, times:

- TransportNetwork._reduced_street_rows with three modes (walk, bicycle,
  e_scooter) from random points, against three _street_access_seconds calls
  (one per mode) from the same points (goal: ratio <= 1.2);
- TransportNetwork._multimodal_direct_matrix, bicycle, origins x destinations
  (1,000 x 1,000 by default), against StreetNetwork.travel_time_matrix built
  from the same arrays with the same profile (goal: ratio <= 1.05).

    cmake --build build/<dir> --target _pelmor
    PYTHONPATH=build/<dir>/python python bench/street_policy_bench.py [--points 200] [--matrix 1000]

Prints the load average beside the figures: they mean something only when it
is below 2.  Run by hand, never in CI.
"""
import argparse
import os

import numpy as np

import _pelmor
from bench_feed import DATA, ROOT, best_time, street_converter

MODES = ["walk", "bicycle", "e_scooter"]


def random_points(arrays, count, seed):
    west, east = arrays["longitudes"].min(), arrays["longitudes"].max()
    south, north = arrays["latitudes"].min(), arrays["latitudes"].max()
    rng = np.random.default_rng(seed)
    return [(float(a), float(o)) for a, o in zip(rng.uniform(south, north, count), rng.uniform(west, east, count))]


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--points", type=int, default=200)
    parser.add_argument("--matrix", type=int, default=1000)
    parser.add_argument("--budget", type=float, default=900.0)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    conv = street_converter()
    arrays = conv.convert(str(DATA / "osm" / "manhattan-midtown.osm.pbf"))
    kwargs = conv.street_network_arguments(arrays)
    net = _pelmor.TransportNetwork.from_gtfs([str(DATA / "gtfs" / "mta-subway.zip")])
    net.set_multimodal_streets(MODES, **kwargs)
    streets = _pelmor.StreetNetwork(**kwargs)
    points = random_points(arrays, args.points, 3)
    modes = [(m, args.budget, m != "walk", None) for m in MODES]
    net._reduced_street_rows(*points[0], False, modes)  # links and profiles, once

    def reduced():
        for lat, lon in points:
            try:
                net._reduced_street_rows(lat, lon, False, modes)
            except ValueError:
                pass

    def per_mode():
        for lat, lon in points:
            for m in MODES:
                try:
                    net._street_access_seconds(lat, lon, m, args.budget)
                except ValueError:
                    pass

    t_reduced, _ = best_time(reduced, args.runs)
    t_rows, _ = best_time(per_mode, args.runs)

    origins = random_points(arrays, args.matrix, 5)
    destinations = random_points(arrays, args.matrix, 7)
    t_direct, direct = best_time(
        lambda: net._multimodal_direct_matrix(origins, destinations, "bicycle", args.budget), args.runs)
    t_street, street = best_time(
        lambda: streets.travel_time_matrix(origins, destinations, "bicycle", args.budget, 1600.0), args.runs)
    cells = [[None if c == 4294967295 else int(c) for c in row] for row in street["matrix"]]
    assert direct[0] == cells, "the two matrices differ"

    load = os.getloadavg()[0]
    print(f"load average {load:.2f}{'' if load < 2 else ' (>= 2: figures not meaningful)'}")
    print(f"_reduced_street_rows x{len(points)} (3 modes): {t_reduced:.3f} s; "
          f"3 x _street_access_seconds: {t_rows:.3f} s; ratio {t_reduced / t_rows:.2f} (goal <= 1.2)")
    print(f"_multimodal_direct_matrix {args.matrix} x {args.matrix} bicycle: {t_direct:.3f} s; "
          f"StreetNetwork.travel_time_matrix: {t_street:.3f} s; ratio {t_direct / t_street:.2f} (goal <= 1.05)")


if __name__ == "__main__":
    main()
