// Process-wide registry of the environments of grabbed processes. The working
// document carries only a block's identifier ("envBlockID"); the stages that
// need the variables look the block up here.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace tarvo {
namespace kestrin {
namespace core {

class EnvBlocksMap {
public:
    using Block = std::map<std::string, std::string>;
    using BlockPtr = std::shared_ptr<Block>;
    using Blocks = std::map<std::string, BlockPtr>;

    static EnvBlocksMap& instance();

    // A block already registered under the identifier is kept.
    void insert(const std::string& id, const BlockPtr& block);

    // False (block untouched) when the identifier is unknown or its block null.
    bool get(const std::string& id, BlockPtr& block) const;

    // Hands over the block, possibly null, and forgets the identifier.
    bool remove(const std::string& id, BlockPtr& block);

    void free();

    Blocks::const_iterator begin() const { return _blocks.begin(); }
    Blocks::const_iterator end() const { return _blocks.end(); }

private:
    EnvBlocksMap() = default;
    EnvBlocksMap(const EnvBlocksMap&) = delete;
    EnvBlocksMap& operator=(const EnvBlocksMap&) = delete;

    Blocks _blocks;
};

} // namespace core
} // namespace kestrin
} // namespace tarvo
