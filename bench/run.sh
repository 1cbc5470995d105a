#!/usr/bin/env bash
# Times whole runs of romcarve against its peers on the same files, side by side (in turn, once
# each a round) and pinned to one processor, and prints the ratios of the medians; the last line
# holds every ratio.
#
#   bench/run.sh [--size 1G] [--runs 10] [--data DIR] [--build DIR] [--cpu N] [--keep] [--no-kernels]
#
# Needs cmake, a C++ compiler, hyperfine, ripgrep, grep, python3, GNU time and taskset (Debian:
# tools/install-deps bench); binwalk, where it is installed, is timed on the updater too. The sources are made in DIR (default
# $TMPDIR/romcarve-bench, outside the repository) and removed at the end unless --keep is given.
# Every timed command runs on processor N (default: the last one this script may use), so that
# the peers meet the same cache and no migration; on a shared machine, repeat the whole run.
# Nothing here is part of the build or of the tests.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
size=1G
runs=10
data=${TMPDIR:-/tmp}/romcarve-bench
build=$repo/build-bench
keep=0
kernels=1
cpu=$(python3 -c 'import os; print(max(os.sched_getaffinity(0)))')
while [ $# -gt 0 ]; do
  case $1 in
    --size) size=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --data) data=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --cpu) cpu=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --no-kernels) kernels=0; shift ;;
    *) echo "usage: $0 [--size 1G] [--runs N] [--data DIR] [--build DIR] [--cpu N] [--keep] [--no-kernels]" >&2
       exit 2 ;;
  esac
done

# shellcheck source=bench/common.sh
. "$repo/bench/common.sh"
need_tools cmake hyperfine rg grep python3 /usr/bin/time taskset

targets=(romcarve romcarve_hello romcarve_floor make_bench_source)
[ "$kernels" = 1 ] && targets+=(romcarve_kernels_bench)
build_release "${targets[@]}"
hello=$build/romcarve_hello
floor=$build/romcarve_floor
pinned=(taskset -c "$cpu")
echo "== timing on processor $cpu"

use_data_dir

echo "== making the sources in $data"
# Near misses (the first step of some rule, turned away by the next) at four densities, from one
# every 64 KiB to one every 512 bytes, show what the per-hit path costs.
kinds="random zeros02 nearmiss64K nearmiss8K nearmiss2K nearmiss512"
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

# In the page cache as a file read from the disk is. The cache keeps a file in the pages it was
# written into, which for a file just made may be small ones: a mapping takes a fault for every
# sixteen of them (16,000 for 1 GiB, 0.13 s of system time on a loaded machine). Read back, the
# file sits in the large folios of the kernel's read-ahead (700 faults). Every peer reads it
# from there.
warm() {
  sync "$@"
  python3 - "$@" <<'PY'
import os, sys
for name in sys.argv[1:]:
    fd = os.open(name, os.O_RDONLY)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)
PY
  cat "$@" > /dev/null
}

for kind in $kinds; do
  file=$data/$kind-$size.bin
  echo "== $kind, $size"
  warm "$file"
  # A pipe, not /dev/null: grep stops at its first match when it writes to /dev/null.
  side_by_side "$kind" "$runs" --ignore-failure --output=pipe \
    -n cat "cat $file > /dev/null" \
    -n romcarve "$romcarve $file $data/none.bin" \
    -n rg "rg -a -c -f $data/literals.rg $file"
  # Up to seconds a run, and no goal: a few runs tell enough.
  "${pinned[@]}" hyperfine --warmup 1 --runs 3 --ignore-failure --output=pipe --style basic \
    --export-json "$data/$kind-grep.json" \
    -n grep "grep -a -c -F -f $data/literals.grep $file"
done

# Runs of a few milliseconds: no shell in between (-N), whose start would weigh as much. Each job
# beside its floor: the source read once, and the piece (1 MiB at 1 MiB) written durably or hashed.
echo "== updater, 4 MiB, one piece written (fsync included), and listed"
warm "$data/updater-4M.bin"
piece="$data/updater-4M.bin 0x100000 0x100000"
side_by_side updater "$((runs * 5))" -N --ignore-failure \
  --prepare "rm -f $data/piece.bin $data/floor.bin" \
  -n cat "cat $data/updater-4M.bin" \
  -n romcarve "$romcarve $data/updater-4M.bin $data/piece.bin" \
  -n floor "$floor extract $piece $data/floor.bin" \
  -n list "$romcarve --list $data/updater-4M.bin $data/piece.bin" \
  -n list_floor "$floor list $piece"
# Seconds a run: a few runs tell enough.
rm -f "$data/binwalk.json"
if command -v binwalk > /dev/null; then
  "${pinned[@]}" hyperfine -N --warmup 1 --runs 3 --style basic \
    --export-json "$data/binwalk.json" -n binwalk "binwalk $data/updater-4M.bin"
fi

echo "== start-up: romcarve --version and a C++ hello world linked the same way"
side_by_side start "$((runs * 20))" -N \
  -n hello "$hello" \
  -n version "$romcarve --version"

echo "== peak resident set size"
for kind in $kinds; do warm "$data/$kind-64M.bin"; done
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

if [ "$kernels" = 1 ]; then
  echo
  echo "== search kernels (bytes of source per second)"
  "$build/romcarve_kernels_bench" --benchmark_min_time=0.2
fi

# The summary last: its last line holds every ratio.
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
    m.update(medians(f"{kind}-grep"))
    r = m["romcarve"]
    print(f"{kind:10} {r:9.1f} {m['cat']:8.1f} {m['rg']:8.1f} {m['grep']:8.1f}  "
          f"{r / m['cat']:6.2f} {r / m['rg']:6.2f} {r / m['grep']:6.2f}  "
          f"{rss[(kind, '64M', 'romcarve')]:8.1f} {rss[(kind, size, 'romcarve')]:8.1f}  "
          f"({rss[(kind, size, 'cat')]:.1f}, {rss[(kind, size, 'rg')]:.1f}, {rss[(kind, size, 'grep')]:.1f})")
m = medians("updater")
import os
if os.path.exists(f"{data}/binwalk.json"):
    m.update(medians("binwalk"))
r = m["romcarve"]
print()
print("4 MiB updater holding a 1 MiB piece, process start and writing the piece (fsync) included")
peer = f", binwalk {m['binwalk']:.1f} ms" if "binwalk" in m else ""
print(f"romcarve {r:.2f} ms, --list {m['list']:.2f} ms, cat {m['cat']:.2f} ms{peer}: "
      f"romcarve/cat {r / m['cat']:.2f}, list/cat {m['list'] / m['cat']:.2f}"
      + (f", binwalk/romcarve {m['binwalk'] / r:.0f}" if "binwalk" in m else ""))
print(f"floors: one read and the piece written durably {m['floor']:.2f} ms, one read and the piece "
      f"hashed {m['list_floor']:.2f} ms: extract/floor {r / m['floor']:.2f}, "
      f"list/floor {m['list'] / m['list_floor']:.2f}")
start = medians("start")
print(f"romcarve --version {start['version']:.2f} ms, hello world {start['hello']:.2f} ms: "
      f"version/hello {start['version'] / start['hello']:.2f}")
print()
line = []
for kind in kinds:
    k = medians(kind)
    line.append(f"{kind} /cat {k['romcarve'] / k['cat']:.2f} /rg {k['romcarve'] / k['rg']:.2f}")
peak = {s: max(rss[(kind, s, 'romcarve')] for kind in kinds) for s in ("64M", size)}
line.append(f"RSS 64M {peak['64M']:.1f} MiB, {size} {peak[size]:.1f} MiB")
line.append(f"updater extract/cat {r / m['cat']:.2f} list/cat {m['list'] / m['cat']:.2f} "
            f"extract/floor {r / m['floor']:.2f} list/floor {m['list'] / m['list_floor']:.2f}")
line.append(f"version/hello {start['version'] / start['hello']:.2f}")
print("ratios: " + "; ".join(line))
# The goals, on a quiet machine.
ratio = {kind: medians(kind) for kind in kinds}
goals = [(f"{kind} /cat", ratio[kind]["romcarve"] / ratio[kind]["cat"], "<=", limit)
         for kind, limit in (("random", 1.15), ("zeros02", 1.15), ("nearmiss2K", 1.25),
                             ("nearmiss512", 1.4)) if kind in ratio]
goals += [(f"{kind} /rg", ratio[kind]["romcarve"] / ratio[kind]["rg"], "<", 0.8) for kind in kinds]
goals.append((f"RSS {size} MiB", peak[size], "<", 8))
met = {"<=": lambda value, limit: value <= limit, "<": lambda value, limit: value < limit}
print("goals: " + "; ".join(f"{name} {value:.2f} {op} {limit}: "
                            f"{'met' if met[op](value, limit) else 'missed'}"
                            for name, value, op, limit in goals))
EOF
