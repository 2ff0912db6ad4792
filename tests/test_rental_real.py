"""Rental and carried vehicles on the subway with Manhattan's midtown streets
as the multimodal graph: an e-scooter set at 600 s over the stops linked for
the mode, journeys whose rental transfers split by their tokens, and bicycle
carriage times (the feed states no bikes_allowed, so the unknown rule
decides)."""
import pytest

from street_fixtures import converted_extract

DATE = "2026-06-02"
MODES = ["walk", "bicycle", "e_scooter"]


@pytest.fixture(scope="module")
def midtown(real_feed):
    import _pelmor

    converter, arrays = converted_extract("manhattan-midtown.osm.pbf")
    net = _pelmor.TransportNetwork.from_gtfs([str(real_feed("mta-subway.zip"))])
    net.set_multimodal_streets(MODES, **converter.street_network_arguments(arrays))
    return net


def test_scooter_transfers_split_by_their_tokens(midtown):
    net = midtown
    edges, tokens = net._compute_mode_transfers("e_scooter", 600.0)
    assert tokens > 0 and edges >= tokens
    mode = ("e_scooter", 600.0)
    ids = [s[0] for s in net.stops]
    split = 0
    for origin in ids[::7]:
        reached = net._travel_times_with_access([(origin, 0)], DATE, "08:00:00", 3, transfer_mode=mode)
        plain = net._travel_times_with_access([(origin, 0)], DATE, "08:00:00", 3)
        assert all(reached.get(s, 1 << 40) <= t for s, t in plain.items())  # the set only adds ways
        for target in list(reached)[::25]:
            for journey in net._route_with_access([(origin, 0)], [(target, 0)], DATE, "08:00:00", 3,
                                                  transfer_mode=mode):
                for leg in journey["legs"]:
                    if leg["type"] != "transfer":
                        continue
                    token = net._mode_transfer_token(leg["from_stop"], leg["to_stop"])
                    if token is None:
                        continue
                    pickup, drop, ride_s, network_m, total_m, pre, post = token
                    assert pre + ride_s + post == leg["arrival_s"] - leg["departure_s"]
                    assert total_m >= network_m >= 0
                    split += 1
        if split >= 5:
            break
    assert split > 0


def test_bicycle_carriage_follows_the_unknown_rule(midtown):
    net = midtown
    edges, rides = net._compute_carriage_transfers("bicycle", 600.0)
    assert rides > 0
    assert set(net._trip_bikes_allowed()) == {None}
    mode = ("bicycle", 600.0)
    ids = [s[0] for s in net.stops]
    checked = 0
    for origin in ids[::20]:
        carried = [(origin, 0, False)]
        allowed = net._carriage_travel_times(carried, [], DATE, "08:00:00", 3, "allow", park_stops=[],
                                             transfer_mode=mode)
        forbidden = net._carriage_travel_times(carried, [], DATE, "08:00:00", 3, "forbid", park_stops=[],
                                               transfer_mode=mode)
        walked = net._carriage_travel_times([], [(origin, 0)], DATE, "08:00:00", 3, "forbid", park_stops=[],
                                            transfer_mode=mode)
        # Forbidden aboard and never parked: the bicycle rides the set's edges from the origin only.
        assert set(forbidden) <= set(allowed) and forbidden == {origin: 0}
        # Allowed aboard everywhere: at least as fast as travelling on foot,
        # every footpath being matched or beaten by an edge of the set.
        assert all(allowed.get(s, 1 << 40) <= t for s, t in walked.items())
        checked += len(walked) > 1
    assert checked > 3
