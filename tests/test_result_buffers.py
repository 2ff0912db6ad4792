"""The memory behind large results: every method returning a large array gives
the same cells for every worker count and whatever memory an earlier result
left behind, and its arrays are independent of each other."""
import pathlib
import pickle
import warnings

import numpy as np
import pytest

import _pelmor

ROOT = pathlib.Path(__file__).resolve().parents[1]
FORTALEZA = ROOT / "data" / "fortaleza.zip"
DATE = "2019-07-01"
DIRT = 0x5A5A5A5A


@pytest.fixture(scope="module")
def net():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return _pelmor.TransportNetwork.from_gtfs([str(FORTALEZA)])


@pytest.fixture(scope="module")
def ids(net):
    return [s[0] for s in net.stops]


def queries(net, ids):
    """Per method a call of at least a few MiB (results that small memory
    would keep), given the worker count, and a smaller call whose result is
    the leading rows (or origins) of the large one."""
    many = ids * 8
    rows = [[(i, 0)] for i in many]
    egress = [[(i, 30)] for i in ids]

    def access(origins, w):
        return net._arrive_by_time_matrix_with_access(origins, egress, DATE, "09:00:00", workers=w)

    return {
        "matrix": (lambda w: net.travel_time_matrix(many, DATE, ["07:00:00", "17:30:00"], workers=w),
                   lambda: net.travel_time_matrix(many[:-3], DATE, "07:00:00")),
        "percentiles": (lambda w: net.travel_time_percentiles(ids * 4, DATE, "07:00:00", 600, [0, 50, 90], workers=w),
                        lambda: net.travel_time_percentiles((ids * 4)[:-5], DATE, "07:00:00", 600, [0, 50, 90])),
        "arrive_by": (lambda w: net._arrive_by_time_matrix(many, ids, DATE, "09:00:00", workers=w),
                      lambda: net._arrive_by_time_matrix(many[:-3], ids, DATE, "09:00:00")),
        "arrive_by_percentiles": (
            lambda w: net._arrive_by_time_percentiles(ids * 4, ids, DATE, "08:30:00", 600, [0, 50, 90], workers=w),
            lambda: net._arrive_by_time_percentiles((ids * 4)[:-5], ids, DATE, "08:30:00", 600, [0, 50, 90])),
        "access_matrix": (lambda w: np.stack(list(access(rows, w).values()), axis=-1),
                          lambda: np.stack(list(access(rows[:-3], None).values()), axis=-1)),
    }


def address(array):
    return array.__array_interface__["data"][0]


@pytest.mark.parametrize("name", ["matrix", "percentiles", "arrive_by", "arrive_by_percentiles", "access_matrix"])
def test_same_cells_for_every_worker_count_over_dirtied_memory(net, ids, name):
    call, smaller = queries(net, ids)[name]
    reference = call(None).copy()
    assert reference.nbytes >= 1 << 20
    assert (reference != 4294967295).any() and (reference == 4294967295).any()
    addresses = []
    for workers in (None, 1, 2, 8, None):
        result = call(workers)
        np.testing.assert_array_equal(result, reference)
        addresses.append(address(result) if name != "access_matrix" else None)
        result.fill(DIRT)  # a freed result's memory must not show through the next one
        del result
        # A slightly smaller result fits the same memory: its cells are the
        # leading ones of the large result, none left over from the dirt.
        small = smaller()
        np.testing.assert_array_equal(small, reference[:len(small)])
        small.fill(DIRT)
        del small
    if name != "access_matrix":
        assert len(set(addresses)) < len(addresses), "freed result memory was never reused"


def test_arrays_are_independent_and_outlive_later_calls(net, ids):
    call, _ = queries(net, ids)["matrix"]
    a, b = call(None), call(2)
    assert not np.shares_memory(a, b)
    assert a.flags.writeable and a.flags.c_contiguous
    expected = b.copy()
    a[:] = 0
    np.testing.assert_array_equal(b, expected)
    restored = pickle.loads(pickle.dumps(b))
    np.testing.assert_array_equal(restored, expected)
    view = b[5:, 3]  # keeps the result's memory alive after the array itself is gone
    del a, b
    again = call(8)
    np.testing.assert_array_equal(view, expected[5:, 3])
    np.testing.assert_array_equal(again, expected)
    again.fill(DIRT)
    np.testing.assert_array_equal(view, expected[5:, 3])
    np.testing.assert_array_equal(restored, expected)


def test_access_matrix_layers_are_separate_arrays(net, ids):
    r = net._arrive_by_time_matrix_with_access([[(i, 0)] for i in ids * 8], [[(i, 30)] for i in ids], DATE, "09:00:00")
    layers = list(r.values())
    before = [layer.copy() for layer in layers]
    layers[0].fill(DIRT)
    for layer, copy in zip(layers[1:], before[1:]):
        assert not np.shares_memory(layers[0], layer)
        np.testing.assert_array_equal(layer, copy)
