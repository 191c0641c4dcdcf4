#!/usr/bin/env bash
# Installs the dependencies, builds everything from nothing and runs every test: once normally,
# once under AddressSanitizer + UndefinedBehaviorSanitizer, and the threaded tests under
# ThreadSanitizer; builds the annotated modules with clang's thread-safety analysis; builds the fuzz
# targets and runs each briefly from its seeds; then installs and packages the release build and
# uses it from outside the tree.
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

# The release tree is also the one packaged, so it has the prefix of a Debian package.
run_suite release "" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr
run_suite asan "" -DCMAKE_BUILD_TYPE=Debug -DOSTREL_SANITIZE=address,undefined -DOSTREL_BENCH=OFF
run_suite tsan "-L threaded" -DCMAKE_BUILD_TYPE=Debug -DOSTREL_SANITIZE=thread -DOSTREL_BENCH=OFF

# Clang's thread-safety analysis as errors, over the modules whose shared state is annotated
# (platform/mutex.h: the event framework, the add-on, the platform threads and job server, the
# audio frame queue, the job runner) and their tests; then the quick ones of those tests.
clang_thread_safety() {
  local dir=build/test-clang
  rm -rf "$dir"
  # A guarded member read without its lock must fail, or the analysis is not running at all.
  if printf '%s\n' '#include "platform/mutex.h"' \
       'struct S { platform::Mutex m; int v GUARDED_BY(m) = 0; int Get() { return v; } };' |
     clang++ -std=c++17 -I. -Wthread-safety -Werror -fsyntax-only -x c++ - 2>/dev/null; then
    echo "clang's thread-safety analysis did not reject an unguarded read" >&2
    exit 1
  fi
  cmake -S . -B "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
    -DOSTREL_WERROR=ON -DOSTREL_BENCH=OFF -DCMAKE_CXX_FLAGS=-Wthread-safety >/dev/null
  cmake --build "$dir" -j"$JOBS" --target eventchecker_test addon_test platform_test media_test jobs_test
  echo "== tests (clang, thread-safety analysis)"
  (cd "$dir" && ctest --output-on-failure -j"$JOBS" --timeout 600 -R \
    '^(Event[A-Za-z]*Test|MutexHandlerTest|ShutdownGateTest|MsgDestroyerServerTest|ShareDBReaderTest|FilterConnectTest|StopDuringCheckTest|ThreadTest|WaitTest|LocalSocketTest|JobServerTest|RunnerTest|AudioFront)\.')
}
clang_thread_safety

# The fuzz targets, built with clang, libFuzzer and the sanitizers over our libraries, each run a
# short fixed number of inputs from its seeds (fuzz/README.md): a target that no longer builds,
# or an input that crashes one, fails here.
fuzz_smoke() {
  local dir=build/test-fuzz
  local flags=-fsanitize=fuzzer-no-link,address,undefined
  rm -rf "$dir"
  cmake -S . -B "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DOSTREL_WERROR=ON -DOSTREL_FUZZ=ON -DOSTREL_BUILD_TESTS=OFF -DOSTREL_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined >/dev/null
  cmake --build "$dir" -j"$JOBS" --target fuzz_targets
  echo "== fuzz targets (short runs from their seeds)"
  (cd "$dir" && ctest --output-on-failure -j"$JOBS" --timeout 600 -L fuzz)
}
fuzz_smoke

# Installed and packaged, used from outside the tree (see the script's header).
./scripts/package-test.sh build/test-release
