/*
 * Drives the viewer's sync-server context against a test book server to check sign-in, what
 * happens when a connection ends, and the reconnection schedule. Most tests start a server with a
 * chosen fault, add a record that points at it, call signIn, and then process events until the
 * server or the record reaches a state. The assertions read the server's per-session records, the
 * context's reconnect timer, and the warning and question boxes that the fixture collects. The
 * fixture's warnings, questions and answers lists persist across the passes of a table loop, so
 * each pass clears them first.
 */
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>

#include "bookserver/sync_server_codes.h"
#include "support_book_link.h"
#include "support_viewer_sync.h"

using ViewerSignIn = TViewerSyncTest;

TEST_F(ViewerSignIn, ReconnectionIntervalsGrowAndSignInResetsThem)
{
    // Expected reconnect interval after a cumulative number of doReConnect calls: attempts 1 to 4
    // wait 1000 ms, attempts 5 to 9 wait 30000 ms, and from attempt 10 on the wait is 600000 ms.
    struct
    {
        int attempt;
        int interval;
    } table[] = {{1, 1000},  {2, 1000},  {3, 1000},    {4, 1000},   {5, 30000},
                 {6, 30000}, {9, 30000}, {10, 600000}, {11, 600000}};
    // Counts the calls made so far, so each row only adds the calls it still needs. For example,
    // going from the row for 6 to the row for 9 makes three more calls, and the interval must
    // still be 30000 ms.
    int done = 0;
    for (const auto& row : table) {
        while (done < row.attempt) {
            context->doReConnect();
            ++done;
        }
        EXPECT_EQ(context->reconnectTimer->interval(), row.interval) << "attempt " << row.attempt;
        EXPECT_TRUE(context->reconnectTimer->isActive());
    }
    // After stopReConnection the timer is idle and reconnectStopped is set. A further doReConnect
    // gives 1000 ms again, so the count of attempts started over.
    context->stopReConnection();
    EXPECT_FALSE(context->reconnectTimer->isActive());
    EXPECT_TRUE(context->reconnectStopped);
    context->doReConnect();
    EXPECT_EQ(context->reconnectTimer->interval(), 1000);
}

TEST_F(ViewerSignIn, ConnectServerRefusesNullAndARunningConnection)
{
    TTestBookServer& server = startServer();
    TSyncServerConnect& record = addRecord(server);
    QList<TSyncServerConnect*> ended;
    // Collects every record passed to the disconnect callback, to check that it fires once and for
    // this record only.
    context->disconnectCallback = [&](TSyncServerConnect& server) { ended << &server; };
    // A null record is refused, and the process timer keeps running after the refusal.
    EXPECT_FALSE(context->connectServer(nullptr, QStringLiteral("op"), QStringLiteral("pw")));
    EXPECT_TRUE(context->processTimer->isActive());
    // Once connected but before sign-in completes, the record is the connected server but not yet
    // the logged-on one. A second connectServer on it is refused while it runs.
    ASSERT_TRUE(signIn(record));
    EXPECT_EQ(context->getConnectedServer(), &record);
    EXPECT_EQ(context->getLoggedOnServer(), nullptr);
    EXPECT_FALSE(context->connectServer(&record, QStringLiteral("op"), QStringLiteral("pw")));
    ASSERT_TRUE(waitSignedIn(record));
    EXPECT_EQ(context->getLoggedOnServer(), &record);
    // After an orderly disconnect both pointers clear, the server saw one connection, and no box
    // was shown.
    record.disconnectAsync();
    ASSERT_TRUE(waitEnded(record));
    EXPECT_EQ(context->getConnectedServer(), nullptr);
    EXPECT_EQ(context->getLoggedOnServer(), nullptr);
    EXPECT_EQ(server.acceptedCount(), 1);
    EXPECT_TRUE(warnings.isEmpty());
    EXPECT_EQ(ended, QList<TSyncServerConnect*>{&record});
}

// The reaction to an ended connection, by its lastError.
TEST_F(ViewerSignIn, EndedConnectionReactions)
{
    // Each case hands disconnectServerHandler a record that was logged on with its key accepted.
    // stopped means reconnection was stopped beforehand, box is the expected warning text (empty
    // for none), and reconnects says whether the timer should be armed.
    struct
    {
        const char* name;
        int lastError;
        bool stopped;
        QString box;
        bool reconnects;
    } cases[] = {
        {"nothing to report", TSyncServerConnect::ErrorNone, false, QString(), false},
        {"sign-in refused", TSyncServerConnect::ErrorSignInRefused, false,
         QStringLiteral("Invalid username or password."), false},
        {"no certificate", TSyncServerConnect::ErrorNoCertificate, false,
         QStringLiteral("Public key error."), false},
        {"no connection", TSyncServerConnect::ErrorNoConnection, false, QString(), true},
        {"link broken", TSyncServerConnect::ErrorLinkBroken, false, QString(), true},
        {"link broken after sign-out", TSyncServerConnect::ErrorLinkBroken, true, QString(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh context for each case, so reconnection state cannot carry over between cases. It
        // takes the fixture's openBox so its boxes land in warnings.
        TSyncServerConnectContextOfViewer fresh;
        fresh.openBox = context->openBox;
        warnings.clear();
        int callbacks = 0;
        fresh.disconnectCallback = [&](TSyncServerConnect&) { ++callbacks; };
        if (c.stopped)
            fresh.stopReConnection();
        TSyncServerConnect record;
        record.loggedOn = true;
        record.keyAccepted = true;
        record.lastError = c.lastError;
        // Whatever lastError is, the handler clears loggedOn and keyAccepted and calls the
        // callback exactly once.
        fresh.disconnectServerHandler(record);
        EXPECT_FALSE(record.loggedOn);
        EXPECT_FALSE(record.keyAccepted);
        EXPECT_EQ(callbacks, 1);
        // Only ErrorNoConnection and ErrorLinkBroken arm the timer, and not once reconnection has
        // been stopped.
        EXPECT_EQ(fresh.reconnectTimer->isActive(), c.reconnects);
        if (c.box.isEmpty()) {
            EXPECT_TRUE(warnings.isEmpty());
        } else {
            ASSERT_EQ(warnings.size(), 1);
            EXPECT_EQ(warnings[0].text, c.box);
            EXPECT_EQ(warnings[0].title, QStringLiteral("Address book error."));
            EXPECT_TRUE(warnings[0].windowModal);
            EXPECT_TRUE(warnings[0].deleteOnClose);
        }
    }
}

// A reconnection to a server that is no longer listed does nothing and schedules no
// further one.
TEST_F(ViewerSignIn, ReconnectionToAServerNoLongerListed)
{
    context->selectedConnectId = QStringLiteral("{gone}");
    context->doReConnect();
    // Calls the timer handler directly instead of waiting 1000 ms for the timer to fire.
    context->processReConnectTimerHandler();
    EXPECT_FALSE(context->reconnectTimer->isActive());
    EXPECT_FALSE(context->processTimer->isActive());
}

// A connection that broke after sign-in comes back with the session password and asks
// for the books again.
TEST_F(ViewerSignIn, BrokenConnectionReconnectsWithTheSessionPassword)
{
    TTestBookServerBehaviour behaviour;
    behaviour.fault = TBookServerFault::CloseAfterReply;
    TTestBookServer& server = startServer(behaviour);
    TSyncServerConnect& record = addRecord(server);
    ASSERT_TRUE(signIn(record, QStringLiteral("pw")));
    // A second accepted connection that signs in is the reconnection; 20000 ms leaves ample room
    // over the 1000 ms first interval.
    ASSERT_TRUE(processEventsUntil([&]() { return server.acceptedCount() >= 2; }, 20000));
    ASSERT_TRUE(processEventsUntil([&]() { return server.sessions().value(1).signedIn; }, 20000));
    const QList<TTestBookServerSessionRecord> sessions = server.sessions();
    // The second sign-in carries the same password as the first, although the test supplies it
    // only once.
    EXPECT_EQ(sessions[0].signInPassword, QStringLiteral("pw"));
    EXPECT_EQ(sessions[1].signInPassword, QStringLiteral("pw"));
    // The lower bound is 900 rather than 1000 to allow for the coarse timer firing up to 5 %
    // early.
    EXPECT_GE(sessions[1].acceptedAtMs - sessions[0].acceptedAtMs, 900);
    EXPECT_TRUE(warnings.isEmpty());
    // Stops the reconnection loop so that it does not run on after the test.
    context->stopReConnection();
}

// Every attempt reaches the server and then fails in the opening exchange, so the
// viewer keeps reconnecting; the gaps are measured where the attempts arrive.
TEST_F(ViewerSignIn, ReconnectionTimingMeasuredAtTheServer)
{
    TTestBookServerBehaviour behaviour;
    behaviour.fault = TBookServerFault::NoTail;
    TTestBookServer& server = startServer(behaviour);
    TSyncServerConnect& record = addRecord(server);
    ASSERT_TRUE(signIn(record));
    // Six accepted connections give five gaps: four at the 1000 ms interval and the fifth at 30000
    // ms, matching attempts 1 to 5 of the first test.
    ASSERT_TRUE(processEventsUntil([&]() { return server.acceptedCount() >= 6; }, 60000))
        << server.acceptedCount() << " attempts";
    const QList<TTestBookServerSessionRecord> sessions = server.sessions();
    // The reconnection timer is a coarse timer, which may fire up to 5 % early.
    for (int i = 1; i <= 4; ++i) {
        const qint64 gap = sessions[i].acceptedAtMs - sessions[i - 1].acceptedAtMs;
        EXPECT_GE(gap, 900) << "reconnection " << i;
        // The upper bound of 3000 allows connection setup and failure time on top of the 1000 ms
        // wait.
        EXPECT_LE(gap, 3000) << "reconnection " << i;
    }
    const qint64 fifth = sessions[5].acceptedAtMs - sessions[4].acceptedAtMs;
    // 28500 is 30000 less the 5 % a coarse timer may fire early; the upper bound of 33000 leaves 3
    // s for setup.
    EXPECT_GE(fifth, 28500);
    EXPECT_LE(fifth, 33000);
    EXPECT_TRUE(warnings.isEmpty());
}

TEST_F(ViewerSignIn, SignOutStopsReconnection)
{
    TTestBookServerBehaviour behaviour;
    behaviour.fault = TBookServerFault::NoTail;
    TTestBookServer& server = startServer(behaviour);
    TSyncServerConnect& record = addRecord(server);
    ASSERT_TRUE(signIn(record));
    // Waits for the first reconnection so that an attempt is under way when sign-out happens.
    ASSERT_TRUE(processEventsUntil([&]() { return server.acceptedCount() >= 2; }, 20000));
    // The sign-out command: the server is asked to disconnect and reconnection stops,
    // also for the attempt still under way.
    record.disconnectAsync();
    context->stopReConnection();
    ASSERT_TRUE(waitEnded(record));
    // Waiting 3000 ms, three times the first interval, shows that no third connection arrives.
    settle(3000);
    EXPECT_EQ(server.acceptedCount(), 2);
    EXPECT_FALSE(context->reconnectTimer->isActive());
}

TEST_F(ViewerSignIn, RefusedSignInShowsOneBoxAndDoesNotReconnect)
{
    // Two ways a sign-in gets refused; both must produce one box and no reconnection.
    struct
    {
        const char* name;
        TBookServerFault fault;
        QString password;
    } cases[] = {
        {"wrong password", TBookServerFault::None, QStringLiteral("wrong")},
        {"refusal followed at once by command 30", TBookServerFault::RefuseThenClose,
         QStringLiteral("pw")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        warnings.clear();
        TTestBookServerBehaviour behaviour;
        behaviour.fault = c.fault;
        if (c.fault == TBookServerFault::RefuseThenClose)
            behaviour.afterSignIn = {scripted(SyncServerCode::SessionEnd30)};
        TTestBookServer& server = startServer(behaviour);
        TSyncServerConnect& record = addRecord(server);
        ASSERT_TRUE(signIn(record, c.password));
        // Waits for the box first, then for the end of the connection. The 2500 ms settle, longer
        // than the 1000 ms interval, would let any reconnection reach the server.
        ASSERT_TRUE(processEventsUntil([&]() { return !warnings.isEmpty(); }));
        ASSERT_TRUE(waitEnded(record));
        settle(2500);
        ASSERT_EQ(warnings.size(), 1);
        EXPECT_EQ(warnings[0].title, QStringLiteral("Address book error."));
        EXPECT_EQ(warnings[0].text, QStringLiteral("Invalid username or password."));
        EXPECT_EQ(warnings[0].icon, int(QMessageBox::Warning));
        EXPECT_EQ(warnings[0].buttons, QStringList{QStringLiteral("OK")});
        // The refusal sets lastError to ErrorSignInRefused, which is the lastError that shows the
        // box and arms no timer in EndedConnectionReactions.
        EXPECT_EQ(record.lastError, TSyncServerConnect::ErrorSignInRefused);
        EXPECT_EQ(server.acceptedCount(), 1);
        EXPECT_FALSE(context->reconnectTimer->isActive());
    }
}

// A server that ends the session after sign-in, by the transport's close command or by
// one of the messages that end a session, is gone quietly: nothing to report and no
// reconnection.
TEST_F(ViewerSignIn, ServerEndingTheSessionAfterSignInEndsQuietly)
{
    struct
    {
        const char* name;
        TBookServerFault fault;
        QList<TBookServerMessage> afterSignIn;
    } cases[] = {
        {"transport close command 30", TBookServerFault::CloseCommandAfterSignIn, {}},
        {"message 10", TBookServerFault::None, {scripted(SyncServerCode::SessionEnd10)}},
        {"message 20", TBookServerFault::None, {scripted(SyncServerCode::SessionEnd20)}},
        {"message 40", TBookServerFault::None, {scripted(SyncServerCode::SessionEnd40)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        warnings.clear();
        TTestBookServerBehaviour behaviour;
        behaviour.fault = c.fault;
        behaviour.afterSignIn = c.afterSignIn;
        TTestBookServer& server = startServer(behaviour);
        TSyncServerConnect& record = addRecord(server);
        int ended = 0;
        // Counts the ends for this pass. The callback is reset to nullptr at the end of the pass,
        // so a lambda holding a reference to this pass's local counter cannot be called later.
        context->disconnectCallback = [&](TSyncServerConnect&) { ++ended; };
        ASSERT_TRUE(signIn(record));
        ASSERT_TRUE(waitEnded(record));
        EXPECT_EQ(record.lastError, TSyncServerConnect::ErrorNone);
        EXPECT_EQ(ended, 1);
        // The reaction to the end has run: a reconnection would be armed by now.
        EXPECT_FALSE(context->reconnectTimer->isActive());
        // Well past the first reconnection's 1000 ms, with the timers turning, no
        // second connection arrives.
        EXPECT_FALSE(processEventsUntil([&]() { return server.acceptedCount() > 1; }, 2500));
        EXPECT_EQ(server.acceptedCount(), 1);
        // The viewer sent exactly one SignIn message, and the server recorded the session as
        // signed in before it ended.
        EXPECT_EQ(receivedWith(server, SyncServerCode::SignIn).size(), 1);
        EXPECT_TRUE(server.sessions().value(0).signedIn);
        EXPECT_EQ(ended, 1);
        EXPECT_TRUE(warnings.isEmpty());
        context->disconnectCallback = nullptr;
        // Clears the server list so the next pass starts from an empty context.
        context->clearServers();
    }
}

TEST_F(ViewerSignIn, ChangedCertificateQuestion)
{
    // The server presents identity 0 while the record has identity 1 pinned, so the fingerprints
    // differ and the question must be asked.
    const QByteArray presentedPem = bookServerIdentity(0).certificatePem;
    const QByteArray pinnedPem = bookServerIdentity(1).certificatePem;
    const QString expectedFingerprint = opensslFingerprint(presentedPem);
    // 40 characters is a SHA-1 fingerprint written as hex.
    ASSERT_EQ(expectedFingerprint.size(), 40);
    ASSERT_NE(expectedFingerprint, opensslFingerprint(pinnedPem));

    struct
    {
        const char* name;
        int answer;
        bool signsIn;
        bool repinned;
        int questionsOnSecondConnection;
    } cases[] = {
        {"Yes re-pins and signs in", QMessageBox::Yes, true, true, 0},
        {"No signs in and asks again next time", QMessageBox::No, true, false, 1},
        {"Cancel ends quietly", QMessageBox::Cancel, false, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        questions.clear();
        warnings.clear();
        TTestBookServer& server = startServer({}, 0);
        TSyncServerConnect& record = addRecord(server);
        record.certificate = pinnedPem;
        // The answer the collected question box returns for this case.
        answers = {c.answer};
        ASSERT_TRUE(signIn(record));
        // Yes and No both go on to sign in. Cancel ends the connection with no error, no warning
        // and no reconnection.
        if (c.signsIn) {
            ASSERT_TRUE(waitSignedIn(record));
        } else {
            ASSERT_TRUE(waitEnded(record));
            settle(2500);
            EXPECT_EQ(server.acceptedCount(), 1);
            EXPECT_EQ(record.lastError, TSyncServerConnect::ErrorNone);
            EXPECT_TRUE(warnings.isEmpty());
            EXPECT_FALSE(context->reconnectTimer->isActive());
        }
        ASSERT_EQ(questions.size(), 1);
        const TShownBox& box = questions[0];
        EXPECT_EQ(box.title, QStringLiteral("Security alert"));
        EXPECT_EQ(box.text, QStringLiteral("Certificate warning. Potential security breach."));
        EXPECT_EQ(box.icon, int(QMessageBox::Warning));
        EXPECT_TRUE(box.informativeText.startsWith(
            QStringLiteral("The server's key does not match the one Viewer has cached")));
        EXPECT_TRUE(box.informativeText.endsWith(QStringLiteral("\n\nSave the new key?")));
        // Four blank-line separators, so the informative text has five paragraphs.
        EXPECT_EQ(box.informativeText.count(QStringLiteral("\n\n")), 4);
        EXPECT_EQ(box.detailedText, QStringLiteral("Fingerprint SHA-1: ") + expectedFingerprint);
        EXPECT_EQ(box.standardButtons,
                  int(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel));
        EXPECT_EQ(box.defaultButton, QStringLiteral("Cancel"));
        // Only Yes replaces the pinned certificate with the presented one.
        if (c.repinned) {
            EXPECT_EQ(opensslFingerprint(record.certificate), expectedFingerprint);
        } else {
            EXPECT_EQ(record.certificate, pinnedPem);
        }

        // The next connection.
        if (record.getConnected()) {
            record.disconnectAsync();
            ASSERT_TRUE(waitEnded(record));
        }
        questions.clear();
        answers = {QMessageBox::No};
        ASSERT_TRUE(signIn(record));
        ASSERT_TRUE(waitSignedIn(record));
        EXPECT_EQ(questions.size(), c.questionsOnSecondConnection);
        record.disconnectAsync();
        ASSERT_TRUE(waitEnded(record));
    }
}

// The sign-in password reaches config.xml only when "Save password" is ticked; the
// session id never does, while the live record keeps both in memory.
TEST_F(ViewerSignIn, SavedPasswordFieldsInTheOptionsFile)
{
    for (bool save : {false, true}) {
        SCOPED_TRACE(save ? "Save password ticked" : "Save password unticked");
        TTestBookServer& server = startServer();
        TSyncServerConnect& record = addRecord(server);
        ASSERT_TRUE(signIn(record, QStringLiteral("pw"), save));
        ASSERT_TRUE(waitSignedIn(record));
        EXPECT_FALSE(record.sid.isEmpty());
        EXPECT_EQ(record.password(), QStringLiteral("pw"));
        // What start-up and shut-down do: the live list goes into the options.
        options->server_connect_context->assign(*context);
        ASSERT_TRUE(options->save(true));
        const QString config = QString::fromUtf8(configText());
        // Returns the text of every occurrence of the element, whether written as a pair of tags
        // or as a self-closing tag. An empty element gives one empty string, so
        // QStringList{QString()} means exactly one empty element.
        auto element = [&](const QString& name) {
            const QRegularExpression re(QStringLiteral("<%1>([^<]*)</%1>|<%1/>").arg(name));
            QStringList values;
            auto it = re.globalMatch(config);
            while (it.hasNext())
                values << it.next().captured(1);
            return values;
        };
        // The session id is written as an empty element in both cases, even though the live record
        // holds one.
        EXPECT_EQ(element(QStringLiteral("sid")), QStringList{QString()});
        if (save) {
            EXPECT_EQ(element(QStringLiteral("pwd")).value(0).isEmpty(), false);
            EXPECT_EQ(element(QStringLiteral("logon_password")).value(0).isEmpty(), false);
            // The saved values are present but never the plain password text.
            EXPECT_FALSE(config.contains(QStringLiteral(">pw<")));
        } else {
            EXPECT_EQ(element(QStringLiteral("pwd")), QStringList{QString()});
            EXPECT_EQ(element(QStringLiteral("logon_password")), QStringList{QString()});
        }
        // Read back, the saved password signs in automatically only when it was saved.
        TOpts reread(dataPath(TOpts::OptionsFileName));
        ASSERT_TRUE(reread.load());
        EXPECT_EQ(reread.server_connect_context->logonPassword,
                  save ? QStringLiteral("pw") : QString());
        record.disconnectAsync();
        ASSERT_TRUE(waitEnded(record));
        context->clearServers();
    }
}

// The server manager removes the server while its certificate question is open: the
// record is freed once its thread has ended, and the answer that follows touches it
// no more.
TEST_F(ViewerSignIn, ServerRemovedWhileTheCertificateQuestionIsOpen)
{
    TTestBookServer& server = startServer({}, 0);
    TSyncServerConnect& record = addRecord(server);
    record.certificate = bookServerIdentity(1).certificatePem;
    // Thread count before the connection, so the test can check afterwards that no thread was left
    // behind.
    const int threadsBefore = processThreadCount();
    // Runs while the certificate question is open. Assigning an empty context removes the record;
    // the callback then waits until the server has seen the session finish.
    whileAsking = [&](const TShownBox&) {
        TSyncServerConnectContext without;
        context->assignServers(without);
        // The connection ends and its record is freed while the box is still open.
        EXPECT_TRUE(processEventsUntil([&]() { return server.waitForFinishedSessions(1, 0); }));
        settle(1000);
    };
    // The Yes answer comes after the record is gone and must not reach it.
    answers = {QMessageBox::Yes};
    ASSERT_TRUE(signIn(record));
    ASSERT_TRUE(processEventsUntil([&]() { return questions.size() == 1; }));
    whileAsking = nullptr;
    settle(1500);
    EXPECT_TRUE(context->servers.isEmpty());
    EXPECT_TRUE(warnings.isEmpty());
    EXPECT_FALSE(context->reconnectTimer->isActive());
    EXPECT_EQ(server.acceptedCount(), 1);
    EXPECT_LE(processThreadCount(), threadsBefore);
}
