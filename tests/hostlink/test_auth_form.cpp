// The authentication window against a protocol object whose state the test drives
// (its thread is never started): state texts, shown or hidden, locking, frame
// choice, automatic submission, the host-key question, the one-time password,
// reconnect texts and the window's release.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMutexLocker>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "catalogue/connection.h"
#include "foundations/busyindicator.h"
#include "hostlink/fm_auth_form.h"
#include "hostlink/fm_otp_request_form.h"
#include "hostlink/fr_logon_simple_pwd_frame.h"
#include "hostlink/fr_logon_user_pwd_frame.h"
#include "hostlink/my_message.h"
#include "hostlink/my_viewer_auth_credentials.h"
#include "hostlink/viewer_auth_qt.h"
#include "hostlink/viewer_auth_thread.h"
#include "support_auth_form.h"
#include "support/support_modal.h"

namespace {

// Stored on the test connection and given to the thread's credentials; tests compare queued host
// messages against it to tell an automatic submission from a typed password.
const QString SavedPassword = QStringLiteral("saved-secret");

// Builds a connection, an authentication thread that is never started and carries the saved
// password, and a window over that thread. Tests write the protocol object's fields and call the
// window's handlers directly in place of a host.
class AuthFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Port 1 on loopback: nothing here connects; a reconnect would fail fast.
        connection = addTestConnection(1, SavedPassword, true);
        ASSERT_NE(connection, nullptr);
        id = connection->runtimeId;
        TMyViewerAuthCredentials creds;
        creds.allow_interact = true;
        creds.password = SavedPassword;
        thread = new TViewerAuthThread(id, &creds);
        // The window has no parent, so TearDown deletes it itself; the QPointer turns null when
        // the window releases itself first, which several tests check.
        form = new TAuthForm(*thread, id, nullptr);
    }

    void TearDown() override
    {
        if (form) {
            // The reconnect timer is stopped before the delete, so no reconnect is started for a
            // window that is going away.
            form->reconnectTimer->stop();
            delete form.data();
        }
        // Objects the window scheduled for deletion are released while the thread they may refer
        // to still exists; the connection is removed only after both are gone.
        flushDeferredDeletes();
        delete thread;
        removeTestConnection(connection);
    }

    // The thread's protocol object; tests set its state, busy and authKind fields to stand in for
    // what the host would have sent.
    TMyViewerAuthQt& auth() { return *thread->auth; }
    QLabel* stateLabel() { return form->findChild<QLabel*>(QStringLiteral("lbState")); }
    QWidget* errorIcon() { return form->findChild<QWidget*>(QStringLiteral("lbErrorIcon")); }
    QWidget* indicator() { return form->findChild<QWidget*>(QStringLiteral("pnIndicator")); }
    QPushButton* button(QDialogButtonBox::StandardButton which)
    {
        return form->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(which);
    }

    // The messages the window queued for the host, oldest first (taken out).
    QList<TMyMessage*> takeHostQueue()
    {
        // The queue is swapped out under its lock, so each call returns only the messages queued
        // since the last call. The caller owns the returned messages and frees them with
        // qDeleteAll.
        QMutexLocker locker(&auth().hostQueueLock);
        QList<TMyMessage*> queued;
        queued.swap(auth().hostQueue);
        return queued;
    }

    // Host opening with this mask; the stored and the presented key are both empty.
    void opening(int mask)
    {
        // authKind is the bit mask of methods the host offers; FrameChoiceByMethods shows 1
        // selecting the password frame and 2 the user frame.
        auth().authKind = mask;
        // Cleared so the frame's inputs and OK are unlocked after the opening, as
        // BusyLocksInputsAndOkButtonButNotCancel checks.
        auth().busy = false;
        // The opening handler picks the frame and decides between submitting saved credentials and
        // asking the operator; updateUiState then maps the resulting state onto the widgets.
        form->msgAuthInitHandler();
        form->updateUiState();
    }

    TConnection* connection = nullptr;
    QString id;
    TViewerAuthThread* thread = nullptr;
    QPointer<TAuthForm> form;
};

// One row per protocol state: the label text, whether the busy indicator shows, whether the error
// icon shows, and whether handling that state makes a hidden window visible.
struct TStateCase
{
    int state;
    const char* text;
    bool busy;
    bool error;
    bool shown;
};

// Codes from 10010 upward are failures, and each of them shows both the error icon and the window.
// Of the other codes, only 40 (asking for credentials) and 80 (an interruption) show the window,
// and neither of them has the indicator. 600 shares the text of 20.
const TStateCase StateCases[] = {
    {1, "Initializing connection...", true, false, false},
    {10, "Initializing connection...", true, false, false},
    {20, "Authenticating...", true, false, false},
    {30, "Access granted", false, false, false},
    {40, "Please, enter your access credentials", false, false, true},
    {50, "Validating certificate...", true, false, false},
    {70, "2-step verification...", true, false, false},
    {80, "Authentication interrupted by user", false, true, true},
    {90, "Waiting for remote user to accept connection...", true, false, false},
    {100, "Waiting for remote host...", true, false, false},
    {110, "Custom server security authentication...", true, false, false},
    {600, "Authenticating...", true, false, false},
    {10010, "Wrong password", false, true, true},
    {10020, "Password not set on remote side", false, true, true},
    {10050, "Wrong one-time password", false, true, true},
    {10060, "Connection rejected by remote user", false, true, true},
    {10070, "Windows Security authentication error occurred", false, true, true},
    {10080, "Access denied", false, true, true},
    {10090, "Invalid user credentials", false, true, true},
    {10100,
     "Unable to access the Host using the current security context. Enter valid credentials, "
     "please",
     false, true, true},
    {10110, "Server sign-in required", false, true, true},
    {10120, "No response from server", false, true, true},
    {10130, "Custom server security authentication error", false, true, true},
    {10140, "Access denied", false, true, true},
    {10150, "An unknown error occurred!", false, true, true},
    {10160, "This authentication method is not enabled in remote Host settings", false, true, true},
    {10170, "Connection rejected on timeout", false, true, true},
};

} // namespace

TEST_F(AuthFormTest, StartsHiddenAndPreparing)
{
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(stateLabel()->text(), QStringLiteral("Preparing..."));
    EXPECT_FALSE(indicator()->isHidden());
    EXPECT_TRUE(errorIcon()->isHidden());
    EXPECT_FALSE(button(QDialogButtonBox::Ok)->isEnabled());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Authorization Desk 7"));
    EXPECT_TRUE(form->windowFlags().testFlag(Qt::Dialog));
    // The processor timer polls the thread's state every 500 ms and already runs right after
    // construction, before any thread activity.
    EXPECT_TRUE(form->processorTimer->isActive());
    EXPECT_EQ(form->processorTimer->interval(), 500);
    EXPECT_FALSE(form->uid.isEmpty());
    // The identifier is a braced string; EscapeClosesAndAbortsWithoutWaiting checks that it is
    // cleared when the window closes.
    EXPECT_TRUE(form->uid.startsWith('{'));
}

TEST_F(AuthFormTest, EveryStateShowsItsTextIndicatorAndErrorIcon)
{
    for (const TStateCase& c : StateCases) {
        SCOPED_TRACE(c.state);
        // Each row starts from a hidden window with shownState at 0, so the visibility after the
        // handler comes from this row's state alone and not from an earlier row that showed the
        // window.
        form->hide();
        form->shownState = 0;
        auth().state = c.state;
        // Called directly, so the row does not wait for a timer tick.
        form->processorTimeoutHandler();
        EXPECT_EQ(stateLabel()->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(!indicator()->isHidden(), c.busy);
        EXPECT_EQ(!errorIcon()->isHidden(), c.error);
        EXPECT_EQ(form->isVisible(), c.shown);
    }
}

TEST_F(AuthFormTest, UnknownStateLeavesTheDisplayAlone)
{
    // 10010 first sets a known display; the codes in the loop that have no table row must leave
    // its text and error icon unchanged.
    auth().state = 10010;
    form->updateUiState();
    for (int other : {0, 10030, 12345}) {
        auth().state = other;
        form->updateUiState();
        EXPECT_EQ(stateLabel()->text(), QStringLiteral("Wrong password"));
        EXPECT_FALSE(errorIcon()->isHidden());
    }
}

TEST_F(AuthFormTest, NoMethodsOfferedWarnsAndCloses)
{
    // An empty mask sets state 10040, a code that is not in the state table. It opens the warning
    // as a separate non-modal top-level window and marks the window as closing.
    opening(0);
    EXPECT_EQ(auth().state, 10040);
    QMessageBox* warning = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box &&
            box->text() ==
                QStringLiteral("At least one authorization method must be enabled on remote Host."))
            warning = box;
    }
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->icon(), QMessageBox::Warning);
    EXPECT_FALSE(warning->isModal());
    EXPECT_TRUE(form->closing);
    // closing is set at once, but the window is only released when deferred deletions run.
    flushDeferredDeletes();
    EXPECT_TRUE(form.isNull());
    // The warning outlives the window and is released by its own close.
    QPointer<QMessageBox> box(warning);
    warning->close();
    flushDeferredDeletes();
    EXPECT_TRUE(box.isNull());
}

TEST_F(AuthFormTest, BusyLocksInputsAndOkButtonButNotCancel)
{
    // With SavePass off, the saved password is not submitted automatically, so the password frame
    // waits for input.
    connection->SavePass = false;
    opening(1);
    ASSERT_EQ(form->currentFrame, form->simpleFrame);
    auto* password = form->simpleFrame->findChild<QLineEdit*>(QStringLiteral("edPassword"));
    EXPECT_TRUE(password->isEnabled());
    EXPECT_TRUE(button(QDialogButtonBox::Ok)->isEnabled());
    // Busy disables the password field and OK, but Cancel stays enabled so a running attempt can
    // still be abandoned.
    auth().busy = true;
    form->updateUiState();
    EXPECT_FALSE(password->isEnabled());
    EXPECT_FALSE(button(QDialogButtonBox::Ok)->isEnabled());
    EXPECT_TRUE(button(QDialogButtonBox::Cancel)->isEnabled());
    auth().busy = false;
    form->updateUiState();
    EXPECT_TRUE(password->isEnabled());
}

TEST_F(AuthFormTest, SavedPasswordIsSubmittedWithoutShowingTheWindow)
{
    // With the fixture's settings, the saved password goes out at once. The state becomes 600, the
    // host key counts as checked, one message is queued with code 3, method 1 and the password,
    // and the window never shows.
    opening(1);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(auth().state, 600);
    EXPECT_TRUE(auth().hostKeyChecked);
    QList<TMyMessage*> queued = takeHostQueue();
    ASSERT_EQ(queued.size(), 1);
    EXPECT_EQ(queued[0]->code, 3);
    EXPECT_EQ(queued[0]->int_32_param, 1);
    EXPECT_EQ(queued[0]->string_param, SavedPassword);
    qDeleteAll(queued);
}

// Which frame the host's methods and the preferred method give, and whether the
// window then asks the operator.
struct TFrameCase
{
    const char* name;
    // mask is the host's offered methods; preferred is written to the connection's
    // priority_auth_kind, where 0 leaves the choice to the mask.
    int mask;
    int preferred;
    int frame; // 1 simple, 2 user, 0 none
    int state; // after the opening
};

TEST_F(AuthFormTest, FrameChoiceByMethods)
{
    // When both methods are offered, the user frame wins unless password is preferred. A
    // preference the host lacks, or a mask with no covered bit, gives 10160 with no frame and OK
    // disabled. In every row the window shows and nothing is queued.
    const TFrameCase cases[] = {
        {"PasswordOnly", 1, 0, 1, 40},
        {"BothPrefersUser", 3, 0, 2, 40},
        {"PreferredPassword", 3, 1, 1, 40},
        {"PreferredUserNotOffered", 1, 2, 0, 10160},
        {"UnsupportedMethodOnly", 4, 0, 0, 10160},
        // A method the host offers but no frame covers: shown, so the operator can cancel.
        {"PreferredMethodWithoutFrame", 4, 3, 0, 10160},
    };
    // Turned off so that rows with a frame wait for the operator instead of submitting the saved
    // password.
    connection->SavePass = false;
    for (const TFrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The preference is written under the connection's record lock, and the inner scope
            // releases the lock before the window's handlers run.
            QMutexLocker locker(connection->recordLock);
            connection->priority_auth_kind = c.preferred;
        }
        // Reset per row as in the state table, so each row's visibility comes from its own
        // opening.
        form->hide();
        form->shownState = 0;
        opening(c.mask);
        EXPECT_EQ(auth().state, c.state);
        QWidget* expected = c.frame == 1   ? static_cast<QWidget*>(form->simpleFrame)
                            : c.frame == 2 ? static_cast<QWidget*>(form->userFrame)
                                           : nullptr;
        EXPECT_EQ(form->currentFrame, expected);
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(button(QDialogButtonBox::Ok)->isEnabled(), c.frame != 0);
        EXPECT_TRUE(button(QDialogButtonBox::Cancel)->isEnabled());
        EXPECT_TRUE(takeHostQueue().isEmpty());
    }
}

TEST_F(AuthFormTest, PasswordTypedWithSaveUntickedIsSentButNotStored)
{
    // Both flags are set and the stored password is emptied, so nothing can be submitted
    // automatically and the operator has to type.
    connection->SavePass = true;
    connection->AutoLogin = true;
    connection->setPassword(QString());
    opening(1);
    ASSERT_EQ(auth().state, 40);
    ASSERT_TRUE(form->isVisible());
    auto* password = form->simpleFrame->findChild<QLineEdit*>(QStringLiteral("edPassword"));
    auto* save = form->simpleFrame->findChild<QCheckBox*>(QStringLiteral("cbSavePassword"));
    password->setText(QStringLiteral("typed-once"));
    // Unticking save before submitting sends the typed password, but it also clears the stored one
    // and turns off both SavePass and AutoLogin.
    save->setChecked(false);
    // Return in the password field submits the same way OK does.
    QTest::keyClick(password, Qt::Key_Return);
    QList<TMyMessage*> queued = takeHostQueue();
    ASSERT_EQ(queued.size(), 1);
    EXPECT_EQ(queued[0]->string_param, QStringLiteral("typed-once"));
    qDeleteAll(queued);
    EXPECT_TRUE(connection->password().isEmpty());
    // Held to the end of the test while the connection's flags are read.
    QMutexLocker locker(connection->recordLock);
    EXPECT_FALSE(connection->SavePass);
    EXPECT_FALSE(connection->AutoLogin);
}

TEST_F(AuthFormTest, PasswordTypedWithSaveTickedIsStored)
{
    connection->setPassword(QString());
    opening(1);
    auto* password = form->simpleFrame->findChild<QLineEdit*>(QStringLiteral("edPassword"));
    password->setText(QStringLiteral("typed-kept"));
    // Ticks the save box through the frame. OK then stores the typed password, moves the state to
    // 600 and disables OK.
    form->simpleFrame->setSavePassword(true);
    QTest::mouseClick(button(QDialogButtonBox::Ok), Qt::LeftButton);
    qDeleteAll(takeHostQueue());
    EXPECT_EQ(connection->password(), QStringLiteral("typed-kept"));
    EXPECT_EQ(auth().state, 600);
    EXPECT_FALSE(button(QDialogButtonBox::Ok)->isEnabled());
}

TEST_F(AuthFormTest, UserFrameSendsNameAndPasswordAndStoresOnlyWhenTicked)
{
    for (bool tick : {false, true}) {
        SCOPED_TRACE(tick);
        // Each round starts with no stored user name or user password, so the opening asks instead
        // of submitting.
        connection->my_user_name = QString();
        connection->my_user_save_password = false;
        connection->setMyUserPassword(QString());
        // Reset so that the window's record from the previous round does not affect this round's
        // opening.
        form->shownState = 0;
        opening(2);
        ASSERT_EQ(form->currentFrame, form->userFrame);
        ASSERT_EQ(auth().state, 40);
        form->userFrame->setUserName(QStringLiteral("carol"));
        form->userFrame->setPassword(QStringLiteral("pw-2"));
        form->userFrame->setSavePassword(tick);
        form->on_buttonBox_accepted();
        QList<TMyMessage*> queued = takeHostQueue();
        ASSERT_EQ(queued.size(), 1);
        // The message carries method 2, the password and the user name. The name is stored in both
        // rounds, but the password only when save is ticked.
        EXPECT_EQ(queued[0]->int_32_param, 2);
        EXPECT_EQ(queued[0]->string_param, QStringLiteral("pw-2"));
        EXPECT_EQ(queued[0]->string_param_2, QStringLiteral("carol"));
        qDeleteAll(queued);
        EXPECT_EQ(connection->my_user_name, QStringLiteral("carol"));
        EXPECT_EQ(connection->myUserPassword(), tick ? QStringLiteral("pw-2") : QString());
        auth().busy = false;
    }
}

TEST_F(AuthFormTest, EscapeClosesAndAbortsWithoutWaiting)
{
    connection->SavePass = false;
    opening(1);
    ASSERT_TRUE(form->isVisible());
    // Escape requests an abort, drops the window's thread pointer and uid, and schedules the
    // window's release without waiting for the thread to end.
    QTest::keyClick(form.data(), Qt::Key_Escape);
    // (An interruption request of a thread that never ran is not recorded; the
    // logins against the test host see the real thread end.)
    EXPECT_TRUE(auth().abortRequested);
    EXPECT_EQ(form->thread, nullptr);
    EXPECT_TRUE(form->uid.isEmpty());
    flushDeferredDeletes();
    EXPECT_TRUE(form.isNull()) << "a closed window is released";
}

TEST_F(AuthFormTest, ChangedHostKeyAnsweredNoIsNotSubmittedAutomatically)
{
    {
        QMutexLocker locker(connection->recordLock);
        // A stored key that differs from the empty one the opening presents makes the window ask
        // before anything is sent.
        connection->certificate = QByteArray("-----BEGIN CERTIFICATE-----\nold\n");
    }
    QString title, text, informative;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    // The callback answers the question as soon as it opens, while opening() is still inside the
    // handler. It records the texts and the default button, then answers No.
    auto answer = TModalAnswer::whenShown<QWidget>([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        informative = box->informativeText();
        defaultButton = box->standardButton(box->defaultButton());
        box->button(QMessageBox::No)->click();
    });
    opening(1);
    EXPECT_TRUE(answer->answered);
    EXPECT_EQ(title, QStringLiteral("Security alert"));
    EXPECT_EQ(text, QStringLiteral("Certificate warning. Potential security breach."));
    EXPECT_TRUE(informative.startsWith(QStringLiteral("The host's key does not match")));
    EXPECT_TRUE(informative.endsWith(QStringLiteral("\n\nSave the new key?")));
    EXPECT_TRUE(informative.contains(
        QStringLiteral("hit \"Cancel\". Hitting \"Cancel\" is the ONLY guaranteed safe choice.")));
    // Cancel is the default button, so pressing Enter at the question picks the choice that stores
    // no key and sends nothing.
    EXPECT_EQ(defaultButton, QMessageBox::Cancel);
    // The key is not stored, nothing went out, and the operator is asked.
    EXPECT_EQ(connection->certificate, QByteArray("-----BEGIN CERTIFICATE-----\nold\n"));
    EXPECT_TRUE(takeHostQueue().isEmpty());
    EXPECT_EQ(auth().state, 40);
    EXPECT_TRUE(form->isVisible());
    // After No, the saved password sits in the frame unsent, and the state is 40, waiting for the
    // operator.
    EXPECT_EQ(form->simpleFrame->password(), SavedPassword);
    EXPECT_TRUE(auth().hostKeyChecked);
    // The operator sends the shown password on purpose.
    form->on_buttonBox_accepted();
    QList<TMyMessage*> queued = takeHostQueue();
    ASSERT_EQ(queued.size(), 1);
    EXPECT_EQ(queued[0]->string_param, SavedPassword);
    qDeleteAll(queued);
}

TEST_F(AuthFormTest, OneTimePasswordSentOrRefused)
{
    for (bool accept : {true, false}) {
        SCOPED_TRACE(accept);
        // Busy in state 600 stands for a submitted password that the host answers with a request
        // for a one-time password.
        auth().busy = true;
        auth().state = 600;
        auto answer = TModalAnswer::whenShown<QWidget>([&](QWidget* modal) {
            auto* dialog = qobject_cast<TOTPRequestForm*>(modal);
            ASSERT_NE(dialog, nullptr);
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("edOtpText"));
            QTest::keyClicks(edit, QStringLiteral("771203"));
            // Return accepts the typed code; Escape refuses the dialog.
            QTest::keyClick(edit, accept ? Qt::Key_Return : Qt::Key_Escape);
        });
        // The handler shows the dialog modally and returns only after the callback has answered
        // it, so the results can be checked right away.
        form->msgAuthNeedOTPHandler();
        EXPECT_TRUE(answer->answered);
        QList<TMyMessage*> queued = takeHostQueue();
        if (accept) {
            ASSERT_EQ(queued.size(), 1);
            // Accepting queues one message with code 12 and the typed code and leaves the state at
            // 600. Refusing queues nothing, sets 80, clears busy and keeps the window on screen.
            EXPECT_EQ(queued[0]->code, 12);
            EXPECT_EQ(queued[0]->string_param, QStringLiteral("771203"));
            EXPECT_EQ(auth().state, 600);
        } else {
            EXPECT_TRUE(queued.isEmpty());
            EXPECT_EQ(auth().state, 80);
            EXPECT_FALSE(auth().busy);
            form->updateUiState();
            EXPECT_EQ(stateLabel()->text(), QStringLiteral("Authentication interrupted by user"));
            EXPECT_TRUE(form->isVisible());
        }
        qDeleteAll(queued);
    }
}

// What a finished thread leaves on screen.
struct TFinishCase
{
    const char* name;
    int state;
    bool authOk;
    // The reconnect attempts already made when the thread ends; the text counts down from 5 by
    // this number.
    int attemptsBefore;
    const char* text; // nullptr: the window closes
};

TEST_F(AuthFormTest, FinishedThreadTable)
{
    // A failure shows its reason followed by "Attempts left: N" with N = 5 − attemptsBefore. For
    // example, ThirdFailure has 2 earlier attempts and shows 3. State 1 gives "Unable to connect",
    // 10 gives the initialization text, and 600 gives an empty reason. Five earlier attempts, or a
    // login with authOk, close the window instead.
    const TFinishCase cases[] = {
        {"Unreachable", 1, false, 0, "Unable to connect. Attempts left: 5"},
        {"PreambleFailed", 10, false, 0,
         "Failed to initialize authorization process. Attempts left: 5"},
        {"ThirdFailure", 1, false, 2, "Unable to connect. Attempts left: 3"},
        {"WrongPasswordKeepsTheReason", 10010, false, 0, "Wrong password Attempts left: 5"},
        {"OtherEnd", 600, false, 1, " Attempts left: 4"},
        {"LastReconnectFailed", 1, false, 5, nullptr},
        // Admitted without a dialogue (state 10) or with one: closes, no failure shown.
        {"AdmittedWithoutDialogue", 10, true, 0, nullptr},
        {"Admitted", 30, true, 0, nullptr},
    };
    for (const TFinishCase& c : cases) {
        SCOPED_TRACE(c.name);
        TMyViewerAuthCredentials creds;
        creds.allow_interact = true;
        // A thread per row, never started; its state and authOk stand for how it ended.
        TViewerAuthThread finished(id, &creds);
        finished.auth->state = c.state;
        finished.authOk = c.authOk;
        QPointer<TAuthForm> window = new TAuthForm(finished, id, nullptr);
        window->attempts = c.attemptsBefore;
        // Another login's end does not touch this window.
        TViewerAuthThread other(id, &creds);
        other.auth->state = 1;
        window->authThreadFinishedHandler(other);
        EXPECT_EQ(window->thread, &finished);
        EXPECT_FALSE(window->isVisible());

        window->authThreadFinishedHandler(finished);
        EXPECT_EQ(window->thread, nullptr);
        if (c.text) {
            EXPECT_TRUE(window->isVisible());
            EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("lbState"))->text(),
                      QString::fromUtf8(c.text));
            // A shown failure arms a 3000 ms reconnect and disables OK while the window waits for
            // it.
            EXPECT_TRUE(window->reconnectTimer->isActive());
            EXPECT_EQ(window->reconnectTimer->interval(), 3000);
            EXPECT_FALSE(window->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))
                             ->button(QDialogButtonBox::Ok)
                             ->isEnabled());
            // The timer is stopped before the delete, so no reconnect starts for a row that is
            // already done.
            window->reconnectTimer->stop();
            delete window.data();
        } else {
            EXPECT_FALSE(window->isVisible());
            EXPECT_FALSE(window->reconnectTimer->isActive());
            EXPECT_TRUE(window->closing);
            // A closing window releases itself through deferred deletion, which is why it is not
            // deleted here.
            flushDeferredDeletes();
            EXPECT_TRUE(window.isNull());
        }
    }
}

TEST_F(AuthFormTest, RefusedPasswordIsNotResubmittedOnReconnect)
{
    // First connection: the saved password goes out and the host refuses it.
    opening(1);
    // The saved password goes out first; the lines after this stand in for the host refusing it.
    qDeleteAll(takeHostQueue());
    auth().state = 10010;
    auth().busy = false;
    form->updateUiState();
    EXPECT_EQ(stateLabel()->text(), QStringLiteral("Wrong password"));
    // The end of the first thread arms the reconnect timer, which is stopped so the test can
    // attach the next thread itself.
    form->authThreadFinishedHandler(*thread);
    form->reconnectTimer->stop();

    // The reconnect's opening: the window shows the refusal again instead of
    // sending the same saved password.
    TMyViewerAuthCredentials creds;
    creds.allow_interact = true;
    creds.password = SavedPassword;
    TViewerAuthThread second(id, &creds);
    // Attached by hand in place of the reconnect; it carries the same saved password as the first
    // thread.
    form->thread = &second;
    second.auth->authKind = 1;
    form->msgAuthInitHandler();
    form->updateUiState();
    {
        QMutexLocker locker(&second.auth->hostQueueLock);
        EXPECT_TRUE(second.auth->hostQueue.isEmpty());
    }
    // The window remembers the refusal, so the state stays 10010 and nothing is queued, even
    // though the same opening without a refusal submits the saved password.
    EXPECT_EQ(second.auth->state, 10010);
    EXPECT_EQ(stateLabel()->text(), QStringLiteral("Wrong password"));
    EXPECT_FALSE(errorIcon()->isHidden());
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(button(QDialogButtonBox::Ok)->isEnabled());

    // OK sends what the frame holds, on purpose.
    form->simpleFrame->setPassword(QStringLiteral("new-secret"));
    form->on_buttonBox_accepted();
    {
        QMutexLocker locker(&second.auth->hostQueueLock);
        ASSERT_EQ(second.auth->hostQueue.size(), 1);
        EXPECT_EQ(second.auth->hostQueue[0]->string_param, QStringLiteral("new-secret"));
    }
    form->thread = thread; // let TearDown find the thread it owns
    form->close();
}
