"""Multi-criteria journeys between two stops: TransportNetwork.mc_route_between_stops
on multi-criteria RAPTOR, against the exact oracle and answers worked out by hand."""
import math

import pytest

import _pelmor
from gtfs_fixtures import load_network
from mc_fixtures import DISTANCES, FACTORS, WEDNESDAY, hm, trade_off_feed


@pytest.fixture(scope="module")
def net(tmp_path_factory):
    network = load_network(tmp_path_factory.mktemp("mc_routes"), trade_off_feed())
    network.set_trip_distances(DISTANCES)
    return network


def route(net, **change):
    q = {"from_stop": "O", "to_stop": "D", "date": WEDNESDAY, "departure": "07:30:00", "factors": FACTORS}
    q.update(change)
    return net.mc_route_between_stops(**q)


def arrivals(journeys):
    return [j["arrival_s"] for j in journeys]


def test_signature():
    assert _pelmor.TransportNetwork.mc_route_between_stops.__text_signature__ == (
        "($self, from_stop, to_stop, date, departure, factors, window=None, max_transfers=7, bucket=25.0, "
        "router=\"auto\", walking_speed_kmph=3.6, max_walking_time=7200.0, max_snap_distance=1600.0, "
        "geometries=True, slack=0.0, max_options=None, exclude_routes=..., exclude_trips=..., exclude_stops=..., "
        "banned_routes=..., route_penalties=..., max_slower=None)")


def test_one_departure_equals_the_exact_oracle(net):
    for departure in ("07:30:00", "08:00:30", "08:02:00", "08:06:00"):
        for limit in (0, 1, 7):
            got = route(net, departure=departure, max_transfers=limit, bucket=1e-7)
            exact = net.pareto_oracle("O", "D", WEDNESDAY, departure, FACTORS, max_transfers=limit)
            assert [(j["arrival_s"], j["rides"]) for j in got] == [(a, r) for a, _, r in exact], (departure, limit)


def test_journeys_and_the_window(net):
    got = route(net)
    assert [(j["departure_s"], j["arrival_s"], j["rides"]) for j in got] == [
        (hm(7, 30), hm(8, 20), 1), (hm(7, 30), hm(8, 30), 2)]  # SLOW is beaten by the cleaner change
    assert [leg["type"] for leg in got[1]["legs"]][0] == "access"
    window = route(net, window=3601)
    assert [(j["departure_s"], j["arrival_s"]) for j in window] == [
        (hm(8, 0), hm(8, 20)), (hm(8, 1), hm(8, 30)), (hm(8, 5), hm(8, 40)), (hm(8, 30), hm(8, 50))]
    assert route(net, window=0) == []


CANDIDATES = [
    pytest.param({"bucket": 1e9}, [hm(8, 20)], id="one bucket: the fastest alone"),
    pytest.param({"bucket": 1e9, "slack": 601.0}, [hm(8, 20), hm(8, 30)], id="slack keeps a near option"),
    pytest.param({"bucket": 1e9, "slack": 600.0}, [hm(8, 20)], id="the slack is exclusive"),
    pytest.param({"bucket": 1e9, "slack": 0.4}, [hm(8, 20)], id="slack rounds to whole seconds"),
    pytest.param({"bucket": 1e9, "slack": 601.0, "max_options": 1}, [hm(8, 20)],
                 id="the cap drops relaxed options first"),
    pytest.param({"bucket": 1e9, "slack": 601.0, "max_options": 5}, [hm(8, 20), hm(8, 30)], id="a loose cap"),
    pytest.param({"banned_routes": ["R1"]}, [hm(8, 30)], id="a banned route is never boarded"),
    pytest.param({"route_penalties": [("R1", 700)]}, [hm(8, 30)], id="a penalty counts towards the arrival"),
    pytest.param({"route_penalties": [("R1", 500)]}, [hm(8, 20), hm(8, 30)], id="a smaller penalty does not"),
    pytest.param({"route_penalties": [("R1", 2**64 - 1)]}, [hm(8, 30)], id="a huge penalty is held, not wrapped"),
    pytest.param({"max_slower": 600}, [hm(8, 20), hm(8, 30)], id="max_slower keeps what arrives in time"),
    pytest.param({"max_slower": 599}, [hm(8, 20)], id="and drops what does not"),
    pytest.param({"exclude_stops": ["X"]}, [hm(8, 20), hm(8, 40)], id="without the change stop"),
    pytest.param({"exclude_stops": ["D"], "departure": "bad"}, [], id="an excluded end stop answers at once"),
]


@pytest.mark.parametrize("change, expected", CANDIDATES)
def test_candidates(net, change, expected):
    assert arrivals(route(net, **change)) == expected


REFUSALS = [
    ({"bucket": 0.0, "router": "nope"}, ValueError, "^bucket must be a positive number of grams$"),
    ({"bucket": math.nan}, ValueError, "^bucket must be a positive number of grams$"),
    ({"router": "Auto"}, ValueError, "^router must be 'auto', 'raptor', or 'tbtr', not \"Auto\"$"),
    ({"slack": -1.0}, ValueError, "^slack must be a non-negative number of seconds$"),
    ({"slack": math.inf}, ValueError, "^slack must be a non-negative number of seconds$"),
    ({"max_options": 0}, ValueError, "^max_options must be a positive integer$"),
    ({"router": "tbtr", "slack": 0.4}, ValueError, r"^relaxed candidates \(slack > 0\) require router='raptor'$"),
    ({"router": "tbtr", "banned_routes": ["R1"]}, ValueError,
     r"^route bans/penalties \(diverse candidates\) require router='raptor'$"),
    ({"router": "tbtr", "exclude_trips": ["FAST"]}, ValueError, "^route/trip/stop exclusions require router='raptor'$"),
    ({"router": "raptor", "max_slower": 60, "banned_routes": ["R1"]}, ValueError,
     "^max_slower requires strict pareto candidates$"),
    ({"max_slower": 60, "slack": 0.4}, ValueError, "^max_slower requires strict pareto candidates$"),
    ({"from_stop": "NOPE"}, KeyError, "NOPE"),
    ({"departure": "8am", "date": "bad"}, ValueError, "^invalid time '8am'"),
    ({"date": "bad"}, ValueError, "^invalid date 'bad'"),
    ({"banned_routes": "R1"}, TypeError, "banned_routes"),
    ({"max_options": -1}, OverflowError, "max_options"),
]


@pytest.mark.parametrize("change, error, message", REFUSALS)
def test_refusals(net, change, error, message):
    with pytest.raises(error, match=message):
        route(net, **change)


def test_accepted_edges_and_missing_distances(tmp_path_factory, net):
    assert arrivals(route(net, slack=-0.0)) == [hm(8, 20), hm(8, 30)]
    bare = load_network(tmp_path_factory.mktemp("bare"), trade_off_feed())
    with pytest.raises(ValueError, match="^no trip distances installed"):
        route(bare, from_stop="NOPE")
