# Processes of other users that keep their memory locked or wait in execve,
# and the file server on /dev/fuse that they wait on (stuck_memory.c, built
# here): every read of such a process's command line or environment, and of
# a stuck exec's stat and links, waits until the server ends. Sourced by the
# scripts that run the reporter beside them.
# Needs: E2E_TMP, E2E_TIMEOUT, E2E_OWN_MOUNTS (set in a mount namespace of
# the script's own) and fail; stuck_cleanup belongs in the script's exit trap.

STUCK_SERVER=
# The process groups started, one per launch, and how many lines of each
# kind they are to print.
STUCK_GROUPS=
STUCK_HOLDING=0
STUCK_EXECS=0

# start_stuck_server [-f]: builds the file server and holders and mounts the
# server's file system, whose file STUCK_FILE is never read (with -f, never
# closed either), at $E2E_TMP/fuse. Skips (77) where the host allows no such
# thing: not root, no /dev/fuse, or no mount of it.
start_stuck_server() {
    if [ "$(id -u)" != 0 ] || [ ! -c /dev/fuse ] || [ -z "${E2E_OWN_MOUNTS:-}" ]; then
        echo "SKIP: needs root, /dev/fuse and a mount namespace of the scenario's own"
        exit 77
    fi
    STUCK=$E2E_TMP/stuck_memory
    STUCK_OUT=$E2E_TMP/stuck.out
    : > "$STUCK_OUT"
    gcc -O2 -Wall -o "$STUCK" "$(dirname "${BASH_SOURCE[0]}")/stuck_memory.c" -lpthread ||
        fail "stuck_memory.c does not build"
    # The holders, of other users, open the file by its name.
    chmod 711 "$E2E_TMP"
    mkdir -p "$E2E_TMP/fuse"
    STUCK_FILE=$E2E_TMP/fuse/held
    "$STUCK" serve "$E2E_TMP/fuse" "$@" 2> "$E2E_TMP/server.err" &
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

# launch_stuck UID GID ARGUMENTS...: runs stuck_memory with ARGUMENTS as
# that user, in a process group of its own.
launch_stuck() {
    launch_as "$1" "$2" "$STUCK" "${@:3}"
}

# launch_as UID GID COMMAND...: runs COMMAND as that user, in a process
# group of its own that stuck_cleanup ends.
launch_as() {
    local uid=$1 gid=$2
    shift 2
    setsid setpriv --reuid="$uid" --regid="$gid" --clear-groups "$@" >> "$STUCK_OUT" 2>&1 &
    STUCK_GROUPS="$STUCK_GROUPS $!"
}

# Waits until every launch so far has said what it holds, then sets
# STUCK_PIDS (the holders) and STUCK_EXEC_PIDS (the processes stuck in
# execve) and checks that reads of them really wait.
wait_stuck() {
    local deadline=$((SECONDS + E2E_TIMEOUT)) group
    until [ "$(grep -c "^holding " "$STUCK_OUT")" -ge "$STUCK_HOLDING" ] &&
        [ "$(grep -c "^stuck-exec " "$STUCK_OUT")" -ge "$STUCK_EXECS" ]; do
        for group in $STUCK_GROUPS; do
            kill -0 "$group" 2>/dev/null || fail "stuck process $group ended: $(cat "$STUCK_OUT")"
        done
        [ $SECONDS -lt $deadline ] || fail "not all stuck yet: $(cat "$STUCK_OUT")"
        sleep 0.05
    done
    STUCK_PIDS=$(sed -n 's/^holding //p' "$STUCK_OUT")
    STUCK_EXEC_PIDS=$(sed -n 's/^stuck-exec //p' "$STUCK_OUT")
    expect_holding
}

# free_uids COUNT: sets FREE_UID to the first of COUNT uids in a row that
# are nobody's here (no passwd entry, no subordinate range, no process seen),
# picked at random among a billion, so that another suite on the host, which
# picks its own the same way, never shares one: what is said of them is said
# of this scenario's processes alone.
free_uids() {
    local count=$1 tries first uid in_use
    # Every process's ids, from its status, which answers however stuck the
    # process is.
    in_use=" $(sed -n 's/^Uid:[[:space:]]*//p' /proc/[0-9]*/status 2>/dev/null | tr -s ' \t\n' ' ') "
    for ((tries = 0; tries < 100; ++tries)); do
        first=$((1000000000 + SRANDOM % 1000000000))
        for ((uid = first; uid < first + count; ++uid)); do
            getent passwd "$uid" > /dev/null && break
            [[ "$in_use" != *" $uid "* ]] || break
            awk -F: -v uid="$uid" '$2 <= uid && uid < $2 + $3 { found = 1 } END { exit !found }' \
                /etc/subuid 2>/dev/null && break
        done
        if [ "$uid" -ge $((first + count)) ]; then
            FREE_UID=$first
            return 0
        fi
    done
    fail "no $count free uids in a row found"
}

# start_stuck_holders COUNT UID GID [-x]: COUNT processes of that user that
# keep their memory locked; with -x, each with a sibling stuck in execve.
start_stuck_holders() {
    launch_stuck "$2" "$3" hold "$STUCK_FILE" -n "$1" "${@:4}"
    STUCK_HOLDING=$((STUCK_HOLDING + $1))
    [ "${4:-}" != -x ] || STUCK_EXECS=$((STUCK_EXECS + $1))
    wait_stuck
}

# start_stuck_uids COUNT FIRST_UID: one holder under each of COUNT uids
# from FIRST_UID on (with the same gids), numbers no passwd entry needs.
start_stuck_uids() {
    local uid
    for ((uid = $2; uid < $2 + $1; ++uid)); do
        launch_stuck "$uid" "$uid" hold "$STUCK_FILE"
    done
    STUCK_HOLDING=$((STUCK_HOLDING + $1))
    wait_stuck
}

# start_stuck_flush UID GID: a process of that user whose exec waits on a
# FLUSH that the server (started with -f) never answers.
start_stuck_flush() {
    launch_stuck "$1" "$2" flush "$STUCK_FILE"
    STUCK_EXECS=$((STUCK_EXECS + 1))
    wait_stuck
}

# Reads of the first holder's memory and of each stuck exec's stat really
# wait: cut short only by the kill.
expect_holding() {
    local pid status file
    for pid in $(echo "$STUCK_PIDS" | head -n 1) $STUCK_EXEC_PIDS; do
        file=stat
        [[ " $STUCK_EXEC_PIDS " == *" $pid "* ]] || file=cmdline
        status=0
        { timeout -s KILL 2 cat "/proc/$pid/$file" > /dev/null; } 2> /dev/null || status=$?
        [ "$status" = 137 ] || fail "/proc/$pid/$file was read (status $status): it holds nothing"
    done
}

# Ending the server answers every waiting request with an error, and the
# stuck processes end by themselves; whatever is still there after that is
# killed.
stuck_cleanup() {
    if [ -n "$STUCK_SERVER" ]; then
        kill "$STUCK_SERVER" 2>/dev/null
        wait "$STUCK_SERVER" 2>/dev/null
    fi
    local deadline=$((SECONDS + E2E_TIMEOUT)) group
    for group in $STUCK_GROUPS; do
        while kill -0 -- "-$group" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
            sleep 0.05
        done
        kill -9 -- "-$group" 2>/dev/null
        wait "$group" 2>/dev/null
    done
    [ -z "$STUCK_SERVER" ] || umount -l "$E2E_TMP/fuse" 2>/dev/null
    STUCK_SERVER=
    STUCK_GROUPS=
}

# launch_stuck_root COMMAND...: runs root's COMMAND, which waits on the stuck
# processes, in a process group of its own that stuck_cleanup ends with them.
launch_stuck_root() {
    setsid "$@" &
    STUCK_GROUPS="$STUCK_GROUPS $!"
}
