// The credential frames and the one-time-password dialog: accessors, locking,
// focus only inside a window, and how the dialog is accepted or rejected.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "hostlink/fm_otp_request_form.h"
#include "hostlink/fr_logon_simple_pwd_frame.h"
#include "hostlink/fr_logon_user_pwd_frame.h"

namespace {

// The frames' widgets by kind, so that one table covers both frames.
struct TFrameWidgets
{
    // The frame as a plain widget, for focus and class-name checks.
    QWidget* frame;
    // The same object seen through its logon interface, for lockUI and displayIt.
    ILogonFrame* logon;
    // Widgets that lockUI(true) must disable.
    QList<QWidget*> inputs;
    // Labels that must stay enabled while locked.
    QList<QLabel*> labels;
    // The input that displayIt must focus.
    QLineEdit* firstInput;
};

// Looks widgets up by object name: the password edit and the save checkbox are inputs, and the
// password edit is also the first input.
TFrameWidgets simpleWidgets(TLogonSimplePwdFrame& f)
{
    return {&f,
            &f,
            {f.findChild<QLineEdit*>(QStringLiteral("edPassword")),
             f.findChild<QCheckBox*>(QStringLiteral("cbSavePassword"))},
            {f.findChild<QLabel*>(QStringLiteral("lbPassword"))},
            f.findChild<QLineEdit*>(QStringLiteral("edPassword"))};
}

// The user frame adds a user name edit and label, and its first input is the user name, not the
// password.
TFrameWidgets userWidgets(TLogonUserPwdFrame& f)
{
    return {&f,
            &f,
            {f.findChild<QLineEdit*>(QStringLiteral("edUserName")),
             f.findChild<QLineEdit*>(QStringLiteral("edPassword")),
             f.findChild<QCheckBox*>(QStringLiteral("cbSavePassword"))},
            {f.findChild<QLabel*>(QStringLiteral("lbUserName")),
             f.findChild<QLabel*>(QStringLiteral("lbPassword"))},
            f.findChild<QLineEdit*>(QStringLiteral("edUserName"))};
}

// The next widget the Tab key reaches from w (labels are in the focus chain too).
QWidget* nextTabStop(QWidget* w)
{
    // Follows the focus chain, skipping widgets without Tab focus. It stops on returning to w, or
    // on null, so a chain with no other tab stop gives back w.
    QWidget* next = w->nextInFocusChain();
    while (next && next != w && !(next->focusPolicy() & Qt::TabFocus))
        next = next->nextInFocusChain();
    return next;
}

// Locks, checks each input disabled and each label still enabled, then unlocks and checks each
// input enabled again.
void checkLocking(const TFrameWidgets& w)
{
    w.logon->lockUI(true);
    for (QWidget* input : w.inputs)
        EXPECT_FALSE(input->isEnabled()) << input->objectName().toStdString();
    for (QLabel* label : w.labels)
        EXPECT_TRUE(label->isEnabled()) << label->objectName().toStdString();
    w.logon->lockUI(false);
    for (QWidget* input : w.inputs)
        EXPECT_TRUE(input->isEnabled()) << input->objectName().toStdString();
}

} // namespace

TEST(LogonFramesTest, SimpleFrameWidgetsAndAccessors)
{
    TLogonSimplePwdFrame frame;
    EXPECT_EQ(frame.findChild<QLabel*>(QStringLiteral("lbPassword"))->text(),
              QStringLiteral("Password"));
    EXPECT_EQ(frame.findChild<QCheckBox*>(QStringLiteral("cbSavePassword"))->text(),
              QStringLiteral("Save password"));
    EXPECT_EQ(frame.findChild<QLineEdit*>(QStringLiteral("edPassword"))->echoMode(),
              QLineEdit::Password);
    // The frame must be at least 400 wide.
    EXPECT_GE(frame.minimumWidth(), 400);

    frame.setPassword(QStringLiteral("pa ss"));
    frame.setSavePassword(true);
    EXPECT_EQ(frame.password(), QStringLiteral("pa ss"));
    EXPECT_TRUE(frame.savePassword());
    // Cleared first because keyClicks appends to any existing text. password() must then give back
    // what was typed into the edit, not only what was set.
    frame.findChild<QLineEdit*>(QStringLiteral("edPassword"))->clear();
    QTest::keyClicks(frame.findChild<QLineEdit*>(QStringLiteral("edPassword")),
                     QStringLiteral("typed"));
    EXPECT_EQ(frame.password(), QStringLiteral("typed"));
    frame.setSavePassword(false);
    EXPECT_FALSE(frame.findChild<QCheckBox*>(QStringLiteral("cbSavePassword"))->isChecked());
}

TEST(LogonFramesTest, UserFrameWidgetsAccessorsAndTabOrder)
{
    TLogonUserPwdFrame frame;
    EXPECT_EQ(frame.findChild<QLabel*>(QStringLiteral("lbUserName"))->text(),
              QStringLiteral("User name"));
    EXPECT_EQ(frame.findChild<QLineEdit*>(QStringLiteral("edPassword"))->echoMode(),
              QLineEdit::Password);
    EXPECT_EQ(frame.findChild<QLineEdit*>(QStringLiteral("edUserName"))->echoMode(),
              QLineEdit::Normal);

    frame.setUserName(QStringLiteral("alice"));
    frame.setPassword(QStringLiteral("secret"));
    frame.setSavePassword(true);
    EXPECT_EQ(frame.userName(), QStringLiteral("alice"));
    EXPECT_EQ(frame.password(), QStringLiteral("secret"));
    EXPECT_TRUE(frame.savePassword());

    // Tab goes from the user name to the password, then to the save checkbox.
    EXPECT_EQ(nextTabStop(frame.findChild<QLineEdit*>(QStringLiteral("edUserName"))),
              frame.findChild<QLineEdit*>(QStringLiteral("edPassword")));
    EXPECT_EQ(nextTabStop(frame.findChild<QLineEdit*>(QStringLiteral("edPassword"))),
              frame.findChild<QCheckBox*>(QStringLiteral("cbSavePassword")));
}

TEST(LogonFramesTest, LockUiDisablesInputsAndLeavesLabelsEnabled)
{
    TLogonSimplePwdFrame simple;
    checkLocking(simpleWidgets(simple));
    TLogonUserPwdFrame user;
    checkLocking(userWidgets(user));
}

// displayIt must focus the first input of a frame inside a window, and must move no focus at all
// for a frame that has no parent.
TEST(LogonFramesTest, DisplayItFocusesTheFirstInputOnlyInsideAWindow)
{
    TLogonSimplePwdFrame looseSimple;
    TLogonUserPwdFrame looseUser;
    QWidget window;
    TLogonSimplePwdFrame* innerSimple = new TLogonSimplePwdFrame(&window);
    TLogonUserPwdFrame* innerUser = new TLogonUserPwdFrame(&window);
    QLineEdit* other = new QLineEdit(&window);
    // hasFocus only becomes true in the active window, so the window is shown and the test waits
    // until it is active.
    window.show();
    // The loose frames are shown as top-level windows of their own.
    looseSimple.show();
    looseUser.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    const TFrameWidgets cases[] = {simpleWidgets(*innerSimple), userWidgets(*innerUser)};
    for (const TFrameWidgets& w : cases) {
        // Focus is moved away before each call, so the check afterwards proves displayIt moved it.
        other->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(other->hasFocus());
        w.logon->displayIt();
        EXPECT_TRUE(w.firstInput->hasFocus()) << w.frame->metaObject()->className();
    }

    // A frame without a parent moves no focus anywhere.
    other->setFocus(Qt::OtherFocusReason);
    // The focus widget is recorded so that any move by the loose frames shows up.
    QWidget* before = QApplication::focusWidget();
    looseSimple.displayIt();
    looseUser.displayIt();
    EXPECT_EQ(QApplication::focusWidget(), before);
    EXPECT_FALSE(looseSimple.findChild<QLineEdit*>(QStringLiteral("edPassword"))->hasFocus());
    EXPECT_FALSE(looseUser.findChild<QLineEdit*>(QStringLiteral("edUserName"))->hasFocus());
}

TEST(LogonFramesTest, OtpDialogWidgets)
{
    TOTPRequestForm dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Enter one time password"));
    EXPECT_EQ(dialog.findChild<QPushButton*>(QStringLiteral("btnOk"))->text(),
              QStringLiteral("OK"));
    // OK is the default button, which the ReturnKey case relies on.
    EXPECT_TRUE(dialog.findChild<QPushButton*>(QStringLiteral("btnOk"))->isDefault());
    EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("edOtpText"))->font().pointSize(), 10);
    EXPECT_EQ(dialog.findChild<QPushButton*>(QStringLiteral("btnOk"))->font().pointSize(), 10);
}

// How the operator ends the dialog, and what exec gives.
struct TOtpCase
{
    const char* name;
    // The key is stored as int so that 0 can mean no key; it is cast back to Qt::Key when sent.
    int key;      // a key typed into the text field; 0: click OK instead
    // Checked first: when set, the key field is not used.
    bool closeIt; // close the window instead
    int expectedResult;
};

class OtpDialogTest : public ::testing::TestWithParam<TOtpCase>
{
};

// exec blocks in its own event loop, so the typing and ending run from a zero-delay timer that
// fires once that loop starts. The typed text must be readable through otp() after the dialog
// ends, whether it was accepted or rejected.
TEST_P(OtpDialogTest, EndsAsExpected)
{
    const TOtpCase c = GetParam();
    TOTPRequestForm dialog;
    // Capturing by reference is fine because dialog and c live until after exec returns.
    QTimer::singleShot(0, &dialog, [&]() {
        QTest::keyClicks(dialog.findChild<QLineEdit*>(QStringLiteral("edOtpText")),
                         QStringLiteral("482913"));
        if (c.closeIt)
            dialog.close();
        else if (c.key != 0)
            QTest::keyClick(dialog.findChild<QLineEdit*>(QStringLiteral("edOtpText")),
                            static_cast<Qt::Key>(c.key));
        else
            QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btnOk")),
                              Qt::LeftButton);
    });
    const int result = dialog.exec();
    EXPECT_EQ(result, c.expectedResult);
    EXPECT_EQ(dialog.otp(), QStringLiteral("482913"));
}

// The name lambda uses each case's name as the test name suffix, so names must be unique and made
// of letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Endings, OtpDialogTest,
    ::testing::Values(TOtpCase{"OkButton", 0, false, QDialog::Accepted},
                      TOtpCase{"ReturnKey", Qt::Key_Return, false, QDialog::Accepted},
                      TOtpCase{"EscapeKey", Qt::Key_Escape, false, QDialog::Rejected},
                      TOtpCase{"Closed", 0, true, QDialog::Rejected}),
    [](const ::testing::TestParamInfo<TOtpCase>& info) { return std::string(info.param.name); });
