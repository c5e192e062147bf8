#!/usr/bin/env bash
# Checks the package as a user unpacks it, with lhasa (a reader apart from
# the jlha that packs it): one drawer, the class and the descriptor byte for
# byte the built ones, the readme's form and its version against the
# resident tag of the object; and the package script refusing an object
# that can no longer load.
# usage: check_package.sh TOP BUILD_DIR READELF OBJCOPY STRIP
set -u
top=$1 built=$2 readelf=$3 objcopy=$4 strip=$5
source "$(dirname "$0")/../cmake/expect.sh"

archive=$tmp/Tolvane.lha
"$top/scripts/package.sh" --built "$built" "$archive" >"$tmp/package.log" 2>&1 ||
  { cat "$tmp/package.log"; echo "FAIL package.sh"; exit 1; }

# The listing: the names between lhasa's two rules.
lhasa l "$archive" >"$tmp/listing" 2>&1
cat "$tmp/listing"
names=$(awk '/^-----/ { rule++; next } rule == 1 { print $NF }' "$tmp/listing" | sort | tr '\n' ' ')
expect "the archive's paths, all in one drawer" "$names" \
  "Tolvane/Classes/DataTypes/Tolvane.datatype Tolvane/Devs/DataTypes/PSD Tolvane/Install-Tolvane Tolvane/Tolvane.readme "
lhasa t "$archive" >"$tmp/test.log" 2>&1
expect "every member's CRC" "$?" "0"

mkdir "$tmp/unpacked"
(cd "$tmp/unpacked" && lhasa xq "$archive")
expect "unpacked, one drawer" "$(ls -A "$tmp/unpacked")" "Tolvane"
unpacked=$tmp/unpacked/Tolvane
same() { cmp -s "$1" "$2" && echo same || echo different; }
expect "the class is the built object" \
  "$(same "$unpacked/Classes/DataTypes/Tolvane.datatype" "$built/Tolvane.datatype")" same
expect "the descriptor is the built one" \
  "$(same "$unpacked/Devs/DataTypes/PSD" "$built/Devs/DataTypes/PSD")" same
expect "the Installer script is the tree's" \
  "$(same "$unpacked/Install-Tolvane" "$top/descriptor/Install-Tolvane")" same
expect "the readme is the built one" "$(same "$unpacked/Tolvane.readme" "$built/Tolvane.readme")" same
expect "the readme is beside the archive too" "$(same "$tmp/Tolvane.readme" "$built/Tolvane.readme")" same

# The readme's head: the platform's fields in their order, up to the first
# empty line.
readme=$unpacked/Tolvane.readme
head_fields=$(awk '/^$/ { exit } { sub(/:.*/, ""); print }' "$readme" | grep -xE 'Short|Author|Type|Version|Architecture|Requires|Distribution' | tr '\n' ' ')
expect "readme fields" "$head_fields" "Short Author Type Version Architecture Requires Distribution "
field() { awk -v f="$1" '/^$/ { exit } index($0, f ":") == 1 { sub(/^[^:]*: */, ""); print; exit }' "$readme"; }
expect "Type" "$(field Type)" "util/dtype"
expect "Architecture" "$(field Architecture)" "ppc-morphos"
short=$(field Short)
expect "Short has at most 40 characters" "$([ -n "$short" ] && [ ${#short} -le 40 ] && echo yes || echo "no: ${#short}")" yes
requires=$(field Requires)
expect "Requires names the superclass, shortly" \
  "$(grep -c 'picture.datatype' <<<"$requires") $([ ${#requires} -le 40 ] && echo short)" "1 short"
# The archive's form: a value here, the terms in a paragraph of their own.
expect "Distribution is a value" "$(field Distribution | grep -cxE '[A-Za-z-]+')" 1
expect "no line over 78 characters" "$(awk 'length > 78 { print FNR }' "$readme" | tr '\n' ' ')" ""
# The archive's only copy of the licence is the readme's, so it must be whole.
expect "the readme carries the licence" "$(grep -cFf <(sed '/^$/d' "$top/LICENSE") "$readme")" \
  "$(sed '/^$/d' "$top/LICENSE" | wc -l)"

# The resident tag: rt_Version at offset 11, and the version.revision of the
# id string "Tolvane V.R (date)". The tag is found by its name in the debug
# file, whose sections are the shipped file's.
object=$built/Tolvane.datatype.debug
read -r rt_index rt_value <<<"$("$readelf" -sW "$object" | awk '$8 == "ResidentTag" { print $7, $2; exit }')"
"$objcopy" -O binary --only-section="$("$readelf" -SW "$object" |
  sed -n "s/^ *\[ *$rt_index\] \([^ ]*\).*/\1/p")" "$object" "$tmp/rt_section"
rt_version=$(od -An -tu1 -j $((16#$rt_value + 11)) -N 1 "$tmp/rt_section" | tr -d ' ')
id_version=$(grep -aoE 'Tolvane [0-9]+\.[0-9]+ \(' "$object" | head -1 | sed 's/^Tolvane //; s/ ($//')
version=$(field Version)
expect "readme Version is the id string's" "$version" "$id_version"
expect "readme Version's major is rt_Version" "${version%%.*}" "$rt_version"

# An object that the platform could no longer load is refused, saying what
# it lost; one that keeps its marks and relocations is packed.
mkdir -p "$tmp/changed/Devs/DataTypes"
cp "$built/Tolvane.readme" "$tmp/changed/"
cp "$built/Devs/DataTypes/PSD" "$tmp/changed/Devs/DataTypes/"
in=$built/Tolvane.datatype out=$tmp/changed/Tolvane.datatype
while IFS='|' read -r how command lost; do
  echo "an object after $how"
  rm -f "$out" "$tmp/changed.lha"
  eval "$command" || { echo "FAIL $command"; exit 1; }
  said=$("$top/scripts/package.sh" --built "$tmp/changed" "$tmp/changed.lha" 2>&1)
  status=$?
  if [ -z "$lost" ]; then
    expect "$how: packed" "$status $([ -s "$tmp/changed.lha" ] && echo archive)" "0 archive"
  else
    expect "$how: refused" "$status $([ -e "$tmp/changed.lha" ] && echo archive)" "1 "
    expect "$how: what it lost" "$(sed -n 's/^  //p' <<<"$said" | tr '\n' ',')" "$lost"
  fi
done <<'EOF'
a plain strip|"$strip" -o "$out" "$in"|the native mark __abox__,the native mark __amigappc__,the relocations of its code,
strip --strip-unneeded|"$strip" --strip-unneeded -o "$out" "$in"|
one mark removed|"$objcopy" --strip-symbol=__amigappc__ "$in" "$out"|the native mark __amigappc__,
the code's relocations removed|"$objcopy" --remove-section=.rela.text "$in" "$out"|the relocations of its code,
EOF

finish
