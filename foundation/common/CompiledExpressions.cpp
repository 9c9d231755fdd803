#include "CompiledExpressions.h"

#include <map>
#include <mutex>
#include <utility>

namespace tarvo {
namespace kestrin {

namespace {

// Patterns come from tool definitions and switch names, a few hundred at
// most; the bound only stops a caller with endless distinct patterns from
// growing the table without limit.
const std::size_t kMaxKept = 1024;

} // namespace

std::shared_ptr<const RegularExpression> compiledExpression(const std::string& pattern, long long options)
{
    using Key = std::pair<std::string, long long>;
    static std::mutex guard;
    static std::map<Key, std::shared_ptr<const RegularExpression>> kept;

    Key key(pattern, options);
    {
        std::lock_guard<std::mutex> lock(guard);
        auto found = kept.find(key);
        if (found != kept.end())
            return found->second;
    }
    // Compiled outside the lock; two threads may both compile a new pattern,
    // and the first one kept wins.
    auto expression = std::make_shared<const RegularExpression>(pattern, options, true);
    std::lock_guard<std::mutex> lock(guard);
    if (kept.size() >= kMaxKept)
        kept.clear();
    return kept.emplace(std::move(key), std::move(expression)).first->second;
}

} // namespace kestrin
} // namespace tarvo
