"""Peak memory of a 60-minute TransportNetwork.travel_time_percentiles window
against the size of its result, on generated cities of many stops.

Each child process builds a city of side x side stops on a grid: a line along
every row (568 stops each for side 568) and one along every eighth column,
each run every 10 minutes from 07:30 to 09:00, so that every stop is served.
It then asks, from N origins, for the 60-minute window at 08:00 with one
percentile on W workers, after a baseline run in the same child: the
single-departure travel_time_matrix from the same origins.  The child
reports the peak resident set each call added (VmHWM, restarted just before
the call); a refusal is printed instead of the figures.  --cap BYTES caps the
child's address space once its network is built (as `ulimit -v` would), and
the address space the child holds when the window is asked is printed beside
the window's figures or refusal.

Per worker a window holds about 60 x stops x 4 bytes of minute-mark samples
beside its search; the result is origins x stops x percentiles x 4 bytes.

    cmake --build build/<dir> --target _pelmor
    PYTHONPATH=build/<dir>/python python bench/percentile_window_memory.py [--sides 568 708] [--origins 64] [--workers 8]
        [--cap BYTES]

--module DIR runs the children against the _pelmor built in DIR instead (for
a before/after pair).  Side 568 is 322,624 stops, 708 is 501,264.  Run by
hand, never in CI; keep the peak within the machine's means.
"""
import argparse
import json
import os
import pathlib
import subprocess
import sys
import textwrap

BENCH = pathlib.Path(__file__).resolve().parent
TESTS = BENCH.parent / "tests"

CHILD = textwrap.dedent(
    """
    import json, pathlib, resource, sys, tempfile
    sys.path.insert(0, {tests!r})
    sys.path.insert(0, {bench!r})
    import _pelmor
    from gtfs_fixtures import write_feed
    from peak_memory import measured

    side, origins, workers, cap = {side}, {origins}, {workers}, {cap}
    lines = [[f"S{{r}}_{{c}}" for c in range(side)] for r in range(side)]
    lines += [[f"S{{r}}_{{c}}" for r in range(side)] for c in range(0, side, 8)]
    stops = "".join(f"S{{r}}_{{c}},{{40 + r * 1e-3:.6f}},{{-74 + c * 1e-3:.6f}}\\n"
                    for r in range(side) for c in range(side))
    trips, times = [], []
    for k, calls in enumerate(lines):
        for run in range(10):
            start = 7 * 3600 + 30 * 60 + 600 * run
            trips.append(f"L{{k}},WK,L{{k}}_{{run}}\\n")
            times.extend(f"L{{k}}_{{run}},{{(start + 30 * i) // 3600:02d}}:{{(start + 30 * i) // 60 % 60:02d}}:"
                         f"{{(start + 30 * i) % 60:02d}},{{(start + 30 * i) // 3600:02d}}:"
                         f"{{(start + 30 * i) // 60 % 60:02d}}:{{(start + 30 * i) % 60:02d}},{{s}},{{i + 1}}\\n"
                         for i, s in enumerate(calls))
    files = {{
        "agency.txt": "agency_id,agency_name,agency_url,agency_timezone\\nA,A,http://a,UTC\\n",
        "stops.txt": "stop_id,stop_lat,stop_lon\\n" + stops,
        "routes.txt": "route_id,agency_id,route_type\\n" + "".join(f"L{{k}},A,3\\n" for k in range(len(lines))),
        "trips.txt": "route_id,service_id,trip_id\\n" + "".join(trips),
        "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\\n" + "".join(times),
        "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\\n"
        "WK,1,1,1,1,1,1,1,20240101,20241231\\n",
    }}
    del stops, trips, times
    net = _pelmor.TransportNetwork.from_gtfs([write_feed(pathlib.Path(tempfile.mkdtemp()) / "feed", files)])
    del files
    if cap:
        resource.setrlimit(resource.RLIMIT_AS, (cap, resource.RLIM_INFINITY))
    step = max(1, side * side // origins)
    ids = [f"S{{(i * step) // side}}_{{(i * step) % side}}" for i in range(origins)]
    base = measured(lambda: net.travel_time_matrix(ids, "2024-03-04", "08:00:00", workers=workers))
    held = next(int(line.split()[1]) * 1024 for line in open("/proc/self/status") if line.startswith("VmSize:"))
    window = measured(lambda: net.travel_time_percentiles(ids, "2024-03-04", "08:00:00", 3600, [50],
                                                          workers=workers))
    print(json.dumps({{"stops": net.stop_count, "base": base, "window": window, "held": held}}))
    """
)


def run(side, origins, workers, cap, module):
    env = dict(os.environ)
    if module:
        env["PYTHONPATH"] = module
    code = CHILD.format(tests=str(TESTS), bench=str(BENCH), side=side, origins=origins, workers=workers,
                        cap=cap)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def figures(r):
    if "refused" in r:
        return f"{r['refused']} (peak added {r['added'] / 1e6:.1f} MB)"
    return (f"result {r['bytes'] / 1e6:8.1f} MB, peak added {r['added'] / 1e6:8.1f} MB, "
            f"peak/result {r['added'] / r['bytes']:6.2f}, {r['seconds']:6.1f} s")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--sides", type=int, nargs="+", default=[568])
    parser.add_argument("--origins", type=int, default=64)
    parser.add_argument("--workers", type=int, default=8)
    parser.add_argument("--cap", type=int, default=0, help="address-space cap of the child once its network is built")
    parser.add_argument("--module", help="directory of the _pelmor to measure")
    args = parser.parse_args()
    print(f"load: {os.getloadavg()[0]:.1f} (1-minute average; the machine may be shared)")
    for side in args.sides:
        r = run(side, args.origins, args.workers, args.cap, args.module)
        samples = 60 * r["stops"] * 4
        print(f"{r['stops']} stops, {args.origins} origins, {args.workers} workers; "
              f"60 minute marks hold {samples / 1e6:.1f} MB per worker")
        print(f"  matrix at 08:00 (baseline)  {figures(r['base'])}")
        print(f"  60-minute window            {figures(r['window'])}")
        if args.cap:
            print(f"  address space held when the window was asked: {r['held']} of the {args.cap} bytes cap, "
                  f"{args.cap - r['held']} left")
        if "refused" not in r["base"] and "refused" not in r["window"]:
            print(f"  window peak / baseline peak {r['window']['added'] / max(r['base']['added'], 1):.2f}")


if __name__ == "__main__":
    main()
