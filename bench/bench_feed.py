"""What the Python benchmarks share: the default feed, the arguments naming it,
the extension loaded from a build directory, best-of timing, the OSM
converter script, and the figures printed by the gtfs_bench executable."""
import argparse
import importlib.util
import os
import pathlib
import re
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
# The real data: PELMOR_DATA_DIR when set, else ../shared/data beside the checkout.
DATA = pathlib.Path(os.environ.get("PELMOR_DATA_DIR") or ROOT.parent / "shared" / "data")
DEFAULT_FEED = DATA / "gtfs" / "mta-subway.zip"


def feed_parser(doc, build):
    """An argument parser taking an optional feed (the default feed) and
    --build (build/<build> by default), described by `doc`."""
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("feed", nargs="?", default=str(DEFAULT_FEED))
    parser.add_argument("--build", default=str(ROOT / "build" / build))
    return parser


def parse_feed_args(parser):
    """The parsed arguments, `feed` and `build` as paths; None (saying so)
    when the feed is absent."""
    args = parser.parse_args()
    args.feed, args.build = pathlib.Path(args.feed), pathlib.Path(args.build)
    if not args.feed.exists():
        print(f"{args.feed} is absent; nothing to measure")
        return None
    return args


def load_pelmor(build):
    """The _pelmor module of the build directory `build`."""
    sys.path.insert(0, str(pathlib.Path(build) / "python"))
    import _pelmor

    return _pelmor


def street_converter():
    """scripts/osm_to_street_arrays.py loaded as a module."""
    found = importlib.util.spec_from_file_location("osm_to_street_arrays", ROOT / "scripts" / "osm_to_street_arrays.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def best_time(call, repeats):
    best, result = float("inf"), None
    for _ in range(repeats):
        result = None
        t0 = time.perf_counter()
        result = call()
        best = min(best, time.perf_counter() - t0)
    return best, result


def gtfs_bench_output(binary, feed, repeats):
    """The output of gtfs_bench on `feed` and its end-to-end seconds."""
    out = subprocess.run([str(binary), str(feed), str(repeats)], capture_output=True, text=True, check=True).stdout
    total = re.search(r"^end to end\s+([0-9.]+) s", out, re.MULTILINE)
    if not total:
        raise SystemExit(f"unexpected gtfs_bench output:\n{out}")
    return out, float(total.group(1))
