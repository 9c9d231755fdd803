// The limits a thread's requests to openers wait within, innermost first.
#include "OpenerProcess.h"

namespace tarvo {
namespace kestrin {

namespace {

// Innermost live limit of this thread. Each WaitLimit keeps the one it replaced in _outer, so the
// chain works as a stack that destructors unwind in reverse order of construction.
thread_local OpenerProcess::WaitLimit* tInnermostLimit = nullptr;

} // namespace

OpenerProcess::WaitLimit::WaitLimit(Clock::time_point deadline, std::size_t bytes)
    : _deadline(deadline), _bytes(bytes), _outer(tInnermostLimit)
{
    // An inner limit never reaches past an outer one: with the outer due in 2 s and this one asked
    // for 5 s, this one keeps 2 s.
    if (_outer && _outer->_deadline < _deadline)
        _deadline = _outer->_deadline;
    tInnermostLimit = this;
}

OpenerProcess::WaitLimit::~WaitLimit()
{
    tInnermostLimit = _outer;
}

OpenerProcess::WaitLimit* OpenerProcess::WaitLimit::current()
{
    return tInnermostLimit;
}

void OpenerProcess::WaitLimit::noteUnanswered()
{
    for (WaitLimit* limit = tInnermostLimit; limit; limit = limit->_outer)
        limit->_unanswered = true;
}

bool OpenerProcess::WaitLimit::bytesLeft() const
{
    // False as soon as any limit in the chain has taken its allowance.
    for (const WaitLimit* limit = this; limit; limit = limit->_outer)
        if (limit->_bytesTaken >= limit->_bytes)
            return false;
    return true;
}

void OpenerProcess::WaitLimit::noteBytes(std::size_t bytes)
{
    // Every enclosing limit counts the bytes too, so an outer allowance covers what its inner
    // scopes took.
    for (WaitLimit* limit = this; limit; limit = limit->_outer)
        limit->_bytesTaken += bytes;
}

} // namespace kestrin
} // namespace tarvo
