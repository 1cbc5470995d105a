#!/usr/bin/env bash
# Times the batch against its floor (romcarve_batch_floor: the same threads reading every source
# whole and writing one durable image each, its directory flushed, nothing searched), against one
# `cat` of the same files and against a shell loop of single runs, side by side (in turn, once each
# a round), and prints the ratios of the medians, peak memory, and sources a second on many small
# files; the last line holds every ratio.
#
#   bench/batch.sh [--files 200] [--jobs 8] [--small 100000] [--runs 5] [--data DIR] [--build DIR]
#                  [--keep]
#
# Needs cmake, a C++ compiler, hyperfine, python3, GNU time and eatmydata (Debian:
# tools/install-deps bench; binwalk is timed where it is installed). "unsynced" is the batch with
# fsync made a no-op by eatmydata, "floor_unsynced" the floor so: what the writes' durability
# costs each. The trees are made in DIR (default $TMPDIR/romcarve-batch), outside the repository,
# and removed at the end unless --keep is given: the updaters are four kinds of 4 MiB (a generic
# image, pieces, a BENQ-style chain, nothing), half of them copies of their own and half hard
# links to those, so that the page cache holds the tree warm for every tool alike.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
files=200
jobs=8
small=100000
runs=5
data=${TMPDIR:-/tmp}/romcarve-batch
build=$repo/build-bench
keep=0
while [ $# -gt 0 ]; do
  case $1 in
    --files) files=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --small) small=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --data) data=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--files N] [--jobs N] [--small N] [--runs N] [--data DIR] [--build DIR] [--keep]" >&2
       exit 2 ;;
  esac
done
# shellcheck source=bench/common.sh
. "$repo/bench/common.sh"
need_tools cmake hyperfine python3 eatmydata /usr/bin/time

build_release romcarve romcarve_batch_floor make_sample make_bench_source
floor=$build/romcarve_batch_floor
pinned=()
use_data_dir

echo "== making $files updaters of 4 MiB (half of them links) and $small files of 4 KiB in $data"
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
import os, shutil, sys
kinds, tree, files, small_kinds, small_tree, small = sys.argv[1:]
# The first `copies` of the files are copies of the sources in turn, the others hard links to them.
def links(sources, root, count, spread, copies=0):
    if os.path.isdir(root):
        return
    made = []
    for i in range(int(count)):
        directory = os.path.join(root, f"d{i % spread}")
        os.makedirs(directory, exist_ok=True)
        if i < copies:
            source = sources[i % len(sources)]
            name = os.path.join(directory, f"{i}-{os.path.basename(source)}")
            shutil.copyfile(source, name)
            made.append(name)
        else:
            source = made[i % len(made)] if made else sources[i % len(sources)]
            os.link(source, os.path.join(directory, f"{i}-{os.path.basename(source)}"))
links(sorted(os.path.join(kinds, k) for k in os.listdir(kinds)), tree, files, 20,
      (int(files) + 1) // 2)
links(sorted(os.path.join(small_kinds, k) for k in os.listdir(small_kinds)), small_tree, small, 100)
EOF
find "$tree" -type f | sort > "$data/list"

echo "== timing (medians of $runs runs, page cache warm, -j $jobs)"
# Every timed run writes into a new OUTDIR, and none is removed until the timings end: ext4 without
# a journal passes over every inode freed in the last minutes when it gives out a new one, so
# removing the last run's images first made each file created cost more the more runs came before
# (a third of the batch's time went to that, in the kernel). The loop writes one target a source,
# as the batch does.
outs=$data/outs
rm -rf "$outs"
mkdir -p "$outs"
fresh="'$outs'/\$(date +%s%N)"
xargs cat < "$data/list" > /dev/null
side_by_side batch "$runs" --ignore-failure \
  -n cat "xargs cat < '$data/list' > /dev/null" \
  -n floor "'$floor' $jobs $fresh '$data/list'" \
  -n batch "'$romcarve' --batch -j $jobs $fresh '$tree' > /dev/null" \
  -n floor_unsynced "eatmydata '$floor' $jobs $fresh '$data/list'" \
  -n unsynced "eatmydata '$romcarve' --batch -j $jobs $fresh '$tree' > /dev/null" \
  -n loop "o=$fresh && mkdir -p \"\$o\" && while read -r f; do '$romcarve' \"\$f\" \"\$o/\${f##*/}.bin\" > /dev/null; done < '$data/list'"
side_by_side small "$runs" --ignore-failure \
  -n small "'$romcarve' --batch -j $jobs $fresh '$smalltree' > /dev/null"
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

python3 - "$data" "$files" "$small" "$data/rss-1" "$data/rss-n" "$workers" "$binwalk_seconds" "$jobs" <<'EOF'
import json, statistics, sys
times = {}
for name in ("batch", "small"):
    times.update({r["command"]: r["median"] for r in json.load(open(f"{sys.argv[1]}/{name}.json"))["results"]})
files, small, jobs = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[8])
rss1 = int(open(sys.argv[4]).read().split()[-1]) / 1024
rssn = int(open(sys.argv[5]).read().split()[-1]) / 1024
workers, binwalk = int(sys.argv[6]), float(sys.argv[7])
print(f"| what | median |")
print(f"|---|---|")
for name in ("cat", "floor", "batch", "floor_unsynced", "unsynced", "loop", "small"):
    print(f"| {name} | {times[name]:.3f} s |")
if binwalk:
    print(f"| binwalk, 40 of the updaters | {binwalk:.2f} s |")
print(f"peak RSS: {rss1:.1f} MiB with -j 1, {rssn:.1f} MiB with {workers} workers "
      f"({(rssn - rss1) / max(workers - 1, 1):.1f} MiB a further worker)")
print(f"ratios ({files} sources, -j {jobs}): batch/floor {times['batch'] / times['floor']:.2f}  "
      f"unsynced/floor_unsynced {times['unsynced'] / times['floor_unsynced']:.2f}  "
      f"loop/batch {times['loop'] / times['batch']:.1f}  batch/cat {times['batch'] / times['cat']:.2f}  "
      f"small {small / times['small']:.0f} sources/s  RSS -j1 {rss1:.1f} MiB"
      + (f"  binwalk(40)/batch({files}) {binwalk / times['batch']:.1f}" if binwalk else ""))
# The goals, at 200 sources and -j 8 on a quiet machine.
goals = [("batch/floor", times["batch"] / times["floor"], "<=", 1.3),
         ("loop/batch", times["loop"] / times["batch"], ">=", 8)]
print("goals: " + "; ".join(
    f"{name} {value:.2f} {op} {goal}: {'met' if (value <= goal if op == '<=' else value >= goal) else 'missed'}"
    for name, value, op, goal in goals))
EOF
