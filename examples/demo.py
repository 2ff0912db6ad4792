"""pelmor demo: build a network from the bundled Fortaleza feed, add footpaths,
compute a travel-time matrix on all cores and show one journey; then, with the
osmium package, build a street network from the bundled São Paulo extract and
show small walking and cycling matrices and a decay-weighted walking
accessibility sum; install those streets on the bundled São Paulo feed for a
point matrix and one door-to-door journey with its walking legs, and save and
load that network."""
import logging
import heapq
import math
import os
import pathlib
import sys
import struct
import time
import importlib.util
import warnings

ROOT = pathlib.Path(__file__).resolve().parents[1]
try:
    import _pelmor
except ImportError:
    # scripts/setup.sh installs into the checkout's virtual environment when
    # the system Python takes no packages: run there.
    venv = ROOT / ".venv"
    if (venv / "bin" / "python").exists() and pathlib.Path(sys.prefix).resolve() != venv.resolve():
        os.execv(venv / "bin" / "python", [str(venv / "bin" / "python"), *sys.argv])
    raise

import numpy as np

FEED = ROOT / "data" / "fortaleza.zip"
STREETS = ROOT / "data" / "sao-paulo.osm.pbf"
STREET_FEED = ROOT / "data" / "sao-paulo.zip"
STREET_DATE = "2019-05-13"  # a Monday within the São Paulo feed's calendar
DATE, DEPARTURE = "2019-07-01", "08:00:00"  # a Monday
UNREACHED = 4294967295

logging.basicConfig(stream=sys.stdout, level=logging.INFO, format="%(name)s %(levelname)s %(message)s")

NOTICEABLE_S = 1.0  # progress of a query shows once it has run this long
progress_marks = {}  # label: (time of the query's first mark, last mark)


def dispatch(record):
    target, level, message, _phase, _elapsed, progress = record
    if progress is not None:
        label, done, _total = progress
        since, last = progress_marks.get(label, (0.0, done))
        if done <= last:  # the first mark of a new query
            since = time.monotonic()
        progress_marks[label] = (since, done)
        if time.monotonic() - since < NOTICEABLE_S:
            return
    logging.getLogger(target).log(level, message)


def footpaths(stops, radius=200.0, speed=1.2):
    """Walks between stops that chain within `radius` metres, straight-line at
    `speed` m/s.  Every pair of such a cluster gets an edge, so the set is
    transitively closed (routing relaxes one footpath between rides)."""
    def meters(a, b):
        dx = (b[2] - a[2]) * 111_195.0 * math.cos(math.radians(a[1]))
        return math.hypot(dx, (b[1] - a[1]) * 111_195.0)

    cluster = list(range(len(stops)))
    for i in range(len(stops)):
        for j in range(i + 1, len(stops)):
            if meters(stops[i], stops[j]) < radius and cluster[i] != cluster[j]:
                old = cluster[j]
                cluster = [cluster[i] if c == old else c for c in cluster]
    return [(a[0], b[0], math.ceil(meters(a, b) / speed), meters(a, b))
            for i, a in enumerate(stops) for j, b in enumerate(stops) if i != j and cluster[i] == cluster[j]]


def closed(walks):
    """The shortest walk between every two stops the walks join, so that the
    set is transitively closed (routing takes one footpath between rides)."""
    out = {}
    for a, b, seconds, meters in walks:
        out.setdefault(a, []).append((b, seconds, meters))
    result = []
    for origin in out:
        best, heap = {origin: (0, 0.0)}, [(0, 0.0, origin)]
        while heap:
            seconds, meters, stop = heapq.heappop(heap)
            if best[stop] < (seconds, meters):
                continue
            if stop != origin:
                result.append((origin, stop, seconds, meters))
            for nxt, s, m in out.get(stop, ()):
                if (seconds + s, meters + m) < best.get(nxt, (math.inf, 0.0)):
                    best[nxt] = (seconds + s, meters + m)
                    heapq.heappush(heap, (seconds + s, meters + m, nxt))
    return result


def main():
    _pelmor.install_log_dispatch(dispatch)
    _pelmor.set_log_level(logging.INFO)
    print(f"_pelmor {_pelmor.__version__}, feed {FEED.name}")

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        net = _pelmor.TransportNetwork.from_gtfs([str(FEED)])
    print(f"{net.stop_count} stops, {net.pattern_count} patterns, {net.trip_count} trips, "
          f"{net.transfer_count} transfers, {len(caught)} feed warnings (logged above)")

    if net.transfer_count == 0:
        stops = [s for s in net.stops if s[1] is not None and s[2] is not None]
        net.set_transfers(footpaths(stops))
        print(f"installed {net.transfer_count} footpaths between stops chained within 200 m")

    ids = [s[0] for s in net.stops]
    origins = ids[::4]
    matrix = net.travel_time_matrix(origins, DATE, DEPARTURE)
    reached = matrix != UNREACHED
    median = np.median(matrix[reached])
    print(f"matrix {matrix.shape} {matrix.dtype}: {reached.mean():.0%} of pairs reachable, "
          f"median {median / 60:.0f} min, max {matrix[reached].max() / 60:.0f} min")

    # the journey of the reachable cell whose travel time is closest to the median
    distance = np.where(reached, np.abs(matrix.astype(np.int64) - median), np.inf)
    row, col = np.unravel_index(np.argmin(distance), matrix.shape)
    journeys = net.route_between_stops(origins[row], ids[col], DATE, DEPARTURE, geometries=False)
    journey = min(journeys, key=lambda j: j["arrival_s"])
    rides = journey["rides"]
    print(f"journey {origins[row]} -> {ids[col]} at about the median: {rides} ride{'s' * (rides != 1)}, "
          f"arriving {matrix[row, col] / 60:.0f} min after {DEPARTURE[:5]}")
    for leg in journey["legs"]:
        if leg["type"] in ("transit", "transfer"):
            what = f"route {leg['route_short_name']}" if leg["type"] == "transit" else "walk"
            start = leg.get("board_stop", leg.get("from_stop"))
            end = leg.get("alight_stop", leg.get("to_stop"))
            t0, t1 = leg["departure_s"], leg["arrival_s"]
            print(f"  {t0 // 3600:02d}:{t0 % 3600 // 60:02d}-{t1 // 3600:02d}:{t1 % 3600 // 60:02d} "
                  f"{what}: {start} -> {end}")

    streets_demo()


def streets_demo():
    """Walking and cycling times between a few points of the São Paulo extract."""
    if importlib.util.find_spec("osmium") is None:
        print("street demo skipped: needs the osmium package (scripts/setup.sh installs it)")
        return
    found = importlib.util.spec_from_file_location("osm_to_street_arrays", ROOT / "scripts" / "osm_to_street_arrays.py")
    converter = importlib.util.module_from_spec(found)
    found.loader.exec_module(converter)
    arrays = converter.convert(str(STREETS))
    streets = _pelmor.StreetNetwork(**converter.street_network_arguments(arrays))
    print(f"street network {STREETS.name}: {streets.vertex_count} vertices, {streets.edge_count} edges")
    # Five street points within about 2 km of the extract's centre.
    west, south, east, north = streets._coordinate_bounds
    centre = ((south + north) / 2, (west + east) / 2)
    near = [(lat, lon) for lon, lat in streets._coordinates
            if abs(lat - centre[0]) < 0.012 and abs(lon - centre[1]) < 0.012]
    rng = np.random.default_rng(3)
    points = [near[i] for i in rng.choice(len(near), 5, replace=False)]
    for mode in ("walk", "bicycle"):
        result = streets.travel_time_matrix(points, points, mode, 7200.0, 300.0)
        minutes = np.where(result["matrix"] == UNREACHED, -1, np.ceil(result["matrix"] / 60)).astype(int)
        print(f"{mode} minutes between 5 points (-1: not within two hours):")
        for row in minutes:
            print("  " + " ".join(f"{m:4d}" for m in row))
    accessibility_demo(streets, points, [near[i] for i in rng.choice(len(near), 300, replace=False)])
    door_to_door_demo(converter, arrays, points)


def accessibility_demo(streets, origins, destinations):
    """Walking access from the five points to opportunities at street points,
    weighed by an exponential decay of the travel time."""
    jobs = [float(n) for n in np.random.default_rng(5).integers(1, 50, len(destinations))]
    budgets, half_life = [900.0, 1800.0], 600.0
    sums = streets._accessibility_to_points(origins, destinations, jobs, 1, budgets, "exponential", half_life,
                                            "walk", 1800.0, 300.0)["values"]
    # The same sums from the walking matrix through the aggregation function.
    walk = streets.travel_time_matrix(origins, destinations, "walk", 1800.0, 300.0)["matrix"]
    same = np.array_equal(sums, _pelmor.aggregate_opportunity_sums(walk, jobs, 1, budgets, "exponential", half_life))
    print(f"walking access to {sum(jobs):.0f} jobs at {len(destinations)} street points "
          f"(exponential decay, half-life {half_life / 60:.0f} min), within 15 / 30 min:")
    for row in sums:
        print(f"  {row[0]:7.1f} {row[1]:7.1f}")
    print(f"equal to aggregate_opportunity_sums over the walking matrix: {same}")


def clock(seconds):
    return f"{seconds // 3600:02d}:{seconds % 3600 // 60:02d}"


def door_to_door_demo(converter, arrays, points):
    """The São Paulo streets as the walking graph of the São Paulo feed: a
    door-to-door matrix between the five points and the journey among them
    that transit shortens most, with the street path of each walking leg."""
    net = _pelmor.TransportNetwork.from_gtfs([str(STREET_FEED)])
    args = converter.street_network_arguments(arrays)
    street = [args[k] for k in ("vertex_count", "edges", "coordinate_offsets", "longitudes", "latitudes")]
    links = converter.stop_links(arrays, net.stops)
    net.set_street_network(*street, links)
    # Footpaths: every street walk of up to 5 minutes between linked stops, closed.
    ids = [s[0] for s in net.stops]
    position = {stop: k for k, stop in enumerate(ids)}
    walks = _pelmor.street_footpaths(*street, [(position[s], e, f, c) for s, e, f, c in links], 1.2, 300.0)
    net.set_transfers(closed((ids[a], ids[b], int(t), float(m)) for a, b, t, m in zip(*(w.tolist() for w in walks))))
    print(f"{STREET_FEED.name} with these streets: {len(links)} of {net.stop_count} stops linked, "
          f"{net.transfer_count} footpaths (street walks of up to 5 min, closed)")

    matrix = net.travel_time_matrix_from_points(points, points, STREET_DATE, DEPARTURE)["matrix"]
    walking = net._walk_matrix(points, points)
    print(f"door-to-door minutes between the 5 points at {DEPARTURE[:5]} (walking alone in brackets):")
    for row, walk_row in zip(matrix, walking):
        cells = ("  -" if m == UNREACHED else f"{math.ceil(m / 60):3d}" for m in row)
        alone = (" -" if w is None else f"{math.ceil(w[0] / 60):2d}" for w in walk_row)
        print("  " + " ".join(f"{c} ({a})" for c, a in zip(cells, alone)))

    artifact_demo(net, points, matrix)

    saved, i, j = max((walking[i][j][0] - matrix[i, j], i, j) for i in range(len(points)) for j in range(len(points))
                      if walking[i][j] is not None and matrix[i, j] != UNREACHED)
    journeys = net.route_between_coordinates(points[i], points[j], STREET_DATE, DEPARTURE)
    journey = min(journeys, key=lambda k: (k["arrival_s"], k["rides"]))
    print(f"point {i} -> point {j}: {journey['rides']} ride(s), {clock(journey['departure_s'])}-"
          f"{clock(journey['arrival_s'])}, {saved // 60} min sooner than walking")
    for leg in journey["legs"]:
        when = f"{clock(leg['departure_s'])}-{clock(leg['arrival_s'])}"
        if leg["type"] == "transit":
            print(f"  {when} ride {leg['route_id']}: {leg['board_stop']} -> {leg['alight_stop']}")
            continue
        ends = f"{leg.get('from_stop', 'origin')} -> {leg.get('to_stop', 'destination')}"
        if leg["geometry"] is None:
            print(f"  {when} {leg['type']} {ends}: no street path")
            continue
        (count,) = struct.unpack_from("<I", leg["geometry"], 5)  # WKB LineString: order, type, point count
        print(f"  {when} {leg['type']} {ends}: {leg['street_meters']:.0f} m on the streets, "
              f"{count} points, {len(leg['street_edges'])} street edges")


def artifact_demo(net, points, matrix):
    """Save the network with its streets once and load it memory-mapped, as
    each process of a batch job would: the same matrix, far sooner."""
    import tempfile

    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "sao-paulo.pelmor")
        start = time.perf_counter()
        net.save(path)
        saved_s = time.perf_counter() - start
        start = time.perf_counter()
        loaded = _pelmor.TransportNetwork.load(path, mmap="auto")
        loaded_s = time.perf_counter() - start
        again = loaded.travel_time_matrix_from_points(points, points, STREET_DATE, DEPARTURE)["matrix"]
        print(f"saved the network with its streets to {os.path.getsize(path) / 1e6:.1f} MB in {saved_s:.1f} s; "
              f"loaded it {'memory-mapped' if loaded.mapped else 'owned'} in {loaded_s:.2f} s: "
              f"the same matrix: {np.array_equal(again, matrix)}")


if __name__ == "__main__":
    main()
