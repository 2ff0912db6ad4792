"""Single queries under whole-day ULTRA shortcuts: route_between_stops
standing its stops as their coordinates, route_between_coordinates changing
over the shortcuts, travel_times_from_stop and travel_times_from_coordinate
with the final walk; against the same queries over the full walking closure
installed as footpaths on random grid timetables, the conditions under which
the shortcuts stay unused, and where the two answers differ by rule."""
import random

import pytest

from gtfs_fixtures import load_network
from street_fixtures import DATE, GRID, check_legs, clock, grid_feed, vertex_link, walking_arguments

UNBOUNDED = 1e6  # seconds: beyond every walk on the grid
SLOW = 1.0  # km/h: walks on the grid take up to a quarter of an hour, so rides pay

# A hand-made day on the 4 x 4 grid: T1 rides S1 08:00 -> S2 08:01; S2 to S3
# is one block (45 s) but S1 to S3 is 167 s, so only the walk after T1
# catches T2 at S3 08:02 on to S4 08:03 and S5 (no coordinate) 08:05.  S6
# stands alone at the far corner; T3 rides it and nothing else needs it.
STOPS = {"S1": 0, "S2": 3, "S3": 7, "S4": 15, "S6": 12}
TRIPS = [("T1", [("S1", "08:00:00"), ("S2", "08:01:00")]),
         ("T2", [("S3", "08:02:00"), ("S4", "08:03:00"), ("S5", "08:05:00")]),
         ("T3", [("S6", "09:00:00"), ("S4", "09:05:00")])]


def point(stop, stops=STOPS):
    return GRID.points[stops[stop]]


def networks(directory, stops, trips, speed=3.6):
    """The feed twice on the walking grid: once with only a whole-day ULTRA
    set, once with every shortest walk between two stops as a footpath."""
    links = [vertex_link(s, v) for s, v in stops.items()]
    ultra = load_network(directory / "ultra", grid_feed(stops, trips))
    ultra.set_street_network(**walking_arguments(links))
    ultra.compute_ultra_shortcuts(walking_speed_kmph=speed)
    closed = load_network(directory / "closed", grid_feed(stops, trips))
    closed.set_street_network(**walking_arguments(links))
    ids, points = list(stops), [point(s, stops) for s in stops]
    walks = closed._walk_matrix(points, points, speed, UNBOUNDED)
    closed.set_transfers([(a, b, w[0], w[1]) for i, a in enumerate(ids) for j, b in enumerate(ids)
                          if i != j and (w := walks[i][j]) is not None])
    return ultra, closed


@pytest.fixture
def day(tmp_path):
    return networks(tmp_path, STOPS, TRIPS)


def summary(journeys):
    return [(j["departure_s"], j["arrival_s"], j["rides"]) for j in journeys]


# ---- equal to the walking closure on random timetables --------------------------

def random_day(seed):
    """Six to nine stops on distinct grid vertices and S5 without a
    coordinate, with twelve quick trips of two to four calls from 08:00 to
    08:15."""
    rng = random.Random(seed)
    vertices = rng.sample(range(16), rng.randint(6, 9))
    stops = {f"P{i}": v for i, v in enumerate(vertices)}
    trips = []
    for t in range(12):
        calls = rng.sample(list(stops) + ["S5"], rng.randint(2, 4))
        at = 8 * 3600 + rng.randint(0, 900)
        timed = []
        for s in calls:
            timed.append((s, clock(at)))
            at += rng.randint(10, 90)
        trips.append((f"T{t}", timed))
    return stops, trips


@pytest.mark.parametrize("seed", range(10))
def test_answers_equal_those_over_the_walking_closure(tmp_path, seed):
    """With walks unbounded, each query over the shortcuts answers as the
    door-to-door query over the full closure: per ride limit for the
    one-origin times, and the same (departure, arrival, rides) Pareto sets
    for journeys, whose legs run on and whose best arrival is the point
    matrix's cell."""
    stops, trips = random_day(seed)
    ultra, closed = networks(tmp_path, stops, trips, SLOW)
    walk = dict(walking_speed_kmph=SLOW, max_walking_time=UNBOUNDED)
    ids = list(stops)
    points = [point(s, stops) for s in ids]
    for departure in ("07:59:00", "08:06:30"):
        for max_transfers in (0, 1, 7):
            limits = dict(max_transfers=max_transfers, **walk)
            for s, p in zip(ids, points):
                assert (ultra.travel_times_from_stop(s, DATE, departure, **limits)
                        == closed.travel_times_from_coordinate(p, DATE, departure, **limits)), (s, max_transfers)
            for p in GRID.points:
                assert (ultra.travel_times_from_coordinate(p, DATE, departure, **limits)
                        == closed.travel_times_from_coordinate(p, DATE, departure, **limits)), (p, max_transfers)
        cells = ultra.travel_time_matrix_from_points(points, points, DATE, departure, **walk)["matrix"]
        at = int(departure[:2]) * 3600 + int(departure[3:5]) * 60 + int(departure[6:])
        for i, a in enumerate(ids):
            for j, b in enumerate(ids):
                for window in (None, 900):
                    got = ultra.route_between_stops(a, b, DATE, departure, window=window, **walk)
                    want = closed.route_between_coordinates(points[i], points[j], DATE, departure,
                                                            window=window, **walk)
                    assert summary(got) == summary(want), (a, b, window)
                    for journey in got:
                        check_legs(journey)
                got = ultra.route_between_stops(a, b, DATE, departure, **walk)
                assert min(j["arrival_s"] for j in got) - at == cells[i, j], (a, b)


# ---- when the shortcuts stay unused ----------------------------------------------

def door_to_door(net, **kwargs):
    """Which of the three forward queries from S1 reached S4 over the
    shortcut S2 -> S3 (the base footpaths are empty here)."""
    return (bool(net.route_between_stops("S1", "S4", DATE, "08:00:00", **kwargs)),
            "S4" in net.travel_times_from_stop("S1", DATE, "08:00:00", **kwargs),
            "S4" in net.travel_times_from_coordinate(point("S1"), DATE, "08:00:00", max_walking_time=60.0, **kwargs))


@pytest.mark.parametrize("window, kwargs, used", [
    ({}, {}, True),
    ({"max_departure": 4294967295}, {}, True),
    ({"max_departure": 4294967293}, {}, False),
    ({"min_departure": 1}, {}, False),
    ({}, {"exclude_routes": ["no such route"]}, True),  # masks nothing: no exclusions
    ({}, {"exclude_trips": ["T3"]}, False),
    ({}, {"exclude_stops": ["S6"]}, False),
])
def test_when_the_shortcuts_stand_in(tmp_path, window, kwargs, used):
    net = load_network(tmp_path, grid_feed(STOPS, TRIPS))
    net.set_street_network(**walking_arguments([vertex_link(s, v) for s, v in STOPS.items()]))
    net.compute_ultra_shortcuts(**window)
    assert door_to_door(net, **kwargs) == (used, used, used)
    # The stop forms check the walking options only when they go door to door.
    slow = dict(kwargs, walking_speed_kmph=0.0)
    if used:
        refusal = "^walking_speed_kmph must be a positive, finite number$"
        with pytest.raises(ValueError, match=refusal):
            net.route_between_stops("S1", "S4", DATE, "08:00:00", **slow)
        with pytest.raises(ValueError, match=refusal):
            net.travel_times_from_stop("S1", DATE, "08:00:00", **slow)
    else:
        assert net.route_between_stops("S1", "S4", DATE, "08:00:00", **slow) == []
        assert "S4" not in net.travel_times_from_stop("S1", DATE, "08:00:00", **slow)


def test_stops_that_cannot_stand_as_coordinates(day):
    ultra, _ = day
    slow = dict(walking_speed_kmph=0.0)
    # S5 has no coordinate: it boards at itself over the (empty) footpaths.
    assert ultra.route_between_stops("S1", "S5", DATE, "08:00:00", **slow) == []
    assert ultra.travel_times_from_stop("S5", DATE, "08:00:00", **slow) == {"S5": 0}
    # A snapping limit the stop's coordinate misses keeps the stop search.
    off = dict(slow, max_snap_distance=-1.0)
    assert ultra.route_between_stops("S1", "S4", DATE, "08:00:00", **off) == []
    assert ultra.travel_times_from_stop("S1", DATE, "08:00:00", **off) == {"S1": 0, "S2": 60}
    # Reaching S5 door to door: no final walk to a stop without a coordinate.
    assert ultra.travel_times_from_stop("S1", DATE, "08:00:00")["S5"] == 300


def test_arrive_by_never_takes_the_shortcuts(day):
    ultra, _ = day
    assert ultra.route_between_stops("S1", "S4", DATE, "08:03:00", arrive_by=True) == []
    assert "S1" not in ultra.travel_times_from_stop("S4", DATE, "08:03:00", arrive_by=True)
    back = ultra.travel_times_from_coordinate(point("S4"), DATE, "08:03:00", arrive_by=True, max_walking_time=60.0)
    assert "S1" not in back


# ---- where the rules differ from the closure --------------------------------------

def test_stop_queries_go_door_to_door(day):
    """Over the closure a stop query boards at S1 and its footpaths follow
    rides only; door to door it starts with a walk from S1's coordinate: S6
    is 133 s on foot, the closure reaches it after riding T1 to S2, and the
    walk to S2 leads the journeys as the walk-only journey, the one-ride
    journey staying since it is quicker."""
    ultra, closed = day
    assert ultra.travel_times_from_stop("S1", DATE, "08:00:00")["S6"] == 133
    assert closed.travel_times_from_stop("S1", DATE, "08:00:00")["S6"] == 303
    got = ultra.route_between_stops("S1", "S2", DATE, "08:00:00")
    assert summary(got) == [(28800, 28800 + 123, 0), (28800, 28860, 1)]
    assert got[0]["legs"][0]["type"] == "walk" and got[1]["legs"][0]["type"] == "access"
    assert summary(closed.route_between_stops("S1", "S2", DATE, "08:00:00")) == [(28800, 28860, 1)]
    # Leaving later the ride is gone and walking alone remains.
    assert summary(ultra.route_between_stops("S1", "S2", DATE, "08:00:01")) == [(28801, 28801 + 123, 0)]
    # The change over the shortcut, leg by leg, with its walked metres.
    journeys = ultra.route_between_stops("S1", "S4", DATE, "08:00:00")
    assert summary(journeys) == [(28800, 28800 + 256, 0), (28800, 28860 + 133, 1), (28800, 28980, 2)]
    legs = journeys[2]["legs"]
    assert [leg["type"] for leg in legs] == ["access", "transit", "transfer", "transit", "egress"]
    assert (legs[2]["from_stop"], legs[2]["to_stop"]) == ("S2", "S3") and 40.0 < legs[2]["distance_m"] < 50.0


def test_bounded_walks_do_not_chain_like_footpaths(day):
    """The closure's footpaths walk on after the last ride whatever the
    walking limit; door to door the final walk keeps to it, so S6 (243 s
    from S2, where T1 arrives at 08:01) is reached over the closure only."""
    ultra, closed = day
    walk = dict(max_walking_time=60.0)
    got = ultra.travel_times_from_coordinate(point("S1"), DATE, "08:00:00", **walk)
    want = closed.travel_times_from_coordinate(point("S1"), DATE, "08:00:00", **walk)
    assert "S6" not in got and want["S6"] == 303
    assert {s: t for s, t in want.items() if s != "S6"} == got
    assert "S6" not in ultra.travel_times_from_stop("S1", DATE, "08:00:00", **walk)
    assert closed.travel_times_from_stop("S1", DATE, "08:00:00", **walk)["S6"] == 303


@pytest.mark.parametrize("at_s4, at_s5", [("08:02:50", "08:04:00"), ("08:03:00", "08:05:00")])
def test_the_precompute_walks_to_a_first_ride_without_bound(tmp_path, at_s4, at_s5):
    """Walking 133 s from S1 to S6 and riding T9 reaches S4 and S5 before
    (or as early as) T1, the walk S2 -> S3 and T2 do, and the precompute
    counts that first walk whatever its length, so S2 -> S3 is no shortcut
    (a tie earns none either).  A query that may walk only 60 s from S1 then
    misses S4, which the closure's footpath S2 -> S3 reaches at 08:03."""
    trips = TRIPS + [("T9", [("S6", "08:02:30"), ("S4", at_s4), ("S5", at_s5)])]
    ultra, closed = networks(tmp_path, STOPS, trips)
    assert ("S2", "S3") not in {(a, b) for a, b, _, _ in ultra.ultra_shortcuts()}
    short = dict(max_walking_time=60.0)
    assert "S4" not in ultra.travel_times_from_stop("S1", DATE, "08:00:00", **short)
    assert "S4" not in ultra.travel_times_from_coordinate(point("S1"), DATE, "08:00:00", **short)
    assert closed.travel_times_from_coordinate(point("S1"), DATE, "08:00:00", **short)["S4"] == 180
    assert summary(ultra.route_between_stops("S1", "S4", DATE, "08:00:00", **short)) == []
    # Free to walk, both take T9.
    free = ultra.travel_times_from_stop("S1", DATE, "08:00:00")
    assert free == closed.travel_times_from_coordinate(point("S1"), DATE, "08:00:00")
