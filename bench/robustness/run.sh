#!/usr/bin/env bash
# Robustness of the matching: registers a handful of clips with the reference server, makes
# variants of them with ffmpeg (a third of the bitrate, half size, letterboxed into 16:9 and into
# 4:3, another codec and container, the sound alone as 96 kbit/s MP3 at 22050 Hz), checks every
# variant and a set of unregistered clips (with the same variants) with ostrel-check, and prints
# the match rate per variant kind and the false positives. A measurement, not a test.
#
#   ./bench/robustness/run.sh              build folder build/bench (OSTREL_BENCH_BUILD)
#   CLIPS=4 ./bench/robustness/run.sh      fewer clips for a quick look (default 8 + 8)
#   ./bench/robustness/run.sh --table      the table of the last run again
set -euo pipefail
case "${1:-}" in -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;; esac
cd "$(dirname "$0")/../.."
. bench/robustness/refserver_serve.sh

BUILD=${OSTREL_BENCH_BUILD:-build/bench}
CLIPS=${CLIPS:-8}
OUT=$BUILD/robustness
tabulate() {
echo
echo "== match rate per variant kind (registered clips) and false positives (unregistered)"
awk -F'\t' '
  function num(text, pat,   v) { if (!match(text, pat)) return ""; v = substr(text, RSTART, RLENGTH);
                                 sub(/^[a-z]*=/, "", v); sub(/^\//, "", v); return v + 0 }
  FNR == NR {  # match.tsv: path, decision, id, "video ID@S+O ber=X live=Y/BITS (n)", "audio ID@S+O ber=X ..."
    vid[$1] = ($4 ~ /^video [0-9]/) ? substr($4, 7, index($4, "@") - 7) : "";
    vber[$1] = num($4, "ber=[0-9.]+"); vlive[$1] = num($4, "live=[0-9.]+");
    vbits[$1] = num($4, "/[0-9]+ ");
    aid[$1] = ($5 ~ /^audio [0-9]/) ? substr($5, 7, index($5, "@") - 7) : "";
    aber[$1] = num($5, "ber=[0-9.]+"); athr[$1] = num($5, "thr=[0-9.]+");
    next
  }
  function range(lo, hi, k) { return (k in lo) ? sprintf("%.3f-%.3f", lo[k], hi[k]) : "-" }
  function note(lo, hi, k, v) { if (v == "") return; v += 0;
                                if (!(k in lo) || v < lo[k]) lo[k] = v; if (!(k in hi) || v > hi[k]) hi[k] = v }
  {
    n = split($1, parts, "/"); name = parts[n];
    split(name, f, "."); clip = f[1]; kind = (f[3] == "" ? "original" : f[2]);
    code = $2; ids = $4; registered = (clip ~ /^reg/);
    matched = (code == "1" || code == "2");
    key = (registered ? "R " : "U ") kind;
    total[key]++;
    # What each kind of fingerprint would have said alone (the matcher thresholds).
    vmatch = (vbits[$1] >= 24 && vber[$1] != "" && vber[$1] <= 0.25 && vlive[$1] <= 0.25);
    amatch = (aber[$1] != "" && aber[$1] <= athr[$1]);
    if (registered) {
      want = 1000 + substr(clip, 4);
      if (matched && ids ~ ("^" want "/")) ok[key]++;
      else miss = miss "  " name " -> " code " " ids "\n";
      if (vmatch && vid[$1] == want) vok[key]++;
      if (amatch && aid[$1] == want) aok[key]++;
    } else {
      if (matched) { fp[key]++; fps = fps "  " name " -> " code " " ids "\n"; }
      if (vmatch) vfp[key]++;
      if (amatch) afp[key]++;
    }
    note(vlo, vhi, key, vlive[$1]); note(alo, ahi, key, aber[$1]);
  }
  END {
    printf "%-14s %7s %4s %7s %9s %9s   %-12s %-12s\n", "variant", "matched", "of", "rate", "by video", "by audio",
           "video live", "audio ber";
    split("third_bitrate half_size box_16x9 box_4x3 mpeg2_ps mp3_audio", kinds, " ");
    for (i = 1; i <= 6; i++) {
      k = "R " kinds[i]; if (!(k in total)) continue;
      all += total[k]; good += ok[k];
      printf "%-14s %7d %4d %6.1f%% %9d %9d   %-12s %-12s\n", kinds[i], ok[k], total[k], 100 * ok[k] / total[k],
             vok[k], aok[k], range(vlo, vhi, k), range(alo, ahi, k);
    }
    printf "%-14s %7d %4d %6.1f%%\n", "all variants", good, all, all ? 100 * good / all : 0;
    printf "\n%-14s %7s %4s %7s %9s %9s   %-12s %-12s\n", "unregistered", "false+", "of", "", "by video", "by audio",
           "video live", "audio ber";
    split("original third_bitrate half_size box_16x9 box_4x3 mpeg2_ps mp3_audio", ukinds, " ");
    for (i = 1; i <= 7; i++) {
      k = "U " ukinds[i]; if (!(k in total)) continue;
      uall += total[k]; ufp += fp[k];
      printf "%-14s %7d %4d %7s %9d %9d   %-12s %-12s\n", ukinds[i], fp[k], total[k], "", vfp[k], afp[k],
             range(vlo, vhi, k), range(alo, ahi, k);
    }
    printf "%-14s %7d %4d\n", "all unregist.", ufp, uall;
    if (miss != "") printf "\nmissed:\n%s", miss;
    if (fps != "") printf "\nfalse positives:\n%s", fps;
  }' "$OUT/match.tsv" "$OUT/checks.tsv"
echo
echo "by video / by audio: what that fingerprint alone decides for the right content (false+: for any)"
echo "video live = bit error rate on the live bits of the best video window; audio ber likewise"
echo "(thresholds: video 0.25 overall and on live bits, at least 24 live bits, or for a steady window 0.10 overall and 0.18 on its 8 or more stirring bits; audio 0.20-0.28 by words compared)"
echo "raw results: $OUT/checks.tsv, $OUT/match.tsv"
}
if [ "${1:-}" = --table ]; then  # print the table of the last run again
  OUT=$(cd "$OUT" && pwd)
  tabulate
  exit 0
fi
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target Taskbay ostrelapi ostrel-refserver ostrel-check >/dev/null
BIN=$(cd "$BUILD/bin" && pwd)
mkdir -p "$OUT/clips" "$OUT/variants"
OUT=$(cd "$OUT" && pwd)
ff() { ffmpeg -nostdin -loglevel error -y "$@"; }

# Picture sources, registered ones first; each clip also gets a sound of its own.
REG_SOURCES=(
  "testsrc2"
  "mandelbrot"
  "life=mold=10:ratio=0.1:seed=1:death_color=#C83232:life_color=#00ff00"
  "cellauto=rule=110:seed=2:scroll=1"
  "gradients=seed=11:speed=0.02"
  "sierpinski=seed=3:type=carpet"
  "life=mold=5:ratio=0.2:seed=5:death_color=#203080:life_color=#ffd000"
  "cellauto=rule=30:seed=4"
)
UNREG_SOURCES=(
  "testsrc"
  "mandelbrot=start_x=-0.5557506:start_y=-0.55560:start_scale=2"
  "life=mold=10:ratio=0.1:seed=9:death_color=#C83232:life_color=#00ff00"
  "cellauto=rule=90:seed=6:scroll=1"
  "gradients=seed=22:speed=0.03"
  "sierpinski=seed=8:type=triangle"
  "life=mold=5:ratio=0.3:seed=13:death_color=#602020:life_color=#40ff80"
  "cellauto=rule=18:seed=7"
)
make_clip() {  # name index source
  local out=$OUT/clips/$1.mp4 i=$2 src=$3
  [ -s "$out" ] && return
  local size=320x240
  ((i % 2)) && size=384x216
  local f=$((220 + 97 * i)) d=$((80 + 41 * i)) r="0.$((11 + 7 * i))" p="0.$((3 + i))"
  case $src in *=*) src="$src:size=$size:rate=25" ;; *) src="$src=size=$size:rate=25" ;; esac
  ff -f lavfi -i "$src" \
     -f lavfi -i "aevalsrc=0.4*sin(2*PI*($f+$d*sin(2*PI*$r*t))*t)+0.2*sin(2*PI*$((3 * f))*t)*gt(sin(2*PI*$p*t)\,0):s=44100" \
     -t 30 -c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 128k "$out.tmp.mp4"
  mv "$out.tmp.mp4" "$out"
}
KINDS=(third_bitrate half_size box_16x9 box_4x3 mpeg2_ps mp3_audio)
make_variant() {  # clip kind
  local in=$OUT/clips/$1.mp4 base=$OUT/variants/$1 out
  case $2 in
    third_bitrate)
      out=$base.third_bitrate.mp4
      local br
      br=$(ffprobe -v error -select_streams v:0 -show_entries format=bit_rate -of csv=p=0 "$in")
      [ -s "$out" ] || ff -i "$in" -c:v libx264 -b:v $((br / 3)) -c:a aac -b:a 64k "$out" ;;
    half_size)
      out=$base.half_size.mp4
      [ -s "$out" ] || ff -i "$in" -vf "scale=iw/2:ih/2" -c:v libx264 -c:a copy "$out" ;;
    box_16x9)
      out=$base.box_16x9.mp4
      [ -s "$out" ] || ff -i "$in" -vf "scale=640:360:force_original_aspect_ratio=decrease,pad=640:360:(ow-iw)/2:(oh-ih)/2,setsar=1" \
        -c:v libx264 -c:a copy "$out" ;;
    box_4x3)
      out=$base.box_4x3.mp4
      [ -s "$out" ] || ff -i "$in" -vf "scale=480:360:force_original_aspect_ratio=decrease,pad=480:360:(ow-iw)/2:(oh-ih)/2,setsar=1" \
        -c:v libx264 -c:a copy "$out" ;;
    mpeg2_ps)
      out=$base.mpeg2_ps.mpg
      [ -s "$out" ] || ff -i "$in" -c:v mpeg2video -q:v 4 -c:a mp2 -b:a 192k -f vob "$out" ;;
    mp3_audio)
      out=$base.mp3_audio.mp3
      [ -s "$out" ] || ff -i "$in" -vn -c:a libmp3lame -b:a 96k -ar 22050 "$out" ;;
  esac
  echo "$out"
}

echo "== clips and variants ($OUT)"
files=()
for ((i = 0; i < CLIPS; i++)); do
  make_clip "reg$i" "$i" "${REG_SOURCES[i % ${#REG_SOURCES[@]}]}"
  make_clip "unreg$i" "$((i + 50))" "${UNREG_SOURCES[i % ${#UNREG_SOURCES[@]}]}"
  files+=("$OUT/clips/unreg$i.mp4")
  for k in "${KINDS[@]}"; do
    files+=("$(make_variant "reg$i" "$k")" "$(make_variant "unreg$i" "$k")")
  done
done

echo "== reference server and registration"
start_refserver
t0=$(date +%s)
for ((i = 0; i < CLIPS; i++)); do
  "$BIN/ostrel-refserver" register --config "$OUT/refserver.conf" --id $((1000 + i)) "$OUT/clips/reg$i.mp4" >/dev/null
done
echo "registered $CLIPS clips in $(($(date +%s) - t0)) s"

echo "== checks (${#files[@]} files)"
t0=$(date +%s)
"$BIN/ostrel-check" --site "$SITE" --no-progress "${files[@]}" >"$OUT/checks.tsv" || true
secs=$(($(date +%s) - t0))
echo "checked in $secs s"
# Bit error rates of the best candidates, for the thresholds (the same windows as a client's).
"$BIN/ostrel-refserver" match --db "$OUT/registry.db" "${files[@]}" >"$OUT/match.tsv"

tabulate
