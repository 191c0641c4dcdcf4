#!/bin/sh
# Audio fingerprint benchmark: 0-45 s of a generated 10-minute AAC track as the real "AudioFront"
# job of Taskbay (result on descriptor 3) and through the bench driver, side by side with fpcalc
# and a plain ffmpeg decode to 16 kHz mono, in one hyperfine run; then the bit error rate between
# the words of the track and of its MP3 re-encoding; the library's AudioFront job per run, forked and
# spawned. Usage: bench/audio/run.sh [BUILD_DIR]
set -eu
. "$(dirname "$0")/../common.sh"
bench_usage 6 "$@"
build=${1:-build}
bin="$build/bin/bench_audio"
need_built "$bin" bench_audio
taskbay="$build/bin/Taskbay"
need_built "$taskbay" Taskbay
media="$build/bench-media"
mkdir -p "$media"
track="$media/music_10min.m4a"
mp3="$media/music_10min_96k_22050.mp3"

# A tune: a melody changing note every 0.3 s, a bass line every 0.9 s, and a noise beat every 0.5 s.
expr='0.25*sin(2*PI*t*220*pow(2,floor(24*(0.5+0.5*sin(floor(t*3.3)*12.9898)))/12))'
expr="$expr+0.25*sin(2*PI*t*55*pow(2,floor(12*(0.5+0.5*sin(floor(t*1.1)*78.233)))/12))"
expr="$expr+0.2*(2*random(0)-1)*exp(-20*mod(t,0.5))"
ffmpeg_once "$track" -f lavfi -i "aevalsrc='$expr|$expr':s=44100:d=600" -c:a aac -b:a 128k
ffmpeg_once "$mp3" -i "$track" -c:a libmp3lame -b:a 96k -ar 22050

# The job's arguments: the path, its NUL, start 0 and length 45 as little-endian int32, in hex.
job_args=$({ printf '%s\000' "$track"; printf '\000\000\000\000\055\000\000\000'; } | od -An -v -tx1 | tr -d ' \n')
# Through a pipe: the job's box allows no file writes (a regular file on descriptor 3 would fail).
"$taskbay" AudioFront 1 3 "$job_args" 3>&1 >/dev/null | cat >"$media/job_result"
[ "$(wc -c <"$media/job_result")" -gt 1000 ] || { echo "the AudioFront job sent no fingerprint" >&2; exit 1; }

"$bin" analyse
"$bin" extract "$track" 0 45
# Descriptor 3 stays open for hyperfine's children: the job writes its result there.
hyperfine --warmup 3 --runs 20 -N \
    -n "Taskbay AudioFront job" "$taskbay AudioFront 1 3 $job_args" \
    -n ExtractAudioFront "$bin extract $track 0 45" \
    -n "fpcalc -length 45" "fpcalc -length 45 $track" \
    -n "ffmpeg decode 45 s" "ffmpeg -nostdin -loglevel error -threads 1 -t 45 -i $track -vn -ac 1 -ar 16000 -f s16le -" \
    3>/dev/null

# The job as the library runs it (forked from the job server), and spawned with one decoder thread:
# the digests must be equal.
"$build/bin/bench_job" --repeat 20 AudioFront "$track" 0 45
OSTREL_JOB_SERVER=0 OSTREL_DECODER_THREADS=1 "$build/bin/bench_job" --repeat 20 AudioFront "$track" 0 45

echo "Stability: $track against $mp3"
"$bin" ber "$track" "$mp3" 45 0 60 120 180 240 300 360 420 480 540
