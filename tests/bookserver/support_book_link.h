#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <QHostAddress>

#include "bookserver/sync_server_connect.h"
#include "bookserver/sync_server_connect_context.h"
#include "foundations/global_viewer.h"
#include "foundations/universal_log.h"
#include "peers/loopback_peer.h"
#include "peers/test_book_server.h"
#include "support/support_wait.h"

// Shared pieces of the tests that run the address-book server link against the test
// address-book server over loopback.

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

// One context with its pump running, the test servers a test starts and the records
// it adds; every thread a test started is gone when it ends.
class TBookLinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!GlobalViewer::Log)
            GlobalViewer::Log = new TUniversalLog();
        GlobalViewer::Log->setKeepInMemory(true);
        baselineThreads = processThreadCount();
        context.startProcessing();
    }

    void TearDown() override
    {
        context.clearServers();
        servers.clear();
        // Every thread of a connection is gone once its record is.
        EXPECT_TRUE(
            processEventsUntil([&]() { return processThreadCount() <= baselineThreads; }, 10000))
            << processThreadCount() << " threads, " << baselineThreads << " before";
    }

    TTestBookServer& startServer(const TTestBookServerBehaviour& behaviour = {}, int identity = 0,
                                 const QString& address = QString(), quint16 port = 0)
    {
        TTestBookServerOptions options;
        options.certificatePem = bookServerIdentity(identity).certificatePem;
        options.keyPem = bookServerIdentity(identity).keyPem;
        if (!address.isEmpty())
            options.listenAddress = QHostAddress(address);
        options.port = port;
        servers.push_back(std::make_unique<TTestBookServer>(options));
        TTestBookServer& server = *servers.back();
        EXPECT_TRUE(server.setScenario(bookScenario()));
        server.setBehaviour(behaviour);
        EXPECT_TRUE(server.start());
        return server;
    }

    TSyncServerConnect& addRecord(const QString& host, int port)
    {
        auto* record = new TSyncServerConnect();
        record->host = host;
        record->port = port;
        context.servers << record;
        return *record;
    }

    TSyncServerConnect& addRecord(TTestBookServer& server)
    {
        return addRecord(QStringLiteral("127.0.0.1"), server.port());
    }

    // The connection ended and the pump has reported it.
    bool waitEnded(TSyncServerConnect& record, int timeoutMs = 30000)
    {
        return processEventsUntil(
            [&]() { return !record.getConnected() && !record.threadFinished; }, timeoutMs);
    }

    bool waitSignedIn(TSyncServerConnect& record, int timeoutMs = 20000)
    {
        return processEventsUntil([&]() { return record.loggedOn; }, timeoutMs);
    }

    TRecordingContext context;
    std::vector<std::unique_ptr<TTestBookServer>> servers;
    int baselineThreads = 0;
};
