// One Linux /proc/PID/stat record, parsed where it lies: every walk reads every
// process's record, so the parse allocates nothing and points into the text.
#pragma once

#include "ProcessName_Linux.h"

#include <cstddef>
#include <string>

namespace tarvo {
namespace kestrin {

struct ProcStatRecord {
    // Within the text parsed.
    const char* name = nullptr;
    std::size_t nameLength = 0;
    char state = '?';
    int ppid = 0;
    unsigned int flags = 0;
    // Clock ticks after boot; an exec keeps it, a new process has its own.
    unsigned long long startTime = 0;

    // Whether the record is of a process named `other`, which the kernel
    // may show cut.
    bool nameIs(const std::string& other) const { return procname::shownAs(other, name, nameLength); }

    // The name may hold blanks and parentheses itself: it is everything
    // between the first "(" and the last ")". `text` ends in a NUL and must
    // outlive the record, which points into it. Reads the name, the state and
    // the ppid, and answers where the fields after them begin, or null.
    [[nodiscard]] const char* parseIdentity(const char* text, std::size_t length);
    // The fields after the ppid, from what parseIdentity answered.
    [[nodiscard]] bool parseRest(const char* fields);
    [[nodiscard]] bool parse(const char* text, std::size_t length);
};

} // namespace kestrin
} // namespace tarvo
