"""One-origin travel times from a coordinate:
TransportNetwork.travel_times_from_coordinate, forward against stop searches
from the walked stops, arrive-by against the forward point matrix, and
the point matrix joined cell by cell from the one-origin times."""
import math

import pytest

from gtfs_fixtures import load_network
from street_fixtures import DATE, FAR, GRID, POINTS, STOP_VERTICES, clock, feed, walking_arguments


@pytest.fixture
def walking(tmp_path):
    net = load_network(tmp_path, feed())
    net.set_street_network(**walking_arguments())
    return net


@pytest.mark.parametrize("departure, walk", [
    (7 * 3600 + 59 * 60, {}),
    (7 * 3600 + 58 * 60, {"max_walking_time": 60.0}),
])
def test_forward_times_are_the_best_start_from_a_walked_stop(walking, departure, walk):
    links = walking._link_walking_stops(POINTS[:-1], max_walking_time=walk.get("max_walking_time", 7200.0))
    for point, access in zip(POINTS[:-1], links):
        want = {}
        for s, a, _ in access:
            for t, seconds in walking.travel_times_from_stop(s, DATE, clock(departure + a)).items():
                want[t] = min(want.get(t, math.inf), seconds + a)
        got = walking.travel_times_from_coordinate(point, DATE, clock(departure), **walk)
        assert got == want
        assert list(got) == [s for s in (r[0] for r in walking.stops) if s in got]  # ascending stop index


def test_arrive_by_gives_the_latest_departures_journey(walking):
    """Arriving at S4's coordinate by 08:04: S1 rides the 08:00 trip (leaving
    at 08:00 beats its 256 s walk, which must leave at 07:59:44); S2's 171 s
    walk leaves at 08:01:09, later than its ride; S3 walks; S5 (after S4 on
    the trip) cannot arrive in time."""
    deadline = 8 * 3600 + 4 * 60
    target = GRID.points[STOP_VERTICES["S4"]]
    times = walking.travel_times_from_coordinate(target, DATE, clock(deadline), arrive_by=True)
    assert times == {"S1": 180, "S2": 171, "S3": 86, "S4": 0}
    forward = walking.travel_time_matrix_from_points([GRID.points[0]], [target], DATE, "08:00:00")["matrix"]
    assert forward[0, 0] == 180


def test_refusals(walking, tmp_path):
    lat = repr(FAR[0])
    far = rf"^origin \({lat}, -46\.64\) is farther than 1600 m from the walking network$"
    with pytest.raises(ValueError, match=far):
        walking.travel_times_from_coordinate(FAR, DATE, "08:00:00")
    with pytest.raises(ValueError, match="^origin lat and lon must be finite$"):
        walking.travel_times_from_coordinate((math.nan, 0.0), DATE, "bad")
    with pytest.raises(ValueError, match="^walking_speed_kmph must be a positive, finite number$"):
        walking.travel_times_from_coordinate((math.nan, 0.0), DATE, "08:00:00", walking_speed_kmph=-1.0)
    with pytest.raises(ValueError, match="^invalid time 'bad': expected HH:MM:SS$"):
        walking.travel_times_from_coordinate(GRID.points[0], DATE, "bad", exclude_stops=["nope"])
    bare = load_network(tmp_path / "bare", feed())
    with pytest.raises(ValueError, match="^no street network installed; build the network with an OSM extract$"):
        bare.travel_times_from_coordinate(GRID.points[0], DATE, "08:00:00", walking_speed_kmph=0.0)


def test_point_matrix_rows_join_the_coordinate_times(walking):
    """Each point-matrix cell is the best arrival of the origin's one-origin
    times at one of the destination's walked stops plus that walk, or the
    direct walk when shorter."""
    points = POINTS[:-1]
    matrix = walking.travel_time_matrix_from_points(points, points, DATE, "07:59:00")["matrix"]
    links = walking._link_walking_stops(points)
    walks = walking._walk_matrix(points, points)
    for i, origin in enumerate(points):
        times = walking.travel_times_from_coordinate(origin, DATE, "07:59:00")
        for j, egress in enumerate(links):
            want = min([times[e] + b for e, b, _ in egress if e in times] + [walks[i][j][0]])
            assert matrix[i, j] == want, (i, j)
