#include "support_auth_form.h"

#include <QApplication>
#include <QMutexLocker>
#include <QTimer>
#include <QWidget>

#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "foundations/global_viewer.h"
#include "hostlink/my_encryption.h"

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
    if (!GlobalViewer::Log)
        GlobalViewer::initGlobalViewer();
    if (!GlobalViewer::ConnectionManager)
        GlobalViewer::ConnectionManager = new TConnectionManager();
    TConnection* connection = new TConnection();
    connection->PeerHost = QStringLiteral("127.0.0.1");
    connection->Port = port;
    connection->Caption = QStringLiteral("Desk 7");
    connection->SavePass = savePass;
    connection->setPassword(savedPassword);
    if (!GlobalViewer::ConnectionManager->addConnection(*connection)) {
        delete connection;
        return nullptr;
    }
    return connection;
}

void removeTestConnection(TConnection* connection)
{
    if (!connection)
        return;
    unsigned handle = 0;
    {
        QMutexLocker locker(connection->recordLock);
        handle = connection->keyHandle;
    }
    if (handle != 0)
        TMyEncryption::removeOpenSSLKey(handle);
    GlobalViewer::ConnectionManager->deleteConnection(connection->runtimeId);
}

void flushDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
