"""Carriage queries: the refusals and their order, the vehicle rules of the
trips (bikes_allowed and the unknown rule), parking, the journeys on the
(arrival, rides) frontier with their legs, and the matrix against one
travel-time search per origin folded per plane."""
import pytest

from gtfs_fixtures import load_network

DATE = "2024-03-04"


def feed():
    """S1 -> S2 on T1 (bikes allowed) at 08:00, on T2 (unknown) at 08:02 and
    on T3 (no bikes) at 08:04, ten minutes each; S2 -> S3 on T4 (bikes
    allowed) at 08:20."""
    trips = [("T1", 1, "08:00:00", "08:10:00", "S1", "S2"), ("T2", "", "08:02:00", "08:12:00", "S1", "S2"),
             ("T3", 2, "08:04:00", "08:14:00", "S1", "S2"), ("T4", 1, "08:20:00", "08:30:00", "S2", "S3")]
    return {
        "agency.txt": "agency_id,agency_name,agency_url,agency_timezone\nA,A,http://a,UTC\n",
        "stops.txt": "stop_id,stop_lat,stop_lon\nS1,0.0,0.0\nS2,0.0,0.01\nS3,0.0,0.02\nS4,0.0,0.03\n",
        "routes.txt": "route_id,agency_id,route_short_name,route_type\nR,A,1,3\n",
        "trips.txt": "route_id,service_id,trip_id,bikes_allowed\n" + "".join(f"R,WK,{t},{b}\n" for t, b, *_ in trips),
        "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
        + "".join(f"{t},{d},{d},{a},1\n{t},{r},{r},{b},2\n" for t, _, d, r, a, b in trips),
        "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
        "WK,1,1,1,1,1,1,1,20240101,20241231\n",
    }


@pytest.fixture
def net(tmp_path):
    return load_network(tmp_path, feed(), [("S2", "S4", 300, 400.0)])


T0 = "07:59:00"


def times(net, rule, park=None, carrying=(("S1", 120, False),), free=()):
    return net._carriage_travel_times(list(carrying), list(free), DATE, T0, 3, rule, park_stops=park)


def test_bikes_allowed_and_the_unknown_rule(net):
    # From 08:01 with the vehicle: T2 only under "allow", T3 never.
    assert "S2" not in times(net, "forbid", park=[])
    assert times(net, "allow", park=[])["S2"] == 13 * 60
    # Parking at S1 lets the traveller take T2 on foot under either rule.
    assert times(net, "forbid", park=["S1"])["S2"] == 13 * 60
    # T1 carries the vehicle; walking on from S2 goes with it or after parking.
    early = (("S1", 0, False),)
    assert times(net, "forbid", park=[], carrying=early)["S4"] == 11 * 60 + 300
    assert times(net, "forbid", carrying=early)["S3"] == 31 * 60
    # A stop reached only on foot is reported too.
    assert times(net, "forbid", park=[], carrying=(), free=[("S1", 0)])["S2"] == 11 * 60
    assert net._carriage_travel_times([], [], DATE, T0, 3, "allow") == {}


def test_refusals_in_order(net):
    call = net._carriage_travel_times
    with pytest.raises(ValueError, match="invalid time 'x'"):
        call([("nope", 0, False)], [], DATE, "x", 3, "bad")
    with pytest.raises(KeyError):
        call([("nope", 0, False)], [], "bad-date", T0, 3, "bad")
    with pytest.raises(ValueError, match="needs the carriage set; compute it with compute_carriage_transfers"):
        call([], [], DATE, T0, 3, "bad", transfer_mode=("bicycle", 600.0))
    for rule in ["Allow", " allow", 'fo"rbid']:
        with pytest.raises(ValueError) as caught:
            call([], [], DATE, T0, 3, rule)
        assert str(caught.value) == "unknown_bike_trips must be 'forbid' or 'allow', not " + \
            '"' + rule.replace('"', '\\"') + '"'
    with pytest.raises(KeyError):
        call([], [], DATE, T0, 3, "allow", park_stops=["S1", "nope"])
    with pytest.raises(TypeError):
        call([], [], DATE, T0, 3, "allow", park_stops="S1")
    with pytest.raises(OverflowError):
        call([], [], DATE, T0, 256, "allow")
    with pytest.raises(ValueError, match="the per-plane row lists must pair up per point"):
        net._carriage_time_matrix([[]], [], [], [], "bad", "bad", 3, "bad")


def test_route_frontier_and_legs(net):
    journeys = net._carriage_route([("S1", 0, False)], [], [("S2", 0)], [("S4", 60)], DATE, T0, 3, "forbid", True,
                                   park_stops=["S2"])
    assert [(j["rides"], j["arrival_s"]) for j in journeys] == [(1, 8 * 3600 + 10 * 60)]
    legs = journeys[0]["legs"]
    assert [leg["type"] for leg in legs] == ["access", "transit", "egress"]
    assert legs[0]["carrying"] and legs[1]["bike_aboard"] and legs[1]["trip_id"] == "T1"
    assert legs[1]["geometry"] is None and legs[1]["distance_m"] is None
    assert legs[2]["carrying"] and legs[2]["from_stop"] == "S2"
    # Only the Free egress at S4: the walk after parking at S2.
    journeys = net._carriage_route([("S1", 0, False)], [], [], [("S4", 60)], DATE, T0, 3, "forbid", False,
                                   park_stops=["S2"])
    legs = journeys[0]["legs"]
    assert [leg["type"] for leg in legs] == ["access", "transit", "park", "transfer", "egress"]
    assert legs[3]["ride"] is False and legs[3]["from_stop"] == "S2" and legs[3]["to_stop"] == "S4"
    assert legs[4]["carrying"] is False and journeys[0]["arrival_s"] == 8 * 3600 + 10 * 60 + 300 + 60
    assert net._carriage_route([("S1", 0, False)], [], [], [], DATE, T0, 3, "forbid", False) == []


def test_matrix_folds_each_plane(net):
    origins = [([("S1", 0, False)], []), ([], [("S1", 0)]), ([], [])]
    destinations = [([("S2", 0)], []), ([], [("S2", 0)]), ([], [("S4", 30)]), ([], [])]
    got = net._carriage_time_matrix([c for c, _ in origins], [f for _, f in origins], [c for c, _ in destinations],
                                    [f for _, f in destinations], DATE, T0, 3, "forbid", park_stops=["S2"], workers=2)
    assert got == [[11 * 60, 11 * 60, 11 * 60 + 330, None], [None, 11 * 60, 11 * 60 + 330, None],
                   [None, None, None, None]]
    for row, (carrying, free) in zip(got, origins):
        reached = net._carriage_travel_times(carrying, free, DATE, T0, 3, "forbid", park_stops=["S2"])
        assert row[1] == reached.get("S2")


def test_signatures(net):
    cls = type(net)
    assert cls._carriage_travel_times.__text_signature__ == (
        "($self, carrying_access, free_access, date, departure, max_transfers, unknown_rule, park_stops=None, "
        "transfer_mode=None, workers=None)")
    assert cls._carriage_route.__text_signature__ == (
        "($self, carrying_access, free_access, carrying_egress, free_egress, date, departure, max_transfers, "
        "unknown_rule, geometries, park_stops=None, transfer_mode=None)")
    assert cls._carriage_time_matrix.__text_signature__ == (
        "($self, carrying_rows, free_rows, carrying_egress_rows, free_egress_rows, date, departure, max_transfers, "
        "unknown_rule, park_stops=None, transfer_mode=None, workers=None)")
