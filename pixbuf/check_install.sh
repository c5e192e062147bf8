#!/usr/bin/env bash
# Installs the build into an empty prefix and checks the gdk-pixbuf module as
# a user would meet it there: in gdk-pixbuf's module folder under the prefix,
# with the thumbnailer entry, the install's words on the loaders cache, and
# a PSD thumbnailed through a cache of the installed module, which reads the
# descriptor installed beside the command.
# usage: check_install.sh BUILD MODULE_DIR QUERY_LOADERS THUMBNAILER SAMPLE.psd
set -u
build=$1 moduledir=$2 query=$3 thumbnailer=$4 sample=$5
source "$(dirname "$0")/../cmake/expect.sh"
prefix=$tmp/prefix

cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1
expect "cmake --install succeeds" "$?" 0
module=$prefix/$moduledir/libpixbufloader-tolvane.so
expect "the module in gdk-pixbuf's module folder" "$([ -f "$module" ] && echo yes)" yes
expect "the thumbnailer entry" "$(grep -c '^MimeType=image/vnd.adobe.photoshop;' \
  "$prefix/share/thumbnailers/tolvane-psd.thumbnailer" 2>/dev/null)" 1
expect "the install says how to refresh the cache" "$(grep -c -- '--update-cache' "$tmp/install.log")" 1

GDK_PIXBUF_MODULEDIR=$prefix/$moduledir "$query" >"$tmp/loaders.cache" 2>"$tmp/query.err"
expect "gdk-pixbuf-query-loaders lists the installed module" \
  "$(grep -c "^\"$module\"" "$tmp/loaders.cache"):$(grep -c '^"psd" [0-9]' "$tmp/loaders.cache")" "1:1"

GDK_PIXBUF_MODULE_FILE=$tmp/loaders.cache "$thumbnailer" -s 64 "$sample" "$tmp/thumbnail.png" 2>"$tmp/thumb.err"
expect "the installed module thumbnails the sample" "$?:$(cat "$tmp/thumb.err")" "0:"
expect "into a PNG" "$(head -c 4 "$tmp/thumbnail.png" 2>/dev/null | tail -c 3)" PNG
# Without the installed descriptor it no longer knows the file: it read that one.
rm "$prefix/share/tolvane/Devs/DataTypes/PSD"
GDK_PIXBUF_MODULE_FILE=$tmp/loaders.cache "$thumbnailer" -s 64 "$sample" "$tmp/again.png" >/dev/null 2>&1
expect "the installed descriptor is the one it reads" "$?" 1
finish
