#include "foundations/large_pages.h"

#include <sys/auxv.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

const char* TLargePages::tunablesWith(const char* current, char* buffer, unsigned long size)
{
    if (current && std::strstr(current, Tunable))
        return "";
    const int written = current && *current
                            ? std::snprintf(buffer, size, "%s:%s=1", current, Tunable)
                            : std::snprintf(buffer, size, "%s=1", Tunable);
    if (written < 0 || static_cast<unsigned long>(written) >= size)
        return "";
    return buffer;
}

void TLargePages::useForHeap(char* argv[])
{
    if (std::getenv(RestartedVariable)) {
        unsetenv(RestartedVariable);
        return;
    }
    if (getauxval(AT_SECURE) != 0 || !argv || !argv[0])
        return;
    const char* current = std::getenv("GLIBC_TUNABLES");
    char buffer[4096];
    const char* wanted = tunablesWith(current, buffer, sizeof buffer);
    if (!*wanted)
        return;
    // The operator's own value, to put back should the second start fail.
    char* kept = current ? strdup(current) : nullptr;
    if (setenv("GLIBC_TUNABLES", wanted, 1) == 0 && setenv(RestartedVariable, "1", 1) == 0)
        execv("/proc/self/exe", argv);
    unsetenv(RestartedVariable);
    if (kept)
        setenv("GLIBC_TUNABLES", kept, 1);
    else
        unsetenv("GLIBC_TUNABLES");
    std::free(kept);
}
