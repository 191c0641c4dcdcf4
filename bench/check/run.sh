#!/bin/sh
# Folder benchmark: ostrel-check over a folder of mixed files (video, audio, pictures, text)
# against a loopback reference server with an empty registry, in files per second; with a second
# build of an earlier version, the two side by side in the same run (interleaved, RUNS each), and
# whether their verdict lines are the same.
# FOLDER defaults to 200 generated files; pass a folder of real files for real figures.
# Usage: bench/check/run.sh [BUILD_DIR] [FOLDER] [BEFORE_BUILD_DIR] [RUNS]   (defaults: build, -, -, 2)
set -eu
. "$(dirname "$0")/../common.sh"
bench_usage 7 "$@"
build=${1:-build}
folder=${2:-}
before=${3:-}
runs=${4:-2}
for p in ostrel-check ostrel-refserver Taskbay; do
    need_built "$build/bin/$p" "$p"
done
work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT INT TERM
if [ -z "$folder" ]; then
    folder="$build/bench-media/mix200"
    mkdir -p "$folder"
    i=0
    while [ $i -lt 50 ]; do
        ffmpeg_once "$folder/clip_$i.mp4" -f lavfi -i "testsrc2=s=320x240:r=25:d=$((25 + i % 40))" \
            -f lavfi -i "sine=f=$((300 + 10 * i)):d=$((25 + i % 40))" -c:v libx264 -preset veryfast -c:a aac
        ffmpeg_once "$folder/song_$i.mp3" -f lavfi -i "sine=f=$((200 + 7 * i)):d=$((60 + i))" -c:a libmp3lame
        ffmpeg_once "$folder/picture_$i.png" -f lavfi -i "testsrc2=s=320x240:d=1" -frames:v 1
        [ -s "$folder/notes_$i.txt" ] || seq 1 $((1000 * (i + 1))) > "$folder/notes_$i.txt"
        i=$((i + 1))
    done
fi
files=$(find "$folder" -type f | wc -l)
"$build/bin/ostrel-refserver" serve --db "$work/empty.db" --video-port 0 --audio-port 0 \
    --ready-file "$work/ready" --quiet 2>/dev/null &
server=$!
i=0
while [ ! -s "$work/ready" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
read -r vport aport < "$work/ready"
site="ospid=1;video_ip=127.0.0.1;video_port=$vport;audio_ip=127.0.0.1;audio_port=$aport;apitype=3;console_level=OFF;file_level=OFF"

one_run() {  # BUILD OUT: prints the seconds of one pass over the folder; the verdicts go to OUT
    start=$(date +%s.%N)
    "$1/bin/ostrel-check" --site "$site" --no-progress --work-dir "$work/w" "$folder" | sort > "$2" || true
    end=$(date +%s.%N)
    echo "$start $end" | awk '{ printf "%.2f", $2 - $1 }'
}
r=0
while [ $r -lt "$runs" ]; do
    now=$(one_run "$build" "$work/now.txt")
    line="run $((r + 1)): this build $now s ($(echo "$files $now" | awk '{ printf "%.1f", $1 / $2 }') files/s)"
    if [ -n "$before" ]; then
        then_s=$(one_run "$before" "$work/before.txt")
        line="$line; before $then_s s ($(echo "$files $then_s" | awk '{ printf "%.1f", $1 / $2 }') files/s)"
    fi
    echo "$line"
    r=$((r + 1))
done
echo "$files files in $folder"
if [ -n "$before" ]; then
    if cmp -s "$work/now.txt" "$work/before.txt"; then
        echo "verdict lines: the same in both builds"
    else
        echo "verdict lines DIFFER:"
        diff "$work/before.txt" "$work/now.txt" | head -20
    fi
fi
