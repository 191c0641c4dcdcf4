#!/usr/bin/env bash
# Registration against the decode-once floor, paired in one run: the videos and the songs of the
# real-media cache are each registered with `ostrel-refserver register --workers W` into a fresh
# registry, and decoded once with `ffmpeg -threads 0` (W files at a time); printed per kind:
# content seconds, windows, both times, content-seconds and windows per second, and the ratio to
# the floor. The cache's set gives 20 videos of 20 s or more and 20 songs (COUNT=N for others);
# VIDEO_LIST / SONG_LIST (one path a line) replace them; EXTRA names register options (e.g.
# --per-window for the per-window reference).
# Usage: bench/register/run.sh [BUILD_DIR] [WORKERS]   (default: build, 4)
set -euo pipefail
. "$(dirname "$0")/../common.sh"
bench_usage 9 "$@"
build=${1:-build}
workers=${2:-4}
bin="$build/bin/ostrel-refserver"
need_built "$bin" ostrel-refserver
export OSTREL_TASKBAY=${OSTREL_TASKBAY:-$build/bin/Taskbay}
cache=${OSTREL_MEDIA_CACHE:-$HOME/.cache/ostrel-media}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

has_video() { [ -n "$(ffprobe -v error -select_streams v:0 -show_entries stream=index -of csv=p=0 "$1" 2>/dev/null | head -1)" ]; }
seconds() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1" 2>/dev/null | cut -d. -f1; }
[ -d "$cache/set/reg" ] || { echo "no media set in $cache: run bench/robustness/fetch_real_media.sh first" >&2; exit 2; }
# The set's distinct videos of 20 s or more (registered ones first), and its songs, then the
# music package's others: COUNT of each (default 20).
count=${COUNT:-20}
if [ -n "${VIDEO_LIST:-}" ]; then cp "$VIDEO_LIST" "$work/video.txt"; else
  for f in "$cache"/set/reg/* "$cache"/set/neg/*; do
    if has_video "$f" && (($(seconds "$f") >= 20)); then echo "$f"; fi
  done >"$work/video-all.txt"
  head -"$count" "$work/video-all.txt" >"$work/video.txt"
fi
if [ -n "${SONG_LIST:-}" ]; then cp "$SONG_LIST" "$work/song.txt"; else
  { ls "$cache"/set/reg/song-*.ogg "$cache"/set/neg/song-*.ogg 2>/dev/null
    find "$cache/unpacked/usr/share/games/wesnoth" -name '*.ogg' -size +1M 2>/dev/null | sort
  } | awk -F/ -v n="$count" '!seen[$NF]++ && !seen["song-" $NF]++ && ++k <= n' >"$work/song.txt"
fi
[ "$(wc -l <"$work/video.txt")" -ge "$count" ] || echo "only $(wc -l <"$work/video.txt") videos of 20 s or more in $cache"
[ "$(wc -l <"$work/song.txt")" -ge "$count" ] || echo "only $(wc -l <"$work/song.txt") songs in $cache"

now() { date +%s.%N; }
for kind in video song; do
  list="$work/$kind.txt"
  files=$(wc -l <"$list")
  [ "$files" -gt 0 ] || { echo "$kind: no files"; continue; }
  content=0
  while IFS= read -r f; do
    d=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$f" 2>/dev/null || echo 0)
    content=$(echo "$content + ${d:-0}" | bc -l)
  done <"$list"
  t0=$(now)
  tr '\n' '\0' <"$list" | xargs -0 -P "$workers" -I{} ffmpeg -nostdin -v error -threads 0 -i {} -f null - 2>/dev/null
  t1=$(now)
  # shellcheck disable=SC2086
  "$bin" register --db "$work/$kind.db" --workers "$workers" ${EXTRA:-} --from-list "$list" >"$work/$kind.log" 2>&1 || true
  t2=$(now)
  windows=$(sed -n 's/^registered [0-9]* file(s) ([^,]*, \([0-9]*\) windows[,)].*/\1/p' "$work/$kind.log")
  floor=$(echo "$t1 - $t0" | bc -l)
  reg=$(echo "$t2 - $t1" | bc -l)
  printf '%s: %d files, %.0f s of content, %s windows; floor %.1f s, register %.1f s (%.2fx the floor), %.1f content-s/s, %.1f windows/s\n' \
    "$kind" "$files" "$content" "${windows:-0}" "$floor" "$reg" "$(echo "$reg / $floor" | bc -l)" \
    "$(echo "$content / $reg" | bc -l)" "$(echo "${windows:-0} / $reg" | bc -l)"
  grep -E 'failed|skipped\)' "$work/$kind.log" | sed 's/^/  /' || true
done
