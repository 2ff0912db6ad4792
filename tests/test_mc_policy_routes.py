"""Street-policy multi-criteria journeys: TransportNetwork._mc_route_with_access
against the stop-to-stop query, answers worked out by hand with street grams
(an egress taking grams away among them), the walk out at an access stop,
McTBTR with a cached set and the refusals."""
import math

import pytest

import _pelmor
from gtfs_fixtures import load_network
from mc_fixtures import DISTANCES, FACTORS, WEDNESDAY, change_stop_feed, hm, trade_off_feed
from test_emission_factors import loop_network


@pytest.fixture(scope="module")
def net(tmp_path_factory):
    network = load_network(tmp_path_factory.mktemp("mc_policy"), trade_off_feed())
    network.set_trip_distances(DISTANCES)
    return network


def policy(net, access, egress, **change):
    q = {"access": access, "egress": egress, "date": WEDNESDAY, "departure": "07:30:00", "trip_factors": FACTORS,
         "max_transfers": 3, "bucket": 1e-7}
    q.update(change)
    return net._mc_route_with_access(**q)


def summary(journeys):
    return [(j["arrival_s"], j["rides"], [leg["type"] for leg in j["legs"]]) for j in journeys]


def test_signature():
    assert _pelmor.TransportNetwork._mc_route_with_access.__text_signature__ == (
        "($self, access, egress, date, departure, trip_factors, max_transfers, bucket, slack=0.0, "
        "max_options=None, router=\"auto\", exclude_routes=..., exclude_trips=..., exclude_stops=..., "
        "geometries=True, transfer_mode=None)")


@pytest.mark.parametrize("change", [{}, {"bucket": 25.0}, {"bucket": 1e9, "slack": 601.0}, {"max_transfers": 0},
                                    {"exclude_trips": ["FAST"]}, {"departure": "08:00:30"}])
def test_zero_gram_seeds_equal_the_stop_to_stop_query(net, change):
    got = policy(net, [("O", 0, 0.0, False)], [("D", 0, 0.0)], router="raptor", **change)
    q = {"date": WEDNESDAY, "departure": "07:30:00", "factors": FACTORS, "max_transfers": 3, "bucket": 1e-7,
         "router": "raptor"}
    q.update(change)
    want = net.mc_route_between_stops("O", "D", **q)
    assert want and got == want


# Leaving 07:30 from O: FAST 08:20 with 1000 g, LEG1 + LEG2 08:30 with 75 g,
# SLOW 08:40 with 100 g, LEG1 alone reaching X at 08:10 with 0 g.
STREET_GRAMS = [
    pytest.param([("O", 0, 0.0, False)], [("D", 0, 0.0)],
                 [(hm(8, 20), 1, ["access", "transit", "egress"]),
                  (hm(8, 30), 2, ["access", "transit", "transit", "egress"])], id="no street grams"),
    pytest.param([("O", 0, 0.0, False)], [("D", 0, 0.0), ("X", 600, 10.0)],
                 [(hm(8, 20), 1, ["access", "transit", "egress"])], id="a clean egress beats every ride to D"),
    pytest.param([("O", 0, 0.0, False)], [("D", 0, 0.0), ("X", 600, 2000.0)],
                 [(hm(8, 20), 1, ["access", "transit", "egress"]),
                  (hm(8, 30), 2, ["access", "transit", "transit", "egress"])], id="a dirty egress loses to FAST"),
    pytest.param([("O", 60, 0.0, False)], [("D", 0, 0.0), ("O", 3600, 0.0)],
                 [(hm(8, 20), 1, ["access", "transit", "egress"]),
                  (hm(8, 30), 2, ["access", "transit", "transit", "egress"]),
                  (hm(7, 30) + 3660, 0, ["access", "egress"])], id="walking out at the access stop"),
    pytest.param([("O", 60, 80.0, True)], [("D", 0, 0.0), ("O", 3600, 0.0)],
                 [(hm(8, 20), 1, ["access", "transit", "egress"]),
                  (hm(8, 30), 2, ["access", "transit", "transit", "egress"]),
                  (hm(7, 30) + 3660, 0, ["access", "egress"])], id="access grams on every journey"),
    pytest.param([("O", 60, 0.0, False)], [("D", 0, 0.0), ("O", 3000, 1000.0)],
                 [(hm(8, 20), 1, ["access", "transit", "egress"]),
                  (hm(8, 30), 2, ["access", "transit", "transit", "egress"])], id="egress grams on the walk out"),
    pytest.param([], [("D", 0, 0.0)], [], id="no access rows"),
    pytest.param([("O", 0, 0.0, False)], [], [], id="no egress rows"),
]


@pytest.mark.parametrize("router", ["raptor", "tbtr"])
@pytest.mark.parametrize("access, egress, want", STREET_GRAMS)
def test_street_grams_enter_the_dominance(net, router, access, egress, want):
    got = policy(net, access, egress, router=router)
    assert summary(got) == want
    for j in got:
        assert j["departure_s"] == hm(7, 30)
        assert j["legs"][0]["distance_m"] is None and j["legs"][-1]["distance_m"] is None  # the caller's to rebuild


def test_several_rows_of_one_stop_keep_the_pareto_ones(net):
    # The slower, cleaner approach to O still catches FAST; the faster,
    # dirtier one adds nothing.
    got = policy(net, [("O", 0, 500.0, False), ("O", 1200, 0.0, False)], [("D", 0, 0.0)])
    assert [(j["arrival_s"], j["legs"][0]["arrival_s"]) for j in got] == [
        (hm(8, 20), hm(7, 50)), (hm(8, 30), hm(7, 50))]


@pytest.fixture(scope="module")
def cached(tmp_path_factory):
    network = load_network(tmp_path_factory.mktemp("mc_policy_cached"), change_stop_feed([
        ("R1", "T1", [("O", "08:05:00"), ("D", "08:20:00")])]))
    network.set_trip_distances([("T1", [0.0, 1000.0], "shape_dist")])
    network.compute_mctbtr_transfers(WEDNESDAY, [("T1", 10.0)])
    return network


def test_auto_on_a_cached_mctbtr_set_keeps_the_journey(cached):
    q = {"access": [("O", 60, 0.0, False)], "egress": [("D", 0, 0.0)], "date": WEDNESDAY, "departure": "08:00:00",
         "trip_factors": [("T1", 10.0)], "max_transfers": 2, "bucket": 25.0}
    raptor = cached._mc_route_with_access(router="raptor", **q)
    assert summary(raptor) == [(hm(8, 20), 1, ["access", "transit", "egress"])]
    assert cached._mc_route_with_access(**q) == raptor  # "auto" picks McTBTR
    assert cached._mc_route_with_access(router="tbtr", **q) == raptor
    assert cached._mc_route_with_access(slack=0.1, **q) == raptor  # McRAPTOR, by the slack
    walk_out = dict(q, egress=[("D", 0, 0.0), ("O", 600, 1.0)])
    assert summary(cached._mc_route_with_access(**walk_out)) == [
        (hm(8, 11), 0, ["access", "egress"])]


WALK_MODE = ("walk", 600.0, 0.0)
BIKE_MODE = ("bicycle", 600.0, 0.0)
REFUSALS = [
    pytest.param({"bucket": 0.0}, ValueError, "bucket must be a positive number of grams", id="bucket"),
    pytest.param({"bucket": math.nan, "router": "x"}, ValueError, "bucket must be a positive", id="bucket first"),
    pytest.param({"router": "fast"}, ValueError, "router must be 'auto', 'raptor', or 'tbtr', not \"fast\"",
                 id="router"),
    pytest.param({"slack": -1.0}, ValueError, "slack must be a non-negative number of seconds", id="slack"),
    pytest.param({"slack": math.inf}, ValueError, "slack must be a non-negative number", id="infinite slack"),
    pytest.param({"max_options": 0}, ValueError, "max_options must be a positive integer", id="max_options"),
    pytest.param({"router": "tbtr", "slack": 1.0}, ValueError, "route slacks require router='raptor'",
                 id="tbtr slack"),
    pytest.param({"exclude_stops": ["NOPE"]}, KeyError, "unknown stop_id 'NOPE'", id="exclusion ids"),
    pytest.param({"router": "tbtr", "exclude_routes": ["R1"]}, ValueError,
                 "route/trip/stop exclusions require router='raptor'", id="tbtr exclusions"),
    pytest.param({"router": "tbtr", "transfer_mode": WALK_MODE}, ValueError,
                 "street_policy transfers= multicriteria queries run on McRAPTOR", id="tbtr transfer mode"),
    pytest.param({"transfer_mode": BIKE_MODE, "exclude_stops": ["X"]}, ValueError,
                 "stop exclusions do not combine with street_policy transfers= yet", id="rental mode stop exclusions"),
    pytest.param({"access": [("O", 0, 0.0, False), ("NOPE", 0, 0.0, False)], "egress": [("NADA", 0, 0.0)]},
                 KeyError, "unknown stop_id 'NOPE'", id="access rows first"),
    pytest.param({"egress": [("NADA", 0, 0.0)]}, KeyError, "unknown stop_id 'NADA'", id="egress rows"),
    pytest.param({"departure": "8:00"}, ValueError, "invalid time '8:00'", id="departure"),
    pytest.param({"date": "2024-13-01"}, ValueError, "invalid date '2024-13-01'", id="date"),
    pytest.param({"transfer_mode": WALK_MODE, "exclude_stops": ["X"]}, ValueError,
                 "street_policy transfers= needs the merged transfer set", id="walk mode: the merged set, last"),
    pytest.param({"transfer_mode": BIKE_MODE, "exclude_routes": ["R1"]}, ValueError,
                 "street_policy transfers= needs the merged transfer set", id="rental mode route exclusions"),
]


@pytest.mark.parametrize("change, error, message", REFUSALS)
def test_refusals(net, change, error, message):
    q = {"access": [("O", 0, 0.0, False)], "egress": [("D", 0, 0.0)]}
    q.update(change)
    with pytest.raises(error, match=None) as raised:
        policy(net, **q)
    assert message in str(raised.value)


def test_trip_distances_are_required(tmp_path):
    bare = load_network(tmp_path, trade_off_feed())
    with pytest.raises(ValueError, match="no trip distances installed"):
        policy(bare, [("O", 0, 0.0, False)], [("D", 0, 0.0)])


@pytest.mark.parametrize("router", ["raptor", "tbtr"])
def test_an_egress_taking_grams_away_keeps_labels_the_destination_beats(tmp_path, router):
    """FAST reaches D at 08:20 with 0 g before BACK brings a label of 0 g to
    X at 08:25: beaten there, it still ends below FAST through X's egress of
    -50 g."""
    loop, _ = loop_network(tmp_path)
    factors = [("FAST", 0.0), ("BACK", 0.0), ("NEG", 0.0)]
    got = policy(loop, [("O", 0, 0.0, False)], [("D", 0, 0.0), ("X", 60, -50.0)], trip_factors=factors,
                 router=router)
    assert summary(got) == [(hm(8, 20), 1, ["access", "transit", "egress"]),
                            (hm(8, 26), 2, ["access", "transit", "transit", "egress"])]
