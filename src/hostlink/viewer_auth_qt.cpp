/*
 * Binds the authentication dialogue to the connection catalogue. Each handler looks the connection
 * up again by connectionId and works on it under its recordLock. The version handler stores the
 * host's version and mac on the connection, the session-key handler registers the key with the
 * encryption table and stores its handle, and calcAuthKind picks the request kind from the
 * connection's preferred method and the host's mask. When the connection is not in the catalogue,
 * the handlers end the dialogue and calcAuthKind chooses no kind.
 */
#include "hostlink/viewer_auth_qt.h"

#include <QMutexLocker>
#include <QUuid>

#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "foundations/global_viewer.h"
#include "foundations/version.h"
#include "hostlink/my_encryption.h"
#include "hostlink/my_message.h"

TMyViewerAuthQt::TMyViewerAuthQt(QString connectionId, bool interactive)
    : TMyViewerAuth(connectionId, interactive)
{
}

TMyViewerAuthQt::~TMyViewerAuthQt() = default;

// A shared reference from the catalogue, or an empty one when the manager is gone or the id is
// unknown.
TMyViewerAuth::TConnectionRef TMyViewerAuthQt::getConnectionById(QString id)
{
    if (!GlobalViewer::ConnectionManager)
        return TConnectionRef();
    return GlobalViewer::ConnectionManager->getConnectionRef(id);
}

bool TMyViewerAuthQt::msgAuthVersionHandler(TMyMessage& msg)
{
    TConnectionRef connection = getConnectionById(connectionId);
    if (!connection)
        return false;
    {
        QMutexLocker locker(connection->recordLock);
        // Without a host version record only the mac is kept.
        if (connection->hostVersion) {
            connection->hostVersion->unSerialize(msg.data);
            connection->last_version = connection->hostVersion->version;
            connection->last_beta_version = connection->hostVersion->beta_version;
            connection->last_text_version = connection->hostVersion->text_version;
        }
        connection->mac = msg.string_param;
    }
    return TMyViewerAuth::msgAuthVersionHandler(msg);
}

bool TMyViewerAuthQt::msgAuthSessionKeyHandler(TMyMessage& msg)
{
    TConnectionRef connection = getConnectionById(connectionId);
    if (!connection)
        return false;
    // A key of any other length ends the dialogue before anything is registered.
    if (msg.data.size() != SessionKeyLength)
        return false;
    const unsigned handle = TMyEncryption::addOpenSSLKey(msg.data);
    // Handle 0 means the table did not take the key.
    if (handle == 0)
        return false;
    unsigned previous = 0;
    {
        QMutexLocker locker(connection->recordLock);
        previous = connection->keyHandle;
        connection->keyHandle = handle;
        // Unless the password is meant to be saved, it is cleared once the key is stored.
        if (!connection->SavePass)
            connection->setPassword(QString());
    }
    // The key this one replaces is of no use any more; leaving it in the table would
    // keep a secret alive that nothing can reach.
    if (previous != 0 && previous != handle)
        TMyEncryption::removeOpenSSLKey(previous);
    keyReceived = true;

    TMyMessage ack;
    ack.code = MsgKeyAck;
    // A fresh random UUID string is encrypted under the new handle into the data field, so the
    // acknowledgement proves that the key was registered.
    ack.string_param = QUuid::createUuid().toString();
    TMyEncryption::encryptStrUtf16(handle, ack.string_param, ack.data);
    sendMsgUI(ack);
    // The base call sets StateAccessGranted last, after the key is stored and the acknowledgement
    // is queued.
    return TMyViewerAuth::msgAuthSessionKeyHandler(msg);
}

int TMyViewerAuthQt::calcAuthKind(const int& mask)
{
    if (mask == 0)
        return 0;
    TConnectionRef connection = getConnectionById(connectionId);
    if (!connection)
        return 0;
    int method = 0;
    {
        QMutexLocker locker(connection->recordLock);
        method = connection->priority_auth_kind;
    }
    // A preference mapping to kind 2 gives 2 against mask 3 and 0 against mask 1.
    if (method != 0) {
        const int kind = TConnection::authMethodToAuthKind(method);
        // A preferred method the host does not offer gives no request at all.
        return kind != 0 && (kind & mask) == kind ? kind : 0;
    }
    // Without a preference, user and password wins over password alone: mask 3 or 6 gives 2, mask
    // 5 gives 1, and mask 4 gives 0, so no request is made.
    return (mask & AuthKindUserPassword) ? AuthKindUserPassword : (mask & AuthKindPassword);
}
