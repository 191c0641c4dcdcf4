#!/usr/bin/env bash
# Matching of real files end to end: registers the real originals laid out by
# fetch_real_media.sh with the reference server, makes ffmpeg variants of them (re-encode, half
# size, letter/pillar box, crop 10 %, brightness and gamma, logo overlay, frame-rate change, 2 s
# trim, -6 dB, noise at 20 dB SNR, grayscale for the report only), checks every variant and the
# unregistered files with ostrel-check and prints, per variant kind, how many copies were matched
# to the right content, the false positives, negative codes and the bit error rates of the copies
# and of the closest unregistered files. A measurement, not a test.
#
#   OSTREL_MEDIA_CACHE=DIR ./bench/robustness/real_media.sh     (default ~/.cache/ostrel-media)
#   ./bench/robustness/real_media.sh --table                    the table of the last run again
set -euo pipefail
case "${1:-}" in -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;; esac
cd "$(dirname "$0")/../.."
. bench/robustness/refserver_serve.sh

BUILD=${OSTREL_BENCH_BUILD:-build/bench}
CACHE=${OSTREL_MEDIA_CACHE:-$HOME/.cache/ostrel-media}
OUT=$BUILD/robustness-real

tabulate() {
awk -F'\t' '
  function num(text, pat,   v) { if (!match(text, pat)) return ""; v = substr(text, RSTART, RLENGTH);
                                 sub(/^[a-z]*=/, "", v); return v + 0 }
  function lo(a, k, v) { if (v != "" && (!(k in a) || v + 0 < a[k])) a[k] = v + 0 }
  function hi(a, k, v) { if (v != "" && (!(k in a) || v + 0 > a[k])) a[k] = v + 0 }
  function show(a, k) { return (k in a) ? sprintf("%.3f", a[k]) : "-" }
  FILENAME ~ /manifest/ { group[$1] = $2; kind[$1] = $4; expect[$1] = $5; want[$1] = $6; next }
  FILENAME ~ /match/ {  # path, decision, id, "video ID@S+O ber=X live=Y/BITS (n)", "audio ID@S+O ber=X ... (n)"
    vid[$1] = ($4 ~ /^video [0-9]/) ? substr($4, 7, index($4, "@") - 7) : "";
    vlive[$1] = num($4, "live=[0-9.]+"); vber[$1] = num($4, "ber=[0-9.]+");
    aid[$1] = ($5 ~ /^audio [0-9]/) ? substr($5, 7, index($5, "@") - 7) : "";
    aber[$1] = num($5, "ber=[0-9.]+"); athr[$1] = num($5, "thr=[0-9.]+");
    next
  }
  {  # checks: path, code, meaning, ids
    p = $1; if (!(p in group)) next;
    k = kind[p]; code = $2 + 0; matched = (code == 1 || code == 2);
    split($4, first, "/"); got = first[1];
    kinds[k] = 1;
    if (code < 0) { if (group[p] == "reg") negative[k]++; else nneg[k]++; negs = negs "  " p " -> " code " " $3 "\n" }
    if (group[p] == "reg") {
      checked[k]++;
      if (expect[p] == 1) {
        should[k]++;
        if (matched && got == want[p]) ok[k]++; else miss = miss "  " p " -> " code " " $3 " " $4 "\n";
      } else if (matched && got == want[p]) report_ok[k]++;
      if (matched && got != want[p]) { wrong[k]++; fps = fps "  " p " -> " $4 " (is " want[p] ")\n" }
      if (vid[p] == want[p]) { hi(cv, k, vlive[p]) } if (aid[p] == want[p]) { hi(ca, k, aber[p]) }
      if (vid[p] == want[p] && vlive[p] != "" && vlive[p] <= 0.25 && vber[p] <= 0.25) byv[k]++;
      if (aid[p] == want[p] && aber[p] != "" && aber[p] <= athr[p]) bya[k]++;
    } else {
      nchecked[k]++;
      if (matched) { nfp[k]++; fps = fps "  " p " -> " $4 " (unregistered)\n" }
      lo(nv, k, vlive[p]); lo(na, k, aber[p]);
    }
  }
  END {
    n = split("exact reencode half_size box crop10 bright_gamma logo fps15 trim2 minus6db noise20db silent_track gray original", order, " ");
    printf "%-13s %7s %6s %7s %7s %6s %5s %5s %5s   %-17s\n", "copies", "checked", "should", "matched", "rate",
           "false+", "neg", "byV", "byA", "worst V live / A";
    for (i = 1; i <= n; i++) { k = order[i]; if (!(k in checked)) continue;
      tc += checked[k]; ts += should[k]; to += ok[k]; tw += wrong[k]; tn += negative[k];
      rate = should[k] ? sprintf("%6.1f%%", 100 * ok[k] / should[k]) : "      -";
      extra = (checked[k] > should[k]) ? sprintf("  (+%d of %d report-only matched)", report_ok[k], checked[k] - should[k]) : "";
      printf "%-13s %7d %6d %7d %7s %6d %5d %5d %5d   %s / %s%s\n", k, checked[k], should[k], ok[k], rate, wrong[k],
             negative[k], byv[k], bya[k], show(cv, k), show(ca, k), extra }
    printf "%-13s %7d %6d %7d %6.1f%% %6d %5d\n\n", "all copies", tc, ts, to, ts ? 100 * to / ts : 0, tw, tn;
    printf "%-13s %7s %6s %7s %7s %6s %5s   %-17s\n", "unregistered", "checked", "", "", "", "false+", "neg",
           "closest V live / A";
    for (i = 1; i <= n; i++) { k = order[i]; if (!(k in nchecked)) continue;
      uc += nchecked[k]; uf += nfp[k]; un += nneg[k];
      printf "%-13s %7d %6s %7s %7s %6d %5d   %s / %s\n", k, nchecked[k], "", "", "", nfp[k], nneg[k], show(nv, k), show(na, k) }
    printf "%-13s %7d %6s %7s %7s %6d %5d\n", "all unreg.", uc, "", "", "", uf, un;
    if (miss != "") printf "\nmissed copies:\n%s", miss;
    if (fps != "") printf "\nfalse positives:\n%s", fps;
    if (negs != "") printf "\nnegative codes:\n%s", negs;
  }' "$OUT/manifest.tsv" "$OUT/match.tsv" "$OUT/checks.tsv"
echo
echo "should: copies a check can find (originals of 20 s or more with evidence of that kind, or the same bytes"
echo "of a file of 10 KiB or more);"
echo "report-only: grayscale, variants of short sounds and of the silent track. byV/byA: that fingerprint alone"
echo "finds the right content. worst: highest bit error rate of a copy's best window of the right content;"
echo "closest: lowest of an unregistered file's best window (thresholds: video live 0.25; a steady window, fewer than 24 live bits: 0.10 overall and 0.18 on the bits that stir; audio 0.20-0.28 by words compared)."
}
if [ "${1:-}" = --table ]; then tabulate; exit 0; fi

SET=$(cd "$CACHE/set" 2>/dev/null && pwd) || { echo "no media set: run bench/robustness/fetch_real_media.sh first" >&2; exit 2; }
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"$(($(nproc) < 6 ? $(nproc) : 6))" --target Taskbay ostrelapi ostrel-refserver ostrel-check >/dev/null
BIN=$(cd "$BUILD/bin" && pwd)
mkdir -p "$OUT/variants"
OUT=$(cd "$OUT" && pwd)
LOGO=$CACHE/unpacked/usr/share/doc/opencv-doc/examples/data/opencv-logo.png
ff() { ffmpeg -nostdin -loglevel error -y "$@"; }
has() { [ -n "$(ffprobe -v error -select_streams "$1" -show_entries stream=index -of csv=p=0 "$2" | head -1)" ]; }
seconds() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1" | cut -d. -f1; }
# The picture copied where MP4 can hold its codec, re-encoded where it cannot (VP8, Theora).
mp4_video() {
  case $(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 "$1" | head -1) in
    h264|hevc|mpeg4|mpeg2video|mpeg1video|vp9|av1) echo "-c:v copy" ;;
    *) echo "-c:v libx264 -preset veryfast -pix_fmt yuv420p" ;;
  esac
}

# White noise 20 dB below the sound's mean level (uniform noise of amplitude a has RMS a/sqrt(3)).
noise_amplitude() {
  local mean
  mean=$(ffmpeg -nostdin -i "$1" -vn -af volumedetect -f null - 2>&1 | sed -n 's/.*mean_volume: \(-\{0,1\}[0-9.]*\) dB/\1/p')
  awk -v m="${mean:--30}" 'BEGIN { printf "%.6f", sqrt(3) * 10 ^ ((m - 20) / 20) }'
}

variant_path() {  # source kind
  local in=$1 k=$2 base ext=ogg
  base=$OUT/variants/$(basename "${in%.*}")
  has v:0 "$in" && ext=mp4
  if [ "$k" = exact ]; then echo "$base.exact.${in##*.}"
  elif [ "$k" = reencode ] && [ $ext = ogg ]; then echo "$base.reencode.mp3"
  else echo "$base.$k.$ext"; fi
}

make_variant() {  # source kind, made once
  local in=$1 k=$2 ext=ogg out vf="" a=""
  has v:0 "$in" && ext=mp4
  out=$(variant_path "$in" "$k")
  [ -s "$out" ] && return
  local tmp="${out%.*}.part.${out##*.}"  # an interrupted run leaves no half-made variant
  local acodec=(-c:a aac -b:a 128k)
  has a:0 "$in" || acodec=(-an)
  local w h
  case $k in
    exact) cp "$in" "$tmp" ;;
    reencode)
      if [ $ext = mp4 ]; then ff -i "$in" -c:v libx264 -crf 30 -preset veryfast -pix_fmt yuv420p "${acodec[@]}" "$tmp"
      else ff -i "$in" -c:a libmp3lame -b:a 128k "$tmp"; fi ;;
    half_size) vf="scale=trunc(iw/4)*2:trunc(ih/4)*2" ;;
    box)
      IFS=x read -r w h < <(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$in")
      if ((w * 3 > h * 4 + h / 4)); then vf="scale=640:480:force_original_aspect_ratio=decrease,pad=640:480:(ow-iw)/2:(oh-ih)/2,setsar=1"
      else vf="scale=640:360:force_original_aspect_ratio=decrease,pad=640:360:(ow-iw)/2:(oh-ih)/2,setsar=1"; fi ;;
    crop10) vf="crop=trunc(iw*0.45)*2:trunc(ih*0.45)*2" ;;
    bright_gamma) vf="eq=brightness=0.08:gamma=1.3" ;;
    fps15) vf="fps=15" ;;
    gray) vf="hue=s=0" ;;
    silent_track) ff -i "$in" -f lavfi -i anullsrc=r=44100:cl=stereo -map 0:v -map 1:a -shortest -c:v libx264 \
                    -preset veryfast -pix_fmt yuv420p -c:a aac "$tmp" ;;
    logo) ff -i "$in" -i "$LOGO" -filter_complex "[1:v][0:v]scale2ref=w=oh*mdar:h=ih/5[l][m];[m][l]overlay=W-w-8:8" \
            -c:v libx264 -preset veryfast -pix_fmt yuv420p "${acodec[@]}" "$tmp" ;;
    trim2)
      if [ $ext = mp4 ]; then ff -ss 2 -i "$in" -c:v libx264 -preset veryfast -pix_fmt yuv420p "${acodec[@]}" "$tmp"
      else ff -ss 2 -i "$in" -c:a libvorbis "$tmp"; fi ;;
    minus6db) a="volume=-6dB" ;;
    noise20db) a="NOISE" ;;
  esac
  if [ -n "$vf" ]; then ff -i "$in" -vf "$vf" -c:v libx264 -preset veryfast -pix_fmt yuv420p "${acodec[@]}" "$tmp"; fi
  if [ -n "$a" ]; then
    local vcodec=()
    # shellcheck disable=SC2207
    [ $ext = mp4 ] && vcodec=($(mp4_video "$in"))
    [ $ext = ogg ] && acodec=(-c:a libvorbis)
    if [ "$a" = NOISE ]; then
      ff -i "$in" -filter_complex "anoisesrc=a=$(noise_amplitude "$in"):r=44100:c=white[n];[0:a]aresample=44100[s];[s][n]amix=inputs=2:duration=first:normalize=0[m]" \
         -map 0:v? -map "[m]" "${vcodec[@]}" "${acodec[@]}" "$tmp"
    else ff -i "$in" -af "$a" -map 0 "${vcodec[@]}" "${acodec[@]}" "$tmp"; fi
  fi
  mv "$tmp" "$out"
}

echo "== variants ($OUT/variants)"
VIDEO_KINDS=(exact reencode half_size box crop10 bright_gamma logo fps15 trim2 silent_track gray)
AUDIO_KINDS=(minus6db noise20db)
SOUND_KINDS=(exact reencode trim2 minus6db noise20db)
: >"$OUT/manifest.tsv"
: >"$OUT/todo.tsv"
id=2000
for group in reg neg; do
  for src in "$SET/$group"/*; do
    id=$((id + 1))
    name=$(basename "$src")
    kinds=()
    if has v:0 "$src"; then
      kinds=("${VIDEO_KINDS[@]}")
      has a:0 "$src" && kinds+=("${AUDIO_KINDS[@]}")
    else
      kinds=("${SOUND_KINDS[@]}")
    fi
    if [ $group = neg ]; then
      kinds=(original reencode)
      has a:0 "$src" && kinds+=(minus6db)
    fi
    long=0; (($(seconds "$src") >= 20)) && long=1
    for k in "${kinds[@]}"; do
      if [ $k = original ]; then f=$src; else f=$(variant_path "$src" "$k"); printf '%s\t%s\n' "$src" "$k" >>"$OUT/todo.tsv"; fi
      expect=1
      case $k in gray) expect=0 ;; esac
      [ $k != exact ] && [ $long = 0 ] && expect=0
      [ $k != exact ] && [[ $name == silent-track.* ]] && expect=0
      # The library leaves files under 10 KiB unchecked (code 5), whatever the server knows.
      (($(stat -c %s "$src") < 10240)) && expect=0
      printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$f" "$group" "$name" "$k" "$expect" "$id" >>"$OUT/manifest.tsv"
    done
  done
done
# A few variants at once; each ffmpeg runs threads of its own.
export OUT LOGO
export -f ff has mp4_video make_variant variant_path noise_amplitude
tr '\n' '\0' <"$OUT/todo.tsv" | xargs -0 -P 4 -I{} bash -c 'IFS=$'"'"'\t'"'"' read -r s k <<<"$1"; make_variant "$s" "$k"' _ {}
echo "$(wc -l <"$OUT/manifest.tsv") files"

echo "== reference server and registration"
start_refserver
t0=$(date +%s)
register_originals "$SET/reg"
echo "registered $(ls "$SET/reg" | wc -l) originals in $(($(date +%s) - t0)) s (what was enrolled: $OUT/register.txt)"

echo "== checks"
mapfile -t files < <(cut -f1 "$OUT/manifest.tsv")
t0=$(date +%s)
"$BIN/ostrel-check" --site "$SITE" --no-progress "${files[@]}" >"$OUT/checks.tsv" || true
echo "checked ${#files[@]} files in $(($(date +%s) - t0)) s"
"$BIN/ostrel-refserver" match --db "$OUT/registry.db" "${files[@]}" >"$OUT/match.tsv" 2>"$OUT/match.err" || true
echo
tabulate
