// Loading and saving of the address-book files.

#include "catalogue/connection_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include "catalogue/book_file.h"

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
        if (!loadAddressBooksFromFile(book->id, book->file_name, loadedConnections, loadedGroups)) {
            // The file holds the operator's book but we could not read it: keep it
            // out of every save until a later load succeeds.
            fUnreadableFiles.insert(book->file_name);
            result = false;
            continue;
        }
        QMutexLocker locker(&fLock);
        // Room for the whole book at once instead of growing and rehashing step by
        // step while tens of thousands of records go in.
        fConnections.reserve(fConnections.size() + loadedConnections.size());
        fConnectionsById.reserve(fConnectionsById.size() + loadedConnections.size());
        fGroups.reserve(fGroups.size() + loadedGroups.size());
        fGroupsById.reserve(fGroupsById.size() + loadedGroups.size());
        if (fStoredIdIndexValid) {
            fConnectionsByStoredId.reserve(fConnectionsByStoredId.size() +
                                           loadedConnections.size());
            fGroupsByStoredId.reserve(fGroupsByStoredId.size() + loadedGroups.size());
        }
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
    // An empty or unreadable file, or one that is not well-formed XML, gives no records.
    if (!TBookFile::read(file, connections, groups))
        return false;
    file.close();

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
        if (book->active && !saveBook(*book))
            result = false;
    }
    return result;
}

bool TConnectionManager::saveAddressBook(QString bookId)
{
    TAddressBook* book = getAddressBookById(bookId);
    return book && book->active && saveBook(*book);
}

bool TConnectionManager::saveBook(TAddressBook& book)
{
    // A file we could not read holds the operator's book: it is never replaced by
    // what little we hold of it.
    if (fUnreadableFiles.contains(book.file_name))
        return false;
    QMutexLocker locker(&fLock);
    return saveAddressBooksToFile(book.id, book.file_name, fConnections, fGroups);
}

bool TConnectionManager::saveAddressBooksToFile(QString bookId, QString fileName,
                                                QList<TConnection*>& connections,
                                                QList<TGroup*>& groups)
{
    QList<TGroup*> selectedGroups;
    for (TGroup* group : groups) {
        if (group->ab_id == bookId && group->kind == TGroup::KindNormal)
            selectedGroups.append(group);
    }
    QList<TConnection*> selectedConnections;
    for (TConnection* connection : connections) {
        if (connection->ab_id != bookId)
            continue;
        // A password the operator chose not to keep is forgotten at the first save,
        // in memory too.
        if (!connection->SavePass)
            connection->setPassword(QString());
        if (!connection->my_user_save_password)
            connection->setMyUserPassword(QString());
        selectedConnections.append(connection);
    }

    const QString folder = TCommonUtils::excludeTrailingPathDelimiter(QFileInfo(fileName).path());
    if (!folder.isEmpty() && !QDir().mkpath(folder))
        return false;
    // The text is what the DOM writer makes of the same document (one space of
    // indentation per level), written directly and in pieces because books can be
    // large.
    return TBookFile::write(fileName, selectedGroups, selectedConnections);
}

bool TConnectionManager::createNewAddressBookFile(const QString& fileName)
{
    QList<TConnection*> noConnections;
    QList<TGroup*> noGroups;
    return saveAddressBooksToFile(QString(), fileName, noConnections, noGroups);
}
