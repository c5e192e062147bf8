#!/usr/bin/env bash
# Removes every allocated section of size 0 from a relocatable object, in
# place: ld -r keeps the empty .data of its inputs, and a loader that
# allocates each section may take a failed allocation of 0 bytes for an
# error and refuse the file.
# usage: drop_empty_sections.sh READELF OBJCOPY FILE
set -euo pipefail
readelf=$1 objcopy=$2 file=$3
# Each section as "name type address offset size entsize [flags] link info align".
empty=$("$readelf" -SW "$file" | sed -n 's/^ *\[ *[0-9]*\] *//p' |
  awk 'NF == 10 && $7 ~ /A/ && $5 ~ /^0+$/ { print $1 }')
for section in $empty; do
  "$objcopy" --remove-section="$section" "$file"
done
