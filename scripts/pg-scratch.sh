#!/usr/bin/env bash
# Throw-away PostgreSQL instances for the tests and benchmarks, on loopback only.
#
#   scripts/pg-scratch.sh start DIR [N]   make and start N instances (default 3) under DIR; prints
#                                         one libpq connection string per line (also in DIR/conninfo)
#   scripts/pg-scratch.sh stop DIR        stop them and remove DIR
#
# PostgreSQL refuses to run as root, so under root the instances belong to the unprivileged user
# nobody. Every instance trusts loopback connections: it holds test data only and dies with DIR.
set -euo pipefail
case "${1:-}" in -h|--help|"") sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;; esac

PGBIN=${PGBIN:-$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)}
[ -x "$PGBIN/initdb" ] || { echo "pg-scratch: no PostgreSQL server binaries (install postgresql-15)" >&2; exit 1; }
cmd=$1 dir=${2:?folder}
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u nobody -- "$@"; else "$@"; fi
}

case $cmd in
start)
  n=${3:-3}
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)  # the server's socket folder must be absolute
  [ "$(id -u)" -eq 0 ] && chown nobody "$dir"
  : >"$dir/conninfo"
  for ((i = 1; i <= n; i++)); do
    data=$dir/pg$i
    as_owner "$PGBIN/initdb" -D "$data" -U ostrel --auth=trust -E UTF8 --no-locale >"$dir/initdb$i.log" 2>&1 \
      || { cat "$dir/initdb$i.log" >&2; exit 1; }
    started=""
    for ((try = 0; try < 20; try++)); do  # a port taken meanwhile just means another try
      port=$((20000 + RANDOM % 40000))
      if as_owner "$PGBIN/pg_ctl" -D "$data" -l "$data/server.log" -w -t 30 \
           -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$data -c fsync=off -c max_connections=200" \
           start >/dev/null 2>&1; then
        started=1
        break
      fi
    done
    [ -n "$started" ] || { echo "pg-scratch: instance $i did not start:" >&2; tail -n 5 "$data/server.log" >&2; exit 1; }
    echo "host=127.0.0.1 port=$port dbname=postgres user=ostrel" | tee -a "$dir/conninfo"
  done
  ;;
stop)
  [ -d "$dir" ] || exit 0
  for data in "$dir"/pg*; do
    [ -f "$data/postmaster.pid" ] && as_owner "$PGBIN/pg_ctl" -D "$data" -m fast -w stop >/dev/null 2>&1 || true
  done
  rm -rf "$dir"
  ;;
*) echo "pg-scratch: unknown command $cmd (start or stop)" >&2; exit 2 ;;
esac
