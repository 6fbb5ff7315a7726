/*
 * Stores the new key's handle on the connection before the host learns the key. The record lock is
 * held only to store the handle and copy the run-time id. The host call happens after the lock is
 * released.
 */
#include "peers/shared_session_key.h"

#include <QMutexLocker>
#include <QRandomGenerator>

#include "catalogue/connection.h"
#include "hostlink/my_encryption.h"
#include "peers/test_host.h"

unsigned shareSessionKey(TTestHost& host, TConnection& connection, const QByteArray& key)
{
    QByteArray sessionKey = key;
    if (sessionKey.isEmpty()) {
        sessionKey.resize(32);
        // Eight quint32 values fill the 32 resized bytes exactly.
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(sessionKey.data()), 8);
    }
    const unsigned handle = TMyEncryption::addOpenSSLKey(sessionKey);
    QString runtimeId;
    {
        QMutexLocker locker(connection.recordLock);
        connection.keyHandle = handle;
        runtimeId = connection.runtimeId;
    }
    host.setSessionKey(runtimeId, sessionKey);
    return handle;
}
