#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QMutexLocker>

#include <memory>
#include <vector>

#include "bookserver/sync_server_codes.h"
#include "bookserver/sync_server_connect.h"
#include "bookserver/sync_server_connect_thread.h"
#include "hostlink/my_message.h"
#include "foundations/global_viewer.h"
#include "foundations/universal_log.h"
#include "peers/refusing_port.h"
#include "support_book_link.h"

namespace {

using ServerLink = TBookLinkTest;

} // namespace

TEST_F(ServerLink, PlainStage)
{
    struct
    {
        const char* name;
        bool listening;
        qint64 announcedLength; // -1: the real one
        qint32 serverVersion;
        int replyCode;
        bool emptyVersionData;
        bool noTail;
        int lastError;
        bool proceeds;
    } cases[] = {
        {"nothing listening", false, -1, 70250, 1, false, false, 70, false},
        {"reply length 0", true, 0, 70250, 1, false, false, 80, false},
        {"reply length 1048577", true, 1048577, 70250, 1, false, false, 80, false},
        {"reply length 1048576", true, 1048576, 70250, 1, false, false, 0, true},
        {"version 69159", true, -1, 69159, 1, false, false, 0, false},
        {"version 69160", true, -1, 69160, 1, false, false, 0, true},
        {"reply code 2", true, -1, 70250, 2, false, false, 0, false},
        {"empty version data", true, -1, 70250, 1, true, false, 0, false},
        {"no tail", true, -1, 70250, 1, false, true, 80, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTestBookServerBehaviour behaviour;
        behaviour.announcedReplyLength = c.announcedLength;
        behaviour.serverVersion = c.serverVersion;
        behaviour.versionReplyCode = c.replyCode;
        behaviour.emptyVersionData = c.emptyVersionData;
        behaviour.tail = -123456; // any value is read and ignored
        if (c.noTail)
            behaviour.fault = TBookServerFault::NoTail;
        TTestBookServer* server = nullptr;
        TSyncServerConnect* record = nullptr;
        if (c.listening) {
            server = &startServer(behaviour);
            record = &addRecord(*server);
        } else {
            record = &addRecord(QStringLiteral("127.0.0.1"), refusingPort());
        }
        ASSERT_TRUE(record->connectToServer(QStringLiteral("op"), QStringLiteral("pw")));
        if (c.proceeds) {
            ASSERT_TRUE(server->waitForReceived(SyncServerCode::AccessRequest));
            ASSERT_TRUE(waitSignedIn(*record));
            record->disconnectAsync();
        }
        ASSERT_TRUE(waitEnded(*record));
        EXPECT_EQ(record->lastError, c.lastError);
        EXPECT_EQ(context.lastErrorAtDisconnect, c.lastError);
        if (server) {
            ASSERT_TRUE(server->waitForFinishedSessions(1));
            const TTestBookServerSessionRecord session = server->sessions().value(0);
            // The viewer's version message: code 1 with its own record, kind 6, and the
            // announced length that of the text.
            EXPECT_EQ(session.hello.code, 1);
            EXPECT_EQ(session.helloLength, session.hello.text.size());
            EXPECT_EQ(session.viewerKind, 6);
            EXPECT_EQ(session.tlsUp, c.proceeds);
        }
        if (c.proceeds) {
            EXPECT_EQ(record->serverVersion.version, c.serverVersion);
        }
    }
}

TEST_F(ServerLink, StoredPortZeroConnectsToTheDefaultPort)
{
    const QString address = randomLoopbackAddress();
    TTestBookServer& server = startServer({}, 0, address, TSyncServerConnect::DefaultPort);
    TSyncServerConnect& record = addRecord(address, 0);
    ASSERT_TRUE(record.connectToServer(QStringLiteral("op"), QStringLiteral("pw")));
    ASSERT_TRUE(waitSignedIn(record));
    EXPECT_EQ(server.acceptedCount(), 1);
    record.disconnectAsync();
    ASSERT_TRUE(waitEnded(record));
    EXPECT_EQ(record.lastError, 0);
    const QString where = address + QStringLiteral(":5655");
    QStringList connecting;
    for (const QString& line : GlobalViewer::Log->getLines()) {
        if (line.contains(where))
            connecting << line.section(QStringLiteral("]: "), 1);
    }
    EXPECT_TRUE(connecting.contains(QStringLiteral("Sync server connection. Connecting...: ") + where));
    EXPECT_TRUE(connecting.contains(QStringLiteral("Sync server connection. Connected: ") + where));
    EXPECT_TRUE(connecting.contains(
        QStringLiteral("Sync server connection. Version received: %1 version: 70250").arg(where)));
}

TEST_F(ServerLink, TlsStageOpensWithTheAccessRequest)
{
    TTestBookServer& server = startServer();
    TSyncServerConnect& record = addRecord(server);
    ASSERT_TRUE(record.connectToServer(QStringLiteral("op"), QStringLiteral("pw")));
    ASSERT_TRUE(waitSignedIn(record));
    const TTestBookServerSessionRecord session = server.sessions().value(0);
    EXPECT_EQ(session.transportVersion, 70250);
    ASSERT_GE(session.received.size(), 2);
    const TBookServerMessage& access = session.received[0];
    EXPECT_TRUE(access.wellFormed);
    EXPECT_EQ(access.code, 45);
    EXPECT_EQ(access.stringParam, QString());
    EXPECT_EQ(access.stringParam2, QString());
    EXPECT_EQ(access.stringParam3, QString());
    EXPECT_EQ(access.intParam, 0);
    EXPECT_EQ(access.int32Param, 0);
    EXPECT_EQ(access.data, QByteArray());
    for (const char* name : {"<code>45</code>", "<string_param></string_param>",
                             "<string_param_2></string_param_2>", "<string_param_3></string_param_3>",
                             "<int_param>0</int_param>", "<int_32_param>0</int_32_param>",
                             "<data></data>"})
        EXPECT_TRUE(access.text.contains(name)) << name;
    {
        QMutexLocker locker(record.recordLock);
        EXPECT_EQ(record.presentedCertificate, server.certificatePem());
        EXPECT_EQ(record.certificate, server.certificatePem());
    }
    // The sign-in request carries the login and password given.
    EXPECT_EQ(session.received[1].code, 50);
    EXPECT_EQ(session.signInLogin, QStringLiteral("op"));
    EXPECT_EQ(session.signInPassword, QStringLiteral("pw"));
    EXPECT_EQ(record.sid, QStringLiteral("sid-0"));

    // A second connection while the first lives is refused and changes nothing.
    EXPECT_FALSE(record.connectToServer(QStringLiteral("other"), QStringLiteral("x")));
    EXPECT_EQ(record.login, QStringLiteral("op"));
    EXPECT_TRUE(record.loggedOn);

    record.disconnectAsync();
    EXPECT_TRUE(record.getConnected());
    ASSERT_TRUE(waitEnded(record));
    EXPECT_EQ(record.lastError, 0);
    EXPECT_FALSE(record.loggedOn);
    EXPECT_EQ(context.disconnects, 1);
    ASSERT_TRUE(server.waitForFinishedSessions(1));
    EXPECT_TRUE(server.sessions().value(0).viewerClosed);
}

TEST_F(ServerLink, BookListAndContentsAndNotifications)
{
    TTestBookServer& server = startServer();
    TSyncServerConnect& record = addRecord(server);
    ASSERT_TRUE(record.connectToServer(QStringLiteral("op"), QStringLiteral("pw")));
    ASSERT_TRUE(waitSignedIn(record));
    TMyMessage request;
    request.code = SyncServerCode::BookList;
    record.send(&request);
    QList<QString> ids{QStringLiteral("{b1}"), QStringLiteral("{b2}")};
    context.requestABList(record.id, ids);
    server.notifyChange(QStringLiteral("{b1}"));
    ASSERT_TRUE(pumpEventsUntil([&]() { return context.handled.count(500) == 1 &&
                                               context.notified.size() == 1; }));
    {
        QMutexLocker locker(record.recordLock);
        // "{b2}" is not offered to "op".
        ASSERT_EQ(record.abList.books.size(), 1);
        EXPECT_EQ(record.abList.books[0]->id, QStringLiteral("{b1}"));
        EXPECT_EQ(record.abList.books[0]->flags, 3u);
        EXPECT_TRUE(record.abList.books[0]->connections.isEmpty());
    }
    EXPECT_EQ(context.notified.value(0), QStringLiteral("{b1}"));
    const TTestBookServerSessionRecord session = server.sessions().value(0);
    bool sawRequest = false;
    for (const TBookServerMessage& message : session.received) {
        if (message.code == 510) {
            sawRequest = true;
            EXPECT_EQ(message.lines, QStringList({"{b1}", "{b2}"}));
        }
    }
    EXPECT_TRUE(sawRequest);
    record.disconnectAsync();
    ASSERT_TRUE(waitEnded(record));
}

TEST_F(ServerLink, ScriptedFaults)
{
    struct
    {
        const char* name;
        TBookServerFault fault;
        QString password;
        bool signsIn;
        int lastError;
    } cases[] = {
        // A peer's close is noticed at once; a broken link asks for reconnection.
        {"close right after the reply", TBookServerFault::CloseAfterReply, "pw", true, 80},
        // The refusal that came before the server's close command still counts.
        {"refusal and the close command", TBookServerFault::RefuseThenClose, "pw", false, 20},
        {"oversized batch length", TBookServerFault::OversizeBatch, "pw", true, 80},
        {"wrong password", TBookServerFault::None, "nope", false, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTestBookServerBehaviour behaviour;
        behaviour.fault = c.fault;
        TTestBookServer& server = startServer(behaviour);
        TSyncServerConnect& record = addRecord(server);
        context.everSignedIn = false;
        QElapsedTimer timer;
        timer.start();
        ASSERT_TRUE(record.connectToServer(QStringLiteral("op"), c.password));
        ASSERT_TRUE(waitEnded(record));
        // Well below the socket's 15 s read time-out.
        EXPECT_LT(timer.elapsed(), 10000);
        EXPECT_EQ(record.lastError, c.lastError);
        EXPECT_EQ(context.lastErrorAtDisconnect, c.lastError);
        EXPECT_EQ(context.everSignedIn, c.signsIn);
        EXPECT_FALSE(record.loggedOn);
        EXPECT_FALSE(record.keyAccepted);
    }
}

TEST_F(ServerLink, MalformedRecordsAreDroppedAfterSignIn)
{
    TTestBookServerBehaviour behaviour;
    behaviour.fault = TBookServerFault::MalformedRecords;
    TTestBookServer& server = startServer(behaviour);
    TSyncServerConnect& record = addRecord(server);
    {
        QMutexLocker locker(record.recordLock);
        record.abList.books.append(new TMyABEntity());
    }
    ASSERT_TRUE(record.connectToServer(QStringLiteral("op"), QStringLiteral("pw")));
    ASSERT_TRUE(pumpEventsUntil([&]() { return context.handled.contains(100); }));
    // The unit that is no message arrived as code 0 and was ignored after sign-in; the
    // book list that is not XML reads as an empty list.
    EXPECT_TRUE(record.getConnected());
    EXPECT_TRUE(record.loggedOn);
    {
        QMutexLocker locker(record.recordLock);
        EXPECT_TRUE(record.abList.books.isEmpty());
    }
    record.disconnectAsync();
    ASSERT_TRUE(waitEnded(record));
    EXPECT_EQ(record.lastError, 0);
    (void)server;
}

TEST_F(ServerLink, SilentServersEndAsBrokenLinks)
{
    // All three at once: the plain stage's read time-out, and the sign-in time-out
    // for a server that never answers 45 or never answers 50.
    TTestBookServerBehaviour silent;
    silent.fault = TBookServerFault::Silent;
    TTestBookServerBehaviour noAccess;
    noAccess.fault = TBookServerFault::NoAccessAnswer;
    TTestBookServerBehaviour noSignIn;
    noSignIn.fault = TBookServerFault::NoSignInAnswer;
    TSyncServerConnect& silentRecord = addRecord(startServer(silent));
    TSyncServerConnect& noAccessRecord = addRecord(startServer(noAccess));
    TSyncServerConnect& noSignInRecord = addRecord(startServer(noSignIn));
    for (TSyncServerConnect* record : {&silentRecord, &noAccessRecord, &noSignInRecord})
        ASSERT_TRUE(record->connectToServer(QStringLiteral("op"), QStringLiteral("pw")));
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(waitEnded(silentRecord, 25000));
    EXPECT_EQ(silentRecord.lastError, 80);
    ASSERT_TRUE(waitEnded(noAccessRecord, 45000));
    ASSERT_TRUE(waitEnded(noSignInRecord, 45000));
    EXPECT_GE(timer.elapsed(), TSyncServerConnectContext::SignInTimeoutMs - 1000);
    EXPECT_EQ(noAccessRecord.lastError, 80);
    EXPECT_EQ(noSignInRecord.lastError, 80);
    EXPECT_TRUE(servers[2]->sessions().value(0).received.size() >= 2);
}
