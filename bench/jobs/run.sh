#!/bin/sh
# Jobs benchmark. (1) The fixed cost of one job, spawn to decoded result, for GetDuration on a
# 1-second clip, beside the floor: spawning a program that links the same libraries as Taskbay and
# exits at once (target: at most 1.5x), and what the job box adds to it (target: at most 2 ms).
# (2) Unpacking a 128 MiB ZIP through the DecompressArchive job beside bsdtar -x of the same ZIP,
# in one hyperfine run (target: at most 1.2x).
# Usage: bench/jobs/run.sh [BUILD_DIR]   (default: build; needs bench_job, jobs_floor, Taskbay)
set -eu
. "$(dirname "$0")/../common.sh"
bench_usage 7 "$@"
build=${1:-build}
bin="$build/bin"
for p in bench_job jobs_floor Taskbay; do
    need_built "$bin/$p" bench_job
done
dir="$build/bench-jobs"
mkdir -p "$dir"
clip="$dir/clip.mp4"
[ -s "$clip" ] || ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc2=size=160x120:rate=25 \
    -f lavfi -i sine=frequency=440 -t 1 -c:v libx264 -c:a aac "$clip"
zip="$dir/unpack.zip"
if [ ! -s "$zip" ]; then
    rm -rf "$dir/members" && mkdir -p "$dir/members"
    i=0
    while [ $i -lt 32 ]; do
        # Text-like members: deflate has real work to do, as with most archived content.
        head -c 3145728 /dev/urandom | base64 > "$dir/members/member_$i.txt"
        i=$((i + 1))
    done
    (cd "$dir/members" && zip -q -6 ../unpack.zip ./*.txt)
    rm -rf "$dir/members"
fi
runs=100
job=$("$bin/bench_job" --repeat $runs GetDuration "$clip")
floor=$("$bin/bench_job" --floor $runs "$bin/jobs_floor")
echo "$job"
echo "$floor"
echo "$job $floor" | awk '{ printf "fixed cost of one job %.1f ms, floor %.1f ms, ratio %.2f\n", $4, $9, $4 / $9 }'
# What the job box (limits and system-call filter) adds to that fixed cost (target: at most 2 ms).
"$bin/bench_job" --box $runs

base="$dir/base"
mkdir -p "$base/archive_temp"
csv="$dir/hyperfine.csv"
hyperfine --warmup 2 --runs 10 -N --export-csv "$csv" \
    --prepare "rm -rf $base/archive_temp/bench $dir/bsdtar_out" \
    -n "DecompressArchive job" "$bin/bench_job DecompressArchive bench $base $zip" \
    --prepare "sh -c 'rm -rf $base/archive_temp/bench $dir/bsdtar_out && mkdir $dir/bsdtar_out'" \
    -n "bsdtar -x" "bsdtar -xf $zip -C $dir/bsdtar_out"
awk -F, 'NR == 2 { ours = $2 } NR == 3 { theirs = $2 }
    END { printf "unpack %.1f ms, bsdtar -x %.1f ms, ratio %.2f\n", ours * 1000, theirs * 1000, ours / theirs }' "$csv"
