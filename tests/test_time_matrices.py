"""Travel-time matrices between stops: TransportNetwork.travel_time_matrix and
travel_time_percentiles."""
import inspect
import math
import pathlib
import subprocess
import sys
import threading
import warnings

import numpy as np
import pytest

import _pelmor
from gtfs_fixtures import basic_feed, load_network
from test_module import run_isolated

UNREACHED = 4294967295
ROOT = pathlib.Path(__file__).resolve().parents[1]
FORTALEZA = ROOT / "data" / "fortaleza.zip"
FORTALEZA_DATE = "2019-07-01"  # a Monday; weekday service U runs


def station_footpaths(net, radius=200.0, speed=1.2):
    """Footpaths between the stops of every cluster that chains stops closer
    than `radius` metres, walked at `speed` m/s along the straight line.  Every
    pair of a cluster gets its own edge, so the set is transitively closed (a
    search relaxes one footpath between rides)."""
    stops = [(sid, lat, lon) for sid, lat, lon in net.stops if lat is not None and lon is not None]

    def meters(a, b):
        dy = (b[1] - a[1]) * 111_195.0
        dx = (b[2] - a[2]) * 111_195.0 * math.cos(math.radians((a[1] + b[1]) / 2))
        return math.hypot(dx, dy)

    parent = list(range(len(stops)))

    def root(i):
        while parent[i] != i:
            parent[i] = parent[parent[i]]
            i = parent[i]
        return i

    for i in range(len(stops)):
        for j in range(i + 1, len(stops)):
            if meters(stops[i], stops[j]) < radius:
                parent[root(i)] = root(j)
    out = []
    for i in range(len(stops)):
        for j in range(len(stops)):
            if i != j and root(i) == root(j):
                m = meters(stops[i], stops[j])
                out.append((stops[i][0], stops[j][0], math.ceil(m / speed), m))
    return out


@pytest.fixture(scope="module")
def basic(tmp_path_factory):
    return load_network(tmp_path_factory.mktemp("basic"), basic_feed())


@pytest.fixture(scope="module")
def fortaleza():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        net = _pelmor.TransportNetwork.from_gtfs([str(FORTALEZA)])
    net.set_transfers(station_footpaths(net))
    return net


@pytest.fixture(scope="module")
def fortaleza_ids(fortaleza):
    return [s[0] for s in fortaleza.stops]


# ---- signatures and documentation ----


def test_signatures_and_documentation():
    cls = _pelmor.TransportNetwork
    assert cls.travel_time_matrix.__text_signature__ == (
        '($self, from_stops, date, departure, max_transfers=7, router="auto", exclude_routes=..., '
        "exclude_trips=..., exclude_stops=..., walking_speed_kmph=3.6, max_walking_time=7200.0, "
        "max_snap_distance=1600.0, workers=None)"
    )
    assert cls.travel_time_percentiles.__text_signature__ == (
        '($self, from_stops, date, departure, window, percentiles, max_transfers=7, router="auto", '
        "exclude_routes=..., exclude_trips=..., exclude_stops=..., workers=None)"
    )
    assert str(inspect.signature(cls.travel_time_matrix)).startswith("(self, /, from_stops, date, departure")
    assert cls.travel_time_matrix.__doc__.splitlines()[0] == "Travel times from several stops to every stop, as a matrix."
    assert cls.travel_time_percentiles.__doc__.splitlines()[0] == (
        "Travel-time percentiles over a departure window, as a matrix."
    )


# ---- results on a small feed ----


def test_matrix_values_shape_and_sentinel(basic):
    m = basic.travel_time_matrix(["S1", "S3", "S4"], "2024-01-02", "07:00:00")
    assert m.dtype == np.uint32 and m.shape == (3, basic.stop_count) and m.flags.c_contiguous
    # S1 boards T1 at 08:00; S3 -> S4 by T3 at 08:30; nothing leaves S4.
    assert m.tolist() == [
        [0, 4200, 4800, 6000],
        [UNREACHED, UNREACHED, 0, 6000],
        [UNREACHED, UNREACHED, UNREACHED, 0],
    ]


def test_several_departures_stack_slot_major(basic):
    deps = ["07:00:00", "08:35:00"]
    stacked = basic.travel_time_matrix(["S1", "S3"], "2024-01-02", deps)
    assert stacked.shape == (4, 4)
    singles = [basic.travel_time_matrix(["S1", "S3"], "2024-01-02", d) for d in deps]
    np.testing.assert_array_equal(stacked, np.vstack(singles))
    # Row r is measured from departure slot r // len(from_stops).
    assert stacked[2].tolist() == [0, 2100, 2700, UNREACHED]


def test_departure_forms_duplicates_and_empty_origins(basic):
    one = basic.travel_time_matrix(["S1"], "2024-01-02", "07:00:00")
    np.testing.assert_array_equal(one, basic.travel_time_matrix(["S1"], "2024-01-02", ["07:00:00"]))
    dup = basic.travel_time_matrix(["S1", "S1"], "2024-01-02", ["07:00:00", "07:00:00"])
    assert (dup == one[0]).all()
    empty = basic.travel_time_matrix([], "2024-01-02", ["07:00:00", "08:00:00"])
    assert empty.shape == (0, 4) and empty.dtype == np.uint32
    # With no origins the date and the router are still checked.
    with pytest.raises(ValueError, match="invalid date"):
        basic.travel_time_matrix([], "2024-02-30", "07:00:00")
    with pytest.raises(ValueError, match="router must be"):
        basic.travel_time_matrix([], "2024-01-02", "07:00:00", router="fast")


def test_exclusions(basic):
    free = basic.travel_time_matrix(["S1"], "2024-01-02", "07:00:00")
    no_r2 = basic.travel_time_matrix(["S1"], "2024-01-02", "07:00:00", exclude_routes=["R2"])
    assert no_r2[0].tolist() == [0, 4200, 4800, UNREACHED]
    no_t1 = basic.travel_time_matrix(["S1"], "2024-01-02", "07:00:00", exclude_trips=["T1"])
    assert no_t1[0].tolist() == [0, 7800, 8400, UNREACHED]  # T2 at 09:00; T3 already gone
    no_s2 = basic.travel_time_matrix(["S1"], "2024-01-02", "07:00:00", exclude_stops=["S2"])
    assert no_s2[0].tolist() == [0, UNREACHED, 4800, 6000]
    with pytest.raises(ValueError, match=r"^route/trip/stop exclusions require router='raptor'$"):
        basic.travel_time_matrix(["S1"], "2024-01-02", "07:00:00", exclude_trips=["T1"], router="tbtr")


@pytest.mark.parametrize("nothing", [dict(exclude_routes=["NOPE"]), dict(exclude_trips=["nope"]),
                                     dict(exclude_routes=["NOPE"], exclude_trips=["nope"])])
@pytest.mark.parametrize("router", ["tbtr", "auto", "raptor"])
def test_lists_that_match_nothing_are_no_exclusions(basic, nothing, router):
    """Ids that match nothing exclude nothing and count as no list at all:
    the trip-based router takes them and the answer is the one without them."""
    free = basic.travel_time_matrix(["S1", "S2"], "2024-01-02", "07:00:00", router=router)
    got = basic.travel_time_matrix(["S1", "S2"], "2024-01-02", "07:00:00", router=router, **nothing)
    np.testing.assert_array_equal(got, free)
    free = basic.travel_time_percentiles(["S1"], "2024-01-02", "07:00:00", 3600, [0, 50, 100], router=router)
    got = basic.travel_time_percentiles(["S1"], "2024-01-02", "07:00:00", 3600, [0, 50, 100], router=router, **nothing)
    np.testing.assert_array_equal(got, free)


def test_previous_day_service_and_late_departure(basic):
    # Saturday: nothing runs that day, but Friday's trips count from the day
    # before only with times past midnight; this feed has none.
    sat = basic.travel_time_matrix(["S1"], "2024-01-06", "07:00:00")
    assert sat[0].tolist() == [0, UNREACHED, UNREACHED, UNREACHED]
    late = basic.travel_time_matrix(["S1"], "2024-01-02", "30:00:00")
    assert late[0].tolist() == [0, UNREACHED, UNREACHED, UNREACHED]


# ---- refusals, in the order the checks run ----

D = "2024-01-02"


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (dict(departure=[]), ValueError, r"^departure names no moments$"),
        (dict(departure="7:00"), ValueError, r"^invalid time '7:00': expected HH:MM:SS$"),
        # a bad departure is reported before a bad router, a bad router before an unknown stop
        (dict(departure="x", router="nope", from_stops=["ZZ"]), ValueError, "invalid time 'x'"),
        (dict(router="RAPTOR", from_stops=["ZZ"]), ValueError, r"^router must be 'auto', 'raptor', or 'tbtr', not \"RAPTOR\"$"),
        (dict(router='a"b'), ValueError, r'not "a\\"b"$'),
        (dict(from_stops=["S1", "ZZ"], date="bad"), KeyError, "unknown stop_id 'ZZ'"),
        (dict(date="2024-1-2x", exclude_stops=["ZZ"]), ValueError, r"^invalid date '2024-1-2x': "),
        # a date is exactly YYYY-MM-DD: no sign, no short or long fields
        (dict(date="-32767-01-01"), ValueError, r"^invalid date '-32767-01-01': input contains invalid characters$"),
        (dict(date="19-07-01"), ValueError, r"^invalid date '19-07-01': input contains invalid characters$"),
        (dict(date="02019-07-01"), ValueError, r"^invalid date '02019-07-01': input contains invalid characters$"),
        (dict(exclude_stops=["S2", "ZZ"], router="tbtr"), KeyError, "unknown stop_id 'ZZ'"),
        (dict(exclude_stops=["S2"], router="tbtr"), ValueError, r"^route/trip/stop exclusions require router='raptor'$"),
        (dict(max_transfers=256), OverflowError, "max_transfers"),
        (dict(max_transfers=-1), OverflowError, "max_transfers"),
        (dict(workers=-1), OverflowError, "workers"),
        (dict(from_stops="S1"), TypeError, "from_stops"),
        (dict(exclude_stops="S1"), TypeError, "exclude_stops"),
        (dict(exclude_routes="R1"), TypeError, "exclude_routes"),
        (dict(departure=7), TypeError, "departure"),
        (dict(date=20240102), TypeError, "date"),
        (dict(walking_speed_kmph="fast"), TypeError, "walking_speed_kmph"),
    ],
)
def test_matrix_refusals(basic, kwargs, error, message):
    args = dict(from_stops=["S1"], date=D, departure="07:00:00")
    args.update(kwargs)
    with pytest.raises(error, match=message):
        basic.travel_time_matrix(**args)


def test_accepted_edges_of_the_argument_ranges(basic):
    assert basic.travel_time_matrix(["S1"], D, "07:00:00", max_transfers=255).shape == (1, 4)
    assert basic.travel_time_matrix(["S1"], D, "07:00:00", max_transfers=0)[0].tolist() == [0, 4200, 4800, UNREACHED]
    # The walking parameters only matter door to door; without whole-day
    # ULTRA shortcuts and a street network they are not even validated.
    bad_walk = dict(walking_speed_kmph=0.0, max_walking_time=-1.0, max_snap_distance=float("nan"))
    assert basic.travel_time_matrix(["S1"], D, "07:00:00", **bad_walk).shape == (1, 4)
    assert basic.travel_time_matrix(("S1",), D, ("07:00:00",), workers=0).shape == (1, 4)
    with pytest.raises(TypeError, match="unexpected keyword"):
        basic.travel_time_matrix(["S1"], D, "07:00:00", worker=2)
    with pytest.raises(TypeError, match="missing required argument 'departure'"):
        basic.travel_time_matrix(["S1"], D)


# ---- agreement on a real feed ----


def test_results_do_not_depend_on_workers(fortaleza, fortaleza_ids):
    base = fortaleza.travel_time_matrix(fortaleza_ids, FORTALEZA_DATE, ["07:00:00", "17:30:00"])
    assert base.shape == (2 * len(fortaleza_ids), fortaleza.stop_count)
    assert (base != UNREACHED).mean() > 0.2
    for workers in (1, 2, 3, 8):
        np.testing.assert_array_equal(
            fortaleza.travel_time_matrix(fortaleza_ids, FORTALEZA_DATE, ["07:00:00", "17:30:00"], workers=workers), base
        )


WIDE_POOL_SCRIPT = """
import os, sys, warnings
import _pelmor
threads = lambda: len(os.listdir("/proc/self/task"))
before = threads()
records = []
_pelmor.install_log_dispatch(records.append)
_pelmor.set_log_level(10)
width = 2 * _pelmor._probe_workers()
with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    net = _pelmor.TransportNetwork.from_gtfs([sys.argv[1]])
ids = [s[0] for s in net.stops]
for attempt in range(20):  # the pool starts its threads as work reaches them; they stay for later calls
    net.travel_time_matrix(ids * 10, "2019-07-01", "07:00:00", workers=width)
    if threads() - before >= width:
        break
print(width, threads() - before, {r[2] for r in records if r[2].startswith("travel_time_matrix on")})
"""


@pytest.mark.skipif(not pathlib.Path("/proc/self/task").is_dir(), reason="counts threads through /proc")
def test_workers_above_the_core_count_get_that_many_threads_silently():
    done = subprocess.run([sys.executable, "-c", WIDE_POOL_SCRIPT, str(FORTALEZA)], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0 and done.stderr == "", done.stderr
    width, new_threads, records = done.stdout.split(" ", 2)
    assert int(new_threads) >= int(width)
    assert records.strip() == repr({f"travel_time_matrix on {width} workers"})


def test_matrix_agrees_with_single_origin_queries(fortaleza, fortaleza_ids):
    origins = fortaleza_ids[::23]
    dep = "07:10:00"
    seconds = 7 * 3600 + 600
    m = fortaleza.travel_time_matrix(origins, FORTALEZA_DATE, dep, max_transfers=3)
    compared = 0
    for row, origin in zip(m, origins):
        times = fortaleza.travel_times_from_stop(origin, FORTALEZA_DATE, dep, max_transfers=3)
        expected = [times.get(sid, UNREACHED) for sid in fortaleza_ids]
        assert row.tolist() == expected
        for col in range(0, len(fortaleza_ids), 17):
            if fortaleza_ids[col] == origin:
                continue  # journeys need a ride: none from a stop to itself
            journeys = fortaleza.route_between_stops(origin, fortaleza_ids[col], FORTALEZA_DATE, dep, max_transfers=3,
                                                     geometries=False)
            if row[col] == UNREACHED:
                assert journeys == []
            else:
                assert journeys and all(j["departure_s"] == seconds for j in journeys)
                assert min(j["arrival_s"] for j in journeys) - seconds == row[col]
                compared += 1
    assert compared > 20


def nearest_rank(values, p):
    m = len(values)
    rank = min(max(int(math.floor(p / 100 * (m - 1) + 0.5)), 0), m - 1)
    return sorted(values)[rank]


def test_percentiles_agree_with_matrices_at_each_minute_mark(fortaleza, fortaleza_ids):
    origins = fortaleza_ids[::29]
    percentiles = [50, 0, 100, 25.5, 50]
    window = 9 * 60 + 30  # marks 07:00 .. 07:09
    p = fortaleza.travel_time_percentiles(origins, FORTALEZA_DATE, "07:00:00", window, percentiles)
    assert p.dtype == np.uint32 and p.shape == (len(origins), fortaleza.stop_count, len(percentiles))
    marks = [f"07:{m:02d}:00" for m in range(10)]
    per_mark = fortaleza.travel_time_matrix(origins, FORTALEZA_DATE, marks).reshape(10, len(origins), -1)
    for o in range(len(origins)):
        for s in range(fortaleza.stop_count):
            values = per_mark[:, o, s].tolist()
            assert p[o, s].tolist() == [nearest_rank(values, q) for q in percentiles]
    # a window of one second evaluates the start alone
    one = fortaleza.travel_time_percentiles(origins, FORTALEZA_DATE, "07:00:00", 1, [0, 100])
    assert (one[:, :, 0] == per_mark[0]).all() and (one[:, :, 1] == per_mark[0]).all()


def test_percentile_shapes_and_empty_origins(basic):
    p = basic.travel_time_percentiles(["S1"], D, "07:00:00", 3 * 3600, [0, 100])
    # marks 07:00 .. 09:59: the best is T1 at 08:00, the worst after T2 at 09:00
    assert p[0, 1].tolist() == [600, UNREACHED]
    assert basic.travel_time_percentiles([], D, "07:00:00", 60, [50]).shape == (0, 4, 1)


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (dict(window=0, router="nope"), ValueError, r"^window must be at least 1 second$"),
        (dict(percentiles=[], router="nope"), ValueError, r"^percentiles must not be empty$"),
        (dict(percentiles=[50, 100.5], router="nope"), ValueError, r"^percentiles must be finite and within \[0, 100\]$"),
        (dict(percentiles=[-1]), ValueError, "percentiles must be finite"),
        (dict(percentiles=[float("nan")]), ValueError, "percentiles must be finite"),
        (dict(percentiles=[float("inf")]), ValueError, "percentiles must be finite"),
        (dict(router="nope", from_stops=["ZZ"]), ValueError, "router must be"),
        (dict(exclude_stops=["ZZ"], router="nope"), KeyError, "unknown stop_id 'ZZ'"),
        (dict(exclude_routes=["R1"], router="tbtr"), ValueError, "exclusions require router='raptor'"),
        (dict(from_stops=["ZZ"], departure="bad"), KeyError, "unknown stop_id 'ZZ'"),
        (dict(departure="bad", date="bad"), ValueError, "invalid time 'bad'"),
        (dict(date="bad"), ValueError, "invalid date 'bad'"),
        (dict(departure=["07:00:00"]), TypeError, "departure"),
        (dict(window=-1), OverflowError, "window"),
        (dict(window=2**32), OverflowError, "window"),
        (dict(percentiles="50"), TypeError, "percentiles"),
        (dict(max_transfers=256), OverflowError, "max_transfers"),
    ],
)
def test_percentile_refusals(basic, kwargs, error, message):
    args = dict(from_stops=["S1"], date=D, departure="07:00:00", window=600, percentiles=[50])
    args.update(kwargs)
    with pytest.raises(error, match=message):
        basic.travel_time_percentiles(**args)


def test_percentiles_accept_boundaries_and_integers(basic):
    p = basic.travel_time_percentiles(["S1"], D, "07:00:00", 60, [0, -0.0, 100, 100.0, 7])
    assert p.shape == (1, 4, 5) and (p[0, 1] == 4200).all()


def test_an_hour_window_answers_on_a_network_of_many_stops(tmp_path):
    # 60 minute marks x 279,996 stops per origin: about 67 MB of samples.
    lines, length = 5, 56000
    stops = ["H"] + [f"L{k}_{j}" for k in range(lines) for j in range(1, length)]
    clock = lambda s: f"{s // 3600:02d}:{s // 60 % 60:02d}:{s % 60:02d}"
    times = "".join(f"T{k},{clock(29400 + j)},{clock(29400 + j)},{'H' if j == 0 else f'L{k}_{j}'},{j + 1}\n"
                    for k in range(lines) for j in range(length))
    net = load_network(tmp_path, {
        "agency.txt": "agency_id,agency_name,agency_url,agency_timezone\nA,A,http://a,UTC\n",
        "stops.txt": "stop_id,stop_lat,stop_lon\n" + "".join(f"{s},40,-74\n" for s in stops),
        "routes.txt": "route_id,agency_id,route_type\nL,A,3\n",
        "trips.txt": "route_id,service_id,trip_id\n" + "".join(f"L,WK,T{k}\n" for k in range(lines)),
        "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n" + times,
        "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
                        "WK,1,1,1,1,1,1,1,20240101,20241231\n",
    })
    assert net.stop_count == 1 + lines * (length - 1)
    p = net.travel_time_percentiles(["H"], D, "08:00:00", 3600, [0, 100], workers=2)
    # Every trip leaves H at 08:10: the 08:10 mark is the quickest, the marks
    # after it reach nothing.
    quickest = net.travel_time_matrix(["H"], D, "08:10:00")[0]
    assert p.shape == (1, net.stop_count, 2) and (p[0, :, 0] == quickest).all()
    assert (quickest != 4294967295).all() and (p[0, :, 1] == 4294967295).sum() == net.stop_count - 1


# ---- the borrow held across the released interpreter lock ----


def race_installer(net, query):
    """Runs `query` on a thread and tries an installer meanwhile; returns the
    installer's RuntimeError (None if the query ended first) and the result."""
    out = {}
    started = threading.Event()

    def run():
        started.set()
        out["result"] = query()

    t = threading.Thread(target=run)
    t.start()
    started.wait()
    caught = None
    while t.is_alive():
        try:
            net.set_transfers([])  # the network has no footpaths: installing none changes nothing
        except RuntimeError as e:
            caught = e
            break
    t.join()
    return caught, out["result"]


def test_running_query_makes_installers_fail_fast(basic):
    caught, result = race_installer(
        basic, lambda: basic.travel_time_matrix(["S1", "S2", "S3"] * 3000, D, ["07:00:00"] * 20)
    )
    assert isinstance(caught, RuntimeError) and str(caught) == "Already borrowed"
    assert result.shape == (180000, 4)
    basic.set_transfers([])  # free again once the query returned


def test_running_query_makes_installers_fail_fast_on_a_large_feed(real_feed):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        net = _pelmor.TransportNetwork.from_gtfs([str(real_feed("mta-subway.zip"))])
    ids = [s[0] for s in net.stops]
    # Long enough (several departures on two workers) that the installer always meets it running.
    departures = ["08:00:00", "08:10:00", "08:20:00", "08:30:00"]
    caught, result = race_installer(net, lambda: net.travel_time_matrix(ids, "2026-06-02", departures, workers=2))
    assert isinstance(caught, RuntimeError) and str(caught) == "Already borrowed"
    assert result.shape == (len(departures) * len(ids), len(ids))


# ---- log records (a fresh interpreter each: the dispatch is installed once) ----

PRELUDE = f"""
import sys, warnings
sys.path.insert(0, {str(ROOT / 'tests')!r})
import _pelmor
warnings.simplefilter("ignore")
net = _pelmor.TransportNetwork.from_gtfs([{str(FORTALEZA)!r}])
ids = [s[0] for s in net.stops]
records = []
"""


def records_after(code):
    out = run_isolated(PRELUDE + code + "\nprint(repr(records))\n")
    import ast

    return ast.literal_eval(out.strip().splitlines()[-1])


def progress_of(records):
    return [r for r in records if r[0] == "pelmor.matrix" and r[1] == 20]


def test_progress_reports_in_increasing_order():
    recs = records_after(
        "_pelmor.install_log_dispatch(records.append)\n_pelmor.set_log_level(10)\n"
        "net.travel_time_matrix(ids, '2019-07-01', ['07:00:00', '08:00:00'], workers=3)\n"
    )
    assert recs[0] == ("pelmor.matrix", 10, "travel_time_matrix on 3 workers", None, None, None)
    progress = progress_of(recs)
    total = 2 * 209
    step = math.ceil(total / 20)
    assert [r[5] for r in progress] == [("travel_time_matrix", k * step, total) for k in range(1, total // step + 1)]
    assert len(progress) <= 20
    first = progress[0]
    assert first[2].startswith(f"travel_time_matrix {step * 100 // total}% ({step}/{total} origins, ")
    assert first[2].endswith(" s elapsed)") and first[3] is None and first[4] is None


def test_progress_threshold_of_forty_units():
    recs = records_after(
        "_pelmor.install_log_dispatch(records.append)\n_pelmor.set_log_level(20)\n"
        "net.travel_time_matrix(ids[:39], '2019-07-01', '07:00:00')\n"
        "records.append('split')\n"
        "net.travel_time_matrix(ids[:20], '2019-07-01', ['07:00:00', '08:00:00'])\n"
    )
    split = recs.index("split")
    assert recs[:split] == []  # 39 units: no progress, and INFO hides the worker record
    progress = recs[split + 1:]
    assert [r[5][1] for r in progress] == list(range(2, 41, 2))
    assert progress[-1][2].startswith("travel_time_matrix 100% (40/40 origins, ")


def test_percentile_records_and_a_raising_dispatch():
    recs = records_after(
        "def dispatch(record):\n"
        "    records.append(record)\n"
        "    raise RuntimeError('dispatch failed')\n"
        "_pelmor.install_log_dispatch(dispatch)\n"
        "quiet = net.travel_time_matrix(ids, '2019-07-01', '07:00:00')\n"
        "_pelmor.set_log_level(10)\n"
        "loud = net.travel_time_matrix(ids, '2019-07-01', '07:00:00', workers=2)\n"
        "assert (loud == quiet).all()\n"
        "p = net.travel_time_percentiles(ids[:45], '2019-07-01', '07:00:00', 120, [50], workers=2)\n"
        "assert p.shape == (45, 209, 1)\n"
    )
    assert ("pelmor.matrix", 10, "travel_time_percentiles on 2 workers", None, None, None) in recs
    percentile_progress = [r for r in progress_of(recs) if r[5][2] == 45]
    assert percentile_progress and all(r[5][0] == "travel_time_matrix" for r in percentile_progress)
