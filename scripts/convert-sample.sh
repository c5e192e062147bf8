#!/usr/bin/env bash
# Installs only what the command needs, builds only the command
# (build/native/tools/tolvane) and its manual page, so that cmake --install
# build/native works, and converts the bundled sample PSD to out/sample.png
# through the class, then shows what the picture holds.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" command
cd "$top"
# Without the test suites, which need more (scripts/test.sh turns them on again).
cmake --preset native -DBUILD_TESTING=OFF >/dev/null
cmake --build --preset native -j "$(nproc)" --target tolvane tolvane_man_page
tool="$top/build/native/tools/tolvane"
mkdir -p "$top/out"
"$tool" convert "$top/samples/sample.psd" "$top/out/sample.png"
echo "$top/out/sample.png"
"$tool" info "$top/samples/sample.psd"
