#!/usr/bin/env bash
# Benchmarks: builds bench/ and the command (Release, build/bench), writes the
# large test pictures into a scratch folder, runs the micro-benchmarks, the
# whole processes as a user runs them (tolvane convert and info next to
# ImageMagick and stb_image), then the loads in one process with memory kept
# between loads and with fresh memory every load (every driver on every file,
# round after round), one fresh process a file for the memory figure, and
# prints medians, ratios and the targets next to them, met or MISSED.
#
#   scripts/bench.sh    environment, with defaults:
#     BENCH_ROUNDS=5              interleaved rounds of the loads in one process
#     BENCH_ITERATIONS=3          loads per driver, file and round
#     BENCH_PROCESS_ROUNDS=3      interleaved rounds of the whole processes (0: skip them)
#     BENCH_MICRO_REPETITIONS=5   repetitions of each micro-benchmark (medians printed)
#     BENCH_FRESH_MEMORY=1        0: skip the pass with fresh memory every load
#     BENCH_SCRATCH=${TMPDIR:-/tmp}/tolvane-bench   pictures and results (not committed)
#     BENCH_FORMS_ONLY=0          1: only the forms of the row loops side by side (the micro-benchmarks
#                                 of each form, and whole loads with each form forced by TOLVANE_ROW_LOOPS)
#     BENCH_JOBS=6                build jobs
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build/bench
scratch=${BENCH_SCRATCH:-${TMPDIR:-/tmp}/tolvane-bench}
rounds=${BENCH_ROUNDS:-5}
iterations=${BENCH_ITERATIONS:-3}
jobs=${BENCH_JOBS:-6}

echo "== Build ($build, Release)"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=$(cmake --build "$build" --target help 2>/dev/null || true)
if [[ $targets != *bench_micro* ]]; then
  echo "Google Benchmark not found (Debian: libbenchmark-dev): nothing to run" >&2
  exit 1
fi
cmake --build "$build" -j "$jobs" --target bench_psd_gen bench_load_stb bench_load_tolvane \
  bench_load_floor bench_micro tolvane >/dev/null
bin=$build/bench
tolvane=$build/tools/tolvane

# The readers to compare with, where they are installed.
python=""
for p in /usr/bin/python3 python3; do
  if command -v "$p" >/dev/null && "$p" -c 'import PIL' 2>/dev/null; then python=$(command -v "$p"); break; fi
done
magick=""
for m in magick /usr/bin/convert-im6.q16 /usr/bin/convert convert; do
  if command -v "$m" >/dev/null; then magick=$(command -v "$m"); break; fi
done

echo "== Machine"
echo "cores (nproc): $(nproc)"
grep -m1 'model name' /proc/cpuinfo | sed 's/^model name\s*:\s*/cpu: /' || true
echo "memory: $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)"
echo "stb_image: Debian libstb-dev $(dpkg-query -W -f='${Version}' libstb-dev 2>/dev/null || echo '?')"
if [[ -n $python ]]; then echo "pillow: $("$python" -c 'import PIL; print(PIL.__version__)') ($python)"
else echo "pillow: not installed"; fi
if [[ -n $magick ]]; then echo "imagemagick: $("$magick" -version | head -1) ($magick)"
else echo "imagemagick: not installed"; fi
echo "tolvane: $tolvane (the command on this branch; the stand-in's lean memory)"

# name mode depth width height compression picture
pictures=(
  "rgb8_4096_packbits rgb 8 4096 4096 packbits shapes"
  "rgb8_4096_raw rgb 8 4096 4096 raw shapes"
  "gray8_8192_packbits gray 8 8192 8192 packbits shapes"
  "cmyk8_4096_packbits cmyk 8 4096 4096 packbits shapes"
  "rgb16_2048_raw rgb 16 2048 2048 raw shapes"
  "rgb8_4096_noisy_packbits rgb 8 4096 4096 packbits noisy"
)
echo "== Pictures ($scratch)"
mkdir -p "$scratch"
results=$scratch/results
rm -rf "$results" "$scratch/results-fresh"
mkdir -p "$results"
names=()
for p in "${pictures[@]}"; do
  read -r name mode depth width height compression picture <<<"$p"
  file=$scratch/$name.psd
  # Regenerated whenever the generator is newer than the picture.
  if [[ ! -s $file || $bin/bench_psd_gen -nt $file ]]; then
    "$bin/bench_psd_gen" "$file" "$mode" "$depth" "$width" "$height" "$compression" "$picture"
  else
    echo "$file: kept"
  fi
  stat -c %s "$file" >"$results/$name.size"
  names+=("$name")
done

echo "== Micro-benchmarks (Google Benchmark's own table: $results/micro.txt; medians below)"
micro_filter=.
[[ ${BENCH_FORMS_ONLY:-0} != 0 ]] && micro_filter='^BM_(RowLoops|InterleavedStrips|DecodeChannelRows)/'
"$bin/bench_micro" --benchmark_filter="$micro_filter" --benchmark_enable_random_interleaving=true \
  --benchmark_repetitions="${BENCH_MICRO_REPETITIONS:-5}" --benchmark_report_aggregates_only=true \
  --benchmark_out="$results/micro.json" --benchmark_out_format=json >"$results/micro.txt" 2>&1
sed -n '/^Run on/,/^Load Average/p' "$results/micro.txt"

forms_only=${BENCH_FORMS_ONLY:-0}
if [[ $forms_only == 0 && ${BENCH_PROCESS_ROUNDS:-3} != 0 ]]; then
  echo
  echo "== Whole processes: ${BENCH_PROCESS_ROUNDS:-3} rounds, interleaved"
  "${python:-python3}" "$top/bench/whole_process.py" "$scratch" "${BENCH_PROCESS_ROUNDS:-3}" "$tolvane" \
    "$bin/bench_load_stb" "$magick" "${names[@]}" | tee "$results/whole.txt"
fi

run() {  # name driver [--fresh]
  local name=$1 driver=$2 fresh=${3:-} file=$scratch/$1.psd out=$results/$1.$2 n=$iterations
  # After a reader has refused a file, it is not asked again.
  grep -q '^unsupported' "$out" 2>/dev/null && return 0
  # The checksum and memory lines come once, from the first round.
  local keep='^time'
  [[ -s $out ]] || keep='.'
  case $driver in
    tolvane) "$bin/bench_load_tolvane" "$file" --iterations "$n" $fresh ;;
    tolvane-*) TOLVANE_ROW_LOOPS=${driver#tolvane-} "$bin/bench_load_tolvane" "$file" --iterations "$n" $fresh ;;
    stb)     "$bin/bench_load_stb" "$file" --iterations "$n" $fresh ;;
    floor)   "$bin/bench_load_floor" "$file" --iterations "$n" $fresh ;;
    pillow)  [[ -n $python ]] && "$python" "$top/bench/load_others.py" pillow "$file" "$n" ;;
    magick)  [[ -n $magick && -n $python ]] && "$python" "$top/bench/load_others.py" "magick:$magick" "$file" "$n" ;;
  esac | grep -E "$keep|^unsupported" >>"$out" || true
}

loads() {  # rounds fresh drivers...
  local rounds=$1 fresh=$2 r name driver; shift 2
  for ((r = 1; r <= rounds; r++)); do
    for name in "${names[@]}"; do
      for driver in "$@"; do
        run "$name" "$driver" "$fresh"
      done
    done
    echo "round $r done"
  done
}

# The forms of the row loops, as the command names them when asked for one
# the build lacks; whole loads with each one this CPU runs, interleaved.
forms=$( (TOLVANE_ROW_LOOPS='?' "$tolvane" --help 2>&1 || true) | sed -n 's/.*this build has \(.*\))$/\1/p' | tr -d ,)
form_drivers=()
for form in $forms; do
  if TOLVANE_ROW_LOOPS=$form "$tolvane" --help >/dev/null 2>&1; then form_drivers+=("tolvane-$form")
  else echo "row loops $form: not on this CPU, not measured"; fi
done
echo
echo "== Whole loads by form of the row loops: $rounds rounds x $iterations loads per form and file, interleaved"
loads "$rounds" "" "${form_drivers[@]}"
"${python:-python3}" "$top/bench/report.py" --forms "$results" "${form_drivers[@]#tolvane-}" -- "${names[@]}" |
  tee "$results/forms.txt"
if [[ $forms_only != 0 ]]; then
  echo
  "${python:-python3}" "$top/bench/report.py" --micro-only "$results/micro.json"
  exit 0
fi

echo
echo "== Loads in one process, memory kept between loads: $rounds rounds x $iterations loads per driver and file, interleaved"
loads "$rounds" "" tolvane stb floor pillow magick
for name in "${names[@]}"; do
  "$bin/bench_load_tolvane" "$scratch/$name.psd" --memory >>"$results/$name.tolvane" || true
  "$bin/bench_load_stb" "$scratch/$name.psd" --memory | grep '^memory' >>"$results/$name.stb" || true
done
echo

"${python:-python3}" "$top/bench/report.py" "$results" "$results/micro.json" "${names[@]}" | tee "$results/report.txt"

# Once more with fresh memory every load for all three: the stand-in keeps
# nothing and every large block of every driver is a new mapping, a fault
# each 4 KiB on first touch (the floor's copy too), which the platform, whose
# memory is not paged on demand, never pays.
if [[ ${BENCH_FRESH_MEMORY:-1} != 0 ]]; then
  echo
  echo "== Loads in one process, fresh memory every load (tolvane, stb, floor)"
  sizes=$results
  results=$scratch/results-fresh
  rm -rf "$results"
  mkdir -p "$results"
  cp "$sizes"/*.size "$results"/
  loads "$(((rounds + 1) / 2))" --fresh tolvane stb floor
  "${python:-python3}" "$top/bench/report.py" --loads-only "$results" /dev/null "${names[@]}" | tee "$results/report.txt"
fi

echo
echo "== Targets (printed, not asserted), gathered from the tables above"
grep -hE ': (met|MISSED)$' "$scratch/results/whole.txt" "$scratch/results/report.txt" \
  "$scratch/results-fresh/report.txt" 2>/dev/null | sed 's/^ *//; s/^target //; s/^/   /' || true
