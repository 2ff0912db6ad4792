"""Trip distances of a real GTFS zip for the tests and benchmarks that cost
journeys on it: per routable trip its stops in calling order, and the
cumulative straight-line metres between them as set_trip_distances rows."""
import csv
import io
import math
import zipfile


def trip_stop_ids(feed, trip_ids):
    """Per trip id of `trip_ids` (in that order) its stop ids by stop_sequence."""
    calls = {}
    with zipfile.ZipFile(feed) as zf, zf.open("stop_times.txt") as f:
        for row in csv.DictReader(io.TextIOWrapper(f, encoding="utf-8-sig")):
            calls.setdefault(row["trip_id"], []).append((int(row["stop_sequence"]), row["stop_id"]))
    return [[s for _, s in sorted(calls[t])] for t in trip_ids]


def crow_fly_distances(feed, net):
    """(trip id, cumulative metres, "crow_fly") per trip of net.trip_ids, the
    stops located by net.stops."""
    position = {s[0]: (s[1], s[2]) for s in net.stops}
    out = []
    for trip_id, stops in zip(net.trip_ids, trip_stop_ids(feed, net.trip_ids)):
        total, metres = 0.0, [0.0]
        for a, b in zip(stops, stops[1:]):
            (la, oa), (lb, ob) = position[a], position[b]
            total += math.hypot((lb - la) * 111_320.0, (ob - oa) * 111_320.0 * math.cos(math.radians(la)))
            metres.append(total)
        out.append((trip_id, metres, "crow_fly"))
    return out
