#!/usr/bin/env bash
# Installs the build into an empty prefix, as a user would, moves the
# installed tree elsewhere, as a package does, and checks what arrives: the
# command runs from there, from any folder, and reads files through the
# descriptor installed with it and through no other; it is stripped; the
# manual page renders clean at 80 columns with the release date and explains
# every option of the help; bash completes its commands and options.
# usage: check_install.sh BUILD SAMPLE.psd VERSION D.M.YYYY [SANITIZERS]
set -u
build=$1 sample=$2 version=$3 release=$4 sanitizers=${5:-}
source "$(dirname "$0")/../expect.sh"
prefix=$tmp/prefix

cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1
expect "cmake --install succeeds" "$?:$(grep -i -m1 error "$tmp/install.log")" "0:"
installed=(bin/tolvane share/man/man1/tolvane.1 share/tolvane/Devs/DataTypes/PSD
  share/bash-completion/completions/tolvane)
# What other parts of the build install, each checked by its own test.
read -ra also <<<"${TOLVANE_ALSO_INSTALLED:-}"
installed+=("${also[@]}")
for file in "${installed[@]}"; do
  expect "$file installed" "$([ -f "$prefix/$file" ] && echo yes)" yes
done
expect "nothing else installed" "$(cd "$prefix" && find . -type f | sort | sed 's|^\./||' | tr '\n' ' ')" \
  "$(printf '%s\n' "${installed[@]}" | sort | tr '\n' ' ')"
moved=$tmp/elsewhere/usr
mkdir -p "$tmp/elsewhere" && mv "$prefix" "$moved"
tolvane=$moved/bin/tolvane
cp "$sample" "$tmp/sample.psd"

# From the root folder with an empty environment: nothing of the build's.
run() { (cd / && env -i PATH=/usr/bin:/bin "$tolvane" "$@"); }
expect "--version" "$(run --version 2>&1)" "tolvane, the command of Tolvane $version ($release)"
run convert -q "$tmp/sample.psd" "$tmp/sample.png" 2>"$tmp/convert.err"
expect "a conversion" "$?:$(cat "$tmp/convert.err"):$(head -c 4 "$tmp/sample.png" | tail -c 3)" "0::PNG"

size=$(stat -c %s "$tolvane")
echo "the installed command: $size bytes"
expect "no debugging information or symbol table" "$(readelf -S "$tolvane" | grep -cE '\.debug_|\.symtab')" 0
# A sanitizer names the sources of what it watches; such a build is for
# testing, never for installing.
if [ -z "$sanitizers" ]; then
  source_dir=$(cd "$(dirname "$sample")/.." && pwd)
  for tree in "$source_dir" "$(cd "$build" && pwd)"; do
    expect "no path of $tree in the command" "$(grep -caF "$tree" "$tolvane")" 0
  done
else
  echo "skip no path of the trees in a command built with $sanitizers"
fi

page=$moved/share/man/man1/tolvane.1
MANWIDTH=80 MANPAGER=cat man -l "$page" >"$tmp/page.txt" 2>"$tmp/man.err"
expect "man -l renders the page" "$?:$(cat "$tmp/man.err")" "0:"
expect "no line wider than 80 columns" "$(awk 'length > 80' "$tmp/page.txt")" ""
IFS=. read -r day month year <<<"$release"
iso=$(printf '%04d-%02d-%02d' "$year" "$month" "$day")
expect "the page's title" "$(head -1 "$tmp/page.txt" | tr -s ' ')" "TOLVANE(1) User Commands TOLVANE(1)"
expect "the page's footer: version, release date" "$(tail -1 "$tmp/page.txt" | tr -s ' ')" \
  "Tolvane $version $iso TOLVANE(1)"
expect "the page's sections" "$(grep -E '^[A-Z][A-Z ]+$' "$tmp/page.txt" | tr '\n' ',')" \
  "NAME,SYNOPSIS,DESCRIPTION,OPTIONS,EXIT STATUS,ENVIRONMENT,FILES,EXAMPLES,VERSION,"
groff -man -ww -z "$page" 2>"$tmp/groff.err"
expect "groff has no warning" "$(cat "$tmp/groff.err")" ""
for command in convert info; do
  missing=$(run help "$command" | grep -oE '(^|[ ,])--?[a-z][a-z-]*' | sed 's/^[ ,]*//' | sort -u |
    while read -r option; do grep -qF -- "$option" "$tmp/page.txt" || echo "$option"; done)
  expect "the page explains every option of help $command" "$missing" ""
done

# words..., the word completed last: what bash offers.
complete_line() {
  env -i PATH=/usr/bin:/bin bash --norc -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _tolvane; echo "${COMPREPLY[*]}"' _ "$moved/share/bash-completion/completions/tolvane" "$@"
}
expect "completion of a command" "$(complete_line tolvane con)" "convert"
expect "completion of an option of info" "$(complete_line tolvane info --j)" "--json --jobs"
expect "completion of a value" "$(complete_line tolvane convert --format p)" "png ppm pgm pam"

# Without its descriptor it says where it looked, though the build's is there.
rm "$moved/share/tolvane/Devs/DataTypes/PSD"
message=$(run info "$tmp/sample.psd" 2>&1)
expect "a missing descriptor: exit 1" "$?" 1
expect "a missing descriptor named" "$(head -1 <<<"$message" | cut -d: -f1-2)" \
  "tolvane: no datatypes descriptor at $moved/share/tolvane/Devs/DataTypes/PSD"
finish
