"""The memory behind large results: every method returning a large array (the
transit and street matrices, street accessibility, the aggregations) gives
the same cells for every worker count and whatever memory an earlier result
left behind, and its arrays are independent of each other."""
import pathlib
import pickle
import warnings

import numpy as np
import pytest

import _pelmor
from street_fixtures import UNREACHABLE, Grid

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


def arrays_of(result):
    return result if isinstance(result, tuple) else (result,)


def assert_same_over_dirtied_memory(call, smaller, reference, worker_counts=(None, 1, 2, 8, None), reused=True):
    """Every call gives `reference` (and `smaller` its leading rows) although
    each freed result was filled with junk first; with `reused` the freed
    memory must actually have come back."""
    addresses = []
    for workers in worker_counts:
        result = call(workers)
        for got, want in zip(arrays_of(result), arrays_of(reference), strict=True):
            np.testing.assert_array_equal(got, want)
            addresses.append(address(got))
            got.view(np.uint8).fill(DIRT & 0xFF)  # a freed result's memory must not show through the next one
        del result, got
        # A slightly smaller result fits the same memory: its cells are the
        # leading ones of the large result, none left over from the dirt.
        small = smaller()
        for got, want in zip(arrays_of(small), arrays_of(reference), strict=True):
            np.testing.assert_array_equal(got, want[:len(got)])
            got.view(np.uint8).fill(DIRT & 0xFF)
        del small, got
    if reused:
        assert len(set(addresses)) < len(addresses), "freed result memory was never reused"


@pytest.mark.parametrize("name", ["matrix", "percentiles", "arrive_by", "arrive_by_percentiles", "access_matrix"])
def test_same_cells_for_every_worker_count_over_dirtied_memory(net, ids, name):
    call, smaller = queries(net, ids)[name]
    reference = call(None).copy()
    assert reference.nbytes >= 1 << 20
    assert (reference != 4294967295).any() and (reference == 4294967295).any()
    # The access matrix is a stack of its layers: a new array every call.
    assert_same_over_dirtied_memory(call, smaller, reference, reused=name != "access_matrix")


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


GRID = Grid(8)
FAR = (-23.6, -46.7)  # kilometres from every street


@pytest.fixture(scope="module")
def streets():
    return _pelmor.StreetNetwork(**GRID.arguments())


def street_and_aggregation_queries(streets):
    """Per result a call of more than a MiB given the worker count (ignored
    by the calls without one), a smaller call whose result is its leading
    rows, and a check that the result has the cells a skipped write would
    get wrong (unreached cells, empty rows, padding)."""
    rng = np.random.default_rng(7)
    points = GRID.points
    # Unsnapped rows and columns, and cells beyond the budget.
    ends = [FAR] + points * 10
    accessibility_origins = [FAR] + points * 48
    fields, budgets = 8, [60.0, 120.0, 180.0, 240.0, 300.0, 360.0, 420.0, 480.0]
    opportunities = rng.uniform(0.0, 5.0, (len(points) + 1) * fields).tolist()
    sums_matrix = rng.integers(0, 900, (8192, 20), dtype=np.uint32)
    sums_matrix[rng.random(sums_matrix.shape) < 0.3] = UNREACHABLE
    sums_matrix[::7] = UNREACHABLE
    nearest_matrix = rng.integers(0, 900, (24576, 20), dtype=np.uint32)
    nearest_matrix[rng.random(nearest_matrix.shape) < 0.6] = UNREACHABLE

    def cost_columns(origins, w=None):
        d = streets.cost_matrix(origins, ends, "walk", 900.0, 5.0, False, workers=w)
        return tuple(d[k] for k in ("from", "to", "travel_time_s", "network_distance", "connector_distance"))

    def accessibility(origins):
        return streets._accessibility_to_points(origins, points + [FAR], opportunities, fields, budgets, "linear",
                                               300.0, "walk", 600.0, 5.0)["values"]

    def sums(matrix, w):
        return _pelmor.aggregate_opportunity_sums(matrix, opportunities[:20 * 4], 4, budgets[:8], "exponential",
                                                  200.0, w)

    def unreached_and_reached(m):
        return (m == UNREACHABLE).any() and (m != UNREACHABLE).any() and (m[0] == UNREACHABLE).all()

    def empty_rows(values):
        return (values[0] == 0).all() and (values > 0).any()

    def padded(result):
        columns, costs = result
        return (columns == -1).any() and np.isnan(costs).any() and (columns[:, 0] >= 0).any()

    return {
        "street_matrix": (
            lambda w: streets.travel_time_matrix(ends, ends, "walk", 300.0, 5.0, workers=w)["matrix"],
            lambda: streets.travel_time_matrix(ends[:-3], ends, "walk", 300.0, 5.0)["matrix"],
            unreached_and_reached),
        "street_cost_matrix": (lambda w: cost_columns(ends, w), lambda: cost_columns(ends[:-3]),
                               lambda columns: len(columns[0]) == (len(ends) - 1) ** 2),
        "street_accessibility": (lambda w: accessibility(accessibility_origins),
                                 lambda: accessibility(accessibility_origins[:-5]), empty_rows),
        "opportunity_sums": (lambda w: sums(sums_matrix, w), lambda: sums(sums_matrix[:-9], None), empty_rows),
        "nearest": (lambda w: _pelmor.aggregate_nearest(nearest_matrix, 8, 700.0, w),
                    lambda: _pelmor.aggregate_nearest(nearest_matrix[:-9], 8, 700.0), padded),
    }


@pytest.mark.parametrize(
    "name", ["street_matrix", "street_cost_matrix", "street_accessibility", "opportunity_sums", "nearest"])
def test_street_and_aggregation_results_over_dirtied_memory(streets, name):
    call, smaller, telling = street_and_aggregation_queries(streets)[name]
    reference = tuple(a.copy() for a in arrays_of(call(None)))
    reference = reference if len(reference) > 1 else reference[0]
    assert all(a.nbytes > 1 << 20 for a in arrays_of(reference))
    assert telling(reference)
    assert_same_over_dirtied_memory(call, smaller, reference)
