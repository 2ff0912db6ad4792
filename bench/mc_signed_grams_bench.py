"""What comparing exact grams on the way costs the multi-criteria frontiers.

While some grams may be negative, McRAPTOR and McTBTR compare the labels on
the way by exact grams and bucket only at the destination; with non-negative
factors every comparison is by bucket.  On mta-subway.zip (closed station
footpaths, crow-fly trip distances) the frontier table from a few origins to
every stop, window of --window seconds, bucket 25 g, runs under factor lists
that differ in one trip or one route (the route with the most trips):

- uniform: every trip 40 g per passenger-kilometre (bucket comparisons);
- signed: the same with one trip of that route at -40, a trip whose
  distances are set to zero, so that every journey keeps its grams and
  only the comparisons change (exact on the way): the cost of the mode
  alone;
- zero: that route's trips at 0.0 (bucket comparisons);
- negative: that route's trips at -40.0 (exact comparisons on the way):
  journeys that ride the route back and forth now shed grams, so the
  frontier itself grows, besides the mode.

Prints per engine (McRAPTOR; McTBTR over a set stored per factor list) the
labels created (McRAPTOR's labels_created; McTBTR's boarded segments and
stop labels reached on foot, from the MCRAPTOR-STATS / MCTBTR-STATS lines),
the best wall time and the frontier rows, and the ratios signed / uniform
(the exact mode) and negative / zero (the mode and the grams a negative
route takes away).

    PYTHONPATH=<build>/python python bench/mc_signed_grams_bench.py [--origins 8] [--window 1800]

Prints the load average beside the figures: they mean something only when it
is below 2.  Run by hand, never in CI.
"""
import argparse
import collections
import csv
import io
import os
import random
import re
import sys
import tempfile
import warnings
import zipfile

import _pelmor
from bench_feed import DEFAULT_FEED, ROOT, best_time

sys.path.insert(0, str(ROOT / "tests"))
from feed_distances import crow_fly_distances  # noqa: E402
from feed_footpaths import station_footpaths, transitive_closure  # noqa: E402

DATE, DEPARTURE = "2026-06-02", "08:00:00"


def stats_of(call, prefix):
    """The counters of the statistics lines starting with `prefix` that `call`
    prints on standard error, summed."""
    with tempfile.TemporaryFile() as err:
        saved = os.dup(2)
        os.dup2(err.fileno(), 2)
        try:
            call()
        finally:
            os.dup2(saved, 2)
            os.close(saved)
        err.seek(0)
        text = err.read().decode()
    out = collections.Counter()
    for line in text.splitlines():
        if line.startswith(prefix):
            for key, value in re.findall(r"(\w+)=(\d+)(?=\s|$)", line):
                out[key] += int(value)
    return out


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--origins", type=int, default=8)
    parser.add_argument("--window", type=int, default=1800)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    if not DEFAULT_FEED.exists():
        print(f"{DEFAULT_FEED} is absent; nothing to measure")
        return
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        net = _pelmor.TransportNetwork.from_gtfs([str(DEFAULT_FEED)])
    net.set_transfers(transitive_closure(station_footpaths(DEFAULT_FEED)))
    with zipfile.ZipFile(DEFAULT_FEED) as zf, zf.open("trips.txt") as f:
        rows = list(csv.DictReader(io.TextIOWrapper(f, encoding="utf-8-sig")))
    route_of = {r["trip_id"]: r["route_id"] for r in rows}
    weekday = {r["trip_id"] for r in rows if r["service_id"] == "Weekday"}  # runs on DATE, a Tuesday
    routes = collections.Counter(route_of[t] for t in net.trip_ids)
    route = routes.most_common(1)[0][0]
    chosen = {t for t in net.trip_ids if route_of[t] == route}
    flat = min(chosen & weekday)  # its distances are zero: it takes no grams off anyone
    net.set_trip_distances([(t, [0.0] * len(metres) if t == flat else metres, kind)
                            for t, metres, kind in crow_fly_distances(DEFAULT_FEED, net)])
    lists = {"uniform": [(t, 40.0) for t in net.trip_ids],
             "signed": [(t, -40.0 if t == flat else 40.0) for t in net.trip_ids],
             "zero": [(t, 0.0 if t in chosen else 40.0) for t in net.trip_ids],
             "negative": [(t, -40.0 if t in chosen else 40.0) for t in net.trip_ids]}
    rng = random.Random(3)
    stops = [s[0] for s in net.stops]
    origins = rng.sample(stops, args.origins)
    print(f"{DEFAULT_FEED.name}: {args.origins} origins x {len(stops)} stops, {DEPARTURE} + {args.window} s on {DATE}, "
          f"bucket 25 g; route {route} ({len(chosen)} of {len(net.trip_ids)} trips), trip {flat} varied; "
          f"load {os.getloadavg()[0]:.2f}")
    figures = {}
    for name, factors in lists.items():
        net.compute_mctbtr_transfers(DATE, factors)
        for router, prefix in (("raptor", "MCRAPTOR-STATS"), ("tbtr", "MCTBTR-STATS")):
            def run():
                return net.mc_frontier_table(origins, stops, DATE, DEPARTURE, factors, args.window, bucket=25.0,
                                             router=router)
            seconds, table = best_time(run, args.runs)
            os.environ["PELMOR_MCRAPTOR_PROF" if router == "raptor" else "PELMOR_MCTBTR_PROF"] = "1"
            try:
                counts = stats_of(run, prefix)
            finally:
                os.environ.pop("PELMOR_MCRAPTOR_PROF", None)
                os.environ.pop("PELMOR_MCTBTR_PROF", None)
            labels = (counts["labels_created"] if router == "raptor"
                      else counts["segments_enqueued"] + counts["closure_target_admissions"])
            figures[name, router] = (labels, seconds, len(table["arrival_s"]))
            print(f"  {name:8} {router:6} labels {labels:12d}  {seconds * 1000:9.1f} ms  "
                  f"rows {len(table['arrival_s'])}")
    for router in ("raptor", "tbtr"):
        for top, base in (("signed", "uniform"), ("negative", "zero")):
            t, b = figures[top, router], figures[base, router]
            print(f"  {router:6} {top} / {base}: labels {t[0] / b[0]:.3f}, time {t[1] / b[1]:.3f}, "
                  f"rows {t[2] / b[2]:.3f}")
    if os.getloadavg()[0] >= 2:
        print(f"  load {os.getloadavg()[0]:.2f} >= 2: these figures are not comparable")


if __name__ == "__main__":
    main()
