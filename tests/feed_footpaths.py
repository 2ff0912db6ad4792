"""Footpaths of a real GTFS zip for the tests and benchmarks that route on it:
the transfers.txt rows between distinct stops, a parent station standing for
each of its platforms (the expansion the C++ benchmarks use too), and the
transitive closure of a footpath list.
"""
import csv
import io
import math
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


def transitive_closure(edges):
    """The fastest walk (fewest seconds, then metres) between every two stops
    that footpaths chain together: Floyd-Warshall within each connected group
    of stops.  Searches relax one footpath between rides, so on this closed
    set they find every chained walk."""
    best = {}
    for a, b, seconds, metres in edges:
        if a != b:
            best[(a, b)] = min(best.get((a, b), (math.inf, math.inf)), (seconds, metres))
    neighbours = {}
    for a, b in best:
        neighbours.setdefault(a, set()).add(b)
        neighbours.setdefault(b, set()).add(a)
    seen, out = set(), []
    for start in neighbours:
        if start in seen:
            continue
        group, todo = [], [start]
        seen.add(start)
        while todo:
            x = todo.pop()
            group.append(x)
            for y in neighbours[x] - seen:
                seen.add(y)
                todo.append(y)
        d = {(a, b): best.get((a, b), (math.inf, math.inf)) for a in group for b in group}
        for k in group:
            for a in group:
                ak = d[(a, k)]
                if ak[0] == math.inf:
                    continue
                for b in group:
                    kb = d[(k, b)]
                    if (ak[0] + kb[0], ak[1] + kb[1]) < d[(a, b)]:
                        d[(a, b)] = (ak[0] + kb[0], ak[1] + kb[1])
        out += [(a, b, s, m) for (a, b), (s, m) in d.items() if a != b and s != math.inf]
    return sorted(out)
