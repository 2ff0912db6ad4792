"""Peak memory of TransportNetwork.mc_frontier_table against the size of its
result.

In a child process per run: loads a feed, sets crow-fly trip distances and a
random emission factor per trip, and asks for the frontier table from N
origins to every stop over a departure window; the child reports its peak
resident set (VmHWM, restarted just before the call) before and after it.  Prints the peak the call
added, the table's size (the bytes of its columns) and their ratio, the
call's time and a digest of the table (equal digests: equal tables).

    cmake --build build/<dir> --target _pelmor
    PYTHONPATH=build/<dir>/python python bench/frontier_table_memory.py [--router raptor|tbtr] [--big]

By default the bundled data/fortaleza.zip, 8 origins, 07:00 + 4 h.  --big:
mta-subway.zip from ../shared/data, 16 origins x every platform, the whole
day (several GB and minutes before the table was built origin by origin).
--module DIR runs the child against the _pelmor built in DIR instead (for a
before/after pair).  Run by hand, never in CI.
"""
import argparse
import json
import os
import pathlib
import subprocess
import sys
import textwrap

ROOT = pathlib.Path(__file__).resolve().parents[1]

CHILD = textwrap.dedent(
    """
    import json, random, sys, time, warnings
    sys.path.insert(0, {tests!r})
    import numpy as np
    import _pelmor
    from feed_distances import crow_fly_distances
    from feed_footpaths import station_footpaths

    def peak_kib():
        for line in open("/proc/self/status"):
            if line.startswith("VmHWM:"):
                return int(line.split()[1])

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        net = _pelmor.TransportNetwork.from_gtfs([{feed!r}])
    net.set_trip_distances(crow_fly_distances({feed!r}, net))
    if {footpaths}:
        net.set_transfers(station_footpaths({feed!r}))
    rng = random.Random(5)
    factors = [(t, rng.uniform(0.0, 150.0)) for t in net.trip_ids]
    ids = [s[0] for s in net.stops]
    origins = rng.sample(ids, {origins})
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the peak restarts from the current resident set
    before = peak_kib()
    start = time.perf_counter()
    table = net.mc_frontier_table(origins, ids, {date!r}, {departure!r}, factors, {window}, router={router!r})
    seconds = time.perf_counter() - start
    after = peak_kib()
    digest = 0
    for name, column in table.items():
        raw = np.frombuffer(np.ascontiguousarray(column).tobytes(), dtype=np.uint8).astype(np.uint64)
        digest ^= int((raw * np.arange(1, raw.size + 1, dtype=np.uint64)).sum() % (1 << 61)) + len(name)
    print(json.dumps({{"before": before, "after": after, "bytes": sum(c.nbytes for c in table.values()),
                      "rows": int(table["from_index"].size), "seconds": seconds, "digest": digest}}))
    """
)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--big", action="store_true", help="mta-subway.zip, 16 origins, the whole day")
    parser.add_argument("--router", default="raptor", choices=["raptor", "tbtr"])
    parser.add_argument("--module", help="directory of the _pelmor to measure")
    args = parser.parse_args()
    if args.big:
        setting = dict(feed=str(pathlib.Path(os.environ.get("PELMOR_DATA_DIR") or ROOT.parent / "shared" / "data") / "gtfs" / "mta-subway.zip"), origins=16,
                       date="2026-06-02", departure="00:00:00", window=86400, footpaths=True)
    else:
        setting = dict(feed=str(ROOT / "data" / "fortaleza.zip"), origins=8, date="2019-07-01",
                       departure="07:00:00", window=4 * 3600, footpaths=False)
    env = dict(os.environ)
    if args.module:
        env["PYTHONPATH"] = args.module
    code = CHILD.format(tests=str(ROOT / "tests"), router=args.router, **setting)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, check=True)
    r = json.loads(out.stdout.strip().splitlines()[-1])
    added = max(r["after"] - r["before"], 0) * 1024
    print(f"{pathlib.Path(setting['feed']).name}, {setting['origins']} origins x every stop, {args.router}, "
          f"window {setting['window']} s")
    print(f"rows {r['rows']}, table {r['bytes'] / 1e6:.1f} MB, call peak {added / 1e6:.1f} MB, "
          f"peak/table {added / r['bytes']:.2f}, {r['seconds']:.1f} s, digest {r['digest']:x}")


if __name__ == "__main__":
    main()
