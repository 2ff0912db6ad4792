"""Street graphs crossing ±180° longitude: snapping, street lines and travel
times equal those of the same graph moved away from the antimeridian."""
import math

import pytest

import _pelmor
from street_fixtures import ALL_MODES, meters_per_degree, parse_wkb

HALF_TURN = 1800000000  # 180 degrees in units of 1e-7 degree

# Chains of vertices in units of 1e-7 degree east of 180°, with their latitudes:
# a short edge across the line, and edges starting and ending exactly on ±180°.
CHAINS = {
    "short": ([-3000, -1000, 1000, 3000], [10.0, 10.00002, 10.0, 10.00003]),
    "ends_on_180": ([1500, 1000, 0, -2000], [10.0, 10.00001, 10.00002, 10.0]),
}


def wrap(units):
    """Units east of 180° as a longitude in [-180, 180]; 0 itself is written as 180."""
    x = HALF_TURN + units
    return (x - 2 * HALF_TURN if x > HALF_TURN else x) / 1e7


def wrap_degrees(d):
    r = math.fmod(d, 360.0)
    return r - 360.0 if r > 180.0 else r + 360.0 if r < -180.0 else r


def arguments(units, lats, moved):
    """A chain's constructor arguments, across ±180° or moved 180° west (exactly, in whole units)."""
    lons = [u / 1e7 if moved else wrap(u) for u in units]
    m = len(units) - 1
    lengths = []
    for e in range(m):  # the same metres on both graphs, through the short longitude difference
        mx, my = meters_per_degree((lats[e] + lats[e + 1]) / 2)
        lengths.append(math.hypot((units[e + 1] - units[e]) / 1e7 * mx, (lats[e + 1] - lats[e]) * my))
    longitudes, latitudes = [], []
    for e in range(m):
        longitudes += [lons[e], lons[e + 1]]
        latitudes += [lats[e], lats[e + 1]]
    return dict(
        vertex_count=len(units),
        edges=[(e, e + 1, lengths[e]) for e in range(m)],
        coordinate_offsets=list(range(0, 2 * m + 1, 2)),
        longitudes=longitudes,
        latitudes=latitudes,
        edge_highway=[9] * m,
        edge_surface=[0] * m,
        edge_smoothness=[0] * m,
        edge_flags=[0] * m,
        access_forward=[ALL_MODES] * m,
        access_reverse=[ALL_MODES] * m,
        facility_forward=[0] * m,
        facility_reverse=[0] * m,
    )


def points_on(units, lats, moved):
    """Vertices, edge midpoints and points a metre or two off the line, as
    (lat, lon) on the crossing graph and on the moved one."""
    out = []
    for e in range(len(units) - 1):
        for t, dlat in ((0.0, 0.0), (0.5, 0.0), (0.25, 0.00001), (0.75, -0.000015)):
            u = units[e] + round(t * (units[e + 1] - units[e]))
            lat = lats[e] + t * (lats[e + 1] - lats[e]) + dlat
            out.append((lat, u / 1e7 if moved else wrap(u)))
    return out


def distinct(line):
    """A line without consecutive points closer than rounding (the two graphs round differently)."""
    out = [line[0]]
    for lon, lat in line[1:]:
        if abs(wrap_degrees(lon - out[-1][0])) > 1e-9 or abs(lat - out[-1][1]) > 1e-12:
            out.append((lon, lat))
    return out


@pytest.mark.parametrize("chain", sorted(CHAINS))
def test_crossing_graph_answers_as_the_moved_graph(chain):
    units, lats = CHAINS[chain]
    across = _pelmor.StreetNetwork(**arguments(units, lats, moved=False))
    moved = _pelmor.StreetNetwork(**arguments(units, lats, moved=True))
    here, there = points_on(units, lats, False), points_on(units, lats, True)
    for a, a_moved in zip(here, there):
        for b, b_moved in zip(here, there):
            seconds = across.travel_time(a, b, "walk", 3600.0, 5.0)
            assert seconds is not None and seconds == moved.travel_time(a_moved, b_moved, "walk", 3600.0, 5.0)
    rows = across.cost_matrix(here, here, "walk", 3600.0, 5.0, True)
    rows_moved = moved.cost_matrix(there, there, "walk", 3600.0, 5.0, True)
    assert rows["unsnapped_from"].size == 0 and len(rows["from"]) == len(here) ** 2
    assert rows["travel_time_s"].tolist() == rows_moved["travel_time_s"].tolist()
    for key in ("network_distance", "connector_distance"):
        assert rows[key].tolist() == pytest.approx(rows_moved[key].tolist(), abs=1e-6)
    for wkb, wkb_moved in zip(rows["geometry"], rows_moved["geometry"]):
        line, line_moved = distinct(parse_wkb(wkb)), distinct(parse_wkb(wkb_moved))
        assert all(-180.0 <= lon <= 180.0 for lon, _ in line)
        assert len(line) == len(line_moved)
        for (lon, lat), (lon_moved, lat_moved) in zip(line, line_moved):
            assert abs(wrap_degrees(lon - (lon_moved + 180.0))) < 1e-9 and lat == pytest.approx(lat_moved, abs=1e-12)


def test_a_point_by_a_crossing_edge_snaps_within_five_metres_to_a_foot_on_its_side():
    units, lats = CHAINS["short"]  # the middle edge runs from 179.9999 (lat 10.00002) to -179.9999 (lat 10)
    net = _pelmor.StreetNetwork(**arguments(units, lats, moved=False))
    start = (10.00002, 179.9999)
    for lon in (180.0, -180.0, 179.99995, -179.99995):
        along = ((lon - 179.9999) % 360.0) / 0.0002
        on_line = 10.00002 - 0.00002 * along
        point = (on_line + 0.00002, lon)  # about 2 m north of the street
        assert net.travel_time(start, point, "walk", 3600.0, 5.0) is not None
        rows = net.cost_matrix([point], [start], "walk", 3600.0, 5.0, True)
        line = parse_wkb(rows["geometry"][0])
        foot_lon, foot_lat = line[1]
        assert abs(wrap_degrees(foot_lon - lon)) < 1e-5 and abs(foot_lon) > 179.9999  # not near 0
        assert foot_lat == pytest.approx(on_line, abs=1e-6)
        assert all(abs(x) >= 179.9999 - 1e-9 for x, _ in line)
