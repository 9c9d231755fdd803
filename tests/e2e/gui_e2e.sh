#!/bin/bash
# End-to-end scenarios of the graphical wizard, each on an X server of its own.
# usage: gui_e2e.sh SCENARIO KESTRIN_WIZARD
set -u
SCENARIO=$1
GUI_PROGRAM=$(readlink -f "$2")

# The monitor sees every process on the host: each scenario runs in a process
# namespace of its own where the host allows it, so that only its own build
# shows up in its report.
if [ -z "${E2E_ISOLATED:-}" ] &&
    unshare --pid --fork --mount-proc true 2>/dev/null; then
    E2E_ISOLATED=1 exec unshare --pid --fork --mount-proc bash "$0" "$@"
fi

E2E_TMP=$(mktemp -d)
E2E_WORK=$E2E_TMP/work
E2E_SHOTS=$E2E_TMP/shots
mkdir -p "$E2E_WORK" "$E2E_SHOTS" "$E2E_TMP/bin"
. "$(dirname "$0")/gui_driver.sh"
. "$(dirname "$0")/report_checks.sh"
. "$(dirname "$0")/held_processes.sh"
# E2E_KEEP=1 keeps the test's files (logs, screenshots) for a look after a failure.
trap 'gui_cleanup; [ -n "${E2E_KEEP:-}" ] || rm -rf "$E2E_TMP"' EXIT

VENDOR=kestrin-reports@example.com

# --- steps of the wizard -------------------------------------------------

pass_terms() {
    remember_inactive_next
    click 30 397
    next_until_page 2
}

to_monitor_page() {
    pass_terms
    fill_contact_details
    next_until_page 3
    next_until_page 4
    next_until_page 5
}

# A build that leaves no compiler in the report, only a process of no
# defined tool; the question about the captured processes follows the
# processing.
to_report_page_without_compiler() {
    to_monitor_page
    run_until_seen ks-e2e-step
    next_until_page 6
    wait_log "Data processing has ended"
    click_next
    expect_question "No compilers known to Kestrin were detected" "${1:-no}"
    wait_page 7
}

# The Next button's look when it is inactive, taken on page 1 once drawn.
remember_inactive_next() {
    wait_page 1
    wait_until "the window was not drawn" eval \
        'shot next-inactive 80x25+460+435; [ "$(identify -format %k "$E2E_SHOTS/next-inactive.png")" -gt 2 ]'
}

next_is_inactive() {
    shot next-now 80x25+460+435
    [ "$(compare -metric AE "$E2E_SHOTS/next-inactive.png" "$E2E_SHOTS/next-now.png" null: 2>&1)" = 0 ]
}

# Next after an input changed: its check timer decides within a moment.
click_next_when_active() {
    wait_until "Next did not become active" eval '! next_is_inactive'
    click_next
}

# A message box or question on the way would show in the log before the
# question that closing the window asks: answering no to that one proves that
# nothing else happened in between.
nothing_happened_since_last_wait() {
    key Escape
    expect_question "You are about to close Kestrin." no
}

# --- helpers of the build -----------------------------------------------

# Stand-ins for gcc (as gcc, g++ and c++: three compilers of the report)
# that compile through the real gcc and answer --version only when the test
# lets them: the processing then runs long enough to be watched. The
# analysis kills a version run after a second; the test lets them go sooner.
# A compile ends only once the log names the stand-in that ran it.
make_slow_version_compilers() {
    cat > "$E2E_TMP/gcc.c" <<EOF
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
static int detected(const char* name)
{
    char wanted[256], line[4096];
    snprintf(wanted, sizeof wanted, "KS EVENT: ProcessDetected: (%s:", name);
    FILE* log = fopen("$E2E_WORK/KSApp.log", "r");
    int found = 0;
    while (log && !found && fgets(line, sizeof line, log))
        found = strstr(line, wanted) != NULL;
    if (log)
        fclose(log);
    return found;
}
int main(int argc, char** argv)
{
    const char* name = strrchr(argv[0], '/') ? strrchr(argv[0], '/') + 1 : argv[0];
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        struct stat st;
        for (int i = 0; i < 300 && stat("$E2E_TMP/release", &st) != 0; ++i)
            usleep(10000);
        puts("gcc (Kestrin stand-in) 1.2.3");
        return 0;
    }
    pid_t child = fork();
    if (child == 0) {
        /* gcc finds its own parts from the name it was started by. */
        argv[0] = "$(readlink -f "$(command -v gcc)")";
        execv(argv[0], argv);
        _exit(127);
    }
    int status = 1;
    waitpid(child, &status, 0);
    /* Bounded only against a hang: the scenario's own wait then fails. */
    for (int i = 0; i < 1200 && !detected(name); ++i)
        usleep(50000);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
EOF
    gcc -O2 -o "$E2E_TMP/bin/gcc" "$E2E_TMP/gcc.c" || fail "the stand-in compiler does not build"
    cp "$E2E_TMP/bin/gcc" "$E2E_TMP/bin/g++"
    cp "$E2E_TMP/bin/gcc" "$E2E_TMP/bin/c++"
}

# Small sources: the stand-in compilers hold each run until the monitor has
# seen it, so no compile needs to last, and a loaded host is spared the work.
make_sources() {
    local src=$E2E_TMP/src
    mkdir -p "$src"
    seq 1 30 | sed 's/.*/int f&(int x) { return x * & + 1; }/' > "$src/a.c"
    seq 1 10 | sed 's/.*/int g&(int x) { return x * & + 2; }/' > "$src/b.c"
    printf 'all:\n\tgcc -c -O2 -DKS_E2E=1 a.c -o a.o\n\tg++ -c -x c b.c -o b.o\n\tc++ -c -x c b.c -o c.o\n' \
        > "$src/Makefile"
}

# Snapshots of the processing widget while the stand-ins hold the processing
# up; at least two must show the sweeping block (mostly the bar's white,
# unlike the full bars of the monitor page and of "Done") in different places.
watch_processing_progress() {
    import -window "$GUI_WINDOW" -snaps 12 -pause 0.1 -crop 610x25+20+390 +repage \
        "$E2E_SHOTS/processing-%02d.ppm" || fail "no snapshots of the processing page"
    touch "$E2E_TMP/release"
    local snap saturation sweeps
    sweeps=$(for snap in "$E2E_SHOTS"/processing-*.ppm; do
        saturation=$(convert "$snap" -colorspace HSL -channel G -separate -format '%[fx:mean]' info:)
        awk -v s="$saturation" 'BEGIN { exit !(s < 0.2) }' && md5sum < "$snap"
    done | sort -u | wc -l)
    [ "$sweeps" -ge 2 ] || fail "the processing widget was not seen moving ($sweeps sweeping snapshots)"
}

# An opener first on PATH that records its arguments, and fails while
# $E2E_TMP/opener-fails exists.
make_fake_opener() {
    cat > "$E2E_TMP/bin/xdg-open" <<EOF
#!/bin/sh
[ -e "$E2E_TMP/opener-fails" ] && exit 3
for argument in "\$@"; do printf '%s\n' "\$argument"; done > "$E2E_TMP/opener-args"
EOF
    chmod +x "$E2E_TMP/bin/xdg-open"
}

url_decode() {
    printf '%b' "$(sed 's/%/\\x/g')"
}

# --- scenarios ----------------------------------------------------------

scenario_no_display() {
    local status=0
    (cd "$E2E_WORK" && env -u DISPLAY "$GUI_PROGRAM" < /dev/null > "$E2E_TMP/stdout" 2> "$E2E_TMP/stderr") || status=$?
    [ "$status" = 1 ] || fail "without a display: exit status $status, expected 1"
    grep -qF "Can't open display" "$E2E_TMP/stderr" || fail "no message of the toolkit: $(cat "$E2E_TMP/stderr")"

    # --cli needs no display: the console wizard runs and finds no input.
    status=0
    (cd "$E2E_WORK" && env -u DISPLAY "$GUI_PROGRAM" --cli < /dev/null > "$E2E_TMP/stdout" 2> "$E2E_TMP/stderr") ||
        status=$?
    [ "$status" = 70 ] || fail "--cli without a display: exit status $status, expected 70"
    grep -qF "Do you agree with these terms" "$E2E_TMP/stdout" || fail "--cli did not run the console wizard"
}

# Through all nine pages with a real make + gcc build, the report saved and
# handed to the mail client.
scenario_full_run() {
    make_sources
    make_slow_version_compilers
    make_fake_opener
    gui_start_x
    PATH="$E2E_TMP/bin:$PATH" gui_start
    to_monitor_page

    # The monitor counts the build's processes on the label of its widget.
    local before after
    before=$(grep -c "Monitor progress label: Processes detected: " "$E2E_WORK/KSApp.log")
    PATH="$E2E_TMP/bin:$PATH" make -C "$E2E_TMP/src" > "$E2E_TMP/build.log" 2>&1 ||
        fail "build failed: $(cat "$E2E_TMP/build.log")"
    wait_log "KS EVENT: ProcessDetected: (gcc:"
    wait_until "the detection count on the monitor page did not rise" \
        eval '[ "$(grep -c "Monitor progress label: Processes detected: " "$E2E_WORK/KSApp.log")" -gt '"$before"' ]'
    after=$(grep "Monitor progress label: Processes detected: " "$E2E_WORK/KSApp.log" | tail -n 1 | sed 's/.*: //')
    [ "$after" -gt 1 ] || fail "only $after processes counted"

    next_until_page 6
    watch_processing_progress
    wait_log "Data processing has ended; result: "
    next_until_page 7
    shot report-page

    next_until_page 8
    # Mail and file both: a failing opener keeps the page and saves nothing.
    click 40 322
    touch "$E2E_TMP/opener-fails"
    click_next
    expect_message "Could not open email client application."
    [ -z "$(ls "$E2E_WORK"/KS_Report_*.txt 2>/dev/null)" ] || fail "a report was saved although the mail failed"
    rm "$E2E_TMP/opener-fails"
    click_next
    expect_message "Report has been saved to \"$E2E_WORK/KS_Report_"
    wait_page 9

    local report
    report=$(report_in "$E2E_WORK")
    verify_checksum "$report"
    grep -qF "Executable name: gcc" "$report" || fail "gcc not among the compilers"
    grep -qF "pat@example.com" "$report" || fail "questionnaire not in the report"

    # The opener got one argument: the link, with the saved text as its body.
    [ "$(wc -l < "$E2E_TMP/opener-args")" = 1 ] || fail "the opener got $(wc -l < "$E2E_TMP/opener-args") arguments"
    local link
    link=$(cat "$E2E_TMP/opener-args")
    case "$link" in
        "mailto:$VENDOR?subject=Build%20Environment%20Report&body="*) ;;
        *) fail "unexpected link: $(echo "$link" | cut -c1-120)" ;;
    esac
    echo "${link#*&body=}" | url_decode > "$E2E_TMP/mailed.txt"
    cmp -s "$E2E_TMP/mailed.txt" "$report" || fail "the mailed body differs from the saved report"

    # Back from the last page: there the third button asks; the same file
    # again needs a yes.
    click_back
    wait_page 8
    click_close
    expect_question "You are about to close Kestrin." no
    click_next
    expect_question "File already exists, overwrite?" yes
    expect_message "Report has been saved to"
    wait_page 9
    click_close
    expect_exit 0
    grep -qF "=    Kestrin TERMINATED                 =" "$E2E_WORK/KSApp.log" || fail "no stop banner"
}

# Next only for a valid address; the project-file check; Cancel, Escape and
# the answers to the close question.
scenario_questionnaire_and_close() {
    gui_start_x
    gui_start
    remember_inactive_next
    click 30 397
    wait_until "Next did not become active with the terms accepted" eval '! next_is_inactive'
    click 30 397
    wait_until "Next stayed active with the terms refused" next_is_inactive
    click 30 397
    next_until_page 2

    fill_contact_details "pat@example.com"
    wait_until "Next did not become active for a valid address" eval '! next_is_inactive'
    fill 400 237 "pat@@example.com"
    wait_until "Next stayed active for an invalid address" next_is_inactive
    click_next
    nothing_happened_since_last_wait
    log_after | grep -qF "Showing wizard page 3" && fail "Next left page 2 with an invalid address"
    fill 400 237 "pat@example.com"
    next_until_page 3

    # The project-file box checked with an empty field.
    click 40 137
    click_next
    expect_message "Please specify the project file or disable this option"
    fill 290 167 "$E2E_TMP/missing.mk"
    click_next
    expect_message "Project file is invalid."
    click 40 137

    # A contact name emptied after page 2 was left.
    click_back
    wait_page 2
    fill 400 207 ""
    wait_until "Next stayed active without a contact name" next_is_inactive
    fill 400 207 "Pat Doe"
    next_until_page 3

    # Cancel and Escape ask; no keeps the page and its entries.
    click_close
    expect_question "You are about to close Kestrin." no
    next_until_page 4
    key Escape
    expect_question "You are about to close Kestrin." yes
    expect_exit 70
    grep -qF "=    Kestrin TERMINATED (exit code: 70) =" "$E2E_WORK/KSApp.log" || fail "no cancelled stop banner"
}

# A dialog over the header's band, then one over the bottom rule and the
# corner picture: once it has closed, the window is as it was before.
scenario_window_after_dialog() {
    gui_start_x
    gui_start
    remember_inactive_next
    shot before-dialog
    local place spot
    for place in top:325,20 bottom:250,450; do
        spot=${place#*:}
        # The dialog opens under the pointer.
        xdotool mousemove --window "$GUI_WINDOW" "${spot%,*}" "${spot#*,}" key Escape
        expect_question "You are about to close Kestrin." no
        wait_until "the window differs from before the dialog at the ${place%%:*}" eval \
            'xdotool mousemove --window "$GUI_WINDOW" 325 20; shot "after-dialog-${place%%:*}";
            [ "$(compare -metric AE "$E2E_SHOTS/before-dialog.png" "$E2E_SHOTS/after-dialog-${place%%:*}.png" \
                null: 2>&1)" = 0 ]'
    done
    key Escape
    expect_question "You are about to close Kestrin." yes
    expect_exit 70
}

# The delivery page's saving rules and the empty report.
scenario_saving() {
    gui_start_x
    gui_start
    to_report_page_without_compiler yes

    # An emptied editor is refused.
    click 300 200
    key ctrl+a Delete
    click_next
    expect_message "Report must not be empty"
    click 300 200
    key ctrl+z
    next_until_page 8

    # Neither box checked: Next waits.
    click 40 352
    wait_until "Next stayed active with nothing to deliver" next_is_inactive
    click 40 352

    echo "earlier" > "$E2E_WORK/old.txt"
    fill 290 382 "old.txt"
    click_next_when_active
    expect_question "File already exists, overwrite?" no
    nothing_happened_since_last_wait
    [ "$(cat "$E2E_WORK/old.txt")" = earlier ] || fail "the file was replaced after no"

    mkdir -p "$E2E_TMP/reports"
    fill 290 382 "$E2E_TMP/new/deeper/report.txt"
    click_next_when_active
    expect_question "The path to file doesn't exist. Do you want to create it?" no
    [ ! -e "$E2E_TMP/new" ] || fail "the directory was made after no"
    click_next
    expect_question "The path to file doesn't exist. Do you want to create it?" yes
    expect_message "Report has been saved to \"$E2E_TMP/new/deeper/report.txt\""
    wait_page 9
    verify_checksum "$E2E_TMP/new/deeper/report.txt"
    grep -qF "Unknown captured processes:" "$E2E_TMP/new/deeper/report.txt" || fail "no section of captured processes"
    grep -qF "ks-e2e-step" "$E2E_TMP/new/deeper/report.txt" || fail "the captured ks-e2e-step is not listed"

    # A directory gets the default name; the same minute's report is not
    # replaced unasked.
    click_back
    wait_page 8
    fill 290 382 "$E2E_TMP/reports"
    click_next_when_active
    expect_message "Report has been saved to \"$E2E_TMP/reports/KS_Report_"
    wait_page 9
    verify_checksum "$(report_in "$E2E_TMP/reports")"
    click_back
    wait_page 8
    # A device is written only after the question; a failed write names the
    # system's reason (the log shows the message's line break as a blank) and
    # stays on the page.
    fill 290 382 "/dev/full"
    click_next_when_active
    expect_question "File already exists, overwrite?" yes
    expect_message "File operation failed, report was not saved. No space left on device"
    fill 290 382 "old.txt"
    click_next_when_active
    expect_question "File already exists, overwrite?" yes
    expect_message "Report has been saved to \"$E2E_WORK/old.txt\""
    wait_page 9
    verify_checksum "$E2E_WORK/old.txt"
    click_close
    expect_exit 0
}

# Closing the window while the worker processes: the program waits for it
# before the library is finalised, and ends as cancelled.
scenario_close_while_processing() {
    make_sources
    make_slow_version_compilers
    gui_start_x
    gui_start
    to_monitor_page
    PATH="$E2E_TMP/bin:$PATH" make -C "$E2E_TMP/src" > "$E2E_TMP/build.log" 2>&1 ||
        fail "build failed: $(cat "$E2E_TMP/build.log")"
    wait_log "KS EVENT: ProcessDetected: (gcc:"
    next_until_page 6
    key Escape
    expect_question "You are about to close Kestrin." yes
    touch "$E2E_TMP/release"
    expect_exit 70
    # Unless the stand-ins' second each ran out first, the worker was still busy.
    grep -qF "Data processing has ended" "$E2E_WORK/KSApp.log" ||
        grep -qF "Waiting for the data processing to end" "$E2E_WORK/KSApp.log" ||
        fail "the wizard did not wait for the worker"
    grep -qF "Core library has been finalized" "$E2E_WORK/KSApp.log" || fail "the library was not finalised"
}

"scenario_$SCENARIO"
echo "PASS: $SCENARIO"
