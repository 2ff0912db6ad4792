"""TransportNetwork._arrive_by_least_cost_matrix: the lowest-emissions or
lowest-fare journey arriving by the marks of a window per stop pair, against
a brute force over the fastest journeys of every boarding instant and
transfer limit, the largest window the clock allows, its edge cases and its
refusals in order."""
import math
import random

import pytest

from gtfs_fixtures import load_network
from mc_fixtures import WEDNESDAY
from test_least_cost_matrix import boarding_instants, clock, random_fares, rows_of, same_rows, zone_fares
from test_mctbtr import random_feed

NAN = float("nan")
T0 = 8 * 3600
LARGEST = 4294967295 - T0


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


@pytest.mark.parametrize("seed", range(30))
def test_rows_are_the_brute_forces(tmp_path, seed):
    rng, net, files, stops, origins, factors, fares = random_network(tmp_path, seed)
    if not origins:
        pytest.skip("every stop walks")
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
    (dict(factors=[("R0T0", -1.0)]), ValueError, "^factors must not be negative", dict()),
    (dict(arrival="8:00"), ValueError, "^invalid time '8:00': expected HH:MM:SS$", dict(arrival="08:30:00")),
    (dict(window=LARGEST + 1, arrival="08:00:00"), ValueError, OVERFLOW, dict(window=1800)),
    (dict(date="2024-13-01"), ValueError, None, dict(date=WEDNESDAY)),
    (dict(exclude_stops=["NOPE"]), KeyError, "NOPE", dict(exclude_stops=[])),
    (dict(objective="fare", fares="zone"), ValueError,
     "^zone fare structures are not built yet for the least-cost matrices$", dict()),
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
