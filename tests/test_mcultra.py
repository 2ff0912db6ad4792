"""McULTRA shortcuts on a TransportNetwork: compute_mcultra_shortcuts with its
refusals in order, the stored count, window and factor fingerprint,
mcultra_active_for on the window and the factors' bit patterns, and what
drops the set."""
import math
import struct

import pytest

from gtfs_fixtures import load_network
from test_ultra import feed as ultra_feed, street_arguments


def feed():
    """The ULTRA tests' feed with R2 reaching D at 08:08: riding R1 to B and
    walking one block to C then beats the walk from A to D (about 08:09:56),
    and so at every later stop of R2 the walk of that journey is needed."""
    f = ultra_feed()
    f["stop_times.txt"] = f["stop_times.txt"].replace("T2,08:10:00,08:10:00,D,2", "T2,08:08:00,08:08:00,D,2")
    assert "08:08:00" in f["stop_times.txt"]
    return f

DISTANCES = [("T1", [0.0, 90.0], "crow_fly"),
             ("T2", [0.0, 900.0, 1400.0, 2300.0], "crow_fly"),
             ("T3", [0.0, 1200.0], "crow_fly")]
FACTORS = [("T1", 60.0), ("T2", 35.5), ("T3", 80.0)]
WHOLE_DAY = (0, 4294967294)


def compute(net, factors=FACTORS, window=WHOLE_DAY, **kwargs):
    args = dict(walking_speed_kmph=3.6, max_transfer_time=1800.0, factors=factors,
                min_departure=window[0], max_departure=window[1])
    args.update(kwargs)
    return net.compute_mcultra_shortcuts(**args)


@pytest.fixture
def ready(tmp_path):
    net = load_network(tmp_path, feed())
    net.set_street_network(**street_arguments())
    net.set_trip_distances(DISTANCES)
    return net


def assert_no_set(net):
    assert net.mcultra_shortcut_count is None and net.mcultra_window is None and net._mcultra_factor is None


@pytest.mark.parametrize("streets, distances, kwargs, message", [
    # Speed, transfer time and window come before the trip distances ...
    (False, False, {"walking_speed_kmph": -1.0}, "walking_speed_kmph must be a positive, finite number"),
    (False, False, {"walking_speed_kmph": float("inf")}, "walking_speed_kmph must be a positive, finite number"),
    (False, False, {"max_transfer_time": float("nan")}, "max_transfer_time must be a non-negative, finite number"),
    (False, False, {"window": (11, 10)}, "min_departure must not exceed max_departure"),
    (True, False, {}, "no trip distances installed; build the network with trip distances enabled"),
    # ... which come before the street network.
    (False, False, {}, "no trip distances installed; build the network with trip distances enabled"),
    (False, False, {"factors": [("T2", -1.0)]},
     "no trip distances installed; build the network with trip distances enabled"),
    (False, True, {}, "no street network installed; build the network with an OSM extract"),
    # The factors come after the trip distances and before the street network.
    (False, True, {"factors": [("T1", 60.0), ("T2", -35.5)]},
     "factors must not be negative: trip 'T2' has -35.5 grams per passenger-kilometre"),
    (True, True, {"factors": [("T2", -1e-9)]},
     "factors must not be negative: trip 'T2' has -1e-9 grams per passenger-kilometre"),
])
def test_refusals_in_order(tmp_path, streets, distances, kwargs, message):
    net = load_network(tmp_path, feed())
    if streets:
        net.set_street_network(**street_arguments())
    if distances:
        net.set_trip_distances(DISTANCES)
    with pytest.raises(ValueError, match=f"^{message}$"):
        compute(net, **kwargs)
    assert_no_set(net)


def test_every_argument_is_required(ready):
    assert ready.compute_mcultra_shortcuts.__text_signature__ == (
        "($self, walking_speed_kmph, max_transfer_time, factors, min_departure, max_departure)")
    with pytest.raises(TypeError):
        ready.compute_mcultra_shortcuts(3.6, 1800.0, FACTORS, 0)
    with pytest.raises(OverflowError):
        compute(ready, window=(0, 4294967296))
    assert_no_set(ready)


def fingerprint(values):
    """FNV-1a over whole 64-bit words: each value's bit pattern, then the count."""
    h = 14695981039346656037
    for v in values:
        h = ((h ^ struct.unpack("<Q", struct.pack("<d", v))[0]) * 1099511628211) % 2**64
    return ((h ^ len(values)) * 1099511628211) % 2**64


def test_count_window_and_factor_fingerprint(ready):
    assert ready.mcultra_active_for(FACTORS) is False
    count = compute(ready, window=(10, 10), max_transfer_time=-0.0)
    assert count == ready.mcultra_shortcut_count == 0 and ready.mcultra_window == (10, 10)
    # One factor for every trip: the fingerprint does not depend on trip order.
    count = compute(ready, factors=[(t, 50.0) for t, _ in FACTORS])
    # Riding R1 to B and walking one block to C is the only way to reach D by 08:08.
    assert count == ready.mcultra_shortcut_count >= 1
    assert ready.mcultra_window == WHOLE_DAY
    assert ready._mcultra_factor == fingerprint([50.0] * 3)
    # Trips without a factor hold NaN; unknown trips are ignored.
    compute(ready, factors=[("nope", 1.0)])
    assert ready._mcultra_factor == fingerprint([math.nan] * 3)
    assert ready.mcultra_shortcut_count == 0
    assert fingerprint([]) == (14695981039346656037 * 1099511628211) % 2**64
    # The ULTRA set is a layer of its own.
    assert ready.ultra_shortcut_count is None


@pytest.mark.parametrize("window, asked, active", [
    (WHOLE_DAY, FACTORS, True),
    (WHOLE_DAY, list(reversed(FACTORS)), True),  # the same per-trip vector
    ((0, 4294967295), FACTORS, True),
    ((0, 4294967293), FACTORS, False),
    ((1, 4294967294), FACTORS, False),
    (WHOLE_DAY, FACTORS[:2], False),  # T3 without a factor: NaN against 80
    (WHOLE_DAY, FACTORS[:2] + [("T3", math.nextafter(80.0, 0.0))], False),  # the last bit
    (WHOLE_DAY, FACTORS + [("unknown trip", 5.0)], True),
])
def test_active_for_a_whole_day_window_and_the_same_bit_patterns(ready, window, asked, active):
    compute(ready, window=window)
    assert ready.mcultra_active_for(asked) is active
    assert ready.mcultra_active_for(factors=asked) is active


def test_active_for_compares_bit_patterns_not_values(ready):
    compute(ready, factors=[("T1", 0.0), ("T2", math.nan)])
    assert ready.mcultra_active_for([("T2", math.nan), ("T1", 0.0)]) is True  # T3: NaN on both sides
    assert ready.mcultra_active_for([("T1", -0.0), ("T2", math.nan)]) is False


def test_what_drops_the_set(ready):
    ready.compute_ultra_shortcuts()
    compute(ready)
    # Footpath installs keep both shortcut sets.
    ready.set_transfers([("A", "B", 60, 70.0)])
    assert ready.mcultra_active_for(FACTORS) and ready.ultra_shortcut_count is not None
    # New trip distances drop the McULTRA set (even the same ones), not ULTRA's.
    ready.set_trip_distances(DISTANCES)
    assert_no_set(ready)
    assert ready.ultra_shortcut_count is not None and not ready.mcultra_active_for(FACTORS)
    # A refused install or computation drops nothing.
    compute(ready)
    with pytest.raises(ValueError):
        ready.set_trip_distances([("T1", [0.0, 1.0], "guessed")])
    with pytest.raises(ValueError):
        compute(ready, walking_speed_kmph=0.0)
    with pytest.raises(ValueError, match="^factors must not be negative: trip 'T1' has -60.0 grams"):
        compute(ready, factors=[("T1", -60.0), ("T2", 35.5), ("T3", 80.0)])
    assert ready.mcultra_active_for(FACTORS) and ready.mcultra_window == WHOLE_DAY
    # A new street network drops both.
    ready.set_street_network(**street_arguments())
    assert_no_set(ready)
    assert ready.ultra_shortcut_count is None
