// The bound a test whose subject is not a bound runs its programs and waits
// with: one no load reaches. A program or a wait given it ends when its work
// does, so it costs nothing when green, and a hang still ends.
#pragma once

#include "OwnBounds.h"

#include <chrono>

namespace testsupport {

constexpr long kBoundNoLoadReachesMs = 600 * 1000;
constexpr std::chrono::milliseconds kBoundNoLoadReaches{kBoundNoLoadReachesMs};

// Every test starts with the reporter's own bounds (a probe's second, a
// stage's seconds, an opener's reply and budget, a look's response files) as
// long as that, so that what it runs through the product answers whatever the
// load (LoadProofBounds.cpp, in every test program). A test whose subject is
// one of them has them as written while this lives.
class OwnBoundsAsWritten {
public:
    OwnBoundsAsWritten() { tarvo::kestrin::raiseOwnBoundsForTests(0); }
    ~OwnBoundsAsWritten() { tarvo::kestrin::raiseOwnBoundsForTests(kBoundNoLoadReachesMs); }
    OwnBoundsAsWritten(const OwnBoundsAsWritten&) = delete;
    OwnBoundsAsWritten& operator=(const OwnBoundsAsWritten&) = delete;
};

} // namespace testsupport
