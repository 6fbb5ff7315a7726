#include "hostlink/transport_context.h"

#include <QMutexLocker>
#include <QSemaphore>

#include <memory>

#include "catalogue/connection.h"
#include "foundations/global_const.h"
#include "foundations/global_viewer.h"
#include "foundations/universal_log.h"
#include "foundations/version.h"
#include "hostlink/host_preamble.h"
#include "hostlink/my_encryption.h"
#include "hostlink/tcp_socket.h"

namespace {

// How long makeConnection waits for the direct connection (the socket has its own
// connect time-out besides).
constexpr int DirectConnectWaitMs = 5000;

// How long stopping a socket waits for writes posted before to reach the device.
constexpr int DrainWritesMs = 2000;

// Writes are handed to the socket thread and run there later; a context that
// stopped its socket at once would drop the last words of a session (the security
// check's final 1, a command's final 0). This socket can wait until everything
// posted before has reached the device.
class TContextSocket : public TTCPSocket
{
public:
    bool drainWrites(int ms)
    {
        if (!isRunning() || !connected || terminated)
            return false;
        auto done = std::make_shared<QSemaphore>(0);
        // Posted calls run in posting order, so this one runs after every earlier write.
        if (!postToHelper([done](TInvokeHelperSocketBase*) { done->release(); }))
            return false;
        return done->tryAcquire(1, ms);
    }
};

void logLine(const QString& message)
{
    if (GlobalViewer::Log)
        GlobalViewer::Log->log(message, 0);
}

} // namespace

TTransportContext::TTransportContext() : socket(new TContextSocket()) {}

TTransportContext::~TTransportContext()
{
    deleteTcpSocket();
}

void TTransportContext::reCreateSocket()
{
    deleteTcpSocket();
    socket = new TContextSocket();
}

void TTransportContext::deleteTcpSocket()
{
    if (!socket)
        return;
    if (auto* contextSocket = dynamic_cast<TContextSocket*>(socket))
        contextSocket->drainWrites(DrainWritesMs);
    socket->exit(0);
    socket->requestInterruption();
    // The socket's destructor waits for its thread to end before it frees anything.
    delete socket;
    socket = nullptr;
}

bool TTransportContext::makeConnection(TTransportContext& context, bool doAuth)
{
    logLine(QStringLiteral("MakeConnection: Start"));
    if (!context.connection || !context.socket) {
        logLine(QStringLiteral("MakeConnection: failed"));
        return false;
    }
    TConnection& connection = *context.connection;
    bool useInternetId = false;
    QString peerHost;
    QString peerId;
    int port = 0;
    QString directAddress;
    {
        QMutexLocker locker(connection.recordLock);
        useInternetId = connection.use_internet_id;
        peerHost = connection.PeerHost;
        peerId = connection.peer_id;
        port = connection.Port;
        directAddress = connection.directAddress;
    }

    if (useInternetId && !peerId.isEmpty() && directAddress.isEmpty()) {
        if (!internetConnection(context)) {
            logLine(QStringLiteral("MakeConnection: failed"));
            return false;
        }
    } else {
        // A direct address learned through the ID server is reached on "Port" too.
        // A port outside the TCP range (from a damaged book file) would otherwise be
        // cut to 16 bits and reach some other service.
        const bool validPort = port > 0 && port <= 65535;
        if (validPort) {
            context.socket->host = directAddress.isEmpty() ? peerHost : directAddress;
            context.socket->port = static_cast<quint16>(port);
            context.socket->start();
        }
        if (!validPort || !context.socket->waitConnected(DirectConnectWaitMs)) {
            logLine(QStringLiteral("MakeConnection: Unable to connect"));
            logLine(QStringLiteral("MakeConnection: failed"));
            return false;
        }
        logLine(QStringLiteral("MakeConnection: Connection established"));
        if (!context.socket->writeInt32(HostPreamble::Marker, true) ||
            !context.socket->writeInt32(HostPreamble::RouteDirect, true)) {
            logLine(QStringLiteral("MakeConnection: failed"));
            return false;
        }
    }

    {
        // The authentication thread writes both fields under the same lock.
        QMutexLocker locker(connection.recordLock);
        context.keyHandle = connection.keyHandle;
        context.peerVersion = connection.hostVersion ? connection.hostVersion->version : 0;
    }

    if (!doAuth) {
        logLine(QStringLiteral("MakeConnection: success"));
        return true;
    }
    if (authConnection(context)) {
        logLine(QStringLiteral("MakeConnection: security check - OK."));
        logLine(QStringLiteral("MakeConnection: success"));
        return true;
    }
    logLine(QStringLiteral("MakeConnection: unable to send mode or security check failed"));
    context.keyHandle = 0;
    logLine(QStringLiteral("MakeConnection: failed"));
    return false;
}

bool TTransportContext::authConnection(TTransportContext& context)
{
    context.authTransferFailed = false;
    if (!context.connection || !context.socket || !context.socket->connected) {
        context.authTransferFailed = context.socket != nullptr;
        return false;
    }
    TTCPSocket& socket = *context.socket;
    auto transferFailed = [&context]() {
        context.authTransferFailed = true;
        return false;
    };
    if (!socket.writeInt32(context.sessionKind, true))
        return transferFailed();

    QString runtimeId;
    unsigned keyHandle = 0;
    {
        QMutexLocker locker(context.connection->recordLock);
        runtimeId = context.connection->runtimeId;
        keyHandle = context.connection->keyHandle;
    }
    if (!socket.writeData(runtimeId.toLatin1() + "\r\n"))
        return transferFailed();
    if (context.sessionKind == SessionKind::Authentication)
        return true;

    const QString phrase = QString::fromLatin1(GlobalConst::R_AUTH_TEST_PHRASE);
    QByteArray blob;
    if (!TMyEncryption::encryptStrUtf16(keyHandle, phrase, blob))
        return false;
    if (!socket.writeInt32(static_cast<unsigned>(blob.size()), true) || !socket.writeData(blob))
        return transferFailed();

    int hostLength = 0;
    if (!socket.readInt32(hostLength, true))
        return transferFailed();
    // 0 is the host's refusal; a negative or huge length is never a real blob and
    // must not drive an allocation or a long wait.
    if (hostLength == 0)
        return false;
    if (hostLength < 0 || hostLength > MaxCheckBlobLength)
        return transferFailed(); // a broken stream, not an answer
    QByteArray hostBlob;
    if (!socket.readData(hostLength, hostBlob))
        return transferFailed();
    // A peer without the key could pass by sending our own blob back.
    if (hostBlob == blob) {
        socket.writeInt32(0, true);
        return false;
    }
    QString hostPhrase;
    if (!TMyEncryption::decryptStrUtf16(keyHandle, hostBlob, hostPhrase))
        return false;
    if (hostPhrase == phrase)
        return socket.writeInt32(1, true) || transferFailed();
    socket.writeInt32(0, true);
    return false;
}

// internetConnection, the route through the ID server, is in internet_connection.cpp.
