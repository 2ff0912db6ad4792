"""Journeys and one-origin travel times between stops:
TransportNetwork.route_between_stops and travel_times_from_stop."""
import random
import warnings

import pytest

import _pelmor
from gtfs_fixtures import basic_feed, load_network, two_feeds, write_feed

D = "2024-01-02"
UNREACHED = 4294967295


@pytest.fixture(scope="module")
def basic(tmp_path_factory):
    return load_network(tmp_path_factory.mktemp("basic"), basic_feed(), [("S2", "S4", 60, 50.0)])


def legs(journey):
    return [(leg["type"], leg.get("trip_id"), leg["departure_s"], leg["arrival_s"]) for leg in journey["legs"]]


def test_signatures_and_documentation():
    cls = _pelmor.TransportNetwork
    assert cls.route_between_stops.__text_signature__ == (
        "($self, from_stop, to_stop, date, departure, max_transfers=7, window=None, exclude_routes=..., "
        "exclude_trips=..., exclude_stops=..., walking_speed_kmph=3.6, max_walking_time=7200.0, "
        "max_snap_distance=1600.0, geometries=True, arrive_by=False)"
    )
    assert cls.travel_times_from_stop.__text_signature__ == (
        "($self, from_stop, date, departure, max_transfers=7, exclude_routes=..., exclude_trips=..., "
        "exclude_stops=..., walking_speed_kmph=3.6, max_walking_time=7200.0, max_snap_distance=1600.0, "
        "arrive_by=False)"
    )
    assert cls.route_between_stops.__doc__ and cls.travel_times_from_stop.__doc__


def test_pareto_set_at_one_departure(basic):
    journeys = basic.route_between_stops("S1", "S4", D, "07:00:00")
    # one ride then the footpath beats two rides (T1 then T3 at 08:40)
    assert [(j["departure_s"], j["arrival_s"], j["rides"]) for j in journeys] == [(25200, 29460, 1)]
    assert legs(journeys[0]) == [
        ("access", None, 25200, 25200),
        ("transit", "T1", 28800, 29400),
        ("transfer", None, 29400, 29460),
        ("egress", None, 29460, 29460),
    ]
    transit, transfer = journeys[0]["legs"][1:3]
    assert (transit["board_stop"], transit["alight_stop"], transit["route_id"], transit["route_short_name"]) == (
        "S1", "S2", "R1", "1")
    assert (transfer["from_stop"], transfer["to_stop"], transfer["distance_m"]) == ("S2", "S4", 50.0)
    assert transit["geometry"] is None and transit["distance_m"] is None
    # without the footpath's stop the second ride is the only way
    via_t3 = basic.route_between_stops("S1", "S4", D, "07:00:00", exclude_stops=["S2"])
    assert [(j["arrival_s"], j["rides"]) for j in via_t3] == [(31200, 2)]


def test_departure_window_profile(basic):
    journeys = basic.route_between_stops("S1", "S3", D, "07:00:00", window=7200, geometries=False)
    # T1 at 08:00; T2 at 09:00 waits beyond the window: it carries the window's last second
    assert [(j["departure_s"], j["arrival_s"]) for j in journeys] == [(28800, 30000), (32399, 33600)]
    assert basic.route_between_stops("S1", "S3", D, "07:00:00", window=0) == []
    assert basic.route_between_stops("S1", "S3", D, "09:01:00") == []
    assert basic.route_between_stops("S1", "S1", D, "07:00:00") == []


def test_excluded_end_stops_give_no_journey_before_other_checks(basic):
    assert basic.route_between_stops("S1", "S3", "bad date", "bad time", exclude_stops=["S3"]) == []
    assert basic.route_between_stops("S1", "S3", "bad date", "bad time", exclude_stops=["S1"]) == []
    # route and trip ids that match nothing mask nothing
    assert len(basic.route_between_stops("S1", "S3", D, "07:00:00", exclude_routes=["nope"])) == 1


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (dict(from_stop="ZZ", date="bad"), KeyError, "unknown stop_id 'ZZ'"),
        (dict(to_stop="ZZ"), KeyError, "unknown stop_id 'ZZ'"),
        (dict(exclude_stops=["ZZ"], departure="bad"), KeyError, "unknown stop_id 'ZZ'"),
        (dict(departure="8:00", date="bad"), ValueError, r"^invalid time '8:00': expected HH:MM:SS$"),
        (dict(date="2024-02-30"), ValueError, r"^invalid date '2024-02-30': "),
        (dict(max_transfers=300), OverflowError, "max_transfers"),
        (dict(window=-1), OverflowError, "window"),
        (dict(exclude_stops="S2"), TypeError, "exclude_stops"),
        (dict(geometries="yes"), TypeError, "geometries"),
        (dict(arrive_by=True, departure="1193046:28:14", window=2), ValueError,
         "^the arrival window overflows the router clock; narrow it$"),
    ],
)
def test_route_refusals(basic, kwargs, error, message):
    args = dict(from_stop="S1", to_stop="S3", date=D, departure="07:00:00")
    args.update(kwargs)
    with pytest.raises(error, match=message):
        basic.route_between_stops(**args)


def test_walking_arguments_are_ignored_without_door_to_door(basic):
    journeys = basic.route_between_stops("S1", "S3", D, "07:00:00", walking_speed_kmph=0.0,
                                         max_walking_time=-5.0, max_snap_distance=float("inf"))
    assert len(journeys) == 1
    assert basic.travel_times_from_stop("S1", D, "07:00:00", walking_speed_kmph=-1.0)["S3"] == 4800


def test_travel_times_from_stop(basic):
    assert basic.travel_times_from_stop("S1", D, "07:00:00") == {"S1": 0, "S2": 4200, "S3": 4800, "S4": 4260}
    assert list(basic.travel_times_from_stop("S3", D, "07:00:00")) == ["S3", "S4"]  # ascending stop index
    assert basic.travel_times_from_stop("S1", D, "07:00:00", exclude_routes=["R1"]) == {"S1": 0}
    assert basic.travel_times_from_stop("S4", "2024-01-06", "07:00:00") == {"S4": 0}
    assert basic.travel_times_from_stop("S1", D, "07:00:00", max_transfers=0, exclude_stops=["S2"]) == {
        "S1": 0, "S3": 4800}


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (dict(from_stop="ZZ", departure="bad"), KeyError, "unknown stop_id 'ZZ'"),
        # the time is parsed before the exclusions are resolved
        (dict(departure="bad", exclude_stops=["ZZ"]), ValueError, "invalid time 'bad'"),
        (dict(exclude_stops=["ZZ"], date="bad"), KeyError, "unknown stop_id 'ZZ'"),
        (dict(date="bad"), ValueError, "invalid date 'bad'"),
        (dict(arrive_by=True, date="bad"), ValueError, "invalid date 'bad'"),
        (dict(max_transfers=256), OverflowError, "max_transfers"),
        (dict(exclude_trips="T1"), TypeError, "exclude_trips"),
    ],
)
def test_travel_times_refusals(basic, kwargs, error, message):
    args = dict(from_stop="S1", date=D, departure="07:00:00")
    args.update(kwargs)
    with pytest.raises(error, match=message):
        basic.travel_times_from_stop(**args)


def test_several_feeds_use_qualified_ids(tmp_path):
    first, second = two_feeds()
    net = _pelmor.TransportNetwork.from_gtfs([write_feed(tmp_path / "a", first), write_feed(tmp_path / "b", second)])
    with pytest.raises(KeyError, match="occurs in several feeds"):
        net.travel_times_from_stop("S1", D, "07:00:00")
    assert net.travel_times_from_stop("1:S1", D, "07:00:00") == {"1:S1": 0, "1:S9": 7800}
    (journey,) = net.route_between_stops("0:S1", "S2", D, "07:00:00")
    assert journey["legs"][1]["trip_id"] == "0:T1" and journey["legs"][1]["alight_stop"] == "0:S2"
    m = net.travel_time_matrix(["0:S1", "S9"], D, "07:00:00")
    assert m.tolist() == [[0, 4200, UNREACHED, UNREACHED], [UNREACHED, UNREACHED, UNREACHED, 0]]


def assert_continuous(journey):
    """Each leg starts where and no earlier than the one before it ended; a
    footpath follows a ride and leaves the moment it arrives (the search
    walks once after a ride and never chains two footpaths)."""
    stops = {"access": (None, "to_stop"), "egress": ("from_stop", None), "transit": ("board_stop", "alight_stop"),
             "transfer": ("from_stop", "to_stop")}
    prev_stop, prev_time, prev_type = None, journey["departure_s"], None
    for leg in journey["legs"]:
        start, end = stops[leg["type"]]
        if start is not None:
            assert leg[start] == prev_stop, journey["legs"]
        assert leg["departure_s"] >= prev_time, journey["legs"]
        if leg["type"] == "transfer":
            assert prev_type == "transit" and leg["departure_s"] == prev_time, journey["legs"]
        prev_type = leg["type"]
        prev_stop, prev_time = leg[end] if end else None, leg["arrival_s"]
    assert prev_time == journey["arrival_s"]


@pytest.mark.parametrize("first", ["RY", "RX"])
def test_a_walk_keeps_the_ride_that_reached_its_start(tmp_path, first):
    # O -> Y by ride arrives 08:20 and walks on to Z (08:22); O -> X arrives 08:01
    # and walks to Y (08:02), a shorter way to Y found in the same pass.  The
    # footpaths are not transitively closed (no X -> Z), so Z's arrival comes
    # from the ride to Y, whatever order the two rides are scanned in.
    feed = {
        "agency.txt": "agency_id,agency_name,agency_url,agency_timezone\nA,A,http://a,UTC\n",
        "stops.txt": "stop_id,stop_name,stop_lat,stop_lon\nO,O,0,0\nX,X,0,0.01\nY,Y,0,0.02\nZ,Z,0,0.03\n",
        "routes.txt": "route_id,route_short_name,route_type\n" + "".join(
            f"{r},{r},3\n" for r in ([first] + [r for r in ("RY", "RX") if r != first])),
        "trips.txt": "route_id,service_id,trip_id\nRY,WK,TY\nRX,WK,TX\n",
        "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
        "TY,08:00:00,08:00:00,O,1\nTY,08:20:00,08:20:00,Y,2\n"
        "TX,08:00:00,08:00:00,O,1\nTX,08:01:00,08:01:00,X,2\n",
        "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
        "WK,1,1,1,1,1,1,1,20240101,20240131\n",
    }
    net = load_network(tmp_path, feed, [("Y", "Z", 120, 0.0), ("X", "Y", 60, 0.0)])
    [journey] = net.route_between_stops("O", "Z", D, "07:00:00", geometries=False)
    assert legs(journey) == [
        ("access", None, 25200, 25200),
        ("transit", "TY", 28800, 30000),
        ("transfer", None, 30000, 30120),
        ("egress", None, 30120, 30120),
    ]
    assert_continuous(journey)
    assert net.travel_times_from_stop("O", D, "07:00:00")["Z"] == 30120 - 25200


def test_journeys_on_footpaths_that_are_not_closed_are_continuous(real_feed):
    from feed_footpaths import station_footpaths

    feed = real_feed("mta-subway.zip")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        net = _pelmor.TransportNetwork.from_gtfs([str(feed)])
    net.set_transfers(station_footpaths(feed))
    [journey] = [j for j in net.route_between_stops("216S", "R09S", "2026-09-15", "08:00:00") if j["rides"] == 3]
    assert_continuous(journey)
    rng = random.Random(18)
    platforms = [s[0] for s in net.stops if s[0][-1] in "NS"]
    for _ in range(150):
        a, b = rng.sample(platforms, 2)
        for journey in net.route_between_stops(a, b, "2026-09-15", f"{rng.randint(5, 22):02d}:00:00", window=1800):
            assert_continuous(journey)
