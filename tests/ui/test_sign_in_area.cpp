/*
 * Tests the main window's sign-in area against a local test book server. Each test writes an
 * options file listing servers, builds the window, and drives it through named actions and through
 * hooks that stand in for modal dialogs and message boxes. It then checks the area's visible
 * state, the global connect context and what the server recorded. The fixture owns a temporary
 * data folder, the server and the window, and reaches the window and connect context through
 * GlobalViewer globals that every test shares. Table-driven tests call TearDown themselves and
 * rebuild the data folder and server between cases, and gtest calls TearDown once more at the end.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QCheckBox>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <memory>

#include "bookserver/sync_server_connect.h"
#include "bookserver/sync_server_connect_context_of_viewer.h"
#include "bookserver/sync_server_list_form.h"
#include "bookserver/sync_server_sign_in.h"
#include "catalogue/opts.h"
#include "foundations/global_viewer.h"
#include "foundations/instance_lock.h"
#include "peers/test_book_server.h"
#include "ui/mainwindow.h"
#include "ui/support_ui.h"

namespace {

// The test server's scenario has one user "op" with password "pw" and no books; signIn's default
// credentials match it.
const char* const Scenario = R"({"users": [{"login": "op", "password": "pw"}], "books": []})";

// One server record to write into the options: its id, its caption and which port it gets.
struct TServerEntry
{
    QString id;
    QString caption;
    bool ours = true; // points at the test server; otherwise at a closed port
};

class SignInAreaTest : public ::testing::Test
{
protected:
    // The server must be listening before any test calls writeOptions, which reads its port; a
    // failed ASSERT here ends SetUp and gtest skips the test body.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        data = std::make_unique<TUiDataFolder>(dir.path());
        server = std::make_unique<TTestBookServer>();
        ASSERT_TRUE(server->setScenario(Scenario));
        ASSERT_TRUE(server->start());
    }

    // Disconnects every server record while the window and context still exist, and waits up to 30
    // s for getConnectedServer to return null; only then are the window destroyed, the context's
    // servers cleared and the server stopped. On a second call after a case already tore down,
    // window.reset on an empty pointer does nothing.
    void TearDown() override
    {
        if (TSyncServerConnectContextOfViewer* live = GlobalViewer::ServerConnectContext) {
            live->stopReConnection();
            // disconnectAsync returns at once; the wait below pumps events until the disconnection
            // is done.
            for (TSyncServerConnect* record : live->servers)
                record->disconnectAsync();
            EXPECT_TRUE(
                processEventsUntil([live]() { return !live->getConnectedServer(); }, 30000));
        }
        window.reset();
        if (GlobalViewer::ServerConnectContext)
            GlobalViewer::ServerConnectContext->clearServers();
        // The server is stopped only after the client side has disconnected and the window is
        // gone.
        server.reset();
        data.reset();
    }

    // Writes the options with these servers and sign-in settings.
    void writeOptions(const QList<TServerEntry>& entries,
                      const std::function<void(TSyncServerConnectContextOfViewer&)>& tweak = {})
    {
        // The lab book fixture is written into the temporary folder, and config.xml in the data
        // folder's config path points at it.
        const QString lab = dir.filePath("lab.xml");
        ASSERT_TRUE(writeUiTextFile(lab, labBookFixture()));
        const quint16 port = server->port();
        ASSERT_TRUE(
            writeOptionsFixture(data->configPath() + "config.xml", lab, [&](TOpts& options) {
                auto& servers = *options.server_connect_context;
                for (const TServerEntry& entry : entries) {
                    auto* record = new TSyncServerConnect();
                    record->id = entry.id;
                    record->caption = entry.caption;
                    record->host = QStringLiteral("127.0.0.1");
                    record->port = entry.ours ? port : 1;
                    servers.servers << record;
                }
                if (tweak)
                    tweak(servers);
            }));
    }

    // Builds the window over the options written before, publishes it as the global main form and
    // takes the connect context from the global. The two hooks catch the context's message boxes:
    // modal ones get Cancel, non-modal ones are deleted at once. Both record the box text in
    // boxes, so tests can require that none appeared.
    void start()
    {
        window = std::make_unique<MainWindow>(nullptr);
        GlobalViewer::AppMainForm = window.get();
        context = GlobalViewer::ServerConnectContext;
        context->execBox = [this](QMessageBox& box) {
            boxes << box.text();
            return int(QMessageBox::Cancel);
        };
        // A non-modal box arrives by pointer and is never shown, so the hook deletes it itself.
        context->openBox = [this](QMessageBox* box) {
            boxes << box->text();
            delete box;
        };
        window->show();
    }

    // Destroys only the window; the server and the options file remain, so start can build a new
    // window over them.
    void stop() { window.reset(); }

    // Finds a child by object name anywhere under the window. A missing name records a failure
    // that names it and yields null, which callers dereference at once.
    template <class T>
    T* child(const char* name)
    {
        T* found = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // The area as one text: "user:TEXT", "signing:LABEL" or "signin"; "broken" when the
    // visible parts do not make one of the three states.
    QString area()
    {
        // Actions report isVisible, while widgets are read with !isHidden, whether the widget
        // itself was hidden, apart from its parents. For example, when signed in on one of two
        // servers, only the user action is visible, so the result is "user:" plus the user
        // button's text, "user:op [Books && <b>Co</b>]".
        const bool user = child<QAction>("userButtonAction")->isVisible();
        const bool signing = child<QAction>("actSrvSignInProcess")->isVisible();
        const bool signIn = child<QAction>("actSrvSignIn")->isVisible();
        const bool label = !child<QLabel>("signInLabel")->isHidden();
        const bool busy = !child<QProgressBar>("signInBusyBar")->isHidden();
        if (user && !signing && !signIn && !label && !busy)
            return "user:" + child<QToolButton>("userButton")->text();
        if (!user && signing && !signIn && label && busy)
            return "signing:" + child<QLabel>("signInLabel")->text();
        if (!user && !signing && signIn && !label && !busy)
            return "signin";
        return "broken";
    }

    // The sign-in command, the operator typing into the dialog and pressing OK.
    void signIn(const QString& serverId, const QString& user = "op", const QString& password = "pw",
                bool save = false, bool automatic = false)
    {
        bool shown = false;
        // The hook stands in for the modal dialog: it fills the fields, picks the server whose
        // item data equals serverId, clicks OK and returns the dialog's result to the window.
        // findData gives -1 for an id not in the list, which leaves no server selected. updateUi
        // runs once all fields are set, before the click.
        window->execSignIn = [&](TSyncServerSignIn& dialog) {
            shown = true;
            dialog.findChild<QLineEdit*>("leUsername")->setText(user);
            dialog.findChild<QLineEdit*>("lePassword")->setText(password);
            dialog.findChild<QCheckBox*>("cbSavePassword")->setChecked(save);
            dialog.findChild<QCheckBox*>("cbAutoSignIn")->setChecked(automatic);
            auto* combo = dialog.findChild<QComboBox*>("comboBox");
            combo->setCurrentIndex(combo->findData(serverId));
            dialog.updateUi();
            dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
            return dialog.result();
        };
        // shown is checked right after the trigger, so the dialog must have run within it.
        child<QAction>("actSrvSignIn")->trigger();
        EXPECT_TRUE(shown);
    }

    // Pumps events until area() gives the expected text or the timeout (20 s by default) passes,
    // and returns whether it matched.
    bool waitArea(const QString& expected, int timeoutMs = 20000)
    {
        return processEventsUntil([&]() { return area() == expected; }, timeoutMs);
    }

    // dir is the root of the data folder and also holds the lab book file; boxes collects the
    // texts caught by the message-box hooks of start.
    QTemporaryDir dir;
    std::unique_ptr<TUiDataFolder> data;
    std::unique_ptr<TTestBookServer> server;
    std::unique_ptr<MainWindow> window;
    TSyncServerConnectContextOfViewer* context = nullptr;
    QStringList boxes;
};

// Main is the server the tests sign in on; Other is always written with ours false, so it gets
// port 1.
const QString Main = QStringLiteral("{11111111-0000-0000-0000-000000000001}");
const QString Other = QStringLiteral("{11111111-0000-0000-0000-000000000002}");
// A caption from a server: never read as markup, and its "&" is no mnemonic.
const QString Caption = QStringLiteral("Books & <b>Co</b>");

// Each case starts from "signin" and ends in one of the three states. With two servers, the user
// button adds the caption in brackets with "&" doubled, so it shows as a literal ampersand. The
// label shows the caption unchanged, as plain text.
TEST_F(SignInAreaTest, ThreeStates)
{
    struct
    {
        const char* name;
        int servers;
        TBookServerFault fault;
        bool signIn;
        QString expected;
    } cases[] = {
        {"not signed in", 1, TBookServerFault::None, false, "signin"},
        {"signed in, one server", 1, TBookServerFault::None, true, "user:op"},
        {"signed in, two servers", 2, TBookServerFault::None, true, "user:op [Books && <b>Co</b>]"},
        {"signing in", 1, TBookServerFault::NoSignInAnswer, true,
         "signing:Signing in on Books & <b>Co</b>"},
    };
    // Each case sets its fault on the server in use and clears the sessions that server recorded.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTestBookServerBehaviour behaviour;
        behaviour.fault = c.fault;
        server->setBehaviour(behaviour);
        server->clearSessions();
        QList<TServerEntry> entries{{Main, Caption}};
        // A second record makes the user button name the server it is signed in on.
        if (c.servers > 1)
            entries << TServerEntry{Other, QStringLiteral("Spare"), false};
        writeOptions(entries);
        start();
        EXPECT_EQ(area(), "signin");
        // PlainText keeps the markup in the caption from being rendered.
        EXPECT_EQ(child<QLabel>("signInLabel")->textFormat(), Qt::PlainText);
        if (c.signIn) {
            signIn(Main);
            // With NoSignInAnswer, the server accepts the connection but gives no sign-in answer,
            // so the area stays in its signing state. The waits let the client reach that state
            // before it is checked.
            if (c.fault == TBookServerFault::NoSignInAnswer) {
                // Connected and waiting for the server's answer.
                ASSERT_TRUE(server->waitForSessions(1));
                QTest::qWait(1000);
            }
            EXPECT_TRUE(waitArea(c.expected)) << area().toStdString();
        }
        EXPECT_EQ(area(), c.expected);
        if (c.fault == TBookServerFault::NoSignInAnswer) {
            // A click on the busy bar switches the reconnection off; the attempt goes on
            // and the area keeps showing it.
            context->reconnectStopped = false;
            // The flag was cleared just before, so the check below shows that the click itself set
            // it.
            QTest::mouseClick(child<QProgressBar>("signInBusyBar"), Qt::LeftButton);
            EXPECT_TRUE(context->reconnectStopped);
            EXPECT_EQ(area(), c.expected);
            EXPECT_NE(context->getConnectedServer(), nullptr);
        }
        // After a completed sign-in, the server saw exactly one session, carrying the typed
        // credentials.
        if (c.signIn && c.fault == TBookServerFault::None) {
            const QList<TTestBookServerSessionRecord> sessions = server->sessions();
            ASSERT_EQ(sessions.size(), 1);
            EXPECT_EQ(sessions[0].signInLogin, QStringLiteral("op"));
            EXPECT_EQ(sessions[0].signInPassword, QStringLiteral("pw"));
        }
        // The case ends as a test would: torn down, then a new data folder and a new server with
        // the same scenario, as SetUp makes them. The next case's start builds the window again.
        TearDown();
        data = std::make_unique<TUiDataFolder>(dir.path());
        server = std::make_unique<TTestBookServer>();
        ASSERT_TRUE(server->setScenario(Scenario));
        ASSERT_TRUE(server->start());
    }
}

// With save and automatic sign-in checked, the context keeps the password and the auto flag. A
// later sign-in with both unchecked leaves the stored password empty but keeps sessionPassword.
TEST_F(SignInAreaTest, SignInStoresWhatTheOperatorEntered)
{
    writeOptions({{Main, Caption}});
    start();
    signIn(Main, "op", "pw", true, true);
    ASSERT_TRUE(waitArea("user:op"));
    EXPECT_EQ(context->selectedConnectId, Main);
    EXPECT_EQ(context->logonUserName, QStringLiteral("op"));
    EXPECT_EQ(context->logonPassword, QStringLiteral("pw"));
    EXPECT_EQ(context->sessionPassword, QStringLiteral("pw"));
    EXPECT_TRUE(context->autoSignIn);
    // Not saved: the password stays in memory for reconnections only.
    child<QAction>("actSrvSignOut")->trigger();
    // The next sign-in waits until the old connection is gone; signing in before that is covered
    // by SignInWhileThePreviousConnectionWindsDown.
    ASSERT_TRUE(processEventsUntil([&]() { return !context->getConnectedServer(); }));
    signIn(Main, "op", "pw", false, false);
    // These are checked before the sign-in finishes: the context holds them as soon as OK is
    // clicked.
    EXPECT_TRUE(context->logonPassword.isEmpty());
    EXPECT_EQ(context->sessionPassword, QStringLiteral("pw"));
    EXPECT_FALSE(context->autoSignIn);
    ASSERT_TRUE(waitArea("user:op"));
}

// With reconnection started by doReConnect, cancelling the dialog must set the flag and leave the
// timer inactive. After 1.5 s, the server must still have accepted no connection.
TEST_F(SignInAreaTest, CancelledSignInLeavesReconnectionOff)
{
    writeOptions({{Main, Caption}});
    start();
    context->reconnectStopped = false;
    context->doReConnect();
    window->execSignIn = [](TSyncServerSignIn& dialog) {
        dialog.reject();
        return dialog.result();
    };
    child<QAction>("actSrvSignIn")->trigger();
    EXPECT_TRUE(context->reconnectStopped);
    EXPECT_FALSE(context->reconnectTimer->isActive());
    EXPECT_EQ(area(), "signin");
    QTest::qWait(1500);
    EXPECT_EQ(server->acceptedCount(), 0);
}

TEST_F(SignInAreaTest, SignOutReturnsToSignInAndNothingReconnects)
{
    writeOptions({{Main, Caption}});
    start();
    // Sign out while nothing is signed in only refreshes the area.
    child<QAction>("actSrvSignOut")->trigger();
    EXPECT_EQ(area(), "signin");
    signIn(Main);
    ASSERT_TRUE(waitArea("user:op"));
    child<QAction>("actSrvSignOut")->trigger();
    EXPECT_EQ(area(), "signin");
    // The server sees its session finish. Once the client has no connected server, a 2.5 s wait
    // follows in which any reconnection would show as a second accepted connection.
    ASSERT_TRUE(server->waitForFinishedSessions(1));
    ASSERT_TRUE(processEventsUntil([&]() { return !context->getConnectedServer(); }));
    QTest::qWait(2500);
    EXPECT_EQ(server->acceptedCount(), 1);
    EXPECT_FALSE(context->reconnectTimer->isActive());
    EXPECT_EQ(area(), "signin");
    // Neither sign-out raised a message box, modal or not.
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("|").toStdString();
}

// Signing in again at once after signing out, while the ended connection still winds
// down: the area says it is signing in, and the sign-in happens once the old
// connection has ended, with what was typed now.
TEST_F(SignInAreaTest, SignInWhileThePreviousConnectionWindsDown)
{
    writeOptions({{Main, Caption}});
    start();
    signIn(Main);
    ASSERT_TRUE(waitArea("user:op"));
    child<QAction>("actSrvSignOut")->trigger();
    // Right after sign-out, the record still reports a connection, so the second sign-in is made
    // while the disconnection is unfinished.
    TSyncServerConnect* record = context->getServerConnectById(Main);
    ASSERT_TRUE(record->getConnected());
    signIn(Main, "op", "pw");
    // The area switches to signing at once, while the sign-in waits for the old connection to end.
    EXPECT_EQ(area(), "signing:Signing in on " + Caption);
    ASSERT_TRUE(waitArea("user:op"));
    // There are two accepted connections, the first sign-in's and the new one, and the second
    // session carries the password typed now.
    EXPECT_EQ(server->acceptedCount(), 2);
    const QList<TTestBookServerSessionRecord> sessions = server->sessions();
    ASSERT_EQ(sessions.size(), 2);
    EXPECT_EQ(sessions[1].signInPassword, QStringLiteral("pw"));
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("|").toStdString();
}

// Only the first case signs in by itself: the option is set, a password was saved and the selected
// id is one of the listed servers. If any of these is missing, no connection reaches the server
// within 2 s and the area stays at "signin".
TEST_F(SignInAreaTest, AutomaticSignInAtStart)
{
    struct
    {
        const char* name;
        bool automatic;
        QString savedPassword;
        QString selected;
        bool signsIn;
    } cases[] = {
        {"set, with saved password", true, "pw", Main, true},
        {"set, without saved password", true, "", Main, false},
        {"not set", false, "pw", Main, false},
        {"selected server not listed", true, "pw", "{not-listed}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server->clearSessions();
        // The tweak stores the sign-in settings in the options file, which the window reads when
        // start builds it.
        writeOptions({{Main, Caption}}, [&](TSyncServerConnectContextOfViewer& settings) {
            settings.autoSignIn = c.automatic;
            settings.logonPassword = c.savedPassword;
            settings.logonUserName = QStringLiteral("op");
            settings.selectedConnectId = c.selected;
        });
        start();
        if (c.signsIn) {
            EXPECT_TRUE(waitArea("user:op"));
            // The saved password becomes the session password, and it is the one the server
            // received.
            EXPECT_EQ(context->sessionPassword, QStringLiteral("pw"));
            ASSERT_EQ(server->sessions().size(), 1);
            EXPECT_EQ(server->sessions()[0].signInPassword, QStringLiteral("pw"));
        } else {
            QTest::qWait(2000);
            EXPECT_EQ(server->acceptedCount(), 0);
            EXPECT_EQ(area(), "signin");
        }
        TearDown();
        data = std::make_unique<TUiDataFolder>(dir.path());
        server = std::make_unique<TTestBookServer>();
        ASSERT_TRUE(server->setScenario(Scenario));
        ASSERT_TRUE(server->start());
    }
}

// Only the mouse press on the status part is taken (it stops the reconnection); every
// other event reaches the container.
TEST_F(SignInAreaTest, StatusClickStopsReconnectionAndOtherEventsPass)
{
    writeOptions({{Main, Caption}});
    start();
    QWidget* container = child<QWidget>("signInStatusWidget");
    // The window serves as the container's event filter; eventFilter is called directly with built
    // events, so the result is the filter's own.
    QObject* filter = window.get();
    struct
    {
        const char* name;
        QEvent::Type type;
        bool consumed;
    } cases[] = {
        {"press", QEvent::MouseButtonPress, true},
        {"release", QEvent::MouseButtonRelease, false},
        {"double click", QEvent::MouseButtonDblClick, false},
        {"move", QEvent::MouseMove, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        context->reconnectStopped = false;
        QMouseEvent event(c.type, QPointF(2, 2), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // Only the press returns true and sets reconnectStopped; release, double click and move
        // return false and leave the flag clear.
        EXPECT_EQ(filter->eventFilter(container, &event), c.consumed);
        EXPECT_EQ(context->reconnectStopped, c.consumed);
    }
    // An event that is not a mouse event passes too.
    QResizeEvent resize(QSize(10, 10), QSize(5, 5));
    EXPECT_FALSE(filter->eventFilter(container, &resize));

    // A click on the label, which passes it on to the container.
    child<QLabel>("signInLabel")->show();
    // With reconnection started, a real click on the label reaches the container's filter, which
    // sets the flag and stops the reconnect timer.
    context->reconnectStopped = false;
    context->doReConnect();
    QTest::mouseClick(child<QLabel>("signInLabel"), Qt::LeftButton);
    EXPECT_TRUE(context->reconnectStopped);
    EXPECT_FALSE(context->reconnectTimer->isActive());
}

// The server manager: a connected server removed there and OK disconnects it; the list
// reaches the options, marked for saving.
TEST_F(SignInAreaTest, ServerManagerRemovesAConnectedServer)
{
    writeOptions({{Main, Caption}, {Other, QStringLiteral("Spare"), false}});
    start();
    signIn(Main);
    ASSERT_TRUE(waitArea("user:op [Books && <b>Co</b>]"));
    // savePending is cleared first, so only the server manager's OK can set it.
    GlobalViewer::Opt->savePending = false;
    bool shown = false;
    // The hook stands in for the modal form: it selects Main's row by ServerIdRole, answers Yes to
    // the removal's confirmation box, removes the server and clicks OK.
    window->showServerManager = [&](TSyncServerListForm& form) {
        shown = true;
        auto* tree = form.findChild<QTreeWidget*>("twServers");
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            if (tree->topLevelItem(i)->data(0, TSyncServerListForm::ServerIdRole).toString() ==
                Main)
                tree->setCurrentItem(tree->topLevelItem(i));
        }
        form.execBox = [](QMessageBox&) { return int(QMessageBox::Yes); };
        form.findChild<QAction*>("actRemoveServer")->trigger();
        form.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    };
    child<QAction>("actAbServerManager")->trigger();
    ASSERT_TRUE(shown);
    // Marked for the 5-second flush, not written: looked at before any event loop runs,
    // in which that flush may come (on a loaded machine the waits below outlast it).
    EXPECT_TRUE(GlobalViewer::Opt->savePending);
    // Only Other is left and the area is back to "signin". The server sees its one session end,
    // with no reconnection within 1 s.
    EXPECT_EQ(context->servers.size(), 1);
    EXPECT_EQ(context->getServerConnectById(Main), nullptr);
    EXPECT_EQ(area(), "signin");
    ASSERT_TRUE(server->waitForFinishedSessions(1));
    QTest::qWait(1000);
    EXPECT_EQ(server->acceptedCount(), 1);
    // The options' own list matches the context's, holding only Other.
    ASSERT_EQ(GlobalViewer::Opt->server_connect_context->servers.size(), 1);
    EXPECT_EQ(GlobalViewer::Opt->server_connect_context->servers[0]->id, Other);
}

// The new instance takes the data folder's lock at its start: the old one lets it go
// first, having written everything, and writes nothing more; when no new instance
// starts, the old one keeps the folder and goes on.
TEST_F(SignInAreaTest, LayoutResetWritesEverythingBeforeTheNewInstanceStarts)
{
    struct TCase
    {
        const char* name;
        bool yes;
        bool started; // the new instance could be started
    };
    // No: nothing starts and the old lock stays. Yes: a new instance starts and takes the lock.
    // YesButNoNewInstance: the start fails, so the old instance keeps the lock and goes on.
    for (const TCase c : {TCase{"No", false, false}, TCase{"Yes", true, true},
                          TCase{"YesButNoNewInstance", true, false}}) {
        SCOPED_TRACE(c.name);
        writeOptions({{Main, Caption}});
        // The test takes the folder lock as a running instance would and publishes it globally.
        // The guard is destroyed before the lock and clears the global at the end of each case.
        TInstanceLock lock(data->configPath());
        ASSERT_EQ(lock.take(), TInstanceLock::Taken);
        GlobalViewer::InstanceLock = &lock;
        const auto unpublish = qScopeGuard([]() { GlobalViewer::InstanceLock = nullptr; });
        // A window is built, destroyed and built again, so the reset runs in a window over options
        // that an earlier window's exit has written.
        start();
        stop();
        start();
        const QString config = data->configPath() + "config.xml";
        QString title;
        QString text;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        // The confirmation box is caught: its title, text and default button are kept, and it gets
        // the case's answer.
        window->execBox = [&](QMessageBox& box) {
            title = box.windowTitle();
            text = box.text();
            defaultButton = box.standardButton(box.defaultButton());
            return int(c.yes ? QMessageBox::Yes : QMessageBox::No);
        };
        int starts = 0;
        QString program;
        QStringList arguments;
        // atStart loads the options at the moment the new instance would start, so it sees only
        // what was written before then. newInstance tries the folder lock at that same moment.
        TOpts atStart(config);
        TInstanceLock newInstance(data->configPath());
        TInstanceLock::TResult newInstanceLock = TInstanceLock::Unavailable;
        window->startProgram = [&](const QString& aProgram, const QStringList& aArguments) {
            ++starts;
            program = aProgram;
            arguments = aArguments;
            // What the new instance would read, and the lock it would take.
            EXPECT_TRUE(atStart.load());
            if (c.started)
                newInstanceLock = newInstance.take();
            // Returning false makes the start fail, as the last case needs.
            return c.started;
        };
        child<QAction>("actResetViewSettings")->trigger();
        EXPECT_EQ(title, QStringLiteral("Confirm restart"));
        EXPECT_EQ(text, QStringLiteral("Restart application to reset panel layout. Continue?"));
        EXPECT_EQ(defaultButton, QMessageBox::Yes);
        // With No, startProgram is never called.
        EXPECT_EQ(starts, c.yes ? 1 : 0);
        // The old instance holds the folder unless a new one took it over.
        EXPECT_EQ(lock.isTaken(), !c.started);
        if (c.started) {
            EXPECT_EQ(newInstanceLock, TInstanceLock::Taken);
        }
        // The file is read before and after the window is destroyed; when a new instance took
        // over, that exit must leave it unchanged.
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        stop();
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray after = file.readAll();
        TOpts stored(config);
        ASSERT_TRUE(stored.load());
        if (c.yes) {
            EXPECT_EQ(program, QCoreApplication::applicationFilePath());
            EXPECT_TRUE(arguments.isEmpty());
            // What the new instance would read has the layout emptied and the one server kept.
            EXPECT_TRUE(atStart.state_main_window.isEmpty());
            EXPECT_TRUE(atStart.geometry_main_window.isEmpty());
            ASSERT_EQ(atStart.server_connect_context->servers.size(), 1);
        }
        if (c.started) {
            // The old instance writes nothing more once the new one may run.
            EXPECT_EQ(before, after);
        } else {
            // It went on, and its exit wrote the layout: emptied after a Yes.
            EXPECT_EQ(stored.state_main_window.isEmpty(), c.yes);
            EXPECT_EQ(stored.geometry_main_window.isEmpty(), c.yes);
        }
        // Both locks are released before TearDown, ahead of the next case taking the lock again.
        newInstance.release();
        lock.release();
        TearDown();
        data = std::make_unique<TUiDataFolder>(dir.path());
        server = std::make_unique<TTestBookServer>();
        ASSERT_TRUE(server->setScenario(Scenario));
        ASSERT_TRUE(server->start());
    }
}

} // namespace
