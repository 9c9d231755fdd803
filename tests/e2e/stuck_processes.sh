# Processes of another user that keep their memory locked, and the file
# server on /dev/fuse that they wait on (stuck_memory.c, built here): every
# read of such a process's command line or environment waits until the
# server ends. Sourced by the scripts that run the reporter beside them.
# Needs: E2E_TMP, E2E_TIMEOUT, E2E_OWN_MOUNTS (set in a mount namespace of
# the script's own) and fail; stuck_cleanup belongs in the script's exit trap.

STUCK_SERVER=
STUCK_HOLDERS=

# Builds the file server and holders and mounts the server's file system,
# whose file STUCK_FILE is never read, at $E2E_TMP/fuse. Skips (77) where
# the host allows no such thing: not root, no /dev/fuse, or no mount of it.
start_stuck_server() {
    if [ "$(id -u)" != 0 ] || [ ! -c /dev/fuse ] || [ -z "${E2E_OWN_MOUNTS:-}" ]; then
        echo "SKIP: needs root, /dev/fuse and a mount namespace of the scenario's own"
        exit 77
    fi
    STUCK=$E2E_TMP/stuck_memory
    gcc -O2 -Wall -o "$STUCK" "$(dirname "${BASH_SOURCE[0]}")/stuck_memory.c" -lpthread ||
        fail "stuck_memory.c does not build"
    # The holders, of another user, open the file by its name.
    chmod 711 "$E2E_TMP"
    mkdir -p "$E2E_TMP/fuse"
    STUCK_FILE=$E2E_TMP/fuse/held
    "$STUCK" serve "$E2E_TMP/fuse" 2> "$E2E_TMP/server.err" &
    STUCK_SERVER=$!
    local deadline=$((SECONDS + E2E_TIMEOUT))
    until stat "$STUCK_FILE" > /dev/null 2>&1; do
        if ! kill -0 "$STUCK_SERVER" 2>/dev/null; then
            STUCK_SERVER=
            echo "SKIP: no FUSE file system may be mounted here: $(cat "$E2E_TMP/server.err")"
            exit 77
        fi
        [ $SECONDS -lt $deadline ] || fail "the FUSE file system did not come up"
        sleep 0.05
    done
}

# start_stuck_holders COUNT UID GID: COUNT processes of that user that keep
# their memory locked, in a process group of their own; STUCK_PIDS lists
# them once all hold.
start_stuck_holders() {
    setsid setpriv --reuid="$2" --regid="$3" --clear-groups "$STUCK" hold "$STUCK_FILE" -n "$1" \
        > "$E2E_TMP/holders.out" 2>&1 &
    STUCK_HOLDERS=$!
    local deadline=$((SECONDS + E2E_TIMEOUT))
    until [ "$(grep -c "^holding " "$E2E_TMP/holders.out")" -ge "$1" ]; do
        kill -0 "$STUCK_HOLDERS" 2>/dev/null || fail "the holders ended: $(cat "$E2E_TMP/holders.out")"
        [ $SECONDS -lt $deadline ] || fail "only $(grep -c "^holding " "$E2E_TMP/holders.out") of $1 holders hold"
        sleep 0.05
    done
    STUCK_PIDS=$(sed -n 's/^holding //p' "$E2E_TMP/holders.out")
    expect_holding
}

# A read of the first holder's memory really waits: cut short only by the
# kill.
expect_holding() {
    local first status=0
    first=$(echo "$STUCK_PIDS" | head -n 1)
    { timeout -s KILL 2 cat "/proc/$first/cmdline" > /dev/null; } 2> /dev/null || status=$?
    [ "$status" = 137 ] || fail "the command line of holder $first was read (status $status): it holds nothing"
}

# Ending the server answers the holders' waiting reads with an error, and
# they end by themselves; whatever is still there after that is killed.
stuck_cleanup() {
    if [ -n "$STUCK_SERVER" ]; then
        kill "$STUCK_SERVER" 2>/dev/null
        wait "$STUCK_SERVER" 2>/dev/null
    fi
    if [ -n "$STUCK_HOLDERS" ]; then
        local deadline=$((SECONDS + E2E_TIMEOUT))
        while kill -0 -- "-$STUCK_HOLDERS" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
            sleep 0.05
        done
        kill -9 -- "-$STUCK_HOLDERS" 2>/dev/null
        wait "$STUCK_HOLDERS" 2>/dev/null
    fi
    [ -z "$STUCK_SERVER" ] || umount -l "$E2E_TMP/fuse" 2>/dev/null
    STUCK_SERVER=
    STUCK_HOLDERS=
}
