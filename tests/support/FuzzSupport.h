// What every fuzz target shares: silent logging, a scratch directory of its
// own, and the input split into parts.
#pragma once

#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/Process.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace testsupport {

// Loggers made later inherit the root's level: nothing is formatted or written.
inline void silenceLogging()
{
    Poco::Logger::root().setLevel(0);
}

// A directory for this fuzzing process only, made on first use and removed
// when the run ends.
inline const std::string& scratchDirectory(const std::string& target)
{
    static const std::string path = [&target] {
        Poco::Path dir(Poco::Path::temp());
        dir.pushDirectory("kestrin-fuzz-" + target + "-" + std::to_string(Poco::Process::id()));
        Poco::File(dir).createDirectories();
        return dir.toString();
    }();
    static const bool removedAtExit = std::atexit([] {
        try {
            Poco::File(path).remove(true);
        } catch (...) {
        }
    }) == 0;
    (void)removedAtExit;
    return path;
}

// The input cut at every zero byte into at most `count` parts; the last part
// keeps any further zero bytes.
inline std::vector<std::string> splitInput(const std::uint8_t* data, std::size_t size, std::size_t count)
{
    std::vector<std::string> parts;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string::size_type start = 0;
    while (parts.size() + 1 < count) {
        const auto zero = text.find('\0', start);
        if (zero == std::string::npos)
            break;
        parts.push_back(text.substr(start, zero - start));
        start = zero + 1;
    }
    parts.push_back(text.substr(start));
    parts.resize(count);
    return parts;
}

} // namespace testsupport
