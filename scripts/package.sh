#!/usr/bin/env bash
# Makes the package a user of the platform installs: an LHA archive with the
# class and its descriptor at their installed paths, the Installer script
# that puts them there, and the readme.
#   scripts/package.sh [ARCHIVE]                 set up, build for PowerPC, pack
#                                                (default out/Tolvane.lha; the
#                                                readme is put beside it too)
#   scripts/package.sh --built DIR [ARCHIVE]     pack what the PowerPC build DIR
#                                                holds, building nothing
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
built=""
if [ "${1:-}" = "--built" ]; then
  [ $# -ge 2 ] || { echo "usage: $0 [--built DIR] [ARCHIVE]" >&2; exit 2; }
  built=$2
  shift 2
fi
archive=$(realpath -m "${1:-$top/out/Tolvane.lha}")
if [ -z "$built" ]; then
  "$top/scripts/setup.sh"
  "$top/scripts/build.sh" ppc
  built=$top/build/ppc
fi

object=$built/Tolvane.datatype
descriptor=$built/Devs/DataTypes/PSD
readme=$built/Tolvane.readme
script=$top/descriptor/Install-Tolvane
for file in "$object" "$descriptor" "$readme" "$script"; do
  [ -f "$file" ] || { echo "package: $file is missing" >&2; exit 1; }
done

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/Classes/DataTypes" "$stage/Devs/DataTypes"
cp "$object" "$stage/Classes/DataTypes/Tolvane.datatype"
cp "$descriptor" "$stage/Devs/DataTypes/PSD"
cp "$readme" "$stage/Tolvane.readme"
cp "$script" "$stage/Install-Tolvane"
# The same sources give the same archive: every file dated by the last commit.
stamp=${SOURCE_DATE_EPOCH:-$(git -C "$top" log -1 --format=%ct 2>/dev/null || date +%s)}
find "$stage" -exec touch -d "@$stamp" {} +

mkdir -p "$(dirname "$archive")"
rm -f "$archive"
(cd "$stage" && TZ=UTC jlha ao5q "$archive" Classes/DataTypes/Tolvane.datatype Devs/DataTypes/PSD \
  Install-Tolvane Tolvane.readme)
[ -s "$archive" ] || { echo "package: jlha wrote no $archive" >&2; exit 1; }
# Archives are announced with their readme beside them.
cp "$readme" "${archive%.lha}.readme"
echo "$archive"
