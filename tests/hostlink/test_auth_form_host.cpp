// The authentication window in real interactive logins against the test host over
// loopback (TLS with a certificate made at test time): unseen logins with saved
// credentials, wrong passwords, the host-key question, one-time passwords,
// unreachable hosts with their reconnects, a host without methods, and a close
// while the thread still waits for the host.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMutexLocker>
#include <QPointer>
#include <QPushButton>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "catalogue/login_window_hook.h"
#include "foundations/global_viewer.h"
#include "hostlink/fm_auth_form.h"
#include "hostlink/fm_otp_request_form.h"
#include "hostlink/fr_logon_simple_pwd_frame.h"
#include "hostlink/viewer_auth_qt.h"
#include "hostlink/viewer_auth_thread.h"
#include "peers/test_host.h"
#include "peers/refusing_port.h"
#include "support_auth_form.h"
#include "support/support_modal.h"
#include "support/support_wait.h"

namespace {

// Both the test host and the stored connection use this password, so logins with saved credentials
// succeed.
const QString HostPassword = QStringLiteral("host-secret");

// Counts how often a window was shown.
class TShowCounter : public QObject
{
public:
    int shown = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only Show events are counted; every event is passed on, so the window behaves as it
        // would without the filter.
        if (event->type() == QEvent::Show)
            ++shown;
        return QObject::eventFilter(watched, event);
    }
};

// Starts a test host, adds a connection to its port and replaces the login-window hook. Every
// window the connection manager creates is then counted, watched for Show events and reachable
// through form.
class AuthFormHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TTestHostOptions options;
        options.password = HostPassword;
        host = new TTestHost(options);
        ASSERT_TRUE(host->start());
        connection = addTestConnection(host->port(), HostPassword, true);
        ASSERT_NE(connection, nullptr);
        // The hook is swapped for the fixture's lifetime and restored in TearDown, after every
        // login thread has ended.
        savedHook = TLoginWindowHook::create;
        TLoginWindowHook::create = [this](TViewerAuthThread& thread, const QString& id) {
            TAuthForm* created = TAuthForm::createLoginWindow(thread, id);
            created->installEventFilter(&showCounter);
            // form always points at the most recent window; windowsCreated counts how many windows
            // the logins made.
            form = created;
            ++windowsCreated;
            return created->uid;
        };
    }

    void TearDown() override
    {
        // Closing the window cancels a login that is still running, so the wait below ends.
        if (form)
            form->close();
        // Every login thread ends before the connection and the host go.
        EXPECT_TRUE(processEventsUntil([this]() { return !connection->loggingIn; }, 60000));
        flushDeferredDeletes();
        TLoginWindowHook::create = savedHook;
        removeTestConnection(connection);
        delete host;
    }

    // Starts a login through the connection manager; its window reaches the fixture through the
    // hook.
    void login() { GlobalViewer::ConnectionManager->tryLogin(*connection, 0, true, true, nullptr); }

    bool loginEnded(int timeoutMs = 60000)
    {
        return processEventsUntil([this]() { return !connection->loggingIn; }, timeoutMs);
    }

    QString stateText() { return form->findChild<QLabel*>(QStringLiteral("lbState"))->text(); }
    bool waitForText(const QString& text, int timeoutMs = 60000)
    {
        return processEventsUntil(
            [&]() { return form && form->isVisible() && stateText() == text; }, timeoutMs);
    }
    QPushButton* okButton()
    {
        return form->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))
            ->button(QDialogButtonBox::Ok);
    }
    // The index-th authentication session at the host. Records are picked by kind: the
    // system-information round trip that follows a login is a command session of its own,
    // and one started by an earlier login can reach the host after its records were cleared.
    TTestHostSessionRecord authSession(int index = 0)
    {
        int seen = 0;
        for (const TTestHostSessionRecord& record : host->sessions()) {
            // Only records of kind 3 are counted, so index picks among authentication sessions
            // alone. When there are too few, a default record is returned.
            if (record.kind == 3 && seen++ == index)
                return record;
        }
        return {};
    }
    TTestHostAuthRecord hostAuth(int index = 0) { return authSession(index).auth; }

    // Comparisons wrap both sides in QSslCertificate, so the stored key is compared as a
    // certificate rather than byte for byte.
    static QByteArray hostCertificate()
    {
        QByteArray certificate, key;
        EXPECT_TRUE(TTestHostAuth::hostIdentity(certificate, key));
        return certificate;
    }

    TTestHost* host = nullptr;
    TConnection* connection = nullptr;
    TLoginWindowHook::TCreate savedHook;
    QPointer<TAuthForm> form;
    TShowCounter showCounter;
    int windowsCreated = 0;
};

} // namespace

TEST_F(AuthFormHostTest, SavedPasswordLogsOnWithoutShowingTheWindow)
{
    // First login: no key stored yet, so the host's is kept; second: it matches.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Cleared each round, so authSession() finds this round's session and not the previous
        // one.
        host->clearSessions();
        login();
        ASSERT_TRUE(loginEnded());
        EXPECT_TRUE(connection->loggedOn);
        flushDeferredDeletes();
        EXPECT_TRUE(form.isNull()) << "the window closes and is released";
        // The counter is shared across rounds, so 0 here means neither login ever showed its
        // window.
        EXPECT_EQ(showCounter.shown, 0);
        EXPECT_EQ(QSslCertificate(connection->certificate), QSslCertificate(hostCertificate()));
        // The host's record is read only after the host has finished the session.
        ASSERT_TRUE(processEventsUntil([this]() { return authSession().finished; }));
        EXPECT_EQ(hostAuth().requestPassword, HostPassword);
        EXPECT_EQ(hostAuth().requestCount, 1);
        // Logging off lets the second round perform a full login again.
        GlobalViewer::ConnectionManager->logoffConnection(*connection);
    }
    // Each login creates a window, even when it is never shown.
    EXPECT_EQ(windowsCreated, 2);
}

TEST_F(AuthFormHostTest, WrongPasswordShowsTheReasonAndOkSendsAgainOnTheSameConnection)
{
    TTestHostAuthBehaviour behaviour;
    // The host refuses the password with error 1002, which the window shows as "Wrong password".
    behaviour.errorCode = 1002;
    host->setAuthBehaviour(behaviour);
    connection->setPassword(QStringLiteral("wrong"));
    login();
    ASSERT_TRUE(waitForText(QStringLiteral("Wrong password")));
    EXPECT_FALSE(form->findChild<QWidget*>(QStringLiteral("lbErrorIcon"))->isHidden());
    // OK becomes usable once the thread is no longer busy after the refusal.
    ASSERT_TRUE(processEventsUntil([this]() { return okButton()->isEnabled(); }));
    EXPECT_TRUE(
        form->simpleFrame->findChild<QLineEdit*>(QStringLiteral("edPassword"))->isEnabled());
    EXPECT_EQ(hostAuth().requestCount, 1);

    QTest::mouseClick(okButton(), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([this]() { return hostAuth().requestCount == 2; }));
    EXPECT_EQ(host->sessions().size(), 1) << "the second request uses the same TCP connection";
    // The same connection carries two password requests, each with code 3.
    EXPECT_EQ(hostAuth().codesReceived.count(3), 2);

    // Cancel: the host sees the connection go, and nothing reconnects.
    form->close();
    ASSERT_TRUE(host->waitForFinishedSessions(1));
    ASSERT_TRUE(loginEnded());
    EXPECT_FALSE(connection->loggedOn);
    // Waiting longer than the 3000 ms reconnect delay shows that a cancelled login is not started
    // again.
    QTest::qWait(3500);
    EXPECT_EQ(host->sessions().size(), 1);
}

struct THostKeyCase
{
    const char* name;
    QMessageBox::StandardButton answer;
};

class AuthFormHostKeyTest : public AuthFormHostTest,
                            public ::testing::WithParamInterface<THostKeyCase>
{
};

TEST_P(AuthFormHostKeyTest, ChangedKeyQuestion)
{
    const THostKeyCase c = GetParam();
    // A stored key that differs from the host's makes the login ask whether to replace it.
    const QByteArray stale =
        QByteArray("-----BEGIN CERTIFICATE-----\nstale\n-----END CERTIFICATE-----\n");
    connection->certificate = stale;
    QString title, text;
    auto answer = TModalAnswer::whenShown<QWidget>([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        box->button(c.answer)->click();
    });
    login();
    ASSERT_TRUE(processEventsUntil([&]() { return answer->answered; }));
    EXPECT_EQ(title, QStringLiteral("Security alert"));
    EXPECT_EQ(text, QStringLiteral("Certificate warning. Potential security breach."));

    // Yes stores the host's key and logs on unseen. No keeps the stale key and asks for
    // credentials, sending nothing until OK is clicked. Cancel ends the session without sending
    // anything and releases the window.
    if (c.answer == QMessageBox::Yes) {
        ASSERT_TRUE(loginEnded());
        EXPECT_TRUE(connection->loggedOn);
        EXPECT_EQ(QSslCertificate(connection->certificate), QSslCertificate(hostCertificate()));
        EXPECT_EQ(hostAuth().requestCount, 1);
        EXPECT_EQ(showCounter.shown, 0);
    } else if (c.answer == QMessageBox::No) {
        ASSERT_TRUE(waitForText(QStringLiteral("Please, enter your access credentials")));
        EXPECT_EQ(connection->certificate, stale);
        EXPECT_EQ(hostAuth().requestCount, 0) << "nothing is sent without the operator";
        ASSERT_TRUE(processEventsUntil([this]() { return okButton()->isEnabled(); }));
        QTest::mouseClick(okButton(), Qt::LeftButton);
        ASSERT_TRUE(loginEnded());
        EXPECT_TRUE(connection->loggedOn);
        EXPECT_EQ(connection->certificate, stale);
    } else {
        ASSERT_TRUE(host->waitForFinishedSessions(1));
        ASSERT_TRUE(loginEnded());
        EXPECT_FALSE(connection->loggedOn);
        flushDeferredDeletes();
        EXPECT_TRUE(form.isNull());
        EXPECT_EQ(hostAuth().requestCount, 0);
        EXPECT_EQ(connection->certificate, stale);
    }
}

// Each case is named after its answer, so failures show which button was clicked.
INSTANTIATE_TEST_SUITE_P(Answers, AuthFormHostKeyTest,
                         ::testing::Values(THostKeyCase{"Yes", QMessageBox::Yes},
                                           THostKeyCase{"No", QMessageBox::No},
                                           THostKeyCase{"Cancel", QMessageBox::Cancel}),
                         [](const ::testing::TestParamInfo<THostKeyCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(AuthFormHostTest, OneTimePasswordTypedReachesTheHost)
{
    TTestHostAuthBehaviour behaviour;
    behaviour.askOtp = true;
    behaviour.otp = QStringLiteral("246810");
    host->setAuthBehaviour(behaviour);
    // The callback types the code the host expects and accepts, so the login completes with
    // message 12 at the host.
    auto answer = TModalAnswer::whenShown<QWidget>([](QWidget* modal) {
        auto* dialog = qobject_cast<TOTPRequestForm*>(modal);
        ASSERT_NE(dialog, nullptr);
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("edOtpText"));
        QTest::keyClicks(edit, QStringLiteral("246810"));
        QTest::keyClick(edit, Qt::Key_Return);
    });
    login();
    ASSERT_TRUE(loginEnded());
    EXPECT_TRUE(answer->answered);
    EXPECT_TRUE(connection->loggedOn);
    EXPECT_EQ(hostAuth().otpReceived, QStringLiteral("246810"));
    EXPECT_TRUE(hostAuth().codesReceived.contains(12));
}

TEST_F(AuthFormHostTest, OneTimePasswordEscapedShowsTheInterruption)
{
    TTestHostAuthBehaviour behaviour;
    behaviour.askOtp = true;
    behaviour.otp = QStringLiteral("246810");
    host->setAuthBehaviour(behaviour);
    auto answer = TModalAnswer::whenShown<QWidget>([](QWidget* modal) {
        auto* dialog = qobject_cast<TOTPRequestForm*>(modal);
        ASSERT_NE(dialog, nullptr);
        // Escape refuses the code request; the window stays with state 80 and its thread, and
        // message 12 never reaches the host.
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    login();
    ASSERT_TRUE(waitForText(QStringLiteral("Authentication interrupted by user")));
    EXPECT_TRUE(answer->answered);
    ASSERT_NE(form->thread, nullptr);
    EXPECT_EQ(form->thread->auth->state, 80);
    EXPECT_FALSE(hostAuth().codesReceived.contains(12));
}

TEST_F(AuthFormHostTest, UnreachableHostReconnectsFiveTimesThenCloses)
{
    // A port where connects are refused, so every attempt fails quickly with "Unable to connect".
    const quint16 closedPort = refusingPort();
    ASSERT_NE(closedPort, 0);
    connection->Port = closedPort;
    QList<qint64> finishedAt;
    QStringList texts;
    QList<int> armedMs; // the reconnect timer's interval after each end; -1: not armed
    QElapsedTimer clock;
    clock.start();
    login();
    // Connected after the window, so this runs after the window's own handler.
    QMetaObject::Connection watch =
        QObject::connect(GlobalViewer::ConnectionManager, &TConnectionManager::authThreadFinished,
                         [&](TViewerAuthThread& thread) {
                             // Ends of other connections' login threads are ignored.
                             if (thread.connectionId != connection->runtimeId)
                                 return;
                             finishedAt.append(clock.elapsed());
                             // The text is recorded only while the window is not closing, so the
                             // last end, which closes the window, records an empty string.
                             texts.append(form && !form->closing ? stateText() : QString());
                             armedMs.append(form && form->reconnectTimer->isActive()
                                                ? form->reconnectTimer->interval()
                                                : -1);
                         });
    // The window is released after the last attempt; this wait outlasts five reconnect delays and
    // their failed connects.
    const bool closed = processEventsUntil([this]() { return form.isNull(); }, 90000);
    QObject::disconnect(watch);
    ASSERT_TRUE(closed);
    // Six ends: the first login and five reconnects, with the text counting down from 5 to 1 and
    // the timer armed after every end except the last.
    ASSERT_EQ(finishedAt.size(), 6) << "the first login and five reconnects";
    EXPECT_EQ(
        texts,
        (QStringList{"Unable to connect. Attempts left: 5", "Unable to connect. Attempts left: 4",
                     "Unable to connect. Attempts left: 3", "Unable to connect. Attempts left: 2",
                     "Unable to connect. Attempts left: 1", QString()}));
    const int delayMs = TAuthForm::ReconnectDelayMs;
    EXPECT_EQ(armedMs, (QList<int>{delayMs, delayMs, delayMs, delayMs, delayMs, -1}));
    // A coarse timer may fire up to 5 % early, never earlier; a loaded machine may
    // hold up the reconnect and its refused connect, but not for long.
    for (int i = 1; i < finishedAt.size(); ++i) {
        const qint64 gap = finishedAt[i] - finishedAt[i - 1];
        // Each gap must be at least the delay minus 500 ms; the slack covers a timer that fires
        // slightly early.
        EXPECT_GE(gap, delayMs - 500) << i;
        EXPECT_LT(gap, delayMs + LoadMarginMs) << i;
    }
    // The failures showed the window at least once.
    EXPECT_GE(showCounter.shown, 1);
}

TEST_F(AuthFormHostTest, HostWithoutMethodsWarnsAndCloses)
{
    TTestHostAuthBehaviour behaviour;
    // The host offers no methods, so the window warns and closes without sending a request.
    behaviour.methodsMask = 0;
    host->setAuthBehaviour(behaviour);
    const QString warningText =
        QStringLiteral("At least one authorization method must be enabled on remote Host.");
    QPointer<QMessageBox> warning;
    login();
    ASSERT_TRUE(processEventsUntil([&]() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box && box->isVisible() && box->text() == warningText)
                warning = box;
        }
        // Done only when the warning has been found and the window has been released; the warning
        // outlives the window.
        return !warning.isNull() && form.isNull();
    }));
    EXPECT_EQ(hostAuth().requestCount, 0);
    warning->close();
    flushDeferredDeletes();
    EXPECT_TRUE(warning.isNull());
}

TEST_F(AuthFormHostTest, CloseWhileTheHostIsSilentDoesNotWaitForTheThread)
{
    // A listener that never answers: the thread sits in its first read of the preamble.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    connection->Port = silent.serverPort();
    login();
    ASSERT_TRUE(processEventsUntil(
        [this]() { return form && form->thread && form->thread->auth->state == 10; }));
    QElapsedTimer clock;
    clock.start();
    form->close();
    // Closing returns well within the load margin instead of blocking until the thread's read
    // times out.
    EXPECT_LT(clock.elapsed(), LoadMarginMs) << "closing did not wait for the read time-out";
    flushDeferredDeletes();
    EXPECT_TRUE(form.isNull());
    // The abandoned thread still ends on its own, without logging on.
    ASSERT_TRUE(loginEnded(60000));
    EXPECT_FALSE(connection->loggedOn);
}
