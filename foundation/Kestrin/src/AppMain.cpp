// Entry point of both programs.
#include "KestrinApplication.h"

int main(int argc, char** argv)
{
    return tarvo::kestrin::runKestrinApplication(argc, argv);
}
