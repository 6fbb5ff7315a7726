#pragma once

#include <QList>
#include <QString>

#include "foundations/my_xml_base.h"

class QTimer;
class TMyMessage;
class TSyncServerConnect;

// The list of address-book server records ("server_connect_context") with the
// machinery that drives their connections on the GUI thread.
//
// Threads: GUI thread only. recordLock serves as the context lock and guards the
// server list for getServerConnectById, clearServers and requestABList. Lock order:
// the connection manager's lock, then this context lock, then a server record's lock.
// The pump, the merge and the stored form run on the GUI thread without the lock.
// Handlers may run nested event loops (modal boxes), in which the pump runs again and
// the list may change: the pump re-checks that a record is still listed after every
// handler it called.
class TSyncServerConnectContext : public TMyXmlBase
{
public:
    static constexpr int ProcessIntervalMs = 300;
    // A connection that has not been signed in this long after it started ends as a
    // broken link, so that a server that keeps the link but never answers does not
    // leave the viewer connecting for ever.
    static constexpr int SignInTimeoutMs = 30000;

    TSyncServerConnectContext();
    ~TSyncServerConnectContext() override;

    void serializeToNode(QDomElement& element) override;
    void unSerializeFromNode(QDomElement& element) override;

    // Under the context lock: the first record whose id equals id ignoring case.
    TSyncServerConnect* getServerConnectById(QString id);
    void clearServers();
    // Merges other's list into this one by id (exact): matching records take over the
    // settings, new ones are appended, records other lacks are deleted. A connected
    // record that goes is disconnected and freed only once its thread has ended.
    void assignServers(TSyncServerConnectContext& other);

    // Starts the 300 ms pump unless it runs.
    void startProcessing();
    // One pass of the pump: reports ended connections and dispatches what connected
    // servers sent.
    void processTimerHandler();
    // Dispatches one received message.
    void processor(TSyncServerConnect& server, TMyMessage& message);
    // Codes 45 (certificate check, sign-in request) and 50 (sign-in answer).
    bool processAuth(TSyncServerConnect& server, TMyMessage& message);

    // Handlers a subclass fills in; false ends the connection.
    virtual bool processABCheckSIDAccess(TSyncServerConnect& server, TMyMessage& message);
    virtual bool processAccessGranted(TSyncServerConnect& server);
    virtual bool processAuthResult(TSyncServerConnect& server, TMyMessage& message);
    virtual bool processGetABList(TSyncServerConnect& server, TMyMessage& message);
    virtual bool processSetABContent(TSyncServerConnect& server, TMyMessage& message);
    virtual bool processABChangedNotify(TSyncServerConnect& server, TMyMessage& message);
    virtual void disconnectServerHandler(TSyncServerConnect& server);
    // The server presented another certificate than the pinned one; true accepts it.
    virtual bool invalidPublicKeyHandler(TSyncServerConnect& server);

    // Queues a content request (code 510) with the UTF-16 line list of bookIds on the
    // server record serverId; nothing for an unknown id.
    virtual void requestABList(QString serverId, QList<QString>& bookIds);
    virtual void requestABList(QString serverId, QString bookId);

    QString ServersListName;
    QList<TSyncServerConnect*> servers;
    // Created here, started by the first sign-in; runs the message pump.
    QTimer* processTimer = nullptr;

protected:
    // Dispatches every received message of server; false when a handler removed it
    // from the list meanwhile.
    bool dispatchReceived(TSyncServerConnect& server);
    // Deletes every received message of server unread.
    void discardReceived(TSyncServerConnect& server);
    // Writes or reads the "qor_servers" list; the subclass adds its own elements.
    void serializeServers(QDomElement& element);
};
