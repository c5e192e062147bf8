#!/usr/bin/env bash
# Sets up, builds the native target and converts the bundled sample PSD to
# out/sample.png through the class, then shows what the picture holds.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" native
tool="$top/build/native/tools/tolvane"
mkdir -p "$top/out"
"$tool" convert "$top/samples/sample.psd" "$top/out/sample.png"
echo "$top/out/sample.png"
"$tool" info "$top/samples/sample.psd"
