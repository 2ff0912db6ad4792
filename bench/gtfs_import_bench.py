"""GTFS import against pandas: the engine-only import of a feed (read, repair,
merge, timetable and service calendar, as printed by the gtfs_bench
executable) next to pandas.read_csv of that feed's stop_times.txt alone,
measured in the same run, plus the import's peak memory as a ratio to the
feed's unzipped size.

    cmake --build build/<dir> --target gtfs_bench
    python3 bench/gtfs_import_bench.py [build/<dir>] [--feed feed.zip] [--repeats N]

pandas is a benchmark-only dependency (pip install pandas); it parses
stop_times.txt from memory (the bytes are inflated from the archive before
the clock starts), best of N.  Goals: import time <= pandas time (ratio
<= 1.00) and peak memory < 4x the unzipped size.
"""
import argparse
import io
import re
import sys
import time
import zipfile

from bench_feed import DEFAULT_FEED, ROOT, gtfs_bench_output, parse_feed_args


def stop_times_bytes(feed):
    with zipfile.ZipFile(feed) as archive:
        for info in archive.infolist():
            if info.filename.replace("\\", "/").rsplit("/", 1)[-1] == "stop_times.txt":
                return archive.read(info)
    raise SystemExit(f"{feed} has no stop_times.txt")


def pandas_seconds(data, repeats):
    try:
        import pandas
    except ImportError:
        raise SystemExit("pandas is not installed: pip install pandas (benchmark-only dependency)")
    best = float("inf")
    rows = 0
    for _ in range(repeats):
        t0 = time.perf_counter()
        frame = pandas.read_csv(io.BytesIO(data))
        best = min(best, time.perf_counter() - t0)
        rows = len(frame)
        del frame
    return best, rows, pandas.__version__


def engine_figures(binary, feed, repeats):
    out, total = gtfs_bench_output(binary, feed, repeats)
    memory = re.search(r"^peak memory\s+([0-9.]+) MiB growth\s+\(([0-9.]+)x", out, re.MULTILINE)
    unzipped = re.search(r"^unzipped size\s+([0-9.]+) MiB", out, re.MULTILINE)
    phases = {name: float(m.group(1)) for name in ("feed model", "timetable")
              if (m := re.search(rf"^{name}\s+([0-9.]+) s", out, re.MULTILINE))}
    return {
        "total": total,
        "phases": phases,
        "peak": float(memory.group(1)) if memory else None,
        "peak_ratio": float(memory.group(2)) if memory else None,
        "unzipped": float(unzipped.group(1)) if unzipped else None,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?", default=str(ROOT / "build" / "dev"),
                        help="CMake build directory holding gtfs_bench (default build/dev)")
    parser.add_argument("--feed", default=str(DEFAULT_FEED))
    parser.add_argument("--repeats", type=int, default=5)
    args = parse_feed_args(parser)
    if args is None:
        return
    feed, build = args.feed, args.build
    if not build.is_absolute() and not build.exists():
        build = ROOT / build
    binary = build / "gtfs_bench"
    if not binary.exists():
        raise SystemExit(f"{binary} is not built: cmake --build {build} --target gtfs_bench")
    repeats = max(1, args.repeats)

    data = stop_times_bytes(feed)
    # Alternate the two measurements so that both see the same machine load.
    pandas_best, rows, version = pandas_seconds(data, repeats)
    engine = engine_figures(binary, feed, repeats)
    pandas_again, _, _ = pandas_seconds(data, repeats)
    pandas_best = min(pandas_best, pandas_again)

    ratio = engine["total"] / pandas_best
    print(f"feed            {feed}")
    print(f"pandas          {pandas_best:.3f} s  read_csv of stop_times.txt ({rows} rows, {len(data) / 2**20:.1f} MiB) "
          f"from memory, pandas {version}, best of {2 * repeats}")
    phases = ", ".join(f"{k} {v:.3f} s" for k, v in engine["phases"].items())
    print(f"import          {engine['total']:.3f} s  read, repair, merge, timetable from the zip ({phases}); "
          f"best of {repeats}")
    print(f"time ratio      {ratio:.2f}x pandas  (goal <= 1.00x): {'met' if ratio <= 1.0 else 'NOT met'}")
    if engine["peak"] is not None:
        print(f"peak memory     {engine['peak']:.1f} MiB growth for {engine['unzipped']:.1f} MiB unzipped: "
              f"{engine['peak_ratio']:.2f}x  (goal < 4x): {'met' if engine['peak_ratio'] < 4 else 'NOT met'}")
    else:
        print("peak memory     n/a")


if __name__ == "__main__":
    sys.exit(main())
