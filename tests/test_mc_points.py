"""Batched multi-criteria journeys between coordinate points:
TransportNetwork.mc_frontier_table_from_points and
mc_frontier_matrix_from_points, against the stop frontier shifted by the
connector walks with the direct-walk rules applied in the test, against
per-pair mc_route_between_coordinates, and on one core."""
import math
import pathlib

import pytest

import _pelmor
from mc_fixtures import GRID_FACTORS, GRID_STOPS, grid_network
from street_fixtures import DATE, FAR, GRID, clock, midpoint
from test_module import run_isolated

S1, S4 = GRID.points[GRID_STOPS["S1"]], GRID.points[GRID_STOPS["S4"]]
AT = 7 * 3600 + 59 * 60  # 07:59:00
CONNECTOR_S = 20  # the 20 m connector at 3.6 km/h


@pytest.fixture(scope="module")
def net(tmp_path_factory):
    return grid_network(tmp_path_factory.mktemp("grid"))


def table(net, origins=(S1,), destinations=(S4,), departure="07:59:00", window=600, **kwargs):
    return net.mc_frontier_table_from_points(list(origins), list(destinations), DATE, departure, GRID_FACTORS,
                                             window, **kwargs)


def rows(t):
    """(from, to, departure, arrival, rides, grams, frontier) per row."""
    keys = ("from_index", "to_index", "departure_s", "arrival_s", "rides", "emissions", "frontier")
    return list(zip(*(t[k].tolist() for k in keys)))


def marked(cell):
    """A cell's (departure, arrival, rides, grams) rows sorted by travel time then
    grams (stable), each with its frontier mark, by brute force."""
    cell = sorted(cell, key=lambda r: (r[1] - r[0], math.inf if math.isnan(r[3]) else r[3]))
    out = []
    for k, (d, a, n, g) in enumerate(cell):
        beaten = math.isnan(g) or any(
            not math.isnan(h) and h <= g and b - c <= a - d and (h < g or b - c < a - d)
            for m, (c, b, _, h) in enumerate(cell) if m != k)
        out.append((d, a, n, g, not beaten))
    return out


def test_signatures():
    shared = ("($self, origins, destinations, date, departure, factors, window, max_transfers=7, bucket=25.0, "
              "walking_speed_kmph=3.6, max_walking_time=7200.0, max_snap_distance=1600.0, {}exclude_routes=..., "
              "exclude_trips=..., exclude_stops=..., max_slower=None, router=\"auto\")")
    assert _pelmor.TransportNetwork.mc_frontier_table_from_points.__text_signature__ == shared.format("")
    assert _pelmor.TransportNetwork.mc_frontier_matrix_from_points.__text_signature__ == shared.format(
        "geometries=False, ")


@pytest.mark.parametrize("departure, window", [("07:59:00", 600), ("08:00:40", 400), ("08:02:00", 300)])
def test_points_on_link_points_give_the_stop_frontier_plus_the_connector_walks(net, departure, window):
    # 100 s of walking reach each corner's own stop (20 s) but not the other corner.
    got = table(net, departure=departure, window=window, max_walking_time=100.0)
    stops = net.mc_frontier_table(["S1"], ["S4"], DATE, departure, GRID_FACTORS, window)
    assert got["unsnapped_from"].tolist() == got["unsnapped_to"].tolist() == []
    want = [(0, 0, d - CONNECTOR_S, a + CONNECTOR_S, n, g, f) for _, _, d, a, n, g, f in rows(stops)]
    assert rows(got) == want and want
    matrix = net.mc_frontier_matrix_from_points([S1], [S4], DATE, departure, GRID_FACTORS, window,
                                                max_walking_time=100.0)
    for journey in matrix["journeys"][0][0]:
        access, egress = journey["legs"][0], journey["legs"][-1]
        assert (access["type"], access["to_stop"], access["distance_m"]) == ("access", "S1", 20.0)
        assert (egress["type"], egress["from_stop"], egress["distance_m"]) == ("egress", "S4", 20.0)
        assert access["arrival_s"] - access["departure_s"] == CONNECTOR_S


def walk_reference(net, max_slower, departure="07:59:00"):
    """The cell S1 -> S4 worked out from the stop frontier: riding rows shifted
    by the connectors, those not strictly quicker than the direct walk
    dropped, the walk-only row admitted by max_slower against the earliest
    riding arrival."""
    at = int(departure[:2]) * 3600 + int(departure[3:5]) * 60
    walk = net._walk_matrix([S1], [S4], 3.6, 7200.0)[0][0][0]
    stops = net.mc_frontier_table(["S1"], ["S4"], DATE, departure, GRID_FACTORS, 600, max_slower=max_slower)
    riding = [(d - CONNECTOR_S, a + CONNECTOR_S, n, g) for _, _, d, a, n, g, _ in rows(stops)]
    cell = [r for r in riding if r[1] - r[0] < walk]
    if max_slower is None or not riding or at + walk <= min(a for _, a, _, _ in riding) + max_slower:
        cell.insert(0, (at, at + walk, 0, 0.0))
    return walk, [(0, 0) + r for r in marked(cell)]


def test_walk_only_row_and_walk_domination(net):
    walk, want = walk_reference(net, None)
    assert walk == 256
    got = rows(table(net))
    assert got == want
    # CLEAN takes 280 s door to door and walking 256 s: dropped.  ZERO (0 g)
    # is quicker than walking, so the walk row is off the frontier.
    assert [(a - d, n, g, f) for _, _, d, a, n, g, f in got] == [
        (160, 1, 0.0, True), (160, 1, 200.0, False), (256, 0, 0.0, False)]


def test_a_ride_as_long_as_the_walk_is_dropped_one_second_quicker_kept(net, tmp_path):
    walk = net._walk_matrix([S1], [S4], 3.6, 7200.0)[0][0][0]
    door = 2 * CONNECTOR_S
    trips = [("EQUAL", [("S1", "08:00:00"), ("S4", clock(8 * 3600 + walk - door))]),
             ("QUICKER", [("S1", "08:10:00"), ("S4", clock(8 * 3600 + 600 + walk - door - 1))])]
    timed = grid_network(tmp_path, trips=trips)
    factors = [("EQUAL", 1.0), ("QUICKER", 1.0)]
    got = timed.mc_frontier_table_from_points([S1], [S4], DATE, "07:59:00", factors, 900)
    assert [(a - d, n) for _, _, d, a, n, _, _ in rows(got)] == [(walk - 1, 1), (walk, 0)]
    pair = timed.mc_route_between_coordinates(S1, S4, DATE, "07:59:00", factors, window=900, geometries=False)
    assert [(x["arrival_s"] - x["departure_s"], x["rides"]) for x in pair] == [(walk, 0), (walk - 1, 1)]


@pytest.mark.parametrize("slower", [0, 55, 56, 57, 10**6])
def test_max_slower_admits_the_walk_up_to_the_earliest_riding_arrival(net, slower):
    # The earliest ride arrives at 08:02:20; walking out at 07:59:00 arrives
    # at 08:03:16, 56 s later.
    _, want = walk_reference(net, slower)
    got = rows(table(net, max_slower=slower))
    assert got == want
    assert any(n == 0 for _, _, _, _, n, _, _ in got) == (slower >= 56)
    # Without the walk-only row the riding rows it dominates stay dropped.
    assert all(a - d < 256 for _, _, d, a, n, _, _ in got if n)


def test_cells_of_equal_unsnapped_and_unwalkable_points(net):
    points = [S1, FAR, S4]
    got = table(net, points, points)
    assert got["unsnapped_from"].tolist() == got["unsnapped_to"].tolist() == [1]
    cells = {}
    for i, j, d, a, n, g, f in rows(got):
        cells.setdefault((i, j), []).append((a - d, n, g, f))
    # Equal points: the 0-second walk alone; FAR's row and column are empty,
    # FAR to itself too (a 0 s walk, but no snap to offer it).
    assert cells[(0, 0)] == cells[(2, 2)] == [(0, 0, 0.0, True)]
    assert not [c for c in cells if 1 in c]
    assert len(cells[(0, 2)]) == 3
    # Within 100 s on foot the corners are not joined: every ride stays, no walk row.
    short = table(net, points, points, max_walking_time=100.0)
    assert [r[4] for r in rows(short) if r[:2] == (0, 2)] == [1, 1, 1]
    # With no walking at all nothing links, yet equal snapped points still walk 0 s.
    still = table(net, points, points, max_walking_time=0.0)
    assert [(r[0], r[1], r[3] - r[2]) for r in rows(still)] == [(0, 0, 0), (2, 2, 0)]


def test_empty_point_lists(net):
    t = table(net, [], [S4])
    assert list(t) == ["from_index", "to_index", "departure_s", "arrival_s", "travel_time_s", "rides", "emissions",
                       "frontier", "unsnapped_from", "unsnapped_to"]
    assert all(len(v) == 0 for v in t.values())
    m = net.mc_frontier_matrix_from_points([S1, FAR], [], DATE, "07:59:00", GRID_FACTORS, 600)
    assert list(m) == ["journeys", "unsnapped_from", "unsnapped_to"]
    assert m["journeys"] == [[], []] and m["unsnapped_from"].tolist() == [1]


POINTS = [GRID.points[v] for v in (0, 2, 5, 10, 13, 15)] + [midpoint(GRID.points[1], GRID.points[2]), S1]


@pytest.mark.parametrize("kwargs", [{}, {"max_slower": 0}, {"max_slower": 120}, {"walking_speed_kmph": 1.0},
                                    {"max_walking_time": 150.0, "window": 120}, {"exclude_trips": ["ZERO"]}])
def test_point_frontiers_equal_per_pair_coordinate_routes(net, kwargs):
    args = dict({"window": 600}, **kwargs)
    window = args.pop("window")
    t = net.mc_frontier_table_from_points(POINTS, POINTS, DATE, "07:59:00", GRID_FACTORS, window, **args)
    m = net.mc_frontier_matrix_from_points(POINTS, POINTS, DATE, "07:59:00", GRID_FACTORS, window, **args)
    cells = {}
    for i, j, d, a, n, _, _ in rows(t):
        cells.setdefault((i, j), []).append((d, a, n))
    rides = 0
    for i, p in enumerate(POINTS):
        for j, q in enumerate(POINTS):
            pair = net.mc_route_between_coordinates(p, q, DATE, "07:59:00", GRID_FACTORS, window=window,
                                                    geometries=False, **args)
            assert m["journeys"][i][j] == pair, (i, j)
            assert sorted(cells.get((i, j), [])) == sorted((x["departure_s"], x["arrival_s"], x["rides"])
                                                           for x in pair)
            rides += sum(x["rides"] > 0 for x in pair)
    assert rides > 0


def test_same_answers_on_one_core(net, tmp_path):
    """The process-wide pool of an interpreter bound to one core has one thread."""
    here = pathlib.Path(__file__).parent
    code = f"""
        import os, sys
        os.sched_setaffinity(0, {{min(os.sched_getaffinity(0))}})
        sys.path.insert(0, {str(here)!r})
        import pathlib, _pelmor
        from mc_fixtures import GRID_FACTORS, grid_network
        from test_mc_points import POINTS
        net = grid_network(pathlib.Path({str(tmp_path)!r}))
        t = net.mc_frontier_table_from_points(POINTS, POINTS, {DATE!r}, "07:59:00", GRID_FACTORS, 600)
        print(_pelmor._probe_workers(), {{k: v.tolist() for k, v in t.items()}})
    """
    width, _, text = run_isolated(code).strip().partition(" ")
    assert int(width) == 1
    here_table = table(net, POINTS, POINTS)
    assert eval(text) == {k: v.tolist() for k, v in here_table.items()}


@pytest.mark.parametrize("change, error, message", [
    ({"bucket": 0.0, "router": "nope", "window": 0}, ValueError, "^bucket must be a positive number of grams$"),
    ({"router": "Raptor", "window": 0}, ValueError, "^router must be 'auto', 'raptor', or 'tbtr', not \"Raptor\"$"),
    ({"window": 0, "walking_speed_kmph": 0.0}, ValueError, "^window must be a positive number of seconds$"),
    ({"walking_speed_kmph": -1.0, "origins": [(math.nan, 0.0)]}, ValueError,
     "^walking_speed_kmph must be a positive, finite number$"),
    ({"max_walking_time": -1.0}, ValueError, "^max_walking_time must be a non-negative, finite number$"),
    ({"max_snap_distance": math.inf}, ValueError, "^max_snap_distance must be a non-negative, finite number$"),
    ({"origins": [S1, (math.nan, 0.0)], "destinations": [(0.0, math.inf)]}, ValueError,
     "^point 1 has non-finite coordinates$"),
    ({"destinations": [S4, S4, (0.0, math.inf)], "exclude_stops": ["nope"]}, ValueError,
     "^point 2 has non-finite coordinates$"),
    ({"exclude_stops": ["nope"], "departure": "25:61:00"}, KeyError, "unknown stop_id 'nope'"),
    ({"router": "tbtr", "exclude_trips": ["FAST"]}, ValueError,
     "^route/trip/stop exclusions require router='raptor'$"),
    ({"departure": "8am", "date": "someday"}, ValueError, "8am"),
    ({"date": "2024-02-30"}, ValueError, "^invalid date '2024-02-30'"),
    ({"window": 2**32}, OverflowError, "window"),
    ({"origins": "S1"}, TypeError, "origins"),
])
def test_refusals_in_order(net, change, error, message):
    q = dict(origins=[S1], destinations=[S4], date=DATE, departure="07:59:00", factors=GRID_FACTORS, window=600)
    q.update(change)
    for method in (net.mc_frontier_table_from_points, net.mc_frontier_matrix_from_points):
        with pytest.raises(error, match=message):
            method(**q)


def test_refusals_of_a_bare_network(tmp_path):
    from gtfs_fixtures import load_network
    from street_fixtures import grid_feed, walking_arguments
    from mc_fixtures import GRID_TRIPS, grid_links
    bare = load_network(tmp_path, grid_feed(GRID_STOPS, GRID_TRIPS))
    q = ([S1], [S4], DATE, "07:59:00", GRID_FACTORS, 600)
    distances = "^no trip distances installed; build the network with trip distances enabled$"
    with pytest.raises(ValueError, match=distances):
        bare.mc_frontier_table_from_points(*q, walking_speed_kmph=0.0)
    bare.set_trip_distances([(t, [0.0, 2000.0], "shape_dist") for t, _ in GRID_TRIPS])
    with pytest.raises(ValueError, match="^no leg geometries installed; build the network with leg geometries"):
        bare.mc_frontier_matrix_from_points(*q, geometries=True)
    with pytest.raises(ValueError, match="^no street network installed; build the network with an OSM extract$"):
        bare.mc_frontier_table_from_points(*q, walking_speed_kmph=0.0)
    bare.set_street_network(**walking_arguments(grid_links(GRID_STOPS)))
    assert len(bare.mc_frontier_table_from_points(*q)["rides"]) == 3


def test_matrix_geometries_equal_the_coordinate_route(tmp_path):
    from mc_fixtures import GRID_TRIPS
    drawn = grid_network(tmp_path)
    drawn.set_leg_geometries([([S1[1], S4[1]], [S1[0], S4[0]], [0.0, 1.0])],
                             [(t, 0, [0.0, 1.0]) for t, _ in GRID_TRIPS])
    m = drawn.mc_frontier_matrix_from_points([S1], [S4], DATE, "07:59:00", GRID_FACTORS, 600, geometries=True)
    cell = m["journeys"][0][0]
    assert cell == drawn.mc_route_between_coordinates(S1, S4, DATE, "07:59:00", GRID_FACTORS, window=600)
    assert [j["rides"] for j in cell] == [0, 1, 1]
    assert all(isinstance(leg["geometry"], bytes) for j in cell for leg in j["legs"])


def runs_mctbtr(capfd, monkeypatch, query):
    """Whether `query` ran on McTBTR: its matrix product prints a statistics
    line when PELMOR_MCTBTR_PROF is set."""
    monkeypatch.setenv("PELMOR_MCTBTR_PROF", "1")
    capfd.readouterr()
    out = query()
    return "MCTBTR-STATS" in capfd.readouterr().err, out


@pytest.mark.parametrize("whole_day_mcultra", [False, True])
def test_auto_with_a_stored_trip_based_set_answers_on_mctbtr(tmp_path, capfd, monkeypatch, whole_day_mcultra):
    stored = grid_network(tmp_path)
    if whole_day_mcultra:
        stored.compute_mcultra_shortcuts(3.6, 1800.0, GRID_FACTORS, 0, 4294967294)
    raptor = rows(table(stored, POINTS, POINTS, router="raptor"))
    assert not runs_mctbtr(capfd, monkeypatch, lambda: table(stored, POINTS, POINTS))[0]
    stored.compute_mctbtr_transfers(DATE, GRID_FACTORS)
    assert stored.has_mctbtr_transfers
    for change, mctbtr in [({}, True), ({"router": "tbtr"}, True), ({"router": "raptor"}, False),
                           ({"factors": GRID_FACTORS[:2]}, False), ({"exclude_trips": ["NO SUCH TRIP"]}, True),
                           ({"exclude_trips": ["ZERO"]}, False)]:
        q = dict(dict(origins=POINTS, destinations=POINTS, date=DATE, departure="07:59:00", factors=GRID_FACTORS,
                      window=600), **change)
        ran, t = runs_mctbtr(capfd, monkeypatch, lambda: stored.mc_frontier_table_from_points(**q))
        assert ran is mctbtr, change
        if change in ({}, {"router": "tbtr"}):
            assert sorted(rows(t)) == sorted(raptor)
        m = stored.mc_frontier_matrix_from_points(**q)["journeys"]
        assert m == stored.mc_frontier_matrix_from_points(**dict(q, router="raptor"))["journeys"], change
