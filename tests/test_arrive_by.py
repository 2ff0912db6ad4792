"""Arrive-by travel-time matrices between stops:
TransportNetwork._arrive_by_time_matrix, _arrive_by_time_percentiles and
_arrive_by_time_matrix_with_access."""
import math
import pathlib
import random
from textwrap import dedent
import warnings

import numpy as np
import pytest

import _pelmor
from feed_footpaths import station_footpaths
from gtfs_fixtures import basic_feed, load_network
from test_module import run_isolated

UNREACHED = 4294967295
D = "2024-01-02"
ROOT = pathlib.Path(__file__).resolve().parents[1]
FORTALEZA = ROOT / "data" / "fortaleza.zip"


def hms(seconds):
    return f"{seconds // 3600:02d}:{seconds % 3600 // 60:02d}:{seconds % 60:02d}"


def clock(text):
    h, m, s = (int(v) for v in text.split(":"))
    return h * 3600 + m * 60 + s


def choice_feed():
    """Six one-ride routes around stops A, C, X (W and Z have no trip).

    From A to X: F3 07:00 -> 07:10, F4 07:05 -> 07:50, F5 A 07:05 -> C 07:15
    then F6 C 07:20 -> X 07:30, F1 08:30 -> 08:59:30, F2 08:45 -> 09:00:30.
    """
    feed = basic_feed()
    feed["stops.txt"] = dedent("""
        stop_id,stop_name,stop_lat,stop_lon
        A,A,1.0,1.0
        C,C,1.1,1.1
        X,X,1.2,1.2
        W,W,1.0,1.001
        Z,Z,5.0,5.0
    """).lstrip()
    feed["routes.txt"] = "route_id,agency_id,route_short_name,route_long_name,route_type\n" + "".join(
        f"R{i},A1,{i},Line {i},3\n" for i in range(1, 7))
    feed["trips.txt"] = "route_id,service_id,trip_id\n" + "".join(f"R{i},WK,F{i}\n" for i in range(1, 7))
    feed["stop_times.txt"] = dedent("""
        trip_id,arrival_time,departure_time,stop_id,stop_sequence
        F1,08:30:00,08:30:00,A,1
        F1,08:59:30,08:59:30,X,2
        F2,08:45:00,08:45:00,A,1
        F2,09:00:30,09:00:30,X,2
        F3,07:00:00,07:00:00,A,1
        F3,07:10:00,07:10:00,X,2
        F4,07:05:00,07:05:00,A,1
        F4,07:50:00,07:50:00,X,2
        F5,07:05:00,07:05:00,A,1
        F5,07:15:00,07:15:00,C,2
        F6,07:20:00,07:20:00,C,1
        F6,07:30:00,07:30:00,X,2
    """).lstrip()
    return feed


@pytest.fixture(scope="module")
def choice(tmp_path_factory):
    footpaths = [("W", "A", 120, 100.0), ("A", "W", 120, 100.0)]
    return load_network(tmp_path_factory.mktemp("choice"), choice_feed(), footpaths)


@pytest.fixture(scope="module")
def basic(tmp_path_factory):
    return load_network(tmp_path_factory.mktemp("basic"), basic_feed(), [("S2", "S4", 60, 50.0)])


def index_of(net, stop_id):
    return [s[0] for s in net.stops].index(stop_id)


# ---- the stop matrix ----

def test_signatures_and_documentation():
    cls = _pelmor.TransportNetwork
    assert cls._arrive_by_time_matrix.__text_signature__ == (
        "($self, from_stops, to_stops, date, deadline, max_transfers=7, exclude_routes=..., exclude_trips=..., "
        "exclude_stops=..., workers=None)")
    assert cls._arrive_by_time_percentiles.__text_signature__ == (
        "($self, from_stops, to_stops, date, arrival, window, percentiles, max_transfers=7, exclude_routes=..., "
        "exclude_trips=..., exclude_stops=..., workers=None)")
    assert cls._arrive_by_time_matrix_with_access.__text_signature__ == (
        "($self, access_rows, egress_rows, date, deadline, max_transfers=7, exclude_routes=..., "
        "exclude_trips=..., exclude_stops=..., workers=None)")
    assert cls._arrive_by_time_matrix.__doc__.startswith("The arrive-by stop-matrix core: one reverse one-to-all per\n")
    assert cls._arrive_by_time_matrix.__doc__.endswith("Internal until\nthe arrive-by surface stabilises.")
    doc = cls._arrive_by_time_percentiles.__doc__
    assert doc.startswith("The windowed arrive-by stop-matrix core: deadlines profile at\n") and doc.endswith("Internal.")
    assert cls._arrive_by_time_matrix_with_access.__doc__.startswith(
        "The arrive-by twin of `_time_matrix_with_access`: caller-supplied\n")


def test_latest_departure_then_fewest_rides_then_own_duration(choice):
    m = choice._arrive_by_time_matrix(["A", "C", "X", "W", "Z"], ["X", "C", "A"], D, "08:00:00")
    assert m.dtype == np.uint32 and m.shape == (5, 3) and m.flags["C_CONTIGUOUS"]
    # A -> X: F4 (07:05, one ride, 07:50) beats the faster F3 (leaves earlier)
    # and F5+F6 (leaves at 07:05 too, but with two rides); the cell is its own
    # duration 2700, not the 3300 s left until the deadline
    assert m.tolist() == [
        [2700, 600, 0],
        [600, 0, UNREACHED],
        [0, UNREACHED, UNREACHED],
        # W reaches A only on foot: a journey must board at its origin stop
        [UNREACHED, UNREACHED, UNREACHED],
        [UNREACHED, UNREACHED, UNREACHED],
    ]
    # without F4's route the two-ride journey wins; with one ride allowed, F3
    assert choice._arrive_by_time_matrix(["A"], ["X"], D, "08:00:00", exclude_routes=["R4"]).tolist() == [[1500]]
    assert choice._arrive_by_time_matrix(["A"], ["X"], D, "08:00:00", 0, ["R4"]).tolist() == [[600]]
    # a trip arriving exactly at the deadline counts; a second earlier it does not
    assert choice._arrive_by_time_matrix(["A"], ["X"], D, "07:10:00").tolist() == [[600]]
    assert choice._arrive_by_time_matrix(["A"], ["X"], D, "07:09:59").tolist() == [[UNREACHED]]


def test_excluded_destination_and_shapes(choice):
    m = choice._arrive_by_time_matrix(["A", "X", "X"], ["X", "A", "X"], D, "08:00:00", exclude_stops=["X"])
    assert m[:, 0].tolist() == [UNREACHED] * 3 and m[:, 2].tolist() == [UNREACHED] * 3
    assert m[:, 1].tolist() == [0, UNREACHED, UNREACHED]
    assert choice._arrive_by_time_matrix(["A", "C"], [], D, "08:00:00").shape == (2, 0)
    assert choice._arrive_by_time_matrix([], ["A", "X"], D, "08:00:00").shape == (0, 2)
    rep = choice._arrive_by_time_matrix(["A", "A"], ["X", "X"], D, "08:00:00")
    assert rep.tolist() == [[2700, 2700], [2700, 2700]]
    # another date without service: only the own cells
    assert choice._arrive_by_time_matrix(["A", "X"], ["X"], "2024-01-06", "08:00:00").tolist() == [[UNREACHED], [0]]


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        # ids are resolved before the deadline and the date are read
        (dict(from_stops=["nope"], deadline="bad"), KeyError, "unknown stop_id 'nope'"),
        (dict(to_stops=["nope"], date="bad"), KeyError, "unknown stop_id 'nope'"),
        (dict(deadline="8:00", date="bad"), ValueError, r"^invalid time '8:00': expected HH:MM:SS$"),
        (dict(date="2024-02-30", exclude_stops=["nope"]), ValueError, "^invalid date '2024-02-30': "),
        (dict(exclude_stops=["nope"]), KeyError, "unknown stop_id 'nope'"),
        (dict(max_transfers=256), OverflowError, "max_transfers"),
        (dict(workers=-1), OverflowError, "workers"),
        (dict(from_stops="A"), TypeError, "from_stops"),
        (dict(exclude_routes="R1"), TypeError, "exclude_routes"),
    ],
)
def test_matrix_refusals(choice, kwargs, error, message):
    args = dict(from_stops=["A"], to_stops=["X"], date=D, deadline="08:00:00")
    args.update(kwargs)
    with pytest.raises(error, match=message):
        choice._arrive_by_time_matrix(**args)


# ---- percentiles ----

def test_percentiles_follow_the_per_mark_winners(choice):
    # mark 09:00 only F1 (08:30 -> 08:59:30) arrives in time: 1770; at mark
    # 09:01 F2 (08:45 -> 09:00:30) leaves later and wins: 930
    p = choice._arrive_by_time_percentiles(["A", "X"], ["X"], D, "09:00:00", 120, [0, 50, 100, 90, 10, 90])
    assert p.dtype == np.uint32 and p.shape == (2, 1, 6)
    assert p[0, 0].tolist() == [930, 1770, 1770, 1770, 930, 1770]
    assert p[1, 0].tolist() == [0] * 6
    # one mark: every percentile is the arrive-by matrix cell
    one = choice._arrive_by_time_percentiles(["A", "C"], ["X", "C"], D, "08:00:00", 60, [0, 100], workers=1)
    m = choice._arrive_by_time_matrix(["A", "C"], ["X", "C"], D, "08:00:00")
    assert (one[:, :, 0] == m).all() and (one[:, :, 1] == m).all()
    assert choice._arrive_by_time_percentiles(["A"], [], D, "08:00:00", 600, [50]).shape == (1, 0, 1)
    assert choice._arrive_by_time_percentiles([], ["X"], D, "08:00:00", 600, [50]).shape == (0, 1, 1)


def test_percentiles_reachable_at_some_marks_and_excluded_destinations(choice):
    # arrival 07:08, 5 marks 07:08 .. 07:12: only from 07:10 on is F3 in time
    p = choice._arrive_by_time_percentiles(["A"], ["X"], D, "07:08:00", 300, [0, 50, 75, 100])
    assert p.tolist() == [[[600, 600, UNREACHED, UNREACHED]]]
    ex = choice._arrive_by_time_percentiles(["A", "X"], ["X", "A"], D, "08:00:00", 120, [50], exclude_stops=["X"])
    assert ex[:, 0, 0].tolist() == [UNREACHED, UNREACHED] and ex[:, 1, 0].tolist() == [0, UNREACHED]
    # marks past midnight are ordinary marks
    late = choice._arrive_by_time_percentiles(["A"], ["A"], D, "23:30:00", 7200, [50])
    assert late.tolist() == [[[0]]]


def test_arrival_window_fits_the_router_clock(choice):
    assert choice._arrive_by_time_percentiles(["A"], ["A"], D, "1193046:28:14", 1, [50]).tolist() == [[[0]]]
    with pytest.raises(ValueError, match="^the arrival window overflows the router clock; narrow it$"):
        choice._arrive_by_time_percentiles(["A"], ["A"], D, "1193046:28:14", 2, [50])


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (dict(window=0, from_stops=["nope"]), ValueError, "^window must be at least 1 second$"),
        (dict(percentiles=[], from_stops=["nope"]), ValueError, "^percentiles must not be empty$"),
        (dict(percentiles=[50, -1]), ValueError, r"^percentiles must be finite and within \[0, 100\]$"),
        (dict(percentiles=[100.5]), ValueError, r"^percentiles must be finite and within \[0, 100\]$"),
        (dict(percentiles=[float("nan")]), ValueError, r"^percentiles must be finite"),
        (dict(to_stops=["nope"], arrival="bad"), KeyError, "unknown stop_id 'nope'"),
        (dict(arrival="bad", date="bad"), ValueError, "^invalid time 'bad'"),
        (dict(arrival="1193046:28:15", window=1, date="bad"), ValueError, "overflows the router clock"),
        (dict(date="bad", exclude_stops=["nope"]), ValueError, "^invalid date 'bad'"),
        (dict(window=-1), OverflowError, "window"),
        (dict(window=2**32), OverflowError, "window"),
        (dict(percentiles="50"), TypeError, "percentiles"),
    ],
)
def test_percentile_refusals(choice, kwargs, error, message):
    args = dict(from_stops=["A"], to_stops=["X"], date=D, arrival="08:00:00", window=600, percentiles=[50])
    args.update(kwargs)
    with pytest.raises(error, match=message):
        choice._arrive_by_time_percentiles(**args)


# ---- access tables ----

def access_matrix(net, access_rows, egress_rows, deadline="08:00:00", **kwargs):
    r = net._arrive_by_time_matrix_with_access(access_rows, egress_rows, D, deadline, **kwargs)
    assert list(r) == ["departure", "matrix", "rounds", "access_stop"]
    shape = (len(access_rows), len(egress_rows))
    assert all(v.dtype == np.uint32 and v.shape == shape for v in r.values())
    return {k: v.tolist() for k, v in r.items()}


def cell(result, o=0, d=0):
    return tuple(result[k][o][d] for k in ("departure", "matrix", "rounds", "access_stop"))


def test_access_tables_compose_walks_and_rides(choice):
    a, c = index_of(choice, "A"), index_of(choice, "C")
    r = access_matrix(choice, [[("A", 60)], [("W", 0), ("A", 120)]], [[("X", 30)], [("C", 0)]])
    # leave 60 s before F4 at 07:05, arrive 07:50 plus the 30 s egress walk
    assert cell(r, 0, 0) == (25440, 2790, 1, a)
    assert cell(r, 0, 1) == (25440, 660, 1, a)
    # W boards nothing; its row reaches A on foot in 120 s
    assert cell(r, 1, 0) == (25380, 2850, 1, a)
    # a walk-through beats a ride that leaves earlier
    r = access_matrix(choice, [[("A", 60)]], [[("X", 0), ("A", 30)]])
    assert cell(r) == (28710, 90, 0, a)
    # at equal departure the walk-through wins for its zero rides
    r = access_matrix(choice, [[("A", 0)]], [[("X", 0), ("A", 3300)]])
    assert cell(r) == (25500, 3300, 0, a)
    # equal departure and rides: the earlier arrival (C's F6 at 07:30 over F4)
    r = access_matrix(choice, [[("A", 0), ("C", 900)]], [[("X", 0)]])
    assert cell(r) == (25500, 1500, 1, c)
    # equal in all but the stop: the lower stop index, whatever the row order
    r = access_matrix(choice, [[("C", 0), ("A", 0)]], [[("C", 100), ("A", 100)]])
    assert cell(r) == (28700, 100, 0, a)
    # a state entry leaving before the access walk would start is skipped
    r = access_matrix(choice, [[("A", 25501)]], [[("X", 0)]])
    assert cell(r) == (UNREACHED,) * 4
    # one ride allowed: F3; with two, the F5+F6 journey leaves at 07:05 as F4 does
    r = access_matrix(choice, [[("A", 0)]], [[("X", 0)]], max_transfers=0, exclude_routes=["R4"])
    assert cell(r) == (25200, 600, 1, a)


def test_duplicate_egress_stop_walks_through_with_its_shortest_seconds(choice):
    a = index_of(choice, "A")
    for egress in ([("A", 300), ("A", 30)], [("A", 30), ("A", 300)]):
        r = access_matrix(choice, [[("A", 10)]], [egress])
        assert cell(r) == (28760, 40, 0, a)
    # the search seeds from the shorter walk: a duplicated egress stop answers
    # as the stop with its shortest seconds alone
    single = access_matrix(choice, [[("C", 0)], [("A", 0)]], [[("X", 20)]])
    double = access_matrix(choice, [[("C", 0)], [("A", 0)]], [[("X", 900), ("X", 20)]])
    assert single == double


def test_excluded_stop_is_never_walked_through(choice):
    # its egress pair seeds nothing, so the whole destination is unreachable,
    # also for an origin that lists the stop in its access row
    r = access_matrix(choice, [[("A", 0)], [("C", 0)]], [[("A", 30)]], exclude_stops=["A"])
    assert r["matrix"] == [[UNREACHED], [UNREACHED]]
    r = access_matrix(choice, [[("A", 0)], [("C", 10)]], [[("A", 30), ("C", 40)]], exclude_stops=["A"])
    assert cell(r, 0) == (UNREACHED,) * 4 and cell(r, 1) == (28750, 50, 0, index_of(choice, "C"))


def test_access_tables_edge_shapes(choice):
    assert access_matrix(choice, [], [[("X", 0)]])["matrix"] == []
    r = choice._arrive_by_time_matrix_with_access([[("A", 0)], []], [], D, "08:00:00")
    assert all(v.shape == (2, 0) for v in r.values())
    r = access_matrix(choice, [[], [("A", 0)]], [[], [("X", 0)]])
    assert r["matrix"] == [[UNREACHED, UNREACHED], [UNREACHED, 2700]]
    # an egress walk longer than the deadline seeds nothing
    assert cell(access_matrix(choice, [[("A", 0)]], [[("X", 8 * 3600 + 1)]])) == (UNREACHED,) * 4


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        # exclusions first, then the deadline, the date and the rows
        (dict(exclude_stops=["nope"], deadline="bad"), KeyError, "unknown stop_id 'nope'"),
        (dict(access_rows=[[("nope", 0)]], deadline="bad"), ValueError, "^invalid time 'bad'"),
        (dict(access_rows=[[("nope", 0)]], date="bad"), ValueError, "^invalid date 'bad'"),
        (dict(egress_rows=[[("X", 0)], [("nope", 0)]]), KeyError, "unknown stop_id 'nope'"),
        (dict(access_rows=[[["A", 0]]]), TypeError, "access_rows"),
        (dict(access_rows=[[("A", 0, 1)]]), TypeError, "access_rows"),
        (dict(egress_rows=["X"]), TypeError, "egress_rows"),
        (dict(egress_rows=[[("X", -1)]]), OverflowError, "egress_rows"),
        (dict(egress_rows=[[("X", 2**32)]]), OverflowError, "egress_rows"),
        (dict(max_transfers=-1), OverflowError, "max_transfers"),
    ],
)
def test_access_refusals(choice, kwargs, error, message):
    args = dict(access_rows=[[("A", 0)]], egress_rows=[[("X", 0)]], date=D, deadline="08:00:00")
    args.update(kwargs)
    with pytest.raises(error, match=message):
        choice._arrive_by_time_matrix_with_access(**args)


def test_access_tables_agree_with_the_stop_matrix(basic):
    ids = [s[0] for s in basic.stops]
    m = basic._arrive_by_time_matrix(ids, ids, D, "09:30:00")
    r = basic._arrive_by_time_matrix_with_access([[(i, 0)] for i in ids], [[(i, 0)] for i in ids], D, "09:30:00")
    assert (r["matrix"] == m).all()
    reached = m != UNREACHED
    assert ((r["departure"] + r["matrix"] <= 9 * 3600 + 1800) | ~reached).all()


# ---- progress and workers ----

def test_progress_counts_destinations():
    out = run_isolated(f"""
        import sys, warnings
        sys.path.insert(0, {str(ROOT / 'tests')!r})
        import _pelmor
        warnings.simplefilter("ignore")
        net = _pelmor.TransportNetwork.from_gtfs([{str(FORTALEZA)!r}])
        ids = [s[0] for s in net.stops]
        records = []
        _pelmor.install_log_dispatch(records.append)
        _pelmor.set_log_level(10)
        net._arrive_by_time_matrix(ids, ids[:39], '2019-07-01', '09:00:00', workers=2)
        records.append('split')
        net._arrive_by_time_percentiles(ids[:3], ids[:40], '2019-07-01', '09:00:00', 120, [50])
        net._arrive_by_time_matrix_with_access([[(ids[0], 0)]], [[(i, 0)] for i in ids[:40]], '2019-07-01',
                                               '09:00:00')
        print(repr(records))
    """)
    import ast

    recs = ast.literal_eval(out.strip().splitlines()[-1])
    split = recs.index("split")
    assert recs[:split] == [("pelmor.matrix", 10, "arrive_by_time_matrix on 2 workers", None, None, None)]
    rest = recs[split + 1:]
    assert rest[0][:2] == ("pelmor.matrix", 10) and rest[0][2].startswith("arrive_by_time_percentiles on ")
    progress = [r for r in rest if r[1] == 20]
    label = "travel_time_matrix (arrive-by fold)"
    assert [r[5] for r in progress] == [(label, k, 40) for k in range(2, 41, 2)] * 2
    assert progress[-1][2].startswith(f"{label} 100% (40/40 origins, ")
    assert any(r[2].startswith("arrive_by_time_matrix_with_access on ") for r in rest if r[1] == 10)


def test_results_do_not_depend_on_workers():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        net = _pelmor.TransportNetwork.from_gtfs([str(FORTALEZA)])
    ids = [s[0] for s in net.stops]
    args = (ids, ids, "2019-07-01", "09:00:00")
    base = net._arrive_by_time_matrix(*args)
    assert (base != UNREACHED).sum() > len(ids)
    for w in (1, 3):
        assert (net._arrive_by_time_matrix(*args, workers=w) == base).all()
    p = net._arrive_by_time_percentiles(ids, ids[::3], "2019-07-01", "08:30:00", 1800, [0, 50, 90])
    assert (net._arrive_by_time_percentiles(ids, ids[::3], "2019-07-01", "08:30:00", 1800, [0, 50, 90],
                                            workers=2) == p).all()


# ---- the MTA subway feed ----

MTA_DATE = "2026-06-02"


@pytest.fixture(scope="module")
def mta(real_feed):
    feed = real_feed("mta-subway.zip")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        net = _pelmor.TransportNetwork.from_gtfs([str(feed)])
    net.set_transfers(sorted(set(station_footpaths(feed))))
    return net


def platforms(net):
    return [s[0] for s in net.stops if s[0][-1] in "NS"]


def test_mta_latest_departure_is_tight_against_forward_searches(mta):
    rng = random.Random(7)
    ids = platforms(mta)
    origins, destinations = rng.sample(ids, 25), rng.sample(ids, 25)
    deadline = 9 * 3600
    r = mta._arrive_by_time_matrix_with_access([[(o, 0)] for o in origins], [[(d, 0)] for d in destinations],
                                               MTA_DATE, hms(deadline), max_transfers=3)
    m = mta._arrive_by_time_matrix(origins, destinations, MTA_DATE, hms(deadline), max_transfers=3)
    assert (r["matrix"] == m).all()
    column = {d: j for j, d in enumerate(i[0] for i in mta.stops)}
    checked = 0
    for i, o in enumerate(origins):
        for j, d in enumerate(destinations):
            latest = int(r["departure"][i, j])
            if latest == UNREACHED or o == d:
                continue
            checked += 1
            fwd = mta.travel_time_matrix([o], MTA_DATE, [hms(latest), hms(latest + 1)], max_transfers=3,
                                         router="raptor")
            at, after = int(fwd[0, column[d]]), int(fwd[1, column[d]])
            assert at != UNREACHED and latest + at <= deadline, (o, d, latest)
            assert after == UNREACHED or latest + 1 + after > deadline, (o, d, latest)
    assert checked > 100


def test_mta_percentiles_equal_separate_matrices_at_each_mark(mta):
    rng = random.Random(11)
    ids = platforms(mta)
    origins, destinations = rng.sample(ids, 200), rng.sample(ids, 24)
    arrival, window = 8 * 3600 + 1800, 600
    percentiles = [0, 10, 25, 50, 75, 90, 100]
    p = mta._arrive_by_time_percentiles(origins, destinations, MTA_DATE, hms(arrival), window, percentiles)
    marks = list(range(arrival, arrival + window, 60))
    per_mark = np.stack([mta._arrive_by_time_matrix(origins, destinations, MTA_DATE, hms(m)) for m in marks], axis=2)
    per_mark.sort(axis=2)
    n = len(marks)
    ranks = [min(max(int(math.floor(q / 100.0 * (n - 1) + 0.5)), 0), n - 1) for q in percentiles]
    assert (p == per_mark[:, :, ranks]).all()
    assert (p != UNREACHED).sum() > p.size // 4


def test_mta_results_do_not_depend_on_workers(mta):
    ids = [s[0] for s in mta.stops]
    dests = platforms(mta)[::83]
    base = mta._arrive_by_time_matrix(ids, dests, MTA_DATE, "18:00:00", max_transfers=4)
    assert (base != UNREACHED).sum() > len(ids) * len(dests) // 4
    for w in (1, 4):
        assert (mta._arrive_by_time_matrix(ids, dests, MTA_DATE, "18:00:00", max_transfers=4, workers=w) == base).all()
    access = [[(i, 30)] for i in ids[:300]]
    egress = [[(d, 0), (ids[k * 7 + 1], 45)] for k, d in enumerate(dests)]
    one = mta._arrive_by_time_matrix_with_access(access, egress, MTA_DATE, "18:00:00", 4, workers=1)
    many = mta._arrive_by_time_matrix_with_access(access, egress, MTA_DATE, "18:00:00", 4, workers=3)
    assert all((one[k] == many[k]).all() for k in one)
    p = mta._arrive_by_time_percentiles(ids, dests, MTA_DATE, "17:50:00", 600, [10, 90], 4, workers=1)
    assert (mta._arrive_by_time_percentiles(ids, dests, MTA_DATE, "17:50:00", 600, [10, 90], 4) == p).all()


@pytest.mark.parametrize("deadline, kwargs", [
    ("01:30:00", {}),  # previous-day trips still running
    ("08:15:00", dict(max_transfers=2)),
    ("17:45:00", dict(exclude_routes=["A", "6"])),
    ("23:50:00", dict(exclude_stops=["127N", "631S"])),
])
def test_mta_matrix_cells_are_the_forward_searches_latest_fewest_ride_journeys(mta, deadline, kwargs):
    """Each cell's winner leaves at the latest time a forward search still
    arrives by the deadline, with the fewest rides that do, and arrives
    where the forward search with that many rides does; the stop matrix
    agrees with the access-table matrix over one-stop rows, with one worker
    and with eight."""
    rng = random.Random(deadline)
    ids = [s[0] for s in mta.stops]
    origins, dests = rng.sample(ids, 150), rng.sample(platforms(mta), 30) + ["127N"]
    access = mta._arrive_by_time_matrix_with_access([[(o, 0)] for o in origins], [[(d, 0)] for d in dests], MTA_DATE,
                                                    deadline, **kwargs)
    assert (access["matrix"] != UNREACHED).sum() > len(origins) * len(dests) // 4
    for workers in (1, 8):
        got = mta._arrive_by_time_matrix(origins, dests, MTA_DATE, deadline, workers=workers, **kwargs)
        np.testing.assert_array_equal(got, access["matrix"])

    limit = clock(deadline)
    most = kwargs.get("max_transfers", 7)
    forward_args = {k: v for k, v in kwargs.items() if k != "max_transfers"}
    column = {d: j for j, d in enumerate(ids)}

    def arrivals(o, d, times, max_transfers):
        fwd = mta.travel_time_matrix([o], MTA_DATE, [hms(t) for t in times], max_transfers, router="raptor",
                                     **forward_args)
        return [t + int(fwd[k, column[d]]) if fwd[k, column[d]] != UNREACHED else None for k, t in enumerate(times)]

    checked = 0
    for i in range(0, len(origins), 5):
        for j in range(0, len(dests), 3):
            latest, rounds, duration = (int(access[k][i, j]) for k in ("departure", "rounds", "matrix"))
            if latest == UNREACHED or rounds == 0:
                continue
            checked += 1
            o, d = origins[i], dests[j]
            after = arrivals(o, d, [latest + 1], most)[0]
            assert after is None or after > limit, (o, d, latest)
            assert arrivals(o, d, [latest], rounds - 1)[0] == latest + duration <= limit, (o, d, latest, rounds)
            if rounds > 1:
                fewer = arrivals(o, d, [latest], rounds - 2)[0]
                assert fewer is None or fewer > limit, (o, d, latest, rounds)
    assert checked > 40
