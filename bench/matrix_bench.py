"""TransportNetwork.travel_time_matrix, all stops x all stops, against the same
work through the engine API alone (the matrix_bench executable of the same
build directory), its scaling from 1 to 8 workers, and the memory of one call.

    cmake --build build/<dir> --target _pelmor matrix_bench
    python3 bench/matrix_bench.py [--build build/<dir>] [feed.zip] [--repeats N]

Prints the best wall times and the ratios (goals: Python / engine <= 1.05,
8 workers / 1 worker >= 6.5), checks that both compute the same matrix
(checksum of the travel times), and the peak resident memory added by one
call relative to the size of the returned array (goal: below 2).
"""
import argparse
import os
import re
import subprocess
import sys
import warnings

from bench_feed import DEFAULT_FEED, ROOT, best_time, load_pelmor, parse_feed_args

DATE, DEPARTURE = "2026-06-02", "08:00:00"
UNREACHED = 4294967295

sys.path.insert(0, str(ROOT / "tests"))
from feed_footpaths import station_footpaths  # noqa: E402


def rss_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"{field} not in /proc/self/status")


def load_network(build, feed):
    """The feed through the build's _pelmor, with footpaths between the
    platforms of each parent station, and its stop ids."""
    _pelmor = load_pelmor(build)

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        net = _pelmor.TransportNetwork.from_gtfs([str(feed)])
    net.set_transfers(station_footpaths(feed))
    return net, [s[0] for s in net.stops]


MEMORY_PROBE = """
import ctypes, sys, warnings
sys.path.insert(0, sys.argv[1]); sys.path.insert(0, sys.argv[2])
import _pelmor
from matrix_bench import DATE, DEPARTURE, rss_kib, station_footpaths
with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    net = _pelmor.TransportNetwork.from_gtfs([sys.argv[3]])
net.set_transfers(station_footpaths(sys.argv[3]))
ids = [s[0] for s in net.stops]
net.travel_time_matrix(ids[:8], DATE, DEPARTURE)  # start the pool
ctypes.CDLL("libc.so.6").malloc_trim(0)  # hand freed heap memory back: growth shows as RSS
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak (VmHWM) restarts from the current RSS
before = rss_kib("VmRSS")
matrix = net.travel_time_matrix(ids, DATE, DEPARTURE)
print((rss_kib("VmHWM") - before) * 1024, matrix.nbytes)
"""


def memory_of_one_call(build, feed, probe=MEMORY_PROBE):
    """The numbers `probe` prints (here: peak RSS added by one all x all
    call, bytes of its array), measured in a fresh process whose allocator
    maps every block of 128 KiB or more on its own, so that no freed memory
    hides the call's growth."""
    env = dict(os.environ, MALLOC_MMAP_THRESHOLD_="131072", MALLOC_TRIM_THRESHOLD_="131072")
    out = subprocess.run([sys.executable, "-c", probe, str(build / "python"), str(ROOT / "bench"), str(feed)],
                         capture_output=True, text=True, check=True, env=env).stdout
    return tuple(map(int, out.split()))


def command_line(repeats):
    """The build directory, the feed and the repeat count of a matrix
    benchmark's command line, and the feed loaded (load_network) with its stop
    ids; None (said on stdout) when the feed is absent."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build" / "matrix"))
    parser.add_argument("feed", nargs="?", default=str(DEFAULT_FEED))
    parser.add_argument("--repeats", type=int, default=repeats)
    args = parse_feed_args(parser)
    if args is None:
        return None
    return (args.build, args.feed, args.repeats) + load_network(args.build, args.feed)


def main():
    given = command_line(repeats=5)
    if given is None:
        return
    build, feed, repeats, net, ids = given
    print(f"feed {feed.name}: {net.stop_count} stops, {net.transfer_count} footpaths, {DATE} {DEPARTURE}")

    added, nbytes = memory_of_one_call(build, feed)
    print(f"memory: array {nbytes / 2**20:.1f} MiB, peak RSS added by the call {added / 2**20:.1f} MiB, "
          f"ratio {added / nbytes:.2f} (goal < 2)")
    matrix = net.travel_time_matrix(ids, DATE, DEPARTURE)
    checksum = int(matrix[matrix != UNREACHED].sum(dtype="uint64"))
    del matrix

    t_all, _ = best_time(lambda: net.travel_time_matrix(ids, DATE, DEPARTURE), repeats)
    t_one, _ = best_time(lambda: net.travel_time_matrix(ids, DATE, DEPARTURE, workers=1), repeats)
    t_eight, _ = best_time(lambda: net.travel_time_matrix(ids, DATE, DEPARTURE, workers=8), repeats)
    print(f"python all cores {t_all:.4f} s, workers=1 {t_one:.4f} s, workers=8 {t_eight:.4f} s")
    print(f"scaling: workers=1 / workers=8 = {t_one / t_eight:.2f}x (goal >= 6.5)")

    binary = build / "matrix_bench"
    if not binary.exists():
        print(f"{binary} is absent: build the matrix_bench target for the engine baseline")
        return
    out = subprocess.run([str(binary), str(feed), "--date", DATE, "--departure", DEPARTURE, "--repeats",
                          str(repeats)], capture_output=True, text=True, check=True).stdout
    engine_all = float(re.search(r"^engine all cores .*?([0-9.]+) s$", out, re.M).group(1))
    engine_one = float(re.search(r"^engine 1 thread ([0-9.]+) s$", out, re.M).group(1))
    engine_sum = int(re.search(r"^checksum (\d+)$", out, re.M).group(1))
    print(f"engine all cores {engine_all:.4f} s, 1 thread {engine_one:.4f} s")
    print(f"same matrix: {'yes' if engine_sum == checksum else f'NO ({engine_sum} vs {checksum})'}")
    print(f"python / engine: all cores {t_all / engine_all:.3f}x, 1 thread {t_one / engine_one:.3f}x (goal <= 1.05)")


if __name__ == "__main__":
    main()
