// Actions on the selected rows of the connections view: which connections get the
// action, log off of connections that are not logged on, and, against the test host,
// logins that end in session windows.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QMutexLocker>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTreeView>

#include <functional>
#include <memory>

#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "catalogue/group.h"
#include "catalogue/login_window_hook.h"
#include "foundations/global_const.h"
#include "foundations/global_viewer.h"
#include "foundations/icon_lib.h"
#include "hostlink/check_id_state_thread.h"
#include "foundations/version.h"
#include "hostlink/my_encryption.h"
#include "hostlink/transport_context_manager.h"
#include "peers/shared_session_key.h"
#include "peers/test_host.h"
#include "peers/test_host_screen.h"
#include "peers/test_id_server.h"
#include "session/fm_remote_screen_form.h"
#include "session/fr_render_frame.h"
#include "ui/address_book_ui_controller.h"
#include "ui/mainwindow.h"
#include "ui/support_ui.h"

namespace {

// The test host accepts this password; direct() stores it on a connection so logins run without a
// prompt.
const QString HostPassword = QStringLiteral("actions-secret");

// The built-in book: connections A, B and C and the folder F at the top.
QByteArray actionsBook()
{
    // Written as general_ab.xml in SetUp. The captions A, B, C and F are what byCaption, rowOf and
    // the selection cases look up.
    return R"(<?xml version='1.0'?>
<address_book version="70250">
 <groups>
  <group id="{f}" parent_group_id=""><caption>F</caption></group>
 </groups>
 <connections>
  <connection id="{a}" parent_group_id=""><Caption>A</Caption></connection>
  <connection id="{b}" parent_group_id=""><Caption>B</Caption></connection>
  <connection id="{c}" parent_group_id=""><Caption>C</Caption></connection>
 </connections>
</address_book>
)";
}

// The host is built with the shared password, so direct() logins succeed and the wrong-password
// test fails.
TTestHostOptions hostOptions()
{
    TTestHostOptions options;
    options.password = HostPassword;
    return options;
}

// The test host serves a moving 320 x 240 pattern on screen sessions for as long as
// this lives. The host's session threads run the screen's script, so they are ended
// before the screen goes, also when an assertion leaves the test early.
struct TPatternScreen
{
    // The 320 x 240 size is checked again against the frame's back buffer in ActivationTest.
    static TTestHostScreenOptions options()
    {
        TTestHostScreenOptions options;
        options.screenWidth = 320;
        options.screenHeight = 240;
        options.movingPattern = true;
        return options;
    }

    explicit TPatternScreen(TTestHost& host) : screen(options()), host(host)
    {
        screen.attach(host);
    }
    ~TPatternScreen()
    {
        host.stop();
        screen.detach();
    }

    // Declared before the host reference; the destructor body stops the host explicitly before
    // detaching.
    TTestHostScreen screen;
    TTestHost& host;
};

class MainActionsTest : public ::testing::Test
{
protected:
    // Order matters: the data folder and book, the lab book, then options pointing at it, must
    // exist before the window loads them. The host is started before any login, and the window is
    // published as AppMainForm before the "general" group (general_ab.xml) opens.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        data = std::make_unique<TUiDataFolder>(dir.path());
        ASSERT_TRUE(writeUiTextFile(data->booksPath() + "general_ab.xml", actionsBook()));
        const QString lab = dir.filePath("lab.xml");
        ASSERT_TRUE(writeUiTextFile(lab, labBookFixture()));
        ASSERT_TRUE(writeOptionsFixture(data->configPath() + "config.xml", lab));
        ASSERT_TRUE(host.start());
        // Logins here run without an authentication window: the password is stored.
        savedHook = TLoginWindowHook::create;
        // With the hook cleared, no login window is created; the original is saved so TearDown can
        // restore it for other tests.
        TLoginWindowHook::create = nullptr;
        window = std::make_unique<MainWindow>(nullptr);
        GlobalViewer::AppMainForm = window.get();
        // No keep-alive or state round of the window's own timer joins in, however
        // long the process has run.
        window->setTickSource([]() { return qint64(0); });
        ASSERT_TRUE(controller().gotoGroup(QStringLiteral("general")));
    }

    void TearDown() override
    {
        // Session windows are closed first, the test waits until ContextManager reports no
        // contexts, and deferred deletes are flushed so the forms are gone before connections are
        // logged off.
        TRemoteScreenForm::closeAllSessionWindows();
        processEventsUntil([]() { return GlobalViewer::ContextManager->contextCount() == 0; });
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Each fixture connection is logged off so no session or key carries over. The window is
        // then destroyed before AppMainForm is cleared, and the data folder goes last.
        for (const char* caption : {"A", "B", "C"}) {
            if (TConnection* connection = byCaption(QString::fromLatin1(caption)))
                GlobalViewer::ConnectionManager->logoffConnection(*connection);
        }
        window.reset();
        GlobalViewer::AppMainForm = nullptr;
        TLoginWindowHook::create = savedHook;
        host.stop();
        data.reset();
    }

    TAddressBookUiController& controller() { return *window->controller(); }

    // Linear search of ConnectionManager's list; the first connection with that caption, or
    // nullptr.
    TConnection* byCaption(const QString& caption)
    {
        for (TConnection* connection : GlobalViewer::ConnectionManager->connections()) {
            if (connection->Caption == caption)
                return connection;
        }
        return nullptr;
    }

    // The selection is cleared, then rows are added in the order given, since the selection rule
    // depends on selection order.
    void selectRows(const QStringList& captions)
    {
        auto* view = window->findChild<QTreeView*>(QStringLiteral("tvConnections"));
        ASSERT_NE(view, nullptr);
        QItemSelectionModel* selection = view->selectionModel();
        selection->clearSelection();
        for (const QString& caption : captions) {
            const QModelIndex found = rowOf(caption);
            ASSERT_TRUE(found.isValid()) << caption.toStdString();
            selection->select(found, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    // keyHandle is read under recordLock; 0 is what the tests take as "no session key".
    unsigned keyOf(TConnection& connection)
    {
        QMutexLocker locker(connection.recordLock);
        return connection.keyHandle;
    }

    // Points a connection at the test host with the host's password stored.
    void direct(TConnection& connection)
    {
        // Under the record lock: the host's local address and port, no internet ID, and the stored
        // host password.
        QMutexLocker locker(connection.recordLock);
        connection.PeerHost = QStringLiteral("127.0.0.1");
        connection.Port = host.port();
        connection.use_internet_id = false;
        connection.SavePass = true;
        connection.setPassword(HostPassword);
    }

    // The one session window open, or null.
    static TRemoteScreenForm* sessionWindow()
    {
        // Scans every top-level widget and keeps the last session form found.
        TRemoteScreenForm* form = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* found = qobject_cast<TRemoteScreenForm*>(widget))
                form = found;
        }
        return form;
    }

    // Column 0 of the connections view's row with the caption, or an invalid index.
    QModelIndex rowOf(const QString& caption)
    {
        // Only top-level rows of the view's model are scanned, matched on column 0 text, so only
        // rows of the current group are found.
        auto* view = window->findChild<QTreeView*>(QStringLiteral("tvConnections"));
        if (!view)
            return QModelIndex();
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            const QModelIndex index = view->model()->index(row, 0);
            if (index.data().toString() == caption)
                return index;
        }
        return QModelIndex();
    }

    // Counts the host's session records whose kind equals the given value.
    int sessionsOfKind(int kind)
    {
        int count = 0;
        for (const TTestHostSessionRecord& record : host.sessions())
            count += record.kind == kind ? 1 : 0;
        return count;
    }

    QTemporaryDir dir;
    std::unique_ptr<TUiDataFolder> data;
    // Declared before window, so the window is destroyed before the host.
    TTestHost host{hostOptions()};
    std::unique_ptr<MainWindow> window;
    TLoginWindowHook::TCreate savedHook;
};

// How a connection is reached, for the selection rule.
enum class Reach { Direct, PublicId, CustomId, PublicIdLoggedOn };

// keyRemoved gives, per connection, whether its key handle is 0 after Log off; opensFolder tells
// whether the current group becomes F.
struct SelectionCase
{
    const char* name;
    Reach reach[3];        // A, B, C
    QStringList selection; // in selection order
    bool keyRemoved[3];    // A, B, C after Log off
    bool opensFolder;
};

// Lets gtest print a case by its name in failure output.
void PrintTo(const SelectionCase& c, std::ostream* os)
{
    *os << c.name;
}

class SelectionTest : public MainActionsTest, public ::testing::WithParamInterface<SelectionCase>
{
};

// Log off reaches exactly the connections the selection rule lets through: each one
// it reaches loses its session key, logged on or not.
TEST_P(SelectionTest, LogOffReachesTheConnectionsTheRuleAdmits)
{
    const SelectionCase& c = GetParam();
    const QStringList captions{"A", "B", "C"};
    QList<TConnection*> connections;
    for (int i = 0; i < 3; ++i) {
        TConnection* connection = byCaption(captions[i]);
        ASSERT_NE(connection, nullptr);
        {
            QMutexLocker locker(connection->recordLock);
            // Reach maps onto the record: Direct turns internet ID off, CustomId turns the custom
            // server on, and PublicIdLoggedOn also sets loggedOn below.
            connection->use_internet_id = c.reach[i] != Reach::Direct;
            connection->peer_id = QStringLiteral("123-456-78%1").arg(i);
            connection->use_custom_inet_server = c.reach[i] == Reach::CustomId;
            connection->inet_server = QStringLiteral("ids.example");
        }
        connection->loggedOn = c.reach[i] == Reach::PublicIdLoggedOn;
        // Every connection gets a session key, so a key handle of 0 afterwards proves Log off
        // reached it.
        shareSessionKey(host, *connection);
        connections.append(connection);
    }
    // The rows are rebuilt after the fields change and before rows are selected.
    controller().syncItemsTree();
    selectRows(c.selection);
    controller().doMainAction(TAddressBookUiController::ActionLogoff);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(keyOf(*connections[i]) == 0, c.keyRemoved[i]) << captions[i].toStdString();
        EXPECT_FALSE(connections[i]->loggingIn);
        if (c.keyRemoved[i]) {
            EXPECT_FALSE(connections[i]->loggedOn);
        }
    }
    TGroup* current = controller().currentGroup();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->caption == QStringLiteral("F"), c.opensFolder);
    // Keys left on unreached connections are removed and the handles zeroed, so none lives past
    // this case.
    for (TConnection* connection : connections) {
        const unsigned handle = keyOf(*connection);
        if (handle)
            TMyEncryption::removeOpenSSLKey(handle);
        QMutexLocker locker(connection->recordLock);
        connection->keyHandle = 0;
    }
}

// One-letter aliases keep the case table on single lines.
const Reach D = Reach::Direct;
const Reach P = Reach::PublicId;
const Reach U = Reach::CustomId;
const Reach L = Reach::PublicIdLoggedOn;

// From the table: among public-ID connections only the first in selection order is reached (A, B,
// C reaches A; C, A, B reaches C). Direct, custom and already logged-on public connections do not
// use up that slot. A folder selected after connections opens the folder and logs nothing off.
INSTANTIATE_TEST_SUITE_P(
    Rule, SelectionTest,
    ::testing::Values(
        SelectionCase{
            "threePublicOnlyFirst", {P, P, P}, {"A", "B", "C"}, {true, false, false}, false},
        SelectionCase{
            "threePublicInSelectionOrder", {P, P, P}, {"C", "A", "B"}, {false, false, true}, false},
        SelectionCase{"threeDirect", {D, D, D}, {"A", "B", "C"}, {true, true, true}, false},
        SelectionCase{"threeCustom", {U, U, U}, {"A", "B", "C"}, {true, true, true}, false},
        SelectionCase{
            "loggedOnPublicDoesNotCount", {L, P, P}, {"A", "B", "C"}, {true, true, false}, false},
        SelectionCase{
            "directBetweenPublic", {P, D, P}, {"A", "B", "C"}, {true, true, false}, false},
        SelectionCase{"folderAfterConnectionsMeansNavigationOnly",
                      {D, D, D},
                      {"A", "B", "F"},
                      {false, false, false},
                      true},
        SelectionCase{"emptySelection", {D, D, D}, {}, {false, false, false}, false}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) {
        // The case name becomes the test-name suffix.
        return std::string(info.param.name);
    });

TEST_F(MainActionsTest, LogOnOfThreeDirectConnectionsLogsOnAllThreeAndOpensNoWindow)
{
    for (const char* caption : {"A", "B", "C"})
        direct(*byCaption(QString::fromLatin1(caption)));
    selectRows({"A", "B", "C"});
    controller().doMainAction(TAddressBookUiController::ActionLogon);
    // Logins finish asynchronously; events are processed until all three report logged on.
    ASSERT_TRUE(processEventsUntil([&]() {
        return byCaption("A")->loggedOn && byCaption("B")->loggedOn && byCaption("C")->loggedOn;
    }));
    // One host session of kind 3 per connection, and Log on alone opens no window.
    EXPECT_EQ(sessionsOfKind(3), 3);
    EXPECT_EQ(TRemoteScreenForm::openWindowCount(), 0);
    // Log on again on logged-on connections does nothing.
    controller().doMainAction(TAddressBookUiController::ActionLogon);
    QCoreApplication::processEvents();
    for (const char* caption : {"A", "B", "C"})
        EXPECT_FALSE(byCaption(QString::fromLatin1(caption))->loggingIn);
    // Log off of the selection ends all three.
    controller().doMainAction(TAddressBookUiController::ActionLogoff);
    for (const char* caption : {"A", "B", "C"}) {
        EXPECT_FALSE(byCaption(QString::fromLatin1(caption))->loggedOn);
        EXPECT_EQ(keyOf(*byCaption(QString::fromLatin1(caption))), 0u);
    }
}

// A single login serves every later request on the same connection.
TEST_F(MainActionsTest, FullControlLogsInOnceAndEveryActivationOpensAWindow)
{
    TConnection* a = byCaption("A");
    direct(*a);
    selectRows({"A"});
    controller().doMainAction(TAddressBookUiController::ActionFullControl);
    // The login's follow-up action opens the first window.
    ASSERT_TRUE(processEventsUntil([]() { return TRemoteScreenForm::openWindowCount() == 1; }));
    EXPECT_TRUE(a->loggedOn);
    EXPECT_EQ(sessionsOfKind(3), 1);
    // Logged on now: a second request opens a second window at once, no new login.
    controller().doMainAction(TAddressBookUiController::ActionFullControl);
    EXPECT_EQ(TRemoteScreenForm::openWindowCount(), 2);
    controller().doMainAction(TAddressBookUiController::ActionViewOnly);
    EXPECT_EQ(TRemoteScreenForm::openWindowCount(), 3);
    QCoreApplication::processEvents();
    // After three windows the host still saw only the one session of kind 3.
    EXPECT_EQ(sessionsOfKind(3), 1);
    int fullControl = 0;
    int viewOnly = 0;
    // Visible session forms are counted by their frame's fullControl flag: two full-control
    // requests and one view-only request.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* form = qobject_cast<TRemoteScreenForm*>(widget);
        if (!form || !form->isVisible())
            continue;
        // Session windows are top-level windows of their own.
        EXPECT_EQ(form->parentWidget(), nullptr);
        ASSERT_NE(form->frame(), nullptr);
        (form->frame()->fullControl ? fullControl : viewOnly) += 1;
    }
    EXPECT_EQ(fullControl, 2);
    EXPECT_EQ(viewOnly, 1);
}

TEST_F(MainActionsTest, LoginFailureOpensNoWindow)
{
    TConnection* a = byCaption("A");
    direct(*a);
    // The wrong password replaces the stored one that direct() set.
    a->setPassword(QStringLiteral("wrong"));
    selectRows({"A"});
    controller().doMainAction(TAddressBookUiController::ActionFullControl);
    // The test waits until the host has recorded the attempt and the connection has stopped
    // logging in.
    ASSERT_TRUE(processEventsUntil([&]() { return sessionsOfKind(3) == 1 && !a->loggingIn; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(a->loggedOn);
    EXPECT_EQ(TRemoteScreenForm::openWindowCount(), 0);
}

// Activating a row acts with the checked mode: the window shows the host's picture,
// and only a full-control window sends the operator's input.
class ActivationTest : public MainActionsTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(ActivationTest, ActivatedConnectionOpensAWindowInTheCheckedMode)
{
    const int mode = GetParam();
    TPatternScreen pattern(host);
    TTestHostScreen& screen = pattern.screen;
    // Exactly the mode action whose data equals the parameter is checked, and the activation below
    // uses that mode.
    for (QAction* action : window->modeActions()->actions())
        action->setChecked(action->data().toInt() == mode);
    ASSERT_EQ(window->getCheckedModeAction(), mode);
    TConnection* a = byCaption("A");
    direct(*a);
    selectRows({"A"});
    auto* view = window->findChild<QTreeView*>(QStringLiteral("tvConnections"));
    // The view's signal is emitted directly with A's row, so the controller's activation handler
    // runs without real input.
    emit view->activated(view->selectionModel()->selectedRows(0).value(0));
    ASSERT_TRUE(processEventsUntil([]() { return TRemoteScreenForm::openWindowCount() == 1; }));
    TRemoteScreenForm* form = sessionWindow();
    ASSERT_NE(form, nullptr);
    TRenderFrame* frame = form->frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->fullControl.load(), mode == TAddressBookUiController::ActionFullControl);
    // The frame must have drawn and the host must have sent pattern frames before the back buffer
    // is read.
    ASSERT_TRUE(processEventsUntil([&]() { return frame->firstUpdateSeen(); }));
    ASSERT_TRUE(screen.waitFor([](const TTestHostScreenRecord& r) { return r.patternFrames > 0; }));
    const QImage picture = frame->backBufferCopy();
    EXPECT_EQ(picture.size(), QSize(320, 240));

    QTest::mouseMove(frame, QPoint(20, 20));
    QTest::mouseClick(frame, Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
    QTest::keyClick(frame, Qt::Key_A);
    // Input is expected only in full control, so that case waits up to 20 s; view-only waits 1.5 s
    // and expects nothing.
    const bool inputArrived =
        screen.waitFor([](const TTestHostScreenRecord& r) { return !r.inputBlocks.isEmpty(); },
                       mode == TAddressBookUiController::ActionFullControl ? 20000 : 1500);
    EXPECT_EQ(inputArrived, mode == TAddressBookUiController::ActionFullControl);
    TRemoteScreenForm::closeAllSessionWindows();
}

INSTANTIATE_TEST_SUITE_P(Modes, ActivationTest,
                         ::testing::Values(TAddressBookUiController::ActionFullControl,
                                           TAddressBookUiController::ActionViewOnly));

// Log off while a session window is open: the window closes and the viewer does not
// log on again by itself, although the password is stored.
TEST_F(MainActionsTest, LogoffWithASessionOpenClosesTheWindowAndStaysLoggedOff)
{
    TPatternScreen pattern(host);
    TConnection* a = byCaption("A");
    direct(*a);
    selectRows({"A"});
    controller().doMainAction(TAddressBookUiController::ActionFullControl);
    ASSERT_TRUE(processEventsUntil([]() { return TRemoteScreenForm::openWindowCount() == 1; }));
    // The QPointer turns null when the form is deleted, which the wait below relies on.
    QPointer<TRemoteScreenForm> form = sessionWindow();
    ASSERT_FALSE(form.isNull());
    ASSERT_TRUE(processEventsUntil([&]() { return form && form->frame()->firstUpdateSeen(); }));
    ASSERT_EQ(sessionsOfKind(3), 1);

    selectRows({"A"});
    controller().doMainAction(TAddressBookUiController::ActionLogoff);
    EXPECT_FALSE(a->loggedOn);
    ASSERT_TRUE(processEventsUntil([&]() { return form.isNull(); }));
    // Five seconds of event processing give any automatic relogin time to show up in the host's
    // session counts.
    QElapsedTimer quiet;
    quiet.start();
    processEventsUntil([&]() { return quiet.elapsed() >= 5000; });
    EXPECT_EQ(sessionsOfKind(3), 1); // no new authentication connection
    EXPECT_EQ(sessionsOfKind(1), 1); // and no new screen session
    EXPECT_FALSE(a->loggedOn);
    EXPECT_FALSE(a->loggingIn);
    EXPECT_EQ(keyOf(*a), 0u);

    // The row shows the connection logged off: the host answered before, so it is
    // online, no longer logged on.
    const QModelIndex row = rowOf(QStringLiteral("A"));
    ASSERT_TRUE(row.isValid());
    // Column 4 holds the status text the row shows.
    EXPECT_EQ(row.sibling(row.row(), 4).data().toString().toStdString(), "Online");
    EXPECT_EQ(row.data(Qt::DecorationRole).value<QIcon>().cacheKey(),
              GlobalViewer::IconLib->getIcon(TIconLib::AbConnectionAvailable)->cacheKey());
}

TEST_F(MainActionsTest, ActivatedFolderRowOpensTheFolder)
{
    selectRows({"F"});
    auto* view = window->findChild<QTreeView*>(QStringLiteral("tvConnections"));
    emit view->activated(view->selectionModel()->selectedRows(0).value(0));
    ASSERT_NE(controller().currentGroup(), nullptr);
    EXPECT_EQ(controller().currentGroup()->caption, QStringLiteral("F"));
    EXPECT_EQ(TRemoteScreenForm::openWindowCount(), 0);
}

// The rows show what the ID server answered: status text and icon. Server names
// are matched without regard to case.
TEST_F(MainActionsTest, IdStateResultsReachStatusTextAndIcon)
{
    TTestIdServer server;
    ASSERT_TRUE(server.start());
    TTestIdStateBehaviour behaviour;
    // Answers exist only for the first two IDs; the third ID gets no answer line.
    behaviour.states = {{QStringLiteral("111111111"), QStringLiteral("1")},
                        {QStringLiteral("222222222"), QStringLiteral("0")}};
    server.setStates(behaviour);
    struct Row
    {
        const char* caption;
        const char* peerId;
        const char* serverName;
        bool availableBefore;
        const char* status;
        TIconLib::IconName icon;
    };
    // Peer IDs are written with dashes or spaces and still match the plain digits. B was available
    // and turns Offline/Unknown on "0", while C was available and stays so without an answer.
    const Row rows[] = {
        {"A", "111-111-111", "LocalHost", false, "Online", TIconLib::AbConnectionAvailable},
        {"B", "222 222 222", "localhost", true, "Offline/Unknown", TIconLib::AbConnectionOffline},
        // No answer line: the state stays as it was.
        {"C", "333333333", "LOCALHOST", true, "Online", TIconLib::AbConnectionAvailable},
    };
    for (const Row& row : rows) {
        TConnection* connection = byCaption(QString::fromLatin1(row.caption));
        ASSERT_NE(connection, nullptr);
        {
            QMutexLocker locker(connection->recordLock);
            connection->use_internet_id = true;
            connection->peer_id = QString::fromLatin1(row.peerId);
            connection->use_custom_inet_server = true;
            connection->inet_server = QString::fromLatin1(row.serverName);
            connection->inet_id_port = server.port();
        }
        connection->available = row.availableBefore;
        // Pushes the changed fields into the row before the check runs.
        controller().updateConnectionItem(*connection);
    }
    window->checkIdConnectionsState();
    // The check threads run asynchronously; the test waits until none are left.
    ASSERT_TRUE(processEventsUntil([]() { return TCheckIDStateThread::fInstanceCount == 0; }));
    // All three connections name the same server in different case, so one request covers them.
    EXPECT_EQ(server.acceptedCount(), 1);
    for (const Row& row : rows) {
        const QModelIndex found = rowOf(QString::fromLatin1(row.caption));
        ASSERT_TRUE(found.isValid()) << row.caption;
        EXPECT_EQ(found.sibling(found.row(), 4).data().toString(), QLatin1String(row.status))
            << row.caption;
        EXPECT_EQ(found.data(Qt::DecorationRole).value<QIcon>().cacheKey(),
                  GlobalViewer::IconLib->getIcon(row.icon)->cacheKey())
            << row.caption;
    }
}

} // namespace
