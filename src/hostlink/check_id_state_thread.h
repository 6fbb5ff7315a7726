#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QThread>

#include <atomic>

#include "hostlink/id_server_codes.h"

class TAddressBookUiController;
class TConnection;
class TMsgTransportThread;
class TMyMessage;

// Asks one ID server which of a set of Internet IDs are online: connects, sends the
// viewer's hello, then one state request over the framed transport, and keeps the
// first answer as a map from Internet ID to state text ("1" = online).
//
// Threads: checkIdConnectionsState runs on the GUI thread and starts one thread per
// ID server; nothing waits for them. run() touches only the thread's own fields, its
// sockets and its transport, and the viewer's version record under that record's
// lock. server, resultReceived and states are written by run() and read by the
// controller's queued finished slot after the thread has ended; that slot releases
// the thread with deleteLater.
class TCheckIDStateThread : public QThread
{
    Q_OBJECT
public:
    static constexpr int IdServerPort = IdServerCode::Port;
    static constexpr int FallbackPort = IdServerCode::FallbackPort;
    static constexpr int ConnectWaitMs = 10000;
    static constexpr qint64 MaxHelloAnswerLength = 1048576;
    static constexpr int AnswerTimeoutMs = 20000;
    static constexpr int StateRecordCode = IdServerCode::StateRecord;

    // One ID server and the Internet IDs to ask it about.
    class TMyIdServer
    {
    public:
        TMyIdServer();
        // Adds the normal form of id, unless it is empty; no id is kept twice.
        void addId(QString id);

        QString host; // lower case
        int port = 0; // custom server's port; 0 for the default server
        QSet<QString> ids;
        bool isDefault = false;
    };

    // The ID server a connection that uses an Internet ID is asked about: a custom
    // server (its name in lower case and its port) when one is set and not blank,
    // else the default ID server (its name in lower case, port 0). The grouping and
    // the controller's matching of results both use it.
    static TMyIdServer serverOf(TConnection& connection);
    // One group per ID server (same host and port) for the connections that use an
    // Internet ID, in order of first appearance. Reads the records under their locks.
    static QList<TMyIdServer> groupConnections(const QList<TConnection*>& connections);
    static void checkIdConnectionsState(TAddressBookUiController& controller, bool flag);

    TCheckIDStateThread(TMyIdServer& server, bool flag);
    ~TCheckIDStateThread() override;

    // Thread objects not yet released; nothing else waits for them, so this is how
    // a test sees that every finished thread was handled.
    static inline std::atomic<int> fInstanceCount{0};

    void processMsg(TMyMessage& message, TMsgTransportThread& transport);

    TMyIdServer server;
    bool flag = false;
    std::atomic<bool> resultReceived{false};
    QMap<QString, QString> states;

protected:
    void run() override;
};
