"""Per-trip emission factors as callers give them: every method that takes
`factors` refuses a negative factor before any work, with the trip and the
value in the message; zeros of either sign and non-finite factors (a trip
without a factor) are answered, and zero-gram rides on random timetables
come out exactly as the exhaustive oracle finds them and as over the
walking closure where McULTRA shortcuts stand in."""
import math
import random
import re

import pytest

from gtfs_fixtures import load_network
from mc_fixtures import GRID_STOPS, WEDNESDAY, grid_network
from street_fixtures import DATE, GRID
from test_mc_coordinates import SLOW, UNBOUNDED, WHOLE_DAY, random_day
from test_mctbtr import random_feed

P1, P4 = GRID.points[GRID_STOPS["S1"]], GRID.points[GRID_STOPS["S4"]]
# FAST 08:00 -> 08:02, CLEAN 08:01 -> 08:05, ZERO 08:04 -> 08:06, 2 km each.
NEGATIVE = [("FAST", 100.0), ("CLEAN", -10.0), ("ZERO", 0.0)]
REFUSED = "factors must not be negative: trip 'CLEAN' has -10.0 grams per passenger-kilometre"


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
}
CALLS = {**MC_CALLS, **COST_CALLS}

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


@pytest.mark.parametrize("method", list(MC_CALLS))
@pytest.mark.parametrize("label, factors, message", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_multi_criteria_methods_refuse_negative_factors(net, method, label, factors, message):
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        MC_CALLS[method](net, factors)
    # Nothing was stored on the way.
    assert net.has_mctbtr_transfers is False and net.mcultra_shortcut_count is None


@pytest.mark.parametrize("method", list(COST_CALLS))
@pytest.mark.parametrize("label, factors, message", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_cost_methods_refuse_negative_factors(net, method, label, factors, message):
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        COST_CALLS[method](net, factors)


ORDER = [
    # (label, call, exception, message): where the factor check stands among the others
    ("the bucket comes first",
     lambda n: n.mc_frontier_table(["S1"], ["S4"], DATE, "07:59:00", NEGATIVE, 600, bucket=0.0), ValueError,
     "bucket must be a positive number of grams"),
    ("the factors come before the departure",
     lambda n: n.mc_frontier_table(["S1"], ["S4"], DATE, "bad", NEGATIVE, 600), ValueError, REFUSED),
    ("the slack comes first",
     lambda n: n.mc_route_between_stops("S1", "S4", DATE, "07:59:00", NEGATIVE, slack=-1.0), ValueError,
     "slack must be a non-negative number of seconds"),
    ("an excluded origin is no excuse",
     lambda n: n.mc_route_between_stops("S1", "S4", DATE, "07:59:00", NEGATIVE, exclude_stops=["S1"]), ValueError,
     REFUSED),
    ("the walking speed comes first",
     lambda n: n.mc_route_between_coordinates(P1, P4, DATE, "07:59:00", NEGATIVE, walking_speed_kmph=0.0),
     ValueError, "walking_speed_kmph must be a positive, finite number"),
    ("the stops come before the factors",
     lambda n: n.pareto_oracle("S1", "nope", DATE, "07:59:00", NEGATIVE), KeyError, "unknown stop_id 'nope'"),
    ("the date comes before the factors of a precompute",
     lambda n: n.compute_mctbtr_transfers("2024-13-01", NEGATIVE), ValueError, "invalid date '2024-13-01'"),
    ("the factors come before the date of a query",
     lambda n: n.pareto_oracle("S1", "S4", "2024-13-01", "07:59:00", NEGATIVE), ValueError, REFUSED),
    ("cost rows: the stops come before the factors",
     lambda n: n.travel_cost_matrix(["nope"], DATE, "07:59:00", NEGATIVE), KeyError, "unknown stop_id 'nope'"),
    ("cost rows: the factors come before the departure",
     lambda n: n.travel_cost_matrix(["S1"], DATE, "bad", NEGATIVE), ValueError, REFUSED),
    ("point cost rows: the factors come before the departure",
     lambda n: n.travel_cost_matrix_from_points([P1], [P4], DATE, "bad", NEGATIVE), ValueError, REFUSED),
]


@pytest.mark.parametrize("label, call, exception, message", ORDER, ids=[o[0] for o in ORDER])
def test_where_the_factor_check_stands(net, label, call, exception, message):
    with pytest.raises(exception, match=re.escape(message)):
        call(net)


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
