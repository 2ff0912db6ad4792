"""How close multi-criteria RAPTOR and TBTR come to the exact Pareto set:
every exhaustive-oracle point is matched by a returned journey that arrives
no later and carries less than two emission buckets more, on random small
timetables and on the bundled Fortaleza feed."""
import pathlib
import random
import warnings

import pytest

import _pelmor
from feed_distances import crow_fly_distances
from gtfs_fixtures import load_network
from mc_fixtures import WEDNESDAY
from test_mctbtr import random_feed

FORTALEZA = pathlib.Path(__file__).resolve().parents[1] / "data" / "fortaleza.zip"


def transit_grams(journey, factor):
    return sum(leg["distance_m"] * factor[leg["trip_id"]] / 1000.0
               for leg in journey["legs"] if leg["type"] == "transit")


def assert_rows_within_two_buckets(rows, exact, bucket, where):
    """`rows` (arrival, grams) of one departure against the oracle's points."""
    assert bool(rows) == bool(exact), where
    if exact:
        assert min(a for a, _ in rows) == exact[0][0], where  # the earliest arrival is exact
    for arrival, grams, _ in exact:
        matched = [g for a, g in rows if a <= arrival]
        assert matched, (where, arrival)
        assert min(matched) < grams + 2 * bucket, (where, arrival, grams, min(matched))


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
            cells = {}
            for i, j, a, g in zip(table["from_index"].tolist(), table["to_index"].tolist(),
                                  table["arrival_s"].tolist(), table["emissions"].tolist()):
                cells.setdefault((i, j), []).append((a, g))
            for i, origin in enumerate(origins):
                for j, destination in enumerate(destinations):
                    assert_rows_within_two_buckets(cells.get((i, j), []), exact[origin, destination, departure],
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
