"""The trip-based router from Python: the stored TBTR transfer set
(compute_tbtr_transfers and its getters) and the router choice it feeds."""
import ast
import pathlib
import warnings

import pytest

import _pelmor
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
