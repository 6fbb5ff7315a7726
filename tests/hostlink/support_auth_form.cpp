/*
 * Helpers for login tests: one adds a loopback connection with a caption, save-password flag and
 * stored password, one removes it by runtime id and ignores null, and one drains pending deferred
 * deletes.
 */
#include "support_auth_form.h"

#include <QCoreApplication>
#include <QMutexLocker>

#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "foundations/global_viewer.h"
#include "hostlink/my_encryption.h"
#include "support/support_loopback_host.h"

TConnection* addTestConnection(quint16 port, const QString& savedPassword, bool savePass)
{
    return addLoopbackConnection(port, [&](TConnection& added) {
        added.Caption = QStringLiteral("Desk 7");
        added.SavePass = savePass;
        added.setPassword(savedPassword);
    });
}

void removeTestConnection(TConnection* connection)
{
    if (connection)
        removeLoopbackConnection(connection->runtimeId);
}

void flushDeferredDeletes()
{
    // Deferred deletes are sent before and after event processing, because handling events can
    // post further deleteLater requests.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
