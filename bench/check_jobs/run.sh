#!/bin/sh
# Checker throughput: files per second of `ostrel-check -j N` for N = 1, 2, 4, 8 over one folder of
# mixed real media (AVI, MPEG, MP4, WebM video and Ogg sound from Debian packages) and a few files
# that are not media, against a local reference server with one of the clips registered.
# Usage: bench/check_jobs/run.sh [BUILD_DIR]   (default: build; needs ostrel-check, ostrel-refserver,
#        Taskbay). The packages are fetched once with apt-get download into $OSTREL_MEDIA_CACHE
#        (default ~/.cache/ostrel-media), outside the tree.
set -eu
. "$(dirname "$0")/../common.sh"
bench_usage 8 "$@"
build=${1:-build}
bin="$build/bin"
for p in ostrel-check ostrel-refserver Taskbay; do
    need_built "$bin/$p" "$p"
done
cache=${OSTREL_MEDIA_CACHE:-$HOME/.cache/ostrel-media}
root="$cache/root"
mkdir -p "$cache/debs" "$root"
for pkg in opencv-doc xine-ui openshot-qt gnome-user-docs sound-theme-freedesktop; do
    if ! ls "$cache/debs/${pkg}"_*.deb >/dev/null 2>&1; then
        (cd "$cache/debs" && apt-get download "$pkg" >/dev/null)
    fi
    [ -e "$root/.$pkg" ] || { dpkg-deb -x "$cache/debs/${pkg}"_*.deb "$root" && touch "$root/.$pkg"; }
done

dir="$build/bench-check-jobs"
rm -rf "$dir/media" && mkdir -p "$dir/media/sound" "$dir/media/other"
n=0
for f in $(find "$root" -type f \( -name '*.avi' -o -name '*.mpg' -o -name '*.mp4' -o -name '*.webm' \) | sort); do
    n=$((n + 1))
    cp "$f" "$dir/media/v$n-$(basename "$f")"
done
for f in $(find "$root/usr/share/sounds/freedesktop" -type f -name '*.oga' | sort); do
    cp "$f" "$dir/media/sound/"
done
for f in $(find "$root/usr/share/doc/opencv-doc" -type f -name '*.png' | sort | head -n 8); do
    cp "$f" "$dir/media/other/"
done
files=$(find "$dir/media" -type f | wc -l)
registered=$(find "$dir/media" -name 'v*-vtest.avi' | head -n 1)

rm -f "$dir/reg.db" "$dir/ports"
"$bin/ostrel-refserver" register --db "$dir/reg.db" --id 1001 "$registered" >/dev/null
"$bin/ostrel-refserver" serve -q --db "$dir/reg.db" --video-port 0 --audio-port 0 \
    --handshake-key 0000000000000000 --ready-file "$dir/ports" 2>/dev/null &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
i=0
while [ ! -s "$dir/ports" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
read -r vport aport < "$dir/ports"
site="ospid=0;apitype=3;video_ip=127.0.0.1;video_port=$vport;audio_ip=127.0.0.1;audio_port=$aport;handshake_key=0000000000000000"

echo "$files files ($(du -sh "$dir/media" | cut -f1)) in $dir/media, $(nproc) processors"
"$bin/ostrel-check" --site "$site" --no-progress "$dir/media" > "$dir/j1.out" 2>/dev/null || true
for jobs in 1 2 4 8; do
    csv="$dir/j$jobs.csv"
    hyperfine -N -i --warmup 1 --runs 3 --export-csv "$csv" \
        "$bin/ostrel-check --site $site -q -j $jobs $dir/media" >/dev/null 2>&1
    "$bin/ostrel-check" --site "$site" --no-progress -j $jobs "$dir/media" > "$dir/jn.out" 2>/dev/null || true
    same=$(cmp -s "$dir/j1.out" "$dir/jn.out" && echo "same lines as -j 1" || echo "LINES DIFFER from -j 1")
    awk -F, -v n="$files" -v j="$jobs" -v same="$same" \
        'NR == 2 { printf "-j %d: %.2f s, %.1f files/s (%s)\n", j, $2, n / $2, same }' "$csv"
done
