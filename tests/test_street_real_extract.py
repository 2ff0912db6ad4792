"""StreetNetwork on real street extracts (central São Paulo, bundled, and
Manhattan midtown, shared), converted with the project's OSM converter;
skipped without osmium or the extract."""
import numpy as np
import pytest

import _pelmor
from street_fixtures import converted_extract

UNREACHABLE = 4294967295


# Each extract with the share of its extent, about the centre, that the points
# are drawn from: one that half an hour's walk or ride spans.
EXTRACTS = [("sao-paulo.osm.pbf", 0.4), ("manhattan-midtown.osm.pbf", 1.0)]


@pytest.fixture(scope="module", params=EXTRACTS, ids=[name for name, _ in EXTRACTS])
def extract(request):
    name, share = request.param
    converter, arrays = converted_extract(name)
    streets = _pelmor.StreetNetwork(**converter.street_network_arguments(arrays))
    west, south, east, north = streets._coordinate_bounds
    lon, lat, half_lon, half_lat = (west + east) / 2, (south + north) / 2, (east - west) / 2, (north - south) / 2
    return streets, (lon - share * half_lon, lat - share * half_lat, lon + share * half_lon, lat + share * half_lat)


@pytest.mark.parametrize("mode", ["walk", "bicycle", "car"])
def test_matrix_times_and_costs_agree(extract, mode):
    streets, (west, south, east, north) = extract
    rng = np.random.default_rng(7)
    points = [(float(lat), float(lon)) for lat, lon in
              zip(rng.uniform(south, north, 25), rng.uniform(west, east, 25))]
    m = streets.travel_time_matrix(points, points, mode, 1800.0, 200.0, workers=4)
    matrix = m["matrix"]
    reached = matrix != UNREACHABLE
    assert reached.sum() > 100  # most pairs are connected within half an hour
    costs = streets.cost_matrix(points, points, mode, 1800.0, 200.0, True)
    assert np.array_equal(costs["travel_time_s"], matrix[reached])
    assert np.array_equal(np.stack([costs["from"], costs["to"]], 1), np.argwhere(reached))
    assert len(costs["geometry"]) == len(costs["from"])
    unsnapped = set(m["unsnapped_from"].tolist())
    for i, j in [(0, 1), (2, 3), (4, 5), (6, 7)]:
        if i in unsnapped or j in unsnapped:
            continue
        t = streets.travel_time(points[i], points[j], mode, 1800.0, 200.0)
        assert (UNREACHABLE if t is None else t) == matrix[i, j]
