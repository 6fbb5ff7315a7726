#include "catalogue/ab_fragment.h"

#include <QMutexLocker>
#include <QSet>

#include <memory>

#include "catalogue/connection.h"
#include "catalogue/group.h"

namespace {

// Elements of a connection record that hold secrets; written empty into a payload.
const char* const SecretElements[] = {"pwd_v2", "my_user_password_v2", "inet_id_pin"};

void blankSecrets(QDomElement& connectionElement)
{
    for (const char* name : SecretElements) {
        QDomElement field = connectionElement.firstChildElement(QLatin1String(name));
        while (!field.isNull() && field.hasChildNodes())
            field.removeChild(field.firstChild());
    }
}

template <class T>
QList<T*> rootsOf(const QList<T*>& list)
{
    QList<T*> result;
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
        connection->serializeToNode(child);
        blankSecrets(child);
    }
    QDomElement groupContainer = appendUniqueTag(element, groupsTag);
    for (TGroup* group : qAsConst(groups)) {
        QMutexLocker groupLocker(group->recordLock);
        QDomElement child = element.ownerDocument().createElement(group->XmlRootName);
        groupContainer.appendChild(child);
        group->serializeToNode(child);
    }
}

void TAbFragment::unSerializeFromNode(QDomElement& element)
{
    clearLists();
    QMutexLocker locker(recordLock);
    if (element.isNull())
        return;
    const QString connectionName = QStringLiteral("connection");
    const QString groupName = QStringLiteral("group");
    QDomElement connectionContainer = element.firstChildElement(connectionsTag);
    for (QDomElement child = connectionContainer.firstChildElement(connectionName); !child.isNull();
         child = child.nextSiblingElement(connectionName)) {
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

bool TAbFragment::syncIdsWithLists(QList<TConnection*>& liveConnections, QList<TGroup*>& liveGroups)
{
    QMutexLocker locker(recordLock);
    for (TConnection* fragmentConnection : qAsConst(connections)) {
        for (TConnection* live : qAsConst(liveConnections)) {
            if (live == fragmentConnection || live->storedId != fragmentConnection->storedId ||
                live->ab_id != fragmentConnection->ab_id)
                continue;
            QString runtimeId;
            QString runtimeParentId;
            QString password;
            QString userPassword;
            QString pin;
            {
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
    for (TGroup* fragmentGroup : qAsConst(groups)) {
        for (TGroup* live : qAsConst(liveGroups)) {
            if (live == fragmentGroup || live->storedId != fragmentGroup->storedId ||
                live->ab_id != fragmentGroup->ab_id)
                continue;
            fragmentGroup->runtimeId = live->runtimeId;
            fragmentGroup->runtimeParentId = live->runtimeParentId;
        }
    }
    return true;
}
