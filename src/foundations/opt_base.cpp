/*
 * A record kept in a file: load reads the file and marks it unreadable when it cannot be read or
 * parsed, then fills every field, with defaults where needed. save either defers the write by
 * setting savePending, or runs internalSave. Before writing atomically, internalSave moves or
 * copies an unreadable file to a free name.
 */
#include "foundations/opt_base.h"

#include <QDomDocument>
#include <QFile>
#include <QFileInfo>

#include "foundations/atomic_file.h"

QString TOptBase::fDefaultFileName;

namespace {

// Bounds the search for a free name to keep an unreadable file under.
constexpr int MaxKeepNames = 100;

} // namespace

TOptBase::TOptBase(QString aFileName) : fileName(aFileName.isEmpty() ? fDefaultFileName : aFileName)
{
}

TOptBase::~TOptBase() = default;

bool TOptBase::load()
{
    QMutexLocker locker(recordLock);
    QByteArray bytes;
    // Reset on each load, so only the latest read decides what internalSave must keep aside.
    fUnreadableFileFound = false;
    if (!fileName.isEmpty() && QFileInfo::exists(fileName)) {
        QFile file(fileName);
        if (file.open(QIODevice::ReadOnly)) {
            bytes = file.readAll();
            // An empty file is not marked unreadable; it reads like a missing one.
            if (file.error() != QFileDevice::NoError)
                fUnreadableFileFound = true;
            else if (QDomDocument document;
                     !bytes.isEmpty() && !TMyXmlBase::parseDocument(bytes, document))
                fUnreadableFileFound = true;
        } else {
            fUnreadableFileFound = true;
        }
    }
    // Runs for missing or unreadable files too, so every field takes its default.
    return unSerialize(bytes);
}

bool TOptBase::save(bool force)
{
    QMutexLocker locker(recordLock);
    // A deferred save only marks savePending until a forced save or internalSave writes.
    if (deferredSave && !force) {
        savePending = true;
        return true;
    }
    return internalSave();
}

bool TOptBase::internalSave()
{
    QMutexLocker locker(recordLock);
    savePending = false;
    if (fileName.isEmpty())
        return false;
    // The file is never overwritten while it cannot be kept aside.
    if (!keepUnreadableFile())
        return false;
    QByteArray text;
    if (!serialize(text))
        return false;
    return TAtomicFile::writeFile(fileName, text);
}

QString TOptBase::unreadableKeepName() const
{
    const QString base = fileName + QStringLiteral(".unreadable");
    if (!QFileInfo::exists(base))
        return base;
    // With name.unreadable and name.unreadable.2 taken, this returns name.unreadable.3.
    for (int i = 2; i <= MaxKeepNames; ++i) {
        const QString name = base + QLatin1Char('.') + QString::number(i);
        if (!QFileInfo::exists(name))
            return name;
    }
    return QString();
}

bool TOptBase::keepUnreadableFile()
{
    if (!fUnreadableFileFound)
        return true;
    if (!QFileInfo::exists(fileName)) {
        fUnreadableFileFound = false;
        return true;
    }
    const QString keepName = unreadableKeepName();
    if (keepName.isEmpty())
        return false;
    // A copy keeps the original in place until the new text has replaced it; a file
    // we cannot even open is moved aside instead.
    QFile file(fileName);
    bool kept = false;
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        kept = file.error() == QFileDevice::NoError && TAtomicFile::writeFile(keepName, bytes);
    }
    if (!kept)
        kept = QFile::rename(fileName, keepName);
    if (kept)
        fUnreadableFileFound = false;
    return kept;
}
