#!/bin/sh
# Jobs benchmark. (1) The fixed cost of one job, start to decoded result, for GetDuration on a
# 1-second clip: forked from the job server (target: at most 5 ms) and spawned (OSTREL_JOB_SERVER=0),
# beside the floors: spawning a program that links the same libraries as Taskbay and exits at once,
# and fork() of such a process that has them loaded. (2) Unpacking a 128 MiB ZIP through the DecompressArchive
# job beside bsdtar -x of the same ZIP, in one hyperfine run (target: at most 1.2x).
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
spawned=$(OSTREL_JOB_SERVER=0 "$bin/bench_job" --repeat $runs GetDuration "$clip")
floor=$("$bin/bench_job" --floor $runs "$bin/jobs_floor")
fork_floor=$("$bin/jobs_floor" --fork $runs)
echo "forked:  $job"
echo "spawned: $spawned"
echo "$floor"
echo "$fork_floor"
ms() { echo "$1" | sed -n 's/.* \([0-9.]*\) ms.*/\1/p' | head -1; }
per_job() { echo "$1" | sed -n 's/.*, \([0-9.]*\) ms per job.*/\1/p'; }
echo "$(per_job "$job") $(per_job "$spawned") $(ms "$floor") $(echo "$fork_floor" | sed -n 's/.*mean \([0-9.]*\) ms/\1/p')" |
    awk '{ printf "fixed cost of one job: forked %.2f ms, spawned %.1f ms; spawn floor %.1f ms, fork floor %.3f ms; forked / spawn floor %.3f (target: forked <= 5 ms)\n", $1, $2, $3, $4, $1 / $3 }'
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
