# shellcheck shell=bash
# Sourced by the benchmark scripts, after each has set $repo, $build, $data and $keep from its
# options: what they all do before they time anything.
# shellcheck disable=SC2154  # those four and $pinned come from the script that sources this

# Exits with 2 naming the first of the tools that is missing.
need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" > /dev/null || { echo "bench: $tool is missing" >&2; exit 2; }
  done
}

# Builds the targets in $build (Release, the benchmark tools on, the tests off); $romcarve is then
# the program.
build_release() {
  echo "== building (Release) in $build"
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DROMCARVE_BENCH=ON \
    -DROMCARVE_TESTS=OFF > /dev/null
  cmake --build "$build" -j "$(nproc)" --target "$@" > /dev/null
  # shellcheck disable=SC2034  # read by the script that sources this
  romcarve=$build/romcarve
}

# Makes $data, which is removed when the script ends unless $keep is 1.
use_data_dir() {
  mkdir -p "$data"
  trap '[ "$keep" = 1 ] || rm -rf "$data"' EXIT
}

# Times the commands of one comparison in turn, each once a round, so that a shared machine whose
# load changes meanwhile weighs on all of them alike; the order turns by one each round, so that no
# command always has the same place and follows the same one (a run of a few milliseconds moved by
# up to 0.6 ms with its place). NAME.json gets every time of every command (and its median);
# hyperfine's own options come first, the -n NAME COMMAND triples after them. Every command runs
# under "${pinned[@]}", which the script sets (empty for none).
side_by_side() {
  local name=$1 rounds=$2 round k
  shift 2
  local options=()
  while [ $# -gt 0 ] && [ "$1" != -n ]; do
    options+=("$1")
    shift
  done
  local triples=("$@")
  local count=$((${#triples[@]} / 3))
  "${pinned[@]}" hyperfine --runs 1 --style none "${options[@]}" "${triples[@]}" > /dev/null  # a round to warm up
  for ((round = 1; round <= rounds; round++)); do
    local order=()
    for ((k = 0; k < count; k++)); do
      order+=("${triples[@]:$((3 * ((k + round) % count))):3}")
    done
    "${pinned[@]}" hyperfine --runs 1 --style none --export-json "$data/$name.$round.json" \
      "${options[@]}" "${order[@]}" > /dev/null
  done
  python3 - "$data" "$name" "$rounds" <<'PY'
import json, statistics, sys
data, name, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
times = {}
for r in range(1, rounds + 1):
    for result in json.load(open(f"{data}/{name}.{r}.json"))["results"]:
        times.setdefault(result["command"], []).extend(result["times"])
results = [{"command": c, "median": statistics.median(t), "times": t} for c, t in times.items()]
json.dump({"results": results}, open(f"{data}/{name}.json", "w"))
for r in results:
    print(f"  {r['command']:10} median {r['median'] * 1000:9.2f} ms of {len(r['times'])} runs")
PY
}
