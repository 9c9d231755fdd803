// Log records of the application: the text is built only when the logger
// admits the priority, and the record carries its source path and line (in
// every build type, unlike POCO's debug macros). A file that logs names its
// source path, e.g. "foundation/Kestrin/src/CliEngine", as kLogSourcePath.
#pragma once

#include <Poco/Logger.h>
#include <Poco/Message.h>

#define KS_LOG(logger, priority, text)                                                                    \
    do {                                                                                                  \
        Poco::Logger& ksLogger_ = (logger);                                                               \
        if (ksLogger_.is(priority))                                                                       \
            ksLogger_.log(Poco::Message(ksLogger_.name(), (text), (priority), kLogSourcePath, __LINE__)); \
    } while (0)

#define KS_LOG_ERROR(logger, text) KS_LOG(logger, Poco::Message::PRIO_ERROR, text)
#define KS_LOG_WARNING(logger, text) KS_LOG(logger, Poco::Message::PRIO_WARNING, text)
#define KS_LOG_INFO(logger, text) KS_LOG(logger, Poco::Message::PRIO_INFORMATION, text)
#define KS_LOG_DEBUG(logger, text) KS_LOG(logger, Poco::Message::PRIO_DEBUG, text)
