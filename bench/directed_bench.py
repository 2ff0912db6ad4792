"""Directed street matrix against SciPy on identical edge weights.

Converts the Manhattan extract with scripts/osm_to_street_arrays.py, runs the
directed_bench executable (car and bicycle profiles: a 1,000 x 1,000 travel-time
matrix on all cores, on 8 threads and on 1, and one-to-one A* against one-to-all
Dijkstra), which also writes each profile's permitted slots with their costs in
milliseconds and the matrix's origin vertices; then runs
scipy.sparse.csgraph.dijkstra from the same vertices on the same weights, checks
that both give the same whole seconds, and prints the ratios.

    cmake --build build/<dir> --target directed_bench
    pip install osmium scipy        # into a virtual environment
    python bench/directed_bench.py [--build build/<dir>] [--points 1000]

Goals: our matrix on all cores / SciPy <= 0.5; 8 threads over 1 thread >= 6.5x;
A* faster than one-to-all Dijkstra per query.  Run by hand, never in CI.
"""
import argparse
import math
import pathlib
import subprocess
import sys
import tempfile
import time

import numpy as np
from scipy.sparse import csr_matrix
from scipy.sparse.csgraph import dijkstra

from bench_feed import DATA, ROOT, street_converter as converter  # noqa: E402
UNREACHED = 4294967295


def run_ours(exe: pathlib.Path, arrays: pathlib.Path, points: int, dump: pathlib.Path) -> dict[str, float]:
    out = subprocess.run([str(exe), str(arrays), "--points", str(points), "--dump", str(dump)],
                         check=True, capture_output=True, text=True).stdout
    values = {}
    for line in out.splitlines():
        key, value = line.split()
        values[key] = float(value)
    return values


def scipy_matrix(dump: pathlib.Path, name: str, vertex_count: int):
    src = np.fromfile(dump / f"{name}_src.u4", dtype="<u4")
    dst = np.fromfile(dump / f"{name}_dst.u4", dtype="<u4")
    ms = np.fromfile(dump / f"{name}_ms.u4", dtype="<u4").astype(np.float64)
    vertices = np.fromfile(dump / f"{name}_vertices.u4", dtype="<u4").astype(np.int64)
    # Parallel slots keep their cheapest cost (csr_matrix would add duplicates).
    order = np.lexsort((ms, dst, src))
    src, dst, ms = src[order], dst[order], ms[order]
    first = np.ones(src.size, dtype=bool)
    first[1:] = (src[1:] != src[:-1]) | (dst[1:] != dst[:-1])
    src, dst, ms = src[first], dst[first], ms[first]
    # Zero-cost slots would vanish from a sparse matrix: give them a tiny weight.
    ms[ms == 0] = 1e-9
    graph = csr_matrix((ms, (src, dst)), shape=(vertex_count, vertex_count))
    t0 = time.perf_counter()
    dist = dijkstra(graph, directed=True, indices=vertices)
    seconds = time.perf_counter() - t0
    cells = dist[:, vertices]
    with np.errstate(invalid="ignore"):
        whole = np.where(np.isfinite(cells) & (cells <= 7200000.0), np.ceil(np.round(cells) / 1000.0 - 1e-6), UNREACHED)
    return seconds, whole.astype(np.uint64)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build" / "x"))
    parser.add_argument("--points", type=int, default=1000)
    args = parser.parse_args()
    exe = pathlib.Path(args.build) / "directed_bench"
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        arrays = tmp / "manhattan.arrays"
        conv = converter()
        conv.write_arrays(str(arrays), conv.convert(str(DATA / "osm" / "manhattan-midtown.osm.pbf")))
        ours = run_ours(exe, arrays, args.points, tmp)
        for key, value in ours.items():
            print(f"{key} {value:.6g}")
        for name in ("car", "bicycle"):
            seconds, whole = scipy_matrix(tmp, name, int(ours[f"{name}_vertex_count"]))
            mine = np.fromfile(tmp / f"{name}_matrix.u4", dtype="<u4").reshape(whole.shape).astype(np.uint64)
            same = float(np.mean(mine == whole))
            print(f"{name}_scipy_matrix_s {seconds:.6g}")
            print(f"{name}_ours_all_cores_over_scipy {ours[f'{name}_matrix_all_cores_s'] / seconds:.4g}")
            print(f"{name}_ours_1_thread_over_scipy {ours[f'{name}_matrix_1_thread_s'] / seconds:.4g}")
            print(f"{name}_cells_equal_share {same:.6g}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
