"""How close multi-criteria RAPTOR and TBTR come to the exact Pareto set:
every exhaustive-oracle point is met by a returned journey that arrives no
later and carries less than one emission bucket more per ride of the point
(each comparison of labels on the way can cost up to a bucket), on random
small timetables, a feed made to add the losses up and the bundled Fortaleza
feed; while some grams are negative the labels compare exact grams on the
way, and every point is met within one bucket."""
import math
import pathlib
import random
import warnings

import pytest

import _pelmor
from feed_distances import crow_fly_distances
from gtfs_fixtures import load_network
from mc_fixtures import (BUCKET_CHAIN_FACTORS, BUCKET_CHAIN_FOOTPATHS, NEGATIVE_BAND_DISTANCES,
                         NEGATIVE_BAND_FACTORS, NEGATIVE_BAND_FOOTPATHS, WEDNESDAY, bucket_chain_feed, hm,
                         negative_band_feed, rides_feed)
from test_mctbtr import random_feed

FORTALEZA = pathlib.Path(__file__).resolve().parents[1] / "data" / "fortaleza.zip"


def transit_grams(journey, factor):
    return sum(leg["distance_m"] * factor[leg["trip_id"]] / 1000.0
               for leg in journey["legs"] if leg["type"] == "transit")


# A ride's grams may be summed in another order than the oracle's (McTBTR
# measures both distances from the trip's first stop): up to a microgram a ride.
ROUNDING = 1e-6


def assert_rows_within(rows, exact, band, where):
    """`rows` (arrival, grams) of one departure against the oracle's points:
    the earliest arrival exact, and each point met by a row arriving no later
    with less than band(rides of the point) more grams."""
    assert bool(rows) == bool(exact), where
    if exact:
        assert min(a for a, _ in rows) == exact[0][0], where  # the earliest arrival is exact
    for arrival, grams, rides in exact:
        matched = [g for a, g in rows if a <= arrival]
        assert matched, (where, arrival)
        assert min(matched) < grams + band(rides), (where, arrival, grams, rides, min(matched))


def assert_rows_within_two_buckets(rows, exact, bucket, where):
    """Less than a bucket more per ride of the point (the derived band), and
    on these feeds under two buckets."""
    assert_rows_within(rows, exact, lambda rides: min(rides, 2) * bucket + rides * ROUNDING, where)


def assert_rows_within_a_bucket(rows, exact, bucket, where):
    """Where the labels on the way compare exact grams: less than one bucket more."""
    assert_rows_within(rows, exact, lambda rides: bucket + rides * ROUNDING, where)


def table_cells(table, origins, destinations):
    """{(origin, destination): [(arrival, grams), ...]} of a frontier table."""
    cells = {}
    for i, j, a, g in zip(table["from_index"].tolist(), table["to_index"].tolist(), table["arrival_s"].tolist(),
                          table["emissions"].tolist()):
        cells.setdefault((origins[i], destinations[j]), []).append((a, g))
    return cells


def assert_within_two_buckets(net, origin, destination, date, departure, factors, bucket, router="raptor"):
    exact = net.pareto_oracle(origin, destination, date, departure, factors)
    got = net.mc_route_between_stops(origin, destination, date, departure, factors, bucket=bucket, router=router,
                                     geometries=False)
    factor = dict(factors)
    rows = [(j["arrival_s"], transit_grams(j, factor)) for j in got]
    assert_rows_within_two_buckets(rows, exact, bucket, (origin, destination, departure, bucket, router))


# McTBTR over many feeds at wide buckets too: its changes follow a transfer
# set of exact Pareto journeys, so a label shadowed by a dirtier one of its
# bucket could lose a change (and with it the earliest arrival).
@pytest.mark.parametrize("seed,restricted,router,buckets",
                         [(seed, 0, "raptor", (1.0, 25.0, 100.0)) for seed in range(0, 60, 3)] +
                         [(seed, 20, "raptor", (1.0, 25.0, 100.0)) for seed in range(1, 60, 6)] +
                         [(seed, 0, "tbtr", (1.0, 25.0, 50.0, 100.0, 400.0)) for seed in range(0, 120, 2)] +
                         [(seed, 20, "tbtr", (1.0, 25.0, 50.0, 100.0, 400.0)) for seed in range(1, 60, 4)])
def test_random_timetables_stay_within_two_buckets_of_the_oracle(tmp_path, seed, restricted, router, buckets):
    rng = random.Random(seed)
    files, stops, footpaths, distances, factors = random_feed(rng, restricted)
    net = load_network(tmp_path, files, footpaths)
    net.set_trip_distances(distances)
    for bucket in buckets:
        for origin in stops:
            for destination in stops:
                if origin != destination:
                    assert_within_two_buckets(net, origin, destination, WEDNESDAY, "07:59:00", factors, bucket,
                                              router=router)


@pytest.mark.skipif(not FORTALEZA.exists(), reason="bundled Fortaleza feed absent")
@pytest.mark.parametrize("router,buckets", [("raptor", (25.0,)), ("tbtr", (25.0, 100.0))])
def test_fortaleza_stays_within_two_buckets_of_the_oracle(router, buckets):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        net = _pelmor.TransportNetwork.from_gtfs([str(FORTALEZA)])
    net.set_trip_distances(crow_fly_distances(FORTALEZA, net))
    rng = random.Random(18)
    factors = [(t, rng.uniform(0.0, 150.0)) for t in net.trip_ids]
    if router == "tbtr":
        net.compute_mctbtr_transfers("2019-07-01", factors)  # one set for every query below
    ids = [s[0] for s in net.stops]
    # 3330 -> 5699 at 17:30 needs 1.6 buckets: one bucket would not do
    origins, destinations = rng.sample(ids, 3) + ["3330"], rng.sample(ids, 8) + ["5699"]
    exact = {(o, d, t): net.pareto_oracle(o, d, "2019-07-01", t, factors)
             for o in origins for d in destinations for t in ("07:00:00", "17:30:00")}
    for bucket in buckets:
        for departure in ("07:00:00", "17:30:00"):
            for origin in origins:
                for destination in destinations:
                    assert_within_two_buckets(net, origin, destination, "2019-07-01", departure, factors, bucket,
                                              router=router)
            # the table over the same pairs, one departure: each cell meets the same bound
            table = net.mc_frontier_table(origins, destinations, "2019-07-01", departure, factors, 1, bucket=bucket,
                                          router=router)
            cells = table_cells(table, origins, destinations)
            for i, origin in enumerate(origins):
                for j, destination in enumerate(destinations):
                    assert_rows_within_two_buckets(cells.get((origin, destination), []),
                                                   exact[origin, destination, departure],
                                                   bucket, (origin, destination, departure, bucket, router))


def test_mctbtr_keeps_the_earliest_arrival_at_a_wide_bucket(tmp_path):
    # S0 -> S1 on a dirty trip (08:14, 36 g) and on a clean one (08:19, 0.75 g), then the
    # 08:20 trip to S5 and a walk to S4 (08:23:30): only the clean ride's change is in
    # the transfer set, and the dirty ride's label, in the same 100 g bucket, came first.
    rng = random.Random(40)
    files, stops, footpaths, distances, factors = random_feed(rng)
    net = load_network(tmp_path, files, footpaths)
    net.set_trip_distances(distances)
    assert_within_two_buckets(net, "S0", "S4", WEDNESDAY, "07:59:00", factors, 100.0, router="tbtr")


def test_the_band_grows_with_the_rides(tmp_path):
    # Every factor non-negative: three comparisons on J's way each cost it
    # most of a bucket, so its 4-ride point (08:35, 2 g) is met only by G's
    # 74 g, 2.88 buckets more: within four buckets, not within two.
    net = load_network(tmp_path, bucket_chain_feed(), BUCKET_CHAIN_FOOTPATHS)
    net.set_trip_distances([(t, [0.0, 1000.0], "shape_dist") for t, _ in BUCKET_CHAIN_FACTORS])
    exact = net.pareto_oracle("O", "D", WEDNESDAY, "08:00:00", BUCKET_CHAIN_FACTORS)
    assert exact == [(hm(8, 34), 74.0, 1), (hm(8, 35), 2.0, 4)]
    for router in ("raptor", "tbtr"):
        table = net.mc_frontier_table(["O"], ["D"], WEDNESDAY, "08:00:00", BUCKET_CHAIN_FACTORS, 1, bucket=25.0,
                                      router=router)
        rows = list(zip(table["arrival_s"].tolist(), table["emissions"].tolist()))
        assert rows == [(hm(8, 34), 74.0)], router
        miss = min(g for a, g in rows if a <= hm(8, 35)) - 2.0
        assert 2 * 25.0 < miss < 4 * 25.0, router
        # comparing exact grams keeps J
        table = net.mc_frontier_table(["O"], ["D"], WEDNESDAY, "08:00:00", BUCKET_CHAIN_FACTORS, 1, bucket=1e-7,
                                      router=router)
        assert list(zip(table["arrival_s"].tolist(), table["emissions"].tolist())) == [(a, g) for a, g, _ in exact]


def test_negative_factors_meet_every_point_within_a_bucket(tmp_path):
    # The walks back into S8 each lost to a ride label of their bucket: the
    # -62.5 g point was met only with 50 g more by McRAPTOR, 25 g by McTBTR.
    net = load_network(tmp_path, negative_band_feed(), NEGATIVE_BAND_FOOTPATHS)
    net.set_trip_distances(NEGATIVE_BAND_DISTANCES)
    exact = net.pareto_oracle("S2", "S8", WEDNESDAY, "08:30:00", NEGATIVE_BAND_FACTORS, 3)
    assert exact == [(31140, -12.5, 1), (31606, -25.0, 1), (32446, -37.5, 2), (33286, -50.0, 3), (34126, -62.5, 4)]
    for router, stored in [("raptor", False), ("tbtr", False), ("tbtr", True), ("auto", True)]:
        if stored and not net.has_mctbtr_transfers:
            net.compute_mctbtr_transfers(WEDNESDAY, NEGATIVE_BAND_FACTORS)
        table = net.mc_frontier_table(["S2"], ["S8"], WEDNESDAY, "08:30:00", NEGATIVE_BAND_FACTORS, 1, 3, 25.0,
                                      router=router)
        rows = list(zip(table["arrival_s"].tolist(), table["emissions"].tolist()))
        assert_rows_within_a_bucket(rows, exact, 25.0, (router, stored))
        journeys = net.mc_route_between_stops("S2", "S8", WEDNESDAY, "08:30:00", NEGATIVE_BAND_FACTORS,
                                              max_transfers=3, bucket=25.0, router=router, geometries=False)
        assert_rows_within_a_bucket([(j["arrival_s"], transit_grams(j, dict(NEGATIVE_BAND_FACTORS)))
                                     for j in journeys], exact, 25.0, (router, stored))


# One factor per route, as a feed's route-level factors give them, from these.
ROUTE_FACTORS = [-80.0, -40.0, -12.5, -0.5, 0.0, 25.0, 60.0, 101.5, math.nan]


def mixed_sign_timetable(seed):
    """A random timetable of frequent lines whose factors take grams away
    about half the time: six to nine stops, four to seven routes of one
    pattern of two to five stops each, two to nine trips apart by one
    headway (never overtaking), 1 km a stop step, one factor per route (for
    even seeds) or per trip, and two two-way footpaths between disjoint stop
    pairs.  The cleaner journeys here often ride a line, walk back and ride
    it again."""
    rng = random.Random(seed)
    stops = [f"S{i}" for i in range(rng.randint(6, 9))]
    rides, factors = [], []
    for r in range(rng.randint(4, 7)):
        pattern = rng.sample(stops, rng.randint(2, 5))
        hops = [rng.randint(1, 8) * 60 for _ in pattern[1:]]
        first, headway = hm(8, rng.randint(0, 45)), rng.randint(5, 15) * 60
        route_factor = rng.choice(ROUTE_FACTORS)
        for k in range(rng.randint(2, 9)):
            t, calls = first + k * headway, []
            for i, stop in enumerate(pattern):
                t += hops[i - 1] if i else 0
                calls.append((stop, f"{t // 3600:02d}:{t % 3600 // 60:02d}:{t % 60:02d}"))
            trip = f"R{r}_{k}"
            rides.append((f"R{r}", trip, calls))
            factors.append((trip, route_factor if seed % 2 == 0 else rng.choice(ROUTE_FACTORS)))
    distances = [(t, [1000.0 * k for k in range(len(calls))], "crow_fly") for _, t, calls in rides]
    a, b, c, d = rng.sample(stops, 4)
    footpaths = []
    for x, y in ((a, b), (c, d)):
        seconds = rng.randint(60, 400)
        footpaths += [(x, y, seconds, float(seconds)), (y, x, seconds, float(seconds))]
    return rng, rides_feed(rides, [(s, s, "40.0", "-73.0") for s in stops]), stops, footpaths, distances, factors


@pytest.mark.parametrize("seed", range(120))
def test_mixed_sign_frontiers_meet_every_point_within_a_bucket(tmp_path, seed):
    rng, files, stops, footpaths, distances, factors = mixed_sign_timetable(seed)
    net = load_network(tmp_path, files, footpaths)
    net.set_trip_distances(distances)
    limit = rng.randint(1, 4)
    exact = {(o, d): net.pareto_oracle(o, d, WEDNESDAY, "07:59:00", factors, limit)
             for o in stops for d in stops if o != d}
    runs = [("raptor", False), ("tbtr", False), ("raptor", True), ("tbtr", True), ("auto", True)]
    for router, stored in runs:  # "tbtr" computes its own set until one is stored
        if stored and not net.has_mctbtr_transfers:
            net.compute_mctbtr_transfers(WEDNESDAY, factors)
        table = net.mc_frontier_table(stops, stops, WEDNESDAY, "07:59:00", factors, 1, limit, 25.0, router=router)
        cells = table_cells(table, stops, stops)
        for (o, d), want in exact.items():
            assert_rows_within_a_bucket(cells.get((o, d), []), want, 25.0, (seed, router, stored, o, d))
