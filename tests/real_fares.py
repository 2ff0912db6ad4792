"""Hand-made fare tables for the real feeds of the tests, example and
benchmark: a subway rule table (flat fare, free transfers, a premium route)
and a made-up ring-zone table around a city's centre."""
import math

SUBWAY_FARE, PREMIUM_FARE = 2.9, 6.5
NO_ZONE = 4294967295


def subway_rules(net, premium=("A",)):
    """Type 0: the flat-fare subway, whose rides after a subway ride are free;
    type 1: the premium routes, 6.5 a ride.  No pair prices (so no
    discounted transfers) and no cap."""
    types = [1 if route_id in premium else 0 for route_id, _, _ in net.routes]
    return {
        "route_type": types,
        "route_fare": [PREMIUM_FARE if t else SUBWAY_FARE for t in types],
        "unlimited_transfers": [True, False],
        "allow_same_route": [False, False],
        "pair_fare": [math.nan] * 4,
        "max_discounted_transfers": 0,
        "transfer_allowance": 7200.0,
        "fare_cap": math.nan,
    }


RING_PRODUCTS = [
    (4.4, 0b0011, 3600.0, 1),  # the centre and the first ring: two rides within the hour
    (3.0, 0b0001, 1800.0, 0),  # one ride inside the centre
    (7.5, 0b1111, 10800.0, 4294967295),  # every ring, any number of rides for three hours
]


def ring_zones(net, ring_km=4.0):
    """Zones by distance from the stops' centroid: 0 within ring_km, 1 and 2
    in the next rings, 3 beyond; a stop without coordinates has no zone."""
    placed = [(lat, lon) for _, lat, lon in net.stops if lat is not None and math.isfinite(lat)]
    clat = sum(p[0] for p in placed) / len(placed)
    clon = sum(p[1] for p in placed) / len(placed)
    zones = []
    for _, lat, lon in net.stops:
        if lat is None or not math.isfinite(lat):
            zones.append(NO_ZONE)
            continue
        dy = (lat - clat) * 111.2
        dx = (lon - clon) * 111.2 * math.cos(math.radians(clat))
        zones.append(min(3, int(math.hypot(dx, dy) / ring_km)))
    return {"stop_zone": zones, "products": list(RING_PRODUCTS)}
