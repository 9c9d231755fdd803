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

# Another apt or dpkg, such as the daily jobs of a host just booted, may hold
# their locks for minutes. apt-get waits only for dpkg's own, and only when
# told to: the lists and archives locks are waited for here, within one
# bound for the whole set-up.
# Only a test sets another bound.
lock_bound=${INSTALL_DEPS_LOCK_BOUND:-300}
deadline=$(($(date +%s) + lock_bound))
locks="/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock"
waiting_said=""

# Prints the first of the locks some process holds; fails when none is held
# (or lslocks cannot tell).
held_lock() {
    held=$(lslocks --noheadings --raw --output PATH 2>/dev/null) || return 1
    for lock in $locks; do
        if printf '%s\n' "$held" | grep -qxF "$lock"; then
            echo "$lock"
            return 0
        fi
    done
    return 1
}

wait_for_locks() {
    while lock=$(held_lock); do
        if [ "$(date +%s)" -ge "$deadline" ]; then
            echo "install-deps: $lock is still held by another apt or dpkg after ${lock_bound}s; giving up" >&2
            exit 1
        fi
        if [ -z "$waiting_said" ]; then
            echo "install-deps: waiting up to ${lock_bound}s for $lock, held by another apt or dpkg" >&2
            waiting_said=1
        fi
        sleep 1
    done
}

# Runs apt-get once the locks are free, again should another apt or dpkg
# take one before it does.
apt_get() {
    while :; do
        wait_for_locks
        remaining=$((deadline - $(date +%s)))
        [ "$remaining" -gt 0 ] || remaining=1
        apt-get -o DPkg::Lock::Timeout="$remaining" "$@" && return 0
        status=$?
        held_lock >/dev/null || return "$status"
    done
}

export DEBIAN_FRONTEND=noninteractive
apt_get update
# shellcheck disable=SC2086
apt_get install -y --no-install-recommends $missing
