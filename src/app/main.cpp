#include <cstdio>

// Placeholder until the window is written.
int main()
{
    std::puts("Marovinde: the window is not built yet.");
    return 0;
}
