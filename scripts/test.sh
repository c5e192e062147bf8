#!/usr/bin/env bash
# Sets up, builds and runs every test: native, 32-bit big-endian PowerPC under
# qemu-ppc, the whole suite under address,undefined and the threaded suites
# under thread sanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$top/scripts/setup.sh"
run() {  # target, ctest arguments...
  local target=$1; shift
  echo "== $target"
  "$top/scripts/build.sh" "$target"
  ctest --test-dir "$top/build/$target" -j "$jobs" --output-on-failure "$@"
}
run native
run ppc
run asan
TSAN_OPTIONS=halt_on_error=1 run tsan -L 'platform|stream'
