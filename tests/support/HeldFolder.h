// A file system that stops answering, as an opener meets it: its open of, or
// look at, anything in a folder named "held" never returns. Counted in
// memory shared with the openers, made before they are forked.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <new>

namespace testsupport {

inline std::atomic<int>*& heldFolderAsks()
{
    static std::atomic<int>* asks = nullptr;
    return asks;
}

// Makes the shared count (once per program); false when it cannot.
inline bool countHeldFolderAsks()
{
    if (heldFolderAsks())
        return true;
    void* shared =
        ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        return false;
    heldFolderAsks() = new (shared) std::atomic<int>(0);
    return true;
}

// The hook an opener calls before each open or look.
inline void holdInHeldFolder(const char* path) noexcept
{
    if (std::strstr(path, "/held/") == nullptr)
        return;
    heldFolderAsks()->fetch_add(1);
    for (;;)
        ::pause();
}

} // namespace testsupport
