#!/usr/bin/env bash
# The index against comparing every registered window, on the robustness set of run.sh (run that
# first: it makes the clips, the variants and the registry). For every file, `match` decides once
# through the index and once with --exhaustive; printed are the exhaustive matcher's matches that
# the index also makes (overall, and by picture and by sound alone) and any match of the index that
# the exhaustive matcher does not make. A measurement, not a test.
#
#   ./bench/robustness/recall.sh          build folder build/bench (OSTREL_BENCH_BUILD)
#   ./bench/robustness/recall.sh --keep   reuse the exhaustive results of the last run
set -euo pipefail
case "${1:-}" in -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;; esac
KEEP=""
[ "${1:-}" = --keep ] && KEEP=1
cd "$(dirname "$0")/../.."
BUILD=${OSTREL_BENCH_BUILD:-build/bench}
OUT=$BUILD/robustness
[ -s "$OUT/registry.db" ] || { echo "recall: run bench/robustness/run.sh first" >&2; exit 1; }
BIN=$BUILD/bin
mapfile -t files < <(cut -f1 "$OUT/match.tsv")
t0=$(date +%s.%N)
"$BIN/ostrel-refserver" match --db "$OUT/registry.db" "${files[@]}" >"$OUT/match-index.tsv"
t1=$(date +%s.%N)
if [ -z "$KEEP" ] || [ ! -s "$OUT/match-all.tsv" ]; then
  "$BIN/ostrel-refserver" match --exhaustive --db "$OUT/registry.db" "${files[@]}" >"$OUT/match-all.tsv"
fi
t2=$(date +%s.%N)
echo "fingerprinting and matching ${#files[@]} files: index $(echo "$t1 - $t0" | bc) s, exhaustive $(echo "$t2 - $t1" | bc) s"
awk -F'\t' '
  function alone(field, kind,   id, ber, live, bits) {  # the content this fingerprint matches alone, or ""
    if (field !~ ("^" kind " [0-9]")) return "";
    id = substr(field, length(kind) + 2, index(field, "@") - length(kind) - 2);
    match(field, /ber=[0-9.]+/); ber = substr(field, RSTART + 4, RLENGTH - 4) + 0;
    if (kind == "audio") { match(field, /thr=[0-9.]+/); return ber <= substr(field, RSTART + 4, RLENGTH - 4) + 0 ? id : "" }
    match(field, /live=[0-9.]+/); live = substr(field, RSTART + 5, RLENGTH - 5) + 0;
    match(field, /\/[0-9]+ /); bits = substr(field, RSTART + 1, RLENGTH - 2) + 0;
    return (bits >= 24 && ber <= 0.25 && live <= 0.25) ? id : "";
  }
  FNR == NR { d[$1] = ($2 == "match") ? $3 : ""; v[$1] = alone($4, "video"); a[$1] = alone($5, "audio"); next }
  {
    n++;
    di = ($2 == "match") ? $3 : ""; vi = alone($4, "video"); ai = alone($5, "audio");
    if (d[$1] != "") { all++; if (di == d[$1]) same++; else miss = miss "  " $1 "\n" }
    else if (di != "") { extra++; extras = extras "  " $1 " -> " di "\n" }
    if (v[$1] != "") { vall++; if (vi == v[$1]) vsame++ }
    else if (vi != "") vextra++;
    if (a[$1] != "") { aall++; if (ai == a[$1]) asame++ }
    else if (ai != "") aextra++;
  }
  END {
    printf "%-10s %12s %8s %8s %12s\n", "decision", "exhaustive", "index", "recall", "new matches";
    printf "%-10s %12d %8d %7.1f%% %12d\n", "overall", all, same, all ? 100 * same / all : 100, extra;
    printf "%-10s %12d %8d %7.1f%% %12d\n", "video", vall, vsame, vall ? 100 * vsame / vall : 100, vextra;
    printf "%-10s %12d %8d %7.1f%% %12d\n", "audio", aall, asame, aall ? 100 * asame / aall : 100, aextra;
    if (miss != "") printf "\nmissed by the index:\n%s", miss;
    if (extras != "") printf "\nmatched by the index only:\n%s", extras;
  }' "$OUT/match-all.tsv" "$OUT/match-index.tsv"
