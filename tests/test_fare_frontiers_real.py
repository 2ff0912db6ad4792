"""Fare frontiers on the real feeds (skipped without ../shared): the subway
rule table's cells against RAPTOR over the same departures, at the flat fare
without the premium route and above every fare with it; the ring-zone
table's top cells against RAPTOR too."""
import warnings

import numpy as np
import pytest

import _pelmor
from feed_footpaths import station_footpaths
from real_fares import PREMIUM_FARE, SUBWAY_FARE, ring_zones, subway_rules

UNREACHED = 4294967295


@pytest.fixture(scope="module")
def subway(real_feed):
    feed = real_feed("mta-subway.zip")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        net = _pelmor.TransportNetwork.from_gtfs([str(feed)])
    net.set_transfers(station_footpaths(feed))
    return net


def cells(table, cutoff):
    """(from, to) -> (travel, fare, rides) of the rows at `cutoff`."""
    return {(f, t): (s, fare, r) for f, t, c, s, fare, r in zip(*(table[k] for k in (
        "from_index", "to_index", "cutoff", "travel_time_s", "fare", "rides"))) if c == cutoff}


def check_against_raptor(net, origins, targets, date, departure, window, got, cutoff, **exclusions):
    minima = net.travel_time_percentiles(origins, date, departure, window, [0.0], max_transfers=2, **exclusions)
    index = {s[0]: n for n, s in enumerate(net.stops)}
    compared = 0
    for i in range(len(origins)):
        for j, stop in enumerate(targets):
            best = int(minima[i, index[stop], 0])
            cell = got.get((i, j))
            if cell is None or cell[2] == 0:
                continue  # walks are the frontier's own zero-fare candidate
            assert cell[1] <= cutoff + 1e-9
            assert cell[0] == best, (origins[i], stop, cell, best)
            compared += 1
    return compared


def test_subway_rule_frontier_against_raptor(subway):
    ids = [s[0] for s in subway.stops]
    rng = np.random.default_rng(3)
    origins = list(rng.choice(ids, size=10, replace=False))
    targets = list(rng.choice(ids, size=200, replace=False))
    args = ("2026-09-15", "08:00:00", 600)
    cutoffs = [SUBWAY_FARE, PREMIUM_FARE + 10.0]
    got = subway._fare_frontier_table(origins, targets, *args, subway_rules(subway), cutoffs, max_transfers=2,
                                      departure_step=60)
    compared = check_against_raptor(subway, origins, targets, *args, cells(got, SUBWAY_FARE), SUBWAY_FARE,
                                    exclude_routes=["A"])
    compared += check_against_raptor(subway, origins, targets, *args, cells(got, cutoffs[1]), cutoffs[1])
    assert compared > 50
    fast = subway._fare_frontier_table(origins, targets, *args, subway_rules(subway), cutoffs, max_transfers=2,
                                       departure_step=60, exact=False)
    assert cells(fast, cutoffs[1]).keys() == cells(got, cutoffs[1]).keys()


def test_subway_upgrade_discounts_within_an_hour(subway):
    """A subway ride then a premium one within two hours costs 6.5 together;
    under a one-hour max_duration every exact top cell is RAPTOR's fastest
    journey when that takes at most the hour."""
    ids = [s[0] for s in subway.stops]
    rng = np.random.default_rng(4)
    origins = list(rng.choice(ids, size=6, replace=False))
    targets = list(rng.choice(ids, size=200, replace=False))
    rules = dict(subway_rules(subway), pair_fare=[float("nan"), PREMIUM_FARE, PREMIUM_FARE, float("nan")],
                 max_discounted_transfers=1)
    args = ("2026-09-15", "08:00:00", 600)
    got = cells(subway._fare_frontier_table(origins, targets, *args, rules, [SUBWAY_FARE, 20.0], max_transfers=2,
                                            departure_step=60, max_duration=3600), 20.0)
    minima = subway.travel_time_percentiles(origins, *args, [0.0], max_transfers=2)
    index = {s[0]: n for n, s in enumerate(subway.stops)}
    compared = 0
    for i in range(len(origins)):
        for j, stop in enumerate(targets):
            best, cell = int(minima[i, index[stop], 0]), got.get((i, j))
            if cell is not None and cell[2] == 0:
                continue
            if best <= 3600:
                assert cell is not None and cell[0] == best, (origins[i], stop, cell, best)
                compared += 1
            else:
                assert cell is None
    assert compared > 50


def test_sao_paulo_ring_zone_frontier_against_raptor(real_feed):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        net = _pelmor.TransportNetwork.from_gtfs([str(real_feed("sao-paulo.zip"))])
    ids = [s[0] for s in net.stops]
    rng = np.random.default_rng(5)
    origins = list(rng.choice(ids, size=5, replace=False))
    args = ("2019-07-01", "08:00:00", 600)
    zones = ring_zones(net)
    top = 20.0
    got = net._zone_fare_frontier_table(origins, ids, *args, zones, [3.0, 4.4, top], max_transfers=2,
                                        departure_step=60)
    # Every stop has coordinates and zone, and the every-ring product prices any journey at 7.5 or less.
    assert check_against_raptor(net, origins, ids, *args, cells(got, top), top) > 20
    for (i, j), (travel, fare, rides) in cells(got, 3.0).items():
        assert fare in (0.0, 3.0) and rides <= 1
