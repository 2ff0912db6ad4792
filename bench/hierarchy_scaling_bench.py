"""Walking hierarchy build as graphs grow: road-like random planar graphs
(Delaunay triangulations of uniform random points thinned to a random
spanning tree plus random further edges, mean degree 2.6) and jittered square
grids (bench/street_bench.py's, a tenth of the edges left out).  Per graph:
CPU seconds and peak memory of the build, upward edges per vertex, the
largest upward degree, the 15-minute one-to-many from 1,000 random points
against bounded Dijkstra, and pandana's single-threaded build (OMP_NUM_THREADS=1,
in a child process, when pandana imports); then the growth exponent of each
step and of a least-squares fit over the sizes.

    cmake --build build/<dir> --target hierarchy_bench
    pip install pandana        # optional, into a virtual environment
    python bench/hierarchy_scaling_bench.py [--build build/<dir>] [--large] [--no-pandana]

By default road-like graphs of 0.16 and 0.64 million vertices and the grid of
0.16 million; --large adds road-like 1.3 and 2.6 million and the grid of 0.64
million.  Goals: exponent <= 1.35 on road-like graphs at every step, <= 1.6
on grids; build / pandana build <= 0.5 at every size both finish; Dijkstra /
hierarchy one-to-many >= 5.  Run by hand, never in CI.
"""
import argparse
import math
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import numpy as np

from bench_feed import ROOT, street_converter  # noqa: E402
from street_bench import jittered_grid  # noqa: E402

ROAD_SIZES = [160_000, 640_000]
ROAD_LARGE = [1_300_000, 2_600_000]
GRID_SIDES = [400]
GRID_LARGE = [800]
SPACING_M = 60.0  # mean distance between neighbouring random points


def road_like(n, seed=11, mean_degree=2.6):
    """Uniform points in a square, their Delaunay edges thinned to a random
    spanning forest of the triangulation plus random further edges."""
    from scipy.sparse import coo_matrix
    from scipy.sparse.csgraph import minimum_spanning_tree
    from scipy.spatial import Delaunay

    rng = np.random.default_rng(seed)
    side = math.sqrt(n) * SPACING_M
    xy = rng.uniform(0.0, side, size=(n, 2))
    tri = Delaunay(xy)
    s = tri.simplices
    e = np.concatenate([s[:, [0, 1]], s[:, [1, 2]], s[:, [0, 2]]])
    e.sort(axis=1)
    e = np.unique(e, axis=0)
    weights = rng.uniform(1.0, 2.0, len(e))
    tree = minimum_spanning_tree(coo_matrix((weights, (e[:, 0], e[:, 1])), shape=(n, n))).tocoo()
    t = np.stack([tree.row, tree.col], axis=1)
    t.sort(axis=1)
    in_tree = np.zeros(len(e), dtype=bool)
    key = e[:, 0].astype(np.int64) * n + e[:, 1]
    in_tree[np.isin(key, t[:, 0].astype(np.int64) * n + t[:, 1])] = True
    extra = int(mean_degree * n / 2) - int(in_tree.sum())
    rest = np.flatnonzero(~in_tree)
    chosen = np.concatenate([np.flatnonzero(in_tree), rng.choice(rest, size=max(0, extra), replace=False)])
    a, b = e[chosen, 0], e[chosen, 1]
    lon = -73.99 + xy[:, 0] / 84300.0
    lat = 40.70 + xy[:, 1] / 111000.0
    return {
        "vertex_count": np.array([n], dtype="<u4"),
        "edge_from": a.astype("<u4"),
        "edge_to": b.astype("<u4"),
        "edge_length": np.hypot(*(xy[b] - xy[a]).T).astype("<f8"),
        "coordinate_offsets": np.arange(0, 2 * a.size + 1, 2, dtype="<u4"),
        "longitudes": np.stack([lon[a], lon[b]], axis=1).ravel().astype("<f8"),
        "latitudes": np.stack([lat[a], lat[b]], axis=1).ravel().astype("<f8"),
    }


def ours(exe, path):
    out = subprocess.run([str(exe), str(path)], check=True, capture_output=True, text=True).stdout
    return {k: float(v) for k, v in (line.split() for line in out.splitlines())}


PANDANA_CHILD = """
import resource, sys, time
import numpy as np, pandas as pd, pandana
sys.path.insert(0, {bench!r})
from bench_feed import street_converter
arrays = street_converter().read_arrays({path!r})
n = int(arrays["vertex_count"][0])
off = arrays["coordinate_offsets"].astype(np.int64)
x, y = np.zeros(n), np.zeros(n)
x[arrays["edge_from"]] = arrays["longitudes"][off[:-1]]
y[arrays["edge_from"]] = arrays["latitudes"][off[:-1]]
x[arrays["edge_to"]] = arrays["longitudes"][off[1:] - 1]
y[arrays["edge_to"]] = arrays["latitudes"][off[1:] - 1]
cpu = resource.getrusage(resource.RUSAGE_SELF)
t = time.perf_counter()
pandana.Network(pd.Series(x), pd.Series(y), pd.Series(arrays["edge_from"].astype(np.int64)),
                pd.Series(arrays["edge_to"].astype(np.int64)),
                pd.DataFrame({{"metres": arrays["edge_length"]}}), twoway=True)
wall = time.perf_counter() - t
after = resource.getrusage(resource.RUSAGE_SELF)
sys.stdout.flush()
print()  # after pandana's own unterminated lines
print("pandana_build_cpu_s", after.ru_utime + after.ru_stime - cpu.ru_utime - cpu.ru_stime)
print("pandana_build_wall_s", wall)
"""


def pandana_side(path, timeout):
    env = dict(os.environ, OMP_NUM_THREADS="1")
    code = PANDANA_CHILD.format(bench=str(ROOT / "bench"), path=str(path))
    try:
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"pandana": f"did not finish in {timeout} s"}
    if done.returncode != 0:
        return {"pandana": "failed: " + (done.stderr.strip().splitlines() or ["?"])[-1]}
    # pandana prints lines of its own
    rows = (line.split() for line in done.stdout.splitlines() if line.startswith("pandana_"))
    return {k: float(v) for k, v in rows}


def exponents(rows):
    """Per step log(t2 / t1) / log(n2 / n1), and the least-squares slope."""
    steps = [math.log(b["ch_build_cpu_s"] / a["ch_build_cpu_s"]) / math.log(b["vertices"] / a["vertices"])
             for a, b in zip(rows, rows[1:])]
    if len(rows) < 2:
        return steps, float("nan")
    x = np.log([r["vertices"] for r in rows])
    y = np.log([r["ch_build_cpu_s"] for r in rows])
    return steps, float(np.polyfit(x, y, 1)[0])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build" / "x"))
    parser.add_argument("--large", action="store_true", help="add road-like 1.3 M and 2.6 M and the 0.64 M grid")
    parser.add_argument("--no-pandana", action="store_true")
    parser.add_argument("--pandana-timeout", type=float, default=1800.0)
    args = parser.parse_args()
    exe = pathlib.Path(args.build) / "hierarchy_bench"
    have_pandana = not args.no_pandana and subprocess.run([sys.executable, "-c", "import pandana"],
                                                          capture_output=True).returncode == 0
    if not have_pandana and not args.no_pandana:
        print("pandana does not import here: its build is not measured")
    print(f"load: {os.getloadavg()}")
    conv = street_converter()
    families = [("road-like", [(n, lambda n=n: road_like(n)) for n in ROAD_SIZES + (ROAD_LARGE if args.large else [])]),
                ("grid", [(s * s, lambda s=s: jittered_grid(s)) for s in GRID_SIDES + (GRID_LARGE if args.large else [])])]
    with tempfile.TemporaryDirectory() as tmp:
        for family, graphs in families:
            rows = []
            for n, make in graphs:
                t = time.perf_counter()
                arrays = make()
                path = pathlib.Path(tmp) / f"{family}-{n}.arrays"
                conv.write_arrays(str(path), arrays)
                mine = ours(exe, path)
                mine["generate_s"] = time.perf_counter() - t
                theirs = pandana_side(path, args.pandana_timeout) if have_pandana else {}
                rows.append(mine)
                print(f"== {family} {int(mine['vertices'])} vertices, {int(mine['edges'])} edges "
                      f"(mean degree {2 * mine['edges'] / mine['vertices']:.2f}), load {os.getloadavg()[0]:.1f}")
                for key, value in {**mine, **theirs}.items():
                    print(f"  {key:36s} {value:.6g}" if isinstance(value, float) else f"  {key:36s} {value}")
                for kind in ("cpu", "wall"):
                    if f"pandana_build_{kind}_s" in theirs:
                        print(f"  {f'ratio build / pandana build ({kind})':36s} "
                              f"{mine[f'ch_build_{kind}_s'] / theirs[f'pandana_build_{kind}_s']:.3f}  (goal <= 0.5)")
                print(f"  {'ratio dijkstra / ch one-to-many':36s} {mine['dijkstra_over_ch']:.2f}  (goal >= 5)")
                path.unlink()
            steps, fit = exponents(rows)
            goal = 1.35 if family == "road-like" else 1.6
            for (a, b), e in zip(zip(rows, rows[1:]), steps):
                print(f"  exponent {family} {int(a['vertices'])} -> {int(b['vertices'])}: {e:.2f}  (goal <= {goal})")
            if len(rows) > 2:
                print(f"  exponent {family} least-squares fit: {fit:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
