#!/bin/bash
# End-to-end scenarios of the two programs, each run in its own tmux pane.
# usage: wizard_e2e.sh SCENARIO KESTRIN_WIZARD KESTRIN_CONSOLE
set -u
SCENARIO=$1
WIZARD=$2
CONSOLE=$3

# The monitor sees every process on the host, so a compiler run by anything
# else (another test, say) would show up in a scenario's report: where the
# host allows it, each scenario runs in a process namespace of its own, with
# its own /proc.
# The kernel's process events reach only the host's process namespace: a
# scenario that needs them keeps it, with mounts of its own.
if [[ "$SCENARIO" == stuck_*_events ]]; then
    if [ -z "${E2E_OWN_MOUNTS:-}" ] && unshare --mount true 2>/dev/null; then
        E2E_OWN_MOUNTS=1 exec unshare --mount bash "$0" "$@"
    fi
elif [ -z "${E2E_ISOLATED:-}" ] &&
    unshare --pid --fork --mount-proc true 2>/dev/null; then
    E2E_ISOLATED=1 E2E_OWN_MOUNTS=1 exec unshare --pid --fork --mount-proc bash "$0" "$@"
fi

E2E_TMP=$(mktemp -d)
E2E_WORK=$E2E_TMP/work
mkdir -p "$E2E_WORK"
. "$(dirname "$0")/tmux_driver.sh"
. "$(dirname "$0")/report_checks.sh"
. "$(dirname "$0")/held_processes.sh"
. "$(dirname "$0")/stuck_processes.sh"
. "$(dirname "$0")/stuck_scenarios.sh"
# E2E_KEEP=1 keeps the test's files for a look after a failure.
trap 'stuck_cleanup; e2e_cleanup; wait_program_gone; [ -z "${E2E_MOUNT:-}" ] || umount "$E2E_MOUNT"; [ -n "${E2E_KEEP:-}" ] || rm -rf "$E2E_TMP"' EXIT

TERMS="Do you agree with these terms and wish to continue? (y/n): "
PROMPT=">>> "
# A wizard started with this level logs the processes it detects, which the
# held processes wait for.
LOGGED=(--log-level information)
make_assembler_holder

# --- steps of the dialogue ----------------------------------------------

pass_greeting() {
    wait_any "Press ENTER to scroll..." "$TERMS"
    while [ "$E2E_FOUND" = 1 ]; do
        type_line ""
        wait_any "Press ENTER to scroll..." "$TERMS"
    done
    type_line "y"
}

fill_questionnaire() {
    answer "Company name: " "ACME Tools"
    answer "Company location: " "Springfield"
    answer "Country: " "Utopia"
    answer "Contact name: " "Pat Doe"
    answer "Contact e-mail: " "pat@example.com"
    answer "Is host a virtual machine? (y/n): " "n"
}

skip_project_file() {
    answer "(ENTER to skip): " ""
}

start_monitoring() {
    answer "Press ENTER to continue... " ""
    wait_for "Monitoring status: "
}

# The count the status line shows now.
status_count() {
    capture | sed -n 's/.*Monitoring status: \([0-9]*\) .*/\1/p' | tail -n 1
}

wait_count_above() {
    local deadline=$((SECONDS + E2E_TIMEOUT))
    while [ $SECONDS -lt $deadline ]; do
        [ "$(status_count)" -gt "$1" ] 2>/dev/null && return 0
        sleep 0.2
    done
    fail "status line count stayed at $(status_count)"
}

# Runs COMMAND while the monitor watches and waits until it was counted. Its
# compiles end only once the wizard (started with LOGGED) has logged their
# compilers.
build_while_monitoring() {
    local before
    before=$(status_count)
    PATH="$E2E_TMP/hold:$PATH" "$@" > "$E2E_TMP/build.log" 2>&1 || fail "build failed: $(cat "$E2E_TMP/build.log")"
    wait_count_above "$before"
}

stop_monitoring() {
    type_line ""
    wait_for "Done."
}

finish() {
    answer "Press ENTER to exit" ""
    expect_exit 0
}

# Runs the console wizard (with the options given) up to the saving question,
# without a compiler.
to_save_question_without_compiler() {
    start "$CONSOLE" "$@"
    pass_greeting
    fill_questionnaire
    skip_project_file
    start_monitoring
    build_while_monitoring /bin/sleep 0.3
    stop_monitoring
    wait_any "Add the list of all captured processes to report? (y/n): " "Save report to file? (y/n): "
    if [ "$E2E_FOUND" = 1 ]; then
        type_line "n"
        wait_for "Save report to file? (y/n): "
    fi
    type_line "y"
}

# --- scenarios ----------------------------------------------------------

scenario_options() {
    start "$WIZARD" --help
    expect_exit 0
    shows "usage: " || fail "no usage line"
    shows "TARVO Kestrin Application" || fail "no help header"
    shows "--cli" || fail "help does not list --cli"
    capture | sed -n '/TARVO Kestrin/,/--cli/p' > "$E2E_TMP/wizard.help"
    e2e_cleanup

    start "$CONSOLE" -h
    expect_exit 0
    capture | sed -n '/TARVO Kestrin/,/--cli/p' > "$E2E_TMP/console.help"
    cmp -s "$E2E_TMP/wizard.help" "$E2E_TMP/console.help" || fail "the two programs' help texts differ"
    e2e_cleanup

    local args
    for args in "--bogus" "-l" "--help --bogus" "--cli --log-level"; do
        # shellcheck disable=SC2086
        start "$CONSOLE" $args
        expect_exit 78
        e2e_cleanup
    done
    [ -z "$(ls -A "$E2E_WORK")" ] || fail "files left in the working directory: $(ls "$E2E_WORK")"
}

scenario_cli_choice() {
    # --cli wins over --gui; the console-only program ignores --gui.
    local program
    for program in "$WIZARD --gui --cli" "$CONSOLE --gui"; do
        # shellcheck disable=SC2086
        start $program
        answer "$TERMS" "n"
        wait_for "Quitting..."
        expect_exit 0
        e2e_cleanup
    done
}

scenario_terms_refused() {
    start -y 30 "$WIZARD" --cli
    local pages=0
    wait_any "Press ENTER to scroll..." "$TERMS"
    while [ "$E2E_FOUND" = 1 ]; do
        pages=$((pages + 1))
        type_line ""
        wait_any "Press ENTER to scroll..." "$TERMS"
    done
    [ "$pages" -gt 0 ] || fail "the greeting was not paged on a small terminal"
    type_line "maybe"
    answer "$TERMS" "nope"
    wait_for "Quitting..."
    expect_exit 0
    ! shows "Press ENTER to scroll..." || fail "a scroll prompt was left on screen"
    [ -z "$(ls -A "$E2E_WORK")" ] || fail "log files without a log level: $(ls "$E2E_WORK")"
}

scenario_ended_input() {
    # End of input typed at a question, and no terminal at all.
    start "$CONSOLE"
    pass_greeting
    wait_for "Company name: "
    tmux -L "$E2E_SOCKET" send-keys -t e2e C-d
    wait_for "ERROR: Standard input has ended"
    expect_exit 70
    capture | grep -q "^ERROR: Standard input has ended" || fail "the error shares the prompt's line"
    e2e_cleanup

    # An empty KS_WORKDIR_PATH counts as none: the logs go to the current
    # directory, and the cancelled wizard shows in the stop banner.
    local status=0
    (cd "$E2E_WORK" && KS_WORKDIR_PATH= timeout "$E2E_TIMEOUT" "$CONSOLE" -l information < /dev/null > /dev/null \
        2> "$E2E_TMP/err") || status=$?
    [ "$status" = 70 ] || fail "without a terminal: exit status $status, expected 70"
    grep -qF "ERROR: Standard input has ended" "$E2E_TMP/err" || fail "no error without a terminal"
    grep -qF "Working directory is set to '$E2E_WORK'" "$E2E_WORK/KSApp.log" || fail "no KSApp.log in the current directory"
    grep -qF "=    Kestrin TERMINATED (exit code: 70) =" "$E2E_WORK/KSApp.log" || fail "no failure line in the stop banner"

    # Logs that cannot be opened are reported, and the run goes on to the
    # wizard without them.
    status=0
    (cd "$E2E_WORK" && KS_WORKDIR_PATH=$E2E_TMP/missing timeout "$E2E_TIMEOUT" "$CONSOLE" -l debug < /dev/null > /dev/null \
        2> "$E2E_TMP/err") || status=$?
    [ "$status" = 70 ] || fail "with missing logs: exit status $status, expected 70"
    local log
    for log in KSApp KSCore; do
        grep -qxF "ERROR: Failed to initialize logging subsystem; details: File not found: $E2E_TMP/missing/$log.log" \
            "$E2E_TMP/err" || fail "no failed set-up of $log.log: $(cat "$E2E_TMP/err")"
    done
    grep -qF "ERROR: Standard input has ended" "$E2E_TMP/err" || fail "the run did not reach the wizard"

    # A FIFO planted at a log's path does not stop start-up, and a log that
    # another user owns is not appended to.
    rm -f "$E2E_WORK/KSApp.log" "$E2E_WORK/KSCore.log"
    mkfifo "$E2E_WORK/KSApp.log"
    echo "theirs" > "$E2E_WORK/KSCore.log"
    local foreign=0
    [ "$(id -u)" = 0 ] && chown nobody "$E2E_WORK/KSCore.log" && foreign=1
    status=0
    (cd "$E2E_WORK" && timeout "$E2E_TIMEOUT" "$CONSOLE" -l debug < /dev/null > /dev/null 2> "$E2E_TMP/err") || status=$?
    [ "$status" = 70 ] || fail "with a FIFO as the log: exit status $status, expected 70"
    grep -qxF "ERROR: Failed to initialize logging subsystem; details: Cannot open file: $E2E_WORK/KSApp.log: not a regular file" \
        "$E2E_TMP/err" || fail "no refused KSApp.log: $(cat "$E2E_TMP/err")"
    grep -qF "ERROR: Standard input has ended" "$E2E_TMP/err" || fail "the run did not reach the wizard past the FIFO"
    if [ "$foreign" = 1 ]; then
        grep -qxF "ERROR: Failed to initialize logging subsystem; details: Cannot open file: $E2E_WORK/KSCore.log: owned by another user" \
            "$E2E_TMP/err" || fail "no refused KSCore.log: $(cat "$E2E_TMP/err")"
        [ "$(cat "$E2E_WORK/KSCore.log")" = "theirs" ] || fail "another user's log was appended to"
    fi
}

scenario_questionnaire() {
    start "$CONSOLE"
    pass_greeting
    answer "Company name: " ""
    answer "Company name: " "  "
    answer "Company location: " "Springfield"
    answer "Country: " ""
    answer "Country: " "Utopia"
    answer "Contact name: " "Pat Doe"
    answer "Contact e-mail: " "not-an-address"
    wait_for "Invalid e-mail address."
    answer "Contact e-mail: " ""
    answer "Contact e-mail: " "pat@example.com"
    answer "Is host a virtual machine? (y/n): " ""
    answer "Is host a virtual machine? (y/n): " "y"
    answer "(ENTER to skip): " "$E2E_WORK"
    wait_for "Invalid input: Specified location exists but is not a file"
    answer "(ENTER to skip): " "$E2E_WORK/missing.mk"
    wait_for "Invalid input: Specified location does not exist"
    echo "all:" > "$E2E_TMP/Makefile"
    answer "(ENTER to skip): " "$E2E_TMP/Makefile"
    wait_for "When you press ENTER, the KS Build Process Monitor will be activated."
    tmux -L "$E2E_SOCKET" send-keys -t e2e C-d
    expect_exit 70
}

scenario_gcc_build() {
    local src=$E2E_TMP/src mark="KS_E2E_MARK_$$"
    mkdir -p "$src"
    # Sources that keep each compiler busy for many monitor periods.
    seq 1 3000 | sed 's/.*/int f&(int x) { return x * & + 1; }/' > "$src/a.c"
    printf '#include <iostream>\n#include <regex>\nint twice(int x) { return 2 * x; }\n' > "$src/b.cpp"
    printf 'all:\n\tgcc -c -O2 -D%s=1 -I. a.c -o a.o\n\tg++ -c -Wall b.cpp -o b.o\n' "$mark" > "$src/Makefile"

    start "$CONSOLE" --log-level Debug
    pass_greeting
    fill_questionnaire
    answer "(ENTER to skip): " "$src/Makefile"
    start_monitoring
    build_while_monitoring make -C "$src"
    stop_monitoring
    shows "Add the list of all captured processes" && fail "asked about captured processes though gcc ran"
    save_report_and_finish

    local report
    report=$E2E_REPORT
    verify_checksum "$report"
    grep -qiF "GNU Compiler Collection C/C++" "$report" || fail "gcc not named in the report"
    grep -qF "Executable name: gcc" "$report" || fail "gcc not among the compilers"
    grep -qF "Executable name: g++" "$report" || fail "g++ not among the compilers"
    # The version line each compiler prints when called by the name the build
    # called it, not the file's name behind the link.
    local compiler version
    for compiler in gcc g++; do
        version=$($compiler --version | head -n 1)
        grep -qF "$version" "$report" || fail "$compiler's version line '$version' not in the report"
    done
    grep -qF "Options: -O2" "$report" || fail "gcc's options not in the report"
    grep -qF "Options: -Wall" "$report" || fail "g++'s options not in the report"
    grep -qF "pat@example.com" "$report" || fail "questionnaire not in the report"

    [ -f "$E2E_WORK/KSApp.log" ] || fail "no KSApp.log"
    [ -f "$E2E_WORK/KSCore.log" ] || fail "no KSCore.log"
    grep -qF "=    Kestrin STARTED      =" "$E2E_WORK/KSApp.log" || fail "no start banner"
    grep -qF "Logging level: Debug" "$E2E_WORK/KSApp.log" || fail "level not logged as typed"
    grep -qF "=    Kestrin TERMINATED                 =" "$E2E_WORK/KSApp.log" || fail "no stop banner"
    head -n 1 "$E2E_WORK/KSCore.log" | grep -qF "=================== KSCORE START ================" \
        || fail "KSCore.log does not open with its start line"
}

# The heading of the compiler block in REPORT whose executable is EXE.
block_of() {
    awk -v exe="Executable name: $2" '
        { line = $0; gsub(/^[ \t]+|[ \t]+$/, "", line) }
        line ~ /^\[\* .* \*\]$/ { heading = line }
        line == exe { print heading; exit }' "$1"
}

# Saves the report under its default name in E2E_WORK and ends the wizard;
# E2E_REPORT is the report's path.
save_report_and_finish() {
    answer "Save report to file? (y/n): " "y"
    answer "$PROMPT" ""
    wait_for "Report successfully saved to: $E2E_WORK/KS_Report_"
    finish
    E2E_REPORT=$(report_in "$E2E_WORK") || exit 1
}

# Runs the console wizard while COMMAND builds and saves the report into
# E2E_WORK; E2E_REPORT is its path.
report_of_build() {
    start "$CONSOLE" "${LOGGED[@]}"
    pass_greeting
    fill_questionnaire
    skip_project_file
    start_monitoring
    build_while_monitoring "$@"
    stop_monitoring
    save_report_and_finish
}

# The system's C compiler, as a build without CC runs it, is the GNU one
# with the version line gcc prints as `cc`, and never taken for a differently
# named compiler.
expect_cc_as_gnu() {
    local report=$1 version
    verify_checksum "$report"
    [ "$(block_of "$report" cc)" = "[* GNU COMPILER COLLECTION C/C++ *]" ] \
        || fail "cc's block is '$(block_of "$report" cc)'"
    version=$(cc --version | head -n 1)
    grep -qF "$version" "$report" || fail "cc's version line '$version' not in the report"
    ! grep -qF "SUN STUDIO" "$report" || fail "a Sun Studio block in the report"
    ! grep -qF "unrecognized command-line option" "$report" || fail "a failed version probe in the report"
}

scenario_cc_make() {
    local src=$E2E_TMP/src
    mkdir -p "$src"
    seq 1 3000 | sed 's/.*/int f&(int x) { return x * & + 1; }/' > "$src/a.c"
    # make's own rule compiles with $(CC), which is cc unless set.
    printf 'CFLAGS = -O2\nall: a.o\n' > "$src/Makefile"
    report_of_build env -u CC make -C "$src"
    expect_cc_as_gnu "$E2E_REPORT"
    grep -qF "Options: -O2" "$E2E_REPORT" || fail "cc's options not in the report"
}

scenario_cmake_build() {
    command -v cmake > /dev/null || fail "cmake is needed"
    local src=$E2E_TMP/src
    mkdir -p "$src"
    printf 'cmake_minimum_required(VERSION 3.13)\nproject(probe C CXX)\nadd_library(probe a.c b.cpp)\n' \
        > "$src/CMakeLists.txt"
    echo 'int a(void) { return 1; }' > "$src/a.c"
    echo 'int b() { return 2; }' > "$src/b.cpp"
    report_of_build sh -c "env -u CC -u CXX cmake -S '$src' -B '$E2E_TMP/bld' && cmake --build '$E2E_TMP/bld'"
    expect_cc_as_gnu "$E2E_REPORT"
}

# The lines of the report's compiler section, up to the next section.
compiler_section() {
    awk '/^Compiler:$/ { inside = 1; next } inside && (/^[A-Za-z(].*:$/ || /^\(End of report\)$/) { exit }
        inside' "$1"
}

# A CMake build through a compiler cache's launcher on a warm cache, where
# no compiler runs, reports the compilers, options and versions that the
# same build without the cache does.
scenario_ccache_launcher() {
    command -v cmake > /dev/null || fail "cmake is needed"
    if [ ! -x /usr/bin/ccache ]; then
        echo "SKIP: /usr/bin/ccache is not installed"
        exit 77
    fi
    local src=$E2E_TMP/src
    mkdir -p "$src"
    printf 'cmake_minimum_required(VERSION 3.13)\nproject(probe C)\nadd_library(probe a.c)\n%s\n' \
        'target_compile_options(probe PRIVATE -Wall -std=c99)' > "$src/CMakeLists.txt"
    echo 'int a(void) { return 1; }' > "$src/a.c"
    export CCACHE_DIR=$E2E_TMP/ccache CCACHE_CONFIGPATH=$E2E_TMP/ccache.conf
    : > "$CCACHE_CONFIGPATH"
    {
        env -u CC cmake -S "$src" -B "$E2E_TMP/plain" &&
            env -u CC cmake -S "$src" -B "$E2E_TMP/cached" -DCMAKE_C_COMPILER_LAUNCHER=ccache &&
            cmake --build "$E2E_TMP/cached" && cmake --build "$E2E_TMP/cached" --target clean
    } > "$E2E_TMP/setup.log" 2>&1 || fail "setting up the builds failed: $(cat "$E2E_TMP/setup.log")"

    report_of_build cmake --build "$E2E_TMP/plain"
    expect_cc_as_gnu "$E2E_REPORT"
    mv "$E2E_REPORT" "$E2E_TMP/plain.txt"
    rm -f "$E2E_WORK"/*.log
    e2e_cleanup

    # A hit is over in a moment: the launcher waits for its configuration
    # until the wizard has logged it, and is then given a file again for a
    # version probe that runs the launcher (another user's build), which
    # reads it too; root's own probe runs the compiler the launcher found.
    rm "$CCACHE_CONFIGPATH"
    mkfifo "$CCACHE_CONFIGPATH"
    (
        deadline=$((SECONDS + E2E_TIMEOUT))
        until detected ccache || [ $SECONDS -ge $deadline ]; do sleep 0.05; done
        timeout "$E2E_TIMEOUT" sh -c ': > "$1"' sh "$CCACHE_CONFIGPATH"
        rm "$CCACHE_CONFIGPATH" && : > "$CCACHE_CONFIGPATH"
    ) &
    report_of_build sh -c "cmake --build '$E2E_TMP/cached' && while [ -p '$CCACHE_CONFIGPATH' ]; do sleep 0.05; done"
    wait
    CCACHE_CONFIGPATH=$E2E_TMP/ccache.conf ccache --print-stats | grep -qx "direct_cache_hit.1" \
        || fail "the watched build did not hit the cache: $(ccache --print-stats)"
    expect_cc_as_gnu "$E2E_REPORT"
    compiler_section "$E2E_TMP/plain.txt" > "$E2E_TMP/plain.compilers"
    compiler_section "$E2E_REPORT" > "$E2E_TMP/cached.compilers"
    grep -qF -- "-std=c99" "$E2E_TMP/cached.compilers" || fail "the target's options are missing"
    grep -qF -- "-MD" "$E2E_TMP/cached.compilers" || fail "the dependency options are missing"
    diff -u "$E2E_TMP/plain.compilers" "$E2E_TMP/cached.compilers" > "$E2E_TMP/compilers.diff" \
        || fail "the compiler sections differ: $(cat "$E2E_TMP/compilers.diff")"
    echo "--- compilers without the cache:"
    cat "$E2E_TMP/plain.compilers"
    echo "--- compilers through the cache's launcher, warm:"
    cat "$E2E_TMP/cached.compilers"
}

# gcc's link-time optimiser, and processes that only look like its runs. Three
# steps of one build run by a shell script, no make of its own:
# - a compile of a source under a folder named "x -fltrans y", which holds the
#   optimiser's switch as a word, stays;
# - a link with -flto=2 runs lto-wrapper, which runs make for the partitions:
#   that make is the link's, so there is no GNU make entry;
# - a forked shell that never execs takes the wrapper's number again (through
#   ns_last_pid, in the scenario's own process namespace) and compiles: that
#   compile is the build's, so it stays.
scenario_lto_build() {
    if [ -z "${E2E_ISOLATED:-}" ] || [ ! -w /proc/sys/kernel/ns_last_pid ]; then
        echo "SKIP: no process namespace of the scenario's own whose numbers it may choose"
        exit 77
    fi
    local src=$E2E_TMP/src gcc
    gcc=$(command -v gcc) || fail "gcc is needed"
    mkdir -p "$src/x -fltrans y" "$E2E_TMP/bin" "$E2E_TMP/ltohold"
    # A name of each step's own: the assembler holder waits for its driver.
    ln -s "$gcc" "$E2E_TMP/bin/gcc-91"
    ln -s "$gcc" "$E2E_TMP/bin/gcc-92"
    seq 1 300 | sed 's/.*/int s&(int x) { return x * & + 1; }/' > "$src/x -fltrans y/s.c"
    printf 'int f(int);\nint main(void) { return f(1); }\n' > "$src/a.c"
    printf 'int f(int x) { return x + 1; }\nint g(int x) { return x - 1; }\n' > "$src/b.c"
    echo 'int c(void) { return 3; }' > "$src/c.c"
    # Ahead of the holder: a partition's assembler notes the wrapper's pid and
    # waits until the log names the wrapper and its make.
    cat > "$E2E_TMP/ltohold/as" <<EOF
#!/bin/bash
p=\$PPID
for _ in 1 2 3; do
    read -r _ _ _ p _ < "/proc/\$p/stat" 2> /dev/null || break
    if [ "\$(cat "/proc/\$p/comm" 2> /dev/null)" = lto-wrapper ]; then
        echo "\$p" > "$E2E_TMP/wrapper.pid"
        deadline=\$((SECONDS + $E2E_TIMEOUT))
        until grep -qF "KS EVENT: ProcessDetected: (lto-wrapper:" "$E2E_WORK/KSApp.log" &&
            grep -qF "KS EVENT: ProcessDetected: (make:" "$E2E_WORK/KSApp.log"; do
            [ \$SECONDS -lt \$deadline ] || break
            sleep 0.05
        done
        break
    fi
done
exec "$E2E_TMP/hold/as" "\$@"
EOF
    chmod +x "$E2E_TMP/ltohold/as"
    cat > "$E2E_TMP/build.sh" <<EOF
set -e
cd "$src"
gcc-91 -c -Wshadow "x -fltrans y/s.c" -o s.o
gcc -flto -O2 -c a.c
gcc -flto -O2 -c b.c
gcc -flto=2 -flto-partition=max -O2 a.o b.o -o prog
wrapper=\$(cat "$E2E_TMP/wrapper.pid")
for _ in \$(seq 1 50); do
    echo \$((wrapper - 1)) > /proc/sys/kernel/ns_last_pid
    # The last command keeps the shell from running the compiler in its place.
    status=0
    ( [ "\$BASHPID" = "\$wrapper" ] || exit 3; gcc-92 -c -Wundef c.c -o c.o; : ) || status=\$?
    [ \$status = 3 ] || exit \$status
done
echo "the wrapper's number was never taken again" >&2
exit 1
EOF
    report_of_build env PATH="$E2E_TMP/ltohold:$E2E_TMP/bin:$PATH" bash "$E2E_TMP/build.sh"
    verify_checksum "$E2E_REPORT"
    compiler_section "$E2E_REPORT" > "$E2E_TMP/compilers"
    grep -A 2 -F "Executable name: gcc-91" "$E2E_TMP/compilers" | grep -qF -- "-Wshadow" \
        || fail "the compile under 'x -fltrans y' is not in the report"
    grep -A 2 -F "Executable name: gcc-92" "$E2E_TMP/compilers" | grep -qF -- "-Wundef" \
        || fail "the compile of the shell that took the wrapper's number is not in the report"
    grep -qF -- "-flto=2" "$E2E_TMP/compilers" || fail "the link's options are not in the report"
    local internal
    # The folder's name shows among gcc-91's options: only the partitions'
    # own switches are looked for.
    for internal in -fwpa -fltrans-output-list -fresolution -flinker-output -xlto; do
        ! grep -qF -- "$internal" "$E2E_TMP/compilers" || fail "the optimiser's own '$internal' is in the report"
    done
    ! grep -qiF "GNU make" "$E2E_REPORT" || fail "the optimiser's make is in the report: $(cat "$E2E_REPORT")"
    echo "--- compilers:"
    cat "$E2E_TMP/compilers"
}

# A build inside a git working copy that sits in a Subversion checkout: the
# report names git with the version line git prints, and Subversion, found
# by its folder two levels up, without a version.
scenario_git_build() {
    local checkout=$E2E_TMP/checkout
    local src=$checkout/repo/src
    mkdir -p "$checkout/.svn" "$src"
    git init -q "$checkout/repo" || fail "git init failed"
    seq 1 3000 | sed 's/.*/int f&(int x) { return x * & + 1; }/' > "$src/a.c"
    printf 'all:\n\tgcc -c -O2 a.c -o a.o\n' > "$src/Makefile"
    report_of_build make -C "$src"
    verify_checksum "$E2E_REPORT"
    grep -qF "Version Control System:" "$E2E_REPORT" || fail "no source-control section"
    local version
    version=$(git version)
    grep -A1 -F "Tool name: Git" "$E2E_REPORT" | grep -qF "Tool version: $version" \
        || fail "Git not reported with '$version'"
    grep -A1 -F "Tool name: Subversion" "$E2E_REPORT" | grep -qF "Tool version: N/A" \
        || fail "Subversion not reported with N/A"
}

# The lines, empty ones left out, of the "Programming Libraries" block of the
# compiler entry whose executable is $2 in report $1: up to the next entry,
# role section or the end of the report.
libraries_of() {
    awk -v exe="Executable name: $2" '
        index($0, "[* ") || /^[~(]/ { inside = 0 }
        index($0, exe) { inside = 1 }
        inside && /Programming Libraries/ { libs = 1 }
        inside && libs && NF { print }
        !inside { libs = 0 }' "$1"
}

scenario_libraries_build() {
    local src=$E2E_TMP/src fixture=$E2E_TMP/fixture
    mkdir -p "$src" "$fixture/Eigen"
    # Eigen's layout: module headers in a folder named Eigen, the version 3
    # signature file beside that folder.
    printf '#pragma once\nnamespace Eigen { struct Matrix {}; }\n' > "$fixture/Eigen/Core"
    printf '#pragma once\n#include <Eigen/Core>\n' > "$fixture/Eigen/Dense"
    : > "$fixture/signature_of_eigen3_matrix_library"
    printf '%s\n' '#include <boost/config.hpp>' '#include <gtest/gtest.h>' '#include <Eigen/Dense>' \
        '#include <vector>' '#include <unordered_map>' 'int used() { return 1; }' > "$src/b.cpp"
    seq 1 3000 | sed 's/.*/int f&(int x) { return x * & + 1; }/' > "$src/a.c"
    # Quoted options, and the fixture's folder in a response file named
    # inside another, as the compiler itself reads them.
    printf '%s\n' "'-O1' \"-Wshadow\" @inc.rsp" > "$src/flags.rsp"
    printf '"-I%s"\n' "$fixture" > "$src/inc.rsp"
    # The same compiler in another folder, on an older revision's header.
    mkdir -p "$src/sub"
    printf '#include <vector>\nint other() { return 2; }\n' > "$src/sub/c.cpp"
    printf 'all:\n\tgcc -c -O2 a.c -o a.o\n\tg++ -c -I/usr/include @flags.rsp b.cpp -o b.o\n\tcd sub && g++ -c c.cpp -o c.o\n' \
        > "$src/Makefile"
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<projectDescription/>\n' > "$src/.project"
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<cproject/>\n' > "$src/.cproject"

    start "$CONSOLE" "${LOGGED[@]}"
    pass_greeting
    fill_questionnaire
    answer "(ENTER to skip): " "$src/.cproject"
    start_monitoring
    build_while_monitoring make -C "$src"
    stop_monitoring
    save_report_and_finish

    local report expected
    report=$E2E_REPORT
    verify_checksum "$report"
    # One finding per library, ordered by name; the standard library's
    # revision is the newest of the headers included (unordered_map), in
    # whichever folder.
    expected=$(printf '\t%s\n' "Programming Libraries" "~~~~~~~~~~~~~~~~~~~~~"
        printf '\t\t%s\n' \
            "Library: Boost" "Usage confidence: 90" "Version: NA" "Version confidence: 0" \
            "Library: Eigen (C++ template library for linear algebra)" "Usage confidence: 50" \
            "Version: v3" "Version confidence: 70" \
            "Library: Gtest" "Usage confidence: 50" "Version: NA" "Version confidence: 0" \
            "Library: STL" "Usage confidence: 85" "Version: C++11" "Version confidence: 25")
    [ "$(libraries_of "$report" g++)" = "$expected" ] ||
        fail "g++'s libraries differ: $(libraries_of "$report" g++)"
    grep -A 2 -F "Executable name: g++" "$report" | grep -F "Options:" | grep -F -- "-O1" | grep -qF -- "-Wshadow" ||
        fail "the response files' options are not g++'s: $(grep -A 2 -F "Executable name: g++" "$report")"
    expected=$(printf '\t%s\n' "Programming Libraries" "~~~~~~~~~~~~~~~~~~~~~" "Nothing found")
    [ "$(libraries_of "$report" gcc)" = "$expected" ] ||
        fail "gcc's unit includes nothing, yet: $(libraries_of "$report" gcc)"
    grep -A 3 -F "Integrated Development Environment:" "$report" |
        grep -qF "Tool name: Generic Eclipse based IDE" || fail "the Eclipse project's IDE is not in the report"
}

# On a terminal narrower than the status line, the line is cut and rewritten
# in place: one status line however many updates.
scenario_narrow_terminal() {
    start -x 40 "$CONSOLE"
    pass_greeting
    fill_questionnaire
    skip_project_file
    start_monitoring
    build_while_monitoring /bin/sleep 0.3
    build_while_monitoring /bin/sleep 0.3
    stop_monitoring
    [ "$(capture | grep -o "Monitoring status: " | wc -l)" = 1 ] || fail "the status line wrapped"
}

# The monitor sees every new process on the host: a compiler that someone
# else runs meanwhile makes the question about captured processes go away.
# Try a few times; if others' compilers always get in, skip (77).
scenario_no_compiler() {
    local attempt
    for attempt in 1 2 3; do
        start "$CONSOLE" "${LOGGED[@]}"
        pass_greeting
        fill_questionnaire
        skip_project_file
        start_monitoring
        run_until_seen ks-e2e-step
        stop_monitoring
        wait_any "No compilers known to Kestrin were detected" "Save report to file? (y/n): "
        if [ "$E2E_FOUND" = 1 ]; then
            answer "Add the list of all captured processes to report? (y/n): " "y"
            answer "Save report to file? (y/n): " "y"
            answer "$PROMPT" ""
            wait_for "Report successfully saved to: "
            finish
            local report
            report=$(report_in "$E2E_WORK")
            verify_checksum "$report"
            grep -qF "Unknown captured processes:" "$report" || fail "no section of captured processes"
            grep -qF "ks-e2e-step" "$report" || fail "the captured ks-e2e-step is not listed"
            return 0
        fi
        e2e_cleanup
        rm -f "$E2E_WORK"/*
    done
    echo "SKIP: compilers of other processes on this host were captured in every attempt"
    exit 77
}

scenario_save_bare_name() {
    to_save_question_without_compiler
    answer "$PROMPT" "my-report.txt"
    wait_for "Report successfully saved to: $E2E_WORK/my-report.txt"
    finish
    verify_checksum "$E2E_WORK/my-report.txt"
}

scenario_save_overwrite() {
    echo "earlier" > "$E2E_WORK/old.txt"
    to_save_question_without_compiler
    answer "$PROMPT" "$E2E_WORK/old.txt"
    answer "File already exists, overwrite? (y/n): " "n"
    answer "$PROMPT" "$E2E_WORK/old.txt"
    answer "File already exists, overwrite? (y/n): " "y"
    wait_for "Report successfully saved to: $E2E_WORK/old.txt"
    finish
    verify_checksum "$E2E_WORK/old.txt"
}

scenario_save_directory() {
    mkdir -p "$E2E_TMP/reports"
    to_save_question_without_compiler
    answer "$PROMPT" "$E2E_TMP/reports"
    wait_for "Report successfully saved to: $E2E_TMP/reports/KS_Report_"
    finish
    verify_checksum "$(report_in "$E2E_TMP/reports")"
}

scenario_save_missing_directory() {
    to_save_question_without_compiler
    answer "$PROMPT" "$E2E_TMP/new/deeper/report.txt"
    answer "Do you want to create it? (y/n): " "y"
    wait_for "Report successfully saved to: $E2E_TMP/new/deeper/report.txt"
    finish
    verify_checksum "$E2E_TMP/new/deeper/report.txt"
}

# Saving on a full file system: the earlier report stays byte for byte, a
# new file leaves nothing behind, and the system's reason is shown. The small
# file system lives only in the scenario's own mount namespace.
scenario_save_full_disk() {
    local full=$E2E_TMP/full
    mkdir -p "$full"
    if [ -z "${E2E_ISOLATED:-}" ] || ! mount -t tmpfs -o size=64k tmpfs "$full" 2>/dev/null; then
        echo "SKIP: no file system of the scenario's own may be mounted here"
        exit 77
    fi
    E2E_MOUNT=$full
    head -c 3000 /dev/urandom > "$full/old.txt"
    cp "$full/old.txt" "$E2E_TMP/old.copy"
    dd if=/dev/zero of="$full/filler" bs=1k 2> /dev/null
    to_save_question_without_compiler
    answer "$PROMPT" "$full/new.txt"
    wait_for "File operation failed, report was not saved."
    wait_for "No space left on device"
    answer "$PROMPT" "$full/old.txt"
    answer "File already exists, overwrite? (y/n): " "y"
    wait_for "File operation failed, report was not saved."
    wait_for "No space left on device"
    answer "$PROMPT" "report.txt"
    wait_for "Report successfully saved to: $E2E_WORK/report.txt"
    finish
    cmp -s "$full/old.txt" "$E2E_TMP/old.copy" || fail "the earlier report changed"
    [ "$(ls -A "$full" | tr '\n' ' ')" = "filler old.txt " ] || fail "left behind: $(ls -A "$full")"
    verify_checksum "$E2E_WORK/report.txt"
}

# Logs on a full file system: their records are dropped and said once each,
# the run goes on to a saved report, and a level that logs little still
# reaches the first question.
scenario_logs_full_disk() {
    if [ -z "${E2E_ISOLATED:-}" ] || ! mount -t tmpfs -o size=64k tmpfs "$E2E_WORK" 2>/dev/null; then
        echo "SKIP: no file system of the scenario's own may be mounted here"
        exit 77
    fi
    E2E_MOUNT=$E2E_WORK
    # Room for the logs to be made, none for a record.
    dd if=/dev/zero of="$E2E_WORK/filler" bs=1k 2> /dev/null
    to_save_question_without_compiler --log-level debug
    answer "$PROMPT" "$E2E_TMP/report.txt"
    wait_for "Report successfully saved to: $E2E_TMP/report.txt"
    finish
    verify_checksum "$E2E_TMP/report.txt"
    local log said
    for log in KSApp KSCore; do
        said=$(capture | grep -cF "WARNING: Log $E2E_WORK/$log.log cannot be written (No space left on device); its records are dropped while this lasts")
        [ "$said" = 1 ] || fail "the loss of $log.log was said $said times"
    done
    e2e_cleanup

    local status=0
    (cd "$E2E_WORK" && timeout "$E2E_TIMEOUT" "$CONSOLE" -l warning < /dev/null > /dev/null 2> "$E2E_TMP/err") || status=$?
    [ "$status" = 70 ] || fail "with a full disk at level warning: exit status $status, expected 70: $(cat "$E2E_TMP/err")"
    grep -qF "ERROR: Standard input has ended" "$E2E_TMP/err" || fail "the run did not reach the wizard: $(cat "$E2E_TMP/err")"
}

"scenario_$SCENARIO"
echo "PASS: $SCENARIO"
