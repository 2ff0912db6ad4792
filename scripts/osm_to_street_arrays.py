#!/usr/bin/env python3
"""Turn an OpenStreetMap extract (.osm.pbf) into the street arrays the engine builds from.

Needs the `osmium` package (scripts/setup.sh installs it). `pip install .` installs this
file beside `_pelmor` as the module `osm_to_street_arrays` and the command
`osm-to-street-arrays`. Use it from Python (`convert`, `street_network_arguments`,
`stop_links`, as examples/demo.py does):

    import _pelmor, osm_to_street_arrays as osm
    arrays = osm.convert("city.osm.pbf")
    streets = _pelmor.StreetNetwork(**osm.street_network_arguments(arrays))
    links = osm.stop_links(arrays, net.stops)      # prints how many stops it linked
    args = osm.street_network_arguments(arrays)
    net.set_street_network(*(args[k] for k in ("vertex_count", "edges", "coordinate_offsets",
                                               "longitudes", "latitudes")), links)

or from the command line, which writes the arrays to a file (`read_arrays` reads it back).
Speeds: car speeds by highway class are in km/h; the engine's walking (1 m/s) and cycling
(4 m/s) speeds are fixed per mode.
Ways with a known highway tag are split at every node shared with another way (and at
their ends); each piece becomes one edge whose polyline is the piece's nodes and whose
length is the polyline's length in metres by the engine's metres-per-degree formulas.

Output: a small little-endian array file (see `write_arrays`) holding
  vertex_count (u4, one value), edge_from, edge_to (u4), edge_length (f8),
  coordinate_offsets (u4), longitudes, latitudes (f8, degrees),
  highway, surface, access_forward, access_reverse (u1 per edge).

Usage: osm_to_street_arrays.py INPUT.osm.pbf OUTPUT.arrays
"""
from __future__ import annotations

import math
import struct
import sys
from collections import Counter

import numpy as np

# Highway classes (code = position); 2, 4, 6, 8 and 10 are the major roads.
HIGHWAY_CLASSES = [
    "other", "motorway_link", "motorway", "trunk_link", "trunk", "primary_link", "primary",
    "secondary_link", "secondary", "tertiary_link", "tertiary", "unclassified", "residential",
    "living_street", "service", "pedestrian", "track", "road", "footway", "bridleway", "steps",
    "corridor", "path", "cycleway", "busway", "platform", "elevator",
]
SURFACE_CLASSES = [
    "unknown", "paved", "asphalt", "concrete", "paving_stones", "sett", "cobblestone", "metal",
    "wood", "compacted", "fine_gravel", "gravel", "unpaved", "dirt", "grass", "sand", "other",
]
HIGHWAY_CODE = {name: code for code, name in enumerate(HIGHWAY_CLASSES) if name != "other"}
SURFACE_CODE = {name: code for code, name in enumerate(SURFACE_CLASSES)}

WALK, BIKE, SCOOTER, CAR, WHEELCHAIR = 1, 2, 4, 8, 16
NO_CARS = {"footway", "bridleway", "steps", "corridor", "path", "cycleway", "pedestrian", "platform",
           "elevator", "track"}
NO_FEET = {"motorway", "motorway_link", "trunk", "trunk_link"}
NO_BIKES = {"motorway", "motorway_link", "steps", "corridor", "elevator", "platform"}

RAD = 0.017453292519943295


def meters_per_degree_lon(p: float) -> float:
    return 111412.84 * math.cos(p) - 93.5 * math.cos(3 * p) + 0.118 * math.cos(5 * p)


def meters_per_degree_lat(p: float) -> float:
    return 111132.954 - 559.822 * math.cos(2 * p) + 1.175 * math.cos(4 * p)


def wrap_longitude(d: float) -> float:
    r = math.fmod(d, 360.0)
    if r > 180.0:
        r -= 360.0
    elif r < -180.0:
        r += 360.0
    return r


def polyline_meters(points: list[tuple[float, float]]) -> float:
    """Length of a (lon, lat) polyline, each piece measured at its middle latitude."""
    total = 0.0
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        mid = (y0 + y1) / 2 * RAD
        dy = (y1 - y0) * meters_per_degree_lat(mid)
        dx = wrap_longitude(x1 - x0) * meters_per_degree_lon(mid)
        total += math.sqrt(dy * dy + dx * dx)
    return total


def access_bits(tags: dict[str, str], highway: str) -> tuple[int, int]:
    """Permission bits of the way's forward and reverse directions."""
    allowed = WALK | BIKE | SCOOTER | CAR | WHEELCHAIR
    if highway in NO_CARS:
        allowed &= ~CAR
    if highway in NO_FEET:
        allowed &= ~(WALK | WHEELCHAIR)
    if highway in NO_BIKES:
        allowed &= ~(BIKE | SCOOTER)
    if highway == "steps":
        allowed &= ~WHEELCHAIR
    if tags.get("access") in ("no", "private"):
        allowed &= WALK | WHEELCHAIR if tags.get("foot") in ("yes", "designated") else 0
    if tags.get("foot") == "no":
        allowed &= ~(WALK | WHEELCHAIR)
    if tags.get("bicycle") == "no":
        allowed &= ~BIKE
    if tags.get("motor_vehicle") == "no" or tags.get("motorcar") == "no":
        allowed &= ~CAR
    forward = reverse = allowed
    oneway = tags.get("oneway", "yes" if tags.get("junction") == "roundabout" or highway in ("motorway",) else "no")
    one_way_modes = CAR | SCOOTER | (0 if tags.get("oneway:bicycle") == "no" else BIKE)
    if oneway in ("yes", "true", "1"):
        reverse &= ~one_way_modes
    elif oneway == "-1":
        forward &= ~one_way_modes
    return forward, reverse


def read_ways(path: str):
    import osmium  # imported here so the module itself imports without it

    ways = []
    for way in osmium.FileProcessor(path, osmium.osm.NODE | osmium.osm.WAY).with_locations():
        if not way.is_way():
            continue
        highway = way.tags.get("highway")
        if highway not in HIGHWAY_CODE or way.tags.get("area") == "yes":
            continue
        nodes = [(n.ref, n.lon, n.lat) for n in way.nodes if n.location.valid()]
        if len(nodes) < 2:
            continue
        tags = {k: v for k, v in way.tags}
        ways.append((nodes, tags, highway))
    return ways


def convert(path: str) -> dict[str, np.ndarray]:
    ways = read_ways(path)
    uses = Counter(ref for nodes, _, _ in ways for ref, _, _ in nodes)
    vertex_of: dict[int, int] = {}

    def vertex(ref: int) -> int:
        return vertex_of.setdefault(ref, len(vertex_of))

    edge_from, edge_to, lengths, offsets, lons, lats = [], [], [], [0], [], []
    highway_codes, surface_codes, acc_f, acc_r = [], [], [], []
    for nodes, tags, highway in ways:
        forward, reverse = access_bits(tags, highway)
        surface = SURFACE_CODE.get(tags.get("surface", "unknown"), SURFACE_CODE["other"])
        start = 0
        for i in range(1, len(nodes)):
            if i < len(nodes) - 1 and uses[nodes[i][0]] < 2:
                continue
            piece = nodes[start : i + 1]
            points = [(lon, lat) for _, lon, lat in piece]
            edge_from.append(vertex(piece[0][0]))
            edge_to.append(vertex(piece[-1][0]))
            lengths.append(polyline_meters(points))
            lons.extend(p[0] for p in points)
            lats.extend(p[1] for p in points)
            offsets.append(len(lons))
            highway_codes.append(HIGHWAY_CODE[highway])
            surface_codes.append(surface)
            acc_f.append(forward)
            acc_r.append(reverse)
            start = i
    return {
        "vertex_count": np.array([len(vertex_of)], dtype="<u4"),
        "edge_from": np.array(edge_from, dtype="<u4"),
        "edge_to": np.array(edge_to, dtype="<u4"),
        "edge_length": np.array(lengths, dtype="<f8"),
        "coordinate_offsets": np.array(offsets, dtype="<u4"),
        "longitudes": np.array(lons, dtype="<f8"),
        "latitudes": np.array(lats, dtype="<f8"),
        "highway": np.array(highway_codes, dtype="u1"),
        "surface": np.array(surface_codes, dtype="u1"),
        "access_forward": np.array(acc_f, dtype="u1"),
        "access_reverse": np.array(acc_r, dtype="u1"),
    }


# Car speeds (km/h) by highway class for extracts that carry none.
CAR_KMH = {2: 90.0, 1: 60.0, 4: 70.0, 3: 50.0, 6: 50.0, 5: 40.0, 8: 40.0, 7: 35.0, 10: 35.0, 9: 30.0}


def street_network_arguments(arrays: dict[str, np.ndarray]) -> dict:
    """Keyword arguments of `_pelmor.StreetNetwork` for converted arrays: no
    smoothness, flags or facilities, and car speeds by highway class (30 km/h
    where the class has none)."""
    e = arrays["edge_from"].size
    zeros = [0] * e
    speeds = [CAR_KMH.get(int(h), 30.0) for h in arrays["highway"]]
    return dict(
        vertex_count=int(arrays["vertex_count"][0]),
        edges=list(zip(arrays["edge_from"].tolist(), arrays["edge_to"].tolist(), arrays["edge_length"].tolist())),
        coordinate_offsets=arrays["coordinate_offsets"].tolist(),
        longitudes=arrays["longitudes"].tolist(),
        latitudes=arrays["latitudes"].tolist(),
        edge_highway=arrays["highway"].tolist(),
        edge_surface=arrays["surface"].tolist(),
        edge_smoothness=zeros,
        edge_flags=zeros,
        access_forward=arrays["access_forward"].tolist(),
        access_reverse=arrays["access_reverse"].tolist(),
        facility_forward=zeros,
        facility_reverse=zeros,
        car_attributes=(speeds, speeds, zeros, zeros),
    )


def stop_links(arrays: dict[str, np.ndarray], stops, max_meters: float = 100.0) -> list[tuple]:
    """`set_street_network` stop links for converted arrays: every stop (id,
    latitude, longitude; either may be None) linked at the nearest point of a
    walkable edge within `max_meters`, as (stop id, edge, fraction along the
    edge's polyline, connector metres).  Stops farther away stay unlinked; one
    line on standard error says how many were linked."""
    offsets = arrays["coordinate_offsets"].astype(np.int64)
    lons, lats = arrays["longitudes"], arrays["latitudes"]
    edge_of = np.repeat(np.arange(offsets.size - 1), np.diff(offsets))
    walkable = ((arrays["access_forward"] | arrays["access_reverse"]) & WALK) != 0
    starts = np.nonzero((edge_of[:-1] == edge_of[1:]) & walkable[edge_of[:-1]])[0]
    edges = edge_of[starts]
    mid = (lats[starts] + lats[starts + 1]) / 2 * RAD
    mx = 111412.84 * np.cos(mid) - 93.5 * np.cos(3 * mid) + 0.118 * np.cos(5 * mid)
    my = 111132.954 - 559.822 * np.cos(2 * mid) + 1.175 * np.cos(4 * mid)
    dx, dy = (lons[starts + 1] - lons[starts]) * mx, (lats[starts + 1] - lats[starts]) * my
    pieces = np.hypot(dx, dy)
    # Metres along the edge to each segment's start, and each edge's total.
    along = np.zeros(lons.size)
    along[starts + 1] = pieces
    along = np.cumsum(along)
    along -= along[offsets[edge_of]]
    before, total = along[starts], along[offsets[1:] - 1][edges]
    links, seen = [], 0
    for stop_id, lat, lon in stops:
        seen += 1
        if lat is None or lon is None:
            continue
        px, py = (lon - lons[starts]) * mx, (lat - lats[starts]) * my
        t = np.clip((px * dx + py * dy) / np.maximum(dx * dx + dy * dy, 1e-12), 0.0, 1.0)
        d = np.hypot(px - t * dx, py - t * dy)
        k = int(d.argmin())
        if d[k] <= max_meters:
            fraction = (before[k] + t[k] * pieces[k]) / total[k] if total[k] > 0 else 0.0
            links.append((stop_id, int(edges[k]), float(min(max(fraction, 0.0), 1.0)), float(d[k])))
    print(f"stop_links: linked {len(links):,} of {seen:,} stops within {max_meters:g} m of a walkable street",
          file=sys.stderr)
    return links


MAGIC = b"PELMORSA"
DTYPES = {"<u4": b"u4", "<f8": b"f8", "|u1": b"u1"}


def write_arrays(path: str, arrays: dict[str, np.ndarray]) -> None:
    """MAGIC, u32 count, then per array: u16 name length, name, 2-byte dtype, u64 count, data."""
    with open(path, "wb") as f:
        f.write(MAGIC + struct.pack("<I", len(arrays)))
        for name, a in arrays.items():
            f.write(struct.pack("<H", len(name)) + name.encode() + DTYPES[a.dtype.str] + struct.pack("<Q", a.size))
            f.write(a.tobytes())


def read_arrays(path: str) -> dict[str, np.ndarray]:
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != MAGIC:
        raise ValueError(f"{path} is not a street array file")
    (count,) = struct.unpack_from("<I", data, 8)
    pos, out = 12, {}
    for _ in range(count):
        (n,) = struct.unpack_from("<H", data, pos)
        name = data[pos + 2 : pos + 2 + n].decode()
        dtype = {b"u4": "<u4", b"f8": "<f8", b"u1": "u1"}[data[pos + 2 + n : pos + 4 + n]]
        (size,) = struct.unpack_from("<Q", data, pos + 4 + n)
        pos += 12 + n
        out[name] = np.frombuffer(data, dtype=dtype, count=size, offset=pos)
        pos += out[name].nbytes
    return out


def main(argv: list[str]) -> int:
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    arrays = convert(argv[1])
    write_arrays(argv[2], arrays)
    print(f"{argv[1]}: {int(arrays['vertex_count'][0])} vertices, {arrays['edge_from'].size} edges, "
          f"{arrays['longitudes'].size} coordinates")
    return 0


def cli() -> int:
    """The installed `osm-to-street-arrays` command."""
    return main(sys.argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
