"""Arguments a hostile or careless caller may pass: windows longer than the
process can hold, times at the unreached mark, paths with NUL
bytes or undecodable characters, and a fork while another thread queries."""
import os
import pathlib
import re
import subprocess
import sys

import pytest

import _pelmor
from conftest import SANITIZED
from gtfs_fixtures import basic_feed, write_feed
from test_module import run_isolated

TESTS = pathlib.Path(__file__).parent

D = "2024-01-08"  # a Monday
SENTINEL = "1193046:28:15"  # 4294967295 s, the unreached mark


@pytest.fixture
def feed_path(tmp_path):
    return write_feed(tmp_path / "feed", basic_feed())


@pytest.fixture
def basic(feed_path):
    return _pelmor.TransportNetwork.from_gtfs([feed_path])


# ---- windows ----------------------------------------------------------------

def test_forward_percentile_window_fits_the_router_clock(basic):
    # The window may end exactly at the top of the clock, as an arrival window may.
    assert basic.travel_time_percentiles(["S1"], D, "1193046:28:14", 1, [50])[0, 0].tolist() == [0]
    with pytest.raises(ValueError, match="^the departure window overflows the router clock; narrow it$"):
        basic.travel_time_percentiles(["S1"], D, "1193046:28:14", 2, [50])


def test_a_long_window_on_a_small_network_answers(basic):
    # 4,194,305 minute marks on 4 stops hold about 200 MB: the call fits, so
    # it answers, however long the window.
    long = basic.travel_time_percentiles(["S1"], D, "00:00:00", 4194304 * 60 + 1, [0, 50, 100], workers=1)
    hour = basic.travel_time_percentiles(["S1"], D, "07:00:00", 3600, [0])
    assert long.shape == (1, 4, 3) and long[0, 0].tolist() == [0, 0, 0]
    # More marks can only find quicker connections; the feed runs in January
    # only, so most of the 8 years of marks reach nothing.
    assert (long[0, :, 0] <= hour[0, :, 0]).all()
    assert long[0, 1:, 2].tolist() == [4294967295] * 3


def test_arrive_by_journey_profiles_are_bounded(basic):
    # Every mark of a profile may add a walk-only journey to the answer.
    with pytest.raises(ValueError, match="^window needs 71582789 minute marks, more than the limit of 16777216; "
                                         "narrow it$"):
        basic.route_between_stops("S1", "S3", D, "00:00:00", window=4294967295, arrive_by=True)


# The networks of the capped calls: `net` with its trip-based transfers, and
# `streets` with a street network for the point forms.
NETWORKS = """
    import mmap, pathlib, re, resource, sys
    sys.path.insert(0, {tests!r})
    import _pelmor
    from gtfs_fixtures import basic_feed, load_network
    from street_fixtures import DATE, POINTS, feed, walking_arguments
    net = load_network(pathlib.Path({path!r}), basic_feed())
    net.compute_tbtr_transfers("2024-01-08")
    streets = load_network(pathlib.Path({path!r}) / "streets", feed())
    streets.set_street_network(**walking_arguments())
"""

# A call under a 2 GiB address-space limit: a window whose memory passes it is
# refused before any of it is taken, naming what it needs.
CAPPED = NETWORKS + """
    resource.setrlimit(resource.RLIMIT_AS, (2**31, resource.RLIM_INFINITY))
    try:
        {call}
    except MemoryError as e:
        print(e)
"""


def refusal(marks):
    """The window check's refusal of `marks` minute marks; its groups are the
    bytes needed, per worker, the workers, the result's and what is left."""
    return re.compile(
        rf"^a window of {marks} minute marks needs (\d+) bytes \((\d+) per worker on (\d+) workers and (\d+) for "
        r"the result\), more than the (\d+) bytes this process can still hold; narrow it or use fewer workers$"
    )


REFUSED = refusal(71582789)


@pytest.mark.skipif(SANITIZED, reason="the sanitizer runtime cannot run with its address space capped")
@pytest.mark.parametrize(
    "call, workers, per_worker_at_least",
    [
        # Forward: per origin and worker every minute mark's arrival at every stop.
        ("net.travel_time_percentiles(['S1', 'S2'], '2024-01-08', '00:00:00', 4294967295, [50], workers=8)",
         2, 71582789 * 4 * 4),
        ("net.travel_time_percentiles(['S1'], '2024-01-08', '00:00:00', 4294967295, [50], router='tbtr', workers=8)",
         1, 71582789 * 4 * 4),
        ("streets.travel_time_percentiles_from_points(POINTS[:3], POINTS, DATE, '00:00:00', 4294967295, [50], "
         "workers=8)", 3, 71582789 * 5 * 4 * 2),
        ("streets.travel_time_percentiles_from_points(POINTS[:1], POINTS, DATE, '00:00:00', 4294967295, [50], "
         "router='tbtr', workers=8)", 1, 71582789 * 5 * 4 * 2),
        # Arrive-by: per destination and worker a duration per mark, the marks once.
        ("net._arrive_by_time_percentiles(['S1'], ['S3'] * 8, '2024-01-08', '00:00:00', 4294967295, [50, 90], "
         "workers=8)", 8, 71582789 * 4),
        ("streets._arrive_by_time_percentiles_from_points(POINTS[:2], POINTS[:8], DATE, '00:00:00', 4294967295, "
         "[50], workers=8)", 8, 71582789 * 4),
    ],
    ids=["forward", "forward-tbtr", "points", "points-tbtr", "arrive-by", "arrive-by-points"],
)
def test_a_window_the_process_cannot_hold_is_refused(tmp_path, call, workers, per_worker_at_least):
    out = run_isolated(CAPPED.format(tests=str(TESTS), path=str(tmp_path), call=call)).strip()
    found = REFUSED.match(out)
    assert found, out
    total, per_worker, used, shared, left = map(int, found.groups())
    # Only the workers that have a request to run count.
    assert used == workers and total == per_worker * used + shared > 2**31
    assert per_worker >= per_worker_at_least
    # What the process can still take is the cap less what it holds.
    assert left < 2**31


# In a process that already holds most of an address-space cap: a window the
# cap would hold whole, but not what is left of it, is refused before any of
# it is taken, and a smaller call answers afterwards.  The window's need is
# read off a refusal with little room first; the cap then fits it with
# 64 MiB to spare, and a mapping of half of it and the spare is held.
HELD = NETWORKS + """
    def status(key):
        return next(int(line.split()[1]) * 1024 for line in open("/proc/self/status") if line.startswith(key + ":"))

    def cap(room):
        resource.setrlimit(resource.RLIMIT_AS, (status("VmSize") + room, resource.RLIM_INFINITY))

    def call(window):
        found = {call}
        return {{k: v.tolist() for k, v in found.items()}} if isinstance(found, dict) else found.tolist()

    # Every worker starts before the cap (a thread the cap leaves no room for
    # cannot start).
    net.travel_time_matrix(["S1", "S2", "S3", "S4"] * 8, "2024-01-08", "07:30:00", workers=8)
    answer = call(3600)
    cap(2**27)
    try:
        call({window})
    except MemoryError as e:
        need = int(re.search(r" needs (\\d+) bytes ", str(e))[1])
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    cap(need + 2**26)
    held = mmap.mmap(-1, need // 2 + 2**26)
    limit = resource.getrlimit(resource.RLIMIT_AS)[0]
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the peak resident set restarts from the current one
    peak, before = status("VmHWM"), status("VmSize")
    try:
        call({window})
        print("answered")
    except MemoryError as e:
        print(e)
    print(need, limit, before, status("VmSize"), status("VmHWM") - peak)
    print(call(3600) == answer)
"""


@pytest.mark.skipif(SANITIZED, reason="the sanitizer runtime cannot run with its address space capped")
@pytest.mark.parametrize(
    "call",
    [
        "net.travel_time_percentiles(['S1'], '2024-01-08', '07:30:00', window, [50], router='raptor', workers=8)",
        "net.travel_time_percentiles(['S1'], '2024-01-08', '07:30:00', window, [50], router='tbtr', workers=8)",
        "streets.travel_time_percentiles_from_points(POINTS[:1], POINTS, DATE, '07:30:00', window, [50], workers=8)",
        "net._arrive_by_time_percentiles(['S1'], ['S2', 'S3', 'S4'], '2024-01-08', '08:30:00', window, [50], "
        "workers=8)",
        "streets._arrive_by_time_percentiles_from_points(POINTS[:2], POINTS[:3], DATE, '08:00:00', window, [50], "
        "workers=8)",
    ],
    ids=["forward", "forward-tbtr", "points", "arrive-by", "arrive-by-points"],
)
def test_a_window_beyond_what_is_left_of_the_cap_is_refused(tmp_path, monkeypatch, call):
    # One malloc arena: a worker's first allocation would otherwise reserve
    # 64 MiB (128 MiB for a moment) of address space, and under the cap a
    # thread that cannot map its stack stops the process.
    monkeypatch.setenv("MALLOC_ARENA_MAX", "1")
    window = 16777216 * 60
    out = run_isolated(HELD.format(tests=str(TESTS), path=str(tmp_path), call=call, window=window))
    message, figures, answers = out.strip().splitlines()
    need, limit, before, after, grown = map(int, figures.split())
    found = refusal(16777216).match(message)
    assert found, message
    assert int(found[1]) == need > 2**27
    # The cap holds the window whole; what is left of it (about half the
    # window) does not, and that is the figure given.
    left = int(found[5])
    assert need < limit and left < need
    assert limit - after - 2**24 <= left <= limit - before
    # Nothing was taken: the peak resident set hardly grew.
    assert grown < 2**24
    assert answers == "True"


# ---- the unreached mark as a time ----------------------------------------------

def _route(n, t):
    return n.route_between_stops("S1", "S3", D, t)


@pytest.mark.parametrize(
    "param, call",
    [
        ("departure", lambda n, t: n.travel_time_matrix(["S1"], D, t)),
        ("departure", lambda n, t: n.travel_time_matrix(["S1"], D, ["07:00:00", t])),
        ("departure", lambda n, t: n.travel_time_percentiles(["S1"], D, t, 1, [50])),
        ("departure", _route),
        ("departure", lambda n, t: n.route_between_stops("S1", "S3", D, t, arrive_by=True)),
        ("departure", lambda n, t: n.travel_times_from_stop("S1", D, t)),
        ("departure", lambda n, t: n.travel_times_from_stop("S1", D, t, arrive_by=True)),
        ("deadline", lambda n, t: n._arrive_by_time_matrix(["S1"], ["S3"], D, t)),
        ("arrival", lambda n, t: n._arrive_by_time_percentiles(["S1"], ["S3"], D, t, 1, [50])),
        ("deadline", lambda n, t: n._arrive_by_time_matrix_with_access([[("S1", 0)]], [[("S3", 0)]], D, t)),
        ("departure", lambda n, t: n._route_with_access([("S1", 0)], [("S3", 0)], D, t, 7)),
        ("deadline", lambda n, t: n._reverse_route_with_access([("S1", 0)], [("S3", 0)], D, t)),
        ("departure", lambda n, t: n._time_matrix_with_access([[("S1", 0)]], [[("S3", 0)]], D, t, 7)),
        ("departure", lambda n, t: n._travel_times_with_access([("S1", 0)], D, t, 7)),
    ],
)
def test_the_unreached_mark_is_refused_as_a_time(basic, param, call):
    with pytest.raises(ValueError, match=f"^{param} overflows the router clock; choose an earlier time$"):
        call(basic, SENTINEL)
    # One second earlier is an ordinary (if late) time.
    call(basic, "1193046:28:14")


def test_one_second_before_the_mark_reaches_only_the_origin(basic):
    assert basic.travel_times_from_stop("S1", D, "1193046:28:14") == {"S1": 0}


# ---- paths and text ---------------------------------------------------------------

def test_a_path_with_a_nul_is_refused_as_open_refuses_it(feed_path):
    with pytest.raises(ValueError, match="^embedded null byte$"):
        open(feed_path + "\x00.zip")
    # Cut at the NUL, the path would name the good feed.
    with pytest.raises(ValueError, match="^embedded null byte$"):
        _pelmor.TransportNetwork.from_gtfs([feed_path + "\x00/elsewhere"])
    with pytest.raises(ValueError, match="^embedded null byte$"):
        _pelmor.TransportNetwork.from_gtfs([feed_path, "\x00"])


def test_a_path_with_surrogate_escapes_opens_like_open_does(tmp_path):
    archive = write_feed(tmp_path / "feed", basic_feed(), archive=True)
    raw = os.path.join(os.fsencode(tmp_path), b"caf\xe9.zip")  # not UTF-8
    os.rename(archive, raw)
    name = os.fsdecode(raw)
    assert "\udce9" in name
    with open(name, "rb"):
        pass
    net = _pelmor.TransportNetwork.from_gtfs([name])
    assert net.stop_count == 4
    # A missing one is reported with the byte escaped, as a ValueError.
    with pytest.raises(ValueError, match=r"could not read GTFS feed '.*caf\\xe9\.zipx'"):
        _pelmor.TransportNetwork.from_gtfs([name + "x"])
    # Only str items are paths, and path objects standing for one.
    with pytest.raises(TypeError, match="^argument 'paths': 'bytes' object is not an instance of 'str'$"):
        _pelmor.TransportNetwork.from_gtfs([raw])
    assert _pelmor.TransportNetwork.from_gtfs([pathlib.Path(name)]).stop_count == 4

    class BytesPath:
        def __fspath__(self):
            return raw

    with pytest.raises(TypeError, match="^argument 'paths': 'bytes' object is not an instance of 'str'$"):
        _pelmor.TransportNetwork.from_gtfs([BytesPath()])


LONE = "S\udce9"  # a lone surrogate: no UTF-8 form


@pytest.mark.parametrize(
    "where, call",
    [
        ("from_stops[1]", lambda n: n.travel_time_matrix(["S1", LONE], D, "08:00:00")),
        ("date", lambda n: n.travel_time_matrix(["S1"], LONE, "08:00:00")),
        ("departure", lambda n: n.travel_time_matrix(["S1"], D, LONE)),
        ("departure[1]", lambda n: n.travel_time_matrix(["S1"], D, ["08:00:00", LONE])),
        ("from_stop", lambda n: n.route_between_stops(LONE, "S3", D, "08:00:00")),
        ("exclude_stops[0]", lambda n: n.travel_times_from_stop("S1", D, "08:00:00", exclude_stops=[LONE])),
        ("access[1][0]", lambda n: n._route_with_access([("S1", 0), (LONE, 1)], [("S3", 0)], D, "08:00:00", 7)),
        ("egress_rows[0][0][0]", lambda n: n._time_matrix_with_access([[("S1", 0)]], [[(LONE, 0)]], D, "08:00:00", 7)),
        ("footpaths[0][1]", lambda n: n.set_transfers([("S1", LONE, 60, 50.0)])),
    ],
)
def test_text_without_utf8_form_names_the_argument(basic, where, call):
    with pytest.raises(ValueError, match=r"^argument '" + re.escape(where) + r"': 'utf-8' codec can't encode "
                                         r"character '\\udce9' in position 1: surrogates not allowed$"):
        call(basic)


def test_a_keyword_without_utf8_form_is_an_unknown_keyword(basic):
    with pytest.raises(TypeError, match=r"^travel_times_from_stop\(\) got an unexpected keyword argument 'x\udce9'$"):
        basic.travel_times_from_stop("S1", D, "08:00:00", **{"x\udce9": 1})


# ---- fork while queries hold the network ----------------------------------------

FORK_SCRIPT = """
import os, sys, threading
import _pelmor
D = {date!r}
net = _pelmor.TransportNetwork.from_gtfs([{path!r}])
blocked_ident = []
inside, release = threading.Event(), threading.Event()
forked = []

def in_child(check):
    try:
        code = check()
    except BaseException as e:
        print("child:", type(e).__name__, e, file=sys.stderr, flush=True)
        code = 2
    os._exit(code)

def child_installs_and_queries():
    net.set_transfers([("S1", "S2", 60, 50.0)])
    times = net.travel_times_from_stop("S1", D, "08:00:00")
    return 0 if times["S1"] == 0 and net.transfer_count == 1 else 3

def child_keeps_its_own_query():
    # The query this thread is inside still holds its shared borrow.
    try:
        net.set_transfers([])
        return 4
    except RuntimeError as e:
        return 0 if str(e) == "Already borrowed" else 5

def dispatch(record):
    if record[0] != "pelmor.matrix":
        return
    if blocked_ident and threading.get_ident() == blocked_ident[0]:
        inside.set()
        release.wait(60)
    elif {mode!r} == "inside" and not forked and threading.get_ident() == threading.main_thread().ident:
        pid = os.fork()
        if pid == 0:
            code = child_keeps_its_own_query()
            if code != 0:
                os._exit(code)
            return  # the query finishes here, in the child, on this thread
        forked.append(pid)

_pelmor.install_log_dispatch(dispatch)
_pelmor.set_log_level(10)

def blocked_query():
    blocked_ident.append(threading.get_ident())
    net.travel_time_matrix(["S1", "S2"], D, "08:00:00")

worker = threading.Thread(target=blocked_query)
worker.start()
assert inside.wait(60), "the query never reached its record"
try:
    net.set_transfers([])
    sys.exit("an installer ran while a query held the network")
except RuntimeError:
    pass

if {mode!r} == "beside":
    pid = os.fork()
    if pid == 0:
        in_child(child_installs_and_queries)
else:
    # A query on this thread, forking from inside its own log record; the
    # child finishes the query, then installs.
    net._travel_times_with_access([("S1", 0)], D, "08:00:00", 7)
    if not forked:
        in_child(child_installs_and_queries)
    pid = forked[0]

release.set()
worker.join()
_, status = os.waitpid(pid, 0)
print(os.waitstatus_to_exitcode(status), net.transfer_count)
"""


@pytest.mark.skipif(not hasattr(os, "fork"), reason="os.fork is not available")
@pytest.mark.parametrize("mode", ["beside", "inside"])
def test_fork_while_another_thread_queries(feed_path, mode):
    # In the child only the forking thread exists: the other thread's borrow
    # is gone, the forking thread's own one stays until its query ends.
    code = FORK_SCRIPT.format(path=feed_path, date=D, mode=mode)
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "0 0\n", result.stderr



# ---- coordinate pairs -----------------------------------------------------------


def test_points_come_as_any_sequence_of_pairs_or_an_n_by_2_array(tmp_path):
    # TransportNetwork's points: tuples, lists of lists, rows that are arrays
    # and a float64 (n, 2) array (in place, or strided) give the same answers;
    # a point that is not a pair says so.  StreetNetwork's stay tuples.
    import numpy as np
    from gtfs_fixtures import load_network
    from street_fixtures import GRID, feed, walking_arguments

    streets = _pelmor.StreetNetwork(**GRID.arguments())
    net = load_network(tmp_path, feed())
    net.set_street_network(**walking_arguments())
    pts = [GRID.points[v] for v in (0, 5, 10, 15)]
    forms = [[list(p) for p in pts], np.array(pts), np.array(pts)[::-1][::-1], np.array(pts, order="F"),
             [np.array(p) for p in pts], tuple(pts)]

    def answers(points):
        return (repr(net.travel_time_matrix_from_points(points, points, "2024-03-04", "08:00:00",
                                                        max_snap_distance=50.0)),
                repr(net._walk_matrix(points, points, 5.0, 600, 50.0)),
                repr(net.travel_times_from_coordinate(points[1], "2024-03-04", "08:00:00")))

    expected = answers(pts)
    for form in forms:
        assert answers(form) == expected, type(form)
    call = lambda points: net.travel_time_matrix_from_points(points, pts, "2024-03-04", "08:00:00")  # noqa: E731
    for bad, what in [([(1.0, 2.0, 3.0)], "got 3 items"), (np.zeros((2, 3)), "got 3 items"),
                      (["ab"], "'str' object is not a (latitude, longitude) pair"),
                      ([1.0], "'float' object is not a (latitude, longitude) pair"),
                      ([("a", 1.0)], "must be real number, not str")]:
        with pytest.raises(TypeError, match=re.escape(what)):
            call(bad)
    for form in forms[:3]:
        with pytest.raises(TypeError, match="argument 'origins': .* is not an instance of 'tuple'"):
            streets.travel_time_matrix(form, pts, "walk", 600.0, 50.0)
