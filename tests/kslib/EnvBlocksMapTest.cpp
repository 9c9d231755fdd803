/*
 * Tests the shared EnvBlocksMap registry, which keeps environment blocks and the program each one
 * ran under string identifiers. The first insert under an identifier wins, and later inserts under
 * that identifier are ignored. A lookup that misses leaves its out-parameter as it was. Removing
 * an identifier drops its program with its block, and free() forgets every entry without touching
 * blocks still shared elsewhere. Each test frees the single instance before it starts.
 */
#include "EnvBlocksMap.h"

#include <gtest/gtest.h>

#include <fcntl.h>

using tarvo::kestrin::core::EnvBlocksMap;

namespace {
// Returns a one-variable block behind a shared pointer, so the tests can compare blocks by pointer
// identity.
EnvBlocksMap::BlockPtr block(const std::string& name, const std::string& value)
{
    return std::make_shared<EnvBlocksMap::Block>(EnvBlocksMap::Block{{name, value}});
}
} // namespace

TEST(EnvBlocksMapTest, RegistersOnceAndLooksUpByIdentifier)
{
    auto& registry = EnvBlocksMap::instance();
    registry.free();
    auto first = block("PATH", "/bin");
    registry.insert("ebm-1", first);
    // The block inserted first stays, so this one is dropped.
    registry.insert("ebm-1", block("PATH", "/other"));
    // A null block is kept as an entry: get reports false for it, yet remove finds it.
    registry.insert("ebm-null", nullptr);

    EnvBlocksMap::BlockPtr found;
    ASSERT_TRUE(registry.get("ebm-1", found));
    EXPECT_EQ(first, found) << "the first block stays, shared, not copied";
    auto untouched = block("X", "y");
    // Presetting found shows that both misses below leave the out-parameter untouched.
    found = untouched;
    EXPECT_FALSE(registry.get("ebm-null", found));
    EXPECT_FALSE(registry.get("unknown", found));
    EXPECT_EQ(untouched, found);

    EnvBlocksMap::BlockPtr removed = untouched;
    EXPECT_TRUE(registry.remove("ebm-null", removed));
    EXPECT_EQ(nullptr, removed);
    // The entry is gone after the first remove.
    EXPECT_FALSE(registry.remove("ebm-null", removed));
    registry.free();
}

TEST(EnvBlocksMapTest, FreeForgetsEveryBlockButLeavesSharedMapsIntact)
{
    auto& registry = EnvBlocksMap::instance();
    registry.free();
    auto kept = block("INCLUDE", "/usr/include");
    registry.insert("10", kept);
    registry.insert("2", block("A", "b"));
    std::vector<std::string> order;
    for (const auto& entry : registry)
        order.push_back(entry.first);
    // Keys come back in string order, so "10" comes before "2".
    EXPECT_EQ((std::vector<std::string>{"10", "2"}), order);

    registry.free();
    EnvBlocksMap::BlockPtr found;
    EXPECT_FALSE(registry.get("10", found));
    EXPECT_EQ(registry.begin(), registry.end());
    // Once freed, the registry no longer holds a share of the block, and the test's own copy still
    // has its contents.
    EXPECT_EQ(1u, kept.use_count());
    EXPECT_EQ("/usr/include", kept->at("INCLUDE"));
}

TEST(EnvBlocksMapTest, KeepsTheFirstProgramOfAnIdentifierUntilItIsForgotten)
{
    using tarvo::kestrin::core::GrabbedProgram;
    auto& registry = EnvBlocksMap::instance();
    registry.free();
    GrabbedProgram first;
    first.exePath = "/usr/bin/cc";
    first.workingDir = "/src";
    first.identity.known = true;
    first.identity.device = 8;
    first.identity.inode = 42;
    first.argv0 = "cc";
    GrabbedProgram second;
    second.exePath = "/tmp/cc";
    registry.insert("ebm-p", block("A", "b"));
    registry.insertProgram("ebm-p", first);
    // Ignored, because "ebm-p" already has a program.
    registry.insertProgram("ebm-p", second);

    EXPECT_EQ("/usr/bin/cc", registry.program("ebm-p").exePath);
    EXPECT_EQ("/src", registry.program("ebm-p").workingDir);
    EXPECT_EQ(first.identity, registry.program("ebm-p").identity);
    EXPECT_EQ("cc", registry.program("ebm-p").argv0);
    // An unknown identifier yields a default program: its identity is not known and its path is
    // empty.
    EXPECT_FALSE(registry.program("unknown").identity.known);
    EXPECT_TRUE(registry.program("unknown").exePath.empty());

    EnvBlocksMap::BlockPtr removed;
    EXPECT_TRUE(registry.remove("ebm-p", removed));
    EXPECT_FALSE(registry.program("ebm-p").identity.known) << "removed with its block";
    // The file a process ran is held only as long as the run's records.
    first.pin = std::make_shared<const tarvo::kestrin::Descriptor>(::open("/dev/null", O_PATH | O_CLOEXEC));
    const std::weak_ptr<const tarvo::kestrin::Descriptor> held = first.pin;
    registry.insertProgram("ebm-q", first);
    // After this reset the registry's copy of the program holds the only reference to the
    // descriptor.
    first.pin.reset();
    EXPECT_EQ(held.lock(), registry.program("ebm-q").pin);
    registry.free();
    EXPECT_FALSE(registry.program("ebm-q").identity.known);
    // free() drops that last reference, so the weak pointer expires.
    EXPECT_TRUE(held.expired()) << "closed when the records are cleared";
}
