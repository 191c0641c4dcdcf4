#!/bin/sh
# Upload-check benchmark: one whole OstrelAPIUploadCheck of a generated 10-minute 1280x720 H.264
# MP4 through the real Taskbay against a loopback server that answers at once, the time of each
# step, and the floor measured in the same run (six starts of a program linking FFmpeg, the ffmpeg
# equivalents of the four windows with one thread, three 10 MiB hash reads). Target: at most 1.3x.
# Usage: bench/upload/run.sh [BUILD_DIR] [RUNS]   (defaults: build, 3)
set -eu
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
    sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
fi
build=${1:-build}
runs=${2:-3}
bin="$build/bin/bench_upload"
[ -x "$bin" ] || { echo "missing $bin: build the bench_upload target first" >&2; exit 1; }
media="$build/bench-media"
mkdir -p "$media"
hd="$media/upload_10min_720p.mp4"
# The video benchmark's picture (a moving pattern with a slow hue turn and drifting noise,
# and a sine tone for the audio windows).
if [ ! -s "$hd" ]; then
    ffmpeg -nostdin -y -loglevel error -f lavfi -i 'testsrc2=s=1280x720:r=25:d=600,hue=h=t*6,noise=alls=12:allf=t' \
        -f lavfi -i 'sine=f=440:r=44100:d=600' -c:v libx264 -preset veryfast -b:v 1500k -g 250 -pix_fmt yuv420p \
        -c:a aac -b:a 96k "$hd.tmp.mp4"
    mv "$hd.tmp.mp4" "$hd"
fi
"$bin" "$hd" "$runs"
