#!/usr/bin/env bash
# Configures and builds one target of CMakePresets.json, everything or only
# the build targets named: scripts/build.sh native|ppc|asan|tsan [TARGET...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
target=${1:-native}
case "$target" in
  native|ppc|asan|tsan) ;;
  *) echo "usage: $0 native|ppc|asan|tsan [TARGET...]" >&2; exit 2 ;;
esac
shift || true
[ $# -eq 0 ] || set -- --target "$@"
cd "$top"
cmake --preset "$target" >/dev/null
cmake --build --preset "$target" -j "$(nproc)" "$@"
