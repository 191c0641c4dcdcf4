#!/usr/bin/env bash
# Installs the dependencies, builds everything from nothing and runs every test: once normally,
# once under AddressSanitizer + UndefinedBehaviorSanitizer, and the threaded tests under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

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
