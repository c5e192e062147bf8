#!/usr/bin/env bash
# Benchmarks: builds bench/ (Release, build/bench), writes the large test
# pictures into a scratch folder, runs the micro-benchmarks, then the
# whole-load drivers interleaved (every driver on every file, round after
# round), one fresh process a file for the memory figure, and prints medians,
# ratios and the targets next to them.
#
#   scripts/bench.sh    environment, with defaults:
#     BENCH_ROUNDS=5              interleaved rounds
#     BENCH_ITERATIONS=3          loads per driver, file and round
#     BENCH_MICRO_REPETITIONS=5   repetitions of each micro-benchmark (medians printed)
#     BENCH_FRESH_MEMORY=1        0: skip the pass with the stand-in's memory fresh every load
#     BENCH_HUGEPAGES=1           0: skip the pass with fresh memory on huge pages
#     BENCH_SCRATCH=${TMPDIR:-/tmp}/tolvane-bench   pictures and results (not committed)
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
  bench_load_floor bench_micro >/dev/null
bin=$build/bench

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

# name mode depth width height compression
pictures=(
  "rgb8_4096_packbits rgb 8 4096 4096 packbits"
  "rgb8_4096_raw rgb 8 4096 4096 raw"
  "gray8_8192_packbits gray 8 8192 8192 packbits"
  "cmyk8_4096_packbits cmyk 8 4096 4096 packbits"
  "rgb16_2048_raw rgb 16 2048 2048 raw"
)
echo "== Pictures ($scratch)"
mkdir -p "$scratch"
results=$scratch/results
rm -rf "$results"
mkdir -p "$results"
names=()
for p in "${pictures[@]}"; do
  read -r name mode depth width height compression <<<"$p"
  file=$scratch/$name.psd
  # Regenerated whenever the generator is newer than the picture.
  if [[ ! -s $file || $bin/bench_psd_gen -nt $file ]]; then
    "$bin/bench_psd_gen" "$file" "$mode" "$depth" "$width" "$height" "$compression"
  else
    echo "$file: kept"
  fi
  stat -c %s "$file" >"$results/$name.size"
  names+=("$name")
done

echo "== Micro-benchmarks (Google Benchmark's own table: $results/micro.txt; medians below)"
"$bin/bench_micro" --benchmark_repetitions="${BENCH_MICRO_REPETITIONS:-5}" --benchmark_report_aggregates_only=true \
  --benchmark_out="$results/micro.json" --benchmark_out_format=json >"$results/micro.txt" 2>&1
sed -n '/^Run on/,/^Load Average/p' "$results/micro.txt"

run() {  # name driver
  local name=$1 driver=$2 file=$scratch/$1.psd out=$results/$1.$2 n=$iterations
  # After a reader has refused a file, it is not asked again.
  grep -q '^unsupported' "$out" 2>/dev/null && return 0
  # The checksum line comes once, from the first round.
  local keep='^time'
  [[ -s $out ]] || keep='.'
  case $driver in
    tolvane) "$bin/bench_load_tolvane" "$file" --iterations "$n" ;;
    stb)     "$bin/bench_load_stb" "$file" --iterations "$n" ;;
    floor)   "$bin/bench_load_floor" "$file" --iterations "$n" ;;
    pillow)  [[ -n $python ]] && "$python" "$top/bench/load_others.py" pillow "$file" "$n" ;;
    magick)  [[ -n $magick && -n $python ]] && "$python" "$top/bench/load_others.py" "magick:$magick" "$file" "$n" ;;
  esac | grep -E "$keep|^unsupported" >>"$out" || true
}

loads() {  # rounds drivers...
  local rounds=$1 r name driver; shift
  for ((r = 1; r <= rounds; r++)); do
    for name in "${names[@]}"; do
      for driver in "$@"; do
        run "$name" "$driver"
      done
    done
    echo "round $r done"
  done
}

echo "== Whole loads: $rounds rounds x $iterations loads per driver and file, interleaved"
loads "$rounds" tolvane stb floor pillow magick
for name in "${names[@]}"; do
  "$bin/bench_load_tolvane" "$scratch/$name.psd" --memory >>"$results/$name.tolvane" || true
  "$bin/bench_load_stb" "$scratch/$name.psd" --memory | grep '^memory' >>"$results/$name.stb" || true
done
echo

"${python:-python3}" "$top/bench/report.py" "$results" "$results/micro.json" "${names[@]}"

# The stand-in keeps freed large blocks (and the superclass's pictures) for
# the next load, as the platform's memory, which is not paged on demand,
# comes back as it was. Once more without that: every load's large buffers
# are fresh Linux pages, a fault each 4 KiB on first touch (the floor's copy
# too), which is what the stand-in cost before and the platform never pays.
again() {  # folder title environment...
  local folder=$1 title=$2; shift 2
  echo
  echo "== Again with $title (tolvane, stb, floor)"
  local sizes=$scratch/results
  results=$scratch/$folder
  rm -rf "$results"
  mkdir -p "$results"
  cp "$sizes"/*.size "$results"/
  (
    export "$@"
    loads "$(((rounds + 1) / 2))" tolvane stb floor
    "${python:-python3}" "$top/bench/report.py" --loads-only "$results" /dev/null "${names[@]}"
  )
}
if [[ ${BENCH_FRESH_MEMORY:-1} != 0 ]]; then
  again results-fresh-memory "TOLVANE_HOST_MEMORY_CACHE=0 (the stand-in's memory fresh every load)" \
    TOLVANE_HOST_MEMORY_CACHE=0
fi
# And fresh memory on transparent huge pages: how much of the faults' cost
# 2 MiB pages take away.
if [[ ${BENCH_HUGEPAGES:-1} != 0 ]]; then
  again results-hugepages "TOLVANE_HOST_MEMORY_CACHE=0 GLIBC_TUNABLES=glibc.malloc.hugetlb=1 (fresh memory, malloc on transparent huge pages)" \
    TOLVANE_HOST_MEMORY_CACHE=0 GLIBC_TUNABLES=glibc.malloc.hugetlb=1
fi

echo
echo "== Targets (printed, not asserted)"
echo "   whole load at most 0.6 x stb_image's on every file both read; within 2 x the floor;"
echo "   PackBits rows at stride 1 at least 1 GB/s of output; Grayscale 8192 x 8192 at most"
echo "   the superclass's picture + 1 MiB."
