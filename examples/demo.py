"""pelmor demo: build a network from the bundled Fortaleza feed, add footpaths,
compute a travel-time matrix on all cores and show one journey."""
import logging
import math
import pathlib
import sys
import warnings

import numpy as np

import _pelmor

FEED = pathlib.Path(__file__).resolve().parents[1] / "data" / "fortaleza.zip"
DATE, DEPARTURE = "2019-07-01", "08:00:00"  # a Monday
UNREACHED = 4294967295

logging.basicConfig(stream=sys.stdout, level=logging.INFO, format="%(name)s %(levelname)s %(message)s")


def dispatch(record):
    target, level, message, _phase, _elapsed, _progress = record
    logging.getLogger(target).log(level, message)


def footpaths(stops, radius=200.0, speed=1.2):
    """Walks between stops that chain within `radius` metres, straight-line at
    `speed` m/s.  Every pair of such a cluster gets an edge, so the set is
    transitively closed (routing relaxes one footpath between rides)."""
    def meters(a, b):
        dx = (b[2] - a[2]) * 111_195.0 * math.cos(math.radians(a[1]))
        return math.hypot(dx, (b[1] - a[1]) * 111_195.0)

    cluster = list(range(len(stops)))
    for i in range(len(stops)):
        for j in range(i + 1, len(stops)):
            if meters(stops[i], stops[j]) < radius and cluster[i] != cluster[j]:
                old = cluster[j]
                cluster = [cluster[i] if c == old else c for c in cluster]
    return [(a[0], b[0], math.ceil(meters(a, b) / speed), meters(a, b))
            for i, a in enumerate(stops) for j, b in enumerate(stops) if i != j and cluster[i] == cluster[j]]


def main():
    _pelmor.install_log_dispatch(dispatch)
    _pelmor.set_log_level(logging.INFO)
    print(f"_pelmor {_pelmor.__version__}, feed {FEED.name}")

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        net = _pelmor.TransportNetwork.from_gtfs([str(FEED)])
    print(f"{net.stop_count} stops, {net.pattern_count} patterns, {net.trip_count} trips, "
          f"{net.transfer_count} transfers, {len(caught)} feed warnings (logged above)")

    if net.transfer_count == 0:
        stops = [s for s in net.stops if s[1] is not None and s[2] is not None]
        net.set_transfers(footpaths(stops))
        print(f"installed {net.transfer_count} footpaths between stops chained within 200 m")

    ids = [s[0] for s in net.stops]
    origins = ids[::4]
    matrix = net.travel_time_matrix(origins, DATE, DEPARTURE)
    reached = matrix != UNREACHED
    print(f"matrix {matrix.shape} {matrix.dtype}: {reached.mean():.0%} of pairs reachable, "
          f"median {np.median(matrix[reached]) / 60:.0f} min, max {matrix[reached].max() / 60:.0f} min")

    # a journey to a stop at about the median travel time
    row, col = np.argwhere(reached & (matrix >= np.median(matrix[reached])))[0]
    journey = net.route_between_stops(origins[row], ids[col], DATE, DEPARTURE, geometries=False)[0]
    print(f"journey {origins[row]} -> {ids[col]}: {journey['rides']} rides, "
          f"{(journey['arrival_s'] - journey['departure_s']) / 60:.0f} min")
    for leg in journey["legs"]:
        if leg["type"] in ("transit", "transfer"):
            what = f"route {leg['route_short_name']}" if leg["type"] == "transit" else "walk"
            start = leg.get("board_stop", leg.get("from_stop"))
            end = leg.get("alight_stop", leg.get("to_stop"))
            t0, t1 = leg["departure_s"], leg["arrival_s"]
            print(f"  {t0 // 3600:02d}:{t0 % 3600 // 60:02d}-{t1 // 3600:02d}:{t1 % 3600 // 60:02d} "
                  f"{what}: {start} -> {end}")


if __name__ == "__main__":
    main()
