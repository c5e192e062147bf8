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

# name goal (instructions a delivered byte) how: the benchmark's noisy picture (bench_psd_gen MODE DEPTH SIDE
# COMPRESSION noisy [layered]: short runs of both kinds in turn; layered: after a layer of the picture's size
# that the class passes over), or ImageMagick's plasma fractal, where it is installed (mostly literal runs)
pictures=(
  "rgb8_4096_noisy_raw 3 gen rgb 8 4096 raw"
  "rgb16_2048_noisy_raw 3 gen rgb 16 2048 raw"
  "rgb16_2048_noisy_raw_layered 3 gen rgb 16 2048 raw layered"
  "rgb8_4096_noisy_packbits 6 gen rgb 8 4096 packbits"
  "cmyk8_4096_noisy_packbits 12 gen cmyk 8 4096 packbits"
  "rgb8_4096_plasma_raw 3 magick 4096 -depth 8 -compress None"
  "rgb16_2048_plasma_raw 3 magick 2048 -depth 16 -compress None"
  "rgb8_4096_plasma_packbits 6 magick 4096 -depth 8 -compress RLE"
  "cmyk8_4096_plasma_packbits 12 magick 4096 -depth 8 -colorspace CMYK -compress RLE"
)
magick=""
for m in /usr/bin/convert-im6.q16 convert; do
  if command -v "$m" >/dev/null; then magick=$(command -v "$m"); break; fi
done
echo "== Pictures ($scratch)"
kept=()
for p in "${pictures[@]}"; do
  read -r name goal how args <<<"$p"
  file=$scratch/$name.psd
  if [[ $how == magick && -z $magick ]]; then
    echo "$name: ImageMagick not installed, left out"
    continue
  fi
  if [[ ! -s $file || ($how == gen && $gen -nt $file) ]]; then
    if [[ $how == gen ]]; then
      read -r mode depth side compression layered <<<"$args"
      # shellcheck disable=SC2086 # no word when there is no layer
      "$gen" "$file" "$mode" "$depth" "$side" "$side" "$compression" noisy $layered
    else
      read -r side rest <<<"$args"
      # shellcheck disable=SC2086 # the options as written above
      "$magick" -seed 1 -size "${side}x$side" plasma:fractal $rest "$file"
      echo "$file: ImageMagick plasma:fractal ${side}x$side $rest"
    fi
  fi
  kept+=("$name $goal")
done
pictures=("${kept[@]}")

# Where the loader puts the image: qemu-user maps it at the same address in
# every run of the same program, which each counted run confirms.
read -r _ lo hi < <("${qemu[@]}" "$load" "$object" "$scratch/${pictures[0]%% *}.psd" 0)
echo "== Counting (the image at $lo..$hi; one and two loads of each picture, $jobs at a time)"
count() {  # name loads
  "${qemu[@]}" -plugin "$plugin,lo=$lo,hi=$hi" "$load" "$object" "$scratch/$1.psd" "$2" \
    >"$scratch/$1.$2.out" 2>"$scratch/$1.$2.err"
}
failed=0
running=0
for p in "${pictures[@]}"; do
  for n in 1 2; do
    if ((running >= jobs)); then
      wait -n || failed=1
      running=$((running - 1))
    fi
    count "${p%% *}" $n &
    running=$((running + 1))
  done
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
[[ $failed == 0 ]] || { echo "bench-ppc: a counted run failed:" >&2; cat "$scratch"/*.err >&2; exit 1; }

echo
echo "== Instructions inside the object per delivered byte, one load ($(basename "$object"), $(stat -c %s "$object") bytes)"
printf '%-28s %14s %14s %8s %6s\n' file "in object" "bytes" "a byte" goal
verdicts=()
for p in "${pictures[@]}"; do
  read -r name goal <<<"$p"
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
