#!/usr/bin/env bash
# What TLS costs: connections up to the greeting, plain and inside TLS (greet_time.py), and one
# machine's ostrel-check -j 64 over the 200 files of held.sh, plain and with tls=1, against the
# same registry. A CA and a server certificate are made for the run with the openssl command.
# Usage: bench/refserver/tls.sh [BUILD_DIR]   (default build; run held.sh first for the files)
set -euo pipefail
. "$(dirname "$0")/../common.sh"
bench_usage 6 "$@"
build=${1:-build}
for p in ostrel-check ostrel-refserver Taskbay; do need_built "$build/bin/$p" "$p"; done
here=$(cd "$(dirname "$0")" && pwd)
folder="$build/bench-media/held200"
[ -d "$folder" ] || { echo "no $folder: run bench/refserver/held.sh first" >&2; exit 1; }
work=$(mktemp -d)
server=
trap 'kill $server 2>/dev/null || true; rm -rf "$work"' EXIT INT TERM
cd "$work"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem -subj /CN=ca \
    -days 1 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout srv.key -out srv.csr -subj /CN=srv 2>/dev/null
echo "subjectAltName=IP:127.0.0.1" > srv.ext
openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 1 -extfile srv.ext 2>/dev/null
cd - >/dev/null
key=0123456789abcdef
"$build/bin/ostrel-refserver" register --db "$work/reg.db" --stride 5 "$folder"/clip_{0..9}.mp4 >/dev/null
start() {  # NAME [FLAGS]: a server, its ports in NAME.ready
    "$build/bin/ostrel-refserver" serve --quiet --db "$work/reg.db" --video-port 0 --audio-port 0 \
        --handshake-key "$key" --ready-file "$work/$1.ready" "${@:2}" &
    server="$server $!"
    i=0
    while [ ! -s "$work/$1.ready" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
}
start plain
start tls --tls-cert "$work/srv.pem" --tls-key "$work/srv.key"
read -r pv pa < "$work/plain.ready"
read -r tv ta < "$work/tls.ready"
python3 "$here/greet_time.py" "$pv" 300
python3 "$here/greet_time.py" "$tv" 300 "$work/ca.pem"
run() {  # NAME SITE
    start_s=$(date +%s.%N)
    "$build/bin/ostrel-check" --site "$2" --no-progress -j 64 --work-dir "$work/w" "$folder" > "$work/$1.txt" || true
    end_s=$(date +%s.%N)
    echo "$1: $(echo "$start_s $end_s" | awk '{ printf "%.1f", $2 - $1 }') s for $(wc -l < "$work/$1.txt") files"
}
base="ospid=1;video_ip=127.0.0.1;audio_ip=127.0.0.1;apitype=3;handshake_key=$key"
for round in 1 2; do
    run plain "$base;video_port=$pv;audio_port=$pa"
    run tls "$base;video_port=$tv;audio_port=$ta;tls=1;tls_ca=$work/ca.pem"
done
diff <(cut -f1-3 "$work/plain.txt") <(cut -f1-3 "$work/tls.txt") > /dev/null && echo "verdicts: the same plain and in TLS" \
    || echo "verdicts DIFFER between plain and TLS"
