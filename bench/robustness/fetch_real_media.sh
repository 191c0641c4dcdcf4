#!/usr/bin/env bash
# Fetches real videos and sounds from Debian packages (apt-get download + dpkg-deb -x) into a
# cache outside the source tree, and lays out the set that real_media.sh registers and checks:
# originals to register (reg/) and unregistered files (neg/). Nothing here is committed.
#
#   OSTREL_MEDIA_CACHE=DIR ./bench/robustness/fetch_real_media.sh   (default ~/.cache/ostrel-media)
#   OSTREL_MEDIA_JOBS=N   recordings at once (default 4)
#
# Packages: opencv-doc (sample videos and photos), gnome-user-docs (a screencast),
# wesnoth-1.16-music (songs and a silent track), sound-theme-freedesktop and renpy-demo (short
# sounds, a rocket launch with sound), klettres-data (spoken letters and syllables),
# freedroidrpg-data and megaglest-data (game music, ambient recordings: the recordings' sound),
# python-kivy-examples and boswars-data (a city clip, a game intro with sound).
# Debian ships few videos longer than 20 s, so most of the set are screen recordings (Xvfb +
# ffmpeg x11grab, real time) of xscreensaver's renderers, 30-60 s each, with game music, in
# six codecs: needs `apt-get install xvfb xscreensaver-data xscreensaver-data-extra
# xscreensaver-gl xscreensaver-gl-extra`. The renderers are random: a second cache gets other
# pictures, so a set is registered and checked from the one cache it was made in.
set -euo pipefail
case "${1:-}" in -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;; esac

CACHE=${OSTREL_MEDIA_CACHE:-$HOME/.cache/ostrel-media}
PACKAGES=(opencv-doc gnome-user-docs wesnoth-1.16-music sound-theme-freedesktop renpy-demo klettres-data
          freedroidrpg-data megaglest-data python-kivy-examples boswars-data)
HACKS=/usr/libexec/xscreensaver
command -v Xvfb >/dev/null && [ -x $HACKS/glplanet ] && [ -x $HACKS/m6502 ] || {
  echo "fetch_real_media.sh: needs Xvfb and xscreensaver's renderers: apt-get install xvfb xscreensaver-data" \
       "xscreensaver-data-extra xscreensaver-gl xscreensaver-gl-extra" >&2
  exit 1
}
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

# Screen recordings of renderers, real time: several at once, each on an X server of its own.
FDR=$R/freedroidrpg/data/sound/music
MG=$R/games/megaglest
JOBS=${OSTREL_MEDIA_JOBS:-4}
# record HACK SECONDS SOUND OFFSET OUT: SOUND '-' for none; the codecs follow OUT's extension.
record() {
  local hack=$1 secs=$2 sound=$3 off=$4 out=$5
  [ -s "$out" ] && return
  local raw tmp="${out%.*}.tmp.${out##*.}" dfile xvfb hp d v a
  raw=$SET/scratch/rec-$(basename "${out%.*}").mkv
  if [ ! -s "$raw" ]; then
    dfile=$(mktemp)
    Xvfb -displayfd 3 -screen 0 640x360x24 -nolisten tcp 3>"$dfile" >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 100); do [ -s "$dfile" ] && break; sleep 0.1; done
    d=:$(head -1 "$dfile")
    rm -f "$dfile"
    [ "$d" != : ] || { kill $xvfb; echo "recording $hack: no X server" >&2; return 1; }
    DISPLAY=$d "$HACKS/$hack" -root >/dev/null 2>&1 &
    hp=$!
    sleep 3  # past the renderer's first, still frames
    ff -f x11grab -draw_mouse 0 -video_size 640x360 -framerate 25 -i "$d" -t "$secs" \
       -c:v libx264 -preset veryfast -crf 16 -pix_fmt yuv420p "$raw.tmp.mkv" || true
    kill $hp $xvfb 2>/dev/null || true
    wait $hp $xvfb 2>/dev/null || true
    [ -s "$raw.tmp.mkv" ] || { echo "recording $hack failed" >&2; return 1; }
    mv "$raw.tmp.mkv" "$raw"
  fi
  case ${out##*.} in
    mp4) v=(-c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p); a=(-c:a aac -b:a 128k) ;;
    mkv) v=(-c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p); a=(-c:a libopus -b:a 96k) ;;
    webm) v=(-c:v libvpx -b:v 1M -deadline good -cpu-used 4); a=(-c:a libvorbis -q:a 4) ;;
    ogv) v=(-c:v libtheora -q:v 6); a=(-c:a libvorbis -q:a 4) ;;
    avi) v=(-c:v mpeg4 -q:v 4); a=(-c:a libmp3lame -b:a 128k) ;;
    mpg) v=(-c:v mpeg2video -q:v 4); a=(-c:a mp2 -b:a 192k) ;;
    *) echo "record: no codecs for $out" >&2; return 1 ;;
  esac
  if [ "$sound" = - ]; then ff -i "$raw" -map 0:v "${v[@]}" -an "$tmp"
  else ff -i "$raw" -ss "$off" -stream_loop -1 -i "$sound" -map 0:v -map 1:a -t "$secs" "${v[@]}" "${a[@]}" "$tmp"; fi
  mv "$tmp" "$out"
}
# group renderer seconds sound offset name. The near- ones run a registered renderer again:
# the same look and other pictures, the hard negatives.
RECORDINGS=(
  "reg glplanet 45 $FDR/Bleostrada.ogg 0 render-glplanet.mp4"
  "reg atlantis 40 $FDR/TheBeginning.ogg 0 render-atlantis.webm"
  "reg sproingies 35 $FDR/ImperialArmy.ogg 10 render-sproingies.mkv"
  "reg flyingtoasters 60 $FDR/NewTutorialStage.ogg 0 render-flyingtoasters.mp4"
  "reg juggler3d 30 - 0 render-juggler3d.avi"
  "reg endgame 50 $FDR/town.ogg 0 render-endgame.ogv"
  "reg rubik 30 $FDR/temple.ogg 5 render-rubik.mp4"
  "reg engine 40 $FDR/underground.ogg 0 render-engine.mkv"
  "reg pipes 45 $FDR/menu.ogg 0 render-pipes.mpg"
  "reg fireworkx 30 $FDR/TechBattle.ogg 0 render-fireworkx.webm"
  "reg skytentacles 35 $FDR/HellFortressEntrance.ogg 0 render-skytentacles.mp4"
  "reg cubestorm 30 - 0 render-cubestorm.mp4"
  "reg m6502 60 $FDR/AmbientBattle.ogg 0 render-m6502.mkv"
  "reg xanalogtv 40 $FDR/Ambience.ogg 0 render-xanalogtv.mp4"
  "reg unknownpleasures 30 $FDR/Suspicion.ogg 0 render-unknownpleasures.webm"
  "reg winduprobot 45 $FDR/HellFortressTwo.ogg 0 render-winduprobot.mp4"
  "reg dymaxionmap 30 $FDR/Hyperbattle.ogg 0 render-dymaxionmap.avi"
  "neg lavalite 30 $MG/techs/megapack/factions/romans/music/romans.ogg 0 render-lavalite.mp4"
  "neg moebius 35 $MG/techs/megapack/factions/tech/music/music_tech.ogg 0 render-moebius.webm"
  "neg gears 30 - 0 render-gears.mkv"
  "neg substrate 40 $MG/tilesets/desert2/sounds/rain.wav 0 render-substrate.mp4"
  "neg galaxy 30 $MG/techs/megapack/factions/indian/music/music_indian.ogg 0 render-galaxy.mp4"
  "neg pacman 30 $FDR/hellforce.ogg 0 render-pacman.ogv"
  "neg glplanet 45 $MG/tilesets/birch_forest/sounds/night.ogg 0 near-glplanet.mp4"
  "neg m6502 40 $MG/techs/megapack/factions/magic/music/music_magic.ogg 0 near-m6502.mkv"
  "neg juggler3d 30 - 0 near-juggler3d.avi"
)
echo "== recordings (${#RECORDINGS[@]}, $JOBS at once, real time)"
running=0 failed=0
for line in "${RECORDINGS[@]}"; do
  read -r group hack secs sound off name <<<"$line"
  record "$hack" "$secs" "$sound" "$off" "$SET/$group/$name" &
  running=$((running + 1))
  if ((running >= JOBS)); then wait -n || failed=$((failed + 1)); running=$((running - 1)); fi
done
while ((running > 0)); do wait -n || failed=$((failed + 1)); running=$((running - 1)); done
((failed == 0)) || { echo "fetch_real_media.sh: $failed recording(s) failed" >&2; exit 1; }
# Debian's real short clips in one reel: a city filmed (7.6 s), a game's intro with its sound
# (8.5 s), the city backwards.
make "$SET/neg/reel-city-intro.mp4" ff -i "$R/kivy-examples/widgets/cityCC0.mpg" -i "$R/games/boswars/intro/boswars_intro.ogg" \
  -filter_complex "[0:v]scale=640:360,setsar=1,fps=25,split[c1][c2];[c2]reverse[c3];[1:v]scale=640:360,setsar=1,fps=25[b];[c1][b][c3]concat=n=3:v=1:a=0[v];[1:a]adelay=7600:all=1,apad[a]" \
  -map "[v]" -map "[a]" -t 23.7 -c:v libx264 -pix_fmt yuv420p -preset veryfast -c:a aac
echo "registered originals: $(ls "$SET/reg" | wc -l), unregistered: $(ls "$SET/neg" | wc -l)"
