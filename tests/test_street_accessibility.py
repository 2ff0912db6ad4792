"""StreetNetwork._accessibility_to_points: decay-weighted opportunity sums
between coordinate sets, against the formulas evaluated in Python over the
engine's own street travel-time matrix, with every refusal of its arguments."""
import random

import numpy as np
import pytest

import _pelmor
from conftest import SANITIZED
from street_fixtures import UNREACHABLE, Grid, borrow_refusals_while, grid_run_records
from test_aggregate import DECAYS, assert_same_bits, reference_sums

NAN, INF = float("nan"), float("inf")
FAR = (-23.6, -46.7)  # kilometres from every street
ONE_WAY = (0, 3, 7, 10, 14, 19)


@pytest.fixture(scope="module")
def grid():
    return Grid(5, one_way=ONE_WAY)


@pytest.fixture(scope="module")
def net(grid):
    return _pelmor.StreetNetwork(**grid.arguments())


def expected_values(net, origins, destinations, opportunities, fields, budgets, decay, param, mode, max_seconds,
                    snap=5.0):
    """The sums of the Part's formulas over travel_time_matrix's rows."""
    m = net.travel_time_matrix(origins, destinations, mode, max_seconds, snap)
    rows = [[None if t == UNREACHABLE else float(t) for t in row] for row in m["matrix"].tolist()]
    sums = reference_sums(rows, opportunities, fields, budgets, decay, param)
    values = np.array(sums, dtype=np.float64).reshape(len(origins), len(budgets) * fields)
    return values, m


def test_signature_and_documentation():
    method = _pelmor.StreetNetwork._accessibility_to_points
    assert method.__text_signature__ == (
        "($self, origins, destinations, opportunities, fields, budgets, decay, decay_param, mode, max_seconds, "
        "max_snap_distance, car_model=None)"
    )
    assert "`travel_time_matrix`" in method.__doc__ and "[origin][budget * fields]" in method.__doc__


@pytest.mark.parametrize("decay, param", DECAYS)
@pytest.mark.parametrize("mode", ["walk", "bicycle"])
def test_sums_equal_the_formulas_over_the_matrix_to_the_last_bit(grid, net, decay, param, mode):
    rng = random.Random(f"{decay}{mode}")
    off_street = (grid.points[7][0] + 0.00002, grid.points[7][1] + 0.00001)
    points = grid.points + [off_street, FAR]
    origins = [rng.choice(points) for _ in range(30)]
    destinations = [rng.choice(points) for _ in range(40)] + [off_street, FAR]
    fields = 3
    opportunities = [rng.choice([0.0, -0.0, 1.0, rng.uniform(0, 1000), float(rng.randrange(50))])
                     for _ in range(len(destinations) * fields)]
    times = net.travel_time_matrix(origins, destinations, mode, 400.0, 5.0)["matrix"]
    reached = sorted(set(times[times != UNREACHABLE].tolist()) - {0})
    # Budgets hit by travel times exactly, between them, and beyond max_seconds.
    budgets = [float(rng.choice(reached)), float(rng.choice(reached)), rng.uniform(1, 400), 900.0]
    want, m = expected_values(net, origins, destinations, opportunities, fields, budgets, decay, param, mode, 400.0)
    got = net._accessibility_to_points(origins, destinations, opportunities, fields, budgets, decay, param, mode,
                                       400.0, 5.0)
    assert list(got) == ["values", "unsnapped_from", "unsnapped_to"]
    assert got["values"].dtype == np.float64 and got["values"].flags.c_contiguous
    assert_same_bits(got["values"], want)
    assert got["unsnapped_from"].dtype == got["unsnapped_to"].dtype == np.uint32
    assert got["unsnapped_from"].tolist() == m["unsnapped_from"].tolist()
    assert got["unsnapped_to"].tolist() == m["unsnapped_to"].tolist()
    assert m["unsnapped_to"][-1] == len(destinations) - 1
    assert (want != 0).any()


def test_cells_that_count_and_cells_that_do_not(grid, net):
    a, b = grid.points[0], grid.points[1]
    t = int(net.travel_time(a, b, "walk", 3600.0, 5.0))
    origins = [a, FAR, a]
    destinations = [a, b, FAR]
    opportunities = [1.0, 10.0, 100.0]
    run = lambda budgets, decay="step", param=None, max_seconds=3600.0: net._accessibility_to_points(
        origins, destinations, opportunities, 1, budgets, decay, param, "walk", max_seconds, 5.0)
    got = run([t, t - 0.5])
    # The origin's own coordinate at t = 0 and b at exactly the budget count;
    # the unsnapped origin and destination add nothing.
    assert got["values"].tolist() == [[11.0, 1.0], [0.0, 0.0], [11.0, 1.0]]
    assert got["unsnapped_from"].tolist() == [1] and got["unsnapped_to"].tolist() == [2]
    # The linear decay still counts up to budget + width / 2.
    assert run([t - 5.0], "linear", 10.0)["values"][0].tolist() == [1.0]
    assert run([t - 4.0], "linear", 10.0)["values"][0].tolist() == [1.0 + 10.0 * ((-4.0 / 10.0) + 0.5)]
    # A destination beyond max_seconds adds nothing, whatever the budget.
    assert run([10 * t], max_seconds=t - 1)["values"][0].tolist() == [1.0]
    for unusable in (NAN, INF, -1.0):
        assert (run([10 * t], max_seconds=unusable)["values"] == 0.0).all()


@pytest.mark.parametrize("n_from, n_to", [(0, 3), (3, 0), (0, 0)])
def test_empty_lists(grid, net, n_from, n_to):
    got = net._accessibility_to_points(grid.points[:n_from], grid.points[:n_to], [2.0] * (2 * n_to), 2,
                                       [60.0, 90.0, 120.0], "exponential", 30.0, "walk", 600.0, 5.0)
    assert got["values"].shape == (n_from, 6) and (got["values"] == 0.0).all()
    assert got["unsnapped_from"].size == got["unsnapped_to"].size == 0


BASE = dict(origins=[(-23.55, -46.64)], destinations=[(-23.55, -46.64)] * 3, opportunities=[1.0] * 6, fields=2,
            budgets=[600.0], decay="step", decay_param=None, mode="walk", max_seconds=600.0, max_snap_distance=5.0)


@pytest.mark.parametrize(
    "changes, message",
    [
        (dict(decay="Step"),
         'unknown decay "Step": the decay functions are step, linear, linear_cutoff, exponential, logistic'),
        (dict(decay="step", decay_param=1.0), "decay='step' takes no decay_param"),
        (dict(decay="linear_cutoff", decay_param=1.0), "decay='linear_cutoff' takes no decay_param"),
        (dict(decay="linear"), 'decay="linear" requires decay_param (width), a positive finite number'),
        (dict(decay="exponential", decay_param=0.0),
         "decay_param (half_life) must be a positive finite number, not 0.0"),
        (dict(decay="logistic", decay_param=NAN), "decay_param (scale) must be a positive finite number, not NaN"),
        # The decay before the sizes, the sizes before the mode.
        (dict(decay="nope", fields=0, mode="Walk"),
         'unknown decay "nope": the decay functions are step, linear, linear_cutoff, exponential, logistic'),
        (dict(fields=0, mode="Walk"), "fields must be at least 1"),
        (dict(fields=2**63), "destinations * fields overflows"),
        (dict(destinations=[], opportunities=[], fields=2**63, budgets=[60.0, 90.0]), "budgets * fields overflows"),
        (dict(opportunities=[1.0] * 5, budgets=[]), "opportunities carries 5 values, expected destinations * fields = 6"),
        (dict(budgets=[], mode="Walk"), "budgets must name at least one cutoff"),
        (dict(budgets=[60.0, 0.0]), "budgets must be positive finite numbers, not 0.0"),
        (dict(budgets=[INF], opportunities=[-1.0] * 6), "budgets must be positive finite numbers, not inf"),
        (dict(opportunities=[1.0, NAN, -1.0, 0, 0, 0]), "opportunity values must be finite and non-negative, not NaN"),
        (dict(opportunities=[1.0, 0, -1e-5, 0, 0, 0], mode="Walk"),
         "opportunity values must be finite and non-negative, not -1e-5"),
        (dict(mode="Walk"),
         "unknown street mode 'Walk'; expected one of 'walk', 'bicycle', 'e_bike', 'e_scooter', 'wheelchair', 'car'"),
        (dict(mode="bicycle", car_model=([1.0], [0] * 27, 0.0, 0.0, 0.0, 0.0)),
         "the intersection-delay model applies to mode='car' only"),
        (dict(mode="car"), "a non-walk profile needs installed street attributes"),
    ],
)
def test_refusals(changes, message):
    # A grid without car attributes: mode "car" cannot compile.
    net = _pelmor.StreetNetwork(**Grid(3).arguments())
    with pytest.raises(ValueError) as raised:
        net._accessibility_to_points(**{**BASE, **changes})
    assert str(raised.value) == message


def test_acceptances(net):
    for changes in (dict(opportunities=[-0.0] * 6), dict(budgets=[1e-9]), dict(fields=3, opportunities=[0.0] * 9)):
        got = net._accessibility_to_points(**{**BASE, **changes})
        assert got["values"].shape == (1, len(changes.get("budgets", [1])) * changes.get("fields", 2))


@pytest.mark.parametrize(
    "changes, error, name",
    [
        (dict(fields=-1), OverflowError, "fields"),
        (dict(fields=2**64), OverflowError, "fields"),
        (dict(opportunities="abc"), TypeError, "opportunities"),
        (dict(budgets=[60, "x"]), TypeError, "budgets"),
        (dict(origins=[[-23.55, -46.64]]), TypeError, "origins"),
        (dict(decay_param="1"), TypeError, "decay_param"),
        (dict(car_model=[[1.0, 2.0, 3.0], [0] * 27, 0.0, 0.0, 0.0, 0.0]), TypeError, "car_model"),
        # Conversion refusals precede every check of the values.
        (dict(decay="nope", mode=3), TypeError, "mode"),
    ],
)
def test_conversion_refusals(net, changes, error, name):
    with pytest.raises(error, match=f"'{name}'"):
        net._accessibility_to_points(**{**BASE, **changes})
    args = dict(BASE)
    del args["decay_param"]
    with pytest.raises(TypeError, match="decay_param"):
        net._accessibility_to_points(**args)


def test_result_sizes_that_cannot_be_held_raise_memory_error(grid, net):
    four = grid.points[:4]
    # 4 x 1 x 2**62 cells wraps to 0 in 64 bits.
    with pytest.raises(MemoryError, match="4 origins x 1 budgets x 4611686018427387904 fields"):
        net._accessibility_to_points(four, [], [], 2**62, [60.0], "step", None, "walk", 60.0, 5.0)
    with pytest.raises(MemoryError):
        net._accessibility_to_points(four, [], [], 2**64 - 1, [60.0], "step", None, "walk", 60.0, 5.0)
    # Every refusal with its own text comes first.
    with pytest.raises(ValueError, match="^unknown street mode"):
        net._accessibility_to_points(four, [], [], 2**62, [60.0], "step", None, "run", 60.0, 5.0)
    # Without origins there is nothing to hold.
    got = net._accessibility_to_points([], [], [], 2**20, [60.0], "step", None, "walk", 60.0, 5.0)
    assert got["values"].shape == (0, 2**20)


@pytest.mark.skipif(SANITIZED,
                    reason="AddressSanitizer aborts on a failed allocation instead of raising")
def test_failed_result_allocation_raises_memory_error(grid, net):
    # Representable, but more than the machine holds.
    with pytest.raises(MemoryError) as raised:
        net._accessibility_to_points(grid.points[:4], [], [], 2**55, [60.0, 90.0], "step", None, "walk", 60.0, 5.0)
    assert str(raised.value) == f"opportunity sums of 4 origins x 2 budgets x {2**55} fields cannot be held"
    # The object is usable afterwards.
    assert net._accessibility_to_points(grid.points[:1], [], [], 1, [60.0], "step", None, "walk", 60.0, 5.0)[
        "values"].shape == (1, 1)


def test_progress_from_forty_origins_and_no_worker_record():
    few, many = grid_run_records(
        """
        args = ([1.0] * 9, 1, [60.0], "step", None, "walk", 60.0, 5.0)
        net._accessibility_to_points([g.points[0]] * 39, g.points, *args)
        few = list(records)
        net._accessibility_to_points([g.points[0]] * 40, g.points, *args)
        print(repr((few, {(r[0], r[1], r[5][0]) for r in records})))
        """,
        10,
    )
    assert few == [] and many == {("pelmor.matrix", 20, "street matrix")}


def test_a_running_call_shares_the_object():
    grid = Grid(6)
    net = _pelmor.StreetNetwork(**grid.arguments())
    destinations = grid.points * 20
    refusals = borrow_refusals_while(net, lambda: net._accessibility_to_points(
        grid.points * 200, destinations, [1.0] * len(destinations), 1, [600.0], "step", None, "walk", 3600.0, 5.0))
    assert refusals == []
