#!/usr/bin/env bash
# Configures and builds one target of CMakePresets.json: scripts/build.sh native|ppc|asan|tsan
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
target=${1:-native}
case "$target" in
  native|ppc|asan|tsan) ;;
  *) echo "usage: $0 native|ppc|asan|tsan" >&2; exit 2 ;;
esac
cd "$top"
cmake --preset "$target" >/dev/null
cmake --build --preset "$target" -j "$(nproc)"
