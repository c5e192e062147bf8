#!/usr/bin/env bash
# Makes the package a user of the platform installs: an LHA archive that
# unpacks into one drawer, Tolvane/, holding the class and its descriptor at
# their installed paths, the Installer script that puts them there, and the
# readme. An object that a plain strip has killed is refused.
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

# The platform starts the file as a native library only by its marks
# __abox__ and __amigappc__, and loads it only by its relocations; a plain
# strip removes both (strip --strip-unneeded keeps them).
command -v readelf >/dev/null || { echo "package: readelf (binutils) is missing" >&2; exit 1; }
lost=()
# Each read whole first: a file that is no ELF object at all has lost
# everything, and grep -q, stopping early, would have pipefail take
# readelf's broken pipe for a missing table.
symbols=$(readelf -sW "$object" 2>/dev/null || true)
defined=$(awk '$1 ~ /^[0-9]+:$/ && $5 == "GLOBAL" && $7 != "UND" && $3 == 4 { print $8 }' <<<"$symbols")
for mark in __abox__ __amigappc__; do
  grep -qx "$mark" <<<"$defined" || lost+=("the native mark $mark")
done
relocations=$(readelf -rW "$object" 2>/dev/null || true)
grep -q "^Relocation section '.rela.text'" <<<"$relocations" || lost+=("the relocations of its code")
if [ ${#lost[@]} -gt 0 ]; then
  {
    echo "package: $object cannot load on the platform: it has lost"
    printf '  %s\n' "${lost[@]}"
    echo "(a plain strip does that; strip --strip-unneeded keeps them)"
  } >&2
  exit 1
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
drawer=$stage/Tolvane
mkdir -p "$drawer/Classes/DataTypes" "$drawer/Devs/DataTypes"
cp "$object" "$drawer/Classes/DataTypes/Tolvane.datatype"
cp "$descriptor" "$drawer/Devs/DataTypes/PSD"
cp "$readme" "$drawer/Tolvane.readme"
cp "$script" "$drawer/Install-Tolvane"
# The same sources give the same archive: every file dated by the last commit.
stamp=${SOURCE_DATE_EPOCH:-$(git -C "$top" log -1 --format=%ct 2>/dev/null || date +%s)}
find "$stage" -exec touch -d "@$stamp" {} +

mkdir -p "$(dirname "$archive")"
rm -f "$archive"
(cd "$stage" && TZ=UTC jlha ao5q "$archive" Tolvane/Classes/DataTypes/Tolvane.datatype \
  Tolvane/Devs/DataTypes/PSD Tolvane/Install-Tolvane Tolvane/Tolvane.readme)
[ -s "$archive" ] || { echo "package: jlha wrote no $archive" >&2; exit 1; }
# Archives are announced with their readme beside them.
cp "$readme" "${archive%.lha}.readme"
echo "$archive"
