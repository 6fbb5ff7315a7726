// Logins of the authentication thread against the test host over loopback: the
// plain preamble, TLS with a certificate made at test time, the dialogue, the host
// key check, host errors and session keys.

#include <gtest/gtest.h>

#include <QMutexLocker>
#include <QSslCertificate>

#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "foundations/global_viewer.h"
#include "foundations/version.h"
#include "hostlink/host_preamble.h"
#include "hostlink/my_encryption.h"
#include "hostlink/my_viewer_auth_credentials.h"
#include "hostlink/transport_context.h"
#include "hostlink/transport_context_manager.h"
#include "hostlink/viewer_auth_qt.h"
#include "hostlink/viewer_auth_thread.h"
#include "peers/peer_codec.h"
#include "peers/test_host.h"
#include "peers/test_host_auth.h"
#include "support/support_loopback_host.h"

namespace {

// The fixture stores the same password and user name in the connection that the host is started
// with, so a default login succeeds. Tests that want a refusal change one side, as
// WrongStoredPasswordGivesWrongPassword does.
const QString HostPassword = QStringLiteral("host-secret");
const QString HostUser = QStringLiteral("operator");

// Builds the options for the host member, which is initialised from it when the fixture is
// constructed, before SetUp runs.
TTestHostOptions hostOptions()
{
    TTestHostOptions options;
    options.password = HostPassword;
    options.userName = HostUser;
    return options;
}

// Copies out what a test checks: the thread's flags and state, and the host's record of the one
// session. These are copied before the thread object goes out of scope in login(). The value -1 is
// only a default, because login() always overwrites the state.
struct TLoginResult
{
    bool authOk = false;
    bool dialogueRan = false;
    int state = -1;
    bool keyReceived = false;
    TTestHostSessionRecord session;
};

class AuthLoginTest : public TLoopbackHostTest
{
protected:
    // Order matters: the host has to be started before its port is handed to addHostConnection.
    // SavePass with the shared password and user makes later silent logins use stored credentials.
    void SetUp() override
    {
        TLoopbackHostTest::SetUp();
        ASSERT_NE(GlobalViewer::ContextManager, nullptr);
        ASSERT_TRUE(host.start());
        ASSERT_TRUE(addHostConnection(host.port(), [](TConnection& added) {
            added.SavePass = true;
            added.setPassword(HostPassword);
            added.my_user_name = HostUser;
        }));
    }

    // Tears down in the reverse order: the connection is removed before the host stops.
    void TearDown() override
    {
        removeHostConnection();
        host.stop();
    }

    // Reads keyHandle under the connection's recordLock, the same lock the tests take when they
    // set it.
    unsigned connectionKeyHandle()
    {
        QMutexLocker locker(connection->recordLock);
        return connection->keyHandle;
    }

    // One silent login with the stored credentials; waits for the thread and for the
    // host to see the connection end.
    TLoginResult login(const TTestHostAuthBehaviour& behaviour)
    {
        // Clearing first means the single session the host records afterwards belongs to this
        // login. The check on sessions.size() relies on that.
        host.clearSessions();
        host.setAuthBehaviour(behaviour);
        TMyViewerAuthCredentials credentials;
        credentials.password = connection->password();
        credentials.my_user_name = HostUser;
        credentials.my_user_password = HostPassword;
        // The thread holds a pointer to credentials on this stack frame. The wait below keeps the
        // pointer valid until the thread ends.
        TViewerAuthThread thread(connectionId, &credentials);
        thread.start();
        // These are EXPECT rather than ASSERT, so a timeout still fills the result. The caller's
        // checks then report what went wrong.
        EXPECT_TRUE(thread.wait(60000));
        EXPECT_TRUE(host.waitForFinishedSessions(1, 30000));
        TLoginResult result;
        result.authOk = thread.authOk;
        result.dialogueRan = thread.dialogueRan;
        result.state = thread.auth->state;
        result.keyReceived = thread.auth->keyReceived;
        const QList<TTestHostSessionRecord> sessions = host.sessions();
        EXPECT_EQ(sessions.size(), 1);
        // value(0) yields a default record when no session was seen, so the field checks fail
        // instead of reading out of range.
        result.session = sessions.value(0);
        return result;
    }

    // Four-byte big-endian encoding of a value. The expected preambles are built by concatenating
    // these, e.g. be(777) + be(0) + be(70250) gives 12 bytes.
    static QByteArray be(qint32 value) { return TPeerCodec::int32BE(value); }

    TTestHost host{hostOptions()};
};

TEST_F(AuthLoginTest, SilentHappyPathRegistersTheHostsKeyAndOpensAScreenSession)
{
    TLoginResult r = login(TTestHostAuthBehaviour());
    EXPECT_TRUE(r.authOk);
    EXPECT_TRUE(r.dialogueRan);
    EXPECT_TRUE(r.keyReceived);
    // 30 is the state the dialogue reaches once the session key is taken, as the protocol tests
    // also show.
    EXPECT_EQ(r.state, 30);
    const TTestHostAuthRecord& auth = r.session.auth;
    EXPECT_EQ(r.session.kind, 3);
    EXPECT_EQ(r.session.connectionLine, connectionId);
    // Before TLS the viewer sends 777, 0 and its transport version 70250 in plain, which the host
    // echoes as transportVersion.
    EXPECT_EQ(auth.plainReceived, be(777) + be(0) + be(70250));
    EXPECT_TRUE(auth.tlsUp);
    EXPECT_EQ(auth.transportVersion, 70250);
    EXPECT_EQ(auth.requestKind, 1);
    EXPECT_EQ(auth.requestPassword, HostPassword);
    EXPECT_TRUE(auth.credentialsAccepted);
    // The viewer sent the request (3) and the key acknowledgement (7). The host sent the opening
    // (2) and the session key (10).
    EXPECT_EQ(auth.codesReceived, (QList<int>{3, 7}));
    EXPECT_EQ(auth.codesSent, (QList<int>{2, 10}));
    EXPECT_TRUE(auth.ackVerified);
    EXPECT_TRUE(auth.closeSent);

    // The key table holds exactly the host's 32 bytes under the connection's handle.
    QByteArray key;
    ASSERT_TRUE(TMyEncryption::getOpenSSLKey(connectionKeyHandle(), key));
    EXPECT_EQ(key, auth.issuedKey);
    EXPECT_EQ(key.size(), 32);
    // The first host key seen is kept.
    QByteArray hostCertificate, hostKey;
    ASSERT_TRUE(TTestHostAuth::hostIdentity(hostCertificate, hostKey));
    EXPECT_EQ(QSslCertificate(connection->certificate), QSslCertificate(hostCertificate));

    // A screen session made afterwards passes the security check with that key.
    host.clearSessions();
    {
        // The context exists only inside this block, so it is released before waiting for the host
        // to finish the session.
        std::shared_ptr<TTransportContext> context =
            GlobalViewer::ContextManager->createSharedContext();
        context->connection = connection;
        context->sessionKind = SessionKind::Screen;
        EXPECT_TRUE(TTransportContext::makeConnection(*context, true));
    }
    ASSERT_TRUE(host.waitForFinishedSessions(1));
    // checkAnswer 1 is the host's record that the screen session's security check passed with the
    // registered key.
    EXPECT_EQ(host.sessions().value(0).checkAnswer, 1);
}

TEST_F(AuthLoginTest, UserAndPasswordMethodAndVersionExchange)
{
    // Priority 0 with mask 3 selects kind 2, user and password, as in the AuthKindTable case {0,
    // 3, 2}.
    connection->priority_auth_kind = 0;
    TTestHostAuthBehaviour behaviour;
    behaviour.methodsMask = 3;
    behaviour.waitForUser = true;
    behaviour.askVersion = true;
    behaviour.sendVersion = true;
    TLoginResult r = login(behaviour);
    EXPECT_TRUE(r.authOk);
    EXPECT_EQ(r.state, 30);
    EXPECT_EQ(r.session.auth.requestKind, 2);
    EXPECT_EQ(r.session.auth.requestUser, HostUser);
    EXPECT_TRUE(r.session.auth.credentialsAccepted);
    // Codes 8 and 9 are the viewer's side of the version exchange: 8 answers the host's question
    // (6), and 9 answers the host's version (8).
    EXPECT_TRUE(r.session.auth.codesReceived.contains(8));
    EXPECT_TRUE(r.session.auth.codesReceived.contains(9));
    TVersion viewerVersion;
    ASSERT_TRUE(viewerVersion.unSerialize(r.session.auth.viewerVersionRecord));
    EXPECT_EQ(viewerVersion.version, TVersion::current()->version);
    QMutexLocker locker(connection->recordLock);
    // The values the host reported about itself are written into the connection record, read here
    // under its lock.
    EXPECT_EQ(connection->mac, QStringLiteral("00:11:22:33:44:55"));
    EXPECT_EQ(connection->last_version, 70250);
    EXPECT_EQ(connection->last_beta_version, 3);
    EXPECT_EQ(connection->last_text_version, QStringLiteral("host-test-1"));
}

// x, echo, a and c set how the test host behaves in the plain preamble. expectedBytes is what the
// host must have received before TLS.
struct TPreambleCase
{
    const char* name;
    qint32 x;
    qint32 echo;
    qint32 a;
    qint32 c;
    QByteArray expectedBytes;
    bool authOk;
    bool dialogueRan;
    int state;
};

TEST_F(AuthLoginTest, PlainPreambleTable)
{
    // In the "X 1" case the viewer sends be(1) and a one-byte blob before the tail, which is 4 + 1
    // + 12 = 17 bytes. With a wrong echo the viewer stops after be(777) and the state stays at 10.
    // With C 1 it is admitted without the dialogue, so authOk is true but the state is 10.
    const QByteArray tail = be(777) + be(0) + be(70250);
    const TPreambleCase cases[] = {
        {"X 0", 0, -1, 6, 0, tail, true, true, 30},
        {"X 1 sends a one-byte blob", 1, -1, 6, 0, be(1) + QByteArray(1, '\0') + tail, true, true,
         30},
        {"wrong echo", 0, 778, 6, 0, be(777), false, false, 10},
        {"A 5", 0, -1, 5, 0, tail, false, false, 10},
        {"A 6 C 1 admits without dialogue", 0, -1, 6, 1, tail, true, false, 10},
    };
    for (const TPreambleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no key, so the handle-0 check after a failed case only reflects
        // that case.
        TMyEncryption::removeOpenSSLKey(connectionKeyHandle());
        connection->keyHandle = 0;
        TTestHostAuthBehaviour behaviour;
        behaviour.x = c.x;
        behaviour.echo = c.echo;
        behaviour.a = c.a;
        behaviour.c = c.c;
        TLoginResult r = login(behaviour);
        EXPECT_EQ(r.session.auth.plainReceived, c.expectedBytes);
        EXPECT_EQ(r.authOk, c.authOk);
        EXPECT_EQ(r.dialogueRan, c.dialogueRan);
        EXPECT_EQ(r.state, c.state);
        // TLS comes up exactly in the cases where the dialogue ran.
        EXPECT_EQ(r.session.auth.tlsUp, c.dialogueRan);
        if (!c.dialogueRan) {
            EXPECT_EQ(connectionKeyHandle(), 0u);
        }
    }
}

TEST_F(AuthLoginTest, HostErrorsEndTheSilentDialogueWithTheirState)
{
    struct TCase
    {
        int error;
        qint64 intParam;
        int state;
    };
    // Error 1003 maps by its int parameter: 0 gives 10060, any other value gives 10170. Codes
    // outside 1001 to 1009, such as 999, give 10150.
    const TCase cases[] = {{1001, 0, 10020}, {1002, 0, 10010}, {1003, 0, 10060}, {1003, 5, 10170},
                           {1004, 0, 10050}, {1005, 0, 10070}, {1006, 0, 10080}, {1007, 0, 10090},
                           {1008, 0, 10130}, {1009, 0, 10140}, {999, 0, 10150}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.error);
        SCOPED_TRACE(c.intParam);
        TTestHostAuthBehaviour behaviour;
        behaviour.errorCode = c.error;
        behaviour.errorIntParam = c.intParam;
        TLoginResult r = login(behaviour);
        EXPECT_EQ(r.state, c.state);
        EXPECT_FALSE(r.authOk);
        EXPECT_TRUE(r.dialogueRan);
        // The viewer ended the dialogue after the request: nothing more came.
        EXPECT_EQ(r.session.auth.codesReceived, QList<int>{3});
        // A refused login must not leave a registered key.
        EXPECT_EQ(connectionKeyHandle(), 0u);
    }
}

TEST_F(AuthLoginTest, WrongStoredPasswordGivesWrongPassword)
{
    // The host still expects HostPassword, so the request fails with 10010, the same state as host
    // error 1002.
    connection->setPassword(QStringLiteral("not-it"));
    TLoginResult r = login(TTestHostAuthBehaviour());
    EXPECT_FALSE(r.authOk);
    EXPECT_EQ(r.state, 10010);
    EXPECT_FALSE(r.session.auth.credentialsAccepted);
}

TEST_F(AuthLoginTest, StoredHostKeyDifferingInOneByteIsRefusedBeforeAnyRequest)
{
    QByteArray hostCertificate, hostKey;
    ASSERT_TRUE(TTestHostAuth::hostIdentity(hostCertificate, hostKey));
    // The stored copy is what the transport presents; find it with a first login.
    TLoginResult first = login(TTestHostAuthBehaviour());
    ASSERT_TRUE(first.authOk);
    // The stored certificate is the copy the first login kept. It is altered here so the next
    // check compares it against what the host presents.
    QByteArray stored = connection->certificate;
    ASSERT_FALSE(stored.isEmpty());
    // Setting the middle byte to 'B' if it is 'A' and to 'A' otherwise guarantees a change in
    // exactly one byte.
    stored[stored.size() / 2] = stored[stored.size() / 2] == 'A' ? 'B' : 'A';
    connection->certificate = stored;

    TLoginResult r = login(TTestHostAuthBehaviour());
    // 10030 comes with no request sent (requestCount 0). The mismatching stored certificate is
    // left as it was, not replaced by the host's.
    EXPECT_EQ(r.state, 10030);
    EXPECT_FALSE(r.authOk);
    EXPECT_TRUE(r.dialogueRan);
    EXPECT_EQ(r.session.auth.requestCount, 0);
    EXPECT_FALSE(r.session.auth.codesReceived.contains(3));
    EXPECT_EQ(connection->certificate, stored);
}

TEST_F(AuthLoginTest, KeyBeforeTheRequestIsRefused)
{
    TTestHostAuthBehaviour behaviour;
    // The host sends the session key before it receives any request. The key is refused and no
    // acknowledgement (7) follows.
    behaviour.keyFirst = true;
    TLoginResult r = login(behaviour);
    EXPECT_FALSE(r.authOk);
    EXPECT_FALSE(r.keyReceived);
    EXPECT_EQ(connectionKeyHandle(), 0u);
    EXPECT_FALSE(r.session.auth.codesReceived.contains(7));
}

TEST_F(AuthLoginTest, KeysOfAWrongLengthRegisterNothing)
{
    // 31 and 33 bracket the required 32 bytes, and 0 covers an empty key.
    for (int length : {31, 33, 0}) {
        SCOPED_TRACE(length);
        TTestHostAuthBehaviour behaviour;
        behaviour.keyLength = length;
        TLoginResult r = login(behaviour);
        EXPECT_FALSE(r.authOk);
        EXPECT_FALSE(r.keyReceived);
        EXPECT_EQ(connectionKeyHandle(), 0u);
        EXPECT_FALSE(r.session.auth.codesReceived.contains(7));
    }
}

TEST_F(AuthLoginTest, KeyFollowedAtOnceByTheHostClosingStillLogsIn)
{
    TTestHostAuthBehaviour behaviour;
    // The host closes right after sending the key. The key is still registered and matches the one
    // issued.
    behaviour.closeAfterKey = true;
    TLoginResult r = login(behaviour);
    EXPECT_TRUE(r.authOk);
    EXPECT_TRUE(r.keyReceived);
    QByteArray key;
    ASSERT_TRUE(TMyEncryption::getOpenSSLKey(connectionKeyHandle(), key));
    EXPECT_EQ(key, r.session.auth.issuedKey);
}

TEST_F(AuthLoginTest, SilentLoginEndsWhenTheHostAsksForAOneTimePassword)
{
    TTestHostAuthBehaviour behaviour;
    // The silent thread cannot supply a one-time password, so after the request (3) it sends
    // nothing, and the host receives no OTP.
    behaviour.askOtp = true;
    behaviour.otp = QStringLiteral("123456");
    TLoginResult r = login(behaviour);
    EXPECT_FALSE(r.authOk);
    EXPECT_EQ(r.session.auth.codesReceived, QList<int>{3});
    EXPECT_TRUE(r.session.auth.otpReceived.isEmpty());
}

TEST_F(AuthLoginTest, NoUsableMethodEndsWithoutRequest)
{
    struct TCase
    {
        int priority;
        int mask;
        int state;
    };
    // Each pair gives no usable kind: priority 2 needs bit 2, priority 0 gets only bit 4, and
    // priority 1 needs bit 1. Each ends with 10160 and no request.
    const TCase cases[] = {{2, 1, 10160}, {0, 4, 10160}, {1, 2, 10160}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.priority * 100 + c.mask);
        connection->priority_auth_kind = c.priority;
        TTestHostAuthBehaviour behaviour;
        behaviour.methodsMask = c.mask;
        TLoginResult r = login(behaviour);
        EXPECT_EQ(r.state, c.state);
        EXPECT_FALSE(r.authOk);
        EXPECT_EQ(r.session.auth.requestCount, 0);
    }
    // Mask 0 ends the dialogue with the state unchanged.
    connection->priority_auth_kind = 0;
    TTestHostAuthBehaviour behaviour;
    behaviour.methodsMask = 0;
    TLoginResult r = login(behaviour);
    EXPECT_EQ(r.state, 10);
    EXPECT_EQ(r.session.auth.requestCount, 0);
}

TEST_F(AuthLoginTest, NewKeyReplacesAndRemovesTheEarlierOne)
{
    // A key is registered by hand under the connection's handle, so the test can check that the
    // login's new key replaces it and the old handle is removed from the table.
    const unsigned earlier = TMyEncryption::addOpenSSLKey(QByteArray(32, 'e'));
    {
        QMutexLocker locker(connection->recordLock);
        connection->keyHandle = earlier;
    }
    TLoginResult r = login(TTestHostAuthBehaviour());
    ASSERT_TRUE(r.authOk);
    EXPECT_NE(connectionKeyHandle(), earlier);
    QByteArray key;
    EXPECT_FALSE(TMyEncryption::getOpenSSLKey(earlier, key));
}

TEST_F(AuthLoginTest, DeletedConnectionEndsTheThreadAtOnce)
{
    // The id matches no connection and the credentials are null. The thread ends with state 0 and
    // leaves no transport context behind.
    TViewerAuthThread thread(QStringLiteral("{not-in-the-catalogue}"), nullptr);
    thread.start();
    ASSERT_TRUE(thread.wait(10000));
    EXPECT_FALSE(thread.authOk);
    EXPECT_EQ(thread.auth->state, 0);
    EXPECT_EQ(GlobalViewer::ContextManager->contextCount(), 0);
}

} // namespace
