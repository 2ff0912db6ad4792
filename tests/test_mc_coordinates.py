"""Multi-criteria journeys between coordinates:
TransportNetwork.mc_route_between_coordinates with its refusals in order and
its walk-only journey, mc_route_between_stops answering door to door under a
whole-day McULTRA set, and both, with the point frontiers, against the same
queries over the full walking closure installed as footpaths."""
import math
import random

import pytest

import _pelmor
from mc_fixtures import GRID_FACTORS, GRID_STOPS, GRID_TRIPS, grid_network
from street_fixtures import DATE, FAR, GRID
from test_ultra_journeys import random_day

S1, S4 = GRID.points[GRID_STOPS["S1"]], GRID.points[GRID_STOPS["S4"]]
WHOLE_DAY = (0, 4294967294)


@pytest.fixture(scope="module")
def net(tmp_path_factory):
    return grid_network(tmp_path_factory.mktemp("grid"))


def route(net, origin=S1, destination=S4, **change):
    q = dict(date=DATE, departure="07:59:00", factors=GRID_FACTORS, window=600, geometries=False)
    q.update(change)
    return net.mc_route_between_coordinates(origin, destination, **q)


def summary(journeys):
    return [(j["departure_s"], j["arrival_s"], j["rides"]) for j in journeys]


def test_signature():
    assert _pelmor.TransportNetwork.mc_route_between_coordinates.__text_signature__ == (
        "($self, origin, destination, date, departure, factors, window=None, max_transfers=7, bucket=25.0, "
        "walking_speed_kmph=3.6, max_walking_time=7200.0, max_snap_distance=1600.0, geometries=True, slack=0.0, "
        "max_options=None, exclude_routes=..., exclude_trips=..., exclude_stops=..., banned_routes=..., "
        "route_penalties=..., max_slower=None, router=\"auto\")")


@pytest.mark.parametrize("change, journeys", [
    # The walk (256 s) first, then FAST and ZERO (160 s door to door); CLEAN
    # (280 s) is not quicker than walking.
    ({}, [(0, 256), (1, 160), (1, 160)]),
    # The walk arrives 56 s after FAST: max_slower 55 leaves it out, CLEAN stays dropped.
    ({"max_slower": 55}, [(1, 160), (1, 160)]),
    ({"max_slower": 56}, [(0, 256), (1, 160), (1, 160)]),
    # Equal coordinates: the 0-second walk alone, whatever max_slower says.
    ({"destination": S1}, [(0, 0)]),
    ({"destination": S1, "max_slower": 0}, [(0, 0)]),
    # Beyond walking reach every ride stays.
    ({"max_walking_time": 100.0}, [(1, 160), (1, 280), (1, 160)]),
    # One block on foot, no stop within 50 s: the walk alone.
    ({"origin": GRID.points[5], "destination": GRID.points[6], "max_walking_time": 50.0}, [(0, 41)]),
    # Without a window one pass at 07:59:00: FAST (waiting 40 s at S1), and the walk.
    ({"window": None}, [(0, 256), (1, 200)]),
    ({"window": 0}, [(0, 256)]),
])
def test_walk_only_journey_and_walk_domination(net, change, journeys):
    got = route(net, **change)
    assert [(j["rides"], j["arrival_s"] - j["departure_s"]) for j in got] == journeys
    for j in got:
        if j["rides"] == 0:
            assert j["departure_s"] == 7 * 3600 + 59 * 60 and [leg["type"] for leg in j["legs"]] == ["walk"]


def test_geometries_and_walk_metres(net):
    walk, ride = route(net, geometries=True)[:2]
    assert walk["legs"][0]["distance_m"] == pytest.approx(255.425, abs=1e-3)
    assert isinstance(walk["legs"][0]["geometry"], bytes)
    access, transit, egress = ride["legs"]
    assert (access["distance_m"], egress["distance_m"]) == (20.0, 20.0)
    assert isinstance(access["geometry"], bytes) and isinstance(egress["geometry"], bytes)
    assert transit["geometry"] is None  # no leg geometries installed


@pytest.mark.parametrize("change, error, message", [
    ({"bucket": math.nan, "router": "x", "slack": -1.0}, ValueError, "^bucket must be a positive number of grams$"),
    ({"router": "TBTR", "slack": -1.0}, ValueError, "^router must be 'auto', 'raptor', or 'tbtr', not \"TBTR\"$"),
    ({"slack": math.inf, "max_options": 0}, ValueError, "^slack must be a non-negative number of seconds$"),
    ({"max_options": 0, "router": "tbtr", "slack": 1.0}, ValueError, "^max_options must be a positive integer$"),
    ({"router": "tbtr", "slack": 0.1, "exclude_stops": ["nope"]}, ValueError,
     r"^route slacks, bans and penalties require router='raptor'$"),
    ({"router": "tbtr", "route_penalties": [("R", 5)]}, ValueError,
     r"^route slacks, bans and penalties require router='raptor'$"),
    ({"exclude_stops": ["nope"], "max_slower": 1, "slack": 1.0}, KeyError, "unknown stop_id 'nope'"),
    ({"router": "tbtr", "exclude_routes": ["R"], "max_slower": 1, "banned_routes": ["R"]}, ValueError,
     r"^route slacks, bans and penalties require router='raptor'$"),
    ({"router": "tbtr", "exclude_routes": ["R"], "max_slower": 1}, ValueError,
     "^route/trip/stop exclusions require router='raptor'$"),
    ({"max_slower": 1, "banned_routes": ["R"], "walking_speed_kmph": 0.0}, ValueError,
     "^max_slower requires strict pareto candidates$"),
    ({"walking_speed_kmph": 0.0, "origin": (math.nan, 0.0)}, ValueError,
     "^walking_speed_kmph must be a positive, finite number$"),
    ({"max_walking_time": math.nan}, ValueError, "^max_walking_time must be a non-negative, finite number$"),
    ({"max_snap_distance": -1.0}, ValueError, "^max_snap_distance must be a non-negative, finite number$"),
    ({"origin": (math.inf, 0.0), "destination": FAR}, ValueError, "^origin lat and lon must be finite$"),
    ({"origin": FAR, "destination": (0.0, math.nan)}, ValueError, r"^origin \(-23\.53, -46\.64\) is farther than "
     r"1600 m from the walking network$"),
    ({"destination": FAR, "departure": "nope"}, ValueError, "^destination .* is farther than 1600 m"),
    ({"departure": "nope", "date": "nope"}, ValueError, "nope"),
    ({"date": "2024-13-01"}, ValueError, "^invalid date '2024-13-01'"),
    ({"max_options": 2**64}, OverflowError, "max_options"),
    ({"banned_routes": "R"}, TypeError, "banned_routes"),
])
def test_refusals_in_order(net, change, error, message):
    with pytest.raises(error, match=message):
        route(net, **change)


def test_refusals_of_a_bare_network(tmp_path):
    from gtfs_fixtures import load_network
    from street_fixtures import grid_feed
    bare = load_network(tmp_path, grid_feed(GRID_STOPS, GRID_TRIPS))
    with pytest.raises(ValueError, match="^no trip distances installed; build the network with trip distances"):
        route(bare, walking_speed_kmph=0.0)
    bare.set_trip_distances([(t, [0.0, 2000.0], "shape_dist") for t, _ in GRID_TRIPS])
    with pytest.raises(ValueError, match="^no street network installed; build the network with an OSM extract$"):
        route(bare, walking_speed_kmph=0.0)


# ---- stop pairs door to door under a whole-day McULTRA set ------------------------

def stop_route(net, **change):
    q = dict(date=DATE, departure="07:59:00", factors=GRID_FACTORS, window=600, geometries=False)
    q.update(change)
    return net.mc_route_between_stops("S1", "S4", **q)


@pytest.mark.parametrize("window, change, door_to_door", [
    (WHOLE_DAY, {}, True),
    (WHOLE_DAY, {"router": "raptor"}, True),
    (WHOLE_DAY, {"exclude_routes": ["no such route"]}, True),  # masks nothing: no exclusions
    (WHOLE_DAY, {"exclude_trips": ["CLEAN"]}, False),
    (WHOLE_DAY, {"factors": GRID_FACTORS[:2]}, False),  # ZERO without a factor: another vector
    (WHOLE_DAY, {"max_snap_distance": -1.0}, False),  # no stop snaps: unchecked on the stop road
    ((0, 4294967293), {}, False),
    ((1, 4294967294), {}, False),
])
def test_stop_pairs_stand_as_their_coordinates(tmp_path, window, change, door_to_door):
    net = grid_network(tmp_path)
    net.compute_mcultra_shortcuts(3.6, 1800.0, GRID_FACTORS, *window)
    got = stop_route(net, **change)
    # Door to door the connectors count and the walk-only journey joins.
    assert (0 in [j["rides"] for j in got]) == door_to_door
    if door_to_door:
        assert got == route(net, **change)
        with pytest.raises(ValueError, match="^walking_speed_kmph must be a positive, finite number$"):
            stop_route(net, walking_speed_kmph=0.0, **change)
    else:
        assert got == stop_route(net, walking_speed_kmph=0.0, **change)  # the walking options go unread
    # S5 has no coordinate: the stop road, where the walking options go unread.
    assert net.mc_route_between_stops("S1", "S5", DATE, "07:59:00", GRID_FACTORS, walking_speed_kmph=0.0) == []
    # An explicit "tbtr" keeps the stop pair and answers it on multi-criteria
    # TBTR as multi-criteria RAPTOR answers the stop road.
    if "exclude_trips" not in change:
        def summary(journeys):
            return [(j["departure_s"], j["arrival_s"], j["rides"]) for j in journeys]
        stop_road = stop_route(net, **{**change, "router": "raptor", "max_snap_distance": -1.0})
        assert summary(stop_route(net, **{**change, "router": "tbtr"})) == summary(stop_road)


# ---- equal to the walking closure on random timetables -----------------------------

UNBOUNDED = 1e6
SLOW = 1.0  # km/h: grid walks take up to a quarter of an hour, so rides pay


def networks(directory, seed):
    """A random day with random factors twice on the walking grid: once with
    a whole-day McULTRA set, once with every shortest walk between two stops
    as a footpath."""
    stops, trips = random_day(seed)
    rng = random.Random(seed)
    factors = [(t, rng.choice([0.0, 10.0, 50.0, 100.0])) for t, _ in trips]
    mcultra = grid_network(directory / "mcultra", stops, trips, connector=0.0)
    mcultra.compute_mcultra_shortcuts(SLOW, 1800.0, factors, *WHOLE_DAY)
    closed = grid_network(directory / "closed", stops, trips, connector=0.0)
    ids, points = list(stops), [GRID.points[v] for v in stops.values()]
    walks = closed._walk_matrix(points, points, SLOW, UNBOUNDED)
    closed.set_transfers([(a, b, w[0], w[1]) for i, a in enumerate(ids) for j, b in enumerate(ids)
                          if i != j and (w := walks[i][j]) is not None])
    return mcultra, closed, ids, points, factors


@pytest.mark.parametrize("seed", range(6))
def test_answers_over_mcultra_equal_those_over_the_walking_closure(tmp_path, seed):
    mcultra, closed, ids, points, factors = networks(tmp_path, seed)
    assert mcultra.mcultra_active_for(factors) and mcultra.mcultra_shortcut_count < closed.transfer_count
    walk = dict(walking_speed_kmph=SLOW, max_walking_time=UNBOUNDED, bucket=1.0)
    grid = points + [GRID.points[v] for v in (1, 6, 11)]
    for departure in ("07:59:00", "08:06:30"):
        a = mcultra.mc_frontier_table_from_points(grid, grid, DATE, departure, factors, 900, **walk)
        b = closed.mc_frontier_table_from_points(grid, grid, DATE, departure, factors, 900, **walk)
        assert {k: v.tolist() for k, v in a.items()} == {k: v.tolist() for k, v in b.items()}
        for i, s in enumerate(ids):
            for j, t in enumerate(ids):
                for window in (None, 900):
                    got = mcultra.mc_route_between_stops(s, t, DATE, departure, factors, window=window,
                                                         geometries=False, **walk)
                    want = closed.mc_route_between_coordinates(points[i], points[j], DATE, departure, factors,
                                                               window=window, geometries=False, **walk)
                    assert summary(got) == summary(want), (s, t, window)
    # Any exclusion sends the queries back to the base footpaths (none here),
    # as on the same day without shortcuts; seed 0 needs them at 07:59.
    plain = grid_network(tmp_path / "plain", *random_day(seed), connector=0.0)

    def table(net, **kwargs):
        t = net.mc_frontier_table_from_points(grid, grid, DATE, "07:59:00", factors, 900, **kwargs)
        return {k: v.tolist() for k, v in t.items()}

    assert table(mcultra, exclude_stops=["S5"], **walk) == table(plain, exclude_stops=["S5"], **walk)
    if seed == 0:
        assert table(mcultra, **walk) != table(plain, **walk)


# ---- multi-criteria TBTR between coordinates --------------------------------------

def rides_and_grams(journeys, factors):
    """Per journey its times, rides and grams (2 km hops at whole factors:
    exact in both engines), sorted: the engines may pick different journeys
    alike in all four."""
    factor = dict(factors)
    return sorted((j["departure_s"], j["arrival_s"], j["rides"],
                   sum(leg["distance_m"] * factor[leg["trip_id"]] / 1000.0
                       for leg in j["legs"] if leg["type"] == "transit")) for j in journeys)


def table_rows(t):
    return sorted(zip(*(t[k].tolist() for k in ("from_index", "to_index", "departure_s", "arrival_s", "rides",
                                                 "emissions", "frontier"))))


@pytest.mark.parametrize("seed", range(4))
def test_mctbtr_answers_equal_mcraptor(tmp_path, seed):
    """router="tbtr" returns McRAPTOR's cells and journeys between points,
    over the whole-day McULTRA shortcuts and over plain footpaths; "auto"
    does too with a stored set for the query's date and factors."""
    mcultra, closed, ids, points, factors = networks(tmp_path, seed)
    grid = points + [GRID.points[v] for v in (1, 6, 11)]
    rng = random.Random(seed)
    pairs = [(rng.randrange(len(grid)), rng.randrange(len(grid))) for _ in range(12)]
    for net in (mcultra, closed):
        for change in ({}, {"bucket": 1.0, "max_slower": 60}, {"max_transfers": 1, "departure": "08:06:30"},
                       {"stored": True}):
            if change.pop("stored", False):
                net.compute_mctbtr_transfers(DATE, factors)
            q = dict(dict(date=DATE, departure="07:59:00", factors=factors, walking_speed_kmph=SLOW,
                          max_walking_time=UNBOUNDED), **change)
            raptor, tbtr, auto = (net.mc_frontier_table_from_points(grid, grid, window=900, router=r, **q)
                                  for r in ("raptor", "tbtr", "auto"))
            assert table_rows(raptor) == table_rows(tbtr) == table_rows(auto), change
            assert raptor["unsnapped_to"].tolist() == tbtr["unsnapped_to"].tolist() == []
            assert sum(n > 0 for n in raptor["rides"].tolist()) > len(grid)
            raptor, tbtr = (net.mc_frontier_matrix_from_points(grid, grid, window=900, router=r, **q)["journeys"]
                            for r in ("raptor", "tbtr"))
            assert [[rides_and_grams(c, factors) for c in row] for row in raptor] == \
                   [[rides_and_grams(c, factors) for c in row] for row in tbtr]
            for i, j in pairs:
                for window in (None, 900):
                    raptor, tbtr, auto = (net.mc_route_between_coordinates(grid[i], grid[j], window=window,
                                                                           geometries=False, router=r, **q)
                                          for r in ("raptor", "tbtr", "auto"))
                    assert rides_and_grams(raptor, factors) == rides_and_grams(tbtr, factors) == \
                           rides_and_grams(auto, factors), (i, j, window, change)
