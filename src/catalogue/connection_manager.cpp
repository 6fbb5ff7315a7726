/*
 * Keeps the connections and folders of every loaded address book in flat lists plus hash indexes,
 * by run-time id and by the pair of book id and stored id, all under fLock. Connections are held
 * through TConnectionRef, so taking one out hands its reference to the caller, and the object
 * lives on while a worker still holds it. Ids may be changed in place, so each look-up checks the
 * record it found and re-indexes when the key no longer matches; the stored-id indexes are also
 * rebuilt on demand while fStoredIdIndexValid is false. Tree walks build a parent-to-children
 * index and descend through walkFolders. Nested calls take fLock again (fillRoots into
 * fillNormalRoots, isBookConnected into getAddressBookById), so the code relies on it being
 * recursive.
 */
#include "catalogue/connection_manager.h"

#include <QMutexLocker>
#include <QStringList>

#include <vector>

#include "bookserver/my_ab_list.h"
#include "bookserver/sync_server_connect.h"
#include "bookserver/sync_server_connect_context_of_viewer.h"
#include "catalogue/opts.h"
#include "foundations/global_viewer.h"

namespace {

// Keeps the first record under key: a later one with the same key is not indexed.
// One look-up: a new key's slot comes empty, and no record is ever null.
template <class TKey, class TRecord>
void insertFirst(QHash<TKey, TRecord*>& index, const TKey& key, TRecord* record)
{
    TRecord*& first = index[key];
    if (!first)
        first = record;
}

} // namespace

TConnectionManager::TConnectionManager(QObject* parent) : QObject(parent)
{
    upMarker.kind = TGroup::KindUpMarker;
}

TConnectionManager::~TConnectionManager()
{
    // clearLists takes and releases fLock by itself; the lock is then taken again for the roots
    // and the removed list, so the two steps are not one atomic section.
    clearLists();
    QMutexLocker locker(&fLock);
    TMyXmlBase::clearList(fRoots);
    clearRemovedList();
}

// --- lists -------------------------------------------------------------------

void TConnectionManager::appendConnection(TConnectionRef connection)
{
    // fConnections keeps bare pointers in list order while fConnectionsById holds the owning
    // references; QHash::insert replaces an entry with the same run-time id, so callers such as
    // addConnection check for the id first.
    fConnections.append(connection.get());
    fConnectionsById.insert(connection->runtimeId, connection);
    // Appended last, so it is the first of its key only when the key is new.
    if (fStoredIdIndexValid)
        insertFirst(fConnectionsByStoredId, TStoredKey(connection->ab_id, connection->storedId),
                    connection.get());
}

void TConnectionManager::appendGroup(TGroup* group)
{
    // Unlike connections, a second folder with a taken run-time id stays listed, but the index
    // keeps pointing at the first one.
    fGroups.append(group);
    insertFirst(fGroupsById, group->runtimeId, group);
    if (fStoredIdIndexValid)
        insertFirst(fGroupsByStoredId, TStoredKey(group->ab_id, group->storedId), group);
}

void TConnectionManager::rebuildStoredIdIndexes()
{
    // Rebuilt in list order, so for a duplicated key the earliest listed record wins, the same
    // result the append functions give while the index is valid.
    fConnectionsByStoredId.clear();
    fConnectionsByStoredId.reserve(fConnections.size());
    for (TConnection* connection : qAsConst(fConnections))
        insertFirst(fConnectionsByStoredId, TStoredKey(connection->ab_id, connection->storedId),
                    connection);
    fGroupsByStoredId.clear();
    fGroupsByStoredId.reserve(fGroups.size());
    for (TGroup* group : qAsConst(fGroups))
        insertFirst(fGroupsByStoredId, TStoredKey(group->ab_id, group->storedId), group);
    fStoredIdIndexValid = true;
}

TConnectionManager::TConnectionRef TConnectionManager::takeConnectionAt(int index)
{
    // A later connection of the same stored id may become the first.
    storedIdsChanged();
    // The returned reference is what keeps the object alive once its hash entry is erased, so the
    // caller decides when it is freed.
    TConnection* connection = fConnections.takeAt(index);
    TConnectionRef owner = fConnectionsById.value(connection->runtimeId);
    if (owner.get() == connection) {
        fConnectionsById.remove(connection->runtimeId);
    } else {
        // The run-time id changed while listed: find the owner the slow way.
        for (auto it = fConnectionsById.begin(); it != fConnectionsById.end(); ++it) {
            if (it.value().get() == connection) {
                owner = it.value();
                fConnectionsById.erase(it);
                break;
            }
        }
    }
    return owner;
}

void TConnectionManager::rebuildIndexes()
{
    storedIdsChanged();
    // Owners are gathered by pointer first, because the hash keys may be stale and the references
    // must outlive clearing the map.
    QHash<TConnection*, TConnectionRef> owners;
    for (const TConnectionRef& owner : qAsConst(fConnectionsById))
        owners.insert(owner.get(), owner);
    fConnectionsById.clear();
    for (TConnection* connection : qAsConst(fConnections))
        fConnectionsById.insert(connection->runtimeId, owners.value(connection));
    fGroupsById.clear();
    // Folders are re-keyed first-wins, as in appendGroup.
    for (TGroup* group : qAsConst(fGroups))
        insertFirst(fGroupsById, group->runtimeId, group);
}

void TConnectionManager::clearLists()
{
    QMutexLocker locker(&fLock);
    // Dropping the manager's references frees every connection no worker holds.
    fConnections.clear();
    fConnectionsById.clear();
    fGroupsById.clear();
    fConnectionsByStoredId.clear();
    fGroupsByStoredId.clear();
    // The emptied stored-id indexes agree with the emptied lists, so they count as valid without a
    // rebuild.
    fStoredIdIndexValid = true;
    TMyXmlBase::clearList(fGroups);
}

void TConnectionManager::fillNormalRoots()
{
    QMutexLocker locker(&fLock);
    TMyXmlBase::clearList(fRoots);
    // index counts every book, skipped ones included, so rootIndex is the book's 1-based place in
    // the whole list: with books General (active), B (inactive), C (active), the roots get 1 and
    // 3.
    int index = 0;
    for (TAddressBook* book : qAsConst(addressBookList.books)) {
        ++index;
        if (!book->active || book->id.trimmed().isEmpty())
            continue;
        auto* root = new TGroup();
        root->kind = TGroup::KindRoot;
        // A root's run-time id is the book id, which top-level records carry in runtimeParentId;
        // its stored id is empty, like the storedParentId of top-level records.
        root->runtimeId = book->id;
        root->storedId.clear();
        root->ab_id = book->id;
        root->caption = book->caption;
        root->rootIndex = index;
        fRoots.append(root);
    }
}

void TConnectionManager::fillRoots()
{
    QMutexLocker locker(&fLock);
    fillNormalRoots();
}

TGroup* TConnectionManager::mainRoot()
{
    // Takes no lock; returns the first filled root, or nullptr when no active book with an id gave
    // one.
    return fRoots.isEmpty() ? nullptr : fRoots.first();
}

QList<TGroup*> TConnectionManager::getRoots()
{
    QMutexLocker locker(&fLock);
    // A copy of the pointer list; the groups themselves stay the manager's, and the next fill
    // clears fRoots.
    return fRoots;
}

TGroup* TConnectionManager::getRootByAddressBookId(QString bookId)
{
    QMutexLocker locker(&fLock);
    for (TGroup* root : qAsConst(fRoots)) {
        if (root->ab_id == bookId)
            return root;
    }
    return nullptr;
}

bool TConnectionManager::addConnection(TConnection& connection)
{
    QMutexLocker locker(&fLock);
    // getConnectionById returns null for an empty id, so a connection without a run-time id passes
    // this check, unlike addGroup below, which rejects an empty id.
    if (getConnectionById(connection.runtimeId) || fConnections.contains(&connection))
        return false;
    // From here the object is held by the manager's reference.
    appendConnection(TConnectionRef(&connection));
    return true;
}

bool TConnectionManager::addGroup(TGroup& group)
{
    QMutexLocker locker(&fLock);
    // Rejected when already listed, when its id is empty or when another folder has that id;
    // nothing is changed then.
    if (fGroups.contains(&group) || group.runtimeId.isEmpty() ||
        fGroupsById.contains(group.runtimeId))
        return false;
    appendGroup(&group);
    return true;
}

bool TConnectionManager::deleteConnection(QString runtimeId)
{
    std::vector<TConnectionRef> released;
    {
        QMutexLocker locker(&fLock);
        // Walking backwards keeps the indexes still to visit valid after takeAt; every connection
        // with that id is removed, duplicates included.
        for (int i = fConnections.size() - 1; i >= 0; --i) {
            if (fConnections[i]->runtimeId == runtimeId)
                released.push_back(takeConnectionAt(i));
        }
    }
    // Released outside the lock: a connection nobody else holds is freed here.
    return !released.empty();
}

// --- books -------------------------------------------------------------------

void TConnectionManager::setAddressBookList(TAddressBookList& list)
{
    // The incoming books are copied into an emptied list and the General book is prepended, so it
    // always comes first and, being active, gets rootIndex 1 in fillNormalRoots.
    addressBookList.clearBooks();
    addressBookList.assign(list);
    auto* general = new TAddressBook();
    general->id = TAddressBook::GeneralAddressBookId;
    general->caption = QStringLiteral("General");
    general->active = true;
    general->default_book = true;
    // The General book's file lies in the address-book subfolder of the configuration path, joined
    // with '/'.
    general->file_name = TCommonUtils::includeTrailingPathDelimiter(GlobalViewer::ConfigPath) +
                         AddressBookSubfolder + QLatin1Char('/') + GeneralAddressBookFileName;
    addressBookList.books.prepend(general);
}

void TConnectionManager::getAddressBookList(TAddressBookList& list)
{
    // Inverse of setAddressBookList: the copy loses every default book, the prepended General one
    // among them, so a get followed by a set keeps a single General book.
    list.clearBooks();
    list.assign(addressBookList);
    for (int i = list.books.size() - 1; i >= 0; --i) {
        if (list.books[i]->default_book)
            delete list.books.takeAt(i);
    }
}

TAddressBook* TConnectionManager::getAddressBookById(QString id)
{
    QMutexLocker locker(&fLock);
    TAddressBook* found = nullptr;
    // The loop does not stop at a match, so with a duplicated id the last book wins, while
    // getRootByAddressBookId returns the first root.
    for (TAddressBook* book : qAsConst(addressBookList.books)) {
        if (book->id == id)
            found = book;
    }
    return found;
}

bool TConnectionManager::isBookConnected(TAddressBook& book)
{
    QMutexLocker locker(&fLock);
    // Cheap flags first: an inactive book, one without online sync or one whose content has not
    // arrived is reported offline without touching the server context.
    if (!book.active || !book.enable_online_sync || !book.contentReceived)
        return false;
    TSyncServerConnectContextOfViewer* context = GlobalViewer::ServerConnectContext;
    if (!context)
        return false;
    // Lock order here is fLock, then the context's recordLock.
    QMutexLocker contextLocker(context->recordLock);
    TSyncServerConnect* server = context->getServerConnectById(book.server_connect_id);
    if (!server)
        return false;
    if (!server->abList.getAddressBookById(book.id))
        return false;
    // contentReceived is overwritten with the server's login state, so once the server is logged
    // off the flag is cleared and later calls return false at the first test until something sets
    // it again.
    book.contentReceived = server->loggedOn;
    return book.contentReceived;
}

bool TConnectionManager::isBookConnected(QString bookId)
{
    QMutexLocker locker(&fLock);
    // getAddressBookById takes fLock again inside this locked section.
    TAddressBook* book = getAddressBookById(bookId);
    return book && isBookConnected(*book);
}

// --- look-ups ----------------------------------------------------------------

TConnection* TConnectionManager::getConnectionById(QString id)
{
    // The reference is dropped on return, so the bare pointer is kept alive only by the manager's
    // own reference; code that may wait should use getConnectionRef.
    return getConnectionRef(id).get();
}

TConnectionManager::TConnectionRef TConnectionManager::getConnectionRef(QString id)
{
    // An empty id returns null without taking the lock.
    if (id.isEmpty())
        return {};
    QMutexLocker locker(&fLock);
    TConnectionRef found = fConnectionsById.value(id);
    if (found && found->runtimeId == id)
        return found;
    // Re-indexing happens only when the hash hits a record whose id no longer matches; a plain
    // miss returns null at once.
    if (found) {
        // A listed connection's run-time id was changed in place: re-key and retry.
        rebuildIndexes();
        found = fConnectionsById.value(id);
        if (found && found->runtimeId == id)
            return found;
    }
    return {};
}

TGroup* TConnectionManager::getGroupById(QString id, bool includeRoots)
{
    if (id.isEmpty())
        return nullptr;
    QMutexLocker locker(&fLock);
    TGroup* group = fGroupsById.value(id);
    // Same check as for connections; roots are not in fGroupsById and are searched only when
    // includeRoots is set.
    if (group && group->runtimeId != id) {
        rebuildIndexes();
        group = fGroupsById.value(id);
    }
    if (group)
        return group;
    if (includeRoots) {
        for (TGroup* root : qAsConst(fRoots)) {
            if (root->runtimeId == id)
                return root;
        }
    }
    return nullptr;
}

TConnection* TConnectionManager::getXmlConnectionById(const QString& storedId,
                                                      const QString& bookId)
{
    // Only both ids empty is refused; an empty stored id with a book id is a valid key.
    if (storedId.isEmpty() && bookId.isEmpty())
        return nullptr;
    QMutexLocker locker(&fLock);
    if (!fStoredIdIndexValid)
        rebuildStoredIdIndexes();
    const TStoredKey key(bookId, storedId);
    TConnection* connection = fConnectionsByStoredId.value(key);
    // A hit whose record now carries another stored id or book comes from a stale index.
    if (connection && (connection->storedId != storedId || connection->ab_id != bookId)) {
        // Re-keyed in place without notice: index again.
        rebuildStoredIdIndexes();
        connection = fConnectionsByStoredId.value(key);
    }
    return connection;
}

TGroup* TConnectionManager::getXmlGroupById(const QString& storedId, const QString& bookId,
                                            bool includeRoots)
{
    if (storedId.isEmpty() && bookId.isEmpty())
        return nullptr;
    QMutexLocker locker(&fLock);
    if (!fStoredIdIndexValid)
        rebuildStoredIdIndexes();
    const TStoredKey key(bookId, storedId);
    TGroup* group = fGroupsByStoredId.value(key);
    if (group && (group->storedId != storedId || group->ab_id != bookId)) {
        rebuildStoredIdIndexes();
        group = fGroupsByStoredId.value(key);
    }
    if (group)
        return group;
    // Roots have an empty stored id and ab_id equal to the book id, so storedId "" with a book id
    // finds that book's root here.
    if (includeRoots) {
        for (TGroup* root : qAsConst(fRoots)) {
            if (root->storedId == storedId && root->ab_id == bookId)
                return root;
        }
    }
    return nullptr;
}

// --- walks -------------------------------------------------------------------
//
// The recursive walks index the children of every parent once (linear in the size
// of the lists) and then descend with an explicit stack, visiting each folder at
// most once: a damaged file whose parent chain loops, or a very deep tree, can
// neither hang the walk nor exhaust the stack.

namespace {

struct TChildIndex
{
    // Both maps go from a parent's run-time id to its children in list order, which fixes the
    // order of every recursive walk.
    QHash<QString, QVector<TConnection*>> connections;
    QHash<QString, QVector<TGroup*>> groups;
};

void indexConnections(TChildIndex& index, const QList<TConnection*>& list, const QString& bookId)
{
    for (TConnection* connection : list) {
        // An empty bookId indexes all books.
        if (!bookId.isEmpty() && connection->ab_id != bookId)
            continue;
        index.connections[connection->runtimeParentId].append(connection);
    }
}

void indexGroups(TChildIndex& index, const QList<TGroup*>& list, const QString& bookId)
{
    for (TGroup* group : list) {
        if (!bookId.isEmpty() && group->ab_id != bookId)
            continue;
        index.groups[group->runtimeParentId].append(group);
    }
}

// The folders the walk starts from: with a damaged parent chain they could come
// round again as their own descendants.
QSet<TGroup*> startFolders(const QList<TGroup*>& list, const QString& parentId)
{
    // The set is handed to walkFolders as already visited, so such a folder is skipped instead of
    // being walked again below itself.
    QSet<TGroup*> folders;
    for (TGroup* group : list) {
        if (group->runtimeId == parentId)
            folders.insert(group);
    }
    return folders;
}

struct TWalkFrame
{
    QString parentId;
    // Depth below the starting point; children of parentId are level 0.
    int level = 0;
    int next = -1; // -1 until the level was entered
};

// The one walk of the folders below parentId, depth first in index order, each
// folder at most once. enterLevel(parentId) runs once as a level is entered; false
// leaves that level at once, its folders included. visitFolder(group, level) runs
// for each folder of the level (level 0 below parentId); false leaves the level, so
// later folders of it are not visited. A visited folder is entered when descend.
template <typename TEnterLevel, typename TVisitFolder>
void walkFolders(const TChildIndex& index, QSet<TGroup*> visited, const QString& parentId,
                 bool descend, TEnterLevel enterLevel, TVisitFolder visitFolder)
{
    // visited arrives by value, so the caller's set is never changed.
    std::vector<TWalkFrame> stack{{parentId, 0, -1}};
    while (!stack.empty()) {
        // enterLevel runs when a frame is first reached, before any of its folders is taken.
        if (stack.back().next < 0) {
            if (!enterLevel(stack.back().parentId)) {
                stack.pop_back();
                continue;
            }
            stack.back().next = 0;
        }
        // Children are fetched again each round; QVector shares its data, so this copies no
        // elements.
        const QVector<TGroup*> children = index.groups.value(stack.back().parentId);
        if (stack.back().next >= children.size()) {
            stack.pop_back();
            continue;
        }
        // next advances before a child frame is pushed, so popping that frame resumes at the
        // following sibling: with P holding A and B, and A holding C, the visits are A (0), C (1),
        // then B (0).
        TGroup* group = children[stack.back().next++];
        if (visited.contains(group))
            continue;
        visited.insert(group);
        const int level = stack.back().level;
        // false pops the current frame, so later siblings are skipped and the folder just visited
        // is not entered.
        if (!visitFolder(*group, level)) {
            stack.pop_back();
            continue;
        }
        if (descend)
            stack.push_back({group->runtimeId, level + 1, -1});
    }
}

// Enter-level hook that never stops a level, for walks where only folders matter.
bool anyLevel(const QString&)
{
    return true;
}

} // namespace

QList<TConnection*> TConnectionManager::getConnectionList(QString parentId, bool recursive)
{
    QList<TConnection*> result;
    // An empty book id is passed, so connections of every book below parentId are returned.
    enumConnections(
        [&result](TConnection& connection) {
            result.append(&connection);
            return true;
        },
        parentId, QString(), recursive);
    return result;
}

QList<TGroup*> TConnectionManager::getGroupList(QString parentId, bool recursive)
{
    QMutexLocker locker(&fLock);
    QList<TGroup*> result;
    if (!recursive) {
        // The flat case lists direct children only, in list order; no loop guard is needed.
        for (TGroup* group : qAsConst(fGroups)) {
            if (group->runtimeParentId == parentId)
                result.append(group);
        }
        return result;
    }
    TChildIndex index;
    indexGroups(index, fGroups, QString());
    // Recursive: every folder below parentId in depth-first order; the level is ignored.
    walkFolders(index, startFolders(fGroups, parentId), parentId, true, anyLevel,
                [&result](TGroup& group, int) {
                    result.append(&group);
                    return true;
                });
    return result;
}

void TConnectionManager::enumConnections(std::function<bool(TConnection&)> callback,
                                         QString parentId, QString bookId, bool recursive)
{
    QMutexLocker locker(&fLock);
    if (!recursive) {
        // In the flat case a false callback ends the whole enumeration, not just a level.
        for (TConnection* connection : qAsConst(fConnections)) {
            if (!bookId.isEmpty() && connection->ab_id != bookId)
                continue;
            if (connection->runtimeParentId == parentId && !callback(*connection))
                return;
        }
        return;
    }
    TChildIndex index;
    indexConnections(index, fConnections, bookId);
    // Folders are indexed for all books while connections are filtered by bookId, so the walk
    // passes through folders of any book but reports only connections of bookId.
    indexGroups(index, fGroups, QString());
    // A level's own connections come before its folders; a callback returning false
    // ends that level, descent included.
    walkFolders(
        index, startFolders(fGroups, parentId), parentId, true,
        [&index, &callback](const QString& levelId) {
            const QVector<TConnection*> own = index.connections.value(levelId);
            for (TConnection* connection : own) {
                if (!callback(*connection))
                    return false;
            }
            return true;
        },
        [](TGroup&, int) { return true; });
}

void TConnectionManager::enumGroups(std::function<bool(TGroup&, int)> callback, QString parentId,
                                    QString bookId, bool recursive)
{
    QMutexLocker locker(&fLock);
    // An empty parentId with recursion is a flat pass over every folder of bookId in list order,
    // each reported at level 0, not a tree walk.
    if (parentId.isEmpty() && recursive) {
        for (TGroup* group : qAsConst(fGroups)) {
            if (!bookId.isEmpty() && group->ab_id != bookId)
                continue;
            if (!callback(*group, 0))
                return;
        }
        return;
    }
    TChildIndex index;
    indexGroups(index, fGroups, bookId);
    // Otherwise the tree walk: with recursive false only direct children are visited, and a false
    // callback leaves its level.
    walkFolders(index, startFolders(fGroups, parentId), parentId, recursive, anyLevel, callback);
}

bool TConnectionManager::isChildGroupOfParent(const QString& childId, const QString& parentId)
{
    // A folder is not its own child.
    if (childId == parentId)
        return false;
    QMutexLocker locker(&fLock);
    // Each step climbs one level; more steps than there are folders means a loop.
    int steps = fGroups.size() + fRoots.size() + 1;
    // getGroupById runs under the lock already held and may re-index; roots are included, so the
    // climb can pass through a book's root. With 3 folders and 1 root, at most 5 steps are taken.
    for (TGroup* group = getGroupById(childId, true); group && steps-- > 0;
         group = getGroupById(group->runtimeParentId, true)) {
        // True as soon as any ancestor's parent is parentId, so parentId may also be a book id.
        if (group->runtimeParentId == parentId)
            return true;
    }
    return false;
}

bool TConnectionManager::isChildConnectionOfParent(const QString& connectionId,
                                                   const QString& parentId)
{
    QMutexLocker locker(&fLock);
    TConnection* connection = getConnectionById(connectionId);
    if (!connection)
        return false;
    // A direct parent is answered without climbing.
    if (connection->runtimeParentId == parentId)
        return true;
    int steps = fGroups.size() + fRoots.size() + 1;
    // The climb starts at the connection's folder, with the same step bound and root handling as
    // isChildGroupOfParent.
    for (TGroup* group = getGroupById(connection->runtimeParentId, true); group && steps-- > 0;
         group = getGroupById(group->runtimeParentId, true)) {
        if (group->runtimeParentId == parentId)
            return true;
    }
    return false;
}

// --- identities --------------------------------------------------------------

void TConnectionManager::renewGroupsIds(QList<TConnection*>* connections, QList<TGroup*>* groups)
{
    // Only run-time ids change: stored ids, storedParentId and the connections' own ids stay as
    // they are, and parents outside groups keep their ids.
    if (!groups)
        return;
    // One pass per list instead of one per folder: each old id maps to the new id of
    // the first folder that had it, which is where the folder-by-folder renewal
    // leaves its children as well.
    QHash<QString, QString> renewed;
    for (TGroup* group : qAsConst(*groups)) {
        // A new id is drawn for every folder, even one whose old id is already mapped.
        const QString newId = TMyXmlBaseWithId::newId();
        if (!renewed.contains(group->runtimeId))
            renewed.insert(group->runtimeId, newId);
        group->runtimeId = newId;
    }
    // Parents are remapped only after all folders are renewed, so a child listed before its parent
    // still gets the parent's new id: folders a and b, b under a, become a2 and b2, b2 under a2.
    for (TGroup* group : qAsConst(*groups)) {
        auto it = renewed.constFind(group->runtimeParentId);
        if (it != renewed.constEnd())
            group->runtimeParentId = it.value();
    }
    if (connections) {
        for (TConnection* connection : qAsConst(*connections)) {
            auto it = renewed.constFind(connection->runtimeParentId);
            if (it != renewed.constEnd())
                connection->runtimeParentId = it.value();
        }
    }
}

void TConnectionManager::renewAllIds(QList<TConnection*>* connections, QList<TGroup*>* groups)
{
    // Connections get new run-time and stored ids; their parents are remapped only below, through
    // the folder map, so with groups null they keep their parent ids.
    if (connections) {
        for (TConnection* connection : qAsConst(*connections)) {
            connection->runtimeId = TMyXmlBaseWithId::newId();
            connection->storedId = TMyXmlBaseWithId::newId();
        }
    }
    if (!groups)
        return;
    struct TNewIds
    {
        QString runtimeId;
        QString storedId;
    };
    QHash<QString, TNewIds> renewed;
    // Each old run-time id maps to both new ids of the first folder that had it.
    for (TGroup* group : qAsConst(*groups)) {
        const QString oldId = group->runtimeId;
        group->runtimeId = TMyXmlBaseWithId::newId();
        group->storedId = TMyXmlBaseWithId::newId();
        if (!renewed.contains(oldId))
            renewed.insert(oldId, {group->runtimeId, group->storedId});
    }
    for (TGroup* group : qAsConst(*groups)) {
        auto it = renewed.constFind(group->runtimeParentId);
        // Both parent ids follow the renewed folder, keeping the stored and run-time parent links
        // in step.
        if (it != renewed.constEnd()) {
            group->runtimeParentId = it->runtimeId;
            group->storedParentId = it->storedId;
        }
    }
    if (connections) {
        for (TConnection* connection : qAsConst(*connections)) {
            auto it = renewed.constFind(connection->runtimeParentId);
            if (it != renewed.constEnd()) {
                connection->runtimeParentId = it->runtimeId;
                connection->storedParentId = it->storedId;
            }
        }
    }
}

void TConnectionManager::doConnectionViewUpdate(QString id)
{
    emit connectionViewUpdated(id);
}

// --- skip list -----------------------------------------------------------------

bool TConnectionManager::isInSkipList(QString bookId)
{
    // A blank id or a missing options object means not skipped; the match is exact against the
    // ';'-separated entries.
    if (bookId.trimmed().isEmpty() || !GlobalViewer::Opt)
        return false;
    QMutexLocker locker(GlobalViewer::Opt->recordLock);
    return GlobalViewer::Opt->skipped_ab_list.split(QLatin1Char(';')).contains(bookId);
}

void TConnectionManager::addToSkipList(QString bookId)
{
    if (bookId.trimmed().isEmpty() || !GlobalViewer::Opt)
        return;
    QMutexLocker locker(GlobalViewer::Opt->recordLock);
    // From an empty setting, split gives one empty item, so adding B1 stores ";B1"; the empty item
    // never matches, because blank ids are rejected above.
    QStringList items = GlobalViewer::Opt->skipped_ab_list.split(QLatin1Char(';'));
    if (items.contains(bookId))
        return;
    items.append(bookId);
    GlobalViewer::Opt->skipped_ab_list = items.join(QLatin1Char(';'));
    // Saved only when the list changed; a duplicate returns before this.
    GlobalViewer::Opt->save(false);
}

void TConnectionManager::removeFromSkipList(QString bookId)
{
    if (bookId.trimmed().isEmpty() || !GlobalViewer::Opt)
        return;
    QMutexLocker locker(GlobalViewer::Opt->recordLock);
    QStringList items = GlobalViewer::Opt->skipped_ab_list.split(QLatin1Char(';'));
    // removeAll drops every copy of the id; nothing is saved when none was present.
    if (items.removeAll(bookId) == 0)
        return;
    GlobalViewer::Opt->skipped_ab_list = items.join(QLatin1Char(';'));
    GlobalViewer::Opt->save(false);
}
