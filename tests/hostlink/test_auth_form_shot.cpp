// Shows the authentication window asking for credentials and saves a picture of
// it for a person to look at. Runs only when QOR_XVFB_SHOT names the picture file
// (auth_window_xvfb.sh sets it and runs this on a private X server); otherwise
// skipped, so that the offscreen run of every test stays quick.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include "catalogue/connection.h"
#include "hostlink/fm_auth_form.h"
#include "hostlink/my_viewer_auth_credentials.h"
#include "hostlink/viewer_auth_qt.h"
#include "hostlink/viewer_auth_thread.h"
#include "support_auth_form.h"

TEST(AuthFormShot, CredentialsRequestOnARealDisplay)
{
    const QString picture = qEnvironmentVariable("QOR_XVFB_SHOT");
    if (picture.isEmpty())
        GTEST_SKIP() << "QOR_XVFB_SHOT is not set";

    TConnection* connection = addTestConnection(1, QString(), false);
    ASSERT_NE(connection, nullptr);
    TMyViewerAuthCredentials creds;
    creds.allow_interact = true;
    TViewerAuthThread thread(connection->runtimeId, &creds);
    QPointer<TAuthForm> form = new TAuthForm(thread, connection->runtimeId, nullptr);
    // The host offered the single password and nothing is saved: the window asks.
    thread.auth->authKind = 1;
    form->msgAuthInitHandler();
    form->updateUiState();
    ASSERT_TRUE(form->isVisible());
    EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("lbState"))->text(),
              QStringLiteral("Please, enter your access credentials"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.data()));
    QTest::qWait(500);

    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = form->frameGeometry();
    const QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(picture, "PNG")) << picture.toStdString();

    form->close();
    flushDeferredDeletes();
    removeTestConnection(connection);
}
