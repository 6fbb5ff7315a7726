#include "foundations/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TAtomicFile::TWriteFunction TAtomicFile::fWrite = &TAtomicFile::systemWrite;

long TAtomicFile::systemWrite(int fd, const void* data, unsigned long size)
{
    return static_cast<long>(::write(fd, data, size));
}

namespace {

bool writeAll(int fd, const char* p, qint64 left)
{
    while (left > 0) {
        const long written = TAtomicFile::fWrite(fd, p, static_cast<unsigned long>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        p += written;
        left -= written;
    }
    return true;
}

// Makes the rename itself durable; a failure here does not undo the new file.
void syncDirectory(const QString& directory)
{
    const int fd =
        ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

bool TAtomicFile::writeFile(const QString& path, const QByteArray& data)
{
    return writeFile(path,
                     [&data](const TSink& sink) { return sink(data.constData(), data.size()); });
}

bool TAtomicFile::writeFile(const QString& path, const std::function<bool(const TSink&)>& produce)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    const QString directory = info.absolutePath();
    if (!QDir().mkpath(directory))
        return false;

    const QString tmpPath = path + QStringLiteral(".tmp");
    const QByteArray nativeTmp = QFile::encodeName(tmpPath);
    const QByteArray nativePath = QFile::encodeName(path);

    // A temporary file left by an interrupted save goes first.
    if (::unlink(nativeTmp.constData()) != 0 && errno != ENOENT)
        return false;

    // The new file keeps the old one's permissions; a new file is private to the
    // user, because options and address books hold stored passwords.
    mode_t mode = S_IRUSR | S_IWUSR;
    struct stat old;
    if (::stat(nativePath.constData(), &old) == 0)
        mode = old.st_mode & 07777;

    const int fd = ::open(nativeTmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    // Once a write failed nothing more is written, whatever the producer does next.
    bool writeFailed = false;
    const TSink sink = [fd, &writeFailed](const char* data, qint64 size) {
        if (!writeFailed && (size < 0 || !writeAll(fd, data, size)))
            writeFailed = true;
        return !writeFailed;
    };
    bool ok = produce(sink) && !writeFailed;
    if (ok)
        ok = ::fsync(fd) == 0;
    if (::close(fd) != 0)
        ok = false;
    if (ok)
        ok = ::rename(nativeTmp.constData(), nativePath.constData()) == 0;
    if (!ok) {
        ::unlink(nativeTmp.constData());
        return false;
    }
    syncDirectory(directory);
    return true;
}
