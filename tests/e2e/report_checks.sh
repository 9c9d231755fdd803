# Checks of a saved report, shared by the console and the GUI scenarios;
# the caller defines fail.

# A plain-text report closes with an empty line and "Checksum: " with the
# MD5 of everything before that empty line.
verify_checksum() {
    local file=$1 last size digest
    last=$(tail -n 1 "$file")
    case "$last" in "Checksum: "*) ;; *) fail "no checksum line in $file" ;; esac
    [ "$(tail -n 2 "$file" | head -n 1)" = "" ] || fail "no empty line before the checksum line"
    size=$(stat -c %s "$file")
    digest=$(head -c $((size - ${#last} - 2)) "$file" | md5sum | cut -d' ' -f1)
    [ "Checksum: $digest" = "$last" ] || fail "checksum does not verify: $last, computed $digest"
}

# The only report in DIR.
report_in() {
    local files
    files=$(ls "$1"/KS_Report_*.txt 2>/dev/null)
    [ "$(echo "$files" | grep -c .)" = 1 ] || fail "expected one report in $1, found: $files"
    echo "$files"
}
