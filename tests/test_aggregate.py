"""The aggregation functions: decay-weighted opportunity sums and nearest
destinations over cost matrices, against straightforward Python evaluations
of the same formulas, with every refusal of their arguments."""
import math
import random

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _pelmor
from conftest import SANITIZED

from test_logging import records_of

UNREACHED = 4294967295
NAN = float("nan")
INF = float("inf")
DECAYS = [("step", None), ("linear", 600.0), ("linear_cutoff", None), ("exponential", 450.0), ("logistic", 120.0)]


def reference_weight(decay, param, t, c):
    """The weight of cost t under budget c, or None when t does not count."""
    if decay == "linear":
        if t > (0.5 * param) + c:
            return None
        x = ((c - t) / param) + 0.5
        return 0.0 if x < 0 else 1.0 if x > 1 else x
    if t > c:
        return None
    if decay == "step":
        return 1.0
    if decay == "linear_cutoff":
        x = 1 - (t / c)
        return 0.0 if x < 0 else 1.0 if x > 1 else x
    if decay == "exponential":
        return math.exp((t * -0.6931471805599453) / param)
    return 1 / (math.exp((t - c) / param) + 1)


def reference_sums(rows, opportunities, fields, budgets, decay, param):
    """rows: lists of float costs or None per destination."""
    out = []
    for row in rows:
        sums = [0.0] * (len(budgets) * fields)
        for d, t in enumerate(row):
            if t is None or not math.isfinite(t):
                continue
            for b, c in enumerate(budgets):
                w = reference_weight(decay, param, t, c)
                if w is None or w == 0.0:
                    continue
                for f in range(fields):
                    sums[b * fields + f] += opportunities[d * fields + f] * w
        out.append(sums)
    return out


def reference_nearest(rows, k, max_cost):
    ranks = min(k, len(rows[0]) if rows else 0)
    columns, costs = [], []
    for row in rows:
        hits = sorted((t, j) for j, t in enumerate(row) if t is not None and math.isfinite(t) and t <= max_cost)
        hits = hits[:ranks]
        columns.append([j for _, j in hits] + [-1] * (ranks - len(hits)))
        costs.append([t for t, _ in hits] + [NAN] * (ranks - len(hits)))
    return columns, costs


def plain_rows(matrix):
    return [[None if v == UNREACHED else float(v) for v in row] for row in matrix.tolist()]


def random_case(rng, origins, destinations, fields, budget_count):
    matrix = np.array(
        [[rng.choice([UNREACHED, rng.randrange(0, 5000), rng.randrange(0, 5000)]) for _ in range(destinations)]
         for _ in range(origins)],
        dtype=np.uint32,
    ).reshape(origins, destinations)
    opportunities = [rng.choice([0.0, 1.0, rng.uniform(0, 1000), float(rng.randrange(0, 50))])
                     for _ in range(destinations * fields)]
    budgets = [float(rng.choice([rng.randrange(1, 4000), rng.uniform(1, 4000)])) for _ in range(budget_count)]
    return matrix, opportunities, budgets


def assert_same_bits(got, want):
    assert got.shape == want.shape
    assert got.tobytes() == want.tobytes()


@pytest.mark.parametrize("decay, param", DECAYS)
@pytest.mark.parametrize("seed", [1, 2])
def test_sums_equal_the_formulas_to_the_last_bit(decay, param, seed):
    rng = random.Random(seed)
    matrix, opportunities, budgets = random_case(rng, 40, 150, 3, 4)
    budgets[1] = budgets[0]  # a repeated budget gives an identical block
    want = np.array(reference_sums(plain_rows(matrix), opportunities, 3, budgets, decay, param), dtype=np.float64)
    got = _pelmor.aggregate_opportunity_sums(matrix, opportunities, 3, budgets, decay, param)
    assert got.dtype == np.float64 and got.flags.c_contiguous and got.flags.owndata is False
    assert_same_bits(got, want)
    assert_same_bits(got[:, 0:3], got[:, 3:6])
    for workers in (1, 3, 0):
        assert_same_bits(_pelmor.aggregate_opportunity_sums(matrix, opportunities, 3, budgets, decay, param,
                                                            workers=workers), want)


@pytest.mark.parametrize("decay, param", DECAYS)
def test_float_sums_equal_the_formulas_to_the_last_bit(decay, param):
    rng = random.Random(decay)
    cells = [rng.choice([NAN, INF, -INF, -0.0, 0.0, -rng.uniform(0, 900), rng.uniform(0, 4000),
                         float(rng.randrange(0, 4000))]) for _ in range(30 * 120)]
    matrix = np.array(cells, dtype=np.float64).reshape(30, 120)
    opportunities = [rng.uniform(0, 100) for _ in range(120 * 2)]
    budgets = [1800.0, 600.0, 3600.5]
    rows = [[None if not math.isfinite(t) else t for t in row] for row in matrix.tolist()]
    want = np.array(reference_sums(rows, opportunities, 2, budgets, decay, param), dtype=np.float64)
    assert_same_bits(_pelmor.aggregate_opportunity_sums_f64(matrix, opportunities, 2, budgets, decay, param), want)


def test_matrix_layouts_read_in_index_order():
    rng = random.Random(5)
    base, _, budgets = random_case(rng, 30, 20, 2, 2)
    opportunities = [1.5 * i for i in range(30 * 2)]
    contiguous = np.ascontiguousarray(base.T)
    views = [base.T, np.asfortranarray(contiguous), np.ascontiguousarray(np.repeat(contiguous, 2, axis=1))[:, ::2]]
    # An unaligned buffer.
    raw = np.zeros(contiguous.nbytes + 1, dtype=np.uint8)
    unaligned = np.frombuffer(raw.data, dtype=np.uint32, count=contiguous.size, offset=1).reshape(contiguous.shape)
    unaligned[...] = contiguous
    views.append(unaligned)
    want = _pelmor.aggregate_opportunity_sums(contiguous, opportunities, 2, budgets, "exponential", 300.0)
    want_nearest = _pelmor.aggregate_nearest(contiguous, 4, max_cost=3000)
    for view in views:
        assert np.array_equal(view, contiguous)
        assert_same_bits(_pelmor.aggregate_opportunity_sums(view, opportunities, 2, budgets, "exponential", 300.0),
                         want)
        got = _pelmor.aggregate_nearest(view, 4, max_cost=3000)
        assert_same_bits(got[0], want_nearest[0])
        assert_same_bits(got[1], want_nearest[1])


def test_cell_conversion_of_both_forms():
    plain = np.array([[UNREACHED, UNREACHED - 1, 0]], dtype=np.uint32)
    columns, costs = _pelmor.aggregate_nearest(plain, 5)
    assert columns.tolist() == [[2, 1, -1]] and costs.tolist()[0][:2] == [0.0, 4294967294.0]
    assert math.isnan(costs[0, 2])
    sums = _pelmor.aggregate_opportunity_sums(plain, [1.0, 10.0, 100.0], 1, [UNREACHED - 1.0], "step", None)
    assert sums.tolist() == [[110.0]]

    floats = np.array([[NAN, INF, -INF, -0.0, -7.5, 3.0]])
    columns, costs = _pelmor.aggregate_nearest_f64(floats, 10)
    assert columns.tolist() == [[4, 3, 5, -1, -1, -1]] and costs.tolist()[0][:3] == [-7.5, -0.0, 3.0]
    sums = _pelmor.aggregate_opportunity_sums_f64(floats, [1, 2, 4, 8, 16, 32], 1, [3.0], "step", None)
    assert sums.tolist() == [[56.0]]


@settings(max_examples=150, deadline=None)
@given(
    cells=st.lists(st.lists(st.sampled_from([0, 1, 2, 5, 9, 30, 31, UNREACHED]), min_size=6, max_size=6),
                   min_size=1, max_size=6),
    k=st.integers(1, 9),
    max_cost=st.one_of(st.none(), st.sampled_from([0.5, 1.0, 5.0, 30.0, 1e9])),
)
def test_nearest_equals_sorting_every_cell(cells, k, max_cost):
    matrix = np.array(cells, dtype=np.uint32)
    want_columns, want_costs = reference_nearest(plain_rows(matrix), k, INF if max_cost is None else max_cost)
    columns, costs = _pelmor.aggregate_nearest(matrix, k, max_cost)
    assert columns.dtype == np.int64 and costs.dtype == np.float64
    assert columns.shape == costs.shape == (len(cells), min(k, 6))
    assert columns.tolist() == want_columns
    np.testing.assert_array_equal(costs, np.array(want_costs).reshape(costs.shape))
    with_workers = _pelmor.aggregate_nearest(matrix, k, max_cost, workers=2)
    assert_same_bits(with_workers[0], columns)
    assert_same_bits(with_workers[1], costs)


def test_empty_matrices():
    # No origins: the full validation still runs, the worker frame has no rows.
    sums = _pelmor.aggregate_opportunity_sums(np.zeros((0, 3), np.uint32), [1.0] * 6, 2, [60, 90, 120], "step", None)
    assert sums.shape == (0, 6) and sums.dtype == np.float64
    columns, costs = _pelmor.aggregate_nearest(np.zeros((0, 3), np.uint32), 5)
    assert columns.shape == costs.shape == (0, 3)
    # No destinations: empty opportunities, all-zero sums.
    sums = _pelmor.aggregate_opportunity_sums_f64(np.zeros((4, 0)), [], 3, [60, 90], "linear", 10.0)
    assert sums.tolist() == [[0.0] * 6] * 4
    for max_cost in (None, 0, NAN):
        columns, costs = _pelmor.aggregate_nearest(np.zeros((4, 0), np.uint32), 5, max_cost)
        assert columns.shape == costs.shape == (4, 0)
        assert columns.dtype == np.int64 and costs.dtype == np.float64


def test_result_sizes_that_cannot_be_held_raise_memory_error():
    none = np.zeros((4, 0), np.uint32)
    # 4 x 1 x 2**62 cells wraps to 0 in 64 bits.
    with pytest.raises(MemoryError, match="4 origins x 1 budgets x 4611686018427387904 fields"):
        _pelmor.aggregate_opportunity_sums(none, [], 2**62, [60], "step", None)
    with pytest.raises(MemoryError):
        _pelmor.aggregate_opportunity_sums(none, [], 2**64 - 1, [60], "step", None)
    # The Part's own refusals still come first.
    with pytest.raises(ValueError, match="budgets \\* fields overflows"):
        _pelmor.aggregate_opportunity_sums(none, [], 2**63, [60, 120], "step", None)
    # Without origins there is nothing to hold.
    assert _pelmor.aggregate_opportunity_sums(np.zeros((0, 0), np.uint32), [], 2**20, [60], "step", None).shape == (
        0, 2**20)


@pytest.mark.skipif(SANITIZED,
                    reason="AddressSanitizer aborts on a failed allocation instead of raising")
@pytest.mark.parametrize("workers", [None, 2])
def test_failed_result_allocation_raises_memory_error(workers):
    # Representable, but more than the machine holds: the allocation fails.
    with pytest.raises(MemoryError):
        _pelmor.aggregate_opportunity_sums(np.zeros((4, 0), np.uint32), [], 2**55, [60, 120], "step", None, workers)


@pytest.mark.skipif(SANITIZED,
                    reason="AddressSanitizer aborts on a failed allocation instead of raising")
def test_failed_result_allocation_names_what_could_not_be_held():
    with pytest.raises(MemoryError) as raised:
        _pelmor.aggregate_opportunity_sums(np.zeros((4, 0), np.uint32), [], 2**55, [60, 120], "step", None)
    assert str(raised.value) == f"opportunity sums of 4 origins x 2 budgets x {2**55} fields cannot be held"


SUMS_ARGS = dict(matrix=np.zeros((2, 3), np.uint32), opportunities=[1.0] * 6, fields=2, budgets=[600.0],
                 decay="step", decay_param=None)


@pytest.mark.parametrize(
    "changes, message",
    [
        (dict(decay="Linear", decay_param=5.0),
         'unknown decay "Linear": the decay functions are step, linear, linear_cutoff, exponential, logistic'),
        (dict(decay='ex"p\\\n\t'),
         'unknown decay "ex\\"p\\\\\\n\\t": the decay functions are step, linear, linear_cutoff, exponential, '
         'logistic'),
        (dict(decay="step", decay_param=0.5), "decay='step' takes no decay_param"),
        (dict(decay="linear_cutoff", decay_param=NAN), "decay='linear_cutoff' takes no decay_param"),
        (dict(decay="exponential"), 'decay="exponential" requires decay_param (half_life), a positive finite number'),
        (dict(decay="linear"), 'decay="linear" requires decay_param (width), a positive finite number'),
        (dict(decay="logistic"), 'decay="logistic" requires decay_param (scale), a positive finite number'),
        (dict(decay="linear", decay_param=0), "decay_param (width) must be a positive finite number, not 0.0"),
        (dict(decay="linear", decay_param=-0.0), "decay_param (width) must be a positive finite number, not -0.0"),
        (dict(decay="logistic", decay_param=-3), "decay_param (scale) must be a positive finite number, not -3.0"),
        (dict(decay="exponential", decay_param=INF),
         "decay_param (half_life) must be a positive finite number, not inf"),
        (dict(decay="exponential", decay_param=NAN),
         "decay_param (half_life) must be a positive finite number, not NaN"),
        (dict(decay="exponential", decay_param=-2.5e-7),
         "decay_param (half_life) must be a positive finite number, not -2.5e-7"),
        # The decay is examined before the sizes.
        (dict(decay="nope", fields=0),
         'unknown decay "nope": the decay functions are step, linear, linear_cutoff, exponential, logistic'),
        (dict(fields=0, opportunities=[NAN], budgets=[]), "fields must be at least 1"),
        (dict(matrix=np.zeros((1, 4), np.uint32), fields=2**62), "destinations * fields overflows"),
        (dict(matrix=np.zeros((1, 1), np.uint32), fields=2**63, budgets=[1.0, 2.0]), "budgets * fields overflows"),
        (dict(matrix=np.zeros((2, 3), np.uint32), opportunities=[1.0] * 7, budgets=[]),
         "opportunities carries 7 values, expected destinations * fields = 6"),
        (dict(budgets=[]), "budgets must name at least one cutoff"),
        (dict(budgets=[600, -1]), "budgets must be positive finite numbers, not -1.0"),
        (dict(budgets=[600, 0, -1]), "budgets must be positive finite numbers, not 0.0"),
        (dict(budgets=[INF]), "budgets must be positive finite numbers, not inf"),
        (dict(budgets=[60, NAN], opportunities=[-1.0] * 6), "budgets must be positive finite numbers, not NaN"),
        (dict(opportunities=[0, 1, 2, NAN, -1, 3]), "opportunity values must be finite and non-negative, not NaN"),
        (dict(opportunities=[0, 1, 2, -1e-5, INF, 3]),
         "opportunity values must be finite and non-negative, not -1e-5"),
        (dict(opportunities=[0, 1, 2, 1e16, -INF, 3]),
         "opportunity values must be finite and non-negative, not -inf"),
    ],
)
def test_sums_refusals(changes, message):
    args = {**SUMS_ARGS, **changes}
    for function, matrix in ((_pelmor.aggregate_opportunity_sums, args["matrix"]),
                             (_pelmor.aggregate_opportunity_sums_f64, args["matrix"].astype(np.float64))):
        with pytest.raises(ValueError) as info:
            function(**{**args, "matrix": matrix})
        assert str(info.value) == message


@pytest.mark.parametrize(
    "changes",
    [dict(budgets=[0.00001]), dict(opportunities=[-0.0] * 6), dict(decay="linear", decay_param=5e-324)],
)
def test_sums_acceptances(changes):
    assert _pelmor.aggregate_opportunity_sums(**{**SUMS_ARGS, **changes}).shape == (2, 2)


@pytest.mark.parametrize(
    "matrix, k, max_cost, message",
    [
        (np.zeros((2, 3), np.uint32), 0, None, "k must be at least 1"),
        (np.zeros((2, 0), np.uint32), 0, None, "k must be at least 1"),
        (np.zeros((2, 3), np.uint32), 0, -1.0, "k must be at least 1"),
        (np.zeros((2, 3), np.uint32), 1, 0, "max_cost must be a positive finite number, not 0.0"),
        (np.zeros((2, 3), np.uint32), 1, -0.0, "max_cost must be a positive finite number, not -0.0"),
        (np.zeros((0, 3), np.uint32), 1, -60, "max_cost must be a positive finite number, not -60.0"),
        (np.zeros((2, 3), np.uint32), 1, INF, "max_cost must be a positive finite number, not inf"),
        (np.zeros((2, 3), np.uint32), 1, NAN, "max_cost must be a positive finite number, not NaN"),
    ],
)
def test_nearest_refusals(matrix, k, max_cost, message):
    for function, m in ((_pelmor.aggregate_nearest, matrix), (_pelmor.aggregate_nearest_f64, matrix.astype(float))):
        with pytest.raises(ValueError) as info:
            function(m, k, max_cost)
        assert str(info.value) == message


@pytest.mark.parametrize(
    "call, error, name",
    [
        (lambda: _pelmor.aggregate_nearest(np.zeros((2, 2), np.float64), 1), TypeError, "matrix"),
        (lambda: _pelmor.aggregate_nearest_f64(np.zeros((2, 2), np.uint32), 1), TypeError, "matrix"),
        (lambda: _pelmor.aggregate_nearest(np.zeros(4, np.uint32), 1), TypeError, "matrix"),
        (lambda: _pelmor.aggregate_nearest(np.zeros((2, 2), ">u4"), 1), TypeError, "matrix"),
        (lambda: _pelmor.aggregate_nearest([[1, 2]], 1), TypeError, "matrix"),
        (lambda: _pelmor.aggregate_nearest(np.zeros((2, 2), np.uint32), -1), OverflowError, "k"),
        (lambda: _pelmor.aggregate_nearest(np.zeros((2, 2), np.uint32), 2**64), OverflowError, "k"),
        (lambda: _pelmor.aggregate_nearest(np.zeros((2, 2), np.uint32), 1, "5"), TypeError, "max_cost"),
        (lambda: _pelmor.aggregate_nearest(np.zeros((2, 2), np.uint32), 1, workers=-1), OverflowError, "workers"),
        (lambda: _pelmor.aggregate_opportunity_sums(**{**SUMS_ARGS, "fields": -1}), OverflowError, "fields"),
        (lambda: _pelmor.aggregate_opportunity_sums(**{**SUMS_ARGS, "opportunities": "abc"}), TypeError,
         "opportunities"),
        (lambda: _pelmor.aggregate_opportunity_sums(**{**SUMS_ARGS, "budgets": [60, "x"]}), TypeError, "budgets"),
        (lambda: _pelmor.aggregate_opportunity_sums(**{**SUMS_ARGS, "decay": 3}), TypeError, "decay"),
        # Extraction refusals come before every check of the values.
        (lambda: _pelmor.aggregate_opportunity_sums(**{**SUMS_ARGS, "decay": "nope", "decay_param": "x"}),
         TypeError, "decay_param"),
    ],
)
def test_argument_extraction_refusals(call, error, name):
    with pytest.raises(error, match=f"'{name}'"):
        call()


def test_decay_param_must_be_passed():
    args = dict(SUMS_ARGS)
    del args["decay_param"]
    with pytest.raises(TypeError, match="decay_param"):
        _pelmor.aggregate_opportunity_sums(**args)
    positional = _pelmor.aggregate_opportunity_sums(np.zeros((1, 1), np.uint32), [2.0], 1, [10], "step", None, 1)
    assert positional.tolist() == [[2.0]]


@pytest.mark.parametrize(
    "function, signature",
    [
        (_pelmor.aggregate_opportunity_sums,
         "(matrix, opportunities, fields, budgets, decay, decay_param, workers=None)"),
        (_pelmor.aggregate_opportunity_sums_f64,
         "(matrix, opportunities, fields, budgets, decay, decay_param, workers=None)"),
        (_pelmor.aggregate_nearest, "(matrix, k, max_cost=None, workers=None)"),
        (_pelmor.aggregate_nearest_f64, "(matrix, k, max_cost=None, workers=None)"),
    ],
)
def test_signatures_and_documentation(function, signature):
    assert function.__text_signature__ == signature
    assert function.__doc__.startswith(("Decay-weighted", "The float twin", "The `k` nearest"))


def test_worker_records_name_the_labels():
    recs = records_of(
        "import numpy as np\n"
        "_pelmor.install_log_dispatch(records.append)\n_pelmor.set_log_level(10)\n"
        "m = np.zeros((3, 2), np.uint32)\n"
        "_pelmor.aggregate_opportunity_sums(m, [1.0, 2.0], 1, [60], 'step', None, workers=2)\n"
        "_pelmor.aggregate_nearest(m, 1, workers=3)\n"
        "_pelmor.aggregate_nearest(np.zeros((3, 0), np.uint32), 1, workers=3)\n"
    )
    assert recs == [
        ("pelmor.matrix", 10, "accessibility aggregation on 2 workers", None, None, None),
        ("pelmor.matrix", 10, "nearest aggregation on 3 workers", None, None, None),
    ]
