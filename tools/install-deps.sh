#!/bin/sh
# Installs, as root on Debian 12, whatever the build and the tests need that is missing.
set -eu

packages="g++ cmake make pkg-config libpoco-dev libjsoncpp-dev libpcre3-dev libboost-dev
libgtest-dev libfltk1.3-dev libxpm-dev libx11-dev tmux xvfb xdotool x11-utils imagemagick stress-ng ccache"

# Optional groups, named as arguments: "fuzz" for `make fuzz`, "clang" for
# `make clang-warnings`, "bench" for the capture benchmark's comparison run.
for group in "$@"; do
    case "$group" in
    fuzz | clang) packages="$packages clang" ;;
    bench) packages="$packages strace" ;;
    *) echo "install-deps: unknown group '$group' (known: fuzz, clang, bench)" >&2; exit 2 ;;
    esac
done

missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done

[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages:$missing (run as root to install them)" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update
# shellcheck disable=SC2086
apt-get install -y --no-install-recommends $missing
