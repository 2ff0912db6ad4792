"""Street engine against pandana on the same graphs: hierarchy build time,
15-minute walking one-to-many from 1,000 random points, snapping, memory and
street footpaths between the subway stops inside the Manhattan extract.

    cmake --build build/<dir> --target street_bench
    pip install osmium pandana        # into a virtual environment
    python bench/street_bench.py [--build build/<dir>] [--grid-side 200] [--skip-grid]

The Manhattan extract is converted with scripts/osm_to_street_arrays.py; the
jittered grid (side x side vertices, 10 % of the edges left out) is generated
here.  On grids both hierarchy builds grow faster than the vertex count (the
contraction leaves a dense core), so sides much above 300 take very long.  The street_bench executable runs our side; pandana runs in this process
on the same arrays.  Our one-to-many answers the reachable-stop question the
hierarchy serves: its targets are the subway stops inside the extract (on the
grid, random points of interest, one per 100 vertices); pandana's
nodes_in_range from the nearest nodes of the same number of random points
returns every node within the radius.  Goals: hierarchy build / pandana build <= 1.0; hierarchy
one-to-many / bounded Dijkstra: Dijkstra >= 5x slower; hierarchy one-to-many /
pandana nodes_in_range at the same radius <= 0.5; graph bytes / required
floor <= 1.15.  Run by hand, never in CI.
"""
import argparse
import pathlib
import subprocess
import sys
import tempfile
import time

import numpy as np

from bench_feed import DATA, ROOT, street_converter as converter  # noqa: E402
RADIUS_M = 900.0  # 15 minutes at 3.6 km/h


def jittered_grid(side, seed=7):
    """side x side vertices about 80 m apart near Manhattan, straight two-point edges."""
    rng = np.random.default_rng(seed)
    r, c = np.divmod(np.arange(side * side), side)
    lon = -73.99 + (c + rng.uniform(-0.3, 0.3, side * side)) * 0.00095
    lat = 40.70 + (r + rng.uniform(-0.3, 0.3, side * side)) * 0.00072
    v = np.arange(side * side).reshape(side, side)
    a = np.concatenate([v[:, :-1].ravel(), v[:-1, :].ravel()])
    b = np.concatenate([v[:, 1:].ravel(), v[1:, :].ravel()])
    keep = rng.uniform(size=a.size) > 0.1
    a, b = a[keep], b[keep]
    dy = (lat[b] - lat[a]) * 111000.0
    dx = (lon[b] - lon[a]) * 84300.0
    coords_lon = np.stack([lon[a], lon[b]], axis=1).ravel()
    coords_lat = np.stack([lat[a], lat[b]], axis=1).ravel()
    return {
        "vertex_count": np.array([side * side], dtype="<u4"),
        "edge_from": a.astype("<u4"),
        "edge_to": b.astype("<u4"),
        "edge_length": np.hypot(dx, dy).astype("<f8"),
        "coordinate_offsets": np.arange(0, 2 * a.size + 1, 2, dtype="<u4"),
        "longitudes": coords_lon.astype("<f8"),
        "latitudes": coords_lat.astype("<f8"),
    }


def pandana_side(arrays, points=1000):
    import pandana
    import pandas as pd

    n = int(arrays["vertex_count"][0])
    off = arrays["coordinate_offsets"].astype(np.int64)
    x, y = np.zeros(n), np.zeros(n)
    x[arrays["edge_from"]] = arrays["longitudes"][off[:-1]]
    y[arrays["edge_from"]] = arrays["latitudes"][off[:-1]]
    x[arrays["edge_to"]] = arrays["longitudes"][off[1:] - 1]
    y[arrays["edge_to"]] = arrays["latitudes"][off[1:] - 1]
    t = time.perf_counter()
    net = pandana.Network(pd.Series(x), pd.Series(y), pd.Series(arrays["edge_from"].astype(np.int64)),
                          pd.Series(arrays["edge_to"].astype(np.int64)),
                          pd.DataFrame({"metres": arrays["edge_length"]}), twoway=True)
    build = time.perf_counter() - t
    rng = np.random.default_rng(1)
    lon, lat = arrays["longitudes"], arrays["latitudes"]
    ids = net.get_node_ids(rng.uniform(lon.min(), lon.max(), points), rng.uniform(lat.min(), lat.max(), points))
    t = time.perf_counter()
    net.nodes_in_range(list(ids), RADIUS_M)
    return {"pandana_build_s": build, "pandana_range_ms_per_point": (time.perf_counter() - t) / points * 1e3}


def ours(exe, path, feed=None):
    args = [str(exe), str(path)] + (["--feed", str(feed)] if feed else [])
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    return {k: float(v) for k, v in (line.split() for line in out.splitlines())}


def run(name, exe, arrays, path, feed=None):
    print(f"== {name}")
    mine = ours(exe, path, feed)
    theirs = pandana_side(arrays)
    for key, value in {**mine, **theirs}.items():
        print(f"  {key:36s} {value:.6g}")
    print(f"  {'ratio ch build / pandana build':36s} {mine['ch_build_s'] / theirs['pandana_build_s']:.3f}  (goal <= 1.0)")
    print(f"  {'ratio dijkstra / ch one-to-many':36s} {mine['dijkstra_over_ch']:.3f}  (goal >= 5)")
    print(f"  {'ratio ch / pandana range query':36s} "
          f"{mine['ch_one_to_many_ms_per_point'] / theirs['pandana_range_ms_per_point']:.3f}  (goal <= 0.5)")
    print(f"  {'ratio brute snap / snap':36s} {mine['brute_over_snap']:.1f}")
    print(f"  {'ratio graph bytes / floor':36s} {mine['graph_over_floor']:.3f}  (goal <= 1.15)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build" / "x"))
    parser.add_argument("--grid-side", type=int, default=200)
    parser.add_argument("--skip-grid", action="store_true")
    args = parser.parse_args()
    exe = pathlib.Path(args.build) / "street_bench"
    conv = converter()
    with tempfile.TemporaryDirectory() as tmp:
        manhattan = conv.convert(str(DATA / "osm" / "manhattan-midtown.osm.pbf"))
        path = pathlib.Path(tmp) / "manhattan.arrays"
        conv.write_arrays(str(path), manhattan)
        run("manhattan-midtown", exe, manhattan, path, DATA / "gtfs" / "mta-subway.zip")
        if not args.skip_grid:
            grid = jittered_grid(args.grid_side)
            path = pathlib.Path(tmp) / "grid.arrays"
            conv.write_arrays(str(path), grid)
            run(f"jittered grid {args.grid_side} x {args.grid_side}", exe, grid, path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
