#!/usr/bin/env bash
# Installs the dependencies, builds everything from nothing and runs every test: once normally,
# once under AddressSanitizer + UndefinedBehaviorSanitizer, and the threaded tests under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

# Throw-away PostgreSQL for the store tests: one instance, and all three as a sharded layout.
PG_SCRATCH=$(mktemp -d /tmp/ostrel-pg.XXXXXX)
chmod 755 "$PG_SCRATCH"  # under root the instances run as nobody, who must reach their folder
trap './scripts/pg-scratch.sh stop "$PG_SCRATCH/pg"; rmdir "$PG_SCRATCH"' EXIT
./scripts/pg-scratch.sh start "$PG_SCRATCH/pg" 3 >/dev/null
OSTREL_TEST_PG=$(sed -n 1p "$PG_SCRATCH/pg/conninfo")
OSTREL_TEST_PG_SHARDS=$(paste -sd'|' "$PG_SCRATCH/pg/conninfo")
export OSTREL_TEST_PG OSTREL_TEST_PG_SHARDS

JOBS=$(nproc)
run_suite() {  # name, ctest filter args, cmake args...
  local name=$1; shift
  local filter=$1; shift
  local dir=build/test-$name
  rm -rf "$dir"
  cmake -S . -B "$dir" -DOSTREL_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$JOBS"
  echo "== tests ($name)"
  # shellcheck disable=SC2086
  (cd "$dir" && ctest --output-on-failure -j"$JOBS" --timeout 600 $filter)
}

run_suite release "" -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite asan "" -DCMAKE_BUILD_TYPE=Debug -DOSTREL_SANITIZE=address,undefined -DOSTREL_BENCH=OFF
run_suite tsan "-L threaded" -DCMAKE_BUILD_TYPE=Debug -DOSTREL_SANITIZE=thread -DOSTREL_BENCH=OFF
