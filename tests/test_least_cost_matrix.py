"""TransportNetwork.least_cost_matrix: the lowest-emissions or lowest-fare
journey of a departure window per pair, against a fold of the fastest
journeys of every candidate departure and transfer limit, against the
exhaustive Pareto oracle for the multi-criteria candidates, door to door
under a whole-day McULTRA set, and its refusals in order."""
import math
import random

import numpy as np
import pytest

from gtfs_fixtures import load_network
from mc_fixtures import WEDNESDAY, grid_network
from street_fixtures import DATE, Grid, stations_feed, vertex_link, walking_arguments
from test_mc_coordinates import SLOW, networks, rides_and_grams
from test_mctbtr import random_feed
from test_tbtr import transitive_closure
from test_ultra_journeys import random_day

NAN = float("nan")


def clock(seconds):
    return f"{seconds // 3600:02d}:{seconds % 3600 // 60:02d}:{seconds % 60:02d}"


def seconds_of(text):
    h, m, s = (int(x) for x in text.split(":"))
    return h * 3600 + m * 60 + s


def boarding_instants(files, stop):
    """Every departure of a trip from `stop` where it does not end."""
    rows = [line.split(",") for line in files["stop_times.txt"].splitlines()[1:] if line]
    last = {}
    for trip, _, _, _, seq, *_ in rows:
        last[trip] = max(last.get(trip, 0), int(seq))
    return {seconds_of(dep) for trip, _, dep, s, seq, *_ in rows if s == stop and int(seq) < last[trip]}


def candidate_departures(files, stop, departure, window):
    """The window's boarding instants at the origin and its last second,
    latest first."""
    inside = {t for t in boarding_instants(files, stop) if departure <= t < departure + window}
    return sorted(inside | {departure + window - 1}, reverse=True)


def rows_of(table):
    keys = ("from", "to", "travel_time_s", "rides", "transit_distance", "walk_distance", "emissions", "fare")
    return [tuple(table[k][i].item() for k in keys) for i in range(len(table["from"]))]


def comparable(row):
    return tuple("nan" if isinstance(v, float) and math.isnan(v) else v for v in row)


def same_rows(a, b):
    return [comparable(r) for r in a] == [comparable(r) for r in b]


def reference(net, files, origins, targets, departure, window, factors, max_transfers, objective="emissions",
              budget=None, fares=None):
    """The fold of the fastest journeys: latest departure first, a journey is
    a candidate when it arrives strictly earlier than every journey with no
    more rides found from the same or a later departure; the lowest objective
    within the budget wins, ties to the strictly shorter travel time."""
    out = []
    for i, origin in enumerate(origins):
        found, winner = {}, {}
        for d in candidate_departures(files, origin, departure, window):
            for k in range(max_transfers + 1):
                table = net.travel_cost_matrix([origin], WEDNESDAY, clock(d), factors, k, to_stops=targets,
                                               fares=fares)
                for row in rows_of(table):
                    _, to, travel, rides = row[:4]
                    arrivals = found.setdefault(to, {})
                    if any(a <= d + travel for r, a in arrivals.items() if r <= rides):
                        continue
                    arrivals[rides] = d + travel
                    if budget is not None and travel > budget:
                        continue
                    value = row[6] if objective == "emissions" else row[7]
                    if math.isnan(value):
                        continue
                    best = winner.get(to)
                    if best is None or value < best[0] or (value == best[0] and travel < best[1]):
                        winner[to] = (value, travel, (i,) + row[1:])
        ids = [s[0] for s in net.stops]
        column = {s: n for n, s in enumerate(targets)}
        out += sorted((w[2] for w in winner.values()), key=lambda r: column[ids[r[1]]])
    return out


def random_fares(rng, route_count):
    return {"route_type": [0] * route_count,
            "route_fare": [rng.choice([1.0, 2.0, 2.5, 4.0]) for _ in range(route_count)],
            "unlimited_transfers": [False], "allow_same_route": [False],
            "pair_fare": [rng.choice([0.5, 1.0, 3.0])], "max_discounted_transfers": 1,
            "transfer_allowance": 1800.0, "fare_cap": rng.choice([4.0, 100.0])}


def random_network(tmp_path, seed):
    rng = random.Random(seed)
    files, stops, footpaths, distances, factors = random_feed(rng)
    net = load_network(tmp_path, files, footpaths)
    net.set_trip_distances(distances)
    routes = len(files["routes.txt"].splitlines()) - 1
    return rng, net, files, stops, factors, random_fares(rng, routes)


def signed(rng, factors):
    """The factors with about half of them taking grams away."""
    return [(t, -f if rng.random() < 0.5 else f) for t, f in factors]


@pytest.mark.parametrize("seed, negative", [(seed, False) for seed in range(24)] + [(seed, True) for seed in range(8)])
def test_time_candidates_fold_the_fastest_journeys_of_the_window(tmp_path, seed, negative):
    rng, net, files, stops, factors, fares = random_network(tmp_path, seed)
    if negative:
        factors = signed(rng, factors)
    departure, window = 8 * 3600 + rng.randint(-600, 1800), rng.choice([60, 900, 2400])
    budget = rng.choice([None, 600, 1500])
    max_transfers = rng.choice([0, 1, 3])
    for objective in ("emissions", "fare"):
        want = reference(net, files, stops, stops, departure, window, factors, max_transfers, objective, budget,
                         fares)
        for router in ("raptor", "tbtr"):
            for workers in (None, 1):
                got = net.least_cost_matrix(stops, WEDNESDAY, clock(departure), window, factors, objective, fares,
                                            budget, max_transfers, to_stops=stops, router=router, workers=workers)
                assert same_rows(rows_of(got), want), (objective, router, workers)


@pytest.mark.parametrize("seed, negative", [(seed, False) for seed in range(16)] + [(seed, True) for seed in range(8)])
def test_pareto_candidates_find_the_oracles_least_grams_on_both_engines(tmp_path, seed, negative):
    """Whole-metre rides at factors in multiples of 1000 weigh whole grams:
    at a fine bucket both engines hold the exact frontier, and each winner
    weighs the least grams the oracle finds within the budget over the
    window's departures, also where rides take grams away."""
    rng, net, files, stops, _, _ = random_network(tmp_path, seed)
    trips = [line.split(",")[2] for line in files["trips.txt"].splitlines()[1:]]
    factors = [(t, rng.choice([0.0, 1000.0, 2000.0, 5000.0])) for t in trips]
    if negative:
        factors = signed(rng, factors)
    departure, window = 8 * 3600 + rng.randint(-600, 1800), rng.choice([60, 900, 2400])
    budget = rng.choice([None, 600, 1500])
    tables = {router: rows_of(net.least_cost_matrix(stops, WEDNESDAY, clock(departure), window, factors,
                                                   budget=budget, to_stops=stops, candidates="pareto", bucket=0.001,
                                                   router=router))
              for router in ("raptor", "tbtr")}
    assert same_rows(tables["raptor"], tables["tbtr"])
    ids = [s[0] for s in net.stops]
    got = {(i, ids[to]): grams for i, to, *_, grams, _ in tables["raptor"]}
    for i, origin in enumerate(stops):
        for destination in stops:
            if destination == origin:
                continue
            least = math.inf
            for d in candidate_departures(files, origin, departure, window):
                for arrival, grams, _ in net.pareto_oracle(origin, destination, WEDNESDAY, clock(d), factors):
                    if budget is None or arrival - d <= budget:
                        least = min(least, grams)
            if least == math.inf:
                assert (i, destination) not in got
            else:
                assert got[(i, destination)] == pytest.approx(least, abs=1e-6), (origin, destination)


# ---- refusals in order ----------------------------------------------------------

ROUTER = "^router must be 'auto', 'raptor', or 'tbtr', not \"TBTR\"$"
EXCLUSIONS = "^route/trip/stop exclusions require router='raptor'$"

# Each step's bad value, its refusal, and the value that mends it; a call
# with every step from one on answers with that step's refusal.
LADDER = [
    ("router", "TBTR", ValueError, ROUTER, "auto"),
    ("geometries", True, ValueError,
     "^no leg geometries installed; build the network with leg geometries enabled$", False),
    ("window", 0, ValueError, "^window must be a positive number of seconds$", 900),
    ("fares", {"route_type": [0]}, ValueError, "^fare tables are missing", None),
    ("candidates", "best", ValueError, "^candidates must be 'time' or 'pareto'$", "time"),
    ("objective", "Fare", ValueError, "^objective must be 'emissions' or 'fare', not \"Fare\"$", "emissions"),
    ("from_stops", ["S0", "NOPE"], KeyError, "NOPE", ["S0"]),
    ("to_stops", ["NOPE"], KeyError, "NOPE", None),
    ("departure", "8:00", ValueError, "^invalid time '8:00': expected HH:MM:SS$", "08:00:00"),
    ("date", "2024-13-01", ValueError, None, WEDNESDAY),
    ("exclude_stops", ["NOPE"], KeyError, "NOPE", []),
]


@pytest.fixture(scope="module")
def small(tmp_path_factory):
    _, net, files, stops, factors, fares = random_network(tmp_path_factory.mktemp("small"), 3)
    return net, files, stops, factors, fares


def call(net, factors, **change):
    q = dict(from_stops=["S0"], date=WEDNESDAY, departure="08:00:00", window=900, factors=factors)
    q.update(change)
    return net.least_cost_matrix(**q)


def test_refusals_come_in_order(small):
    net, _, _, factors, _ = small
    for step, (_, _, error, message, _) in enumerate(LADDER):
        change = {name: bad for name, bad, *_ in LADDER[step:]}
        change.update({name: good for name, _, _, _, good in LADDER[:step]})
        with pytest.raises(error, match=message):
            call(net, factors, **change)
    assert call(net, factors, **{name: good for name, _, _, _, good in LADDER})["from"].tolist() == [0] * len(
        call(net, factors)["from"])


def zone_fares(net):
    return {"stop_zone": [0] * len(net.stops), "products": [(2.0, 1, 3600.0, 1)]}


@pytest.mark.parametrize("change, message", [
    (dict(candidates="pareto", objective="fare"), "^pareto candidates support the 'emissions' objective only$"),
    (dict(candidates="pareto", objective="Emissions"), "^pareto candidates support the 'emissions' objective only$"),
    (dict(candidates="pareto", bucket=0.0), "^bucket must be a positive number of grams$"),
    (dict(candidates="pareto", bucket=-1.0), "^bucket must be a positive number of grams$"),
    (dict(candidates="pareto", bucket=math.inf), "^bucket must be a positive number of grams$"),
    (dict(candidates="pareto", bucket=NAN), "^bucket must be a positive number of grams$"),
    (dict(objective="fare"), "^the 'fare' objective requires fare tables$"),
    (dict(router="tbtr", exclude_trips=["R0T0"]), EXCLUSIONS),
    (dict(router="tbtr", exclude_trips=["R0T0"], candidates="pareto"), EXCLUSIONS),
    (dict(router="tbtr", objective="fare", fares="zone"),
     "^router='tbtr' cannot price zone fare structures exactly; use router='auto'$"),
    (dict(router="tbtr", objective="fare", fares="zone", exclude_trips=["R0T0"]), EXCLUSIONS),
    (dict(objective="fare", fares="zone", exclude_trips=["R0T0"]),
     "^route/trip/stop exclusions are not supported with zone fare structures under optimize='fare'$"),
])
def test_candidate_objective_and_engine_refusals(small, change, message):
    net, _, _, factors, _ = small
    if change.get("fares") == "zone":
        change["fares"] = zone_fares(net)
    with pytest.raises(ValueError, match=message):
        call(net, factors, **change)


def test_what_goes_unchecked(small):
    net, _, _, factors, fares = small
    base = call(net, factors)
    assert same_rows(rows_of(call(net, factors, bucket=0.0)), rows_of(base))  # time candidates ignore the bucket
    # the walking options belong to the door-to-door search alone
    assert same_rows(rows_of(call(net, factors, walking_speed_kmph=0.0, candidates="pareto")),
                     rows_of(call(net, factors, candidates="pareto")))
    # zone tables price the emissions objective's rows
    priced = call(net, factors, fares=zone_fares(net))
    assert same_rows([r[:7] for r in rows_of(priced)], [r[:7] for r in rows_of(base)])
    assert all(not math.isnan(f) for f in priced["fare"].tolist()[1:]) and math.isnan(base["fare"][0])
    assert call(net, factors, window=4294967295 - 8 * 3600 + 5)["from"].size > 0  # past the clock: accepted


def test_a_network_without_trip_distances_refuses_after_the_router(tmp_path):
    rng = random.Random(3)
    files, stops, footpaths, _, factors = random_feed(rng)
    bare = load_network(tmp_path, files, footpaths)
    with pytest.raises(ValueError, match=ROUTER):
        call(bare, factors, router="TBTR")
    with pytest.raises(ValueError, match="^no trip distances installed; build the network with trip distances "
                                         "enabled$"):
        call(bare, factors)


# ---- destinations ----------------------------------------------------------------

def test_destinations_repeat_default_to_every_stop_and_may_be_none(small):
    net, _, stops, factors, _ = small
    ids = [s[0] for s in net.stops]
    every = rows_of(call(net, factors, from_stops=stops, window=2400))
    assert [r[1] for r in every if r[0] == 0] == sorted(r[1] for r in every if r[0] == 0)  # stop-index order
    shuffled = list(reversed(stops)) + [stops[1]]
    got = rows_of(call(net, factors, from_stops=stops, to_stops=shuffled, window=2400))
    for i in range(len(stops)):
        mine = {r[1]: r for r in every if r[0] == i}
        want = [mine[ids.index(s)] for s in shuffled if ids.index(s) in mine]
        assert same_rows([r for r in got if r[0] == i], want)
    assert call(net, factors, from_stops=[])["from"].size == 0


# ---- door to door under a whole-day McULTRA set ------------------------------------

@pytest.mark.parametrize("seed", range(3))
def test_door_to_door_rows_name_their_stops_and_weigh_the_least(tmp_path, seed):
    """With a whole-day McULTRA set for the factors and a walking network,
    "pareto" answers from the stops' coordinates: each cell weighs the least
    grams of the door-to-door journeys of the window, the direct walk among
    them; "to" names the destination's stop even when the destinations are
    shuffled and repeat; S5, without a coordinate, answers on the stops."""
    mcultra, _, ids, _, factors = networks(tmp_path, seed)
    walk = dict(walking_speed_kmph=SLOW, max_walking_time=600.0, bucket=1.0)
    origins = ids + ["S5"]
    every = rows_of(mcultra.least_cost_matrix(origins, DATE, "07:59:00", 900, factors, candidates="pareto", **walk))
    index = {s[0]: n for n, s in enumerate(mcultra.stops)}
    walking_rows = 0
    for i, s in enumerate(ids):
        for t in ids:
            if s == t:
                continue
            journeys = mcultra.mc_route_between_stops(s, t, DATE, "07:59:00", factors, window=900, geometries=False,
                                                      **walk)
            mine = [r for r in every if r[0] == i and r[1] == index[t]]
            if not journeys:
                assert not mine, (s, t)
                continue
            assert len(mine) == 1 and mine[0][6] == pytest.approx(min(g for *_, g in rides_and_grams(journeys,
                                                                                                     factors))), (s, t)
            walking_rows += mine[0][3] == 0
    assert walking_rows > 0
    shuffled = origins[::-1] + [ids[0]]
    got = rows_of(mcultra.least_cost_matrix(origins, DATE, "07:59:00", 900, factors, to_stops=shuffled,
                                            candidates="pareto", **walk))
    for i in range(len(origins)):
        mine = {r[1]: r for r in every if r[0] == i}
        want = [mine[index[t]] for t in shuffled if index[t] in mine]
        assert sorted(comparable(r) for r in got if r[0] == i) == sorted(map(comparable, want)), i
    # S5 has no coordinate: its rows are those of the stop search without shortcuts.
    plain = grid_network(tmp_path / "plain", *random_day(seed), connector=0.0)
    alone = rows_of(plain.least_cost_matrix(["S5"], DATE, "07:59:00", 900, factors, candidates="pareto", bucket=1.0))
    assert same_rows([r[1:] for r in every if r[0] == len(ids)], [r[1:] for r in alone])
    # Invalid walking options are refused only where they are read.
    with pytest.raises(ValueError, match="^walking_speed_kmph must be a positive, finite number$"):
        mcultra.least_cost_matrix(origins, DATE, "07:59:00", 900, factors, candidates="pareto", walking_speed_kmph=0)
    assert plain.least_cost_matrix(["S5"], DATE, "07:59:00", 900, factors, candidates="pareto",
                                   walking_speed_kmph=0)["from"].size == len(alone)


# ---- between points --------------------------------------------------------------

def grid_day(directory, seed, footpaths):
    """A 5 x 5 walking grid with six stops on random vertices (their links
    at the vertices), two routes of random trips around 08:00 with trip
    distances and random factors, and, with `footpaths`, closed footpaths
    between some stops."""
    rng = np.random.default_rng(seed)
    grid = Grid(5)
    vertices = rng.choice(25, size=6, replace=False).tolist()
    stops = {f"S{k + 1}": v for k, v in enumerate(vertices)}
    trips, distances = [], []
    for route in range(2):
        calls = rng.choice(6, size=int(rng.integers(3, 6)), replace=False).tolist()
        for t in range(int(rng.integers(1, 4))):
            at = 8 * 3600 + int(rng.integers(-300, 600))
            times = []
            for _ in calls:
                times.append(at)
                at += int(rng.integers(30, 200))
            trips.append((f"R{route}", f"T{route}{t}", [(f"S{k + 1}", clock(s)) for k, s in zip(calls, times)]))
            distances.append((f"T{route}{t}", [500.0 * n for n in range(len(calls))], "shape_dist"))
    paths = None
    if footpaths:
        pairs = rng.choice(6, size=(3, 2))
        paths = transitive_closure([(f"S{p + 1}", f"S{q + 1}", int(rng.integers(10, 120)), 50.0)
                                    for p, q in pairs if p != q])
    net = load_network(directory, stations_feed(grid, stops, trips), footpaths=paths)
    arguments = grid.arguments()
    net.set_street_network(**walking_arguments([vertex_link(s, v, grid) for s, v in stops.items()], **{
        k: arguments[k] for k in ("vertex_count", "edges", "coordinate_offsets", "longitudes", "latitudes")}))
    net.set_trip_distances(distances)
    factors = [(t, float(rng.choice([0.0, 10.0, 40.0]))) for _, t, _ in trips]
    fares = random_fares(random.Random(seed), 2)
    return rng, net, grid, stops, factors, fares


@pytest.mark.parametrize("seed", range(10))
def test_points_on_the_stops_answer_as_the_stops(tmp_path, seed):
    """Points on the stops' link points, walking too short to reach another
    stop, no footpaths: each cell is the stop matrix's cell (a walking row of
    0 s answering a point's own stop as the stop's own 0-ride row does)."""
    rng, net, grid, stops, factors, fares = grid_day(tmp_path, seed, footpaths=False)
    ids, points = list(stops), [grid.points[v] for v in stops.values()]
    index = {s[0]: n for n, s in enumerate(net.stops)}
    departure, window = 8 * 3600 + int(rng.integers(-600, 300)), int(rng.choice([60, 600, 1800]))
    for objective in ("emissions", "fare"):
        for budget in (None, 400):
            q = dict(objective=objective, fares=fares, budget=budget)
            stop_rows = rows_of(net.least_cost_matrix(ids, WEDNESDAY, clock(departure), window, factors,
                                                      to_stops=ids, **q))
            position = {index[s]: n for n, s in enumerate(ids)}
            want = [(r[0], position[r[1]]) + r[2:] for r in stop_rows]
            for router in ("raptor", "tbtr"):
                got = net.least_cost_matrix_from_points(points, points, WEDNESDAY, clock(departure), window, factors,
                                                        router=router, max_walking_time=1.0, **q)
                assert got["unsnapped_from"].size == got["unsnapped_to"].size == 0
                assert same_rows(sorted(rows_of(got)), sorted(want)), (objective, budget, router)


@pytest.mark.parametrize("seed", range(12))
def test_direct_walks_take_the_cells_the_objective_rule_gives_them(tmp_path, seed):
    """Every cell a walk within the budget reaches weighs nothing (the walk,
    or a free ride at least as fast); a walking row is the direct walk; a
    cell without a walk within the budget keeps its transit winner, as the
    same query with walks too long for the budget shows; RAPTOR = TBTR."""
    rng, net, grid, _, factors, fares = grid_day(tmp_path, seed, footpaths=bool(seed % 2))
    chosen = [grid.points[int(k)] for k in rng.choice(25, size=7, replace=False)]
    departure = 8 * 3600 + int(rng.integers(-600, 300))
    walk = dict(max_walking_time=float(rng.choice([60.0, 150.0, 400.0])))
    walks = net._walk_matrix(chosen, chosen, max_walking_time=walk["max_walking_time"])
    for objective, budget in (("emissions", None), ("fare", None), ("emissions", 200), ("fare", 120)):
        column = 6 if objective == "emissions" else 7
        tables = [rows_of(net.least_cost_matrix_from_points(chosen, chosen, WEDNESDAY, clock(departure), 1200,
                                                            factors, objective, fares, budget, router=router,
                                                            **walk)) for router in ("raptor", "tbtr")]
        assert same_rows(tables[0], tables[1]), (objective, budget)
        rows = {(r[0], r[1]): r for r in tables[0]}
        for i in range(len(chosen)):
            assert [r[1] for r in tables[0] if r[0] == i] == sorted(r[1] for r in tables[0] if r[0] == i)
            for j in range(len(chosen)):
                w = walks[i][j]
                usable = w is not None and (budget is None or w[0] <= budget)
                row = rows.get((i, j))
                if usable:
                    assert row is not None and row[column] == 0.0 and row[2] <= w[0], (i, j, objective)
                if row is not None and row[3] == 0:
                    assert usable and (row[2], row[5]) == (w[0], pytest.approx(w[1])), (i, j)
                    assert row[7] == 0.0  # fares given: a walk costs 0.0
                if row is not None and budget is not None:
                    assert row[2] <= budget


# ---- the fare objective over zone tables ----------------------------------------

def validity_network(tmp_path):
    """O -> X by A (08:00 -> 08:05); X -> D by the fast B (08:15 -> 08:20) or
    the slow C (08:09 -> 08:50)."""
    from mc_fixtures import change_stop_feed
    rides = [("R1", "A", [("O", "08:00:00"), ("X", "08:05:00")]),
             ("R2", "B", [("X", "08:15:00"), ("D", "08:20:00")]),
             ("R3", "C", [("X", "08:09:00"), ("D", "08:50:00")])]
    net = load_network(tmp_path, change_stop_feed(rides))
    net.set_trip_distances([(t, [1000.0 * k for k in range(len(c))], "shape_dist") for _, t, c in rides])
    return net


# A 2.0 ticket for two rides boarded within 600 s of each other.
TEN_MINUTES = {"stop_zone": [0, 0, 0], "products": [(2.0, 1, 600.0, 1)]}


@pytest.mark.parametrize("fare_workers", [None, 1, 3])
def test_zone_fares_refine_the_fare_objective_to_the_cheapest_journey(tmp_path, fare_workers):
    net = validity_network(tmp_path)
    factors = [("A", 10.0), ("B", 20.0), ("C", 30.0)]
    q = dict(from_stops=["O"], date=WEDNESDAY, departure="08:00:00", window=60, factors=factors, objective="fare",
             fares=TEN_MINUTES, to_stops=["D", "X"], fare_workers=fare_workers)
    # The fastest journey boards B 900 s after A and needs two tickets; the
    # slower one through C rides on one.
    got = net.least_cost_matrix(**q)
    assert got["to"].tolist() == [0, 2]  # stop indices: D 0, O 1, X 2
    assert got["fare"].tolist() == [2.0, 2.0]
    assert got["travel_time_s"].tolist() == [3000, 300]
    assert got["rides"].tolist() == [2, 1]
    assert got["emissions"].tolist() == [10.0 + 30.0, 10.0]
    # Within a 2000 s budget the slow journey is out: RAPTOR's winner stays.
    within = net.least_cost_matrix(**dict(q, budget=2000))
    assert within["fare"].tolist() == [4.0, 2.0] and within["travel_time_s"].tolist() == [1200, 300]
    # The emissions objective is not refined.
    assert net.least_cost_matrix(**dict(q, objective="emissions"))["fare"].tolist() == [4.0, 2.0]


@pytest.mark.parametrize("products", [[(2.0, 1, 3600.0, 0)], [(2.0, 1, 3600.0, 0), (1.0, 2, 3600.0, 0)]],
                         ids=["one ticket", "a cheaper ticket elsewhere"])
def test_zone_fares_prefer_a_free_walk_to_a_ride_at_the_smallest_price(tmp_path, products):
    """O and D share a zone: the 6-minute ride costs the smallest price, the
    240 s footpath nothing, whether or not a cheaper ticket exists elsewhere."""
    from mc_fixtures import change_stop_feed
    rides = [("R1", "A", [("O", "08:00:00"), ("D", "08:06:00")])]
    net = load_network(tmp_path, change_stop_feed(rides), footpaths=[("O", "D", 240, 300.0)])
    net.set_trip_distances([("A", [0.0, 1000.0], "shape_dist")])
    got = net.least_cost_matrix(["O"], WEDNESDAY, "08:00:00", 60, [("A", 10.0)], objective="fare",
                                fares={"stop_zone": [0, 0, 0], "products": products}, to_stops=["D"])
    assert got["fare"].tolist() == [0.0]
    assert got["travel_time_s"].tolist() == [240]
    assert got["rides"].tolist() == [0]
    assert got["walk_distance"].tolist() == [300.0]


@pytest.mark.parametrize("seed", range(6))
def test_zone_refined_points_on_the_stops_answer_as_the_stops(tmp_path, seed):
    """The refinement between points on the stops' link points (walks too
    short to reach another stop) gives the stop matrix's refined cells."""
    rng, net, grid, stops, factors, _ = grid_day(tmp_path, seed, footpaths=False)
    pick = random.Random(seed)
    zones = {"stop_zone": [pick.choice([0, 1, 2]) for _ in net.stops],
             "products": [(float(pick.randint(2, 8)) / 2, pick.randint(1, 7), float(pick.randint(1, 20) * 60),
                           pick.randint(0, 2)) for _ in range(pick.randint(1, 3))]}
    ids, points = list(stops), [grid.points[v] for v in stops.values()]
    index = {s[0]: n for n, s in enumerate(net.stops)}
    departure, window = 8 * 3600 + int(rng.integers(-600, 300)), int(rng.choice([60, 600, 1800]))
    for budget in (None, 400):
        q = dict(objective="fare", fares=zones, budget=budget)
        stop_rows = rows_of(net.least_cost_matrix(ids, WEDNESDAY, clock(departure), window, factors, to_stops=ids,
                                                  **q))
        position = {index[s]: n for n, s in enumerate(ids)}
        want = [(r[0], position[r[1]]) + r[2:] for r in stop_rows]
        got = net.least_cost_matrix_from_points(points, points, WEDNESDAY, clock(departure), window, factors,
                                                max_walking_time=1.0, **q)
        assert same_rows(sorted(rows_of(got)), sorted(want)), budget
