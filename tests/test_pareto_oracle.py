"""The exact time-by-emissions Pareto set between two stops:
TransportNetwork.pareto_oracle, on a small feed whose sets are worked out by
hand."""
import pytest

import _pelmor
from gtfs_fixtures import load_network
from mc_fixtures import WEDNESDAY, change_stop_feed, hm  # the weekday service ran the day before too

MONDAY = "2024-01-08"  # the weekday service did not run the day before (Sunday)


def trade_off_feed():
    """Origin O, change stop X, destination D.

    FAST  O 08:00 -> D 08:20, 10 km          SLOW  O 08:05 -> D 08:40, 10 km
    DIRTY O 08:06 -> D 08:50, 10 km          LEG1  O 08:01 -> X 08:10, 4 km
    LEG2  X 08:12 -> D 08:30, 6 km           NIGHT O 24:05 -> D 24:35, 10 km
    """
    return change_stop_feed([
        ("R1", "FAST", [("O", "08:00:00"), ("D", "08:20:00")]),
        ("R1", "SLOW", [("O", "08:05:00"), ("D", "08:40:00")]),
        ("R1", "DIRTY", [("O", "08:06:00"), ("D", "08:50:00")]),
        ("R2", "LEG1", [("O", "08:01:00"), ("X", "08:10:00")]),
        ("R3", "LEG2", [("X", "08:12:00"), ("D", "08:30:00")]),
        ("R4", "NIGHT", [("O", "24:05:00"), ("D", "24:35:00")]),
    ])


DISTANCES = [
    ("FAST", [0.0, 10000.0], "shape_dist"),
    ("SLOW", [0.0, 10000.0], "shape_dist"),
    ("DIRTY", [0.0, 10000.0], "shape_dist"),
    ("LEG1", [0.0, 4000.0], "shape_dist"),
    ("LEG2", [0.0, 6000.0], "shape_dist"),
    ("NIGHT", [0.0, 10000.0], "shape_dist"),
]
# grams per passenger-kilometre: FAST 1000 g, SLOW 100 g, DIRTY 2000 g,
# LEG1 + LEG2 0 + 75 g, NIGHT 50 g
FACTORS = [("FAST", 100.0), ("SLOW", 10.0), ("DIRTY", 200.0), ("LEG1", 0.0), ("LEG2", 12.5), ("NIGHT", 5.0)]


def network(tmp_path_factory, footpaths=None, distances=True):
    net = load_network(tmp_path_factory.mktemp("oracle"), trade_off_feed(), footpaths)
    if distances:
        net.set_trip_distances(DISTANCES)
    return net


@pytest.fixture(scope="module")
def net(tmp_path_factory):
    return network(tmp_path_factory)


def test_signature_and_documentation():
    method = _pelmor.TransportNetwork.pareto_oracle
    assert method.__text_signature__ == "($self, origin, destination, date, departure, factors, max_transfers=7)"
    assert "microgram" in method.__doc__ and "trip distances" in method.__doc__


PARETO_SETS = [
    pytest.param(
        {}, [(hm(8, 20), 1000.0, 1), (hm(8, 30), 75.0, 2), (hm(24, 35), 50.0, 1)],
        id="the change beats the slow direct ride; faster dirtier and later cleaner rides stay"),
    pytest.param(
        {"max_transfers": 0}, [(hm(8, 20), 1000.0, 1), (hm(8, 40), 100.0, 1), (hm(24, 35), 50.0, 1)],
        id="without transfers only single rides"),
    pytest.param(
        {"factors": [f for f in FACTORS if f[0] != "FAST"]}, [(hm(8, 30), 75.0, 2), (hm(24, 35), 50.0, 1)],
        id="a trip without a factor is never ridden"),
    pytest.param(
        {"factors": FACTORS + [("LEG2", 30.0), ("NO_SUCH_TRIP", 1.0)]},
        [(hm(8, 20), 1000.0, 1), (hm(8, 30), 180.0, 2), (hm(8, 40), 100.0, 1), (hm(24, 35), 50.0, 1)],
        id="the last row for a trip wins and unknown trips are ignored"),
    pytest.param({"factors": []}, [], id="no factors, no journeys"),
    pytest.param(
        {"departure": "08:02:00"}, [(hm(8, 40), 100.0, 1), (hm(24, 35), 50.0, 1)], id="trips that left are gone"),
    pytest.param({"destination": "O"}, [], id="the origin itself is no point"),
    pytest.param(
        {"departure": "00:00:00"}, [(hm(0, 35), 50.0, 1)],
        id="the night trip of the day before boards after midnight"),
    pytest.param(
        {"date": MONDAY, "departure": "00:00:00"},
        [(hm(8, 20), 1000.0, 1), (hm(8, 30), 75.0, 2), (hm(24, 35), 50.0, 1)],
        id="without it the date's own night trip is taken"),
]


@pytest.mark.parametrize("change, expected", PARETO_SETS)
def test_pareto_sets(net, change, expected):
    query = {"origin": "O", "destination": "D", "date": WEDNESDAY, "departure": "07:30:00", "factors": FACTORS}
    query.update(change)
    points = net.pareto_oracle(**query)
    assert points == expected
    assert all(type(a) is int and type(g) is float and type(r) is int for a, g, r in points)


def test_a_footpath_after_the_last_ride(tmp_path_factory):
    walked = network(tmp_path_factory, footpaths=[("X", "D", 900, 1000.0)])
    # LEG1 then fifteen minutes on foot: 08:25 with 0 g, which beats the change
    points = walked.pareto_oracle("O", "D", WEDNESDAY, "07:30:00", FACTORS)
    assert points == [(hm(8, 20), 1000.0, 1), (hm(8, 25), 0.0, 1)]
    # no footpath before the first ride: from X nothing runs to D by 08:12 on foot first
    assert walked.pareto_oracle("X", "D", WEDNESDAY, "08:11:00", FACTORS) == [(hm(8, 30), 75.0, 1)]


def test_grams_are_rounded_to_the_microgram(net):
    # 10 km at 1.2345e-7 g/km is 1.2345e-6 g
    points = net.pareto_oracle("O", "D", WEDNESDAY, "07:30:00", [("FAST", 1.2345e-7)])
    assert points == [(hm(8, 20), 1e-6, 1)]


def test_refusals(tmp_path_factory, net):
    bare = network(tmp_path_factory, distances=False)
    with pytest.raises(ValueError, match="^no trip distances installed; build the network with trip distances enabled$"):
        bare.pareto_oracle("NOPE", "NOPE", "bad", "bad", FACTORS)
    with pytest.raises(KeyError, match="unknown stop_id 'NOPE'"):
        net.pareto_oracle("O", "NOPE", "bad", "bad", FACTORS)
    with pytest.raises(ValueError, match="^invalid time '8am': expected HH:MM:SS$"):
        net.pareto_oracle("O", "D", "bad", "8am", FACTORS)
    with pytest.raises(ValueError, match="^invalid date 'bad'"):
        net.pareto_oracle("O", "D", "bad", "08:00:00", FACTORS)
    for limit in (256, -1):
        with pytest.raises(OverflowError, match="max_transfers"):
            net.pareto_oracle("O", "D", WEDNESDAY, "08:00:00", FACTORS, max_transfers=limit)
    with pytest.raises(TypeError, match="factors"):
        net.pareto_oracle("O", "D", WEDNESDAY, "08:00:00", "FAST")
    with pytest.raises(TypeError, match="factors"):
        net.pareto_oracle("O", "D", WEDNESDAY, "08:00:00", [("FAST", "1.0")])
