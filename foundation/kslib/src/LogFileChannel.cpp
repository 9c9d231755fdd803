#include "LogFileChannel.h"

#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/PatternFormatter.h>

namespace tarvo {
namespace kestrin {

Poco::AutoPtr<Poco::Channel> makeLogFileChannel(const std::string& path, bool openNow)
{
    Poco::AutoPtr<Poco::PatternFormatter> formatter(new Poco::PatternFormatter);
    formatter->setProperty("pattern", "%Y-%m-%d %H:%M:%S - %p - %s: %t");
    Poco::AutoPtr<Poco::FileChannel> file(new Poco::FileChannel(path));
    file->setProperty("rotation", "never");
    if (openNow)
        file->open();
    return new Poco::FormattingChannel(formatter, file);
}

} // namespace kestrin
} // namespace tarvo
