// The one owner of a file descriptor: closed exactly once, when its owner
// ends or is given another, so that no path that returns early leaks one.
#pragma once

#include <utility>

#include <unistd.h>

namespace tarvo {
namespace kestrin {

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) noexcept : _fd(fd) {}
    ~Descriptor() { reset(); }

    Descriptor(Descriptor&& other) noexcept : _fd(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    [[nodiscard]] int get() const noexcept { return _fd; }
    [[nodiscard]] bool valid() const noexcept { return _fd >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    // Gives up ownership: the caller closes what it gets.
    [[nodiscard]] int release() noexcept { return std::exchange(_fd, -1); }
    // Closes what is held (keeping errno, so that a caller's reason survives)
    // and takes fd.
    void reset(int fd = -1) noexcept;
    // Closes what is held now and answers 0 or the close's errno: where a
    // written file's last error shows (a full disk, a lost server).
    [[nodiscard]] int close() noexcept;

private:
    int _fd = -1;
};

} // namespace kestrin
} // namespace tarvo
