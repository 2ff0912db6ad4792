"""Footpaths of a real GTFS zip for the tests and benchmarks that route on it:
the transfers.txt rows between distinct stops, a parent station standing for
each of its platforms (the expansion the C++ benchmarks use too).
"""
import csv
import io
import zipfile


def station_footpaths(feed):
    """(from_stop, to_stop, seconds, 0.0) in transfers.txt order, duplicates
    kept; empty when the feed has no transfers.txt."""
    with zipfile.ZipFile(feed) as zf:
        def rows(name):
            with zf.open(name) as f:
                return list(csv.DictReader(io.TextIOWrapper(f, encoding="utf-8-sig")))

        if "transfers.txt" not in zf.namelist():
            return []
        stops, transfers = rows("stops.txt"), rows("transfers.txt")
    members = {}
    for s in stops:
        if s.get("parent_station"):
            members.setdefault(s["parent_station"], []).append(s["stop_id"])
    known = {s["stop_id"] for s in stops}

    def expand(i):
        return members.get(i) or ([i] if i in known else [])

    out = []
    for t in transfers:
        seconds = int(t["min_transfer_time"]) if t.get("min_transfer_time") else 0
        for a in expand(t["from_stop_id"]):
            for b in expand(t["to_stop_id"]):
                if a != b:
                    out.append((a, b, seconds, 0.0))
    return out
