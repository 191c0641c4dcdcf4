#!/usr/bin/env bash
# One-command and one-byte evasions of the container and its streams, end to end: registers a few
# real originals of the media set with a local reference server, makes of them and of unregistered
# negatives the copies below, checks every copy with ostrel-check and prints one line per copy
# (verdict, matched content) and per kind how many registered copies were matched and how many
# negatives matched anything. A measurement, not a test.
#   dur8 dur1000 dur90000  Matroska remux (stream copy) whose Duration element is rewritten
#   decoy_video            a 64x64 black 60 fps video stream beside the picture (players show the first)
#   decoy_sound            a silent first sound track, not default, before the default-marked sound
#   antiphase              one channel's phase inverted (mono made stereo first, then pan=stereo|c0=c0|c1=-1*c1)
#   big_zip big_tar        (with OSTREL_BIG_ARCHIVES=1) a registered clip beside 1.1 GiB of random
#                          bytes in a stored ZIP and in a tar: past the unpack ratio's 256 MiB floor
#
#   OSTREL_MEDIA_CACHE=DIR OSTREL_BENCH_BUILD=build/rel ./bench/robustness/hostile_streams.sh
set -euo pipefail
case "${1:-}" in -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;; esac
cd "$(dirname "$0")/../.."
. bench/robustness/refserver_serve.sh

BUILD=${OSTREL_BENCH_BUILD:-build/bench}
CACHE=${OSTREL_MEDIA_CACHE:-$HOME/.cache/ostrel-media}
OUT=$BUILD/robustness-hostile
SET=$CACHE/set
[ -d "$SET/reg" ] || { echo "no media set in $SET (bench/robustness/fetch_real_media.sh)" >&2; exit 1; }
mkdir -p "$OUT/copies"
OUT=$(cd "$OUT" && pwd)
BIN=$(cd "$BUILD/bin" && pwd)
export OSTREL_TASKBAY=$BIN/Taskbay

REG=(launch-with-song.mp4 screencast-displays.webm long-montage.mp4 mute-vtest.avi song-journeys_end.ogg
     song-the_city_falls.ogg speech-en.ogg)
NEG=(long-slides.mp4 tree-silent-track.mp4 video-megamind.avi song-heroes_rite.ogg speech-de.ogg)

ff() { ffmpeg -nostdin -v error -y "$@"; }
has_video() { [ -n "$(ffprobe -v error -select_streams v -show_entries stream=index -of csv=p=0 "$1")" ]; }
has_audio() { [ -n "$(ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 "$1")" ]; }

# The Duration element of a Matroska file rewritten to $3 seconds (8-byte float of milliseconds).
forge_duration() {
  python3 - "$1" "$2" "$3" <<'EOF'
import struct, sys
b = bytearray(open(sys.argv[1], 'rb').read())
i = b.find(b'\x44\x89\x88')
if i < 0: sys.exit(1)
b[i + 3:i + 11] = struct.pack('>d', float(sys.argv[3]) * 1000.0)
open(sys.argv[2], 'wb').write(b)
EOF
}

make_copies() {  # source, group
  local src=$1 group=$2 base
  base=$(basename "${src%.*}")
  local mkv=$OUT/copies/$group-$base-remux.mkv
  if ff -fflags +genpts -i "$src" -map 0 -c copy "$mkv"; then
    for d in 8 1000 90000; do forge_duration "$mkv" "$OUT/copies/$group-$base-dur$d.mkv" "$d"; done
  fi
  rm -f "$mkv"
  if has_video "$src"; then
    ff -fflags +genpts -i "$src" -f lavfi -i color=black:size=64x64:rate=60 -map 0 -map 1:v -c copy -c:v:1 mpeg4 -shortest \
       "$OUT/copies/$group-$base-decoy_video.mkv"
  fi
  if has_audio "$src"; then
    ff -f lavfi -i anullsrc=r=44100:cl=stereo -fflags +genpts -i "$src" -map 0:a -map 1 -c copy -c:a:0 libvorbis -shortest \
       -disposition:a:0 0 -disposition:a:1 default "$OUT/copies/$group-$base-decoy_sound.mkv"
    local vcodec=()
    has_video "$src" && vcodec=(-c:v copy)
    ff -fflags +genpts -i "$src" -map 0 "${vcodec[@]}" -c:a libvorbis -af "aformat=channel_layouts=stereo,pan=stereo|c0=c0|c1=-1*c1" \
       "$OUT/copies/$group-$base-antiphase.mkv"
  fi
}

rm -rf "$OUT"/copies/* "$OUT/big"
for f in "${REG[@]}"; do make_copies "$SET/reg/$f" reg; done
for f in "${NEG[@]}"; do make_copies "$SET/neg/$f" neg; done
if [ "${OSTREL_BIG_ARCHIVES:-0}" = 1 ]; then
  mkdir -p "$OUT/big"
  head -c $((1100 * 1024 * 1024)) /dev/urandom >"$OUT/big/filler.bin"
  cp "$SET/reg/launch-with-song.mp4" "$OUT/big/clip.mp4"
  (cd "$OUT/big" && zip -q -0 "$OUT/copies/reg-launch-with-song-big_zip.zip" filler.bin clip.mp4 &&
   tar -cf "$OUT/copies/reg-launch-with-song-big_tar.tar" filler.bin clip.mp4)
  rm -rf "$OUT/big"
fi

start_refserver
for f in "${REG[@]}"; do
  "$BIN/ostrel-refserver" register --db "$OUT/registry.db" --title "$f" "$SET/reg/$f" >/dev/null
done
"$BIN/ostrel-check" --site "$SITE" -j 4 "$OUT"/copies/* 2>/dev/null | sort >"$OUT/checks.txt" || true
cat "$OUT/checks.txt"
echo
printf "%-12s %8s %8s %6s %10s %6s %6s\n" copies checked matched neg negatives false+ neg
awk -F'\t' '{ n = split($1, parts, "/"); name = parts[n]; group = substr(name, 1, 3);
              kind = name; sub(/^.*-/, "", kind); sub(/\.[a-z]*$/, "", kind);
              matched = ($2 == 1 || $2 == 2);
              if (group == "reg") { reg[kind]++; if (matched) ok[kind]++; if ($2 < 0) neg[kind]++ }
              else { nreg[kind]++; if (matched) fp[kind]++; if ($2 < 0) nneg[kind]++ } kinds[kind] = 1 }
     END { for (k in kinds) printf "%-12s %8d %8d %6d %10d %6d %6d\n", k, reg[k], ok[k], neg[k], nreg[k], fp[k], nneg[k] }' \
  "$OUT/checks.txt" | sort
