#include "catalogue/sync_book_file.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "catalogue/connection_manager.h"
#include "foundations/common_utils.h"
#include "foundations/global_viewer.h"

namespace {

// Long enough for every id form we know (a braced UUID is 38), short enough that
// "ab_sync_" + id + ".xml" stays far below any file-name limit.
constexpr int MaxBookIdLength = 64;

} // namespace

bool TSyncBookFile::isSafeBookId(const QString& bookId)
{
    static const QRegularExpression braced(QStringLiteral(
        "^\\{[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\\}$"));
    static const QRegularExpression shortSafe(QStringLiteral("^[A-Za-z0-9_.{}-]+$"));
    if (bookId.isEmpty() || bookId.size() > MaxBookIdLength)
        return false;
    if (braced.match(bookId).hasMatch())
        return true;
    return shortSafe.match(bookId).hasMatch() && !bookId.contains(QLatin1String(".."));
}

QString TSyncBookFile::pathFor(const QString& configPath, const QString& bookId)
{
    if (!isSafeBookId(bookId))
        return QString();
    const QString folder = QDir::cleanPath(TCommonUtils::includeTrailingPathDelimiter(configPath) +
                                           TConnectionManager::AddressBookSubfolder);
    const QString path =
        QDir::cleanPath(folder + QLatin1String("/ab_sync_") + bookId + QLatin1String(".xml"));
    // The character set already keeps the name inside the folder; the check states
    // the rule itself, so that a change of the set cannot quietly break it.
    if (QFileInfo(path).path() != folder)
        return QString();
    // A link of that name may still lead elsewhere: where the folder exists, the
    // entry made canonical must lie directly inside the canonical folder, and a link
    // that leads nowhere is refused.
    const QFileInfo folderInfo(folder);
    if (folderInfo.exists()) {
        const QFileInfo entry(path);
        if (entry.isSymLink() && !entry.exists())
            return QString();
        if (entry.exists() &&
            QFileInfo(entry.canonicalFilePath()).path() != folderInfo.canonicalFilePath())
            return QString();
    }
    return path;
}

QString TSyncBookFile::pathFor(const QString& bookId)
{
    return pathFor(GlobalViewer::ConfigPath, bookId);
}
