# Keeps the processes that a scenario needs the monitor to see alive until
# the wizard's log names them: a quick compile or command may otherwise start
# and end between two of the monitor's looks at /proc, however often it
# looks. Sourced by the scripts that build while the monitor watches.
# Needs: E2E_TMP, E2E_WORK (with the wizard's KSApp.log at the information
# level or below), E2E_TIMEOUT and fail.

# detected NAME: the log names a process of that name as detected.
detected() {
    grep -qF "KS EVENT: ProcessDetected: ($1:" "$E2E_WORK/KSApp.log" 2>/dev/null
}

# make_assembler_holder: an "as" in $E2E_TMP/hold, for the front of a build's
# PATH, that lets the compiler driver that runs it (and so the compile) end
# only once the log names that driver. The compiler's command line is left
# as the build wrote it.
make_assembler_holder() {
    local assembler
    assembler=$(command -v as) || fail "no assembler to hold"
    mkdir -p "$E2E_TMP/hold"
    cat > "$E2E_TMP/hold/as" <<EOF
#!/bin/bash
name=\$(cat /proc/\$PPID/comm)
deadline=\$((SECONDS + $E2E_TIMEOUT))
until grep -qF "KS EVENT: ProcessDetected: (\$name:" "$E2E_WORK/KSApp.log" 2>/dev/null; do
    # Only against a hang: the scenario's own wait then fails.
    [ \$SECONDS -lt \$deadline ] || break
    sleep 0.05
done
exec "$assembler" "\$@"
EOF
    chmod +x "$E2E_TMP/hold/as"
}

# run_until_seen NAME: runs a process of that name that only waits, and ends
# it once the log names it.
run_until_seen() {
    mkdir -p "$E2E_TMP/hold"
    ln -sf "$(command -v sleep)" "$E2E_TMP/hold/$1"
    "$E2E_TMP/hold/$1" 600 &
    local pid=$! deadline=$((SECONDS + E2E_TIMEOUT))
    until detected "$1"; do
        if [ $SECONDS -ge $deadline ]; then
            kill "$pid" 2>/dev/null
            fail "the monitor did not report $1"
        fi
        sleep 0.1
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
}
