#pragma once

#include <QList>
#include <QString>

#include "foundations/my_xml_base.h"

class QTimer;
class TSyncServerConnect;

// The list of address-book server records ("server_connect_context") with the
// machinery that drives their connections on the GUI thread.
//
// Threads: GUI thread only. recordLock serves as the context lock and guards the
// server list for getServerConnectById, clearServers and requestABList. Lock order:
// the connection manager's lock, then this context lock, then a server record's lock.
class TSyncServerConnectContext : public TMyXmlBase
{
public:
    static constexpr int ProcessIntervalMs = 300;

    TSyncServerConnectContext();
    ~TSyncServerConnectContext() override;

    void serializeToNode(QDomElement& element) override;
    void unSerializeFromNode(QDomElement& element) override;

    // Under the context lock: the first record whose id equals id ignoring case.
    TSyncServerConnect* getServerConnectById(QString id);
    void clearServers();
    // Merges other's list into this one by id (exact): matching records take over the
    // settings, new ones are appended, records other lacks are deleted.
    void assignServers(TSyncServerConnectContext& other);

    // Queues a content request (code 510) with the UTF-16 line list of bookIds on the
    // server record serverId; nothing for an unknown id.
    virtual void requestABList(QString serverId, QList<QString>& bookIds);
    virtual void requestABList(QString serverId, QString bookId);

    QString ServersListName;
    QList<TSyncServerConnect*> servers;
    // Created here, started by the first sign-in; runs the message pump.
    QTimer* processTimer = nullptr;

protected:
    // Writes or reads the "qor_servers" list; the subclass adds its own elements.
    void serializeServers(QDomElement& element);
};
