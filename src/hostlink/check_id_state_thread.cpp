/*
 * Asks each ID server which of the address book's peer ids are online. Connections are grouped by
 * server under the manager's lock, and one thread is started per group. Each thread connects, with
 * a fallback port for the default server, and sends a hello carrying the viewer's version record.
 * It reads the length-prefixed answer, then sends its ids in one state request over a message
 * transport. The first state record received fills states and stops the thread; so does
 * AnswerTimeoutMs, or the transport ending with nothing left to read.
 */
#include "hostlink/check_id_state_thread.h"

#include <QElapsedTimer>
#include <QMutexLocker>

#include <memory>

#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "foundations/common_utils.h"
#include "foundations/global_const.h"
#include "foundations/global_viewer.h"
#include "foundations/universal_log.h"
#include "foundations/version.h"
#include "hostlink/msg_transport_thread.h"
#include "hostlink/my_message.h"
#include "hostlink/tcp_socket.h"
#include "ui/address_book_ui_controller.h"

namespace {

constexpr int IdleStepMs = 100;

void logLine(const QString& message)
{
    if (GlobalViewer::Log)
        GlobalViewer::Log->log(message, 0);
}

// Returns null when the connection is not made within ConnectWaitMs; the unique_ptr then destroys
// the socket.
std::unique_ptr<TTCPSocket> connectTo(const QString& host, int port)
{
    auto socket = std::make_unique<TTCPSocket>();
    socket->host = host;
    socket->port = static_cast<quint16>(port);
    socket->start();
    if (!socket->waitConnected(TCheckIDStateThread::ConnectWaitMs))
        return nullptr;
    return socket;
}

} // namespace

// ---------------------------------------------------------------------------

TCheckIDStateThread::TMyIdServer::TMyIdServer() = default;

void TCheckIDStateThread::TMyIdServer::addId(QString id)
{
    // Ids are normalised first, so two spellings of one id count once in the set, and an id that
    // normalises to empty is dropped.
    const QString normal = TCommonUtils::normalizeInternetId(id);
    if (!normal.isEmpty())
        ids.insert(normal);
}

TCheckIDStateThread::TMyIdServer TCheckIDStateThread::serverOf(TConnection& connection)
{
    TMyIdServer server;
    QMutexLocker locker(connection.recordLock);
    // A custom server that is blank is no server: the rendezvous then uses the
    // default one, and so does the state query.
    if (connection.use_custom_inet_server && !connection.inet_server.trimmed().isEmpty()) {
        // Host names are lower-cased so that groups compare them without regard to case.
        server.host = connection.inet_server.toLower();
        server.port = connection.inet_id_port;
        server.isDefault = false;
    } else {
        server.host = GlobalConst::idServerAddress().toLower();
        // The default server gets port 0 and isDefault, so run() uses IdServerPort for it and
        // allows the fallback.
        server.port = 0;
        server.isDefault = true;
    }
    return server;
}

QList<TCheckIDStateThread::TMyIdServer>
TCheckIDStateThread::groupConnections(const QList<TConnection*>& connections)
{
    QList<TMyIdServer> groups;
    for (TConnection* connection : connections) {
        if (!connection)
            continue;
        QString peerId;
        {
            QMutexLocker locker(connection->recordLock);
            // Connections not reached through an id are skipped; the connection's lock is released
            // before serverOf takes it again.
            if (!connection->use_internet_id)
                continue;
            peerId = connection->peer_id;
        }
        const TMyIdServer key = serverOf(*connection);
        // Servers are told apart by host and port: two servers on one host are two
        // servers, and each must be asked about its own ids.
        TMyIdServer* group = nullptr;
        for (TMyIdServer& candidate : groups) {
            // isDefault is compared too, so a custom server naming the default host with port 0
            // still forms a group of its own.
            if (candidate.host == key.host && candidate.port == key.port &&
                candidate.isDefault == key.isDefault) {
                group = &candidate;
                break;
            }
        }
        if (!group) {
            groups.append(key);
            group = &groups.last();
        }
        group->addId(peerId);
    }
    return groups;
}

void TCheckIDStateThread::checkIdConnectionsState(TAddressBookUiController& controller, bool flag)
{
    TConnectionManager& manager = controller.connectionManager();
    // Holding the manager's lock over the grouping keeps the connection list unchanged while it is
    // walked.
    QMutexLocker locker(manager.managerLock());
    QList<TMyIdServer> groups = groupConnections(manager.connections());
    for (TMyIdServer& group : groups) {
        auto* thread = new TCheckIDStateThread(group, flag);
        // finished is emitted on the worker thread; the slot runs queued on the GUI
        // thread and releases the thread.
        connect(thread, &QThread::finished, &controller,
                &TAddressBookUiController::checkIdStateThreadFinishedHandler, Qt::QueuedConnection);
        thread->start();
    }
}

// ---------------------------------------------------------------------------

TCheckIDStateThread::TCheckIDStateThread(TMyIdServer& server, bool flag)
    : server(server), flag(flag)
{
    // fInstanceCount counts live threads: it is raised here and lowered in the destructor, however
    // run() ended.
    ++fInstanceCount;
}

TCheckIDStateThread::~TCheckIDStateThread()
{
    --fInstanceCount;
}

void TCheckIDStateThread::processMsg(TMyMessage& message, TMsgTransportThread& transport)
{
    // Messages with any other code are ignored, and the loop keeps waiting.
    if (message.code != StateRecordCode)
        return;
    // Each line is one id=state pair; a line with no '=' or with more than one is skipped, while
    // an empty side is kept, so "ABC=" maps ABC to an empty state.
    const QStringList lines = TCommonUtils::parseStringListUtf16(message.data);
    states.clear();
    for (const QString& line : lines) {
        const QStringList parts = line.split(QLatin1Char('='), Qt::KeepEmptyParts);
        if (parts.size() == 2)
            states.insert(parts[0], parts[1]);
    }
    // Interrupting both the transport and this thread ends the receive loop after the current
    // pass, so only the first state record is taken.
    resultReceived = true;
    transport.requestInterruption();
    requestInterruption();
}

void TCheckIDStateThread::run()
{
    const QString host = server.host;
    // The default server, and a custom one with port 0, are reached on IdServerPort.
    int port = server.isDefault || server.port == 0 ? IdServerPort : server.port;
    logLine(QStringLiteral("Check ID Connection. Connecting...: %1:%2").arg(host).arg(port));
    std::unique_ptr<TTCPSocket> socket = connectTo(host, port);
    if (!socket) {
        logLine(QStringLiteral("Check ID Connection. Error_1 unable to connect: %1:%2")
                    .arg(host)
                    .arg(port));
        // Only the default server gets a second try, on FallbackPort; a custom server that cannot
        // be reached ends the thread.
        if (server.isDefault) {
            logLine(QStringLiteral("Check ID Connection. Re-connecting...: %1:%2")
                        .arg(host)
                        .arg(FallbackPort));
            socket = connectTo(host, FallbackPort);
            if (socket) {
                port = FallbackPort;
            } else {
                logLine(QStringLiteral("Check ID Connection. Error_2 unable to connect: %1:%2")
                            .arg(host)
                            .arg(FallbackPort));
            }
        }
        if (!socket) {
            requestInterruption();
            return;
        }
    }
    logLine(QStringLiteral("Check ID Connection. Connected: %1:%2").arg(host).arg(port));

    TMyMessage hello;
    hello.code = IdServerCode::Request;
    hello.int_param = IdServerCode::HelloStateCheck;
    {
        // A viewer without an id gets a generated one here, kept in the shared record so that
        // later senders use the same id.
        TVersion* version = TVersion::current();
        QMutexLocker locker(version->recordLock);
        if (version->id.isEmpty())
            version->id = TCommonUtils::generateViewerInternetId();
        version->serialize(hello.data);
    }
    QByteArray helloText;
    hello.serialize(helloText);
    if (!socket->writeInt64(helloText.size(), false) || !socket->writeData(helloText))
        return;
    qint64 answerLength = 0;
    // An answer length below 1 or above MaxHelloAnswerLength ends the thread before the answer is
    // read.
    if (!socket->readInt64(answerLength, false) || answerLength < 1 ||
        answerLength > MaxHelloAnswerLength)
        return;
    // The answer is read only to take it off the socket; nothing in it is used.
    QByteArray helloAnswer;
    if (!socket->readData(answerLength, helloAnswer))
        return;

    // Declared after the socket, so it is stopped and deleted before the socket.
    auto transport = std::make_unique<TMsgTransportThread>(*socket, 0);
    transport->start();
    if (!transport->waitForInit())
        return;

    TMyMessage request;
    request.code = StateRecordCode;
    // The request carries the group's id set, in the set's order, saved as one UTF-16 string list.
    request.data = TCommonUtils::saveTextAsStringListUtf16(QStringList(server.ids.values()));
    QByteArray requestText;
    request.serialize(requestText);
    transport->send(StateRecordCode, requestText);
    logLine(QStringLiteral("Check ID Connection. Request MsgTransportThread.Send. Host: %1:%2")
                .arg(host)
                .arg(port));
    QElapsedTimer sinceRequest;
    sinceRequest.start();

    // Until the transport ends, and then for what it received before it ended: a
    // server may answer and close at once.
    bool ended = false;
    while (!isInterruptionRequested()) {
        // Once ended is set it stays set; the loop then drains what the transport still holds and
        // stops at the first empty read.
        if (!ended)
            ended = !socket->connected || socket->terminated || !transport->isRunning();
        int code = 0;
        QByteArray payload;
        const bool received = transport->read(code, payload);
        if (ended && !received)
            break;
        // A record without payload carries nothing; the time limit below still
        // counts, so a server that sends only such records cannot hold the thread.
        if (received && !payload.isEmpty()) {
            TMyMessage message;
            message.unSerialize(payload);
            processMsg(message, *transport);
            logLine(QStringLiteral("Check ID Connection. After process message. Host: %1:%2. "
                                   "MsgCode: %3")
                        .arg(host)
                        .arg(port)
                        .arg(code));
        } else if (!received) {
            // Waits IdleStepMs between empty reads, so a reply or a stop is noticed at most about
            // 100 ms late.
            QThread::msleep(IdleStepMs);
        }
        // The limit counts from the moment the request was handed to the transport, whatever
        // arrives, and ends the loop at the next check.
        if (sinceRequest.elapsed() > AnswerTimeoutMs)
            requestInterruption();
    }
    // The transport's destructor requests its interruption and waits for it.
}
