"""Peak memory of TransportNetwork.travel_time_matrix_from_points against the
size of its result.

Builds a synthetic city in a child process: a street grid of 160 x 160
vertices (about 44 m apart), a stop on every fourth vertex of every fourth
row (1,600 stops) and a bus every 10 minutes along each fourth row and
column; then routes N origin points (spread over the grid) to 5 destination
points at 08:00 with a 1,200 s walk, so that each origin walks to about a
hundred stops.  Each variant runs in its own child; the child reports its
peak resident set (VmHWM, restarted just before the call) before and after it.  Prints, per size, the
peak the call added, the result's size and their ratio, and the call's time.

    cmake --build build/<dir> --target _pelmor
    PYTHONPATH=build/<dir>/python python bench/point_matrix_memory.py [--origins 20000 200000] [--big]

--big adds 10^6 origins (several GB before the per-origin walks).  --module
DIR runs the children against the _pelmor built in DIR instead (for a
before/after pair).  Run by hand, never in CI.
"""
import argparse
import json
import os
import pathlib
import subprocess
import sys
import textwrap

TESTS = pathlib.Path(__file__).resolve().parents[1] / "tests"

CHILD = textwrap.dedent(
    """
    import json, pathlib, sys, tempfile, time
    sys.path.insert(0, {tests!r})
    import numpy as np
    import _pelmor
    from gtfs_fixtures import write_feed
    from street_fixtures import Grid, vertex_link

    def peak_kib():
        for line in open("/proc/self/status"):
            if line.startswith("VmHWM:"):
                return int(line.split()[1])

    n, origins_wanted = {n}, {origins}
    g = Grid(n)
    stops = {{f"P{{r}}_{{c}}": r * n + c for r in range(0, n, 4) for c in range(0, n, 4)}}
    trips = []
    for line in range(0, n, 4):
        for name, calls in (("H", [f"P{{line}}_{{c}}" for c in range(0, n, 4)]),
                            ("V", [f"P{{r}}_{{line}}" for r in range(0, n, 4)])):
            for k in range(12):
                start = 7 * 3600 + 30 * 60 + 600 * k
                trips.append((f"{{name}}{{line}}", f"{{name}}{{line}}_{{k}}",
                              [(s, f"{{(start + 60 * i) // 3600:02d}}:{{(start + 60 * i) // 60 % 60:02d}}:00")
                               for i, s in enumerate(calls)]))
    rows = "".join(f"{{s}},{{g.points[v][0]!r}},{{g.points[v][1]!r}}\\n" for s, v in stops.items())
    files = {{
        "agency.txt": "agency_id,agency_name,agency_url,agency_timezone\\nA,A,http://a,UTC\\n",
        "stops.txt": "stop_id,stop_lat,stop_lon\\n" + rows,
        "routes.txt": "route_id,agency_id,route_type\\n" + "".join(f"{{r}},A,3\\n" for r in dict.fromkeys(t[0] for t in trips)),
        "trips.txt": "route_id,service_id,trip_id\\n" + "".join(f"{{r}},WK,{{t}}\\n" for r, t, _ in trips),
        "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\\n"
        + "".join(f"{{t}},{{h}},{{h}},{{s}},{{i + 1}}\\n" for _, t, calls in trips for i, (s, h) in enumerate(calls)),
        "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\\n"
        "WK,1,1,1,1,1,1,1,20240101,20241231\\n",
    }}
    net = _pelmor.TransportNetwork.from_gtfs([write_feed(pathlib.Path(tempfile.mkdtemp()) / "feed", files)])
    a = g.arguments()
    net.set_street_network(**{{k: a[k] for k in ("vertex_count", "edges", "coordinate_offsets", "longitudes", "latitudes")}},
                           stop_links=[vertex_link(s, v, g) for s, v in stops.items()])
    rng = np.random.default_rng(7)
    lat = np.array([p[0] for p in g.points]); lon = np.array([p[1] for p in g.points])
    origins = list(zip(rng.uniform(lat.min(), lat.max(), origins_wanted).tolist(),
                       rng.uniform(lon.min(), lon.max(), origins_wanted).tolist()))
    destinations = [g.points[v] for v in (0, n * n // 2 + n // 2, n - 1, n * (n - 1), n * n - 1)]
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the peak restarts from the current resident set
    before = peak_kib()
    start = time.perf_counter()
    got = net.travel_time_matrix_from_points(origins, destinations, "2024-03-04", "08:00:00", max_walking_time=1200.0)
    seconds = time.perf_counter() - start
    after = peak_kib()
    cells = got["matrix"]
    digest = int(np.bitwise_xor.reduce(cells.ravel().astype(np.uint64) * np.arange(1, cells.size + 1, dtype=np.uint64)))
    print(json.dumps({{"before": before, "after": after, "bytes": cells.nbytes, "seconds": seconds,
                      "digest": digest, "reached": int((cells != 4294967295).sum())}}))
    """
)


def run(n, origins, module):
    env = dict(os.environ)
    if module:
        env["PYTHONPATH"] = module
    out = subprocess.run([sys.executable, "-c", CHILD.format(tests=str(TESTS), n=n, origins=origins)],
                         capture_output=True, text=True, env=env, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--origins", type=int, nargs="+", default=[20000, 200000])
    parser.add_argument("--big", action="store_true", help="add 10^6 origins")
    parser.add_argument("--grid", type=int, default=160)
    parser.add_argument("--module", help="directory of the _pelmor to measure")
    args = parser.parse_args()
    sizes = args.origins + ([1_000_000] if args.big else [])
    print(f"{'origins':>9} {'result MB':>10} {'call peak MB':>13} {'peak/result':>12} {'seconds':>8}  digest")
    for origins in sizes:
        r = run(args.grid, origins, args.module)
        added = max(r["after"] - r["before"], 0) * 1024
        print(f"{origins:>9} {r['bytes'] / 1e6:>10.1f} {added / 1e6:>13.1f} {added / r['bytes']:>12.2f} "
              f"{r['seconds']:>8.1f}  {r['digest']:x} ({r['reached']} reached)")


if __name__ == "__main__":
    main()
