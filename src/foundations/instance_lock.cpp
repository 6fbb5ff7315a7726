#include "foundations/instance_lock.h"

#include <QDir>

TInstanceLock::TInstanceLock(const QString& dataFolder)
    : fFolder(dataFolder), fLock(QDir(dataFolder).filePath(QLatin1String(FileName)))
{
}

TInstanceLock::TResult TInstanceLock::take()
{
    if (fLock.isLocked())
        return Taken;
    if (!QDir().mkpath(fFolder))
        return Unavailable;
    // No waiting: a second start is told at once. A lock left by a viewer that is
    // gone (its process no longer runs) is removed and taken here.
    if (fLock.tryLock(0))
        return Taken;
    return fLock.error() == QLockFile::LockFailedError ? HeldElsewhere : Unavailable;
}

void TInstanceLock::release()
{
    fLock.unlock();
}
