#!/usr/bin/env bash
# Sets up, builds, and runs every test: the C++ unit tests, then pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
PELMOR_BUILD_TESTS=1 bash scripts/setup.sh
ctest --test-dir build/dev --output-on-failure -j "$(nproc)"
PY=${PYTHON:-python3}
"$PY" -m pytest -q tests
