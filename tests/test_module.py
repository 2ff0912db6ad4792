import inspect
import subprocess
import sys
import textwrap

import pytest

import _pelmor

MODULE_ATTRIBUTES = [
    "__version__",
    "TransportNetwork",
    "StreetNetwork",
    "aggregate_opportunity_sums",
    "aggregate_opportunity_sums_f64",
    "aggregate_nearest",
    "aggregate_nearest_f64",
    "street_footpaths",
    "set_log_level",
    "install_log_dispatch",
    "_probe_workers",
    "STREET_MAX_SEGMENT_METERS",
    "STREET_DISTANCE_PROVENANCE",
]


def test_attributes_in_registration_order():
    names = [n for n in vars(_pelmor) if not n.startswith("__") or n == "__version__"]
    assert names == MODULE_ATTRIBUTES


def test_attribute_values():
    assert _pelmor.__version__ == "0.29.0"
    assert _pelmor.STREET_MAX_SEGMENT_METERS == 100.0
    assert type(_pelmor.STREET_MAX_SEGMENT_METERS) is float
    assert _pelmor.STREET_DISTANCE_PROVENANCE == "osm_edge_length+geodesic_connector"
    assert not [n for n in dir(_pelmor) if isinstance(getattr(_pelmor, n), type) and issubclass(getattr(_pelmor, n), BaseException)]


def test_transport_network_has_no_constructor():
    with pytest.raises(TypeError, match="^No constructor defined for TransportNetwork$"):
        _pelmor.TransportNetwork()


@pytest.mark.parametrize(
    "function, signature",
    [
        (_pelmor.set_log_level, "(level)"),
        (_pelmor.install_log_dispatch, "(dispatch)"),
        (_pelmor._probe_workers, "(workers=None)"),
    ],
)
def test_text_signatures(function, signature):
    assert function.__text_signature__ == signature
    assert str(inspect.signature(function)) == signature


def test_documentation():
    assert _pelmor.set_log_level.__doc__ == "Arm the bridge: records at `level` and above get delivered."
    assert _pelmor.install_log_dispatch.__doc__ == (
        "Register the Python dispatch records are delivered through; the\nfirst registration wins."
    )
    assert _pelmor._probe_workers.__doc__ == (
        "The width `with_workers` would run at \u2014 the test seam for the\nmechanism itself."
    )


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: _pelmor.set_log_level("10"), TypeError, "argument 'level': 'str' object cannot be interpreted as an integer"),
        (lambda: _pelmor.set_log_level(1.5), TypeError, "argument 'level'"),
        (lambda: _pelmor.set_log_level(-1), OverflowError, "argument 'level'"),
        (lambda: _pelmor.set_log_level(2**32), OverflowError, "argument 'level'"),
        (lambda: _pelmor.set_log_level(), TypeError, "missing required argument 'level'"),
        (lambda: _pelmor.set_log_level(1, 2), TypeError, "takes 1 positional argument but 2 were given"),
        (lambda: _pelmor.set_log_level(lvl=1), TypeError, "unexpected keyword argument 'lvl'"),
        (lambda: _pelmor.set_log_level(1, level=1), TypeError, "multiple values for argument 'level'"),
        (lambda: _pelmor._probe_workers(-1), OverflowError, "argument 'workers'"),
        (lambda: _pelmor._probe_workers(2**64), OverflowError, "argument 'workers'"),
        (lambda: _pelmor._probe_workers("2"), TypeError, "argument 'workers'"),
        (lambda: _pelmor._probe_workers([2]), TypeError, "argument 'workers'"),
    ],
)
def test_argument_refusals(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert message in str(info.value)


def test_probe_workers_widths():
    default = _pelmor._probe_workers()
    assert default >= 1
    assert _pelmor._probe_workers(None) == default
    assert _pelmor._probe_workers(workers=None) == default
    assert _pelmor._probe_workers(1) == 1
    assert _pelmor._probe_workers(3) == 3
    assert _pelmor._probe_workers(0) == default


def run_isolated(code):
    """Runs code in a fresh interpreter: the log bridge is process-wide state."""
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120
    )
    assert result.returncode == 0, result.stderr
    return result.stdout
