#include "bookserver/sync_server_book_file.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include "catalogue/connection_manager.h"
#include "foundations/common_utils.h"

bool TSyncServerBookFile::isAcceptedBookId(const QString& id)
{
    if (id.startsWith(QLatin1Char('{'))) {
        // Only the exact text QUuid writes back for the parsed value, so no other
        // character can ride along inside the braces.
        const QUuid uuid(id);
        return !uuid.isNull() && uuid.toString().compare(id, Qt::CaseInsensitive) == 0;
    }
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    if (id.isEmpty() || id.size() > MaxPlainIdLength || !plain.match(id).hasMatch())
        return false;
    return id != QStringLiteral(".") && !id.contains(QStringLiteral(".."));
}

bool TSyncServerBookFile::bookFilePath(const QString& configPath, const QString& id,
                                       QString& path)
{
    path.clear();
    if (!isAcceptedBookId(id) || configPath.isEmpty())
        return false;
    const QString folder = TCommonUtils::includeTrailingPathDelimiter(configPath) +
                           TConnectionManager::AddressBookSubfolder;
    if (!QDir().mkpath(folder))
        return false;
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    if (canonicalFolder.isEmpty())
        return false;
    const QString candidate =
        folder + QLatin1Char('/') + QStringLiteral("ab_sync_") + id + QStringLiteral(".xml");
    // The file need not exist yet: its folder, made canonical, must be ours, and the
    // name must be a plain name in it (a link of that name would be followed).
    const QFileInfo info(candidate);
    if (QFileInfo(info.absolutePath()).canonicalFilePath() != canonicalFolder ||
        info.fileName() != QStringLiteral("ab_sync_") + id + QStringLiteral(".xml"))
        return false;
    // An existing entry of that name (a link, say) must resolve inside the folder too;
    // a link that leads nowhere is refused.
    if (info.isSymLink() && !info.exists())
        return false;
    if (info.exists() && QFileInfo(info.canonicalFilePath()).absolutePath() != canonicalFolder)
        return false;
    path = candidate;
    return true;
}
