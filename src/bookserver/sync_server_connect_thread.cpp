#include "bookserver/sync_server_connect_thread.h"

#include <QMutexLocker>

#include <memory>

#include "bookserver/sync_server_codes.h"
#include "bookserver/sync_server_connect.h"
#include "foundations/global_viewer.h"
#include "foundations/thread_sleep.h"
#include "foundations/universal_log.h"
#include "foundations/version.h"
#include "hostlink/my_message.h"
#include "hostlink/openssl_msg_transport_thread.h"
#include "hostlink/tcp_socket.h"

TSyncServerConnectThread::TSyncServerConnectThread(TSyncServerConnect& aRecord)
    : record(aRecord), host(aRecord.host),
      port(aRecord.port == 0 ? TSyncServerConnect::DefaultPort : aRecord.port)
{
}

TSyncServerConnectThread::~TSyncServerConnectThread() = default;

void TSyncServerConnectThread::log(const QString& text)
{
    if (GlobalViewer::Log)
        GlobalViewer::Log->log(text, 0);
}

void TSyncServerConnectThread::run()
{
    const QString where = QStringLiteral("%1:%2").arg(host).arg(port);
    auto socket = std::make_unique<TTCPSocket>();
    socket->host = host;
    socket->port = static_cast<quint16>(port);
    socket->connectTimeout = ConnectTimeoutMs;
    log(QStringLiteral("Sync server connection. Connecting...: %1").arg(where));
    socket->start(QThread::InheritPriority);
    if (!socket->waitConnected(ConnectTimeoutMs)) {
        // A stop asked for by the viewer is no failure of the server.
        if (!isInterruptionRequested())
            record.lastError = TSyncServerConnect::ErrorNoConnection;
        log(QStringLiteral("Sync server connection. Error_1 unable to connect: %1").arg(where));
        return;
    }
    log(QStringLiteral("Sync server connection. Connected: %1").arg(where));
    if (exchangeVersions(*socket))
        runOpenSSLProcessor(*socket);
    // Destroying the socket stops its thread.
}

bool TSyncServerConnectThread::exchangeVersions(TTCPSocket& socket)
{
    const QString where = QStringLiteral("%1:%2").arg(host).arg(port);
    auto brokenLink = [this]() {
        if (!isInterruptionRequested())
            record.lastError = TSyncServerConnect::ErrorLinkBroken;
        return false;
    };

    TMyMessage hello;
    hello.code = SyncServerCode::Version;
    {
        // The viewer's own record is copied under its lock (serialize takes it).
        QByteArray own;
        TVersion::current()->serialize(own);
        TVersion copy;
        copy.unSerialize(own);
        copy.kind = ViewerKind;
        copy.serialize(hello.data);
    }
    QByteArray text;
    hello.serialize(text);
    if (!socket.writeInt64(text.size(), false) || !socket.writeData(text))
        return brokenLink();
    log(QStringLiteral("Sync server connection. Version sent: %1").arg(where));

    // The length is bounded before anything is allocated or awaited for it.
    qint64 length = 0;
    if (!socket.readInt64(length, false) || length < 1 || length > MaxVersionReplyLength)
        return brokenLink();
    QByteArray reply;
    if (!socket.readData(length, reply))
        return brokenLink();

    // An unsuitable reply ends the connection without an error to report.
    TMyMessage answer;
    answer.unSerialize(reply);
    if (answer.code != SyncServerCode::Version || answer.data.isEmpty())
        return false;
    int serverVersion = 0;
    {
        QMutexLocker locker(record.recordLock);
        record.serverVersion.unSerialize(answer.data);
        serverVersion = record.serverVersion.version;
    }
    if (serverVersion <= MinServerVersionExclusive)
        return false;
    log(QStringLiteral("Sync server connection. Version received: %1 version: %2")
            .arg(where)
            .arg(serverVersion));
    return true;
}

bool TSyncServerConnectThread::runOpenSSLProcessor(TTCPSocket& socket)
{
    // The tail after the version reply carries nothing we use.
    int tail = 0;
    if (!socket.readInt32(tail, false)) {
        if (!isInterruptionRequested())
            record.lastError = TSyncServerConnect::ErrorLinkBroken;
        return false;
    }

    QByteArray noCertificate;
    QByteArray noKey;
    auto transport =
        std::make_unique<TOpenSSLMsgTransportThread>(socket, false, noCertificate, noKey);
    transport->start(QThread::InheritPriority);
    // The transport ends by itself within its TLS time-out when the server stalls,
    // so this wait is bounded without looking at our own stop request.
    while (!transport->ready) {
        if (transport->isFinished()) {
            transport->requestInterruption();
            transport->wait();
            if (!isInterruptionRequested())
                record.lastError = TSyncServerConnect::ErrorLinkBroken;
            return false;
        }
        QThread::msleep(ReadyPollMs);
    }

    {
        QMutexLocker locker(record.recordLock);
        record.presentedCertificate = transport->realCertificate();
    }
    TMyMessage access;
    access.code = SyncServerCode::AccessRequest;
    record.send(&access);

    while (transport->isRunning() && !isInterruptionRequested()) {
        if (!TThreadSleep::sleepInterruptibly(PumpIntervalMs))
            break;
        takeReceived(*transport);
        sendQueued(*transport);
    }

    if (!isInterruptionRequested()) {
        // The transport ended by itself. What the server sent before it closed is
        // still handed over, so that a last answer (a refusal, a book) is not lost.
        transport->wait();
        takeReceived(*transport);
        // The end reason is what the transport reports: the server's close command
        // leaves its error code at 0 (a quiet end), a lost or failed link does not
        // (a broken link, which leads to reconnection). A finished thread's own stop
        // flag cannot tell them apart: it reads false once that thread has ended.
        int expected = TSyncServerConnect::ErrorNone;
        if (transport->errorCode != TOpenSSLMsgTransportThread::ErrorNone)
            record.lastError.compare_exchange_strong(expected, TSyncServerConnect::ErrorLinkBroken);
    }
    return true;
}

void TSyncServerConnectThread::takeReceived(TOpenSSLMsgTransportThread& transport)
{
    QByteArray unit;
    while (transport.readMsg(unit)) {
        // A unit that is not a message record arrives as a message with defaults
        // (code 0), which the dispatcher treats as an unknown code.
        auto* message = new TMyMessage();
        message->unSerialize(unit);
        QMutexLocker locker(record.recordLock);
        record.inQueue.append(message);
    }
}

void TSyncServerConnectThread::sendQueued(TOpenSSLMsgTransportThread& transport)
{
    QList<TMyMessage*> outgoing;
    if (!record.recordLock->try_lock())
        return;
    outgoing.swap(record.outQueue);
    record.recordLock->unlock();
    for (TMyMessage* message : outgoing) {
        QByteArray text;
        message->serialize(text);
        transport.sendMsg(text);
        delete message;
    }
}
