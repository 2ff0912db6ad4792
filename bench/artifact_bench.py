"""Artifacts: what a load costs against building, mapped against owned.

    python bench/artifact_bench.py [--build build/<dir>] [--grid-side 1000] [--points 1000]

Figures, each a ratio of two runs in this process (best of several):

- StreetNetwork load, mapped against owned, on the Manhattan extract and on
  a jittered grid of side x side vertices (goals: mapped grid <= 2x mapped
  Manhattan, mapped grid <= 0.05x owned grid); the same for a network's
  walking graph, which carries no attribute arrays to copy.
- Owned network load and save against Python's open().read() of the file and
  a write + fsync of its bytes (goals <= 4x, <= 1.5x).
- Network load against rebuilding its layers from the feed and the street
  arrays (goal <= 0.1x); 15-minute walks from 1,000 points on a mapped
  against an owned street network (goal <= 1.1x).
- Size: the file is 68 + payload + padding + STREETS bytes exactly; the
  payload against the element bytes it holds, per section (goal <= 1.05x).

Needs ../shared/data (mta-subway.zip, manhattan-midtown.osm.pbf) and the
osmium package.  Run by hand, never in CI; the machine's load is printed.
"""
import argparse
import os
import pathlib
import struct
import sys
import tempfile
import time

import numpy as np

from bench_feed import DATA, ROOT, best_time, load_pelmor, street_converter

sys.path.insert(0, str(ROOT / "tests"))


def grid_arguments(side, seed=7):
    """StreetNetwork arguments of a jittered side x side grid, 10 % of the edges left out."""
    rng = np.random.default_rng(seed)
    r, c = np.divmod(np.arange(side * side), side)
    lon = -73.99 + (c + rng.uniform(-0.3, 0.3, side * side)) * 0.00095
    lat = 40.70 + (r + rng.uniform(-0.3, 0.3, side * side)) * 0.00072
    v = np.arange(side * side).reshape(side, side)
    a = np.concatenate([v[:, :-1].ravel(), v[:-1, :].ravel()])
    b = np.concatenate([v[:, 1:].ravel(), v[1:, :].ravel()])
    keep = rng.uniform(size=a.size) > 0.1
    a, b = a[keep], b[keep]
    length = np.hypot((lat[b] - lat[a]) * 111000.0, (lon[b] - lon[a]) * 84300.0)
    e = a.size
    zeros, walk = [0] * e, [31] * e
    return dict(vertex_count=side * side, edges=list(zip(a.tolist(), b.tolist(), length.tolist())),
                coordinate_offsets=list(range(0, 2 * e + 1, 2)),
                longitudes=np.stack([lon[a], lon[b]], axis=1).ravel().tolist(),
                latitudes=np.stack([lat[a], lat[b]], axis=1).ravel().tolist(),
                edge_highway=[9] * e, edge_surface=zeros, edge_smoothness=zeros, edge_flags=zeros,
                access_forward=walk, access_reverse=walk, facility_forward=zeros, facility_reverse=zeros)


def load_ratio(pelmor_class, path, repeats=7):
    owned, _ = best_time(lambda: pelmor_class.load(path), repeats)
    mapped, _ = best_time(lambda: pelmor_class.load(path, mmap="require"), repeats)
    return owned, mapped


def sections(data):
    """The parsed file and (section, bytes, element bytes) of its payload's
    first four records, read with the test suite's pure-Python reader counting
    what is no element (u64 counts and length prefixes, presence bytes)."""
    import test_artifact as t

    class Counted(t.Payload):
        overhead = 0

        def seq(self, read):
            self.overhead += 8
            return super().seq(read)

        def array(self, code):
            self.overhead += 8
            return super().array(code)

        def text(self):
            self.overhead += 8
            return super().text()

        def opt(self, read):
            self.overhead += 1
            return super().opt(read)

    parsed = t.parse_file(data)
    p = Counted(parsed["payload"])
    services = lambda: (p.seq(lambda: ((p.take("H"), p.text()), p.take("I"))),  # noqa: E731
                        p.seq(lambda: p.opt(lambda: ([p.flag() for _ in range(7)], p.text(), p.text()))),
                        p.seq(lambda: p.seq(lambda: (p.text(), p.flag()))))
    out = []
    for name, read in (("feed", lambda: t.read_feed(p)), ("timetable", lambda: t.read_timetable(p)),
                       ("services", services), ("transfers", lambda: t.read_transfers(p))):
        start, overhead = p.at, p.overhead
        read()
        size = p.at - start
        out.append((name, size, size - (p.overhead - overhead)))
    out.append(("optional layers and street metas", len(parsed["payload"]) - p.at, None))
    return parsed, out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=str(ROOT / "build" / "dev"))
    parser.add_argument("--grid-side", type=int, default=1000)
    parser.add_argument("--points", type=int, default=1000)
    args = parser.parse_args()
    feed, extract = DATA / "gtfs" / "mta-subway.zip", DATA / "osm" / "manhattan-midtown.osm.pbf"
    if not feed.exists() or not extract.exists():
        print(f"needs {feed} and {extract}; nothing to measure")
        return
    pelmor = load_pelmor(args.build)
    print(f"load average at start: {os.getloadavg()}")
    converter = street_converter()
    arrays = converter.convert(str(extract))
    directory = tempfile.mkdtemp()
    path = lambda name: os.path.join(directory, name)  # noqa: E731

    # ---- street networks: mapped against owned ----
    manhattan = pelmor.StreetNetwork(**converter.street_network_arguments(arrays))
    manhattan.save(path("manhattan.st"))
    m_owned, m_mapped = load_ratio(pelmor.StreetNetwork, path("manhattan.st"))
    t0 = time.perf_counter()
    grid = pelmor.StreetNetwork(**grid_arguments(args.grid_side))
    grid_build = time.perf_counter() - t0
    grid.save(path("grid.st"))
    g_owned, g_mapped = load_ratio(pelmor.StreetNetwork, path("grid.st"), repeats=3)
    print(f"StreetNetwork load, Manhattan ({manhattan.vertex_count} vertices): owned {m_owned * 1e3:.2f} ms, "
          f"mapped {m_mapped * 1e3:.2f} ms")
    print(f"StreetNetwork load, grid ({grid.vertex_count} vertices, built in {grid_build:.1f} s): "
          f"owned {g_owned * 1e3:.1f} ms, mapped {g_mapped * 1e3:.2f} ms")
    print(f"  mapped grid / mapped Manhattan = {g_mapped / m_mapped:.2f} (goal <= 2)")
    print(f"  mapped grid / owned grid = {g_mapped / g_owned:.3f} (goal <= 0.05)")
    mapped_grid = pelmor.StreetNetwork.load(path("grid.st"), mmap="require")
    print(f"  the mapped grid load copies its attribute arrays: {mapped_grid._streets_bytes_read} bytes")
    del grid, mapped_grid

    # ---- the network: subway with Manhattan's walking graph ----
    def build_network():
        net = pelmor.TransportNetwork.from_gtfs([str(feed)])
        a = converter.street_network_arguments(arrays)
        links = converter.stop_links(arrays, net.stops)
        net.set_street_network(a["vertex_count"], a["edges"], a["coordinate_offsets"], a["longitudes"],
                               a["latitudes"], links)
        net.install_walking_hierarchy()
        net.compute_tbtr_transfers("2026-09-15")
        return net

    rebuild, net = best_time(build_network, 1)
    net.save(path("net.pelmor"))
    data = pathlib.Path(path("net.pelmor")).read_bytes()
    n_owned, n_mapped = load_ratio(pelmor.TransportNetwork, path("net.pelmor"), repeats=5)
    print(f"network (subway, Manhattan walking graph, hierarchy, TBTR set): rebuild {rebuild:.2f} s, "
          f"owned load {n_owned * 1e3:.1f} ms, mapped load {n_mapped * 1e3:.1f} ms")
    print(f"  owned load / rebuild = {n_owned / rebuild:.3f}, mapped load / rebuild = {n_mapped / rebuild:.3f} "
          f"(goal <= 0.1)")

    def read_file():
        with open(path("net.pelmor"), "rb") as f:
            return f.read()

    def write_file():
        with open(path("copy.bin"), "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())

    read_s, _ = best_time(read_file, 7)
    write_s, _ = best_time(write_file, 5)
    save_s, _ = best_time(lambda: net.save(path("net.pelmor")), 5)
    print(f"  owned load / open().read() = {n_owned / read_s:.2f} (goal <= 4; read {read_s * 1e3:.1f} ms of "
          f"{len(data) / 1e6:.1f} MB)")
    print(f"  save / write + fsync = {save_s / write_s:.2f} (goal <= 1.5; write + fsync {write_s * 1e3:.1f} ms)")

    # ---- walks on a mapped graph ----
    rng = np.random.default_rng(3)
    lon, lat = arrays["longitudes"], arrays["latitudes"]
    points = [(float(y), float(x)) for y, x in zip(rng.uniform(lat.min(), lat.max(), args.points),
                                                    rng.uniform(lon.min(), lon.max(), args.points))]
    destinations = points[:50]
    owned_streets = pelmor.StreetNetwork.load(path("manhattan.st"))
    mapped_streets = pelmor.StreetNetwork.load(path("manhattan.st"), mmap="require")
    walk = lambda s: s.travel_time_matrix(points, destinations, "walk", 900.0, 200.0)  # noqa: E731
    owned_walks, a = best_time(lambda: walk(owned_streets), 3)
    mapped_walks, b = best_time(lambda: walk(mapped_streets), 3)
    assert np.array_equal(a["matrix"], b["matrix"])
    print(f"15-minute walks from {args.points} points: owned {owned_walks:.3f} s, mapped {mapped_walks:.3f} s, "
          f"mapped / owned = {mapped_walks / owned_walks:.2f} (goal <= 1.1)")

    # ---- size ----
    parsed, table = sections(data)
    padding = len(data) - 68 - len(parsed["payload"]) - len(parsed["streets"])
    print(f"file {len(data)} bytes = 68 + payload {len(parsed['payload'])} + padding {padding} + STREETS "
          f"{len(parsed['streets'])}: {len(data) == 68 + len(parsed['payload']) + padding + len(parsed['streets'])}")
    for name, size, elements in table:
        if elements:
            print(f"  {name}: {size} bytes for {elements} element bytes = {size / elements:.3f} (goal <= 1.05)")
        else:
            print(f"  {name}: {size} bytes")
    print(f"load average at end: {os.getloadavg()}")


if __name__ == "__main__":
    main()
