// Loading and saving of the address-book files.

#include "catalogue/connection_manager.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <vector>

#include "foundations/global_viewer.h"
#include "foundations/atomic_file.h"

namespace {

// The skeleton every book file starts from.
QByteArray bookSkeleton()
{
    return QStringLiteral("<?xml version='1.0'?><%1 version='%2'></%1>")
        .arg(TConnectionManager::XmlTagNameAddressBook)
        .arg(TMyXmlBase::RecordVersion)
        .toUtf8();
}

} // namespace

bool TConnectionManager::loadAddressBooks()
{
    clearLists();
    fillRoots();
    fUnreadableFiles.clear();
    bool result = true;
    for (TAddressBook* book : qAsConst(addressBookList.books)) {
        if (!book->active || !book->isFileAvailible())
            continue;
        QList<TConnection*> loadedConnections;
        QList<TGroup*> loadedGroups;
        if (!loadAddressBooksFromFile(book->id, book->file_name, loadedConnections,
                                      loadedGroups)) {
            // The file holds the operator's book but we could not read it: keep it
            // out of every save until a later load succeeds.
            fUnreadableFiles.insert(book->file_name);
            result = false;
            continue;
        }
        QMutexLocker locker(&fLock);
        for (TConnection* connection : qAsConst(loadedConnections))
            appendConnection(TConnectionRef(connection));
        for (TGroup* group : qAsConst(loadedGroups))
            appendGroup(group);
    }
    return result;
}

bool TConnectionManager::loadAddressBooksFromFile(QString bookId, QString fileName,
                                                  QList<TConnection*>& connections,
                                                  QList<TGroup*>& groups)
{
    if (!QFileInfo::exists(fileName))
        return false;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = file.readAll();
    const bool readFailed = file.error() != QFileDevice::NoError;
    file.close();
    if (readFailed || content.isEmpty())
        return false;
    QDomDocument document;
    if (!document.setContent(content))
        return false;
    QDomElement root = document.documentElement();

    TMyXmlBase::loadList(XmlTagNameGroups, groups, root);
    for (int i = groups.size() - 1; i >= 0; --i) {
        TGroup* group = groups[i];
        if (group->runtimeId.isEmpty()) {
            delete groups.takeAt(i);
            continue;
        }
        if (group->runtimeParentId.isEmpty())
            group->runtimeParentId = bookId;
        group->ab_id = bookId;
    }

    TMyXmlBase::loadList(XmlTagNameConnections, connections, root);
    for (TConnection* connection : qAsConst(connections)) {
        connection->ab_id = bookId;
        if (connection->Port == 0)
            connection->Port = TConnection::DefaultPort;
        if (connection->runtimeParentId.isEmpty())
            connection->runtimeParentId = bookId;
    }

    renewGroupsIds(&connections, &groups);
    return true;
}

bool TConnectionManager::saveAddressBooks()
{
    bool result = true;
    for (TAddressBook* book : qAsConst(addressBookList.books)) {
        if (!book->active)
            continue;
        if (fUnreadableFiles.contains(book->file_name)) {
            result = false;
            continue;
        }
        if (!saveAddressBooksToFile(book->id, book->file_name, fConnections, fGroups))
            result = false;
    }
    return result;
}

bool TConnectionManager::saveAddressBooksToFile(QString bookId, QString fileName,
                                                QList<TConnection*>& connections,
                                                QList<TGroup*>& groups)
{
    QDomDocument document;
    if (!document.setContent(bookSkeleton()))
        return false;
    QDomElement root = document.documentElement();
    if (root.isNull())
        return false;

    QDomElement groupContainer = TMyXmlBase::appendUniqueTag(root, XmlTagNameGroups);
    for (TGroup* group : groups) {
        if (group->ab_id != bookId || group->kind != TGroup::KindNormal)
            continue;
        QMutexLocker locker(group->recordLock);
        QDomElement element = document.createElement(group->XmlRootName);
        groupContainer.appendChild(element);
        group->serializeToNode(element);
    }

    QDomElement connectionContainer = TMyXmlBase::appendUniqueTag(root, XmlTagNameConnections);
    for (TConnection* connection : connections) {
        if (connection->ab_id != bookId)
            continue;
        // A password the operator chose not to keep is forgotten at the first save,
        // in memory too.
        if (!connection->SavePass)
            connection->setPassword(QString());
        if (!connection->my_user_save_password)
            connection->setMyUserPassword(QString());
        QMutexLocker locker(connection->recordLock);
        QDomElement element = document.createElement(connection->XmlRootName);
        connectionContainer.appendChild(element);
        connection->serializeToNode(element);
    }

    const QString folder = TCommonUtils::excludeTrailingPathDelimiter(QFileInfo(fileName).path());
    if (!folder.isEmpty() && !QDir().mkpath(folder))
        return false;
    const QByteArray text = document.toByteArray(1);
    if (text.isNull())
        return false;
    return TAtomicFile::writeFile(fileName, text);
}

void TConnectionManager::createNewAddressBookFile(const QString& fileName)
{
    QList<TConnection*> noConnections;
    QList<TGroup*> noGroups;
    saveAddressBooksToFile(QString(), fileName, noConnections, noGroups);
}
