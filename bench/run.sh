#!/usr/bin/env bash
# Times whole runs of romcarve against its peers on the same files, side by side, and prints
# the ratios of the medians.
#
#   bench/run.sh [--size 1G] [--runs 10] [--data DIR] [--build DIR] [--keep] [--no-kernels]
#
# Needs cmake, a C++ compiler, hyperfine, ripgrep, grep, binwalk, python3 and GNU time
# (Debian: apt-get install hyperfine ripgrep binwalk time libbenchmark-dev). The sources are
# made in DIR (default $TMPDIR/romcarve-bench, outside the repository) and removed at the end
# unless --keep is given. Nothing here is part of the build or of the tests.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
size=1G
runs=10
data=${TMPDIR:-/tmp}/romcarve-bench
build=$repo/build-bench
keep=0
kernels=1
while [ $# -gt 0 ]; do
  case $1 in
    --size) size=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --data) data=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --no-kernels) kernels=0; shift ;;
    *) echo "usage: $0 [--size 1G] [--runs N] [--data DIR] [--build DIR] [--keep] [--no-kernels]" >&2
       exit 2 ;;
  esac
done

for tool in cmake hyperfine rg grep binwalk python3 /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "bench: $tool is missing" >&2; exit 2; }
done

echo "== building (Release) in $build"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DROMCARVE_BENCH=ON \
  -DROMCARVE_TESTS=OFF > /dev/null
targets="romcarve make_bench_source"
[ "$kernels" = 1 ] && targets="$targets romcarve_kernels_bench"
# shellcheck disable=SC2086
cmake --build "$build" -j "$(nproc)" --target $targets > /dev/null
romcarve=$build/romcarve

mkdir -p "$data"
cleanup() { [ "$keep" = 1 ] || rm -rf "$data"; }
trap cleanup EXIT

echo "== making the sources in $data"
kinds="random nearmiss zeros02"
for kind in $kinds; do
  for s in "$size" 64M; do
    [ -f "$data/$kind-$s.bin" ] || "$build/make_bench_source" "$kind" "$s" "$data/$kind-$s.bin"
  done
done
[ -f "$data/updater-4M.bin" ] || "$build/make_bench_source" updater 4M "$data/updater-4M.bin"

# The eleven literals the two passes search their windows for: raw for grep -F; for rg as
# byte escapes, since its -F takes only UTF-8 (the escaped patterns are literals all the same).
python3 - "$data" <<'EOF'
import sys
literals = [b"LITEONIT", b"PORATION", b"OTIS\0\0\0\0", bytes.fromhex("02005BD9"),
            bytes.fromhex("024298C6"), bytes.fromhex("000005F4"), bytes.fromhex("0241BCC6"),
            bytes.fromhex("024F5502"), b"LITE-ON LTR-BOOT",
            b"BENQ CD-RW UPGRADE" + b"\0" * 12, b"API CD-ROM UPGRADE" + b"\0" * 12]
with open(sys.argv[1] + "/literals.grep", "wb") as f:
    f.write(b"\n".join(literals) + b"\n")
with open(sys.argv[1] + "/literals.rg", "w") as f:
    f.write("".join("(?-u)" + "".join("\\x%02X" % b for b in l) + "\n" for l in literals))
EOF

echo "== checking what romcarve makes of them"
for kind in $kinds; do
  status=0
  (cd "$data" && "$romcarve" "$kind-$size.bin" none.bin > /dev/null) || status=$?
  [ "$status" = 1 ] || { echo "bench: $kind should hold nothing (exit $status)" >&2; exit 1; }
done
(cd "$data" && "$romcarve" updater-4M.bin piece.bin > /dev/null) ||
  { echo "bench: the updater should yield its piece" >&2; exit 1; }

warm() { cat "$@" > /dev/null; }

for kind in $kinds; do
  file=$data/$kind-$size.bin
  echo "== $kind, $size"
  warm "$file"
  # A pipe, not /dev/null: grep stops at its first match when it writes to /dev/null.
  hyperfine --warmup 2 --runs "$runs" --ignore-failure --output=pipe --style basic \
    --export-json "$data/$kind.json" \
    -n cat "cat $file > /dev/null" \
    -n romcarve "$romcarve $file $data/none.bin" \
    -n rg "rg -a -c -f $data/literals.rg $file" \
    -n grep "grep -a -c -F -f $data/literals.grep $file"
done

echo "== updater, 4 MiB, one piece written"
warm "$data/updater-4M.bin"
hyperfine --warmup 3 --runs "$runs" --ignore-failure --output=pipe --style basic \
  --export-json "$data/updater.json" --prepare "rm -f $data/piece.bin" \
  -n cat "cat $data/updater-4M.bin > /dev/null" \
  -n romcarve "$romcarve $data/updater-4M.bin $data/piece.bin" \
  -n binwalk "binwalk $data/updater-4M.bin"

echo "== peak resident set size"
peak() { /usr/bin/time -f %M "$@" 2>&1 > /dev/null | tail -1; }
: > "$data/rss.txt"
for kind in $kinds; do
  for s in 64M "$size"; do
    echo "$kind $s romcarve $(cd "$data" && peak "$romcarve" "$kind-$s.bin" none.bin)" >> "$data/rss.txt"
  done
  file=$data/$kind-$size.bin
  echo "$kind $size cat $(peak cat "$file")" >> "$data/rss.txt"
  echo "$kind $size rg $(peak rg -a -c -f "$data/literals.rg" "$file")" >> "$data/rss.txt"
  echo "$kind $size grep $(peak grep -a -c -F -f "$data/literals.grep" "$file")" >> "$data/rss.txt"
done

python3 - "$data" "$size" "$kinds" <<'EOF'
import json, sys
data, size, kinds = sys.argv[1], sys.argv[2], sys.argv[3].split()
def medians(name):
    with open(f"{data}/{name}.json") as f:
        return {r["command"]: r["median"] * 1000 for r in json.load(f)["results"]}
rss = {}
for line in open(f"{data}/rss.txt"):
    kind, s, tool, kb = line.split()
    rss[(kind, s, tool)] = int(kb) / 1024
print()
print(f"Whole runs on {size} sources, medians in ms (ratios: romcarve / peer)")
print(f"{'source':10} {'romcarve':>9} {'cat':>8} {'rg':>8} {'grep':>8}  {'/cat':>6} {'/rg':>6} {'/grep':>6}"
      f"  {'RSS 64M':>8} {'RSS ' + size:>8}  (MiB; cat, rg, grep at {size})")
for kind in kinds:
    m = medians(kind)
    r = m["romcarve"]
    print(f"{kind:10} {r:9.1f} {m['cat']:8.1f} {m['rg']:8.1f} {m['grep']:8.1f}  "
          f"{r / m['cat']:6.2f} {r / m['rg']:6.2f} {r / m['grep']:6.2f}  "
          f"{rss[(kind, '64M', 'romcarve')]:8.1f} {rss[(kind, size, 'romcarve')]:8.1f}  "
          f"({rss[(kind, size, 'cat')]:.1f}, {rss[(kind, size, 'rg')]:.1f}, {rss[(kind, size, 'grep')]:.1f})")
m = medians("updater")
r = m["romcarve"]
print()
print("4 MiB updater holding a 1 MiB piece, process start and writing the piece included")
print(f"romcarve {r:.2f} ms, cat {m['cat']:.2f} ms, binwalk {m['binwalk']:.1f} ms: "
      f"romcarve/cat {r / m['cat']:.2f}, binwalk/romcarve {m['binwalk'] / r:.0f}, "
      f"binwalk/cat {m['binwalk'] / m['cat']:.0f}")
EOF

if [ "$kernels" = 1 ]; then
  echo
  echo "== search kernels (bytes of source per second)"
  "$build/romcarve_kernels_bench" --benchmark_min_time=0.2
fi
