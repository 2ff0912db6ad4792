"""Where the tests find real feeds: the sample feed bundled in data/, and the
shared data directory (PELMOR_DATA_DIR when set, else ../shared/data beside
the checkout)."""
import os
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUNDLED_DATA = ROOT / "data"
SHARED_DATA = pathlib.Path(os.environ.get("PELMOR_DATA_DIR") or ROOT.parent / "shared" / "data")


def feed_path(name):
    """The feed `name`: the bundled copy when there is one, else the one below
    the shared directory's gtfs/; skips the calling test when neither exists."""
    for path in (BUNDLED_DATA / name, SHARED_DATA / "gtfs" / name):
        if path.exists():
            return path
    pytest.skip(f"{name} is not in {SHARED_DATA / 'gtfs'} (set PELMOR_DATA_DIR to the directory holding gtfs/{name})")


@pytest.fixture(scope="session")
def shared_data():
    if not SHARED_DATA.is_dir():
        pytest.skip(f"no shared data directory at {SHARED_DATA} (set PELMOR_DATA_DIR)")
    return SHARED_DATA


@pytest.fixture(scope="session")
def real_feed():
    return feed_path
