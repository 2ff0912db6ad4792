"""ULTRA shortcuts on a TransportNetwork: compute_ultra_shortcuts with its
refusals, the listing and count, what drops the set, the door-to-door rows of
the stop matrix behind their gate, and point matrices over the shortcuts
against the same matrices over the full walking closure as footpaths."""
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import _pelmor
from gtfs_fixtures import load_network
from street_fixtures import Grid, converted_extract, nearest_vertex_links, stations_feed, vertex_link

UNREACHED = 4294967295
DATE = "2024-03-04"
GRID = Grid(8)
# Stop -> grid vertex; N has no coordinate, U stands 2.2 km off the grid.
VERTICES = {"A": 0, "B": 7, "C": 15, "D": 63, "E": 56}
FAR = (GRID.points[0][0] + 0.02, GRID.points[0][1])


def feed():
    # R1 A 08:00 -> B 08:01; B to C is one block (~44 s), A to C more than five
    # minutes, so only the walk after riding catches R2 at C 08:03.
    return stations_feed(GRID, VERTICES, [
        ("R1", "T1", [("A", "08:00:00"), ("B", "08:01:00")]),
        ("R2", "T2", [("C", "08:03:00"), ("D", "08:10:00"), ("N", "08:12:00"), ("U", "08:14:00")]),
        ("R3", "T3", [("E", "08:20:00"), ("A", "08:30:00")])])


def street_arguments():
    a = GRID.arguments()
    args = {k: a[k] for k in ("vertex_count", "edges", "coordinate_offsets", "longitudes", "latitudes")}
    args["stop_links"] = [vertex_link(s, v, GRID) for s, v in VERTICES.items()]
    return args


@pytest.fixture
def walking(tmp_path):
    net = load_network(tmp_path, feed())
    net.set_street_network(**street_arguments())
    return net


@pytest.fixture
def ultra(walking):
    walking.compute_ultra_shortcuts()
    return walking


@pytest.mark.parametrize("kwargs, message", [
    ({"walking_speed_kmph": 0.0}, "walking_speed_kmph must be a positive, finite number"),
    ({"walking_speed_kmph": float("nan")}, "walking_speed_kmph must be a positive, finite number"),
    ({"max_transfer_time": -1.0}, "max_transfer_time must be a non-negative, finite number"),
    ({"max_transfer_time": float("inf")}, "max_transfer_time must be a non-negative, finite number"),
    ({"min_departure": 11, "max_departure": 10}, "min_departure must not exceed max_departure"),
    ({}, "no street network installed; build the network with an OSM extract"),
])
def test_compute_refusals_in_order(tmp_path, kwargs, message):
    net = load_network(tmp_path, feed())  # no street network: its refusal comes last
    with pytest.raises(ValueError, match=f"^{message}$"):
        net.compute_ultra_shortcuts(**kwargs)
    assert net.ultra_shortcut_count is None and net.ultra_shortcuts() is None


def test_count_listing_and_what_drops_the_set(walking):
    assert walking.compute_ultra_shortcuts.__text_signature__ == (
        "($self, walking_speed_kmph=3.6, max_transfer_time=1800.0, min_departure=0, max_departure=...)")
    assert walking.compute_ultra_shortcuts(max_transfer_time=-0.0, min_departure=10, max_departure=10) == 0
    count = walking.compute_ultra_shortcuts()
    listed = walking.ultra_shortcuts()
    assert count == walking.ultra_shortcut_count == len(listed) >= 1
    by_pair = {(a, b): (s, m) for a, b, s, m in listed}
    seconds, metres = by_pair[("B", "C")]
    assert isinstance(seconds, int) and 40 <= seconds <= 50 and 40.0 < metres < 50.0
    assert all(a != b for a, b in by_pair)
    # Footpath installs keep the set; a new street network drops it.
    walking.set_transfers([("A", "B", 60, 70.0)])
    assert walking.ultra_shortcuts() == listed
    walking.set_street_network(**street_arguments())
    assert walking.ultra_shortcut_count is None and walking.ultra_shortcuts() is None


def test_repeated_stop_links_give_the_same_shortcuts(walking):
    walking.compute_ultra_shortcuts()
    once = walking.ultra_shortcuts()
    args = street_arguments()
    args["stop_links"] = args["stop_links"] * 300
    walking.set_street_network(**args)
    walking.compute_ultra_shortcuts()
    assert walking.ultra_shortcuts() == once


PEAK_MEMORY = """
import resource, sys
sys.path.insert(0, {tests!r})
from gtfs_fixtures import load_network
import test_ultra
net = load_network({directory!r}, test_ultra.feed())
args = test_ultra.street_arguments()
args["stop_links"] = args["stop_links"] * {copies}
net.set_street_network(**args)
net.compute_ultra_shortcuts()
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
"""


def test_repeated_stop_links_cost_no_work_per_copy(tmp_path):
    # Each stop's walk runs once over its distinct links: 2,000 copies of every link must not hold
    # copies x links candidates per walk (tens of megabytes each) as they did.
    def peak_kib(copies):
        script = PEAK_MEMORY.format(tests=str(Path(__file__).parent), directory=str(tmp_path / str(copies)),
                                    copies=copies)
        return int(subprocess.run([sys.executable, "-c", script], check=True, capture_output=True,
                                  text=True).stdout)
    assert peak_kib(2000) - peak_kib(1) < 32 * 1024


def row(net, origin, departure="08:00:00", **kwargs):
    column = {s[0]: i for i, s in enumerate(net.stops)}
    r = net.travel_time_matrix([origin], DATE, departure, **kwargs)[0]
    return {s: int(r[i]) for s, i in column.items()}


def test_door_to_door_rows_ride_over_the_shortcut(ultra):
    got = row(ultra, "A", max_walking_time=60.0)
    # The walk from B to C exists only as a shortcut; N (no coordinate) and U
    # (a coordinate that does not snap) keep their own ride arrivals.
    assert got["D"] == 600 and got["N"] == 720 and got["U"] == 840
    assert got["A"] == 0 and got["B"] == 60 and got["E"] == UNREACHED
    # Without a coordinate an origin boards at its own stop over the footpaths.
    mixed = ultra.travel_time_matrix(["N", "A"], DATE, "08:11:00", max_walking_time=60.0)
    column = [s[0] for s in ultra.stops].index("U")
    assert mixed[:, column].tolist() == [180, UNREACHED]
    # Several departures stack slot-major, each slot door to door.
    both = ultra.travel_time_matrix(["A", "A"], DATE, ["08:00:00", "07:59:00"], max_walking_time=60.0)
    column = [s[0] for s in ultra.stops].index("D")
    assert both[:, column].tolist() == [600, 600, 660, 660]


@pytest.mark.parametrize("kwargs", [
    {"router": "tbtr"},
    {"exclude_trips": ["T3"]},  # masks a trip the answer does not even use
    {"max_snap_distance": -1.0},  # no origin snaps: the walking options are not even checked
])
def test_the_gate_keeps_the_plain_stop_search(ultra, kwargs):
    plain = row(ultra, "A", walking_speed_kmph=0.0 if "max_snap_distance" in kwargs else 3.6, **kwargs)
    assert plain["D"] == UNREACHED and plain["B"] == 60 and plain["A"] == 0


@pytest.mark.parametrize("nothing", [{"exclude_trips": ["no such trip"]}, {"exclude_routes": ["NOPE"]}])
def test_lists_that_match_nothing_keep_the_door_to_door_arm(ultra, nothing):
    assert row(ultra, "A", max_walking_time=60.0, **nothing) == row(ultra, "A", max_walking_time=60.0)
    assert row(ultra, "A", max_walking_time=60.0, **nothing)["D"] == 600
    # The arm is open, so its walking options are checked.
    with pytest.raises(ValueError, match="^walking_speed_kmph must be a positive, finite number$"):
        row(ultra, "A", walking_speed_kmph=0.0, **nothing)


def test_the_gate_checks_walking_options_and_needs_a_whole_day_window(walking):
    walking.compute_ultra_shortcuts(max_departure=4294967293)
    assert row(walking, "A", walking_speed_kmph=0.0)["D"] == UNREACHED
    walking.compute_ultra_shortcuts()
    with pytest.raises(ValueError, match="^walking_speed_kmph must be a positive, finite number$"):
        row(walking, "A", walking_speed_kmph=0.0)
    with pytest.raises(ValueError, match="^max_walking_time must be a non-negative, finite number$"):
        walking.travel_time_matrix(["N", "A"], DATE, "08:00:00", max_walking_time=-1.0)
    # A snap distance no origin snaps within closes the gate before any check.
    assert row(walking, "A", max_snap_distance=float("nan"), max_walking_time=-1.0)["D"] == UNREACHED


def closure_footpaths(net):
    """Every shortest walk between two stops with a coordinate, as footpaths."""
    stops = [s for s in VERTICES]
    points = [GRID.points[VERTICES[s]] for s in stops]
    walks = net._walk_matrix(points, points, 3.6, 1e6)
    return [(a, b, w[0], w[1]) for i, a in enumerate(stops) for j, b in enumerate(stops)
            if i != j and (w := walks[i][j]) is not None]


@pytest.mark.parametrize("departure", ["07:55:00", "07:59:30", "08:00:00", "08:15:00"])
@pytest.mark.parametrize("max_walking_time", [60.0, 400.0, 7200.0])
def test_points_over_shortcuts_equal_points_over_the_walking_closure(tmp_path, ultra, departure, max_walking_time):
    closed = load_network(tmp_path / "closed", feed())
    closed.set_street_network(**street_arguments())
    closed.set_transfers(closure_footpaths(closed))
    points = [GRID.points[v] for v in range(0, 64, 3)] + [FAR]
    kwargs = dict(max_walking_time=max_walking_time)
    # The closure's footpath after the last ride walks on past the egress
    # limit, which the shortcuts (walks between rides only) never do: with
    # first and final walks bounded the closure can only be faster.
    unbounded = max_walking_time >= 7200.0

    def same(a, b):
        if unbounded:
            np.testing.assert_array_equal(a, b)
        else:
            assert (a >= b).all()

    for router in ("raptor", "tbtr"):
        a = ultra.travel_time_matrix_from_points(points, points, DATE, departure, router=router, **kwargs)
        b = closed.travel_time_matrix_from_points(points, points, DATE, departure, router=router, **kwargs)
        same(a["matrix"], b["matrix"])
    p = ultra.travel_time_percentiles_from_points(points, points, DATE, departure, 600, [0.0, 50.0], **kwargs)
    q = closed.travel_time_percentiles_from_points(points, points, DATE, departure, 600, [0.0, 50.0], **kwargs)
    same(p["matrix"], q["matrix"])
    # Neither shortcuts nor closure: never faster, and slower where a short
    # first walk needs the walk between rides.
    plain = load_network(tmp_path / "plain", feed())
    plain.set_street_network(**street_arguments())
    c = plain.travel_time_matrix_from_points(points, points, DATE, departure, **kwargs)
    assert (c["matrix"] >= a["matrix"]).all()
    if max_walking_time == 60.0 and departure != "08:15:00":
        assert (c["matrix"] > a["matrix"]).any()


# ---- São Paulo: the bundled feed on its street extract -------------------------

SP_DATE = "2019-05-06"  # a Monday: every service runs, as in the all-trips view of the precompute


@pytest.fixture(scope="module")
def sao_paulo(real_feed):
    """Two São Paulo networks on the same walking graph: one with whole-day
    shortcuts, one whose footpaths are the full closure of the walks between
    linked stops (each walk at most 1800 s, chained without bound)."""
    feed_zip = real_feed("sao-paulo.zip")
    converter, arrays = converted_extract("sao-paulo.osm.pbf")
    graph = {k: v for k, v in converter.street_network_arguments(arrays).items()
             if k in ("vertex_count", "edges", "coordinate_offsets", "longitudes", "latitudes")}

    def network():
        net = _pelmor.TransportNetwork.from_gtfs([str(feed_zip)])
        links = nearest_vertex_links(converter, arrays, net.stops, -23.55)
        net.set_street_network(stop_links=links, **graph)
        return net, links

    ultra, links = network()
    ultra.compute_ultra_shortcuts()
    closed, _ = network()
    ids = [s[0] for s in closed.stops]
    position = {s: i for i, s in enumerate(ids)}
    fr, to, secs, metres = _pelmor.street_footpaths(
        stop_links=[(position[s], e, f, c) for s, e, f, c in links], walking_speed=1.0, max_seconds=1800.0, **graph)
    linked = sorted(set(fr.tolist()) | set(to.tolist()))
    at = {s: i for i, s in enumerate(linked)}
    d = np.full((len(linked), len(linked)), np.inf)
    np.fill_diagonal(d, 0.0)
    d[[at[a] for a in fr.tolist()], [at[b] for b in to.tolist()]] = secs
    for k in range(len(linked)):  # Floyd-Warshall, one pivot row at a time
        np.minimum(d, d[:, k:k + 1] + d[k:k + 1, :], out=d)
    closed.set_transfers([(ids[linked[i]], ids[linked[j]], int(d[i, j]), 0.0)
                          for i, j in zip(*np.nonzero(np.isfinite(d))) if i != j])
    west, south, east, north = closed._street_coordinate_bounds
    rng = np.random.default_rng(11)
    points = [(float(a), float(o)) for a, o in zip(rng.uniform(south, north, 50), rng.uniform(west, east, 50))]
    return ultra, closed, points, len(linked) * (len(linked) - 1)


@pytest.mark.parametrize("max_transfers", [0, 1, 2, 7])
def test_sao_paulo_points_over_shortcuts_equal_the_walking_closure(sao_paulo, max_transfers):
    ultra, closed, points, closure_edges = sao_paulo
    assert 0 < ultra.ultra_shortcut_count < closure_edges
    # Walks unbounded in effect, as the precompute's own walks are.
    kwargs = dict(max_transfers=max_transfers, max_walking_time=1e6, router="raptor")
    departures = ["07:30:00", "12:00:00", "18:10:00"]
    a = ultra.travel_time_matrix_from_points(points, points, SP_DATE, departures, **kwargs)["matrix"]
    b = closed.travel_time_matrix_from_points(points, points, SP_DATE, departures, **kwargs)["matrix"]
    np.testing.assert_array_equal(a, b)
    if max_transfers == 7:  # many cells need a walk between two rides
        kwargs["max_transfers"] = 0
        one_ride = closed.travel_time_matrix_from_points(points, points, SP_DATE, departures, **kwargs)["matrix"]
        assert (a < one_ride).sum() > a.size // 4


def test_sao_paulo_single_queries_over_shortcuts(sao_paulo):
    """Door-to-door journeys over the shortcuts form the same (departure,
    arrival, rides) Pareto sets as over the walking closure, and one-origin
    times, final walk included, give the point matrix's cells wherever
    walking straight there is not quicker."""
    ultra, closed, points, _ = sao_paulo
    walk = dict(max_walking_time=1e6)
    rng = np.random.default_rng(5)
    for i, j in rng.integers(0, len(points), (12, 2)):
        for kwargs in ({"max_transfers": 1}, {"window": 1200}):
            a = ultra.route_between_coordinates(points[i], points[j], SP_DATE, "07:30:00", **kwargs, **walk)
            b = closed.route_between_coordinates(points[i], points[j], SP_DATE, "07:30:00", **kwargs, **walk)
            assert [(x["departure_s"], x["arrival_s"], x["rides"]) for x in a] == [
                (x["departure_s"], x["arrival_s"], x["rides"]) for x in b], (i, j, kwargs)
    stops = [(s[0], (s[1], s[2])) for s in ultra.stops if s[1] is not None]
    targets = [c for _, c in stops]
    origins = points[:8]
    found = ultra.travel_time_matrix_from_points(origins, targets, SP_DATE, "18:10:00", **walk)
    direct = ultra._walk_matrix(origins, targets, 3.6, 1e6)
    for i, origin in enumerate(origins):
        if i in found["unsnapped_from"]:
            continue
        times = ultra.travel_times_from_coordinate(origin, SP_DATE, "18:10:00", **walk)
        for j, (stop, _) in enumerate(stops):
            on_foot = direct[i][j][0] if direct[i][j] else UNREACHED
            if j not in found["unsnapped_to"]:
                assert found["matrix"][i, j] == min(times.get(stop, UNREACHED), on_foot), (i, stop)
