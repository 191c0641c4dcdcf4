#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the demo and the benchmarks need.
# Idempotent; runs apt-get only for what is missing. Needs root (or sudo). The packaging test
# needs dpkg-dev (dpkg-shlibdeps), file (to find programs to package) and man-db.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  liblog4cplus-dev libsqlite3-dev libarchive-dev libssl-dev libfftw3-dev libseccomp-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg zip unzip p7zip-full libarchive-tools sqlite3
  libchromaprint-tools hyperfine
  dpkg-dev file man-db nlohmann-json3-dev
  clang libclang-rt-14-dev  # the runtime of libFuzzer and the sanitizers, only recommended by clang
  postgresql-15 libpq-dev
  lintian python3 python3-pytest
  libsystemd-dev openssl linux-perf
  # ostrel-guard: HTTP to the torrent clients, and the real clients for its tests
  libcurl4-openssl-dev transmission-daemon transmission-cli qbittorrent-nox
  # the real-media set's screen recordings of renderers (bench/robustness/fetch_real_media.sh)
  xvfb xscreensaver-data xscreensaver-data-extra xscreensaver-gl xscreensaver-gl-extra
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
