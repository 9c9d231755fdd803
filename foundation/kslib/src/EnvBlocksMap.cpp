/*
 * Stores three independent maps in one process-wide instance, each keyed by a process identifier:
 * environment blocks, credentials and programs. Inserts never overwrite an entry, lookups copy the
 * value out or report that it is absent, and remove and free clear the identifier from all three
 * maps. None of the methods takes a lock.
 */
#include "EnvBlocksMap.h"

namespace tarvo {
namespace kestrin {
namespace core {

EnvBlocksMap& EnvBlocksMap::instance()
{
    // The function-local static is built on the first call; since C++11 that construction is
    // thread-safe.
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
    // A registered null block counts as absent.
    if (found == _blocks.end() || !found->second)
        return false;
    block = found->second;
    return true;
}

bool EnvBlocksMap::remove(const std::string& id, BlockPtr& block)
{
    auto found = _blocks.find(id);
    // Only an identifier that has a block entry is removed. Credentials or a program stored
    // without a block stay in place.
    if (found == _blocks.end())
        return false;
    block = found->second;
    _blocks.erase(found);
    _credentials.erase(id);
    _programs.erase(id);
    return true;
}

void EnvBlocksMap::insertCredentials(const std::string& id, const ProcessCredentials& credentials)
{
    _credentials.emplace(id, credentials);
}

ProcessCredentials EnvBlocksMap::credentials(const std::string& id) const
{
    const auto found = _credentials.find(id);
    return found == _credentials.end() ? ProcessCredentials() : found->second;
}

const uid_t* EnvBlocksMap::realUid(const std::string& id) const
{
    const auto found = _credentials.find(id);
    // The pointer points into the map and stays valid until remove or free erases the entry.
    return found == _credentials.end() || !found->second.known ? nullptr : &found->second.realUid;
}

void EnvBlocksMap::insertProgram(const std::string& id, const GrabbedProgram& program)
{
    _programs.emplace(id, program);
}

GrabbedProgram EnvBlocksMap::program(const std::string& id) const
{
    const auto found = _programs.find(id);
    return found == _programs.end() ? GrabbedProgram() : found->second;
}

void EnvBlocksMap::free()
{
    // Programs whose pin is held only by this registry close their file here.
    _blocks.clear();
    _credentials.clear();
    _programs.clear();
}

} // namespace core
} // namespace kestrin
} // namespace tarvo
