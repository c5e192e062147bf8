#!/usr/bin/env bash
# The PowerPC object's cost, counted exactly: instructions executed inside
# the loaded Tolvane.datatype per byte of the delivered picture, under
# qemu-ppc with the instruction-count plugin of ../shared/tools/insn/. Each
# picture is loaded once and twice by bench_ppc_load (the PowerPC build); the
# difference is one load, the stand-in's start and the loader excluded.
# Counts, not times: the same on any machine. Nothing is asserted.
#
#   scripts/bench-ppc.sh    environment: BENCH_SCRATCH (${TMPDIR:-/tmp}/tolvane-bench), BENCH_JOBS (6)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
scratch=${BENCH_SCRATCH:-${TMPDIR:-/tmp}/tolvane-bench}/ppc
jobs=${BENCH_JOBS:-6}
insn=$top/../shared/tools/insn
if [[ ! -f $insn/insn_range.c ]]; then
  echo "bench-ppc: no $insn (the instruction-count plugin lives beside the repository): nothing counted"
  exit 0
fi
"$top/scripts/setup.sh" >/dev/null

echo "== Build (build/ppc: the object and bench_ppc_load; build/bench: the picture generator; the plugin)"
ppc=$top/build/ppc
cmake --preset ppc >/dev/null
cmake --build "$ppc" -j "$jobs" --target tolvane_datatype bench_ppc_load >/dev/null
cmake -S "$top" -B "$top/build/bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build/bench" -j "$jobs" --target bench_psd_gen >/dev/null
gen=$top/build/bench/bench/bench_psd_gen
[[ -x $gen ]] || { echo "bench-ppc: no picture generator (Google Benchmark missing? Debian: libbenchmark-dev)" >&2; exit 1; }
mkdir -p "$ppc/insn" "$scratch"
plugin=$ppc/insn/insn_range.so
[[ $plugin -nt $insn/insn_range.c ]] || gcc -shared -fPIC -O2 -o "$plugin" "$insn/insn_range.c"
object=$ppc/Tolvane.datatype
load=$ppc/bench/bench_ppc_load
qemu=(qemu-ppc -L /usr/powerpc-linux-gnu)

# name mode depth side compression goal (instructions a delivered byte)
pictures=(
  "rgb8_4096_noisy_raw rgb 8 4096 raw 3"
  "rgb16_2048_noisy_raw rgb 16 2048 raw 3"
  "rgb8_4096_noisy_packbits rgb 8 4096 packbits 6"
  "cmyk8_4096_noisy_packbits cmyk 8 4096 packbits 12"
)
echo "== Pictures ($scratch; the benchmark's noisy picture)"
for p in "${pictures[@]}"; do
  read -r name mode depth side compression goal <<<"$p"
  file=$scratch/$name.psd
  if [[ ! -s $file || $gen -nt $file ]]; then
    "$gen" "$file" "$mode" "$depth" "$side" "$side" "$compression" noisy
  fi
done

# Where the loader puts the image: qemu-user maps it at the same address in
# every run of the same program, which each counted run confirms.
read -r _ lo hi < <("${qemu[@]}" "$load" "$object" "$scratch/${pictures[0]%% *}.psd" 0)
echo "== Counting (the image at $lo..$hi; one and two loads of each picture, in parallel)"
pids=()
for p in "${pictures[@]}"; do
  name=${p%% *}
  for n in 1 2; do
    "${qemu[@]}" -plugin "$plugin,lo=$lo,hi=$hi" "$load" "$object" "$scratch/$name.psd" $n \
      >"$scratch/$name.$n.out" 2>"$scratch/$name.$n.err" &
    pids+=($!)
  done
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
[[ $failed == 0 ]] || { echo "bench-ppc: a counted run failed:" >&2; cat "$scratch"/*.err >&2; exit 1; }

echo
echo "== Instructions inside the object per delivered byte, one load ($(basename "$object"), $(stat -c %s "$object") bytes)"
printf '%-28s %14s %14s %8s %6s\n' file "in object" "bytes" "a byte" goal
verdicts=()
for p in "${pictures[@]}"; do
  read -r name _ _ _ _ goal <<<"$p"
  for n in 1 2; do
    grep -q "^image $lo $hi\$" "$scratch/$name.$n.out" || { echo "bench-ppc: $name: the image moved" >&2; exit 1; }
  done
  one=$(sed -n 's/.*in-range: //p' "$scratch/$name.1.err")
  two=$(sed -n 's/.*in-range: //p' "$scratch/$name.2.err")
  bytes=$(awk '/^picture/ { print $4 }' "$scratch/$name.1.out")
  per=$(awk -v a="$one" -v b="$two" -v n="$bytes" 'BEGIN { printf "%.2f", (b - a) / n }')
  verdict=$(awk -v p="$per" -v g="$goal" 'BEGIN { print (p <= g) ? "met" : "MISSED" }')
  printf '%-28s %14d %14d %8s %6s\n' "$name" $((two - one)) "$bytes" "$per" "<= $goal"
  verdicts+=("   $name: at most $goal instructions a byte: $per: $verdict")
done
echo
echo "== Targets (printed, not asserted)"
printf '%s\n' "${verdicts[@]}"
