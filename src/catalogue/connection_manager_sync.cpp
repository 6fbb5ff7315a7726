// The connection manager's side of address-book server synchronisation: posting
// local edits of synchronised books, adding the local book for a server's book,
// asking servers for book contents, merging a received content into the catalogue
// and parking the objects a merge retires.
//
// Everything here runs on the GUI thread. Lock order: managerLock, then the server
// context's record lock, then a server record's lock (inside send).

#include "catalogue/connection_manager.h"

#include <QMutexLocker>
#include <QSet>
#include <QStringList>

#include <memory>

#include "bookserver/my_ab_list.h"
#include "bookserver/sync_server_codes.h"
#include "bookserver/sync_server_connect.h"
#include "bookserver/sync_server_connect_context_of_viewer.h"
#include "catalogue/opts.h"
#include "catalogue/sync_book_file.h"
#include "foundations/common_utils.h"
#include "foundations/global_viewer.h"
#include "foundations/universal_log.h"
#include "hostlink/my_message.h"

namespace {

// Parked objects are kept this long so that views and dialogs that still point at
// them stay valid; the bound keeps a long-running viewer from growing without end.
constexpr int MaxRemovedObjects = 1000;

} // namespace

bool TConnectionManager::syncSendMessage(QString bookId, TMyMessage& message)
{
    QMutexLocker locker(&fLock);
    TAddressBook* book = getAddressBookById(bookId);
    if (!book || !book->active || !book->enable_online_sync)
        return false;
    if (!isBookConnected(*book))
        return false;
    TSyncServerConnectContextOfViewer* context = GlobalViewer::ServerConnectContext;
    if (!context)
        return false;
    QMutexLocker contextLocker(context->recordLock);
    TSyncServerConnect* server = context->getServerConnectById(book->server_connect_id);
    if (!server)
        return false;
    server->send(&message);
    return true;
}

bool TConnectionManager::postAddEditEntities(QString bookId, QList<TConnection*>& connections,
                                             QList<TGroup*>& groups)
{
    QMutexLocker locker(&fLock);
    TAddressBook* book = getAddressBookById(bookId);
    if (!book || !isBookConnected(*book))
        return false;
    TMyABEntity entity;
    entity.id = bookId;
    entity.serializeOptions.option1 = 1;
    entity.serializeOptions.option2 = 1;
    for (TConnection* connection : connections) {
        auto record = std::make_unique<TMyABConnectionEntity>();
        connection->assignToConnectionEntity(*record);
        entity.connections.append(record.release());
    }
    for (TGroup* group : groups) {
        auto record = std::make_unique<TMyABGroupEntity>();
        group->assignToGroupEntity(*record);
        entity.groups.append(record.release());
    }
    if (entity.connections.isEmpty() && entity.groups.isEmpty())
        return false;
    TMyMessage message;
    message.code = SyncServerCode::AddEdit;
    if (!entity.serialize(message.data))
        return false;
    return syncSendMessage(bookId, message);
}

bool TConnectionManager::postAddEditConnection(QString bookId, TConnection& connection)
{
    QList<TConnection*> connections{&connection};
    QList<TGroup*> groups;
    return postAddEditEntities(bookId, connections, groups);
}

bool TConnectionManager::postAddEditGroup(QString bookId, TGroup& group)
{
    QList<TConnection*> connections;
    QList<TGroup*> groups{&group};
    return postAddEditEntities(bookId, connections, groups);
}

bool TConnectionManager::postDeleteEntities(QString bookId, QList<QString>& connectionIds,
                                            QList<QString>& groupIds)
{
    QMutexLocker locker(&fLock);
    TAddressBook* book = getAddressBookById(bookId);
    if (!book || !isBookConnected(*book))
        return false;
    if (!connectionIds.isEmpty()) {
        TMyMessage message;
        message.code = SyncServerCode::DeleteConnections;
        message.string_param = bookId;
        message.data = TCommonUtils::saveTextAsStringListUtf16(QStringList(connectionIds));
        if (!syncSendMessage(bookId, message))
            return false;
    }
    if (groupIds.isEmpty())
        return true;
    TMyMessage message;
    message.code = SyncServerCode::DeleteFolders;
    message.string_param = bookId;
    message.data = TCommonUtils::saveTextAsStringListUtf16(QStringList(groupIds));
    return syncSendMessage(bookId, message);
}

bool TConnectionManager::postMoveEntities(QString sourceBookId, QString targetBookId,
                                          QString targetGroupId, QList<QString>& connectionIds,
                                          QList<QString>& groupIds)
{
    QMutexLocker locker(&fLock);
    TAddressBook* source = getAddressBookById(sourceBookId);
    TAddressBook* target = getAddressBookById(targetBookId);
    if (!source || !target || !isBookConnected(*source) || !isBookConnected(*target))
        return false;
    // A move between books of two servers cannot be expressed to either of them.
    if (source->server_connect_id != target->server_connect_id)
        return false;
    TMyABOperationInfo operation;
    operation.source_address_book_id = sourceBookId;
    operation.dest_address_book_id = targetBookId;
    operation.dest_group_id = targetGroupId;
    operation.data_1 = TCommonUtils::saveTextAsStringListUtf16(QStringList(connectionIds));
    operation.data_2 = TCommonUtils::saveTextAsStringListUtf16(QStringList(groupIds));
    TMyMessage message;
    message.code = SyncServerCode::Move;
    if (!operation.serialize(message.data))
        return false;
    return syncSendMessage(sourceBookId, message);
}

TConnectionManager::TAddServerBook TConnectionManager::addServerBook(TSyncServerConnect& server,
                                                                     const QString& requestedId,
                                                                     QString& bookId, QString& path)
{
    bookId.clear();
    path.clear();
    if (getAddressBookById(requestedId))
        return TAddServerBook::AlreadyListed;
    QString caption;
    {
        QMutexLocker locker(server.recordLock);
        TMyABEntity* entity = server.abList.getAddressBookById(requestedId);
        if (!entity)
            return TAddServerBook::NotOffered;
        // The server's spelling of the id names the book and its file.
        bookId = entity->id;
        caption = entity->caption;
    }
    if (getAddressBookById(bookId))
        return TAddServerBook::AlreadyListed;
    // The id names a file: only a strict form may, and never one outside the books folder.
    path = TSyncBookFile::pathFor(bookId);
    if (path.isEmpty()) {
        if (GlobalViewer::Log)
            GlobalViewer::Log->log(QStringLiteral("Address book server %1: a book with a refused "
                                                  "id or file name was not created")
                                       .arg(server.id),
                                   0);
        return TAddServerBook::RefusedId;
    }
    // Nothing is listed before its file exists, so nothing can be lost in a file that
    // does not.
    if (!createNewAddressBookFile(path))
        return TAddServerBook::FileNotWritten;
    auto book = std::make_unique<TAddressBook>();
    book->id = bookId;
    book->active = true;
    book->caption = caption;
    book->file_name = path;
    book->default_book = false;
    book->enable_online_sync = true;
    book->server_connect_id = server.id;
    {
        QMutexLocker locker(addressBookList.recordLock);
        addressBookList.books.append(book.release());
    }
    saveAddressBooks();
    fillNormalRoots();
    if (TOpts* options = GlobalViewer::Opt) {
        QMutexLocker locker(options->recordLock);
        getAddressBookList(options->address_book_list);
        options->save(true);
        removeFromSkipList(bookId);
    }
    return TAddServerBook::Added;
}

void TConnectionManager::updateSyncBooks(QString serverId)
{
    TSyncServerConnectContextOfViewer* context = GlobalViewer::ServerConnectContext;
    if (!context)
        return;
    auto isSynced = [](const TAddressBook& book) { return book.active && book.enable_online_sync; };
    QList<QString> serverIds;
    if (!serverId.isEmpty()) {
        serverIds.append(serverId);
    } else {
        for (TAddressBook* book : qAsConst(addressBookList.books)) {
            if (isSynced(*book) && !book->server_connect_id.isEmpty() &&
                !serverIds.contains(book->server_connect_id))
                serverIds.append(book->server_connect_id);
        }
    }
    for (const QString& server : qAsConst(serverIds)) {
        QList<QString> bookIds;
        for (TAddressBook* book : qAsConst(addressBookList.books)) {
            if (isSynced(*book) && book->server_connect_id == server)
                bookIds.append(book->id);
        }
        if (!bookIds.isEmpty())
            context->requestABList(server, bookIds);
    }
}

void TConnectionManager::syncAddressBookContent(TMyABEntity& book)
{
    QMutexLocker locker(&fLock);
    const QString bookId = book.id;

    // 1. Take the book's objects out, keeping their order and their owners.
    QList<TConnectionRef> oldConnections;
    for (int i = fConnections.size() - 1; i >= 0; --i) {
        if (fConnections[i]->ab_id == bookId)
            oldConnections.prepend(takeConnectionAt(i));
    }
    QList<TGroup*> oldGroups;
    for (int i = fGroups.size() - 1; i >= 0; --i) {
        if (fGroups[i]->ab_id == bookId)
            oldGroups.prepend(fGroups.takeAt(i));
    }
    rebuildIndexes();
    // The first old object per stored id, as the reuse takes the first match; a
    // look-up table keeps the merge of a large book linear.
    QHash<QString, TConnectionRef> oldConnectionsById;
    for (const TConnectionRef& old : qAsConst(oldConnections)) {
        if (!oldConnectionsById.contains(old->storedId))
            oldConnectionsById.insert(old->storedId, old);
    }
    QHash<QString, TGroup*> oldGroupsById;
    for (TGroup* old : qAsConst(oldGroups)) {
        if (!oldGroupsById.contains(old->storedId))
            oldGroupsById.insert(old->storedId, old);
    }

    // 2. Folders: reuse by stored id, else new. A stored id the content lists twice
    // gives one object: the later record is ignored, so no object can be listed
    // twice (and freed twice later).
    QList<TGroup*> newGroups;
    QSet<QString> seenGroupIds;
    QSet<TGroup*> reusedGroups;
    QMutexLocker bookLocker(book.recordLock);
    for (TMyABGroupEntity* record : qAsConst(book.groups)) {
        if (!record || seenGroupIds.contains(record->id))
            continue;
        seenGroupIds.insert(record->id);
        TGroup* group = oldGroupsById.value(record->id);
        if (group) {
            reusedGroups.insert(group);
        } else {
            group = new TGroup();
            group->kind = TGroup::KindNormal;
        }
        group->syncWithGroupEntity(*record);
        newGroups.append(group);
    }

    // 3. Connections, the same way.
    QList<TConnectionRef> newConnections;
    QList<TConnection*> newConnectionObjects;
    QSet<QString> seenConnectionIds;
    QSet<TConnection*> reusedConnections;
    for (TMyABConnectionEntity* record : qAsConst(book.connections)) {
        if (!record || seenConnectionIds.contains(record->id))
            continue;
        seenConnectionIds.insert(record->id);
        TConnectionRef connection = oldConnectionsById.value(record->id);
        if (connection) {
            reusedConnections.insert(connection.get());
        } else {
            connection = std::make_shared<TConnection>();
            connection->resetDefault();
            connection->runtimeId = TMyXmlBaseWithId::newId();
        }
        connection->syncWithConnectionEntity(*record);
        newConnections.append(connection);
        newConnectionObjects.append(connection.get());
    }

    // 4. and 5. Place them and list them after the other books' objects.
    correctGroupsHierarchy(QString(), bookId, newConnectionObjects, newGroups);
    for (TGroup* group : qAsConst(newGroups))
        appendGroup(group);
    for (const TConnectionRef& connection : qAsConst(newConnections))
        appendConnection(connection);
    rebuildIndexes();

    // 6. The book root follows the server's read-only flag.
    for (TGroup* root : qAsConst(fRoots)) {
        if (root->ab_id == bookId)
            root->readOnly = book.read_only;
    }

    // 7. Park what the content no longer lists, connections first.
    for (const TConnectionRef& old : qAsConst(oldConnections)) {
        if (reusedConnections.contains(old.get()))
            continue;
        if (!removedList.contains(old.get()))
            fRemovedOwners.insert(old.get(), old);
        addToRemoved(*old);
    }
    for (TGroup* old : qAsConst(oldGroups)) {
        if (!reusedGroups.contains(old))
            addToRemoved(*old);
    }
}

void TConnectionManager::correctGroupsHierarchy(QString topParentId, QString bookId,
                                                QList<TConnection*>& connections,
                                                QList<TGroup*>& groups)
{
    QMutexLocker locker(&fLock);
    // Each folder is placed at most once, so duplicate or circular stored ids end
    // the walk instead of repeating it.
    QSet<TGroup*> placed;
    struct TFrame
    {
        TGroup* folder;
        int next;
    };
    for (TGroup* top : qAsConst(groups)) {
        if (top->storedParentId != topParentId || placed.contains(top))
            continue;
        top->runtimeParentId = bookId;
        placed.insert(top);
        QList<TFrame> stack{{top, 0}};
        while (!stack.isEmpty()) {
            TFrame& frame = stack.last();
            if (frame.next >= groups.size()) {
                stack.removeLast();
                continue;
            }
            TGroup* candidate = groups[frame.next++];
            // Top-level folders are placed by the outer loop, also under a folder
            // whose stored id is (wrongly) the top-level parent id.
            if (placed.contains(candidate) || candidate->storedParentId == topParentId ||
                candidate->storedParentId != frame.folder->storedId)
                continue;
            candidate->runtimeParentId = frame.folder->runtimeId;
            placed.insert(candidate);
            stack.append({candidate, 0});
        }
    }

    QHash<QString, QString> runtimeIdByStoredId;
    for (TGroup* group : qAsConst(groups))
        runtimeIdByStoredId.insert(group->storedId, group->runtimeId); // the last one wins
    for (TConnection* connection : qAsConst(connections)) {
        if (connection->storedParentId == topParentId) {
            connection->runtimeParentId = bookId;
            continue;
        }
        auto it = runtimeIdByStoredId.constFind(connection->storedParentId);
        if (it != runtimeIdByStoredId.constEnd())
            connection->runtimeParentId = it.value();
    }
}

void TConnectionManager::addToRemoved(TMyXmlBase& object)
{
    QMutexLocker locker(&fLock);
    if (removedList.contains(&object))
        return;
    removedList.append(&object);
    while (removedList.size() > MaxRemovedObjects) {
        TMyXmlBase* oldest = removedList.takeFirst();
        // A connection that was listed goes with its owner: a worker that still
        // holds a reference keeps it alive until it lets go.
        if (fRemovedOwners.remove(oldest) == 0)
            delete oldest;
    }
}

void TConnectionManager::clearRemovedList()
{
    QMutexLocker locker(&fLock);
    for (TMyXmlBase* object : qAsConst(removedList)) {
        if (!fRemovedOwners.contains(object))
            delete object;
    }
    removedList.clear();
    fRemovedOwners.clear();
}
