/*
 * Gives the address-book link tests what they wait on and build from: a polling event pump with a
 * deadline, TLS identities made lazily under a lock, fixed server data and a random loopback
 * address. TRecordingContext wraps each handler of TSyncServerConnectContext: it notes the message
 * code or event first and then defers to the base. The public-key question is the exception; it
 * answers that itself from acceptOtherKey.
 */
#include "support_book_link.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QRandomGenerator>
#include <QThread>

#include "bookserver/sync_server_connect.h"
#include "hostlink/my_message.h"

// Polls done between short event passes. Returns true as soon as done holds, and false once
// timeoutMs has passed with done still false.
bool pumpEventsUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Deferred deletions are delivered as well, so objects released with deleteLater are gone
        // while waiting.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(2);
    }
    return true;
}

int liveThreadCount()
{
    // Each entry under /proc/self/task is one thread of this process; where that directory is
    // missing the list is empty and the count is 0.
    return QDir(QStringLiteral("/proc/self/task"))
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
        .size();
}

const TTestTlsIdentity& bookServerIdentity(int which)
{
    static QMutex lock;
    static TTestTlsIdentity identities[2];
    static bool made[2] = {false, false};
    QMutexLocker locker(&lock);
    // Any index other than 0 selects the second identity.
    const int i = which == 0 ? 0 : 1;
    // Creation is tried again on a later call if it failed, because made stays false.
    if (!made[i])
        made[i] = makeTestTlsIdentity(false, identities[i]);
    return identities[i];
}

QByteArray bookScenario()
{
    return R"({
      "users": [{"login": "op", "password": "pw"}, {"login": "other", "password": "x"}],
      "books": [{"id": "{b1}", "caption": "Shared", "description": "d", "flags": 3,
                 "groups": [{"id": "{g1}", "parent_id": "", "caption": "Office"}],
                 "connections": [{"id": "{c1}", "parent_id": "{g1}", "caption": "Desk",
                                  "peer_host": "10.0.0.5", "port": 5650, "enc_pwd": "pw"}]},
                {"id": "{b2}", "caption": "Private", "users": ["other"]}]
    })";
}

TBookServerMessage scripted(int code, qint64 intParam, const QString& stringParam)
{
    TBookServerMessage message;
    message.code = code;
    message.intParam = intParam;
    message.stringParam = stringParam;
    return message;
}

QString randomLoopbackAddress()
{
    auto* random = QRandomGenerator::global();
    // Second octet 100 to 249, third and fourth 1 to 250.
    return QStringLiteral("127.%1.%2.%3")
        .arg(100 + random->bounded(150))
        .arg(1 + random->bounded(250))
        .arg(1 + random->bounded(250));
}

bool TRecordingContext::processABCheckSIDAccess(TSyncServerConnect& server, TMyMessage& message)
{
    handled << message.code;
    return TSyncServerConnectContext::processABCheckSIDAccess(server, message);
}

bool TRecordingContext::processAuthResult(TSyncServerConnect& server, TMyMessage& message)
{
    handled << message.code;
    const bool accepted = TSyncServerConnectContext::processAuthResult(server, message);
    // Stays true once any sign-in has been accepted, even after later rejections.
    everSignedIn = everSignedIn || accepted;
    return accepted;
}

bool TRecordingContext::processGetABList(TSyncServerConnect& server, TMyMessage& message)
{
    handled << message.code;
    return TSyncServerConnectContext::processGetABList(server, message);
}

bool TRecordingContext::processSetABContent(TSyncServerConnect& server, TMyMessage& message)
{
    handled << message.code;
    return TSyncServerConnectContext::processSetABContent(server, message);
}

bool TRecordingContext::processABChangedNotify(TSyncServerConnect& server, TMyMessage& message)
{
    handled << message.code;
    notified << message.string_param;
    return TSyncServerConnectContext::processABChangedNotify(server, message);
}

void TRecordingContext::disconnectServerHandler(TSyncServerConnect& server)
{
    ++disconnects;
    // Read before the base handler runs, so it is the error the link had when the handler was
    // entered.
    lastErrorAtDisconnect = server.lastError;
    TSyncServerConnectContext::disconnectServerHandler(server);
}

bool TRecordingContext::invalidPublicKeyHandler(TSyncServerConnect& server)
{
    Q_UNUSED(server);
    // The base handler is not called; the answer comes only from acceptOtherKey.
    ++keyQuestions;
    return acceptOtherKey;
}
