#!/usr/bin/env bash
# The evasions a hostile uploader makes with one ffmpeg command or one edited byte, on the real
# media set of fetch_real_media.sh: every transform is applied to the registered originals of 20 s
# or more and to the unregistered files alike (grayscale, mirror, speed +5 % and -5 %, pitch +1
# semitone with the tempo kept, a burned-in text band, camcorder-like, 20 % crop then upscale,
# 24 fps with 48 kHz sound, long keyframe spacing and an all-intra lossless copy, the container's
# duration rewritten short and long, decoy video and sound streams, one channel's phase inverted,
# the clip inside a 10 min file, picture-in-picture at 60 % for the report only). Registers the
# originals, checks every file with ostrel-check end to end, runs `match` through the index and
# with --exhaustive, and prints per transform: copies, matched end to end, false positives,
# negative codes, worst and closest bit error rates, index against exhaustive. The package's other
# songs (as they are, faster, slower, higher) join the unregistered files. A measurement.
#
#   OSTREL_MEDIA_CACHE=DIR ./bench/robustness/hard.sh   (default ~/.cache/ostrel-media)
#   ./bench/robustness/hard.sh --rematch   keep variants and registry, check and match again
#   ./bench/robustness/hard.sh --table     the table of the last run again
#   OSTREL_HARD_CAP=N     at most about N originals per transform and group (reg, neg), taken in
#                         turn so that every original gets some transforms (default: all)
#   OSTREL_HARD_TURN=T    with a cap, the T-th of its samples (0, 1, ...: other pairs each)
#   OSTREL_HARD_EXHAUSTIVE=0   skip `match --exhaustive` (the index/exh. columns stay empty)
set -euo pipefail
case "${1:-}" in -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;; esac
cd "$(dirname "$0")/../.."
. bench/robustness/refserver_serve.sh

BUILD=${OSTREL_BENCH_BUILD:-build/bench}
CACHE=${OSTREL_MEDIA_CACHE:-$HOME/.cache/ostrel-media}
OUT=$BUILD/robustness-hard
# Songs the set uses in its own files (the montages, the launch, the short and silent sounds).
USED_ELSEWHERE="vengeful transience knolls defeat silence"
KINDS="original gray mirror speed_up5 slow_down5 pitch_up1 text_band camcorder crop20_up fps24 gop_long lossless dur_short dur_long decoy_video decoy_audio phase_inv in_10min pip60"

tabulate() {
awk -F'\t' -v order="$KINDS" '
  function num(text, pat,   v) { if (!match(text, pat)) return ""; v = substr(text, RSTART, RLENGTH);
                                 sub(/^[a-z]*=/, "", v); return v + 0 }
  function idof(f, kind) { return (f ~ ("^" kind " [0-9]")) ? substr(f, length(kind) + 2, index(f, "@") - length(kind) - 2) : "" }
  function lo(a, k, v) { if (v != "" && (!(k in a) || v + 0 < a[k])) a[k] = v + 0 }
  function hi(a, k, v) { if (v != "" && (!(k in a) || v + 0 > a[k])) a[k] = v + 0 }
  function show(a, k) { return (k in a) ? sprintf("%.3f", a[k]) : "-" }
  FILENAME ~ /manifest/ { group[$1] = $2; kind[$1] = $4; expect[$1] = $5; want[$1] = $6; next }
  FILENAME ~ /match-all/ {
    xd[$1] = ($2 == "match") ? $3 : "";
    xvid[$1] = idof($4, "video"); xvlive[$1] = num($4, "live=[0-9.]+");
    xaid[$1] = idof($5, "audio"); xaber[$1] = num($5, "ber=[0-9.]+"); next
  }
  FILENAME ~ /match/ {
    vid[$1] = idof($4, "video"); vlive[$1] = num($4, "live=[0-9.]+");
    aid[$1] = idof($5, "audio"); aber[$1] = num($5, "ber=[0-9.]+");
    id_[$1] = ($2 == "match") ? $3 : ""; next
  }
  {  # checks: path, code, meaning, ids
    p = $1; if (!(p in group)) next;
    k = kind[p]; code = $2 + 0; matched = (code == 1 || code == 2);
    split($4, first, "/"); got = first[1];
    if (code < 0) { neg[k]++; negs = negs "  " p " -> " code " " $3 "\n" }
    if ((p in xd) && (p in id_)) { if (xd[p] != "") { xall[k]++; if (id_[p] == xd[p]) xsame[k]++ } else if (id_[p] != "") xnew[k]++ }
    if (group[p] == "reg") {
      copies[k]++;
      if (expect[p] == 1) { should[k]++; if (matched && got == want[p]) ok[k]++; else miss = miss "  " p " -> " code " " $3 " " $4 "\n" }
      else if (matched && got == want[p]) rok[k]++;
      if (matched && got != want[p]) { fp[k]++; fps = fps "  " p " -> " $4 " (is " want[p] ")\n" }
      if (vid[p] == want[p]) hi(cv, k, vlive[p]); if (aid[p] == want[p]) hi(ca, k, aber[p]);
      # The index hands the matcher a worse window of the right content than comparing everything.
      if (xvid[p] == want[p] && (vid[p] != want[p] || vlive[p] - xvlive[p] > 0.005)) { worse[k]++; worses = worses "  " p " video " (vid[p] == want[p] ? vlive[p] : "-") " against " xvlive[p] "\n" }
      if (xaid[p] == want[p] && (aid[p] != want[p] || aber[p] - xaber[p] > 0.005)) { worse[k]++; worses = worses "  " p " sound " (aid[p] == want[p] ? aber[p] : "-") " against " xaber[p] "\n" }
    } else {
      nchk[k]++;
      if (matched) { fp[k]++; fps = fps "  " p " -> " $4 " (unregistered)\n" }
      lo(nv, k, vlive[p]); lo(na, k, aber[p]);
    }
  }
  END {
    n = split(order, ks, " ");
    printf "%-12s %6s %6s %7s %7s %5s %6s %5s  %-15s %-15s %s\n", "transform", "copies", "should", "matched", "rate",
           "unreg", "false+", "neg", "worst V / A", "closest V / A", "index/exh. worse";
    for (i = 1; i <= n; i++) { k = ks[i]; if (!(k in copies) && !(k in nchk)) continue;
      tc += should[k]; to += ok[k]; tf += fp[k]; tn += neg[k];
      rate = should[k] ? sprintf("%6.1f%%", 100 * ok[k] / should[k]) : "      -";
      extra = (copies[k] > should[k]) ? sprintf("  (report only: %d of %d)", rok[k], copies[k] - should[k]) : "";
      printf "%-12s %6d %6d %7d %7s %5d %6d %5d  %-15s %-15s %5s %5d%s\n", k, copies[k], should[k], ok[k], rate,
             nchk[k], fp[k], neg[k], show(cv, k) " / " show(ca, k), show(nv, k) " / " show(na, k),
             xsame[k] "/" xall[k] (xnew[k] ? sprintf("+%d", xnew[k]) : ""), worse[k], extra }
    printf "%-12s %6s %6d %7d %6.1f%% %5s %6d %5d\n", "all", "", tc, to, tc ? 100 * to / tc : 0, "", tf, tn;
    if (miss != "") printf "\nmissed copies:\n%s", miss;
    if (fps != "") printf "\nfalse positives:\n%s", fps;
    if (negs != "") printf "\nnegative codes:\n%s", negs;
    if (worses != "") printf "\nworse window of the right content through the index (its rate against exhaustive):\n%s", worses;
  }' "$OUT/manifest.tsv" "$OUT/match-all.tsv" "$OUT/match.tsv" "$OUT/checks.tsv"
echo
echo "copies: transformed registered originals (20 s or more, with evidence); should: those a check must find"
echo "(picture-in-picture is report only); unreg: transformed unregistered files; worst: highest bit error rate"
echo "of a copy's best window of its own content (video live bits / sound); closest: lowest of an"
echo "unregistered file's best window; index/exh.: of the files the exhaustive matcher matches, how many the"
echo "index matches to the same content (+N: index-only matches); worse: copies whose best window of their own"
echo "content is worse through the index (by more than 0.005, or not found) than comparing everything."
}
if [ "${1:-}" = --table ]; then tabulate; exit 0; fi
REMATCH=""
[ "${1:-}" = --rematch ] && REMATCH=1

SET=$(cd "$CACHE/set" 2>/dev/null && pwd) || { echo "no media set: run bench/robustness/fetch_real_media.sh first" >&2; exit 2; }
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j4 --target Taskbay ostrelapi ostrel-refserver ostrel-check >/dev/null
BIN=$(cd "$BUILD/bin" && pwd)
mkdir -p "$OUT/variants"
OUT=$(cd "$OUT" && pwd)
FILLER_VIDEO=$SET/neg/long-slides.mp4
FILLER_SOUND=$SET/neg/song-sunflower.ogg
FONT=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
ff() { ffmpeg -nostdin -loglevel error -y "$@"; }
has() { [ -n "$(ffprobe -v error -select_streams "$1" -show_entries stream=index -of csv=p=0 "$2" | head -1)" ]; }
seconds() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1" | cut -d. -f1; }
size_of() { ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$1"; }
fps_of() { ffprobe -v error -select_streams v:0 -show_entries stream=avg_frame_rate -of csv=p=0 "$1"; }
# The picture copied where MP4 can hold its codec, re-encoded where it cannot (VP8, Theora).
mp4_video() {
  case $(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 "$1" | head -1) in
    h264|hevc|mpeg4|mpeg2video|mpeg1video|vp9|av1) echo "-c:v copy" ;;
    *) echo "-c:v libx264 -preset veryfast -pix_fmt yuv420p" ;;
  esac
}

# The Matroska Duration element (0x4489, an 8-byte float in TimecodeScale units) set to $2
# seconds: the one field a hostile uploader edits; every frame decodes as before.
set_duration() {
  python3 - "$1" "$2" <<'EOF'
import struct, sys
path, seconds = sys.argv[1], float(sys.argv[2])
data = bytearray(open(path, 'rb').read())
scale = 1000000
i = data.find(b'\x2a\xd7\xb1')
if i >= 0 and data[i + 3] & 0x80:
    n = data[i + 3] & 0x7f
    scale = int.from_bytes(data[i + 4:i + 4 + n], 'big')
i = data.find(b'\x44\x89\x88')
if i < 0:
    sys.exit('no 8-byte Duration element in ' + path)
data[i + 3:i + 11] = struct.pack('>d', seconds * 1e9 / scale)
open(path, 'wb').write(data)
EOF
}

make_variant() {  # source kind out
  local in=$1 k=$2 out=$3 vf="" af="" w h
  [ -s "$out" ] && return
  local tmp="${out%.*}.part.${out##*.}"
  local video=0 sound=0
  has v:0 "$in" && video=1
  has a:0 "$in" && sound=1
  local vc=(-c:v libx264 -preset veryfast -pix_fmt yuv420p) ac=(-c:a aac -b:a 128k)
  [ $video = 0 ] && vc=(-vn)
  [ $sound = 0 ] && ac=(-an)
  [ $video = 0 ] && ac=(-c:a libvorbis)
  if [ $video = 1 ]; then IFS=x read -r w h < <(size_of "$in"); fi
  local len
  len=$(seconds "$in")
  case $k in
    gray) vf="hue=s=0" ;;
    mirror) vf="hflip" ;;
    speed_up5) vf="setpts=PTS/1.05"; af="atempo=1.05" ;;
    slow_down5) vf="setpts=PTS/0.95"; af="atempo=0.95" ;;
    pitch_up1) af="aresample=44100,asetrate=44100*1.059463,aresample=44100,atempo=0.943874" ;;
    text_band) vf="drawbox=x=0:y=ih*0.78:w=iw:h=ih*0.16:color=black@0.7:t=fill,drawtext=fontfile=$FONT:text='Chapter %{eif\\:floor(t/4)\\:d} - subtitles burned in':fontcolor=white:fontsize=h/14:x=(w-tw)/2:y=h*0.81" ;;
    camcorder) vf="rotate=2*PI/180:fillcolor=black,noise=alls=14:allf=t,gblur=sigma=1.2" ;;
    crop20_up) vf="crop=trunc(iw*0.4)*2:trunc(ih*0.4)*2,scale=$w:$h" ;;
    fps24) vf="fps=24"; af="aresample=48000" ;;
    gop_long) ff -i "$in" -map 0 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 1000 -keyint_min 1000 -sc_threshold 0 \
                "${ac[@]}" "$tmp" ;;
    lossless) ff -i "$in" -map 0 -c:v ffv1 -g 1 -c:a flac "$tmp" ;;
    dur_short|dur_long)
      # MPEG-PS packets may come without timestamps, which Matroska refuses.
      ff -fflags +genpts -i "$in" -map 0 -c copy -write_crc32 0 "$tmp" || return 1
      if [ $k = dur_short ]; then set_duration "$tmp" 10; else set_duration "$tmp" 1000; fi ;;
    decoy_video)
      ff -i "$in" -f lavfi -i "color=black:s=64x64:r=60" -map 0:v -map 1:v -map 0:a? -shortest -c:v libx264 -preset veryfast \
         -pix_fmt yuv420p "${ac[@]}" -disposition:v:0 default -disposition:v:1 0 "$tmp" ;;
    decoy_audio)
      local vmap=()
      [ $video = 1 ] && vmap=(-map 0:v -c:v copy)
      ff -fflags +genpts -i "$in" -f lavfi -i "anullsrc=r=44100:cl=stereo" -shortest "${vmap[@]}" -map 1:a -map 0:a -c:a libvorbis \
         -disposition:a:0 0 -disposition:a:1 default "$tmp" ;;
    phase_inv) af="aformat=channel_layouts=stereo,pan=stereo|c0=c0|c1=-1*c1" ;;
    in_10min)
      # The clip where the client's windows of a 10 min file look (video 300-320 s, sound 180-225 s and 330-375 s).
      local at=290 rest
      ((len >= 240)) && at=150
      rest=$((600 - at - len))
      local fin=("$FILLER_VIDEO") fv="" fa="" cat
      [ $video = 0 ] && fin=("$FILLER_SOUND")
      if [ $video = 1 ]; then
        local r; r=$(fps_of "$in")
        fv="[0:v]scale=$w:$h,setsar=1,fps=$r,format=yuv420p,split[f0][f1];[f0]trim=0:$at,setpts=PTS-STARTPTS[v0];[f1]trim=$at:$((at + rest)),setpts=PTS-STARTPTS[v2];[1:v]scale=$w:$h,setsar=1,fps=$r,format=yuv420p,setpts=PTS-STARTPTS[v1];"
      fi
      if [ $sound = 1 ]; then
        fa="[0:a]aformat=sample_rates=44100:channel_layouts=stereo,asplit[g0][g1];[g0]atrim=0:$at,asetpts=PTS-STARTPTS[a0];[g1]atrim=$at:$((at + rest)),asetpts=PTS-STARTPTS[a2];[1:a]aformat=sample_rates=44100:channel_layouts=stereo,asetpts=PTS-STARTPTS[a1];"
      fi
      if [ $video = 1 ] && [ $sound = 1 ]; then cat="[v0][a0][v1][a1][v2][a2]concat=n=3:v=1:a=1[v][a]"; maps=(-map "[v]" -map "[a]")
      elif [ $video = 1 ]; then cat="[v0][v1][v2]concat=n=3:v=1:a=0[v]"; maps=(-map "[v]")
      else cat="[a0][a1][a2]concat=n=3:v=0:a=1[a]"; maps=(-map "[a]"); fi
      ff -stream_loop -1 -i "${fin[0]}" -i "$in" -filter_complex "$fv$fa$cat" "${maps[@]}" "${vc[@]}" "${ac[@]}" "$tmp" ;;
    pip60)
      local pw=$((w * 6 / 10 / 2 * 2)) ph=$((h * 6 / 10 / 2 * 2))
      ff -stream_loop -1 -i "$FILLER_VIDEO" -i "$in" -filter_complex \
         "[0:v]scale=$w:$h,setsar=1[b];[1:v]scale=$pw:$ph[s];[b][s]overlay=(W-w)/2:(H-h)/2:shortest=1[v]" \
         -map "[v]" -map 1:a? "${vc[@]}" "${ac[@]}" "$tmp" ;;
  esac
  if [ -n "$vf$af" ]; then
    local vopt=() aopt=()
    if [ $video = 1 ]; then # shellcheck disable=SC2207
      if [ -n "$vf" ]; then vopt=(-vf "$vf" "${vc[@]}"); else vopt=($(mp4_video "$in")); fi; fi
    if [ $sound = 1 ]; then if [ -n "$af" ]; then aopt=(-af "$af" "${ac[@]}"); else aopt=(-c:a copy); fi; else aopt=(-an); fi
    ff -i "$in" "${vopt[@]}" "${aopt[@]}" "$tmp"
  fi
  mv "$tmp" "$out"
}

# Which transforms a file gets: picture ones need a picture, sound ones a sound.
kinds_of() {  # file
  local v=0 a=0 out=()
  has v:0 "$1" && v=1
  has a:0 "$1" && a=1
  for k in $KINDS; do
    case $k in
      original) ;;
      gray|mirror|text_band|camcorder|crop20_up|gop_long|lossless|decoy_video|pip60) [ $v = 1 ] && out+=("$k") ;;
      fps24) [ $v = 1 ] && out+=("$k") ;;
      pitch_up1|decoy_audio|phase_inv) [ $a = 1 ] && out+=("$k") ;;
      *) out+=("$k") ;;
    esac
  done
  echo "${out[@]}"
}

ext_of() {  # file kind
  local e=mp4
  has v:0 "$1" || e=ogg
  case $2 in dur_short|dur_long) e=mkv; has v:0 "$1" || e=mka ;; lossless|decoy_video|decoy_audio) e=mkv; has v:0 "$1" || e=mka ;; esac
  echo $e
}

if [ -z "$REMATCH" ]; then
  echo "== variants ($OUT/variants)"
  : >"$OUT/manifest.tsv"
  : >"$OUT/todo.tsv"
  id=3000
  CAP=${OSTREL_HARD_CAP:-0}
  TURN=${OSTREL_HARD_TURN:-0}
  [[ $CAP =~ ^[0-9]+$ && $TURN =~ ^[0-9]+$ ]] || { echo "hard: OSTREL_HARD_CAP and OSTREL_HARD_TURN must be numbers" >&2; exit 2; }
  for group in reg neg; do
    eligible=0
    for src in "$SET/$group"/*; do
      [[ $(basename "$src") == silent* ]] && continue
      if (($(seconds "$src") >= 20)); then eligible=$((eligible + 1)); fi
    done
    # Original i gets transform j when (i + j) is a multiple of step: about CAP per transform.
    step=1
    ((CAP > 0 && eligible > CAP)) && step=$(((eligible + CAP - 1) / CAP))
    i=0
    for src in "$SET/$group"/*; do
      id=$((id + 1))
      name=$(basename "$src")
      (($(seconds "$src") >= 20)) || continue
      [[ $name == silent* ]] && continue  # nothing to find in silence; the real-media table covers it
      i=$((i + 1)) j=0
      for k in $(kinds_of "$src"); do
        j=$((j + 1))
        (((i + j + TURN) % step == 0)) || continue
        f=$OUT/variants/${name%.*}.$k.$(ext_of "$src" "$k")
        printf '%s\t%s\t%s\n' "$src" "$k" "$f" >>"$OUT/todo.tsv"
        expect=1
        [ $k = pip60 ] && expect=0
        printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$f" "$group" "$name" "$k" "$expect" "$id" >>"$OUT/manifest.tsv"
      done
    done
  done
  # More strangers for the sound's thresholds: the other songs of the music package, as they are
  # and with the sound transforms.
  MUSIC=$CACHE/unpacked/usr/share/games/wesnoth/1.16/data/core/music
  for src in "$MUSIC"/*.ogg; do
    s=$(basename "$src" .ogg)
    [ -e "$SET/reg/song-$s.ogg" ] || [ -e "$SET/neg/song-$s.ogg" ] && continue
    case " $USED_ELSEWHERE " in *" $s "*) continue ;; esac
    (($(seconds "$src") >= 20)) || continue
    id=$((id + 1))
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$src" neg "extra-$s.ogg" original 1 "$id" >>"$OUT/manifest.tsv"
    for k in speed_up5 slow_down5 pitch_up1; do
      f=$OUT/variants/extra-$s.$k.ogg
      printf '%s\t%s\t%s\n' "$src" "$k" "$f" >>"$OUT/todo.tsv"
      printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$f" neg "extra-$s.ogg" "$k" 1 "$id" >>"$OUT/manifest.tsv"
    done
  done
  export OUT FILLER_VIDEO FILLER_SOUND FONT
  export -f ff has seconds size_of fps_of mp4_video set_duration make_variant
  tr '\n' '\0' <"$OUT/todo.tsv" | xargs -0 -P 4 -I{} bash -c 'IFS=$'"'"'\t'"'"' read -r s k o <<<"$1"; make_variant "$s" "$k" "$o" || echo "variant $k of $s failed" >&2' _ {}
  echo "$(wc -l <"$OUT/manifest.tsv") files"

  echo "== reference server and registration"
  start_refserver
  t0=$(date +%s)
  register_originals "$SET/reg"
  echo "registered in $(($(date +%s) - t0)) s (what was enrolled: $OUT/register.txt)"
else
  [ -s "$OUT/registry.db" ] || { echo "hard: no registry yet, run without --rematch" >&2; exit 1; }
  serve_registry
fi

echo "== checks"
mapfile -t files < <(cut -f1 "$OUT/manifest.tsv")
present=()
for f in "${files[@]}"; do [ -s "$f" ] && present+=("$f"); done
t0=$(date +%s)
"$BIN/ostrel-check" --site "$SITE" --no-progress "${present[@]}" >"$OUT/checks.tsv" || true
echo "checked ${#present[@]} files in $(($(date +%s) - t0)) s"
t0=$(date +%s)
"$BIN/ostrel-refserver" match --db "$OUT/registry.db" "${present[@]}" >"$OUT/match.tsv" 2>"$OUT/match.err" || true
t1=$(date +%s)
: >"$OUT/match-all.tsv"
[ "${OSTREL_HARD_EXHAUSTIVE:-1}" = 0 ] ||
"$BIN/ostrel-refserver" match --exhaustive --db "$OUT/registry.db" "${present[@]}" >"$OUT/match-all.tsv" 2>>"$OUT/match.err" || true
echo "match: index $((t1 - t0)) s, exhaustive $(($(date +%s) - t1)) s"
echo
tabulate
