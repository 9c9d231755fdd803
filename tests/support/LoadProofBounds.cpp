// Raises the reporter's own bounds before each test of the program starts.
#include "LoadProofBounds.h"

#include <gtest/gtest.h>

namespace {

class RaisedOwnBounds : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override
    {
        tarvo::kestrin::raiseOwnBoundsForTests(testsupport::kBoundNoLoadReachesMs);
    }
};

struct Registration {
    Registration() { ::testing::UnitTest::GetInstance()->listeners().Append(new RaisedOwnBounds); }
} registration;

} // namespace
