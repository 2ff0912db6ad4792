"""Travel-time matrices between coordinate points:
TransportNetwork.travel_time_matrix_from_points against a per-origin
reference built from stop matrices, the walking links and direct walks."""
import collections
import itertools

import numpy as np
import pytest

from gtfs_fixtures import load_network
from street_fixtures import DATE, GRID, POINTS, STOP_VERTICES, UNREACHABLE, clock, feed, manhattan, walking_arguments  # noqa: F401 (fixture)


@pytest.fixture
def walking(tmp_path):
    net = load_network(tmp_path, feed())
    net.set_street_network(**walking_arguments())
    return net


def reference(net, origins, destinations, departure, **walk):
    """Per origin: the best over its walked stops s (access a) and each
    destination's walked stops e (egress b) of a stop search from s leaving
    at departure + a, plus a + b; capped by the direct walk."""
    speed_kmph = walk.get("walking_speed_kmph", 3.6)
    max_seconds = walk.get("max_walking_time", 7200.0)
    links_from = net._link_walking_stops(origins, speed_kmph, max_seconds)
    links_to = net._link_walking_stops(destinations, speed_kmph, max_seconds)
    walks = net._walk_matrix(origins, destinations, speed_kmph, max_seconds)
    column = {s: i for i, s in enumerate(s[0] for s in net.stops)}
    out = np.full((len(origins), len(destinations)), UNREACHABLE, dtype=np.uint64)
    for i, access in enumerate(links_from):
        for s, a, _ in access or []:
            row = net.travel_time_matrix([s], DATE, clock(departure + a))[0]
            for j, egress in enumerate(links_to):
                for e, b, _ in egress or []:
                    if row[column[e]] != UNREACHABLE:
                        out[i, j] = min(out[i, j], int(row[column[e]]) + a + b)
        for j in range(len(destinations)):
            if walks[i][j] is not None:
                out[i, j] = min(out[i, j], walks[i][j][0])
    return out


@pytest.mark.parametrize("departure, walk", [
    (7 * 3600 + 59 * 60, {}),
    (7 * 3600 + 58 * 60, {"max_walking_time": 60.0}),
    (8 * 3600 + 1 * 60, {"walking_speed_kmph": 1.0, "max_walking_time": 200.0}),
])
def test_points_agree_with_a_per_origin_reference(walking, departure, walk):
    got = walking.travel_time_matrix_from_points(POINTS, POINTS, DATE, clock(departure), **walk)
    assert list(got) == ["matrix", "unsnapped_from", "unsnapped_to"]
    assert got["matrix"].dtype == np.uint32 and got["matrix"].shape == (len(POINTS), len(POINTS))
    np.testing.assert_array_equal(got["matrix"], reference(walking, POINTS, POINTS, departure, **walk))
    far = len(POINTS) - 1
    assert got["unsnapped_from"].tolist() == [far] and got["unsnapped_to"].tolist() == [far]
    assert (got["matrix"][far] == UNREACHABLE).all() and (got["matrix"][:, far] == UNREACHABLE).all()


def test_a_point_on_a_stop_gives_the_stop_row(walking):
    """With walks too short to leave a stop's link point, the point's row is
    the stop's row of the stop matrix (connectors are 0 m here)."""
    stops = [s for s in STOP_VERTICES]
    points = [GRID.points[v] for v in STOP_VERTICES.values()]
    got = walking.travel_time_matrix_from_points(points, points, DATE, "07:59:00", max_walking_time=10.0)["matrix"]
    stop_rows = walking.travel_time_matrix(stops, DATE, "07:59:00")
    columns = [[s[0] for s in walking.stops].index(s) for s in stops]
    np.testing.assert_array_equal(got, stop_rows[:, columns])
    assert got[0, 3] == 4 * 60 and got[3, 0] == UNREACHABLE  # the trip runs S1 -> S4 only


def test_departure_blocks_empty_lists_and_a_direct_walk(walking):
    a, b = GRID.points[0], GRID.points[1]
    got = walking.travel_time_matrix_from_points([a, b], [b, a], DATE, ["07:59:00", "08:10:00", "07:59:00"])
    m = got["matrix"]
    assert m.shape == (6, 2)
    np.testing.assert_array_equal(m[0:2], m[4:6])
    walk = walking._walk_matrix([a], [b])[0][0][0]
    assert m[0, 0] == m[2, 0] == walk  # the neighbour is nearer on foot, at every departure
    assert m[0, 1] == m[1, 0] == 0  # identical points
    assert walking.travel_time_matrix_from_points([], [a], DATE, "08:00:00")["matrix"].shape == (0, 1)
    assert walking.travel_time_matrix_from_points([a], [], DATE, ["08:00:00"] * 2)["matrix"].shape == (2, 0)


@pytest.mark.parametrize("kwargs, error, message", [
    ({"router": "TBTR"}, ValueError, "router must be 'auto', 'raptor', or 'tbtr', not \"TBTR\""),
    ({"walking_speed_kmph": 0.0}, ValueError, "walking_speed_kmph must be a positive, finite number"),
    ({"max_snap_distance": float("nan")}, ValueError, "max_snap_distance must be a non-negative, finite number"),
    ({"origins": [(0.0, 0.0), (float("inf"), 0.0)]}, ValueError, "point 1 has non-finite coordinates"),
    ({"departure": []}, ValueError, "departure names no moments"),
    ({"date": "2024-13-01"}, ValueError, "invalid date '2024-13-01'"),
    ({"departure": "8:00"}, ValueError, "invalid time '8:00': expected HH:MM:SS"),
])
def test_refusals(walking, kwargs, error, message):
    args = dict(origins=[GRID.points[0]], destinations=[GRID.points[1]], date=DATE, departure="08:00:00")
    args.update(kwargs)
    with pytest.raises(error, match="^" + message.replace("(", r"\(").replace(")", r"\)")):
        walking.travel_time_matrix_from_points(**args)


def test_needs_a_street_network(tmp_path):
    net = load_network(tmp_path, feed())
    with pytest.raises(ValueError, match="^no street network installed; build the network with an OSM extract$"):
        net.travel_time_matrix_from_points([], [], DATE, "08:00:00", walking_speed_kmph=0.0)
    assert net.travel_time_matrix_from_points.__text_signature__.startswith(
        "($self, origins, destinations, date, departure, max_transfers=7, router=\"auto\", exclude_routes=...")


def nearest_rank(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(p / 100 * (len(values) - 1) + 0.5))]


@pytest.mark.parametrize("departure, window, walk", [
    (7 * 3600 + 55 * 60, 900, {}),
    (7 * 3600 + 57 * 60, 301, {"max_walking_time": 60.0}),
])
def test_percentiles_agree_with_the_matrix_at_every_minute_mark(walking, departure, window, walk):
    percentiles = [0.0, 50.0, 100.0, 25.0]
    got = walking.travel_time_percentiles_from_points(POINTS, POINTS, DATE, clock(departure), window, percentiles,
                                                      **walk)
    assert list(got) == ["matrix", "unsnapped_from", "unsnapped_to"]
    m = got["matrix"]
    assert m.dtype == np.uint32 and m.shape == (len(POINTS), len(POINTS), len(percentiles))
    marks = list(range(departure, departure + window, 60))
    per_mark = walking.travel_time_matrix_from_points(POINTS, POINTS, DATE, [clock(t) for t in marks], **walk)
    blocks = per_mark["matrix"].reshape(len(marks), len(POINTS), len(POINTS)).astype(np.uint64)
    for i, j in itertools.product(range(len(POINTS)), repeat=2):
        want = [nearest_rank(blocks[:, i, j], p) for p in percentiles]
        assert m[i, j].tolist() == want, (i, j)
    assert got["unsnapped_from"].tolist() == got["unsnapped_to"].tolist() == [len(POINTS) - 1]


@pytest.mark.parametrize("kwargs, message", [
    ({"router": "x"}, "router must be 'auto', 'raptor', or 'tbtr', not \"x\""),
    ({"window": 0, "walking_speed_kmph": 0.0}, "window must be at least 1 second"),
    ({"percentiles": [101.0]}, r"percentiles must be finite and within \[0, 100\]"),
    ({"percentiles": [50.0], "walking_speed_kmph": 0.0}, "walking_speed_kmph must be a positive, finite number"),
    ({"departure": "x"}, "invalid time 'x': expected HH:MM:SS"),
])
def test_percentile_refusals(walking, kwargs, message):
    args = dict(origins=[GRID.points[0]], destinations=[GRID.points[1]], date=DATE, departure="08:00:00",
                window=600, percentiles=[50.0])
    args.update(kwargs)
    with pytest.raises(ValueError, match="^" + message):
        walking.travel_time_percentiles_from_points(**args)
    with pytest.raises(TypeError):
        walking.travel_time_percentiles_from_points([], [], DATE, ["08:00:00"], 60, [50.0])


@pytest.mark.parametrize("departure", [7 * 3600 + 55 * 60, 8 * 3600 + 1 * 60])
def test_trip_based_router_matches_raptor_cell_for_cell(walking, departure):
    matrix = walking.travel_time_matrix_from_points
    percentiles = walking.travel_time_percentiles_from_points
    marks = [clock(departure), clock(departure + 120)]
    for kwargs in ({}, {"max_transfers": 0}, {"max_walking_time": 60.0}):
        want = matrix(POINTS, POINTS, DATE, marks, router="raptor", **kwargs)
        got = matrix(POINTS, POINTS, DATE, marks, router="tbtr", **kwargs)
        for key in want:
            np.testing.assert_array_equal(got[key], want[key])
        want = percentiles(POINTS, POINTS, DATE, marks[0], 600, [0.0, 50.0, 100.0], router="raptor", **kwargs)
        got = percentiles(POINTS, POINTS, DATE, marks[0], 600, [0.0, 50.0, 100.0], router="tbtr", **kwargs)
        for key in want:
            np.testing.assert_array_equal(got[key], want[key])
    with pytest.raises(ValueError, match=r"^route/trip/stop exclusions require router='raptor'$"):
        matrix(POINTS, POINTS, DATE, marks, router="tbtr", exclude_stops=[walking.stops[0][0]])


@pytest.mark.parametrize("router", ["tbtr", "auto"])
def test_lists_that_match_nothing_are_no_exclusions(walking, router):
    marks = ["07:58:00", "08:01:00"]
    nothing = dict(exclude_routes=["NOPE"], exclude_trips=["nope"])
    free = walking.travel_time_matrix_from_points(POINTS, POINTS, DATE, marks, router=router)
    got = walking.travel_time_matrix_from_points(POINTS, POINTS, DATE, marks, router=router, **nothing)
    for key in free:
        np.testing.assert_array_equal(got[key], free[key])
    percentiles = walking.travel_time_percentiles_from_points
    free = percentiles(POINTS, POINTS, DATE, marks[0], 600, [0.0, 50.0, 100.0], router=router)
    got = percentiles(POINTS, POINTS, DATE, marks[0], 600, [0.0, 50.0, 100.0], router=router, **nothing)
    for key in free:
        np.testing.assert_array_equal(got[key], free[key])


def test_auto_runs_on_a_stored_trip_based_set_of_the_date(walking):
    # Footpaths chained S1 -> S2 -> S3 -> S4 but not closed: the two routers
    # walk the chain differently, which shows the one that ran.
    ids = [s[0] for s in walking.stops]
    walking.set_transfers([(ids[k], ids[k + 1], 5, 1.0) for k in range(3)])

    def answers(**kwargs):
        walk = {"max_walking_time": 1.0}
        return (walking.travel_time_matrix_from_points(POINTS, POINTS, DATE, "07:50:00", **walk, **kwargs)["matrix"],
                walking.travel_time_percentiles_from_points(POINTS, POINTS, DATE, "07:50:00", 60, [50.0], **walk,
                                                            **kwargs)["matrix"])

    raptor, tbtr = answers(router="raptor"), answers(router="tbtr")
    assert all((r != t).any() for r, t in zip(raptor, tbtr))
    for got, want in zip(answers(), raptor):  # nothing stored
        np.testing.assert_array_equal(got, want)
    walking.compute_tbtr_transfers(DATE)
    for got, want in zip(answers(), tbtr):
        np.testing.assert_array_equal(got, want)
    # A list that matches nothing is no exclusion: "auto" keeps the stored set.
    for got, want in zip(answers(exclude_routes=["no such route"]), tbtr):
        np.testing.assert_array_equal(got, want)


# ---- Manhattan midtown with the subway -----------------------------------------------


SUBWAY_DATE, SUBWAY_DEPARTURE, SUBWAY_WALK = "2026-06-02", "08:00:00", 900.0


@pytest.fixture(scope="module")
def subway_points(manhattan):
    """The subway network with its walking hierarchy, 20 origins and 100
    destinations (enough points for linking to walk out from the stops), a
    few of them copies of each other, one across the river that does not snap."""
    net, _, _ = manhattan
    net.install_walking_hierarchy()
    west, south, east, north = net._street_coordinate_bounds
    rng = np.random.default_rng(23)
    draw = lambda n: [(float(y), float(x)) for y, x in zip(rng.uniform(south, north, n), rng.uniform(west, east, n))]
    origins, destinations = draw(20), draw(100)
    destinations[:3] = origins[:3]
    origins[-1] = (40.75, -74.05)  # New Jersey, kilometres from the extract
    return net, origins, destinations


def test_manhattan_cells_join_the_coordinate_times_and_the_walk_wins_where_shorter(subway_points):
    net, origins, destinations = subway_points
    got = net.travel_time_matrix_from_points(origins, destinations, SUBWAY_DATE, SUBWAY_DEPARTURE,
                                             max_walking_time=SUBWAY_WALK)
    matrix = got["matrix"]
    assert got["unsnapped_from"].tolist() == [len(origins) - 1] and got["unsnapped_to"].tolist() == []
    assert (matrix[-1] == UNREACHABLE).all()
    links = net._link_walking_stops(destinations, max_walking_time=SUBWAY_WALK)
    walks = net._walk_matrix(origins[:-1], destinations, max_walking_time=SUBWAY_WALK)
    cases = collections.Counter()
    for i, origin in enumerate(origins[:-1]):
        times = net.travel_times_from_coordinate(origin, SUBWAY_DATE, SUBWAY_DEPARTURE, max_walking_time=SUBWAY_WALK)
        for j, egress in enumerate(links):
            joined = min([times[s] + b for s, b, _ in egress or [] if s in times], default=UNREACHABLE)
            walk = UNREACHABLE if walks[i][j] is None else walks[i][j][0]
            assert matrix[i, j] == min(joined, walk), (i, j)
            cases["walk wins" if walk < joined else "no walk" if walk == UNREACHABLE else "walk loses"] += 1
    # Every side of the cap is met: walks that win, walks that lose, cells with no walk.
    assert cases["walk wins"] > 50 and cases["walk loses"] > 5 and cases["no walk"] > 50, cases
    assert (np.diag(matrix[:3, :3]) == 0).all()


def test_manhattan_cells_are_the_earliest_door_to_door_arrivals(subway_points):
    """As on the grid: the journeys may miss only a cell reached by walking to
    a stop and straight on from it, when the direct walk is longer or too long."""
    net, origins, destinations = subway_points
    origins, destinations = origins[:12], destinations[:12]
    matrix = net.travel_time_matrix_from_points(origins, destinations, SUBWAY_DATE, SUBWAY_DEPARTURE,
                                                max_walking_time=SUBWAY_WALK)["matrix"]
    links = [dict((s, a) for s, a, _ in stops or []) for stops in
             net._link_walking_stops(origins + destinations, max_walking_time=SUBWAY_WALK)]
    departure = 8 * 3600
    rides = 0
    for i, a in enumerate(origins):
        for j, b in enumerate(destinations):
            journeys = net.route_between_coordinates(a, b, SUBWAY_DATE, SUBWAY_DEPARTURE, max_walking_time=SUBWAY_WALK)
            best = min((k["arrival_s"] - departure for k in journeys), default=UNREACHABLE)
            rides += any(k["rides"] > 0 for k in journeys)
            if best != matrix[i, j]:
                to = links[len(origins) + j]
                through_a_stop = min((t + to[s] for s, t in links[i].items() if s in to), default=None)
                assert matrix[i, j] == through_a_stop and best > through_a_stop, (i, j)
    assert rides > 20
