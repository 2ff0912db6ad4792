"""The trip-based router from Python: the stored TBTR transfer set
(compute_tbtr_transfers and its getters), the router choice it feeds, and the
trip-based arms of the travel-time queries, which answer as RAPTOR does cell
for cell on transitively closed footpaths."""
import ast
import math
import pathlib
import threading
import warnings

import numpy as np
import pytest

import _pelmor
from city_feed import write_city
from conftest import SANITIZED
from feed_footpaths import station_footpaths, transitive_closure
from test_module import run_isolated

ROOT = pathlib.Path(__file__).resolve().parents[1]
FORTALEZA = ROOT / "data" / "fortaleza.zip"
WEDNESDAY = "2019-07-03"  # weekday service U
SUNDAY = "2019-07-07"  # service D


def build(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return _pelmor.TransportNetwork.from_gtfs([str(path)])


@pytest.fixture
def fortaleza():
    return build(FORTALEZA)


# ---- the stored set ----


def test_signature_and_getters_of_a_fresh_network(fortaleza):
    cls = _pelmor.TransportNetwork
    assert cls.compute_tbtr_transfers.__text_signature__ == "($self, date)"
    assert cls.compute_tbtr_transfers.__doc__.startswith("Precompute and store the trip-based (TBTR) transfer set")
    assert fortaleza.has_tbtr_transfers is False
    assert fortaleza.tbtr_transfer_count is None


def test_a_second_date_replaces_the_set_and_a_refused_date_keeps_it(fortaleza):
    assert fortaleza.compute_tbtr_transfers(WEDNESDAY) is None
    assert fortaleza.has_tbtr_transfers is True
    weekday = fortaleza.tbtr_transfer_count
    assert type(weekday) is int and weekday > 1000

    fortaleza.compute_tbtr_transfers(date=SUNDAY)
    sunday = fortaleza.tbtr_transfer_count
    assert 0 < sunday != weekday
    fortaleza.compute_tbtr_transfers("2019-07-10")  # another Wednesday: the same trips
    assert fortaleza.tbtr_transfer_count == weekday

    for bad, message in [
        ("2019-13-01", r"^invalid date '2019-13-01': "),
        ("not a date", r"^invalid date 'not a date': "),
    ]:
        with pytest.raises(ValueError, match=message):
            fortaleza.compute_tbtr_transfers(bad)
        assert fortaleza.has_tbtr_transfers and fortaleza.tbtr_transfer_count == weekday


def test_footpath_installs_keep_the_set(fortaleza):
    fortaleza.compute_tbtr_transfers(WEDNESDAY)
    count = fortaleza.tbtr_transfer_count
    a, b = fortaleza.stops[0][0], fortaleza.stops[1][0]
    fortaleza.set_transfers([(a, b, 60, 70.0), (b, a, 60, 70.0)])
    assert fortaleza.has_tbtr_transfers and fortaleza.tbtr_transfer_count == count


@pytest.mark.skipif(SANITIZED, reason="AddressSanitizer holds freed memory back in its quarantine")
def test_the_precompute_keeps_only_the_set(tmp_path):
    """After compute_tbtr_transfers the process holds the network plus the
    set: its working memory (per-trip lists, scratch) is handed back.  The
    set's size is what its arrays hold, every trip of the city running on the
    date (4 bytes per view trip and slot, 8 per transfer in memory)."""
    feed = tmp_path / "city.zip"
    trips, stop_times = write_city(feed, lines=60, stops=2500, line_stops=40)
    grown, transfers = map(int, run_isolated(f"""
        import ctypes, warnings
        import _pelmor
        def rss():
            with open("/proc/self/status") as f:
                return next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmRSS:"))
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            net = _pelmor.TransportNetwork.from_gtfs([{str(feed)!r}])
        net.compute_tbtr_transfers("2026-06-02")  # the pool and the allocator's arenas start here
        ctypes.CDLL("libc.so.6").malloc_trim(0)
        before = rss()
        net.compute_tbtr_transfers("2026-06-03")
        print(rss() - before, net.tbtr_transfer_count)
    """).split())
    set_bytes = 4 * (trips + 1) + 4 * (stop_times + 1) + 8 * transfers
    assert transfers > 500_000
    # the replaced set of the day before is freed: growth is at most the new set
    assert grown < 0.5 * set_bytes + (2 << 20), (grown, set_bytes)


def test_queries_fail_fast_while_the_set_is_computed(real_feed):
    net = build(real_feed("mta-subway.zip"))
    done = threading.Event()

    def compute():
        try:
            net.compute_tbtr_transfers("2026-09-15")
        finally:
            done.set()

    worker = threading.Thread(target=compute)
    worker.start()
    caught = None
    while not done.is_set() and caught is None:
        try:
            net.tbtr_transfer_count
        except RuntimeError as e:
            caught = e
    worker.join()
    assert str(caught) == "Already mutably borrowed"
    assert net.tbtr_transfer_count > 0


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda n: n.compute_tbtr_transfers(), TypeError),
        (lambda n: n.compute_tbtr_transfers(20190703), TypeError),
        (lambda n: n.compute_tbtr_transfers(WEDNESDAY, "extra"), TypeError),
        (lambda n: n.compute_tbtr_transfers(day=WEDNESDAY), TypeError),
    ],
)
def test_argument_refusals(fortaleza, call, error):
    with pytest.raises(error):
        call(fortaleza)
    assert fortaleza.has_tbtr_transfers is False


def test_precomputation_is_a_timed_build_phase():
    out = run_isolated(
        f"""
        import _pelmor, warnings
        records = []
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            net = _pelmor.TransportNetwork.from_gtfs([{str(FORTALEZA)!r}])
        _pelmor.install_log_dispatch(records.append)
        _pelmor.set_log_level(10)
        net.compute_tbtr_transfers({WEDNESDAY!r})
        try:
            net.compute_tbtr_transfers("2019-02-30")
        except ValueError:
            pass
        print(repr([r[:4] for r in records]))
        """
    )
    records = ast.literal_eval(out.strip().splitlines()[-1])
    assert records[0] == ("pelmor.build", 10, "precomputing the TBTR transfer set", None)
    assert records[1][:2] == ("pelmor.build", 20) and records[1][3] == "build.tbtr"
    assert records[1][2].startswith("precomputed the TBTR transfer set in ") and records[1][2].endswith(" s")
    assert len(records) == 2  # a refused date starts no phase


# ---- the trip-based arms of the travel-time queries ----

UNREACHED = 4294967295
DEPARTURES = ["00:05:00", "05:30:00", "08:00:00", "12:15:00", "17:45:00", "23:40:00"]


def meters(a, b):
    dy = (b[1] - a[1]) * 111_195.0
    dx = (b[2] - a[2]) * 111_195.0 * math.cos(math.radians((a[1] + b[1]) / 2))
    return math.hypot(dx, dy)


def nearby_footpaths(net, radius):
    """A footpath both ways between every two stops closer than `radius`
    metres, walked at 1.2 m/s: chains of nearby stops leave this set open."""
    stops = [s for s in net.stops if s[1] is not None and s[2] is not None]
    return [(a[0], b[0], math.ceil(meters(a, b) / 1.2), meters(a, b))
            for a in stops for b in stops if a is not b and meters(a, b) < radius]


def test_closure_chains_walks():
    edges = [("a", "b", 10, 12.0), ("b", "c", 20, 25.0), ("c", "b", 20, 25.0), ("a", "c", 40, 30.0), ("x", "y", 5, 5.0)]
    assert transitive_closure(edges) == [
        ("a", "b", 10, 12.0), ("a", "c", 30, 37.0), ("b", "c", 20, 25.0), ("c", "b", 20, 25.0), ("x", "y", 5, 5.0)]


@pytest.fixture(scope="module", params=["fortaleza", "mta-subway"])
def closed_network(request, real_feed):
    """(network on closed footpaths, its stop ids, a date with service)."""
    if request.param == "fortaleza":
        net = build(FORTALEZA)
        net.set_transfers(transitive_closure(nearby_footpaths(net, 300.0)))
        return net, [s[0] for s in net.stops], WEDNESDAY
    feed = real_feed("mta-subway.zip")
    net = build(feed)
    net.set_transfers(transitive_closure(station_footpaths(feed)))
    return net, [s[0] for s in net.stops], "2026-09-15"


def test_matrix_equals_raptor_cell_for_cell(closed_network):
    net, ids, date = closed_network
    raptor = net.travel_time_matrix(ids, date, DEPARTURES, router="raptor")
    assert (raptor != UNREACHED).mean() > 0.1
    # a set computed for the call, then the stored one
    np.testing.assert_array_equal(net.travel_time_matrix(ids, date, DEPARTURES, router="tbtr"), raptor)
    net.compute_tbtr_transfers(date)
    np.testing.assert_array_equal(net.travel_time_matrix(ids, date, DEPARTURES, router="tbtr"), raptor)
    np.testing.assert_array_equal(net.travel_time_matrix(ids, date, DEPARTURES), raptor)


@pytest.mark.parametrize("window, percentiles", [(3600, [0, 50, 95, 100]), (1, [50]), (2 * 3600 + 30, [25, 75, 25])])
def test_percentiles_equal_raptor_cell_for_cell(closed_network, window, percentiles):
    net, ids, date = closed_network
    origins = ids[::5]
    for departure in ("06:50:00", "17:15:00", "23:30:00"):
        raptor = net.travel_time_percentiles(origins, date, departure, window, percentiles, router="raptor")
        assert (raptor != UNREACHED).any()
        tbtr = net.travel_time_percentiles(origins, date, departure, window, percentiles, router="tbtr")
        np.testing.assert_array_equal(tbtr, raptor)


def test_queries_with_access_equal_raptor(closed_network):
    net, ids, date = closed_network
    access = [[(ids[i], 0), (ids[i + 1], 120)] for i in range(0, len(ids) - 1, 9)]
    egress = [[(ids[i], 30)] for i in range(0, len(ids), 4)] + [[]]
    raptor = net._time_matrix_with_access(access, egress, date, "07:40:00", 5, router="raptor")
    assert any(cell is not None for row in raptor for cell in row)
    assert net._time_matrix_with_access(access, egress, date, "07:40:00", 5, router="tbtr") == raptor
    for row in access[::10]:
        assert net._travel_times_with_access(row, date, "07:40:00", 5, router="tbtr") == \
            net._travel_times_with_access(row, date, "07:40:00", 5, router="raptor")


def test_every_transfer_limit_and_255(closed_network):
    net, ids, date = closed_network
    origins = ids[::11]
    for limit in (0, 1, 3, 255):
        np.testing.assert_array_equal(
            net.travel_time_matrix(origins, date, "08:00:00", max_transfers=limit, router="tbtr"),
            net.travel_time_matrix(origins, date, "08:00:00", max_transfers=limit, router="raptor"))


def test_empty_origins_still_check_the_router(closed_network):
    net, ids, date = closed_network
    assert net.travel_time_matrix([], date, DEPARTURES, router="tbtr").shape == (0, len(ids))
    assert net.travel_time_percentiles([], date, "08:00:00", 600, [50], router="tbtr").shape == (0, len(ids), 1)
    with pytest.raises(ValueError, match=r"^route/trip/stop exclusions require router='raptor'$"):
        net.travel_time_matrix([], date, "08:00:00", router="tbtr", exclude_stops=[ids[0]])
    # A list that matches nothing is no exclusion.
    assert net.travel_time_matrix([], date, "08:00:00", router="tbtr", exclude_trips=["nope"]).shape == (0, len(ids))


@pytest.fixture(scope="module")
def open_footpaths():
    """Fortaleza on footpaths that are not transitively closed: there the
    routers walk chained footpaths differently, which shows which one ran, and
    the stop rows where they differ."""
    net = build(FORTALEZA)
    net.set_transfers(nearby_footpaths(net, 300.0))
    ids = [s[0] for s in net.stops]
    raptor = net.travel_time_matrix(ids, WEDNESDAY, "08:00:00", router="raptor")
    tbtr = net.travel_time_matrix(ids, WEDNESDAY, "08:00:00", router="tbtr")
    origins = [ids[i] for i in np.flatnonzero((raptor != tbtr).any(axis=1))]
    assert origins
    return net, origins


def which_router(net, origins, date, **kwargs):
    """The router whose matrix `router="auto"` gives ("raptor" first)."""
    auto = net.travel_time_matrix(origins, date, "08:00:00", **kwargs)
    for router in ("raptor", "tbtr"):
        if (auto == net.travel_time_matrix(origins, date, "08:00:00", router=router)).all():
            return router
    return None


def test_auto_takes_tbtr_only_for_a_stored_set_of_the_date_text_and_no_exclusions(open_footpaths):
    net, origins = open_footpaths
    assert which_router(net, origins, WEDNESDAY) == "raptor"  # nothing stored
    net.compute_tbtr_transfers(WEDNESDAY)
    assert which_router(net, origins, WEDNESDAY) == "tbtr"
    # a list that masks nothing is no exclusion
    assert which_router(net, origins, WEDNESDAY, exclude_routes=["no such route"]) == "tbtr"
    net.compute_tbtr_transfers("2019-07-10")  # the same trips, another date text
    assert which_router(net, origins, WEDNESDAY) == "raptor"


def test_auto_in_percentiles_and_queries_with_access(open_footpaths):
    net, origins = open_footpaths
    net.compute_tbtr_transfers(WEDNESDAY)

    def percentiles(**kwargs):
        return net.travel_time_percentiles(origins, WEDNESDAY, "08:00:00", 1, [50], **kwargs)

    np.testing.assert_array_equal(percentiles(), percentiles(router="tbtr"))
    assert (percentiles() != percentiles(router="raptor")).any()
    np.testing.assert_array_equal(percentiles(exclude_stops=[origins[0]]),
                                  percentiles(router="raptor", exclude_stops=[origins[0]]))

    everywhere = [[(s[0], 0)] for s in net.stops]

    def with_access(**kwargs):
        return net._time_matrix_with_access([[(o, 0)] for o in origins], everywhere, WEDNESDAY, "08:00:00", 7,
                                            **kwargs)

    assert with_access() == with_access(router="tbtr") != with_access(router="raptor")
    times = [net._travel_times_with_access([(o, 0)], WEDNESDAY, "08:00:00", 7, **kw) for o in origins
             for kw in ({}, {"router": "tbtr"}, {"router": "raptor"})]
    assert times[0::3] == times[1::3] != times[2::3]


def test_the_stored_set_ignores_footpaths_installed_before_or_after_it(closed_network, real_feed):
    """The stored set holds the changes at stops: the same count with closed
    footpaths installed as on the bare feed, kept by a later install of slower
    walks, and every router answering over the walks installed last."""
    net, ids, date = closed_network
    bare = build(FORTALEZA if date == WEDNESDAY else real_feed("mta-subway.zip"))
    bare.compute_tbtr_transfers(date)
    net.compute_tbtr_transfers(date)
    assert net.tbtr_transfer_count == bare.tbtr_transfer_count > 0
    closed = transitive_closure(station_footpaths(real_feed("mta-subway.zip"))) if date != WEDNESDAY else \
        transitive_closure(nearby_footpaths(net, 300.0))
    origins = ids[::7]
    try:
        net.set_transfers([(a, b, seconds + 120, metres) for a, b, seconds, metres in closed])
        assert net.has_tbtr_transfers and net.tbtr_transfer_count == bare.tbtr_transfer_count
        raptor = net.travel_time_matrix(origins, date, DEPARTURES[2:4], router="raptor")
        np.testing.assert_array_equal(net.travel_time_matrix(origins, date, DEPARTURES[2:4]), raptor)
        np.testing.assert_array_equal(net.travel_time_matrix(origins, date, DEPARTURES[2:4], router="tbtr"), raptor)
    finally:
        net.set_transfers(closed)  # the module's network for the tests after this one


def test_set_for_the_call_is_the_same_on_one_and_eight_workers(closed_network):
    net, ids, date = closed_network
    other = "2026-09-16" if date.startswith("2026") else "2019-07-04"  # no set stored for it
    one = net.travel_time_matrix(ids[::3], other, DEPARTURES[1:4], router="tbtr", workers=1)
    np.testing.assert_array_equal(net.travel_time_matrix(ids[::3], other, DEPARTURES[1:4], router="tbtr", workers=8),
                                  one)


def test_stored_set_is_the_same_computed_on_one_core():
    """The process-wide pool of an interpreter bound to one core has one
    thread: the set it stores has as many transfers and answers alike."""
    code = f"""
        import os, warnings
        os.sched_setaffinity(0, {{min(os.sched_getaffinity(0))}})
        import _pelmor
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            net = _pelmor.TransportNetwork.from_gtfs([{str(FORTALEZA)!r}])
        net.compute_tbtr_transfers({WEDNESDAY!r})
        ids = [s[0] for s in net.stops]
        print(_pelmor._probe_workers(), net.tbtr_transfer_count,
              int(net.travel_time_matrix(ids, {WEDNESDAY!r}, "08:00:00").astype("int64").sum()))
    """
    width, count, total = run_isolated(code).split()
    net = build(FORTALEZA)
    net.compute_tbtr_transfers(WEDNESDAY)
    ids = [s[0] for s in net.stops]
    assert int(width) == 1
    assert int(count) == net.tbtr_transfer_count
    assert int(total) == int(net.travel_time_matrix(ids, WEDNESDAY, "08:00:00").astype("int64").sum())
