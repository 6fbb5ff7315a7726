#include "bookserver/sync_server_connect_context.h"

#include <QMutexLocker>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <memory>

#include "bookserver/sync_server_codes.h"
#include "bookserver/sync_server_connect.h"
#include "foundations/common_utils.h"
#include "hostlink/my_message.h"
#include "hostlink/pinned_key.h"

TSyncServerConnectContext::TSyncServerConnectContext()
{
    XmlRootName = QStringLiteral("server_connect_context");
    ServersListName = QStringLiteral("qor_servers");
    processTimer = new QTimer();
    processTimer->setInterval(ProcessIntervalMs);
    QObject::connect(processTimer, &QTimer::timeout, [this]() { processTimerHandler(); });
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
    // A connected record that the other list lacks cannot be deleted here: its thread
    // still uses it. It leaves the list now (the pump no longer visits it), is asked
    // to disconnect and frees itself once its thread has ended.
    QSet<QString> kept;
    for (TSyncServerConnect* server : qAsConst(other.servers))
        kept.insert(server->id);
    for (int i = servers.size() - 1; i >= 0; --i) {
        TSyncServerConnect* server = servers[i];
        if (!kept.contains(server->id) && server->getConnected()) {
            servers.removeAt(i);
            server->releaseWhenFinished();
        }
    }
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
    message.code = SyncServerCode::ContentRequest;
    message.data = TCommonUtils::saveTextAsStringListUtf16(QStringList(bookIds));
    server->send(&message);
}

void TSyncServerConnectContext::requestABList(QString serverId, QString bookId)
{
    QList<QString> bookIds{bookId};
    requestABList(serverId, bookIds);
}

void TSyncServerConnectContext::startProcessing()
{
    if (!processTimer->isActive())
        processTimer->start(ProcessIntervalMs);
}

void TSyncServerConnectContext::processTimerHandler()
{
    const QList<TSyncServerConnect*> snapshot = servers;
    for (TSyncServerConnect* server : snapshot) {
        if (!servers.contains(server))
            continue;
        if (server->threadFinished) {
            // Reported once, also when a handler below runs a nested event loop in
            // which the pump comes round again.
            server->threadFinished = false;
            // Messages that arrived before the server closed are dispatched before
            // the end is handled, in the state the connection ended in: a refusal
            // right before the close still counts as a refusal, a last book applies.
            // After a stop the viewer asked for, nothing more is taken from the link.
            if (!server->stopRequestedAtEnd) {
                server->keyAccepted = server->keyAcceptedAtEnd;
                server->loggedOn = server->loggedOnAtEnd;
                if (!dispatchReceived(*server))
                    continue;
            }
            discardReceived(*server);
            server->keyAccepted = false;
            server->loggedOn = false;
            server->keyAcceptedAtEnd = false;
            server->loggedOnAtEnd = false;
            disconnectServerHandler(*server);
            continue;
        }
        if (!server->getConnected())
            continue;
        // A connection that is being ended is not listened to any more.
        if (server->disconnectRequested()) {
            discardReceived(*server);
            continue;
        }
        if (!dispatchReceived(*server))
            continue;
        if (!server->loggedOn && !server->disconnectRequested() && server->connectClock.isValid() &&
            server->connectClock.elapsed() > SignInTimeoutMs) {
            int expected = TSyncServerConnect::ErrorNone;
            server->lastError.compare_exchange_strong(expected,
                                                      TSyncServerConnect::ErrorLinkBroken);
            server->disconnectAsync();
        }
    }
}

void TSyncServerConnectContext::discardReceived(TSyncServerConnect& server)
{
    TMyMessage* message = nullptr;
    while (server.read(message))
        delete message;
}

bool TSyncServerConnectContext::dispatchReceived(TSyncServerConnect& server)
{
    TMyMessage* message = nullptr;
    // A handler that ends the connection stops the dispatch of what followed.
    while (!server.disconnectRequested() && server.read(message)) {
        std::unique_ptr<TMyMessage> owned(message);
        processor(server, *owned);
        if (!servers.contains(&server))
            return false;
    }
    return true;
}

void TSyncServerConnectContext::processor(TSyncServerConnect& server, TMyMessage& message)
{
    const int code = message.code;
    switch (code) {
    case SyncServerCode::SessionEnd10:
    case SyncServerCode::SessionEnd20:
    case SyncServerCode::SessionEnd30:
    case SyncServerCode::SessionEnd40:
        server.disconnectAsync();
        return;
    case SyncServerCode::AccessRequest:
    case SyncServerCode::SignIn:
        // The certificate question runs a nested event loop in which the record can
        // leave the list (and be freed once its thread ended).
        if (!processAuth(server, message) && servers.contains(&server))
            server.disconnectAsync();
        return;
    default:
        break;
    }
    if (!server.keyAccepted) {
        server.disconnectAsync();
        return;
    }
    // The session check is answered before the sign-in test, so that before sign-in
    // it is handled and the connection still ends.
    if (code == SyncServerCode::SessionCheck && !processABCheckSIDAccess(server, message)) {
        server.disconnectAsync();
        return;
    }
    if (!server.loggedOn) {
        server.disconnectAsync();
        return;
    }
    bool handled = true;
    switch (code) {
    case SyncServerCode::BookList:
        handled = processGetABList(server, message);
        break;
    case SyncServerCode::ChangeNotify:
        handled = processABChangedNotify(server, message);
        break;
    case SyncServerCode::BookContent:
        handled = processSetABContent(server, message);
        break;
    default:
        // Unknown codes after sign-in are dropped.
        break;
    }
    if (!handled)
        server.disconnectAsync();
}

bool TSyncServerConnectContext::processAuth(TSyncServerConnect& server, TMyMessage& message)
{
    if (message.code == SyncServerCode::AccessRequest) {
        server.keyAccepted = false;
        server.loggedOn = false;
        QByteArray presented;
        {
            QMutexLocker locker(server.recordLock);
            presented = server.presentedCertificate;
        }
        if (presented.isEmpty()) {
            server.lastError = TSyncServerConnect::ErrorNoCertificate;
            return false;
        }
        // First sight of this server pins its certificate; a different one later goes
        // to the handler.
        if (TPinnedKey::pinOrMatch(server.recordLock, server.certificate, presented) ==
                TPinnedKey::Differs &&
            (!invalidPublicKeyHandler(server) || !servers.contains(&server)))
            return false;
        server.keyAccepted = true;
        if (processAccessGranted(server)) {
            TMyMessage signIn;
            signIn.code = SyncServerCode::SignIn;
            signIn.string_param = server.login;
            signIn.string_param_2 = server.password();
            server.send(&signIn);
        }
        return true;
    }
    if (message.code == SyncServerCode::SignIn) {
        if (!server.keyAccepted)
            return false;
        server.loggedOn = false;
        const bool accepted = processAuthResult(server, message);
        if (!accepted)
            server.lastError = TSyncServerConnect::ErrorSignInRefused;
        return accepted;
    }
    return false;
}

bool TSyncServerConnectContext::processABCheckSIDAccess(TSyncServerConnect& server,
                                                        TMyMessage& message)
{
    Q_UNUSED(server);
    Q_UNUSED(message);
    return true;
}

bool TSyncServerConnectContext::processAccessGranted(TSyncServerConnect& server)
{
    Q_UNUSED(server);
    return true;
}

bool TSyncServerConnectContext::processAuthResult(TSyncServerConnect& server, TMyMessage& message)
{
    server.loggedOn = message.int_param == SyncServerCode::SignInAccepted;
    if (server.loggedOn) {
        {
            QMutexLocker locker(server.recordLock);
            server.sid = message.string_param;
        }
        if (!message.data.isEmpty())
            server.accessUser.unSerialize(message.data);
    }
    return server.loggedOn;
}

bool TSyncServerConnectContext::processGetABList(TSyncServerConnect& server, TMyMessage& message)
{
    QMutexLocker locker(server.recordLock);
    server.abList.unSerialize(message.data);
    return true;
}

bool TSyncServerConnectContext::processSetABContent(TSyncServerConnect& server, TMyMessage& message)
{
    Q_UNUSED(server);
    Q_UNUSED(message);
    return true;
}

bool TSyncServerConnectContext::processABChangedNotify(TSyncServerConnect& server,
                                                       TMyMessage& message)
{
    Q_UNUSED(server);
    Q_UNUSED(message);
    return true;
}

void TSyncServerConnectContext::disconnectServerHandler(TSyncServerConnect& server)
{
    server.keyAccepted = false;
    server.loggedOn = false;
}

bool TSyncServerConnectContext::invalidPublicKeyHandler(TSyncServerConnect& server)
{
    Q_UNUSED(server);
    return false;
}
