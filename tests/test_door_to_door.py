"""Door-to-door journeys between coordinates:
TransportNetwork.route_between_coordinates against the point matrix, the
direct walk and the shape of its journey dictionaries."""
import pytest

from gtfs_fixtures import load_network
from street_fixtures import DATE, FAR, GRID, POINTS, UNREACHABLE, check_legs, clock, feed, walking_arguments

WKB_LINE = b"\x01\x02\x00\x00\x00"


@pytest.fixture(scope="module")
def walking(tmp_path_factory):
    net = load_network(tmp_path_factory.mktemp("d2d"), feed())
    net.set_street_network(**walking_arguments())
    return net


@pytest.mark.parametrize("departure, walk", [
    (7 * 3600 + 59 * 60, {}),
    (7 * 3600 + 58 * 60, {"max_walking_time": 60.0}),
    (8 * 3600 + 1 * 60, {"walking_speed_kmph": 1.0, "max_walking_time": 200.0}),
])
def test_earliest_arrival_is_the_point_matrix_cell(walking, departure, walk):
    """Every cell is the earliest journey arrival: walking to a stop and
    straight on from it is no journey, in the matrix as in the journeys."""
    points = POINTS[:-1]
    matrix = walking.travel_time_matrix_from_points(points, points, DATE, clock(departure), **walk)["matrix"]
    for i, a in enumerate(points):
        for j, b in enumerate(points):
            journeys = walking.route_between_coordinates(a, b, DATE, clock(departure), **walk)
            for journey in journeys:
                assert journey["departure_s"] == departure
                check_legs(journey)
            best = min((j["arrival_s"] - departure for j in journeys), default=UNREACHABLE)
            assert best == matrix[i, j], (i, j)


def test_the_direct_walk_competes_with_riding(walking):
    walks = walking._walk_matrix(POINTS[:-1], POINTS[:-1])
    for i, a in enumerate(POINTS[:-1]):
        for j, b in enumerate(POINTS[:-1]):
            journeys = walking.route_between_coordinates(a, b, DATE, "07:59:30")
            on_foot = [k for k in journeys if k["legs"][0]["type"] == "walk"]
            riding = [k for k in journeys if k["legs"][0]["type"] != "walk"]
            seconds, metres = walks[i][j]
            if any(k["rides"] == 0 for k in riding):
                assert on_foot == []
            else:
                assert journeys[0] == on_foot[0] and len(on_foot) == 1
                leg = on_foot[0]["legs"][0]
                assert (leg["arrival_s"] - leg["departure_s"], leg["distance_m"]) == (seconds, metres)
                assert leg["geometry"].startswith(WKB_LINE)
                assert leg["street_meters"] == pytest.approx(metres)
            assert all(k["arrival_s"] - k["departure_s"] < seconds for k in riding)


def test_identical_points_and_empty_windows(walking):
    a = GRID.points[5]
    forward = walking.route_between_coordinates(a, a, DATE, "08:00:00")
    assert [(j["departure_s"], j["arrival_s"], j["rides"]) for j in forward] == [(28800, 28800, 0)]
    assert forward[0]["legs"][0]["street_meters"] == 0.0
    back = walking.route_between_coordinates(a, a, DATE, "08:00:00", arrive_by=True)
    assert [(j["departure_s"], j["arrival_s"], j["rides"]) for j in back] == [(28800, 28800, 0)]
    far = GRID.points[15]
    only_walk = walking.route_between_coordinates(GRID.points[0], far, DATE, "08:00:00", window=0)
    assert [j["legs"][0]["type"] for j in only_walk] == ["walk"]
    assert walking.route_between_coordinates(GRID.points[0], far, DATE, "08:00:00", window=0, arrive_by=True) == []
    short = dict(max_walking_time=10.0)
    assert walking.route_between_coordinates(GRID.points[0], far, DATE, "08:00:00", window=0, **short) == []


def test_riding_journeys_carry_walk_metres_and_no_geometry_when_asked(walking):
    a, b = GRID.points[0], GRID.points[15]
    journeys = walking.route_between_coordinates(a, b, DATE, "07:59:50", walking_speed_kmph=1.0, geometries=False)
    riding = [j for j in journeys if j["rides"] > 0]
    assert riding
    for j in journeys:
        check_legs(j)
        assert all(leg["geometry"] is None for leg in j["legs"])
    first = riding[0]["legs"][0]
    assert first["type"] == "access" and first["distance_m"] == 0.0


def test_arrive_by_latest_departure_arrives_by_the_deadline(walking):
    a, b = GRID.points[0], GRID.points[15]
    slow = dict(walking_speed_kmph=1.0)
    journeys = walking.route_between_coordinates(a, b, DATE, "08:05:00", arrive_by=True, **slow)
    assert journeys
    for j in journeys:
        check_legs(j)
        assert j["arrival_s"] <= 8 * 3600 + 300
    latest = journeys[0]["departure_s"]
    forward = walking.route_between_coordinates(a, b, DATE, clock(latest), **slow)
    assert min(j["arrival_s"] for j in forward) <= 8 * 3600 + 300
    later = walking.route_between_coordinates(a, b, DATE, clock(latest + 1), **slow)
    assert min(j["arrival_s"] for j in later) > 8 * 3600 + 300


@pytest.mark.parametrize("kwargs, error, message", [
    ({"exclude_stops": ["nope"], "walking_speed_kmph": 0.0}, KeyError, "unknown stop_id 'nope'"),
    ({"walking_speed_kmph": 0.0}, ValueError, "walking_speed_kmph must be a positive, finite number"),
    ({"origin": (float("nan"), 0.0)}, ValueError, "origin lat and lon must be finite"),
    ({"destination": FAR, "departure": "8:00"}, ValueError, "destination \\(.*\\) is farther than 1600 m from"),
    ({"departure": "8:00", "date": "x"}, ValueError, "invalid time '8:00': expected HH:MM:SS"),
    ({"date": "2024-13-01"}, ValueError, "invalid date '2024-13-01'"),
    ({"window": 100, "arrive_by": True, "departure": "1193046:28:00"}, ValueError,
     "the arrival window overflows the router clock; narrow it"),
])
def test_refusals(walking, kwargs, error, message):
    args = dict(origin=GRID.points[0], destination=GRID.points[1], date=DATE, departure="08:00:00")
    args.update(kwargs)
    with pytest.raises(error, match=message):
        walking.route_between_coordinates(**args)


def test_needs_a_street_network(tmp_path):
    net = load_network(tmp_path, feed())
    with pytest.raises(ValueError, match="^no street network installed; build the network with an OSM extract$"):
        net.route_between_coordinates(GRID.points[0], GRID.points[1], DATE, "08:00:00")
    assert net.route_between_coordinates.__text_signature__ == (
        "($self, origin, destination, date, departure, max_transfers=7, window=None, exclude_routes=..., "
        "exclude_trips=..., exclude_stops=..., walking_speed_kmph=3.6, max_walking_time=7200.0, "
        "max_snap_distance=1600.0, geometries=True, arrive_by=False)")


def test_arrive_by_window_merges_the_walk_at_every_deadline(walking):
    a, b = GRID.points[0], GRID.points[15]
    slow = dict(walking_speed_kmph=1.0)
    seconds = walking._walk_matrix([a], [b], 1.0)[0][0][0]
    deadline = 8 * 3600 + 300
    journeys = walking.route_between_coordinates(a, b, DATE, clock(deadline), window=180, arrive_by=True, **slow)
    departures = [j["departure_s"] for j in journeys]
    assert departures == sorted(departures, reverse=True)
    walks = [j for j in journeys if j["rides"] == 0]
    assert [j["arrival_s"] for j in walks] == [deadline + 120, deadline + 60, deadline]
    assert all(j["arrival_s"] - j["departure_s"] == seconds for j in walks)
    assert all(j["legs"][0]["type"] == "walk" for j in walks)
    riding = [j for j in journeys if j["rides"] > 0]
    assert riding and all(j["arrival_s"] < deadline + 180 for j in riding)
    for j in journeys:
        check_legs(j)
