#include "EnvBlocksMap.h"

namespace tarvo {
namespace kestrin {
namespace core {

EnvBlocksMap& EnvBlocksMap::instance()
{
    static EnvBlocksMap registry;
    return registry;
}

void EnvBlocksMap::insert(const std::string& id, const BlockPtr& block)
{
    _blocks.emplace(id, block);
}

bool EnvBlocksMap::get(const std::string& id, BlockPtr& block) const
{
    auto found = _blocks.find(id);
    if (found == _blocks.end() || !found->second)
        return false;
    block = found->second;
    return true;
}

bool EnvBlocksMap::remove(const std::string& id, BlockPtr& block)
{
    auto found = _blocks.find(id);
    if (found == _blocks.end())
        return false;
    block = found->second;
    _blocks.erase(found);
    return true;
}

void EnvBlocksMap::free()
{
    _blocks.clear();
}

} // namespace core
} // namespace kestrin
} // namespace tarvo
