"""StreetNetwork on a real street extract (Manhattan midtown), converted with
the project's OSM converter; skipped without osmium or the shared data."""
import numpy as np
import pytest

import _pelmor
from street_fixtures import converted_extract

UNREACHABLE = 4294967295


@pytest.fixture(scope="module")
def manhattan(shared_data):
    converter, arrays = converted_extract(shared_data, "manhattan-midtown.osm.pbf")
    return _pelmor.StreetNetwork(**converter.street_network_arguments(arrays))


@pytest.mark.parametrize("mode", ["walk", "bicycle", "car"])
def test_matrix_times_and_costs_agree(manhattan, mode):
    rng = np.random.default_rng(7)
    west, south, east, north = manhattan._coordinate_bounds
    points = [(float(lat), float(lon)) for lat, lon in
              zip(rng.uniform(south, north, 25), rng.uniform(west, east, 25))]
    m = manhattan.travel_time_matrix(points, points, mode, 1800.0, 200.0, workers=4)
    matrix = m["matrix"]
    reached = matrix != UNREACHABLE
    assert reached.sum() > 100  # most pairs are connected within half an hour
    costs = manhattan.cost_matrix(points, points, mode, 1800.0, 200.0, True)
    assert np.array_equal(costs["travel_time_s"], matrix[reached])
    assert np.array_equal(np.stack([costs["from"], costs["to"]], 1), np.argwhere(reached))
    assert len(costs["geometry"]) == len(costs["from"])
    unsnapped = set(m["unsnapped_from"].tolist())
    for i, j in [(0, 1), (2, 3), (4, 5), (6, 7)]:
        if i in unsnapped or j in unsnapped:
            continue
        t = manhattan.travel_time(points[i], points[j], mode, 1800.0, 200.0)
        assert (UNREACHABLE if t is None else t) == matrix[i, j]
