#!/usr/bin/env bash
# Builds the libFuzzer target with clang 14 and runs it: scripts/fuzz.sh SECONDS [WORKERS]
# The corpus grows in build/fuzz/corpus (seeded from the shared corpus, the
# fixture writer's seeds and the regression inputs); findings land in
# build/fuzz/findings. Prints executions, coverage and findings at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:?usage: $0 SECONDS [WORKERS]}
cores=$(nproc)
workers=${2:-$(( cores > 2 ? cores / 2 : 1 ))}
build=$top/build/fuzz

"$top/scripts/setup.sh"
CC=clang-14 CXX=clang++-14 cmake -S "$top" -B "$build" -DTOLVANE_SANITIZE=address,undefined >/dev/null
cmake --build "$build" -j "$cores" --target psd_load_fuzzer psd_write_seeds

fuzzer=$build/fuzz/psd_load_fuzzer
corpus=$build/corpus
seeds=$build/seeds
findings=$build/findings
logs=$build/logs
mkdir -p "$corpus" "$findings"
rm -rf "$logs" && mkdir -p "$logs"
"$build/fuzz/psd_write_seeds" "$seeds"
sources=("$seeds" "$top/../shared/corpus")
[ -d "$top/tests/hardening/regressions" ] && sources+=("$top/tests/hardening/regressions")

echo "fuzz: $workers workers for $seconds s"
start=$(date +%s)
# Each worker writes its log to $logs/fuzz-N.log; the run goes on past a
# finding in another worker, since every job is its own process.
( cd "$logs" && "$fuzzer" -jobs="$workers" -workers="$workers" -max_total_time="$seconds" \
    -max_len=200000 -timeout=30 -rss_limit_mb=2560 -print_final_stats=1 \
    -dict="$top/fuzz/psd.dict" -artifact_prefix="$findings/" \
    "$corpus" "${sources[@]}" >"$logs/driver.log" 2>&1 ) || true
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
echo "fuzz: $elapsed s, $workers workers"
echo "fuzz: executions $executions ($(( executions / (elapsed > 0 ? elapsed : 1) )) exec/s in all)"
echo "fuzz: coverage cov $cov ft $ft (best worker)"
echo "fuzz: corpus $(find "$corpus" -type f | wc -l) files"
if [ -n "$found" ]; then
  echo "fuzz: findings $(wc -l <<<"$found"):"
  echo "$found"
else
  echo "fuzz: findings 0"
fi
