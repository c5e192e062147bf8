#!/usr/bin/env bash
# Configures and builds one target: scripts/build.sh native|ppc|asan|tsan
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
target=${1:-native}
jobs=$(nproc)
case "$target" in
  native) args=() ;;
  ppc)    args=(--toolchain "$top/cmake/ppc32.cmake") ;;
  asan)   args=(-DTOLVANE_SANITIZE=address,undefined) ;;
  tsan)   args=(-DTOLVANE_SANITIZE=thread) ;;
  *) echo "usage: $0 native|ppc|asan|tsan" >&2; exit 2 ;;
esac
cmake -S "$top" -B "$top/build/$target" "${args[@]}" >/dev/null
cmake --build "$top/build/$target" -j "$jobs"
