#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

#include "bookserver/sync_server_connect_context.h"
#include "peers/loopback_peer.h"
#include "peers/test_book_server.h"

// Shared pieces of the tests that run the address-book server link against the test
// address-book server over loopback.

// Runs the GUI thread's event loop until done() holds; false at the time-out.
bool pumpEventsUntil(const std::function<bool()>& done, int timeoutMs = 20000);
// Threads of this process now (Linux: /proc/self/task).
int liveThreadCount();
// A certificate and key made once per process with the openssl command (index 0 or 1:
// two different identities).
const TTestTlsIdentity& bookServerIdentity(int which = 0);
// A scenario with the user "op" / "pw" and one book "{b1}" with a folder and a connection.
QByteArray bookScenario();
TBookServerMessage scripted(int code, qint64 intParam = 0, const QString& stringParam = QString());

// A context that records what reached its handlers.
class TRecordingContext : public TSyncServerConnectContext
{
public:
    bool processABCheckSIDAccess(TSyncServerConnect& server, TMyMessage& message) override;
    bool processAuthResult(TSyncServerConnect& server, TMyMessage& message) override;
    bool processGetABList(TSyncServerConnect& server, TMyMessage& message) override;
    bool processSetABContent(TSyncServerConnect& server, TMyMessage& message) override;
    bool processABChangedNotify(TSyncServerConnect& server, TMyMessage& message) override;
    void disconnectServerHandler(TSyncServerConnect& server) override;
    bool invalidPublicKeyHandler(TSyncServerConnect& server) override;

    // Codes that reached a handler, in order, and the string_param of each 110.
    QList<int> handled;
    QList<QString> notified;
    bool everSignedIn = false;
    int disconnects = 0;
    int lastErrorAtDisconnect = -1;
    int keyQuestions = 0;
    bool acceptOtherKey = false;
};

// A loopback address 127.x.y.z of this test, so that fixed ports do not collide with
// other tests running beside it.
QString randomLoopbackAddress();
