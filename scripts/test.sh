#!/usr/bin/env bash
# Sets up, builds, installs what the tests need, and runs every test: the C++
# unit tests, then pytest, with the reasons of skipped tests.
set -euo pipefail
cd "$(dirname "$0")/.."
PELMOR_BUILD_TESTS=1 bash scripts/setup.sh
source scripts/python.sh
# What only the tests use: Dask's distributed scheduler (the example that
# spreads a matrix over several processes or machines).
if ! "$(pelmor_python)" -c "import dask.distributed" 2>/dev/null; then
  echo "test: installing the Python package the tests need: dask[distributed]"
  "$(pelmor_python)" -m pip install -q "dask[distributed]"
fi
ctest --test-dir build/dev --output-on-failure -j "$(nproc)"
# ctest names the tests it skipped; GoogleTest's reasons are in its log.
awk '/: Skipped$/ { getline why; next }
     /^\[  SKIPPED \] / && why != "" { print "skipped " $4 ": " why; why = "" }' build/dev/Testing/Temporary/LastTest.log
"$(pelmor_python)" -m pytest -q tests
