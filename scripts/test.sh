#!/usr/bin/env bash
# Installs the dependencies, builds everything from nothing and runs every test: once normally,
# once under AddressSanitizer + UndefinedBehaviorSanitizer, and the threaded tests under
# ThreadSanitizer; then installs and packages the release build and uses it from outside the tree.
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

# The release tree is also the one packaged, so it has the prefix of a Debian package.
run_suite release "" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr
run_suite asan "" -DCMAKE_BUILD_TYPE=Debug -DOSTREL_SANITIZE=address,undefined -DOSTREL_BENCH=OFF
run_suite tsan "-L threaded" -DCMAKE_BUILD_TYPE=Debug -DOSTREL_SANITIZE=thread -DOSTREL_BENCH=OFF

# Installed and packaged, used from outside the tree (see the script's header).
./scripts/package-test.sh build/test-release
