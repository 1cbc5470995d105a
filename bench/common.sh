# shellcheck shell=bash
# Sourced by the benchmark scripts, after each has set $repo, $build, $data and $keep from its
# options: what they all do before they time anything.
# shellcheck disable=SC2154  # those four come from the script that sources this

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
