"""street_footpaths: walking footpaths between the stops linked to a street
payload, against a brute-force walk over a small grid, with its argument
refusals in their order."""
import itertools
import math
import random

import numpy as np
import pytest

import _pelmor

INF = float("inf")
NAN = float("nan")


def grid(n=3, spacing=0.001):
    """An n x n grid of vertices (vertex r * n + c), one straight edge between
    neighbours, lengths of 100-200 m (the caller's lengths, not the geometry's)."""
    rng = random.Random(n)
    edges, offsets, lons, lats = [], [0], [], []
    for r, c in itertools.product(range(n), repeat=2):
        for dr, dc in ((0, 1), (1, 0)):
            if r + dr < n and c + dc < n:
                edges.append((r * n + c, (r + dr) * n + c + dc, float(rng.randrange(100, 200))))
                lons += [13.4 + c * spacing, 13.4 + (c + dc) * spacing]
                lats += [52.5 + r * spacing, 52.5 + (r + dr) * spacing]
                offsets.append(len(lons))
    return n * n, edges, offsets, lons, lats


def reference_footpaths(vertex_count, edges, links, speed, max_seconds):
    """Every ordered pair of distinct linked positions within the budget:
    (from, to) -> metres, the shortest over all link combinations."""
    dist = [[INF] * vertex_count for _ in range(vertex_count)]
    for v in range(vertex_count):
        dist[v][v] = 0.0
    for a, b, length in edges:
        dist[a][b] = dist[b][a] = min(dist[a][b], length)
    for k, i, j in itertools.product(range(vertex_count), repeat=3):
        dist[i][j] = min(dist[i][j], dist[i][k] + dist[k][j])

    def ends(edge, fraction):
        a, b, length = edges[edge]
        return ((a, fraction * length), (b, (1 - fraction) * length))

    best = {}
    for (p, e, f, c), (q, e2, f2, c2) in itertools.product(links, repeat=2):
        if p == q:
            continue
        metres = min(x + dist[u][v] + y for u, x in ends(e, f) for v, y in ends(e2, f2))
        if e == e2:
            metres = min(metres, abs(f - f2) * edges[e][2])
        metres += c + c2
        if metres <= max_seconds * speed + 1e-9:
            best[(p, q)] = min(best.get((p, q), INF), metres)
    return best


def call(vertex_count, edges, offsets, lons, lats, links, speed=1.4, max_seconds=600.0):
    return _pelmor.street_footpaths(vertex_count, edges, offsets, lons, lats, links, speed, max_seconds)


@pytest.mark.parametrize("seed", range(4))
def test_footpaths_equal_a_brute_force_walk(seed):
    rng = random.Random(seed)
    payload = grid(3)
    edges = payload[1]
    # Positions with gaps; some stops have two links, some share an edge.
    links = []
    for position in rng.sample(range(12), 6):
        for _ in range(rng.choice([1, 1, 2])):
            links.append((position, rng.randrange(len(edges)), rng.choice([0.0, 0.25, 0.5, 1.0, rng.random()]),
                          rng.choice([0.0, 5.0, rng.uniform(0, 40)])))
    rng.shuffle(links)
    speed, max_seconds = 1.3, rng.choice([150.0, 400.0, 900.0])
    from_index, to_index, seconds, meters = call(*payload, links, speed, max_seconds)
    for array, dtype in ((from_index, np.uint32), (to_index, np.uint32), (seconds, np.uint32), (meters, np.float64)):
        assert array.dtype == dtype and array.ndim == 1 and len(array) == len(from_index)
    pairs = list(zip(from_index.tolist(), to_index.tolist()))
    assert pairs == sorted(pairs)
    want = reference_footpaths(payload[0], edges, links, speed, max_seconds)
    assert set(pairs) == set(want)
    for (p, q), s, m in zip(pairs, seconds.tolist(), meters.tolist()):
        assert m == pytest.approx(want[(p, q)], rel=1e-12, abs=1e-9)
        assert s == math.ceil(m / speed - 1e-6)


def test_self_walks_and_empty_results():
    payload = grid(2)
    # Two links of one position only: no rows.
    empty = call(*payload, [(3, 0, 0.5, 0.0), (3, 2, 0.1, 1.0)])
    assert [len(a) for a in empty] == [0, 0, 0, 0]
    assert [a.dtype for a in empty] == [np.uint32, np.uint32, np.uint32, np.float64]
    assert [len(a) for a in call(*payload, [])] == [0, 0, 0, 0]
    # A zero budget still joins coinciding link points.
    rows = call(*payload, [(0, 0, 0.5, 0.0), (1, 0, 0.5, 0.0), (2, 0, 0.6, 0.0)], max_seconds=0.0)
    assert [a.tolist() for a in rows] == [[0, 1], [1, 0], [0, 0], [0.0, 0.0]]
    assert len(call(*payload, [(0, 0, 0.5, 0.0), (1, 0, 0.5, 0.0)], max_seconds=-0.0)[0]) == 2


def test_large_positions_and_budgets_are_accepted():
    payload = grid(2)
    rows = call(*payload, [(4294967294, 0, 0.0, 0.0), (0, 0, 1.0, 0.0)], speed=5e-324, max_seconds=4294967295.0)
    assert rows[0].tolist() == []  # a subnormal speed walks almost nowhere
    rows = call(*payload, [(4294967294, 0, 0.0, 0.0), (0, 0, 1.0, 0.0)], max_seconds=4294967295.0)
    assert rows[0].tolist() == [0, 4294967294] and rows[1].tolist() == [4294967294, 0]


GOOD = grid(2)
BAD_EDGE_LINK = [(0, 0, 0.5, 0.0), (1, 99, 0.5, 0.0)]


@pytest.mark.parametrize(
    "payload, links, speed, max_seconds, message",
    [
        (GOOD, [], 0.0, 60.0, "walking_speed must be a positive, finite number"),
        (GOOD, [], -0.0, 60.0, "walking_speed must be a positive, finite number"),
        (GOOD, [], NAN, 60.0, "walking_speed must be a positive, finite number"),
        (GOOD, [], INF, 60.0, "walking_speed must be a positive, finite number"),
        (GOOD, [], 1.4, NAN, "max_seconds must be a non-negative, finite number"),
        (GOOD, [], 1.4, -1.0, "max_seconds must be a non-negative, finite number"),
        (GOOD, [], 1.4, INF, "max_seconds must be a non-negative, finite number"),
        (GOOD, [], 1.4, 4294967296.0, "max_seconds overflows the router clock; narrow it"),
        (GOOD, [(4294967295, 0, 0.5, 0.0)], 1.4, 60.0, "stop link position out of range"),
        (GOOD, BAD_EDGE_LINK, 1.4, 60.0, "stop link 1 references an edge out of range (4 edges)"),
        (GOOD, [(0, 0, 1.5, 0.0)], 1.4, 60.0, "stop link 0 has a fraction outside [0, 1] or an invalid connector"),
        (GOOD, [(0, 0, 0.5, 0.0), (2, 1, 0.5, NAN)], 1.4, 60.0,
         "stop link 1 has a fraction outside [0, 1] or an invalid connector"),
        ((GOOD[0], GOOD[1], GOOD[2][:-1], GOOD[3], GOOD[4]), [], 1.4, 60.0,
         "coordinate offsets do not match the coordinate arrays"),
        ((1, GOOD[1], GOOD[2], GOOD[3], GOOD[4]), [], 1.4, 60.0, "edge 0 has an endpoint out of range (1 vertices)"),
        # The argument checks come before the payload's.
        ((1, GOOD[1], GOOD[2], GOOD[3], GOOD[4]), BAD_EDGE_LINK, 0.0, 60.0,
         "walking_speed must be a positive, finite number"),
        ((1, GOOD[1], GOOD[2], GOOD[3], GOOD[4]), [(4294967295, 99, 2.0, 0.0)], 1.4, 60.0,
         "stop link position out of range"),
    ],
)
def test_refusals_in_order(payload, links, speed, max_seconds, message):
    with pytest.raises(ValueError) as info:
        call(*payload, links, speed, max_seconds)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "changes, error, name",
    [
        (dict(edges=[[0, 1, 10.0]]), TypeError, "edges"),
        (dict(edges=[(0, 1)]), TypeError, "edges"),
        (dict(stop_links=[[0, 0, 0.5, 0.0]]), TypeError, "stop_links"),
        (dict(stop_links=[(-1, 0, 0.5, 0.0)]), OverflowError, "stop_links"),
        (dict(vertex_count=2**32), OverflowError, "vertex_count"),
        (dict(coordinate_offsets="0123"), TypeError, "coordinate_offsets"),
        (dict(walking_speed="fast"), TypeError, "walking_speed"),
    ],
)
def test_conversion_refusals(changes, error, name):
    vertex_count, edges, offsets, lons, lats = GOOD
    args = dict(vertex_count=vertex_count, edges=edges, coordinate_offsets=offsets, longitudes=lons,
                latitudes=lats, stop_links=[], walking_speed=1.4, max_seconds=60.0)
    with pytest.raises(error, match=f"'{name}"):
        _pelmor.street_footpaths(**{**args, **changes})


def test_signature_and_documentation():
    signature = ("(vertex_count, edges, coordinate_offsets, longitudes, latitudes, stop_links, walking_speed, "
                 "max_seconds)")
    assert _pelmor.street_footpaths.__text_signature__ == signature
    assert _pelmor.street_footpaths.__doc__.startswith(
        "The walking footpaths of a street payload: every within-cutoff walk")
