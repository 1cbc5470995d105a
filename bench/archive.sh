#!/usr/bin/env bash
# Times the batch looking inside a zip of updaters against `unzip -p` of the same zip, which
# only decompresses it, and prints the ratio of the medians and the batch's peak memory.
#
#   bench/archive.sh [--size 1G] [--runs 5] [--jobs 1] [--data DIR] [--build DIR] [--keep]
#
# Needs cmake, a C++ compiler, zip, unzip, hyperfine, python3 and GNU time (Debian: apt-get
# install zip unzip hyperfine python3 time). --size is that of the zip; the updaters in it are
# of 4 MiB, each a little longer than the one before so that no two are alike, and each holds a
# 1 MiB piece. The zip is made in DIR (default $TMPDIR/romcarve-archive), outside the
# repository, and removed at the end unless --keep is given; a kept one is used again.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
size=1G
runs=5
jobs=1
data=${TMPDIR:-/tmp}/romcarve-archive
build=$repo/build-bench
keep=0
while [ $# -gt 0 ]; do
  case $1 in
    --size) size=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --data) data=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--size 1G] [--runs N] [--jobs N] [--data DIR] [--build DIR] [--keep]" >&2
       exit 2 ;;
  esac
done
# shellcheck source=bench/common.sh
. "$repo/bench/common.sh"
need_tools cmake zip unzip hyperfine python3 /usr/bin/time
bytes=$(numfmt --from=iec "$size")

build_release romcarve make_bench_source
use_data_dir

archive=$data/updaters-$size.zip
if [ ! -f "$archive" ]; then
  echo "== making a zip of updaters of $size in $data"
  work=$data/updaters
  rm -rf "$work" "$archive.part"
  mkdir -p "$work"
  # As many updaters as make the zip that size: each compresses as the first one does.
  "$build/make_bench_source" updater 4194304 "$work/probe.exe"
  (cd "$work" && zip -q probe.zip probe.exe)
  count=$(( (bytes + $(stat -c %s "$work/probe.zip") - 1) / $(stat -c %s "$work/probe.zip") ))
  rm -f "$work/probe.exe" "$work/probe.zip"
  for i in $(seq 0 $((count - 1))); do
    "$build/make_bench_source" updater $((4194304 + i * 16384)) "$work/updater-$i.exe"
  done
  (cd "$work" && zip -q "$archive.part" updater-*.exe)
  mv "$archive.part" "$archive"
  rm -rf "$work"
fi
unpacked=$(unzip -l "$archive" | tail -n 1 | awk '{print $1}')
echo "== $(stat -c %s "$archive") bytes of zip, $unpacked bytes unpacked"

echo "== timing (medians of $runs runs, page cache warm, -j $jobs)"
out=$data/out
json=$data/times.json
hyperfine --warmup 1 --runs "$runs" --export-json "$json" \
  -n unzip "unzip -p '$archive' > /dev/null" \
  -n batch "rm -rf '$out' && '$romcarve' --batch -j $jobs '$out' '$archive' > /dev/null" \
  > /dev/null
rm -rf "$out"
/usr/bin/time -f '%M' -o "$data/rss" "$romcarve" --batch -j "$jobs" "$out" "$archive" > "$data/lines"
tail -n 1 "$data/lines"

python3 - "$json" "$data/rss" <<'EOF'
import json, statistics, sys
times = {r["command"]: statistics.median(r["times"]) for r in json.load(open(sys.argv[1]))["results"]}
rss = int(open(sys.argv[2]).read().split()[-1]) / 1024
print("| what | median |")
print("|---|---|")
for name in ("unzip", "batch"):
    print(f"| {name} | {times[name]:.3f} s |")
print(f"batch/unzip {times['batch'] / times['unzip']:.2f}  peak RSS {rss:.1f} MiB")
EOF
