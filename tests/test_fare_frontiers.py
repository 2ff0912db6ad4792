"""Fare frontier tables: TransportNetwork._fare_frontier_table and
_zone_fare_frontier_table between stops on hand-priced journeys, their
refusals in order and edge cases, the point forms against the stop form
shifted by the connector walks, and the same answers on one core."""
import math
import pathlib

import pytest

import _pelmor
from gtfs_fixtures import basic_feed, load_network
from mc_fixtures import GRID_STOPS, grid_network
from street_fixtures import DATE as GRID_DATE, FAR, GRID
from test_module import run_isolated

NAN = float("nan")
NO_ZONE = 4294967295
DATE = "2024-01-10"
KEYS = ("from_index", "to_index", "cutoff", "travel_time_s", "fare", "rides")

# basic_feed: R1 rides S1 08:00 -> S3 08:20 (and 09:00 -> 09:20), R2 rides S3 08:30 -> S4 08:40.
RULE = {
    "route_type": [0, 0],
    "route_fare": [2.0, 3.0],
    "unlimited_transfers": [False],
    "allow_same_route": [False],
    "pair_fare": [4.0],
    "max_discounted_transfers": 1,
    "transfer_allowance": 3600.0,
    "fare_cap": NAN,
}
# Zone 0 at S1, S2; zone 1 at S3, S4.  A two-zone ticket for two rides within
# the hour, a one-zone single.
ZONE = {"stop_zone": [0, 0, 1, 1], "products": [(2.0, 3, 3600.0, 1), (1.0, 2, 600.0, 0)]}


@pytest.fixture(scope="module")
def net(tmp_path_factory):
    return load_network(tmp_path_factory.mktemp("fare_frontiers"), basic_feed())


def rows(table):
    return list(zip(*(table[k] for k in KEYS)))


def rule_table(net, from_stops=("S1",), to_stops=("S4", "S3", "S1"), departure="07:55:00", window=600,
               fares=RULE, cutoffs=(3.0, 4.0, 10.0), **kwargs):
    return net._fare_frontier_table(list(from_stops), list(to_stops), DATE, departure, window, fares, list(cutoffs),
                                    **kwargs)


def zone_table(net, from_stops=("S1",), to_stops=("S4", "S3", "S1"), departure="07:55:00", window=600,
               fares=ZONE, cutoffs=(1.0, 2.0, 3.0), **kwargs):
    return net._zone_fare_frontier_table(list(from_stops), list(to_stops), DATE, departure, window, fares,
                                         list(cutoffs), **kwargs)


def test_signatures():
    tn = _pelmor.TransportNetwork
    assert tn._fare_frontier_table.__text_signature__ == (
        "($self, from_stops, to_stops, date, departure, window, fares, cutoffs, max_transfers=7, "
        "max_duration=None, exact=True, departure_step=None)")
    assert tn._zone_fare_frontier_table.__text_signature__ == (
        "($self, from_stops, to_stops, date, departure, window, fares, cutoffs, max_transfers=7, "
        "max_duration=None, departure_step=None)")
    walking = "walking_speed_kmph=3.6, max_walking_time=7200.0, max_snap_distance=1600.0)"
    assert tn._fare_frontier_table_from_points.__text_signature__ == (
        "($self, origins, destinations, date, departure, window, fares, cutoffs, max_transfers=7, "
        "max_duration=None, exact=True, departure_step=None, " + walking)
    assert tn._zone_fare_frontier_table_from_points.__text_signature__ == (
        "($self, origins, destinations, date, departure, window, fares, cutoffs, max_transfers=7, "
        "max_duration=None, departure_step=None, " + walking)


@pytest.mark.parametrize("exact", [True, False])
def test_rule_frontier_of_hand_priced_journeys(net, exact):
    t = rule_table(net, exact=exact)
    assert list(t) == list(KEYS) and all(type(v) is list for v in t.values())
    assert rows(t) == [
        # S4: a discounted pair (2.0 + 4.0 - 2.0) leaving 08:00, arriving 08:40.
        (0, 0, 4.0, 2400, 4.0, 2), (0, 0, 10.0, 2400, 4.0, 2),
        (0, 1, 3.0, 1200, 2.0, 1), (0, 1, 4.0, 1200, 2.0, 1), (0, 1, 10.0, 1200, 2.0, 1),
        # The origin itself: the direct walk of 0 s.
        (0, 2, 3.0, 0, 0.0, 0), (0, 2, 4.0, 0, 0.0, 0), (0, 2, 10.0, 0, 0.0, 0),
    ]


def test_zone_frontier_of_hand_priced_journeys(net):
    t = zone_table(net)
    # The two-zone ticket covers both rides for 2.0; a single-zone ride from S3 costs 1.0.
    assert rows(t) == [
        (0, 0, 2.0, 2400, 2.0, 2), (0, 0, 3.0, 2400, 2.0, 2),
        (0, 1, 2.0, 1200, 2.0, 1), (0, 1, 3.0, 1200, 2.0, 1),
        (0, 2, 1.0, 0, 0.0, 0), (0, 2, 2.0, 0, 0.0, 0), (0, 2, 3.0, 0, 0.0, 0),
    ]
    assert rows(zone_table(net, from_stops=["S3"], to_stops=["S4"], departure="08:25:00", cutoffs=[1.0])) == [
        (0, 0, 1.0, 600, 1.0, 1)]


def test_edge_cases(net):
    empty = {k: [] for k in KEYS}
    assert rule_table(net, from_stops=[]) == empty and zone_table(net, to_stops=[]) == empty
    # Cutoff 0.0: only the zero-fare walk.
    assert rows(rule_table(net, cutoffs=[0.0])) == [(0, 2, 0.0, 0, 0.0, 0)]
    # A duplicated origin yields its rows under both positions.
    t = rows(rule_table(net, from_stops=["S1", "S1"], to_stops=["S3"], cutoffs=[10.0]))
    assert t == [(0, 0, 10.0, 1200, 2.0, 1), (1, 0, 10.0, 1200, 2.0, 1)]
    # max_duration bounds every row; a step samples the window.
    assert rows(rule_table(net, to_stops=["S4"], max_duration=2399)) == []
    assert rows(rule_table(net, to_stops=["S3"], cutoffs=[10.0], departure_step=300)) == [(0, 0, 10.0, 1200, 2.0, 1)]
    assert rows(rule_table(net, to_stops=["S3"], cutoffs=[10.0], departure_step=600, window=600)) == [
        (0, 0, 10.0, 1500, 2.0, 1)]
    # The sample cap: exactly 100000 samples pass.
    assert rule_table(net, to_stops=["S3"], cutoffs=[10.0], window=100000, departure_step=1)["rides"] == [1]
    assert rows(rule_table(net, to_stops=["S3"], cutoffs=[10.0], departure="00:00:00", window=4294967295,
                           departure_step=4294967295)) == [(0, 0, 10.0, 8 * 3600 + 1200, 2.0, 1)]


def test_a_walk_as_fast_as_a_ride_wins_the_cell(tmp_path):
    net = load_network(tmp_path, basic_feed(), footpaths=[("S1", "S2", 600, 700.0)])
    t = rule_table(net, to_stops=["S2"], cutoffs=[0.0, 10.0], departure="08:00:00", window=1)
    assert rows(t) == [(0, 0, 0.0, 600, 0.0, 0), (0, 0, 10.0, 600, 0.0, 0)]
    t = zone_table(net, to_stops=["S2"], cutoffs=[0.0, 10.0], departure="08:00:00", window=1)
    assert rows(t) == [(0, 0, 0.0, 600, 0.0, 0), (0, 0, 10.0, 600, 0.0, 0)]
    assert rows(rule_table(net, to_stops=["S2"], cutoffs=[10.0], departure="08:00:00", window=1,
                           max_duration=599)) == []


STOPS_Q = dict(from_stops=["S1"], to_stops=["S4"], date=DATE, departure="07:55:00", window=600, fares=RULE,
               cutoffs=[1.0])
BAD_CUTOFFS = "^cutoffs must be a non-empty ascending list of finite, non-negative amounts$"


@pytest.mark.parametrize("change, error, message", [
    ({"window": 0, "departure_step": 0}, ValueError, "^window must be a positive number of seconds$"),
    ({"departure_step": 0, "cutoffs": []}, ValueError, "^departure_step must be a positive number of seconds$"),
    ({"window": 100001, "departure_step": 1, "cutoffs": []}, ValueError,
     "^window / departure_step samples the window more than 100000 times; widen the step or narrow the window$"),
    ({"cutoffs": []}, ValueError, BAD_CUTOFFS),
    ({"cutoffs": [1.0, 1.0]}, ValueError, BAD_CUTOFFS),
    ({"cutoffs": [2.0, 1.0]}, ValueError, BAD_CUTOFFS),
    ({"cutoffs": [-1.0]}, ValueError, BAD_CUTOFFS),
    ({"cutoffs": [NAN]}, ValueError, BAD_CUTOFFS),
    ({"cutoffs": [1.0, math.inf]}, ValueError, BAD_CUTOFFS),
    ({"fares": {}, "from_stops": ["nope"]}, ValueError, '^fare tables are missing "route_type"$'),
    ({"fares": {"route_type": [0]}}, ValueError, "^fare tables are missing \"route_fare\"$"),
    ({"from_stops": ["nope"], "date": "someday"}, KeyError, "unknown stop_id 'nope'"),
    ({"to_stops": ["nope"], "departure": "8am"}, KeyError, "unknown stop_id 'nope'"),
    ({"departure": "8am", "date": "someday"}, ValueError, "^invalid time '8am': expected HH:MM:SS$"),
    ({"departure": "00:00:01", "window": 4294967295}, ValueError,
     "^departure \\+ window overflows the router clock; narrow the window$"),
    ({"date": "2024-02-30"}, ValueError, "^invalid date '2024-02-30'"),
    ({"window": 2**32}, OverflowError, None),
    ({"from_stops": "S1"}, TypeError, None),
    ({"max_transfers": 256}, OverflowError, None),
])
def test_refusals_in_order(net, change, error, message):
    q = dict(STOPS_Q)
    q.update(change)
    with pytest.raises(error, match=message):
        net._fare_frontier_table(**q)
    if "fares" not in change:
        q["fares"] = ZONE
        with pytest.raises(error, match=message):
            net._zone_fare_frontier_table(**q)


def test_each_method_refuses_the_other_form(net):
    with pytest.raises(ValueError, match="^the fare frontier prices rule-based structures only; a zone structure's "
                                         "journeys price through journey_frontiers and annotate_fares$"):
        rule_table(net, fares=ZONE)
    with pytest.raises(ValueError, match="^the zone frontier takes a zone fare structure$"):
        zone_table(net, fares=RULE)
    with pytest.raises(TypeError):
        net._zone_fare_frontier_table(["S1"], ["S4"], DATE, "07:55:00", 600, ZONE, [1.0], exact=True)
    # A clock sum of exactly 4294967295 passes.
    assert zone_table(net, to_stops=["S3"], departure="00:00:00", window=4294967295,
                      departure_step=4294967295)["rides"] == [1, 1]


# ---- between points ------------------------------------------------------------

S1, S4 = GRID.points[GRID_STOPS["S1"]], GRID.points[GRID_STOPS["S4"]]
GRID_RULE = dict(RULE, route_type=[0], route_fare=[2.0])
GRID_ZONE = {"stop_zone": [0, 0, NO_ZONE], "products": [(1.5, 1, 3600.0, 3)]}
CONNECTOR_S = 20


@pytest.fixture(scope="module")
def grid(tmp_path_factory):
    return grid_network(tmp_path_factory.mktemp("grid"))


def point_table(grid, zone, origins, destinations, departure="07:59:00", window=600, **kwargs):
    method = grid._zone_fare_frontier_table_from_points if zone else grid._fare_frontier_table_from_points
    return method(list(origins), list(destinations), GRID_DATE, departure, window, GRID_ZONE if zone else GRID_RULE,
                  [1.0, 5.0], **kwargs)


@pytest.mark.parametrize("zone", [False, True])
def test_points_on_link_points_give_the_stop_rows_plus_the_connector_walks(grid, zone):
    got = point_table(grid, zone, [S1, FAR], [S4, FAR], max_walking_time=100.0)
    method = grid._zone_fare_frontier_table if zone else grid._fare_frontier_table
    stops = method(["S1"], ["S4"], GRID_DATE, "07:59:20", 600, GRID_ZONE if zone else GRID_RULE, [1.0, 5.0])
    want = [(0, 0, c, t + 2 * CONNECTOR_S, f, n) for _, _, c, t, f, n in rows(stops)]
    assert want and rows(got) == want
    assert got["unsnapped_from"] == [1] and got["unsnapped_to"] == [1]
    assert list(got) == list(KEYS) + ["unsnapped_from", "unsnapped_to"]


@pytest.mark.parametrize("zone", [False, True])
def test_points_at_one_spot_and_shared_stops(grid, zone):
    got = point_table(grid, zone, [S1], [S1])
    assert rows(got) == [(0, 0, 1.0, 0, 0.0, 0), (0, 0, 5.0, 0, 0.0, 0)]
    # Both points walk to S1 and S4; in the rule form access + egress through a
    # shared stop is a zero-ride row unless the direct walk is shorter; the zone
    # form records no journey without a ride.
    empty = point_table(grid, zone, [], [S1, FAR])
    assert rows(empty) == [] and empty["unsnapped_from"] == [] and empty["unsnapped_to"] == [1]


def test_point_refusals(grid, tmp_path):
    from gtfs_fixtures import load_network as load
    from street_fixtures import grid_feed
    from mc_fixtures import GRID_TRIPS
    bare = load(tmp_path, grid_feed(GRID_STOPS, GRID_TRIPS))
    with pytest.raises(ValueError, match="^no street network installed; build the network with an OSM extract$"):
        bare._fare_frontier_table_from_points([], [], GRID_DATE, "07:59:00", 600, GRID_RULE, [1.0])
    with pytest.raises(ValueError, match=BAD_CUTOFFS):
        bare._fare_frontier_table_from_points([], [], GRID_DATE, "07:59:00", 600, GRID_RULE, [])
    for change, message in [
        ({"walking_speed_kmph": 0.0, "origins": [(NAN, 0.0)]}, "^walking_speed_kmph must be a positive, finite number$"),
        ({"max_walking_time": -1.0}, "^max_walking_time must be a non-negative, finite number$"),
        ({"max_snap_distance": math.inf}, "^max_snap_distance must be a non-negative, finite number$"),
        ({"origins": [S1, (NAN, 0.0)], "destinations": [(0.0, math.inf)]}, "^point 1 has non-finite coordinates$"),
        ({"destinations": [(0.0, math.inf)], "departure": "8am"}, "^point 0 has non-finite coordinates$"),
        ({"departure": "8am", "date": "x"}, "^invalid time '8am'"),
    ]:
        q = dict(origins=[S1], destinations=[S4], date=GRID_DATE, departure="07:59:00", window=600,
                 fares=GRID_ZONE, cutoffs=[1.0])
        q.update(change)
        with pytest.raises(ValueError, match=message):
            grid._zone_fare_frontier_table_from_points(**q)


def test_same_answers_on_one_core(net, grid, tmp_path):
    """The process-wide pool of an interpreter bound to one core has one thread."""
    here = pathlib.Path(__file__).parent
    code = f"""
        import os, sys
        os.sched_setaffinity(0, {{min(os.sched_getaffinity(0))}})
        sys.path.insert(0, {str(here)!r})
        import pathlib, _pelmor
        from gtfs_fixtures import basic_feed, load_network
        from test_fare_frontiers import RULE, ZONE, DATE
        net = load_network(pathlib.Path({str(tmp_path)!r}), basic_feed())
        stops = ["S1", "S2", "S3", "S4"] * 12
        a = net._fare_frontier_table(stops, stops, DATE, "07:00:00", 7200, RULE, [1.0, 4.0, 9.0])
        b = net._zone_fare_frontier_table(stops, stops, DATE, "07:00:00", 7200, ZONE, [1.0, 2.0])
        print(_pelmor._probe_workers(), repr((a, b)))
    """
    width, _, text = run_isolated(code).strip().partition(" ")
    assert int(width) == 1
    stops = ["S1", "S2", "S3", "S4"] * 12
    here_a = net._fare_frontier_table(stops, stops, DATE, "07:00:00", 7200, RULE, [1.0, 4.0, 9.0])
    here_b = net._zone_fare_frontier_table(stops, stops, DATE, "07:00:00", 7200, ZONE, [1.0, 2.0])
    assert eval(text, {"nan": NAN}) == (here_a, here_b)
