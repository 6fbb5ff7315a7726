#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>

#include "peers/loopback_server.h"
#include "peers/session_records.h"

class TTestIdServerSession;

// How the server answers a rendezvous (an Internet ID request of code 1).
struct TTestIdRendezvousBehaviour
{
    // Second reply: code 7 (redirect reply) when set, else a message of code 0.
    bool redirectReply = false;
    QString redirectTo;        // its string_param: another ID server, or blanks
    QString extraProbeAddress; // its string_param_2
    QStringList addresses;     // the host address list (step 5)
    QString returnedAddress;   // the address to reconnect to (step 7); empty: M = 0
    // Byte counts announced instead of the real ones; when an override is set the
    // announced bytes are not sent and the server only records what follows.
    bool overrideFirstReplyLength = false;
    qint64 firstReplyLength = 0;
    bool overrideAddressListLength = false;
    qint32 addressListLength = 0;
    // Step 7 announces returnedLength and sends returnedBytes (as they are, whatever
    // the count says) instead of returnedAddress; the server then goes on as after an
    // empty address: relay when relayPort is set, else record what follows.
    bool overrideReturnedLength = false;
    qint32 returnedLength = 0;
    QByteArray returnedBytes;
    // With no address returned and relayPort set, the server connects to
    // relayAddress:relayPort and pipes the rest of the session both ways, as a real ID
    // server joins viewer and host.
    QHostAddress relayAddress = QHostAddress(QHostAddress::LocalHost);
    quint16 relayPort = 0;
};

// How the server answers an Internet ID state query.
struct TTestIdStateBehaviour
{
    // Answer lines are "ID=state" for every requested id found in this table...
    QHash<QString, QString> states;
    // ...unless answerLines is not empty: then exactly these lines.
    QStringList answerLines;
    // False: read the request and never answer (keep-alives only).
    bool answer = true;
    // Close the connection right after the answer.
    bool closeAfterAnswer = false;
};

struct TTestIdServerOptions
{
    QHostAddress listenAddress = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 0;          // 0: any free port
    int readTimeoutMs = 20000; // a session ends when the viewer sends nothing this long
};

// What the server saw on one accepted connection.
struct TTestIdServerRecord
{
    enum TKind { Unknown, Rendezvous, StateQuery };
    TKind kind = Unknown;
    QString localAddress;
    quint16 localPort = 0;
    QByteArray received; // every byte the viewer sent to the server, in order

    // The first message (the rendezvous request or the state hello).
    QByteArray firstMessage; // its XML text
    int code = -1;
    QString stringParam;
    QString stringParam2;
    qint64 intParam = 0;
    QByteArray data;

    // Rendezvous.
    QByteArray viewerIdBytes; // the bytes after the int32 count (step 4)
    bool afterProbesReceived = false;
    qint32 afterProbes = -1;     // the int32 after the address list (step 6)
    qint64 afterProbesAtMs = -1; // when it arrived, ms since the connection was accepted
    QByteArray trailing;         // bytes after step 7 (the 7, 3 of the preamble, ...)
    bool relayed = false;        // piped to the relay target
    QByteArray relayedToTarget;  // bytes the viewer sent through the relay
    QByteArray relayedToViewer;  // bytes the target sent back through the relay

    // State query.
    QList<int> recordCodes;    // codes of the framed records received
    QByteArray stateRequest;   // XML text of the first record's payload
    int stateRequestCode = -1; // the message code inside it
    QStringList requestedIds;  // its line list
    bool answered = false;
    int keepAlivesReceived = 0;

    QString error; // why the server stopped early; "" when the session ran through
    bool finished = false;
};

// A stand-in for an ID server on loopback: answers rendezvous requests (with
// redirect, address list, returned address or relay, all switchable) and Internet ID
// state queries over the framed transport, and records what it received.
//
// The wire formats are written here from their description, without the viewer's
// own transport or message classes, so that the server does not share their faults.
//
// Threads: a listener thread and one thread per accepted connection (blocking reads
// in 50 ms steps). lock guards the behaviours and records guards itself; tests call
// the public functions from their own thread. stop() (also run by the destructor)
// ends every thread and waits for it.
class TTestIdServer : public TLoopbackServer
{
public:
    explicit TTestIdServer(const TTestIdServerOptions& options = TTestIdServerOptions());
    ~TTestIdServer();
    TTestIdServer(const TTestIdServer&) = delete;
    TTestIdServer& operator=(const TTestIdServer&) = delete;

    bool start();
    void stop();
    QHostAddress address() const { return options.listenAddress; }
    const TTestIdServerOptions& serverOptions() const { return options; }

    void setRendezvous(const TTestIdRendezvousBehaviour& behaviour);
    TTestIdRendezvousBehaviour rendezvous() const;
    void setStates(const TTestIdStateBehaviour& behaviour);
    TTestIdStateBehaviour states() const;

    QList<TTestIdServerRecord> sessions() const;
    int acceptedCount() const;
    bool waitForFinishedSessions(int count, int timeoutMs = 20000) const;
    void clearSessions();

    // Message texts as the server writes them ("qorm_message", version 70250), and a
    // reader of the fields it uses; both independent of the viewer's record classes.
    static QByteArray messageXml(int code, const QString& stringParam = QString(),
                                 const QString& stringParam2 = QString(), qint64 intParam = 0,
                                 const QByteArray& data = QByteArray());
    static bool parseMessage(const QByteArray& xml, int& code, QString& stringParam,
                             QString& stringParam2, qint64& intParam, QByteArray& data);

private:
    friend class TTestIdServerSession;

    QThread* newSession(qintptr descriptor) override;

    const TTestIdServerOptions options;

    TSessionRecords<TTestIdServerRecord> records;

    mutable QMutex lock; // guards everything below
    TTestIdRendezvousBehaviour rendezvousBehaviour;
    TTestIdStateBehaviour stateBehaviour;
};
