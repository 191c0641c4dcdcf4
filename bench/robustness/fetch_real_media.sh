#!/usr/bin/env bash
# Fetches real videos and sounds from Debian packages (apt-get download + dpkg-deb -x) into a
# cache outside the source tree, and lays out the set that real_media.sh registers and checks:
# originals to register (reg/) and unregistered files (neg/). Nothing here is committed.
#
#   OSTREL_MEDIA_CACHE=DIR ./bench/robustness/fetch_real_media.sh   (default ~/.cache/ostrel-media)
#
# Packages: opencv-doc (sample videos and photos), gnome-user-docs (a screencast),
# wesnoth-1.16-music (songs and a silent track), sound-theme-freedesktop and renpy-demo (short
# sounds, a rocket launch with sound), klettres-data (spoken letters and syllables).
set -euo pipefail
case "${1:-}" in -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;; esac

CACHE=${OSTREL_MEDIA_CACHE:-$HOME/.cache/ostrel-media}
PACKAGES=(opencv-doc gnome-user-docs wesnoth-1.16-music sound-theme-freedesktop renpy-demo klettres-data)
mkdir -p "$CACHE/debs" "$CACHE/unpacked"
CACHE=$(cd "$CACHE" && pwd)
for p in "${PACKAGES[@]}"; do
  if ! ls "$CACHE/debs/${p}"_*.deb >/dev/null 2>&1; then
    (cd "$CACHE/debs" && apt-get download "$p")
  fi
  deb=$(ls "$CACHE/debs/${p}"_*.deb | head -1)
  [ -e "$CACHE/unpacked/.$p" ] || { dpkg-deb -x "$deb" "$CACHE/unpacked" && touch "$CACHE/unpacked/.$p"; }
done

R=$CACHE/unpacked/usr/share
CV=$R/doc/opencv-doc/examples/data
MUSIC=$R/games/wesnoth/1.16/data/core/music
SND=$R/sounds/freedesktop/stereo
RENPY=$R/games/renpy/demo/game
LETTERS=$R/klettres
SET=$CACHE/set
mkdir -p "$SET/reg" "$SET/neg" "$SET/scratch"
ff() { ffmpeg -nostdin -loglevel error -y "$@"; }
# Builds $1 once: runs the rest of the line with a temporary output name appended, then renames.
make() {
  local out=$1; shift
  [ -s "$out" ] && return
  local tmp="${out%.*}.tmp.${out##*.}"
  "$@" "$tmp"
  mv "$tmp" "$out"
}
cpy() { cp "$1" "$2"; }

# A slide show of real photos, each panned for some seconds at 640x360, 25 frames/s.
slideshow() {  # seconds_per_photo photos... out
  local out=${!#} per=$1
  set -- "${@:2:$#-2}"
  local inputs=() chains="" i=0 frames=$((per * 25))
  for photo in "$@"; do
    inputs+=(-i "$photo")
    chains+="[$i:v]scale=1280:720:force_original_aspect_ratio=increase,crop=1280:720,zoompan=z='1+0.0015*on':x='iw/2-(iw/zoom/2)+on':y='ih/2-(ih/zoom/2)':d=$frames:s=640x360:fps=25,setsar=1[v$i];"
    i=$((i + 1))
  done
  local concat=""
  for ((k = 0; k < i; k++)); do concat+="[v$k]"; done
  ff "${inputs[@]}" -filter_complex "${chains}${concat}concat=n=$i:v=1:a=0[v]" -map "[v]" -c:v libx264 -pix_fmt yuv420p \
     -preset veryfast -crf 23 "$out"
}

# Speech: spoken letters and syllables of one language, one after another, with short pauses.
speech() {  # language seconds out
  local lang=$1 secs=$2 out=$3 list=$SET/scratch/speech-$1.txt
  find "$LETTERS/$lang" -name '*.ogg' | sort | while read -r f; do echo "file '$f'"; done >"$list"
  # The letters' Vorbis streams make the decoder warn at every join; the sound is whole.
  ffmpeg -nostdin -loglevel fatal -y -f concat -safe 0 -i "$list" -af "apad=pad_dur=0.3" -t "$secs" -ar 44100 -ac 1 -c:a libvorbis -q:a 4 "$out"
}

echo "== real media set ($SET)"
# Video without sound, a screencast, 5-7 min video (a montage), video with sound.
make "$SET/reg/mute-vtest.avi" cpy "$CV/vtest.avi"
make "$SET/reg/screencast-displays.webm" cpy "$R/help/C/gnome-help/figures/display-dual-monitors.webm"
make "$SET/scratch/slides-a.mp4" slideshow 30 "$CV/fruits.jpg" "$CV/baboon.jpg" "$CV/building.jpg" "$CV/home.jpg" \
  "$CV/leuvenA.jpg" "$CV/starry_night.jpg" "$CV/messi5.jpg" "$CV/orange.jpg" "$CV/apple.jpg" "$CV/graf1.png" \
  "$CV/HappyFish.jpg" "$CV/aero1.jpg"
make "$SET/scratch/slides-b.mp4" slideshow 30 "$CV/board.jpg" "$CV/box_in_scene.png" "$CV/butterfly.jpg" \
  "$CV/left01.jpg" "$CV/pic1.png" "$CV/detect_blob.png" "$CV/graf3.png" "$CV/aloeL.jpg" "$CV/basketball1.png" \
  "$CV/Blender_Suzanne1.jpg" "$CV/notes.png" "$CV/sudoku.png"
montage() {  # slides footage song out
  ff -i "$1" -i "$2" -i "$3" -filter_complex \
     "[1:v]scale=640:360:force_original_aspect_ratio=decrease,pad=640:360:(ow-iw)/2:(oh-ih)/2,fps=25,setsar=1[f];[0:v][f]concat=n=2:v=1:a=0[v]" \
     -map "[v]" -map 2:a -shortest -c:v libx264 -pix_fmt yuv420p -preset veryfast -crf 23 -c:a aac -b:a 128k "$4"
}
make "$SET/reg/long-montage.mp4" montage "$SET/scratch/slides-a.mp4" "$CV/tree.avi" "$MUSIC/vengeful.ogg"
make "$SET/reg/launch-with-song.mp4" ff -stream_loop 4 -i "$RENPY/oa4_launch.webm" -i "$MUSIC/transience.ogg" \
  -map 0:v -map 1:a -t 40 -c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 128k
# Songs of 3:40-4:10 (the plan's edge: the second sound window starts past the end).
for s in the_king_is_dead journeys_end nunc_dimittis return_to_wesnoth weight_of_revenge the_city_falls; do
  make "$SET/reg/song-$s.ogg" cpy "$MUSIC/$s.ogg"
done
# A silent track: the game's silence looped to a minute.
make "$SET/reg/silent-track.ogg" ff -stream_loop 6 -i "$MUSIC/silence.ogg" -t 60 -c:a libvorbis
# Short sounds (matched by their hashes alone) and speech.
for s in alarm-clock-elapsed complete phone-outgoing-busy; do make "$SET/reg/short-$s.oga" cpy "$SND/$s.oga"; done
make "$SET/reg/short-defeat.ogg" cpy "$MUSIC/defeat.ogg"
make "$SET/reg/short-punch.opus" cpy "$RENPY/punch.opus"
make "$SET/reg/speech-en.ogg" speech en 60
make "$SET/reg/speech-fr.ogg" speech fr 60

# Unregistered: other real video, songs of similar length, silences, sounds and speech.
make "$SET/neg/mute-tree.avi" cpy "$CV/tree.avi"
make "$SET/neg/video-megamind.avi" cpy "$CV/Megamind.avi"
make "$SET/neg/long-slides.mp4" ff -i "$SET/scratch/slides-b.mp4" -i "$MUSIC/knolls.ogg" -map 0:v -map 1:a -shortest \
  -c:v copy -c:a aac -b:a 128k
make "$SET/neg/tree-silent-track.mp4" ff -i "$CV/tree.avi" -f lavfi -i anullsrc=r=48000:cl=stereo \
  -map 0:v -map 1:a -shortest -c:v libx264 -pix_fmt yuv420p -c:a aac
for s in heroes_rite silvan_sanctuary the_deep_path traveling_minstrels legends_of_the_north northern_mountains \
         sunflower; do
  src=$MUSIC/$s.ogg
  [ "$s" = sunflower ] && src=$RENPY/sunflower-slow-drag.ogg
  make "$SET/neg/song-$s.ogg" cpy "$src"
done
make "$SET/neg/silent-wesnoth.ogg" cpy "$MUSIC/silence.ogg"
make "$SET/neg/silent-long.m4a" ff -f lavfi -i anullsrc=r=48000:cl=mono -t 75 -c:a aac
make "$SET/neg/silent-fade.ogg" ff -i "$MUSIC/sad.ogg" -af "volume=0.0005" -t 40 -c:a libvorbis
for s in bell message-new-instant phone-incoming-call; do make "$SET/neg/short-$s.oga" cpy "$SND/$s.oga"; done
make "$SET/neg/speech-de.ogg" speech de 60
make "$SET/neg/speech-es.ogg" speech es 60
echo "registered originals: $(ls "$SET/reg" | wc -l), unregistered: $(ls "$SET/neg" | wc -l)"
