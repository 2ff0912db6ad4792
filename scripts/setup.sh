#!/usr/bin/env bash
# Installs everything pelmor needs on a Debian machine (idempotent), then
# builds and installs the _pelmor module into the current Python.
#   PELMOR_BUILD_TESTS=1  also build the C++ unit tests (in build/dev)
set -euo pipefail
cd "$(dirname "$0")/.."

debs=(g++ cmake ninja-build ccache pkg-config libtbb-dev libzip-dev libfmt-dev libssl-dev zlib1g-dev libgtest-dev libgmock-dev)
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

PY=${PYTHON:-python3}
pips=(numpy pytest hypothesis scikit-build-core cmake ninja)
if ! "$PY" -c "import numpy, pytest, hypothesis, scikit_build_core" 2>/dev/null; then
  echo "setup: installing Python packages: ${pips[*]}"
  "$PY" -m pip install -q "${pips[@]}"
fi

tests=OFF
[ "${PELMOR_BUILD_TESTS:-0}" = "1" ] && tests=ON
# One build serves the module and the C++ tests: the wheel build keeps its
# tree in build/dev so rebuilds are incremental.
"$PY" -m pip install -q --no-build-isolation --no-deps . \
  -Cbuild-dir=build/dev \
  -Ccmake.define.PELMOR_BUILD_TESTS="$tests" \
  -Ccmake.define.PELMOR_WERROR=ON
echo "setup: _pelmor $("$PY" -c 'import _pelmor; print(_pelmor.__version__)') installed"
