"""The street-policy cost matrix against the travel-time matrix on the same rows.

Installs the Manhattan extract (converted with scripts/osm_to_street_arrays.py)
as the multimodal graph of the mta-subway.zip network with crow-fly trip
distances, reduces the street options of random origins and destinations
(walk, bicycle, e_scooter) with _reduced_street_rows, and in one run times:

- TransportNetwork._cost_matrix_with_access, origins x destinations (500 x 500
  by default), against _time_matrix_with_access on the same rows (RAPTOR)
  (goal: ratio <= 2);
- the share of the cost matrix spent beyond the time matrix (cost rows, the
  street attribution and the columns), and with direct_mode="bicycle" the
  share of the call spent on the direct street alternative (snapping, one
  profile search per origin and the fold).

    cmake --build build/<dir> --target _pelmor
    PYTHONPATH=build/<dir>/python python bench/street_policy_costs_bench.py [--points 500]

Prints the load average beside the figures: they mean something only when it
is below 2.  Run by hand, never in CI.
"""
import argparse
import math
import os
import sys
import warnings

import numpy as np

import _pelmor
from bench_feed import DATA, ROOT, best_time, street_converter

sys.path.insert(0, str(ROOT / "tests"))
from feed_distances import crow_fly_distances  # noqa: E402

FEED = DATA / "gtfs" / "mta-subway.zip"
DATE, DEPARTURE = "2026-06-02", "08:00:00"
MODES = ["walk", "bicycle", "e_scooter"]
MODE_FACTORS = {"walk": math.nan, "bicycle": 0.0, "e_scooter": 35.0}


def random_points(arrays, count, seed):
    west, east = arrays["longitudes"].min(), arrays["longitudes"].max()
    south, north = arrays["latitudes"].min(), arrays["latitudes"].max()
    rng = np.random.default_rng(seed)
    return [(float(a), float(o)) for a, o in zip(rng.uniform(south, north, count), rng.uniform(west, east, count))]


def reduced_rows(net, points, egress, modes):
    """Per point its rows as _cost_matrix_with_access takes them (none off the graph)."""
    out = []
    for lat, lon in points:
        try:
            rows = net._reduced_street_rows(lat, lon, egress, modes)
        except ValueError:
            rows = []
        out.append([(stop, seconds, vn, vc, walk, MODE_FACTORS[mode], tn, tt, rental)
                    for stop, seconds, mode, vn, vc, walk, tn, tt, rental, *_ in rows])
    return out


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--points", type=int, default=500)
    parser.add_argument("--budget", type=float, default=600.0)
    parser.add_argument("--walk-budget", type=float, default=1200.0)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    conv = street_converter()
    arrays = conv.convert(str(DATA / "osm" / "manhattan-midtown.osm.pbf"))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        net = _pelmor.TransportNetwork.from_gtfs([str(FEED)])
    net.set_multimodal_streets(MODES, **conv.street_network_arguments(arrays))
    net.set_trip_distances(crow_fly_distances(FEED, net))
    factors = [(t, 40.0) for t in net.trip_ids]
    modes = [(m, args.budget, m != "walk", None) for m in MODES]
    origins = random_points(arrays, args.points, 5)
    destinations = random_points(arrays, args.points, 7)
    access = reduced_rows(net, origins, False, modes)
    egress = reduced_rows(net, destinations, True, modes)
    seeds = [[r[:2] for r in rows] for rows in access]
    exits = [[r[:2] for r in rows] for rows in egress]

    def time_matrix():
        return net._time_matrix_with_access(seeds, exits, DATE, DEPARTURE, 7, router="raptor")

    def cost_matrix(**kw):
        return net._cost_matrix_with_access(access, egress, origins, destinations, DATE, DEPARTURE, factors,
                                            args.walk_budget, 7, **kw)

    cost_matrix()  # the pool and the profile cache, once
    t_time, times = best_time(time_matrix, args.runs)
    t_cost, costs = best_time(cost_matrix, args.runs)
    t_direct, direct = best_time(lambda: cost_matrix(direct_mode="bicycle"), args.runs)
    reached = sum(t is not None for row in times for t in row)
    assert reached == len(costs["to"]), "the cost matrix reaches other cells than the time matrix"
    walked = int(np.count_nonzero(direct["rides"] == 0) - np.count_nonzero(costs["rides"] == 0))

    load = os.getloadavg()[0]
    print(f"load average {load:.2f}{'' if load < 2 else ' (>= 2: figures not meaningful)'}")
    print(f"{args.points} x {args.points} points, mean rows per origin "
          f"{np.mean([len(r) for r in access]):.1f}, per destination {np.mean([len(r) for r in egress]):.1f}; "
          f"{reached} reached pairs")
    print(f"_cost_matrix_with_access: {t_cost:.3f} s; _time_matrix_with_access: {t_time:.3f} s; "
          f"ratio {t_cost / t_time:.2f} (goal <= 2)")
    print(f"  share beyond the time matrix (cost rows, attribution, columns): {(t_cost - t_time) / t_cost:.1%}")
    print(f"with direct_mode='bicycle': {t_direct:.3f} s; direct-alternative share (snaps, searches, fold): "
          f"{(t_direct - t_cost) / t_direct:.1%}; {walked} more rows walked or added")


if __name__ == "__main__":
    main()
