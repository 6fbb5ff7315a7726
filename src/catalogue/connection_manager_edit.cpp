// Copy, move and delete of connections and folders, and the fragments they work on.
// Everything here runs on the GUI thread; list changes happen under managerLock.

#include "catalogue/connection_manager.h"

#include <QMutexLocker>
#include <QSet>

#include <memory>
#include <vector>

#include "catalogue/ab_fragment.h"
#include "catalogue/opts.h"
#include "foundations/global_viewer.h"

namespace {

// Where copied or moved objects may land: a folder or a book root, with its book.
bool dropTarget(TConnectionManager& manager, const QString& groupId, TGroup*& target,
                TAddressBook*& book)
{
    // A drop lands only on an ordinary folder or a book root, and only when that book is still in
    // the catalogue. The look-up includes roots so that dropping on a book's top level works. On
    // refusal, target may already be set even though book is not.
    target = manager.getGroupById(groupId, true);
    if (!target || (target->kind != TGroup::KindNormal && target->kind != TGroup::KindRoot))
        return false;
    book = manager.getAddressBookById(target->ab_id);
    return book != nullptr;
}

// X, then "X (1)", "X (2)", ...: the first candidate no sibling carries. Each
// rejected candidate is a distinct sibling caption, so the loop ends.
QString uniqueCaption(const QString& caption, const QSet<QString>& siblingCaptions)
{
    // A caption no sibling carries is returned unchanged. For example, with "Srv" and "Srv (1)"
    // already among the siblings, "Srv" and then "Srv (1)" are rejected and "Srv (2)" is returned.
    QString candidate = caption;
    for (int n = 1; siblingCaptions.contains(candidate); ++n)
        candidate = caption + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
    return candidate;
}

// The set must mirror the list's contents; callers seed it from what the list already holds. Null
// items are dropped.
template <class T>
void appendOnce(QList<T*>& list, QSet<T*>& seen, T* item)
{
    if (!item || seen.contains(item))
        return;
    seen.insert(item);
    list.append(item);
}

// A fragment of the same objects that owns copies of them: stored fields through
// assign, the run-time identity and the read-only mark by hand.
void ownedCopies(const QList<TConnection*>& connections, const QList<TGroup*>& groups,
                 TAbFragment& into)
{
    // The run-time ids and parent ids are kept as they are, so the parent links inside the copy
    // still match one another; copyObjects later gives the copy fresh identities. The run-time
    // fields are read under the source's recordLock because worker threads reach connections too.
    for (TConnection* source : connections) {
        auto copy = std::make_unique<TConnection>();
        copy->assign(*source);
        QMutexLocker locker(source->recordLock);
        copy->runtimeId = source->runtimeId;
        copy->runtimeParentId = source->runtimeParentId;
        copy->readOnly = source->readOnly;
        // From here the fragment's list holds the copy; the unique_ptr only guarded it while it
        // was being built.
        into.connections.append(copy.release());
    }
    for (TGroup* source : groups) {
        auto copy = std::make_unique<TGroup>();
        copy->assign(*source);
        copy->runtimeId = source->runtimeId;
        copy->runtimeParentId = source->runtimeParentId;
        copy->readOnly = source->readOnly;
        // The kind is copied by hand so that a copied folder keeps its kind.
        copy->kind = source->kind;
        into.groups.append(copy.release());
    }
}

// Moves a connection directly under target: both the run-time and the stored parent now point at
// it, and the book becomes bookId. This is done under recordLock because workers may be reading
// the connection.
void placeConnection(TConnection& connection, const TGroup& target, const QString& bookId)
{
    QMutexLocker locker(connection.recordLock);
    connection.runtimeParentId = target.runtimeId;
    connection.storedParentId = target.storedId;
    connection.ab_id = bookId;
}

// The same for a folder, without a lock, since folders are GUI-thread only.
void placeGroup(TGroup& group, const TGroup& target, const QString& bookId)
{
    group.runtimeParentId = target.runtimeId;
    group.storedParentId = target.storedId;
    group.ab_id = bookId;
}

// Changes only the book. The parent stays inside the moved or copied subtree.
void setBookId(TConnection& connection, const QString& bookId)
{
    QMutexLocker locker(connection.recordLock);
    connection.ab_id = bookId;
}

// The source books of a fragment: the book ids of its roots in order of first
// appearance, root connections first.
QList<QString> sourceBooksOf(TAbFragment& fragment)
{
    // For example, root connections in books A and B and a root folder in A give [A, B]. Only
    // roots count, so a nested object whose book no root shares is never picked up by the per-book
    // splits in copyObjectsEx and moveObjectsEx.
    QList<QString> books;
    for (TConnection* connection : fragment.getRootConnections()) {
        if (!books.contains(connection->ab_id))
            books.append(connection->ab_id);
    }
    for (TGroup* group : fragment.getRootGroups()) {
        if (!books.contains(group->ab_id))
            books.append(group->ab_id);
    }
    return books;
}

} // namespace

void TConnectionManager::fillFragment(const QList<TConnection*>& connections,
                                      const QList<TGroup*>& groups, TAbFragment& fragment)
{
    // The lock is recursive, so the walks and child tests below can take it again.
    QMutexLocker locker(&fLock);
    // A selection naming an object twice must still give each object once.
    QList<TConnection*> workConnections;
    QSet<TConnection*> seenConnections;
    for (TConnection* connection : connections)
        appendOnce(workConnections, seenConnections, connection);
    QList<TGroup*> workGroups;
    QSet<TGroup*> seenGroups;
    for (TGroup* group : groups)
        appendOnce(workGroups, seenGroups, group);

    // A selected folder that lies inside another selected folder stops being a root; the outer
    // folder's walk carries it instead. removeAll also drops any duplicates of it.
    for (TGroup* outer : groups) {
        for (TGroup* inner : groups) {
            if (outer && inner && outer != inner &&
                isChildGroupOfParent(inner->runtimeId, outer->runtimeId))
                workGroups.removeAll(inner);
        }
    }
    // A selected connection inside a kept root folder is likewise carried by that folder rather
    // than being a root of its own.
    for (TGroup* folder : qAsConst(workGroups)) {
        for (TConnection* connection : connections) {
            if (connection && isChildConnectionOfParent(connection->runtimeId, folder->runtimeId))
                workConnections.removeAll(connection);
        }
    }

    // The fragment's current contents seed the seen-sets, so filling the same fragment twice still
    // lists each object once.
    QMutexLocker fragmentLocker(fragment.recordLock);
    QSet<TConnection*> inFragmentConnections(fragment.connections.begin(),
                                             fragment.connections.end());
    QSet<TGroup*> inFragmentGroups(fragment.groups.begin(), fragment.groups.end());
    for (TConnection* connection : qAsConst(workConnections)) {
        // The root mark is set on the live object itself. copyObjects later decides by this mark
        // which objects go directly under the target.
        connection->fragment_root = true;
        appendOnce(fragment.connections, inFragmentConnections, connection);
    }
    for (TGroup* folder : qAsConst(workGroups)) {
        folder->fragment_root = true;
        appendOnce(fragment.groups, inFragmentGroups, folder);
        // Every object under the root folder, at any depth, is added after it and marked as no
        // root. The callbacks only touch the fragment, never the manager's lists.
        enumGroups(
            [&](TGroup& group, int) {
                group.fragment_root = false;
                appendOnce(fragment.groups, inFragmentGroups, &group);
                return true;
            },
            folder->runtimeId, folder->ab_id, true);
        enumConnections(
            [&](TConnection& connection) {
                connection.fragment_root = false;
                appendOnce(fragment.connections, inFragmentConnections, &connection);
                return true;
            },
            folder->runtimeId, folder->ab_id, true);
    }
}

// Each root is found again by stored id and book and must still sit under the same stored parent.
// Any miss returns before fillFragment runs, so live stays empty.
bool TConnectionManager::liveFragmentOf(TAbFragment& request, TAbFragment& live)
{
    QMutexLocker locker(&fLock);
    live.clearLists();
    QList<TConnection*> connections;
    for (TConnection* wanted : request.getRootConnections()) {
        TConnection* found = getXmlConnectionById(wanted->storedId, wanted->ab_id);
        if (!found || found->storedParentId != wanted->storedParentId)
            return false;
        connections.append(found);
    }
    QList<TGroup*> groups;
    for (TGroup* wanted : request.getRootGroups()) {
        // Roots are excluded here, and the kind check refuses anything but an ordinary folder.
        TGroup* found = getXmlGroupById(wanted->storedId, wanted->ab_id, false);
        if (!found || found->kind != TGroup::KindNormal ||
            found->storedParentId != wanted->storedParentId)
            return false;
        groups.append(found);
    }
    // A request that names no root at all is refused.
    if (connections.isEmpty() && groups.isEmpty())
        return false;
    fillFragment(connections, groups, live);
    return true;
}

// An empty targetGroupId means the root of bookId. Only a normal folder or a root may receive
// objects, and with checkReadOnly set, a read-only target refuses them.
bool TConnectionManager::copyObjects(TAbFragment& fragment, QString targetGroupId, QString bookId,
                                     bool checkReadOnly)
{
    QMutexLocker locker(&fLock);
    TGroup* target = targetGroupId.isEmpty() ? getRootByAddressBookId(bookId)
                                             : getGroupById(targetGroupId, true);
    if (!target || (target->kind != TGroup::KindNormal && target->kind != TGroup::KindRoot))
        return false;
    if (checkReadOnly && target->readOnly)
        return false;

    // The fragment stays locked through the whole transfer, so its lists cannot change between the
    // checks and the hand-over.
    QMutexLocker fragmentLocker(fragment.recordLock);
    // The manager takes the objects over, so they must be the fragment's to give:
    // objects someone else owns, objects already listed or one object named twice
    // would be freed twice later.
    if (!fragment.ownsObjects)
        return false;
    {
        // One pointer set over both lists refuses a fragment that names an object twice, holds a
        // null, holds an object already listed, or holds a root or the up marker.
        QSet<TMyXmlBase*> seen;
        for (TConnection* connection : qAsConst(fragment.connections)) {
            if (!connection || seen.contains(connection) || fConnections.contains(connection))
                return false;
            seen.insert(connection);
        }
        for (TGroup* group : qAsConst(fragment.groups)) {
            if (!group || seen.contains(group) || fGroups.contains(group) ||
                fRoots.contains(group) || group == &upMarker)
                return false;
            seen.insert(group);
        }
    }

    // Fresh identities keep the copies from colliding with their originals. The parent maps below
    // are built after this call, so they are keyed by the renewed ids.
    renewAllIds(&fragment.connections, &fragment.groups);

    // What gets placed: the roots and everything inside a root folder of the
    // fragment. Anything else has no place in the target and stays with the
    // fragment, which frees it.
    QSet<TMyXmlBase*> placed;
    {
        // A depth-first walk from the root marks, following the in-fragment parent links. For
        // example, root folder F holding folder G, which holds connection C, places F, G and C. A
        // connection whose parent is neither in the fragment nor a root is left unplaced.
        QHash<QString, QList<TGroup*>> childGroups;
        QHash<QString, QList<TConnection*>> childConnections;
        for (TGroup* group : qAsConst(fragment.groups))
            childGroups[group->runtimeParentId].append(group);
        for (TConnection* connection : qAsConst(fragment.connections))
            childConnections[connection->runtimeParentId].append(connection);
        QList<TGroup*> pending;
        for (TConnection* connection : qAsConst(fragment.connections)) {
            if (connection->fragment_root)
                placed.insert(connection);
        }
        for (TGroup* group : qAsConst(fragment.groups)) {
            // The placed check also keeps a damaged parent chain from pushing a folder twice.
            if (group->fragment_root && !placed.contains(group)) {
                placed.insert(group);
                pending.append(group);
            }
        }
        while (!pending.isEmpty()) {
            TGroup* folder = pending.takeLast();
            for (TConnection* connection : childConnections.value(folder->runtimeId))
                placed.insert(connection);
            for (TGroup* child : childGroups.value(folder->runtimeId)) {
                if (!placed.contains(child)) {
                    placed.insert(child);
                    pending.append(child);
                }
            }
        }
    }
    QList<TConnection*> unplacedConnections;
    QList<TGroup*> unplacedGroups;
    // The lists are walked backwards so that takeAt leaves the indexes still to be visited
    // unchanged.
    for (int i = fragment.connections.size() - 1; i >= 0; --i) {
        if (!placed.contains(fragment.connections[i]))
            unplacedConnections.append(fragment.connections.takeAt(i));
    }
    for (int i = fragment.groups.size() - 1; i >= 0; --i) {
        if (!placed.contains(fragment.groups[i]))
            unplacedGroups.append(fragment.groups.takeAt(i));
    }
    // Unplaced objects are freed here while the fragment still owns them, so none of them ends up
    // in the manager's lists.
    qDeleteAll(unplacedConnections);
    qDeleteAll(unplacedGroups);

    // From here the manager owns every remaining object; the fragment keeps only pointers to them.
    fragment.ownsObjects = false;
    // Objects placed below a copied folder change book after they are listed.
    storedIdsChanged();

    // Root connections go directly under the target with a caption unique among its connections.
    // Because each copy is listed before the next root is checked, copying "A" twice into a folder
    // that already holds "A" yields "A (1)" and then "A (2)".
    for (TConnection* connection : qAsConst(fragment.connections)) {
        if (connection->fragment_root) {
            QSet<QString> siblings;
            for (TConnection* other : qAsConst(fConnections)) {
                if (other->runtimeParentId == target->runtimeId)
                    siblings.insert(other->Caption);
            }
            placeConnection(*connection, *target, bookId);
            QMutexLocker connectionLocker(connection->recordLock);
            connection->Caption = uniqueCaption(connection->Caption, siblings);
        }
        // appendConnection keeps the owning reference and indexes the connection by its run-time
        // id.
        appendConnection(TConnectionRef(connection));
    }

    // Rebuilt over the placed objects only, so the new book can be passed down each root folder's
    // subtree.
    QHash<QString, QList<TGroup*>> childGroups;
    QHash<QString, QList<TConnection*>> childConnections;
    for (TGroup* group : qAsConst(fragment.groups))
        childGroups[group->runtimeParentId].append(group);
    for (TConnection* connection : qAsConst(fragment.connections))
        childConnections[connection->runtimeParentId].append(connection);
    for (TGroup* group : qAsConst(fragment.groups)) {
        if (group->fragment_root) {
            QSet<QString> siblings;
            for (TGroup* other : qAsConst(fGroups)) {
                if (other->runtimeParentId == target->runtimeId)
                    siblings.insert(other->caption);
            }
            placeGroup(*group, *target, bookId);
            group->caption = uniqueCaption(group->caption, siblings);
            // The visited set stops the walk on a damaged parent chain; every descendant takes
            // bookId.
            QSet<TGroup*> visited{group};
            QList<TGroup*> pending{group};
            while (!pending.isEmpty()) {
                TGroup* folder = pending.takeLast();
                for (TConnection* connection : childConnections.value(folder->runtimeId))
                    setBookId(*connection, bookId);
                for (TGroup* child : childGroups.value(folder->runtimeId)) {
                    if (visited.contains(child))
                        continue;
                    visited.insert(child);
                    child->ab_id = bookId;
                    pending.append(child);
                }
            }
        }
        // Non-root folders are listed with their in-copy parents unchanged.
        appendGroup(group);
    }
    return true;
}

// Moves the live objects themselves. moved receives pointers to every moved object, including
// descendants, and does not own them.
bool TConnectionManager::moveObjects(TAbFragment& fragment, QString targetGroupId, QString bookId,
                                     TAbFragment& moved, bool checkReadOnly)
{
    QMutexLocker locker(&fLock);
    moved.clearLists();
    TGroup* target = targetGroupId.isEmpty() ? getRootByAddressBookId(bookId)
                                             : getGroupById(targetGroupId, true);
    if (!target || (target->kind != TGroup::KindNormal && target->kind != TGroup::KindRoot))
        return false;
    if (checkReadOnly && target->readOnly)
        return false;

    // The request may consist of the live objects themselves, whose marks the reset
    // below clears: take its roots first.
    const QList<TConnection*> rootConnections = fragment.getRootConnections();
    // Read here, before resetFragmentRoot runs.
    const QList<TGroup*> rootGroups = fragment.getRootGroups();
    // Clears every listed mark, so that afterwards only this move's roots carry it.
    resetFragmentRoot();

    QList<TConnection*> connections;
    QSet<TConnection*> seenConnections;
    for (TConnection* request : rootConnections) {
        // Any refusal returns before anything is placed, so no object changes position, although
        // marks set so far stay set.
        TConnection* live = getXmlConnectionById(request->storedId, request->ab_id);
        if (!live)
            return false;
        if (checkReadOnly && live->readOnly)
            return false;
        live->fragment_root = true;
        appendOnce(connections, seenConnections, live);
    }
    QList<TGroup*> groups;
    QSet<TGroup*> seenGroups;
    for (TGroup* request : rootGroups) {
        // Roots are allowed in the look-up, but the kind check below refuses them.
        TGroup* live = getXmlGroupById(request->storedId, request->ab_id, true);
        // Only ordinary folders move: a book root is not an object of the lists.
        if (!live || live->kind != TGroup::KindNormal)
            return false;
        if (checkReadOnly && (live->readOnly || hasGroupReadOnlyObjects(live->runtimeId)))
            return false;
        // Dropping a folder onto itself or into its own subtree would make a parent loop, so it is
        // refused.
        if (target->runtimeId == live->runtimeId ||
            isChildGroupOfParent(target->runtimeId, live->runtimeId))
            return false;
        live->fragment_root = true;
        appendOnce(groups, seenGroups, live);
    }

    // The stored-id indexes are marked stale before any book id changes.
    QMutexLocker movedLocker(moved.recordLock);
    // Moved objects may change book: their stored-id keys change.
    storedIdsChanged();
    for (TConnection* connection : qAsConst(connections)) {
        placeConnection(*connection, *target, bookId);
        moved.connections.append(connection);
    }
    for (TGroup* group : qAsConst(groups)) {
        placeGroup(*group, *target, bookId);
        moved.groups.append(group);
        // Descendants keep their parents and only take the new book. They go into moved after
        // their root folder.
        for (TGroup* below : getGroupList(group->runtimeId, true)) {
            below->ab_id = bookId;
            moved.groups.append(below);
        }
        for (TConnection* below : getConnectionList(group->runtimeId, true)) {
            setBookId(*below, bookId);
            moved.connections.append(below);
        }
    }
    return true;
}

// Splits the fragment by source book and copies each part with copyObjects, posting to the server
// when the target book is synced. A failure in one book returns at once; books already handled
// stay copied.
bool TConnectionManager::copyObjectsEx(TAbFragment& fragment, QString targetGroupId)
{
    QMutexLocker locker(&fLock);
    TGroup* target = nullptr;
    TAddressBook* targetBook = nullptr;
    if (!dropTarget(*this, targetGroupId, target, targetBook))
        return false;
    // copyObjects looks the target up again from this id.
    const QString targetId = target->runtimeId;
    const QString targetBookId = targetBook->id;

    for (const QString& sourceBookId : sourceBooksOf(fragment)) {
        // The sub-fragment owns what it holds. Objects handed over leave the given
        // fragment; what is never handed over stays there and is freed with it.
        TAbFragment sub;
        sub.ownsObjects = true;
        {
            QMutexLocker fragmentLocker(fragment.recordLock);
            QList<TConnection*> connections;
            QList<TGroup*> groups;
            for (TConnection* connection : qAsConst(fragment.connections)) {
                if (connection->ab_id == sourceBookId)
                    connections.append(connection);
            }
            for (TGroup* group : qAsConst(fragment.groups)) {
                if (group->ab_id == sourceBookId)
                    groups.append(group);
            }
            // Owned objects are taken out of the given fragment and handed to sub, so each one
            // still has exactly one owner. Live objects are copied instead.
            if (fragment.ownsObjects) {
                for (TConnection* connection : qAsConst(connections))
                    fragment.connections.removeAll(connection);
                for (TGroup* group : qAsConst(groups))
                    fragment.groups.removeAll(group);
                sub.connections = connections;
                sub.groups = groups;
            } else {
                // Objects the fragment does not own (live ones) are copied from.
                ownedCopies(connections, groups, sub);
            }
        }

        // For an unknown source book, this part is skipped and sub is dropped together with
        // whatever it took.
        TAddressBook* sourceBook = getAddressBookById(sourceBookId);
        if (!sourceBook)
            continue;
        const bool sourceSynced = sourceBook->enable_online_sync;
        const bool targetSynced = targetBook->enable_online_sync;
        // A synced target needs its server connection. Copying from one synced book to another
        // also needs the source's connection.
        if (targetSynced && !isBookConnected(*targetBook))
            return false;
        if (sourceSynced && targetSynced && !isBookConnected(*sourceBook))
            return false;
        // After a successful call, sub's lists hold the objects that were just listed, and these
        // are what is posted.
        if (!copyObjects(sub, targetId, targetBookId, true))
            return false;
        if (targetSynced && !postAddEditEntities(targetBookId, sub.connections, sub.groups))
            return false;
    }
    return true;
}

// Moves the fragment book by book. sub holds only pointers and owns nothing.
bool TConnectionManager::moveObjectsEx(TAbFragment& fragment, QString targetGroupId)
{
    QMutexLocker locker(&fLock);
    TGroup* target = nullptr;
    TAddressBook* targetBook = nullptr;
    if (!dropTarget(*this, targetGroupId, target, targetBook))
        return false;
    const QString targetId = target->runtimeId;
    const QString targetStoredId = target->storedId;
    const QString targetBookId = targetBook->id;

    for (const QString& sourceBookId : sourceBooksOf(fragment)) {
        TAbFragment sub;
        {
            QMutexLocker fragmentLocker(fragment.recordLock);
            for (TConnection* connection : qAsConst(fragment.connections)) {
                if (connection->ab_id == sourceBookId)
                    sub.connections.append(connection);
            }
            for (TGroup* group : qAsConst(fragment.groups)) {
                if (group->ab_id == sourceBookId)
                    sub.groups.append(group);
            }
        }
        TAddressBook* sourceBook = getAddressBookById(sourceBookId);
        if (!sourceBook)
            continue;
        const bool sourceSynced = sourceBook->enable_online_sync;
        const bool targetSynced = targetBook->enable_online_sync;
        if (targetSynced && !isBookConnected(*targetBook))
            return false;
        if (sourceSynced && !isBookConnected(*sourceBook))
            return false;
        // Taken before the move: the request may hold the live objects themselves.
        QList<QString> connectionIds = sub.getRootConnectionXmlIds();
        QList<QString> groupIds = sub.getRootGroupsXmlIds();
        TAbFragment moved;
        if (!moveObjects(sub, targetId, targetBookId, moved, true))
            return false;
        // Local to synced posts the moved objects, descendants included, as new. Synced to local
        // deletes the roots from the source. Synced to synced posts one move to the target's
        // stored id. Local to local posts nothing.
        bool posted = true;
        if (!sourceSynced && targetSynced)
            posted = postAddEditEntities(targetBookId, moved.connections, moved.groups);
        else if (sourceSynced && !targetSynced)
            posted = postDeleteEntities(sourceBookId, connectionIds, groupIds);
        else if (sourceSynced && targetSynced)
            posted = postMoveEntities(sourceBookId, targetBookId, targetStoredId, connectionIds,
                                      groupIds);
        if (!posted)
            return false;
    }
    return true;
}

// Removes an ordinary listed folder and everything below it.
bool TConnectionManager::deleteGroup(QString groupId)
{
    // Declared before the lock so that the references are dropped after it is
    // released: a connection a worker still holds is freed by that worker.
    std::vector<TConnectionRef> released;
    QMutexLocker locker(&fLock);
    // An empty or whitespace-only id is refused.
    if (groupId.trimmed().isEmpty())
        return false;
    TGroup* folder = getGroupById(groupId, true);
    // Book roots and the up marker are not in the lists; the manager refers to them.
    if (!folder || folder->kind != TGroup::KindNormal || !fGroups.contains(folder))
        return false;
    // Both walks resolve parents through the lists, so they must run before anything is removed.
    const QList<TConnection*> connections = getConnectionList(folder->runtimeId, true);
    const QList<TGroup*> groups = getGroupList(folder->runtimeId, true);
    // takeConnectionAt hands back the owning reference. It is kept in released until after the
    // lock is let go.
    for (TConnection* connection : connections) {
        const int index = fConnections.indexOf(connection);
        if (index >= 0)
            released.push_back(takeConnectionAt(index));
    }
    for (TGroup* group : groups) {
        // Only a folder that was actually listed is deleted, and only once. The folder itself is
        // deleted last.
        if (group != folder && fGroups.removeAll(group) > 0)
            delete group;
    }
    fGroups.removeAll(folder);
    delete folder;
    // The folders left the list through removeAll rather than through the index helpers, so the
    // indexes are rebuilt.
    rebuildIndexes();
    return true;
}

// Only listed objects are cleared. Roots and the up marker are left as they are.
void TConnectionManager::resetFragmentRoot()
{
    QMutexLocker locker(&fLock);
    for (TConnection* connection : qAsConst(fConnections))
        connection->fragment_root = false;
    for (TGroup* group : qAsConst(fGroups))
        group->fragment_root = false;
}

// Checks descendants only, not the folder itself. An empty id gives false.
bool TConnectionManager::hasGroupReadOnlyObjects(QString groupId)
{
    QMutexLocker locker(&fLock);
    if (groupId.isEmpty())
        return false;
    for (TConnection* connection : getConnectionList(groupId, true)) {
        if (connection->readOnly)
            return true;
    }
    // Any read-only object at any depth below the folder makes the answer true.
    for (TGroup* group : getGroupList(groupId, true)) {
        if (group->readOnly)
            return true;
    }
    return false;
}

// Keeps the connection's identity, parent and book while every other field goes back to the
// defaults.
void TConnectionManager::resetConnectionOptions(TConnection& connection)
{
    QString runtimeId;
    QString storedId;
    QString runtimeParentId;
    QString bookId;
    {
        QMutexLocker locker(connection.recordLock);
        runtimeId = connection.runtimeId;
        storedId = connection.storedId;
        runtimeParentId = connection.runtimeParentId;
        bookId = connection.ab_id;
    }

    // The built-in defaults are used, overlaid by the operator's stored default connection when
    // the options are present and have one.
    TConnection defaults;
    defaults.resetDefault();
    if (GlobalViewer::Opt) {
        QMutexLocker optionsLocker(GlobalViewer::Opt->recordLock);
        if (!GlobalViewer::Opt->default_connection.isEmpty())
            defaults.unSerialize(GlobalViewer::Opt->default_connection);
    }
    // A default stored by an older program may still carry one host's own fields.
    defaults.clearHostOwnFields();

    // assign overwrites the identity fields too, so the saved values are written back under
    // recordLock below.
    connection.assign(defaults);

    QMutexLocker locker(connection.recordLock);
    connection.runtimeId = runtimeId;
    connection.storedId = storedId;
    connection.runtimeParentId = runtimeParentId;
    connection.ab_id = bookId;
}
