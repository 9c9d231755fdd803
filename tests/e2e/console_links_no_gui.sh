#!/bin/sh
# kestrin-console must not load any FLTK or X11 library.
# usage: console_links_no_gui.sh KESTRIN_CONSOLE
set -eu
needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || { echo "FAIL: no dynamic dependencies read from $1" >&2; exit 1; }
loaded=$(ldd "$1")
if printf '%s\n%s\n' "$needed" "$loaded" | grep -Ei 'fltk|libX|xcb|Xpm'; then
    echo "FAIL: $1 links GUI libraries" >&2
    exit 1
fi
echo "PASS: no FLTK or X11 library in $1"
