// One Linux /proc/PID/stat record, parsed where it lies: every walk reads every
// process's record, so the parse allocates nothing and points into the text.
#pragma once

#include "ProcessName_Linux.h"

#include <array>
#include <cstddef>
#include <string>

namespace tarvo {
namespace kestrin {

// Which program image a process runs. An exec keeps the pid and start time
// but maps a new image, its stack at a random place, and the arguments and
// environment copied onto it: while the addresses read the same, no exec
// came between. The kernel shows them only to a reader that may trace the
// process, and 1 for the code's bounds and zeros to others; then the image
// is unknown.
struct ProgramImage {
    unsigned long long startTime = 0;
    // Code, stack, data, heap, arguments and environment, as the record
    // lists them.
    std::array<unsigned long long, 10> layout{};
    // Whether the record lists them at all.
    bool listed = false;

    bool known() const { return layout[2] != 0 && layout[6] != 0; }
    // Not shown to this reader, or not listed.
    bool hidden() const { return !listed || (layout[0] == 1 && layout[1] == 1); }
    // Shown, yet without its arguments: an exec has named the process for
    // its new program and not yet laid that program out, or the process
    // ended and has none left.
    bool absent() const { return !hidden() && !known(); }
    bool operator==(const ProgramImage& other) const
    {
        return startTime == other.startTime && listed == other.listed && layout == other.layout;
    }
    bool operator!=(const ProgramImage& other) const { return !(*this == other); }
};

// One read takes a whole stat record, well below this.
constexpr std::size_t kStatRecordBufferSize = 2048;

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
    // After parseRest: the image, unknown when the record hides or lacks
    // its addresses.
    ProgramImage programImage() const;

private:
    const char* _afterStartTime = nullptr;
};

} // namespace kestrin
} // namespace tarvo
