#!/usr/bin/env bash
# Times the batch against one `cat` of the same files and against a shell loop of single runs,
# side by side, and prints the ratios of the medians, peak memory, and sources a second on many
# small files.
#
#   bench/batch.sh [--files 1000] [--small 100000] [--runs 5] [--data DIR] [--build DIR] [--keep]
#
# Needs cmake, a C++ compiler, hyperfine, python3, GNU time and eatmydata (Debian:
# apt-get install hyperfine python3 time eatmydata; binwalk is timed where it is installed). "unsynced" is the batch with fsync made
# a no-op by eatmydata: what the writes' durability costs. The trees are made in DIR (default $TMPDIR/romcarve-batch),
# outside the repository, and removed at the end unless --keep is given: the updaters are four
# kinds of 4 MiB (a generic image, pieces, a BENQ-style chain, nothing) linked many times over, so
# that the tree costs 16 MiB of disk and the page cache holds it warm for every tool alike.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
files=1000
small=100000
runs=5
data=${TMPDIR:-/tmp}/romcarve-batch
build=$repo/build-bench
keep=0
while [ $# -gt 0 ]; do
  case $1 in
    --files) files=$2; shift 2 ;;
    --small) small=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --data) data=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--files N] [--small N] [--runs N] [--data DIR] [--build DIR] [--keep]" >&2
       exit 2 ;;
  esac
done
# shellcheck source=bench/common.sh
. "$repo/bench/common.sh"
need_tools cmake hyperfine python3 eatmydata /usr/bin/time

build_release romcarve make_sample make_bench_source
use_data_dir

echo "== making $files updaters of 4 MiB and $small files of 4 KiB in $data"
kinds=$data/kinds
mkdir -p "$kinds"
"$build/romcarve-sample" generic "$kinds/generic.exe" > /dev/null
"$build/romcarve-sample" specific "$kinds/pieces.exe" > /dev/null
"$build/romcarve-sample" benq "$kinds/benq.exe" > /dev/null
"$build/make_bench_source" random 4M "$kinds/nothing.bin"
for kind in "$kinds"/*; do truncate -s 4M "$kind"; done
tree=$data/tree-$files
smalltree=$data/small-$small
mkdir -p "$data/smallkinds"
# A file system allows some 65000 links to one file.
for i in $(seq 10); do
  [ -f "$data/smallkinds/$i.bin" ] || head -c 4096 /dev/urandom > "$data/smallkinds/$i.bin"
done
python3 - "$kinds" "$tree" "$files" "$data/smallkinds" "$smalltree" "$small" <<'EOF'
import os, sys
kinds, tree, files, small_kinds, small_tree, small = sys.argv[1:]
def links(sources, root, count, spread):
    if os.path.isdir(root):
        return
    for i in range(int(count)):
        source = sources[i % len(sources)]
        directory = os.path.join(root, f"d{i % spread}")
        os.makedirs(directory, exist_ok=True)
        os.link(source, os.path.join(directory, f"{i}-{os.path.basename(source)}"))
links(sorted(os.path.join(kinds, k) for k in os.listdir(kinds)), tree, files, 20)
links(sorted(os.path.join(small_kinds, k) for k in os.listdir(small_kinds)), small_tree, small, 100)
EOF
find "$tree" -type f | sort > "$data/list"

echo "== timing (medians of $runs runs, page cache warm)"
# Every timed run writes into a new OUTDIR, and none is removed until the timings end: ext4 without
# a journal passes over every inode freed in the last minutes when it gives out a new one, so
# removing the last run's images first made each file created cost more the more runs came before
# (a third of the batch's time went to that, in the kernel). The loop writes one target a source,
# as the batch does.
outs=$data/outs
rm -rf "$outs"
mkdir -p "$outs"
fresh="'$outs'/\$(date +%s%N)"
json=$data/times.json
hyperfine --warmup 1 --runs "$runs" --ignore-failure --export-json "$json" \
  -n cat "xargs cat < '$data/list' > /dev/null" \
  -n batch "'$romcarve' --batch $fresh '$tree' > /dev/null" \
  -n loop "o=$fresh && mkdir -p \"\$o\" && while read -r f; do '$romcarve' \"\$f\" \"\$o/\${f##*/}.bin\" > /dev/null; done < '$data/list'" \
  -n small "'$romcarve' --batch $fresh '$smalltree' > /dev/null" \
  -n unsynced "eatmydata '$romcarve' --batch $fresh '$tree' > /dev/null" \
  > /dev/null
rm -rf "$outs"

out=$data/out
rm -rf "$out"
/usr/bin/time -f '%M' -o "$data/rss-1" "$romcarve" --batch -j 1 "$out" "$tree" > /dev/null
rm -rf "$out"
workers=$(nproc)
/usr/bin/time -f '%M' -o "$data/rss-n" "$romcarve" --batch "$out" "$tree" > /dev/null
sample=$(head -n 40 "$data/list")
# shellcheck disable=SC2086
binwalk_seconds=0
if command -v binwalk > /dev/null; then
  # shellcheck disable=SC2086
  binwalk_seconds=$( { /usr/bin/time -f '%e' binwalk $sample > /dev/null; } 2>&1 | tail -n 1)
fi

python3 - "$json" "$files" "$small" "$data/rss-1" "$data/rss-n" "$workers" "$binwalk_seconds" <<'EOF'
import json, statistics, sys
times = {r["command"]: statistics.median(r["times"]) for r in json.load(open(sys.argv[1]))["results"]}
files, small = int(sys.argv[2]), int(sys.argv[3])
rss1 = int(open(sys.argv[4]).read().split()[-1]) / 1024
rssn = int(open(sys.argv[5]).read().split()[-1]) / 1024
workers, binwalk = int(sys.argv[6]), float(sys.argv[7])
print(f"| what | median |")
print(f"|---|---|")
for name in ("cat", "batch", "unsynced", "loop", "small"):
    print(f"| {name} | {times[name]:.3f} s |")
if binwalk:
    print(f"| binwalk, 40 of the updaters | {binwalk:.2f} s |")
print(f"peak RSS: {rss1:.1f} MiB with -j 1, {rssn:.1f} MiB with {workers} workers "
      f"({(rssn - rss1) / max(workers - 1, 1):.1f} MiB a further worker)")
print(f"batch/cat {times['batch'] / times['cat']:.2f}  unsynced/cat {times['unsynced'] / times['cat']:.2f}  loop/batch {times['loop'] / times['batch']:.1f}  "
      f"small {small / times['small']:.0f} sources/s  RSS -j1 {rss1:.1f} MiB"
      + (f"  binwalk(40)/batch({files}) {binwalk / times['batch']:.1f}" if binwalk else ""))
EOF
