// Finds a desktop opener on PATH and has it open one link or file.
#pragma once

#include <string>
#include <vector>

namespace email {

class ShellExecuteHelper {
public:
    // The openers tried, in this order.
    static const std::vector<std::string>& openers();
    // Whether PATH leads to an executable file of this name.
    static bool toolExists(const std::string& name);
    // Whether the system passes an argument this long to a program whole.
    static bool fitsOneArgument(const std::string& argument);
    // Runs the first opener found with the argument as its only one, with no
    // shell in between, and waits for it. True when it ran and exited with
    // 0; false at once when no opener is found or the argument is longer
    // than the system passes to a program.
    static bool execute(const std::string& argument);
};

} // namespace email
