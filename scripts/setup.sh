#!/usr/bin/env bash
# Installs everything pelmor needs on a Debian machine (idempotent), then
# builds and installs the _pelmor module into the project's Python: the
# current python3, or the virtual environment .venv in the checkout when
# python3 is not a virtual environment and takes no packages (Debian's own).
#   PYTHON=/path/to/python  install into that interpreter instead
#   PELMOR_BUILD_TESTS=1    also build the C++ unit tests (in build/dev)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/python.sh

debs=(g++ cmake ninja-build ccache pkg-config libtbb-dev libzip-dev libfmt-dev libssl-dev zlib1g-dev libgtest-dev libgmock-dev
      python3 python3-dev python3-venv python3-pip)
missing=()
for p in "${debs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing Debian packages: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

PY=$(pelmor_python)
# Why pip may not install into this interpreter; empty when it may.
refusal=$("$PY" - <<'PYEOF'
import os, sys, sysconfig
if sys.prefix == sys.base_prefix:
    if os.path.exists(os.path.join(sysconfig.get_path("stdlib"), "EXTERNALLY-MANAGED")):
        print("it is managed by the system's package manager")
    elif not os.access(sysconfig.get_path("purelib"), os.W_OK):
        print("its site-packages is not writable")
PYEOF
)
if [ -z "$refusal" ] && ! "$PY" -m pip --version >/dev/null 2>&1; then refusal="it has no pip"; fi
if [ -n "$refusal" ]; then
  if [ -n "${PYTHON:-}" ]; then
    echo "setup: cannot install into $PY: $refusal" >&2
    exit 1
  fi
  echo "setup: $(command -v "$PY") is not a virtual environment and $refusal;"
  echo "setup: creating the project's virtual environment .venv (examples/demo.py and scripts/test.sh use it)"
  "$PY" -m venv .venv
  PY=$(pelmor_python)
fi
echo "setup: using $PY ($("$PY" -c 'import sys; print(sys.version.split()[0])'))"

pips=(numpy pytest hypothesis scikit-build-core)
if ! "$PY" -c "import numpy, pytest, hypothesis, scikit_build_core" 2>/dev/null; then
  echo "setup: installing Python packages: ${pips[*]}"
  "$PY" -m pip install -q "${pips[@]}"
fi
# Street graphs come from OpenStreetMap extracts, turned into street arrays by
# scripts/osm_to_street_arrays.py with osmium (the demo's street half, your
# own extracts, the tests).
if ! "$PY" -c "import osmium" 2>/dev/null; then
  echo "setup: installing the Python package osmium (OpenStreetMap extracts to street arrays)"
  "$PY" -m pip install -q osmium
fi

tests=OFF
[ "${PELMOR_BUILD_TESTS:-0}" = "1" ] && tests=ON
# One build serves the module and the C++ tests: the wheel build keeps its
# tree in build/dev so rebuilds are incremental.  The build's own output goes
# to a log; its progress lines are shown as they come.
mkdir -p build
log=build/setup.log
echo "setup: building and installing _pelmor (build tree build/dev, log $log)"
set +e
"$PY" -m pip install -v --no-build-isolation --no-deps . \
  --config-settings=build-dir=build/dev \
  --config-settings=cmake.define.PELMOR_BUILD_TESTS="$tests" \
  --config-settings=cmake.define.PELMOR_WERROR=ON 2>&1 |
  tee "$log" | awk '/^ *\[[0-9]+\/[0-9]+\] / {
    sub(/^ */, ""); sub(/Building CXX object CMakeFiles\/[^\/]*\.dir\//, "compiling "); sub(/\.o$/, "")
    print "setup:   " $0; fflush() }'
status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 0 ]; then
  tail -n 40 "$log" >&2
  echo "setup: the build failed; the whole output is in $log" >&2
  exit "$status"
fi
echo "setup: _pelmor $("$PY" -c 'import _pelmor; print(_pelmor.__version__)') installed into $PY"
