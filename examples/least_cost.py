"""pelmor least-cost demo on the New York subway with Manhattan's streets
(both from ../shared/data; skipped when absent): emission factors by route
and a flat fare, the cleanest and the cheapest journeys of a departure
window between stations, the cleanest arriving by 09:00, and a point matrix
between midtown points where walking takes the short cells.

    python3 examples/least_cost.py
"""
import csv
import importlib.util
import io
import math
import pathlib
import sys
import warnings
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
DATA = ROOT.parent / "shared" / "data"
FEED = DATA / "gtfs" / "mta-subway.zip"
STREETS = DATA / "osm" / "manhattan-midtown.osm.pbf"
DATE = "2026-09-15"

import _pelmor  # noqa: E402
import numpy as np  # noqa: E402


def feed_rows(name):
    with zipfile.ZipFile(FEED) as z, z.open(name) as f:
        return list(csv.DictReader(io.TextIOWrapper(f, "utf-8-sig")))


def station_footpaths():
    """transfers.txt between stations, each station standing for all of its
    platforms: every platform pair of two joined stations, so the set is
    closed under chaining within a station."""
    members = {}
    for s in feed_rows("stops.txt"):
        if s.get("parent_station"):
            members.setdefault(s["parent_station"], []).append(s["stop_id"])
    out = []
    for t in feed_rows("transfers.txt"):
        seconds = int(t["min_transfer_time"] or 0)
        for a in members.get(t["from_stop_id"], [t["from_stop_id"]]):
            for b in members.get(t["to_stop_id"], [t["to_stop_id"]]):
                if a != b:
                    out.append((a, b, seconds, 0.0))
    return out


def crow_fly_distances(net):
    """Per trip the cumulative straight-line metres between its stops."""
    calls = {}
    for row in feed_rows("stop_times.txt"):
        calls.setdefault(row["trip_id"], []).append((int(row["stop_sequence"]), row["stop_id"]))
    where = {s[0]: (s[1], s[2]) for s in net.stops}
    rows = []
    for trip in net.trip_ids:
        stops = [s for _, s in sorted(calls[trip])]
        metres = [0.0]
        for a, b in zip(stops, stops[1:]):
            (la, oa), (lb, ob) = where[a], where[b]
            metres.append(metres[-1] + math.hypot((lb - la) * 111_320.0,
                                                  (ob - oa) * 111_320.0 * math.cos(math.radians(la))))
        rows.append((trip, metres, "crow_fly"))
    return rows


def route_factors(net):
    """Grams CO2e per passenger-kilometre by route: the lettered lines run
    older, dirtier cars in this made-up example."""
    route_of = {row["trip_id"]: row["route_id"] for row in feed_rows("trips.txt")}
    return [(t, 55.0 if route_of[t][0].isalpha() else 30.0) for t in net.trip_ids]


def show(title, table, names):
    print(title)
    for k in range(min(6, table["from"].size)):
        print(f"  {names[k][0]:>6} -> {names[k][1]:<6} {table['travel_time_s'][k] / 60:5.1f} min, "
              f"{table['rides'][k]} ride(s), {table['emissions'][k]:6.1f} g, fare {table['fare'][k]:.2f}")


def main():
    if not FEED.exists():
        print(f"least-cost demo skipped: needs {FEED}")
        return
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        net = _pelmor.TransportNetwork.from_gtfs([str(FEED)])
    net.set_transfers(station_footpaths())
    net.set_trip_distances(crow_fly_distances(net))
    factors = route_factors(net)
    # A flat fare: 2.90 a ride, free transfers within two hours.
    routes = len(net.routes)
    flat = {"route_type": [0] * routes, "route_fare": [2.90] * routes, "unlimited_transfers": [True],
            "allow_same_route": [True], "pair_fare": [0.0], "max_discounted_transfers": 255,
            "transfer_allowance": 7200.0, "fare_cap": 2.90}
    origins, destinations = ["127N", "R17N", "631N"], ["A27S", "D17S", "L03S", "Q01N"]
    names = lambda t: [(origins[f], net.stops[s][0]) for f, s in zip(t["from"], t["to"])]  # noqa: E731

    cleanest = net.least_cost_matrix(origins, DATE, "08:00:00", 1800, factors, fares=flat, to_stops=destinations)
    show("cleanest journey leaving 08:00-08:30 (fastest journeys as candidates):", cleanest, names(cleanest))
    pareto = net.least_cost_matrix(origins, DATE, "08:00:00", 1800, factors, fares=flat, to_stops=destinations,
                                   candidates="pareto")
    show("the same among every Pareto journey (cleaner but slower ones too):", pareto, names(pareto))
    cheapest = net.least_cost_matrix(origins, DATE, "08:00:00", 1800, factors, objective="fare", fares=flat,
                                     to_stops=destinations, budget=2700)
    show("cheapest within 45 minutes:", cheapest, names(cheapest))
    by_nine = net._arrive_by_least_cost_matrix(origins, DATE, "08:30:00", 1800, factors, fares=flat,
                                               to_stops=destinations)
    show("cleanest arriving by a mark from 08:30 to 09:00:", by_nine, names(by_nine))

    if not STREETS.exists() or importlib.util.find_spec("osmium") is None:
        print(f"point demo skipped: needs {STREETS} and the osmium package")
        return
    found = importlib.util.spec_from_file_location("osm_to_street_arrays", ROOT / "scripts" / "osm_to_street_arrays.py")
    converter = importlib.util.module_from_spec(found)
    found.loader.exec_module(converter)
    arrays = converter.convert(str(STREETS))
    args = converter.street_network_arguments(arrays)
    net.set_street_network(*(args[k] for k in ("vertex_count", "edges", "coordinate_offsets", "longitudes",
                                                "latitudes")), converter.stop_links(arrays, net.stops))
    west, south, east, north = net._street_coordinate_bounds
    rng = np.random.default_rng(4)
    points = list(zip(rng.uniform(south, north, 40).tolist(), rng.uniform(west, east, 40).tolist()))
    cells = net.least_cost_matrix_from_points(points, points, DATE, "08:00:00", 1800, factors, budget=2400,
                                              max_walking_time=1200.0)
    walking = int((cells["rides"] == 0).sum())
    riding = cells["rides"] > 0
    print(f"40 x 40 midtown points, 08:00-08:30, within 40 minutes: {cells['from'].size} cells answered, "
          f"{walking} on foot (walking costs nothing and wins every cell it reaches in time), "
          f"{int(riding.sum())} by subway at {cells['emissions'][riding].mean():.1f} g on average")


if __name__ == "__main__":
    main()
