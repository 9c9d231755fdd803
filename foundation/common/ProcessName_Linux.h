// The name a Linux process was started under. The kernel keeps only the first
// 15 bytes of it; a name shown that long is completed from the base name of
// the first argument, or else of the executable, or else of the script a
// `#!` interpreter was given, when it begins that name.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace tarvo {
namespace kestrin {
namespace procname {

// A shorter name is whole.
const std::size_t kKernelNameLength = 15;
// Only the first arguments are wanted from the command line: a `#!` line
// (the interpreter and its one argument) is at most 256 bytes, and the
// script's path, which follows them, at most PATH_MAX.
const std::size_t kMaxLeadingArgumentsRead = 256 + 4096;

// Whether the kernel shows a process named `name` as `shown`.
bool shownAs(const std::string& name, const char* shown, std::size_t shownLength);

// Completes `name`, as the kernel shows the process `pid` whose directory
// under the open /proc root `rootFd` has the inode `inode`, with calls that
// may wait (see ProcessReads.h). Reads only for a name of kKernelNameLength,
// and only from that very directory; keeps `name` when neither base name
// begins with it or neither can be read.
void completeName(int rootFd, pid_t pid, ino_t inode, std::string& name);

} // namespace procname
} // namespace kestrin
} // namespace tarvo
