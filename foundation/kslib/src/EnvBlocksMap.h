// Process-wide registry of the environments of grabbed processes, of the ids
// each ran with and of the program it ran where. The working document carries only a block's identifier
// ("envBlockID"); the stages that need the variables, or must act for the
// process once it has ended, look them up here.
#pragma once

#include "ProcessCredentials.h"
#include "ProgramLauncher.h"

#include <map>
#include <memory>
#include <string>

namespace tarvo {
namespace kestrin {
namespace core {

// The program a grabbed process ran, by which name, and in which folder.
struct GrabbedProgram {
    std::string exePath;
    std::string workingDir;
    // Unknown when the file could not be told.
    FileIdentity identity;
    // The file held open since the process was read; null when it is not.
    // Closed when the registry is freed and no record holds it.
    std::shared_ptr<const Descriptor> pin;
    // The process's first argument; empty when unknown.
    std::string argv0;
    // For a compiler launcher's process, the compiler argument it was given:
    // asked through the launcher, as it would be.
    std::string launchedCompiler;
};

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

    // The ids the process ran with, captured with it: what is run or read
    // for it later is done with its rights. Ids already registered are kept.
    void insertCredentials(const std::string& id, const ProcessCredentials& credentials);
    // Unknown ids (known false) for an identifier without them.
    [[nodiscard]] ProcessCredentials credentials(const std::string& id) const;
    // The real user alone, without copying the rest; null when unknown.
    [[nodiscard]] const uid_t* realUid(const std::string& id) const;

    // What the process ran: a program is run for it again only when it is
    // the very file the process ran. A program already registered is kept.
    void insertProgram(const std::string& id, const GrabbedProgram& program);
    // Empty, its identity unknown, for an identifier without one.
    [[nodiscard]] GrabbedProgram program(const std::string& id) const;

    void free();

    Blocks::const_iterator begin() const { return _blocks.begin(); }
    Blocks::const_iterator end() const { return _blocks.end(); }

private:
    EnvBlocksMap() = default;
    EnvBlocksMap(const EnvBlocksMap&) = delete;
    EnvBlocksMap& operator=(const EnvBlocksMap&) = delete;

    Blocks _blocks;
    std::map<std::string, ProcessCredentials> _credentials;
    std::map<std::string, GrabbedProgram> _programs;
};

} // namespace core
} // namespace kestrin
} // namespace tarvo
