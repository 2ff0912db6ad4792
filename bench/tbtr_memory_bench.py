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
import json
import pathlib
import subprocess
import sys
import tempfile

from bench_feed import ROOT

sys.path.insert(0, str(ROOT / "tests"))
from city_feed import write_city  # noqa: E402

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
