"""Import memory per stop time on two tiny hostile archives, generated in a
temporary directory: a ~1 KB feed whose one frequencies.txt row (headway
1 s) expands a two-stop trip into many runs, and a small zip of a large,
highly compressible stop_times.txt.  Each is imported once in a fresh
process (gtfs_bench --memory: Feed::from_paths, then build_timetable, both
kept) and its peak resident growth is printed per stop time, next to the
import's memory budget.

    cmake --build build/<dir> --target gtfs_bench
    python3 bench/import_memory_bench.py [build/<dir>] [--runs N] [--rows N]

Goal: a few tens of bytes per stop time (peak, feed model and timetable
together); an input beyond the budgets ends in their error (the runs of one
source are bounded by the 10^8 stop times that frequency expansion may make).
"""
import argparse
import re
import pathlib
import subprocess
import sys
import tempfile
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[1]

HEAD = {
    "agency.txt": "agency_name,agency_url,agency_timezone\nA,http://a.example,UTC\n",
    "routes.txt": "route_id,route_type\nR,3\n",
    "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
    "WK,1,1,1,1,1,1,1,20240101,20241231\n",
}


def clock(seconds):
    return f"{seconds // 3600:02}:{seconds % 3600 // 60:02}:{seconds % 60:02}"


def headway_feed(path, runs):
    files = dict(HEAD)
    files["stops.txt"] = "stop_id,stop_name,stop_lat,stop_lon\nA,a,0,0\nB,b,0,0\n"
    files["trips.txt"] = "route_id,service_id,trip_id\nR,WK,T\n"
    files["stop_times.txt"] = (
        "trip_id,arrival_time,departure_time,stop_id,stop_sequence\nT,00:00:00,00:00:00,A,1\nT,00:01:00,00:01:00,B,2\n"
    )
    files["frequencies.txt"] = f"trip_id,start_time,end_time,headway_secs\nT,00:00:00,{clock(runs)},1\n"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in files.items():
            z.writestr(name, text)
    return 2 * runs


def stop_times_feed(path, rows):
    """`rows` stop times: trips of ten stops each, written streaming."""
    stops = 10
    trips = rows // stops
    files = dict(HEAD)
    files["stops.txt"] = "stop_id,stop_name,stop_lat,stop_lon\n" + "".join(f"S{i},s,0,0\n" for i in range(stops))
    files["trips.txt"] = "route_id,service_id,trip_id\n" + "".join(f"R,WK,T{t}\n" for t in range(trips))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for name, text in files.items():
            z.writestr(name, text)
        with z.open("stop_times.txt", "w", force_zip64=True) as out:
            out.write(b"trip_id,arrival_time,departure_time,stop_id,stop_sequence\n")
            for t in range(trips):
                base = 6 * 3600 + t % 3600
                out.write("".join(f"T{t},{clock(base + 60 * i)},{clock(base + 60 * i)},S{i},{i + 1}\n"
                                  for i in range(stops)).encode())
    return trips * stops


def peak_growth(binary, feed):
    run = subprocess.run([str(binary), "--memory", str(feed)], capture_output=True, text=True)
    if run.returncode != 0:
        return None, run.stderr.strip()
    before, _after_feed, _after, peak = (int(v) for v in run.stdout.split())
    return (peak - before) * 1024, None


def budget():
    """The memory budget and its charges, as limits.hpp states them."""
    text = (ROOT / "gtfs" / "include" / "pelmor_gtfs" / "limits.hpp").read_text()
    def value(name):
        m = re.search(rf"{name} = (?:std::uint64_t\{{(\d+)\}} << (\d+)|(\d+));", text)
        return int(m.group(1)) << int(m.group(2)) if m.group(1) else int(m.group(3))

    return (value("kMaxImportBytes"), value("kImportBytesPerStopTime"), value("kImportBytesPerTrip"),
            value("kImportBytesPerRecord"), value("kImportBytesPerRun"), value("kImportBytesPerRunStopTime"))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?", default=str(ROOT / "build" / "release"))
    parser.add_argument("--runs", type=int, default=2_000_000, help="runs of the headway-1 feed")
    parser.add_argument("--rows", type=int, default=4_000_000, help="stop times of the large stop_times.txt")
    args = parser.parse_args()
    binary = pathlib.Path(args.build) / "gtfs_bench"
    if not binary.exists():
        sys.exit(f"{binary} is missing: cmake --build {args.build} --target gtfs_bench")
    limit, per_stop_time, per_trip, per_record, per_run, per_run_stop_time = budget()
    print(f"budget {limit / 2**30:.0f} GiB, charging {per_stop_time} bytes per stop time, {per_trip} per trip and "
          f"{per_record} per other record (stop, route, ...) read, {per_run} per frequency run and "
          f"{per_run_stop_time} per stop time it makes")
    with tempfile.TemporaryDirectory() as tmp:
        cases = (("headway 1 s", headway_feed, args.runs), ("big stop_times", stop_times_feed, args.rows),
                 ("headway 1 s", headway_feed, 50_000_001))  # past 10^8 stop times: beyond the budget
        for label, make, count in cases:
            feed = pathlib.Path(tmp) / f"{label.replace(' ', '_')}.zip"
            stop_times = make(feed, count)
            growth, error = peak_growth(binary, feed)
            size = feed.stat().st_size
            if growth is None:
                print(f"{label:15} {size / 1024:9.1f} KiB zip  {stop_times:>11,} stop times  refused: {error}")
                continue
            if label.startswith("headway"):
                charged = (6 * per_record + per_trip + 2 * per_stop_time + stop_times // 2 * per_run
                           + stop_times * per_run_stop_time)
            else:
                charged = 13 * per_record + stop_times // 10 * per_trip + stop_times * per_stop_time
            print(f"{label:15} {size / 1024:9.1f} KiB zip  {stop_times:>11,} stop times  peak growth "
                  f"{growth / 2**20:8.1f} MiB  = {growth / stop_times:6.1f} bytes per stop time "
                  f"(charged {charged / stop_times:6.1f}: {growth / charged:.2f}x the charge)")


if __name__ == "__main__":
    main()
