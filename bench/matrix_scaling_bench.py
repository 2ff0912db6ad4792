"""How matrices scale with workers, and what faulting in fresh result memory
costs: TransportNetwork.travel_time_matrix for 1 and 10 departures and
travel_time_percentiles over a 60-minute window, all stops x all stops.

    cmake --build build/<dir> --target _pelmor
    python3 bench/matrix_scaling_bench.py [--build build/<dir>] [feed.zip] [--repeats N]

Prints, for each query, the best wall time at workers=1 and workers=8 and
their ratio (goal >= 6.5, >= 7 on 8 idle cores); the minor page faults of the
first (cold) call and of a repeated (warm) call and the share of the call's
time they cost, priced by faulting a fresh buffer of the same size in this
process; the CPU time per call at both widths (on a shared machine the wall
times mostly show the load, the CPU times what parallel work adds); and the
peak memory of a loop of 20 ten-departure calls that drops each result
against one call (goal <= 2), each measured in a fresh process.
"""
import mmap
import os
import pathlib
import resource
import subprocess
import sys
import time

# NumPy's BLAS threads would otherwise spin on the cores the workers measure.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
from matrix_bench import best_time, command_line, rss_kib  # noqa: E402

DATE = "2026-09-15"
ONE = "08:00:00"
TEN = [f"08:{m:02d}:00" for m in range(0, 60, 6)]
WINDOW, PERCENTILES = 3600, [10.0, 50.0, 90.0]


def minor_faults():
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt


def seconds_per_fault(nbytes):
    """The cost of one minor fault here: a fresh anonymous mapping of `nbytes`
    (4 KiB pages, as results were before their memory was kept), written once
    page by page on one thread."""
    before, t0 = minor_faults(), time.perf_counter()
    buf = mmap.mmap(-1, nbytes)
    for offset in range(0, nbytes, 4096):
        buf[offset] = 1
    elapsed, faults = time.perf_counter() - t0, minor_faults() - before
    buf.close()
    return elapsed / max(faults, 1)


def cpu_seconds(call, repeats):
    """Mean CPU seconds (user, system) of the whole process per call: on a
    machine others share, work that grows with the worker count shows here
    while the wall time mostly shows the load."""
    before = os.times()
    for _ in range(repeats):
        result = call()
        del result
    after = os.times()
    return (after.user - before.user) / repeats, (after.system - before.system) / repeats


def queries(net, ids):
    return [
        ("1 departure", lambda w: net.travel_time_matrix(ids, DATE, ONE, workers=w)),
        ("10 departures", lambda w: net.travel_time_matrix(ids, DATE, TEN, workers=w)),
        ("60-min percentiles", lambda w: net.travel_time_percentiles(ids, DATE, ONE, WINDOW, PERCENTILES, workers=w)),
    ]


PEAK_PROBE = """
import sys
sys.path.insert(0, sys.argv[2])
from matrix_bench import load_network, rss_kib
from matrix_scaling_bench import DATE, TEN
net, ids = load_network(sys.argv[1], sys.argv[3])
net.travel_time_matrix(ids[:8], DATE, TEN[0])  # start the pool
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = rss_kib("VmRSS")
for _ in range(int(sys.argv[4])):
    m = net.travel_time_matrix(ids, DATE, TEN, workers=8)
    nbytes = m.nbytes
    del m
print((rss_kib("VmHWM") - before) * 1024, nbytes)
"""


def peak_of(build, feed, calls):
    out = subprocess.run([sys.executable, "-c", PEAK_PROBE, str(build), str(ROOT / "bench"), str(feed),
                          str(calls)], capture_output=True, text=True, check=True).stdout
    added, nbytes = map(int, out.split())
    return added, nbytes


def main():
    given = command_line(repeats=4)
    if given is None:
        return
    build, feed, repeats, net, ids = given
    print(f"feed {feed.name}: {net.stop_count} stops, {net.transfer_count} footpaths, {DATE}, "
          f"{os.cpu_count()} cores")

    for name, call in queries(net, ids):
        # Cold: the first call at this size in the process; warm: the same call again.
        f0, t0 = minor_faults(), time.perf_counter()
        result = call(8)
        cold_t, cold_f = time.perf_counter() - t0, minor_faults() - f0
        nbytes = result.nbytes
        reference = result.copy()
        del result
        f0, t0 = minor_faults(), time.perf_counter()
        result = call(8)
        warm_t, warm_f = time.perf_counter() - t0, minor_faults() - f0
        del result
        t1, r1 = best_time(lambda: call(1), repeats)
        t8, r8 = best_time(lambda: call(8), repeats)
        same = (r1 == reference).all() and (r8 == reference).all()
        del r1, r8
        (u1, s1), (u8, s8) = cpu_seconds(lambda: call(1), repeats), cpu_seconds(lambda: call(8), repeats)
        per_fault = seconds_per_fault(nbytes)
        print(f"{name}: result {nbytes / 2**20:.1f} MiB; workers=1 {t1 * 1e3:.1f} ms, workers=8 {t8 * 1e3:.1f} ms, "
              f"speed-up {t1 / t8:.2f}x (goal >= 6.5); identical for 1 and 8 workers: {'yes' if same else 'NO'}")
        print(f"  faults: cold call {cold_f} ({cold_f * per_fault / cold_t:.0%} of {cold_t * 1e3:.1f} ms), "
              f"warm call {warm_f} ({warm_f * per_fault / warm_t:.0%} of {warm_t * 1e3:.1f} ms); "
              f"{per_fault * 1e6:.2f} us per 4 KiB fault; cold call {(cold_t - warm_t) / cold_t:.0%} slower than warm")
        print(f"  CPU per call: workers=1 {u1 * 1e3:.0f} ms user + {s1 * 1e3:.0f} ms system, workers=8 "
              f"{u8 * 1e3:.0f} ms user + {s8 * 1e3:.0f} ms system; 8 workers do {(u8 + s8) / (u1 + s1):.2f}x "
              f"the work of one")

    one, nbytes = peak_of(build, feed, 1)
    twenty, _ = peak_of(build, feed, 20)
    print(f"peak memory: one ten-departure call {one / 2**20:.1f} MiB (array {nbytes / 2**20:.1f} MiB), "
          f"20 calls dropping each result {twenty / 2**20:.1f} MiB, ratio {twenty / max(one, 1):.2f} (goal <= 2)")


if __name__ == "__main__":
    main()
