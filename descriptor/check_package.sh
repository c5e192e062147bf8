#!/usr/bin/env bash
# Checks the package as a user unpacks it, with lhasa (a reader apart from
# the jlha that packs it): the paths, the class and the descriptor byte for
# byte the built ones, and the readme's head and version against the
# resident tag of the object.
# usage: check_package.sh TOP BUILD_DIR READELF OBJCOPY
set -u
top=$1 built=$2 readelf=$3 objcopy=$4
source "$(dirname "$0")/../cmake/expect.sh"

archive=$tmp/Tolvane.lha
"$top/scripts/package.sh" --built "$built" "$archive" >"$tmp/package.log" 2>&1 ||
  { cat "$tmp/package.log"; echo "FAIL package.sh"; exit 1; }

# The listing: the names between lhasa's two rules.
lhasa l "$archive" >"$tmp/listing" 2>&1
cat "$tmp/listing"
names=$(awk '/^-----/ { rule++; next } rule == 1 { print $NF }' "$tmp/listing" | sort | tr '\n' ' ')
expect "the archive's paths" "$names" \
  "Classes/DataTypes/Tolvane.datatype Devs/DataTypes/PSD Install-Tolvane Tolvane.readme "
lhasa t "$archive" >"$tmp/test.log" 2>&1
expect "every member's CRC" "$?" "0"

mkdir "$tmp/unpacked"
(cd "$tmp/unpacked" && lhasa xq "$archive")
same() { cmp -s "$1" "$2" && echo same || echo different; }
expect "the class is the built object" \
  "$(same "$tmp/unpacked/Classes/DataTypes/Tolvane.datatype" "$built/Tolvane.datatype")" same
expect "the descriptor is the built one" \
  "$(same "$tmp/unpacked/Devs/DataTypes/PSD" "$built/Devs/DataTypes/PSD")" same
expect "the Installer script is the tree's" \
  "$(same "$tmp/unpacked/Install-Tolvane" "$top/descriptor/Install-Tolvane")" same
expect "the readme is the built one" "$(same "$tmp/unpacked/Tolvane.readme" "$built/Tolvane.readme")" same
expect "the readme is beside the archive too" "$(same "$tmp/Tolvane.readme" "$built/Tolvane.readme")" same

# The readme's head: the platform's fields in their order, up to the first
# empty line.
readme=$tmp/unpacked/Tolvane.readme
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

finish
