#!/usr/bin/env bash
# Installs the project as a user of it would and uses it from outside the tree:
#  1. `cmake --install --prefix` into a scratch folder, moved elsewhere afterwards: a small C client
#     built with pkg-config and with find_package(Ostrel) checks a registered clip against the
#     moved ostrel-refserver, the library finding the moved Taskbay by itself;
#  2. (as root) the Debian packages: built, installed with dpkg -i, the same client built against
#     the system, the same check against the installed server, the man pages, the Python
#     module's tests, lintian on the packages, then the packages purged and nothing of them left.
# Usage: scripts/package-test.sh [BUILD_DIR]   (a built tree configured with CMAKE_INSTALL_PREFIX=/usr;
#        default build/test-release)
set -euo pipefail
cd "$(dirname "$0")/.."
SOURCE=$PWD
BUILD=$(realpath "${1:-build/test-release}")
PACKAGES=(libostrelapi1 libostrelapi-dev ostrel-tools ostrel-addon python3-ostrelapi)
KEY=5a1e0c0ffee0b0a7  # the handshake constant of this run only

fail() { echo "package-test: $*" >&2; exit 1; }
[ -f "$BUILD/CMakeCache.txt" ] || fail "no configured build in $BUILD"
grep -q '^CMAKE_INSTALL_PREFIX:PATH=/usr$' "$BUILD/CMakeCache.txt" ||
  fail "$BUILD must be configured with -DCMAKE_INSTALL_PREFIX=/usr"
cmake --build "$BUILD" -j"$(nproc)" >/dev/null

SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-package.XXXXXX")
SERVER_PID=
INSTALLED=0
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null
  if [ "$INSTALLED" = 1 ]; then dpkg -P "${PACKAGES[@]}" >/dev/null 2>&1 || true; fi
  rm -rf "$SCRATCH"
}
trap cleanup EXIT
unset OSTREL_TASKBAY TOVI_CONFIG

echo "== package test: clip"
CLIP=$SCRATCH/clip.mp4
ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=25 \
  -f lavfi -i "aevalsrc=sin(2*PI*(400+300*sin(2*PI*0.2*t))*t)*0.5:s=44100:d=22" \
  -t 22 -c:v libx264 -pix_fmt yuv420p -c:a aac "$CLIP"

# Builds the client twice from a copy outside the tree: NAME, extra pkg-config path, CMake prefix.
build_consumers() {
  local name=$1 pc_path=$2 prefix_path=$3 out=$SCRATCH/$1
  mkdir -p "$out"
  cp "$SOURCE/tests/package/consumer/consumer.c" "$SOURCE/tests/package/consumer/CMakeLists.txt" "$out/"
  local libdir
  libdir=$(PKG_CONFIG_PATH=$pc_path pkg-config --variable=libdir ostrelapi)
  # shellcheck disable=SC2046
  (cd "$out" && cc -Wall -Wextra -Werror -o consumer-pc consumer.c \
     $(PKG_CONFIG_PATH=$pc_path pkg-config --cflags --libs ostrelapi) -Wl,-rpath,"$libdir")
  cmake -S "$out" -B "$out/build" -DCMAKE_PREFIX_PATH="$prefix_path" >/dev/null
  cmake --build "$out/build" >/dev/null
}

# Registers the clip and serves it with the given ostrel-refserver; sets SITE.
start_server() {
  local server=$1 work=$SCRATCH/server-$2
  mkdir -p "$work"
  "$server" register --db "$work/registry.db" --id 77 --set 3 "$CLIP" >/dev/null 2>"$work/register.log" ||
    { cat "$work/register.log" >&2; fail "registration with $server failed"; }
  (umask 077 && printf 'bind=127.0.0.1\nvideo_port=0\naudio_port=0\ndb=%s\nhandshake_key=%s\n' \
     "$work/registry.db" "$KEY" > "$work/refserver.conf")
  "$server" serve --config "$work/refserver.conf" --ready-file "$work/ready" --quiet 2>"$work/serve.log" &
  SERVER_PID=$!
  for _ in $(seq 100); do [ -s "$work/ready" ] && break; sleep 0.1; done
  [ -s "$work/ready" ] || { cat "$work/serve.log" >&2; fail "$server did not start"; }
  local ports
  read -r -a ports < "$work/ready"
  SITE="ospid=1;video_ip=127.0.0.1;video_port=${ports[0]};audio_ip=127.0.0.1;audio_port=${ports[1]};apitype=3;console_level=OFF;file_level=OFF;handshake_key=$KEY"
}

stop_server() {
  kill -TERM "$SERVER_PID"
  local rc=0
  wait "$SERVER_PID" || rc=$?
  SERVER_PID=
  [ "$rc" = 0 ] || fail "the server ended with $rc on SIGTERM"
}

# Both clients must report the registered clip as a video match (1).
expect_match() {
  local dir=$SCRATCH/$1
  for program in "$dir/consumer-pc" "$dir/build/consumer"; do
    local work
    work=$(mktemp -d "$SCRATCH/work.XXXXXX")
    local verdict
    verdict=$(env -u OSTREL_TASKBAY "$program" "$SITE" "$work" "$CLIP") || fail "$program failed"
    [ "$verdict" = 1 ] || fail "$program gave verdict $verdict for a registered clip, not 1"
    echo "   $program: 1"
  done
}

echo "== package test: relocated prefix"
cmake --install "$BUILD" --prefix "$SCRATCH/staged" >/dev/null
mv "$SCRATCH/staged" "$SCRATCH/moved"
MOVED=$SCRATCH/moved
MOVED_PC=$(dirname "$(find "$MOVED" -name ostrelapi.pc)")
build_consumers relocated "$MOVED_PC" "$MOVED"
start_server "$MOVED/bin/ostrel-refserver" relocated
expect_match relocated
stop_server

if [ "$(id -u)" != 0 ]; then
  echo "== package test: Debian packages skipped (dpkg -i needs root)"
  exit 0
fi
for p in "${PACKAGES[@]}"; do
  ! dpkg -s "$p" >/dev/null 2>&1 || fail "$p is installed already; remove it first"
done

echo "== package test: Debian packages"
(cd "$BUILD" && cpack -G DEB -B "$SCRATCH/debs" >/dev/null)
DEBS=()
for p in "${PACKAGES[@]}"; do
  deb=$(ls "$SCRATCH"/debs/"${p}"_*.deb)
  dpkg-deb -f "$deb" Depends | grep -q . || fail "$p has no dependencies"
  DEBS+=("$deb")
done
dpkg-deb -f "${DEBS[2]}" Depends | grep -q 'libostrelapi1 (= ' || fail "ostrel-tools does not name libostrelapi1"
# Debian's checks at their default level: an error fails the test; the rest is shown.
command -v lintian >/dev/null || fail "lintian is missing (scripts/install-deps.sh installs it)"
lintian --tag-display-limit 0 "$SCRATCH"/debs/*.deb > "$SCRATCH/lintian.txt" 2>&1 || true
grep -E '^[EWI]: ' "$SCRATCH/lintian.txt" >&2 || true
! grep -q '^E: ' "$SCRATCH/lintian.txt" || fail "lintian reports errors"
echo "   lintian: no errors"
INSTALLED=1
dpkg -i "${DEBS[@]}" >/dev/null
for p in "${PACKAGES[@]}"; do dpkg -L "$p" > "$SCRATCH/$p.list"; done

readelf -d /usr/lib/*/libostrelapi.so.1 | grep -q 'SONAME.*\[libostrelapi.so.1\]' || fail "installed SONAME"
# Built with Debian's hardening flags and stripped as Debian strips: bind-now, fortified calls, no
# compiler notes.
if grep -q '^OSTREL_DEB_BUILDFLAGS:BOOL=ON$' "$BUILD/CMakeCache.txt"; then
  # (grep -q on a pipe would end readelf early, which pipefail counts as a failure)
  for elf in /usr/lib/*/libostrelapi.so.1 /usr/bin/ostrel-check /usr/libexec/ostrel/Taskbay; do
    grep -q 'FLAGS.*BIND_NOW' <<<"$(readelf -d "$elf")" || fail "$elf is not linked with -z now"
    ! grep -q '\.comment' <<<"$(readelf -S "$elf")" || fail "$elf keeps its .comment section"
  done
  grep -q '__[a-z]*_chk@' <<<"$(readelf --dyn-syms -W /usr/lib/*/libostrelapi.so.1)" ||
    fail "libostrelapi.so.1 calls no fortified function"
fi
ostrel-check --help >/dev/null
# A shared-only library: no private requirements, and /usr/include is no flag at all.
[ -z "$(pkg-config --print-requires-private ostrelapi)" ] || fail "ostrelapi.pc has private requirements"
[ -z "$(pkg-config --cflags ostrelapi | tr -d ' ')" ] || fail "pkg-config --cflags ostrelapi: $(pkg-config --cflags ostrelapi)"
build_consumers system "" ""
start_server /usr/bin/ostrel-refserver system
expect_match system
stop_server
for page in ostrel-check "3 ostrelapi"; do
  # shellcheck disable=SC2086
  man -P cat $page 2>/dev/null | grep -q . ||
    fail "man $page does not open (does a dpkg path-exclude drop /usr/share/man?)"
done
# The Python module as installed, its tests against the installed library and server.
module=$(cd / && /usr/bin/python3 -c 'import ostrelapi; print(ostrelapi.__file__)')
[ "$module" = /usr/lib/python3/dist-packages/ostrelapi/__init__.py ] || fail "python3 imports ostrelapi from $module"
(cd "$SCRATCH" && OSTRELAPI_INSTALLED=1 OSTREL_REFSERVER=/usr/bin/ostrel-refserver \
   /usr/bin/python3 -m pytest -q -p no:cacheprovider "$SOURCE/python/tests") || fail "the Python module's tests failed"
UNIT=/usr/lib/systemd/system/ostrel-refserver.service
[ -f "$UNIT" ] || fail "no service unit"
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify "$UNIT" || fail "the service unit does not verify"
fi
for unit in /usr/lib/systemd/system/ostrel-guard.service /usr/lib/systemd/user/ostrel-guard.service; do
  [ -f "$unit" ] || fail "no unit $unit"
done
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify /usr/lib/systemd/system/ostrel-guard.service || fail "the guard's unit does not verify"
fi
man -P cat ostrel-guard 2>/dev/null | grep -q . || fail "man ostrel-guard does not open"

dpkg -P "${PACKAGES[@]}" >/dev/null
INSTALLED=0
for p in "${PACKAGES[@]}"; do
  ! dpkg -L "$p" >/dev/null 2>&1 || fail "$p still has a file list after removal"
  while read -r path; do
    # Folders shared with other packages stay; our own must go.
    [ -d "$path" ] && [[ "$path" != *[oO]strel* ]] && continue
    [ -e "$path" ] && fail "$path of $p is left after removal"
  done < "$SCRATCH/$p.list"
done
echo "== package test: passed"
