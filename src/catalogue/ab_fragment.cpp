/*
 * Writes and reads a fragment of connections and folders as an XML record with one container for
 * each kind, lists its root objects, and links objects read from a payload back to the live
 * catalogue. serializeToNode writes each object either in full with its secrets emptied or, when
 * identitiesOnly is set, as its identity only. unSerializeFromNode rebuilds new objects from such
 * a record. syncIdsWithLists then matches each object by book id and stored id to a live object
 * and copies that object's run-time ids and, for connections, its secrets. The fragment's
 * recordLock is held around each list operation.
 */
#include "catalogue/ab_fragment.h"

#include <QHash>
#include <QMutexLocker>
#include <QPair>
#include <QSet>
#include <QVector>

#include <memory>

#include "catalogue/connection.h"
#include "catalogue/group.h"

namespace {

// Elements of a connection record that hold secrets; written empty into a payload.
const char* const SecretElements[] = {"pwd_v2", "my_user_password_v2", "inet_id_pin"};

// Each listed element is emptied by removing all its children, and the element itself stays. Only
// the first element of each name is handled, and a missing element is skipped because
// firstChildElement returns a null element.
void blankSecrets(QDomElement& connectionElement)
{
    for (const char* name : SecretElements) {
        QDomElement field = connectionElement.firstChildElement(QLatin1String(name));
        while (!field.isNull() && field.hasChildNodes())
            field.removeChild(field.firstChild());
    }
}

// The identity of one object, as a record element of its kind that holds nothing
// else: stored id, stored parent id, book id and root mark. What a drop needs to
// find the live object again; everything else is read from the live object.
template <class T>
void writeIdentity(QDomElement& element, T& object)
{
    QMutexLocker locker(object.recordLock);
    // The stored ids go into attributes, while the book id and the root mark go into child
    // elements.
    element.setAttribute(QStringLiteral("id"), TMyXmlBase::xmlSafeText(object.storedId));
    element.setAttribute(QStringLiteral("parent_group_id"),
                         TMyXmlBase::xmlSafeText(object.storedParentId));
    QDomDocument document = element.ownerDocument();
    QDomElement book = document.createElement(QStringLiteral("ab_id"));
    book.appendChild(document.createTextNode(TMyXmlBase::xmlSafeText(object.ab_id)));
    element.appendChild(book);
    QDomElement root = document.createElement(QStringLiteral("fragment_root"));
    // The root mark is written as the text "true" or "false".
    root.appendChild(document.createTextNode(object.fragment_root ? QStringLiteral("true")
                                                                  : QStringLiteral("false")));
    element.appendChild(root);
}

template <class T>
QList<T*> rootsOf(const QList<T*>& list)
{
    QList<T*> result;
    // List order is kept, and so are duplicate pointers.
    for (T* item : list) {
        if (item->fragment_root)
            result.append(item);
    }
    return result;
}

template <class T>
QList<QString> rootIdsOf(const QList<T*>& list)
{
    QList<QString> result;
    QSet<QString> seen;
    for (T* item : list) {
        // Non-roots and stored ids already taken are skipped. For example, roots with ids A, B, A
        // give A, B.
        if (!item->fragment_root || seen.contains(item->storedId))
            continue;
        seen.insert(item->storedId);
        result.append(item->storedId);
    }
    return result;
}

} // namespace

TAbFragment::TAbFragment()
    : connectionsTag(QStringLiteral("connections")), groupsTag(QStringLiteral("groups"))
{
    XmlRootName = QStringLiteral("ab_fragment");
}

TAbFragment::~TAbFragment()
{
    clearLists();
}

void TAbFragment::clearLists()
{
    QMutexLocker locker(recordLock);
    // Only owned objects are deleted. A fragment that refers to live objects just forgets them.
    if (ownsObjects) {
        TMyXmlBase::clearList(connections);
        TMyXmlBase::clearList(groups);
    }
    connections.clear();
    groups.clear();
}

void TAbFragment::serializeToNode(QDomElement& element)
{
    QMutexLocker locker(recordLock);
    QDomElement connectionContainer = appendUniqueTag(element, connectionsTag);
    for (TConnection* connection : qAsConst(connections)) {
        QMutexLocker connectionLocker(connection->recordLock);
        QDomElement child = element.ownerDocument().createElement(connection->XmlRootName);
        connectionContainer.appendChild(child);
        // In identity-only mode the full record is never written, so there is nothing to blank.
        if (identitiesOnly) {
            writeIdentity(child, *connection);
            continue;
        }
        connection->serializeToNode(child);
        // Secrets are blanked after the full record is written, so the text never keeps whatever
        // serializeToNode put into those elements.
        blankSecrets(child);
    }
    QDomElement groupContainer = appendUniqueTag(element, groupsTag);
    for (TGroup* group : qAsConst(groups)) {
        QMutexLocker groupLocker(group->recordLock);
        QDomElement child = element.ownerDocument().createElement(group->XmlRootName);
        groupContainer.appendChild(child);
        if (identitiesOnly)
            writeIdentity(child, *group);
        else
            group->serializeToNode(child);
    }
}

void TAbFragment::unSerializeFromNode(QDomElement& element)
{
    // clearLists takes recordLock itself, so it runs before this method locks.
    clearLists();
    QMutexLocker locker(recordLock);
    // A null element leaves both lists empty.
    if (element.isNull())
        return;
    const QString connectionName = QStringLiteral("connection");
    const QString groupName = QStringLiteral("group");
    QDomElement connectionContainer = element.firstChildElement(connectionsTag);
    // Only elements named connection and group are read, and other elements in the containers are
    // ignored. A missing container is a null element that yields no child, so that list stays
    // empty.
    for (QDomElement child = connectionContainer.firstChildElement(connectionName); !child.isNull();
         child = child.nextSiblingElement(connectionName)) {
        // The unique_ptr holds the new object until the list has taken it.
        auto connection = std::make_unique<TConnection>();
        connection->unSerializeFromNode(child);
        connections.append(connection.release());
    }
    QDomElement groupContainer = element.firstChildElement(groupsTag);
    for (QDomElement child = groupContainer.firstChildElement(groupName); !child.isNull();
         child = child.nextSiblingElement(groupName)) {
        auto group = std::make_unique<TGroup>();
        group->unSerializeFromNode(child);
        groups.append(group.release());
    }
}

QList<TConnection*> TAbFragment::getRootConnections()
{
    QMutexLocker locker(recordLock);
    return rootsOf(connections);
}

QList<TGroup*> TAbFragment::getRootGroups()
{
    QMutexLocker locker(recordLock);
    return rootsOf(groups);
}

QList<QString> TAbFragment::getRootConnectionXmlIds()
{
    QMutexLocker locker(recordLock);
    return rootIdsOf(connections);
}

QList<QString> TAbFragment::getRootGroupsXmlIds()
{
    QMutexLocker locker(recordLock);
    return rootIdsOf(groups);
}

namespace {

// The live objects per (book id, stored id), in list order: a drop of a large
// fragment onto a large catalogue matches each object by one look-up.
template <class T>
QHash<QPair<QString, QString>, QVector<T*>> byStoredId(const QList<T*>& live)
{
    QHash<QPair<QString, QString>, QVector<T*>> index;
    index.reserve(live.size());
    for (T* object : live)
        index[qMakePair(object->ab_id, object->storedId)].append(object);
    return index;
}

// The last live object of the item's key other than the item itself: the one a
// walk over the whole live list would take last.
template <class T>
T* lastMatch(const QHash<QPair<QString, QString>, QVector<T*>>& index, T* item)
{
    const auto it = index.constFind(qMakePair(item->ab_id, item->storedId));
    if (it == index.constEnd())
        return nullptr;
    // The walk goes back from the end and skips the item itself, so a fragment that refers to live
    // objects never matches an object to itself. For example, a vector [X, Y] and item Y give X,
    // and a vector [Y] gives null.
    for (int i = it->size() - 1; i >= 0; --i) {
        if (it->at(i) != item)
            return it->at(i);
    }
    return nullptr;
}

} // namespace

bool TAbFragment::syncIdsWithLists(QList<TConnection*>& liveConnections, QList<TGroup*>& liveGroups)
{
    QMutexLocker locker(recordLock);
    // An empty list skips building its index.
    if (!connections.isEmpty()) {
        const auto index = byStoredId(liveConnections);
        for (TConnection* fragmentConnection : qAsConst(connections)) {
            TConnection* live = lastMatch(index, fragmentConnection);
            if (!live)
                continue;
            QString runtimeId;
            QString runtimeParentId;
            QString password;
            QString userPassword;
            QString pin;
            {
                // The live fields are copied under the live lock, which is released before the
                // fragment object's lock is taken, so the two locks are never held at once.
                QMutexLocker liveLocker(live->recordLock);
                runtimeId = live->runtimeId;
                runtimeParentId = live->runtimeParentId;
                password = live->pwd_v2;
                userPassword = live->my_user_password_v2;
                pin = live->inet_id_pin;
            }
            QMutexLocker fragmentLocker(fragmentConnection->recordLock);
            fragmentConnection->runtimeId = runtimeId;
            fragmentConnection->runtimeParentId = runtimeParentId;
            // The payload carried no secrets; the live object we matched has them.
            fragmentConnection->pwd_v2 = password;
            fragmentConnection->my_user_password_v2 = userPassword;
            fragmentConnection->inet_id_pin = pin;
        }
    }
    if (!groups.isEmpty()) {
        const auto index = byStoredId(liveGroups);
        for (TGroup* fragmentGroup : qAsConst(groups)) {
            TGroup* live = lastMatch(index, fragmentGroup);
            if (!live)
                continue;
            // Folders carry no secrets, so only the two run-time ids are taken.
            fragmentGroup->runtimeId = live->runtimeId;
            fragmentGroup->runtimeParentId = live->runtimeParentId;
        }
    }
    // An object without a match keeps its run-time ids and secrets unchanged. The result is true
    // whatever matched.
    return true;
}
