# Drives one program in a private tmux server: start it, wait for a text on
# its screen, type, and read its exit status. Sourced by the e2e scripts.
# Needs: E2E_TMP (a directory of the test's own).

E2E_SOCKET="ks-e2e-$$-${RANDOM}"
E2E_LINE=1
. "$(dirname "${BASH_SOURCE[0]}")/wait_bound.sh"

e2e_cleanup() {
    tmux -L "$E2E_SOCKET" kill-server 2>/dev/null
}
trap e2e_cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    if [ -n "${E2E_STARTED:-}" ]; then
        echo "----- screen -----" >&2
        capture >&2
        echo "------------------" >&2
    fi
    exit 1
}

# start [-x COLUMNS] [-y ROWS] COMMAND...: runs COMMAND in a fresh pane with
# KS_WORKDIR_PATH and the current directory set to E2E_WORK.
start() {
    local columns=120 rows=200
    while [ $# -gt 0 ]; do
        case "$1" in
            -x) columns=$2; shift 2 ;;
            -y) rows=$2; shift 2 ;;
            *) break ;;
        esac
    done
    printf 'set -g remain-on-exit on\nset -g history-limit 100000\n' > "$E2E_TMP/tmux.conf"
    local command=""
    for word in "$@"; do
        command="$command '$(printf '%s' "$word" | sed "s/'/'\\\\''/g")'"
    done
    rm -f "$E2E_TMP/status"
    tmux -L "$E2E_SOCKET" -f "$E2E_TMP/tmux.conf" new-session -d -s e2e -x "$columns" -y "$rows" \
        "cd '$E2E_WORK' && env KS_WORKDIR_PATH='$E2E_WORK' $command; echo \$? > '$E2E_TMP/status'" \
        || fail "tmux did not start"
    E2E_STARTED=1
    E2E_LINE=1
    E2E_COLUMN=0
}

# The whole history of the pane, wrapped lines joined.
capture() {
    tmux -L "$E2E_SOCKET" capture-pane -p -J -S - -t e2e 2>/dev/null
}

# The search position: the part of the pane's history that waits have
# consumed ends at line E2E_LINE, column E2E_COLUMN.
E2E_COLUMN=0

# Prints "line column index" of the first of the texts found after the
# search position, if any.
find_after() {
    capture | awk -v line="$E2E_LINE" -v column="$E2E_COLUMN" -v texts="$(printf '%s\037' "$@")" '
        BEGIN { n = split(texts, t, "\037") - 1 }
        NR >= line {
            offset = (NR == line) ? column : 0
            rest = substr($0, offset + 1)
            best = 0
            for (i = 1; i <= n; i++) {
                at = index(rest, t[i])
                if (at && (!best || at < bestAt)) { best = i; bestAt = at }
            }
            if (best) { print NR, offset + bestAt + length(t[best]) - 1, best; exit }
        }'
}

# wait_any TEXT...: waits until one of the texts appears after the search
# position, moves the position behind it and sets E2E_FOUND to its index
# (1-based). Call it in the current shell, not in $(...).
wait_any() {
    local deadline=$((SECONDS + E2E_TIMEOUT)) result
    while [ $SECONDS -lt $deadline ]; do
        result=$(find_after "$@")
        if [ -n "$result" ]; then
            set -- $result
            E2E_LINE=$1
            E2E_COLUMN=$2
            E2E_FOUND=$3
            return 0
        fi
        sleep 0.1
    done
    fail "timed out waiting for: $*"
}

wait_for() {
    wait_any "$1"
}

# Does the pane show TEXT anywhere (consumed or not)?
shows() {
    capture | grep -qF -- "$1"
}

type_line() {
    tmux -L "$E2E_SOCKET" send-keys -t e2e -l -- "$1"
    tmux -L "$E2E_SOCKET" send-keys -t e2e Enter
}

# Answer PROMPT with LINE once PROMPT is shown.
answer() {
    wait_for "$1"
    type_line "$2"
}

# Waits for the program to end and prints its exit status.
exit_status() {
    local deadline=$((SECONDS + E2E_TIMEOUT))
    while [ $SECONDS -lt $deadline ]; do
        if [ -s "$E2E_TMP/status" ]; then
            cat "$E2E_TMP/status"
            return 0
        fi
        sleep 0.1
    done
    fail "program did not end"
}

expect_exit() {
    local status
    status=$(exit_status) || exit 1
    [ "$status" = "$1" ] || fail "exit status $status, expected $1"
}
