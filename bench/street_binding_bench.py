"""StreetNetwork.travel_time_matrix against the engine called directly.

Converts the Manhattan extract with scripts/osm_to_street_arrays.py, draws
1,000 points inside its bounds, times StreetNetwork.travel_time_matrix
1,000 x 1,000 (after a first call that compiles the profile) in rounds that
alternate with the street_binding_bench executable, which builds the graph from
the same arrays, car speeds, points and mode and times the engine's matrix
directly; checks that both give the same cells and prints the ratio of the
best binding run to the best engine run.

    cmake --build build/<dir> --target street_binding_bench _pelmor
    PYTHONPATH=build/<dir>/python python bench/street_binding_bench.py [--build build/<dir>] [--mode walk]

Goal: binding / engine <= 1.05.  Run by hand, never in CI.
"""
import argparse
import pathlib
import subprocess
import tempfile
import time

import numpy as np

import _pelmor

from bench_feed import DATA, ROOT, street_converter as converter  # noqa: E402
UNREACHED = 4294967295


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/x")
    parser.add_argument("--mode", default="walk")
    parser.add_argument("--points", type=int, default=1000)
    parser.add_argument("--max-seconds", type=float, default=1800.0)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    conv = converter()
    arrays = conv.convert(str(DATA / "osm" / "manhattan-midtown.osm.pbf"))
    kwargs = conv.street_network_arguments(arrays)
    net = _pelmor.StreetNetwork(**kwargs)
    west, south, east, north = net._coordinate_bounds
    rng = np.random.default_rng(1)
    points = [(float(a), float(o)) for a, o in
              zip(rng.uniform(south, north, args.points), rng.uniform(west, east, args.points))]

    net.travel_time_matrix(points[:2], points[:2], args.mode, args.max_seconds, 200.0)  # compiles the profile
    exe = ROOT / args.build / "street_binding_bench"
    best, engine_best = float("inf"), float("inf")
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "manhattan.arrays"
        extra = dict(arrays)
        extra["car_speeds"] = np.array(kwargs["car_attributes"][0], dtype="<f8")
        extra["points"] = np.array(points, dtype="<f8").ravel()
        conv.write_arrays(str(path), extra)
        # Rounds alternate between the two sides so that load from other
        # processes falls on both alike; each side keeps its best run.
        for _ in range(args.rounds):
            for _ in range(args.runs):
                t0 = time.perf_counter()
                result = net.travel_time_matrix(points, points, args.mode, args.max_seconds, 200.0)
                best = min(best, time.perf_counter() - t0)
            out = subprocess.run([str(exe), str(path), args.mode, str(args.max_seconds), str(args.runs)],
                                 check=True, capture_output=True, text=True).stdout
            engine = dict(line.split() for line in out.splitlines())
            engine_best = min(engine_best, float(engine["engine_seconds"]))
    checksum = int(result["matrix"].astype(np.uint64).sum())
    assert int(engine["checksum"]) == checksum, "binding and engine disagree"
    reached = int((result["matrix"] != UNREACHED).sum())
    print(f"{net.vertex_count} vertices, {net.edge_count} edges; {args.points} x {args.points} {args.mode}, "
          f"{reached} cells reached")
    print(f"binding  {best:.4f} s")
    print(f"engine   {engine_best:.4f} s")
    print(f"binding / engine {best / engine_best:.3f} (goal <= 1.05)")


if __name__ == "__main__":
    main()
