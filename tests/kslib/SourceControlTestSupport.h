// Fixtures of the source-control tests: an environment variable and a working
// directory changed for one test, marker trees, and stand-in programs that
// log where and how they ran.
#pragma once

#include "TempDirectory.h"

#include <Poco/File.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace scctest {

// Sets (or, with null, removes) a variable until the end of the scope.
class ScopedVariable {
public:
    ScopedVariable(const std::string& name, const char* value)
        : _name(name)
    {
        if (const char* previous = std::getenv(name.c_str()))
            _previous.reset(new std::string(previous));
        if (value)
            ::setenv(name.c_str(), value, 1);
        else
            ::unsetenv(name.c_str());
    }
    ~ScopedVariable()
    {
        if (_previous)
            ::setenv(_name.c_str(), _previous->c_str(), 1);
        else
            ::unsetenv(_name.c_str());
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string _name;
    std::unique_ptr<std::string> _previous;
};

class ScopedWorkingDirectory {
public:
    explicit ScopedWorkingDirectory(const std::string& directory)
    {
        char buffer[4096];
        if (::getcwd(buffer, sizeof buffer))
            _previous = buffer;
        _entered = ::chdir(directory.c_str()) == 0;
    }
    ~ScopedWorkingDirectory()
    {
        if (_entered && ::chdir(_previous.c_str()) != 0)
            ADD_FAILURE() << "cannot return to " << _previous;
    }
    bool entered() const { return _entered; }
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

private:
    std::string _previous;
    bool _entered = false;
};

inline void makeFolders(const testsupport::TempDirectory& root, const std::vector<std::string>& relativePaths)
{
    for (const auto& path : relativePaths)
        Poco::File(root / path).createDirectories();
}

// An executable shell script at path with body after the interpreter line.
inline void writeScript(const std::string& path, const std::string& body)
{
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    Poco::File(path).setExecutable(true);
}

// A stand-in program named name in directory: appends "$PWD $*" to log, then
// runs body (exit codes, output, /bin/sleep: no search path needed).
inline void writeLoggingProgram(const std::string& directory, const std::string& name, const std::string& log,
                                const std::string& body)
{
    writeScript(directory + "/" + name, "printf '%s %s\\n' \"$PWD\" \"$*\" >> '" + log + "'\n" + body);
}

// The host's git run with arguments in directory, which must answer 0;
// answers what it wrote.
inline std::string runGit(const std::vector<std::string>& arguments, const std::string& directory)
{
    Poco::Pipe output;
    Poco::ProcessHandle git = Poco::Process::launch("/usr/bin/git", arguments, directory, nullptr, &output, &output);
    Poco::PipeInputStream stream(output);
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    EXPECT_EQ(0, git.wait()) << text;
    return text;
}

// The text of the Exception the call throws.
template <typename Exception = std::exception>
std::string messageOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Exception& exception) {
        return exception.what();
    }
    return "no exception";
}

// The lines of a file; none when it does not exist.
inline std::vector<std::string> linesOf(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace scctest
