// Starting logins, taking over their results and logging connections off.

#include <QDebug>
#include <QMutexLocker>

#include "catalogue/connection_manager.h"
#include "catalogue/login_window_hook.h"
#include "foundations/log_categories.h"
#include "hostlink/command_processor_thread.h"
#include "hostlink/my_encryption.h"
#include "hostlink/my_viewer_auth_credentials.h"
#include "hostlink/viewer_auth_qt.h"
#include "hostlink/viewer_auth_thread.h"

void TConnectionManager::tryLogin(TConnection& connection, int nextAction, bool needLogon,
                                  bool allowInteract, TMyViewerAuthCredentials* credentials)
{
    TMyViewerAuthCredentials record;
    QString id;
    {
        QMutexLocker locker(&fLock);
        if (connection.loggingIn)
            return;
        if (credentials) {
            record.assign(*credentials);
        } else {
            record.password = connection.password();
            {
                QMutexLocker recordLocker(connection.recordLock);
                record.my_user_name = connection.my_user_name;
            }
            record.my_user_password = connection.myUserPassword();
        }
        id = connection.runtimeId;
    }
    // Without a window nobody could answer the host, so such a login runs silently.
    const bool withWindow = allowInteract && static_cast<bool>(TLoginWindowHook::create);
    record.need_logon = needLogon;
    record.allow_interact = withWindow;
    record.next_action = nextAction;

    TViewerAuthThread* thread = createAndInitAuthThread(id, &record);
    if (withWindow) {
        const QString uid = TLoginWindowHook::create(*thread, id);
        thread->auth->credentials->uid = uid;
    }
    connection.loggingIn = true;
    connection.loggedOffOnRequest = false;
    emit connectionViewUpdated(id);
    thread->start();
}

TViewerAuthThread*
TConnectionManager::createAndInitAuthThread(QString connectionId,
                                            TMyViewerAuthCredentials* credentials)
{
    TViewerAuthThread* thread = new TViewerAuthThread(connectionId, credentials);
    connect(thread, &QThread::finished, thread, [this, thread]() {
        authThreadFinishedHandler(*thread);
        thread->deleteLater();
    });
    return thread;
}

void TConnectionManager::authThreadFinishedHandler(TViewerAuthThread& thread)
{
    qCDebug(lcCatalogue) << "authThreadFinishedHandler";
    qCDebug(lcCatalogue) << thread.metaObject()->className();

    TConnection* connection = getConnectionById(thread.connectionId);
    if (!connection) {
        emit authThreadFinished(thread);
        return;
    }
    const QString id = connection->runtimeId;
    connection->loggingIn = false;
    connection->loggedOn = thread.authOk;
    connection->available = thread.dialogueRan;
    if (connection->loggedOn)
        connection->loggedOffOnRequest = false; // also after a log-off during the login
    emit connectionViewUpdated(id);
    if (connection->loggedOn) {
        TCommandProcessorThread::sendMessage(id, 26, QString(), QString(), QString(), QString(),
                                             nullptr, nullptr);
        const int action = thread.auth->credentials->next_action;
        if (action > 0)
            emit startActionRequired(id, action);
    }
    emit authThreadFinished(thread);
}

void TConnectionManager::logoffConnection(TConnection& connection)
{
    // The key goes whatever the flags say: a key left in the table would let a
    // later session of a logged-off connection pass the security check.
    const bool wasActive = connection.available || connection.loggedOn;
    // Whoever asked (the operator's Log off, a session window closed with
    // "logoff_on_disconnect"), an open session window must not undo it.
    connection.loggedOffOnRequest = true;
    {
        QMutexLocker locker(connection.recordLock);
        if (connection.keyHandle != 0)
            TMyEncryption::removeOpenSSLKey(connection.keyHandle);
        connection.keyHandle = 0;
        if (wasActive) {
            connection.loggedOn = false;
            connection.pingFlag = false;
            connection.directAddress.clear();
            connection.redirectServer.clear();
        }
    }
    // Emitted after the lock is released, so that no receiver runs while a worker
    // thread may be waiting for this record.
    if (wasActive)
        emit connectionViewUpdated(connection.runtimeId);
}
