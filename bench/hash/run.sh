#!/bin/sh
# Identity-hash benchmark: the hash pair and the united hash of a 15 MiB file and of a sparse 3 GiB
# file (60 MiB hashed in all), against md5sum over the same six 10 MiB ranges, in one hyperfine run.
# Prints both times and their ratio (target: at most 1.2).
# Usage: bench/hash/run.sh [BUILD_DIR]   (default: build)
set -eu
. "$(dirname "$0")/../common.sh"
bench_usage 5 "$@"
build=${1:-build}
bin="$build/bin/bench_hash"
need_built "$bin" bench_hash
dir="$build/bench-hash"
mkdir -p "$dir"
mib=1048576
f15="$dir/file_15m.bin"
f3g="$dir/sparse_3g.bin"
[ -s "$f15" ] || head -c $((15 * mib)) /dev/urandom > "$f15"
if [ ! -s "$f3g" ]; then
    truncate -s 3G "$f3g"
    # Some data inside the window that ends at 2 GiB, and at the very end.
    head -c $mib /dev/urandom | dd of="$f3g" bs=$mib seek=$((0x7F600000 / mib + 3)) conv=notrunc status=none
    head -c $mib /dev/urandom | dd of="$f3g" bs=$mib seek=$((3072 - 1)) conv=notrunc status=none
fi

# The ranges the hashes read, as plain files for md5sum.
range() {  # file offset out
    dd if="$1" of="$3" bs=$mib iflag=skip_bytes,count_bytes skip="$2" count=$((10 * mib)) status=none
}
range "$f15" 0 "$dir/r15_first"
range "$f15" $((5 * mib)) "$dir/r15_second"
range "$f3g" 0 "$dir/r3g_first"
range "$f3g" $((0x7F600000)) "$dir/r3g_second"
ranges="$dir/r15_first $dir/r15_second $dir/r15_first $dir/r3g_first $dir/r3g_second $dir/r3g_first"

# Same digests first.
ours=$("$bin" "$f15" "$f3g")
echo "$ours"
for pair in "$f15:$dir/r15_first" "$f3g:$dir/r3g_first"; do
    file=${pair%%:*}
    want=$(md5sum "${pair#*:}" | cut -d' ' -f1)
    echo "$ours" | grep -q "^$file .* united=$want\$" || { echo "united hash of $file differs from md5sum" >&2; exit 1; }
done

csv="$dir/hyperfine.csv"
hyperfine --warmup 3 --runs 30 -N --export-csv "$csv" \
    -n "hash pair + united hash" "$bin $f15 $f3g" \
    -n "md5sum over the same ranges" "md5sum $ranges"
awk -F, 'NR == 2 { ours = $2 } NR == 3 { theirs = $2 }
    END { printf "ostrel %.1f ms, md5sum %.1f ms, ratio %.2f\n", ours * 1000, theirs * 1000, ours / theirs }' "$csv"
