#!/usr/bin/env bash
# Builds a libFuzzer target with clang 14 and runs it:
#   scripts/fuzz.sh SECONDS [WORKERS] [psd_load_fuzzer|psd_fault_fuzzer]
# The corpus grows in build/fuzz/corpus/TARGET (seeded from the fixture writer's
# seeds, the own corpus, the shared corpus where it is beside the clone, and the
# regression inputs); findings land in
# build/fuzz/findings/TARGET. Prints executions, coverage and findings at the end,
# and fails when there are findings.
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
logs=$build/logs/$target
mkdir -p "$corpus" "$findings"
rm -rf "$logs" "$seeds" && mkdir -p "$logs" "$seeds"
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

echo "fuzz: $target, $workers workers for $seconds s"
start=$(date +%s)
# Each worker writes its log to $logs/fuzz-N.log; a finding ends only its own
# worker's job, the others run on.
( cd "$logs" && "$fuzzer" -jobs="$workers" -workers="$workers" -max_total_time="$seconds" \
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
echo "fuzz: $target, $elapsed s, $workers workers"
echo "fuzz: executions $executions ($(( executions / (elapsed > 0 ? elapsed : 1) )) exec/s in all)"
echo "fuzz: coverage cov $cov ft $ft (best worker)"
echo "fuzz: corpus $(find "$corpus" -type f | wc -l) files"
if [ -n "$found" ]; then
  echo "fuzz: findings $(wc -l <<<"$found"):"
  echo "$found"
  exit 1
else
  echo "fuzz: findings 0"
fi
