"""Per-trip emission factors as callers give them: a negative factor takes
grams away and every method answers with it, against the exhaustive oracle
and worked answers, except the McULTRA precompute, which refuses it before
any work with the trip and the value in the message; zeros of either sign
and non-finite factors (a trip without a factor) are answered, and zero-gram
rides on random timetables come out exactly as the exhaustive oracle finds
them and as over the walking closure where McULTRA shortcuts stand in."""
import math
import random
import re

import pytest

from gtfs_fixtures import load_network
from mc_fixtures import GRID_STOPS, WEDNESDAY, change_stop_feed, grid_network, hm
from street_fixtures import DATE, GRID
from test_mc_coordinates import SLOW, UNBOUNDED, WHOLE_DAY, random_day
from test_mctbtr import random_feed

P1, P4 = GRID.points[GRID_STOPS["S1"]], GRID.points[GRID_STOPS["S4"]]
# FAST 08:00 -> 08:02, CLEAN 08:01 -> 08:05, ZERO 08:04 -> 08:06, 2 km each:
# 200 g, 20 g and -20 g.
NEGATIVE = [("FAST", 100.0), ("CLEAN", 10.0), ("ZERO", -10.0)]
REFUSED = "factors must not be negative: trip 'ZERO' has -10.0 grams per passenger-kilometre"


@pytest.fixture
def net(tmp_path):
    return grid_network(tmp_path)


MC_CALLS = {
    "mc_frontier_table": lambda n, f: n.mc_frontier_table(["S1"], ["S4"], DATE, "07:59:00", f, 600),
    "mc_frontier_matrix": lambda n, f: n.mc_frontier_matrix(["S1"], ["S4"], DATE, "07:59:00", f, 600),
    "mc_frontier_table_from_points":
        lambda n, f: n.mc_frontier_table_from_points([P1], [P4], DATE, "07:59:00", f, 600),
    "mc_frontier_matrix_from_points":
        lambda n, f: n.mc_frontier_matrix_from_points([P1], [P4], DATE, "07:59:00", f, 600),
    "mc_route_between_stops": lambda n, f: n.mc_route_between_stops("S1", "S4", DATE, "07:59:00", f),
    "mc_route_between_coordinates":
        lambda n, f: n.mc_route_between_coordinates(P1, P4, DATE, "07:59:00", f),
    "pareto_oracle": lambda n, f: n.pareto_oracle("S1", "S4", DATE, "07:59:00", f),
    "compute_mctbtr_transfers": lambda n, f: n.compute_mctbtr_transfers(DATE, f),
    "compute_mcultra_shortcuts": lambda n, f: n.compute_mcultra_shortcuts(3.6, 1800.0, f, 0, 4294967294),
    "mcultra_active_for": lambda n, f: n.mcultra_active_for(f),
}
COST_CALLS = {
    "travel_cost_matrix": lambda n, f: n.travel_cost_matrix(["S1"], DATE, "07:59:00", f),
    "travel_cost_matrix_from_points":
        lambda n, f: n.travel_cost_matrix_from_points([P1], [P4], DATE, "07:59:00", f),
    "least_cost_matrix": lambda n, f: n.least_cost_matrix(["S1"], DATE, "07:59:00", 600, f),
    "least_cost_matrix_from_points":
        lambda n, f: n.least_cost_matrix_from_points([P1], [P4], DATE, "07:59:00", 600, f),
    "_arrive_by_least_cost_matrix": lambda n, f: n._arrive_by_least_cost_matrix(["S1"], DATE, "08:10:00", 600, f),
    "_arrive_by_least_cost_matrix_from_points":
        lambda n, f: n._arrive_by_least_cost_matrix_from_points([P1], [P4], DATE, "08:10:00", 600, f),
    "_cost_matrix_with_access":
        lambda n, f: n._cost_matrix_with_access([[("S1", 0, 0.0, 0.0, 0.0, math.nan, 0.0, 0.0, False)]],
                                                [[("S4", 0, 0.0, 0.0, 0.0, math.nan, 0.0, 0.0, False)]],
                                                [P1], [P4], DATE, "07:59:00", f, 600.0, 7),
}
CALLS = {**MC_CALLS, **COST_CALLS}
ANSWERING = [m for m in CALLS if m != "compute_mcultra_shortcuts"]

REFUSALS = [
    # (label, factors, message)
    ("a negative factor", NEGATIVE, REFUSED),
    ("the first negative row, a later row for the trip does not excuse it",
     [("ZERO", -0.5), ("FAST", -2.0), ("ZERO", 0.0)],
     "factors must not be negative: trip 'ZERO' has -0.5 grams per passenger-kilometre"),
    ("a trip the network does not have",
     [("FAST", 100.0), ("nope", -1e-300)],
     "factors must not be negative: trip 'nope' has -1e-300 grams per passenger-kilometre"),
]


@pytest.mark.parametrize("label, factors, message", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_the_mcultra_precompute_refuses_negative_factors(net, label, factors, message):
    """Its walking queues order grams by their bit patterns, which orders
    only grams that never fall below zero."""
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        MC_CALLS["compute_mcultra_shortcuts"](net, factors)
    assert net.mcultra_shortcut_count is None


@pytest.mark.parametrize("method", ANSWERING)
@pytest.mark.parametrize("label, factors", [r[:2] for r in REFUSALS], ids=[r[0] for r in REFUSALS])
def test_every_other_method_answers_negative_factors(net, method, label, factors):
    CALLS[method](net, factors)
    assert net.mcultra_active_for(factors) is False


def test_negative_grams_win_where_the_least_grams_win(net):
    """ZERO's -20 g beat every other ride and every walk: on the frontier,
    in the least-cost matrices forward and arrive-by on both candidate kinds
    and engines, and as the fastest journey of its departure."""
    exact = [(hm(8, 2), 200.0, 1), (hm(8, 5), 20.0, 1), (hm(8, 6), -20.0, 1)]
    assert net.pareto_oracle("S1", "S4", DATE, "07:59:00", NEGATIVE) == exact
    for router in ("raptor", "tbtr"):
        table = net.mc_frontier_table(["S1"], ["S4"], DATE, "07:59:00", NEGATIVE, 1, bucket=1e-7, router=router)
        assert list(zip(table["arrival_s"].tolist(), table["emissions"].tolist(),
                        table["rides"].tolist())) == exact, router
        journeys = net.mc_route_between_stops("S1", "S4", DATE, "07:59:00", NEGATIVE, bucket=1e-7, router=router)
        assert [(j["arrival_s"], j["rides"]) for j in journeys] == [(a, r) for a, _, r in exact], router
    for candidates in ("time", "pareto"):
        for router in ("raptor", "tbtr"):
            costs = net.least_cost_matrix(["S1"], DATE, "07:59:00", 600, NEGATIVE, to_stops=["S4"],
                                          candidates=candidates, bucket=1e-7, router=router)
            assert (costs["emissions"].tolist(), costs["travel_time_s"].tolist()) == ([-20.0], [120]), (
                candidates, router)
    # A walk of 0 g never takes a cell of negative grams, however slow its ride ...
    for budget in (None, 3600):
        costs = net.least_cost_matrix_from_points([P1], [P4], DATE, "07:59:00", 600, NEGATIVE, budget=budget,
                                                  max_walking_time=3600.0)
        assert (costs["rides"].tolist(), costs["emissions"].tolist()) == ([1], [-20.0])
    # ... while a ride of positive grams gives its cell to the walk (ZERO,
    # without a factor, is never a candidate).
    costs = net.least_cost_matrix_from_points([P1], [P4], DATE, "07:59:00", 600, NEGATIVE[:2],
                                              max_walking_time=3600.0)
    assert (costs["rides"].tolist(), costs["emissions"].tolist()) == ([0], [0.0])
    back = net._arrive_by_least_cost_matrix_from_points([P1], [P4], DATE, "08:10:00", 600, NEGATIVE,
                                                        max_walking_time=60.0)
    assert (back["rides"].tolist(), back["emissions"].tolist()) == ([1], [-20.0])
    stops = net._arrive_by_least_cost_matrix(["S1"], DATE, "08:10:00", 600, NEGATIVE, to_stops=["S4"])
    assert stops["emissions"].tolist() == [-20.0]
    fastest = net.travel_cost_matrix(["S1"], DATE, "08:03:00", NEGATIVE, to_stops=["S4"])
    assert fastest["emissions"].tolist() == [-20.0]
    street = COST_CALLS["_cost_matrix_with_access"](net, NEGATIVE)
    assert street["emissions"].tolist() == [200.0]  # FAST, the fastest from 07:59
    street = net._cost_matrix_with_access([[("S1", 0, 1000.0, 0.0, 0.0, -5.0, 0.0, 0.0, False)]],
                                          [[("S4", 0, 0.0, 0.0, 0.0, math.nan, 0.0, 0.0, False)]],
                                          [P1], [P4], DATE, "08:03:00", NEGATIVE, 600.0, 7)
    assert street["emissions"].tolist() == [-25.0]  # ZERO's -20 g and the access vehicle's -5 g


def loop_network(tmp_path):
    """FAST reaches D at 08:20 with 0 g in one ride; BACK leaves D for X at
    08:21 (0 g) and NEG returns to D at 08:40 taking 100 g away.  At X the
    label of 08:25 and 0 g looks beaten by FAST's arrival, yet it ends below
    it."""
    net = load_network(tmp_path, change_stop_feed([
        ("R1", "FAST", [("O", "08:00:00"), ("D", "08:20:00")]),
        ("R2", "BACK", [("D", "08:21:00"), ("X", "08:25:00")]),
        ("R3", "NEG", [("X", "08:30:00"), ("D", "08:40:00")]),
    ]))
    net.set_trip_distances([(t, [0.0, 10000.0], "shape_dist") for t in ("FAST", "BACK", "NEG")])
    return net, [("FAST", 0.0), ("BACK", 0.0), ("NEG", -10.0)]


def test_a_label_the_destination_beats_may_still_end_below_it(tmp_path):
    net, factors = loop_network(tmp_path)
    exact = [(hm(8, 20), 0.0, 1), (hm(8, 40), -100.0, 3)]
    assert net.pareto_oracle("O", "D", WEDNESDAY, "07:59:00", factors) == exact
    for router in ("raptor", "tbtr"):
        for bucket in (1e-7, 25.0):
            journeys = net.mc_route_between_stops("O", "D", WEDNESDAY, "07:59:00", factors, bucket=bucket,
                                                  router=router)
            assert [(j["arrival_s"], j["rides"]) for j in journeys] == [(a, r) for a, _, r in exact], (router, bucket)
    net.compute_mctbtr_transfers(WEDNESDAY, factors)
    journeys = net.mc_route_between_stops("O", "D", WEDNESDAY, "07:59:00", factors, bucket=1e-7)
    assert [(j["arrival_s"], j["rides"]) for j in journeys] == [(a, r) for a, _, r in exact]


def mixed_signs(rng, factors):
    return [(t, rng.choice([-f, -f, f, 0.0, -0.0, -1000.0, math.nan])) for t, f in factors]


@pytest.mark.parametrize("seed", range(1, 41, 4))
def test_mixed_sign_rides_meet_the_oracle_exactly(tmp_path, seed):
    """Random timetables whose factors take grams away about half the time:
    at a sub-microgram bucket each one-departure frontier, table and
    journeys, on both engines, is the oracle's set."""
    rng = random.Random(seed)
    files, stops, footpaths, distances, factors = random_feed(rng)
    factors = mixed_signs(rng, factors)
    net = load_network(tmp_path, files, footpaths)
    net.set_trip_distances(distances)
    for departure in ("07:59:00", "08:20:00"):
        exact = {(o, d): net.pareto_oracle(o, d, WEDNESDAY, departure, factors)
                 for o in stops for d in stops if o != d}
        for router in ("raptor", "tbtr"):
            table = net.mc_frontier_table(stops, stops, WEDNESDAY, departure, factors, 1, bucket=1e-7, router=router)
            cells = {}
            for i, j, a, g, r in zip(table["from_index"].tolist(), table["to_index"].tolist(),
                                     table["arrival_s"].tolist(), table["emissions"].tolist(),
                                     table["rides"].tolist()):
                cells.setdefault((stops[i], stops[j]), []).append((a, g, r))
            for (o, d), want in exact.items():
                got = sorted(cells.get((o, d), []))
                where = (seed, departure, router, o, d)
                assert [(a, r) for a, _, r in got] == [(a, r) for a, _, r in want], where
                assert all(math.isclose(g, e, abs_tol=1e-6) for (_, g, _), (_, e, _) in zip(got, want)), where
                journeys = net.mc_route_between_stops(o, d, WEDNESDAY, departure, factors, bucket=1e-7,
                                                      router=router, geometries=False)
                assert sorted(j["arrival_s"] for j in journeys) == [a for a, _, _ in want], where


@pytest.mark.parametrize("method", list(CALLS))
def test_zeros_of_both_signs_and_non_finite_factors_are_answered(net, method):
    # FAST and ZERO have no factor (never ridden by the emissions searches), CLEAN emits nothing.
    CALLS[method](net, [("FAST", -math.inf), ("CLEAN", -0.0), ("ZERO", math.nan)])


def test_a_negative_zero_factor_rides_at_zero_grams(net):
    factors = [("FAST", math.inf), ("CLEAN", -0.0), ("ZERO", math.nan)]
    assert net.pareto_oracle("S1", "S4", DATE, "07:59:00", factors) == [(8 * 3600 + 5 * 60, 0.0, 1)]
    table = net.mc_frontier_table(["S1"], ["S4"], DATE, "07:59:00", factors, 1, bucket=1e-7)
    assert table["arrival_s"].tolist() == [8 * 3600 + 5 * 60] and table["emissions"].tolist() == [0.0]
    costs = net.travel_cost_matrix(["S1"], DATE, "08:00:30", factors, to_stops=["S4"])
    assert costs["emissions"].tolist() == [0.0]


@pytest.mark.parametrize("seed", range(0, 40, 4))
def test_zero_gram_rides_meet_the_oracle_exactly(tmp_path, seed):
    """Random timetables whose factors are mostly zeros of either sign: at a
    sub-microgram bucket each one-departure frontier is the oracle's set."""
    rng = random.Random(seed)
    files, stops, footpaths, distances, factors = random_feed(rng)
    factors = [(t, rng.choice([0.0, -0.0, -0.0, 0.5, f, math.nan])) for t, f in factors]
    net = load_network(tmp_path, files, footpaths)
    net.set_trip_distances(distances)
    for departure in ("07:59:00", "08:20:00"):
        table = net.mc_frontier_table(stops, stops, WEDNESDAY, departure, factors, 1, bucket=1e-7, router="raptor")
        cells = {}
        for i, j, a, g, r in zip(table["from_index"].tolist(), table["to_index"].tolist(),
                                 table["arrival_s"].tolist(), table["emissions"].tolist(), table["rides"].tolist()):
            cells.setdefault((i, j), []).append((a, g, r))
        for i, origin in enumerate(stops):
            for j, destination in enumerate(stops):
                if i == j:
                    continue
                exact = net.pareto_oracle(origin, destination, WEDNESDAY, departure, factors)
                got = sorted(cells.get((i, j), []))
                where = (seed, departure, origin, destination)
                assert [(a, r) for a, _, r in got] == [(a, r) for a, _, r in exact], where
                assert all(math.isclose(g, e, abs_tol=1e-6) for (_, g, _), (_, e, _) in zip(got, exact)), where


@pytest.mark.parametrize("seed", range(0, 24, 3))
def test_zero_gram_rides_over_mcultra_shortcuts_answer_as_over_the_walking_closure(tmp_path, seed):
    """McULTRA orders grams by their bit patterns: zeros of either sign must
    still keep every walk a journey needs."""
    stops, trips = random_day(seed)
    rng = random.Random(seed)
    factors = [(t, rng.choice([0.0, -0.0, -0.0, 10.0, 50.0])) for t, _ in trips]
    mcultra = grid_network(tmp_path / "mcultra", stops, trips, connector=0.0)
    mcultra.compute_mcultra_shortcuts(SLOW, 1800.0, factors, *WHOLE_DAY)
    assert mcultra.mcultra_active_for(factors)
    closed = grid_network(tmp_path / "closed", stops, trips, connector=0.0)
    ids, points = list(stops), [GRID.points[v] for v in stops.values()]
    walks = closed._walk_matrix(points, points, SLOW, UNBOUNDED)
    closed.set_transfers([(a, b, w[0], w[1]) for i, a in enumerate(ids) for j, b in enumerate(ids)
                          if i != j and (w := walks[i][j]) is not None])
    walk = dict(walking_speed_kmph=SLOW, max_walking_time=UNBOUNDED, bucket=1.0)
    grid = points + [GRID.points[v] for v in (1, 6, 11)]
    for departure in ("07:59:00", "08:06:30"):
        a = mcultra.mc_frontier_table_from_points(grid, grid, DATE, departure, factors, 900, **walk)
        b = closed.mc_frontier_table_from_points(grid, grid, DATE, departure, factors, 900, **walk)
        assert {k: v.tolist() for k, v in a.items()} == {k: v.tolist() for k, v in b.items()}, departure
