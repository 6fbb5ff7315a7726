/*
 * Checks how TSyncServerConnect dispatches server messages against scripted test servers from the
 * TBookLinkTest fixture: which codes end a connection before or after sign-in, which reach the
 * context's handler, and what lastError is left behind. Each test starts servers and records
 * through the fixture and calls connectToServer. It then pumps the event loop with
 * processEventsUntil, waitSignedIn or waitEnded until the worker thread's effects show on the
 * record and in context. The shared context collects handled codes, notifications, disconnect
 * counts and certificate questions, so tests reset those counters before each case. Certificate
 * pinning, queuing while the GUI thread holds recordLock, and list merging through assignServers
 * are covered as well.
 */
#include <gtest/gtest.h>

#include <QMutexLocker>
#include <QThread>

#include "bookserver/sync_server_codes.h"
#include "hostlink/my_message.h"
#include "support_book_link.h"

using ServerDispatch = TBookLinkTest;

TEST_F(ServerDispatch, Gate)
{
    // Text that is no XML message: before the accepting 50 it ends the connection like a forbidden
    // code, and after sign-in it is ignored.
    const QByteArray notXml("no <message");
    TBookServerMessage junk;
    junk.text = notXml;
    // Each case scripts what the server sends at three points: in its first turn, after answering
    // the access request, and after sign-in. ends says whether the connection must end by itself,
    // and handled lists the codes that must reach the context's handler, in order.
    struct
    {
        const char* name;
        QList<TBookServerMessage> firstTurn;
        QList<TBookServerMessage> afterAccess;
        QList<TBookServerMessage> afterSignIn;
        QString password;
        bool ends;
        int lastError;
        QList<int> handled;
    } cases[] = {
        {"100 before the accepting 50", {}, {scripted(100)}, {}, "pw", true, 0, {}},
        {"110 before the accepting 50", {}, {scripted(110)}, {}, "pw", true, 0, {}},
        {"500 before the accepting 50", {}, {scripted(500)}, {}, "pw", true, 0, {}},
        {"not a message before the accepting 50", {}, {junk}, {}, "pw", true, 0, {}},
        // The session check is handled, and the connection still ends before sign-in.
        {"150 before sign-in", {}, {scripted(150)}, {}, "pw", true, 0, {150}},
        {"50 before 45", {scripted(50, 1)}, {}, {}, "pw", true, 0, {}},
        {"50 refused", {}, {}, {}, "wrong", true, 20, {50}},
        {"10 after sign-in", {}, {}, {scripted(10), scripted(110)}, "pw", true, 0, {50}},
        {"20 after sign-in", {}, {}, {scripted(20)}, "pw", true, 0, {50}},
        {"30 after sign-in", {}, {}, {scripted(30)}, "pw", true, 0, {50}},
        {"40 after sign-in", {}, {}, {scripted(40)}, "pw", true, 0, {50}},
        {"unknown code after sign-in",
         {},
         {},
         {scripted(777), junk, scripted(110, 0, "{b1}")},
         "pw",
         false,
         0,
         {50, 110}},
        {"150 after sign-in",
         {},
         {},
         {scripted(150), scripted(110)},
         "pw",
         false,
         0,
         {50, 150, 110}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTestBookServerBehaviour behaviour;
        behaviour.firstTurn = c.firstTurn;
        behaviour.afterAccessAnswer = c.afterAccess;
        behaviour.afterSignIn = c.afterSignIn;
        TTestBookServer& server = startServer(behaviour);
        TSyncServerConnect& record = addRecord(server);
        // context outlives the loop, so its handled list and disconnect count are cleared for
        // every case.
        context.handled.clear();
        context.disconnects = 0;
        ASSERT_TRUE(record.connectToServer(QStringLiteral("op"), c.password));
        // Cases that end by themselves need no disconnect; the others must first reach the
        // expected handled list and then stay connected.
        if (c.ends) {
            ASSERT_TRUE(waitEnded(record));
        } else {
            ASSERT_TRUE(processEventsUntil([&]() { return context.handled == c.handled; }));
            // Still connected a few pump turns later.
            processEventsUntil([]() { return false; }, 1000);
            EXPECT_TRUE(record.getConnected());
            EXPECT_TRUE(record.loggedOn);
            record.disconnectAsync();
            ASSERT_TRUE(waitEnded(record));
        }
        EXPECT_EQ(context.handled, c.handled);
        EXPECT_EQ(record.lastError, c.lastError);
        // Exactly one disconnect callback per connection, whether it ended by itself or through
        // disconnectAsync.
        EXPECT_EQ(context.disconnects, 1);
    }
}

TEST_F(ServerDispatch, NoCertificateEndsWith50)
{
    // Port 1 is never connected to: the processor is called directly with an access request on a
    // record that knows no server certificate, which must give 50 and queue no answer.
    TSyncServerConnect& record = addRecord(QStringLiteral("127.0.0.1"), 1);
    TMyMessage access;
    access.code = SyncServerCode::AccessRequest;
    context.processor(record, access);
    EXPECT_EQ(record.lastError, 50);
    EXPECT_FALSE(record.keyAccepted);
    EXPECT_TRUE(record.outQueue.isEmpty());
    EXPECT_TRUE(record.certificate.isEmpty());
}

TEST_F(ServerDispatch, PinnedCertificate)
{
    // The first connection pinned identity 0; a server presenting identity 1 is put to
    // the handler, which the base context answers with no.
    for (bool accept : {false, true}) {
        SCOPED_TRACE(accept ? "accepted by the handler" : "refused by the handler");
        // The server presents identity 1 while the record has identity 0 pinned, so the handler
        // must be asked exactly once.
        TTestBookServer& server = startServer({}, 1);
        TSyncServerConnect& record = addRecord(server);
        record.certificate = bookServerIdentity(0).certificatePem;
        context.acceptOtherKey = accept;
        context.keyQuestions = 0;
        ASSERT_TRUE(record.connectToServer(QStringLiteral("op"), QStringLiteral("pw")));
        if (accept) {
            ASSERT_TRUE(waitSignedIn(record));
            record.disconnectAsync();
        }
        ASSERT_TRUE(waitEnded(record));
        EXPECT_EQ(context.keyQuestions, 1);
        EXPECT_EQ(record.lastError, 0);
        // Accepting the other key lets this session sign in but leaves the pinned certificate at
        // identity 0; the one the server showed is kept apart in presentedCertificate, read under
        // recordLock.
        EXPECT_EQ(record.certificate, bookServerIdentity(0).certificatePem);
        {
            QMutexLocker locker(record.recordLock);
            EXPECT_EQ(record.presentedCertificate, bookServerIdentity(1).certificatePem);
        }
        ASSERT_TRUE(server.waitForFinishedSessions(1));
        const TTestBookServerSessionRecord session = server.sessions().value(0);
        // Only the accepted case delivered the sign-in with login op to the server.
        EXPECT_EQ(session.signInLogin, accept ? QStringLiteral("op") : QString());
        EXPECT_EQ(session.signedIn, accept);
    }
}

TEST_F(ServerDispatch, QueuesUnderContention)
{
    TTestBookServer& server = startServer();
    TSyncServerConnect& record = addRecord(server);
    ASSERT_TRUE(record.connectToServer(QStringLiteral("op"), QStringLiteral("pw")));
    ASSERT_TRUE(waitSignedIn(record));
    {
        // The GUI thread holds the record lock for 2 s while the server talks.
        QMutexLocker locker(record.recordLock);
        // These notifications and the book request happen while the worker thread cannot take
        // recordLock. After the lock is released, all four notifications must arrive in the order
        // sent, {n3} included, although it came after the 2 s wait.
        for (int i = 0; i < 3; ++i)
            server.notifyChange(QStringLiteral("{n%1}").arg(i));
        context.requestABList(record.id, QStringLiteral("{b1}"));
        QThread::msleep(2000);
        server.notifyChange(QStringLiteral("{n3}"));
    }
    ASSERT_TRUE(processEventsUntil([&]() { return context.notified.size() == 4; }));
    EXPECT_EQ(context.notified, QList<QString>({"{n0}", "{n1}", "{n2}", "{n3}"}));
    // The book request still reached the server despite the contention, and a 500 reached the
    // handler afterwards.
    ASSERT_TRUE(server.waitForReceived(SyncServerCode::ContentRequest));
    ASSERT_TRUE(processEventsUntil([&]() { return context.handled.contains(500); }));

    // Queued for a connection that is ending: freed with it, never sent later.
    record.disconnectAsync();
    TMyMessage late;
    late.code = SyncServerCode::BookList;
    record.send(&late);
    ASSERT_TRUE(waitEnded(record));
    EXPECT_TRUE(record.outQueue.isEmpty());
    // With no connection alive, the request only lands in outQueue; the second session's received
    // list shows it is not sent after reconnecting either.
    context.requestABList(record.id, QStringLiteral("{b1}"));
    EXPECT_EQ(record.outQueue.size(), 1);
    ASSERT_TRUE(record.connectToServer(QStringLiteral("op"), QStringLiteral("pw")));
    ASSERT_TRUE(waitSignedIn(record));
    // The predicate is never true, so this pumps events for the whole 500 ms, giving any leftover
    // queued message time to go out before the checks.
    processEventsUntil([]() { return false; }, 500);
    record.disconnectAsync();
    ASSERT_TRUE(waitEnded(record));
    ASSERT_TRUE(server.waitForFinishedSessions(2));
    const QList<TTestBookServerSessionRecord> sessions = server.sessions();
    QList<int> first;
    for (const TBookServerMessage& message : sessions[0].received)
        first << message.code;
    // The first session got the book request as 510 but not the BookList sent while the connection
    // was ending.
    EXPECT_EQ(first, QList<int>({45, 50, 510}));
    QList<int> second;
    for (const TBookServerMessage& message : sessions[1].received)
        second << message.code;
    EXPECT_EQ(second, QList<int>({45, 50}));
}

TEST_F(ServerDispatch, MergeRemovesAConnectedRecordOnlyAfterItsThreadEnded)
{
    TTestBookServer& server = startServer();
    TSyncServerConnect& connected = addRecord(server);
    TSyncServerConnect& idle = addRecord(server);
    TSyncServerConnect& kept = addRecord(server);
    kept.caption = QStringLiteral("old");
    ASSERT_TRUE(connected.connectToServer(QStringLiteral("op"), QStringLiteral("pw")));
    ASSERT_TRUE(kept.connectToServer(QStringLiteral("op"), QStringLiteral("pw")));
    ASSERT_TRUE(waitSignedIn(connected));
    ASSERT_TRUE(waitSignedIn(kept));
    (void)idle;

    // The edited list holds only a copy of kept, so assignServers must drop connected and idle,
    // keep the original kept object and take over the copy's caption without touching its live
    // connection.
    TSyncServerConnectContext edited;
    auto* copy = new TSyncServerConnect();
    copy->assign(kept);
    copy->caption = QStringLiteral("new");
    edited.servers << copy;
    context.assignServers(edited);
    ASSERT_EQ(context.servers.size(), 1);
    EXPECT_EQ(context.servers[0], &kept);
    EXPECT_EQ(kept.caption, QStringLiteral("new"));
    EXPECT_TRUE(kept.loggedOn);

    // The removed connected record disconnects and frees itself; the pump goes on
    // with the kept one meanwhile.
    ASSERT_TRUE(server.waitForFinishedSessions(1));
    // A notification still arrives through kept after the removed record's session has finished on
    // the server.
    server.notifyChange(QStringLiteral("{b1}"));
    ASSERT_TRUE(processEventsUntil([&]() { return context.notified.size() == 1; }));
    EXPECT_TRUE(kept.getConnected());
    kept.disconnectAsync();
    ASSERT_TRUE(waitEnded(kept));
    // The removed record never reached the disconnect handler: it left the list.
    EXPECT_EQ(context.disconnects, 1);
}
