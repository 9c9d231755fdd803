// The arguments a response file's text stands for, read the way the GNU
// compiler driver reads an @file: white space separates them, single and
// double quotes group blanks into one, and a backslash takes the next
// character literally, inside quotes too. A process's flat command line is
// written in the same way, so that each argument is read back whole, as it was.
#pragma once

#include <string>
#include <vector>

namespace tarvo {
namespace kestrin {

// An unterminated quote ends with the text; a backslash at the very end is
// dropped; '' gives an empty argument.
std::vector<std::string> responseFileArguments(const std::string& text);

// One argument as the flat command line writes it: as it is when it holds
// no white space, quote or backslash and is not empty, else in double quotes,
// a backslash before each double quote and backslash inside;
// responseFileArguments reads it back exactly.
std::string quotedArgument(const std::string& argument);

// The flat command line of the arguments: each quoted as needed, each
// followed by a blank.
std::string joinedCommandLine(const std::vector<std::string>& arguments);

} // namespace kestrin
} // namespace tarvo
