#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Replaces a file so that it always holds either its old or its new text: the new
// text goes to path + ".tmp", every write is checked, the data are flushed and
// synced, and one rename puts it over the old file. The old file is never removed
// first, so a failed or interrupted save leaves it byte for byte as it was.
//
// Reentrant: callers that save the same path from two threads serialise that
// themselves (records hold their recordLock while saving).
class TAtomicFile
{
public:
    TAtomicFile() = delete;

    // Writes data over path; creates missing parent folders. On failure the old
    // file is unchanged, the temporary file is removed and the result is false.
    static bool writeFile(const QString& path, const QByteArray& data);

    // The same for a text too large to hold at once: produce hands the text to sink
    // piece by piece (sink is false when a write failed) and is false when the text
    // could not be made; either failure leaves the old file unchanged.
    using TSink = std::function<bool(const char* data, qint64 size)>;
    static bool writeFile(const QString& path, const std::function<bool(const TSink&)>& produce);

    // The write call that writeFile uses: POSIX write() semantics (bytes written,
    // or -1 with errno set). Tests replace it to simulate a full disk or a crash.
    using TWriteFunction = long (*)(int fd, const void* data, unsigned long size);
    static long systemWrite(int fd, const void* data, unsigned long size);
    static TWriteFunction fWrite;
};
