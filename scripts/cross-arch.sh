#!/usr/bin/env bash
# Proves that Taskbay computes the same fingerprints on aarch64 (or another Debian architecture) as
# on x86-64: cross-builds it with Debian's cross compiler against Debian's libraries of that
# architecture (unpacked into a private sysroot; the machine's dpkg gets no second architecture),
# runs both builds' VideoFront and AudioFront jobs on the real media set and on generated clips of
# every pixel and sample format the tests use (the cross-built one under qemu-user), and compares
# every window byte for byte. Not part of CI.
#
# Usage: scripts/cross-arch.sh [NATIVE_BUILD_DIR]   (default: build; Taskbay is built there)
# Needs: g++-aarch64-linux-gnu, qemu-user (or qemu-user-static), ffmpeg, network for apt on the
# first run. Environment: OSTREL_CROSS_ARCH (Debian architecture: arm64, the default, or
# ppc64el, s390x, riscv64 with their g++-<triplet>), OSTREL_CROSS_CACHE (default
# ~/.cache/ostrel-cross: clips, and per architecture debs, sysroot, cross build, windows),
# OSTREL_MEDIA_SET (default ~/.cache/ostrel-media/set), OSTREL_CROSS_JOBS (parallel jobs, default 4).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
native_build=$(cd "${1:-build}" 2>/dev/null && pwd || echo "$root/build")
cache=${OSTREL_CROSS_CACHE:-$HOME/.cache/ostrel-cross}
media_set=${OSTREL_MEDIA_SET:-$HOME/.cache/ostrel-media/set}
jobs=${OSTREL_CROSS_JOBS:-4}
arch=${OSTREL_CROSS_ARCH:-arm64}
case $arch in
    arm64) triplet=aarch64-linux-gnu processor=aarch64 ;;
    ppc64el) triplet=powerpc64le-linux-gnu processor=ppc64le ;;
    s390x) triplet=s390x-linux-gnu processor=s390x ;;
    riscv64) triplet=riscv64-linux-gnu processor=riscv64 ;;
    *) echo "cross-arch: unknown architecture $arch" >&2; exit 2 ;;
esac
clips=$cache/clips
derived=$cache/derived
cache=$cache/$arch
sysroot=$cache/sysroot
mkdir -p "$cache"

die() { echo "cross-arch: $*" >&2; exit 1; }
command -v $triplet-g++ >/dev/null || die "needs $triplet-g++ (apt-get install g++-$triplet)"
qemu=$(command -v qemu-$processor || command -v qemu-$processor-static || true)
[ -n "$qemu" ] || die "needs qemu-$processor (apt-get install qemu-user)"
command -v ffmpeg >/dev/null || die "needs ffmpeg"

# --- The target's sysroot: the libraries' packages and everything they depend on, resolved by apt
# against an empty private state of its own.
sysroot_packages=(
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  liblog4cplus-dev libsqlite3-dev libarchive-dev libssl-dev libfftw3-dev libseccomp-dev
  libc6-dev libstdc++-12-dev
)
make_sysroot() {
    local state=$cache/apt/state debs=$cache/apt/debs
    mkdir -p "$state/lists/partial" "$debs/partial" "$cache/apt/cache"
    : >"$state/status"
    local apt=(apt-get -q -o "APT::Architecture=$arch" -o "APT::Architectures::=$arch"
               -o "Dir::State=$state" -o "Dir::State::status=$state/status"
               -o "Dir::Cache=$cache/apt/cache" -o "Dir::Cache::archives=$debs"
               -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")
    "${apt[@]}" update >/dev/null
    "${apt[@]}" install -y --download-only --no-install-recommends "${sysroot_packages[@]/%/:$arch}" >/dev/null
    rm -rf "$sysroot.new"
    mkdir -p "$sysroot.new"
    for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$sysroot.new"; done
    # Absolute links inside the packages point into the sysroot, relatively so that it may move.
    find "$sysroot.new" -type l | while read -r link; do
        target=$(readlink "$link")
        case $target in
            /*) ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$sysroot.new$target")" "$link" ;;
        esac
    done
    mv "$sysroot.new" "$sysroot"
}
if [ ! -e "$sysroot/usr/include/$triplet/libavcodec/avcodec.h" ] && [ ! -e "$sysroot/usr/include/libavcodec/avcodec.h" ]; then
    echo "== $arch sysroot ($cache)"
    make_sysroot
fi

# --- The target's Taskbay, from this tree.
cross_build=$cache/build
toolchain=$cache/toolchain.cmake
libdirs="$sysroot/usr/lib/$triplet:$sysroot/lib/$triplet"
cat >"$toolchain" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR $processor)
set(CMAKE_C_COMPILER $triplet-gcc)
set(CMAKE_CXX_COMPILER $triplet-g++)
set(CMAKE_SYSROOT $sysroot)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,$libdirs")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,$libdirs")
TOOLCHAIN
echo "== $arch build ($cross_build)"
export PKG_CONFIG_SYSROOT_DIR=$sysroot
export PKG_CONFIG_LIBDIR=$sysroot/usr/lib/$triplet/pkgconfig:$sysroot/usr/share/pkgconfig
cmake -S "$root" -B "$cross_build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DOSTREL_BUILD_TOOLS=OFF >"$cache/cmake.log" 2>&1 || { tail -30 "$cache/cmake.log"; die "$arch configure failed"; }
cmake --build "$cross_build" -j"$jobs" --target Taskbay >"$cache/build.log" 2>&1 || { tail -30 "$cache/build.log"; die "$arch build failed"; }
unset PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_LIBDIR
echo "== native build ($native_build)"
cmake --build "$native_build" -j"$jobs" --target Taskbay >/dev/null

# --- Generated clips: every pixel format, codec and sample format the tests use, and sizes at the
# edges of the colour conversion (odd heights, widths whose last columns the vector loop skips).
mkdir -p "$clips"
clip() {
    local name=$1; shift
    [ -s "$clips/$name" ] || ffmpeg -nostdin -loglevel error -y "$@" "$clips/$name" || die "cannot make $name"
}
pattern() { echo "testsrc2=size=$1:rate=25,hue=h=t*40,noise=alls=10:allf=t"; }
tune="aevalsrc='0.3*sin(2*PI*t*220*pow(2,floor(12*(0.5+0.5*sin(floor(t*3.3)*12.9898)))/12))+0.2*(2*random(0)-1)*exp(-20*mod(t,0.5))|0.3*sin(2*PI*t*330*(1+floor(t*2)/8))':s=44100"
v=(-t 24 -f lavfi -i)
clip v_h264_yuv420p_160x120.mp4 "${v[@]}" "$(pattern 160x120)" -c:v libx264 -preset veryfast -pix_fmt yuv420p
clip v_mpeg4_yuv420p_160x120.avi "${v[@]}" "$(pattern 160x120)" -c:v mpeg4 -q:v 4
clip v_xvid_yuv420p_176x144.avi "${v[@]}" "$(pattern 176x144)" -c:v mpeg4 -vtag XVID -q:v 4
clip v_xvid_yuv420p_640x360.avi "${v[@]}" "$(pattern 640x360)" -c:v mpeg4 -vtag XVID -q:v 4
clip v_mpeg2_yuv420p_176x144.mpg "${v[@]}" "$(pattern 176x144)" -c:v mpeg2video -q:v 4
clip v_mpeg2_yuv420p_640x360.mpg "${v[@]}" "$(pattern 640x360)" -c:v mpeg2video -q:v 4
clip v_mpeg1_yuv420p_160x120.mpg "${v[@]}" "$(pattern 160x120)" -c:v mpeg1video -q:v 4
clip v_msmpeg4v3_yuv420p_160x120.avi "${v[@]}" "$(pattern 160x120)" -c:v msmpeg4 -q:v 4
clip v_flv1_yuv420p_160x120.flv "${v[@]}" "$(pattern 160x120)" -c:v flv1 -q:v 4
clip v_flv1_yuv420p_400x300.flv "${v[@]}" "$(pattern 400x300)" -c:v flv1 -q:v 4
clip v_mjpeg_yuvj422p_160x120.avi "${v[@]}" "$(pattern 160x120)" -c:v mjpeg -pix_fmt yuvj422p -q:v 5
clip v_mjpeg_yuvj420p_160x120.avi "${v[@]}" "$(pattern 160x120)" -c:v mjpeg -pix_fmt yuvj420p -q:v 5
clip v_h264_yuv422p_160x120.mkv "${v[@]}" "$(pattern 160x120)" -c:v libx264 -preset veryfast -pix_fmt yuv422p
clip v_h264_yuv444p_160x120.mkv "${v[@]}" "$(pattern 160x120)" -c:v libx264 -preset veryfast -pix_fmt yuv444p
clip v_ffv1_yuv420p_161x121.mkv "${v[@]}" "$(pattern 161x121)" -c:v ffv1 -pix_fmt yuv420p
clip v_ffv1_gray_160x120.mkv "${v[@]}" "$(pattern 160x120)" -c:v ffv1 -pix_fmt gray
clip v_raw_nv12_96x64.nut "${v[@]}" "$(pattern 96x64)" -c:v rawvideo -pix_fmt nv12
clip v_mpeg4_yuv420p_146x110.avi "${v[@]}" "$(pattern 146x110)" -c:v mpeg4 -q:v 4
clip v_mpeg4_yuv420p_42x32.avi "${v[@]}" "$(pattern 42x32)" -c:v mpeg4 -q:v 4
clip v_vp8_yuv420p_250x150.webm "${v[@]}" "$(pattern 250x150)" -c:v libvpx -b:v 300k
clip v_theora_yuv420p_96x64.ogv "${v[@]}" "$(pattern 96x64)" -c:v libtheora -q:v 6
clip v_hevc_yuv420p_160x120.mkv "${v[@]}" "$(pattern 160x120)" -c:v libx265 -preset ultrafast -x265-params log-level=none
clip v_h264_yuv420p_640x360.mp4 "${v[@]}" "$(pattern 640x360)" -c:v libx264 -preset veryfast -pix_fmt yuv420p
a=(-t 50 -f lavfi -i "$tune")
clip a_aac_fltp.m4a "${a[@]}" -c:a aac -b:a 128k
clip a_aac_fltp_5ch1.m4a "${a[@]}" -af "pan=5.1|FL=c0|FR=c1|FC=0.5*c0+0.5*c1|LFE=0.2*c0|BL=c1|BR=c0" -c:a aac
clip a_mp3_fltp_mono_22050.mp3 "${a[@]}" -ac 1 -ar 22050 -c:a libmp3lame -b:a 64k
clip a_vorbis_fltp.ogg "${a[@]}" -c:a libvorbis
clip a_opus_flt_48000.opus "${a[@]}" -c:a libopus
clip a_mp2_s16p.mp2 "${a[@]}" -c:a mp2
clip a_pcm_s16.wav "${a[@]}" -c:a pcm_s16le
clip a_flac_s32.flac "${a[@]}" -c:a flac -sample_fmt s32
clip a_pcm_f32.wav "${a[@]}" -c:a pcm_f32le
clip a_pcm_f32_loud.wav "${a[@]}" -af volume=6 -c:a pcm_f32le
clip a_pcm_f32_16000.wav "${a[@]}" -ar 16000 -c:a pcm_f32le
clip a_pcm_f64.wav "${a[@]}" -c:a pcm_f64le
clip a_pcm_u8.wav "${a[@]}" -c:a pcm_u8

# Small copies of the real videos, in the codecs and pixel formats whose steps differed.
mkdir -p "$derived"
find "$media_set" -type f \( -name '*.mp4' -o -name '*.avi' -o -name '*.webm' -o -name '*.mkv' \) 2>/dev/null | sort |
    while read -r f; do
        b=$(basename "${f%.*}")
        ffprobe -v error -select_streams v:0 -show_entries stream=codec_type -of csv=p=0 "$f" | grep -q video || continue
        r=(-t 60 -i "$f")
        mk() { local n=$derived/$1; shift; [ -s "$n" ] || ffmpeg -nostdin -loglevel error -y "$@" "$n" || die "cannot make $n"; }
        mk "r_${b}_mpeg4_160.avi" "${r[@]}" -vf scale=160:-2 -c:v mpeg4 -bf 2 -q:v 5 -c:a libmp3lame
        mk "r_${b}_mjpeg_yuvj422p_176.avi" "${r[@]}" -vf scale=176:-2 -c:v mjpeg -pix_fmt yuvj422p -q:v 6 -c:a pcm_s16le
        mk "r_${b}_flv1_240.flv" "${r[@]}" -vf scale=240:-2 -c:v flv1 -q:v 5 -c:a libmp3lame -ar 44100
        mk "r_${b}_mpeg2_640.mpg" "${r[@]}" -vf scale=640:-2 -c:v mpeg2video -q:v 5 -c:a mp2
    done

# --- Every window of every file, on both builds.
native_taskbay=$native_build/bin/Taskbay
cross_taskbay=$cross_build/bin/Taskbay
out=$cache/windows
rm -rf "$out"
mkdir -p "$out/native" "$out/target"
files=$cache/files.txt
{ find "$media_set/" -type f 2>/dev/null | sort; find "$clips/" "$derived/" -type f | sort; } >"$files"
[ -s "$files" ] || die "no media"

hex_args() { { printf '%s\000' "$1"; printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($2 & 255)) $(($2 >> 8 & 255)) 0 0)"; printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($3 & 255)) $(($3 >> 8 & 255)) 0 0)"; } | od -An -v -tx1 | tr -d ' \n'; }
# The channel message's hex payload.
payload() { tr -c '0-9a-f' '\n' | awk 'length > n { n = length; s = $0 } END { print s }'; }
duration() {
    local hex
    hex=$({ printf '%s\000' "$1"; } | od -An -v -tx1 | tr -d ' \n')
    hex=$("$native_taskbay" GetDuration 1 3 "$hex" 3>&1 >/dev/null 2>/dev/null | payload)
    [ ${#hex} -ge 8 ] || { echo 0; return; }
    local v=$((16#${hex:6:2}${hex:4:2}${hex:2:2}${hex:0:2}))
    echo $((v >= 2147483648 ? v - 4294967296 : v))
}
# The starts the check uses (two windows a quarter of the duration apart, late starts for long
# files), and 0.
starts() {
    local d=$1 late=$2 from=$3 step
    step=$((d > 0 ? d / 4 : 0))
    local s=$((d >= from ? late : 0))
    echo 0 $s $((s + step)) | tr ' ' '\n' | sort -un
}
list=$cache/windows.txt
: >"$list"
n=0
while read -r f; do
    d=$(duration "$f")
    d=${d:-0}
    for s in $(starts "$d" 300 320); do n=$((n + 1)); echo "$n VideoFront $s 20 $f" >>"$list"; done
    for s in $(starts "$d" 180 225); do n=$((n + 1)); echo "$n AudioFront $s 45 $f" >>"$list"; done
done <"$files"
echo "== $(wc -l <"$list") windows of $(wc -l <"$files") files"
run_window() {
    local id=$1 mode=$2 start=$3 len=$4 f=$5 hex
    hex=$(hex_args "$f" "$start" "$len")
    "$native_taskbay" "$mode" 1 3 "$hex" 3>&1 >/dev/null 2>/dev/null | payload >"$out/native/$id"
    "$qemu" -L "$sysroot" "$cross_taskbay" "$mode" 1 3 "$hex" 3>&1 >/dev/null 2>/dev/null | payload >"$out/target/$id"
}
export -f run_window hex_args payload
export native_taskbay cross_taskbay qemu sysroot out
while read -r id mode start len f; do printf '%s\0%s\0%s\0%s\0%s\0' "$id" "$mode" "$start" "$len" "$f"; done <"$list" |
    xargs -0 -n 5 -P "$jobs" bash -c 'run_window "$@"' _

# --- The table: per kind, identical and differing windows and the worst bit error rate (for video
# the higher of the live and the overall rate).
python3 - "$list" "$out" <<'PY'
import os, sys
rows = {}
worst_file = {}
differing = open(os.path.join(sys.argv[2], "differing.txt"), "w")
def kind(mode, fp):
    if mode == "AudioFront":
        return "sound"
    if len(fp) >= 20:
        w = int.from_bytes(fp[12:16], "little", signed=True)
        return "video, full size (width < 300)" if w < 300 else "video, scaled (width >= 300)"
    return "video, no picture stream (fails alike)"
for line in open(sys.argv[1]):
    wid, mode, start, length, path = line.rstrip("\n").split(" ", 4)
    a = open(os.path.join(sys.argv[2], "native", wid)).read().strip()
    b = open(os.path.join(sys.argv[2], "target", wid)).read().strip()
    na, nb = bytes.fromhex(a)[4:], bytes.fromhex(b)[4:]
    k = kind(mode, na)
    r = rows.setdefault(k, [0, 0, 0, 0.0])
    r[0] += 1
    if a == b:
        r[1] += 1
        continue
    r[2] += 1
    differing.write(f"{mode} {start} {path}\n")
    head = 52 if mode == "VideoFront" else 4
    n = min(len(na), len(nb))
    bits = sum(bin(x ^ y).count("1") for x, y in zip(na[head:n], nb[head:n]))
    ber = bits / max(1, 8 * (n - head)) if len(na) == len(nb) else 1.0
    if mode == "VideoFront" and len(na) == len(nb) and len(na) > head:
        # Live bits: the positions that change within the native window (in a tenth to nine
        # tenths of its samples), which the matcher weighs on their own.
        samples = (len(na) - head) // 16
        bit = lambda p, i, k: (p[head + 16 * i + k // 8] >> (k % 8)) & 1
        live = [k for k in range(128) if 0.1 <= sum(bit(na, i, k) for i in range(samples)) / samples <= 0.9]
        wrong = sum(bit(na, i, k) != bit(nb, i, k) for i in range(samples) for k in live)
        ber = max(ber, wrong / max(1, len(live) * samples))
    if ber >= r[3]:
        r[3] = ber
        worst_file[k] = f"{os.path.basename(path)} @{start}"
print("| windows | count | identical | differing | worst bit error rate (video: live or overall) | where |")
print("|---|---:|---:|---:|---:|---|")
for k in sorted(rows):
    c, same, diff, ber = rows[k]
    print(f"| {k} | {c} | {same} | {diff} | {ber:.4f} | {worst_file.get(k, '')} |")
total = sum(r[2] for r in rows.values())
if total:
    print(f"differing windows: {differing.name}")
sys.exit(1 if total else 0)
PY
