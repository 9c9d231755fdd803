/*
 * Runs a desktop opener on one link or file. openers() fixes the order of names, locate searches
 * PATH for each name and keeps only an executable regular file, and execute launches the first one
 * found with the argument alone and waits for its exit status. Only the static name list persists
 * between calls.
 */
#include "ShellExecuteHelper.h"

#include "ArgumentLimit.h"

#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Process.h>

#include <exception>

namespace email {

namespace {

// The executable file that PATH leads to for this name; empty when none.
std::string locate(const std::string& name)
{
    try {
        const std::string pathList = Poco::Environment::get("PATH", "");
        // An unset or empty PATH gives no match at once.
        if (pathList.empty())
            return std::string();
        Poco::Path found;
        if (!Poco::Path::find(pathList, name, found))
            return std::string();
        const Poco::File file(found);
        if (!file.isFile() || !file.canExecute())
            return std::string();
        return found.toString();
    } catch (const std::exception&) {
    }
    // Also reached when Poco throws while searching or checking the file: any such failure counts
    // as no match.
    return std::string();
}

} // namespace

const std::vector<std::string>& ShellExecuteHelper::openers()
{
    static const std::vector<std::string> names = {"xdg-open", "exo-open", "gnome-open", "kde-open", "gvfs-open"};
    return names;
}

bool ShellExecuteHelper::toolExists(const std::string& name)
{
    return !locate(name).empty();
}

bool ShellExecuteHelper::fitsOneArgument(const std::string& argument)
{
    // Compares the length in bytes with the system's limit for one argument.
    return argument.size() <= tarvo::kestrin::maxArgumentLength();
}

bool ShellExecuteHelper::execute(const std::string& argument)
{
    // Cut short, a link would open as a different message.
    if (!fitsOneArgument(argument))
        return false;

    for (const std::string& name : openers()) {
        const std::string program = locate(name);
        if (program.empty())
            continue;
        try {
            Poco::ProcessHandle opener = Poco::Process::launch(program, Poco::Process::Args{argument});
            // Only the first opener found is run, so a nonzero exit does not fall through to the
            // next name.
            return opener.wait() == 0;
        } catch (const Poco::Exception&) {
            return false;
        }
    }
    return false;
}

} // namespace email
