#!/usr/bin/env bash
# Runs the package's Install-Tolvane with InstallerLG, a reimplementation of
# the platform's Installer that runs scripts on Linux without a window (it
# takes SYS:, DEVS: and MOSSYS: as folder names, prints every question and
# answers yes, or no where @skip is set). The Installer is built from its
# source into the build folder; without that source the check is skipped.
# usage: check_installer.sh TOP BUILD_DIR INSTALLERLG_DIR
set -u
top=$1 built=$2 source_dir=$3
skipped=77

tarball=$(ls "$source_dir"/InstallerLG-*.tar.gz 2>/dev/null | head -1)
if [ -z "$tarball" ]; then
  echo "skipped: no InstallerLG source in $source_dir"
  exit $skipped
fi
source "$(dirname "$0")/../cmake/expect.sh"

# Built once a build folder, again when the source changes.
lg=$built/installerlg
installer=$lg/InstallerLG/build/Installer
if [ ! -x "$installer" ] || [ "$tarball" -nt "$installer" ]; then
  rm -rf "$lg" && mkdir -p "$lg" && tar xzf "$tarball" -C "$lg" &&
    make -C "$lg/InstallerLG/build" -j4 >"$lg/make.log" 2>&1 ||
    { cat "$lg/make.log"; echo "FAIL building InstallerLG from $tarball"; exit 1; }
fi

"$top/scripts/package.sh" --built "$built" "$tmp/Tolvane.lha" >"$tmp/package.log" 2>&1 ||
  { cat "$tmp/package.log"; echo "FAIL package.sh"; exit 1; }
mkdir "$tmp/unpacked"
(cd "$tmp/unpacked" && lhasa xq "$tmp/Tolvane.lha")
expect "the archive unpacks into one drawer" "$(ls -A "$tmp/unpacked")" Tolvane
# The drawer, where the user starts the script.
mv "$tmp/unpacked/Tolvane" "$tmp/archive"
expect "the archive's script is the tree's" \
  "$(cmp -s "$tmp/archive/Install-Tolvane" "$top/descriptor/Install-Tolvane" && echo same)" same
class=Classes/DataTypes/Tolvane.datatype
descriptor=Devs/DataTypes/PSD
version=$(awk '/^Version:/ { print $2; exit }' "$tmp/archive/Tolvane.readme")

# A fresh copy of the unpacked drawer, on MorphOS (which has MOSSYS:).
unpack() {
  rm -rf "$tmp/run" && cp -r "$tmp/archive" "$tmp/run" && mkdir "$tmp/run/MOSSYS:"
}
# What is installed already: the class and the descriptor given.
installed() {  # class file, descriptor file
  mkdir -p "$tmp/run/SYS:Classes/DataTypes" "$tmp/run/DEVS:DataTypes"
  cp "$1" "$tmp/run/SYS:Classes/DataTypes/Tolvane.datatype"
  cp "$2" "$tmp/run/DEVS:DataTypes/PSD"
}
with_adddatatypes() {
  printf '#!/bin/sh\necho "$@" >>AddDataTypes.log\n' >"$tmp/run/C:AddDataTypes"
  chmod +x "$tmp/run/C:AddDataTypes"
}
# Runs the script as it is, or a copy of it with the lines given first (the
# level and pretend mode the Installer's opening screen would set); the
# output is on one line in $out, the Installer's own errors start with
# "Line ".
run() {
  local script=Install-Tolvane
  if [ $# -gt 0 ]; then
    script=Install-Variant
    (printf '%s\n' "$@"; cat "$tmp/run/Install-Tolvane") >"$tmp/run/$script"
  fi
  out=$(cd "$tmp/run" && PATH="$tmp/run:$PATH" "$installer" "$script" </dev/null 2>&1 | tr '\n' ' ')
  echo "  $out"
  expect "no Installer error" "$(grep -o 'Line [0-9]*:[^|]*' <<<"$out")" ""
}
state() {  # what an installed file is: the archive's, the one there before (kept), other, missing
  if [ ! -e "$tmp/run/$1" ]; then echo missing
  elif cmp -s "$tmp/run/$1" "$tmp/archive/$2"; then echo archive
  elif cmp -s "$tmp/run/$1" "$tmp/installed/$2"; then echo kept
  else echo other; fi
}
asked() { grep -q "Version currently installed" <<<"$out" && echo asked || echo no; }

echo "fresh, as the script is"
unpack
run
expect "the class installed" "$(state SYS:Classes/DataTypes/Tolvane.datatype "$class")" archive
expect "the descriptor installed" "$(state DEVS:DataTypes/PSD "$descriptor")" archive
expect "without AddDataTypes, a restart" "$(grep -c 'Restart the computer' <<<"$out")" 1

echo "again over the same version, with AddDataTypes"
with_adddatatypes
echo changed >"$tmp/run/DEVS:DataTypes/PSD"
run
expect "the class is the archive's" "$(state SYS:Classes/DataTypes/Tolvane.datatype "$class")" archive
expect "the descriptor is the archive's again" "$(state DEVS:DataTypes/PSD "$descriptor")" archive
expect "AddDataTypes told of the descriptor" "$(cat "$tmp/run/AddDataTypes.log")" "DEVS:DataTypes/PSD REFRESH"
expect "the same version: no word of an old class" "$(grep -c 'old class' <<<"$out")" 0

echo "on another system (no MOSSYS:)"
unpack
rmdir "$tmp/run/MOSSYS:"
run
expect "nothing installed" "$(cd "$tmp/run" && ls -d SYS:* DEVS:* 2>/dev/null)" ""
expect "the reason" "$(grep -o 'this system is not MorphOS (it has no MOSSYS: assign)' <<<"$out")" \
  "this system is not MorphOS (it has no MOSSYS: assign)"
expect "stopped before anything else" "$(grep -c 'Installing\|files to install' <<<"$out")" 0

echo "an upgrade, with AddDataTypes"
mkdir -p "$tmp/installed/Classes/DataTypes" "$tmp/installed/Devs/DataTypes"
printf 'older\0$VER: Tolvane.datatype 43.7 (1.1.2000)\0' >"$tmp/installed/older.datatype"
unpack
installed "$tmp/installed/older.datatype" "$tmp/archive/$descriptor"
with_adddatatypes
run
expect "the class replaced" "$(state SYS:Classes/DataTypes/Tolvane.datatype "$class")" archive
expect "the old class may stay in memory" \
  "$(grep -o "Tolvane.datatype 43.7 was replaced by $version. The old class may stay in memory until the system flushes unused libraries" <<<"$out")" \
  "Tolvane.datatype 43.7 was replaced by $version. The old class may stay in memory until the system flushes unused libraries"
expect "no promise that programs show PSD pictures now" "$(grep -c 'now show' <<<"$out")" 0

echo "pretend mode"
unpack
run '(set @pretend 1)'
expect "nothing made" "$(cd "$tmp/run" && ls -d SYS:* DEVS:* 2>/dev/null)" ""
expect "the trial is said" "$(grep -c 'trial run' <<<"$out")" 1

# A newer class installed, with its own descriptor: the novice and the
# average user keep both without a question; the expert is asked, and what
# he answers decides (the Installer answers yes, @skip answers no).
printf 'newer\0$VER: Tolvane.datatype 99.0 (1.1.2030)\0' >"$tmp/installed/$class"
echo "newer descriptor" >"$tmp/installed/$descriptor"
while IFS='|' read -r level lines questioned result; do
  echo "a newer class installed, $level"
  unpack
  installed "$tmp/installed/$class" "$tmp/installed/$descriptor"
  if [ -n "$lines" ]; then run "$lines"; else run; fi
  expect "$level: the question" "$(asked)" "$questioned"
  expect "$level: the class" "$(state SYS:Classes/DataTypes/Tolvane.datatype "$class")" "$result"
  expect "$level: the descriptor" "$(state DEVS:DataTypes/PSD "$descriptor")" "$result"
  if [ "$questioned" = asked ]; then
    expect "$level: the versions asked about" \
      "$(grep -o "Version to install: [0-9.]* Version currently installed: [0-9.]*" <<<"$out")" \
      "Version to install: $version Version currently installed: 99.0"
  fi
done <<'EOF'
novice|(user 0)|no|kept
average||no|kept
expert, answering yes|(user 2)|asked|archive
expert, answering no|(user 2) (set @skip 1)|no|kept
EOF

# Another package's descriptor, with no class of ours installed: the class
# is installed at every level, and the descriptor goes with it for the
# novice and the average user, who are told; the expert is asked, shown
# both, and his answer decides (yes, or no where @skip is set).
other=$tmp/installed/other-psd
printf 'FORM\0\0\0\x2aDTYPNAME\0\0\0\x04PSD\0FVER\0\0\0\x12$VER: psd 45.2\0\0\0\0' >"$other"
other_facts="version 45.2, $(wc -c <"$other") bytes"
ours_facts="version $version, $(wc -c <"$tmp/archive/$descriptor") bytes"
while IFS='|' read -r level lines questioned result; do
  echo "another package's descriptor, $level"
  unpack
  mkdir -p "$tmp/run/DEVS:DataTypes"
  cp "$other" "$tmp/run/DEVS:DataTypes/PSD"
  cp "$other" "$tmp/installed/$descriptor"
  run "$lines"
  expect "$level: the class" "$(state SYS:Classes/DataTypes/Tolvane.datatype "$class")" archive
  expect "$level: the descriptor" "$(state DEVS:DataTypes/PSD "$descriptor")" "$result"
  asked=$(grep -c "There now: $other_facts This package's: $ours_facts" <<<"$out")
  expect "$level: asked, shown both" "$([ "$asked" -gt 0 ] && echo asked || echo no)" "$questioned"
  if [ "$result" = archive ]; then
    expect "$level: told it was replaced" \
      "$(grep -c "The PSD descriptor that was there ($other_facts) was replaced" <<<"$out")" 1
  else
    expect "$level: told it was kept" \
      "$(grep -c "DEVS:DataTypes/PSD ($other_facts) was kept: PSD pictures go on to the class it names" <<<"$out")" 1
  fi
done <<'EOF'
novice|(user 0)|no|archive
average|(user 1)|no|archive
expert, answering yes|(user 2)|asked|archive
expert, answering no|(user 2) (set @skip 1)|no|kept
EOF

finish
