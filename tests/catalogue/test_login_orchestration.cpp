// The connection manager's logins against the test host over loopback: one login at
// a time per connection, the flags and signals when a login ends, the follow-up
// system information and action, and logging off.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMutexLocker>
#include <QThread>

#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "catalogue/login_window_hook.h"
#include "foundations/global_viewer.h"
#include "hostlink/host_preamble.h"
#include "hostlink/my_encryption.h"
#include "hostlink/my_viewer_auth_credentials.h"
#include "hostlink/transport_context.h"
#include "hostlink/transport_context_manager.h"
#include "hostlink/viewer_auth_qt.h"
#include "hostlink/viewer_auth_thread.h"
#include "peers/test_host.h"
#include "support/support_loopback_host.h"
#include "support/support_wait.h"

namespace {

// The password the test host demands and the connection saves in SetUp; the failing-login tests
// replace only the connection's copy with "wrong", so the host's stays the same.
const QString HostPassword = QStringLiteral("orchestration-secret");

// Logins against the test host run whole TLS dialogues; they get more time than
// the shared wait's default.
constexpr int LoginWaitMs = 60000;

// Gives the options for the host member's initializer, so the host already has its password when
// SetUp starts it.
TTestHostOptions hostOptions()
{
    TTestHostOptions options;
    options.password = HostPassword;
    return options;
}

// Each test gets a started test host, one connection aimed at its port with the password saved, no
// login-window hook, and recorders for the manager's signals that concern this connection.
class LoginOrchestrationTest : public TLoopbackHostTest
{
protected:
    void SetUp() override
    {
        TLoopbackHostTest::SetUp();
        manager = GlobalViewer::ConnectionManager;
        // ASSERT inside SetUp stops the fixture here, so no test body runs with a null manager.
        ASSERT_NE(manager, nullptr);
        ASSERT_TRUE(host.start());
        // SavePass and the stored password let a non-interactive login answer the host without
        // asking anyone.
        ASSERT_TRUE(addHostConnection(host.port(), [](TConnection& added) {
            added.SavePass = true;
            added.setPassword(HostPassword);
        }));
        // These tests bring their own stand-in window, or none.
        savedHook = TLoginWindowHook::create;
        // The hook is cleared so a login cannot open a window unless a test installs its own;
        // TearDown puts the saved one back for later tests.
        TLoginWindowHook::create = nullptr;
        // The recorders are attached last, so signalsSeen is still empty when each test body
        // starts.
        connect();
    }

    void TearDown() override
    {
        // The recorders capture this, so they are disconnected first and cannot append to a
        // fixture that is being torn down.
        for (const QMetaObject::Connection& c : connections)
            QObject::disconnect(c);
        TLoginWindowHook::create = savedHook;
        host.stop();
        removeHostConnection();
    }

    // Three recorders, each filtered by connectionId, append short tags to signalsSeen in arrival
    // order; the tests compare these lists to check order. finishedLogins counts finished threads
    // for waitForLogin.
    void connect()
    {
        connections << QObject::connect(manager, &TConnectionManager::connectionViewUpdated,
                                        [this](QString id) {
                                            if (id == connectionId)
                                                signalsSeen << QStringLiteral("view");
                                        });
        connections << QObject::connect(
            manager, &TConnectionManager::startActionRequired, [this](QString id, int action) {
                if (id == connectionId)
                    signalsSeen << QStringLiteral("action %1").arg(action);
            });
        connections << QObject::connect(manager, &TConnectionManager::authThreadFinished,
                                        [this](TViewerAuthThread& thread) {
                                            if (thread.connectionId == connectionId) {
                                                signalsSeen << QStringLiteral("finished");
                                                ++finishedLogins;
                                            }
                                        });
    }

    // Waits until the login has finished and its thread object has been released.
    void waitForLogin(int count = 1)
    {
        // Fails the test if finishedLogins has not reached count within LoginWaitMs; the count
        // accumulates over a test, so a second login waits for 2.
        ASSERT_TRUE(processEventsUntil([&]() { return finishedLogins >= count; }, LoginWaitMs));
        // This explicit DeferredDelete pass releases the thread object; the test does not rely on
        // event processing alone for that.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Waits for the system-information round trip the host answers after a login.
    void waitForHostSessions(int count)
    {
        // Both waits are needed: the host must have closed count sessions, and the context manager
        // must hold no contexts, so the viewer side of each session is gone as well. After one
        // login the tests wait for 2, the login session and the command session that follows it.
        ASSERT_TRUE(processEventsUntil([&]() { return host.finishedSessionCount() >= count; },
                                       LoginWaitMs));
        ASSERT_TRUE(processEventsUntil(
            [&]() { return GlobalViewer::ContextManager->contextCount() == 0; }, LoginWaitMs));
    }

    unsigned keyHandle()
    {
        // keyHandle is read under the record lock because the login thread writes it; 0 means no
        // key is registered, which the failure and log-off tests check.
        QMutexLocker locker(connection->recordLock);
        return connection->keyHandle;
    }

    QList<TTestHostSessionRecord> sessionsOfKind(int kind)
    {
        // Filters the host's session records by kind; the tests below treat kind 3 as login
        // sessions and kind 2 as command sessions.
        QList<TTestHostSessionRecord> found;
        for (const TTestHostSessionRecord& r : host.sessions())
            if (r.kind == kind)
                found << r;
        return found;
    }

    TTestHost host{hostOptions()};
    TConnectionManager* manager = nullptr;
    QStringList signalsSeen;
    int finishedLogins = 0;
    QList<QMetaObject::Connection> connections;
    TLoginWindowHook::TCreate savedHook;
};

TEST_F(LoginOrchestrationTest, SuccessWithActionSignalsInOrderAndAsksForSystemInformation)
{
    // Non-interactive login with action 1 and no given credentials.
    manager->tryLogin(*connection, 1, true, false, nullptr);
    // loggingIn is set at once by tryLogin, before any event is processed.
    EXPECT_TRUE(connection->loggingIn);
    waitForLogin();
    // The system-information answer may refresh the row once more afterwards.
    EXPECT_EQ(signalsSeen.mid(0, 4), (QStringList{"view", "view", "action 1", "finished"}));
    EXPECT_FALSE(connection->loggingIn);
    EXPECT_TRUE(connection->loggedOn);
    EXPECT_TRUE(connection->available);

    // Exactly the host's 32 bytes are registered for the connection.
    waitForHostSessions(2);
    const QList<TTestHostSessionRecord> logins = sessionsOfKind(3);
    ASSERT_EQ(logins.size(), 1);
    QByteArray key;
    // Looks up the bytes registered under the connection's handle and compares them with the key
    // the host recorded issuing.
    ASSERT_TRUE(TMyEncryption::getOpenSSLKey(keyHandle(), key));
    EXPECT_EQ(key, logins[0].auth.issuedKey);
    EXPECT_TRUE(logins[0].auth.ackVerified);

    // The host then sees the command session of 26 and answers it.
    const QList<TTestHostSessionRecord> commands = sessionsOfKind(2);
    ASSERT_EQ(commands.size(), 1);
    // The command session passed the host's check with answer 1, carried command 26 and was
    // answered.
    EXPECT_EQ(commands[0].checkAnswer, 1);
    EXPECT_EQ(commands[0].command, 26);
    EXPECT_TRUE(commands[0].replySent);
}

TEST_F(LoginOrchestrationTest, SecondTryLoginWhileOneRunsIsIgnored)
{
    manager->tryLogin(*connection, 0, true, false, nullptr);
    // The first call has set loggingIn, so this one returns after no signal at all, leaving only
    // the first call's single view refresh.
    manager->tryLogin(*connection, 1, true, false, nullptr);
    EXPECT_EQ(signalsSeen, QStringList{"view"});
    waitForLogin();
    waitForHostSessions(2);
    // Only one login session reached the host, so the second call did not start another dialogue.
    EXPECT_EQ(sessionsOfKind(3).size(), 1);
    // No action: the second call's follow-up never ran.
    EXPECT_EQ(signalsSeen.mid(0, 3), (QStringList{"view", "view", "finished"}));
    EXPECT_FALSE(signalsSeen.contains(QStringLiteral("action 1")));
}

TEST_F(LoginOrchestrationTest, ArgumentsWinOverGivenCredentials)
{
    TMyViewerAuthCredentials given;
    given.password = HostPassword;
    given.next_action = 2;
    given.allow_interact = true;
    // The given credentials ask for action 2 and interaction, while the arguments say action 0 and
    // no interaction.
    manager->tryLogin(*connection, 0, true, false, &given);
    waitForLogin();
    EXPECT_TRUE(connection->loggedOn);
    EXPECT_FALSE(signalsSeen.contains(QStringLiteral("action 2")));
    // The caller's credentials object keeps its next_action of 2 after the login.
    EXPECT_EQ(given.next_action, 2);
}

TEST_F(LoginOrchestrationTest, FailedLoginLeavesTheConnectionUnusable)
{
    connection->setPassword(QStringLiteral("wrong"));
    manager->tryLogin(*connection, 1, true, false, nullptr);
    waitForLogin();
    // With the wrong password the login still ends with a view refresh and the finished signal,
    // but action 1 is never requested.
    EXPECT_EQ(signalsSeen, (QStringList{"view", "view", "finished"}));
    EXPECT_FALSE(connection->loggedOn);
    EXPECT_TRUE(connection->available);
    EXPECT_EQ(keyHandle(), 0u);
    // Proving that no command session starts needs time: the host's login session must end, then
    // 300 ms pass before its session list is checked for kind 2.
    ASSERT_TRUE(host.waitForFinishedSessions(1));
    QThread::msleep(300);
    EXPECT_TRUE(sessionsOfKind(2).isEmpty());
}

TEST_F(LoginOrchestrationTest, HostThatAdmitsWithoutDialogueLeavesLoggedOnButNotAvailable)
{
    TTestHostAuthBehaviour behaviour;
    // Field c is set to 1 on the host, giving the admission without a dialogue that the test name
    // describes.
    behaviour.c = 1;
    host.setAuthBehaviour(behaviour);
    manager->tryLogin(*connection, 0, true, false, nullptr);
    waitForLogin();
    EXPECT_TRUE(connection->loggedOn);
    EXPECT_FALSE(connection->available);
    waitForHostSessions(2);
}

TEST_F(LoginOrchestrationTest, LogoffRemovesTheKeySoLaterSessionsFailTheCheck)
{
    manager->tryLogin(*connection, 0, true, false, nullptr);
    waitForLogin();
    waitForHostSessions(2);
    const unsigned handle = keyHandle();
    ASSERT_NE(handle, 0u);
    // A non-empty direct address, so the log-off can be seen clearing it.
    connection->directAddress = QStringLiteral("10.0.0.1");
    signalsSeen.clear();

    manager->logoffConnection(*connection);
    // One view refresh, and the flags, direct address and handle are all reset before
    // logoffConnection returns.
    EXPECT_EQ(signalsSeen, QStringList{"view"});
    EXPECT_FALSE(connection->loggedOn);
    EXPECT_TRUE(connection->available);
    EXPECT_TRUE(connection->directAddress.isEmpty());
    EXPECT_EQ(keyHandle(), 0u);
    QByteArray key;
    // The key was removed from the store, so the old handle no longer resolves.
    EXPECT_FALSE(TMyEncryption::getOpenSSLKey(handle, key));

    // A command session made now cannot pass the security check.
    std::shared_ptr<TTransportContext> context =
        GlobalViewer::ContextManager->createSharedContext();
    context->connection = connection;
    context->sessionKind = SessionKind::Command;
    EXPECT_FALSE(TTransportContext::makeConnection(*context, true));
}

// A log-off is remembered until the next login starts, so that a session ending
// meanwhile does not log the connection on again; it never stands beside a
// logged-on connection, also when the log-off came while a login was running.
TEST_F(LoginOrchestrationTest, LogoffOnRequestIsRememberedUntilTheNextLogin)
{
    EXPECT_FALSE(connection->loggedOffOnRequest);
    manager->logoffConnection(*connection);
    EXPECT_TRUE(connection->loggedOffOnRequest);
    manager->tryLogin(*connection, 0, true, false, nullptr);
    // Starting a login clears the flag before the dialogue runs.
    EXPECT_FALSE(connection->loggedOffOnRequest);
    manager->logoffConnection(*connection); // while the login runs
    // A log-off during the running login sets the flag again, but the successful end clears it.
    EXPECT_TRUE(connection->loggedOffOnRequest);
    waitForLogin();
    EXPECT_TRUE(connection->loggedOn);
    EXPECT_FALSE(connection->loggedOffOnRequest);
    waitForHostSessions(2);

    manager->logoffConnection(*connection);
    EXPECT_TRUE(connection->loggedOffOnRequest);
    // A failed login leaves the connection logged off, not logged off on request.
    connection->setPassword(QStringLiteral("wrong"));
    manager->tryLogin(*connection, 0, true, false, nullptr);
    // The wait asks for 2 because finishedLogins still counts the first login of this test.
    waitForLogin(2);
    EXPECT_FALSE(connection->loggedOn);
    EXPECT_FALSE(connection->loggedOffOnRequest);
}

TEST_F(LoginOrchestrationTest, LogoffOfAnIdleConnectionRemovesItsKeyWithoutSignal)
{
    // A 32-byte key registered by hand; with no login running, the handle is set without taking
    // the record lock.
    const unsigned handle = TMyEncryption::addOpenSSLKey(QByteArray(32, 's'));
    connection->keyHandle = handle;
    manager->logoffConnection(*connection);
    // A connection that is not logged on gets no view refresh, yet its key is still removed.
    EXPECT_TRUE(signalsSeen.isEmpty());
    EXPECT_EQ(connection->keyHandle, 0u);
    QByteArray key;
    EXPECT_FALSE(TMyEncryption::getOpenSSLKey(handle, key));
}

TEST_F(LoginOrchestrationTest, InteractiveLoginWithoutWindowRunsSilently)
{
    // Interactive is asked for, but with no hook set the login completes without a window and
    // succeeds.
    manager->tryLogin(*connection, 0, true, true, nullptr);
    waitForLogin();
    EXPECT_TRUE(connection->loggedOn);
}

TEST_F(LoginOrchestrationTest, InteractiveLoginHandsTheThreadToTheWindow)
{
    bool interactive = false;
    // The hook receives the thread and connection id; it records the interactive flag and requests
    // an abort, and the string it returns becomes the credentials' uid that the finished recorder
    // reads.
    TLoginWindowHook::create = [&](TViewerAuthThread& thread, const QString& id) {
        EXPECT_EQ(id, connectionId);
        interactive = thread.auth->interactive;
        // This stand-in window gives up at once.
        thread.auth->abortRequested = true;
        return QStringLiteral("{window-uid}");
    };
    QString uid;
    // Added to connections so TearDown disconnects it along with the fixture's recorders.
    connections << QObject::connect(
        manager, &TConnectionManager::authThreadFinished,
        [&](TViewerAuthThread& thread) { uid = thread.auth->credentials->uid; });
    manager->tryLogin(*connection, 1, true, true, nullptr);
    waitForLogin();
    EXPECT_TRUE(interactive);
    EXPECT_EQ(uid, QStringLiteral("{window-uid}"));
    // The aborted login leaves the connection logged off with no key.
    EXPECT_FALSE(connection->loggedOn);
    EXPECT_EQ(keyHandle(), 0u);
}

TEST_F(LoginOrchestrationTest, ConnectionDeletedDuringLoginOnlyFinishes)
{
    manager->tryLogin(*connection, 1, true, false, nullptr);
    // deleteConnection succeeds while the login runs.
    ASSERT_TRUE(manager->deleteConnection(connectionId));
    waitForLogin();
    // Only the starting view refresh and the finished signal: no end-of-login refresh and no
    // action for the deleted connection.
    EXPECT_EQ(signalsSeen, (QStringList{"view", "finished"}));
    // The manager deleted the connection, so the pointer is cleared and nothing after the test
    // body uses it.
    connection = nullptr;
}

} // namespace
