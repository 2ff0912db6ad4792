"""TransportNetwork._arrive_by_least_cost_matrix: the lowest-emissions or
lowest-fare journey arriving by the marks of a window per stop pair, against
a brute force over the fastest journeys of every boarding instant and
transfer limit, the largest window the clock allows, its edge cases and its
refusals in order."""
import math
import pathlib
import random

import numpy as np
import pytest

from gtfs_fixtures import load_network
from mc_fixtures import WEDNESDAY
from test_least_cost_matrix import (boarding_instants, clock, grid_day, random_fares, rows_of, same_rows, signed,
                                    zone_fares)
from test_mctbtr import random_feed
from test_module import run_isolated

NAN = float("nan")
T0 = 8 * 3600
LARGEST = 4294967295 - T0
ROOT = pathlib.Path(__file__).resolve().parents[1]


def random_network(tmp_path, seed):
    rng = random.Random(seed)
    files, stops, footpaths, distances, factors = random_feed(rng)
    net = load_network(tmp_path, files, footpaths)
    net.set_trip_distances(distances)
    routes = len(files["routes.txt"].splitlines()) - 1
    # Candidates board at the origin itself: origins without footpaths leave
    # the forward search no journey that walks first.
    walkers = {a for a, *_ in footpaths}
    origins = [s for s in stops if s not in walkers] or stops[:0]
    return rng, net, files, stops, origins, factors, random_fares(rng, routes)


def reference(net, files, origins, targets, arrival, window, factors, max_transfers, objective="emissions",
              budget=None, fares=None):
    """Per origin, the fastest journey with each ride count from every
    boarding instant up to the final mark; per mark and ride count the latest
    departure arriving by it (then the earliest arrival), kept unless another
    leaves no earlier with no more rides; over the union of the marks the
    lowest objective within the budget wins, ties to the strictly shorter
    travel time, then to the later departure.  An origin that is its own
    destination starts with its zero row."""
    marks = [arrival + 60 * k for k in range(-(-window // 60))]
    final = marks[-1]
    ids = [s[0] for s in net.stops]
    out = []
    for i, origin in enumerate(origins):
        journeys = {}
        for g in sorted(t for t in boarding_instants(files, origin) if arrival - 7200 <= t <= final):
            for k in range(max_transfers + 1):
                table = net.travel_cost_matrix([origin], WEDNESDAY, clock(g), factors, k, to_stops=targets,
                                               fares=fares)
                for row in rows_of(table):
                    if row[3]:
                        journeys.setdefault(row[1], {})[(g, row[3])] = (g + row[2], row)
        for d in targets:
            found = journeys.get(ids.index(d), {})
            candidates = set()
            for m in marks:
                best = {}
                for (g, r), (a, _) in found.items():
                    if a <= m and (r not in best or (g, -a) > (best[r][0], -best[r][1])):
                        best[r] = (g, a)
                kept = []
                for r, (g, a) in sorted(best.items(), key=lambda e: (-e[1][0], e[0])):
                    if not any(kr <= r and kg >= g for kg, kr, _ in kept):
                        kept.append((g, r, a))
                candidates.update(kept)
            winner = None
            if d == origin:
                winner = (0.0, 0, (i, ids.index(d), 0, 0, 0.0, 0.0, 0.0, 0.0 if fares else NAN))
            for g, r, a in sorted(candidates, key=lambda c: (-c[0], c[1], c[2])):
                row = found[(g, r)][1]
                travel = a - g
                value = row[6] if objective == "emissions" else row[7]
                if (budget is not None and travel > budget) or math.isnan(value):
                    continue
                if winner is None or value < winner[0] or (value == winner[0] and travel < winner[1]):
                    winner = (value, travel, (i,) + row[1:])
            if winner:
                out.append(winner[2])
    return out


def call(net, factors, **change):
    q = dict(from_stops=["S0"], date=WEDNESDAY, arrival="08:30:00", window=1800, factors=factors)
    q.update(change)
    return net._arrive_by_least_cost_matrix(**q)


@pytest.mark.parametrize("seed, negative", [(seed, False) for seed in range(30)] + [(seed, True) for seed in range(10)])
def test_rows_are_the_brute_forces(tmp_path, seed, negative):
    rng, net, files, stops, origins, factors, fares = random_network(tmp_path, seed)
    if not origins:
        pytest.skip("every stop walks")
    if negative:  # a ride that takes grams away may take an origin's own cell from its zero row
        factors = signed(rng, factors)
    arrival = T0 + rng.randint(0, 90) * 60 + rng.randint(0, 59)
    window = rng.choice([1, 60, 90, 900, 2400])
    budget = rng.choice([None, 600, 1500])
    max_transfers = rng.choice([0, 1, 3])
    targets = stops + [stops[0]]  # a repeated destination is answered twice
    for objective in ("emissions", "fare"):
        want = reference(net, files, origins, targets, arrival, window, factors, max_transfers, objective, budget,
                         fares)
        got = call(net, factors, from_stops=origins, to_stops=targets, arrival=clock(arrival), window=window,
                   objective=objective, fares=fares, budget=budget, max_transfers=max_transfers)
        assert same_rows(rows_of(got), want), (objective, window, budget)
        if objective == "emissions":
            one = call(net, factors, from_stops=origins, to_stops=targets, arrival=clock(arrival), window=window,
                       fares=fares, budget=budget, max_transfers=max_transfers, workers=1)
            eight = call(net, factors, from_stops=origins, to_stops=targets, arrival=clock(arrival), window=window,
                         fares=fares, budget=budget, max_transfers=max_transfers, workers=8)
            assert same_rows(rows_of(one), rows_of(eight)) and same_rows(rows_of(one), want)


@pytest.mark.parametrize("seed", range(6))
def test_the_largest_window_answers_as_one_ending_after_the_last_arrival(tmp_path, seed):
    _, net, _, stops, _, factors, _ = random_network(tmp_path, seed)
    # Every trip of the feeds ends well before 08:00 + 30 h.
    largest = call(net, factors, from_stops=stops, arrival="08:00:00", window=LARGEST)
    day = call(net, factors, from_stops=stops, arrival="08:00:00", window=30 * 3600)
    assert same_rows(rows_of(largest), rows_of(day))
    assert len(largest["from"]) > len(stops)  # more than the zero rows
    with pytest.raises(ValueError, match="^the arrival window overflows the router clock; narrow it$"):
        call(net, factors, arrival="08:00:00", window=LARGEST + 1)


@pytest.fixture(scope="module")
def small(tmp_path_factory):
    _, net, files, stops, _, factors, fares = random_network(tmp_path_factory.mktemp("small"), 3)
    return net, files, stops, factors, fares


OVERFLOW = "^the arrival window overflows the router clock; narrow it$"

# (bad arguments, error, message, good arguments), in the order they are checked.
LADDER = [
    (dict(geometries=True), ValueError,
     "^no leg geometries installed; build the network with leg geometries enabled$", dict(geometries=False)),
    (dict(window=0), ValueError, "^window must be a positive number of seconds$", dict(window=1800)),
    (dict(fares={"route_type": [0]}), ValueError, "^fare tables are missing", dict(fares=None)),
    (dict(objective="Fare"), ValueError, "^objective must be 'emissions' or 'fare', not \"Fare\"$",
     dict(objective="emissions")),
    (dict(from_stops=["S0", "NOPE"]), KeyError, "NOPE", dict(from_stops=["S0"])),
    (dict(to_stops=["NOPE"]), KeyError, "NOPE", dict(to_stops=None)),
    (dict(arrival="8:00"), ValueError, "^invalid time '8:00': expected HH:MM:SS$", dict(arrival="08:30:00")),
    (dict(window=LARGEST + 1, arrival="08:00:00"), ValueError, OVERFLOW, dict(window=1800)),
    (dict(date="2024-13-01"), ValueError, None, dict(date=WEDNESDAY)),
    (dict(exclude_stops=["NOPE"]), KeyError, "NOPE", dict(exclude_stops=[])),
]


def test_refusals_come_in_order(small):
    net, _, _, factors, _ = small
    for step, (_, error, message, _) in enumerate(LADDER):
        change = {}
        for bad, *_ in reversed(LADDER[step:]):
            change.update(bad)
        for *_, good in LADDER[:step]:
            for key, value in good.items():
                if key not in LADDER[step][0]:
                    change[key] = value
        if change.get("fares") == "zone":
            change["fares"] = zone_fares(net)
        if "factors" not in change:
            change["factors"] = factors
        with pytest.raises(error, match=message):
            net._arrive_by_least_cost_matrix(
                **{**dict(from_stops=["S0"], date=WEDNESDAY, arrival="08:30:00", window=1800), **change})
    with pytest.raises(ValueError, match="^the 'fare' objective requires fare tables$"):
        call(net, factors, objective="fare")
    # Zone tables price the fare objective's candidates as they price any row.
    zoned = call(net, factors, objective="fare", fares=zone_fares(net))
    assert zoned["from"].size > 0 and not np.isnan(zoned["fare"]).any()


def test_a_network_without_trip_distances_refuses_first(tmp_path):
    files, _, footpaths, _, factors = random_feed(random.Random(3))
    bare = load_network(tmp_path, files, footpaths)
    with pytest.raises(ValueError, match="^no trip distances installed; build the network with trip distances "
                                         "enabled$"):
        call(bare, factors, window=0)


def test_edge_cases(small):
    net, _, stops, factors, fares = small
    ids = [s[0] for s in net.stops]
    own = ids.index("S0")
    base = call(net, factors, from_stops=["S0", "S0"], to_stops=stops)
    rows = rows_of(base)
    assert {r[0] for r in rows} == {0, 1}
    assert same_rows([r[1:] for r in rows if r[0] == 0], [r[1:] for r in rows if r[0] == 1])
    zero = [r for r in rows if r[0] == 0 and r[1] == own]
    assert same_rows(zero, [(0, own, 0, 0, 0.0, 0.0, 0.0, NAN)])
    # With fares the zero row costs 0.0, and rows carry priced fares under "emissions".
    priced = rows_of(call(net, factors, to_stops=stops, fares=fares))
    assert [r for r in priced if r[1] == own] == [(0, own, 0, 0, 0.0, 0.0, 0.0, 0.0)]
    assert same_rows([r[:7] for r in priced], [r[:7] for r in rows if r[0] == 0])
    # A budget of 0 leaves the zero row alone; an excluded destination has no row.
    assert same_rows(rows_of(call(net, factors, to_stops=stops, budget=0)), zero)
    excluded = rows_of(call(net, factors, to_stops=stops, exclude_stops=["S0"]))
    assert all(r[1] != own for r in excluded)
    # Windows of 1 and 60 seconds have the one mark 08:30; 90 seconds ends at the mark 08:31.
    assert same_rows(rows_of(call(net, factors, window=1)), rows_of(call(net, factors, window=60)))
    assert same_rows(rows_of(call(net, factors, window=90)), rows_of(call(net, factors, window=120)))
    # No destinations: empty columns.
    assert call(net, factors, to_stops=[])["from"].size == 0
    assert call(net, factors, from_stops=[])["from"].size == 0
    assert set(call(net, factors, to_stops=None)["to"].tolist()) <= set(range(len(ids)))


# ---- between points ----------------------------------------------------------------

@pytest.mark.parametrize("seed", range(8))
def test_points_on_the_stops_answer_as_the_stops(tmp_path, seed):
    """Points on the stops' link points, walking too short to reach another
    stop, no footpaths: each cell is the stop matrix's cell (the walking row
    of a point's own stop answering as the stop's zero row)."""
    rng, net, grid, stops, factors, fares = grid_day(tmp_path, seed, footpaths=False)
    ids, points = list(stops), [grid.points[v] for v in stops.values()]
    index = {s[0]: n for n, s in enumerate(net.stops)}
    position = {index[s]: n for n, s in enumerate(ids)}
    arrival, window = 8 * 3600 + int(rng.integers(-300, 900)), int(rng.choice([60, 600, 1800]))
    for objective in ("emissions", "fare"):
        for budget in (None, 400):
            q = dict(objective=objective, fares=fares, budget=budget)
            stop_rows = rows_of(net._arrive_by_least_cost_matrix(ids, WEDNESDAY, clock(arrival), window, factors,
                                                                 to_stops=ids, **q))
            want = [(r[0], position[r[1]]) + r[2:] for r in stop_rows]
            got = net._arrive_by_least_cost_matrix_from_points(points, points, WEDNESDAY, clock(arrival), window,
                                                               factors, max_walking_time=1.0, **q)
            assert got["unsnapped_from"].size == got["unsnapped_to"].size == 0
            assert same_rows(rows_of(got), want), (objective, budget)


@pytest.mark.parametrize("seed", range(10))
def test_point_cells_follow_the_walk_rules(tmp_path, seed):
    """A walk lasting at most the final mark and the budget leaves its cell
    weighing nothing (the walk, or a free ride at least as fast); a walking
    row is the direct walk; every ride row fits the budget; rows ascend by
    destination."""
    rng, net, grid, _, factors, fares = grid_day(tmp_path, seed, footpaths=bool(seed % 2))
    chosen = [grid.points[int(k)] for k in rng.choice(25, size=7, replace=False)]
    arrival = 8 * 3600 + int(rng.integers(0, 900))
    window = int(rng.choice([60, 900]))
    final = arrival + 60 * ((window + 59) // 60 - 1)
    walk = dict(max_walking_time=float(rng.choice([60.0, 150.0, 400.0])))
    walks = net._walk_matrix(chosen, chosen, max_walking_time=walk["max_walking_time"])
    rides = 0
    for objective, budget in (("emissions", None), ("fare", None), ("emissions", 200), ("fare", 120)):
        column = 6 if objective == "emissions" else 7
        rows = rows_of(net._arrive_by_least_cost_matrix_from_points(chosen, chosen, WEDNESDAY, clock(arrival), window,
                                                                    factors, objective, fares, budget, **walk))
        cells = {(r[0], r[1]): r for r in rows}
        assert len(cells) == len(rows)
        for i in range(len(chosen)):
            assert [r[1] for r in rows if r[0] == i] == sorted(r[1] for r in rows if r[0] == i)
            for j in range(len(chosen)):
                w, row = walks[i][j], cells.get((i, j))
                usable = w is not None and w[0] <= final and (budget is None or w[0] <= budget)
                if usable:
                    assert row is not None and row[column] == 0.0 and row[2] <= w[0], (i, j, objective)
                if row is not None and row[3] == 0:
                    assert usable and (row[2], row[5]) == (w[0], pytest.approx(w[1])) and row[7] == 0.0, (i, j)
                if row is not None and row[3] > 0:
                    rides += 1
                    assert budget is None or row[2] <= budget


def test_point_refusals_come_in_order(tmp_path):
    rng, net, grid, _, factors, _ = grid_day(tmp_path, 1, footpaths=False)
    points = [grid.points[0], grid.points[5]]
    ladder = [
        (dict(exclude_stops=["NOPE"]), KeyError, "NOPE", dict(exclude_stops=[])),
        (dict(geometries=True), ValueError, "^no leg geometries installed", dict(geometries=False)),
        (dict(window=0), ValueError, "^window must be a positive number of seconds$", dict(window=600)),
        (dict(fares={"route_type": [0]}), ValueError, "^fare tables are missing", dict(fares=None)),
        (dict(objective="time"), ValueError, "^objective must be 'emissions' or 'fare', not \"time\"$",
         dict(objective="emissions")),
        (dict(walking_speed_kmph=0.0), ValueError, "^walking_speed_kmph must be a positive, finite number$",
         dict(walking_speed_kmph=3.6)),
        (dict(origins=[(NAN, 0.0)]), ValueError, "^point 0 has non-finite coordinates$", dict(origins=points)),
        (dict(arrival="8:00"), ValueError, "^invalid time '8:00': expected HH:MM:SS$", dict(arrival="08:00:00")),
        (dict(window=LARGEST + 1), ValueError, OVERFLOW, dict(window=600)),
        (dict(date="2024-13-01"), ValueError, None, dict(date=WEDNESDAY)),
    ]
    base = dict(origins=points, destinations=points, date=WEDNESDAY, arrival="08:00:00", window=600,
                factors=factors)
    for step, (_, error, message, _) in enumerate(ladder):
        change = dict(base)
        for bad, *_ in reversed(ladder[step:]):
            change.update(bad)
        for *_, good in ladder[:step]:
            for key, value in good.items():
                if key not in ladder[step][0]:
                    change[key] = value
        with pytest.raises(error, match=message):
            net._arrive_by_least_cost_matrix_from_points(**change)
    bare = load_network(tmp_path / "bare", random_feed(random.Random(3))[0])
    with pytest.raises(ValueError, match="^no street network installed"):
        bare._arrive_by_least_cost_matrix_from_points(points, points, WEDNESDAY, "08:00:00", 0, [])
    empty = net._arrive_by_least_cost_matrix_from_points([], points, WEDNESDAY, "08:00:00", 600, factors)
    assert empty["from"].size == 0 and empty["unsnapped_to"].size == 0


def test_a_window_of_2_to_the_31_between_points_holds_nothing_per_mark(tmp_path):
    """Walks compete at each of the window's 35.8 million marks without
    being kept per mark: the window answers from a few MiB, as a window
    ending after the last arrival does, and points on the stops answer as
    the stops over the same window."""
    out = run_isolated(f"""
        import pathlib, resource, sys
        sys.path.insert(0, {str(ROOT / "tests")!r})
        from mc_fixtures import WEDNESDAY
        from test_least_cost_matrix import grid_day, rows_of
        _, net, grid, stops, factors, _ = grid_day(pathlib.Path({str(tmp_path)!r}), 3, footpaths=True)
        ids = list(stops)
        on_stops = [grid.points[v] for v in stops.values()]
        spread = on_stops + [grid.points[k] for k in (0, 12, 24)]

        def points(where, window, walking):
            return rows_of(net._arrive_by_least_cost_matrix_from_points(where, where, WEDNESDAY, "08:00:00",
                                                                        window, factors,
                                                                        max_walking_time=walking))

        day = [points(on_stops, 30 * 3600, 1.0), points(spread, 30 * 3600, 150.0)]
        stop_rows = rows_of(net._arrive_by_least_cost_matrix(ids, WEDNESDAY, "08:00:00", 2 ** 31, factors,
                                                             to_stops=ids))
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        wide = [points(on_stops, 2 ** 31, 1.0), points(spread, 2 ** 31, 150.0)]
        after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        index = {{s[0]: n for n, s in enumerate(net.stops)}}
        position = {{index[s]: n for n, s in enumerate(ids)}}
        stop_rows = [(r[0], position[r[1]]) + r[2:] for r in stop_rows]
        print(repr((day, wide, stop_rows, after - before)))
    """)
    day, wide, stop_rows, grown_kib = eval(out, {"nan": float("nan")})
    assert same_rows(wide[0], day[0]) and same_rows(wide[1], day[1])
    assert same_rows(wide[0], stop_rows)
    # walks between different points and rides both answer
    assert any(r[3] == 0 and r[0] != r[1] for r in wide[1]) and any(r[3] > 0 for r in wide[1])
    assert grown_kib <= 64 * 1024
