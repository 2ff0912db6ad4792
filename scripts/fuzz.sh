#!/usr/bin/env bash
# Fuzzes the CSV reader, the table parser, the colour rewrite and the lenient
# row recovery (fuzz/csv_fuzz.cpp) with libFuzzer.
#
#   scripts/fuzz.sh [seconds]        (default 300)
#
# Needs clang with libFuzzer and a libstdc++-compatible C++23 front end
# (Debian: apt-get install -y clang-19 libfuzzer-19-dev); set CXX to choose
# another clang.  Builds into build/fuzz, keeps its corpus in
# build/fuzz/corpus (seeded from the feeds under ../shared/data when present)
# and fuzz/regressions (inputs that once broke an invariant), and leaves
# crash reproducers in build/fuzz/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-300}"
cxx="${CXX:-clang++-19}"
build=build/fuzz
cmake -S . -B "$build" -G Ninja -DPELMOR_FUZZ=ON -DPELMOR_BUILD_PYTHON=OFF -DPELMOR_BUILD_TESTS=OFF \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target csv_fuzz -j4
mkdir -p "$build/corpus" "$build/artifacts"
seed_dir=../shared/data/gtfs/broken
if [ -d "$seed_dir" ] && [ -z "$(ls -A "$build/corpus")" ]; then
  i=0
  for f in "$seed_dir"/*/*.txt; do
    [ "$(stat -c %s "$f")" -le 4000 ] || continue
    # The first byte selects the table type: cycle through all seven.
    { printf "\\$(printf '%03o' $((i % 7 + 128 * (i % 2))))"; cat "$f"; } > "$build/corpus/seed-$i"
    i=$((i + 1))
  done
fi
exec "$build/csv_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$build/artifacts/" "$build/corpus" fuzz/regressions
