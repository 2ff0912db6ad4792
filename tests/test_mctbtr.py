"""Multi-criteria trip-based routing from Python: the stored McTBTR transfer
set (compute_mctbtr_transfers and its getters), the router choice of the
multi-criteria queries, and the McTBTR arms of mc_frontier_table,
mc_frontier_matrix and mc_route_between_stops checked against McRAPTOR."""
import ast
import collections
import csv
import io
import math
import pathlib
import random
import struct
import threading
import warnings
import zipfile

import numpy as np
import pytest

import _pelmor
from feed_distances import crow_fly_distances
from feed_footpaths import station_footpaths
from gtfs_fixtures import load_network, write_feed
from mc_fixtures import DISTANCES, FACTORS, WEDNESDAY, earlier_boarding_feed, hm, trade_off_feed
from test_module import run_isolated
from test_tbtr import transitive_closure

FINEST = 1e-7  # grams: every distinct emission its own bucket on these feeds


@pytest.fixture()
def net(tmp_path):
    network = load_network(tmp_path, trade_off_feed())
    network.set_trip_distances(DISTANCES)
    return network


def frontier_query(**change):
    q = {"from_stops": ["O", "X"], "to_stops": ["D", "X"], "date": WEDNESDAY, "departure": "07:30:00",
         "factors": FACTORS, "window": 3600}
    q.update(change)
    return q


def assert_same_table(a, b):
    assert list(a) == list(b)
    for key in a:
        if key == "emissions":
            np.testing.assert_allclose(a[key], b[key], rtol=1e-12, atol=1e-9)
        else:
            np.testing.assert_array_equal(a[key], b[key], err_msg=key)


def assert_tables_within_two_buckets(a, b, bucket):
    """Each row of either table is met, in its cell, by a row of the other
    departing no earlier and arriving no later with less than two buckets
    more grams: what two frontiers that each meet the exact one in that band
    have in common, when their labels of one bucket shadow one another
    differently."""
    def cells(t):
        out = {}
        for i, j, d, a_, g in zip(t["from_index"].tolist(), t["to_index"].tolist(), t["departure_s"].tolist(),
                                  t["arrival_s"].tolist(), t["emissions"].tolist()):
            out.setdefault((i, j), []).append((d, a_, g))
        return out
    ca, cb = cells(a), cells(b)
    assert ca.keys() == cb.keys()
    for one, other in ((ca, cb), (cb, ca)):
        for cell, rows in one.items():
            for d, arrival, grams in rows:
                assert any(d2 >= d and a2 <= arrival and g2 < grams + 2 * bucket for d2, a2, g2 in other[cell]), \
                    (cell, d, arrival, grams)


# ---- the stored set ----

def test_signature_getters_and_what_keeps_or_drops_the_set(net):
    assert _pelmor.TransportNetwork.compute_mctbtr_transfers.__text_signature__ == "($self, date, factors)"
    assert net.has_mctbtr_transfers is False and net.mctbtr_transfer_count is None
    assert net.compute_mctbtr_transfers(WEDNESDAY, FACTORS) is None
    assert net.has_mctbtr_transfers is True
    count = net.mctbtr_transfer_count
    assert isinstance(count, int) and count >= 1  # LEG1 -> LEG2 at X
    net.compute_tbtr_transfers(WEDNESDAY)
    net.set_transfers([("O", "X", 60, 70.0)])  # footpaths are not an input of the set
    assert net.mctbtr_transfer_count == count
    # LEG2 without a factor is never ridden, so no transfer leads into it.
    net.compute_mctbtr_transfers(date="2024-01-11", factors=[(t, f) for t, f in FACTORS if t != "LEG2"])
    assert net.mctbtr_transfer_count == 0
    net.set_trip_distances(DISTANCES)  # the set was computed over the old distances
    assert net.has_mctbtr_transfers is False and net.mctbtr_transfer_count is None
    assert net.has_tbtr_transfers is True


COMPUTE_REFUSALS = [
    pytest.param({"date": "2024-13-01"}, ValueError, "^invalid date '2024-13-01'", id="month 13"),
    pytest.param({"date": "bad"}, ValueError, "^invalid date 'bad'", id="not a date"),
    pytest.param({"factors": "FAST"}, TypeError, "factors", id="a str for the list"),
    pytest.param({"factors": [("FAST", "x")]}, TypeError, None, id="a str for a factor"),
    pytest.param({"date": "bad", "factors": [("LEG2", -12.5)]}, ValueError, "^invalid date 'bad'",
                 id="a bad date with a negative factor"),
]


@pytest.mark.parametrize("change, error, message", COMPUTE_REFUSALS)
def test_a_refused_compute_keeps_the_stored_set(net, change, error, message):
    net.compute_mctbtr_transfers(WEDNESDAY, FACTORS)
    count = net.mctbtr_transfer_count
    with pytest.raises(error, match=message):
        net.compute_mctbtr_transfers(**{"date": WEDNESDAY, "factors": FACTORS, **change})
    assert net.has_mctbtr_transfers and net.mctbtr_transfer_count == count


def test_trip_distances_are_checked_before_the_date(tmp_path):
    bare = load_network(tmp_path, trade_off_feed())
    with pytest.raises(ValueError, match="^no trip distances installed; build the network with trip distances"):
        bare.compute_mctbtr_transfers("2024-13-01", FACTORS)
    assert bare.has_mctbtr_transfers is False


def test_precomputation_is_a_timed_build_phase(tmp_path):
    feed = write_feed(tmp_path / "feed", trade_off_feed())
    out = run_isolated(
        f"""
        import _pelmor
        records = []
        net = _pelmor.TransportNetwork.from_gtfs([{feed!r}])
        net.set_trip_distances({DISTANCES!r})
        _pelmor.install_log_dispatch(records.append)
        _pelmor.set_log_level(10)
        net.compute_mctbtr_transfers({WEDNESDAY!r}, {FACTORS!r})
        try:
            net.compute_mctbtr_transfers("2024-02-30", {FACTORS!r})
        except ValueError:
            pass
        print(repr([r[:4] for r in records]))
        """
    )
    records = ast.literal_eval(out.strip().splitlines()[-1])
    assert records[0] == ("pelmor.build", 10, "precomputing the McTBTR transfer set", None)
    assert records[1][:2] == ("pelmor.build", 20) and records[1][3] == "build.mctbtr"
    assert records[1][2].startswith("precomputed the McTBTR transfer set in ") and records[1][2].endswith(" s")
    assert len(records) == 2  # a refused date starts no phase


# ---- which engine "auto" runs ----

def runs_mctbtr(net, capfd, monkeypatch, **change):
    """Whether the frontier table of `change` ran on McTBTR: its matrix
    product prints a statistics line when PELMOR_MCTBTR_PROF is set."""
    monkeypatch.setenv("PELMOR_MCTBTR_PROF", "1")
    capfd.readouterr()
    net.mc_frontier_table(**frontier_query(**change))
    return "MCTBTR-STATS" in capfd.readouterr().err


def last_bit_changed(x):
    return struct.unpack("<d", struct.pack("<Q", struct.unpack("<Q", struct.pack("<d", x))[0] ^ 1))[0]


AUTO = [
    pytest.param({}, True, id="the stored date text and factors"),
    pytest.param({"factors": FACTORS[::-1]}, True, id="the same factors in another order"),
    pytest.param({"factors": FACTORS + [("NO SUCH TRIP", 3.0)]}, True, id="an unknown trip adds nothing"),
    pytest.param({"factors": FACTORS + [("FAST", 100.0)]}, True, id="a repeated pair with the same value"),
    pytest.param({"factors": FACTORS[:-1] + [("LEG2", last_bit_changed(12.5))]}, False, id="one factor's last bit"),
    pytest.param({"factors": FACTORS + [("FAST", 99.0)]}, False, id="a later pair replacing a value"),
    pytest.param({"factors": FACTORS[:-1]}, False, id="one trip without a factor"),
    pytest.param({"date": "2024-01-17"}, False, id="another date"),
    pytest.param({"exclude_trips": ["NO SUCH TRIP"]}, True, id="an exclusion list matching nothing"),
    pytest.param({"exclude_trips": ["FAST"]}, False, id="an exclusion"),
    pytest.param({"router": "raptor"}, False, id="raptor asked"),
]


@pytest.mark.parametrize("change, mctbtr", AUTO)
def test_auto_runs_mctbtr_only_for_the_stored_key(net, capfd, monkeypatch, change, mctbtr):
    assert not runs_mctbtr(net, capfd, monkeypatch)  # nothing stored
    net.compute_mctbtr_transfers(WEDNESDAY, FACTORS)
    assert runs_mctbtr(net, capfd, monkeypatch, **change) is mctbtr


def test_auto_compares_factors_and_dates_bit_for_bit(net, capfd, monkeypatch):
    zero = FACTORS[:-1] + [("LEG2", 0.0)]
    net.compute_mctbtr_transfers(WEDNESDAY, zero)
    assert runs_mctbtr(net, capfd, monkeypatch, factors=zero)
    assert not runs_mctbtr(net, capfd, monkeypatch, factors=FACTORS[:-1] + [("LEG2", -0.0)])
    nan = FACTORS[:-1] + [("LEG2", math.nan)]
    net.compute_mctbtr_transfers(WEDNESDAY, nan)
    assert runs_mctbtr(net, capfd, monkeypatch, factors=nan)
    assert runs_mctbtr(net, capfd, monkeypatch, factors=FACTORS[:-1])  # no factor is NaN too
    net.compute_mctbtr_transfers("2024-01-17", FACTORS)
    assert not runs_mctbtr(net, capfd, monkeypatch)
    assert runs_mctbtr(net, capfd, monkeypatch, router="tbtr")  # builds a set of its own
    assert runs_mctbtr(net, capfd, monkeypatch, date="2024-01-17")


def test_tbtr_refusals_hold_with_a_matching_set(net):
    net.compute_mctbtr_transfers(WEDNESDAY, FACTORS)
    for method in (net.mc_frontier_table, net.mc_frontier_matrix):
        with pytest.raises(ValueError, match="^route/trip/stop exclusions require router='raptor'$"):
            method(**frontier_query(router="tbtr", exclude_stops=["X"]))
        with pytest.raises(ValueError, match="^router must be 'auto', 'raptor', or 'tbtr', not \"TBTR\"$"):
            method(**frontier_query(router="TBTR"))
    route = {"from_stop": "O", "to_stop": "D", "date": WEDNESDAY, "departure": "07:30:00", "factors": FACTORS,
             "router": "tbtr"}
    for change, message in [({"slack": 0.4}, r"relaxed candidates \(slack > 0\)"),
                            ({"route_penalties": [("R1", 1)]}, r"route bans/penalties"),
                            ({"exclude_routes": ["R1"]}, "route/trip/stop exclusions"),
                            ({"slack": 1.0, "exclude_routes": ["NOPE"]}, r"relaxed candidates")]:
        with pytest.raises(ValueError, match=f"^{message}"):
            net.mc_route_between_stops(**{**route, **change})
    # McRAPTOR-only asks make "auto" fall back instead of refusing.
    auto = {**route, "router": "auto", "bucket": 1e9}
    assert [j["arrival_s"] for j in net.mc_route_between_stops(**auto, slack=601.0)] == [hm(8, 20), hm(8, 30)]
    assert [j["arrival_s"] for j in net.mc_route_between_stops(**auto)] == [hm(8, 20)]
    assert [j["arrival_s"] for j in net.mc_route_between_stops(**auto, max_options=1)] == [hm(8, 20)]


# ---- McTBTR answers equal McRAPTOR's ----

def both_routers(net, method, **q):
    return method(**q, router="raptor"), method(**q, router="tbtr")


def summaries(journeys, factors):
    """Per journey its times, rides, trips and grams: where two journeys tie
    on all of them (a change between the same two trips at another stop)
    either engine may return either."""
    factor = dict(factors)
    return [(j["departure_s"], j["arrival_s"], j["rides"],
             tuple(leg["trip_id"] for leg in j["legs"] if leg["type"] == "transit"),
             round(sum(leg["distance_m"] * factor[leg["trip_id"]] / 1000.0
                       for leg in j["legs"] if leg["type"] == "transit"), 3)) for j in journeys]


@pytest.mark.parametrize("stored", [False, True], ids=["set built for the call", "stored set"])
def test_hand_feed_frontiers_equal_mcraptor(net, stored):
    if stored:
        net.compute_mctbtr_transfers(WEDNESDAY, FACTORS)
    for change in ({}, {"window": 1, "bucket": FINEST}, {"window": 3601, "max_transfers": 0},
                   {"max_slower": 600, "bucket": FINEST}, {"departure": "08:00:30", "bucket": 80.0}):
        raptor, tbtr = both_routers(net, net.mc_frontier_table, **frontier_query(**change))
        assert len(raptor["arrival_s"]) > 0
        assert_same_table(raptor, tbtr)
        raptor, tbtr = both_routers(net, net.mc_frontier_matrix, **frontier_query(**change))
        assert raptor == tbtr
    route = {"from_stop": "O", "to_stop": "D", "date": WEDNESDAY, "departure": "07:30:00", "factors": FACTORS}
    for change in ({}, {"window": 3601}, {"bucket": FINEST, "max_transfers": 0}, {"max_slower": 600},
                   {"window": 0}):
        raptor, tbtr = both_routers(net, net.mc_route_between_stops, **route, **change)
        assert raptor == tbtr, change


def test_an_earlier_boarding_in_the_same_bucket_keeps_the_cleaner_one(tmp_path):
    network = load_network(tmp_path, earlier_boarding_feed())
    network.set_trip_distances([("E", [0.0, 1000.0], "shape_dist"), ("C", [0.0, 1000.0], "shape_dist"),
                                ("T", [0.0, 0.0, 2.0], "shape_dist")])
    factors = [("E", 24.0), ("C", 1.0), ("T", 1000.0)]
    q = {"from_stops": ["O"], "to_stops": ["P2"], "date": WEDNESDAY, "departure": "07:55:00", "factors": factors,
         "window": 600, "bucket": 25.0}
    for stored in (False, True):
        if stored:
            network.compute_mctbtr_transfers(WEDNESDAY, factors)
        for router in ("raptor", "tbtr", "auto"):
            table = network.mc_frontier_table(**q, router=router)
            assert table["arrival_s"].tolist() == [hm(9, 10)], router
            np.testing.assert_allclose(table["emissions"], [3.0], rtol=1e-6)
        route = network.mc_route_between_stops("O", "P2", WEDNESDAY, "07:55:00", factors, router="tbtr")
        assert [leg.get("trip_id") for leg in route[0]["legs"] if leg["type"] == "transit"] == ["C", "T"]


def random_feed(rng, restricted_percent=0):
    """Up to seven stops, lines of one to three trips on one stop pattern
    (same running times, so they never overtake), and a few two-way
    footpaths between disjoint stop pairs (closed under chaining).  With
    `restricted_percent`, about that share of the stop times forbid boarding,
    alighting or both (no draw is made without it)."""
    stops = [f"S{i}" for i in range(rng.randint(3, 7))]
    routes, trips, stop_times, distances, factors = [], [], [], [], []
    for r in range(rng.randint(2, 6)):
        pattern = rng.sample(stops, rng.randint(2, min(4, len(stops))))
        hops = [rng.randint(1, 12) * 60 for _ in pattern[1:]]
        dwell = [rng.choice([0, 0, 60]) for _ in pattern]
        metres = [0.0]
        for _ in pattern[1:]:
            metres.append(metres[-1] + rng.choice([0.0, 2.0, 400.0, 1500.0, 3000.0]))
        routes.append(f"R{r},A,{r},,3")
        for k in range(rng.randint(1, 3)):
            trip = f"R{r}T{k}"
            trips.append(f"R{r},WK,{trip}")
            t = hm(8, 0) + rng.randint(0, 60) * 60
            for seq, stop in enumerate(pattern):
                if seq:
                    t += hops[seq - 1]
                clock = f"{t // 3600:02d}:{t % 3600 // 60:02d}:{t % 60:02d}"
                leave = t + dwell[seq]
                flags = ""
                if restricted_percent:
                    flags = ",,"
                    if rng.random() * 100 < restricted_percent:
                        flags = rng.choice([",1,", ",,1", ",1,1"])
                stop_times.append(f"{trip},{clock},{leave // 3600:02d}:{leave % 3600 // 60:02d}:00,{stop},{seq + 1}"
                                  f"{flags}")
                t = leave
            distances.append((trip, metres, "shape_dist"))
            if rng.random() < 0.85:
                factors.append((trip, rng.choice([0.0, 0.5, 1.0, 7.3, 24.0, 100.0, 1000.0])))
    shuffled = rng.sample(stops, len(stops))
    footpaths = []
    for a, b in zip(shuffled[0:4:2], shuffled[1:4:2]):
        seconds = rng.randint(1, 10) * 30
        footpaths += [(a, b, seconds, seconds * 1.0), (b, a, seconds, seconds * 1.0)]
    files = {
        "agency.txt": "agency_id,agency_name,agency_url,agency_timezone\nA,A,http://a.example,UTC\n",
        "stops.txt": "stop_id,stop_name,stop_lat,stop_lon\n"
                     + "".join(f"{s},{s},10.{i:02d},20.0\n" for i, s in enumerate(stops)),
        "routes.txt": "route_id,agency_id,route_short_name,route_long_name,route_type\n" + "\n".join(routes) + "\n",
        "trips.txt": "route_id,service_id,trip_id\n" + "\n".join(trips) + "\n",
        "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence"
                          + (",pickup_type,drop_off_type" if restricted_percent else "") + "\n"
                          + "\n".join(stop_times) + "\n",
        "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
                        "WK,1,1,1,1,1,0,0,20240101,20240131\n",
    }
    return files, stops, footpaths, distances, factors


@pytest.mark.parametrize("seed,restricted", [(seed, 0) for seed in range(40)] + [(seed, 20) for seed in range(20)])
def test_random_timetables_give_mcraptors_frontiers(tmp_path, seed, restricted):
    rng = random.Random(seed)
    files, stops, footpaths, distances, factors = random_feed(rng, restricted)
    network = load_network(tmp_path, files, footpaths)
    network.set_trip_distances(distances)
    if seed % 2:
        network.compute_mctbtr_transfers(WEDNESDAY, factors)
    for bucket in (FINEST, 25.0):
        q = {"from_stops": stops, "to_stops": stops, "date": WEDNESDAY, "departure": "07:59:00",
             "factors": factors, "window": 3600, "max_transfers": rng.randint(0, 4), "bucket": bucket}
        raptor, tbtr = both_routers(network, network.mc_frontier_table, **q)
        assert_same_table(raptor, tbtr)
        a, b = rng.sample(stops, 2)
        route = {"from_stop": a, "to_stop": b, "date": WEDNESDAY, "departure": "07:59:00", "factors": factors,
                 "window": 3600, "bucket": bucket, "geometries": False}
        raptor, tbtr = both_routers(network, network.mc_route_between_stops, **route)
        assert summaries(raptor, factors) == summaries(tbtr, factors)


# ---- journeys the set must keep ----

DATA = pathlib.Path(__file__).resolve().parent / "data"


def kilometre_network(feed, walks, route_factors):
    """`feed` (a zip under tests/data) with two-way footpaths `walks` of equal
    seconds and metres, a kilometre between consecutive stops of every trip,
    and one factor per route for all its trips."""
    net = _pelmor.TransportNetwork.from_gtfs([str(DATA / feed)])
    net.set_transfers([row for a, b, s in walks for row in ((a, b, s, float(s)), (b, a, s, float(s)))])
    with zipfile.ZipFile(DATA / feed) as zf:
        def rows(name):
            return list(csv.DictReader(io.TextIOWrapper(zf.open(name), "utf-8-sig")))
        calls = collections.Counter(r["trip_id"] for r in rows("stop_times.txt"))
        route = {r["trip_id"]: r["route_id"] for r in rows("trips.txt")}
    net.set_trip_distances([(t, [1000.0 * k for k in range(n)], "crow_fly") for t, n in calls.items()])
    return net, [(t, route_factors[route[t]]) for t in calls]


# Two three-ride journeys that tie exactly on arrival and grams through
# different middle trips; a cleanest journey at the earliest arrival whose
# first ride carries a negative factor; and cleaner journeys that take more
# rides under negative factors.
REPRO = {
    "tie": ("mc-tie.zip", [("S0", "S2", 322), ("S3", "S4", 307)],
            dict(R0=25.0, R1=25.0, R2=25.0, R3=101.5, R4=40.0, R5=25.0, R6=25.0), "S8", "S7", "08:30:00"),
    "negative": ("mc-negative-tbtr.zip", [("S1", "S0", 137), ("S8", "S2", 188)],
                 dict(R0=-80.0, R1=-0.5, R2=60.0, R3=-40.0, R4=-40.0, R5=-0.5), "S1", "S7", "08:10:00"),
    # Cleaner journeys that ride more under negative factors.
    "band": ("mc-negative-band.zip", [("S3", "S1", 296), ("S8", "S0", 346)],
             dict(R0=-12.5, R1=0.0, R2=-80.0, R3=math.nan, R4=math.nan, R5=101.5, R6=-12.5), "S2", "S8", "08:30:00"),
}


@pytest.mark.parametrize("case,max_transfers,bucket", [
    ("tie", 2, 0.25), ("tie", 7, 0.25), ("tie", 2, 25.0), ("negative", 3, 0.25), ("negative", 7, 0.25),
    ("negative", 3, 25.0), ("band", 3, 0.25), ("band", 3, 25.0)])
def test_the_stored_set_keeps_a_journey_to_every_exact_point(case, max_transfers, bucket):
    feed, walks, route_factors, origin, destination, departure = REPRO[case]
    net, factors = kilometre_network(feed, walks, route_factors)
    date = "2026-09-15"
    oracle = net.pareto_oracle(origin, destination, date, departure, factors, max_transfers)
    assert oracle
    q = dict(from_stops=[origin], to_stops=[destination], date=date, departure=departure, factors=factors,
             window=1, max_transfers=max_transfers, bucket=bucket)
    net.compute_mctbtr_transfers(date, factors)
    for router in ("raptor", "tbtr"):
        table = net.mc_frontier_table(**q, router=router)
        points = list(zip(table["arrival_s"].tolist(), table["emissions"].tolist(), table["rides"].tolist()))
        if bucket < 1:  # every gram value exact: the frontier is the oracle's
            assert points == oracle, router
        else:  # within a bucket while grams may fall, else a bucket per ride of the point
            signed = any(f < 0 for _, f in factors)
            assert all(any(a <= pa and g < pg + (1 if signed else rides) * bucket for a, g, _ in points)
                       for pa, pg, rides in oracle), router


# ---- a real feed ----

@pytest.fixture(scope="module")
def subway(real_feed):
    feed = real_feed("mta-subway.zip")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        network = _pelmor.TransportNetwork.from_gtfs([str(feed)])
    network.set_transfers(transitive_closure(station_footpaths(feed)))  # the engines agree on closed footpaths
    # The engines add a ride's grams in different orders (from the trip's
    # first stop, or from the boarding stop); whole metres at factors of
    # whole kilograms per kilometre make every sum exact, so that even the
    # finest bucket sees the same grams in both.
    network.set_trip_distances([(t, [float(round(m)) for m in metres], provenance)
                                for t, metres, provenance in crow_fly_distances(feed, network)])
    rng = random.Random(5)
    factors = [(t, rng.choice([0.0, 1000.0, 2000.0, 3000.0])) for t in network.trip_ids if rng.random() < 0.95]
    network.compute_mctbtr_transfers("2026-06-02", factors)
    return network, factors


def test_subway_frontiers_equal_mcraptor(subway):
    network, factors = subway
    rng = random.Random(9)
    ids = [s[0] for s in network.stops]
    for bucket in (FINEST, 25.0):
        q = {"from_stops": rng.sample(ids, 12), "to_stops": rng.sample(ids, 12), "date": "2026-06-02",
             "departure": "07:30:00", "factors": factors, "window": 1800, "bucket": bucket}
        raptor = network.mc_frontier_table(**q, router="raptor")
        assert len(raptor["arrival_s"]) > 50
        tbtr = network.mc_frontier_table(**q, router="auto")  # the stored set
        if bucket == FINEST:
            assert_same_table(raptor, tbtr)
        else:
            assert_tables_within_two_buckets(raptor, tbtr, bucket)
    for a, b in zip(rng.sample(ids, 4), rng.sample(ids, 4)):
        route = {"from_stop": a, "to_stop": b, "date": "2026-06-02", "departure": "17:40:00", "factors": factors,
                 "window": 900, "geometries": False}
        raptor, tbtr = both_routers(network, network.mc_route_between_stops, **route)
        assert summaries(raptor, factors) == summaries(tbtr, factors)


def test_queries_fail_fast_while_the_set_is_computed(subway):
    network, factors = subway
    count = network.mctbtr_transfer_count
    done = threading.Event()

    def compute():
        try:
            network.compute_mctbtr_transfers("2026-06-02", factors)
        finally:
            done.set()

    worker = threading.Thread(target=compute)
    worker.start()
    caught = []
    while not done.is_set() and len(caught) < 2:
        try:
            if caught:
                network.mc_route_between_stops("101N", "127N", "2026-06-02", "08:00:00", factors)
            else:
                network.mctbtr_transfer_count
        except RuntimeError as e:
            caught.append(str(e))
    worker.join()
    assert caught == ["Already mutably borrowed"] * 2
    assert network.mctbtr_transfer_count == count  # the same key computes the same set
