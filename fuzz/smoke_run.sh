#!/usr/bin/env bash
# One short run of a fuzz target from its seeds, a fixed number of inputs with a fixed mutation
# seed, so that a failure repeats: a crash, a leak, a hang or a blown memory limit fails it, and
# the input that did it stays in WORK. Run by ctest's Fuzz.* tests.
# Usage: smoke_run.sh FUZZER SEEDS WORK RUNS [libFuzzer flags...]
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3 runs=$4
shift 4
if [ -z "$(ls -A "$seeds" 2>/dev/null)" ]; then
  echo "no seeds in $seeds (fuzz/make_seeds.sh writes them)" >&2
  exit 1
fi
rm -rf "$work"
mkdir -p "$work/corpus" "$work/tmp"
# New inputs go to the work corpus, so the seeds stay as they were written.
TMPDIR="$work/tmp" exec "$fuzzer" -runs="$runs" -seed=1 -timeout=30 -rss_limit_mb=2048 \
  -artifact_prefix="$work/" -print_final_stats=1 "$@" "$work/corpus" "$seeds"
