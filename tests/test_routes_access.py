"""Journeys and travel times from caller-supplied access and egress tables
(TransportNetwork._route_with_access, _reverse_route_with_access,
_time_matrix_with_access, _travel_times_with_access) and the arrive-by forms
of route_between_stops and travel_times_from_stop."""
import pathlib
import random
import re
import warnings

import pytest

import _pelmor
from gtfs_fixtures import basic_feed, load_network
from test_arrive_by import MTA_DATE, hms, mta, platforms  # noqa: F401  (mta is a fixture)
from test_routes import legs

D = "2024-01-02"
UNREACHED = 4294967295
ROOT = pathlib.Path(__file__).resolve().parents[1]
FORTALEZA = ROOT / "data" / "fortaleza.zip"
NO_SET = ("street_policy transfers= needs the merged transfer set;                  compute it with "
          "compute_mode_transfers(mode, budget)")
GUARD = ("stop exclusions do not combine with street_policy transfers= yet; a rental transfer's interior stops "
         "are not exclusion-aware")


@pytest.fixture(scope="module")
def basic(tmp_path_factory):
    return load_network(tmp_path_factory.mktemp("basic"), basic_feed(), [("S2", "S4", 60, 50.0)])


@pytest.fixture(scope="module")
def fortaleza():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return _pelmor.TransportNetwork.from_gtfs([str(FORTALEZA)])


def summary(journeys):
    return [(j["departure_s"], j["arrival_s"], j["rides"]) for j in journeys]


def test_signatures_and_documentation():
    cls = _pelmor.TransportNetwork
    assert cls._route_with_access.__text_signature__ == (
        "($self, access, egress, date, departure, max_transfers, exclude_routes=..., exclude_trips=..., "
        "exclude_stops=..., geometries=True, transfer_mode=None)")
    assert cls._reverse_route_with_access.__text_signature__ == (
        "($self, access, egress, date, deadline, max_transfers=7, exclude_routes=..., exclude_trips=..., "
        "exclude_stops=..., geometries=False)")
    assert cls._time_matrix_with_access.__text_signature__ == (
        "($self, access_rows, egress_rows, date, departure, max_transfers, exclude_routes=..., exclude_trips=..., "
        "exclude_stops=..., transfer_mode=None, router=\"auto\", workers=None)")
    assert cls._travel_times_with_access.__text_signature__ == (
        "($self, access, date, departure, max_transfers, router=\"auto\", transfer_mode=None, exclude_routes=..., "
        "exclude_trips=..., exclude_stops=..., workers=None)")
    for name in ("_route_with_access", "_reverse_route_with_access", "_time_matrix_with_access",
                 "_travel_times_with_access"):
        assert getattr(cls, name).__doc__


# ---- journeys from given access ----

def test_route_with_access(basic):
    (j,) = basic._route_with_access([("S1", 60)], [("S4", 30)], D, "07:00:00", 7)
    assert legs(j) == [
        ("access", None, 25200, 25260),
        ("transit", "T1", 28800, 29400),
        ("transfer", None, 29400, 29460),
        ("egress", None, 29460, 29490),
    ]
    assert j["legs"][0]["distance_m"] is None and j["legs"][0]["geometry"] is None
    assert j["legs"][-1]["distance_m"] is None
    assert basic._route_with_access([], [("S4", 0)], D, "07:00:00", 7) == []
    assert basic._route_with_access([("S1", 0)], [], D, "07:00:00", 7) == []
    # the better of two offsets of one stop wins inside the search
    twice = basic._route_with_access([("S1", 3700), ("S1", 0)], [("S3", 0)], D, "07:00:00", 7, geometries=False)
    assert summary(twice) == [(25200, 30000, 1)]
    # without S2 the second ride is the only way to S4
    assert summary(basic._route_with_access([("S1", 0)], [("S4", 0)], D, "07:00:00", 7, exclude_stops=["S2"])) == [
        (25200, 31200, 2)]


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        # the transfer-mode guard comes before everything, even unknown ids
        (dict(transfer_mode=("bike", 600.0), exclude_stops=["nope"], departure="bad"), ValueError, GUARD),
        (dict(transfer_mode=("Walk", 600.0), exclude_stops=["S2"]), ValueError, GUARD),
        (dict(transfer_mode=("walk", 600.0), exclude_stops=["S2"]), ValueError, NO_SET),
        (dict(transfer_mode=("wheelchair", 1.0)), ValueError, NO_SET),
        (dict(departure="7:00", access=[("nope", 0)]), ValueError, "^invalid time '7:00'"),
        # access is resolved before egress and before the exclusions
        (dict(access=[("nope", 0)], exclude_stops=["zz"]), KeyError, "unknown stop_id 'nope'"),
        (dict(egress=[("S4", 0), ("zz", 1)], date="bad"), KeyError, "unknown stop_id 'zz'"),
        (dict(date="bad", exclude_stops=["zz"]), ValueError, "^invalid date 'bad'"),
        (dict(exclude_stops=["zz"]), KeyError, "unknown stop_id 'zz'"),
        (dict(access=[["S1", 0]]), TypeError, "access"),
        (dict(transfer_mode=("walk",)), TypeError, "transfer_mode"),
        (dict(max_transfers=256), OverflowError, "max_transfers"),
    ],
)
def test_route_with_access_refusals(basic, kwargs, error, message):
    args = dict(access=[("S1", 0)], egress=[("S4", 0)], date=D, departure="07:00:00", max_transfers=7)
    args.update(kwargs)
    with pytest.raises(error, match=re.escape(message) if message in (GUARD, NO_SET) else message):
        basic._route_with_access(**args)


def test_reverse_route_with_access_replays_forward(basic):
    journeys = basic._reverse_route_with_access([("S1", 120), ("S2", 0)], [("S4", 30), ("S3", 0)], D, "09:30:00")
    # T2 from S2 at 09:10 to S3; the one-ride journeys leaving earlier (T2
    # from S1, T1 to S4) fall out of the latest-departure set
    assert summary(journeys) == [(33000, 33600, 1)]
    assert journeys[0]["legs"][1]["geometry"] is None
    for j in journeys:
        forward = basic._route_with_access([("S1", 120), ("S2", 0)], [("S4", 30), ("S3", 0)], D,
                                           hms(j["departure_s"]), 7, geometries=False)
        assert j in forward
    assert basic._reverse_route_with_access([("S1", 0)], [("S3", 0)], D, "08:19:59") == []
    assert basic._reverse_route_with_access([], [("S3", 0)], D, "09:30:00") == []
    with pytest.raises(ValueError, match="^invalid time 'x'"):
        basic._reverse_route_with_access([("nope", 0)], [], D, "x")
    with pytest.raises(KeyError, match="'nope'"):
        basic._reverse_route_with_access([("nope", 0)], [], "bad", "09:00:00")


# ---- travel times from given access ----

def test_time_matrix_with_access(basic):
    rows = basic._time_matrix_with_access([[("S1", 0)], [], [("S3", 100)]], [[("S4", 0)], [("S3", 0)], []], D,
                                          "07:00:00", 7)
    # S3's own access walk is its cell when the destination egresses from S3
    assert rows == [[4260, 4800, None], [None, None, None], [6000, 100, None]]
    assert basic._time_matrix_with_access([], [[("S4", 0)]], D, "07:00:00", 7) == []
    assert basic._time_matrix_with_access([[("S1", 0)], []], [], D, "07:00:00", 7) == [[], []]
    # an egress walk that would pass the router clock does not count
    assert basic._time_matrix_with_access([[("S1", 0)]], [[("S3", UNREACHED - 30000)]], D, "07:00:00", 7) == [[None]]
    with_workers = basic._time_matrix_with_access([[("S1", 0)], [("S3", 100)]], [[("S4", 0)]], D, "07:00:00", 7,
                                                  workers=1)
    assert with_workers == [[4260], [6000]]


def test_time_matrix_with_access_equals_the_stop_matrix(fortaleza):
    ids = [s[0] for s in fortaleza.stops]
    m = fortaleza.travel_time_matrix(ids, "2019-07-01", "07:00:00", max_transfers=3)
    rows = fortaleza._time_matrix_with_access([[(i, 0)] for i in ids], [[(i, 0)] for i in ids], "2019-07-01",
                                              "07:00:00", 3, workers=2)
    assert [[UNREACHED if c is None else c for c in row] for row in rows] == m.tolist()


def test_travel_times_with_access(basic, fortaleza):
    assert basic._travel_times_with_access([("S1", 0)], D, "07:00:00", 7) == basic.travel_times_from_stop(
        "S1", D, "07:00:00")
    assert basic._travel_times_with_access([("S3", 100), ("S1", 0)], D, "07:00:00", 7, workers=1) == {
        "S1": 0, "S2": 4200, "S3": 100, "S4": 4260}
    assert basic._travel_times_with_access([], D, "07:00:00", 7) == {}
    ids = [s[0] for s in fortaleza.stops]
    for origin in ids[::40]:
        assert fortaleza._travel_times_with_access([(origin, 0)], "2019-07-01", "08:00:00", 7) == \
            fortaleza.travel_times_from_stop(origin, "2019-07-01", "08:00:00")


@pytest.mark.parametrize(
    "method, kwargs, error, message",
    [
        ("matrix", dict(router="RAPTOR"), ValueError, r'^router must be \'auto\', \'raptor\', or \'tbtr\', not "RAPTOR"$'),
        ("times", dict(router="x\n"), ValueError, r'not "x\\n"$'),
        # a list naming only unknown routes masks nothing: the matrix then runs
        # on the trip-based router, the one-origin form refuses the list itself
        ("times", dict(router="tbtr", exclude_routes=["nope"]), ValueError,
         "^route/trip/stop exclusions require router='raptor'$"),
        ("matrix", dict(router="tbtr", exclude_stops=["S2"]), ValueError,
         "^route/trip/stop exclusions require router='raptor'$"),
        ("matrix", dict(transfer_mode=("walk", 60.0)), ValueError, "needs the merged transfer set"),
        ("times", dict(transfer_mode=("scooter", 60.0), exclude_stops=["S2"], departure="bad"), ValueError,
         "do not combine with street_policy"),
        ("matrix", dict(departure="bad", exclude_stops=["zz"]), ValueError, "^invalid time 'bad'"),
        # the one-origin form resolves exclusions before the time; the matrix after it
        ("times", dict(departure="bad", exclude_stops=["zz"]), KeyError, "'zz'"),
        ("matrix", dict(exclude_stops=["zz"], date="bad"), KeyError, "'zz'"),
        ("matrix", dict(date="bad"), ValueError, "^invalid date 'bad'"),
        ("times", dict(date="bad", router="bogus"), ValueError, "^invalid date 'bad'"),
        ("matrix", dict(workers=-2), OverflowError, "workers"),
    ],
)
def test_travel_time_refusals(basic, method, kwargs, error, message):
    if method == "matrix":
        args = dict(access_rows=[[("S1", 0)]], egress_rows=[[("S4", 0)]], date=D, departure="07:00:00",
                    max_transfers=7)
        call = basic._time_matrix_with_access
    else:
        args = dict(access=[("S1", 0)], date=D, departure="07:00:00", max_transfers=7)
        call = basic._travel_times_with_access
    args.update(kwargs)
    with pytest.raises(error, match=message):
        call(**args)


# ---- arrive-by journeys and travel times between stops ----

def test_route_between_stops_arrive_by(basic):
    journeys = basic.route_between_stops("S1", "S4", D, "09:30:00", arrive_by=True)
    assert summary(journeys) == [(32400, 33060, 1)]
    assert legs(journeys[0]) == [
        ("access", None, 32400, 32400),
        ("transit", "T2", 32400, 33000),
        ("transfer", None, 33000, 33060),
        ("egress", None, 33060, 33060),
    ]
    assert journeys == basic.route_between_stops("S1", "S4", D, "09:00:00")
    assert summary(basic.route_between_stops("S1", "S4", D, "09:10:59", arrive_by=True)) == [(28800, 29460, 1)]
    # a deadline window: the union over every minute's deadline
    window = basic.route_between_stops("S1", "S3", D, "09:00:00", window=1800, arrive_by=True, geometries=False)
    assert summary(window) == [(32400, 33600, 1), (28800, 30000, 1)]
    # deadlines 09:00 .. 09:19: T2 arrives at 09:20, too late for all of them
    assert summary(basic.route_between_stops("S1", "S3", D, "09:00:00", window=1200, arrive_by=True)) == [
        (28800, 30000, 1)]
    assert basic.route_between_stops("S1", "S3", D, "09:30:00", window=0, arrive_by=True) == []
    assert basic.route_between_stops("S1", "S3", D, "08:19:59", arrive_by=True) == []
    # an excluded end stop still gives [] before the deadline is read
    assert basic.route_between_stops("S1", "S3", D, "bad", exclude_stops=["S3"], arrive_by=True) == []


def test_travel_times_from_stop_arrive_by(basic):
    times = basic.travel_times_from_stop("S4", D, "09:00:00", arrive_by=True)
    # S2 must board at S2 (T1 then T3); the footpath to S4 starts no journey
    assert times == {"S1": 660, "S2": 1800, "S3": 600, "S4": 0}
    ids = [s[0] for s in basic.stops]
    column = basic._arrive_by_time_matrix(ids, ["S4"], D, "09:00:00")[:, 0].tolist()
    assert times == {i: c for i, c in zip(ids, column) if c != UNREACHED}
    assert basic.travel_times_from_stop("S4", "2024-01-06", "09:00:00", arrive_by=True) == {"S4": 0}
    assert basic.travel_times_from_stop("S4", D, "09:00:00", exclude_routes=["R2"], arrive_by=True) == {
        "S1": 660, "S4": 0}
    assert basic.travel_times_from_stop("S3", D, "09:00:00", max_transfers=0, arrive_by=True) == {
        "S1": 1200, "S2": 600, "S3": 0}


def test_mta_reverse_journeys_replay_forward(mta):
    rng = random.Random(3)
    ids = platforms(mta)
    pairs = [tuple(rng.sample(ids, 2)) for _ in range(14)]
    deadline = "09:00:00"
    found = 0
    for o, d in pairs:
        journeys = mta.route_between_stops(o, d, MTA_DATE, deadline, max_transfers=3, geometries=False,
                                           arrive_by=True)
        cell = mta._arrive_by_time_matrix([o], [d], MTA_DATE, deadline, max_transfers=3)[0, 0]
        if not journeys:
            assert cell == UNREACHED
            continue
        found += 1
        first = journeys[0]
        assert first["arrival_s"] - first["departure_s"] == cell
        deps = [j["departure_s"] for j in journeys]
        assert deps == sorted(deps, reverse=True) and all(j["arrival_s"] <= 9 * 3600 for j in journeys)
        for j in journeys:
            forward = mta.route_between_stops(o, d, MTA_DATE, hms(j["departure_s"]), max_transfers=3,
                                              geometries=False)
            assert j in forward
        # one second later the latest journey cannot be made
        later = mta.route_between_stops(o, d, MTA_DATE, hms(first["departure_s"] + 1), max_transfers=3,
                                        geometries=False)
        assert all(j["arrival_s"] > 9 * 3600 for j in later)
    assert found >= 8
