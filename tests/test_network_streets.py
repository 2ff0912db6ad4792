"""Street layers on a TransportNetwork: the installers (what each replaces,
drops and leaves, the street generation, failures that change nothing), the
street getters, and the walking answers (access_stops, _walk_matrix,
_link_walking_stops) against a Dijkstra over a small grid."""
import heapq
import math
import threading

import pytest

from gtfs_fixtures import load_network
from street_fixtures import GRID, LINKS, STOP_VERTICES, Grid, feed, manhattan, vertex_link, walking_arguments  # noqa: F401 (fixture)

NO_STREETS = "no street network installed; build the network with an OSM extract"
NOT_INSTALLED = "no street network is installed"
SHAPE = "a multimodal attribute or elevation array does not match the graph shape, or a class code is outside its table"

def multimodal_arguments(grid=GRID, **changes):
    return grid.arguments(**changes)


@pytest.fixture
def net(tmp_path):
    return load_network(tmp_path, feed())


@pytest.fixture
def walking(net):
    net.set_street_network(**walking_arguments())
    return net


def metres_from(vertex):
    """Textbook Dijkstra in metres over the grid's undirected edges."""
    dist = {vertex: 0.0}
    heap = [(0.0, vertex)]
    while heap:
        d, v = heapq.heappop(heap)
        if d > dist[v]:
            continue
        for e, (a, b) in enumerate(GRID.edges):
            if v in (a, b):
                w = b if v == a else a
                nd = d + GRID.length(e)
                if nd < dist.get(w, math.inf):
                    dist[w] = nd
                    heapq.heappush(heap, (nd, w))
    return dist


def seconds(metres, speed=1.0):
    return math.ceil(metres / speed - 1e-6)


def state(net):
    """Everything the street installers may change, as plain values."""
    def attempt(read):
        try:
            return read()
        except ValueError as e:
            return str(e)

    return dict(
        generation=net._streets_generation,
        transfers=(net._transfers_generation, net.transfer_count),
        hierarchy=net.has_walking_hierarchy,
        multimodal=net.has_multimodal_streets,
        modes=net.street_modes,
        metadata=net.multimodal_elevation_metadata,
        car=net._multimodal_car_attributes,
        street_edges=attempt(lambda: net._street_edge_count),
        walking_edges=attempt(lambda: net._walking_edge_count),
        attributes=net._street_attributes(),
        elevations=net._street_elevations(),
        shape=net._street_attribute_shape(),
        bounds=net._street_coordinate_bounds,
        access=attempt(lambda: net.access_stops(*GRID.points[0])),
    )


# ---- installers ------------------------------------------------------------------


def test_fresh_network_has_no_street_layers(net):
    assert not net.has_multimodal_streets and not net.has_walking_hierarchy
    for name in ("street_modes", "multimodal_elevation_metadata", "_multimodal_car_attributes",
                 "_multimodal_checksum", "_street_coordinate_bounds"):
        assert getattr(net, name) is None, name
    for method in ("_street_attributes", "_street_elevations", "_street_attribute_shape", "_street_descriptor_count"):
        assert getattr(net, method)() is None, method
    for name in ("_street_edge_count", "_walking_edge_count"):
        with pytest.raises(ValueError, match=NO_STREETS):
            getattr(net, name)
    assert net._streets_generation == 0


def test_set_street_network_replaces_the_walking_graph_and_keeps_the_rest(net):
    net.set_transfers([("S1", "S2", 60, 60.0)])
    net.set_multimodal_streets(["bicycle"], **multimodal_arguments(Grid(3)))
    net.set_street_network(**walking_arguments())
    net.install_walking_hierarchy()
    net._install_elevations([1.0] * len(GRID.arguments()["longitudes"]))
    before = state(net)

    # A smaller walking graph with one link: hierarchy and elevations go with the old graph.
    small = Grid(2)
    a = small.arguments()
    net.set_street_network(a["vertex_count"], a["edges"], a["coordinate_offsets"], a["longitudes"], a["latitudes"],
                           [("S1", 0, 0.0, 0.0)])
    after = state(net)
    assert after["generation"] == before["generation"] + 1
    assert not after["hierarchy"] and after["elevations"] is None
    assert after["walking_edges"] == len(a["edges"])
    assert after["access"] == {"S1": 0}
    for unchanged in ("transfers", "multimodal", "modes", "metadata", "car", "street_edges"):
        assert after[unchanged] == before[unchanged], unchanged
    assert after["street_edges"] == len(Grid(3).edges)


def test_set_multimodal_streets_replaces_the_multimodal_graph_and_keeps_the_walking_one(walking):
    walking.install_walking_hierarchy()
    before = state(walking)
    meta = ("srtm", 10.0, "skip", 0.5, 1)
    car = Grid(3, car=True)
    walking.set_multimodal_streets(["car", "walk"], **multimodal_arguments(
        car, coordinate_elevations=[5.0] * len(car.arguments()["longitudes"]), elevation_metadata=meta))
    after = state(walking)
    assert after["generation"] == before["generation"] + 1
    assert after["multimodal"] and after["modes"] == ["car", "walk"]
    assert after["metadata"] == {"source": "srtm", "sampling_interval": 10.0, "nodata_policy": "skip",
                                 "coverage": 0.5, "inferred_edges": 1}
    speeds, junctions = after["car"]
    assert speeds == [30.0] * (2 * len(car.edges)) and junctions == bytes(2 * len(car.edges))
    assert after["street_edges"] == len(car.edges)
    for unchanged in ("transfers", "hierarchy", "walking_edges", "attributes", "elevations", "shape", "bounds",
                      "access"):
        assert after[unchanged] == before[unchanged], unchanged

    # A second install without metadata or car arrays clears both; the modes list is a fresh copy.
    walking.set_multimodal_streets(["bicycle"], **multimodal_arguments())
    assert walking.multimodal_elevation_metadata is None and walking._multimodal_car_attributes is None
    walking.street_modes.append("x")
    assert walking.street_modes == ["bicycle"]
    assert walking._streets_generation == before["generation"] + 2


def test_walking_attachments_change_only_the_walking_graph(walking):
    coordinates = len(GRID.arguments()["longitudes"])
    edges = len(GRID.edges)
    assert walking._street_attribute_shape() == (2 * edges, edges, coordinates)
    assert walking._street_descriptor_count() == 13
    generation = walking._streets_generation

    attributes = (bytes(range(2 * edges)), bytes([3] * 2 * edges), bytes([26] * edges), bytes([16] * edges),
                  bytes([8] * edges), list(range(edges)))
    walking._install_street_attributes(*[list(x) for x in attributes])
    assert walking._street_attributes() == attributes
    assert walking._street_descriptor_count() == 19

    elevations = [float("nan")] + [float(i) for i in range(1, coordinates)]
    walking._install_elevations(elevations)
    got = walking._street_elevations()
    assert math.isnan(got[0]) and got[1:] == elevations[1:]
    assert walking._street_descriptor_count() == 20
    assert walking._streets_generation == generation
    assert not walking.has_multimodal_streets


def test_walking_hierarchy_gives_the_same_walks(walking):
    points = [GRID.points[v] for v in range(16)]
    before = walking._link_walking_stops(points, max_walking_time=150.0)
    generation = walking._streets_generation
    walking.install_walking_hierarchy()
    assert walking.has_walking_hierarchy and walking._streets_generation == generation
    assert walking._link_walking_stops(points, max_walking_time=150.0) == before
    walking.install_walking_hierarchy()  # replaces the first
    assert walking._link_walking_stops(points, max_walking_time=150.0) == before


@pytest.mark.parametrize("install, error, message", [
    (lambda n: n.set_street_network(**walking_arguments(LINKS + [("S9", 0, 0.0, 0.0)])), KeyError, "S9"),
    (lambda n: n.set_street_network(**walking_arguments(LINKS + [("S5", 0, 0.0, 0.0)])), ValueError,
     'stop link for "S5": the stop carries no coordinate'),
    (lambda n: n.set_street_network(**walking_arguments(edges=[(0, 99, 1.0)] + GRID.arguments()["edges"][1:])),
     ValueError, r"edge 0 has an endpoint out of range \(16 vertices\)"),
    (lambda n: n.set_street_network(**walking_arguments([("S1", 0, 1.5, 0.0)])), ValueError,
     r"stop link 0 has a fraction outside \[0, 1\] or an invalid connector"),
    (lambda n: n.set_multimodal_streets(["walk"], **multimodal_arguments(coordinate_elevations=[0.0] * 48)),
     ValueError, "coordinate_elevations and elevation_metadata go together: pass both or neither"),
    (lambda n: n.set_multimodal_streets(["walk"], **multimodal_arguments(
        coordinate_elevations=[0.0] * 48, elevation_metadata=("s", 10.0, "p", 2.0, 0))),
     ValueError, r"elevation coverage must be a share within 0..=1"),
    (lambda n: n.set_multimodal_streets(["walk"], **multimodal_arguments(edge_highway=[27] * 24)), ValueError, SHAPE),
    (lambda n: n._install_elevations([0.0] * 47), ValueError, SHAPE),
    (lambda n: n._install_elevations([0.0] * 47 + [float("inf")]), ValueError, SHAPE),
    (lambda n: n._install_street_attributes([0] * 48, [0] * 48, [27] * 24, [0] * 24, [0] * 24, [0] * 24),
     ValueError, SHAPE),
    (lambda n: n._install_street_attributes([0] * 47, [0] * 48, [0] * 24, [0] * 24, [0] * 24, [0] * 24),
     ValueError, SHAPE),
])
def test_a_failed_install_changes_nothing(walking, install, error, message):
    walking.set_multimodal_streets(["bicycle"], **multimodal_arguments(Grid(3)))
    walking.install_walking_hierarchy()
    before = state(walking)
    with pytest.raises(error, match=message):
        install(walking)
    assert state(walking) == before


@pytest.mark.parametrize("install", [
    lambda n: n.install_walking_hierarchy(),
    lambda n: n._install_elevations([]),
    lambda n: n._install_street_attributes([], [], [], [], [], []),
])
def test_walking_attachments_need_a_walking_graph(net, install):
    net.set_multimodal_streets(["walk"], **multimodal_arguments())
    before = state(net)
    with pytest.raises(ValueError, match=f"^{NOT_INSTALLED}$"):
        install(net)
    assert state(net) == before


def test_installers_refuse_wrong_types(net):
    with pytest.raises(TypeError, match="stop_links"):
        net.set_street_network(**walking_arguments(links=[(1, 0, 0.0, 0.0)]))
    with pytest.raises(OverflowError, match="vertex_count"):
        net.set_street_network(**walking_arguments(vertex_count=2 ** 32))
    with pytest.raises(OverflowError, match="edge_highway"):
        net.set_multimodal_streets(["walk"], **multimodal_arguments(edge_highway=[256] * 24))
    assert net._streets_generation == 0


# ---- getters ---------------------------------------------------------------------


def test_getters_over_a_walking_and_a_multimodal_graph(walking):
    assert walking._walking_edge_count == walking._street_edge_count == len(GRID.edges)
    lats = [p[0] for p in GRID.points]
    lons = [p[1] for p in GRID.points]
    assert walking._street_coordinate_bounds == pytest.approx((min(lons), min(lats), max(lons), max(lats)), abs=1e-9)
    assert walking._multimodal_checksum is None
    bigger = Grid(5)
    walking.set_multimodal_streets(["walk"], **multimodal_arguments(bigger))
    assert walking._street_edge_count == len(bigger.edges)
    assert walking._walking_edge_count == len(GRID.edges)
    assert walking._street_descriptor_count() == 13  # only the walking graph counts


def test_single_edge_bounds(net):
    net.set_street_network(2, [(0, 1, 10.0)], [0, 2], [13.4, 13.5], [52.5, 52.6], [])
    assert net._street_coordinate_bounds == pytest.approx((13.4, 52.5, 13.5, 52.6), abs=1e-7)


# ---- walking answers -------------------------------------------------------------


def expected_links(vertex, speed=1.0, max_seconds=7200.0):
    dist = metres_from(vertex)
    out = []
    for stop, v in sorted(STOP_VERTICES.items()):
        m = dist[v]
        if m <= max_seconds * speed + 1e-9:
            out.append((stop, seconds(m, speed), m))
    return out


@pytest.mark.parametrize("speed_kmph, max_seconds", [(3.6, 7200.0), (5.0, 100.0), (3.6, 0.0)])
def test_walking_answers_match_a_dijkstra(walking, speed_kmph, max_seconds):
    speed = speed_kmph / 3.6
    points = [GRID.points[v] for v in range(16)]
    links = walking._link_walking_stops(points, speed_kmph, max_seconds)
    for v, got in enumerate(links):
        want = expected_links(v, speed, max_seconds)
        assert [(s, t) for s, t, _ in got] == [(s, t) for s, t, _ in want]
        assert [m for _, _, m in got] == pytest.approx([m for _, _, m in want], abs=1e-6)
        assert walking.access_stops(*points[v], speed_kmph, max_seconds) == {s: t for s, t, _ in want}

    matrix = walking._walk_matrix(points, points, speed_kmph, max_seconds)
    for i in range(16):
        dist = metres_from(i)
        for j in range(16):
            cell = matrix[i][j]
            if i == j:
                assert cell == (0, 0.0)
            elif dist[j] > max_seconds * speed + 1e-6:
                assert cell is None
            else:
                assert cell[0] == seconds(dist[j], speed) and cell[1] == pytest.approx(dist[j], abs=1e-6)


def test_points_that_do_not_snap(walking):
    far = (GRID.points[0][0] + 0.02, GRID.points[0][1])  # about 2.2 km north
    near = GRID.points[5]
    assert walking._link_walking_stops([far, near])[0] is None
    assert walking._walk_matrix([far, near], [near, far]) == [[None, None], [(0, 0.0), None]]
    lat = repr(far[0])
    with pytest.raises(ValueError, match=rf"^\({lat}, -46\.64\) is farther than 1600 m from the walking network$"):
        walking.access_stops(*far)
    # A far coordinate is written in exponent form, not with every digit.
    with pytest.raises(ValueError, match=r"^\(-1e300, -46\.64\) is farther than 1600 m from the walking network$"):
        walking.access_stops(-1e300, far[1])
    assert walking._walk_matrix([], [near]) == []
    assert walking._walk_matrix([near, near], []) == [[], []]


@pytest.mark.parametrize("call", [
    lambda n: n.access_stops(0.0, 0.0, walking_speed_kmph=0.0),
    lambda n: n._walk_matrix([(math.nan, 0.0)], []),
    lambda n: n._link_walking_stops([(0.0, 0.0)], max_walking_time=-1.0),
])
def test_walking_answers_need_a_walking_graph_first(net, call):
    net.set_multimodal_streets(["walk"], **multimodal_arguments())
    with pytest.raises(ValueError, match=f"^{NO_STREETS}$"):
        call(net)


@pytest.mark.parametrize("kwargs, message", [
    (dict(walking_speed_kmph=0.0), "walking_speed_kmph must be a positive, finite number"),
    (dict(walking_speed_kmph=math.inf, max_walking_time=-1.0), "walking_speed_kmph must be a positive, finite number"),
    (dict(max_walking_time=-1.0, max_snap_distance=-1.0), "max_walking_time must be a non-negative, finite number"),
    (dict(max_walking_time=math.nan), "max_walking_time must be a non-negative, finite number"),
    (dict(max_snap_distance=-0.5), "max_snap_distance must be a non-negative, finite number"),
])
def test_walking_parameters_are_checked_in_order(walking, kwargs, message):
    point = GRID.points[0]
    for call in (lambda: walking.access_stops(*point, **kwargs),
                 lambda: walking._walk_matrix([point], [(math.inf, 0.0)], **kwargs),
                 lambda: walking._link_walking_stops([(math.nan, 0.0)], **kwargs)):
        with pytest.raises(ValueError, match=f"^{message}$"):
            call()


def test_point_checks(walking):
    ok = GRID.points[0]
    assert walking._link_walking_stops([ok], max_walking_time=0.0, max_snap_distance=0.0) is not None
    with pytest.raises(ValueError, match="^point 1 has non-finite coordinates$"):
        walking._walk_matrix([ok], [ok, (math.inf, 0.0)])
    with pytest.raises(ValueError, match="^point 0 has non-finite coordinates$"):
        walking._link_walking_stops([(math.nan, 0.0)])
    with pytest.raises(ValueError, match="^lat and lon must be finite$"):
        walking.access_stops(math.nan, 0.0)
    with pytest.raises(TypeError):
        walking._link_walking_stops([(1.0, 2.0, 3.0)])


def test_two_feeds_qualify_stop_ids(tmp_path):
    import _pelmor
    from gtfs_fixtures import write_feed
    paths = [write_feed(tmp_path / f"f{i}", feed()) for i in range(2)]
    net = _pelmor.TransportNetwork.from_gtfs(paths)
    net.set_street_network(**walking_arguments([("1:S2", *vertex_link("S2", 5)[1:])]))
    assert net.access_stops(*GRID.points[5]) == {"1:S2": 0}
    assert net._link_walking_stops([GRID.points[5]])[0][0][0] == "1:S2"


# ---- layers and walk edges ---------------------------------------------------------


def grid_rows(grid):
    return [([p[0] for p in grid.polyline(e)], [p[1] for p in grid.polyline(e)], grid.length(e))
            for e in range(len(grid.edges))]


def test_edge_layers_follow_the_installed_graphs(net):
    for method in ("_street_edge_layer", "_walking_edge_layer", "_connector_layer"):
        with pytest.raises(ValueError, match=f"^{NO_STREETS}$"):
            getattr(net, method)()
    net.set_street_network(**walking_arguments())
    walking_rows = net._walking_edge_layer()
    assert net._street_edge_layer() == walking_rows
    # The graph keeps its own edge order, so the rows are compared as a set.
    got = sorted((tuple(round(x, 7) for x in xs + ys), round(length, 6), highway, permissions)
                 for xs, ys, length, highway, permissions in walking_rows)
    want = sorted((tuple(round(x, 7) for x in xs + ys), round(length, 6), None, None) for xs, ys, length in grid_rows(GRID))
    assert got == want

    multimodal = Grid(3)
    net.set_multimodal_streets(["walk"], **multimodal_arguments(multimodal))
    rows = net._street_edge_layer()
    assert len(rows) == len(multimodal.edges)
    assert {(r[3], r[4]) for r in rows} == {(9, (31, 31))}
    assert net._walking_edge_layer() == walking_rows


def test_connector_layer_has_one_row_per_link(net):
    links = LINKS + [("S1", 1, 0.5, 12.5)]
    net.set_street_network(**walking_arguments(links))
    rows = net._connector_layer()
    assert [(r[0], r[1]) for r in rows] == [(s, c) for s, _, _, c in links]
    lat, lon = GRID.points[STOP_VERTICES["S3"]]
    assert rows[2][2:] == pytest.approx((lon, lat), abs=1e-9)
    (ax, ay), (bx, by) = GRID.polyline(1)
    assert rows[-1][2:] == pytest.approx(((ax + bx) / 2, (ay + by) / 2), abs=1e-9)


def test_transfer_edges_list_the_base_footpaths(net):
    assert net._transfer_edges() == []
    net.set_transfers([("S2", "S1", 30, 40.0), ("S1", "S3", 10, 5.0), ("S1", "S2", 20, 8.0)])
    assert sorted(net._transfer_edges()) == [("S1", "S2", 20), ("S1", "S3", 10), ("S2", "S1", 30)]
    assert [r[0] for r in net._transfer_edges()] == ["S1", "S1", "S2"]


def piece_metres(pieces, rows):
    """Metres of the pieces by the walking layer's lengths (row i is edge i)."""
    return pytest.approx(sum(rows[e][2] * f for e, f in pieces), abs=0.01)


def test_walk_edges_match_a_dijkstra(walking):
    index = {s: i for i, (s, _, _) in enumerate(walking.stops)}
    rows = walking._walking_edge_layer()
    dist = metres_from(0)
    pieces, metres = walking._direct_walk_edges(*GRID.points[0], *GRID.points[15], 1.0)
    assert metres == pytest.approx(dist[15]) and piece_metres(pieces, rows) == metres
    assert all(0 <= e < len(GRID.edges) and 0.0 <= f <= 1.0 for e, f in pieces)

    pieces, metres = walking._coordinate_stop_walk_edges(*GRID.points[0], index["S3"], 1.0)
    assert metres == pytest.approx(dist[10]) and piece_metres(pieces, rows) == metres
    pieces, metres = walking._transfer_walk_edges(index["S1"], index["S4"])
    assert metres == pytest.approx(dist[15]) and piece_metres(pieces, rows) == metres

    far = (GRID.points[0][0] + 0.02, GRID.points[0][1])
    assert walking._direct_walk_edges(*far, *GRID.points[0], 1600.0) is None
    assert walking._coordinate_stop_walk_edges(*far, index["S1"], 1600.0) is None
    assert walking._coordinate_stop_walk_edges(*GRID.points[0], index["S5"], 1.0) is None  # no link
    assert walking._transfer_walk_edges(index["S1"], index["S5"]) is None


def test_walk_edges_check_stop_indices_before_the_street_network(net):
    count = net.stop_count
    with pytest.raises(ValueError, match="^stop index out of range$"):
        net._coordinate_stop_walk_edges(0.0, 0.0, count, 1.0)
    with pytest.raises(ValueError, match="^stop index out of range$"):
        net._transfer_walk_edges(0, count)
    with pytest.raises(ValueError, match=f"^{NO_STREETS}$"):
        net._transfer_walk_edges(0, count - 1)
    with pytest.raises(ValueError, match=f"^{NO_STREETS}$"):
        net._direct_walk_edges(0.0, 0.0, 0.0, 0.0, 1.0)


# ---- Manhattan midtown with the subway -----------------------------------------------




def test_manhattan_linking_agrees_with_the_hierarchy_and_the_paths(manhattan):
    net, links, points = manhattan
    assert len(links) > 20
    plain = net._link_walking_stops(points, max_walking_time=900.0)
    assert sum(r is not None and len(r) > 0 for r in plain) > 40
    for point, row in zip(points[:10], plain):
        if row is not None:
            assert net.access_stops(*point, max_walking_time=900.0) == {s: t for s, t, _ in row}

    # The stop's walk as edge pieces measures the same metres as the link.
    index = {s: i for i, (s, _, _) in enumerate(net.stops)}
    checked = 0
    for point, row in zip(points, plain):
        for stop, seconds_, metres in (row or [])[:3]:
            pieces, walked = net._coordinate_stop_walk_edges(*point, index[stop], 1600.0)
            assert walked == pytest.approx(metres, rel=1e-9, abs=1e-6)
            checked += 1
    assert checked > 30

    # The build releases the interpreter lock but keeps the network borrowed for writing.
    generation = net._streets_generation
    refusals = []
    builder = threading.Thread(target=net.install_walking_hierarchy)
    builder.start()
    while builder.is_alive():
        try:
            net._streets_generation
        except RuntimeError as e:
            refusals.append(str(e))
    builder.join()
    assert refusals and set(refusals) == {"Already mutably borrowed"}
    assert net.has_walking_hierarchy and net._streets_generation == generation
    hierarchy = net._link_walking_stops(points, max_walking_time=900.0)
    for a, b in zip(plain, hierarchy, strict=True):
        assert (a is None) == (b is None)
        if a is not None:
            assert [(s, t) for s, t, _ in a] == [(s, t) for s, t, _ in b]
            assert [m for _, _, m in a] == pytest.approx([m for _, _, m in b], rel=1e-9)


def test_manhattan_walk_matrix_agrees_with_the_walked_paths(manhattan):
    net, _, points = manhattan
    origins, destinations = points[:8], points[8:20]
    matrix = net._walk_matrix(origins, destinations, max_walking_time=3600.0)
    reached = 0
    for i, o in enumerate(origins):
        for j, d in enumerate(destinations):
            path = net._direct_walk_edges(*o, *d, 1600.0)
            cell = matrix[i][j]
            if cell is None:
                assert path is None or path[1] > 3600.0
                continue
            reached += 1
            assert cell[1] == pytest.approx(path[1], rel=1e-9, abs=1e-6)
            assert cell[0] == math.ceil(cell[1] - 1e-6)
    assert reached > 50
