"""StreetNetwork._accessibility_to_points against its two-step equivalent.

Converts the Manhattan extract with scripts/osm_to_street_arrays.py, draws
origins and destinations inside its bounds with random opportunities, and
times _accessibility_to_points (3 budgets x 2 fields, exponential decay)
against travel_time_matrix followed by aggregate_opportunity_sums over its
matrix, in alternating rounds in one process; checks that both give the same
values and prints the ratio of the best runs.

    cmake --build build/<dir> --target _pelmor
    PYTHONPATH=build/<dir>/python python bench/street_accessibility_bench.py [--mode walk]

Goal: accessibility / two-step <= 1.0 (one pass, no matrix handed to Python).
Run by hand, never in CI.
"""
import argparse
import time

import numpy as np

import _pelmor

from bench_feed import DATA, ROOT, street_converter as converter  # noqa: E402


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", default="walk")
    parser.add_argument("--origins", type=int, default=1000)
    parser.add_argument("--destinations", type=int, default=2000)
    parser.add_argument("--max-seconds", type=float, default=1800.0)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    conv = converter()
    net = _pelmor.StreetNetwork(**conv.street_network_arguments(conv.convert(str(DATA / "osm" /
                                                                               "manhattan-midtown.osm.pbf"))))
    west, south, east, north = net._coordinate_bounds
    rng = np.random.default_rng(1)

    def points(n):
        return [(float(a), float(o)) for a, o in zip(rng.uniform(south, north, n), rng.uniform(west, east, n))]

    origins, destinations = points(args.origins), points(args.destinations)
    fields, budgets, half_life = 2, [600.0, 1200.0, 1800.0], 450.0
    opportunities = rng.uniform(0, 100, len(destinations) * fields).tolist()
    common = (fields, budgets, "exponential", half_life)

    def fused():
        return net._accessibility_to_points(origins, destinations, opportunities, *common, args.mode,
                                            args.max_seconds, 200.0)["values"]

    def two_step():
        matrix = net.travel_time_matrix(origins, destinations, args.mode, args.max_seconds, 200.0)["matrix"]
        return _pelmor.aggregate_opportunity_sums(matrix, opportunities, *common)

    assert np.array_equal(fused(), two_step()), "the two paths disagree"  # also compiles the profile
    best = {fused: float("inf"), two_step: float("inf")}
    # Rounds alternate between the two sides so that load from other
    # processes falls on both alike; each side keeps its best run.
    for _ in range(args.rounds):
        for side in best:
            for _ in range(args.runs):
                t0 = time.perf_counter()
                side()
                best[side] = min(best[side], time.perf_counter() - t0)
    print(f"{net.vertex_count} vertices, {net.edge_count} edges; {len(origins)} x {len(destinations)} "
          f"{args.mode}, {len(budgets)} budgets x {fields} fields")
    print(f"accessibility  {best[fused]:.4f} s")
    print(f"two-step       {best[two_step]:.4f} s")
    print(f"accessibility / two-step {best[fused] / best[two_step]:.3f} (goal <= 1.0)")


if __name__ == "__main__":
    main()
