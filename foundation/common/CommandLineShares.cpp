#include "CommandLineShares.h"

#include "CutNotices.h"
#include "KsUtils.h"

#include <Poco/Format.h>

#include <algorithm>

namespace tarvo {
namespace kestrin {

namespace {

std::size_t lineBytes(const ProcessInformation& record)
{
    return record.cmdLine.size() + record.rawCmdLine.size();
}

// Drops up to `bytes` from the end of `line`; answers what it dropped.
std::size_t shorten(std::string& line, std::size_t bytes)
{
    const std::size_t dropped = std::min(bytes, line.size());
    if (dropped == 0)
        return 0;
    line.resize(line.size() - dropped);
    line.shrink_to_fit();
    return dropped;
}

} // namespace

std::vector<CommandLineShares::Cut> CommandLineShares::keep(ProcessInformation& record)
{
    std::vector<Cut> cuts;
    const uid_t user = userOf(record);
    const std::size_t bytes = lineBytes(record);
    if (bytes == 0)
        return cuts;
    Account& own = _accounts[user];
    own.bytes += bytes;
    own.records.push_back(&record);
    _held += bytes;

    while (_held > _cap) {
        const std::size_t excess = _held - _cap;
        // The keeping user first: among equals its newest bytes go first.
        uid_t topUser = user;
        Account* top = &own;
        std::size_t second = 0;
        for (auto& account : _accounts) {
            if (&account.second == top)
                continue;
            if (account.second.bytes > top->bytes) {
                second = std::max(second, top->bytes);
                top = &account.second;
                topUser = account.first;
            } else {
                second = std::max(second, account.second.bytes);
            }
        }
        // Down to the next account's level, or half the excess among equals,
        // so that equals end up cut alike.
        const std::size_t take = top->bytes > second ? std::min(excess, top->bytes - second) : (excess + 1) / 2;
        give(*top, take);
        _held -= take;
        const auto cut = std::find_if(cuts.begin(), cuts.end(), [topUser](const Cut& c) { return c.user == topUser; });
        if (cut == cuts.end())
            cuts.push_back(Cut{topUser, top->bytes});
        else
            cut->keptBytes = top->bytes;
    }
    for (const Cut& cut : cuts)
        CutNotices::record(cut.user,
                           Poco::format("the %s of command lines %s keeps", core::utils::sizeText(_cap),
                                        std::string(_keeper)),
                           core::utils::sizeText(cut.keptBytes) + " of its lines were kept, its latest lines cut first");
    return cuts;
}

void CommandLineShares::give(Account& account, std::size_t bytes)
{
    account.bytes -= bytes;
    while (bytes > 0 && !account.records.empty()) {
        ProcessInformation& record = *account.records.back();
        // The expanded line is the one reported: the raw one goes first.
        bytes -= shorten(record.rawCmdLine, bytes);
        bytes -= shorten(record.cmdLine, bytes);
        record.cmdLineCut = true;
        if (lineBytes(record) == 0)
            account.records.pop_back();
    }
}

void CommandLineShares::clear()
{
    _accounts.clear();
    _held = 0;
}

std::size_t CommandLineShares::heldBy(uid_t user) const
{
    const auto account = _accounts.find(user);
    return account == _accounts.end() ? 0 : account->second.bytes;
}

} // namespace kestrin
} // namespace tarvo
