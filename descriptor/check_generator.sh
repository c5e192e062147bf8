#!/usr/bin/env bash
# The descriptor generator on descriptions of its own: the values it writes
# for each setting, and the descriptions it refuses, leaving no file behind.
# usage: check_generator.sh GENERATOR [EMULATOR...]
set -u
generator=$1
shift
run=("$@" "$generator")
source "$(dirname "$0")/../cmake/expect.sh"

# A description with one setting replaced (or, with an empty value, left out).
describe() {  # key, line
  local key=$1 line=$2
  {
    for setting in 'name X' 'version $VER: X 1.0' 'basename Y' 'pattern #?' "mask '8' 'B' any 0x01" \
                   'group pict' 'id psd' 'flags binary case' 'priority 0'; do
      if [ "${setting%% *}" == "$key" ]; then
        [ -n "$line" ] && echo "$line"
      else
        echo "$setting"
      fi
    done
  } >"$tmp/description"
}

hex() {  # offset, count
  od -An -tx1 -v -j "$1" -N "$2" "$tmp/out" | tr -d ' \n'
}

# NAME "X" and FVER "$VER: X 1.0" put DTHD's data at 50.
dthd=50
values=(
  # key       line                          offset         count  bytes
  "id|id ab|$((dthd + 20))|4|61622020"
  "id|id abcd|$((dthd + 20))|4|61626364"
  "group|group ilbm|$((dthd + 16))|4|696c626d"
  "flags|flags iff case|$((dthd + 28))|2|0012"
  "flags|flags ascii|$((dthd + 28))|2|0001"
  "flags|flags misc|$((dthd + 28))|2|0003"
  "priority|priority -2|$((dthd + 30))|2|fffe"
  "priority|priority 32767|$((dthd + 30))|2|7fff"
  "mask|mask 0x00 any 'z' 0xff|$((dthd + 24))|2|0004"
  "mask|mask 0x00 any 'z' 0xff|$((dthd + 32))|8|0000ffff007a00ff"
)
for case in "${values[@]}"; do
  IFS='|' read -r key line offset count bytes <<<"$case"
  describe "$key" "$line"
  rm -f "$tmp/out"
  "${run[@]}" "$tmp/description" "$tmp/out" >"$tmp/log" 2>&1
  expect "$line: written" "$?" 0
  expect "$line: bytes" "$(hex "$offset" "$count")" "$bytes"
done

refusals=(
  # key       line                    part of the message
  "basename||no basename"
  "mask||no mask"
  "name|name|name has no value"
  "group|group pictures|group: four characters"
  "id|id photo|id: four characters at most"
  "mask|mask 8 B|neither 'c', 0xNN nor any"
  "mask|mask 0x100|is not a byte"
  "flags|flags binary ascii|is not binary, ascii, iff, misc or case"
  "flags|flags fast|is not binary, ascii, iff, misc or case"
  "priority|priority 32768|priority: a number from -32768 to 32767"
  "priority|priority high|priority: a number from -32768 to 32767"
  "pattern|colour red|unknown setting"
)
for case in "${refusals[@]}"; do
  IFS='|' read -r key line message <<<"$case"
  describe "$key" "$line"
  rm -f "$tmp/out"
  "${run[@]}" "$tmp/description" "$tmp/out" >"$tmp/log" 2>&1
  status=$?
  expect "${line:-no $key}: refused" "$([ $status -ne 0 ] && echo refused || echo written)" refused
  expect "${line:-no $key}: says why" "$(grep -cF -- "$message" "$tmp/log")" 1
  expect "${line:-no $key}: no file" "$([ -e "$tmp/out" ] || [ -e "$tmp/out.new" ] && echo left || echo none)" none
done

# A setting given twice.
describe name 'name X'
echo 'name Z' >>"$tmp/description"
"${run[@]}" "$tmp/description" "$tmp/out" >"$tmp/log" 2>&1
expect "name twice: refused" "$? $(grep -c 'name is given twice' "$tmp/log")" "1 1"

finish
