"""Small street graphs for the street tests: a grid whose edge lengths equal
their polyline lengths, its constructor arguments, a textbook Dijkstra over
its walking arcs in whole milliseconds, runners for the log records and the
borrow of a running query, a WKB LineString reader, and a transit feed on the
grid with its walking-graph arguments and query points, the continuity check
of a journey's legs, real extracts
converted with their stops linked, and the subway on the Manhattan midtown
walking graph."""
import ast
import heapq
import importlib.util
import math
import pathlib
import struct
import textwrap
import threading

import numpy as np
import pytest

from conftest import data_path
from test_module import run_isolated

WALK, BICYCLE, SCOOTER, CAR, WHEELCHAIR = 1, 2, 4, 8, 16
ALL_MODES = WALK | BICYCLE | SCOOTER | CAR | WHEELCHAIR
UNREACHABLE = 4294967295

LAT0, LON0 = -23.55, -46.64
STEP = 4000  # grid spacing in units of 1e-7 degree (about 44 m by 41 m)


def meters_per_degree(lat):
    phi = math.radians(lat)
    lon = 111412.84 * math.cos(phi) - 93.5 * math.cos(3 * phi) + 0.118 * math.cos(5 * phi)
    lat_m = 111132.954 - 559.822 * math.cos(2 * phi) + 1.175 * math.cos(4 * phi)
    return lon, lat_m


def polyline_meters(points):
    """Metres of a (longitude, latitude) line, each segment scaled at its mid latitude."""
    total = 0.0
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        mx, my = meters_per_degree((y0 + y1) / 2)
        total += math.hypot((x1 - x0) * mx, (y1 - y0) * my)
    return total


def parse_wkb(data):
    """(longitude, latitude) points of a little-endian WKB LineString."""
    order, kind, n = struct.unpack_from("<BII", data)
    assert (order, kind) == (1, 2) and len(data) == 9 + 16 * n
    return [struct.unpack_from("<dd", data, 9 + 16 * i) for i in range(n)]


def fixed(units):
    """A degree value the graph stores exactly (a whole number of 1e-7 degree)."""
    return units / 1e7


class Grid:
    """An n x n grid of vertices numbered row by row; every edge is a
    straight two-point polyline whose length is its polyline length.  Edges in
    `one_way` may be walked only from their first to their second vertex."""

    def __init__(self, n=4, one_way=(), car=False):
        self.n = n
        base_lat, base_lon = round(LAT0 * 1e7), round(LON0 * 1e7)
        self.points = [(fixed(base_lat + r * STEP), fixed(base_lon + c * STEP)) for r in range(n) for c in range(n)]
        self.edges = []
        for r in range(n):
            for c in range(n):
                v = r * n + c
                if c + 1 < n:
                    self.edges.append((v, v + 1))
                if r + 1 < n:
                    self.edges.append((v, v + n))
        self.one_way = set(one_way)
        self.car = car

    def polyline(self, e):
        a, b = self.edges[e]
        return [(self.points[a][1], self.points[a][0]), (self.points[b][1], self.points[b][0])]

    def length(self, e):
        return polyline_meters(self.polyline(e))

    def arguments(self, **changes):
        m = len(self.edges)
        lons, lats, offsets = [], [], [0]
        for e in range(m):
            for lon, lat in self.polyline(e):
                lons.append(lon)
                lats.append(lat)
            offsets.append(len(lons))
        forward = [ALL_MODES] * m
        reverse = [ALL_MODES & ~WALK if e in self.one_way else ALL_MODES for e in range(m)]
        args = dict(
            vertex_count=self.n * self.n,
            edges=[(a, b, self.length(e)) for e, (a, b) in enumerate(self.edges)],
            coordinate_offsets=offsets,
            longitudes=lons,
            latitudes=lats,
            edge_highway=[9] * m,
            edge_surface=[0] * m,
            edge_smoothness=[0] * m,
            edge_flags=[0] * m,
            access_forward=forward,
            access_reverse=reverse,
            facility_forward=[0] * m,
            facility_reverse=[0] * m,
        )
        if self.car:
            args["car_attributes"] = ([30.0] * m, [30.0] * m, [0] * m, [0] * m)
        args.update(changes)
        return args

    def walking_millis(self, source):
        """Whole milliseconds of a 1 m/s walk from vertex `source` to every vertex."""
        arcs = [[] for _ in self.points]
        for e, (a, b) in enumerate(self.edges):
            ms = math.ceil(self.length(e) * 1000.0)
            arcs[a].append((b, ms))
            if e not in self.one_way:
                arcs[b].append((a, ms))
        dist = {source: 0}
        heap = [(0, source)]
        while heap:
            d, v = heapq.heappop(heap)
            if d > dist[v]:
                continue
            for w, ms in arcs[v]:
                if d + ms < dist.get(w, math.inf):
                    dist[w] = d + ms
                    heapq.heappush(heap, (d + ms, w))
        return dist


def whole_seconds(ms):
    return math.ceil(ms / 1000 - 1e-6)


def reference_seconds(grid, source, target, max_seconds):
    ms = grid.walking_millis(source).get(target)
    if ms is None or ms > math.floor(max_seconds * 1000):
        return None
    return whole_seconds(ms)


def grid_run_records(code, level):
    """Runs `code` in a fresh interpreter (the log bridge is process-wide) with
    `g` a Grid(3), `net` its StreetNetwork and every record from `level` on
    appended to `records`; returns the last line it prints, evaluated."""
    prelude = f"""
import sys
sys.path.insert(0, {str(pathlib.Path(__file__).parent)!r})
import _pelmor
from street_fixtures import Grid
g = Grid(3)
net = _pelmor.StreetNetwork(**g.arguments())
records = []
_pelmor.install_log_dispatch(records.append)
_pelmor.set_log_level({level})
"""
    out = run_isolated(prelude + textwrap.dedent(code))
    return ast.literal_eval(out.strip().splitlines()[-1])


def borrow_refusals_while(net, call):
    """The RuntimeError texts met by reading `net` while `call` runs on another thread."""
    refusals = []
    done = threading.Event()

    def run():
        try:
            call()
        finally:
            done.set()

    thread = threading.Thread(target=run)
    thread.start()
    while not done.is_set():
        try:
            net.vertex_count
        except RuntimeError as e:
            refusals.append(str(e))
    thread.join()
    return refusals


# ---- a transit feed on the grid ----------------------------------------------------
# For the TransportNetwork street tests: a 4 x 4 grid, four stops on its
# vertices riding one trip S1 -> S5 at 08:00 .. 08:04, the walking-graph
# arguments linking those stops, and query points on and off the grid.

GRID = Grid(4)
# Stop -> grid vertex it stands on; S5 has no coordinate.
STOP_VERTICES = {"S1": 0, "S2": 5, "S3": 10, "S4": 15}
DATE = "2024-03-04"
FAR = (GRID.points[0][0] + 0.02, GRID.points[0][1])  # about 2.2 km north of the grid


def grid_feed(stop_vertices, trips):
    """A feed whose stops stand on grid vertices (`stop_vertices`: stop id ->
    vertex), with S5 besides that has no coordinate, and `trips` (trip id,
    [(stop id, "HH:MM:SS"), ...]) on one route every day of 2024."""
    rows = "".join(f"{s},{GRID.points[v][0]!r},{GRID.points[v][1]!r}\n" for s, v in stop_vertices.items())
    return {
        "agency.txt": "agency_id,agency_name,agency_url,agency_timezone\nA,A,http://a,UTC\n",
        "stops.txt": "stop_id,stop_lat,stop_lon\n" + rows + "S5,,\n",
        "routes.txt": "route_id,agency_id,route_type\nR,A,3\n",
        "trips.txt": "route_id,service_id,trip_id\n" + "".join(f"R,WK,{t}\n" for t, _ in trips),
        "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
        + "".join(f"{t},{c},{c},{s},{i + 1}\n" for t, stops in trips for i, (s, c) in enumerate(stops)),
        "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
        "WK,1,1,1,1,1,1,1,20240101,20241231\n",
    }


def stations_feed(grid, stop_vertices, trips):
    """A feed whose stops stand on `grid` vertices (`stop_vertices`: stop id ->
    vertex), with N besides that has no coordinate and U about 2.2 km north of
    vertex 0, and `trips` (route id, trip id, [(stop id, "HH:MM:SS"), ...])
    every day of 2024."""
    far = (grid.points[0][0] + 0.02, grid.points[0][1])
    rows = "".join(f"{s},{grid.points[v][0]!r},{grid.points[v][1]!r}\n" for s, v in stop_vertices.items())
    return {
        "agency.txt": "agency_id,agency_name,agency_url,agency_timezone\nA,A,http://a,UTC\n",
        "stops.txt": "stop_id,stop_lat,stop_lon\n" + rows + f"N,,\nU,{far[0]!r},{far[1]!r}\n",
        "routes.txt": "route_id,agency_id,route_type\n" + "".join(f"{r},A,3\n" for r in dict.fromkeys(r for r, _, _ in trips)),
        "trips.txt": "route_id,service_id,trip_id\n" + "".join(f"{r},WK,{t}\n" for r, t, _ in trips),
        "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
        + "".join(f"{t},{h},{h},{s},{i + 1}\n" for _, t, calls in trips for i, (s, h) in enumerate(calls)),
        "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
        "WK,1,1,1,1,1,1,1,20240101,20241231\n",
    }


def feed():
    """Trip T rides S1 .. S5 one minute apart from 08:00."""
    return grid_feed(STOP_VERTICES, [("T", [(f"S{i + 1}", f"08:0{i}:00") for i in range(5)])])


def vertex_link(stop, vertex, grid=GRID):
    """A link of `stop` at `vertex`: the first edge of `grid` touching it, at the matching end."""
    for e, (a, b) in enumerate(grid.edges):
        if vertex in (a, b):
            return (stop, e, 0.0 if a == vertex else 1.0, 0.0)
    raise AssertionError(vertex)


LINKS = [vertex_link(s, v) for s, v in STOP_VERTICES.items()]


def walking_arguments(links=LINKS, **changes):
    a = GRID.arguments()
    args = {k: a[k] for k in ("vertex_count", "edges", "coordinate_offsets", "longitudes", "latitudes")}
    args["stop_links"] = links
    args.update(changes)
    return args


def clock(seconds):
    return f"{seconds // 3600:02d}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"


def check_legs(journey):
    """Legs run in time order from the journey's departure to its arrival."""
    legs = journey["legs"]
    assert legs[0]["departure_s"] == journey["departure_s"]
    assert legs[-1]["arrival_s"] == journey["arrival_s"]
    for before, after in zip(legs, legs[1:]):
        assert before["arrival_s"] <= after["departure_s"]
    assert journey["rides"] == sum(leg["type"] == "transit" for leg in legs)
    for leg in legs:
        assert leg["departure_s"] <= leg["arrival_s"]
    stops = [leg.get("to_stop") or leg.get("alight_stop") for leg in legs[:-1]]
    starts = [leg.get("from_stop") or leg.get("board_stop") for leg in legs[1:]]
    assert stops == starts


def midpoint(a, b):
    return ((a[0] + b[0]) / 2, (a[1] + b[1]) / 2)


POINTS = [GRID.points[v] for v in range(16)] + [midpoint(GRID.points[1], GRID.points[2]), FAR]


def converted_extract(name):
    """The project's OSM converter and the arrays it makes of the extract
    `name` (bundled or shared); skips without osmium or the file."""
    pytest.importorskip("osmium")
    path = data_path(name)
    script = pathlib.Path(__file__).resolve().parents[1] / "scripts" / "osm_to_street_arrays.py"
    found = importlib.util.spec_from_file_location("osm_to_street_arrays", script)
    converter = importlib.util.module_from_spec(found)
    found.loader.exec_module(converter)
    return converter, converter.convert(str(path))


def nearest_vertex_links(converter, arrays, stops, latitude):
    """set_street_network links of every stop inside the extract's bounds at
    its nearest street vertex (the first coordinate of an edge leaving it),
    the connector being the distance to it (metres scaled at `latitude`)."""
    offsets = arrays["coordinate_offsets"][:-1]
    first_lon, first_lat = arrays["longitudes"][offsets], arrays["latitudes"][offsets]
    west, east = arrays["longitudes"].min(), arrays["longitudes"].max()
    south, north = arrays["latitudes"].min(), arrays["latitudes"].max()
    mx, my = converter.meters_per_degree_lon(latitude), converter.meters_per_degree_lat(latitude)
    links = []
    for stop_id, lat, lon in stops:
        if lat is None or not (south < lat < north and west < lon < east):
            continue
        d = np.hypot((first_lon - lon) * mx, (first_lat - lat) * my)
        e = int(d.argmin())
        links.append((stop_id, e, 0.0, float(d[e])))
    return links


@pytest.fixture(scope="module")
def manhattan(real_feed):
    """The subway on the midtown walking graph, each stop inside it linked at
    its nearest street vertex (the first coordinate of an edge leaving it)."""
    import _pelmor

    converter, arrays = converted_extract("manhattan-midtown.osm.pbf")
    net = _pelmor.TransportNetwork.from_gtfs([str(real_feed("mta-subway.zip"))])
    links = nearest_vertex_links(converter, arrays, net.stops, 40.75)
    a = converter.street_network_arguments(arrays)
    net.set_street_network(a["vertex_count"], a["edges"], a["coordinate_offsets"], a["longitudes"],
                           a["latitudes"], links)
    west, east = arrays["longitudes"].min(), arrays["longitudes"].max()
    south, north = arrays["latitudes"].min(), arrays["latitudes"].max()
    rng = np.random.default_rng(11)
    points = [(float(y), float(x)) for y, x in zip(rng.uniform(south, north, 60), rng.uniform(west, east, 60))]
    return net, links, points
