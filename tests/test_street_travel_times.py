"""StreetNetwork travel times and reach: travel_time, travel_time_matrix,
_reached_vertices and _street_edge_layer on small grids, against a textbook
Dijkstra over the walking arcs."""
import math
import random
import threading

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _pelmor
from street_fixtures import UNREACHABLE, Grid, borrow_refusals_while, grid_run_records, reference_seconds

ONE_WAY = (0, 3, 7, 10, 14, 19)  # walkable only from the lower to the higher vertex
FAR = (-23.6, -46.7)  # kilometres from every street


@pytest.fixture(scope="module")
def grid():
    return Grid(4, one_way=ONE_WAY)


@pytest.fixture(scope="module")
def net(grid):
    return _pelmor.StreetNetwork(**grid.arguments())


def test_signatures():
    assert _pelmor.StreetNetwork.travel_time.__text_signature__ == (
        "($self, origin, destination, mode, max_seconds, max_snap_distance, car_model=None)"
    )
    assert _pelmor.StreetNetwork.travel_time_matrix.__text_signature__ == (
        "($self, origins, destinations, mode, max_seconds, max_snap_distance, car_model=None, workers=None)"
    )
    assert _pelmor.StreetNetwork._reached_vertices.__text_signature__ == (
        "($self, origin, mode, budget, axis, max_snap_distance, car_model=None)"
    )
    assert _pelmor.StreetNetwork._street_edge_layer.__text_signature__ == "($self)"


@pytest.mark.parametrize("max_seconds", [3600.0, 150.0, 44.0])
def test_times_equal_the_reference_walk(grid, net, max_seconds):
    points = grid.points
    m = net.travel_time_matrix(points, points, "walk", max_seconds, 5.0)
    assert m["matrix"].dtype == np.uint32 and m["matrix"].shape == (16, 16)
    assert m["unsnapped_from"].size == 0 and m["unsnapped_to"].size == 0
    for i, a in enumerate(points):
        for j, b in enumerate(points):
            expected = 0 if i == j else reference_seconds(grid, i, j, max_seconds)
            assert net.travel_time(a, b, "walk", max_seconds, 5.0) == expected
            assert m["matrix"][i, j] == (UNREACHABLE if expected is None else expected)


def test_one_way_walks_differ(grid, net):
    a, b = grid.points[0], grid.points[1]
    assert net.travel_time(a, b, "walk", 3600.0, 5.0) < net.travel_time(b, a, "walk", 3600.0, 5.0)


def test_matrix_rows_follow_input_order_and_workers(grid, net):
    points = grid.points[::-1] + grid.points[:3]
    whole = net.travel_time_matrix(grid.points, grid.points, "walk", 3600.0, 5.0)["matrix"]
    order = list(range(15, -1, -1)) + [0, 1, 2]
    for workers in (None, 1, 3):
        m = net.travel_time_matrix(points, points[:5], "walk", 3600.0, 5.0, workers=workers)["matrix"]
        assert np.array_equal(m, whole[np.ix_(order, order[:5])])


def test_unsnapped_points(grid, net):
    points = [grid.points[0], FAR, grid.points[5], FAR]
    m = net.travel_time_matrix(points, points, "walk", 3600.0, 5.0)
    assert m["unsnapped_from"].tolist() == [1, 3] and m["unsnapped_to"].tolist() == [1, 3]
    assert m["unsnapped_from"].dtype == np.uint32
    assert (m["matrix"][[1, 3], :] == UNREACHABLE).all() and (m["matrix"][:, [1, 3]] == UNREACHABLE).all()
    assert m["matrix"][0, 0] == 0 and m["matrix"][0, 2] == net.travel_time(points[0], points[2], "walk", 3600.0, 5.0)
    nan = net.travel_time_matrix(points, points[:2], "walk", 3600.0, math.nan)
    assert nan["unsnapped_from"].tolist() == [0, 1, 2, 3] and nan["unsnapped_to"].tolist() == [0, 1]


@pytest.mark.parametrize("n_from, n_to", [(0, 3), (3, 0), (0, 0)])
def test_empty_lists(grid, net, n_from, n_to):
    m = net.travel_time_matrix(grid.points[:n_from], grid.points[:n_to], "walk", 60.0, 5.0)
    assert m["matrix"].shape == (n_from, n_to) and list(m) == ["matrix", "unsnapped_from", "unsnapped_to"]


@pytest.mark.parametrize("max_seconds", [math.nan, math.inf, -1.0])
def test_unusable_budget(grid, net, max_seconds):
    m = net.travel_time_matrix(grid.points[:3], grid.points[:3], "walk", max_seconds, 5.0)
    assert (m["matrix"] == UNREACHABLE).all()
    assert net.travel_time(grid.points[0], grid.points[0], "walk", max_seconds, 5.0) is None


def test_same_point_rules(grid, net):
    off_street = (grid.points[0][0] + 0.00002, grid.points[0][1] + 0.00001)  # a couple of metres away
    assert net.travel_time(off_street, off_street, "walk", 0.0, 5.0) == 0
    assert net.travel_time(off_street, off_street, "walk", -0.0, 5.0) == 0
    assert net.travel_time_matrix([off_street], [off_street], "walk", 0.0, 5.0)["matrix"].tolist() == [[0]]
    # Identical coordinates that do not snap raise for the origin.
    with pytest.raises(ValueError, match="^the origin "):
        net.travel_time(FAR, FAR, "walk", 60.0, 5.0)


def test_snapping_refusals(grid, net):
    with pytest.raises(ValueError) as raised:
        net.travel_time(FAR, grid.points[0], "walk", 60.0, 1600.0)
    assert str(raised.value) == "the origin (-23.6, -46.7) is farther than 1600 m from any street 'walk' can use"
    with pytest.raises(ValueError) as raised:
        net.travel_time(grid.points[0], FAR, "walk", 60.0, 0.5)
    assert str(raised.value) == "the destination (-23.6, -46.7) is farther than 0.5 m from any street 'walk' can use"
    with pytest.raises(ValueError) as raised:
        net.travel_time(grid.points[0], (-1e300, 1e-300), "walk", 60.0, 0.5)
    assert str(raised.value) == "the destination (-1e300, 1e-300) is farther than 0.5 m from any street 'walk' can use"
    car = _pelmor.StreetNetwork(**Grid(4, car=True).arguments())
    with pytest.raises(ValueError, match="any street 'car' can use$"):
        car.travel_time(FAR, grid.points[0], "car", 60.0, 10.0)
    with pytest.raises(ValueError, match="^the origin .* than NaN m"):
        net.travel_time(grid.points[0], grid.points[1], "walk", 60.0, math.nan)


def test_beyond_budget_is_none(grid, net):
    assert net.travel_time(grid.points[0], grid.points[15], "walk", 10.0, 5.0) is None


def test_coordinate_tuples_are_required(grid, net):
    with pytest.raises(TypeError, match="'origin'"):
        net.travel_time(list(grid.points[0]), grid.points[1], "walk", 60.0, 5.0)
    with pytest.raises(TypeError, match="'origins'"):
        net.travel_time_matrix([(1.0, 2.0, 3.0)], [], "walk", 60.0, 5.0)
    with pytest.raises(OverflowError, match="'workers'"):
        net.travel_time_matrix([], [], "walk", 60.0, 5.0, workers=-1)


def test_reached_vertices(grid, net):
    lats, lons, costs = net._reached_vertices(grid.points[0], "walk", 100.0, "time", 5.0)
    assert lats.dtype == lons.dtype == costs.dtype == np.float64
    millis = grid.walking_millis(0)
    expected = {grid.points[v]: ms / 1000 for v, ms in millis.items() if ms <= 100000}
    assert {(la, lo): c for la, lo, c in zip(lats, lons, costs)} == pytest.approx(expected)
    assert dict(zip(zip(lats, lons), costs)).keys() == expected.keys()
    lats, lons, metres = net._reached_vertices(grid.points[0], "walk", 100.0, "distance", 5.0)
    assert len(metres) == len(expected) and max(metres) <= 100.0


@pytest.mark.parametrize(
    "origin, budget, axis, snap",
    [(FAR, 100.0, "time", 5.0), (None, -1.0, "time", 5.0), (None, math.nan, "distance", 5.0),
     (None, 100.0, "time", math.nan)],
)
def test_reached_vertices_empty(grid, net, origin, budget, axis, snap):
    result = net._reached_vertices(origin or grid.points[0], "walk", budget, axis, snap)
    assert [a.size for a in result] == [0, 0, 0]


def test_reached_vertices_axis_is_checked_before_the_mode(grid, net):
    with pytest.raises(ValueError) as raised:
        net._reached_vertices(grid.points[0], "teleport", 100.0, "Time", 5.0)
    assert str(raised.value) == "axis must be 'time' or 'distance', not \"Time\""


def test_street_edge_layer(grid, net):
    rows = net._street_edge_layer()
    assert len(rows) == len(grid.edges)
    assert sorted(r[2] for r in rows) == pytest.approx(sorted(grid.length(e) for e in range(len(grid.edges))))
    xs, ys, length, highway, permissions = rows[0]
    assert len(xs) == len(ys) >= 2 and highway == 9
    assert sorted(set(r[4] for r in rows)) == [(31, 30), (31, 31)]


def test_progress_from_forty_origins():
    # Both matrices report under one label, and only from 40 origins on.
    out = grid_run_records(
        """
        net.travel_time_matrix([g.points[0]] * 39, g.points, "walk", 60.0, 5.0)
        few = len(records)
        net.cost_matrix([g.points[0]] * 39, g.points, "walk", 60.0, 5.0, True)
        few = len(records)
        net.travel_time_matrix([g.points[0]] * 40, g.points, "walk", 60.0, 5.0)
        matrix = len(records)
        net.cost_matrix([g.points[0]] * 40, g.points, "walk", 60.0, 5.0, False)
        print(repr((few, {r[5][0] for r in records[few:matrix]}, {r[5][0] for r in records[matrix:]})))
        """,
        20,
    )
    assert out == (0, {"street matrix"}, {"street matrix"})


def test_a_running_query_shares_the_object():
    # Queries only read the object: getters on another thread are never refused.
    grid = Grid(6)
    net = _pelmor.StreetNetwork(**grid.arguments())
    refusals = borrow_refusals_while(
        net, lambda: net.travel_time_matrix(grid.points * 200, grid.points * 20, "walk", 3600.0, 5.0, workers=1))
    assert refusals == []


def car_delays(seconds):
    return ([seconds, 2.0 * seconds, 3.0 * seconds], [k % 3 for k in range(27)], 0.5, 0.5, 10.0, 20.0)


# Every mode, and cars under three delay models: nine distinct cache entries.
THREAD_MODES = [("walk", None), ("bicycle", None), ("e_bike", None), ("e_scooter", None), ("wheelchair", None),
                ("car", None), ("car", car_delays(5.0)), ("car", car_delays(30.0)), ("car", car_delays(90.0))]


def thread_calls(grid, seed, count):
    """`count` travel_time and travel_time_matrix calls over mixed modes, as
    (method name, arguments, car model)."""
    rng = random.Random(seed)
    calls = []
    for _ in range(count):
        mode, model = rng.choice(THREAD_MODES)
        budget = rng.choice([45.0, 300.0, 3600.0])
        if rng.random() < 0.5:
            a, b = rng.sample(grid.points, 2)
            calls.append(("travel_time", (a, b, mode, budget, 5.0), model))
        else:
            origins = rng.sample(grid.points, rng.randint(1, 6))
            destinations = rng.sample(grid.points, rng.randint(1, 6))
            calls.append(("travel_time_matrix", (origins, destinations, mode, budget, 5.0), model))
    return calls


def answer(net, call):
    name, args, model = call
    out = getattr(net, name)(*args, car_model=model)
    if name == "travel_time_matrix":
        return (out["matrix"].tolist(), out["unsnapped_from"].tolist(), out["unsnapped_to"].tolist())
    return out


def test_threads_share_one_network():
    # Eight threads query one fresh network at once, racing to compile every
    # mode's profile on first use: no call is refused and every answer is the
    # one a single thread gets on a network of its own.
    grid = Grid(6, one_way=ONE_WAY, car=True)
    shared = _pelmor.StreetNetwork(**grid.arguments())
    alone = _pelmor.StreetNetwork(**grid.arguments())
    plans = [thread_calls(grid, seed, 80) for seed in range(8)]
    expected = [[answer(alone, call) for call in plan] for plan in plans]
    start = threading.Barrier(len(plans))
    got = [None] * len(plans)

    def run(k):
        start.wait()
        answers = []
        for call in plans[k]:
            try:
                answers.append(answer(shared, call))
            except RuntimeError as e:
                answers.append(("refused", str(e)))
        got[k] = answers

    threads = [threading.Thread(target=run, args=(k,)) for k in range(len(plans))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    refused = [a for answers in got for a in answers if isinstance(a, tuple) and a and a[0] == "refused"]
    assert refused == []
    assert got == expected


@settings(max_examples=25, deadline=None)
@given(
    n=st.integers(2, 5),
    one_way_seed=st.randoms(use_true_random=False),
    max_seconds=st.sampled_from([0.0, 30.0, 95.5, 200.0, 3600.0]),
)
def test_random_grids_match_the_reference(n, one_way_seed, max_seconds):
    grid = Grid(n)
    grid.one_way = {e for e in range(len(grid.edges)) if one_way_seed.random() < 0.4}
    net = _pelmor.StreetNetwork(**grid.arguments())
    matrix = net.travel_time_matrix(grid.points, grid.points, "walk", max_seconds, 5.0)["matrix"]
    costs = net.cost_matrix(grid.points, grid.points, "walk", max_seconds, 5.0, False)
    expected = np.full((n * n, n * n), UNREACHABLE, dtype=np.uint32)
    for i in range(n * n):
        for j in range(n * n):
            t = 0 if i == j else reference_seconds(grid, i, j, max_seconds)
            if t is not None:
                expected[i, j] = t
    assert np.array_equal(matrix, expected)
    assert np.array_equal(costs["travel_time_s"], expected[expected != UNREACHABLE])
