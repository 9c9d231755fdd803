#!/bin/bash
# Saves PNGs of the graphical wizard on an X server of its own. The walk
# "pages" goes through its nine pages with a real gcc build while the monitor
# watches, and shows the dialog that confirms the saved report; the walk
# "cut_notice" (root only) shows the processing page telling of a made-up
# user's cut lines. Without WALK, both.
# usage: gui_screenshots.sh KESTRIN_WIZARD [OUTPUT_DIRECTORY [WALK]]   (default: build/screenshots)
set -u
GUI_PROGRAM=$(readlink -f "$1")
E2E_SHOTS=$(mkdir -p "${2:-build/screenshots}" && cd "${2:-build/screenshots}" && pwd)
WALK=${3:-}

# The build's processes are the only ones the monitor should see.
if [ -z "${E2E_ISOLATED:-}" ] &&
    unshare --pid --fork --mount-proc true 2>/dev/null; then
    E2E_ISOLATED=1 exec unshare --pid --fork --mount-proc bash "$0" "$GUI_PROGRAM" "$E2E_SHOTS" "$WALK"
fi

E2E_TMP=$(mktemp -d)
E2E_WORK=$E2E_TMP/work
mkdir -p "$E2E_WORK"
. "$(dirname "$0")/gui_driver.sh"
. "$(dirname "$0")/held_processes.sh"
flood=""
# E2E_KEEP=1 keeps the test's files (logs) for a look after a failure.
# shellcheck disable=SC2086
trap 'kill $flood 2>/dev/null; gui_cleanup; [ -n "${E2E_KEEP:-}" ] || rm -rf "$E2E_TMP"' EXIT

walk_pages() {
    src=$E2E_TMP/src
    mkdir -p "$src"
    printf 'int main(void) { return 0; }\n' > "$src/main.c"
    printf 'all:\n\tgcc -O2 -c main.c -o main.o\n' > "$src/Makefile"
    make_assembler_holder

    gui_start
    wait_page 1
    shot 1-terms
    click 30 397
    next_until_page 2
    fill_contact_details
    click 400 117
    shot 2-contact-details
    next_until_page 3
    click 40 107
    click 40 137
    fill 290 167 "$src/Makefile"
    shot 3-project-file
    next_until_page 4
    shot 4-monitor-activation
    next_until_page 5
    # The compile is quick: it is held until the monitor has reported gcc.
    PATH="$E2E_TMP/hold:$PATH" make -C "$src" > /dev/null 2>&1 || fail "the build failed"
    wait_log "KS EVENT: ProcessDetected: (gcc:"
    shot 5-monitor-active
    next_until_page 6
    shot 6-processing
    wait_log "Data processing has ended"
    sleep 0.3
    shot 6-processing-done
    next_until_page 7
    shot 7-report
    next_until_page 8
    shot 8-delivery
    click_next
    wait_log "Message box: Report has been saved to"
    sleep 0.3
    import -display "$DISPLAY" -window root -crop 800x600+0+0 "$E2E_SHOTS/8-report-saved.png"
    answer_dialog Return
    wait_page 9
    shot 9-final
    click_close
    expect_exit 0
}

# Another user's flood of long command lines, more than one look at the
# processes keeps: the processing page tells whose lines were cut. As root
# only, which can run processes as a made-up user.
walk_cut_notice() {
    E2E_WORK=$E2E_TMP/work-flood
    mkdir -p "$E2E_WORK"
    gui_start
    wait_page 1
    click 30 397
    next_until_page 2
    fill_contact_details
    next_until_page 3
    next_until_page 4
    next_until_page 5
    # 320 processes of 128 KiB of arguments each (two long ways to write no
    # time), more command lines than a run keeps. The arguments are made as
    # that user, so that only its lines are long; they live until the
    # monitor has cut them.
    for _ in $(seq 1 320); do
        (cd / && exec setpriv --reuid 70561 --regid 70561 --clear-groups \
            sh -c 'zero=$(printf "%065000d" 0); exec sleep 600 "$zero" "$zero"') &
        flood="$flood $!"
    done
    wait_until "the flood was not cut" grep -qF "Data of uid 70561 was cut by" "$E2E_WORK/KSCore.log"
    # shellcheck disable=SC2086
    kill $flood 2>/dev/null
    # shellcheck disable=SC2086
    wait $flood 2>/dev/null
    flood=""
    next_until_page 6
    wait_log "Data processing has ended"
    sleep 0.3
    shot 6-processing-cut-notice
    key Escape
    expect_question "You are about to close Kestrin." yes
    expect_exit 70
}

gui_start_x
if [ "$WALK" != cut_notice ]; then
    walk_pages
fi
if [ "$WALK" != pages ]; then
    if [ "$(id -u)" = 0 ] && command -v setpriv > /dev/null; then
        walk_cut_notice
    elif [ "$WALK" = cut_notice ]; then
        echo "SKIP: another user's processes need root and setpriv"
        exit 77
    fi
fi
echo "Screenshots in $E2E_SHOTS:"
ls "$E2E_SHOTS"
