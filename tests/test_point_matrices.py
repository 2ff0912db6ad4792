"""Travel-time matrices between coordinate points:
TransportNetwork.travel_time_matrix_from_points against a per-origin
reference built from stop matrices, the walking links and direct walks."""
import ast
import collections
import itertools
import pathlib

import numpy as np
import pytest

from gtfs_fixtures import load_network
from street_fixtures import (DATE, GRID, POINTS, STOP_VERTICES, UNREACHABLE, Grid, clock, feed,  # noqa: F401 (fixture)
                             manhattan, stations_feed, vertex_link, walking_arguments)
from test_tbtr import transitive_closure

@pytest.fixture
def walking(tmp_path):
    net = load_network(tmp_path, feed())
    net.set_street_network(**walking_arguments())
    return net


def reference(net, origins, destinations, departure, **walk):
    """Per origin: the best over its walked stops s (access a) and each
    destination's walked stops e other than s (egress b) of a stop search
    from s leaving at departure + a, plus a + b (the feed has no footpaths,
    so e is reached by riding); capped by the direct walk.  Walking to s and
    on from it is no journey."""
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
                    if e != s and row[column[e]] != UNREACHABLE:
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
    access = net._link_walking_stops(origins[:-1], max_walking_time=SUBWAY_WALK)
    walks = net._walk_matrix(origins[:-1], destinations, max_walking_time=SUBWAY_WALK)
    cases = collections.Counter()
    for i, origin in enumerate(origins[:-1]):
        times = net.travel_times_from_coordinate(origin, SUBWAY_DATE, SUBWAY_DEPARTURE, max_walking_time=SUBWAY_WALK)
        # No footpaths here: a stop's time is a ride's unless it is the walk to it.
        walked = {s: a for s, a, _ in access[i] or []}
        ridden = {s: t for s, t in times.items() if walked.get(s) != t}
        for j, egress in enumerate(links):
            joined = min([times[s] + b for s, b, _ in egress or [] if s in times], default=UNREACHABLE)
            by_ride = min([ridden[s] + b for s, b, _ in egress or [] if s in ridden], default=UNREACHABLE)
            walk = UNREACHABLE if walks[i][j] is None else walks[i][j][0]
            # Rides reaching a stop after the walk there count as well, so
            # the cell may beat the rides of the one-origin times.
            assert min(joined, walk) <= matrix[i, j] <= min(by_ride, walk), (i, j)
            if by_ride == joined:
                assert matrix[i, j] == min(joined, walk), (i, j)
            cases["walk wins" if walk < joined else "no walk" if walk == UNREACHABLE else "walk loses"] += 1
    # Every side of the cap is met: walks that win, walks that lose, cells with no walk.
    assert cases["walk wins"] > 50 and cases["walk loses"] > 5 and cases["no walk"] > 50, cases
    assert (np.diag(matrix[:3, :3]) == 0).all()


def test_manhattan_cells_are_the_earliest_door_to_door_arrivals(subway_points):
    """As on the grid: every cell is the earliest journey arrival."""
    net, origins, destinations = subway_points
    origins, destinations = origins[:12], destinations[:12]
    matrix = net.travel_time_matrix_from_points(origins, destinations, SUBWAY_DATE, SUBWAY_DEPARTURE,
                                                max_walking_time=SUBWAY_WALK)["matrix"]
    departure = 8 * 3600
    rides = 0
    for i, a in enumerate(origins):
        for j, b in enumerate(destinations):
            journeys = net.route_between_coordinates(a, b, SUBWAY_DATE, SUBWAY_DEPARTURE, max_walking_time=SUBWAY_WALK)
            best = min((k["arrival_s"] - departure for k in journeys), default=UNREACHABLE)
            rides += any(k["rides"] > 0 for k in journeys)
            assert best == matrix[i, j], (i, j)
    assert rides > 20


# ---- walking only is the direct walk between the points ----


def test_walking_through_a_stop_is_no_journey(tmp_path):
    """Points one grid step either side of S1, no trip after 08:05: each
    reaches S1 within 50 s, the direct walk (through S1's vertex) takes
    longer.  Walking to a stop and on from it, with or without a footpath
    between stops, is no journey in any form; the direct walk is."""
    a, b, c = GRID.points[1], GRID.points[4], GRID.points[6]  # c: one step east of S2 (vertex 5)
    walks = {}
    for cutoff in (50.0, 100.0):
        w = load_network(tmp_path / str(cutoff), feed(), footpaths=[("S1", "S2", 30, 30.0)])
        w.set_street_network(**walking_arguments())
        walks[cutoff] = w._walk_matrix([a, a], [b, c], max_walking_time=cutoff)[0]
    net = load_network(tmp_path / "net", feed(), footpaths=[("S1", "S2", 30, 30.0)])
    net.set_street_network(**walking_arguments())
    net.set_trip_distances([("T", [0.0, 50.0, 100.0, 150.0, 200.0], "shape_dist")])
    for cutoff, (to_b, to_c) in walks.items():
        walk = dict(max_walking_time=cutoff)
        want = [UNREACHABLE if w is None else w[0] for w in (to_b, to_c)]
        if cutoff == 50.0:
            assert want == [UNREACHABLE, UNREACHABLE]  # only the walks through S1 (and the footpath) remain
        else:
            assert UNREACHABLE not in want
        for router in ("raptor", "tbtr"):
            got = net.travel_time_matrix_from_points([a], [b, c], DATE, "10:00:00", router=router, **walk)["matrix"]
            assert got.tolist() == [want], (cutoff, router)
            per = net.travel_time_percentiles_from_points([a], [b, c], DATE, "10:00:00", 300, [0.0, 100.0],
                                                          router=router, **walk)["matrix"]
            assert per.tolist() == [[[v, v] for v in want]], (cutoff, router)
        # Arriving by 07:55 (before the only trip) every form knows the same walk.
        back = net._arrive_by_time_matrix_from_points([a], [b, c], DATE, "07:55:00", **walk)["matrix"]
        assert back.tolist() == [want]
        for destination, cell in zip((b, c), want):
            for when, back_too in (("10:00:00", False), ("07:55:00", True)):
                journeys = net.route_between_coordinates(a, destination, DATE, when, arrive_by=back_too, **walk)
                assert [j["arrival_s"] - j["departure_s"] for j in journeys] == ([] if cell == UNREACHABLE else [cell])
                assert all(j["rides"] == 0 and j["legs"][0]["type"] == "walk" for j in journeys)
        costs = net.travel_cost_matrix_from_points([a], [b, c], DATE, "10:00:00", [], **walk)
        assert costs["travel_time_s"].tolist() == [v for v in want if v != UNREACHABLE]


def random_grid_network(directory, rng):
    """A 5 x 5 grid with six stops on random vertices, two routes of random
    trips around 08:00 and, half the time, closed footpaths between some stops."""
    grid = Grid(5)
    vertices = rng.choice(25, size=6, replace=False).tolist()
    stops = {f"S{k + 1}": v for k, v in enumerate(vertices)}
    trips = []
    for route in range(2):
        calls = rng.choice(6, size=int(rng.integers(3, 6)), replace=False).tolist()
        for t in range(int(rng.integers(1, 4))):
            clock_at = 8 * 3600 + int(rng.integers(-300, 600))
            times = []
            for _ in calls:
                times.append(clock_at)
                clock_at += int(rng.integers(30, 200))
            trips.append((f"R{route}", f"T{route}{t}", [(f"S{k + 1}", clock(s)) for k, s in zip(calls, times)]))
    files = stations_feed(grid, stops, trips)
    footpaths = None
    if rng.random() < 0.5:
        pairs = rng.choice(6, size=(3, 2))
        # closed, as installed footpaths must be: a search walks one footpath between rides
        footpaths = transitive_closure([(f"S{p + 1}", f"S{q + 1}", int(rng.integers(10, 120)), 50.0)
                                        for p, q in pairs if p != q])
    net = load_network(directory, files, footpaths=footpaths)
    net.set_street_network(**walking_arguments([vertex_link(s, v, grid) for s, v in stops.items()], **{
        k: grid.arguments()[k] for k in ("vertex_count", "edges", "coordinate_offsets", "longitudes", "latitudes")}))
    points = [grid.points[v] for v in range(25)]
    return net, points


@pytest.mark.parametrize("seed", range(16))
def test_cells_are_the_best_journeys_on_random_grids(tmp_path, seed):
    """On random small timetables, footpaths and walking limits every cell is
    the best door-to-door journey leaving at that second, on either router,
    and so is a window of one second's percentiles."""
    rng = np.random.default_rng(seed)
    net, points = random_grid_network(tmp_path, rng)
    chosen = [points[int(k)] for k in rng.choice(25, size=7, replace=False)]
    departure = 8 * 3600 + int(rng.integers(-600, 400))
    walk = dict(max_walking_time=float(rng.choice([40.0, 70.0, 150.0])))
    best = np.array([[min((k["arrival_s"] - departure for k in net.route_between_coordinates(a, b, DATE, clock(departure),
                                                                                            **walk)), default=UNREACHABLE)
                      for b in chosen] for a in chosen], dtype=np.uint32)
    for router in ("raptor", "tbtr"):
        matrix = net.travel_time_matrix_from_points(chosen, chosen, DATE, clock(departure), router=router, **walk)
        assert (matrix["matrix"] == best).all(), (router, np.argwhere(matrix["matrix"] != best).tolist())
        per = net.travel_time_percentiles_from_points(chosen, chosen, DATE, clock(departure), 1, [50.0],
                                                      router=router, **walk)["matrix"]
        assert (per[:, :, 0] == best).all(), router


def test_progress_counts_the_whole_point_call_and_cells_stay_exact(tmp_path):
    # On a 90 x 90 grid with a two-hour walk every origin's walks cover the
    # whole grid and outweigh the transit searches; progress must still
    # reach its total only when the call is done, and the cells must equal
    # the per-origin reference.
    from test_module import run_isolated

    n = 90
    code = f"""
import ast, pathlib, sys, time
sys.path.insert(0, {str(pathlib.Path(__file__).parent)!r})
import numpy as np
import _pelmor
from gtfs_fixtures import load_network
from street_fixtures import DATE, STOP_VERTICES, Grid, feed, vertex_link
g = Grid({n})
net = load_network(pathlib.Path({str(tmp_path)!r}), feed())
a = g.arguments()
net.set_street_network(**{{k: a[k] for k in ("vertex_count", "edges", "coordinate_offsets", "longitudes", "latitudes")}},
                       stop_links=[vertex_link(s, v // 4 * {n} + v % 4, g) for s, v in STOP_VERTICES.items()])
origins = g.points[:8000:20]
destinations = [g.points[v] for v in (0, 5, 93, 4000, {n * n - 1})]
records = []
_pelmor.install_log_dispatch(lambda r: records.append((time.monotonic(), r)))
_pelmor.set_log_level(20)
start = time.monotonic()
got = net.travel_time_matrix_from_points(origins, destinations, DATE, "07:58:00", workers=2)
end = time.monotonic()
ticks = [(t, r[5]) for t, r in records if r[5] is not None]
np.save({str(tmp_path / "cells.npy")!r}, got["matrix"])
print(repr(([p for _, p in ticks], (end - ticks[-1][0]) / (end - start))))
"""
    ticks, tail = ast.literal_eval(run_isolated(code).strip().splitlines()[-1])
    total = 400  # a multiple of the 20 progress steps, so the last one is reported
    assert ticks[-1] == ("travel_time_matrix", total, total)
    assert [t[1] for t in ticks] == sorted(t[1] for t in ticks)
    assert tail < 0.2, f"{tail:.0%} of the call ran after progress reached its total"

    g = Grid(n)
    net = load_network(tmp_path / "reference", feed())
    a = g.arguments()
    net.set_street_network(**{k: a[k] for k in ("vertex_count", "edges", "coordinate_offsets", "longitudes",
                                                 "latitudes")},
                           stop_links=[vertex_link(s, v // 4 * n + v % 4, g) for s, v in STOP_VERTICES.items()])
    origins = g.points[:8000:20]
    destinations = [g.points[v] for v in (0, 5, 93, 4000, n * n - 1)]
    cells = np.load(tmp_path / "cells.npy")
    sample = list(range(0, len(origins), 40))
    np.testing.assert_array_equal(cells[sample], reference(net, [origins[i] for i in sample], destinations,
                                                           7 * 3600 + 58 * 60))
