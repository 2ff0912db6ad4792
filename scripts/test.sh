#!/usr/bin/env bash
# Sets up, builds, and runs every test: the C++ unit tests, then pytest, with
# the reasons of skipped tests.
set -euo pipefail
cd "$(dirname "$0")/.."
PELMOR_BUILD_TESTS=1 bash scripts/setup.sh
source scripts/python.sh
ctest --test-dir build/dev --output-on-failure -j "$(nproc)"
# ctest names the tests it skipped; GoogleTest's reasons are in its log.
awk '/: Skipped$/ { getline why; next }
     /^\[  SKIPPED \] / && why != "" { print "skipped " $4 ": " why; why = "" }' build/dev/Testing/Temporary/LastTest.log
"$(pelmor_python)" -m pytest -q tests
