#!/usr/bin/env bash
# Checks the built library object for what the platform's loader relies on:
# a 32-bit big-endian PowerPC relocatable object that needs no outside symbol,
# exports only the native marks __abox__ and __amigappc__, starts its code
# with LibStart and carries the resident tag with its tables. The shipped
# file is the debug file with no symbols but those: the same sections and
# relocations, no names; the layout is checked by name on the debug file.
# usage: check_object.sh SHIPPED DEBUG NM OBJDUMP READELF OBJCOPY VERSION.REVISION DATE
set -u
shipped=$1 debug=$2 nm=$3 objdump=$4 readelf=$5 objcopy=$6 version=$7 date=$8
source "$(dirname "$0")/../expect.sh"

for file in "$shipped" "$debug"; do
  [ -f "$file" ] || { echo "FAIL no object $file"; exit 1; }
done

# The tables of one file, which the helpers below read: "use FILE".
use() {
  obj=$1
  t=$tmp/$(basename "$obj")
  mkdir -p "$t"
  # Sections: "index name flags"
  "$readelf" -SW "$obj" | sed -n 's/^ *\[ *\([0-9]*\)\] \([^ ]*\) *\(.*\)$/\1 \2 \3/p' |
    awk '{ n = NF - 2; flags = (n == 9) ? $(NF - 3) : "-"; print $1, ($2 == "" ? "-" : $2), flags }' \
    >"$t/sections"
  # Symbols: "name section offset size type bind"
  "$readelf" -sW "$obj" | awk '$1 ~ /^[0-9]+:$/ && NF >= 8 { print $8, $7, $2, $3, $4, $5 }' >"$t/symbols.raw"
  awk 'NR == FNR { name[$1] = $2; next } { $2 = ($2 in name) ? name[$2] : $2; print }' \
    "$t/sections" "$t/symbols.raw" >"$t/symbols"
  # Relocations, resolved: "section offset type target-section target-offset"
  "$readelf" -rW "$obj" | awk '
    /^Relocation section/ { sec = $3; gsub(/\047/, "", sec); sub(/^\.rela/, "", sec); next }
    $1 ~ /^[0-9a-f]+$/ && NF >= 7 && $6 == "+" { print sec, $1, $3, $5, $4, $7 }' >"$t/relocs.raw"
  awk 'NR == FNR { symsec[$1] = $2; symoff[$1] = $3; next }
    function hex(s,  i, c, v) { v = 0; s = tolower(s)
      for (i = 1; i <= length(s); i++) { c = index("0123456789abcdef", substr(s, i, 1)) - 1; v = v * 16 + c }
      return v }
    { tsec = $4; off = hex($6)
      if (substr($4, 1, 1) != ".") { tsec = symsec[$4]; off += hex(symoff[$4]) }
      printf "%s %d %s %s %d\n", $1, hex($2), $3, tsec, off }' \
    "$t/symbols" "$t/relocs.raw" >"$t/relocs"
}

field() { awk -v n="$1" -v f="$2" '$1 == n { print $f; exit }' "$t/symbols"; }
symsec() { field "$1" 2; }
symoff() { local v; v=$(field "$1" 3); [ -n "$v" ] && echo $((16#$v)); }
symsize() { field "$1" 4; }
secflags() { awk -v s="$1" '$2 == s { print $3; exit }' "$t/sections"; }
secdump() {  # section -> file with its bytes
  local out="$t/sec$1"
  [ -f "$out" ] || "$objcopy" -O binary --only-section="$1" "$obj" "$out"
  echo "$out"
}
bytes() {  # section offset count -> hex
  od -An -tx1 -v -j "$2" -N "$3" "$(secdump "$1")" | tr -d ' \n'
}
cstring() {  # section offset -> the text up to its terminating zero, escaped
  tail -c +$(($2 + 1)) "$(secdump "$1")" | awk 'BEGIN { RS = "\0" } { printf "%s", $0; exit }' | od -An -c | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'
}
reloc_target() {  # section offset -> "section offset" that the word there points at
  awk -v s="$1" -v o="$2" '$1 == s && $2 == o && ($3 == "R_PPC_ADDR32" || $3 == "R_PPC_UADDR32") { print $4, $5; exit }' "$t/relocs"
}
points_at() {  # description, section, offset, symbol[, addend]
  local want
  want="$(symsec "$4") $(($(symoff "$4") + ${5:-0}))"
  expect "$1" "$(reloc_target "$2" "$3")" "$want"
}

# The shipped file
use "$shipped"
header=$("$readelf" -hW "$obj")
expect "ELF class" "$(awk -F: '/Class:/ { gsub(/ /, "", $2); print $2 }' <<<"$header")" "ELF32"
expect "byte order" "$(grep -c 'big endian' <<<"$header")" "1"
expect "relocatable" "$(awk -F: '/Type:/ { print $2 }' <<<"$header" | awk '{ print $1 }')" "REL"
expect "machine" "$(awk -F: '/Machine:/ { gsub(/^ +/, "", $2); print $2 }' <<<"$header")" "PowerPC"
# A loader may allocate each section and take 0 bytes for a failure.
expect "no empty allocated section" \
  "$("$readelf" -SW "$obj" | sed -n 's/^ *\[ *[0-9]*\] *//p' | awk 'NF == 10 && $7 ~ /A/ && $5 ~ /^0+$/ { print $1 }' | tr '\n' ' ')" ""

# Symbols: nothing needed from outside, the two marks exported, nothing else
# but the section symbols that relocations refer to
expect "no outside symbol (nm -u)" "$("$nm" -u "$obj" | tr '\n' ' ')" ""
expect "the only global symbols" "$("$nm" -g --defined-only "$obj" | awk '{ print $3 }' | sort | tr '\n' ' ')" \
  "__abox__ __amigappc__ "
for mark in __abox__ __amigappc__; do
  expect "$mark is a 4-byte global object" "$(awk -v m=$mark '$1 == m { print $4, $5, $6 }' "$t/symbols")" \
    "4 OBJECT GLOBAL"
  mark_sec=$(symsec $mark)
  expect "$mark is read-only data" "$(secflags "$mark_sec" | tr -d 'WX')" "$(secflags "$mark_sec")"
  expect "$mark value" "$(bytes "$mark_sec" "$(symoff $mark)" 4)" "00000001"
done
expect "no other symbols" \
  "$(awk '$5 != "SECTION" && $1 != "__abox__" && $1 != "__amigappc__" { print $1, $5 }' "$t/symbols" | tr '\n' ' ')" ""
expect "relocations only against section symbols" \
  "$(awk '$4 !~ /^\./ { print $4 }' "$t/relocs.raw" | sort -u | tr '\n' ' ')" ""
shipped_tables=$t

use "$debug"
expect "the debug file names its functions and sources" "$(field _Z8LibStartv 5) $(field library.cpp 5)" "FUNC FILE"
expect "no name of the debug file's symbols in the shipped one" \
  "$(awk '($5 == "FUNC" || $5 == "OBJECT" || $5 == "FILE") && $1 !~ /^__a/ { print $1 }' "$t/symbols" |
     while read -r name; do LC_ALL=C grep -qaF -- "$name" "$shipped" && echo "$name"; done | head -5 | tr '\n' ' ')" ""
for section in $(awk '$3 ~ /A/ { print $2 }' "$t/sections"); do
  expect "section $section as in the debug file" \
    "$(cmp -s "$(secdump "$section")" "$(t=$shipped_tables obj=$shipped secdump "$section")" && echo same)" same
done
expect "relocations as in the debug file" "$(cmp -s "$t/relocs" "$shipped_tables/relocs" && echo same)" same
expect "the debug file's only global symbols" \
  "$("$nm" -g --defined-only "$obj" | awk '{ print $3 }' | sort | tr '\n' ' ')" "__abox__ __amigappc__ "

# Code: one executable section, LibStart at its start
code_sections=$(awk '$3 ~ /X/ { print $2 }' "$t/sections" | tr '\n' ' ')
expect "one code section" "$code_sections" ".text "
expect "LibStart is the first code" "$(symsec _Z8LibStartv) $(symoff _Z8LibStartv)" ".text 0"
expect "first instructions are li r3,-1; blr" "$(bytes .text 0 8)" "3860ffff4e800020"
expect "disassembly of the entry" \
  "$("$objdump" -d -j .text --start-address=0 --stop-address=8 "$obj" | awk -F'\t' 'NF >= 3 { gsub(/ +/, "", $3); print $3 $4 }' | tr '\n' ' ')" \
  "lir3,-1 blr "
expect "no constructors, small data or linkage tables" \
  "$(awk '$2 ~ /^\.(init|fini|ctors|dtors|init_array|fini_array|preinit_array|sdata|sdata2|sbss|sbss2|got|got2|plt|eh_frame)$/ { print $2 }' "$t/sections" | tr '\n' ' ')" ""

# The resident tag
rt_sec=$(symsec ResidentTag)
rt=$(symoff ResidentTag)
expect "ResidentTag is 26 bytes" "$(symsize ResidentTag)" "26"
expect "ResidentTag is read-only data" "$(secflags "$rt_sec" | tr -d 'WX')" "$(secflags "$rt_sec")"
expect "rt_MatchWord" "$(bytes "$rt_sec" "$rt" 2)" "4afc"
points_at "rt_MatchTag is the tag" "$rt_sec" $((rt + 2)) ResidentTag
points_at "rt_EndSkip is past the tag" "$rt_sec" $((rt + 6)) ResidentTag 26
expect "rt_Flags, rt_Version, rt_Type, rt_Pri" "$(bytes "$rt_sec" $((rt + 10)) 4)" "88$(printf %02x "${version%%.*}")0900"
read -r name_sec name_off <<<"$(reloc_target "$rt_sec" $((rt + 14)))"
expect "rt_Name" "$(cstring "$name_sec" "${name_off:-0}")" "T o l v a n e . d a t a t y p e"
read -r id_sec id_off <<<"$(reloc_target "$rt_sec" $((rt + 18)))"
expect "rt_IdString" "$(cstring "$id_sec" "${id_off:-0}")" \
  "$(printf 'Tolvane %s (%s)\r\n' "$version" "$date" | od -An -c | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')"
points_at "rt_Init is AutoInitTable" "$rt_sec" $((rt + 22)) AutoInitTable

# The auto-initialisation table
ai_sec=$(symsec AutoInitTable)
ai=$(symoff AutoInitTable)
expect "AutoInitTable is four words" "$(symsize AutoInitTable)" "16"
expect "base size" "$(bytes "$ai_sec" "$ai" 4)" "00000078"
points_at "vectors" "$ai_sec" $((ai + 4)) VectorTable
expect "no data table" "$(bytes "$ai_sec" $((ai + 8)) 4) $(reloc_target "$ai_sec" $((ai + 8)))" "00000000 "
points_at "init routine is LibInit" "$ai_sec" $((ai + 12)) _Z7LibInitP7LibraryjP8ExecBase

# The vectors
vt_sec=$(symsec VectorTable)
vt=$(symoff VectorTable)
expect "VectorTable is seven words" "$(symsize VectorTable)" "28"
expect "native function array" "$(bytes "$vt_sec" "$vt" 4)" "fffefffe"
slot=1
# Each vector is the entry that reads its base from A6, not the C function.
for fn in _ZL13LibOpen_Entryv _ZL14LibClose_Entryv _ZL16LibExpunge_Entryv _ZL17LibReserved_Entryv \
          _ZL18ObtainEngine_Entryv; do
  points_at "vector $slot is $fn" "$vt_sec" $((vt + 4 * slot)) "$fn"
  slot=$((slot + 1))
done
expect "end of the vectors" "$(bytes "$vt_sec" $((vt + 24)) 4)" "ffffffff"

# The dispatcher's gate
gate_sec=$(symsec DispatcherGate)
gate=$(symoff DispatcherGate)
expect "gate trap and extension" "$(bytes "$gate_sec" "$gate" 4)" "ff000000"
points_at "gate leads to the dispatcher's register entry" "$gate_sec" $((gate + 4)) _ZL20ClassDispatcher_Gatev

# The calling convention: every call out goes through EmulCallDirectOS at
# 100(r2), with the base stored into A6 (56(r2)) and the offset in r3; the
# code never changes r2, the running task's emulation handle.
"$objdump" -d -j .text "$obj" | awk -F'\t' 'NF >= 3 { split($3, w, / +/); print w[1] "\t" w[2] }' >"$tmp/code"
expect "system calls load EmulCallDirectOS from 100(r2)" \
  "$(awk -F'\t' '$1 == "lwz" && $2 ~ /,100\(r2\)$/ { n++ } END { print (n > 50) ? "many" : n + 0 }' "$tmp/code")" "many"
# From the load to the call (bctrl, or bctr for a tail call): the function
# moves to ctr and r3 gets a negative offset; no other indirect call exists
# (a bctr with no load before it is a switch's jump table).
expect "every indirect call is EmulCallDirectOS with r3 the offset" \
  "$(awk -F'\t' '$1 == "lwz" && $2 ~ /,100\(r2\)$/ { split($2, a, ","); fn = a[1]; off = 0; ctr = 0; open = 1; next }
      open && $1 == "li" && $2 ~ /^r3,-[0-9]+$/ { off = 1; next }
      open && $1 == "mtctr" { ctr = ($2 == fn); next }
      ($1 == "bctrl" || ($1 == "bctr" && open)) { if (!open || !off || !ctr) bad++; open = 0; calls++ }
      END { print (calls > 50 ? "many" : calls + 0), bad + 0 }' "$tmp/code")" "many 0"
expect "bases go into A6" "$(awk -F'\t' '$1 == "stw" && $2 ~ /,56\(r2\)$/ { n++ } END { print (n > 50) ? "many" : n + 0 }' "$tmp/code")" "many"
expect "no instruction writes r2" \
  "$(awk -F'\t' '$2 ~ /^r2,/ && $1 !~ /^(stw|stb|sth|cmpw|cmplw|cmpwi|cmplwi)$/ { print $1, $2 }' "$tmp/code" | head -3 | tr '\n' ' ')" ""
finish
