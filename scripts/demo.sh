#!/usr/bin/env bash
# The main job on an embedded default, start to end: installs what is missing, builds, makes sample
# clips, starts the reference matching server on loopback, registers two clips, lets ToviFiltering
# screen a share database through the host simulator and prints its filter database, then checks
# a ZIP with ostrel-check (archive walk on, then off). Everything it starts is stopped at the end.
#
#   ./scripts/demo.sh            build folder build/demo, run folder build/demo/run
#   OSTREL_DEMO_BUILD=DIR ./scripts/demo.sh
set -euo pipefail
case "${1:-}" in
  -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  "") ;;
  *) echo "demo: unknown argument $1 (see --help)" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."

BUILD=${OSTREL_DEMO_BUILD:-build/demo}
RUN=$BUILD/run
step() { printf '\n== %s\n' "$*"; }

step "dependencies"
./scripts/install-deps.sh

step "build ($BUILD)"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_BENCH=OFF >/dev/null
# Make prints "... name", Ninja "name: phony".
targets=$(cmake --build "$BUILD" --target help | sed -n -e 's/^\.\.\. \([^ ]*\).*/\1/p' -e 's/^\([^ :]*\): .*/\1/p')
has_target() { grep -qx "$1" <<<"$targets"; }
want=()
for t in Taskbay ostrelapi ostrel-refserver ostrel-check ToviFiltering tovi-host; do
  if has_target "$t"; then want+=("$t"); else echo "not in this tree yet: $t"; fi
done
cmake --build "$BUILD" -j"$(nproc)" --target "${want[@]}" >/dev/null
BIN=$(cd "$BUILD/bin" && pwd)
for t in Taskbay ostrel-refserver ostrel-check; do
  [ -x "$BIN/$t" ] || { echo "demo: $t did not build" >&2; exit 1; }
done

rm -rf "$RUN"
mkdir -p "$RUN/media" "$RUN/share" "$RUN/runtime"
RUN=$(cd "$RUN" && pwd)
chmod 700 "$RUN/runtime"

step "sample media ($RUN/media)"
M=$RUN/media
ff() { ffmpeg -nostdin -loglevel error -y "$@"; }
# Three unrelated 30-second clips: picture and sound both differ.
ff -f lavfi -i testsrc2=size=320x240:rate=25 \
   -f lavfi -i "aevalsrc=0.5*sin(2*PI*(400+300*sin(2*PI*0.2*t))*t):s=44100" \
   -t 30 -c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 128k "$M/registered_one.mp4"
ff -f lavfi -i mandelbrot=size=320x240:rate=25 \
   -f lavfi -i "aevalsrc=0.4*sin(2*PI*(250+150*sin(2*PI*0.35*t))*t)+0.2*sin(2*PI*1200*t)*gt(sin(2*PI*0.5*t)\,0):s=44100" \
   -t 30 -c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 128k "$M/registered_two.mp4"
ff -f lavfi -i "life=size=320x240:rate=25:mold=10:ratio=0.1:seed=7:death_color=#C83232:life_color=#00ff00" \
   -f lavfi -i "aevalsrc=0.5*sin(2*PI*(900+400*sin(2*PI*0.13*t))*t):s=44100" \
   -t 30 -c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 128k "$M/unregistered.mp4"
# A copy of the second clip as another codec, container and size, sound as 96 kbit/s MP3.
ff -i "$M/registered_two.mp4" -vf scale=240:180 -c:v mpeg4 -q:v 5 -c:a libmp3lame -b:a 96k -ar 22050 \
   "$M/copy_of_two.avi"
head -c 8000 "$M/copy_of_two.avi" >"$M/tiny.avi"  # an AVI header, under 10240 bytes
printf 'shopping list\n' >"$M/notes.txt"
(cd "$M" && zip -q -j "$RUN/registered_one.zip" registered_one.mp4)
ls -l "$M" | tail -n +2

step "reference server"
KEY=$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')  # a fresh handshake constant per run
umask 077
cat >"$RUN/refserver.conf" <<EOF
bind=127.0.0.1
video_port=0
audio_port=0
db=$RUN/registry.db
handshake_key=$KEY
EOF
umask 022
"$BIN/ostrel-refserver" serve --config "$RUN/refserver.conf" --ready-file "$RUN/ports" 2>"$RUN/refserver.log" &
SERVER=$!
cleanup() {
  kill "$SERVER" 2>/dev/null && wait "$SERVER" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do [ -s "$RUN/ports" ] && break; sleep 0.1; done
[ -s "$RUN/ports" ] || { echo "demo: the server did not start:" >&2; cat "$RUN/refserver.log" >&2; exit 1; }
read -r VPORT APORT <"$RUN/ports"
echo "video role on 127.0.0.1:$VPORT, audio role on 127.0.0.1:$APORT (log: $RUN/refserver.log)"
SITE="ospid=1;video_ip=127.0.0.1;video_port=$VPORT;audio_ip=127.0.0.1;audio_port=$APORT;console_level=OFF;file_level=DEBUG;apitype=3;handshake_key=$KEY"
umask 077
printf '%s\n' "$SITE" >"$RUN/site.conf"
umask 022

step "register two clips"
"$BIN/ostrel-refserver" register --config "$RUN/refserver.conf" --id 1001 --set 1 "$M/registered_one.mp4"
"$BIN/ostrel-refserver" register --config "$RUN/refserver.conf" --id 1002 --set 2 "$M/registered_two.mp4"

step "share files ($RUN/share)"
S=$RUN/share
cp "$M/registered_one.mp4" "$M/copy_of_two.avi" "$M/unregistered.mp4" "$M/tiny.avi" "$M/notes.txt" "$S/"
ENTRIES=(KEY-0001 registered_one.mp4 KEY-0002 copy_of_two.avi KEY-0003 unregistered.mp4
         KEY-0004 tiny.avi KEY-0005 notes.txt)
ls -l "$S" | tail -n +2

# The verdict meanings come from the checker, so the listing below says what its lines say.
MEANINGS="CASE nOstrelCode $("$BIN/ostrel-check" --list-verdicts |
  awk -F'\t' '{ gsub(/\047/, "\047\047", $2); printf "WHEN %d THEN \047%s\047 ", $1, $2 }') ELSE 'no verdict' END"

if [ -x "$BIN/ToviFiltering" ] && [ -x "$BIN/tovi-host" ]; then
  step "ToviFiltering through the host simulator"
  cat >"$RUN/ToviFiltering.conf" <<EOF
site=$SITE
stop_notice=TOVI_FILTERING_STOP
temp_dir=$RUN/FilterTemp
EOF
  chmod 600 "$RUN/ToviFiltering.conf"
  host_args=(--share-db "$S/share.db" --name demo --addon "$BIN/ToviFiltering")
  for ((i = 0; i < ${#ENTRIES[@]}; i += 2)); do
    host_args+=(--entry "${ENTRIES[i]}" "$S/" "${ENTRIES[i + 1]}")
  done
  # The host simulator writes the share database, holds the host presence, starts the add-on and
  # waits for it to finish the list.
  (cd "$RUN" && TOVI_CONFIG="$RUN/ToviFiltering.conf" TOVI_RUNTIME_DIR="$RUN/runtime" \
    timeout 300 "$BIN/tovi-host" "${host_args[@]}" >"$RUN/addon.log" 2>&1) \
    || { echo "demo: the add-on run failed (log: $RUN/addon.log)" >&2; tail -20 "$RUN/addon.log" >&2; exit 1; }
  sqlite3 -header -column "$S/share.db" "SELECT szFileKey, szFilePath || szFileName AS path FROM tblShareFile"
  step "filter database ($S/demo.FilterDB.DB)"
  sqlite3 -header -column "$S/demo.FilterDB.DB" \
    "ATTACH '$S/share.db' AS share;
     SELECT f.szToviHashKey AS file_key, s.szFileName AS file, f.nOstrelCode AS code,
            $MEANINGS AS meaning, f.nOstrelID AS content_id, f.nOstrelSet AS 'set'
     FROM tblOstrelFilter f LEFT JOIN share.tblShareFile s ON s.szFileKey = f.szToviHashKey
     ORDER BY f.idx"
  echo "(notes.txt has no row: the add-on passes over files that are not video)"
else
  step "the add-on or the host simulator is not built in this tree: checking the share files directly"
  "$BIN/ostrel-check" --site-file "$RUN/site.conf" --work-dir "$RUN/check" --no-progress \
    "$S/registered_one.mp4" "$S/copy_of_two.avi" "$S/unregistered.mp4" "$S/tiny.avi" || true
fi

step "ostrel-check on a ZIP holding a registered clip"
# Exit code 1 is the match this step shows; anything else is a failure.
rc=0
"$BIN/ostrel-check" --site-file "$RUN/site.conf" --work-dir "$RUN/check" "$RUN/registered_one.zip" || rc=$?
[ "$rc" -eq 1 ] || { echo "demo: ostrel-check found no match in the ZIP (exit code $rc)" >&2; exit 1; }
step "the same ZIP with archive checking off"
"$BIN/ostrel-check" --site-file "$RUN/site.conf" --work-dir "$RUN/check" --no-archives "$RUN/registered_one.zip"

step "what the server saw (last lines of $RUN/refserver.log)"
tail -n 12 "$RUN/refserver.log"

step "done: everything this script started has ended; the run is kept in $RUN"
