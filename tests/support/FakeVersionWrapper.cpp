// A wrapper that answers for the program it stands for, as a compiler cache
// does through a link named like the compiler: called by the name "c++" it
// prints that compiler's version line, by any other its own; then the name
// it was called by.
#include <cstdio>
#include <cstring>

int main(int, char** argv)
{
    const char* name = argv[0] ? argv[0] : "";
    const char* slash = std::strrchr(name, '/');
    const char* base = slash ? slash + 1 : name;
    std::puts(std::strcmp(base, "c++") == 0 ? "c++ (Fake) 12.2.0" : "fake-wrapper 4.8");
    std::printf("argv0: %s\n", name);
    return 0;
}
