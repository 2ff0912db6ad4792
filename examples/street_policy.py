"""pelmor street-policy demo on the New York subway with Manhattan's streets
as its multimodal graph (both from ../shared/data, with the osmium package;
skipped when absent): a walk + bicycle policy from midtown points, reduced
per stop and turned into a cost matrix with the street part attributed and
the bicycle as the direct alternative; park-and-ride drives to two car
parks; and multi-criteria journeys seeded by the (seconds, grams) frontier
of a walk + e-scooter policy.

    python3 examples/street_policy.py
"""
import importlib.util
import math
import pathlib
import warnings

import numpy as np

import _pelmor
from least_cost import crow_fly_distances  # the subway's straight-line trip distances

ROOT = pathlib.Path(__file__).resolve().parents[1]
DATA = ROOT.parent / "shared" / "data"
FEED = DATA / "gtfs" / "mta-subway.zip"
STREETS = DATA / "osm" / "manhattan-midtown.osm.pbf"
DATE, DEPARTURE = "2026-09-15", "08:00:00"
MODES = ["walk", "bicycle", "e_scooter", "car"]
GRAMS_PER_KM = {"walk": math.nan, "bicycle": 0.0, "e_scooter": 35.0}


def main():
    if not FEED.exists() or not STREETS.exists() or importlib.util.find_spec("osmium") is None:
        print(f"street-policy demo skipped: needs {FEED}, {STREETS} and the osmium package")
        return
    found = importlib.util.spec_from_file_location("osm_to_street_arrays", ROOT / "scripts" / "osm_to_street_arrays.py")
    converter = importlib.util.module_from_spec(found)
    found.loader.exec_module(converter)
    arrays = converter.convert(str(STREETS))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        net = _pelmor.TransportNetwork.from_gtfs([str(FEED)])
    net.set_multimodal_streets(MODES, **converter.street_network_arguments(arrays))
    net.set_trip_distances(crow_fly_distances(net))
    factors = [(t, 40.0) for t in net.trip_ids]

    rng = np.random.default_rng(8)
    lat = rng.uniform(arrays["latitudes"].min(), arrays["latitudes"].max(), 12).tolist()
    lon = rng.uniform(arrays["longitudes"].min(), arrays["longitudes"].max(), 12).tolist()
    points = list(zip(lat, lon))
    origins, destinations = points[:6], points[6:]

    # Walk or cycle up to 10 minutes to the subway, walk from it.
    access_modes = [("walk", 600.0, False, None), ("bicycle", 600.0, False, None)]
    egress_modes = [("walk", 600.0, False, None)]

    def rows(point, egress, modes):
        try:
            found = net._reduced_street_rows(point[0], point[1], egress, modes)
        except ValueError:  # off the street graph
            return []
        return [(stop, seconds, vn, vc, walk, GRAMS_PER_KM[mode], tn, tt, rental)
                for stop, seconds, mode, vn, vc, walk, tn, tt, rental, *_ in found]

    access = [rows(p, False, access_modes) for p in origins]
    egress = [rows(p, True, egress_modes) for p in destinations]
    print(f"walk + bicycle access: {sum(map(len, access))} stop choices for 6 points, "
          f"walking egress: {sum(map(len, egress))} for 6 points")
    table = net._cost_matrix_with_access(access, egress, origins, destinations, DATE, DEPARTURE, factors, 300.0, 7,
                                         direct_mode="bicycle")
    cycled = int((table["rides"] == 0).sum())
    print(f"cost matrix 6 x 6 (cycling alone competes up to 5 min): {table['from'].size} cells, {cycled} by "
          f"bicycle alone; street metres {table['street_distance'].sum():.0f}, walked metres "
          f"{table['walk_distance'].sum():.0f}")

    # Park and ride: drive from the first origin to two car parks.
    parks = [destinations[0], destinations[1]]
    drives = net._car_park_drive_seconds(origins[0][0], origins[0][1], parks, None, 1800.0, 200.0, False)
    print("drives to two car parks:", [None if d is None else f"{d[0] / 60:.1f} min, {d[1]:.0f} m" for d in drives])

    # Multi-criteria journeys seeded by a walk + e-scooter frontier.
    scooter = [("walk", 900.0, False, None, math.nan), ("e_scooter", 900.0, True, None, 35.0)]
    try:
        seeds = net._pareto_street_rows(origins[0][0], origins[0][1], False, scooter)
        drains = net._pareto_street_rows(destinations[0][0], destinations[0][1], True, scooter[:1])
    except ValueError as e:
        print("policy journeys skipped:", e)
        return
    grams = lambda g: 0.0 if math.isnan(g) else g  # noqa: E731  walking emits nothing
    journeys = net._mc_route_with_access([(r[0], r[1], grams(r[2]), r[3] != "walk") for r in seeds],
                                         [(r[0], r[1], grams(r[2])) for r in drains], DATE, DEPARTURE, factors, 7,
                                         25.0, geometries=False)
    print(f"{len(seeds)} access points on the (seconds, grams) frontier, {len(journeys)} Pareto journeys:")
    for j in journeys[:5]:
        print(f"  {j['arrival_s'] - j['departure_s']:5d} s, {j['rides']} ride(s)")


if __name__ == "__main__":
    main()
