#include "bookserver/sync_server_connect_context.h"

#include <QMutexLocker>
#include <QStringList>
#include <QTimer>

#include "bookserver/sync_server_connect.h"
#include "foundations/common_utils.h"
#include "hostlink/my_message.h"

TSyncServerConnectContext::TSyncServerConnectContext()
{
    XmlRootName = QStringLiteral("server_connect_context");
    ServersListName = QStringLiteral("qor_servers");
    processTimer = new QTimer();
    processTimer->setInterval(ProcessIntervalMs);
}

TSyncServerConnectContext::~TSyncServerConnectContext()
{
    processTimer->stop();
    delete processTimer;
    clearServers();
}

void TSyncServerConnectContext::serializeServers(QDomElement& element)
{
    saveList(ServersListName, servers, element);
}

void TSyncServerConnectContext::serializeToNode(QDomElement& element)
{
    serializeServers(element);
}

void TSyncServerConnectContext::unSerializeFromNode(QDomElement& element)
{
    clearServers();
    loadList(ServersListName, servers, element);
}

TSyncServerConnect* TSyncServerConnectContext::getServerConnectById(QString id)
{
    QMutexLocker locker(recordLock);
    const QString key = id.toLower();
    for (TSyncServerConnect* server : servers) {
        if (server->id.toLower() == key)
            return server;
    }
    return nullptr;
}

void TSyncServerConnectContext::clearServers()
{
    QMutexLocker locker(recordLock);
    clearList(servers);
}

void TSyncServerConnectContext::assignServers(TSyncServerConnectContext& other)
{
    assignList<TSyncServerConnect*>(other.servers, servers,
                                    []() { return new TSyncServerConnect(); });
}

void TSyncServerConnectContext::requestABList(QString serverId, QList<QString>& bookIds)
{
    QMutexLocker locker(recordLock);
    TSyncServerConnect* server = getServerConnectById(serverId);
    if (!server)
        return;
    TMyMessage message;
    message.code = 510;
    message.data = TCommonUtils::saveTextAsStringListUtf16(QStringList(bookIds));
    server->send(&message);
}

void TSyncServerConnectContext::requestABList(QString serverId, QString bookId)
{
    QList<QString> bookIds{bookId};
    requestABList(serverId, bookIds);
}
