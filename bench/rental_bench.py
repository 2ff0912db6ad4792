"""Rental and carried-vehicle sets and queries against their baselines.

On the mta-subway.zip network with Manhattan's midtown extract (converted
with scripts/osm_to_street_arrays.py) as the multimodal graph, in one run:

- TransportNetwork._compute_mode_transfers("e_scooter", budget) against the
  directed matrix between the same linked stops' coordinates
  (_multimodal_direct_matrix, same mode and budget) (goal: ratio <= 1.3),
  with the merge's share of the compute (the compute less the carriage
  compute, whose merge is trivial, over the compute);
- TransportNetwork._carriage_time_matrix (bicycle carriage set) against
  _time_matrix_with_access with the same seeds and egress (origins x
  destinations stops, all cores) over the base footpaths (goal: ratio <=
  2.5) and over the scooter's merged set, whose edges are as many;
- McRAPTOR over the merged set (_mc_route_with_access with transfer_mode)
  against the same queries over the base footpaths (printed).

The merge per origin at 1,000 and 20,000 synthetic stops and the bytes of
one carriage search are printed by the C++ mode_transfers_bench.

    cmake --build build/<dir> --target _pelmor
    PYTHONPATH=build/<dir>/python python bench/rental_bench.py [--matrix 150] [--pairs 100]

Prints the load average beside the figures: they mean something only when it
is below 2.  Run by hand, never in CI.
"""
import argparse
import os
import random
import sys

import _pelmor
from bench_feed import DATA, DEFAULT_FEED, ROOT, best_time, street_converter

sys.path.insert(0, str(ROOT / "tests"))
from feed_distances import crow_fly_distances  # noqa: E402

DATE, DEPARTURE = "2026-06-02", "08:00:00"
MODES = ["walk", "bicycle", "e_scooter"]


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--budget", type=float, default=600.0)
    parser.add_argument("--matrix", type=int, default=150)
    parser.add_argument("--pairs", type=int, default=100)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    conv = street_converter()
    arrays = conv.convert(str(DATA / "osm" / "manhattan-midtown.osm.pbf"))
    net = _pelmor.TransportNetwork.from_gtfs([str(DEFAULT_FEED)])
    net.set_multimodal_streets(MODES, **conv.street_network_arguments(arrays))
    budget = args.budget

    # The stops the scooter reaches: those with a row from some coordinate.
    coordinates = {s[0]: (s[1], s[2]) for s in net.stops if s[1] is not None}
    west, east = arrays["longitudes"].min(), arrays["longitudes"].max()
    south, north = arrays["latitudes"].min(), arrays["latitudes"].max()
    inside = [c for c in coordinates.values() if south < c[0] < north and west < c[1] < east]
    net._compute_mode_transfers("e_scooter", budget)  # links and profile, once
    t_mode, counts = best_time(lambda: net._compute_mode_transfers("e_scooter", budget), args.runs)
    t_carriage, _ = best_time(lambda: net._compute_carriage_transfers("e_scooter", budget), args.runs)
    t_matrix, _ = best_time(lambda: net._multimodal_direct_matrix(inside, inside, "e_scooter", budget), args.runs)

    stops = [s[0] for s in net.stops]
    rng = random.Random(5)
    origins = rng.sample(stops, min(args.matrix, len(stops)))
    destinations = rng.sample(stops, min(args.matrix, len(stops)))
    carrying = [[(o, 0, False)] for o in origins]
    free = [[(o, 0)] for o in origins]
    egress = [[(d, 0)] for d in destinations]
    net._compute_carriage_transfers("bicycle", budget)
    t_carry, _ = best_time(lambda: net._carriage_time_matrix(carrying, free, egress, egress, DATE, DEPARTURE, 4,
                                                             "allow", transfer_mode=("bicycle", budget)), args.runs)
    t_access, _ = best_time(lambda: net._time_matrix_with_access(free, egress, DATE, DEPARTURE, 4), args.runs)
    # The same over a set as dense as the carriage set: the scooter's merged set.
    net._compute_mode_transfers("e_scooter", budget)
    t_dense, _ = best_time(lambda: net._time_matrix_with_access(free, egress, DATE, DEPARTURE, 4,
                                                                transfer_mode=("e_scooter", budget)), args.runs)

    net.set_trip_distances(crow_fly_distances(DEFAULT_FEED, net))
    factors = [(t, float(rng.randint(10, 60))) for t in net.trip_ids]
    pairs = [tuple(rng.sample(stops, 2)) for _ in range(args.pairs)]
    common = {"date": DATE, "departure": DEPARTURE, "max_transfers": 4, "bucket": 25.0, "router": "raptor",
              "geometries": False}
    net._compute_mode_transfers("e_scooter", budget)

    def mc(mode):
        kw = {"transfer_mode": mode} if mode else {}
        return lambda: [net._mc_route_with_access([(o, 0, 0.0, False)], [(d, 0, 0.0)], trip_factors=factors,
                                                  **common, **kw) for o, d in pairs]

    t_merged, _ = best_time(mc(("e_scooter", budget, 0.05)), args.runs)
    t_base, _ = best_time(mc(None), args.runs)

    load = os.getloadavg()[0]
    print(f"load average {load:.2f}")
    print(f"_compute_mode_transfers e_scooter {budget:g} s: {counts[0]} edges, {counts[1]} tokens, {t_mode:.3f} s; "
          f"directed matrix {len(inside)} x {len(inside)} {t_matrix:.3f} s; ratio {t_mode / t_matrix:.2f} "
          f"(goal <= 1.3); merge share {max(t_mode - t_carriage, 0.0) / t_mode:.2f}")
    print(f"_carriage_time_matrix {len(origins)} x {len(destinations)} {t_carry:.3f} s; _time_matrix_with_access "
          f"{t_access:.3f} s over the base footpaths, ratio {t_carry / t_access:.2f} (goal <= 2.5); "
          f"{t_dense:.3f} s over the scooter set, ratio {t_carry / t_dense:.2f}")
    print(f"McRAPTOR {len(pairs)} pairs over the merged set {t_merged:.3f} s; over the base footpaths "
          f"{t_base:.3f} s; ratio {t_merged / t_base:.2f}")


if __name__ == "__main__":
    main()
