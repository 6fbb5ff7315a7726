#include "support_auth_form.h"

#include <QApplication>
#include <QMutexLocker>
#include <QTimer>
#include <QWidget>

#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "foundations/global_viewer.h"
#include "hostlink/my_encryption.h"
#include "support/support_loopback_host.h"

TModalAnswer::TModalAnswer(std::function<void(QWidget*)> act, int timeoutMs)
    : fAnswered(new bool(false)), fTimer(new QTimer())
{
    bool* answered = fAnswered;
    QTimer* timer = fTimer;
    auto* elapsed = new int(0);
    QObject::connect(timer, &QTimer::timeout, timer, [answered, timer, elapsed, act, timeoutMs]() {
        *elapsed += timer->interval();
        QWidget* modal = QApplication::activeModalWidget();
        if (modal) {
            timer->stop();
            *answered = true;
            act(modal);
        } else if (*elapsed > timeoutMs) {
            timer->stop();
        }
    });
    QObject::connect(timer, &QObject::destroyed, [elapsed]() { delete elapsed; });
    timer->start(20);
}

TModalAnswer::~TModalAnswer()
{
    delete fTimer;
    delete fAnswered;
}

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
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
