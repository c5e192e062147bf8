#!/usr/bin/env bash
# Builds a libFuzzer target with clang 14 and runs it once for each form of the
# row loops that the build has and the CPU runs, in turn, SECONDS each
# (TOLVANE_ROW_LOOPS=FORM: that form alone):
#   scripts/fuzz.sh SECONDS [WORKERS] [psd_load_fuzzer|psd_fault_fuzzer]
# The corpus grows in build/fuzz/corpus/TARGET (seeded from the fixture writer's
# seeds, the own corpus, the shared corpus where it is beside the clone, and the
# regression inputs); findings land in
# build/fuzz/findings/TARGET. Prints executions, coverage and findings of each
# form at the end, and fails when there are findings.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:?usage: $0 SECONDS [WORKERS] [TARGET]}
cores=$(nproc)
workers=${2:-$(( cores > 2 ? cores / 2 : 1 ))}
target=${3:-psd_load_fuzzer}
build=$top/build/fuzz

"$top/scripts/setup.sh"
CC=clang-14 CXX=clang++-14 cmake -S "$top" -B "$build" -DTOLVANE_SANITIZE=address,undefined -DTOLVANE_FUZZ=ON >/dev/null
cmake --build "$build" -j "$cores" --target "$target" psd_write_seeds own_corpus

fuzzer=$build/fuzz/$target
corpus=$build/corpus/$target
seeds=$build/seeds/$target
findings=$build/findings/$target
mkdir -p "$corpus" "$findings"
# Each run its own seeds and logs, so that runs of several forms at once
# (TOLVANE_ROW_LOOPS, one each) keep apart.
seeds=$seeds/${TOLVANE_ROW_LOOPS:-all}
rm -rf "$seeds" && mkdir -p "$seeds"
files=$(mktemp -d)
"$build/fuzz/psd_write_seeds" "$files"
cp "$build"/own_corpus/*.psd "$files"/
shared=$top/../shared/corpus
if [ -d "$shared" ]; then
  cp "$shared"/*.psd "$files"/
else
  echo "fuzz: no shared corpus at $shared: seeded without it"
fi
[ -d "$top/tests/hardening/regressions" ] && cp "$top"/tests/hardening/regressions/*.psd "$files"/ 2>/dev/null || true
for file in "$files"/*; do
  if [ "$target" = psd_fault_fuzzer ]; then
    # Three bytes choose the fault (none here); the file follows.
    { printf '\0\0\0'; cat "$file"; } >"$seeds/$(basename "$file")"
  else
    cp "$file" "$seeds/"
  fi
done
rm -rf "$files"

# The forms, as the build's table names them in the refusal of a name it
# does not have; those the CPU cannot run are refused too, and skipped.
if [ -n "${TOLVANE_ROW_LOOPS:-}" ]; then
  forms=$TOLVANE_ROW_LOOPS
else
  forms=$( (TOLVANE_ROW_LOOPS='?' "$fuzzer" -runs=0 2>&1 || true) | sed -n 's/.*this build has \(.*\))$/\1/p' | tr -d ,)
  [ -n "$forms" ] || { echo "fuzz: $fuzzer does not name its row loops' forms" >&2; exit 1; }
fi

failed=0
for form in $forms; do
  if ! TOLVANE_ROW_LOOPS=$form "$fuzzer" -runs=0 >/dev/null 2>&1; then
    echo "fuzz: row loops $form: skipped (this CPU does not run them)"
    continue
  fi
  logs=$build/logs/$target/$form
  rm -rf "$logs" && mkdir -p "$logs"
  echo "fuzz: $target, row loops $form, $workers workers for $seconds s"
  start=$(date +%s)
  # Each worker writes its log to $logs/fuzz-N.log; a finding ends only its own
  # worker's job, the others run on.
  ( cd "$logs" && TOLVANE_ROW_LOOPS=$form "$fuzzer" -jobs="$workers" -workers="$workers" -max_total_time="$seconds" \
      -max_len=200000 -timeout=30 -rss_limit_mb=2560 -print_final_stats=1 \
      -dict="$top/fuzz/psd.dict" -artifact_prefix="$findings/" \
      "$corpus" "$seeds" >"$logs/driver.log" 2>&1 ) || true
  elapsed=$(( $(date +%s) - start ))

  executions=0
  cov=0
  ft=0
  for log in "$logs"/fuzz-*.log; do
    [ -f "$log" ] || continue
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    executions=$(( executions + ${runs:-0} ))
    last=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 || true)
    c=$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<<"$last")
    f=$(sed -n 's/.*ft: \([0-9]*\).*/\1/p' <<<"$last")
    [ "${c:-0}" -gt "$cov" ] && cov=$c
    [ "${f:-0}" -gt "$ft" ] && ft=$f
  done
  found=$(find "$findings" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort)
  echo "fuzz: $target, row loops $form, $elapsed s, $workers workers"
  echo "fuzz: executions $executions ($(( executions / (elapsed > 0 ? elapsed : 1) )) exec/s in all)"
  echo "fuzz: coverage cov $cov ft $ft (best worker)"
  echo "fuzz: corpus $(find "$corpus" -type f | wc -l) files"
  if [ -n "$found" ]; then
    echo "fuzz: findings $(wc -l <<<"$found"):"
    echo "$found"
    failed=1
  else
    echo "fuzz: findings 0"
  fi
done
exit "$failed"
