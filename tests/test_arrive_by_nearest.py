"""TransportNetwork._arrive_by_nearest and _arrive_by_nearest_points: the
nearest of a destination set by a deadline, against the arrive-by matrices
(one separate search per destination) reduced per origin to the shortest
duration, ties to the lowest index; many copies of a destination; the edge
cases, refusals and thread independence."""
import pytest

import _pelmor
from accessibility_fixtures import D, clock, random_deadline, random_exclusions, random_feed, seeded
from gtfs_fixtures import load_network
from street_fixtures import GRID, vertex_link, walking_arguments
from test_arrive_by import choice_feed
from test_arrive_by_points import POINTS, SLOW, STOPS, lines_feed

UNREACHED = 4294967295
CHOICE_DATE = "2024-01-02"
NONE = {"exclude_routes": [], "exclude_trips": [], "exclude_stops": []}


def reduced(matrix):
    """Per row the first column of the smallest cell, None for an unreached row."""
    out = []
    for row in matrix.tolist():
        best = min(range(len(row)), key=lambda d: (row[d], d)) if row else None
        out.append(None if best is None or row[best] == UNREACHED else (row[best], best))
    return out


@pytest.fixture(scope="module")
def choice(tmp_path_factory):
    footpaths = [("W", "A", 120, 100.0), ("A", "W", 120, 100.0)]
    return load_network(tmp_path_factory.mktemp("choice"), choice_feed(), footpaths)


@pytest.fixture(scope="module")
def lines(tmp_path_factory):
    net = load_network(tmp_path_factory.mktemp("lines"), lines_feed())
    net.set_street_network(**walking_arguments(links=[vertex_link(s, v) for s, v in STOPS.items()]))
    return net


def test_signatures():
    cls = _pelmor.TransportNetwork
    assert cls._arrive_by_nearest.__text_signature__ == (
        "($self, from_stops, to_stops, date, deadline, max_transfers, exclude_routes, exclude_trips, "
        "exclude_stops, workers=None)")
    assert cls._arrive_by_nearest_points.__text_signature__ == (
        "($self, origins, destinations, date, deadline, max_transfers=7, exclude_routes=..., exclude_trips=..., "
        "exclude_stops=..., walking_speed_kmph=3.6, max_walking_time=7200.0, max_snap_distance=1600.0, "
        "workers=None)")
    assert "Internal" in cls._arrive_by_nearest.__doc__ and "Internal" in cls._arrive_by_nearest_points.__doc__


@pytest.mark.parametrize("seed", range(40))
def test_stops_equal_a_search_per_destination(tmp_path, seed):
    rng = seeded(seed)
    files, stops, footpaths = random_feed(rng)
    net = load_network(tmp_path, files, footpaths)
    for _ in range(4):
        deadline = clock(random_deadline(rng))
        max_transfers = rng.randint(0, 3)
        excluded = random_exclusions(rng, files, stops)
        targets = [rng.choice(stops) for _ in range(rng.randint(1, 5))]  # duplicates too
        got = net._arrive_by_nearest(stops, targets, D, deadline, max_transfers, **excluded)
        matrix = net._arrive_by_time_matrix(stops, targets, D, deadline, max_transfers, **excluded)
        assert got == reduced(matrix), (deadline, max_transfers, excluded, targets)


# (from_stops, to_stops, deadline, keyword changes, expected)
CASES = [
    # the latest departure wins for a destination even when an earlier one
    # is shorter: A leaves 07:05 (F4, 2700 s) rather than 07:00 (F3, 600 s)
    (["A"], ["X"], "08:00:00", {}, [(2700, 0)]),
    # fewer rides beat more at the same departure even when arriving later
    (["A"], ["X"], "08:00:00", {"exclude_trips": ["F3"]}, [(2700, 0)]),
    # two destinations of equal duration: the lower index wins
    (["A"], ["X", "X"], "08:00:00", {}, [(2700, 0)]),
    # an origin that is a destination answers 0 with its first occurrence
    (["A", "X"], ["X", "A", "A"], "08:00:00", {}, [(0, 1), (0, 0)]),
    # unless it is excluded
    (["A"], ["A", "X"], "08:00:00", {"exclude_stops": ["A"]}, [None]),
    # a destination reached only by a footpath from the origin is no answer
    (["W"], ["A"], "08:00:00", {}, [None]),
    # max_transfers 0 still rides once
    (["A"], ["X"], "08:00:00", {"max_transfers": 0, "exclude_routes": ["R4"]}, [(600, 0)]),
    ([], ["X"], "08:00:00", {}, []),
    (["A", "Z"], [], "08:00:00", {}, [None, None]),
]


@pytest.mark.parametrize("origins,targets,deadline,changes,expected", CASES)
def test_edge_cases(choice, origins, targets, deadline, changes, expected):
    kwargs = dict(NONE, max_transfers=7)
    kwargs.update(changes)
    assert choice._arrive_by_nearest(origins, targets, CHOICE_DATE, deadline, **kwargs) == expected


def test_stop_refusals_in_order(choice):
    # every later argument is bad too: the first check wins
    bad = {"from_stops": ["nowhere"], "to_stops": ["nowhere2"], "deadline": "25:00", "exclude_stops": ["nowhere3"],
           "date": "bad"}
    expected = [(KeyError, "unknown stop_id 'nowhere'"), (KeyError, "unknown stop_id 'nowhere2'"),
                (ValueError, "invalid time '25:00': expected HH:MM:SS"), (KeyError, "unknown stop_id 'nowhere3'"),
                (ValueError, "invalid date 'bad'")]
    good = {"from_stops": ["A"], "to_stops": ["X"], "deadline": "08:00:00", "exclude_stops": [], "date": CHOICE_DATE}
    for k, (error, message) in enumerate(expected):
        kwargs = dict(bad)
        kwargs.update({name: good[name] for name in list(bad)[:k]})
        with pytest.raises(error, match=message):
            choice._arrive_by_nearest(max_transfers=7, exclude_routes=[], exclude_trips=[], **kwargs)


def point_reference(net, origins, destinations, deadline, **kwargs):
    found = net._arrive_by_time_matrix_from_points(origins, destinations, D, deadline, **kwargs)
    nearest = reduced(found["matrix"])
    return ([UNREACHED if n is None else n[0] for n in nearest], [0 if n is None else n[1] for n in nearest],
            found["unsnapped_from"].tolist(), found["unsnapped_to"].tolist())


@pytest.mark.parametrize("seed", range(12))
def test_points_equal_a_search_per_destination(lines, seed):
    rng = seeded(seed)
    for _ in range(3):
        origins = rng.sample(POINTS, rng.randint(1, 6))
        destinations = [rng.choice(POINTS) for _ in range(rng.randint(1, 5))]
        deadline = clock(7 * 3600 + 40 * 60 + rng.randint(0, 50) * 60)
        kwargs = dict(SLOW, max_transfers=rng.randint(0, 2))
        if rng.random() < 0.3:
            kwargs["exclude_stops"] = [rng.choice(list(STOPS))]
        got = lines._arrive_by_nearest_points(origins, destinations, D, deadline, **kwargs)
        assert list(got) == ["costs", "seeds", "unsnapped_from", "unsnapped_to"]
        assert got["unsnapped_from"].dtype.name == "uint32"
        want = point_reference(lines, origins, destinations, deadline, **kwargs)
        assert (got["costs"], got["seeds"], got["unsnapped_from"].tolist(), got["unsnapped_to"].tolist()) == want


def test_point_edge_cases(lines):
    far = POINTS[-1]
    here = GRID.points[0]
    out = lines._arrive_by_nearest_points([here, far], [far, here], D, "08:00:00")
    # the same coordinates walk in 0 s; the far point snaps nowhere
    assert out["costs"] == [0, UNREACHED] and out["seeds"] == [1, 0]
    assert out["unsnapped_from"].tolist() == [1] and out["unsnapped_to"].tolist() == [0]
    # a direct walk longer than the deadline itself is not offered
    out = lines._arrive_by_nearest_points([GRID.points[0]], [GRID.points[15]], D, "00:00:10", **SLOW)
    assert out["costs"] == [UNREACHED]
    empty = lines._arrive_by_nearest_points([], [here], D, "08:00:00")
    assert empty["costs"] == [] and empty["seeds"] == []
    assert lines._arrive_by_nearest_points([here], [], D, "08:00:00")["costs"] == [UNREACHED]


def test_point_refusals_in_order(choice, lines):
    with pytest.raises(KeyError, match="nowhere"):
        choice._arrive_by_nearest_points([(1.0, 1.0)], [], D, "bad", exclude_stops=["nowhere"])
    with pytest.raises(ValueError, match="no street network installed; build the network with an OSM extract"):
        choice._arrive_by_nearest_points([(1.0, 1.0)], [], D, "bad")
    for changes, message in [({"walking_speed_kmph": 0.0}, "walking_speed_kmph must be a positive, finite number"),
                             ({"max_walking_time": -1.0}, "max_walking_time must be a non-negative, finite number"),
                             ({"max_snap_distance": float("nan")},
                              "max_snap_distance must be a non-negative, finite number")]:
        with pytest.raises(ValueError, match=message):
            lines._arrive_by_nearest_points([(float("nan"), 1.0)], [], "bad", "bad", **changes)
    with pytest.raises(ValueError, match="point 1 has non-finite coordinates"):
        lines._arrive_by_nearest_points([(1.0, 1.0), (float("inf"), 1.0)], [(float("nan"), 1.0)], D, "bad")
    with pytest.raises(ValueError, match="point 0 has non-finite coordinates"):
        lines._arrive_by_nearest_points([(1.0, 1.0)], [(float("nan"), 1.0)], D, "bad")
    with pytest.raises(ValueError, match="invalid time 'bad'"):
        lines._arrive_by_nearest_points([], [], "bad", "bad")
    with pytest.raises(ValueError, match="invalid date 'bad'"):
        lines._arrive_by_nearest_points([], [], "bad", "08:00:00")


def test_results_do_not_depend_on_workers(lines):
    origins, destinations = POINTS[:10], POINTS[5:]
    ids = list(STOPS)
    runs = [(lines._arrive_by_nearest(ids, ids[::-1], D, "08:20:00", 7, [], [], [], workers=w),
             lines._arrive_by_nearest_points(origins, destinations, D, "08:20:00", workers=w)["costs"])
            for w in (None, 1, 8)]
    assert runs[0] == runs[1] == runs[2]


def test_many_copies_of_one_destination_answer_as_one(choice, lines):
    """Repeated destinations cost no more than one: a list of 200,000 copies
    answers as the single destination, its first copy winning."""
    n = 200_000
    ids = ["A", "W", "X", "Z"]
    for deadline in ("07:20:00", "08:00:00"):
        one = choice._arrive_by_nearest(ids, ["X"], CHOICE_DATE, deadline, 7, [], [], [])
        assert choice._arrive_by_nearest(ids, ["X"] * n, CHOICE_DATE, deadline, 7, [], [], []) == one
        assert any(one)
    # the copies behind a different first destination still lose every tie to it
    many = choice._arrive_by_nearest(ids, ["A"] + ["X"] * n + ["A"], CHOICE_DATE, "08:00:00", 7, [], [], [])
    assert many == choice._arrive_by_nearest(ids, ["A", "X"], CHOICE_DATE, "08:00:00", 7, [], [], [])
    here = POINTS[:4]
    one = lines._arrive_by_nearest_points(here, [POINTS[5]], D, "08:20:00", **SLOW)
    copies = lines._arrive_by_nearest_points(here, [POINTS[5]] * n, D, "08:20:00", **SLOW)
    assert (copies["costs"], copies["seeds"]) == (one["costs"], one["seeds"])
    assert any(c != UNREACHED for c in one["costs"])
