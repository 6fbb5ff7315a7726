/*
 * Tests for the main window that run it the way the program runs it, on a fresh temporary data
 * folder for every test. A test may first write address book and options fixtures, then create the
 * window, and then check its widgets, the folder and connection models, its menus and the settings
 * it writes. The fixture's start and stop create and destroy the window, and calling start again
 * acts as the next launch. Fixtures must be written before start, because the window reads them
 * while it is built. The tests drive the shared controller through gotoGroup, the sync calls and
 * doMainAction, and they read results through the models attached to the tvConnections and
 * tvGroups views.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QDockWidget>
#include <QFile>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QToolBar>

#include <memory>

#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "catalogue/group.h"
#include "catalogue/opts.h"
#include "foundations/global_viewer.h"
#include "foundations/qmytreeview.h"
#include "ui/ab_standard_item_model.h"
#include "ui/address_book_ui_controller.h"
#include "ui/mainwindow.h"
#include "ui/my_items_tree_sort_filter_proxy_model.h"
#include "ui/support_ui.h"

namespace {

// Each test gets its own data folder; the window is made and destroyed as main does.
class MainWindowTest : public ::testing::Test
{
protected:
    // The test stops here if the temporary directory could not be made, because every path below
    // is built inside it.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        data = std::make_unique<TUiDataFolder>(dir.path());
    }

    // The window is destroyed before the data folder helper, so its exit steps, which write
    // config.xml, run while the folder helper still exists.
    void TearDown() override
    {
        window.reset();
        data.reset();
    }

    // The window has no parent, so this fixture owns it alone. It is also published as the global
    // main form, and the exit test expects that global to be nullptr again after stop.
    void start()
    {
        window = std::make_unique<MainWindow>(nullptr);
        GlobalViewer::AppMainForm = window.get();
    }

    // Destroys the window, which runs the same exit steps as closing the program. Tests call
    // readOptions afterwards to see what was saved, or call start again to act as the next launch.
    void stop() { window.reset(); }

    // Plain string concatenation, so configPath must already end with a separator.
    QString configFile() const { return data->configPath() + "config.xml"; }

    // The built-in book and the second book "Lab" in the data folder.
    void writeBooks(const std::function<void(TOpts&)>& tweak = {})
    {
        // The General book goes into the books folder under a fixed file name. The Lab book is
        // written elsewhere in the temp dir and is reached only through its path in the options
        // fixture.
        ASSERT_TRUE(writeUiTextFile(data->booksPath() + "general_ab.xml", generalBookFixture()));
        const QString lab = dir.filePath("lab.xml");
        ASSERT_TRUE(writeUiTextFile(lab, labBookFixture()));
        // The tweak, empty by default, may change the options before they are written.
        // CheckedModeTest uses it to store a checked mode.
        ASSERT_TRUE(writeOptionsFixture(configFile(), lab, tweak));
    }

    // Loads a separate TOpts from the file on disk, so the result shows only what was saved, never
    // the window's own settings in memory.
    std::unique_ptr<TOpts> readOptions()
    {
        auto options = std::make_unique<TOpts>(configFile());
        options->load();
        return options;
    }

    // Searches all descendants by object name. A failed EXPECT records the missing name but lets
    // the test continue, and the helper then returns nullptr.
    template <class T>
    T* child(const char* name)
    {
        T* found = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    TAddressBookUiController& controller() { return *window->controller(); }
    // This is the model attached to the view, not the controller's source model. Its rows come in
    // the order the view shows them, so they are sorted.
    QAbstractItemModel& itemsView() { return *child<QTreeView>("tvConnections")->model(); }
    QAbstractItemModel& groupsView() { return *child<QTreeView>("tvGroups")->model(); }

    // Linear search over every group the manager holds. It returns the first group with that
    // caption, or nullptr, so the fixtures must use unique folder captions.
    TGroup* groupByCaption(const QString& caption)
    {
        for (TGroup* group : GlobalViewer::ConnectionManager->groups()) {
            if (group->caption == caption)
                return group;
        }
        return nullptr;
    }

    // Looks only at top-level rows in column 0. The up row's text is empty, so passing "" finds
    // it.
    QModelIndex itemsRow(const QString& caption)
    {
        for (int row = 0; row < itemsView().rowCount(); ++row) {
            const QModelIndex index = itemsView().index(row, 0);
            if (index.data().toString() == caption)
                return index;
        }
        return QModelIndex();
    }

    // Selection is cleared first, so an empty list leaves nothing selected, as the "Nothing" menu
    // case needs. An ASSERT failure here only returns from this helper, and the calling test goes
    // on.
    void selectItems(const QStringList& captions)
    {
        QItemSelectionModel* selection = child<QTreeView>("tvConnections")->selectionModel();
        selection->clearSelection();
        for (const QString& caption : captions) {
            const QModelIndex index = itemsRow(caption);
            ASSERT_TRUE(index.isValid()) << caption.toStdString();
            selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    // Removed from disk when the fixture is destroyed. As the last member declared, it is
    // destroyed after data and window.
    QTemporaryDir dir;
    std::unique_ptr<TUiDataFolder> data;
    std::unique_ptr<MainWindow> window;
};

// With no options file and no book files, the window falls back to its built-in defaults.
TEST_F(MainWindowTest, FirstStartWithoutOptionsHasTheGeneratedLayout)
{
    start();
    EXPECT_EQ(window->windowTitle(), "QOR Viewer [1.0.17.q beta 17]");
    EXPECT_EQ(window->size(), QSize(951, 682));
    EXPECT_EQ(child<QDockWidget>("dwStruct")->windowTitle(), "Address books");
    EXPECT_EQ(window->dockWidgetArea(child<QDockWidget>("dwStruct")), Qt::LeftDockWidgetArea);
    EXPECT_EQ(window->dockWidgetArea(child<QDockWidget>("dwLog")), Qt::BottomDockWidgetArea);
    EXPECT_TRUE(child<QDockWidget>("dwLog")->isHidden());
    EXPECT_TRUE(child<QListView>("lwConnections")->isHidden());
    EXPECT_TRUE(child<QAction>("actCheckModeFullControl")->isChecked());
    EXPECT_FALSE(child<QAction>("actCheckModeViewOnly")->isChecked());
    // Full control is mode 1, so the fallback mode agrees with the checked action.
    EXPECT_EQ(window->getCheckedModeAction(), 1);
    EXPECT_EQ(window->locale(), QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(GlobalViewer::AddressBookUiController, window->controller());
    // The built-in book is there even without a file.
    EXPECT_EQ(topLevelTexts(groupsView(), QModelIndex()), QStringList{"General"});
    // Without a saved last folder, the built-in book's root is opened.
    EXPECT_EQ(controller().currentGroupId(), TAddressBook::GeneralAddressBookId);
}

// Destroying the window writes the layout and the checked mode. Both the parsed values and the raw
// element names are checked, so the stored names stay stable.
TEST_F(MainWindowTest, ExitStoresWindowStateGeometryHeaderAndCheckedMode)
{
    start();
    stop();
    ASSERT_TRUE(QFile::exists(configFile()));
    std::unique_ptr<TOpts> options = readOptions();
    EXPECT_FALSE(options->state_main_window.isEmpty());
    EXPECT_FALSE(options->geometry_main_window.isEmpty());
    EXPECT_FALSE(options->state_items_header.isEmpty());
    EXPECT_EQ(options->checked_mode, 1);
    QFile file(configFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // A plain text search of the raw file, independent of how TOpts parses it.
    for (const char* element :
         {"state_main_window", "geometry_main_window", "state_items_header", "checked_mode"})
        EXPECT_TRUE(text.contains(element)) << element;
    // Both globals are expected to go back to nullptr once the window is gone.
    EXPECT_EQ(GlobalViewer::AppMainForm, nullptr);
    EXPECT_EQ(GlobalViewer::AddressBookUiController, nullptr);
}

// The mode written to the options before start, and the mode the window must report and then save
// again at exit.
struct TCheckedModeCase
{
    int stored;
    int expected;
};

class CheckedModeTest : public MainWindowTest,
                        public ::testing::WithParamInterface<TCheckedModeCase>
{
};

TEST_P(CheckedModeTest, StoredModeChecksItsAction)
{
    const int stored = GetParam().stored;
    // The lambda copies stored by value, because the tweak runs inside writeBooks before start.
    writeBooks([stored](TOpts& options) { options.checked_mode = stored; });
    start();
    EXPECT_EQ(window->getCheckedModeAction(), GetParam().expected);
    // View only is mode 2, so its action is checked only in that case.
    EXPECT_EQ(child<QAction>("actCheckModeViewOnly")->isChecked(), GetParam().expected == 2);
    stop();
    // The value written at exit is the corrected one, so a bad stored mode does not survive a
    // restart.
    EXPECT_EQ(readOptions()->checked_mode, GetParam().expected);
}

// Values 1 and 2 are kept. Values 0 and 7 lie outside the known modes, so each falls back to 1.
INSTANTIATE_TEST_SUITE_P(Modes, CheckedModeTest,
                         ::testing::Values(TCheckedModeCase{1, 1}, TCheckedModeCase{2, 2},
                                           TCheckedModeCase{0, 1}, TCheckedModeCase{7, 1}));

// Showing the log dock in one run and then restoring the window state does not bring it back at
// the next start.
TEST_F(MainWindowTest, LogDockIsHiddenAtEveryStart)
{
    start();
    child<QDockWidget>("dwLog")->show();
    stop();
    start();
    EXPECT_TRUE(child<QDockWidget>("dwLog")->isHidden());
}

TEST_F(MainWindowTest, HeaderStateIsRestoredAtTheNextStart)
{
    start();
    // In the defaults, section 2 is shown and section 6 is hidden, so both changes go against the
    // defaults and must come from the saved header state.
    child<QTreeView>("tvConnections")->header()->setSectionHidden(2, true);
    child<QTreeView>("tvConnections")->header()->setSectionHidden(6, false);
    stop();
    start();
    EXPECT_TRUE(child<QTreeView>("tvConnections")->header()->isSectionHidden(2));
    EXPECT_FALSE(child<QTreeView>("tvConnections")->header()->isSectionHidden(6));
}

// The General book is listed first, then the Lab book from the options. Each folder sits under its
// parent folder.
TEST_F(MainWindowTest, FoldersTreeShowsGeneralFirstWithNestedFolders)
{
    writeBooks();
    start();
    EXPECT_EQ(topLevelTexts(groupsView(), QModelIndex()), (QStringList{"General", "Lab"}));
    const QModelIndex general = groupsView().index(0, 0);
    EXPECT_EQ(topLevelTexts(groupsView(), general), QStringList{"Office"});
    const QModelIndex office = groupsView().index(0, 0, general);
    EXPECT_EQ(topLevelTexts(groupsView(), office), (QStringList{"Desks", "Servers"}));
    EXPECT_EQ(topLevelTexts(groupsView(), groupsView().index(1, 0)), QStringList{"Bench"});
    // Uids: book id, "_", run-time id; a root's is the book id twice.
    EXPECT_EQ(general.data(TAddressBookUiController::UidRole).toString(), "general_general");
    TGroup* group = groupByCaption("Office");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(office.data(TAddressBookUiController::UidRole).toString(),
              "general_" + group->runtimeId);
    // A book root cannot be renamed in place.
    EXPECT_FALSE(groupsView().flags(general) & Qt::ItemIsEditable);
}

TEST_F(MainWindowTest, ConnectionsViewHasThirteenColumnsWithTheDefaultHiddenOnes)
{
    writeBooks();
    start();
    // The header titles and sizes are read through the proxy, which shows all 13 source columns.
    ASSERT_EQ(itemsView().columnCount(), 13);
    const QStringList titles{"Title",   "IP address/DNS", "Internet-ID", "Connection type",
                             "Status",  "Ping",           "Sort order",  "Auto-logon",
                             "Last IP", "User",           "Version",     "Update required",
                             "Comment"};
    QHeaderView* header = child<QTreeView>("tvConnections")->header();
    for (int i = 0; i < 13; ++i) {
        EXPECT_EQ(itemsView().headerData(i, Qt::Horizontal).toString(), titles[i]);
        // By default only Ping, Sort order, Auto-logon and Last IP (columns 5 to 8) are hidden.
        EXPECT_EQ(header->isSectionHidden(i), i >= 5 && i <= 8) << i;
    }
    EXPECT_EQ(header->sectionSize(0), 180);
    EXPECT_EQ(header->sectionSize(12), 100);
    // The view sorts by Title in ascending order, but the order is natural: PC2 comes before PC10,
    // although PC10 would come first in plain string order.
    EXPECT_EQ(header->sortIndicatorSection(), 0);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    // The root of General: its folder first, then the connections in natural order.
    EXPECT_EQ(topLevelTexts(itemsView(), QModelIndex()), (QStringList{"Office", "PC2", "PC10"}));
}

TEST_F(MainWindowTest, FolderShowsUpRowFirstAndBookRootNone)
{
    writeBooks();
    start();
    TGroup* servers = groupByCaption("Servers");
    ASSERT_NE(servers, nullptr);
    // The call returns whether the folder was found and opened.
    ASSERT_TRUE(controller().gotoGroup(servers->runtimeId));
    const QModelIndex up = itemsView().index(0, 0);
    // Up rows carry "arrow_up_" plus the run-time id of the folder now shown.
    EXPECT_EQ(up.data(TAddressBookUiController::UidRole).toString(),
              "arrow_up_" + servers->runtimeId);
    EXPECT_FALSE(itemsView().flags(up) & Qt::ItemIsEditable);
    // The up row has empty text and comes before all other rows, here before the single connection
    // Web.
    EXPECT_EQ(topLevelTexts(itemsView(), QModelIndex()), (QStringList{"", "Web"}));
    // Activating the up row twice climbs to the book root, which has no up row.
    selectItems({""});
    // Acting on the up row opens the parent folder, so Servers leads to Office and then to the
    // General root.
    controller().doMainAction(1);
    EXPECT_EQ(controller().currentGroup(), groupByCaption("Office"));
    selectItems({""});
    controller().doMainAction(1);
    // At the root the current id is the book id, and the list starts with Office again, with no up
    // row.
    EXPECT_EQ(controller().currentGroupId(), "general");
    EXPECT_EQ(topLevelTexts(itemsView(), QModelIndex()), (QStringList{"Office", "PC2", "PC10"}));
}

// Remembers the last folder by its stored id and its book, not by its run-time id, which is new on
// every start.
TEST_F(MainWindowTest, LastFolderIsRestoredAndAStaleOneOpensTheFirstRoot)
{
    writeBooks();
    start();
    TGroup* bench = groupByCaption("Bench");
    ASSERT_NE(bench, nullptr);
    ASSERT_TRUE(controller().gotoGroup(bench->runtimeId));
    stop();
    std::unique_ptr<TOpts> options = readOptions();
    // The stored folder and book ids from the Lab fixture, as written at exit.
    EXPECT_EQ(options->last_xml_group_id, "{bench}");
    EXPECT_EQ(options->last_address_book_id, "lab-book");
    start();
    ASSERT_NE(controller().currentGroup(), nullptr);
    EXPECT_EQ(controller().currentGroup()->storedId, "{bench}");
    EXPECT_EQ(topLevelTexts(itemsView(), QModelIndex()), (QStringList{"", "Rig"}));
    stop();

    options = readOptions();
    // An id that no group has. At the next start the window must fall back.
    options->last_xml_group_id = "{gone}";
    // save(true) writes at once. The flush test shows that save(false) only marks the options as
    // pending.
    ASSERT_TRUE(options->save(true));
    start();
    // The fallback is the first root in the folders tree, General's.
    EXPECT_EQ(controller().currentGroupId(), "general");
    EXPECT_EQ(topLevelTexts(itemsView(), QModelIndex()), (QStringList{"Office", "PC2", "PC10"}));
}

// The spies are made after the selection, so they count only what the two sync calls emit.
TEST_F(MainWindowTest, RefreshWithUnchangedContentKeepsSelectionWithoutRemovalOrReset)
{
    writeBooks();
    start();
    selectItems({"PC10"});
    QSignalSpy removed(&itemsView(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&itemsView(), &QAbstractItemModel::modelReset);
    QSignalSpy sourceRemoved(controller().itemsModel(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy groupsRemoved(controller().groupsModel(), &QAbstractItemModel::rowsRemoved);
    // The content has not changed, so a sync must leave existing rows alone. Removing rows or
    // resetting either model would fail the zero counts below and lose the selection.
    controller().syncItemsTree();
    controller().syncGroupsTree();
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(sourceRemoved.count(), 0);
    EXPECT_EQ(groupsRemoved.count(), 0);
    // The selection is read back as the connection objects themselves, so the surviving row must
    // still point to PC10.
    const QList<TConnection*> selected = controller().getSelectedConnections();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.first()->Caption, "PC10");
}

TEST_F(MainWindowTest, RefreshAfterAReloadDropsRowsOfFreedObjects)
{
    writeBooks();
    start();
    selectItems({"PC2"});
    // A reload frees every record and makes new ones; rows must not reach the old ones.
    GlobalViewer::ConnectionManager->loadAddressBooks();
    // Groups are synced before items, so the folders tree has the new objects first.
    controller().syncGroupsTree();
    controller().syncItemsTree();
    EXPECT_EQ(topLevelTexts(itemsView(), QModelIndex()), (QStringList{"Office", "PC2", "PC10"}));
    // Every object the controller hands out must be one of the manager's current connections. An
    // old freed pointer would not be in that list.
    for (TConnection* connection : controller().getConnections())
        EXPECT_TRUE(GlobalViewer::ConnectionManager->connections().contains(connection));
    EXPECT_EQ(topLevelTexts(groupsView(), QModelIndex()), (QStringList{"General", "Lab"}));
}

TEST_F(MainWindowTest, RowsAreFoundByTheirObjectAtAnyDepth)
{
    writeBooks();
    start();
    TGroup* desks = groupByCaption("Desks");
    ASSERT_NE(desks, nullptr);
    // Searches the whole tree below the given model. The result belongs to that same model and is
    // in column 0, here found two levels down, under General and Office.
    const QModelIndex found = controller().getModelIndexByData(groupsView(), desks);
    ASSERT_TRUE(found.isValid());
    EXPECT_EQ(found.model(), &groupsView());
    EXPECT_EQ(found.column(), 0);
    EXPECT_EQ(found.data().toString(), "Desks");
    EXPECT_EQ(found.parent().data().toString(), "Office");
    // A TConnection that belongs to no book, so no row can hold it.
    TConnection stranger;
    EXPECT_FALSE(controller().getModelIndexByData(groupsView(), &stranger).isValid());
    // A null object never matches, not even a row with an empty object.
    EXPECT_FALSE(controller().getModelIndexByData(itemsView(), nullptr).isValid());

    // Selecting objects: one not shown is skipped, the one found is selected and current.
    const QModelIndex row = itemsRow("PC10");
    ASSERT_TRUE(row.isValid());
    // The first object is not shown anywhere, so it is skipped, and the first object actually
    // found becomes current.
    QList<TMyXmlBase*> objects{
        &stranger, TConnection::toConnection(row.data(TAddressBookUiController::ObjectRole))};
    controller().selectItemsObjects(objects);
    QItemSelectionModel* selection = child<QTreeView>("tvConnections")->selectionModel();
    EXPECT_EQ(selection->currentIndex().data().toString(), "PC10");
    ASSERT_EQ(selection->selectedRows(0).size(), 1);
    EXPECT_EQ(selection->selectedRows(0).first().data().toString(), "PC10");

    // Several objects: all of them end up selected, the first one found is current.
    const QModelIndex other = itemsRow("PC2");
    ASSERT_TRUE(other.isValid());
    // The order of the list decides which row is current: PC2 comes first, so it is current even
    // though PC10 was selected before.
    objects = {TConnection::toConnection(other.data(TAddressBookUiController::ObjectRole)),
               &stranger,
               TConnection::toConnection(row.data(TAddressBookUiController::ObjectRole))};
    controller().selectItemsObjects(objects);
    EXPECT_EQ(selection->currentIndex().data().toString(), "PC2");
    QStringList selected;
    for (const QModelIndex& index : selection->selectedRows(0))
        selected << index.data().toString();
    // selectedRows gives no fixed order, so the texts are sorted before the compare. In string
    // order that gives PC10, then PC2.
    selected.sort();
    EXPECT_EQ(selected, (QStringList{"PC10", "PC2"}));
}

TEST_F(MainWindowTest, RowIconsFollowTheConnectionState)
{
    writeBooks();
    start();
    TConnection* pc2 = nullptr;
    for (TConnection* connection : controller().getConnections())
        if (connection->Caption == "PC2")
            pc2 = connection;
    ASSERT_NE(pc2, nullptr);
    const QModelIndex row = itemsRow("PC2");
    // Icons are compared by cache key, so any new icon for the row counts as a change.
    const qint64 offline = row.data(Qt::DecorationRole).value<QIcon>().cacheKey();
    pc2->loggedOn = true;
    // Refreshes only this connection's row, both its texts and its icon.
    controller().updateConnectionItem(*pc2);
    // Column 4 is Status, which now shows the logged-on text.
    EXPECT_EQ(itemsRow("PC2").sibling(itemsRow("PC2").row(), 4).data().toString(), "Logged on");
    EXPECT_NE(itemsRow("PC2").data(Qt::DecorationRole).value<QIcon>().cacheKey(), offline);
}

// --- column texts of a connection row, per state --------------------------------

struct TColumnTextCase
{
    // Used as the test name suffix through the name generator at the end of the table.
    const char* name;
    // Sets state on a default-made connection. An empty lambda leaves the defaults as they are.
    std::function<void(TConnection&)> fill;
    int column;
    QString expected;
};

// Needs no window, because connectionColumnTexts works on a bare connection.
class ColumnTextTest : public ::testing::TestWithParam<TColumnTextCase>
{
};

TEST_P(ColumnTextTest, ShowsTheStateOfTheConnection)
{
    TConnection connection;
    connection.Caption = "c";
    GetParam().fill(connection);
    const QStringList texts = TAddressBookUiController::connectionColumnTexts(connection);
    // One text for each column of the connections view, even when most of them are empty.
    ASSERT_EQ(texts.size(), 13);
    EXPECT_EQ(texts.at(GetParam().column), GetParam().expected);
}

// Traced cases: Internet-ID without a custom server shows "public", with a custom server shows its
// name, and with an empty name keeps the trailing space. Logged on wins over Online. Ping shows
// "-" only when ping is used. Sort order 0 and an unknown version show nothing. A version text is
// followed by its number in parentheses.
INSTANTIATE_TEST_SUITE_P(
    States, ColumnTextTest,
    ::testing::Values(
        TColumnTextCase{"Direct", [](TConnection&) {}, 3, "Direct"},
        TColumnTextCase{"PublicId", [](TConnection& c) { c.use_internet_id = true; }, 3,
                        "Internet-ID: public"},
        TColumnTextCase{"CustomId",
                        [](TConnection& c) {
                            c.use_internet_id = true;
                            c.use_custom_inet_server = true;
                            c.inet_server = "ids.example";
                        },
                        3, "Internet-ID: ids.example"},
        TColumnTextCase{"CustomIdWithoutName",
                        [](TConnection& c) {
                            c.use_internet_id = true;
                            c.use_custom_inet_server = true;
                        },
                        3, "Internet-ID: "},
        TColumnTextCase{"LoggedOn",
                        [](TConnection& c) {
                            c.loggedOn = true;
                            c.available = true;
                        },
                        4, "Logged on"},
        TColumnTextCase{"Online", [](TConnection& c) { c.available = true; }, 4, "Online"},
        TColumnTextCase{"Offline", [](TConnection&) {}, 4, "Offline/Unknown"},
        TColumnTextCase{"PingOn", [](TConnection& c) { c.use_ping = true; }, 5, "-"},
        TColumnTextCase{"PingOff", [](TConnection&) {}, 5, ""},
        TColumnTextCase{"SortOrder", [](TConnection& c) { c.sort_order = 12; }, 6, "12"},
        TColumnTextCase{"SortOrderZero", [](TConnection&) {}, 6, ""},
        TColumnTextCase{"AutoLogon", [](TConnection& c) { c.AutoLogin = true; }, 7, "+"},
        TColumnTextCase{"User",
                        [](TConnection& c) { c.systemInformation.current_user_name = "ann"; }, 9,
                        "ann"},
        TColumnTextCase{"VersionUnknown", [](TConnection&) {}, 10, ""},
        TColumnTextCase{"VersionNumber", [](TConnection& c) { c.last_version = 5; }, 10, "5"},
        TColumnTextCase{"VersionText",
                        [](TConnection& c) {
                            c.last_version = 5;
                            c.last_text_version = "1.0.5";
                        },
                        10, "1.0.5 (5)"},
        TColumnTextCase{"UpdateUnknown", [](TConnection&) {}, 11, "-"},
        TColumnTextCase{"UpdateOlderBeta",
                        [](TConnection& c) {
                            // The Update column: "-" when nothing is known, "Yes" for 70250 with
                            // beta 16, "No" for 70250 with beta 17 and for 70251 with no beta.
                            c.last_version = 70250;
                            c.last_beta_version = 16;
                        },
                        11, "Yes"},
        TColumnTextCase{"UpdateSameBeta",
                        [](TConnection& c) {
                            c.last_version = 70250;
                            c.last_beta_version = 17;
                        },
                        11, "No"},
        TColumnTextCase{"UpdateNewer", [](TConnection& c) { c.last_version = 70251; }, 11, "No"},
        TColumnTextCase{"Comment", [](TConnection& c) { c.comment = "note"; }, 12, "note"}),
    [](const ::testing::TestParamInfo<TColumnTextCase>& info) { return info.param.name; });

// Passing one item fewer than the 13 columns must leave every item as it was.
TEST_F(MainWindowTest, RowWithTooFewItemsIsNotChanged)
{
    start();
    TConnection connection;
    connection.Caption = "x";
    QList<QStandardItem*> items;
    // The items belong to no model, so the test deletes them itself at the end.
    for (int i = 0; i < 12; ++i)
        items << new QStandardItem("old");
    controller().updateTreeItemData(items, connection);
    for (QStandardItem* item : items) {
        EXPECT_EQ(item->text(), "old");
        delete item;
    }
}

// --- menus ---------------------------------------------------------------------------

QStringList menuTexts(QMenu* menu)
{
    // A separator has no text, so it is shown as "-" to keep its place in the list.
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

TEST_F(MainWindowTest, MenuBarToolBarAndContextMenusHoldTheirEntriesInOrder)
{
    start();
    QStringList bar;
    for (QAction* action : child<QMenuBar>("menuBar")->actions())
        bar << action->text();
    EXPECT_EQ(bar, (QStringList{"File", "View", "Manage", "Help"}));
    EXPECT_EQ(
        menuTexts(child<QMenu>("menuFile")),
        (QStringList{"Add connection...", "Add folder", "-", "Delete", "Rename", "-", "Exit"}));
    EXPECT_EQ(menuTexts(child<QMenu>("menuView")),
              (QStringList{"Show navigation", "Reset panel layout"}));
    EXPECT_EQ(menuTexts(child<QMenu>("menuManage")),
              (QStringList{"Default connection properties...", "Address book manager...",
                           "Server manager..."}));
    EXPECT_EQ(menuTexts(child<QMenu>("menuHelp")),
              (QStringList{"Online help", "License agreement...", "About Brelvox..."}));
    QStringList tools;
    for (QAction* action : child<QToolBar>("mainToolBar")->actions())
        tools << (action->isSeparator() ? QStringLiteral("-") : action->text());
    // Only the first five toolbar entries are checked, so any entries after them are not fixed by
    // this test.
    EXPECT_EQ(tools.mid(0, 5),
              (QStringList{"Add connection...", "Delete", "-", "Full control", "View only"}));
    EXPECT_EQ(child<QToolBar>("mainToolBar")->iconSize(), QSize(24, 24));

    // Each context menu is looked up by its name through the window, not through findChild.
    EXPECT_EQ(menuTexts(window->contextMenu("itemsMenu")),
              (QStringList{"Full control", "View only", "-", "Logon", "Logoff", "-", "Delete",
                           "Rename", "-", "Properties..."}));
    EXPECT_EQ(menuTexts(window->contextMenu("emptyItemsMenu")),
              (QStringList{"Add connection...", "Add folder"}));
    EXPECT_EQ(menuTexts(window->contextMenu("itemFoldersMenu")),
              (QStringList{"Delete", "Rename", "-", "Properties..."}));
    EXPECT_EQ(menuTexts(window->contextMenu("groupsMenu")),
              (QStringList{"Add connection...", "Add folder", "-", "Delete", "Rename", "-",
                           "Address book manager..."}));
    EXPECT_EQ(menuTexts(window->contextMenu("bookRootMenu")),
              (QStringList{"Add connection...", "Add folder", "-", "Address book manager..."}));

    EXPECT_EQ(child<QAction>("actDeleteItem")->shortcut(), QKeySequence("Del"));
    EXPECT_EQ(child<QAction>("actRenameItem")->shortcut(), QKeySequence("F2"));
    // A widget shortcut fires only while a widget it was added to has focus. The two checks below
    // show both actions added to both trees.
    EXPECT_EQ(child<QAction>("actDeleteItem")->shortcutContext(), Qt::WidgetShortcut);
    EXPECT_TRUE(
        child<QTreeView>("tvConnections")->actions().contains(child<QAction>("actRenameItem")));
    EXPECT_TRUE(child<QTreeView>("tvGroups")->actions().contains(child<QAction>("actDeleteItem")));
}

// The captions to select before asking for a menu, and the name of the menu expected.
struct TItemsMenuCase
{
    const char* name;
    QStringList selected;
    const char* menu;
};

class ItemsMenuTest : public MainWindowTest, public ::testing::WithParamInterface<TItemsMenuCase>
{
};

TEST_P(ItemsMenuTest, SelectionChoosesTheMenu)
{
    writeBooks();
    start();
    selectItems(GetParam().selected);
    // The menu is compared by pointer, so the window must hand back the same menu object each
    // time.
    EXPECT_EQ(window->itemsContextMenuForSelection(), window->contextMenu(GetParam().menu));
}

// Traced: nothing selected gives the empty-list menu. Any selected connection, even next to a
// folder, gives the items menu. Folders alone give the folder menu.
INSTANTIATE_TEST_SUITE_P(
    Selections, ItemsMenuTest,
    ::testing::Values(TItemsMenuCase{"Nothing", {}, "emptyItemsMenu"},
                      TItemsMenuCase{"OneConnection", {"PC2"}, "itemsMenu"},
                      TItemsMenuCase{"FolderAndConnection", {"Office", "PC10"}, "itemsMenu"},
                      TItemsMenuCase{"FolderOnly", {"Office"}, "itemFoldersMenu"}),
    [](const ::testing::TestParamInfo<TItemsMenuCase>& info) { return info.param.name; });

TEST_F(MainWindowTest, FoldersTreeMenuDependsOnTheFirstSelectedFolder)
{
    writeBooks();
    start();
    QItemSelectionModel* selection = child<QTreeView>("tvGroups")->selectionModel();
    selection->clearSelection();
    // With nothing selected in the folders tree, no menu is offered.
    EXPECT_EQ(window->groupsContextMenuForSelection(), nullptr);
    const QModelIndex general = groupsView().index(0, 0);
    selection->select(general, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // A book root gets its own smaller menu, without Delete and Rename.
    EXPECT_EQ(window->groupsContextMenuForSelection(), window->contextMenu("bookRootMenu"));
    selection->select(groupsView().index(0, 0, general),
                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // A folder inside a book gets the full folder menu.
    EXPECT_EQ(window->groupsContextMenuForSelection(), window->contextMenu("groupsMenu"));
}

TEST_F(MainWindowTest, HeaderMenuFollowsTheHeaderAndResetRestoresDefaults)
{
    writeBooks();
    start();
    QMenu* menu = window->contextMenu("headerMenu");
    const QList<QAction*> actions = menu->actions();
    // Thirteen column toggles, one for each column, then a separator and the reset entry: 15
    // actions in all.
    ASSERT_EQ(actions.size(), 15);
    EXPECT_EQ(actions[0]->text(), "Title");
    // The Title column cannot be turned off, so its entry stays disabled and checked.
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_TRUE(actions[0]->isChecked());
    EXPECT_TRUE(actions[13]->isSeparator());
    EXPECT_EQ(actions[14]->text(), "Reset settings");
    for (int i = 1; i < 13; ++i)
        EXPECT_EQ(actions[i]->isChecked(), !(i >= 5 && i <= 8)) << i;

    QHeaderView* header = child<QTreeView>("tvConnections")->header();
    // Each trigger flips both the check mark and the section, so a second trigger shows the column
    // again.
    actions[2]->trigger(); // unchecks
    EXPECT_TRUE(header->isSectionHidden(2));
    actions[2]->trigger();
    EXPECT_FALSE(header->isSectionHidden(2));
    header->setSectionHidden(9, true);
    header->setSectionHidden(6, false);
    // Changing the header directly does not move the check marks. This call copies the header's
    // state into them again.
    window->initContextMenuItemsHeader();
    EXPECT_FALSE(actions[9]->isChecked());
    EXPECT_TRUE(actions[6]->isChecked());

    header->resizeSection(0, 33);
    child<QTreeView>("tvConnections")->sortByColumn(4, Qt::DescendingOrder);
    // Reset brings back the default width, hidden columns and sort, and the rows return to natural
    // order.
    actions[14]->trigger();
    EXPECT_EQ(header->sectionSize(0), 180);
    EXPECT_TRUE(header->isSectionHidden(6));
    EXPECT_FALSE(header->isSectionHidden(9));
    EXPECT_EQ(header->sortIndicatorSection(), 0);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    EXPECT_EQ(topLevelTexts(itemsView(), QModelIndex()), (QStringList{"Office", "PC2", "PC10"}));
    // After the reset the check marks are copied again, to match the default columns once more.
    window->initContextMenuItemsHeader();
    EXPECT_FALSE(actions[6]->isChecked());
    EXPECT_TRUE(actions[9]->isChecked());
}

TEST_F(MainWindowTest, ShowNavigationBringsBackTheDock)
{
    start();
    // The window is shown before the dock is closed and brought back.
    window->show();
    child<QDockWidget>("dwStruct")->close();
    EXPECT_TRUE(child<QDockWidget>("dwStruct")->isHidden());
    child<QAction>("actShowNavigation")->trigger();
    EXPECT_FALSE(child<QDockWidget>("dwStruct")->isHidden());
}

TEST_F(MainWindowTest, ChoosingAFolderInTheTreeOpensIt)
{
    writeBooks();
    start();
    const QModelIndex general = groupsView().index(0, 0);
    const QModelIndex office = groupsView().index(0, 0, general);
    // Moving the tree's current index alone opens the folder, with no other call.
    child<QTreeView>("tvGroups")
        ->selectionModel()
        ->setCurrentIndex(office, QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(controller().currentGroup(), groupByCaption("Office"));
    // A folder inside a book lists its up row first, then its subfolders.
    EXPECT_EQ(topLevelTexts(itemsView(), QModelIndex()), (QStringList{"", "Desks", "Servers"}));
    child<QTreeView>("tvGroups")
        ->selectionModel()
        ->setCurrentIndex(groupsView().index(1, 0), QItemSelectionModel::ClearAndSelect);
    // Choosing the Lab root sets the current id to that book's id and lists only its top folder.
    EXPECT_EQ(controller().currentGroupId(), "lab-book");
    EXPECT_EQ(topLevelTexts(itemsView(), QModelIndex()), QStringList{"Bench"});
}

TEST_F(MainWindowTest, OptionsMarkedForSavingAreWrittenByTheFlush)
{
    start();
    {
        // The option is changed and marked for saving under the options' record lock.
        QMutexLocker locker(GlobalViewer::Opt->recordLock);
        GlobalViewer::Opt->skipped_ab_list = "flushed-book";
        // save(false) does not write now. It only sets savePending, as the next check shows.
        GlobalViewer::Opt->save(false);
    }
    EXPECT_TRUE(GlobalViewer::Opt->savePending);
    // The timer handler writes the pending options to disk and clears the flag.
    window->timerSaveOptionsHandler();
    EXPECT_FALSE(GlobalViewer::Opt->savePending);
    EXPECT_EQ(readOptions()->skipped_ab_list, "flushed-book");
}

// Every role and the flags of every cell of the connections view, in the order the
// view shows its rows; icons by kind, the row object by its caption.
QStringList itemsModelDump(QAbstractItemModel& shown, TConnectionManager& manager)
{
    // Works with a proxy or with a plain model. With a proxy, each shown cell is mapped to its
    // source cell, so roles are read from the source in the view's row order.
    auto* proxy = qobject_cast<QSortFilterProxyModel*>(&shown);
    QAbstractItemModel* source = proxy ? proxy->sourceModel() : &shown;
    QStringList lines;
    for (int row = 0; row < shown.rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < source->columnCount(); ++column) {
            const QModelIndex index =
                proxy ? proxy->mapToSource(shown.index(row, column)) : shown.index(row, column);
            // The flags come first, as a hex value.
            QStringList roles{QStringLiteral("f%1").arg(int(source->flags(index)), 0, 16)};
            // itemData gives a QMap, so each cell lists its roles in ascending role number, and
            // the dump text is stable.
            const QMap<int, QVariant> data = source->itemData(index);
            for (auto it = data.begin(); it != data.end(); ++it) {
                QString value;
                // Only whether an icon is null is kept, so icon details never change the text.
                if (it.value().userType() == QMetaType::QIcon)
                    value = it.value().value<QIcon>().isNull() ? "null icon" : "icon";
                else if (it.key() == TAddressBookUiController::ObjectRole) {
                    void* object = it.value().value<void*>();
                    // The up row holds the manager's upMarker. It is compared after the same cast
                    // to TMyXmlBase* that the row's pointer went through.
                    if (object == static_cast<TMyXmlBase*>(&manager.upMarker))
                        value = "up";
                    else if (TConnection* connection = TConnection::toConnection(object))
                        value = "connection " + connection->Caption;
                    else if (TGroup* group = TGroup::toGroup(object))
                        value = "folder " + group->caption;
                    else
                        value = object ? "?" : "null";
                } else {
                    value =
                        QString::fromLatin1(it.value().typeName()) + ":" + it.value().toString();
                    // Run-time ids are new on every start: shown as the stored ones.
                    for (TGroup* group : manager.groups())
                        value.replace(group->runtimeId, group->storedId);
                    for (TConnection* connection : manager.connections())
                        value.replace(connection->runtimeId, connection->storedId);
                }
                roles << QStringLiteral("%1=%2").arg(it.key()).arg(value);
            }
            cells << roles.join(' ');
        }
        lines << cells.join(" | ");
    }
    return lines;
}

// The rows of a folder opened for the first time and of the refreshes after it hold
// exactly what they always held: every role of every cell and its flags.
TEST_F(MainWindowTest, ConnectionRowsHoldEveryRoleOfEveryCellThroughFillAndRefresh)
{
    // General holds the folder Many, which holds Sub, plus PC2 at the root. Many holds the
    // connections A1 to A5, so a single folder covers every state set below.
    ASSERT_TRUE(writeUiTextFile(data->booksPath() + "general_ab.xml", R"(<?xml version='1.0'?>
<address_book version="70250">
 <groups>
  <group id="{many}" parent_group_id=""><caption>Many</caption></group>
  <group id="{sub}" parent_group_id="{many}"><caption>Sub</caption></group>
 </groups>
 <connections>
  <connection id="{pc2}" parent_group_id=""><Caption>PC2</Caption><PeerHost>10.0.0.2</PeerHost></connection>
  <connection id="{a1}" parent_group_id="{many}"><Caption>A1</Caption><PeerHost>a1.example</PeerHost></connection>
  <connection id="{a2}" parent_group_id="{many}"><Caption>A2</Caption></connection>
  <connection id="{a3}" parent_group_id="{many}"><Caption>A3</Caption></connection>
  <connection id="{a4}" parent_group_id="{many}"><Caption>A4</Caption></connection>
  <connection id="{a5}" parent_group_id="{many}"><Caption>A5</Caption></connection>
 </connections>
</address_book>
)"));
    ASSERT_TRUE(writeUiTextFile(dir.filePath("lab.xml"), labBookFixture()));
    ASSERT_TRUE(writeOptionsFixture(configFile(), dir.filePath("lab.xml")));
    start();
    TConnectionManager& manager = *GlobalViewer::ConnectionManager;
    // The root rows are dumped before any state changes.
    const QStringList root = itemsModelDump(itemsView(), manager);

    // Finds a connection by caption, or returns nullptr. The cast gives both returns the same
    // type.
    auto connection = [&manager](const char* caption) {
        for (TConnection* c : manager.connections()) {
            if (c->Caption == QLatin1String(caption))
                return c;
        }
        return static_cast<TConnection*>(nullptr);
    };
    TConnection* a1 = connection("A1");
    TConnection* a2 = connection("A2");
    TConnection* a3 = connection("A3");
    TConnection* a4 = connection("A4");
    TConnection* a5 = connection("A5");
    ASSERT_TRUE(a1 && a2 && a3 && a4 && a5);
    // A1 fills every column, so every column's text gets checked in the opened dump.
    a1->use_internet_id = true;
    a1->peer_id = "123456789";
    a1->loggedOn = true;
    a1->use_ping = true;
    a1->sort_order = 3;
    a1->AutoLogin = true;
    a1->PeerIP = "192.0.2.1";
    a1->systemInformation.current_user_name = "ann";
    a1->last_version = 70250;
    a1->comment = "first";
    // A2 shows a custom Internet-ID server, the Online status and a version text.
    a2->use_internet_id = true;
    a2->use_custom_inet_server = true;
    a2->inet_server = "id.example";
    a2->available = true;
    a2->last_version = 1;
    a2->last_text_version = "0.1";
    // A3 is only logging in. Its row shows the same texts as A4 and A5 but a different last role.
    a3->loggingIn = true;
    a4->comment = "fourth";
    // Opening Many builds its rows for the first time, from the states set above.
    ASSERT_TRUE(controller().gotoGroup(groupByCaption("Many")->runtimeId));
    const QStringList opened = itemsModelDump(itemsView(), manager);

    selectItems({"A4"});
    // Makes A4 the current row without changing the selection, so the refresh must keep both.
    child<QTreeView>("tvConnections")
        ->selectionModel()
        ->setCurrentIndex(itemsRow("A4"), QItemSelectionModel::NoUpdate);
    // These changes are made between the opening and one sync: A1 logs off and its comment is
    // cleared, A2 is removed from the manager, and A3 is renamed to A0 and stops logging in.
    a1->loggedOn = false;
    a1->comment.clear();
    ASSERT_TRUE(manager.deleteConnection(a2->runtimeId));
    a3->Caption = "A0";
    a3->loggingIn = false;
    controller().syncItemsTree();
    // A5 changes after the sync and is refreshed alone, through updateConnectionItem.
    a5->available = true;
    controller().updateConnectionItem(*a5);
    const QStringList refreshed = itemsModelDump(itemsView(), manager);
    const QList<TConnection*> selected = controller().getSelectedConnections();
    ASSERT_EQ(selected.size(), 1);
    // The selection still points to the A4 object after the rows are synced.
    EXPECT_EQ(selected.first(), a4);
    EXPECT_EQ(child<QTreeView>("tvConnections")->currentIndex().data().toString(), "A4");

    // At the root, the folder row's other cells hold only flags, and PC2 shows its host in column
    // 1.
    const QStringList expectedRoot{
        "f2f 0=QString:Many 1=icon 266=QString:general_{many} 276=folder Many 286=QString:lib:0 | "
        "f21 | f21 | f21 | f21 | f21 | f21 | f21 | f21 | f21 | f21 | f21 | f21",
        "f2f 0=QString:PC2 1=icon 266=QString:general_{pc2} 276=connection PC2 286=QString:lib:2 | "
        "f21 0=QString:10.0.0.2 | f21 | f21 0=QString:Direct | f21 0=QString:Offline/Unknown | f21 "
        "| f21 | f21 | f21 | f21 | f21 | f21 0=QString:- | f21"};
    // The up row's flags differ from those of the other first cells, which agrees with the earlier
    // check that the up row is not editable.
    const QStringList expectedOpened{
        "f2d 0=QString: 1=icon 266=QString:arrow_up_{many} 276=up 286=QString:lib:5 | f21 | f21 | "
        "f21 | f21 | f21 | f21 | f21 | f21 | f21 | f21 | f21 | f21",
        "f2f 0=QString:Sub 1=icon 266=QString:general_{sub} 276=folder Sub 286=QString:lib:0 | f21 "
        "| f21 | f21 | f21 | f21 | f21 | f21 | f21 | f21 | f21 | f21 | f21",
        "f2f 0=QString:A1 1=icon 266=QString:general_{a1} 276=connection A1 286=QString:lib:1 | "
        "f21 0=QString:a1.example | f21 0=QString:123456789 | f21 0=QString:Internet-ID: public | "
        "f21 0=QString:Logged on | f21 0=QString:- | f21 0=QString:3 | f21 0=QString:+ | f21 "
        "0=QString:192.0.2.1 | f21 0=QString:ann | f21 0=QString:70250 | f21 0=QString:Yes | f21 "
        "0=QString:first",
        "f2f 0=QString:A2 1=icon 266=QString:general_{a2} 276=connection A2 286=QString:lib:3 | "
        "f21 | f21 | f21 0=QString:Internet-ID: id.example | f21 0=QString:Online | f21 | f21 | "
        "f21 | f21 | f21 | f21 0=QString:0.1 (1) | f21 0=QString:Yes | f21",
        "f2f 0=QString:A3 1=icon 266=QString:general_{a3} 276=connection A3 286=QString:lib:4 | "
        "f21 | f21 | f21 0=QString:Direct | f21 0=QString:Offline/Unknown | f21 | f21 | f21 | f21 "
        "| f21 | f21 | f21 0=QString:- | f21",
        "f2f 0=QString:A4 1=icon 266=QString:general_{a4} 276=connection A4 286=QString:lib:2 | "
        "f21 | f21 | f21 0=QString:Direct | f21 0=QString:Offline/Unknown | f21 | f21 | f21 | f21 "
        "| f21 | f21 | f21 0=QString:- | f21 0=QString:fourth",
        "f2f 0=QString:A5 1=icon 266=QString:general_{a5} 276=connection A5 286=QString:lib:2 | "
        "f21 | f21 | f21 0=QString:Direct | f21 0=QString:Offline/Unknown | f21 | f21 | f21 | f21 "
        "| f21 | f21 | f21 0=QString:- | f21"};
    // A2 is gone, and A0 now sorts before A1. A1's cleared comment stays as an empty string role,
    // while A5, which never had a comment, has no role in that column. A5's last role changes to
    // the value A2 had while online.
    const QStringList expectedRefreshed{
        "f2d 0=QString: 1=icon 266=QString:arrow_up_{many} 276=up 286=QString:lib:5 | f21 | f21 | "
        "f21 | f21 | f21 | f21 | f21 | f21 | f21 | f21 | f21 | f21",
        "f2f 0=QString:Sub 1=icon 266=QString:general_{sub} 276=folder Sub 286=QString:lib:0 | f21 "
        "| f21 | f21 | f21 | f21 | f21 | f21 | f21 | f21 | f21 | f21 | f21",
        "f2f 0=QString:A0 1=icon 266=QString:general_{a3} 276=connection A0 286=QString:lib:2 | "
        "f21 | f21 | f21 0=QString:Direct | f21 0=QString:Offline/Unknown | f21 | f21 | f21 | f21 "
        "| f21 | f21 | f21 0=QString:- | f21",
        "f2f 0=QString:A1 1=icon 266=QString:general_{a1} 276=connection A1 286=QString:lib:2 | "
        "f21 0=QString:a1.example | f21 0=QString:123456789 | f21 0=QString:Internet-ID: public | "
        "f21 0=QString:Offline/Unknown | f21 0=QString:- | f21 0=QString:3 | f21 0=QString:+ | f21 "
        "0=QString:192.0.2.1 | f21 0=QString:ann | f21 0=QString:70250 | f21 0=QString:Yes | f21 "
        "0=QString:",
        "f2f 0=QString:A4 1=icon 266=QString:general_{a4} 276=connection A4 286=QString:lib:2 | "
        "f21 | f21 | f21 0=QString:Direct | f21 0=QString:Offline/Unknown | f21 | f21 | f21 | f21 "
        "| f21 | f21 | f21 0=QString:- | f21 0=QString:fourth",
        "f2f 0=QString:A5 1=icon 266=QString:general_{a5} 276=connection A5 286=QString:lib:3 | "
        "f21 | f21 | f21 0=QString:Direct | f21 0=QString:Online | f21 | f21 | f21 | f21 | f21 | "
        "f21 | f21 0=QString:- | f21"};
    EXPECT_EQ(root, expectedRoot);
    EXPECT_EQ(opened, expectedOpened);
    // All three dumps are compared in full, so any change to a role, a flag or the row order in
    // fill or refresh fails here.
    EXPECT_EQ(refreshed, expectedRefreshed);
}

} // namespace
