#!/usr/bin/env bash
# Checks that every place that shows the project's version shows the one
# that CMakeLists.txt defines, read from the built files: the readme's
# Version line, the descriptor's version string and, where this build makes
# them, the library object's $VER: string and id string, and what the
# command's --version says.
# usage: check_version.sh VERSION DATE README DESCRIPTOR [--object FILE] [--tool FILE]
set -u
version=$1 date=$2 readme=$3 descriptor=$4
shift 4
object="" tool=""
while [ $# -ge 2 ]; do
  case "$1" in
    --object) object=$2 ;;
    --tool) tool=$2 ;;
  esac
  shift 2
done
source "$(dirname "$0")/expect.sh"

for file in "$readme" "$descriptor" $object $tool; do
  [ -f "$file" ] || { echo "FAIL no $file"; exit 1; }
done

# The strings as they stand in a file: NUL-terminated, or up to a line end.
strings_matching() {  # file, extended regular expression
  LC_ALL=C grep -aoE "$2" "$1"
}

readme_version=$(awk '/^$/ { exit } /^Version:/ { sub(/^Version: */, ""); print; exit }' "$readme")
expect "the readme's Version" "$readme_version" "$version"
expect "the descriptor's version string" "$(strings_matching "$descriptor" '\$VER: [ -~]*' | tr '\n' '|')" \
  "\$VER: PSD $version ($date)|"

if [ -n "$object" ]; then
  expect "the object's \$VER: string, once" "$(strings_matching "$object" '\$VER:[ -~]*' | tr '\n' '|')" \
    "\$VER: Tolvane.datatype $version ($date)|"
  expect "the object's id string, once" \
    "$(strings_matching "$object" "Tolvane [0-9]+\.[0-9]+ \([0-9.]+\)"$'\r' | tr -d '\r' | tr '\n' '|')" \
    "Tolvane $version ($date)|"
fi

if [ -n "$tool" ]; then
  said=$("$tool" --version)
  expect "tolvane --version" "$(grep -oE '[0-9]+\.[0-9]+ \([0-9.]+\)' <<<"$said")" "$version ($date)"
fi

finish
