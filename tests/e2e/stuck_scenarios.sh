# The scenarios of wizard_e2e.sh beside processes of other users that wait
# in the kernel (stuck_processes.sh): held memory, execs stuck behind it or
# behind an unanswered FLUSH, many uids, and root's own response file linked
# to a held process. Sourced by wizard_e2e.sh, whose steps they use.

EVENTS_MODE="Snapshots follow the kernel's process events"
WALK_MODE="Snapshots walk"

# The walk is what a scenario in a process namespace of its own gets: the
# kernel's events reach only the host's.
require_mode() {
    if [ "$1" = "$WALK_MODE" ] && [ -z "${E2E_ISOLATED:-}" ]; then
        echo "SKIP: no process namespace of the scenario's own"
        exit 77
    fi
}

# OTHER_UID and OTHER_GID: a user of the scenario's own, picked free as it
# starts, whose processes root's run must not depend on; another user's
# stuck process elsewhere on the host, another suite's included, is then
# never taken for one of its own.
other_user() {
    free_uids 1
    OTHER_UID=$FREE_UID
    OTHER_GID=$FREE_UID
}

# The notices in the text that name the uid among the accounts they count:
# "uid N" alone, "name (uid N)", or one of a list "2 users (uid N, uid M)";
# with CAP, only those of that cap. Whether the uid's stuck process was given
# up or, its share spent, read by its status only, a notice names it.
names_uid() {
    grep -F " was cut by ${3:-}" <<< "$1" | grep -E "(^|[ (])uid $2([,) ]|$)"
}

# Root's build in $E2E_TMP/src: `make -C DIR c` compiles with gcc -Wundef,
# `make -C DIR cxx` with g++ -Wall, `all` both.
make_two_compiles() {
    STUCK_SRC=$E2E_TMP/src
    mkdir -p "$STUCK_SRC"
    seq 1 3000 | sed 's/.*/int f&(int x) { return x * & + 1; }/' > "$STUCK_SRC/a.c"
    printf '#include <vector>\nint twice(int x) { return 2 * x; }\n' > "$STUCK_SRC/b.cpp"
    printf 'all: c cxx\nc:\n\tgcc -c -O2 -Wundef a.c -o a.o\ncxx:\n\tg++ -c -Wall b.cpp -o b.o\n.PHONY: all c cxx\n' \
        > "$STUCK_SRC/Makefile"
}

# STUCK_PROGRAM: the pid of the program in the pane, and its start time
# (STUCK_PROGRAM_START), since the numbers are reused.
remember_program() {
    local shell deadline=$((SECONDS + E2E_TIMEOUT))
    shell=$(tmux -L "$E2E_SOCKET" display-message -p -t e2e '#{pane_pid}')
    # Not ps, which reads every process's stat, and a stuck exec's waits.
    until STUCK_PROGRAM=$(cut -d' ' -f1 "/proc/$shell/task/$shell/children") && [ -n "$STUCK_PROGRAM" ]; do
        [ $SECONDS -lt $deadline ] || fail "the program did not start in its pane"
        sleep 0.05
    done
    STUCK_PROGRAM_START=$(program_start "$STUCK_PROGRAM")
}

program_start() {
    sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f20
}

# After the cleanup: a program held in the kernel ends only once what held
# it has let go; the scenario ends after it, with the same bound.
wait_program_gone() {
    [ -n "${STUCK_PROGRAM:-}" ] || return 0
    local deadline=$((SECONDS + E2E_TIMEOUT))
    while [ "$(program_start "$STUCK_PROGRAM")" = "$STUCK_PROGRAM_START" ] &&
        ! grep -q '^State:.*Z' "/proc/$STUCK_PROGRAM/status" 2>/dev/null; do
        [ $SECONDS -lt $deadline ] || { echo "FAIL: the wizard outlived the cleanup" >&2; return 1; }
        sleep 0.05
    done
}

# The console wizard, logging at the debug level, up to its running monitor.
start_stuck_monitor() {
    start "$CONSOLE" --log-level debug
    remember_program
    pass_greeting
    fill_questionnaire
    skip_project_file
    start_monitoring
}

# ENTER, and "Done." within the README's bound after it (about a minute).
stop_within_bound() {
    local began ended elapsed
    began=$(date +%s%N)
    stop_monitoring
    ended=$(date +%s%N)
    elapsed=$(((ended - began) / 1000000))
    echo "ENTER -> Done.: $elapsed ms beside $1"
    [ "$elapsed" -le 60000 ] || fail "the report took $elapsed ms after ENTER, beyond the README's minute"
}

# What a scenario found wrong, said together once the run has ended: a
# missing notice and the compiles lost tell more together than either.
STUCK_PROBLEMS=
problem() {
    STUCK_PROBLEMS="$STUCK_PROBLEMS$*; "
}

# Every process the scenario started as another user: each launch, and what
# the launches said they hold or left stuck in execve. Whichever of them the
# monitor meets first is the one a notice names.
own_stuck_pids() {
    echo $STUCK_GROUPS $STUCK_PIDS $STUCK_EXEC_PIDS
}

# Until the run's log says that a read of one of PIDS was given up, or that
# one was read by its status only, within E2E_TIMEOUT: another user's stuck
# process on the host may be met first.
wait_for_held_read() {
    local deadline=$((SECONDS + E2E_TIMEOUT))
    until met_stuck $1; do
        [ $SECONDS -lt $deadline ] || { problem "the monitor did not meet $1"; return; }
        sleep 0.1
    done
}

met_stuck() {
    local pid
    for pid in "$@"; do
        grep -qE "A read of process .*\($pid\) held its thread past the bound" "$E2E_WORK/KSCore.log" 2>/dev/null &&
            return 0
        grep -qE "Process .*\($pid\) was read by its status only" "$E2E_WORK/KSCore.log" 2>/dev/null && return 0
    done
    return 1
}

# expect_cut_notice UID PIDS: after "Done.", ahead of the saving question,
# a notice counts the user UID, the log names one of the processes PIDS as
# held or read by its status only, and the bound on reading a process is
# told once for it.
expect_cut_notice() {
    local line=$E2E_LINE column=$E2E_COLUMN notice pid named=""
    wait_for "Save report to file? (y/n): "
    E2E_LINE=$line
    E2E_COLUMN=$column
    notice=$(names_uid "$(capture)" "$1")
    for pid in $2; do
        met_stuck "$pid" && named=$pid
    done
    if [ -z "$notice" ]; then
        problem "no notice names uid $1"
    elif [ -z "$named" ]; then
        problem "the log names none of the stuck processes ($2)"
    elif [ "$(names_uid "$notice" "$1" "the bound of " | wc -l)" -gt 1 ]; then
        problem "more than one notice of the bound for uid $1: $notice"
    fi
}

# The run's own log says which way the monitor ran; a host without the
# kernel's events skips (77).
expect_mode() {
    grep -qF "$1" "$E2E_WORK/KSCore.log" && return 0
    if [ "$1" = "$EVENTS_MODE" ] && grep -qF "$WALK_MODE" "$E2E_WORK/KSCore.log"; then
        echo "SKIP: no kernel process events here: $(grep -F "$WALK_MODE" "$E2E_WORK/KSCore.log")"
        exit 77
    fi
    fail "the monitor did not run as expected ('$1'): $(grep -F "Snapshots " "$E2E_WORK/KSCore.log")"
}

# finish_stuck_report MODE UID...: the report saved, whole and verified, the
# wizard ended with 0 while the stuck processes still wait, and the log
# naming each UID given.
finish_stuck_report() {
    local mode=$1 uid
    shift
    save_report_and_finish
    verify_checksum "$E2E_REPORT"
    grep -A 2 -F "Executable name: gcc" "$E2E_REPORT" | grep -qF -- "-Wundef" || problem "gcc's compile is not in the report"
    grep -A 2 -F "Executable name: g++" "$E2E_REPORT" | grep -qF -- "-Wall" || problem "g++'s compile is not in the report"
    for uid in "$@"; do
        names_uid "$(cat "$E2E_WORK/KSCore.log")" "$uid" > /dev/null || problem "the log does not name uid $uid"
    done
    [ -z "$STUCK_PROBLEMS" ] || fail "$STUCK_PROBLEMS"
    [ -z "$STUCK_GROUPS" ] || expect_holding
    expect_mode "$mode"
}

# A process of another user keeps its memory locked: a file whose reads are
# never answered, faulted on through the process's own memory file by one
# thread while another queues to map. Every read of its command line then
# waits until the server ends. Root's compiles beside it are reported, the
# report follows ENTER within the README's bound, and a notice names the
# holder's user and process. E2E_STUCK_HOLDERS holders (1 by default) take
# part.
stuck_memory_scenario() {
    local mode=$1 count=${E2E_STUCK_HOLDERS:-1}
    require_mode "$mode"
    other_user
    start_stuck_server
    [ "$count" = 0 ] || start_stuck_holders "$count" "$OTHER_UID" "$OTHER_GID"
    make_two_compiles
    start_stuck_monitor
    build_while_monitoring make -C "$STUCK_SRC"
    stop_within_bound "$count stuck processes"
    if [ "$count" = 0 ]; then
        finish_stuck_report "$mode"
    else
        expect_cut_notice "$OTHER_UID" "$(own_stuck_pids)"
        finish_stuck_report "$mode" "$OTHER_UID"
    fi
}

scenario_stuck_memory_events() {
    # Processes of the host's: the compilers of other scenarios are kept
    # away by the tests' resource lock.
    stuck_memory_scenario "$EVENTS_MODE"
}

scenario_stuck_memory_walk() {
    stuck_memory_scenario "$WALK_MODE"
}

# stuck_exec_scenario MODE WHEN STEP...: a process of another user stuck in
# execve (STEP starts it), so that even its stat and links wait, there
# before the monitor starts (WHEN=before) or started between root's two
# compiles (during). Root's compiles are whole, the user named.
stuck_exec_scenario() {
    local mode=$1 when=$2
    shift 2
    require_mode "$mode"
    make_two_compiles
    [ "$when" = during ] || "$@"
    start_stuck_monitor
    build_while_monitoring make -C "$STUCK_SRC" c
    [ "$when" = before ] || "$@"
    build_while_monitoring make -C "$STUCK_SRC" cxx
    # The kernel announces an exec only once it is done: a process stuck in
    # it is met by the next walk, the events' safety walk included.
    wait_for_held_read "$(own_stuck_pids)"
    stop_within_bound "a process stuck in execve, started $when the monitor"
    expect_cut_notice "$OTHER_UID" "$(own_stuck_pids)"
    finish_stuck_report "$mode" "$OTHER_UID"
}

# A holder's sibling (its memory shared, not a thread) waits in execve for
# the holder's memory lock, holding its own exec lock.
stuck_sibling_scenario() {
    other_user
    start_stuck_server
    stuck_exec_scenario "$1" "$2" start_stuck_holders 1 "$OTHER_UID" "$OTHER_GID" -x
}

scenario_stuck_exec_before_events() { stuck_sibling_scenario "$EVENTS_MODE" before; }
scenario_stuck_exec_during_events() { stuck_sibling_scenario "$EVENTS_MODE" during; }
scenario_stuck_exec_before_walk() { stuck_sibling_scenario "$WALK_MODE" before; }
scenario_stuck_exec_during_walk() { stuck_sibling_scenario "$WALK_MODE" during; }

# No memory held at all: the exec closes a file whose FLUSH the server never
# answers.
scenario_stuck_flush_events() {
    other_user
    start_stuck_server -f
    stuck_exec_scenario "$EVENTS_MODE" during start_stuck_flush "$OTHER_UID" "$OTHER_GID"
}

# Holders under this many uids of their own (E2E_STUCK_UIDS, 0 for a
# control), picked free in a row, beside root's build of many short compiles.
STUCK_UIDS=${E2E_STUCK_UIDS:-60}
# Root's short compiles, each with a switch of its own, which the report
# lists among gcc's options.
SHORT_COMPILE_SWITCHES=(-Waddress -Waggregate-return -Warray-bounds -Wbad-function-cast -Wcast-align -Wcast-qual
    -Wchar-subscripts -Wcomment -Wconversion -Wdate-time -Wdisabled-optimization -Wdouble-promotion
    -Wduplicated-branches -Wduplicated-cond -Wempty-body -Wenum-compare -Wfloat-conversion -Wfloat-equal
    -Wformat-security -Wformat-signedness -Wformat-y2k -Wignored-qualifiers -Winit-self -Winline -Winvalid-pch
    -Wjump-misses-init -Wlogical-op -Wmissing-braces -Wmissing-declarations -Wmissing-include-dirs
    -Wmissing-prototypes -Wnested-externs -Wnull-dereference -Wold-style-definition -Wpacked -Wpointer-arith
    -Wredundant-decls -Wshadow -Wsign-conversion -Wstrict-prototypes)
# What the wizard may hold however many uids others use: its own threads,
# its 8 readers, 8 more while readers wait on response files, their keeper,
# and the 32 readers the bounds let it leave behind in all.
MAX_WIZARD_THREADS=72

# The threads of the program in the pane, from its status, which answers
# whatever else of the program waits.
program_threads() {
    sed -n 's/^Threads:[[:space:]]*//p' "/proc/$STUCK_PROGRAM/status"
}

# The program's open descriptors, which its fd folder lists whatever else
# of it waits.
program_descriptors() {
    ls "/proc/$STUCK_PROGRAM/fd" | wc -l
}

# What the wizard holds before ENTER, said for the record, its threads held
# to the cap.
check_program_threads() {
    local threads
    threads=$(program_threads)
    echo "wizard before ENTER: $threads threads, $(program_descriptors) descriptors beside $1"
    [ "$threads" -le "$MAX_WIZARD_THREADS" ] || problem "the wizard ran $threads threads, beyond $MAX_WIZARD_THREADS"
}

# make_short_compiles DIR SWITCH...: a Makefile in DIR whose target unitN.o
# compiles unitN.c with gcc and the Nth SWITCH alone; `all` makes them all.
make_short_compiles() {
    local src=$1 unit
    shift
    mkdir -p "$src"
    echo "all:" > "$src/Makefile"
    for ((unit = 1; unit <= $#; ++unit)); do
        echo "int unit$unit(void) { return $unit; }" > "$src/unit$unit.c"
        sed -i "1s/\$/ unit$unit.o/" "$src/Makefile"
        printf 'unit%s.o:\n\tgcc -c %s unit%s.c -o unit%s.o\n' "$unit" "${!unit}" "$unit" "$unit" >> "$src/Makefile"
    done
}

# expect_switches SWITCH...: each compile's switch is among gcc's options in
# the report.
expect_switches() {
    local options switch missing=""
    options=" $(grep -A 2 -xF $'\t\tExecutable name: gcc' "$E2E_REPORT" | sed -n 's/^\t\tOptions: //p' | tr '\n' ' ') "
    for switch in "$@"; do
        [[ "$options" == *" $switch "* ]] || missing="$missing $switch"
    done
    [ -z "$missing" ] || problem "the compiles with these switches are missing from the report:$missing"
}

# Root's compiles are each in the report, and the wizard's threads stay
# within the cap, however many uids the stuck processes use.
scenario_stuck_many_uids_events() {
    start_stuck_server
    if [ "$STUCK_UIDS" != 0 ]; then
        free_uids "$STUCK_UIDS"
        start_stuck_uids "$STUCK_UIDS" "$FREE_UID"
    fi
    make_short_compiles "$E2E_TMP/src" "${SHORT_COMPILE_SWITCHES[@]}"
    start_stuck_monitor
    build_while_monitoring make -j4 -C "$E2E_TMP/src"
    check_program_threads "holders of $STUCK_UIDS uids"
    stop_within_bound "holders of $STUCK_UIDS uids"
    save_report_and_finish
    verify_checksum "$E2E_REPORT"
    expect_switches "${SHORT_COMPILE_SWITCHES[@]}"
    [ -z "$STUCK_PROBLEMS" ] || fail "$STUCK_PROBLEMS"
    expect_mode "$EVENTS_MODE"
}

# build_as_user UID DIR COUNT: that user builds make_short_compiles's first
# COUNT units in DIR one at a time, each compile held by the assembler at
# the front of its PATH until the wizard's log names one gcc more than
# before it: a short compile is then there for the monitor to read, in the
# walk too, and the report says of it what the reading made of it.
build_as_user() {
    local uid=$1 src=$2 unit seen
    mkdir -p "$E2E_TMP/hold_each"
    cat > "$E2E_TMP/hold_each/as" <<EOF
#!/bin/bash
deadline=\$((SECONDS + $E2E_TIMEOUT))
until [ "\$(grep -cF 'KS EVENT: ProcessDetected: (gcc:' "$E2E_WORK/KSApp.log")" -ge "\$HOLD_UNTIL" ]; do
    # Only against a hang: the scenario's own check then fails.
    [ \$SECONDS -lt \$deadline ] || break
    sleep 0.05
done
exec "$(command -v as)" "\$@"
EOF
    chmod 755 "$E2E_TMP/hold_each/as"
    chown -R "$uid:$uid" "$src"
    # The assembler runs as the user, who reads the log for the scenario's
    # sake alone.
    chmod a+r "$E2E_WORK/KSApp.log"
    for ((unit = 1; unit <= $3; ++unit)); do
        seen=$(grep -cF "KS EVENT: ProcessDetected: (gcc:" "$E2E_WORK/KSApp.log")
        HOLD_UNTIL=$((seen + 1)) PATH="$E2E_TMP/hold_each:$PATH" \
            setpriv --reuid="$uid" --regid="$uid" --clear-groups make -C "$src" "unit$unit.o" \
            > "$E2E_TMP/build.log" 2>&1 || fail "the user's build failed: $(cat "$E2E_TMP/build.log")"
    done
}

# Root reports a build user's build while 4 other users each have 2
# processes that keep their memory locked, each with a sibling stuck in
# execve: what their reads cost is charged to them, and every one of the
# build user's compiles is in the report.
BUILD_USER_COMPILES=12
stuck_build_user_scenario() {
    local mode=$1 uid
    require_mode "$mode"
    start_stuck_server
    free_uids 5
    # Launched together, checked once.
    for ((uid = FREE_UID + 1; uid <= FREE_UID + 4; ++uid)); do
        launch_stuck "$uid" "$uid" hold "$STUCK_FILE" -n 2 -x
    done
    STUCK_HOLDING=8
    STUCK_EXECS=8
    wait_stuck
    make_short_compiles "$E2E_TMP/user_src" "${SHORT_COMPILE_SWITCHES[@]:0:$BUILD_USER_COMPILES}"
    start_stuck_monitor
    build_as_user "$FREE_UID" "$E2E_TMP/user_src" "$BUILD_USER_COMPILES"
    check_program_threads "4 users' stuck processes"
    stop_within_bound "4 users' stuck processes and a build user's build"
    save_report_and_finish
    verify_checksum "$E2E_REPORT"
    expect_switches "${SHORT_COMPILE_SWITCHES[@]:0:$BUILD_USER_COMPILES}"
    [ -z "$STUCK_PROBLEMS" ] || fail "$STUCK_PROBLEMS"
    expect_mode "$mode"
}

scenario_stuck_build_user_events() { stuck_build_user_scenario "$EVENTS_MODE"; }
scenario_stuck_build_user_walk() { stuck_build_user_scenario "$WALK_MODE"; }

# While root builds, 30 users start compiles that name a response file whose
# reads are never answered: each compile waits on it, as would each read of
# it. Root's compiles are each in the report, and the wizard ends once told
# to while the users' compiles still wait.
scenario_stuck_response_files_events() {
    local src=$E2E_TMP/src uid pid targets began ended half=$((${#SHORT_COMPILE_SWITCHES[@]} / 2))
    start_stuck_server
    free_uids 30
    make_short_compiles "$src" "${SHORT_COMPILE_SWITCHES[@]}"
    targets=$(seq 1 ${#SHORT_COMPILE_SWITCHES[@]} | sed 's/.*/unit&.o/')
    start_stuck_monitor
    build_while_monitoring make -j4 -C "$src" $(head -n "$half" <<< "$targets")
    # The file is named to the shell, not to root's setsid and setpriv before
    # it: only the users' compiles name it as their response file.
    for ((uid = FREE_UID; uid < FREE_UID + 30; ++uid)); do
        launch_as "$uid" "$uid" sh -c 'exec gcc -c -Wvla "@$0" -o /dev/null' "$STUCK_FILE"
    done
    # Each has become gcc, which reads its response file first.
    for pid in $STUCK_GROUPS; do
        until [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = gcc ]; do
            kill -0 "$pid" 2>/dev/null || fail "a user's compile ended: $(cat "$STUCK_OUT")"
            sleep 0.05
        done
    done
    build_while_monitoring make -j4 -C "$src" $(tail -n +"$((half + 1))" <<< "$targets")
    check_program_threads "30 users' compiles of a response file never read"
    stop_within_bound "30 users' compiles of a response file never read"
    answer "Save report to file? (y/n): " "y"
    answer "$PROMPT" ""
    wait_for "Report successfully saved to: $E2E_WORK/KS_Report_"
    wait_for "Press ENTER to exit"
    began=$(date +%s%N)
    type_line ""
    expect_exit 0
    ended=$(date +%s%N)
    echo "ENTER at \"Press ENTER to exit\" -> exit: $(((ended - began) / 1000000)) ms"
    for pid in $STUCK_GROUPS; do
        kill -0 "$pid" 2>/dev/null || problem "a user's compile ($pid) ended before the wizard did"
    done
    E2E_REPORT=$(report_in "$E2E_WORK") || exit 1
    verify_checksum "$E2E_REPORT"
    expect_switches "${SHORT_COMPILE_SWITCHES[@]}"
    [ -z "$STUCK_PROBLEMS" ] || fail "$STUCK_PROBLEMS"
    expect_mode "$EVENTS_MODE"
}

# Root's own build names a response file that links to a held process's
# command line: root's compile reading it waits as long as the holder holds
# (it lives until the cleanup), and the wizard, which reads it too, still
# saves its report and ends.
scenario_stuck_response_file_events() {
    other_user
    start_stuck_server
    start_stuck_holders 1 "$OTHER_UID" "$OTHER_GID"
    make_two_compiles
    ln -s "/proc/$(echo "$STUCK_PIDS" | head -n 1)/cmdline" "$STUCK_SRC/held.rsp"
    start_stuck_monitor
    build_while_monitoring launch_stuck_root gcc -c -Wshadow "@$STUCK_SRC/held.rsp" -o "$STUCK_SRC/held.o"
    build_while_monitoring make -C "$STUCK_SRC"
    stop_within_bound "root's compile of a response file held"
    finish_stuck_report "$EVENTS_MODE"
}

# held_mount_scenario MODE: root's own source and -I header on a file system
# that stops answering after the build (a dead mount), and a compile run
# from a folder on it (its working copy and version probe's folder there).
# The compiles that named them lose only what they would have read there,
# root's other compile is read whole (its standard library found), the
# report follows ENTER within the README's bound, and the log names the
# mount once.
held_mount_scenario() {
    local mode=$1 tree=$E2E_TMP/tree fuse
    require_mode "$mode"
    mkdir -p "$tree"
    printf '#include "h.h"\nint held(void) { return H; }\n' > "$tree/held.c"
    printf '#define H 3\n' > "$tree/h.h"
    start_stuck_server -t "$tree"
    fuse=$E2E_TMP/fuse
    make_two_compiles
    printf 'held:\n\tgcc -c -Wformat-y2k -I%s %s -o held.o\n' "$fuse" "$fuse/held.c" >> "$STUCK_SRC/Makefile"
    printf 'there:\n\tcd %s && gcc -c -Wformat-security held.c -o %s\n' "$fuse" "$STUCK_SRC/there.o" \
        >> "$STUCK_SRC/Makefile"
    start_stuck_monitor
    build_while_monitoring make -C "$STUCK_SRC" all held there
    kill -USR1 "$STUCK_SERVER"
    stop_within_bound "root's source and header on a mount that stopped answering"
    [ "$(grep -cF "Nothing under '$fuse' is read again in this run" "$E2E_WORK/KSCore.log")" = 1 ] ||
        problem "the log does not name the mount that held once: $(grep -F "Nothing under" "$E2E_WORK/KSCore.log")"
    finish_stuck_report "$mode"
    libraries_of "$E2E_REPORT" g++ | grep -qF "Library: STL" ||
        fail "root's g++ compile was not read whole: $(libraries_of "$E2E_REPORT" g++)"
}

scenario_stuck_held_mount_events() { held_mount_scenario "$EVENTS_MODE"; }
scenario_stuck_held_mount_walk() { held_mount_scenario "$WALK_MODE"; }
