// A wrapper that answers for the program it stands for, as a compiler cache
// does through a link named like the compiler: called by the name "c++" it
// prints that compiler's version line, by any other its own; then the name
// it was called by. KS_FAKE_VERSION, when set, is the version line it
// prints for --version instead. Called for anything else with KS_FAKE_HOLD
// set, it stands for a compile that lasts until that file exists.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

int main(int argc, char** argv)
{
    const char* name = argv[0] ? argv[0] : "";
    const char* slash = std::strrchr(name, '/');
    const char* base = slash ? slash + 1 : name;
    const char* chosen = std::getenv("KS_FAKE_VERSION");
    const bool asked = argc > 1 && std::strcmp(argv[1], "--version") == 0;
    const char* hold = std::getenv("KS_FAKE_HOLD");
    if (!asked && hold) {
        while (::access(hold, F_OK) != 0)
            ::usleep(10000);
        return 0;
    }
    if (chosen && asked)
        std::puts(chosen);
    else
        std::puts(std::strcmp(base, "c++") == 0 ? "c++ (Fake) 12.2.0" : "fake-wrapper 4.8");
    std::printf("argv0: %s\n", name);
    return 0;
}
