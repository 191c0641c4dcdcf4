#!/bin/sh
# Upload-check benchmark: whole OstrelAPIUploadCheck runs through the real Taskbay against a
# loopback server that answers at once, on generated 10-minute files (1280x720 H.264+AAC MP4,
# 1920x1080 H.264+AAC MP4, 1280x720 MPEG-4+MP3 AVI), each beside its threaded floor measured in the
# same run (the four windows by ffmpeg, the video windows with -threads 0, and the hash reads;
# target: at most 1.1x) and the one-thread floor of before; then the fingerprint digests of the
# four windows against one decoder thread and spawned jobs (they must be equal).
# Usage: bench/upload/run.sh [BUILD_DIR] [RUNS]   (defaults: build, 3)
set -eu
. "$(dirname "$0")/../common.sh"
bench_usage 8 "$@"
build=${1:-build}
runs=${2:-3}
bin="$build/bin/bench_upload"
need_built "$bin" bench_upload
media="$build/bench-media"
mkdir -p "$media"
hd="$media/upload_10min_720p.mp4"
full="$media/upload_10min_1080p.mp4"
avi="$media/upload_10min_720p_mpeg4.avi"
# The video benchmark's picture (a moving pattern with a slow hue turn and drifting noise,
# and a sine tone for the audio windows).
picture='hue=h=t*6,noise=alls=12:allf=t'
ffmpeg_once "$hd" -f lavfi -i "testsrc2=s=1280x720:r=25:d=600,$picture" \
    -f lavfi -i 'sine=f=440:r=44100:d=600' -c:v libx264 -preset veryfast -b:v 1500k -g 250 -pix_fmt yuv420p \
    -c:a aac -b:a 96k
ffmpeg_once "$full" -f lavfi -i "testsrc2=s=1920x1080:r=25:d=600,$picture" \
    -f lavfi -i 'sine=f=440:r=44100:d=600' -c:v libx264 -preset veryfast -b:v 3000k -g 250 -pix_fmt yuv420p \
    -c:a aac -b:a 96k
ffmpeg_once "$avi" -i "$hd" -c:v mpeg4 -q:v 4 -bf 2 -c:a libmp3lame -b:a 128k
for f in "$hd" "$full" "$avi"; do
    "$bin" "$f" "$runs"
    echo
done
