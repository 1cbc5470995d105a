#!/usr/bin/env bash
# The library as its users get it: installed to a prefix of its own, and used from there.
#   usage: installed.sh STEP BUILD_DIR SOURCE_DIR
#   install   cmake --install into BUILD_DIR/installed-library, and check what is where
#   exports   the shared library's SONAME, and that it exports only romcarve_ symbols
#   c         tests/lib/api_test.c built as C89 through pkg-config, and run
#   python    the pytest tests against the installed module
#   examples  the README's C and Python examples, as printed, against the program's listings
set -euo pipefail

step=$1
build=$(cd "$2" && pwd)
source=$(cd "$3" && pwd)
prefix=$build/installed-library
python=${ROMCARVE_PYTHON:-/usr/bin/python3}
cc=${CC:-cc}

fail() {
  echo "installed.sh $step: $*" >&2
  exit 1
}

pc_dir() {
  local found
  found=$(find "$prefix/lib" -name romcarve.pc -printf '%h\n')
  [[ -n $found ]] || fail "no romcarve.pc under $prefix/lib"
  echo "$found"
}

# Python with a sanitized module runs with the sanitizers preloaded (ROMCARVE_PRELOAD).
py() {
  if [[ -n ${ROMCARVE_PRELOAD:-} ]]; then
    LD_PRELOAD=$ROMCARVE_PRELOAD ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
      "$python" "$@"
  else
    "$python" "$@"
  fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

case $step in
  install)
    rm -rf "$prefix"
    cmake --install "$build" --prefix "$prefix" >/dev/null
    [[ -f $prefix/include/romcarve.h ]] || fail "no include/romcarve.h"
    pc=$(pc_dir)
    [[ $pc == "$prefix/lib/pkgconfig" || $pc == "$prefix"/lib/*-*/pkgconfig ]] ||
      fail "romcarve.pc in $pc"
    libdir=$(dirname "$pc")
    [[ -f $libdir/libromcarve.so.0 && -L $libdir/libromcarve.so ]] ||
      fail "no libromcarve.so.0 and libromcarve.so link in $libdir"
    # A build without the Python module (cross, sanitized) installs none.
    if [[ ${ROMCARVE_WITH_PYTHON:-1} == 1 ]]; then
      module=$prefix/lib/python3/dist-packages/romcarve
      for name in __init__.py __init__.pyi py.typed; do
        [[ -f $module/$name ]] || fail "no $name in $module"
      done
      compgen -G "$module/_romcarve.cpython-*.so" >/dev/null || fail "no extension in $module"
    fi
    ;;

  exports)
    library=$build/libromcarve.so.0
    soname=$(readelf -d "$library" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
    [[ $soname == libromcarve.so.0 ]] || fail "SONAME is '$soname'"
    # Every defined dynamic symbol but the version node itself.
    symbols=$(nm -D --defined-only "$library" | awk '$2 != "A" { sub(/@.*/, "", $3); print $3 }')
    [[ -n $symbols ]] || fail "no symbols exported"
    others=$(grep -v '^romcarve_' <<<"$symbols" || true)
    [[ -z $others ]] || fail "exports besides romcarve_*: $(head -5 <<<"$others" | tr '\n' ' ')"
    grep -qx romcarve_search <<<"$symbols" || fail "romcarve_search is not exported"
    # Each function in the version node the map puts it in, and every function of the header in
    # the map: a new one cannot fall into an old node or out of the library unnoticed.
    map=$source/src/lib/romcarve.map
    noded=$(awk '/^[A-Z0-9_.]+ [{]/ { node = $1 }
      /^ +romcarve_[a-z0-9_]+;/ { sub(/;/, ""); print $1 " " node }' "$map" | sort)
    exported=$(objdump -T "$library" |
      awk '$NF ~ /^romcarve_/ { print $NF " " $(NF - 1) }' | sort)
    [[ $noded == "$exported" ]] ||
      fail "exports and their nodes differ from romcarve.map: $(diff <(echo "$noded") \
        <(echo "$exported") | grep '^[<>]' | head -5 | tr '\n' ' ')"
    declared=$(grep -oE '\bromcarve_[a-z0-9_]+\(' "$source/src/lib/include/romcarve.h" |
      tr -d '(' | sort -u)
    [[ $declared == "$(cut -d' ' -f1 <<<"$noded")" ]] ||
      fail "the header's functions differ from romcarve.map's"
    ;;

  c)
    export PKG_CONFIG_PATH
    PKG_CONFIG_PATH=$(pc_dir)
    libdir=$(pkg-config --variable=libdir romcarve)
    # shellcheck disable=SC2046,SC2086
    "$cc" -std=c89 -pedantic-errors -Wall -Wextra -Werror ${CFLAGS:-} -pthread \
      -o "$work/api_test" "$source/tests/lib/api_test.c" $(pkg-config --cflags --libs romcarve) \
      -Wl,-rpath,"$libdir"
    "$build/romcarve-sample" generic "$work/GENERIC.EXE"
    "$build/romcarve-sample" specific "$work/PIECES.EXE"
    "$build/romcarve-sample" benq "$work/BENQ.EXE"
    # A collection: bare updaters, a zip, a zip in a zip, a tar.gz, an encrypted member.
    mkdir -p "$work/coll/d"
    cp "$work/GENERIC.EXE" "$work/coll/UPD.EXE"
    cp "$work/PIECES.EXE" "$work/coll/d/SPEC.EXE"
    cp "$work/BENQ.EXE" "$work/coll/BENQ.EXE"
    (cd "$work/coll" && zip -q fw.zip UPD.EXE d/SPEC.EXE && zip -q outer.zip fw.zip &&
      tar czf t.tar.gz BENQ.EXE d && zip -q -P pw enc.zip UPD.EXE) || fail "no collection made"
    status=0
    (cd "$work" && "$build/romcarve" --batch batch coll >/dev/null) || status=$?
    [ "$status" -le 2 ] || fail "the batch over the collection failed"
    files=$(find "$work/batch" -type f | wc -l)
    mkdir "$work/out"
    (cd "$work/out" && "$work/api_test" ../GENERIC.EXE ../PIECES.EXE ../BENQ.EXE ../coll ../batch \
      "$files")
    ;;

  python)
    cd "$work"
    PYTHONPATH=$prefix/lib/python3/dist-packages ROMCARVE=$build/romcarve \
      MAKE_SAMPLE=$build/romcarve-sample ROMCARVE_SAMPLES=$build/samples \
      py -m pytest -q -p no:cacheprovider "$source/tests/lib/test_romcarve.py"
    # The tests use the module as its type hints tell it, where mypy is installed.
    if "$python" -m mypy --version >/dev/null 2>&1; then
      MYPYPATH=$prefix/lib/python3/dist-packages "$python" -m mypy --strict --no-error-summary \
        --cache-dir "$work/mypy" "$source/tests/lib/test_romcarve.py" ||
        fail "the tests fail mypy --strict"
    fi
    ;;

  examples)
    # Each ```c and ```python block of the README, cut out as printed.
    blocks() {
      awk -v want="$1" -v dir="$work" '
        $0 == "```" want { inside = 1; n++; file = dir "/example" n "." want; next }
        inside && $0 == "```" { inside = 0; close(file); next }
        inside { print > file }' "$source/README.md"
    }
    blocks c
    blocks python
    compgen -G "$work/example*.c" >/dev/null || fail "no C example in README.md"
    compgen -G "$work/example*.python" >/dev/null || fail "no Python example in README.md"
    mkdir "$work/updates"
    for kind in generic specific benq nothing; do
      "$build/romcarve-sample" "$kind" "$work/updates/${kind^^}.EXE"
    done
    # What they must print: each image's SHA-256 and its updater, as the list mode has them.
    (cd "$work" && for file in updates/*; do
      # Nothing found is exit status 1.
      { "$build/romcarve" --list --json "$file" || [[ $? -eq 1 ]]; } |
        "$python" -c 'import json, sys
for image in json.load(sys.stdin)["images"]: print(image["sha256"] + "  " + sys.argv[1])' "$file"
    done) >"$work/expected"
    [[ $(wc -l <"$work/expected") -ge 3 ]] || fail "the samples hold too few images"
    export PKG_CONFIG_PATH
    PKG_CONFIG_PATH=$(pc_dir)
    for example in "$work"/example*.c; do
      # shellcheck disable=SC2046,SC2086
      (cd "$work" && "$cc" ${CFLAGS:-} -o shas "$example" $(pkg-config --cflags --libs romcarve) &&
        for file in updates/*; do
          LD_LIBRARY_PATH=$(pkg-config --variable=libdir romcarve) ./shas "$file"
        done) >"$work/got"
      diff -u "$work/expected" "$work/got" || fail "$(basename "$example") printed otherwise"
      # A file that is not there is said, and fails.
      if (cd "$work" && LD_LIBRARY_PATH=$(pkg-config --variable=libdir romcarve) ./shas \
        NO-SUCH.EXE) >"$work/got" 2>"$work/said"; then
        fail "$(basename "$example") succeeded on a missing file"
      fi
      grep -q '^error 53: NO-SUCH.EXE: ' "$work/said" ||
        fail "$(basename "$example") said: $(cat "$work/said")"
    done
    # The Python one walks a folder of updaters and archives, as the batch writes it.
    mkdir "$work/coll"
    cp "$work"/updates/* "$work/coll"
    (cd "$work/updates" && zip -q ../coll/fw.zip GENERIC.EXE SPECIFIC.EXE &&
      tar czf ../coll/t.tar.gz BENQ.EXE && cd ../coll && zip -q outer.zip fw.zip) ||
      fail "no collection made"
    status=0
    (cd "$work" && "$build/romcarve" --batch OUT --json coll >"$work/batch.json") || status=$?
    [[ $status -le 2 ]] || fail "the batch over the collection failed"
    "$python" -c 'import json, sys
for line in sys.stdin:
    for image in json.loads(line).get("images", []):
        print(image["sha256"] + "  " + image["file"][len("OUT/"):])' \
      <"$work/batch.json" >"$work/expected"
    grep -q "outer.zip/fw.zip/SPECIFIC.EXE" "$work/expected" || fail "the batch missed members"
    for example in "$work"/example*.python; do
      (cd "$work" && PYTHONPATH=$prefix/lib/python3/dist-packages py "$example" coll) \
        >"$work/got"
      diff -u "$work/expected" "$work/got" || fail "$(basename "$example") printed otherwise"
      # Typed as the module's stubs have it, where mypy is installed.
      if "$python" -m mypy --version >/dev/null 2>&1; then
        cp "$example" "${example%.python}_typed.py"
        (cd "$work" && MYPYPATH=$prefix/lib/python3/dist-packages "$python" -m mypy --strict \
          --no-error-summary --cache-dir "$work/mypy" "${example%.python}_typed.py") ||
          fail "$(basename "$example") fails mypy --strict"
      fi
    done
    ;;

  *)
    fail "no step '$step'"
    ;;
esac
echo "installed.sh $step: passed"
