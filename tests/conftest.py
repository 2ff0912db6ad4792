"""Where the tests find real feeds and OSM extracts: the samples bundled in
data/, and the shared data directory (PELMOR_DATA_DIR when set, else
../shared/data beside the checkout)."""
import os
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUNDLED_DATA = ROOT / "data"
SHARED_DATA = pathlib.Path(os.environ.get("PELMOR_DATA_DIR") or ROOT.parent / "shared" / "data")
# The module runs under AddressSanitizer (its runtime preloaded into the interpreter).
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


def shared_file(name):
    """Where the shared directory keeps `name`: below gtfs/ for a feed, osm/ for an extract."""
    return SHARED_DATA / ("osm" if name.endswith(".osm.pbf") else "gtfs") / name


def data_file(name):
    """The feed or OSM extract `name`: the bundled copy when there is one, else
    the shared one; None when neither exists."""
    for path in (BUNDLED_DATA / name, shared_file(name)):
        if path.exists():
            return path
    return None


def data_path(name):
    """data_file(name), skipping the calling test when it does not exist."""
    path = data_file(name)
    if path is None:
        shared = shared_file(name)
        pytest.skip(f"{name} is not in {shared.parent} (set PELMOR_DATA_DIR to the directory holding "
                    f"{shared.relative_to(SHARED_DATA)})")
    return path


@pytest.fixture(scope="session")
def real_feed():
    return data_path
