#include "ProcStatRecord.h"

#include <cstring>

namespace tarvo {
namespace kestrin {

namespace {

// The next blank-separated decimal field at `p`, with its sign; false when
// it holds no digit. Every walk reads every process's record: this costs a
// small part of what strtoll does.
bool nextField(const char*& p, long long& value)
{
    while (*p == ' ')
        ++p;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    if (*p < '0' || *p > '9')
        return false;
    unsigned long long magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        magnitude = magnitude * 10 + static_cast<unsigned long long>(*p - '0');
    value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    return true;
}

} // namespace

const char* ProcStatRecord::parseIdentity(const char* text, std::size_t length)
{
    const char* open = static_cast<const char*>(std::memchr(text, '(', length));
    const char* close = static_cast<const char*>(::memrchr(text, ')', length));
    if (!open || !close || close < open)
        return nullptr;
    name = open + 1;
    nameLength = static_cast<std::size_t>(close - open - 1);

    const char* p = close + 1;
    while (*p == ' ')
        ++p;
    if (*p == '\0')
        return nullptr;
    state = *p++;
    long long parent = 0;
    if (!nextField(p, parent))
        return nullptr;
    ppid = static_cast<int>(parent);
    return p;
}

// pgrp session tty_nr tpgid flags, eleven counters and times, starttime.
bool ProcStatRecord::parseRest(const char* fields)
{
    long long values[18];
    for (long long& value : values)
        if (!nextField(fields, value))
            return false;
    flags = static_cast<unsigned int>(values[4]);
    startTime = static_cast<unsigned long long>(values[17]);
    _afterStartTime = fields;
    return true;
}

// vsize rss rsslim startcode endcode startstack, sixteen fields of registers,
// signals and scheduling, start_data end_data start_brk arg_start arg_end
// env_start env_end.
ProgramImage ProcStatRecord::programImage() const
{
    ProgramImage image;
    image.startTime = startTime;
    const char* p = _afterStartTime;
    long long values[29];
    for (long long& value : values)
        if (!p || !nextField(p, value))
            return ProgramImage();
    for (std::size_t i = 0; i < 3; ++i)
        image.layout[i] = static_cast<unsigned long long>(values[3 + i]);
    for (std::size_t i = 3; i < image.layout.size(); ++i)
        image.layout[i] = static_cast<unsigned long long>(values[19 + i]);
    image.listed = true;
    return image;
}

bool ProcStatRecord::parse(const char* text, std::size_t length)
{
    const char* rest = parseIdentity(text, length);
    return rest && parseRest(rest);
}

} // namespace kestrin
} // namespace tarvo
