# Drives the graphical wizard on an X server of the test's own: starts Xvfb
# and the program, clicks at window positions, types, answers dialogs with
# keys, follows the wizard's debug log and reads the exit status. Sourced by
# the GUI scripts. Needs: E2E_TMP and E2E_WORK (directories of the test's own).

. "$(dirname "${BASH_SOURCE[0]}")/wait_bound.sh"
GUI_XVFB_PID=""
GUI_PID=""
GUI_WINDOW=""
GUI_LOG_SEEN=0
GUI_LOG_SKIP=" "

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
    GUI_LOG_SKIP=" "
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

# fill X Y TEXT: clicks into an input and replaces what it holds with TEXT.
# The typing replaces the selection, so the input is never empty on the way
# to a new text: a check timer cannot catch it empty in between.
fill() {
    click "$1" "$2"
    if [ -z "$3" ]; then
        xdotool key ctrl+a BackSpace
    else
        xdotool key ctrl+a
        xdotool type --delay 5 -- "$3"
    fi
}

# Fills the contact page's five inputs; $1 replaces the e-mail address.
fill_contact_details() {
    fill 400 117 "ACME Tools"
    fill 400 147 "Springfield"
    fill 400 177 "Utopia"
    fill 400 207 "Pat Doe"
    fill 400 237 "${1:-pat@example.com}"
}

key() {
    xdotool mousemove --window "$GUI_WINDOW" 325 20 key "$@"
}

# The wizard's debug log after the last line that waits have consumed, each
# line behind its number and a tab; the lines of barriers are left out.
log_after() {
    awk -v seen="$GUI_LOG_SEEN" -v skip="$GUI_LOG_SKIP" \
        'NR > seen && !index(skip, " " NR " ") { print NR "\t" $0 }' "$E2E_WORK/KSApp.log" 2>/dev/null
}

# wait_log TEXT: waits for a log line with TEXT after the last one waited
# for, and moves past it.
wait_log() {
    local deadline=$((SECONDS + E2E_TIMEOUT)) line
    while :; do
        line=$(log_after | grep -F -- "$1" | head -n 1 | cut -f1)
        if [ -n "$line" ]; then
            GUI_LOG_SEEN=$line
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

# barrier: the question that Escape asks is answered no. The wizard handles
# the events sent to it in order, so whatever the ones sent before caused is
# logged above that question, whose line is left in GUI_BARRIER. The
# barrier's own lines are left out of later waits; the lines logged before
# it are waited for as if it had not been.
barrier() {
    local from=$GUI_LOG_SEEN
    key Escape
    wait_log "Question: You are about to close Kestrin."
    GUI_BARRIER=$GUI_LOG_SEEN
    answer_dialog Escape
    wait_log "Answer: "
    GUI_LOG_SKIP="$GUI_LOG_SKIP$GUI_BARRIER $GUI_LOG_SEEN "
    GUI_LOG_SEEN=$from
}

# next_until_page N: presses Next until page N shows. Next may still wait for
# a check or cool-down timer of its page and then ignores the click; a
# barrier tells a click not yet handled from one ignored, so Next is never
# pressed again while an earlier press may still lead on.
next_until_page() {
    local deadline=$((SECONDS + E2E_TIMEOUT)) glance shown
    while :; do
        click_next
        shown=""
        # Mostly the page shows at once; the barrier is for the rest.
        for glance in 1 2 3 4 5; do
            log_after | grep -qF "Showing wizard page $1" && { shown=1; break; }
            sleep 0.1
        done
        if [ -z "$shown" ]; then
            barrier
            log_after | awk -F '\t' -v before="$GUI_BARRIER" '$1 < before' |
                grep -qF "Showing wizard page $1" && shown=1
        fi
        if [ -n "$shown" ]; then
            wait_page "$1"
            return 0
        fi
        [ $SECONDS -lt $deadline ] || fail "Next did not lead to page $1"
    done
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
