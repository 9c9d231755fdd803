#include "LinkTimeOptimiserRuns.h"

#include "ProcessInformation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>

using namespace tarvo::kestrin;

namespace {

struct GrabbedRun {
    const char* name;
    std::int32_t pid;
    std::int32_t ppid;
    const char* cmdLine;
    bool optimiserRun;
};

} // namespace

// Records in the order the monitor grabbed them; each is judged when given.
TEST(LinkTimeOptimiserRuns, TheWrappersDescendantsAndItsSwitchesTellTheOptimisersOwnRuns)
{
    const GrabbedRun runs[] = {
        {"make", 100, 1, "make all", false},
        {"gcc", 101, 100, "gcc -flto -O2 a.o b.o -o prog", false},
        {"collect2", 102, 101, "collect2 -plugin-opt=-fresolution=/tmp/cc1.res -flto", false},
        {"ld", 103, 102, "ld -plugin-opt=-fresolution=/tmp/cc1.res", false},
        {"lto-wrapper", 104, 103, "lto-wrapper @/tmp/cc2.lto_wrapper_args", false},
        // The whole-program step, its line read; the partition step, gone
        // before its line could be read.
        {"gcc", 105, 104, "gcc -xlto -c -O2 -fltrans-output-list=/tmp/cc3.out -fwpa -fresolution=/tmp/cc1.res", true},
        {"gcc", 106, 104, "", true},
        // Partitions built by make, its line inline or gone.
        {"make", 107, 104, "make -f /tmp/cc4.mk -j2 all", true},
        {"gcc", 108, 107, "gcc -xlto -c -O2 -fltrans -o /tmp/cc3.ltrans0.ltrans.o /tmp/cc3.ltrans0.o", true},
        {"sh", 109, 107, "/bin/sh -c gcc", true},
        {"gcc", 110, 109, "", true},
        // The wrapper's id used again by a compile of the build's own.
        {"make", 104, 100, "make -C sub", false},
        {"gcc", 111, 104, "gcc -c x.c", false},
        // The switches tell a run whose parent was not seen.
        {"gcc", 112, 999, "gcc -xlto -c -fltrans -o p.o", true},
        {"gcc", 113, 999, "gcc -c -fwpa=4 x.o", true},
        // Switches that only begin like them, or inside another, do not.
        {"gcc", 114, 1, "gcc -fltrans-output-list=x -fwpafoo -Wl,-fwpa -flto=auto -c x.c", false},
        // Ancestors are asked four deep.
        {"lto-wrapper", 300, 1, "lto-wrapper", false},
        {"b", 301, 300, "b", true},
        {"c", 302, 301, "c", true},
        {"d", 303, 302, "d", true},
        {"e", 304, 303, "e", true},
        {"f", 305, 304, "f", false},
    };
    std::deque<ProcessInformation> records;
    LinkTimeOptimiserRuns judge;
    for (const GrabbedRun& run : runs) {
        records.emplace_back(ProcessEntry(run.name, run.pid, run.ppid));
        records.back().cmdLine = run.cmdLine;
        EXPECT_EQ(run.optimiserRun, judge.isOptimiserRun(records.back())) << run.pid << " " << run.cmdLine;
    }
}
