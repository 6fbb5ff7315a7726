// Renaming in place and drag and drop in the address-book views of a real main window:
// the edit gates with their warnings, where a rename goes (record, book file, server
// post), the drop targets and refusals at model level, the payload, and what both
// views show after a drop.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>
#include <memory>

#include "bookserver/my_ab_list.h"
#include "bookserver/sync_server_connect.h"
#include "bookserver/sync_server_connect_context_of_viewer.h"
#include "catalogue/ab_fragment.h"
#include "catalogue/address_book.h"
#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "catalogue/group.h"
#include "catalogue/opts.h"
#include "foundations/global_viewer.h"
#include "foundations/qmytreeview.h"
#include "hostlink/my_message.h"
#include "ui/ab_standard_item_model.h"
#include "ui/address_book_ui_controller.h"
#include "ui/list_model_helper.h"
#include "ui/mainwindow.h"
#include "ui/support_ui.h"

namespace {

// Ties two objects together: the book added to the options in SetUp and the server's book entity
// both carry this id, so the server "srv" lists this book among its own.
const QString SyncBookId = QStringLiteral("sync-book");
const QString LabBookId = QStringLiteral("lab-book");
const QString General = TAddressBook::GeneralAddressBookId;
// The warning text a refused edit or drop must show when the book's server is signed out; the gate
// tests compare it with the box text character by character.
const QString Offline =
    QStringLiteral("Cannot perform action. The sync server is inaccessible or offline.");
// The warning text expected when the object itself, or its folder in the folders tree, is marked
// readOnly while its book is otherwise editable.
const QString Denied = QStringLiteral("Access denied.");

// A book kept in step with the server "srv": folder Shared with the connection Remote.
QByteArray syncBookFixture()
{
    // One folder and one connection linked by parent_group_id. The connection stores its title in
    // a capitalised Caption element and the folder in a lower-case caption element, which is
    // exactly what the synced rename test searches the saved file for.
    return R"(<?xml version='1.0'?>
<address_book version="70250">
 <groups>
  <group id="{shared}" parent_group_id=""><caption>Shared</caption></group>
 </groups>
 <connections>
  <connection id="{remote}" parent_group_id="{shared}"><Caption>Remote</Caption></connection>
 </connections>
</address_book>
)";
}

// Yields an empty array when the file cannot be opened, so a missing book file makes a byte
// comparison with a fixture fail instead of aborting the test.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Pumps the event loop for at least ms milliseconds, in slices of at most 10 ms with 5 ms sleeps,
// so timers such as a delayed drop refresh or a pending double-click timeout get a chance to fire.
void processEventsFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

// The books of support_ui (General: Office > Servers, Office > Desks, PC10, PC2,
// Servers > Web; Lab: Bench > Rig) and the synchronised book above, whose server is
// signed in unless a test says otherwise.
class EditDropTest : public ::testing::Test
{
public:
    // Order matters: the book files and config are written before the window is built. The server
    // is registered after it, the book is flagged as received, and syncGroupsTree is then called
    // so the folders tree reflects those flags.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        data = std::make_unique<TUiDataFolder>(dir.path());
        ASSERT_TRUE(writeUiTextFile(generalFile(), generalBookFixture()));
        ASSERT_TRUE(writeUiTextFile(labFile(), labBookFixture()));
        ASSERT_TRUE(writeUiTextFile(syncFile(), syncBookFixture()));
        // The path is copied into the lambda by value, so the options callback does not depend on
        // this fixture's members.
        const QString sync = syncFile();
        ASSERT_TRUE(writeOptionsFixture(data->configPath() + "config.xml", labFile(),
                                        [sync](TOpts& options) {
                                            auto* book = new TAddressBook();
                                            book->id = SyncBookId;
                                            book->active = true;
                                            book->caption = QStringLiteral("Shared book");
                                            book->file_name = sync;
                                            // Online sync plus server_connect_id "srv" binds this
                                            // book to the server object registered below under the
                                            // same id; the offline gate cases reach it through
                                            // that id.
                                            book->enable_online_sync = true;
                                            book->server_connect_id = QStringLiteral("srv");
                                            options.address_book_list.books.append(book);
                                        }));
        window = std::make_unique<MainWindow>(nullptr);
        // Code that reaches the main form through GlobalViewer finds this window; TearDown clears
        // the pointer again after the window is gone.
        GlobalViewer::AppMainForm = window.get();

        // Kept as a raw pointer because it is also appended to the global server list; TearDown
        // removes it from that list before deleting it, so the list never holds a freed object.
        server = new TSyncServerConnect();
        server->id = QStringLiteral("srv");
        // Signed in by default; the offline helper clears this flag for cases that need a
        // signed-out server.
        server->loggedOn = true;
        auto* entity = new TMyABEntity();
        entity->id = SyncBookId;
        server->abList.books.append(entity);
        GlobalViewer::ServerConnectContext->servers.append(server);
        // What the server client marks once the book's content has arrived.
        manager().getAddressBookById(SyncBookId)->contentReceived = true;
        controller().syncGroupsTree();
    }

    void TearDown() override
    {
        // Boxes are closed while the window still exists, since closeWarnings does nothing without
        // one; then the window goes, the global pointer is cleared, the server is unregistered
        // before deletion, and the data folder is released last.
        closeWarnings();
        window.reset();
        GlobalViewer::AppMainForm = nullptr;
        GlobalViewer::ServerConnectContext->servers.removeAll(server);
        delete server;
        data.reset();
    }

    // The general book lives under the data folder's books path, while the lab and synced books
    // are plain files in the temporary directory.
    QString generalFile() const { return data->booksPath() + "general_ab.xml"; }
    QString labFile() const { return dir.filePath("lab.xml"); }
    QString syncFile() const { return dir.filePath("sync.xml"); }

    TConnectionManager& manager() { return *GlobalViewer::ConnectionManager; }
    TAddressBookUiController& controller() { return *window->controller(); }
    QMyTreeView& itemsView()
    {
        return *window->findChild<QMyTreeView*>(QStringLiteral("tvConnections"));
    }
    QMyTreeView& groupsView()
    {
        return *window->findChild<QMyTreeView*>(QStringLiteral("tvGroups"));
    }

    // Linear search over the folders of every loaded book, returning the first match by caption,
    // so the fixtures' captions act as identities; after a rename the old caption finds nothing.
    TGroup* folder(const QString& caption)
    {
        for (TGroup* group : manager().groups()) {
            if (group->caption == caption)
                return group;
        }
        return nullptr;
    }
    // Same search for connections, on their capitalised Caption field; e.g. after PC2 is renamed
    // to "Two", connection("PC2") yields nullptr.
    TConnection* connection(const QString& caption)
    {
        for (TConnection* c : manager().connections()) {
            if (c->Caption == caption)
                return c;
        }
        return nullptr;
    }
    TGroup* root(const QString& bookId) { return manager().getRootByAddressBookId(bookId); }

    // Opens a folder (by caption) or a book root (by book id) in the connections view.
    void open(const QString& captionOrBook)
    {
        // A folder caption is tried before a book id, so a folder whose caption equalled a book id
        // would win.
        TGroup* group = folder(captionOrBook);
        if (!group)
            group = root(captionOrBook);
        ASSERT_NE(group, nullptr) << captionOrBook.toStdString();
        ASSERT_TRUE(controller().gotoGroup(group->runtimeId));
    }

    // The view index of the row whose object is object (column 0), at any depth.
    QModelIndex viewRow(QMyTreeView& view, TMyXmlBase* object, int column = 0)
    {
        // The controller searches the view's model, which may be a proxy, for the row holding
        // object; sibling then moves to the wanted column, and an invalid index is passed through
        // unchanged so callers can assert on it.
        const QModelIndex index = controller().getModelIndexByData(*view.model(), object);
        return index.isValid() ? index.sibling(index.row(), column) : index;
    }
    QModelIndex upRow()
    {
        // The up row is recognised by the arrow_up_ prefix of its UidRole, not by its text, and
        // only top-level rows of the connections view are scanned.
        QAbstractItemModel& model = *itemsView().model();
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row, 0);
            if (index.data(TAddressBookUiController::UidRole).toString().startsWith("arrow_up_"))
                return index;
        }
        return QModelIndex();
    }
    // The source index of a view index.
    static QModelIndex source(const QModelIndex& index)
    {
        // The controller's models want source indexes for setData; a view index that is not from a
        // sort/filter proxy is returned as it is.
        auto* proxy = qobject_cast<const QSortFilterProxyModel*>(index.model());
        return proxy ? proxy->mapToSource(index) : index;
    }

    // Warnings are found as QMessageBox children of the window, so a box parented elsewhere would
    // not be seen.
    QList<QMessageBox*> warnings() { return window->findChildren<QMessageBox*>(); }
    void closeWarnings()
    {
        if (!window)
            return;
        for (QMessageBox* box : warnings())
            box->close();
        // The boxes delete themselves on close, but only once deferred deletes are delivered;
        // without this flush a closed box would still be found as a child.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The open editor of a view: shown on the viewport, hidden once it is closed.
    QLineEdit* editorOf(QMyTreeView& view)
    {
        // Closed editors may stay behind as hidden children of the viewport, so only a visible one
        // counts; nullptr means no editor is open.
        for (QLineEdit* editor : view.viewport()->findChildren<QLineEdit*>()) {
            if (!editor->isHidden())
                return editor;
        }
        return nullptr;
    }
    // Types text into the open editor and commits it with Enter.
    void commit(QMyTreeView& view, const QString& text)
    {
        QLineEdit* editor = editorOf(view);
        ASSERT_NE(editor, nullptr);
        editor->setText(text);
        // Enter commits through the editor's normal path, and the following processEvents lets the
        // commit and the editor's closing be delivered before the test inspects the result.
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
    }

    // The temporary directory and everything written into it are removed when the fixture is
    // destroyed.
    QTemporaryDir dir;
    std::unique_ptr<TUiDataFolder> data;
    std::unique_ptr<MainWindow> window;
    TSyncServerConnect* server = nullptr;
};

// --- the edit gates ------------------------------------------------------------------

struct GateCase
{
    const char* name;
    bool foldersTree;
    // Resolved by open(): a folder caption first, otherwise a book id naming a root.
    QString open; // folder caption or book id opened in the connections view
    QString row;  // caption of the row's object; "up" for the up row, a book id for a root
    // Only column 0 is expected to open an editor; the OtherColumn case checks that column 1 of
    // the same row does not.
    int column;
    // Runs after the folder is opened and before the row is looked up, so a case can flip readOnly
    // or sign the server out first.
    std::function<void(EditDropTest&)> prepare;
    bool editor;
    QString warning; // the warning text, empty for none
};

class EditGateTest : public EditDropTest, public ::testing::WithParamInterface<GateCase>
{
};

TEST_P(EditGateTest, OpensAnEditorOrRefusesWithTheWarning)
{
    const GateCase& c = GetParam();
    open(c.open);
    if (c.prepare)
        c.prepare(*this);
    // foldersTree decides which view receives the edit request, and therefore which gate is
    // exercised.
    QMyTreeView& view = c.foldersTree ? groupsView() : itemsView();
    QModelIndex index;
    if (c.row == QLatin1String("up")) {
        index = upRow();
    } else {
        // Resolution order connection, folder, book root: a caption is matched as a connection
        // before it is tried as a folder.
        TMyXmlBase* object = nullptr;
        if (TConnection* found = connection(c.row))
            object = found;
        else if (TGroup* group = folder(c.row))
            object = group;
        else
            object = root(c.row);
        ASSERT_NE(object, nullptr);
        index = viewRow(view, object, c.column);
    }
    ASSERT_TRUE(index.isValid());
    // The tree would open a folder made current; the connections view edits its
    // current row.
    if (!c.foldersTree)
        view.setCurrentIndex(index);
    // The row is scrolled into view before the edit request, so it has a visible rectangle for the
    // editor.
    view.scrollTo(index);
    view.edit(index);

    // Only a visible line edit counts, so an editor opened and closed again at once would read as
    // refused.
    EXPECT_EQ(editorOf(view) != nullptr, c.editor);
    const QList<QMessageBox*> boxes = warnings();
    // When no warning is expected, no box of any kind may exist, so a silent refusal is told apart
    // from a refusal that warns.
    if (c.warning.isEmpty()) {
        EXPECT_TRUE(boxes.isEmpty());
        return;
    }
    // Exactly one box: a refused edit must warn once, window-modally, with a single OK button, and
    // delete itself when closed.
    ASSERT_EQ(boxes.size(), 1);
    QMessageBox* box = boxes.first();
    EXPECT_EQ(box->text(), c.warning);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Address book error."));
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(box->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_TRUE(box->isVisible());
}

// Looks the server up by its id in the global context rather than using the fixture pointer, so it
// changes whatever object the application itself would consult.
void offline(EditDropTest&)
{
    GlobalViewer::ServerConnectContext->getServerConnectById(QStringLiteral("srv"))->loggedOn =
        false;
}

// Of note: a read-only folder is renamed in the tree without a warning, but refused with Denied in
// the connections view; a book root never opens an editor and never warns, even when offline; and
// a folder of the synced book is refused offline even while a General folder is open.
INSTANTIATE_TEST_SUITE_P(
    Gates, EditGateTest,
    ::testing::Values(
        GateCase{"ConnectionOfALocalBook", false, General, "PC2", 0, {}, true, {}},
        GateCase{"FolderOfALocalBook", false, General, "Office", 0, {}, true, {}},
        GateCase{"OtherColumn", false, General, "PC2", 1, {}, false, {}},
        GateCase{"UpRow", false, "Office", "up", 0, {}, false, {}},
        GateCase{"ReadOnlyConnection", false, General, "PC2", 0,
                 [](EditDropTest& t) { t.connection("PC2")->readOnly = true; }, false, Denied},
        GateCase{"ReadOnlyFolderInTheConnectionsView", false, General, "Office", 0,
                 [](EditDropTest& t) { t.folder("Office")->readOnly = true; }, false, Denied},
        GateCase{"ConnectionOfASyncedBookOnline", false, "Shared", "Remote", 0, {}, true, {}},
        GateCase{"ConnectionOfASyncedBookOffline", false, "Shared", "Remote", 0, offline, false,
                 Offline},
        GateCase{"FolderOfASyncedBookOffline", false, SyncBookId, "Shared", 0, offline, false,
                 Offline},
        GateCase{"ReadOnlyConnectionOfASyncedBookOnline", false, "Shared", "Remote", 0,
                 [](EditDropTest& t) { t.connection("Remote")->readOnly = true; }, false, Denied},
        GateCase{"TreeFolderOfALocalBook", true, General, "Servers", 0, {}, true, {}},
        GateCase{"TreeReadOnlyFolderOfALocalBook",
                 true,
                 General,
                 "Servers",
                 0,
                 [](EditDropTest& t) { t.folder("Servers")->readOnly = true; },
                 true,
                 {}},
        GateCase{"TreeBookRoot", true, General, General, 0, {}, false, {}},
        GateCase{"TreeSyncedBookRoot", true, General, SyncBookId, 0, offline, false, {}},
        GateCase{"TreeFolderOfASyncedBookOffline", true, SyncBookId, "Shared", 0, offline, false,
                 Offline},
        // The folder's own book decides, also while a folder of another book is open.
        GateCase{"TreeFolderOfAnOfflineBookWhileALocalOneIsOpen", true, General, "Shared", 0,
                 offline, false, Offline},
        GateCase{"TreeReadOnlyFolderOfASyncedBookOnline", true, SyncBookId, "Shared", 0,
                 [](EditDropTest& t) { t.folder("Shared")->readOnly = true; }, false, Denied},
        GateCase{"TreeFolderOfASyncedBookOnline", true, SyncBookId, "Shared", 0, {}, true, {}}),
    [](const ::testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

// PC10 is selected first and PC2 then made current while staying selected, so two rows are
// selected but only PC2 is current.
TEST_F(EditDropTest, WithSeveralRowsSelectedOnlyTheCurrentOneIsRenamed)
{
    open(General);
    QMyTreeView& view = itemsView();
    const QModelIndex pc2 = viewRow(view, connection("PC2"));
    const QModelIndex pc10 = viewRow(view, connection("PC10"));
    view.selectionModel()->select(pc10, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view.selectionModel()->setCurrentIndex(pc2,
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_EQ(view.selectionModel()->selectedRows().size(), 2);
    // The view's own edit key works on the current row.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
    // F2 is sent straight to the view so that its own edit trigger decides which row to edit,
    // rather than an explicit edit() call naming the row.
    QCoreApplication::sendEvent(&view, &press);
    ASSERT_NE(editorOf(view), nullptr);
    commit(view, QStringLiteral("Two"));
    // connection("Two") must be the very object stored under {pc2} in General, which shows that
    // the current row, and not the other selected one, received the new name.
    EXPECT_EQ(connection("Two"), manager().getXmlConnectionById("{pc2}", General));
    EXPECT_NE(connection("PC10"), nullptr);
    EXPECT_TRUE(warnings().isEmpty());
}

// --- renaming --------------------------------------------------------------------------

TEST_F(EditDropTest, RenamedConnectionIsTrimmedAndInTheBookFileAtOnce)
{
    open(General);
    const QByteArray before = readFile(generalFile());
    // Guards the later file check: the new name must not already be in the file, so finding it
    // afterwards proves the rename was written.
    ASSERT_FALSE(before.contains("Renamed PC"));
    QModelIndex index = viewRow(itemsView(), connection("PC2"));
    itemsView().edit(index);
    commit(itemsView(), QStringLiteral("  Renamed PC  "));

    // Looked up by stored id rather than caption, so the check holds whatever the caption became.
    TConnection* renamed = manager().getXmlConnectionById("{pc2}", General);
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->Caption, QStringLiteral("Renamed PC"));
    // The row shows what was typed until the next refresh writes the caption back.
    index = viewRow(itemsView(), renamed);
    // Worked case: "  Renamed PC  " is stored as "Renamed PC" in the record, while the row's own
    // text keeps both pairs of spaces.
    EXPECT_EQ(index.data().toString(), QStringLiteral("  Renamed PC  "));
    // Saved now, not at exit; the other books are not written.
    EXPECT_TRUE(readFile(generalFile()).contains("<Caption>Renamed PC</Caption>"));
    // The lab book must stay byte for byte as written in SetUp, and with General not synced no
    // server message may be queued.
    EXPECT_EQ(readFile(labFile()), labBookFixture());
    EXPECT_TRUE(server->outQueue.isEmpty());
}

// The captions of the rows below parent, in the order the view shows them ("up" for
// the up row).
QStringList shownOrder(QMyTreeView& view, const QModelIndex& parent = QModelIndex())
{
    // Walks the rows under parent in the order the view shows them, taking the text of column 0
    // and writing "up" for the up row; callers join the list so a failure prints the whole order.
    QStringList out;
    QAbstractItemModel& model = *view.model();
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        out << (index.data(TAddressBookUiController::UidRole).toString().startsWith("arrow_up_")
                    ? QStringLiteral("up")
                    : index.data().toString());
    }
    return out;
}

struct TRenameSortCase
{
    const char* name;
    bool foldersTree;
    QString open;        // the folder or book the connections view shows
    // Applied to the connections view even in the folders-tree case, where it does not decide the
    // compared order.
    Qt::SortOrder order; // of the connections view, by "Title"
    QString renamed;
    QString newName;
    // Empty for connections-view cases, where the top-level rows are compared instead.
    QString parentFolder; // folders tree: whose children are compared
    QStringList before;
    QStringList after;
};

class RenameSortTest : public EditDropTest, public ::testing::WithParamInterface<TRenameSortCase>
{
};

TEST_P(RenameSortTest, TheRenamedRowTakesItsPlaceAtOnce)
{
    const TRenameSortCase& c = GetParam();
    open(c.open);
    // Sorting is set before the rename so the test shows that a renamed row is re-sorted at once,
    // without a refresh.
    itemsView().sortByColumn(0, c.order);
    QMyTreeView& view = c.foldersTree ? groupsView() : itemsView();
    // Folder captions are tried first; the fixtures' folder and connection names do not overlap.
    TMyXmlBase* object = folder(c.renamed);
    if (!object)
        object = connection(c.renamed);
    ASSERT_NE(object, nullptr);
    // Recomputed on each call, because the parent row's index may change once the rename re-sorts
    // the view.
    auto parent = [&]() {
        return c.foldersTree ? viewRow(view, folder(c.parentFolder)) : QModelIndex();
    };
    const auto shown = [&]() { return shownOrder(view, parent()).join(", ").toStdString(); };
    ASSERT_EQ(shown(), c.before.join(", ").toStdString());
    view.edit(viewRow(view, object));
    commit(view, c.newName);
    EXPECT_EQ(shown(), c.after.join(", ").toStdString());
}

// Worked cases: ascending, Office, PC2, PC10 becomes Office, PC10, PC30 after renaming PC2;
// descending, Office, PC10, PC2 becomes Office, PC2, PC1 after renaming PC10. Both orders place
// PC2 and PC10 by their numbers, not character by character, and folders come first in either
// direction.
INSTANTIATE_TEST_SUITE_P(Cases, RenameSortTest,
                         ::testing::Values(TRenameSortCase{"ConnectionAscending",
                                                           false,
                                                           General,
                                                           Qt::AscendingOrder,
                                                           "PC2",
                                                           "PC30",
                                                           {},
                                                           {"Office", "PC2", "PC10"},
                                                           {"Office", "PC10", "PC30"}},
                                           TRenameSortCase{"ConnectionDescending",
                                                           false,
                                                           General,
                                                           Qt::DescendingOrder,
                                                           "PC10",
                                                           "PC1",
                                                           {},
                                                           {"Office", "PC10", "PC2"},
                                                           {"Office", "PC2", "PC1"}},
                                           TRenameSortCase{"FolderInTheConnectionsView",
                                                           false,
                                                           "Office",
                                                           Qt::AscendingOrder,
                                                           "Desks",
                                                           "Vault",
                                                           {},
                                                           {"up", "Desks", "Servers"},
                                                           {"up", "Servers", "Vault"}},
                                           TRenameSortCase{"FolderInTheFoldersTree",
                                                           true,
                                                           "Office",
                                                           Qt::AscendingOrder,
                                                           "Desks",
                                                           "Vault",
                                                           "Office",
                                                           {"Desks", "Servers"},
                                                           {"Servers", "Vault"}}),
                         [](const ::testing::TestParamInfo<TRenameSortCase>& info) {
                             return std::string(info.param.name);
                         });

// Whitespace only trims to an empty name: the caption, the row's text and the book file all stay
// as they were.
TEST_F(EditDropTest, BlankNameKeepsTheOldNameAndTheFile)
{
    open(General);
    const QByteArray before = readFile(generalFile());
    QModelIndex index = viewRow(itemsView(), connection("PC2"));
    itemsView().edit(index);
    // The row is looked up again after the commit, since the edit may have replaced the index.
    commit(itemsView(), QStringLiteral("   "));
    EXPECT_NE(connection("PC2"), nullptr);
    EXPECT_EQ(viewRow(itemsView(), connection("PC2")).data().toString(), QStringLiteral("PC2"));
    EXPECT_EQ(readFile(generalFile()), before);
}

TEST_F(EditDropTest, FolderRenamedInOneViewIsShownInTheOther)
{
    open(General);
    // In the connections view: the folders tree follows.
    itemsView().edit(viewRow(itemsView(), folder("Office")));
    commit(itemsView(), QStringLiteral("Head office"));
    // Looked up by stored id, independent of the caption that has just changed.
    TGroup* office = manager().getXmlGroupById("{office}", General, false);
    ASSERT_NE(office, nullptr);
    EXPECT_EQ(office->caption, QStringLiteral("Head office"));
    // The first rename is made in the connections view, yet the folders tree must show it straight
    // away.
    EXPECT_EQ(viewRow(groupsView(), office).data().toString(), QStringLiteral("Head office"));

    // In the folders tree: the connections view follows.
    groupsView().edit(viewRow(groupsView(), office));
    commit(groupsView(), QStringLiteral("Office 2"));
    EXPECT_EQ(office->caption, QStringLiteral("Office 2"));
    EXPECT_EQ(viewRow(itemsView(), office).data().toString(), QStringLiteral("Office 2"));
    // Groups use the lower-case caption element, unlike connections.
    EXPECT_TRUE(readFile(generalFile()).contains("<caption>Office 2</caption>"));
}

TEST_F(EditDropTest, RenameInASyncedBookIsPostedAndSaved)
{
    // The connection is renamed through the connections view and its folder through the tree, each
    // queuing one message in that order.
    open(QStringLiteral("Shared"));
    itemsView().edit(viewRow(itemsView(), connection("Remote")));
    commit(itemsView(), QStringLiteral("Remote 2"));
    groupsView().edit(viewRow(groupsView(), folder("Shared")));
    commit(groupsView(), QStringLiteral("Shared 2"));

    // Exactly two messages, one per rename, in the order the renames were made.
    ASSERT_EQ(server->outQueue.size(), 2);
    const QList<QPair<QString, QString>> expected{{"{remote}", "Remote 2"},
                                                  {"{shared}", "Shared 2"}};
    for (int i = 0; i < 2; ++i) {
        const TMyMessage* message = server->outQueue[i];
        // Both messages carry the same code and no string parameter; the change itself travels in
        // data as a serialised book entity.
        EXPECT_EQ(message->code, 530);
        EXPECT_TRUE(message->string_param.isEmpty());
        TMyABEntity entity;
        // Each entity names the synced book and holds only the renamed object: the first a single
        // connection, the second a single group.
        entity.unSerialize(message->data);
        EXPECT_EQ(entity.id, SyncBookId);
        if (i == 0) {
            ASSERT_EQ(entity.connections.size(), 1);
            EXPECT_TRUE(entity.groups.isEmpty());
            EXPECT_EQ(entity.connections[0]->id, expected[i].first);
            EXPECT_EQ(entity.connections[0]->caption, expected[i].second);
        } else {
            ASSERT_EQ(entity.groups.size(), 1);
            EXPECT_TRUE(entity.connections.isEmpty());
            EXPECT_EQ(entity.groups[0]->id, expected[i].first);
            EXPECT_EQ(entity.groups[0]->caption, expected[i].second);
        }
    }
    // Besides being posted, both renames are written to the synced book's own file.
    const QByteArray saved = readFile(syncFile());
    EXPECT_TRUE(saved.contains("<Caption>Remote 2</Caption>"));
    EXPECT_TRUE(saved.contains("<caption>Shared 2</caption>"));
}

// A free-function message handler cannot carry context, so log lines are collected through this
// global, which stays null outside the test so stray messages are dropped.
QStringList* gToolkitLines = nullptr;

// Records every message regardless of its type; the test filters the lines afterwards.
void keepToolkitLine(QtMsgType, const QMessageLogContext&, const QString& line)
{
    if (gToolkitLines)
        gToolkitLines->append(line);
}

// A click on the selected row schedules a rename for the case that no second click
// follows; the double-click must cancel it, or once the folder is open the rename
// is asked for on the row current then.
TEST_F(EditDropTest, ADoubleClickOnASelectedFolderOpensItAndRenamesNothing)
{
    open(General);
    QMyTreeView& view = itemsView();
    // Real mouse events need the window on screen, so that visualRect yields a point inside the
    // row.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QModelIndex office = viewRow(view, folder("Office"));
    // Office is made current and selected beforehand, so the first click lands on an already
    // selected row, the case that schedules a rename.
    view.selectionModel()->setCurrentIndex(office, QItemSelectionModel::ClearAndSelect |
                                                       QItemSelectionModel::Rows);
    const QPoint at = view.visualRect(office).center();

    QStringList lines;
    gToolkitLines = &lines;
    // Qt's item views log a warning starting with "edit:" when an edit request fails, so every
    // line logged during the clicks is collected and searched for that prefix.
    const QtMessageHandler previous = qInstallMessageHandler(keepToolkitLine);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    // Past the time the scheduled rename would have waited for a second click.
    processEventsFor(QApplication::doubleClickInterval() * 2 + 200);
    qInstallMessageHandler(previous);
    gToolkitLines = nullptr;

    // The double click must have opened Office, with no editor left open and no warning box.
    EXPECT_EQ(controller().currentGroupId(), folder("Office")->runtimeId);
    EXPECT_EQ(editorOf(view), nullptr);
    for (const QString& line : lines)
        EXPECT_FALSE(line.startsWith("edit:")) << line.toStdString();
    EXPECT_TRUE(warnings().isEmpty());
}

TEST_F(EditDropTest, BookRootsAndTheUpRowAreNeverRenamedByTheModel)
{
    open(QStringLiteral("Office"));
    // Goes to the controller's models directly, bypassing the views and their edit gates, to test
    // the model's own refusal.
    auto* items = controller().itemsModel();
    auto* groups = controller().groupsModel();
    const QString upCaption = manager().upMarker.caption;
    // setData is refused for the up row, and the shared up marker's caption stays unchanged.
    EXPECT_FALSE(items->setData(source(upRow()), QStringLiteral("Up"), Qt::EditRole));
    EXPECT_EQ(manager().upMarker.caption, upCaption);
    TGroup* general = root(General);
    const QString rootCaption = general->caption;
    // A book root is refused the same way, and its caption is left as it was.
    EXPECT_FALSE(groups->setData(source(viewRow(groupsView(), general)), QStringLiteral("Mine"),
                                 Qt::EditRole));
    EXPECT_EQ(general->caption, rootCaption);
}

// --- drag and drop -----------------------------------------------------------------------

// What a drag of the given rows of a view carries.
std::unique_ptr<QMimeData> dragOf(QMyTreeView& view, const QList<QModelIndex>& rows)
{
    // Hands every column of each row to mimeData, as a view does for a row drag; the caller owns
    // the result, which stays null when the model builds no payload.
    QModelIndexList indexes;
    for (const QModelIndex& row : rows) {
        // A whole row, as the view hands it over.
        for (int column = 0; column < view.model()->columnCount(row.parent()); ++column)
            indexes << row.sibling(row.row(), column);
    }
    return std::unique_ptr<QMimeData>(view.model()->mimeData(indexes));
}

TEST_F(EditDropTest, PayloadIsOurTypeAndCarriesIdentitiesOnly)
{
    open(General);
    TConnection* pc2 = connection("PC2");
    // Fills in fields that must never travel in a drag; pwd_v2, read after setPassword, is checked
    // not to be empty, so the password search below is meaningful.
    pc2->setPassword(QStringLiteral("hunter2-secret"));
    pc2->SavePass = true;
    pc2->inet_id_pin = QStringLiteral("4711");
    pc2->certificate = QByteArray("-----BEGIN CERTIFICATE-----pinned");
    pc2->comment = QStringLiteral("a comment");
    const QString encrypted = pc2->pwd_v2;
    ASSERT_FALSE(encrypted.isEmpty());

    auto mime =
        dragOf(itemsView(), {viewRow(itemsView(), pc2), viewRow(itemsView(), folder("Office"))});
    ASSERT_NE(mime, nullptr);
    // The payload has exactly one format, and it is the only type the items model accepts.
    EXPECT_EQ(mime->formats(), QStringList{QStringLiteral("application/qor.text.list")});
    EXPECT_EQ(controller().itemsModel()->mimeTypes(),
              QStringList{QStringLiteral("application/qor.text.list")});
    const QByteArray payload = mime->data(QStringLiteral("application/qor.text.list"));
    // Neither the sensitive values nor any caption, host or comment text may appear; only
    // identities are carried.
    for (const QByteArray& secret :
         {encrypted.toUtf8(), QByteArray("4711"), QByteArray("pinned"), QByteArray("CERTIFICATE"),
          QByteArray("comment"), QByteArray("PeerHost"), QByteArray("Caption")})
        EXPECT_FALSE(payload.contains(secret)) << secret.constData();
    TAbFragment fragment;
    // The fragment owns what it parses, so the objects built from the payload are released along
    // with it.
    fragment.ownsObjects = true;
    fragment.unSerialize(payload);
    // PC2 as a root, Office as a root with Servers, Desks and Web inside.
    QStringList connections;
    for (TConnection* c : fragment.connections)
        connections << c->storedId + (c->fragment_root ? "*" : "") + "@" + c->ab_id;
    QStringList groups;
    for (TGroup* g : fragment.groups)
        groups << g->storedId + (g->fragment_root ? "*" : "") + "@" + g->ab_id;
    // Dragging Office brings its subtree with it: folders Servers and Desks, and the Web
    // connection inside Servers; only the dragged rows are marked as roots.
    EXPECT_EQ(connections, (QStringList{"{pc2}*@general", "{web}@general"}));
    EXPECT_EQ(groups, (QStringList{"{office}*@general", "{servers}@general", "{desks}@general"}));
}

TEST_F(EditDropTest, DraggingOnlyTheUpRowStartsNoDrag)
{
    open(QStringLiteral("Office"));
    // A drag made only of the up row, or only of a book root in the tree, yields no payload, so no
    // drag starts.
    EXPECT_EQ(dragOf(itemsView(), {upRow()}), nullptr);
    EXPECT_EQ(dragOf(groupsView(), {viewRow(groupsView(), root(General))}), nullptr);
}

struct DropCase
{
    const char* name;
    bool fromTree;   // dragged in the folders tree, else in the connections view
    QString open;    // opened in the connections view
    QString dragged; // caption of the dragged connection or folder
    bool toTree;     // dropped in the folders tree, else in the connections view
    QString target;  // caption / book id of the target row; "up", "" for the empty area
    Qt::DropAction action;
    std::function<void(EditDropTest&)> prepare;
    // canDrop and dropped may differ: a drop may be offered yet refused at drop time, e.g. into a
    // read-only book or a book whose server is signed out.
    bool canDrop;
    bool dropped;        // what dropMimeData answers
    // Checked even for refused drops, which proves that nothing moved.
    QString parentAfter; // stored id of the parent afterwards (empty: a book root)
    // Empty when the object stays in its own book.
    QString bookAfter;
};

class DropTest : public EditDropTest, public ::testing::WithParamInterface<DropCase>
{
};

TEST_P(DropTest, TargetsAndRefusals)
{
    const DropCase& c = GetParam();
    open(c.open);
    if (c.prepare)
        c.prepare(*this);
    QMyTreeView& from = c.fromTree ? groupsView() : itemsView();
    QMyTreeView& to = c.toTree ? groupsView() : itemsView();
    // The dragged caption is tried as a connection first, then as a folder.
    TConnection* draggedConnection = connection(c.dragged);
    TGroup* draggedFolder = draggedConnection ? nullptr : folder(c.dragged);
    TMyXmlBase* dragged = draggedConnection ? static_cast<TMyXmlBase*>(draggedConnection)
                                            : static_cast<TMyXmlBase*>(draggedFolder);
    ASSERT_NE(dragged, nullptr);
    // Stored id and book are captured before the drop, so that afterwards the object can be found
    // by stored id in whichever book it should be in.
    const QString storedId =
        draggedConnection ? draggedConnection->storedId : draggedFolder->storedId;
    const QString bookBefore = draggedConnection ? draggedConnection->ab_id : draggedFolder->ab_id;
    auto mime = dragOf(from, {viewRow(from, dragged)});
    ASSERT_NE(mime, nullptr);

    QModelIndex target;
    if (c.target == QLatin1String("up")) {
        target = upRow();
    } else if (!c.target.isEmpty()) {
        TMyXmlBase* object = connection(c.target);
        if (!object)
            object = folder(c.target);
        if (!object)
            object = root(c.target);
        ASSERT_NE(object, nullptr) << c.target.toStdString();
        target = viewRow(to, object);
    }
    ASSERT_TRUE(c.target.isEmpty() || target.isValid());
    QAbstractItemModel& model = *to.model();
    // Row and column -1 mean a drop onto the target row itself, not between rows; dropMimeData is
    // called even when canDrop is false, so it must refuse on its own.
    EXPECT_EQ(model.canDropMimeData(mime.get(), c.action, -1, -1, target), c.canDrop);
    EXPECT_EQ(model.dropMimeData(mime.get(), c.action, -1, -1, target), c.dropped);

    TConnection* liveConnection = nullptr;
    TGroup* liveFolder = nullptr;
    const QString book = c.bookAfter.isEmpty() ? bookBefore : c.bookAfter;
    if (draggedConnection)
        liveConnection = manager().getXmlConnectionById(storedId, book);
    else
        liveFolder = manager().getXmlGroupById(storedId, book, false);
    ASSERT_TRUE(liveConnection || liveFolder) << "not in " << book.toStdString();
    EXPECT_EQ(liveConnection ? liveConnection->storedParentId : liveFolder->storedParentId,
              c.parentAfter);
    // After a move to another book the source book may no longer hold the stored id, either as a
    // connection or as a folder.
    if (c.dropped && c.action == Qt::MoveAction && book != bookBefore) {
        EXPECT_EQ(manager().getXmlConnectionById(storedId, bookBefore), nullptr);
        EXPECT_EQ(manager().getXmlGroupById(storedId, bookBefore, false), nullptr);
    }
}

// Marks the synced book's root read-only, so a drop into that book is offered but refused when
// made.
void readOnlySyncRoot(EditDropTest& t)
{
    t.root(SyncBookId)->readOnly = true;
}

// Worked cases: copying Office onto its own descendant Servers is allowed and leaves Office at the
// root; moving it there is refused. A folder dropped on the up row keeps {office} as its parent.
// Servers dropped on the empty area of the connections view, while Desks is shown there, ends up
// inside Desks.
INSTANTIATE_TEST_SUITE_P(
    Drops, DropTest,
    ::testing::Values(DropCase{"ConnectionOntoAFolder",
                               false,
                               General,
                               "PC2",
                               false,
                               "Office",
                               Qt::MoveAction,
                               {},
                               true,
                               true,
                               "{office}",
                               {}},
                      DropCase{"ConnectionOntoAConnection",
                               false,
                               General,
                               "PC2",
                               false,
                               "PC10",
                               Qt::MoveAction,
                               {},
                               false,
                               false,
                               "",
                               {}},
                      DropCase{"FolderOntoTheUpRow",
                               false,
                               "Office",
                               "Servers",
                               false,
                               "up",
                               Qt::MoveAction,
                               {},
                               false,
                               false,
                               "{office}",
                               {}},
                      DropCase{"FolderFromTheTreeOntoTheEmptyAreaOfTheConnectionsView",
                               true,
                               "Desks",
                               "Servers",
                               false,
                               "",
                               Qt::MoveAction,
                               {},
                               true,
                               true,
                               "{desks}",
                               {}},
                      DropCase{"FolderOntoTheEmptyAreaOfTheFoldersTree",
                               true,
                               General,
                               "Desks",
                               true,
                               "",
                               Qt::MoveAction,
                               {},
                               false,
                               false,
                               "{office}",
                               {}},
                      DropCase{"FolderOntoItself",
                               true,
                               General,
                               "Office",
                               true,
                               "Office",
                               Qt::MoveAction,
                               {},
                               false,
                               false,
                               "",
                               {}},
                      DropCase{"FolderMovedOntoItsOwnDescendant",
                               true,
                               General,
                               "Office",
                               true,
                               "Servers",
                               Qt::MoveAction,
                               {},
                               false,
                               false,
                               "",
                               {}},
                      DropCase{"FolderCopiedOntoItsOwnDescendant",
                               true,
                               General,
                               "Office",
                               true,
                               "Servers",
                               Qt::CopyAction,
                               {},
                               true,
                               true,
                               "",
                               {}},
                      DropCase{"FolderOntoAFolderOfAnotherBook",
                               true,
                               General,
                               "Servers",
                               true,
                               "Bench",
                               Qt::MoveAction,
                               {},
                               true,
                               true,
                               "{bench}",
                               "lab-book"},
                      DropCase{"ConnectionOntoAnotherBookRoot",
                               false,
                               General,
                               "PC10",
                               true,
                               "lab-book",
                               Qt::MoveAction,
                               {},
                               true,
                               true,
                               "",
                               "lab-book"},
                      DropCase{"ConnectionIntoAReadOnlyBook",
                               false,
                               General,
                               "PC10",
                               true,
                               "sync-book",
                               Qt::MoveAction,
                               readOnlySyncRoot,
                               true,
                               false,
                               "",
                               {}},
                      DropCase{"ConnectionIntoASyncedBookWhoseServerIsOffline",
                               false,
                               General,
                               "PC10",
                               true,
                               "Shared",
                               Qt::MoveAction,
                               offline,
                               true,
                               false,
                               "",
                               {}}),
    [](const ::testing::TestParamInfo<DropCase>& info) { return std::string(info.param.name); });

TEST_F(EditDropTest, DropOfAnObjectRemovedOrMovedMeanwhileIsRefused)
{
    open(General);
    const QModelIndex office = viewRow(itemsView(), folder("Office"));
    // Both payloads are taken before the changes below, so they describe places that will no
    // longer hold.
    auto movedLater = dragOf(itemsView(), {viewRow(itemsView(), connection("PC10"))});
    auto removedLater = dragOf(itemsView(), {viewRow(itemsView(), connection("PC2"))});
    ASSERT_TRUE(movedLater && removedLater);

    // PC10 goes into Office by another drop, PC2 is deleted.
    auto first = dragOf(itemsView(), {viewRow(itemsView(), connection("PC10"))});
    // Asserted, because the later checks depend on PC10 really being in Office and PC2 being
    // deleted.
    ASSERT_TRUE(itemsView().model()->dropMimeData(first.get(), Qt::MoveAction, -1, -1,
                                                  viewRow(itemsView(), folder("Office"))));
    ASSERT_TRUE(manager().deleteConnection(connection("PC2")->runtimeId));

    QAbstractItemModel& model = *itemsView().model();
    // A payload naming a deleted connection is refused both when offered and when dropped.
    EXPECT_FALSE(model.canDropMimeData(removedLater.get(), Qt::MoveAction, -1, -1, office));
    EXPECT_FALSE(model.dropMimeData(removedLater.get(), Qt::MoveAction, -1, -1, office));
    const QModelIndex desks = viewRow(groupsView(), folder("Desks"));
    // A payload naming a connection that has moved since is refused even as a copy onto another
    // folder.
    EXPECT_FALSE(
        groupsView().model()->canDropMimeData(movedLater.get(), Qt::CopyAction, -1, -1, desks));
    EXPECT_FALSE(
        groupsView().model()->dropMimeData(movedLater.get(), Qt::CopyAction, -1, -1, desks));
    EXPECT_EQ(connection("PC10")->storedParentId, QStringLiteral("{office}"));
    // Four connections in total across all books: no copy of PC10 was made.
    EXPECT_EQ(manager().connections().size(), 4); // Web, PC10, Rig, Remote: no copy made
}

// What the toolkit does after an accepted move: it removes the dragged rows from the
// view they came from.
void removeDraggedRow(QMyTreeView& view, const QModelIndex& row)
{
    // Called after each drop in the tests below, so the models must cope with this removal without
    // losing or duplicating the moved folder.
    view.model()->removeRows(row.row(), 1, row.parent());
}

TEST_F(EditDropTest, BothViewsShowAMovedFolderOnceInItsNewPlace)
{
    // The connections view shows the inside of Office, so both Desks and Servers are rows in it.
    open(QStringLiteral("Office"));
    TGroup* desks = folder("Desks");
    TGroup* servers = folder("Servers");
    // From the connections view onto a folder of the same view.
    QModelIndex desksRow = viewRow(itemsView(), desks);
    auto mime = dragOf(itemsView(), {desksRow});
    ASSERT_TRUE(itemsView().model()->dropMimeData(mime.get(), Qt::MoveAction, -1, -1,
                                                  viewRow(itemsView(), servers)));
    removeDraggedRow(itemsView(), desksRow);
    // The refresh after a drop is delayed; waiting its delay plus a margin lets it run before the
    // views are checked.
    processEventsFor(TAbStandardItemModel::DropRefreshDelayMs + 300);

    // The up row has empty text: the connections view now shows only it and Servers.
    EXPECT_EQ(topLevelTexts(*itemsView().model(), QModelIndex()),
              (QStringList{QString(), QStringLiteral("Servers")}));
    QModelIndex inTree = viewRow(groupsView(), desks);
    ASSERT_TRUE(inTree.isValid());
    EXPECT_EQ(inTree.parent().data().toString(), QStringLiteral("Servers"));
    // In the tree, Office keeps only Servers, with Desks moved beneath it.
    EXPECT_EQ(topLevelTexts(*groupsView().model(), viewRow(groupsView(), folder("Office"))),
              QStringList{QStringLiteral("Servers")});

    // From the folders tree onto a folder of another book.
    QModelIndex serversRow = viewRow(groupsView(), servers);
    mime = dragOf(groupsView(), {serversRow});
    ASSERT_TRUE(groupsView().model()->dropMimeData(mime.get(), Qt::MoveAction, -1, -1,
                                                   viewRow(groupsView(), folder("Bench"))));
    removeDraggedRow(groupsView(), serversRow);
    processEventsFor(TAbStandardItemModel::DropRefreshDelayMs + 300);

    int shown = 0;
    // Counts every column-0 item in the folders model at any depth, so a stale copy left in the
    // General book would be counted too.
    for (QStandardItem* item : TListModelHelper::allColumnZeroItems(*controller().groupsModel())) {
        if (item->text() == QLatin1String("Servers"))
            ++shown;
    }
    EXPECT_EQ(shown, 1);
    inTree = viewRow(groupsView(), servers);
    ASSERT_TRUE(inTree.isValid());
    EXPECT_EQ(inTree.parent().data().toString(), QStringLiteral("Bench"));
    EXPECT_EQ(viewRow(groupsView(), desks).parent().data().toString(), QStringLiteral("Servers"));
    // Desks moved to the lab book along with its parent Servers.
    EXPECT_EQ(servers->ab_id, LabBookId);
    EXPECT_EQ(desks->ab_id, LabBookId);
}

TEST_F(EditDropTest, DropJustBeforeTheWindowClosesRefreshesNothingAfterwards)
{
    open(General);
    // The move is made, and the delayed refresh is scheduled, before the window is destroyed.
    auto mime = dragOf(itemsView(), {viewRow(itemsView(), connection("PC2"))});
    ASSERT_TRUE(itemsView().model()->dropMimeData(mime.get(), Qt::MoveAction, -1, -1,
                                                  viewRow(itemsView(), folder("Office"))));
    // The window and its tree controller go before the refresh is due.
    window.reset();
    GlobalViewer::AppMainForm = nullptr;
    // The delayed refresh falls due after the window and its controller are gone; the test relies
    // on it touching neither.
    processEventsFor(TAbStandardItemModel::DropRefreshDelayMs + 300);
    // The move itself was saved with the books at shut-down.
    QDomDocument book;
    // The file is parsed rather than searched as text, so the parent attribute of the PC2 element
    // itself is checked.
    ASSERT_TRUE(book.setContent(readFile(generalFile())));
    QStringList parents;
    const QDomNodeList connections = book.elementsByTagName(QStringLiteral("connection"));
    for (int i = 0; i < connections.size(); ++i) {
        const QDomElement element = connections.at(i).toElement();
        if (element.attribute(QStringLiteral("id")) == QLatin1String("{pc2}"))
            parents << element.attribute(QStringLiteral("parent_group_id"));
    }
    // Exactly one PC2 element, with Office as its parent: the move was saved once, not duplicated.
    EXPECT_EQ(parents, QStringList{QStringLiteral("{office}")});
}

} // namespace
