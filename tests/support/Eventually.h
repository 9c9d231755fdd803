// Waits for a condition instead of for the clock: a loaded host may take its
// time, so the bound is only against a hang.
#pragma once

#include "LoadProofBounds.h"

#include <chrono>
#include <thread>

namespace testsupport {

template <typename Condition>
bool eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + kBoundNoLoadReaches;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace testsupport
