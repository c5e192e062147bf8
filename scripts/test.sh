#!/usr/bin/env bash
# Sets up, builds and runs every test: native, 32-bit big-endian PowerPC under
# qemu-ppc, the whole suite under address,undefined and the threaded suites
# under thread sanitizer. Each build makes only what its tests run. After
# each, a line says which corpora ran: the own corpus always, the shared one
# (TOLVANE_CORPUS_DIR, ../shared/corpus) where it is beside the clone. The
# native and address builds run the decoding suite (with the corpora) once
# more for each form of the row loops (the PowerPC build has one), forced by
# TOLVANE_ROW_LOOPS; a line says which forms ran and which this CPU skipped.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$top/scripts/setup.sh"

corpora() {  # target, ctest's output
  local target=$1 log=$2 corpus line
  if ! grep -qE "Test +#[0-9]+: [^ ]*(OwnCorpus|SharedCorpus)" "$log"; then
    echo "corpora ($target): none in this build's tests"
    return
  fi
  line="corpora ($target):"
  for corpus in OwnCorpus SharedCorpus; do
    local passed skipped failed
    passed=$(grep -cE "Test +#[0-9]+: [^ ]*$corpus.* Passed " "$log" || true)
    skipped=$(grep -cE "Test +#[0-9]+: [^ ]*$corpus.*Skipped " "$log" || true)
    failed=$(grep -E "Test +#[0-9]+: [^ ]*$corpus" "$log" | grep -cvE ' Passed |Skipped ' || true)
    line+=" $corpus $passed passed, $skipped skipped, $failed failed;"
  done
  echo "${line%;}"
}

run() {  # target, ctest arguments... (build targets after --build)
  local target=$1; shift
  local build=()
  if [ "${1:-}" = --build ]; then
    shift
    while [ $# -gt 0 ] && [ "$1" != -- ]; do build+=("$1"); shift; done
    shift
  fi
  echo "== $target"
  "$top/scripts/build.sh" "$target" "${build[@]}"
  local log="$top/build/$target/ctest.log" status=0
  ctest --test-dir "$top/build/$target" -j "$jobs" --output-on-failure "$@" 2>&1 | tee "$log" || status=$?
  corpora "$target" "$log" | tee -a "$top/build/corpora.txt"
  return "$status"
}
# The forms of the row loops that a build's run tested, in the table's order
# (the tests' parameter), from its tests of each form: those that passed (the CPU runs them), or with
# `Skipped`, those that this CPU does not run.
forms_in() {  # ctest's output, Passed or Skipped
  { grep -E "Test +#[0-9]+: Forms/RowLoopsForm\.[^ ]+/[a-z0-9]+ .*$2 " "$1" || true; } |
    sed -E 's|.*Forms/RowLoopsForm\.[^ /]+/([a-z0-9]+) +# GetParam\(\) = ([0-9]+).*|\2 \1|' | sort -n -u |
    cut -d' ' -f2 | tr '\n' ' '
}

# The decoding suite (with the corpora) once more for each form the CPU runs,
# forced by TOLVANE_ROW_LOOPS, where the build has more than one; then which
# forms ran and which this CPU skipped.
forms() {  # target
  local target=$1 status=0 form ran skipped
  ran=$(forms_in "$top/build/$target/ctest.log" Passed)
  skipped=$(forms_in "$top/build/$target/ctest.log" Skipped)
  if [ "$(wc -w <<<"$ran$skipped")" -gt 1 ]; then
    for form in $ran; do
      echo "== $target, row loops $form"
      local log="$top/build/$target/ctest-$form.log"
      TOLVANE_ROW_LOOPS=$form ctest --test-dir "$top/build/$target" -j "$jobs" --output-on-failure -L decode 2>&1 |
        tee "$log" || status=1
      corpora "$target, row loops $form" "$log" | tee -a "$top/build/corpora.txt"
    done
  fi
  echo "row loops ($target): ran ${ran:-none}; skipped on this CPU: ${skipped:-none}" | sed 's/ ;/;/; s/ $//' |
    tee -a "$top/build/row_loops.txt"
  return "$status"
}

rm -f "$top/build/corpora.txt" "$top/build/row_loops.txt" "$top"/build/{native,asan}/ctest-*.log
run native
forms native
run ppc
forms ppc
run asan
forms asan
TSAN_OPTIONS=halt_on_error=1 run tsan --build test_platform test_stream test_pixbuf -- -L 'platform|stream|pixbuf'

# Which forms of the row loops ran, then one closing line over every build,
# in the form test summaries take.
cat "$top/build/row_loops.txt"
cat "$top"/build/{native,ppc,asan,tsan}/ctest.log "$top"/build/{native,asan}/ctest-*.log | awk '
  / Passed +[0-9.]+ sec/ { passed++ }
  /Skipped +[0-9.]+ sec/ { skipped++ }
  /out of [0-9]+$/ { total += $NF }
  END { printf "tests: %d passed, %d failed, %d skipped\n", passed, total - passed - skipped, skipped }' |
  tee "$top/build/tests.txt"
