/*
 * Puts a loopback connection into the catalogue and takes it out again by its runtime id, dropping
 * its session key first; the fixture keeps the pointer and id so that teardown can clean up.
 */
#include "support/support_loopback_host.h"

#include <QMutexLocker>

#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "foundations/global_viewer.h"
#include "hostlink/my_encryption.h"

TConnection* addLoopbackConnection(quint16 port, const TConfigureConnection& configure)
{
    setUpGlobalViewer();
    TConnection* connection = new TConnection();
    connection->PeerHost = QStringLiteral("127.0.0.1");
    connection->Port = port;
    // Runs before addConnection, so the manager sees the configured connection as it first takes
    // it.
    if (configure)
        configure(*connection);
    if (!GlobalViewer::ConnectionManager->addConnection(*connection)) {
        // Refused, it was never handed over, so it is deleted here.
        delete connection;
        return nullptr;
    }
    return connection;
}

void removeLoopbackConnection(const QString& connectionId)
{
    // By id: the test may have deleted the connection itself meanwhile.
    const TConnectionManager::TConnectionRef connection =
        GlobalViewer::ConnectionManager->getConnectionRef(connectionId);
    if (!connection)
        return;
    unsigned handle = 0;
    {
        // The handle is read under the connection's own record lock, because other threads may
        // change it.
        QMutexLocker locker(connection->recordLock);
        handle = connection->keyHandle;
    }
    // A handle of zero means no key was made, so there is nothing to remove.
    if (handle != 0)
        TMyEncryption::removeOpenSSLKey(handle);
    GlobalViewer::ConnectionManager->deleteConnection(connectionId);
}

TConnection* TLoopbackHostTest::addHostConnection(quint16 port,
                                                  const TConfigureConnection& configure)
{
    connection = addLoopbackConnection(port, configure);
    // An empty id after a refused add makes removeHostConnection, and so TearDown, do nothing.
    connectionId = connection ? connection->runtimeId : QString();
    return connection;
}

void TLoopbackHostTest::removeHostConnection()
{
    if (!connectionId.isEmpty())
        removeLoopbackConnection(connectionId);
    connection = nullptr;
    connectionId.clear();
}
