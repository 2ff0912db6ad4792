"""TransportNetwork.travel_cost_matrix_from_points: travel times against
travel_time_matrix_from_points, a point on a stop's link point against the
stop's cost row, the walking rows and their street lines, unsnapped points
and the request layout, the trip-based router and worker counts against
RAPTOR, the whole-day ULTRA shortcuts, and the argument refusals."""
import math

import numpy as np
import pytest

from feed_distances import crow_fly_distances
from gtfs_fixtures import load_network
from street_fixtures import (DATE, FAR, GRID, LINKS, POINTS, STOP_VERTICES, UNREACHABLE, clock, feed,  # noqa: F401
                             manhattan, polyline_meters, vertex_link, walking_arguments)
from test_cost_matrix import GRID as ULTRA_GRID
from test_cost_matrix import ULTRA_DATE, VERTICES, assert_same_rows, parse_multi, ultra  # noqa: F401 (fixture)

NAN = float("nan")
# Trip T rides S1 (vertex 0) .. S4 (vertex 15), then S5 without a coordinate.
DISTANCES = [("T", [0.0, 60.0, 130.0, 210.0, 300.0], "shape_dist")]
_LINE = [GRID.points[v] for v in (0, 5, 10, 15)] + [(GRID.points[15][0] + 0.001, GRID.points[15][1])]
POLYLINES = [([p[1] for p in _LINE], [p[0] for p in _LINE], [0.0, 1.0, 2.0, 3.0, 4.0])]
POSITIONS = [("T", 0, [0.0, 1.0, 2.0, 3.0, 4.0])]
FACTORS = [("T", 80.0)]
RULE = {"route_type": [0], "route_fare": [2.5], "unlimited_transfers": [False], "allow_same_route": [False],
        "pair_fare": [NAN], "max_discounted_transfers": 0, "transfer_allowance": 3600.0, "fare_cap": NAN}


def costed_network(directory, links=LINKS):
    net = load_network(directory, feed())
    net.set_street_network(**walking_arguments(links))
    net.set_trip_distances(DISTANCES)
    net.set_leg_geometries(POLYLINES, POSITIONS)
    return net


@pytest.fixture(scope="module")
def walking(tmp_path_factory):
    return costed_network(tmp_path_factory.mktemp("points"))


# Connectors long enough that a point on a stop's link point reaches no other
# stop within 100 s, and that a walk through a stop is slower than the
# direct walk.
CONNECTORS = {"S1": 30.0, "S2": 40.0, "S3": 40.0, "S4": 20.0}


@pytest.fixture(scope="module")
def connected(tmp_path_factory):
    links = [vertex_link(s, v)[:3] + (CONNECTORS[s],) for s, v in STOP_VERTICES.items()]
    return costed_network(tmp_path_factory.mktemp("connected"), links)


def cells_of(got, shape):
    """The travel-time cells of the rows; no cell has two rows."""
    cells = np.full(shape, UNREACHABLE, dtype=np.uint32)
    seen = np.zeros(shape, dtype=np.int64)
    cells[got["from"], got["to"]] = got["travel_time_s"]
    np.add.at(seen, (got["from"], got["to"]), 1)
    assert seen.max(initial=0) <= 1
    return cells


def assert_sorted_requests(got):
    """Rows come request by request, each request's rows ascending by "to"."""
    key = got["from"].astype(np.uint64) << np.uint64(32) | got["to"].astype(np.uint64)
    assert (np.diff(key.astype(np.int64)) > 0).all()


# ---- travel times against the travel-time matrix between points ----


@pytest.mark.parametrize("router", ["raptor", "tbtr"])
@pytest.mark.parametrize("departures, walk", [
    ("07:59:00", {}),
    (["07:58:00", "08:01:00", "07:58:00"], {"max_walking_time": 60.0}),
    ("08:01:00", {"walking_speed_kmph": 1.0, "max_walking_time": 200.0}),
])
def test_times_equal_the_point_matrix(walking, router, departures, walk):
    matrix = walking.travel_time_matrix_from_points(POINTS, POINTS, DATE, departures, router=router, **walk)
    got = walking.travel_cost_matrix_from_points(POINTS, POINTS, DATE, departures, FACTORS, router=router, **walk)
    np.testing.assert_array_equal(cells_of(got, matrix["matrix"].shape), matrix["matrix"])
    assert list(got)[-2:] == ["unsnapped_from", "unsnapped_to"]
    for key in ("unsnapped_from", "unsnapped_to"):
        assert got[key].dtype == np.uint32
        np.testing.assert_array_equal(got[key], matrix[key])
    assert_sorted_requests(got)
    ridden = got["rides"] > 0
    assert ridden.any() and (~ridden).any()
    np.testing.assert_allclose(got["emissions"], got["transit_distance"] / 1000.0 * 80.0, rtol=1e-12)


def test_a_point_on_a_stop_link_gives_the_stop_row_plus_the_connectors(connected):
    """A point on a stop's link point reaching that stop alone: its row is the
    stop's row, departing once the connector is walked, plus the two
    connector walks."""
    net = connected
    a, b = GRID.points[0], GRID.points[15]
    walk = dict(max_walking_time=100.0)
    (access,), (egress,) = net._link_walking_stops([a], 3.6, 100.0), net._link_walking_stops([b], 3.6, 100.0)
    assert access == [("S1", 30, 30.0)] and egress == [("S4", 20, 20.0)]
    for start in (7 * 3600 + 58 * 60, 7 * 3600 + 59 * 60 + 20):
        departure = clock(start)
        got = net.travel_cost_matrix_from_points([a], [b], DATE, departure, FACTORS, fares=RULE, geometries=True,
                                                 **walk)
        stop = net.travel_cost_matrix(["S1"], DATE, clock(start + 30), FACTORS, to_stops=["S4"], fares=RULE,
                                      geometries=True)
        assert len(got["to"]) == len(stop["to"]) == 1
        assert got["travel_time_s"][0] == stop["travel_time_s"][0] + 30 + 20
        assert got["walk_distance"][0] == stop["walk_distance"][0] + 30.0 + 20.0
        for key in ("rides", "transit_distance", "emissions", "fare", "geometry"):
            assert got[key][0] == stop[key][0], key
        assert got["rides"][0] == 1 and got["fare"][0] == 2.5


# ---- walking rows ----


@pytest.mark.parametrize("fares, fare", [(None, NAN), (RULE, 0.0)])
def test_walking_rows_and_their_street_lines(connected, fares, fare):
    """No trip runs at 10:00 and walks through stops are slower: every row
    is a walking row, identical points included, each with a street line as
    long as its walking metres."""
    walking = connected
    origins = [GRID.points[0], POINTS[16], GRID.points[9]]
    destinations = [GRID.points[6], GRID.points[0], POINTS[16], GRID.points[15], FAR]
    got = walking.travel_cost_matrix_from_points(origins, destinations, DATE, "10:00:00", [], fares=fares,
                                                 geometries=True, pieces=True)
    walks = walking._walk_matrix(origins, destinations)
    expected = [(i, j) for i in range(3) for j in range(5) if walks[i][j] is not None]
    assert list(zip(got["from"].tolist(), got["to"].tolist())) == expected
    assert len(expected) == 12
    assert (got["rides"] == 0).all() and (got["transit_distance"] == 0.0).all() and (got["emissions"] == 0.0).all()
    assert (got["access_stop"] == UNREACHABLE).all() and (got["piece_offsets"] == 0).all()
    for r, (i, j) in enumerate(expected):
        assert (got["travel_time_s"][r], got["walk_distance"][r]) == walks[i][j]
        assert got["fare"][r] == fare or (math.isnan(fare) and math.isnan(got["fare"][r]))
        (line,) = parse_multi(got["geometry"][r])
        start, end = (origins[i][1], origins[i][0]), (destinations[j][1], destinations[j][0])
        assert line[0] == start and line[-1] == end
        if origins[i] == destinations[j]:
            assert line == [start, start] and got["travel_time_s"][r] == 0 and got["walk_distance"][r] == 0.0
        assert polyline_meters(line) == pytest.approx(got["walk_distance"][r], rel=1e-9, abs=1e-6)


def test_a_point_reaches_itself_by_the_direct_walk_not_through_a_stop(walking):
    """With 0 m connectors, the point on S1's vertex would reach itself
    through S1 in 0 s; walking to a stop and on from it is no journey, so the
    0 s row is the direct walk's, through no stop."""
    a = GRID.points[0]
    got = walking.travel_cost_matrix_from_points([a], [a], DATE, "10:00:00", [], pieces=True)
    assert (got["travel_time_s"][0], got["rides"][0], got["access_stop"][0]) == (0, 0, UNREACHABLE)


def test_a_faster_walk_takes_the_ridden_cell_and_a_slower_one_does_not(connected):
    """From S1's vertex to S4's: the ride arrives 08:03 plus the 20 m egress
    connector; left at 07:59:00 (260 s) the direct walk is faster and takes
    the cell whole, left at 07:59:30 (230 s) the ride keeps it."""
    a, b = GRID.points[0], GRID.points[15]
    ((walk,),) = connected._walk_matrix([a], [b])
    assert 230 < walk[0] < 260
    kwargs = dict(geometries=True, fares=RULE)
    early = connected.travel_cost_matrix_from_points([a], [b], DATE, "07:59:00", FACTORS, **kwargs)
    assert (early["rides"][0], early["travel_time_s"][0], early["walk_distance"][0]) == (0, *walk)
    assert (early["transit_distance"][0], early["emissions"][0], early["fare"][0]) == (0.0, 0.0, 0.0)
    (line,) = parse_multi(early["geometry"][0])
    assert line[0] == (a[1], a[0]) and line[-1] == (b[1], b[0])
    late = connected.travel_cost_matrix_from_points([a], [b], DATE, "07:59:30", FACTORS, **kwargs)
    assert (late["rides"][0], late["travel_time_s"][0], late["fare"][0]) == (1, 230, 2.5)
    assert late["transit_distance"][0] == 210.0 and late["walk_distance"][0] == 50.0


# ---- unsnapped points and the request layout ----


def test_unsnapped_points_keep_their_positions(walking):
    origins = [FAR, GRID.points[0], FAR]
    destinations = [FAR, GRID.points[15], GRID.points[1]]
    got = walking.travel_cost_matrix_from_points(origins, destinations, DATE, "07:59:00", FACTORS)
    assert got["unsnapped_from"].tolist() == [0, 2] and got["unsnapped_to"].tolist() == [0]
    assert got["from"].tolist() == [1, 1] and got["to"].tolist() == [1, 2]
    assert got["rides"].tolist() == [1, 0]

    empty = walking.travel_cost_matrix_from_points([], destinations, DATE, "07:59:00", FACTORS, pieces=True)
    assert all(len(v) == 0 for k, v in empty.items() if k not in ("piece_offsets", "unsnapped_to"))
    assert empty["piece_offsets"].tolist() == [0] and empty["unsnapped_to"].tolist() == [0]


def test_slot_form_repeats_each_origin_s_walks(walking):
    origins = [GRID.points[0], GRID.points[10], GRID.points[3]]
    got = walking.travel_cost_matrix_from_points(origins, POINTS, DATE, ["10:00:00", "11:00:00"], [])
    assert got["from"].max() == 5
    for k in range(3):
        first, second = got["from"] == k, got["from"] == k + 3
        for key in ("to", "travel_time_s", "walk_distance"):
            np.testing.assert_array_equal(got[key][first], got[key][second])
        assert first.sum() > 0


# ---- the trip-based router and worker counts ----


def test_trip_based_rows_equal_raptors_on_the_grid(walking):
    kwargs = dict(fares=RULE, geometries=True, max_walking_time=150.0)
    departures = ["07:58:00", "07:59:30", "08:00:30"]
    raptor = walking.travel_cost_matrix_from_points(POINTS, POINTS, DATE, departures, FACTORS, router="raptor", **kwargs)
    assert (raptor["rides"] > 0).sum() >= 10
    tbtr = walking.travel_cost_matrix_from_points(POINTS, POINTS, DATE, departures, FACTORS, router="tbtr", **kwargs)
    assert_same_rows(tbtr, raptor)


MTA_DATE = "2026-06-02"


@pytest.fixture(scope="module")
def midtown(manhattan, real_feed):  # noqa: F811 (fixture)
    net, _, points = manhattan
    net.set_trip_distances(crow_fly_distances(real_feed("mta-subway.zip"), net))
    return net, points


def test_midtown_rows_match_the_matrix_and_the_trip_based_router(midtown):
    net, points = midtown
    factors = [(t, 30.0) for t in net.trip_ids[::2]]
    departures = ["08:00:00", "17:30:00"]
    matrix = net.travel_time_matrix_from_points(points, points, MTA_DATE, departures)["matrix"]
    raptor = net.travel_cost_matrix_from_points(points, points, MTA_DATE, departures, factors, router="raptor")
    np.testing.assert_array_equal(cells_of(raptor, matrix.shape), matrix)
    assert (raptor["rides"] > 0).sum() >= 100
    tbtr = net.travel_cost_matrix_from_points(points, points, MTA_DATE, departures, factors, router="tbtr")
    assert_same_rows(tbtr, raptor)


def test_midtown_rows_do_not_depend_on_workers(midtown):
    net, points = midtown
    kwargs = dict(factors=[(t, 12.0) for t in net.trip_ids[::3]], pieces=True)
    one = net.travel_cost_matrix_from_points(points, points[::2], MTA_DATE, ["08:00:00", "12:00:00"], workers=1,
                                             **kwargs)
    eight = net.travel_cost_matrix_from_points(points, points[::2], MTA_DATE, ["08:00:00", "12:00:00"], workers=8,
                                               **kwargs)
    assert (one["rides"] > 0).any()
    assert_same_rows(one, eight)


# ---- whole-day ULTRA shortcuts ----


@pytest.mark.parametrize("router", ["raptor", "tbtr"])
def test_both_routers_change_over_whole_day_shortcuts_unless_something_is_excluded(ultra, router):
    """A (vertex 0) rides to B, walks one block to C only as a shortcut (no
    footpaths are installed) and rides on to D (vertex 63)."""
    a, d = ULTRA_GRID.points[VERTICES["A"]], ULTRA_GRID.points[VERTICES["D"]]
    kwargs = dict(max_walking_time=60.0)
    got = ultra.travel_cost_matrix_from_points([a], [d], ULTRA_DATE, "07:59:00", [], router=router, **kwargs)
    matrix = ultra.travel_time_matrix_from_points([a], [d], ULTRA_DATE, "07:59:00", router=router, **kwargs)
    assert got["rides"].tolist() == [2] and got["transit_distance"].tolist() == [1600.0]
    assert got["travel_time_s"].tolist() == matrix["matrix"][0].tolist() == [11 * 60]
    # Excluding a stop no journey uses runs RAPTOR over the (empty) footpaths.
    excluded = ultra.travel_cost_matrix_from_points([a], [d], ULTRA_DATE, "07:59:00", [], router="raptor",
                                                    exclude_stops=["U"], **kwargs)
    assert len(excluded["to"]) == 0


@pytest.mark.parametrize("router", ["raptor", "tbtr", "auto"])
def test_lists_that_match_nothing_are_no_exclusions(ultra, router):
    """Lists naming only routes and trips that do not exist exclude nothing:
    every router takes them and the search still walks the shortcut."""
    a, d = ULTRA_GRID.points[VERTICES["A"]], ULTRA_GRID.points[VERTICES["D"]]
    kwargs = dict(router=router, max_walking_time=60.0)
    nothing = dict(exclude_routes=["NOPE"], exclude_trips=["nope"])
    free = ultra.travel_cost_matrix_from_points([a], [d], ULTRA_DATE, "07:59:00", [], **kwargs)
    got = ultra.travel_cost_matrix_from_points([a], [d], ULTRA_DATE, "07:59:00", [], **kwargs, **nothing)
    assert got["travel_time_s"].tolist() == [11 * 60]
    assert_same_rows(got, free)
    matrix = ultra.travel_time_matrix_from_points([a], [d], ULTRA_DATE, "07:59:00", **kwargs, **nothing)
    assert matrix["matrix"].tolist() == [[11 * 60]]


# ---- refusals ----


@pytest.fixture(scope="module")
def bare(tmp_path_factory):
    return load_network(tmp_path_factory.mktemp("bare"), feed())


@pytest.fixture(scope="module")
def undistanced(tmp_path_factory):
    net = load_network(tmp_path_factory.mktemp("undistanced"), feed())
    net.set_street_network(**walking_arguments())
    return net


@pytest.fixture(scope="module")
def unshaped(tmp_path_factory):
    net = load_network(tmp_path_factory.mktemp("unshaped"), feed())
    net.set_street_network(**walking_arguments())
    net.set_trip_distances(DISTANCES)
    return net


P = [GRID.points[0]]


@pytest.mark.parametrize("target, kwargs, exception, message", [
    ("walking", dict(router="fast", pieces=True), ValueError, "^router must be 'auto', 'raptor', or 'tbtr', not \"fast\"$"),
    ("bare", dict(exclude_stops=["nope"]), KeyError, "nope"),
    ("bare", {}, ValueError, "^no street network installed; build the network with an OSM extract$"),
    ("walking", dict(router="tbtr", exclude_routes=["R"]), ValueError,
     "^route/trip/stop exclusions require router='raptor'$"),
    ("undistanced", {}, ValueError, "^no trip distances installed; build the network with trip distances enabled$"),
    ("unshaped", dict(geometries=True), ValueError,
     "^no leg geometries installed; build the network with leg geometries enabled$"),
    ("walking", dict(walking_speed_kmph=0.0, origins=[(NAN, 0.0)]), ValueError,
     "^walking_speed_kmph must be a positive, finite number$"),
    ("walking", dict(max_snap_distance=-1.0), ValueError, "^max_snap_distance must be a non-negative, finite number$"),
    ("walking", dict(destinations=[P[0], (0.0, math.inf)]), ValueError, "^point 1 has non-finite coordinates$"),
    ("walking", dict(departure=[]), ValueError, "^departure names no moments$"),
    ("walking", dict(departure="8h"), ValueError, "^invalid time '8h': expected HH:MM:SS$"),
    ("walking", dict(fares="zones"), TypeError, "dict"),
])
def test_refusals(request, target, kwargs, exception, message):
    net = request.getfixturevalue(target)
    args = dict(origins=P, destinations=P, date=DATE, departure="07:59:00", factors=FACTORS)
    args.update(kwargs)
    with pytest.raises(exception, match=message):
        net.travel_cost_matrix_from_points(**args)


def test_pieces_run_raptor_whatever_the_router(walking):
    """Points on S1 and S4 with no connectors: the stop row's pieces."""
    got = walking.travel_cost_matrix_from_points([GRID.points[0]], [GRID.points[15]], DATE, "07:59:00", FACTORS,
                                                 router="tbtr", exclude_stops=["S5"], pieces=True,
                                                 max_walking_time=30.0)
    stop = walking.travel_cost_matrix(["S1"], DATE, "07:59:00", FACTORS, to_stops=["S4"], pieces=True)
    assert got["rides"].tolist() == [1] and got["access_stop"].tolist() == [0]
    for key in ("travel_time_s", "piece_offsets", "piece_kind", "piece_stop", "piece_other", "piece_seconds"):
        np.testing.assert_array_equal(got[key], stop[key], err_msg=key)


def test_signature(walking):
    assert walking.travel_cost_matrix_from_points.__text_signature__ == (
        "($self, origins, destinations, date, departure, factors, max_transfers=7, router=\"auto\", "
        "exclude_routes=..., exclude_trips=..., exclude_stops=..., walking_speed_kmph=3.6, max_walking_time=7200.0, "
        "max_snap_distance=1600.0, geometries=False, fares=None, pieces=False, workers=None)")
