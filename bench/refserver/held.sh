#!/usr/bin/env bash
# The server under strangers: 2000 connections held from 49 other loopback addresses (half
# trickling bytes of a handshake answer, half through the handshake and idle, see hold.py) while
# one machine runs ostrel-check -j 64 over 200 files, against the same server idle. Prints the
# wall time of each run, what every file got, the server's median request time (from its metrics)
# and the refusals it made.
# Usage: bench/refserver/held.sh [BUILD_DIR]   (default build)
set -euo pipefail
. "$(dirname "$0")/../common.sh"
bench_usage 7 "$@"
build=${1:-build}
for p in ostrel-check ostrel-refserver Taskbay; do need_built "$build/bin/$p" "$p"; done
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
holder=
trap 'kill "$server" ${holder:+"$holder"} 2>/dev/null || true; rm -rf "$work"' EXIT INT TERM
folder="$build/bench-media/held200"
mkdir -p "$folder"
for i in $(seq 0 99); do
    ffmpeg_once "$folder/clip_$i.mp4" -f lavfi -i "testsrc2=s=320x240:r=25:d=$((20 + i % 20))" \
        -f lavfi -i "sine=f=$((300 + 10 * i)):d=$((20 + i % 20))" -c:v libx264 -preset veryfast -c:a aac
    ffmpeg_once "$folder/song_$i.mp3" -f lavfi -i "sine=f=$((200 + 7 * i)):d=$((40 + i % 30))" -c:a libmp3lame
done
key=0123456789abcdef
# A tenth of the files registered, so that matches are part of the load.
"$build/bin/ostrel-refserver" register --db "$work/reg.db" --stride 5 "$folder"/clip_{0..9}.mp4 >/dev/null
"$build/bin/ostrel-refserver" serve --db "$work/reg.db" --video-port 0 --audio-port 0 --metrics-port 0 \
    --handshake-key "$key" --ready-file "$work/ready" 2>"$work/server.log" &
server=$!
i=0
while [ ! -s "$work/ready" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
read -r vport aport < "$work/ready"
mport=$(sed -n 's/.*metrics 127.0.0.1:\([0-9]*\).*/\1/p' "$work/server.log" | head -1)
site="ospid=1;video_ip=127.0.0.1;video_port=$vport;audio_ip=127.0.0.1;audio_port=$aport;apitype=3;handshake_key=$key"
buckets() { curl -s "http://127.0.0.1:$mport/metrics" | grep '^ostrel_refserver_request_seconds_bucket' > "$1"; }
median() {  # FROM TO: the median request time between two snapshots of the latency histogram
    paste -d' ' "$1" "$2" | awk -F'[ "]' '
        { le[n] = $2; c[n] = $NF - $4; n++ }
        END { for (i = 0; i < n; i++) if (c[i] >= c[n - 1] / 2) { print "<= " le[i] " s (" c[n - 1] " requests)"; exit } }'
}
one_run() {  # NAME
    start=$(date +%s.%N)
    "$build/bin/ostrel-check" --site "$site" --no-progress -j 64 --retry-for 60 --work-dir "$work/w" "$folder" \
        > "$work/$1.txt" 2> "$work/$1.err" || true
    end=$(date +%s.%N)
    answered=$(awk -F'\t' '$2 >= 0' "$work/$1.txt" | wc -l)
    echo "$1: $(echo "$start $end" | awk '{ printf "%.1f", $2 - $1 }') s for $(wc -l < "$work/$1.txt") files," \
         "$answered with a verdict; $(tail -n 1 "$work/$1.err")"
}
buckets "$work/b0"
one_run idle
buckets "$work/b1"
echo "idle server: median request $(median "$work/b0" "$work/b1")"
python3 "$here/hold.py" "$aport" "$key" 1000 49 600 > "$work/hold-a.log" &
holder=$!
python3 "$here/hold.py" "$vport" "$key" 1000 49 600 > "$work/hold-v.log" &
holder="$holder $!"
sleep 15
buckets "$work/b2"
echo "strangers: video $(tail -n 1 "$work/hold-v.log"), audio $(tail -n 1 "$work/hold-a.log")"
one_run held
buckets "$work/b3"
echo "while held: $(tail -n 1 "$work/hold-v.log") / $(tail -n 1 "$work/hold-a.log"); median request $(median "$work/b2" "$work/b3")"
curl -s "http://127.0.0.1:$mport/metrics" | grep -E '^ostrel_refserver_(refusals_total|connections)'
diff <(cut -f1-3 "$work/idle.txt") <(cut -f1-3 "$work/held.txt") > /dev/null && echo "verdicts: the same in both runs" \
    || echo "verdicts DIFFER between the runs"
