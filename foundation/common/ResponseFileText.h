// The arguments a response file's text stands for, read the way the GNU
// compiler driver reads an @file: white space separates them, single and
// double quotes group blanks into one, and a backslash takes the next
// character literally, inside quotes too.
#pragma once

#include <string>
#include <vector>

namespace tarvo {
namespace kestrin {

// An unterminated quote ends with the text; a backslash at the very end is
// dropped; '' gives an empty argument.
std::vector<std::string> responseFileArguments(const std::string& text);

// The arguments as one stretch of a flat command line, a blank between
// them: one holding white space (and no double quote) is enclosed in double
// quotes, the way the command-line tools group a token; empty ones are left
// out.
std::string joinedArguments(const std::vector<std::string>& arguments);

} // namespace kestrin
} // namespace tarvo
