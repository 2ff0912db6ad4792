"""StreetNetwork.cost_matrix: long-format cost rows against the travel-time
matrix and a textbook Dijkstra, WKB geometries whose length matches the
reported metres, edge provenance, and weighted (exposure) searches."""
import math

import numpy as np
import pytest

import _pelmor
from street_fixtures import (ALL_MODES, LAT0, LON0, UNREACHABLE, Grid, meters_per_degree, parse_wkb, polyline_meters,
                             reference_seconds)

FAR = (-23.6, -46.7)
COLUMNS = ["from", "to", "travel_time_s", "network_distance", "connector_distance"]
UNSNAPPED = ["unsnapped_from", "unsnapped_to"]


@pytest.fixture(scope="module")
def grid():
    return Grid(4, one_way=(0, 7, 14))


@pytest.fixture(scope="module")
def net(grid):
    return _pelmor.StreetNetwork(**grid.arguments())


def off_street(grid, v, dlat=0.00003, dlon=0.00001):
    lat, lon = grid.points[v]
    return (lat + dlat, lon + dlon)


def cells(result):
    return {(f, t): i for i, (f, t) in enumerate(zip(result["from"].tolist(), result["to"].tolist()))}


def test_signature():
    assert _pelmor.StreetNetwork.cost_matrix.__text_signature__ == (
        "($self, origins, destinations, mode, max_seconds, max_snap_distance, geometries, car_model=None, "
        "multipliers=None, street_edges=False, workers=None)"
    )


@pytest.mark.parametrize(
    "geometries, street_edges, keys",
    [
        (False, False, COLUMNS + UNSNAPPED),
        (True, False, COLUMNS + ["geometry"] + UNSNAPPED),
        (False, True, COLUMNS + ["street_edges"] + UNSNAPPED),
        (True, True, COLUMNS + ["geometry", "street_edges"] + UNSNAPPED),
    ],
)
def test_columns(grid, net, geometries, street_edges, keys):
    points = [grid.points[0], FAR, off_street(grid, 6), grid.points[15]]
    r = net.cost_matrix(points, points, "walk", 3600.0, 20.0, geometries, street_edges=street_edges)
    assert list(r) == keys
    assert [r[k].dtype for k in COLUMNS] == [np.uint32] * 3 + [np.float64] * 2
    n = len(r["from"])
    assert all(len(r[k]) == n for k in keys if k not in UNSNAPPED)
    assert r["unsnapped_from"].tolist() == [1] and r["unsnapped_to"].tolist() == [1]
    assert list(cells(r)) == sorted(cells(r)) and n == 9


@pytest.mark.parametrize("max_seconds", [3600.0, 120.0])
@pytest.mark.parametrize("geometries", [False, True])
def test_cells_agree_with_the_matrix_and_the_reference(grid, net, max_seconds, geometries):
    points = grid.points + [off_street(grid, 5), off_street(grid, 10, -0.00002, 0.00002)]
    r = net.cost_matrix(points, points, "walk", max_seconds, 20.0, geometries)
    m = net.travel_time_matrix(points, points, "walk", max_seconds, 20.0)["matrix"]
    where = cells(r)
    for i in range(len(points)):
        for j in range(len(points)):
            if m[i, j] == UNREACHABLE:
                assert (i, j) not in where
                continue
            k = where[(i, j)]
            assert r["travel_time_s"][k] == m[i, j]
            if i < 16 and j < 16:
                expected = 0 if i == j else reference_seconds(grid, i, j, max_seconds)
                assert r["travel_time_s"][k] == expected and r["connector_distance"][k] == 0.0


def test_metres_and_geometry_lengths(grid, net):
    points = grid.points + [off_street(grid, 5), off_street(grid, 9, 0.0, 0.00003)]
    plain = net.cost_matrix(points, points, "walk", 3600.0, 20.0, False, street_edges=True)
    shaped = net.cost_matrix(points, points, "walk", 3600.0, 20.0, True, street_edges=True)
    for key in COLUMNS + ["street_edges"]:
        assert np.array_equal(plain[key], shaped[key]) if key in COLUMNS else plain[key] == shaped[key]
    lengths = [row[2] for row in net._street_edge_layer()]
    for k, wkb in enumerate(shaped["geometry"]):
        line = parse_wkb(wkb)
        i, j = shaped["from"][k], shaped["to"][k]
        if i == j:
            assert line == [(points[i][1], points[i][0])] * 2 and shaped["street_edges"][k] == []
            continue
        assert line[0] == (points[i][1], points[i][0]) and line[-1] == (points[j][1], points[j][0])
        total = shaped["network_distance"][k] + shaped["connector_distance"][k]
        assert polyline_meters(line) == pytest.approx(total, rel=1e-4, abs=0.01)
        pieces = shaped["street_edges"][k]
        assert sum(share * lengths[e] for e, share, _ in pieces) == pytest.approx(shaped["network_distance"][k])
        assert sum(s for _, _, s in pieces) <= shaped["travel_time_s"][k]


def test_same_point_cell(grid, net):
    p = off_street(grid, 5)
    r = net.cost_matrix([p], [p, grid.points[5]], "walk", 0.0, 20.0, True, street_edges=True)
    k = cells(r)[(0, 0)]
    assert (r["travel_time_s"][k], r["network_distance"][k], r["connector_distance"][k]) == (0, 0.0, 0.0)
    assert r["street_edges"][k] == [] and parse_wkb(r["geometry"][k]) == [(p[1], p[0])] * 2
    assert (0, 1) not in cells(r)  # a few metres of connector exceed a zero budget
    assert len(net.cost_matrix([p], [p], "walk", -0.0, 20.0, False)["from"]) == 1


@pytest.mark.parametrize("max_seconds", [math.nan, math.inf, -1.0])
def test_unusable_budget_gives_no_cells(grid, net, max_seconds):
    r = net.cost_matrix([grid.points[0], FAR], [grid.points[0], FAR], "walk", max_seconds, 20.0, True)
    assert len(r["from"]) == 0 and r["geometry"] == []
    assert r["unsnapped_from"].tolist() == [1] and r["unsnapped_to"].tolist() == [1]


@pytest.mark.parametrize("n_from, n_to", [(0, 2), (2, 0)])
def test_empty_lists(grid, net, n_from, n_to):
    points = [FAR, grid.points[0]]
    r = net.cost_matrix(points[:n_from], points[:n_to], "walk", 60.0, 20.0, True, street_edges=True)
    assert all(len(r[k]) == 0 for k in COLUMNS) and r["geometry"] == [] and r["street_edges"] == []
    assert r["unsnapped_from"].tolist() == [0] * (n_from > 0) and r["unsnapped_to"].tolist() == [0] * (n_to > 0)


def test_unit_multipliers_change_nothing(grid, net):
    args = (grid.points, grid.points, "walk", 3600.0, 20.0, False)
    plain = net.cost_matrix(*args, street_edges=True)
    unit = net.cost_matrix(*args, multipliers=[1.0] * len(grid.edges), street_edges=True)
    for key in COLUMNS:
        assert np.array_equal(plain[key], unit[key])
    assert plain["street_edges"] == unit["street_edges"]


def test_weighted_search_reports_true_time():
    grid = Grid(3)
    net = _pelmor.StreetNetwork(**grid.arguments())
    layer = net._street_edge_layer()
    a, b = grid.points[0], grid.points[1]
    # The direct edge 0-1 costs 50 times its length: the route goes round it
    # (0-3-4-1) and reports the detour's true time.
    def near(x, y, point):
        return abs(x - point[1]) < 1e-9 and abs(y - point[0]) < 1e-9

    direct = next(e for e, (xs, ys, *_) in enumerate(layer) if near(xs[0], ys[0], a) and near(xs[-1], ys[-1], b)
                  or near(xs[0], ys[0], b) and near(xs[-1], ys[-1], a))
    multipliers = [1.0] * len(layer)
    multipliers[direct] = 50.0
    plain = net.cost_matrix([a], [b], "walk", 3600.0, 20.0, True, street_edges=True)
    weighted = net.cost_matrix([a], [b], "walk", 3600.0, 20.0, True, multipliers=multipliers, street_edges=True)
    detour = Grid(3)
    detour.edges = [e for i, e in enumerate(detour.edges) if e != (0, 1)]
    assert plain["travel_time_s"].tolist() == [reference_seconds(grid, 0, 1, 3600.0)]
    assert weighted["travel_time_s"].tolist() == [reference_seconds(detour, 0, 1, 3600.0)]
    assert direct not in [e for e, share, _ in weighted["street_edges"][0] if share > 0]
    assert len(parse_wkb(weighted["geometry"][0])) == 4
    # Uniform weights keep the route and the true seconds; the budget bounds the weighted cost.
    seconds = plain["travel_time_s"][0]
    tripled = net.cost_matrix([a], [b], "walk", 3600.0, 20.0, False, multipliers=[3.0] * len(layer))
    assert tripled["travel_time_s"].tolist() == [seconds]
    assert len(net.cost_matrix([a], [b], "walk", seconds + 1, 20.0, False, multipliers=[3.0] * len(layer))["from"]) == 0


@pytest.mark.parametrize(
    "multipliers, message",
    [
        ("short", "a profile multiplier table is malformed"),
        ("long", "a profile multiplier table is malformed"),
        (0.999, "a profile multiplier table is malformed"),
        (math.nan, "a profile multiplier table is malformed"),
        (math.inf, "a profile multiplier table is malformed"),
        (1e12, "a profile produced an unrepresentable arc cost"),
    ],
)
def test_malformed_multipliers(grid, net, multipliers, message):
    n = len(grid.edges)
    table = {"short": [1.0] * (n - 1), "long": [1.0] * (n + 1)}.get(multipliers)
    if table is None:
        table = [1.0] * n
        table[3] = multipliers
    with pytest.raises(ValueError) as raised:
        net.cost_matrix([grid.points[0]], [grid.points[1]], "walk", 60.0, 20.0, False, multipliers=table)
    assert str(raised.value) == message


def test_argument_types(grid, net):
    with pytest.raises(TypeError, match="'multipliers'"):
        net.cost_matrix([], [], "walk", 60.0, 20.0, False, multipliers="1.0")
    with pytest.raises(TypeError, match="'geometries'"):
        net.cost_matrix([], [], "walk", 60.0, 20.0, 1)
    with pytest.raises(TypeError, match="'origins'"):
        net.cost_matrix("ab", [], "walk", 60.0, 20.0, False)


def foot_residue(a, b, point):
    """Metres from `point` to its foot on the straight segment a-b (fixed-point
    (lat, lon) units), by the engine's own arithmetic: a point on the segment
    comes out a rounding residue away from it."""
    lat, lon = point
    mx, my = meters_per_degree(lat)
    (ax, ay), (bx, by) = [(math.fmod(v[1] / 1e7 - lon, 360.0) * mx, (v[0] / 1e7 - lat) * my) for v in (a, b)]
    dx, dy = bx - ax, by - ay
    t = min(max(-(ax * dx + ay * dy) / (dx * dx + dy * dy), 0.0), 1.0)
    return math.hypot(ax + t * dx, ay + t * dy)


def test_a_point_on_its_street_has_no_connector():
    # One 240 m street; its midpoint lies on it, yet its foot point comes out ~1e-10 m away. That residue
    # must cost nothing: half the street is 120 s on foot, not 120.001 s shown as 121 s.
    a = (round(LAT0 * 1e7), round(LON0 * 1e7))
    b = (a[0] + 6000, a[1] + 2000)
    start, middle = [(v[0] / 1e7, v[1] / 1e7) for v in (a, ((a[0] + b[0]) // 2, (a[1] + b[1]) // 2))]
    assert 0.0 < foot_residue(a, b, middle) < 1e-9
    net = _pelmor.StreetNetwork(
        vertex_count=2, edges=[(0, 1, 240.0)], coordinate_offsets=[0, 2], longitudes=[start[1], b[1] / 1e7],
        latitudes=[start[0], b[0] / 1e7], edge_highway=[9], edge_surface=[0], edge_smoothness=[0], edge_flags=[0],
        access_forward=[ALL_MODES], access_reverse=[ALL_MODES], facility_forward=[0], facility_reverse=[0])
    for origin, destination in ((start, middle), (middle, start)):
        assert net.travel_time(origin, destination, "walk", 3600.0, 5.0) == 120
        assert net.travel_time_matrix([origin], [destination], "walk", 3600.0, 5.0)["matrix"].tolist() == [[120]]
        for geometries in (False, True):
            r = net.cost_matrix([origin], [destination], "walk", 3600.0, 5.0, geometries)
            assert (r["travel_time_s"].tolist(), r["connector_distance"].tolist()) == ([120], [0.0])
