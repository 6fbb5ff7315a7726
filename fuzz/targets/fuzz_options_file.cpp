// The options file as the program loads it at start: read from a file and written
// back as text (the atomic save's disk syncs would cost more than the parse).

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "catalogue/opts.h"
#include "fuzz_target.h"

QOR_FUZZ_TARGET(options_file)
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/qor-fuzz-opts-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("config.xml"));
    for (const QString& name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
        QFile::remove(dir.filePath(name));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    TOpts opts(path);
    opts.load();
    QByteArray written;
    opts.serialize(written);
    TOpts back(path);
    back.unSerialize(written);
    return 0;
}
