// Traits, expanders and matchers with scripted behaviour for the process
// list tests, and a temporary directory per test.
#pragma once

#include "CommandLineExpander.h"
#include "ProcessMatchers.h"
#include "ToolDefinitionsParsing.h"
#include "ToolTraitsClass.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace proclisttest {

using namespace tarvo::kestrin;

// Answers `answer` with "<tag>[<command line>]" as the expansion, or throws.
class ScriptedExpander : public CommandLineExpander {
public:
    enum class Mode { kExpand, kRefuse, kThrow };

    ScriptedExpander(std::string tag, Mode mode = Mode::kExpand) : _tag(std::move(tag)), _mode(mode) {}

    CommandLineExpander* clone() const override { return new ScriptedExpander(_tag, _mode); }

    bool expand(const std::string& commandLine, const std::string&, const ProcessCredentials&,
                std::string& output) const override
    {
        if (_mode == Mode::kThrow)
            throw std::runtime_error("expander broke");
        if (_mode == Mode::kRefuse) {
            output = "partial";
            return false;
        }
        output = _tag + "[" + commandLine + "]";
        return true;
    }

    bool findRspTokens(const std::string&, std::vector<std::string>&, std::vector<unsigned int>&) const override
    {
        return false;
    }

private:
    std::string _tag;
    Mode _mode;
};

// Accepts processes of one executable name.
class NameMatcher : public AbstractMatcher {
public:
    explicit NameMatcher(std::string name) : AbstractMatcher(10), _name(std::move(name)) {}
    bool matches(const ToolProcessInformation& info) const override { return info.exeName == _name; }

private:
    std::string _name;
};

inline std::shared_ptr<TTraits> makeTraits(const std::string& name, std::shared_ptr<CommandLineExpander> expander,
                                           std::shared_ptr<AbstractMatcher> matcher = nullptr)
{
    auto traits = std::make_shared<TTraits>();
    traits->name = name;
    traits->expander = std::move(expander);
    traits->matcher = std::move(matcher);
    return traits;
}

// Traits information with a default expander tagged "default" and the given
// tools.
inline std::shared_ptr<ProcessTraitsInfo> makeTraitsInfo(std::vector<std::shared_ptr<TTraits>> tools = {})
{
    auto info = std::make_shared<ProcessTraitsInfo>();
    info->procsTraitsCollection = std::make_shared<ToolTraitsCollection>();
    for (auto& tool : tools)
        info->procsTraitsCollection->add(tool);
    info->procsTraitsCollection->initialize();
    info->defaultProcTraits = makeTraits("", std::make_shared<ScriptedExpander>("default"));
    return info;
}

// A directory of its own for one test, removed with everything in it.
class TempDir {
public:
    TempDir() : _path(Poco::TemporaryFile::tempName()) { Poco::File(_path).createDirectories(); }
    ~TempDir()
    {
        try {
            Poco::File(_path).remove(true);
        } catch (...) {
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return _path; }

private:
    std::string _path;
};

} // namespace proclisttest
