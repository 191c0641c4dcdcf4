#!/usr/bin/env bash
# Writes small seed inputs for every fuzz target into OUT/<target>/ (default: ./seeds).
# Needs ffmpeg, zip, 7z, bsdtar and sqlite3 for the media, archive and database seeds.
set -euo pipefail
out=${1:-seeds}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Little-endian int32 of $1 (may be negative).
le32() {
  local v=$(( $1 & 0xffffffff ))
  printf "\\x$(printf %02x $((v & 255)))\\x$(printf %02x $((v >> 8 & 255)))\\x$(printf %02x $((v >> 16 & 255)))\\x$(printf %02x $((v >> 24 & 255)))"
}
seed() { mkdir -p "$out/$1"; cat > "$out/$1/$2"; }

# Site configuration strings.
printf 'ospid=7;video_ip=127.0.0.1;video_port=9000;audio_ip=10.0.0.2;audio_port=9001;console_level=OFF;file_level=DEBUG;apitype=3;handshake_key=0011223344556677' | seed site_config full
printf ' ospid = 12 ; apitype=1 ;video_ip=host.example;file_level=3' | seed site_config spaced
printf 'ospid=99999;video_port=-1' | seed site_config out_of_range

# Answer texts: selector, code, message.
{ printf '\x01'; le32 110; printf '12\t3'; } | seed answer_text video
{ printf '\x02'; le32 10210; printf 'AUDIO-0123456789abcdef0123456789xyz\t4'; } | seed answer_text audio

# Server answer streams: plan byte, the greeting, then response headers and messages.
greeting='OSTRELAPI_abcdefghijkl'
resp() { le32 "$1"; le32 0; le32 "${#2}"; printf '%s' "$2"; }
{ printf '\x00%s' "$greeting"; resp 0 ''; resp 110 $'12\t3'; resp 210 $'5\t1'; resp 0 'logged'; } | seed server_answers video
{ printf '\x01%s' "$greeting"; resp 0 ''; resp 10110 $'AID\t2'; resp 10220 ''; resp -5 'refused'; } | seed server_answers audio
{ printf '\x00%s' "$greeting"; le32 0; le32 0; le32 -1; } | seed server_answers negative_length
{ printf '\x00%s' "$greeting"; le32 0; le32 0; le32 2147483647; printf 'short'; } | seed server_answers huge_length

# Job results (hex text) and channel messages (serial, count, text, NUL).
printf '01000000' | seed job_result int
printf '010000000800000001020304aabbccdd' | seed job_result feature
printf 'ffffffff7fffffff' | seed job_result negative_size
msg() { le32 "$1"; le32 $(( ${#2} + 1 )); printf '%s\0' "$2"; }
{ printf '\x05\x00\x00'; msg 5 '01000000'; } | seed job_channel one
{ printf '\x05\x00\x08'; msg 4 'ff'; msg 5 '02000000'; } | seed job_channel two
{ printf '\x05\x00\x00'; le32 5; le32 -1; } | seed job_channel huge_count

# Archives.
printf 'hello archive\n' > "$work/a.txt"
mkdir -p "$work/d" && printf 'inner\n' > "$work/d/b.txt"
(cd "$work" && zip -q -r a.zip a.txt d && 7z a -bd -y a.7z a.txt d >/dev/null &&
 bsdtar -cf a.tar a.txt d && bsdtar -czf a.tgz a.txt d && bsdtar -cJf a.txz a.txt && bsdtar -cjf a.tbz a.txt && zip -q -0 s.zip a.txt)
# Links, a hard link with data of its own, other methods and a tar that claims more than it holds.
(cd "$work" && ln -s a.txt l.txt && ln a.txt h.txt && bsdtar --format pax -cf links.tar a.txt h.txt l.txt d &&
 bsdtar --format ustar -cf ustar.tar a.txt h.txt && zip -q -Z bzip2 bz.zip a.txt &&
 7z a -bd -y -m0=PPMd p.7z a.txt >/dev/null && 7z a -bd -y -m0=BZip2 b.7z a.txt >/dev/null &&
 bsdtar --zstd -cf a.tzst a.txt 2>/dev/null || true)
head -c 700 "$work/a.tar" > "$work/cut.tar"
for f in a.zip s.zip bz.zip a.7z p.7z b.7z a.tar links.tar ustar.tar cut.tar a.tgz a.txz a.tbz a.tzst; do
  if [ -s "$work/$f" ]; then seed ark "$f" < "$work/$f"; fi
done

# Media: a few KB each; the first byte is the plan (which fingerprints run, start and length).
ff() { ffmpeg -v error -y "$@"; }
ff -f lavfi -i testsrc=size=64x48:rate=5 -t 2 -c:v mpeg4 -q:v 20 "$work/v.avi"
ff -f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=frequency=440:sample_rate=8000 -t 2 \
   -c:v mpeg1video -b:v 50k -c:a mp2 -b:a 32k "$work/va.mpg"
ff -f lavfi -i sine=frequency=440:sample_rate=8000 -t 2 -c:a pcm_u8 "$work/a.wav"
ff -f lavfi -i sine=frequency=440:sample_rate=8000 -t 2 -c:a libmp3lame -b:a 8k "$work/a.mp3" 2>/dev/null || true
# A program stream whose sound only begins after the probe and ends before the last packets:
# the demuxer adds its stream while the duration is read.
ff -f lavfi -i testsrc=size=64x48:rate=25 -t 8 -c:v mpeg1video -b:v 20k "$work/late1.mpg"
ff -f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=frequency=440:sample_rate=8000 -t 1 \
   -c:v mpeg1video -b:v 20k -c:a mp2 -b:a 32k -output_ts_offset 8 "$work/late2.mpg"
ff -f lavfi -i testsrc=size=64x48:rate=25 -t 8 -c:v mpeg1video -b:v 20k -output_ts_offset 9 "$work/late3.mpg"
cat "$work/late1.mpg" "$work/late2.mpg" "$work/late3.mpg" > "$work/late.mpg"
for f in v.avi va.mpg a.wav a.mp3 late.mpg; do
  [ -s "$work/$f" ] || continue
  { printf '\x00'; cat "$work/$f"; } | seed media "$f"
done

# The share database.
sqlite3 "$work/share.db" "CREATE TABLE tblShareFile(nIdx INTEGER PRIMARY KEY, szFileKey TEXT, szFilePath TEXT, \
szFileName TEXT, szFileKeyMD5 TEXT, nSize INTEGER); INSERT INTO tblShareFile VALUES(1,'K1','/s/','a.avi','m1',10); \
INSERT INTO tblShareFile VALUES(2,'K2','/s/',NULL,X'00ff',20);"
seed share_db share.db < "$work/share.db"

# File kinds: signatures of a few kinds.
printf 'PK\x03\x04\x14\x00\x00\x00\x08\x00\x00\x00\x00\x00\x00\x00' | seed file_kind zip
printf 'RIFF\x00\x00\x00\x00AVI LIST' | seed file_kind avi
printf '\x00\x00\x01\xba\x44\x00\x04\x00\x04\x01\x01\x89\xc3\xf8\x00\x00' | seed file_kind mpeg
printf 'ID3\x03\x00\x00\x00\x00\x00\x00\xff\xfb\x90\x00\x00\x00' | seed file_kind mp3

# Stop notice (even first byte) and settings text (odd first byte).
printf '\x00TOVI_STOP_NOTICE_01' | seed stop_notice notice
printf '\x00TOVI_STOP_NOTICE_0' | seed stop_notice short
printf '\x01site=ospid=1;apitype=3\nstop_notice=TOVI_FILTERING_STOP\n# comment\ntemp_dir=tmp\n' | seed stop_notice settings

# Reference server requests after the handshake: role byte, then request header and payload.
# (Payloads go through files: a shell variable cannot hold a zero byte.)
text() { le32 ${#1}; printf '%s' "$1"; }
req() {  # command, server kind, payload file
  le32 1; le32 7; le32 "$1"; le32 "$2"; le32 "$(wc -c < "$3")"; cat "$3"
}
{ text key; text title; text url; } > "$work/p3"
{ text key; } > "$work/p1"
: > "$work/p0"
{ printf '\x00'; req 4 1 "$work/p3"; req 1 1 "$work/p3"; } | seed refserver_request keys
{ printf '\x01'; req 7 2 "$work/p1"; req 9 2 "$work/p0"; } | seed refserver_request audio_logging
{ printf '\x00'; le32 1; le32 7; le32 3; le32 1; le32 -4; } | seed refserver_request negative_length
# Check by feature: key, identity (two 24-character hashes, size), duration, then the video block
# (one 20-sample fingerprint) and the audio block (one 20-word fingerprint), each with its length.
pattern() { head -c "$1" /dev/zero | tr '\0' "$2"; }
{ le32 -4660; le32 2; le32 20; head -c 40 /dev/zero; pattern 320 '\245'; } > "$work/vf"
{ le32 20; pattern 80 '\132'; head -c 512 /dev/zero; } > "$work/af"
{ le32 "$(wc -c < "$work/vf")"; cat "$work/vf"; } > "$work/vb"
{ le32 "$(wc -c < "$work/af")"; cat "$work/af"; } > "$work/ab"
{ text key; pattern 24 A; pattern 24 C; le32 1000; le32 0; le32 60;
  le32 "$(wc -c < "$work/vb")"; cat "$work/vb"; le32 "$(wc -c < "$work/ab")"; cat "$work/ab"; } > "$work/pf"
{ printf '\x00'; req 3 1 "$work/pf"; } | seed refserver_request feature_video
{ printf '\x01'; req 3 2 "$work/pf"; } | seed refserver_request feature_audio

echo "seeds in $out"
