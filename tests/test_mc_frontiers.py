"""Batched multi-criteria journeys between stop lists:
TransportNetwork.mc_frontier_table and mc_frontier_matrix on multi-criteria
RAPTOR, checked against the exact oracle and frontiers worked out by hand."""
import math

import numpy as np
import pytest

import _pelmor
from gtfs_fixtures import load_network
from mc_fixtures import DISTANCES, FACTORS, WEDNESDAY, hm, trade_off_feed

@pytest.fixture(scope="module")
def net(tmp_path_factory):
    network = load_network(tmp_path_factory.mktemp("mc"), trade_off_feed())
    network.set_trip_distances(DISTANCES)
    return network


def query(**change):
    q = {"from_stops": ["O"], "to_stops": ["D"], "date": WEDNESDAY, "departure": "07:30:00", "factors": FACTORS,
         "window": 3600}
    q.update(change)
    return q


def test_signatures():
    shared = ("($self, from_stops, to_stops, date, departure, factors, window, max_transfers=7, bucket=25.0, {}"
              "exclude_routes=..., exclude_trips=..., exclude_stops=..., max_slower=None, router=\"auto\")")
    assert _pelmor.TransportNetwork.mc_frontier_table.__text_signature__ == shared.format("")
    assert _pelmor.TransportNetwork.mc_frontier_matrix.__text_signature__ == shared.format("geometries=False, ")


def test_one_departure_equals_the_exact_oracle(net):
    for departure in ("07:30:00", "08:00:30", "08:02:00"):
        for limit in (0, 1):
            table = net.mc_frontier_table(**query(departure=departure, window=1, max_transfers=limit, bucket=1e-7))
            rows = sorted(zip(table["arrival_s"].tolist(), table["emissions"].tolist(), table["rides"].tolist()))
            exact = net.pareto_oracle("O", "D", WEDNESDAY, departure, FACTORS, max_transfers=limit)
            assert [(a, r) for a, _, r in rows] == [(a, r) for a, _, r in exact], (departure, limit)
            assert all(math.isclose(g, e, abs_tol=1e-6) for (_, g, _), (_, e, _) in zip(rows, exact))


def test_window_table_columns(net):
    table = net.mc_frontier_table(**query(window=3601))  # 07:30:00 to 08:30:00
    assert list(table) == ["from_index", "to_index", "departure_s", "arrival_s", "travel_time_s", "rides",
                           "emissions", "frontier"]
    # Leaving as late as possible for each option: LATE (08:30 -> 08:50, 500 g), the change (08:01 -> 08:30,
    # 75 g), SLOW (08:05 -> 08:40, 100 g), FAST (08:00 -> 08:20, 1000 g); sorted by travel time, then grams.
    got = list(zip(table["departure_s"].tolist(), table["arrival_s"].tolist(), table["rides"].tolist(),
                   table["emissions"].tolist(), table["frontier"].tolist()))
    assert got == [(hm(8, 30), hm(8, 50), 1, 500.0, True), (hm(8, 0), hm(8, 20), 1, 1000.0, False),
                   (hm(8, 1), hm(8, 30), 2, 75.0, True), (hm(8, 5), hm(8, 40), 1, 100.0, False)]
    assert table["travel_time_s"].tolist() == [a - d for d, a, *_ in got]
    assert table["from_index"].dtype == np.uint32 and table["frontier"].dtype == np.bool_


def test_matrix_holds_the_same_journeys_as_dicts(net):
    table = net.mc_frontier_table(**query(from_stops=["O", "X", "O"], to_stops=["D", "X"]))
    matrix = net.mc_frontier_matrix(**query(from_stops=["O", "X", "O"], to_stops=["D", "X"]))
    assert len(matrix) == 3 and all(len(row) == 2 for row in matrix)
    assert matrix[0] == matrix[2]  # a repeated origin is answered again
    cells = {}
    for i, j, d, a in zip(table["from_index"].tolist(), table["to_index"].tolist(), table["departure_s"].tolist(),
                          table["arrival_s"].tolist()):
        cells.setdefault((i, j), []).append((d, a))
    for i, row in enumerate(matrix):
        for j, journeys in enumerate(row):
            assert sorted((jd["departure_s"], jd["arrival_s"]) for jd in journeys) == sorted(cells.get((i, j), []))
    assert [jd["rides"] for jd in matrix[0][0]] == [1, 2, 1, 1]  # by departure: FAST, LEG1+LEG2, SLOW, LATE
    assert matrix[1][1] == []  # the origin itself


def test_max_slower_and_exclusions(net):
    slow = net.mc_frontier_table(**query(window=1, bucket=1e-7, max_slower=599))
    assert slow["arrival_s"].tolist() == [hm(8, 20)]  # the change arrives 600 s after FAST: just outside
    assert net.mc_frontier_table(**query(window=1, bucket=1e-7, max_slower=600))["arrival_s"].tolist() == [
        hm(8, 20), hm(8, 30)]
    # Without LEG2 the slow direct ride is the clean option, 1200 s after FAST.
    for slower, arrivals in ((1199, [hm(8, 20)]), (1200, [hm(8, 20), hm(8, 40)])):
        kept = net.mc_frontier_table(**query(window=1, bucket=1e-7, max_slower=slower, exclude_trips=["LEG2"]))
        assert kept["arrival_s"].tolist() == arrivals
    no_change = net.mc_frontier_table(**query(window=1, bucket=1e-7, exclude_stops=["X"]))
    assert sorted(no_change["rides"].tolist()) == [1, 1]


def test_buckets_finer_than_a_microgram_give_the_finest_frontier(net):
    # Grams are whole micrograms, so any bucket below one separates every option; a bucket so fine that
    # grams / bucket overflows the bucket index must not merge FAST (1000 g) and SLOW (100 g) into one.
    direct = [(t, math.nan if t == "LEG2" else f) for t, f in FACTORS]  # no change at X

    def answers(bucket):
        return ([list(zip(*net.mc_frontier_table(**query(window=w, bucket=bucket, router=r, factors=direct)).values()))
                 for w in (1, 3601) for r in ("raptor", "tbtr")],
                [(j["departure_s"], j["arrival_s"], j["rides"])
                 for j in net.mc_route_between_stops("O", "D", WEDNESDAY, "07:30:00", direct, bucket=bucket,
                                                     geometries=False)])
    finest = answers(1e-7)
    assert [a for _, a, _ in finest[1]] == [hm(8, 20), hm(8, 40)]  # FAST, SLOW
    for bucket in (1e-9, 1e-16, 1e-17, 1e-100, 5e-324):
        assert answers(bucket) == finest, bucket


def test_empty_lists(net):
    table = net.mc_frontier_table(**query(from_stops=[]))
    assert all(len(column) == 0 for column in table.values())
    assert net.mc_frontier_matrix(**query(from_stops=[])) == []
    assert net.mc_frontier_matrix(**query(from_stops=["O", "X"], to_stops=[])) == [[], []]


REFUSALS = [
    ({"bucket": 0.0}, ValueError, "^bucket must be a positive number of grams$"),
    ({"bucket": -1.0}, ValueError, "^bucket must be a positive number of grams$"),
    ({"bucket": math.inf}, ValueError, "^bucket must be a positive number of grams$"),
    ({"bucket": math.nan}, ValueError, "^bucket must be a positive number of grams$"),
    ({"router": "RAPTOR"}, ValueError, "^router must be 'auto', 'raptor', or 'tbtr', not \"RAPTOR\"$"),
    ({"window": 0}, ValueError, "^window must be a positive number of seconds$"),
    ({"from_stops": ["NOPE"]}, KeyError, "NOPE"),
    ({"router": "tbtr", "exclude_routes": ["R1"]}, ValueError,
     "^route/trip/stop exclusions require router='raptor'$"),
    ({"departure": "8am", "date": "bad"}, ValueError, "^invalid time '8am'"),
    ({"date": "bad"}, ValueError, "^invalid date 'bad'"),
    ({"max_transfers": 256}, OverflowError, "max_transfers"),
    ({"from_stops": "O"}, TypeError, "from_stops"),
]


@pytest.mark.parametrize("change, error, message", REFUSALS)
def test_refusals(net, change, error, message):
    for method in (net.mc_frontier_table, net.mc_frontier_matrix):
        with pytest.raises(error, match=message):
            method(**query(**change))


def test_refusals_before_stops_are_resolved(tmp_path_factory, net):
    bare = load_network(tmp_path_factory.mktemp("bare"), trade_off_feed())
    with pytest.raises(ValueError, match="^no trip distances installed"):
        bare.mc_frontier_table(**query(from_stops=["NOPE"]))
    with pytest.raises(ValueError, match="^no leg geometries installed"):
        net.mc_frontier_matrix(**query(from_stops=["NOPE"], geometries=True))
    assert net.mc_frontier_matrix(**query(geometries=False))[0][0]
