#!/usr/bin/env bash
# Writes the manual page tolvane(1) from the built command's own help, so that
# the two cannot differ: man_page.sh TOLVANE OUTPUT
# Each help text becomes a section: its usage lines the synopsis, its
# paragraph the description, each option (a line indented by two, its
# explanation below it indented further) a tagged paragraph.
set -euo pipefail
tolvane=$1
output=$2
version=$("$tolvane" --version)
date=$(date -u -d "@${SOURCE_DATE_EPOCH:-$(stat -c %Y "$tolvane")}" +%Y-%m-%d)

# Help text to roff: backslashes and leading dots or quotes escaped, option
# dashes made real minus signs.
to_roff() {
  awk '
    function esc(s) {
      gsub(/\\/, "\\e", s)
      if (s ~ /^[.\x27]/) s = "\\&" s
      return s
    }
    function opt(s) { s = esc(s); gsub(/-/, "\\-", s); return s }
    /^usage: / { sub(/^usage: /, ""); print ".PP"; print ".B " opt($0); next }
    /^       [a-z]/ { sub(/^ +/, ""); print ".br"; print ".B " opt($0); next }
    /^[a-z]+:$/ { print ".SS " toupper(substr($0, 1, 1)) substr($0, 2, length($0) - 2); next }
    /^  [^ ]/ { sub(/^ +/, ""); print ".TP"; print ".B " opt($0); next }
    /^   +[^ ]/ { sub(/^ +/, ""); print esc($0); next }
    /^$/ { print ".PP"; next }
    { if (!described) { print ".PP"; described = 1 } print esc($0) }
  '
}

{
  echo ".TH TOLVANE 1 \"$date\" \"$version\" \"User Commands\""
  echo ".SH NAME"
  echo "tolvane \\- convert and inspect Photoshop (PSD) files through Tolvane.datatype"
  echo ".SH SYNOPSIS"
  for command in convert info; do
    "$tolvane" help "$command" | sed -n 's/^usage: //p; s/^       \(tolvane .*\)/\1/p' |
      while IFS= read -r line; do echo ".B $(sed 's/\\/\\e/g; s/-/\\-/g' <<<"$line")"; echo ".br"; done
  done
  echo ".B tolvane help convert\\fR|\\fBinfo"
  echo ".br"
  echo ".B tolvane \\-\\-version"
  echo ".SH DESCRIPTION"
  echo "The command loads PSD files through the class library Tolvane.datatype on its"
  echo "stand-in of the platform, as an application on the platform would, and writes what"
  echo "the class delivers as PNG, PPM, PGM or PAM, or shows what it delivers and what the file holds."
  for command in convert info; do
    echo ".SH $(tr a-z A-Z <<<"$command")"
    "$tolvane" help "$command" | to_roff
  done
  echo ".SH VERSION"
  echo "$version" | to_roff
} >"$output.tmp"
mv "$output.tmp" "$output"
