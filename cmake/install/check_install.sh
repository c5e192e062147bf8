#!/usr/bin/env bash
# Installs the build into an empty prefix, as a user would, and checks what
# arrives: the command runs from there and reads files through the descriptor
# installed beside it, and the manual page renders and explains every option
# of the command's help.
# usage: check_install.sh BUILD SAMPLE.psd
set -u
build=$1 sample=$2
source "$(dirname "$0")/../expect.sh"
prefix=$tmp/prefix

cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1
expect "cmake --install succeeds" "$?" 0
for file in bin/tolvane share/man/man1/tolvane.1 share/tolvane/Devs/DataTypes/PSD; do
  expect "$file installed" "$([ -f "$prefix/$file" ] && echo yes)" yes
done
tolvane=$prefix/bin/tolvane
expect "the installed command's --version" "$("$tolvane" --version 2>&1)" "$("$build/tools/tolvane" --version)"

"$tolvane" convert -q "$sample" "$tmp/sample.png" 2>"$tmp/convert.err"
expect "the installed command converts the sample" "$?:$(cat "$tmp/convert.err")" "0:"
expect "into a PNG" "$(head -c 4 "$tmp/sample.png" | tail -c 3)" PNG
# Without its descriptor it no longer knows the file: it read the installed one.
rm "$prefix/share/tolvane/Devs/DataTypes/PSD"
"$tolvane" convert -q "$sample" "$tmp/again.png" >/dev/null 2>&1
expect "the installed descriptor is the one it reads" "$?" 1

page=$prefix/share/man/man1/tolvane.1
MANWIDTH=200 MANPAGER=cat man -l "$page" >"$tmp/page.txt" 2>"$tmp/man.err"
expect "man -l renders the page" "$?:$(cat "$tmp/man.err")" "0:"
expect "the page's title" "$(head -1 "$tmp/page.txt" | tr -s ' ')" "TOLVANE(1) User Commands TOLVANE(1)"
groff -man -ww -z "$page" 2>"$tmp/groff.err"
expect "groff has no warning" "$(cat "$tmp/groff.err")" ""
for command in convert info; do
  missing=$("$tolvane" help "$command" | grep -oE '(^|[ ,])--?[a-z][a-z-]*' | sed 's/^[ ,]*//' | sort -u |
    while read -r option; do grep -qF -- "$option" "$tmp/page.txt" || echo "$option"; done)
  expect "the page explains every option of help $command" "$missing" ""
done
finish
