"""Stop times that forbid boarding or alighting: the patterns they add and
what they cost a matrix, on the subway feed and on a copy of it where a share
of the trips skip pickups and drop-offs (seeded), through one build.

    cmake --build build/<dir> --target _pelmor
    python3 bench/restrictions_bench.py [--build build/<dir>] [feed.zip] [--share 0.3] [--origins 300]

Prints the pattern counts of both networks (the extra patterns the flags
create), the stop times restricted, and the best wall time of a
travel_time_matrix from the same origins on both (footpaths between the
platforms of each station; RAPTOR and TBTR, one worker) with the ratio
restricted / plain.  Then both networks saved (with their footpaths and
TBTR sets): format, file size, best save and load times (owned and mapped)
with the ratios restricted / plain, and whether the restricted network
answers the same matrices after a load in every mode.
"""
import argparse
import csv
import io
import os
import random
import sys
import tempfile
import warnings
import zipfile

from bench_feed import DEFAULT_FEED, ROOT, best_time, load_pelmor, parse_feed_args

sys.path.insert(0, str(ROOT / "tests"))
from feed_footpaths import station_footpaths  # noqa: E402

DATE, DEPARTURE = "2026-06-02", "08:00:00"


def restricted_copy(feed, path, share, seed=7):
    """The feed where, for `share` of its stop sequences, half of the trips
    (peak runs, say) forbid pickup at one interior stop and drop-off at
    another, the same two for every such trip; every trip forbids drop-off at
    its first stop and pickup at its last (which splits nothing).  Returns the
    number of stop times restricted."""
    rng = random.Random(seed)
    with zipfile.ZipFile(feed) as src:
        names = src.namelist()
        files = {n: src.read(n) for n in names}
    rows = list(csv.DictReader(io.StringIO(files["stop_times.txt"].decode("utf-8-sig"))))
    by_trip = {}
    for row in rows:
        row["pickup_type"], row["drop_off_type"] = "", ""
        by_trip.setdefault(row["trip_id"], []).append(row)
    restricted = 0
    skips = {}  # stop sequence -> the two interior positions, or None
    for trip_id in sorted(by_trip):
        trip_rows = by_trip[trip_id]
        trip_rows.sort(key=lambda r: int(r["stop_sequence"]))
        trip_rows[0]["drop_off_type"] = "1"
        trip_rows[-1]["pickup_type"] = "1"
        restricted += 2
        key = tuple(r["stop_id"] for r in trip_rows)
        if key not in skips:
            skips[key] = rng.sample(range(1, len(key) - 1), 2) if len(key) > 3 and rng.random() < share else None
        if skips[key] and rng.random() < 0.5:
            a, b = skips[key]
            trip_rows[a]["pickup_type"] = "1"
            trip_rows[b]["drop_off_type"] = "1"
            restricted += 2
    out = io.StringIO()
    writer = csv.DictWriter(out, fieldnames=list(rows[0].keys()), lineterminator="\n")
    writer.writeheader()
    writer.writerows(rows)
    files["stop_times.txt"] = out.getvalue().encode("utf-8")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as dst:
        for name, data in files.items():
            dst.writestr(name, data)
    return restricted


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("feed", nargs="?", default=str(DEFAULT_FEED))
    parser.add_argument("--build", default="build/dev")
    parser.add_argument("--share", type=float, default=0.3)
    parser.add_argument("--origins", type=int, default=0, help="origins sampled (0: every stop)")
    parser.add_argument("--repeats", type=int, default=5)
    args = parse_feed_args(parser)
    if args is None:
        return 0
    _pelmor = load_pelmor(args.build)
    with tempfile.TemporaryDirectory() as tmp:
        copy = f"{tmp}/restricted.zip"
        count = restricted_copy(args.feed, copy, args.share)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            plain = _pelmor.TransportNetwork.from_gtfs([str(args.feed)])
            limited = _pelmor.TransportNetwork.from_gtfs([copy])
    print(f"patterns: plain {plain.pattern_count}, restricted {limited.pattern_count} "
          f"(+{limited.pattern_count - plain.pattern_count}); {count} stop times restricted "
          f"on {args.share:.0%} of the trips plus every trip's ends")
    ids = [s[0] for s in plain.stops]
    origins = random.Random(3).sample(ids, args.origins) if 0 < args.origins < len(ids) else ids
    footpaths = station_footpaths(args.feed)
    for net in (plain, limited):
        net.set_transfers(footpaths)
        net.compute_tbtr_transfers(DATE)
    for router in ("raptor", "tbtr"):
        times = []
        for net in (plain, limited):
            times.append(best_time(lambda: net.travel_time_matrix(origins, DATE, DEPARTURE, router=router,
                                                                    workers=1), args.repeats)[0])
        print(f"{router}: {len(origins)} origins x all stops, 1 worker: plain {times[0] * 1e3:.1f} ms, "
              f"restricted {times[1] * 1e3:.1f} ms, ratio {times[1] / times[0]:.3f}")
    artifacts(_pelmor, plain, limited, origins, args.repeats)
    return 0


def artifacts(_pelmor, plain, limited, origins, repeats):
    """Saves and loads both networks; the restricted one must answer alike in every load mode."""
    with tempfile.TemporaryDirectory() as tmp:
        rows = []
        for name, net in (("plain", plain), ("restricted", limited)):
            path = f"{tmp}/{name}.pelmor"
            save = best_time(lambda: net.save(path), repeats)[0]
            owned = best_time(lambda: _pelmor.TransportNetwork.load(path), repeats)[0]
            mapped = best_time(lambda: _pelmor.TransportNetwork.load(path, mmap="require"), repeats)[0]
            with open(path, "rb") as f:
                version = int.from_bytes(f.read(12)[8:12], "little")
            rows.append((os.path.getsize(path), save, owned, mapped))
            print(f"artifact {name}: format {version}, {rows[-1][0] / 1e6:.2f} MB, save {save * 1e3:.1f} ms, "
                  f"owned load {owned * 1e3:.1f} ms, mapped load {mapped * 1e3:.1f} ms")
        plain_row, restricted_row = rows
        ratios = ", ".join(f"{label} {restricted_row[k] / plain_row[k]:.3f}"
                           for k, label in enumerate(("size", "save", "owned load", "mapped load")))
        print(f"artifact restricted / plain: {ratios}")
        path = f"{tmp}/restricted.pelmor"
        expected = [limited.travel_time_matrix(origins, DATE, DEPARTURE, router=r) for r in ("raptor", "tbtr")]
        alike = all(
            all((_pelmor.TransportNetwork.load(path, mmap=mmap, verify=verify)
                 .travel_time_matrix(origins, DATE, DEPARTURE, router=r) == e).all()
                for r, e in zip(("raptor", "tbtr"), expected))
            for mmap in ("off", "auto", "require") for verify in (None, True, False))
        print(f"restricted network answers alike after a load in every mode: {alike}")


if __name__ == "__main__":
    sys.exit(main())
