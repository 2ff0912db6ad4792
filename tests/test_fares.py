"""Fare tables read from their dictionary (every refusal, in the order keys
are read and checked) and the fare probe, against a straightforward Python
pricing of random boarding sequences."""
import math

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _pelmor

from gtfs_fixtures import basic_feed, load_network

NAN = float("nan")
INF = float("inf")
NO_TYPE = 4294967295
NO_ZONE = 4294967295

# basic_feed: four stops, two routes.
RULE = {
    "route_type": [0, 1],
    "route_fare": [2.0, 3.0],
    "unlimited_transfers": [False, True],
    "allow_same_route": [False, False],
    "pair_fare": [3.0, 4.0, NAN, 5.0],
    "max_discounted_transfers": 1,
    "transfer_allowance": 3600.0,
    "fare_cap": 10.0,
}
ZONE = {"stop_zone": [0, 0, 1, NO_ZONE], "products": [(2.0, 1, 3600.0, 1), (5.0, 3, 7200.0, 5)]}


@pytest.fixture(scope="module")
def net(tmp_path_factory):
    return load_network(tmp_path_factory.mktemp("fares"), basic_feed())


def same(a, b):
    return (math.isnan(a) and math.isnan(b)) or a == b


def changed(base, **changes):
    out = dict(base)
    for key, value in changes.items():
        if value is KeyError:
            del out[key]
        else:
            out[key] = value
    return out


# ---- the fares dictionary ------------------------------------------------------

@pytest.mark.parametrize("key", list(RULE))
def test_every_rule_key_is_required(net, key):
    with pytest.raises(ValueError) as e:
        net._fare_probe(changed(RULE, **{key: KeyError}), [])
    assert str(e.value) == f'fare tables are missing "{key}"'


REFUSALS = [
    # (label, fares, exception, message or None)
    ("zone form without products", changed(ZONE, products=KeyError), ValueError, 'fare tables are missing "products"'),
    ("stop_zone None", changed(ZONE, stop_zone=None), TypeError, None),
    ("stop_zone str", changed(ZONE, stop_zone="0011"), TypeError, "Can't extract `str` to `Vec`"),
    ("stop_zone short", changed(ZONE, stop_zone=[0, 0, 1]), ValueError,
     "the fare tables' stop_zone must cover every stop"),
    ("stop_zone long", changed(ZONE, stop_zone=[0, 0, 1, 1, 1]), ValueError,
     "the fare tables' stop_zone must cover every stop"),
    ("zone 128", changed(ZONE, stop_zone=[0, 128, 1, 1]), ValueError, "fare zone indexes must stay below 128"),
    ("zone 4294967294", changed(ZONE, stop_zone=[0, 4294967294, 1, 1]), ValueError,
     "fare zone indexes must stay below 128"),
    ("zone beyond 32 bits", changed(ZONE, stop_zone=[0, 2**32, 1, 1]), OverflowError, None),
    ("negative zone", changed(ZONE, stop_zone=[0, -1, 1, 1]), OverflowError, None),
    # Stops are checked before the products are looked up.
    ("stop_zone short and no products", {"stop_zone": [0]}, ValueError,
     "the fare tables' stop_zone must cover every stop"),
    ("products str", changed(ZONE, products="abc"), TypeError, "Can't extract `str` to `Vec`"),
    ("product of three", changed(ZONE, products=[(2.0, 1, 60.0)]), ValueError,
     "expected tuple of length 4, but got tuple of length 3"),
    ("product of five", changed(ZONE, products=[(2.0, 1, 60.0, 1, 0)]), ValueError,
     "expected tuple of length 4, but got tuple of length 5"),
    ("product as a list", changed(ZONE, products=[[2.0, 1, 60.0, 1]]), TypeError, None),
    ("zone mask beyond 128 bits", changed(ZONE, products=[(2.0, 2**128, 60.0, 1)]), OverflowError, None),
    ("negative zone mask", changed(ZONE, products=[(2.0, -1, 60.0, 1)]), OverflowError, None),
    ("float zone mask", changed(ZONE, products=[(2.0, 1.0, 60.0, 1)]), TypeError, None),
    ("price str", changed(ZONE, products=[("2", 1, 60.0, 1)]), TypeError, None),
    ("transfer limit beyond 32 bits", changed(ZONE, products=[(2.0, 1, 60.0, 2**32)]), OverflowError, None),
    ("route_fare str", changed(RULE, route_fare="23"), TypeError, "Can't extract `str` to `Vec`"),
    ("route_fare item str", changed(RULE, route_fare=[2.0, "3"]), TypeError, None),
    ("route_fare not a sequence", changed(RULE, route_fare=2.0), TypeError, None),
    ("unlimited_transfers ints", changed(RULE, unlimited_transfers=[0, 1]), TypeError, None),
    ("max_discounted_transfers negative", changed(RULE, max_discounted_transfers=-1), OverflowError, None),
    ("max_discounted_transfers float", changed(RULE, max_discounted_transfers=1.0), TypeError, None),
    ("transfer_allowance str", changed(RULE, transfer_allowance="60"), TypeError, None),
    ("fare_cap None", changed(RULE, fare_cap=None), TypeError, None),
    ("route_type short", changed(RULE, route_type=[0]), ValueError,
     "the fare tables' route arrays must cover every route"),
    ("route_fare long", changed(RULE, route_fare=[1.0, 2.0, 3.0]), ValueError,
     "the fare tables' route arrays must cover every route"),
    ("allow_same_route short", changed(RULE, allow_same_route=[False]), ValueError,
     "the fare tables' type arrays disagree on the type count"),
    ("pair_fare not T x T", changed(RULE, pair_fare=[1.0, 2.0]), ValueError,
     "the fare tables' type arrays disagree on the type count"),
    ("route type equal to T", changed(RULE, route_type=[0, 2]), ValueError,
     "the fare tables' route types must index the type arrays"),
    # Every key is read before any check runs, in the table's order.
    ("short routes, then a missing cap", changed(RULE, route_type=[0], fare_cap=KeyError), ValueError,
     'fare tables are missing "fare_cap"'),
    ("bad route_fare before a missing cap", changed(RULE, route_fare="x", fare_cap=KeyError), TypeError,
     "Can't extract `str` to `Vec`"),
    ("route arrays before type arrays", changed(RULE, route_fare=[1.0], pair_fare=[]), ValueError,
     "the fare tables' route arrays must cover every route"),
    ("type arrays before route types", changed(RULE, route_type=[0, 7], pair_fare=[]), ValueError,
     "the fare tables' type arrays disagree on the type count"),
]


@pytest.mark.parametrize("label, fares, exception, message", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refused_fare_tables(net, label, fares, exception, message):
    with pytest.raises(exception) as e:
        net._fare_probe(fares, [(0, 0)])
    if message is not None:
        assert str(e.value) == message


ACCEPTED = [
    # (label, fares, legs, fare)
    ("zones 127 and none are valid", changed(ZONE, stop_zone=[127, 0, NO_ZONE, 1]), [(0, 0)], NAN),
    ("a 128-bit mask covers zone 127",
     changed(ZONE, stop_zone=[127, 0, 0, 0], products=[(4.0, 2**128 - 1, 60.0, 0)]), [(0, 0)], 4.0),
    ("products may be empty", changed(ZONE, products=[]), [(0, 0)], NAN),
    ("products may be a tuple", changed(ZONE, products=((1.5, 1, 60.0, 0),)), [(0, 0)], 1.5),
    ("stop_zone wins over the rule keys", {**RULE, **ZONE}, [(0, 0)], 2.0),
    ("ints and tuples where floats and lists are read",
     changed(RULE, route_fare=(2, 3), pair_fare=(3, 4, NAN, 5), transfer_allowance=3600, fare_cap=10), [(0, 0)], 2.0),
    ("no fare types, every route unpriced",
     changed(RULE, route_type=[NO_TYPE, NO_TYPE], unlimited_transfers=[], allow_same_route=[], pair_fare=[]),
     [(0, 0)], NAN),
    ("no fare types, no legs",
     changed(RULE, route_type=[NO_TYPE, NO_TYPE], unlimited_transfers=[], allow_same_route=[], pair_fare=[]),
     [], 0.0),
    ("NaN and negative values are not checked", changed(RULE, route_fare=[-1.0, NAN], fare_cap=-INF), [(0, 0)], -INF),
    ("unknown keys are ignored", changed(RULE, extra=object()), [(0, 0)], 2.0),
]


@pytest.mark.parametrize("label, fares, legs, fare", ACCEPTED, ids=[a[0] for a in ACCEPTED])
def test_accepted_fare_tables(net, label, fares, legs, fare):
    assert same(net._fare_probe(fares, legs), fare)


# ---- the fare probe ---------------------------------------------------------------

def test_probe_signature_and_hand_priced_sequences(net):
    assert _pelmor.TransportNetwork._fare_probe.__text_signature__ == "($self, fares, legs)"
    # Bus 2.0, rail 3.0 (free after rail), bus>rail pair 4.0 within an hour.
    cases = [
        (RULE, [], 0.0),
        (RULE, [(0, 0)], 2.0),
        (RULE, [(0, 0), (1, 600)], 4.0),
        (RULE, [(0, 0), (1, 3601)], 5.0),
        (RULE, [(1, 0), (1, 100), (1, 200)], 3.0),
        (RULE, [(0, 0), (0, 100), (0, 200), (0, 300), (0, 400), (0, 500)], 10.0),
        (changed(RULE, route_type=[NO_TYPE, 1]), [(1, 0), (0, 600)], NAN),
        # Zone: every ride at stop 0 (zone 0), whatever its route.
        (ZONE, [(1, 0)], 2.0),
        (ZONE, [(0, 0), (1, 100), (0, 200)], 4.0),
        (ZONE, [(0, 0), (1, 100), (0, 200), (0, 300), (0, 400)], 5.0),
    ]
    for fares, legs, fare in cases:
        assert same(net._fare_probe(fares=fares, legs=legs), fare), (fares, legs)


PROBE_REFUSALS = [
    ("fares a list", [], [], TypeError, None),
    ("legs a str", RULE, "ab", TypeError, None),
    ("leg of one", RULE, [(0,)], TypeError, None),
    ("leg as a float", RULE, [(0, 1.5)], TypeError, None),
    ("negative board time", RULE, [(0, -1)], OverflowError, None),
    ("route beyond 32 bits", RULE, [(2**32, 0)], OverflowError, None),
    # The legs are extracted before the fare tables are read.
    ("bad legs before missing keys", {}, [("a", 0)], TypeError, None),
    ("rule route position", RULE, [(0, 0), (2, 60)], ValueError,
     "legs[1] names route position 2, but the network has 2 routes"),
    ("zone route position", ZONE, [(5, 0)], ValueError, "legs[0] names route position 5, but the network has 2 routes"),
]


@pytest.mark.parametrize("label, fares, legs, exception, message", PROBE_REFUSALS, ids=[r[0] for r in PROBE_REFUSALS])
def test_probe_refusals(net, label, fares, legs, exception, message):
    with pytest.raises(exception) as e:
        net._fare_probe(fares, legs)
    if message is not None:
        assert str(e.value) == message


# ---- random sequences against a Python pricing -------------------------------------

def rule_reference(t, legs):
    if not legs:
        return 0.0
    state = None
    for route, board in legs:
        ftype, base = t["route_type"][route], t["route_fare"][route]
        if ftype == NO_TYPE:
            return NAN
        if state is None:
            state = dict(fare=base, prev_base=base, type=ftype, route=route, last=board, used=0)
            continue
        if not (ftype == state["type"] and t["unlimited_transfers"][ftype]):
            types = len(t["unlimited_transfers"])
            pair = t["pair_fare"][state["type"] * types + ftype]
            same_route_refused = ftype == state["type"] and not t["allow_same_route"][ftype] and route == state["route"]
            if (state["used"] < t["max_discounted_transfers"] and not math.isnan(pair)
                    and t["transfer_allowance"] >= float(board) - float(state["last"]) and not same_route_refused):
                state["fare"] += pair - state["prev_base"]
                state["used"] += 1
            else:
                state["fare"] += base
            state["last"] = board
        state.update(prev_base=base, type=ftype, route=route)
    fare, cap = state["fare"], t["fare_cap"]
    if math.isnan(fare):
        return NAN
    return fare if math.isnan(cap) else min(fare, cap)


def zone_reference(t, legs):
    """Every split of the legs into consecutive runs, each under one product."""
    if not legs:
        return 0.0
    zone = t["stop_zone"][0]
    if zone == NO_ZONE:
        return NAN
    bit = 1 << zone

    def cheapest(i):
        if i == len(legs):
            return 0.0
        best = NAN
        for price, zones, validity, limit in t["products"]:
            if math.isnan(price) or not zones & bit:
                continue
            for end in range(i, len(legs)):
                since = (legs[end][1] - legs[i][1]) % 2**32
                if end > i and not (since <= validity and end - i <= limit):
                    break
                rest = cheapest(end + 1)
                if not math.isnan(rest) and (math.isnan(best) or price + rest < best):
                    best = price + rest
        return best

    return cheapest(0)


amounts = st.one_of(st.integers(-2, 12).map(lambda k: k * 0.5), st.sampled_from([NAN, INF]))
times = st.integers(0, 2**32 - 1)
boardings = st.lists(st.tuples(st.integers(0, 1), st.one_of(st.integers(0, 10000), times)), max_size=6)


@st.composite
def rule_tables(draw):
    types = draw(st.integers(0, 3))
    route_type = [draw(st.one_of(st.integers(0, types - 1), st.just(NO_TYPE)) if types else st.just(NO_TYPE))
                  for _ in range(2)]
    return {
        "route_type": route_type,
        "route_fare": draw(st.lists(amounts, min_size=2, max_size=2)),
        "unlimited_transfers": draw(st.lists(st.booleans(), min_size=types, max_size=types)),
        "allow_same_route": draw(st.lists(st.booleans(), min_size=types, max_size=types)),
        "pair_fare": draw(st.lists(amounts, min_size=types * types, max_size=types * types)),
        "max_discounted_transfers": draw(st.integers(0, 3)),
        "transfer_allowance": draw(st.sampled_from([NAN, -1.0, 0.0, 600.0, 3600.0, INF])),
        "fare_cap": draw(st.one_of(amounts, st.just(-INF))),
    }


@st.composite
def zone_tables(draw):
    zone = draw(st.sampled_from([0, 1, 64, 127, NO_ZONE]))
    masks = st.sampled_from([0, 1, 2, 3, 1 << 64, 1 << 127, 2**128 - 1])
    products = draw(st.lists(st.tuples(amounts, masks, st.sampled_from([NAN, -1.0, 0.0, 600.0, 3600.0, INF]),
                                       st.integers(0, 3)), max_size=4))
    return {"stop_zone": [zone, 0, 0, 0], "products": products}


@settings(max_examples=300, deadline=None)
@given(tables=rule_tables(), legs=boardings)
def test_probe_prices_rule_sequences_like_the_reference(net, tables, legs):
    assert same(net._fare_probe(tables, legs), rule_reference(tables, legs))


@settings(max_examples=300, deadline=None)
@given(tables=zone_tables(), legs=boardings)
def test_probe_prices_zone_sequences_like_the_reference(net, tables, legs):
    assert same(net._fare_probe(tables, legs), zone_reference(tables, legs))


def test_zone_probe_on_a_network_without_stops(tmp_path):
    """Zone legs are priced at stop 0: without stops the probe refuses instead
    of reading past the zones; rule tables need no stop and still price."""
    empty = load_network(tmp_path, {
        "agency.txt": "agency_id,agency_name,agency_url,agency_timezone\nA1,A,http://e.com,UTC\n",
        "stops.txt": "stop_id,stop_name,stop_lat,stop_lon\n",
        "routes.txt": "route_id,agency_id,route_short_name,route_long_name,route_type\nR1,A1,1,L,3\n",
        "trips.txt": "route_id,service_id,trip_id\n",
        "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n",
        "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
                        "WK,1,1,1,1,1,0,0,20240101,20240131\n",
    })
    for legs in ([], [(0, 0)]):
        with pytest.raises(ValueError) as e:
            empty._fare_probe({"stop_zone": [], "products": [(1.0, 1, 60.0, 0)]}, legs)
        assert str(e.value) == "zone fares price the legs at stop 0, but the network has no stops"
    rules = changed(RULE, route_type=[0], route_fare=[2.0])
    assert empty._fare_probe(rules, [(0, 0), (0, 60)]) == 4.0
