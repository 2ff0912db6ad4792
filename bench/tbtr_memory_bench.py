"""Resident memory of compute_tbtr_transfers on a generated city: the
resident size before and after the precompute (and its peak) against the
size of the stored set itself.

    cmake --build build/<dir> --target _pelmor
    python3 bench/tbtr_memory_bench.py [--build build/<dir>] [--lines 240] [--stops 6000]

The city is a grid of stops crossed by bus lines in both directions, each
line a random walk of --line-stops stops served every 10 minutes from 05:00
to 23:00 every day (about 1.3 million stop times with the defaults), written
as a GTFS zip and built with from_gtfs.  Each figure comes from a fresh
process; the set's size is what its three arrays hold (4 bytes per view trip
and per slot, 8 per transfer in memory), every trip running on the date.
Goal: growth after the precompute within a few per cent of the set's size.
Run by hand, never in CI.
"""
import argparse
import io
import json
import pathlib
import random
import subprocess
import sys
import tempfile
import zipfile

from bench_feed import ROOT

DATE = "2026-09-15"

PROBE = """
import ctypes, json, sys, warnings
sys.path.insert(0, sys.argv[1])
import _pelmor

def status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    net = _pelmor.TransportNetwork.from_gtfs([sys.argv[2]])
ctypes.CDLL("libc.so.6").malloc_trim(0)  # the build's freed memory is not the precompute's
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak restarts from here
before = status("VmRSS")
net.compute_tbtr_transfers(sys.argv[3])
after, peak = status("VmRSS"), status("VmHWM")
ctypes.CDLL("libc.so.6").malloc_trim(0)
print(json.dumps(dict(before=before, after=after, peak=peak, trimmed=status("VmRSS"),
                      transfers=net.tbtr_transfer_count)))
"""


def write_city(path, lines, stops, line_stops, seed=1):
    """A GTFS zip of the generated city; returns (trips, stop times)."""
    rng = random.Random(seed)
    side = int(stops ** 0.5)
    coords = [(40.0 + (i // side) * 0.003, -73.0 + (i % side) * 0.004) for i in range(side * side)]
    buf = {name: io.StringIO() for name in ("agency", "stops", "routes", "trips", "stop_times", "calendar")}
    buf["agency"].write("agency_id,agency_name,agency_url,agency_timezone\nA,City,http://x,America/New_York\n")
    buf["stops"].write("stop_id,stop_name,stop_lat,stop_lon\n")
    for i, (lat, lon) in enumerate(coords):
        buf["stops"].write(f"s{i},Stop {i},{lat:.6f},{lon:.6f}\n")
    buf["calendar"].write("service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
                          "ALL,1,1,1,1,1,1,1,20260101,20261231\n")
    buf["routes"].write("route_id,agency_id,route_short_name,route_type\n")
    buf["trips"].write("route_id,service_id,trip_id\n")
    buf["stop_times"].write("trip_id,arrival_time,departure_time,stop_id,stop_sequence\n")
    trips = stop_times = 0
    for line in range(lines):
        r, c = rng.randrange(side), rng.randrange(side)
        dr, dc = rng.choice([(0, 1), (1, 0), (0, -1), (-1, 0)])
        walk = []
        while len(walk) < line_stops:
            walk.append(r * side + c)
            if rng.random() < 0.3:
                dr, dc = rng.choice([(0, 1), (1, 0), (0, -1), (-1, 0)])
            if not (0 <= r + dr < side and 0 <= c + dc < side):
                dr, dc = -dr, -dc
            r, c = r + dr, c + dc
        buf["routes"].write(f"r{line},A,{line},3\n")
        for direction, stops_of in enumerate((walk, walk[::-1])):
            for start in range(5 * 3600 + rng.randrange(600), 23 * 3600, 600):
                trip = f"t{line}_{direction}_{start}"
                buf["trips"].write(f"r{line},ALL,{trip}\n")
                for k, s in enumerate(stops_of):
                    t = start + 90 * k
                    hms = f"{t // 3600:02d}:{t // 60 % 60:02d}:{t % 60:02d}"
                    buf["stop_times"].write(f"{trip},{hms},{hms},s{s},{k + 1}\n")
                trips += 1
                stop_times += len(stops_of)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as zf:
        for name, text in buf.items():
            zf.writestr(f"{name}.txt", text.getvalue())
    return trips, stop_times


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(ROOT / "build" / "dev"))
    parser.add_argument("--lines", type=int, default=240)
    parser.add_argument("--stops", type=int, default=6000)
    parser.add_argument("--line-stops", type=int, default=50)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        feed = pathlib.Path(tmp) / "city.zip"
        trips, stop_times = write_city(feed, args.lines, args.stops, args.line_stops)
        out = subprocess.run([sys.executable, "-c", PROBE, str(pathlib.Path(args.build) / "python"), str(feed), DATE],
                             capture_output=True, text=True, check=True).stdout
    m = json.loads(out)
    set_bytes = 4 * (trips + 1) + 4 * (stop_times + 1) + 8 * m["transfers"]
    mib = 1 << 20
    print(f"city: {trips} trips, {stop_times} stop times, {m['transfers']} transfers kept; "
          f"set {set_bytes / mib:.1f} MiB")
    print(f"resident: {m['before'] / mib:.1f} MiB before compute_tbtr_transfers, {m['after'] / mib:.1f} MiB after "
          f"(+{(m['after'] - m['before']) / mib:.1f} MiB, {(m['after'] - m['before']) / set_bytes:.2f}x the set), "
          f"peak +{(m['peak'] - m['before']) / mib:.1f} MiB ({(m['peak'] - m['before']) / set_bytes:.2f}x the set); "
          f"after malloc_trim {m['trimmed'] / mib:.1f} MiB")


if __name__ == "__main__":
    main()
