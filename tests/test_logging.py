"""The log bridge is process-wide and its dispatch can be installed once, so
each scenario runs in a fresh interpreter."""
import ast

import pytest

from test_module import run_isolated


def records_of(code):
    out = run_isolated("import _pelmor, warnings\nrecords = []\n" + code + "\nprint(repr(records))\n")
    return ast.literal_eval(out.strip().splitlines()[-1])


def test_nothing_delivered_before_a_level_is_set():
    assert records_of("_pelmor.install_log_dispatch(records.append)\n_pelmor._probe_workers(2)") == []


def test_worker_record_shape_and_threshold():
    recs = records_of(
        "_pelmor.install_log_dispatch(records.append)\n"
        "_pelmor.set_log_level(10)\n_pelmor._probe_workers(2)\n"
        "_pelmor.set_log_level(11)\n_pelmor._probe_workers(3)\n"
    )
    assert recs == [("pelmor.matrix", 10, "probe on 2 workers", None, None, None)]


def test_default_pool_record_names_its_width():
    recs = records_of(
        "_pelmor.install_log_dispatch(records.append)\n_pelmor.set_log_level(0)\n"
        "w = _pelmor._probe_workers()\nrecords.append(w)\n"
    )
    assert recs[0] == ("pelmor.matrix", 10, f"probe on {recs[1]} workers", None, None, None)


def test_first_dispatch_wins():
    recs = records_of(
        "other = []\n"
        "_pelmor.install_log_dispatch(records.append)\n"
        "_pelmor.install_log_dispatch(other.append)\n"
        "_pelmor.set_log_level(10)\n_pelmor._probe_workers(1)\n"
        "assert other == []\n"
    )
    assert len(recs) == 1


@pytest.mark.parametrize("dispatch", [
    pytest.param("def bad(record):\n    raise RuntimeError('dispatch failed')\n_pelmor.install_log_dispatch(bad)",
                 id="raising"),
    pytest.param("_pelmor.install_log_dispatch(42)", id="non-callable"),
])
def test_bad_dispatch_is_accepted_and_does_not_disturb_the_caller(dispatch):
    out = run_isolated(
        "import _pelmor\n" + dispatch + "\n"
        "_pelmor.set_log_level(10)\nassert _pelmor._probe_workers(2) == 2\nprint('ok')\n"
    )
    assert out.strip() == "ok"


def test_failed_set_log_level_keeps_the_threshold():
    recs = records_of(
        "_pelmor.install_log_dispatch(records.append)\n_pelmor.set_log_level(10)\n"
        "try:\n    _pelmor.set_log_level(-1)\nexcept OverflowError:\n    pass\n"
        "_pelmor._probe_workers(1)\n"
    )
    assert len(recs) == 1


def test_worker_record_comes_from_a_thread_of_the_new_pool():
    recs = records_of(
        "import threading\n"
        "_pelmor.install_log_dispatch(lambda r: records.append((threading.get_ident(), r[2])))\n"
        "_pelmor.set_log_level(10)\n_pelmor._probe_workers(2)\n_pelmor._probe_workers()\n"
        "records.append(threading.get_ident())\n"
    )
    (own_pool, own_message), (shared, _), caller = recs
    assert own_message == "probe on 2 workers"
    assert own_pool != caller
    assert shared == caller  # without a count the job runs on the calling thread


INTERRUPTING = {
    "KeyboardInterrupt": "def dispatch(record):\n    raise KeyboardInterrupt\n",
    "SystemExit": "def dispatch(record):\n    raise SystemExit(3)\n",
    # A Ctrl-C met while the dispatch runs on the main thread.
    "SIGINT": "import signal\ndef dispatch(record):\n    signal.raise_signal(signal.SIGINT)\n",
}


@pytest.mark.parametrize("interruption", INTERRUPTING, ids=list(INTERRUPTING))
@pytest.mark.parametrize("call", ["_pelmor._probe_workers()", "_pelmor._probe_workers(2)"],
                         ids=["calling-thread", "pool-thread"])
def test_interruption_in_the_dispatch_reaches_the_caller(interruption, call):
    # Only an interruption gets through, once, when the method returns; the
    # next call runs as before.
    expected = "SystemExit" if interruption == "SystemExit" else "KeyboardInterrupt"
    out = run_isolated(
        "import _pelmor\n" + INTERRUPTING[interruption] + "_pelmor.install_log_dispatch(dispatch)\n"
        "_pelmor.set_log_level(10)\n"
        "try:\n"
        f"    {call}\n"
        "    print('returned')\n"
        "except BaseException as e:\n"
        "    print(type(e).__name__)\n"
        "_pelmor.set_log_level(11)\n"
        f"print({call})\n"
    )
    first, second = out.split()
    assert first == expected and second.isdigit()


def test_interruption_at_info_during_a_matrix_with_progress():
    # Progress records come from the pool's threads while the caller waits;
    # every one raises, the caller sees one KeyboardInterrupt.
    out = run_isolated(
        """
        import sys
        sys.path.insert(0, %r)
        import _pelmor
        from street_fixtures import Grid
        g = Grid(3)
        net = _pelmor.StreetNetwork(**g.arguments())
        seen = []
        interrupting = True
        def dispatch(record):
            seen.append(record[1])
            if interrupting and record[5] is not None:
                raise KeyboardInterrupt
        _pelmor.install_log_dispatch(dispatch)
        _pelmor.set_log_level(20)
        try:
            net.travel_time_matrix(g.points * 5, g.points, "walk", 600.0, 50.0, workers=2)
            print("returned")
        except KeyboardInterrupt:
            print("interrupted")
        interrupting = False
        print(len(net.travel_time_matrix(g.points * 5, g.points, "walk", 600.0, 50.0)["matrix"]))
        print(set(seen))
        """ % str(__import__("pathlib").Path(__file__).parent)
    )
    assert out.split("\n")[:3] == ["interrupted", "45", "{20}"]


def test_a_call_whose_points_all_miss_the_streets_warns_with_their_extent():
    # Points swapped or out of range snap nowhere.  A street call with one point
    # on the grid warns not; a transit call warns per point set none of whose
    # points snapped (its origins alone leave every cell empty).
    records = records_of("""
import sys, pathlib, tempfile
sys.path.insert(0, 'tests')
from street_fixtures import GRID, feed, walking_arguments
from gtfs_fixtures import load_network
streets = _pelmor.StreetNetwork(**GRID.arguments())
_pelmor.install_log_dispatch(records.append)
_pelmor.set_log_level(30)
off = [(95.0, 0.0), (GRID.points[1][1] + 10, GRID.points[1][0] + 10)]
streets.travel_time_matrix(off, off, "walk", 600.0, 50.0)
records.append("street one on")
streets.travel_time_matrix(off + [GRID.points[1]], off, "walk", 600.0, 50.0)
net = load_network(pathlib.Path(tempfile.mkdtemp()), feed())
net.set_street_network(**walking_arguments())
records.append("transit")
net.travel_time_matrix_from_points(off, off[:1], "2024-03-04", "08:00:00", max_snap_distance=50.0)
records.append("transit destination on")
net.travel_time_matrix_from_points(off, [GRID.points[5]], "2024-03-04", "08:00:00", max_snap_distance=50.0)
""")
    from street_fixtures import GRID

    lats, lons = [p[0] for p in GRID.points], [p[1] for p in GRID.points]
    extent = (f"the streets span latitude {min(lats):.5f} to {max(lats):.5f} and longitude {min(lons):.5f} to "
              f"{max(lons):.5f}, and points are (latitude, longitude) pairs")
    warned = [r for r in records if isinstance(r, tuple)]
    assert [r[:2] for r in warned] == [("pelmor.matrix", 30)] * 4
    assert [r[2] for r in warned] == [f"none of the {n} points snapped to the streets within 50 m; {extent}"
                                      for n in (4, 1, 2, 2)]
    order = [r if isinstance(r, str) else "warning" for r in records]
    assert order == ["warning", "street one on", "transit", "warning", "warning", "transit destination on", "warning"]
