# shellcheck shell=sh
# Sourced by the run.sh scripts of bench/: the --help text, the check that a program was built,
# and media generated once.

# bench_usage LAST [ARG...]: when the first ARG asks for help, prints lines 2 to LAST of the
# script's header comment and exits.
bench_usage() {
    if [ "${2:-}" = "--help" ] || [ "${2:-}" = "-h" ]; then
        sed -n "2,${1}p" "$0" | sed 's/^# \{0,1\}//'
        exit 0
    fi
}

# need_built PROGRAM TARGET: stops unless PROGRAM exists and runs.
need_built() {
    [ -x "$1" ] || { echo "missing $1: build the $2 target first" >&2; exit 1; }
}

# ffmpeg_once OUT ARGS...: makes OUT with ffmpeg ARGS unless it is there, through a temporary name
# of the same extension, so that a run cut short leaves no half file.
ffmpeg_once() {
    out=$1
    shift
    if [ ! -s "$out" ]; then
        ffmpeg -nostdin -y -loglevel error "$@" "$out.tmp.${out##*.}"
        mv "$out.tmp.${out##*.}" "$out"
    fi
}
