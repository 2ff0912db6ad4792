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
