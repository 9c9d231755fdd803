/*
 * Records the first warning of each kind for each uid in one process-wide map guarded by a mutex;
 * later ones only add to its count. logCounts takes the whole map out and logs one summary for
 * each entry that repeated; clear drops everything without logging.
 */
#include "RepeatedLogLines.h"

#include "CutNotices.h"

#include <map>
#include <mutex>
#include <utility>

namespace tarvo {
namespace kestrin {

namespace {

struct FirstLine {
    std::string loggerName;
    std::string text;
    // Kept as the pointer given, not copied, so it must stay valid until logCounts runs.
    const char* sourceFile;
    int line;
    unsigned long repeats;
};

struct Met {
    std::mutex mutex;
    std::map<std::pair<std::string, uid_t>, FirstLine> lines;
};

Met& met()
{
    // Never destroyed: threads may still log while the program exits.
    static Met* const instance = new Met;
    return *instance;
}

} // namespace

void RepeatedLogLines::warn(Poco::Logger& logger, const char* sourceFile, int line, const std::string& kind,
                            uid_t uid, const std::string& text)
{
    {
        Met& all = met();
        std::lock_guard<std::mutex> lock(all.mutex);
        const auto inserted =
            all.lines.emplace(std::make_pair(kind, uid), FirstLine{logger.name(), text, sourceFile, line, 0});
        // Seen before for this kind and uid: counted, nothing logged.
        if (!inserted.second) {
            ++inserted.first->second.repeats;
            return;
        }
    }
    // Logged after the lock is released, so a slow logger holds up no other thread that warns.
    logRecord(logger, sourceFile, line, Poco::Message::PRIO_WARNING, text);
}

void RepeatedLogLines::logCounts()
{
    std::map<std::pair<std::string, uid_t>, FirstLine> lines;
    {
        Met& all = met();
        std::lock_guard<std::mutex> lock(all.mutex);
        // Swapping empties the shared map under the lock; warnings raised while the summaries are
        // logged start fresh entries, and no lock is held during the logging.
        lines.swap(all.lines);
    }
    for (const auto& entry : lines) {
        const FirstLine& first = entry.second;
        if (first.repeats == 0)
            continue;
        logRecord(Poco::Logger::get(first.loggerName), first.sourceFile, first.line, Poco::Message::PRIO_WARNING,
                  "%s (and %s more like it for %s)", first.text, std::to_string(first.repeats), CutNotices::whose(entry.first.second));
    }
}

void RepeatedLogLines::clear()
{
    Met& all = met();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.lines.clear();
}

} // namespace kestrin
} // namespace tarvo
