#!/bin/sh
# Upload-check benchmark: one whole OstrelAPIUploadCheck of a generated 10-minute 1280x720 H.264
# MP4 through the real Taskbay against a loopback server that answers at once, the time of each
# step, and the floor measured in the same run (six starts of a program linking FFmpeg, the ffmpeg
# equivalents of the four windows with one thread, three 10 MiB hash reads). Target: at most 1.3x.
# Usage: bench/upload/run.sh [BUILD_DIR] [RUNS]   (defaults: build, 3)
set -eu
. "$(dirname "$0")/../common.sh"
bench_usage 6 "$@"
build=${1:-build}
runs=${2:-3}
bin="$build/bin/bench_upload"
need_built "$bin" bench_upload
media="$build/bench-media"
mkdir -p "$media"
hd="$media/upload_10min_720p.mp4"
# The video benchmark's picture (a moving pattern with a slow hue turn and drifting noise,
# and a sine tone for the audio windows).
ffmpeg_once "$hd" -f lavfi -i 'testsrc2=s=1280x720:r=25:d=600,hue=h=t*6,noise=alls=12:allf=t' \
    -f lavfi -i 'sine=f=440:r=44100:d=600' -c:v libx264 -preset veryfast -b:v 1500k -g 250 -pix_fmt yuv420p \
    -c:a aac -b:a 96k
"$bin" "$hd" "$runs"
