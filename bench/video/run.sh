#!/bin/sh
# Video fingerprint benchmark: ExtractVideoFront over 300-320 s of a generated 10-minute 1280x720
# H.264 MP4, side by side with a single-threaded ffmpeg decode and nearest-neighbour scale of the
# same range, in one hyperfine run; the peak memory of a 140 s range of a 1920x1080 clip; and the
# share of equal fingerprint bits between the 720p file and its re-encoding at a third of the bitrate,
# with unrelated ranges of one file as the baseline.
# Usage: bench/video/run.sh [BUILD_DIR]   (default: build)
set -eu
. "$(dirname "$0")/../common.sh"
bench_usage 7 "$@"
build=${1:-build}
bin="$build/bin/bench_video"
need_built "$bin" bench_video
media="$build/bench-media"
mkdir -p "$media"
hd="$media/video_10min_720p.mp4"
low="$media/video_10min_720p_third.mp4"
full="$media/video_150s_1080p.mp4"

# Moving test pattern with a slow hue turn (a full turn a minute) and a drifting noise layer; the
# baseline pairs ranges 310 s apart, so that neither the pattern nor the hue lines up.
source='testsrc2=s=1280x720:r=25:d=600,hue=h=t*6,noise=alls=12:allf=t'
ffmpeg_once "$hd" -f lavfi -i "$source" -c:v libx264 -preset veryfast -b:v 1500k -g 250 -pix_fmt yuv420p
ffmpeg_once "$low" -i "$hd" -c:v libx264 -preset veryfast -b:v 500k -g 250 -pix_fmt yuv420p
ffmpeg_once "$full" -f lavfi -i 'testsrc2=s=1920x1080:r=25:d=150,hue=h=t*6' -c:v libx264 -preset ultrafast -b:v 3000k -pix_fmt yuv420p

"$bin" extract "$hd" 300 20
hyperfine --warmup 2 --runs 10 -N \
    -n ExtractVideoFront "$bin extract $hd 300 20" \
    -n "ffmpeg decode+scale 20 s" "ffmpeg -nostdin -loglevel error -threads 1 -ss 300 -t 20 -i $hd -vf scale=200:-2:flags=neighbor -f null -"

echo "Peak memory, 1920x1080, 140 s range (first phase full):"
"$bin" extract "$full" 0 140

echo "Stability: $hd against $low (a third of the bitrate)"
"$bin" stability "$hd" "$low" 20 0 60 120 180 240 300 360 420 480 560
echo "Baseline: unrelated ranges of the same file"
"$bin" stability "$hd" "$hd" 20 0:310 60:370 120:430 180:490 240:550
