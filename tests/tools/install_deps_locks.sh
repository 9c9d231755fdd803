#!/bin/sh
# tools/install-deps.sh under a held lock: another process holds one of
# dpkg's or apt's locks the way they do (an fcntl write lock). The script says
# once that it waits and goes on when the lock is let go, or fails past its
# bound naming the lock. apt-get and dpkg-query are stand-ins on PATH: every
# package shows missing, and nothing is fetched or installed. While the
# host's own apt or dpkg holds one of those locks, nothing here can be judged:
# the test then skips (77), naming the lock and its holder.
set -eu

script="$(cd "$(dirname "$0")/../.." && pwd)/tools/install-deps.sh"
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: the locks are root's"
    exit 77
fi
for tool in lslocks perl; do
    command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done

work=$(mktemp -d)
holder=""
cleanup() {
    [ -z "$holder" ] || kill "$holder" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The first of the locks install-deps.sh waits for that a process other than
# this test's holder holds, with that process; nothing when none is.
locks="/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock"
held_by_another() {
    lslocks --noheadings --raw --output PID,COMMAND,PATH 2>/dev/null | while read -r pid command path; do
        [ "$pid" != "${holder:-}" ] || continue
        case " $locks " in
        *" $path "*)
            echo "$path (pid $pid, $command)"
            break
            ;;
        esac
    done
}

skip_if_host_busy() {
    busy=$(held_by_another)
    [ -z "$busy" ] || {
        echo "skipped: the host's apt or dpkg holds $busy"
        exit 77
    }
}

# A failure while the host's apt or dpkg holds a lock is theirs to explain.
fail() {
    skip_if_host_busy
    echo "FAIL: $*"
    exit 1
}

skip_if_host_busy

mkdir "$work/bin"
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
cat >"$work/bin/apt-get" <<STUB
#!/bin/sh
held=\$(lslocks --noheadings --raw --output PATH | grep -xF -e /var/lib/dpkg/lock-frontend -e /var/lib/apt/lists/lock)
echo "\$* held:\$held" >>"$work/calls"
STUB
chmod +x "$work/bin/dpkg-query" "$work/bin/apt-get"

# Holds `lock` for `seconds`, as dpkg and apt do: struct flock as amd64 and
# arm64 lay it out.
hold() {
    rm -f "$work/held"
    perl -e '
        use Fcntl;
        my ($path, $seconds, $held) = @ARGV;
        sysopen(my $fh, $path, O_RDWR | O_CREAT, 0640) or die "$path: $!\n";
        fcntl($fh, F_SETLK, pack("s s x4 q q i x4", F_WRLCK, SEEK_SET, 0, 0, 0)) or die "lock $path: $!\n";
        open(my $mark, ">", $held) or die "$held: $!\n";
        close($mark);
        sleep $seconds;
    ' "$1" "$2" "$work/held" &
    holder=$!
    tries=0
    until [ -e "$work/held" ]; do
        tries=$((tries + 1))
        [ "$tries" -lt 600 ] || fail "the lock on $1 was never taken"
        kill -0 "$holder" 2>/dev/null || fail "the lock on $1 could not be taken"
        sleep 0.1
    done
}

run() {
    rm -f "$work/calls"
    status=0
    PATH="$work/bin:$PATH" sh "$script" >"$work/out" 2>"$work/err" || status=$?
}

# Held for 20 s: the script waits, says so once, and runs apt-get only once
# the lock is free.
hold /var/lib/dpkg/lock-frontend 20
run
wait "$holder" || true
holder=""
cat "$work/err"
[ "$status" -eq 0 ] || fail "the script failed ($status) under a lock held for 20 s"
[ "$(grep -c 'waiting' "$work/err")" -eq 1 ] || fail "not said once that it waits"
grep -q "waiting up to 300s for /var/lib/dpkg/lock-frontend" "$work/err" || fail "not said what it waits for"
[ "$(wc -l <"$work/calls")" -eq 2 ] || fail "apt-get not run twice: $(cat "$work/calls")"
grep -q "^-o DPkg::Lock::Timeout=[0-9]* update held:$" "$work/calls" || fail "update: $(cat "$work/calls")"
grep -q "^-o DPkg::Lock::Timeout=[0-9]* install -y --no-install-recommends .* held:$" "$work/calls" ||
    fail "install: $(cat "$work/calls")"

# Held beyond the bound: the script fails naming the lock, and apt-get never
# runs.
hold /var/lib/apt/lists/lock 20
INSTALL_DEPS_LOCK_BOUND=2 run
kill "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true
holder=""
cat "$work/err"
[ "$status" -ne 0 ] || fail "the script went on past its bound"
grep -q "/var/lib/apt/lists/lock is still held by another apt or dpkg after 2s; giving up" "$work/err" ||
    fail "no reason given past the bound"
[ ! -e "$work/calls" ] || fail "apt-get ran under the lock: $(cat "$work/calls")"
