#!/usr/bin/env bash
# The reference server's index at growing registry sizes: fills a registry of each size with
# synthetic windows (see bench_refserver.cpp for how they are made to behave like real ones), on
# SQLite and on a throw-away PostgreSQL, then times 200 feature checks from one client and from 64,
# and prints the peak memory of the checking process. Registries are kept under
# BUILD_DIR/bench-refserver and grown, not remade, on later runs.
# Usage: bench/refserver/run.sh [BUILD_DIR] [SIZES]   (default: build, "1000 100000 1000000")
set -euo pipefail
. "$(dirname "$0")/../common.sh"
bench_usage 7 "$@"
build=${1:-build}
sizes=${2:-1000 100000 1000000}
bin="$build/bin/bench_refserver"
need_built "$bin" bench_refserver
dir="$build/bench-refserver"
mkdir -p "$dir"
chmod 755 "$dir"  # under root the database runs as nobody
pg="$dir/pg"
[ -s "$pg/conninfo" ] || "$(dirname "$0")/../../scripts/pg-scratch.sh" start "$pg" 1 >/dev/null
conn=$(sed -n 1p "$pg/conninfo")
echo "(the PostgreSQL instance stays up for the next run: scripts/pg-scratch.sh stop $pg)"
for n in $sizes; do
  "$bin" fill --db "$dir/sqlite-$n.db" --windows "$n" >/dev/null
  "$bin" query --db "$dir/sqlite-$n.db" --requests 200
  "$bin" query --db "$dir/sqlite-$n.db" --requests 640 --clients 64
  psql "$conn" -qc "SET client_min_messages = warning; CREATE SCHEMA IF NOT EXISTS w$n" >/dev/null
  "$bin" fill --db "$dir/pg-$n.db" --windows "$n" --store postgresql --postgresql "$conn options='-csearch_path=w$n'" >/dev/null
  psql "$conn options='-csearch_path=w$n'" -qc "ANALYZE" >/dev/null
  "$bin" query --db "$dir/pg-$n.db" --requests 200 --store postgresql --postgresql "$conn options='-csearch_path=w$n'"
  "$bin" query --db "$dir/pg-$n.db" --requests 640 --clients 64 --store postgresql \
    --postgresql "$conn options='-csearch_path=w$n'"
  du -sh "$dir/sqlite-$n.db" | sed 's/^/sqlite registry size: /'
  psql "$conn" -Atc "SELECT 'postgresql size: ' || pg_size_pretty(sum(pg_total_relation_size(c.oid))) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = 'w$n' AND c.relkind = 'r'"
done
