#include "foundations/large_pages.h"

#include <QDir>
#include <QFileInfo>

#include <sys/auxv.h>
#include <sys/prctl.h>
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

long long TLargePages::bookBytesIn(const QString& folder)
{
    long long bytes = 0;
    const QFileInfoList books =
        QDir(folder).entryInfoList({QStringLiteral("*.xml")}, QDir::Files | QDir::Readable);
    for (const QFileInfo& book : books)
        bytes += book.size();
    return bytes;
}

void TLargePages::useForHeap(char* argv[], long long bookBytes)
{
    if (const char* name = std::getenv(RestartedVariable)) {
        // The name this process had before it started again (at most 15 bytes).
        if (*name)
            prctl(PR_SET_NAME, name, 0, 0, 0);
        unsetenv(RestartedVariable);
        return;
    }
    if (bookBytes < MinBookBytes || getauxval(AT_SECURE) != 0 || !argv || !argv[0])
        return;
    const char* current = std::getenv("GLIBC_TUNABLES");
    char buffer[4096];
    const char* wanted = tunablesWith(current, buffer, sizeof buffer);
    if (!*wanted)
        return;
    char name[17] = {};
    if (prctl(PR_GET_NAME, name, 0, 0, 0) != 0)
        name[0] = '\0';
    // The operator's own value, to put back should the second start fail.
    char* kept = current ? strdup(current) : nullptr;
    if (setenv("GLIBC_TUNABLES", wanted, 1) == 0 && setenv(RestartedVariable, name, 1) == 0)
        execv("/proc/self/exe", argv);
    unsetenv(RestartedVariable);
    if (kept)
        setenv("GLIBC_TUNABLES", kept, 1);
    else
        unsetenv("GLIBC_TUNABLES");
    std::free(kept);
}
