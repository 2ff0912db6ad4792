"""pelmor accessibility demo on the New York subway with Manhattan's streets
(both from ../shared/data; skipped when absent): the area from which a
Midtown point is reached by 09:00 within 30 minutes (stop reaches -> stop
seeds -> arrive-by walking field) and what it reaches leaving at 08:30
(stop costs -> walking field), written as GeoJSON, and the nearest station
of the 1 line by 09:00 from 1,000 random Midtown points.

    python3 examples/accessibility.py [catchment.geojson]
"""
import importlib.util
import json
import pathlib
import sys
import time
import warnings

import numpy as np

import _pelmor
from least_cost import DATE, FEED, ROOT, STREETS, feed_rows, station_footpaths

POINT = (40.7527, -73.9772)  # Grand Central, Midtown
DEADLINE = 9 * 3600
BUDGET = 1800.0
SPEED_KMPH = 4.5


def clock(seconds):
    return f"{seconds // 3600:02d}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"


def walked_stops(net, point, max_seconds):
    """(stop id, walking seconds) of every stop within `max_seconds` of the point."""
    ids = [s[0] for s in net.stops]
    coords = [(s[1], s[2]) for s in net.stops]
    with_coords = [i for i, c in enumerate(coords) if c[0] is not None and c[1] is not None]
    row = net._walk_matrix([point], [coords[i] for i in with_coords], SPEED_KMPH, max_seconds)[0]
    return [(ids[i], cell[0]) for i, cell in zip(with_coords, row) if cell is not None]


def point_features(lats, lons, seconds, direction):
    inside = seconds <= BUDGET
    return [{"type": "Feature", "geometry": {"type": "Point", "coordinates": [lon, lat]},
             "properties": {"direction": direction, "seconds": round(d, 1)}}
            for lat, lon, d in zip(lats[inside].tolist(), lons[inside].tolist(), seconds[inside].tolist())]


def catchment(net, out_path):
    started = time.perf_counter()
    egress = walked_stops(net, POINT, 600.0)
    reaches = net._arrive_by_reaches(egress, DATE, clock(DEADLINE), 7, [], [], [])
    # key = deadline - departure (the whole journey from the stop), slack =
    # deadline - arrival; a stop whose journey alone takes the budget is no seed
    seeds = [(stop, float(DEADLINE - departure), rides, float(DEADLINE - arrival))
             for stop, departure, rides, arrival in reaches if DEADLINE - departure <= BUDGET]
    cutoff = BUDGET + max((s[3] for s in seeds), default=0.0)
    arriving = point_features(*net._arrive_by_catchment_walk_field(POINT, seeds, SPEED_KMPH / 3.6, cutoff, 200.0),
                              "arrive by 09:00")
    print(f"by 09:00 within 30 minutes of Grand Central: {len(egress)} stops within a 10-minute walk seed "
          f"{len(reaches)} stop reaches, {len(seeds)} within the budget; {len(arriving)} street vertices "
          f"({time.perf_counter() - started:.2f} s)")

    # Leaving at 08:30: the walk to each nearby stop, then the subway from it.
    started = time.perf_counter()
    access = dict(egress)
    times = net.travel_time_matrix(list(access), DATE, clock(DEADLINE - 1800))
    best = np.min(times.astype(np.int64) + np.array(list(access.values()), dtype=np.int64)[:, None], axis=0)
    costs = [(stop, float(t)) for stop, t in enumerate(best.tolist()) if t <= BUDGET]
    leaving = point_features(*net._catchment_walk_field(POINT, costs, SPEED_KMPH / 3.6, BUDGET, 200.0),
                             "leave at 08:30")
    print(f"leaving at 08:30 within 30 minutes: {len(costs)} stops reached, {len(leaving)} street vertices "
          f"({time.perf_counter() - started:.2f} s)")
    pathlib.Path(out_path).write_text(json.dumps({"type": "FeatureCollection", "features": arriving + leaving}))
    print(f"both catchments written to {out_path}")


def nearest_station(net):
    route_of = {row["trip_id"]: row["route_id"] for row in feed_rows("trips.txt")}
    parent = {s["stop_id"]: s.get("parent_station") or s["stop_id"] for s in feed_rows("stops.txt")}
    on_line = sorted({parent[r["stop_id"]] for r in feed_rows("stop_times.txt") if route_of[r["trip_id"]] == "1"})
    where = {s[0]: (s[1], s[2]) for s in net.stops}
    west, south, east, north = net._street_coordinate_bounds
    stations = [s for s in on_line if south <= where[s][0] <= north and west <= where[s][1] <= east]
    rng = np.random.default_rng(9)
    points = list(zip(rng.uniform(south, north, 1000).tolist(), rng.uniform(west, east, 1000).tolist()))
    started = time.perf_counter()
    found = net._arrive_by_nearest_points(points, [where[s] for s in stations], DATE, clock(DEADLINE),
                                          walking_speed_kmph=SPEED_KMPH, max_walking_time=1200.0)
    elapsed = time.perf_counter() - started
    costs = np.array(found["costs"], dtype=np.int64)
    reached = costs < 4294967295
    counts = np.bincount(np.array(found["seeds"])[reached], minlength=len(stations))
    busiest = sorted(zip(counts.tolist(), stations), reverse=True)[:3]
    print(f"nearest of the 1 line's {len(stations)} Midtown stations by 09:00 from 1,000 points ({elapsed:.2f} s): "
          f"{int(reached.sum())} reach one, median {np.median(costs[reached]) / 60:.1f} min, "
          f"{len(found['unsnapped_from'])} points off the streets; most chosen: "
          + ", ".join(f"{s} ({n})" for n, s in busiest))


def main():
    if not FEED.exists() or not STREETS.exists() or importlib.util.find_spec("osmium") is None:
        print(f"accessibility demo skipped: needs {FEED}, {STREETS} and the osmium package")
        return
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        net = _pelmor.TransportNetwork.from_gtfs([str(FEED)])
    net.set_transfers(station_footpaths())
    found = importlib.util.spec_from_file_location("osm_to_street_arrays", ROOT / "scripts" / "osm_to_street_arrays.py")
    converter = importlib.util.module_from_spec(found)
    found.loader.exec_module(converter)
    arrays = converter.convert(str(STREETS))
    args = converter.street_network_arguments(arrays)
    net.set_street_network(*(args[k] for k in ("vertex_count", "edges", "coordinate_offsets", "longitudes",
                                                "latitudes")), converter.stop_links(arrays, net.stops))
    catchment(net, sys.argv[1] if len(sys.argv) > 1 else "catchment.geojson")
    nearest_station(net)


if __name__ == "__main__":
    main()
