# Drives the graphical wizard on an X server of the test's own: starts Xvfb
# and the program, clicks at window positions, types, answers dialogs with
# keys, follows the wizard's debug log and reads the exit status. Sourced by
# the GUI scripts. Needs: E2E_TMP and E2E_WORK (directories of the test's own).

E2E_TIMEOUT=${E2E_TIMEOUT:-60}
GUI_XVFB_PID=""
GUI_PID=""
GUI_WINDOW=""
GUI_LOG_SEEN=0

gui_cleanup() {
    # Only what this test started, by its process id.
    if [ -n "$GUI_PID" ] && kill -0 "$GUI_PID" 2>/dev/null; then
        kill "$GUI_PID" 2>/dev/null
        wait "$GUI_PID" 2>/dev/null
    fi
    if [ -n "$GUI_XVFB_PID" ]; then
        kill "$GUI_XVFB_PID" 2>/dev/null
        wait "$GUI_XVFB_PID" 2>/dev/null
    fi
    GUI_PID=""
    GUI_XVFB_PID=""
}

fail() {
    echo "FAIL: $*" >&2
    if [ -f "$E2E_WORK/KSApp.log" ]; then
        echo "----- last lines of KSApp.log -----" >&2
        tail -n 25 "$E2E_WORK/KSApp.log" >&2
    fi
    if [ -n "$GUI_XVFB_PID" ] && [ -n "${E2E_SHOTS:-}" ]; then
        import -display "$DISPLAY" -window root "$E2E_SHOTS/failure.png" 2>/dev/null &&
            echo "screen at the failure: $E2E_SHOTS/failure.png" >&2
    fi
    exit 1
}

# Waits until COMMAND... succeeds, or fails with MESSAGE after the timeout.
wait_until() {
    local message=$1 deadline=$((SECONDS + E2E_TIMEOUT))
    shift
    until "$@"; do
        [ $SECONDS -lt $deadline ] || fail "$message"
        sleep 0.1
    done
}

# Starts an X server of our own; it names its free display on a descriptor.
gui_start_x() {
    command -v Xvfb > /dev/null || { echo "SKIP: no Xvfb"; exit 77; }
    local display_file=$E2E_TMP/display
    : > "$display_file"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3> "$display_file" 2> "$E2E_TMP/xvfb.log" &
    GUI_XVFB_PID=$!
    wait_until "Xvfb did not start: $(cat "$E2E_TMP/xvfb.log")" grep -q '[0-9]' "$display_file"
    export DISPLAY=":$(tr -dc '0-9' < "$display_file")"
}

# gui_start ARGS...: runs the wizard with a debug log in E2E_WORK and waits
# for its window.
gui_start() {
    (cd "$E2E_WORK" && exec env KS_WORKDIR_PATH="$E2E_WORK" "$GUI_PROGRAM" --log-level debug "$@" \
        > "$E2E_TMP/stdout" 2> "$E2E_TMP/stderr") &
    GUI_PID=$!
    GUI_LOG_SEEN=0
    wait_until "no wizard window appeared" gui_find_window
    xdotool mousemove --window "$GUI_WINDOW" 325 20
}

gui_find_window() {
    GUI_WINDOW=$(xdotool search --onlyvisible --name '^TARVO Kestrin Wizard$' 2>/dev/null | head -n 1)
    [ -n "$GUI_WINDOW" ]
}

# click X Y: a left click at a position of the wizard's window. The pointer
# then rests on the header, where no tooltip covers what a screenshot shows
# and keys still reach the window.
click() {
    xdotool mousemove --window "$GUI_WINDOW" "$1" "$2" click 1 mousemove --window "$GUI_WINDOW" 325 20
}

# The control buttons and the widgets the pages place, by their positions.
click_next() { click 500 447; }
click_back() { click 415 447; }
click_close() { click 585 447; }

# fill X Y TEXT: clicks into an input, empties it and types TEXT.
fill() {
    click "$1" "$2"
    xdotool key ctrl+a BackSpace
    [ -z "$3" ] || xdotool type --delay 5 -- "$3"
}

key() {
    xdotool mousemove --window "$GUI_WINDOW" 325 20 key "$@"
}

# The wizard's debug log, from the last line that waits have consumed on.
log_after() {
    tail -n +"$((GUI_LOG_SEEN + 1))" "$E2E_WORK/KSApp.log" 2>/dev/null
}

# wait_log TEXT: waits for a log line with TEXT after the last one waited
# for, and moves past it.
wait_log() {
    local deadline=$((SECONDS + E2E_TIMEOUT)) line
    while :; do
        line=$(log_after | grep -nF -- "$1" | head -n 1 | cut -d: -f1)
        if [ -n "$line" ]; then
            GUI_LOG_SEEN=$((GUI_LOG_SEEN + line))
            return 0
        fi
        if [ $SECONDS -ge $deadline ] || ! kill -0 "$GUI_PID" 2>/dev/null; then
            fail "no log line '$1'"
        fi
        sleep 0.1
    done
}

wait_page() {
    wait_log "Showing wizard page $1"
}

# A dialog of the wizard's is shown: its window besides the main one, which
# keys then reach under the pointer.
dialog_window() {
    local window
    for window in $(xdotool search --onlyvisible --class FLTK 2>/dev/null); do
        [ "$window" = "$GUI_WINDOW" ] && continue
        # Tooltips are windows too, but a line high.
        [ "$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: [0-9]*x\([0-9]*\).*/\1/p')" -gt 40 ] ||
            continue
        echo "$window"
        return 0
    done
    return 1
}

# answer_dialog KEY: waits for a dialog and presses KEY in it (Return: Yes
# or Close; Escape: No).
answer_dialog() {
    local window=""
    wait_until "no dialog appeared" eval 'window=$(dialog_window)'
    xdotool mousemove --window "$window" 20 20
    xdotool key "$1"
    wait_until "the dialog stayed open" eval '! xdotool search --onlyvisible --class FLTK 2>/dev/null | grep -qx "$window"'
}

# expect_message TEXT: a message box with TEXT is shown; it is closed.
expect_message() {
    wait_log "Message box: $1"
    answer_dialog Return
}

# expect_question TEXT ANSWER: the question is asked; yes or no is answered.
expect_question() {
    wait_log "Question: $1"
    if [ "$2" = yes ]; then answer_dialog Return; else answer_dialog Escape; fi
    wait_log "Answer: "
}

expect_exit() {
    local deadline=$((SECONDS + E2E_TIMEOUT)) status
    while kill -0 "$GUI_PID" 2>/dev/null; do
        [ $SECONDS -lt $deadline ] || fail "the wizard did not end (expected exit $1)"
        sleep 0.1
    done
    wait "$GUI_PID"
    status=$?
    GUI_PID=""
    [ "$status" = "$1" ] || fail "exit status $status, expected $1; stderr: $(cat "$E2E_TMP/stderr")"
}

# shot NAME [GEOMETRY]: a PNG of the wizard's window (or a part of it).
shot() {
    local geometry=${2:-}
    import -display "$DISPLAY" -window "$GUI_WINDOW" ${geometry:+-crop "$geometry"} "$E2E_SHOTS/$1.png" ||
        fail "no screenshot $1"
}
