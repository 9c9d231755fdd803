// Scripted standard input and captured standard output for the console
// dialogue's tests.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace testsupport {

class ConsoleScript {
public:
    explicit ConsoleScript(const std::string& input)
        : _input(input), _oldIn(std::cin.rdbuf(_input.rdbuf())), _oldOut(std::cout.rdbuf(_output.rdbuf()))
    {
        std::cin.clear();
    }

    ~ConsoleScript()
    {
        std::cin.rdbuf(_oldIn);
        std::cout.rdbuf(_oldOut);
        std::cin.clear();
    }

    std::string output() const { return _output.str(); }
    // What the dialogue has not read yet.
    std::string rest()
    {
        std::string text;
        std::getline(_input, text, '\0');
        return text;
    }

private:
    std::istringstream _input;
    std::ostringstream _output;
    std::streambuf* _oldIn;
    std::streambuf* _oldOut;
};

} // namespace testsupport
