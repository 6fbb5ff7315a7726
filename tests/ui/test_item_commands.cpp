// The main window's item commands on the real catalogue: add connection, add folder,
// delete, rename, properties and default properties; every accepted change is in the
// book file at once; deletions of synchronised books are posted per book; deleting a
// connection whose session window is open ends that session cleanly.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMutexLocker>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTreeView>

#include <functional>
#include <memory>

#include "bookserver/my_ab_list.h"
#include "bookserver/sync_server_connect.h"
#include "bookserver/sync_server_connect_context_of_viewer.h"
#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "catalogue/group.h"
#include "catalogue/login_window_hook.h"
#include "catalogue/opts.h"
#include "foundations/global_viewer.h"
#include "hostlink/check_id_state_thread.h"
#include "hostlink/my_message.h"
#include "hostlink/transport_context_manager.h"
#include "peers/test_host.h"
#include "session/fm_remote_screen_form.h"
#include "ui/address_book_ui_controller.h"
#include "ui/fm_connection_properties_form.h"
#include "ui/fm_new_connection_form.h"
#include "ui/mainwindow.h"
#include "support/support_modal.h"
#include "ui/support_ui.h"

namespace {

// Shared by the test host's options and openFullControlSession, so the saved connection password
// matches what the host expects.
const QString HostPassword = QStringLiteral("commands-secret");

// general: A at the top, F { B, G { C } }, the empty folder E.
QByteArray commandsBook()
{
    // Group and connection ids are the braced strings that storedParentId is compared against. F
    // and G nest, so deleting F must also remove G, B and C.
    return R"(<?xml version='1.0'?>
<address_book version="70250">
 <groups>
  <group id="{f}" parent_group_id=""><caption>F</caption></group>
  <group id="{g}" parent_group_id="{f}"><caption>G</caption></group>
  <group id="{e}" parent_group_id=""><caption>E</caption></group>
 </groups>
 <connections>
  <connection id="{a}" parent_group_id=""><Caption>A</Caption></connection>
  <connection id="{b}" parent_group_id="{f}"><Caption>B</Caption></connection>
  <connection id="{c}" parent_group_id="{g}"><Caption>C</Caption></connection>
 </connections>
</address_book>
)";
}

QByteArray syncedBook(const QString& caption)
{
    // The caption is used both as the connection id, in braces, and as its Caption. For example,
    // S1 is written with caption "s1", giving id {s1}.
    return QStringLiteral(R"(<?xml version='1.0'?>
<address_book version="70250">
 <groups/>
 <connections>
  <connection id="{%1}" parent_group_id=""><Caption>%1</Caption></connection>
 </connections>
</address_book>
)")
        .arg(caption)
        .toUtf8();
}

// An in-place editor is open in the view.
bool editing(QTreeView* view)
{
    // Counts only visible line edits, because the view can keep a hidden editor widget as a child
    // after editing ends.
    for (QLineEdit* editor : view->findChildren<QLineEdit*>())
        if (editor->isVisible())
            return true;
    return false;
}

// A book file as the program would read it back.
struct BookOnDisk
{
    // Reads the file with a separate TConnectionManager, so the checks see what was written to
    // disk and not the window's objects in memory.
    explicit BookOnDisk(const QString& path)
    {
        TConnectionManager reader;
        // The first argument is a book id not used by the assertions. ok records whether the file
        // parsed.
        ok = reader.loadAddressBooksFromFile(QStringLiteral("any"), path, connections, groups);
    }
    // The reader hands over the loaded objects, and this holder deletes them.
    ~BookOnDisk()
    {
        qDeleteAll(connections);
        qDeleteAll(groups);
    }
    TConnection* byCaption(const QString& caption) const
    {
        for (TConnection* c : connections)
            if (c->Caption == caption)
                return c;
        return nullptr;
    }
    QStringList groupCaptions() const
    {
        QStringList captions;
        for (TGroup* g : groups)
            captions << g->caption;
        return captions;
    }
    // Stays false when the file could not be loaded. In that case connections and groups may be
    // empty.
    bool ok = false;
    QList<TConnection*> connections;
    QList<TGroup*> groups;
};

class ItemCommandsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The temporary directory holds the data folder, the lab book and the three synchronised
        // book files. All of it is removed when the fixture ends.
        ASSERT_TRUE(dir.isValid());
        data = std::make_unique<TUiDataFolder>(dir.path());
        generalFile = data->booksPath() + "general_ab.xml";
        ASSERT_TRUE(writeUiTextFile(generalFile, commandsBook()));
        const QString lab = dir.filePath("lab.xml");
        ASSERT_TRUE(writeUiTextFile(lab, labBookFixture()));
        // Books S1 to S3 are written as S1.xml to S3.xml with one connection each, captioned s1,
        // s2 and s3.
        for (const char* id : {"S1", "S2", "S3"})
            ASSERT_TRUE(writeUiTextFile(dir.filePath(QString::fromLatin1(id) + ".xml"),
                                        syncedBook(QString::fromLatin1(id).toLower())));
        const QString root = dir.path();
        // The options file lists the lab book plus three synchronised books. S1 and S2 belong to
        // server srv1 and S3 to srv2. Their file_name values point at the files written above.
        ASSERT_TRUE(writeOptionsFixture(data->configPath() + "config.xml", lab, [root](TOpts& o) {
            const struct
            {
                const char* id;
                const char* server;
            } books[] = {{"S1", "srv1"}, {"S2", "srv1"}, {"S3", "srv2"}};
            for (const auto& entry : books) {
                auto* book = new TAddressBook();
                book->id = QString::fromLatin1(entry.id);
                book->caption = QStringLiteral("Synced ") + book->id;
                book->active = true;
                book->file_name = root + "/" + book->id + ".xml";
                book->enable_online_sync = true;
                book->server_connect_id = QString::fromLatin1(entry.server);
                o.address_book_list.books.append(book);
            }
        }));
        // The login hook is cleared for the whole test and restored in TearDown, so the next test
        // finds it unchanged.
        savedHook = TLoginWindowHook::create;
        TLoginWindowHook::create = nullptr;
        window = std::make_unique<MainWindow>(nullptr);
        // Set before the servers and books are touched, since the global viewer objects used below
        // are reached through it.
        GlobalViewer::AppMainForm = window.get();
        // The tick source always returns 0, so the window sees a fixed clock.
        window->setTickSource([]() { return qint64(0); });
        window->show();

        // Both servers start logged on. The tests switch loggedOn off to simulate a server that
        // cannot be reached.
        srv1 =
            addServer(QStringLiteral("srv1"), {QStringLiteral("S1"), QStringLiteral("S2")}, true);
        srv2 = addServer(QStringLiteral("srv2"), {QStringLiteral("S3")}, true);
        // Marks every synchronised book as already served. A synchronised book that is not marked
        // this way would behave differently in the commands tested.
        for (TAddressBook* book : manager().addressBookList.books)
            book->contentReceived = book->enable_online_sync;
        // Every test starts in the root of the local general book.
        ASSERT_TRUE(controller().gotoGroup(QStringLiteral("general")));
    }

    void TearDown() override
    {
        // New connections start a state check; its threads end against the refusing
        // loopback ID server and are released by the event loop.
        processEventsUntil([]() { return TCheckIDStateThread::fInstanceCount == 0; });
        TRemoteScreenForm::closeAllSessionWindows();
        processEventsUntil([]() { return GlobalViewer::ContextManager->contextCount() == 0; });
        // Flushes deleteLater'd objects while the window and managers they may refer to still
        // exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (TConnection* connection : manager().connections())
            manager().logoffConnection(*connection);
        for (TSyncServerConnect* server : {srv1, srv2}) {
            // The server is taken out of the global list before it is deleted, so the list never
            // holds a dangling pointer. Its queued messages are freed as well.
            GlobalViewer::ServerConnectContext->servers.removeAll(server);
            qDeleteAll(server->outQueue);
            server->outQueue.clear();
            delete server;
        }
        window.reset();
        GlobalViewer::AppMainForm = nullptr;
        TLoginWindowHook::create = savedHook;
        // The host is stopped after the window is gone, so no session can still be connected to
        // it.
        host.stop();
        data.reset();
    }

    // The server and its book entities are owned by the fixture and deleted in TearDown.
    TSyncServerConnect* addServer(const QString& id, const QStringList& books, bool loggedOn)
    {
        auto* server = new TSyncServerConnect();
        server->id = id;
        server->loggedOn = loggedOn;
        for (const QString& bookId : books) {
            auto* entity = new TMyABEntity();
            entity->id = bookId;
            server->abList.books.append(entity);
        }
        GlobalViewer::ServerConnectContext->servers.append(server);
        return server;
    }

    // Codes and string_params of the messages queued on a server, taken out.
    QStringList takeSent(TSyncServerConnect* server)
    {
        // Each entry reads "code:string_param", such as "540:S1". The messages are deleted and the
        // queue is cleared, so the next call sees only what was queued after this one.
        QStringList sent;
        for (TMyMessage* message : server->outQueue) {
            sent << QString::number(message->code) + ":" + message->string_param;
            delete message;
        }
        server->outQueue.clear();
        return sent;
    }

    TConnectionManager& manager() { return *GlobalViewer::ConnectionManager; }
    TAddressBookUiController& controller() { return *window->controller(); }
    QAction* action(const char* name) { return child<QAction>(*window, name); }
    QTreeView* itemsView() { return child<QTreeView>(*window, "tvConnections"); }
    QTreeView* groupsView() { return child<QTreeView>(*window, "tvGroups"); }

    TConnection* byCaption(const QString& caption)
    {
        for (TConnection* connection : manager().connections())
            if (connection->Caption == caption)
                return connection;
        return nullptr;
    }
    TGroup* groupByCaption(const QString& caption)
    {
        for (TGroup* group : manager().groups())
            if (group->caption == caption)
                return group;
        return nullptr;
    }

    // Matches captions against the display text of top-level rows in column 0. If two rows match,
    // the last one is used. The up row has empty text, so an empty caption selects it.
    void selectRows(const QStringList& captions)
    {
        QTreeView* view = itemsView();
        QItemSelectionModel* selection = view->selectionModel();
        selection->clearSelection();
        for (const QString& caption : captions) {
            QModelIndex found;
            for (int row = 0; row < view->model()->rowCount(); ++row) {
                const QModelIndex index = view->model()->index(row, 0);
                if (index.data().toString() == caption)
                    found = index;
            }
            // A failed ASSERT here only leaves this helper. Callers inside ASSERT_NO_FATAL_FAILURE
            // stop as well.
            ASSERT_TRUE(found.isValid()) << caption.toStdString();
            // Select combined with Rows adds to the selection, so several captions build up a
            // multi-row selection and the last one becomes current.
            selection->setCurrentIndex(found,
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        // Commands act on the view that has focus, so the items view must hold it.
        view->setFocus();
    }
    QStringList selectedCaptions()
    {
        QStringList captions;
        for (const QModelIndex& index : itemsView()->selectionModel()->selectedRows(0))
            captions << index.data().toString();
        return captions;
    }

    // Points the connection at the test host with its password saved and opens a
    // full-control session window on it, as a double-click would.
    void openFullControlSession(const char* caption, TRemoteScreenForm*& session)
    {
        // The host is started only for session tests, and host.port() is read after start.
        ASSERT_TRUE(host.start());
        TConnection* connection = byCaption(caption);
        ASSERT_NE(connection, nullptr);
        {
            // The connection's record lock is held while its address fields are changed.
            QMutexLocker locker(connection->recordLock);
            connection->PeerHost = QStringLiteral("127.0.0.1");
            connection->Port = host.port();
            connection->SavePass = true;
        }
        connection->setPassword(HostPassword);
        selectRows({QString::fromLatin1(caption)});
        controller().doMainAction(TAddressBookUiController::ActionFullControl);
        // Waits until exactly one session window is open, then finds it among the top-level
        // widgets.
        ASSERT_TRUE(processEventsUntil([]() { return TRemoteScreenForm::openWindowCount() == 1; }));
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<TRemoteScreenForm*>(widget))
                session = found;
        ASSERT_NE(session, nullptr);
    }

    // Answers the delete question; records what was asked.
    void answerDeleteQuestion(bool yes)
    {
        // The handler is registered before the command runs, because the question is modal and
        // blocks the trigger call. asked shows whether it appeared at all.
        asked = false;
        TModalAnswer::whenShown<QWidget>([this, yes](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            asked = true;
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Confirm delete"));
            EXPECT_EQ(box->text(),
                      QStringLiteral("Are you sure you want to delete selected item(s)?"));
            EXPECT_EQ(box->icon(), QMessageBox::Question);
            // Yes is the button that Return would press.
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Yes));
            box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
    }

    // The texts of the address-book warnings shown now; closes them.
    QStringList takeWarnings()
    {
        // Processes events first so that posted warnings are shown before they are collected.
        // Boxes that are already hidden are skipped.
        QCoreApplication::processEvents();
        QStringList texts;
        for (QMessageBox* box : window->findChildren<QMessageBox*>()) {
            if (!box->isVisible())
                continue;
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Address book error."));
            texts << box->text();
            box->close();
        }
        // The closed boxes are deleted now, so a later call does not find them again.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return texts;
    }

    // Runs the New connection dialog from the File menu's action with these texts.
    void addConnection(const QString& address, const QString& name, bool advanced = false,
                       const std::function<void(QWidget*)>& properties = {})
    {
        // The answer is registered before the trigger because the dialog is modal. A null name
        // leaves the name field as the form filled it from the address.
        TModalAnswer::whenShown<QWidget>([=](QWidget* modal) {
            auto* form = qobject_cast<TNewConnectionForm*>(modal);
            ASSERT_NE(form, nullptr);
            QTest::keyClicks(child<QLineEdit>(*form, "leAddress"), address);
            if (!name.isNull()) {
                child<QLineEdit>(*form, "leName")->clear();
                QTest::keyClicks(child<QLineEdit>(*form, "leName"), name);
            }
            child<QCheckBox>(*form, "cbAdvanced")->setChecked(advanced);
            // With advanced set, accepting the new-connection form opens the properties dialog
            // next. The nested handler answers that dialog.
            if (advanced && properties)
                TModalAnswer::whenShown<QWidget>(properties);
            child<QPushButton>(*form, "pbOk")->click();
        });
        action("actAddConnection")->trigger();
    }

    QTemporaryDir dir;
    std::unique_ptr<TUiDataFolder> data;
    QString generalFile;
    // The host's password is set once here. openFullControlSession saves the same value on the
    // connection.
    TTestHost host{[] {
        TTestHostOptions options;
        options.password = HostPassword;
        return options;
    }()};
    std::unique_ptr<MainWindow> window;
    TLoginWindowHook::TCreate savedHook;
    TSyncServerConnect* srv1 = nullptr;
    TSyncServerConnect* srv2 = nullptr;
    // Reset by answerDeleteQuestion and set only when the delete question really appears.
    bool asked = false;
};

// --- add connection -----------------------------------------------------------------------

struct NewConnectionCase
{
    const char* name;
    const char* address;
    // Null means the name field keeps the text the form derived from the address.
    const char* typedName; // null: left as the address made it
    const char* caption;
    const char* peerId;
    const char* peerHost;
    bool useInternetId;
};

void PrintTo(const NewConnectionCase& c, std::ostream* os)
{
    *os << c.name;
}

class AddConnectionTest : public ItemCommandsTest,
                          public ::testing::WithParamInterface<NewConnectionCase>
{
};

TEST_P(AddConnectionTest, NewConnectionIsInTheBookFileAtOnceAndSelected)
{
    const NewConnectionCase& c = GetParam();
    // The connection is added inside F, so it must be stored under {f} and in the general book.
    ASSERT_TRUE(controller().gotoGroup(groupByCaption("F")->runtimeId));
    addConnection(QString::fromUtf8(c.address),
                  c.typedName ? QString::fromUtf8(c.typedName) : QString());
    TConnection* added = byCaption(QString::fromUtf8(c.caption));
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->peer_id, QString::fromUtf8(c.peerId));
    EXPECT_EQ(added->PeerHost, QString::fromUtf8(c.peerHost));
    EXPECT_EQ(added->use_internet_id, c.useInternetId);
    EXPECT_EQ(added->storedParentId, QStringLiteral("{f}"));
    EXPECT_EQ(added->ab_id, QStringLiteral("general"));
    // The new connection is the only selected row afterwards.
    EXPECT_EQ(selectedCaptions(), QStringList{QString::fromUtf8(c.caption)});

    // The file is read back straight away, so the add is saved without waiting for exit.
    BookOnDisk book(generalFile);
    ASSERT_TRUE(book.ok);
    TConnection* stored = book.byCaption(QString::fromUtf8(c.caption));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->peer_id, QString::fromUtf8(c.peerId));
    EXPECT_EQ(stored->PeerHost, QString::fromUtf8(c.peerHost));
    EXPECT_EQ(stored->use_internet_id, c.useInternetId);
    EXPECT_EQ(stored->storedParentId, QStringLiteral("{f}"));
    // The internal id matches on disk and in memory, so the stored record is the same connection
    // and not a copy with a new id.
    EXPECT_EQ(stored->internalId(), added->internalId());
}

// Blank-separated nine digits become 123-456-789, and twelve digits become four dashed groups.
// Either way the caption follows unless a name is typed. An IP or host name goes to PeerHost with
// no peer id, and the host name keeps its surrounding blanks as typed.
INSTANTIATE_TEST_SUITE_P(
    Addresses, AddConnectionTest,
    ::testing::Values(NewConnectionCase{"idWithBlanks", "123 456 789", nullptr, "123-456-789",
                                        "123-456-789", "", true},
                      NewConnectionCase{"twelveDigitId", "123456789012", nullptr, "123-456-789-012",
                                        "123-456-789-012", "", true},
                      NewConnectionCase{"idWithOwnName", "123 456 789", "Office PC", "Office PC",
                                        "123-456-789", "", true},
                      NewConnectionCase{"ipAddress", "10.0.0.5", nullptr, "10.0.0.5", "",
                                        "10.0.0.5", false},
                      NewConnectionCase{"hostNameAsTyped", " host.example ", "Web", "Web", "",
                                        " host.example ", false}));

TEST_F(ItemCommandsTest, CancelledNewConnectionAddsNothing)
{
    const int before = manager().connections().size();
    TModalAnswer::whenShown<QWidget>([](QWidget* modal) {
        QTest::keyClicks(child<QLineEdit>(*modal, "leAddress"), QStringLiteral("10.9.9.9"));
        // Cancel is clicked after typing an address, so the typed address must not produce a
        // connection.
        child<QPushButton>(*modal, "pbCancel")->click();
    });
    action("actAddConnection")->trigger();
    EXPECT_EQ(manager().connections().size(), before);
}

TEST_F(ItemCommandsTest, AdvancedOpensPropertiesOfTheNewConnectionAndSavesThem)
{
    addConnection(QStringLiteral("10.0.0.7"), QString(), true, [](QWidget* modal) {
        auto* form = qobject_cast<TConnectionPropertiesForm*>(modal);
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->windowTitle(), QStringLiteral("Properties: 10.0.0.7"));
        // The properties dialog has no parent widget.
        EXPECT_EQ(form->parentWidget(), nullptr);
        child<QLineEdit>(*form, "leSinglePassword")->setText(QStringLiteral("kept-secret"));
        // The password reaches the book file only because the save flag is checked.
        child<QCheckBox>(*form, "cbSaveSinglePassword")->setChecked(true);
        child<QSpinBox>(*form, "sbHostPort")->setValue(5700);
        child<QDialogButtonBox>(*form, "buttonBox")->button(QDialogButtonBox::Ok)->click();
    });
    TConnection* added = byCaption(QStringLiteral("10.0.0.7"));
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->Port, 5700);
    BookOnDisk book(generalFile);
    TConnection* stored = book.byCaption(QStringLiteral("10.0.0.7"));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->Port, 5700);
    EXPECT_EQ(stored->password(), QStringLiteral("kept-secret"));
}

TEST_F(ItemCommandsTest, DefaultPropertiesReachTheOptionsFileAndTheNextNewConnection)
{
    TModalAnswer::whenShown<QWidget>([](QWidget* modal) {
        auto* form = qobject_cast<TConnectionPropertiesForm*>(modal);
        ASSERT_NE(form, nullptr);
        // The default-properties action opens the same form in its default mode.
        EXPECT_TRUE(form->isDefaultMode());
        child<QSpinBox>(*form, "sbHostPort")->setValue(6123);
        child<QDialogButtonBox>(*form, "buttonBox")->button(QDialogButtonBox::Ok)->click();
    });
    action("actDefConnectionProperties")->trigger();
    // The edit only marks the options as pending. timerSaveOptionsHandler writes them out, and the
    // flag clears after that.
    EXPECT_TRUE(GlobalViewer::Opt->savePending);
    window->timerSaveOptionsHandler();
    EXPECT_FALSE(GlobalViewer::Opt->savePending);
    {
        TOpts onDisk(data->configPath() + "config.xml");
        onDisk.load();
        TConnection stored;
        ASSERT_FALSE(onDisk.default_connection.isEmpty());
        // The default connection is kept in the options as a serialized connection. Unserializing
        // it gives back the port that was set.
        stored.unSerialize(onDisk.default_connection);
        EXPECT_EQ(stored.Port, 6123);
    }
    addConnection(QStringLiteral("10.0.0.8"), QString());
    TConnection* added = byCaption(QStringLiteral("10.0.0.8"));
    ASSERT_NE(added, nullptr);
    // The next new connection starts from the saved default port 6123.
    EXPECT_EQ(added->Port, 6123);
}

TEST_F(ItemCommandsTest, SyncedBookAddsArePostedOrRefused)
{
    ASSERT_TRUE(controller().gotoGroup(QStringLiteral("S1")));
    addConnection(QStringLiteral("10.0.0.9"), QString());
    ASSERT_NE(byCaption(QStringLiteral("10.0.0.9")), nullptr);
    // With srv1 logged on, adding a connection to S1 queues one message with code 530 and an empty
    // string_param.
    EXPECT_EQ(takeSent(srv1), QStringList{QStringLiteral("530:")});
    action("actAddFolder")->trigger();
    TGroup* folder = groupByCaption(QStringLiteral("New folder"));
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->ab_id, QStringLiteral("S1"));
    // Adding a folder also queues one 530 message. The folder keeps its first name because no
    // rename editor opens in a synchronised book.
    EXPECT_EQ(takeSent(srv1), QStringList{QStringLiteral("530:")});
    // Posted under its first name; no editor in a synchronised book.
    EXPECT_FALSE(editing(itemsView()));

    // With srv1 logged off, both adds are refused before anything is created. Each one shows the
    // offline warning, so two warnings appear.
    srv1->loggedOn = false;
    const int connections = manager().connections().size();
    const int groups = manager().groups().size();
    action("actAddConnection")->trigger();
    action("actAddFolder")->trigger();
    EXPECT_EQ(manager().connections().size(), connections);
    EXPECT_EQ(manager().groups().size(), groups);
    const QString offline =
        QStringLiteral("Cannot perform action. The sync server is inaccessible or offline.");
    EXPECT_EQ(takeWarnings(), (QStringList{offline, offline}));
    srv1->loggedOn = true;
    // The books' served marks followed the server's sign-out; its content came again.
    for (TAddressBook* book : manager().addressBookList.books)
        book->contentReceived = book->enable_online_sync;
    manager().getRootByAddressBookId(QStringLiteral("S1"))->readOnly = true;
    action("actAddFolder")->trigger();
    EXPECT_EQ(takeWarnings(), QStringList{QStringLiteral("Access denied.")});
    EXPECT_EQ(manager().groups().size(), groups);
}

// --- add folder and rename ---------------------------------------------------------------------

TEST_F(ItemCommandsTest, AddFolderInALocalBookOpensTheEditorAndTheRenameIsSaved)
{
    action("actAddFolder")->trigger();
    TGroup* folder = groupByCaption(QStringLiteral("New folder"));
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->ab_id, QStringLiteral("general"));
    // An empty storedParentId means the folder sits at the top of its book.
    EXPECT_TRUE(folder->storedParentId.isEmpty());
    EXPECT_EQ(selectedCaptions(), QStringList{QStringLiteral("New folder")});
    {
        // The folder is on disk before the rename, under its first name.
        BookOnDisk book(generalFile);
        EXPECT_TRUE(book.groupCaptions().contains(QStringLiteral("New folder")));
    }
    ASSERT_TRUE(editing(itemsView()));
    QLineEdit* editor = nullptr;
    for (QLineEdit* each : itemsView()->findChildren<QLineEdit*>())
        if (each->isVisible())
            editor = each;
    ASSERT_NE(editor, nullptr);
    editor->setText(QStringLiteral("Racks"));
    QTest::keyClick(editor, Qt::Key_Return);
    // The delegate commits a Return through the event loop.
    QCoreApplication::processEvents();
    EXPECT_EQ(folder->caption, QStringLiteral("Racks"));
    BookOnDisk book(generalFile);
    EXPECT_TRUE(book.groupCaptions().contains(QStringLiteral("Racks")));
    // The file holds the new name and not the old one, so the rename rewrote the saved folder.
    EXPECT_FALSE(book.groupCaptions().contains(QStringLiteral("New folder")));
}

TEST_F(ItemCommandsTest, RenameStartsTheEditorOnConnectionsButNotOnTheUpRowOrARoot)
{
    selectRows({"A"});
    // With A selected in the focused items view, rename opens an in-place editor.
    action("actRenameItem")->trigger();
    EXPECT_TRUE(editing(itemsView()));
    QLineEdit* editor = nullptr;
    for (QLineEdit* each : itemsView()->findChildren<QLineEdit*>())
        if (each->isVisible())
            editor = each;
    ASSERT_NE(editor, nullptr);
    editor->setText(QStringLiteral("Alpha"));
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_NE(byCaption(QStringLiteral("Alpha")), nullptr);
    {
        BookOnDisk book(generalFile);
        EXPECT_NE(book.byCaption(QStringLiteral("Alpha")), nullptr);
    }

    // Inside F the up row, which has no text.
    ASSERT_TRUE(controller().gotoGroup(groupByCaption("F")->runtimeId));
    // The empty caption selects the up row. Rename opens no editor there and shows no warning.
    selectRows({QString()});
    action("actRenameItem")->trigger();
    EXPECT_FALSE(editing(itemsView()));
    EXPECT_TRUE(takeWarnings().isEmpty());

    // A book root in the folders tree: no editor, no message.
    groupsView()->setFocus();
    controller().selectGroupsObject(manager().getRootByAddressBookId(QStringLiteral("general")));
    // Selecting the root through the controller does not move the tree's current index, so it is
    // copied from the selection. Rename reads the current item.
    groupsView()->setCurrentIndex(groupsView()->selectionModel()->selectedRows(0).value(0));
    action("actRenameItem")->trigger();
    EXPECT_FALSE(editing(groupsView()));
    EXPECT_TRUE(takeWarnings().isEmpty());
}

// Which rows get an editor, and with which message when they do not.
TEST_F(ItemCommandsTest, RenameGatesFollowReadOnlyMarksAndTheServer)
{
    // A read-only connection of a local book: refused in the connections view.
    byCaption("A")->readOnly = true;
    selectRows({"A"});
    action("actRenameItem")->trigger();
    EXPECT_FALSE(editing(itemsView()));
    // In the items view, a read-only connection of a local book is refused with "Access denied.".
    EXPECT_EQ(takeWarnings(), QStringList{QStringLiteral("Access denied.")});

    // The same mark on a folder of a local book does not stop the folders tree.
    TGroup* e = groupByCaption("E");
    e->readOnly = true;
    groupsView()->setFocus();
    controller().selectGroupsObject(e);
    groupsView()->setCurrentIndex(groupsView()->selectionModel()->selectedRows(0).value(0));
    action("actRenameItem")->trigger();
    // In the folders tree a read-only folder of a local book still gets an editor, so the two
    // views gate differently.
    EXPECT_TRUE(editing(groupsView()));
    EXPECT_TRUE(takeWarnings().isEmpty());
    // Escape discards the edit so that E keeps its caption for the next step.
    QTest::keyClick(groupsView()->findChild<QLineEdit*>(), Qt::Key_Escape);
    QCoreApplication::processEvents();

    // A synchronised book whose server is down: every rename is refused with a message.
    srv1->loggedOn = false;
    ASSERT_TRUE(controller().gotoGroup(QStringLiteral("S1")));
    // s1 lives in S1. With srv1 logged off the rename is refused with the offline text.
    selectRows({"s1"});
    action("actRenameItem")->trigger();
    EXPECT_FALSE(editing(itemsView()));
    EXPECT_EQ(takeWarnings(),
              QStringList{QStringLiteral(
                  "Cannot perform action. The sync server is inaccessible or offline.")});
}

// --- delete
// ---------------------------------------------------------------------------------------

TEST_F(ItemCommandsTest, DeleteAsksAndNoKeepsEverything)
{
    selectRows({"A"});
    // No keeps everything, and the question was still asked.
    answerDeleteQuestion(false);
    action("actDeleteItem")->trigger();
    EXPECT_TRUE(asked);
    EXPECT_NE(byCaption("A"), nullptr);
}

TEST_F(ItemCommandsTest, DeleteOfConnectionsAndFoldersIsSavedAtOnce)
{
    // Selecting F takes its whole subtree: G, B and C go with A. E was not selected and stays.
    selectRows({"A", "F"});
    answerDeleteQuestion(true);
    action("actDeleteItem")->trigger();
    EXPECT_TRUE(asked);
    for (const char* caption : {"A", "B", "C"})
        EXPECT_EQ(byCaption(QString::fromLatin1(caption)), nullptr) << caption;
    EXPECT_EQ(groupByCaption("F"), nullptr);
    EXPECT_EQ(groupByCaption("G"), nullptr);
    EXPECT_NE(groupByCaption("E"), nullptr);
    BookOnDisk book(generalFile);
    ASSERT_TRUE(book.ok);
    EXPECT_TRUE(book.connections.isEmpty());
    EXPECT_EQ(book.groupCaptions(), QStringList{QStringLiteral("E")});
    // The general root in the items view now lists only E.
    EXPECT_EQ(topLevelTexts(*itemsView()->model(), QModelIndex()), QStringList{"E"});
}

// The two shortcuts act on the view that has the keyboard focus.
TEST_F(ItemCommandsTest, DelAndF2ReachTheCommandsFromTheViews)
{
    // The window must be active for the key clicks to be delivered as shortcuts.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    selectRows({"A"});
    ASSERT_TRUE(itemsView()->hasFocus());
    answerDeleteQuestion(false);
    // Delete on the focused items view reaches the delete command, which asks the question. The No
    // answer keeps A.
    QTest::keyClick(itemsView(), Qt::Key_Delete);
    EXPECT_TRUE(asked);
    EXPECT_NE(byCaption("A"), nullptr);

    groupsView()->setFocus();
    controller().selectGroupsObject(groupByCaption("E"));
    groupsView()->setCurrentIndex(groupsView()->selectionModel()->selectedRows(0).value(0));
    // F2 opens the editor only in the focused folders tree and not in the items view.
    QTest::keyClick(groupsView(), Qt::Key_F2);
    EXPECT_TRUE(editing(groupsView()));
    EXPECT_FALSE(editing(itemsView()));
}

TEST_F(ItemCommandsTest, DeleteWithNothingSelectedAsksNothing)
{
    itemsView()->selectionModel()->clearSelection();
    itemsView()->setFocus();
    answerDeleteQuestion(true);
    action("actDeleteItem")->trigger();
    // The wait gives a wrongly shown question time to appear before asked is checked.
    QTest::qWait(100);
    EXPECT_FALSE(asked);
}

TEST_F(ItemCommandsTest, ReadOnlyItemRefusesTheWholeDeletionAfterTheQuestion)
{
    // The question is asked first. The read-only A then refuses the whole deletion, so E is kept
    // too even though it has no mark.
    byCaption("A")->readOnly = true;
    selectRows({"A", "E"});
    answerDeleteQuestion(true);
    action("actDeleteItem")->trigger();
    EXPECT_TRUE(asked);
    EXPECT_EQ(takeWarnings(), QStringList{QStringLiteral("Cannot perform action. Access denied.")});
    EXPECT_NE(byCaption("A"), nullptr);
    EXPECT_NE(groupByCaption("E"), nullptr);
}

TEST_F(ItemCommandsTest, RootsAndTheUpRowAreNeverDeleted)
{
    // The folders tree with a book root selected, through the shortcut's action.
    groupsView()->setFocus();
    // With a book root selected in the folders tree, the delete action asks nothing.
    controller().selectGroupsObject(manager().getRootByAddressBookId(QStringLiteral("general")));
    answerDeleteQuestion(true);
    action("actDeleteItem")->trigger();
    QTest::qWait(100);
    EXPECT_FALSE(asked);
    // Handed over directly, with the up marker too.
    QList<TConnection*> none;
    // Passing the lab root and the up marker straight to doDeleteItems also asks nothing and
    // removes nothing. There are still five roots, and Rig and A remain.
    QList<TGroup*> folders{manager().getRootByAddressBookId(QStringLiteral("lab-book")),
                           &manager().upMarker};
    window->doDeleteItems(none, folders);
    QTest::qWait(100);
    EXPECT_FALSE(asked);
    EXPECT_EQ(manager().getRoots().size(), 5);
    EXPECT_NE(byCaption("Rig"), nullptr);
    EXPECT_NE(byCaption("A"), nullptr);
}

TEST_F(ItemCommandsTest, DeleteInTheFoldersTreeTakesOnlyItsSelection)
{
    selectRows({"A"});
    groupsView()->setFocus();
    // The folders tree has focus, so only E is deleted. A, though selected in the items view,
    // stays.
    controller().selectGroupsObject(groupByCaption("E"));
    answerDeleteQuestion(true);
    action("actDeleteItem")->trigger();
    EXPECT_TRUE(asked);
    EXPECT_EQ(groupByCaption("E"), nullptr);
    EXPECT_NE(byCaption("A"), nullptr);
}

// Deleting the open folder (with a folder below it) moves the view to the nearest folder
// that stays, where new objects can be added at once.
TEST_F(ItemCommandsTest, DeletingTheOpenFolderOpensItsParent)
{
    // G is the open folder and F, its parent, is deleted, which removes G too. The view falls back
    // to the general root, where a new folder can be added straight away.
    ASSERT_TRUE(controller().gotoGroup(groupByCaption("G")->runtimeId));
    groupsView()->setFocus();
    controller().selectGroupsObject(groupByCaption("F"));
    answerDeleteQuestion(true);
    action("actDeleteItem")->trigger();
    EXPECT_TRUE(asked);
    EXPECT_EQ(groupByCaption("F"), nullptr);
    EXPECT_EQ(groupByCaption("G"), nullptr);
    ASSERT_NE(controller().currentGroup(), nullptr);
    EXPECT_EQ(controller().currentGroupId(), QStringLiteral("general"));
    action("actAddFolder")->trigger();
    TGroup* added = groupByCaption(QStringLiteral("New folder"));
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->ab_id, QStringLiteral("general"));
}

TEST_F(ItemCommandsTest, SyncedDeletionsArePostedPerBookAndAnOfflineServerIsReported)
{
    // srv2 is offline, so S3's deletion cannot be posted.
    srv2->loggedOn = false;
    QList<TConnection*> connections{byCaption("s1"), byCaption("s2"), byCaption("s3"),
                                    byCaption("A")};
    for (TConnection* c : connections)
        ASSERT_NE(c, nullptr);
    QList<TGroup*> folders;
    answerDeleteQuestion(true);
    // A mixed list from three synchronised books and the local book. All four are removed locally,
    // whatever each server's state.
    window->doDeleteItems(connections, folders);
    EXPECT_TRUE(asked);
    for (const char* caption : {"s1", "s2", "s3", "A"})
        EXPECT_EQ(byCaption(QString::fromLatin1(caption)), nullptr) << caption;
    // One deletion per book of the reachable server, in book order.
    EXPECT_EQ(takeSent(srv1), (QStringList{"540:S1", "540:S2"}));
    EXPECT_TRUE(takeSent(srv2).isEmpty());
    // The offline srv2 gives one warning, while S3's local file is still rewritten without its
    // connection.
    EXPECT_EQ(takeWarnings(), QStringList{QStringLiteral(
                                  "The sync server is inaccessible, offline or access denied.")});
    BookOnDisk s3(dir.filePath("S3.xml"));
    EXPECT_TRUE(s3.connections.isEmpty());
}

// --- properties ----------------------------------------------------------------------------------

TEST_F(ItemCommandsTest, PropertiesOfFoldersEditEverythingInsideAndAreSaved)
{
    selectRows({"F"});
    int edited = -1;
    TModalAnswer::whenShown<QWidget>([&edited](QWidget* modal) {
        auto* form = qobject_cast<TConnectionPropertiesForm*>(modal);
        ASSERT_NE(form, nullptr);
        // editedConnections counts the connections being edited. For F that is B and C, including
        // C from the nested G, so 2 is expected.
        edited = form->editedConnections().size();
        child<QCheckBox>(*form, "cbLogoffDisconnect")->click();
        child<QDialogButtonBox>(*form, "buttonBox")->button(QDialogButtonBox::Ok)->click();
    });
    action("actConnectionProperties")->trigger();
    EXPECT_EQ(edited, 2);
    // One click on the unchecked box sets logoff for both B and C and leaves A alone. The change
    // is on disk at once.
    EXPECT_TRUE(byCaption("B")->logoff_on_disconnect);
    EXPECT_TRUE(byCaption("C")->logoff_on_disconnect);
    EXPECT_FALSE(byCaption("A")->logoff_on_disconnect);
    BookOnDisk book(generalFile);
    EXPECT_TRUE(book.byCaption("C")->logoff_on_disconnect);

    // An empty folder opens nothing.
    selectRows({"E"});
    bool opened = false;
    // The handler is meant to expire after 300 ms. The 400 ms wait outlasts it, so the empty
    // folder E has to open no dialog at all.
    TModalAnswer::whenShown<QWidget>(
        [&opened](QWidget* modal) {
            opened = true;
            child<QDialogButtonBox>(*modal, "buttonBox")->button(QDialogButtonBox::Cancel)->click();
        },
        300, TModalAnswer::Expiry::IsExpected);
    action("actConnectionProperties")->trigger();
    QTest::qWait(400);
    EXPECT_FALSE(opened);
}

TEST_F(ItemCommandsTest, PropertiesOfSyncedConnectionsArePostedOncePerBook)
{
    QList<TConnection*> list{byCaption("s1"), byCaption("s2"), byCaption("A")};
    TModalAnswer::whenShown<QWidget>([](QWidget* modal) {
        child<QDialogButtonBox>(*modal, "buttonBox")->button(QDialogButtonBox::Ok)->click();
    });
    // The form is built straight from a list holding s1, s2 and the local A.
    TConnectionPropertiesForm form(&list, window.get());
    form.exec();
    // One 530 message per synchronised book (S1 and S2) goes to srv1, and the local A posts
    // nothing.
    EXPECT_EQ(takeSent(srv1), (QStringList{"530:", "530:"}));
}

// --- deleting a connection with an open session
// ----------------------------------------------------

TEST_F(ItemCommandsTest, DeletingAConnectionWithAnOpenSessionEndsItCleanly)
{
    TRemoteScreenForm* session = nullptr;
    ASSERT_NO_FATAL_FAILURE(openFullControlSession("A", session));
    TConnection* a = byCaption("A");
    // The test waits for the render thread, and a non-zero key handle shows the connection is in
    // use by the session.
    ASSERT_TRUE(processEventsUntil([&]() { return session->currentRenderThread() != nullptr; }));
    const unsigned key = a->keyHandle;
    EXPECT_NE(key, 0u);

    selectRows({"A"});
    answerDeleteQuestion(true);
    action("actDeleteItem")->trigger();
    EXPECT_TRUE(asked);
    EXPECT_EQ(byCaption("A"), nullptr);
    // The window closed and its render thread, which held the connection, has ended.
    ASSERT_TRUE(processEventsUntil([]() {
        return TRemoteScreenForm::openWindowCount() == 0 &&
               GlobalViewer::ContextManager->contextCount() == 0;
    }));
    BookOnDisk book(generalFile);
    EXPECT_EQ(book.byCaption("A"), nullptr);
}

// --- the session window's settings
// ----------------------------------------------------------------

TEST_F(ItemCommandsTest, SessionSettingsOpenTheConnectionsPropertiesAndSaveAnAcceptedEdit)
{
    TRemoteScreenForm* session = nullptr;
    ASSERT_NO_FATAL_FAILURE(openFullControlSession("A", session));

    struct TCase
    {
        const char* name;
        QDialogButtonBox::StandardButton button;
        bool saved;
    };
    // Cancel runs first, so the Ok case starts from logoff still false. The Cancel case must leave
    // both memory and file unchanged.
    for (const TCase& c : {TCase{"cancel", QDialogButtonBox::Cancel, false},
                           TCase{"ok", QDialogButtonBox::Ok, true}}) {
        SCOPED_TRACE(c.name);
        QWidget* parent = nullptr;
        int edited = -1;
        TModalAnswer::whenShown<QWidget>([&](QWidget* modal) {
            auto* form = qobject_cast<TConnectionPropertiesForm*>(modal);
            ASSERT_NE(form, nullptr);
            parent = form->parentWidget();
            edited = form->editedConnections().size();
            child<QCheckBox>(*form, "cbLogoffDisconnect")->setChecked(true);
            child<QDialogButtonBox>(*form, "buttonBox")->button(c.button)->click();
        });
        // The session window's own settings action opens properties for exactly its connection,
        // parented to that window.
        session->findChild<QAction*>(QStringLiteral("actSettings"))->trigger();
        EXPECT_EQ(parent, session) << "the dialog opens over the session window";
        EXPECT_EQ(edited, 1);
        EXPECT_EQ(byCaption("A")->logoff_on_disconnect, c.saved);
        // An accepted edit is in the book file at once, not only at exit.
        BookOnDisk book(generalFile);
        ASSERT_NE(book.byCaption("A"), nullptr);
        EXPECT_EQ(book.byCaption("A")->logoff_on_disconnect, c.saved);
    }
    // Neither answer closes the session window.
    EXPECT_EQ(TRemoteScreenForm::openWindowCount(), 1) << "the session stays open";
}

} // namespace
