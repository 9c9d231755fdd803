// A compile that cannot end before the test lets it: an assembler first on
// the compiler's PATH waits for the release before it runs the real one, so
// the compiler that started it outlives the monitor's next looks at /proc
// however fast the host compiles.
#pragma once

#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Process.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include <sys/stat.h>

namespace testsupport {

class HeldCompile {
public:
    // Keeps its files in directory, which the test owns.
    explicit HeldCompile(const std::string& directory)
        : _holdDirectory(directory + "/hold"), _holding(directory + "/holding"), _release(directory + "/release")
    {
        Poco::Path assembler;
        if (!Poco::Path::find(Poco::Environment::get("PATH"), "as", assembler))
            throw std::runtime_error("an assembler is needed");
        Poco::File(_holdDirectory).createDirectories();
        const std::string script = _holdDirectory + "/as";
        std::ofstream(script) << "#!/bin/sh\n"
                              << ": > '" << _holding << "'\n"
                              << "while [ ! -e '" << _release << "' ]; do sleep 0.01; done\n"
                              << "exec '" << assembler.toString() << "' \"$@\"\n";
        ::chmod(script.c_str(), 0755);
    }

    ~HeldCompile() { release(); }

    HeldCompile(const HeldCompile&) = delete;
    HeldCompile& operator=(const HeldCompile&) = delete;

    // What the compiler is launched with.
    Poco::Process::Env environment() const
    {
        return {{"PATH", _holdDirectory + ":" + Poco::Environment::get("PATH")}};
    }

    // The compiler has run its parts up to the assembler and waits there.
    bool holding() const { return Poco::File(_holding).exists(); }

    void release() const { std::ofstream(_release).close(); }

private:
    std::string _holdDirectory;
    std::string _holding;
    std::string _release;
};

} // namespace testsupport
