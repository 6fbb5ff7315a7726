// The address book manager over a real main window: its rows, the enabling of its
// commands, and what add, delete, edit, switching, moving and closing leave in the
// options file, the book files and the catalogue.

#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QCheckBox>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QFileDialog>
#include <QPushButton>
#include <QToolBar>
#include <QTreeWidget>
#include <QWizard>
#include <QAbstractButton>
#include <QDialogButtonBox>

#include <memory>

#include "bookserver/my_ab_list.h"
#include "bookserver/sync_server_codes.h"
#include "bookserver/sync_server_connect.h"
#include "bookserver/sync_server_connect_context_of_viewer.h"
#include "catalogue/address_book.h"
#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "catalogue/group.h"
#include "catalogue/opts.h"
#include "foundations/global_viewer.h"
#include "hostlink/my_message.h"
#include "ui/address_book_ui_controller.h"
#include "ui/fm_address_book_add_form.h"
#include "ui/fm_address_book_edit_form.h"
#include "ui/fm_address_book_list_form.h"
#include "ui/mainwindow.h"
#include "support/support_modal.h"
#include "ui/support_ui.h"

namespace {

// A file that cannot be opened reads as an empty array, so a before-and-after comparison of an
// absent file compares two empty arrays instead of failing.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each test gets its own temporary folder with a data folder inside it. start() writes the book
// files and the options and then builds the main window and the manager form. TearDown puts back
// the static server lookup and drops any server record that connectServer added.
class AddressBookManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An ASSERT in SetUp stops the test before any test body runs, so no test works without
        // its temporary folder.
        ASSERT_TRUE(dir.isValid());
        // The config and books paths used below are taken from this object, so every file the
        // tests touch lives under the temporary folder.
        data = std::make_unique<TUiDataFolder>(dir.path());
    }

    void TearDown() override
    {
        // The form is parented to the window (see openForm), so it must be destroyed first; Qt
        // would otherwise delete it with its parent and the unique_ptr would delete it a second
        // time.
        form.reset();
        window.reset();
        data.reset();
        // connectServer replaces this static lookup with a lambda that holds this test's server
        // pointer; restoring it keeps the next test from reaching a deleted server.
        TAddressBookAddForm::connectedServerLookup = defaultLookup;
        if (server) {
            // The record is taken out of the global list before it is deleted, so the list holds
            // no pointer to freed memory.
            GlobalViewer::ServerConnectContext->servers.removeAll(server);
            delete server;
        }
    }

    QString configFile() const { return data->configPath() + "config.xml"; }
    // The Lab book's file sits in the temporary folder itself, not in the books folder that holds
    // the built-in book.
    QString labFile() const { return dir.filePath("lab.xml"); }

    // The built-in book, "Lab" and the extra books of tweak.
    void start(const std::function<void(TOpts&)>& tweak = {})
    {
        // Both book files and the options are written before the window is built, because the
        // catalogue checks that follow start() expect the window to find them on construction.
        ASSERT_TRUE(writeUiTextFile(data->booksPath() + "general_ab.xml", generalBookFixture()));
        ASSERT_TRUE(writeUiTextFile(labFile(), labBookFixture()));
        // tweak edits the options before they are written, so any book it appends is listed after
        // General and Lab.
        ASSERT_TRUE(writeOptionsFixture(configFile(), labFile(), tweak));
        window = std::make_unique<MainWindow>(nullptr);
        // Message-box and dialog parents are compared with this window, so it must be the global
        // main form before the manager runs.
        GlobalViewer::AppMainForm = window.get();
        openForm();
    }

    void openForm()
    {
        // The manager works through the window's controller, and a new form can be opened on the
        // same window to see what a previous form left behind.
        form = std::make_unique<TAddressBookListForm>(*window->controller(), window.get());
    }

    // The book is created on the heap and handed to the caller, who appends it to an options book
    // list; it is not deleted here.
    static TAddressBook* extraBook(const QString& id, const QString& caption, const QString& file,
                                   bool active = true)
    {
        auto* book = new TAddressBook();
        book->id = id;
        book->caption = caption;
        book->file_name = file;
        book->active = active;
        return book;
    }

    QTreeWidget& tree() { return *part<QTreeWidget>(form.get(), "treeWidget"); }
    QAction* action(const char* name) { return part<QAction>(form.get(), name); }
    // topLevelItem returns null for an index past the end, so a row that is not there shows up as
    // a null item.
    QTreeWidgetItem* row(int i) { return tree().topLevelItem(i); }
    TConnectionManager& manager() { return *GlobalViewer::ConnectionManager; }

    // Reads the in-memory list in display order, including the built-in "general" book; storedIds
    // below shows what reached the options file.
    QStringList listedIds()
    {
        QStringList ids;
        for (TAddressBook* book : manager().addressBookList.books)
            ids << book->id;
        return ids;
    }

    // A fresh TOpts is loaded on every call, so it reflects what was written to disk, not what is
    // held in memory.
    std::unique_ptr<TOpts> storedOptions()
    {
        auto options = std::make_unique<TOpts>(configFile());
        options->load();
        return options;
    }

    // The built-in book is not written to the options file: with General and Lab listed, listedIds
    // gives {general, lab-book} but this gives {lab-book}.
    QStringList storedIds()
    {
        QStringList ids;
        const std::unique_ptr<TOpts> options = storedOptions();
        for (TAddressBook* book : options->address_book_list.books)
            ids << book->id;
        return ids;
    }

    // Matches on caption only; "Rig" and "PC2" come from the fixture files, and "Rig" is present
    // exactly while Lab is loaded.
    bool catalogueHasConnection(const QString& caption)
    {
        for (TConnection* connection : manager().connections()) {
            if (connection->Caption == caption)
                return true;
        }
        return false;
    }

    // One root per loaded book in the main window's group tree; with both fixture books active
    // this is {"General", "Lab"}.
    QStringList treeRoots()
    {
        return topLevelTexts(*window->findChild<QTreeView*>("tvGroups")->model(), QModelIndex());
    }

    // Runs the wizard: Local, then the given container choice, Finish with path.
    // A new file over an existing one is confirmed in the file dialog's own question.
    // afterFinish runs once the wizard has been answered (to arm the next answer).
    void answerLocalWizard(bool newFile, const QString& path,
                           std::shared_ptr<TSeenFileDialog>* seen = nullptr,
                           std::function<void()> afterFinish = {})
    {
        // The handler is registered now and runs when the add command opens the wizard modally, so
        // it must be armed before the caller triggers the action.
        TModalAnswer::whenShown<TAddressBookAddForm>([=](TAddressBookAddForm* wizard) {
            part<QRadioButton>(wizard, "rbKindLocal")->setChecked(true);
            wizard->button(QWizard::NextButton)->click();
            (newFile ? part<QRadioButton>(wizard, "rbNewAb")
                     : part<QRadioButton>(wizard, "rbOpenAb"))
                ->setChecked(true);
            // The file answer is armed before Finish is clicked, because that click is what asks
            // for the file.
            auto fileAnswer = answerFileDialog(path);
            if (seen)
                *seen = fileAnswer;
            // The overwrite question is answered only when the path already exists; for a path
            // that does not exist no question is armed.
            if (newFile && QFileInfo::exists(path))
                answerMessageBox(QMessageBox::Yes);
            wizard->button(QWizard::FinishButton)->click();
            // This runs after the wizard's own answers have been used, so an answer armed here is
            // left for whatever the manager shows once the wizard closes, such as the refusal box
            // in ManagerRefusalTest.
            if (afterFinish)
                afterFinish();
        });
    }

    // A server record in the live list that the wizard and the manager take as the
    // connected one, offering books (id, caption).
    TSyncServerConnect* connectServer(const QList<QPair<QString, QString>>& offered)
    {
        // Kept in the fixture so that TearDown takes it out of the global list and deletes it.
        server = new TSyncServerConnect();
        server->caption = "Books server";
        for (const auto& entry : offered) {
            auto* book = new TMyABEntity();
            book->id = entry.first;
            book->caption = entry.second;
            // The description is built from the caption, so ("ops", "beta ops") gives "beta ops
            // description".
            book->description = entry.second + " description";
            server->abList.books.append(book);
        }
        // The record goes into the live server list as well as into the lookup below, so code that
        // searches the list finds the same object.
        GlobalViewer::ServerConnectContext->servers.append(server);
        TSyncServerConnect* connected = server;
        // The lambda captures a copy of the pointer, so it stays valid until TearDown deletes the
        // server and restores defaultLookup.
        TAddressBookAddForm::connectedServerLookup = [connected]() { return connected; };
        return server;
    }

    QTemporaryDir dir;
    std::unique_ptr<TUiDataFolder> data;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<TAddressBookListForm> form;
    TSyncServerConnect* server = nullptr;
    // Captured when the fixture is constructed, before any test body can replace the static
    // lookup.
    TAddressBookAddForm::TConnectedServerLookup defaultLookup =
        TAddressBookAddForm::connectedServerLookup;
};

TEST_F(AddressBookManagerTest, WindowAndRowsShowEveryBook)
{
    // Adds an inactive book whose file does not exist and an active book with online sync that
    // reuses Lab's file, so four rows cover each display case.
    start([this](TOpts& options) {
        options.address_book_list.books.append(
            extraBook("gone", "Gone", dir.filePath("missing.xml"), false));
        TAddressBook* cloud = extraBook("cloud-book", "Shared", labFile());
        cloud->enable_online_sync = true;
        options.address_book_list.books.append(cloud);
    });
    EXPECT_EQ(form->windowTitle(), "Address book manager");
    EXPECT_EQ(form->size(), QSize(674, 296));
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowCloseButtonHint);
    QStringList actions;
    // Separators are recorded as "|", so the expected list checks both the order of the actions
    // and where the separator falls.
    for (QAction* action : part<QToolBar>(form.get(), "toolBar")->actions())
        actions << (action->isSeparator() ? "|" : action->objectName());
    EXPECT_EQ(actions, (QStringList{"actAddAddressBook", "actEditAddressBook",
                                    "actDeleteAddressBook", "|", "actMoveUp", "actMoveDown"}));

    struct TRow
    {
        const char* title;
        Qt::CheckState check;
        const char* type;
        QString path;
        bool userCheckable;
    };
    const QString general = data->booksPath() + "general_ab.xml";
    // The built-in row is the only one that cannot be ticked by the user; a file that does not
    // exist gets the "(file not found) " prefix on its path; online sync turns the type into
    // "cloud" even when the file is local.
    const TRow expected[] = {
        {"General", Qt::Checked, "local", general, false},
        {"Lab", Qt::Checked, "local", labFile(), true},
        {"Gone", Qt::Unchecked, "local", "(file not found) " + dir.filePath("missing.xml"), true},
        {"Shared", Qt::Checked, "cloud", labFile(), true},
    };
    ASSERT_EQ(tree().topLevelItemCount(), 4);
    const QStringList ids{"general", "lab-book", "gone", "cloud-book"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(row(i)->text(0), expected[i].title);
        EXPECT_EQ(row(i)->checkState(0), expected[i].check);
        EXPECT_EQ(row(i)->text(1), expected[i].type);
        EXPECT_EQ(row(i)->text(2), expected[i].path);
        EXPECT_EQ(bool(row(i)->flags() & Qt::ItemIsUserCheckable), expected[i].userCheckable);
        // The id is carried in the item data under UidRole, not in any visible column.
        EXPECT_EQ(row(i)->data(0, TAddressBookUiController::UidRole).toString(), ids[i]);
    }
}

struct TEnablingCase
{
    // The built-in book still counts as a row, so a value of 1 means the built-in book alone.
    int books;   // listed, the built-in book included
    int current; // -1: no current row
    // The expected enabled state of edit, delete, move up and move down.
    bool edit, del, up, down;
};

class ManagerEnablingTest : public AddressBookManagerTest,
                            public ::testing::WithParamInterface<TEnablingCase>
{
};

TEST_P(ManagerEnablingTest, CommandsFollowTheCurrentRow)
{
    const TEnablingCase c = GetParam();
    start([&](TOpts& options) {
        // "Lab" is the second book; remove it for a list of the built-in book alone.
        if (c.books == 1)
            options.address_book_list.clearBooks();
        // Numbering starts at 2 so that books == 4 adds extra-2 and extra-3 after General and Lab.
        for (int i = 2; i < c.books; ++i)
            options.address_book_list.books.append(
                extraBook(QString("extra-%1").arg(i), QString("Extra %1").arg(i), labFile()));
    });
    ASSERT_EQ(tree().topLevelItemCount(), c.books);
    if (c.current >= 0)
        tree().setCurrentItem(row(c.current));
    else
        tree().setCurrentItem(nullptr);
    EXPECT_EQ(action("actEditAddressBook")->isEnabled(), c.edit);
    EXPECT_EQ(action("actDeleteAddressBook")->isEnabled(), c.del);
    EXPECT_EQ(action("actMoveUp")->isEnabled(), c.up);
    EXPECT_EQ(action("actMoveDown")->isEnabled(), c.down);
}

// On four rows, row 1 cannot move up because it would pass the built-in row 0, and row 3 cannot
// move down; with two rows, row 1 can move neither way, and the built-in row enables nothing.
INSTANTIATE_TEST_SUITE_P(
    Rows, ManagerEnablingTest,
    ::testing::Values(TEnablingCase{4, -1, false, false, false, false},
                      TEnablingCase{4, 0, false, false, false, false}, // the built-in book
                      TEnablingCase{4, 1, true, true, false, true},    // the second row
                      TEnablingCase{4, 2, true, true, true, true},
                      TEnablingCase{4, 3, true, true, true, false}, // the last row
                      TEnablingCase{2, 1, true, true, false, false},
                      TEnablingCase{1, 0, false, false, false, false}));

TEST_F(AddressBookManagerTest, BuiltInBookStaysCheckedAndItsCommandsDoNothing)
{
    start();
    tree().setCurrentItem(row(0));
    // The change is made from code, since the row is not user-checkable; the book must still stay
    // active and the form unmodified.
    row(0)->setCheckState(0, Qt::Unchecked);
    EXPECT_TRUE(manager().addressBookList.books.first()->active);
    EXPECT_FALSE(form->modified);
    // Triggered although disabled (as a shortcut could): nothing moves, nothing is asked.
    for (QAction* action :
         {action("actMoveDown"), action("actDeleteAddressBook"), action("actEditAddressBook")})
        QMetaObject::invokeMethod(form.get(),
                                  QString("on_%1_triggered").arg(action->objectName()).toLatin1());
    // The order is unchanged and no message box was armed, so the built-in row's commands did
    // nothing.
    EXPECT_EQ(listedIds(), (QStringList{"general", "lab-book"}));
    EXPECT_FALSE(form->modified);
}

TEST_F(AddressBookManagerTest, MovesChangeTheListInMemoryUntilClose)
{
    start([&](TOpts& options) {
        options.address_book_list.books.append(extraBook("b3", "Third", labFile()));
    });
    // Taken before any move, to show that moving alone writes nothing.
    const QByteArray before = readFile(configFile());
    // Row 2 is "Third", the book appended by the tweak above.
    tree().setCurrentItem(row(2));
    action("actMoveUp")->trigger();
    EXPECT_EQ(listedIds(), (QStringList{"general", "b3", "lab-book"}));
    // The moved book stays the current row.
    EXPECT_EQ(tree().currentItem()->text(0), "Third");
    EXPECT_TRUE(form->modified);
    // The second row cannot go above the built-in book.
    action("actMoveUp")->trigger();
    EXPECT_EQ(listedIds(), (QStringList{"general", "b3", "lab-book"}));
    EXPECT_EQ(readFile(configFile()), before);

    // Only closing writes the reordered list, and the stored list again leaves out the built-in
    // book.
    part<QDialogButtonBox>(form.get(), "buttonBox")->button(QDialogButtonBox::Close)->click();
    EXPECT_EQ(storedIds(), (QStringList{"b3", "lab-book"}));
    // The flag is still set after the close has written the list.
    EXPECT_TRUE(form->modified);
}

// Switching a book off and closing, by the Close button or by the window frame:
// the list is written with the book inactive and its folders leave the catalogue.
class ManagerClosingTest : public AddressBookManagerTest, public ::testing::WithParamInterface<bool>
{
};

// The parameter picks how the form is closed: true clicks the Close button, false calls close().
TEST_P(ManagerClosingTest, SwitchedOffBookIsWrittenInactiveAndUnloaded)
{
    start();
    ASSERT_TRUE(catalogueHasConnection("Rig"));
    ASSERT_EQ(treeRoots(), (QStringList{"General", "Lab"}));
    // Shown first, so that the closing branches have a visible window to hide.
    form->show();
    ASSERT_TRUE(form->isVisible());
    row(1)->setCheckState(0, Qt::Unchecked);
    EXPECT_TRUE(form->modified);
    // Before closing, the stored first book, which is Lab because the built-in book is not stored,
    // is still active.
    EXPECT_TRUE(storedOptions()->address_book_list.books.first()->active);
    if (GetParam())
        part<QDialogButtonBox>(form.get(), "buttonBox")->button(QDialogButtonBox::Close)->click();
    else
        form->close(); // what the window manager's close button does
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(storedOptions()->address_book_list.books.first()->active);
    EXPECT_FALSE(catalogueHasConnection("Rig"));
    // PC2 survives, so only the connections of the switched-off book leave the catalogue.
    EXPECT_TRUE(catalogueHasConnection("PC2"));
    EXPECT_EQ(treeRoots(), QStringList{"General"});
    // The file itself is not touched.
    EXPECT_EQ(readFile(labFile()), labBookFixture());

    // Switched on again: the book gets its contents back.
    openForm();
    row(1)->setCheckState(0, Qt::Checked);
    form->close();
    EXPECT_TRUE(catalogueHasConnection("Rig"));
    EXPECT_EQ(treeRoots(), (QStringList{"General", "Lab"}));
}

INSTANTIATE_TEST_SUITE_P(CloseButtonOrFrame, ManagerClosingTest, ::testing::Values(true, false));

TEST_F(AddressBookManagerTest, MainWindowCommandRunsTheManagerModallyAndFollowsIt)
{
    start();
    // The fixture's own form is dropped so that the only manager form is the one the main window
    // command opens.
    form.reset();
    bool modal = false;
    TModalAnswer::whenShown<TAddressBookListForm>([&](TAddressBookListForm* shown) {
        // Modality and parent are checked while the dialog is shown, before the handler closes it.
        modal = shown->isModal() && shown->parentWidget() == window.get();
        part<QTreeWidget>(shown, "treeWidget")->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
        shown->close();
    });
    // trigger returns only after the modal manager has closed, so the checks below see the effect
    // of its close.
    window->findChild<QAction*>("actAddressBookList")->trigger();
    EXPECT_TRUE(modal);
    EXPECT_EQ(treeRoots(), QStringList{"General"});
    EXPECT_FALSE(catalogueHasConnection("Rig"));
}

TEST_F(AddressBookManagerTest, DeleteAsksWithNoAsDefaultAndKeepsTheFile)
{
    start();
    tree().setCurrentItem(row(1));
    // The No answer is armed before the trigger, because the question is asked inside the delete
    // command.
    auto no = answerMessageBox(QMessageBox::No);
    action("actDeleteAddressBook")->trigger();
    ASSERT_TRUE(no->shown);
    EXPECT_EQ(no->title, "Attention");
    EXPECT_EQ(no->text, "Are you sure you want to remove \"Lab\" from the list?");
    EXPECT_EQ(no->icon, QMessageBox::Question);
    EXPECT_EQ(no->buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(no->defaultButton, QMessageBox::No);
    // The question is parented to the main window, not to the manager form.
    EXPECT_EQ(no->parent, window.get());
    EXPECT_EQ(listedIds(), (QStringList{"general", "lab-book"}));

    auto yes = answerMessageBox(QMessageBox::Yes);
    action("actDeleteAddressBook")->trigger();
    ASSERT_TRUE(yes->shown);
    EXPECT_EQ(listedIds(), QStringList{"general"});
    // With Lab gone, nothing is left to store, because the built-in book is never written.
    EXPECT_EQ(storedIds(), QStringList{});
    EXPECT_EQ(tree().topLevelItemCount(), 1);
    EXPECT_FALSE(catalogueHasConnection("Rig"));
    EXPECT_EQ(readFile(labFile()), labBookFixture());
    // A delete writes the list at once, so there is nothing left over for close to write.
    EXPECT_FALSE(form->modified);

    // The same file again, opened as an existing book: a new id and a new caption.
    answerLocalWizard(false, labFile());
    action("actAddAddressBook")->trigger();
    ASSERT_EQ(manager().addressBookList.books.size(), 2);
    TAddressBook* again = manager().addressBookList.books.last();
    EXPECT_NE(again->id, "lab-book");
    EXPECT_EQ(again->caption, "Book #1");
    // Rig is back, so opening the existing file loaded its contents into the catalogue.
    EXPECT_TRUE(catalogueHasConnection("Rig"));
}

TEST_F(AddressBookManagerTest, ServerCaptionInTheQuestionIsPlainText)
{
    start([&](TOpts& options) {
        // A caption holding markup, so the test can show it appears in the question as typed.
        options.address_book_list.books.append(extraBook("b3", "<b>Ops</b>", labFile()));
    });
    tree().setCurrentItem(row(2));
    auto no = answerMessageBox(QMessageBox::No);
    action("actDeleteAddressBook")->trigger();
    ASSERT_TRUE(no->shown);
    EXPECT_EQ(no->textFormat, Qt::PlainText);
    EXPECT_EQ(no->text, "Are you sure you want to remove \"<b>Ops</b>\" from the list?");
}

TEST_F(AddressBookManagerTest, RemovingABookWhoseConnectionIsInUseLeavesTheUserItsObject)
{
    start();
    TConnection* rig = nullptr;
    // The last connection captioned "Rig" is kept; the fixture is expected to hold exactly one.
    for (TConnection* connection : manager().connections()) {
        if (connection->Caption == "Rig")
            rig = connection;
    }
    ASSERT_NE(rig, nullptr);
    // What a session window's render thread or a running login holds.
    TConnectionManager::TConnectionRef held = manager().getConnectionRef(rig->runtimeId);
    ASSERT_TRUE(held);
    tree().setCurrentItem(row(1));
    auto yes = answerMessageBox(QMessageBox::Yes);
    action("actDeleteAddressBook")->trigger();
    ASSERT_TRUE(yes->shown);
    // The connection can no longer be found by its runtime id, yet the held reference below still
    // reads it.
    EXPECT_EQ(manager().getConnectionById(held->runtimeId), nullptr);
    // Still a whole object for its holder (AddressSanitizer would stop a freed one).
    EXPECT_EQ(held->Caption, "Rig");
    // Released here, while the test still runs, rather than at the end of scope.
    held.reset();
}

TEST_F(AddressBookManagerTest, NewLocalFileIsCreatedListedAndSurvivesARestart)
{
    start();
    // A path given without an extension.
    const QString path = dir.filePath("books/new-book");
    std::shared_ptr<TSeenFileDialog> seen;
    answerLocalWizard(true, path, &seen);
    action("actAddAddressBook")->trigger();
    ASSERT_TRUE(seen && seen->shown);

    // ".xml" is added to a path that has no extension, so "books/new-book" becomes
    // "books/new-book.xml".
    const QString file = path + ".xml";
    ASSERT_TRUE(QFileInfo::exists(file));
    ASSERT_EQ(manager().addressBookList.books.size(), 3);
    TAddressBook* added = manager().addressBookList.books.last();
    EXPECT_EQ(added->file_name, file);
    // New books are captioned "Book #n" with the first free number, starting at 1.
    EXPECT_EQ(added->caption, "Book #1");
    EXPECT_TRUE(added->active);
    EXPECT_FALSE(added->enable_online_sync);
    EXPECT_TRUE(added->server_connect_id.isEmpty());
    EXPECT_EQ(tree().topLevelItem(2)->text(0), "Book #1");
    EXPECT_EQ(treeRoots(), (QStringList{"General", "Lab", "Book #1"}));
    const QString id = added->id;
    // A new book is stored at once after Lab, and the form is left unmodified.
    EXPECT_EQ(storedIds(), (QStringList{"lab-book", id}));
    EXPECT_FALSE(form->modified);

    // A second new book takes the next free number.
    answerLocalWizard(true, dir.filePath("second.xml"));
    action("actAddAddressBook")->trigger();
    EXPECT_EQ(manager().addressBookList.books.last()->caption, "Book #2");

    // Form before window, for the same parent reason as in TearDown; the new window reads the list
    // back from disk.
    form.reset();
    window.reset();
    window = std::make_unique<MainWindow>(nullptr);
    GlobalViewer::AppMainForm = window.get();
    openForm();
    QStringList titles;
    for (int i = 0; i < tree().topLevelItemCount(); ++i)
        titles << row(i)->text(0);
    EXPECT_EQ(titles, (QStringList{"General", "Lab", "Book #1", "Book #2"}));
    // Index 2 is the first added book, and its id survives the restart.
    EXPECT_EQ(listedIds().at(2), id);
}

// Local files the manager refuses, each with a message and the file left as it was.
struct TRefusalCase
{
    const char* name;
    bool newFile;
    // A null content reuses Lab's file, which is already listed; otherwise the text is written to
    // a separate file.
    const char* content; // null: the Lab book's own file
    // A "%1" in the message stands for the path the test used.
    const char* message;
};

class ManagerRefusalTest : public AddressBookManagerTest,
                           public ::testing::WithParamInterface<TRefusalCase>
{
};

TEST_P(ManagerRefusalTest, FileIsRefusedAndLeftUntouched)
{
    const TRefusalCase c = GetParam();
    start();
    QString path = labFile();
    // Only cases with content get their own file, so the refusal is about that content and not
    // about a listed path.
    if (c.content) {
        path = dir.filePath("other.xml");
        ASSERT_TRUE(writeUiTextFile(path, c.content));
    }
    const QByteArray before = readFile(path);
    const QByteArray optionsBefore = readFile(configFile());
    std::shared_ptr<TSeenMessageBox> box;
    // The error box is armed only after the wizard has taken its own answers, so the wizard's
    // questions do not consume it.
    answerLocalWizard(c.newFile, path, nullptr,
                      [&box]() { box = answerMessageBox(QMessageBox::Ok); });
    action("actAddAddressBook")->trigger();
    ASSERT_TRUE(box && box->shown);
    EXPECT_EQ(box->title, "Error");
    EXPECT_EQ(box->icon, QMessageBox::Warning);
    EXPECT_EQ(box->buttons, QMessageBox::Ok);
    // For example, "NotXml" expects "The file \"<path of other.xml>\" cannot be read as an address
    // book."
    EXPECT_EQ(box->text, QString(c.message).contains("%1") ? QString(c.message).arg(path)
                                                           : QString(c.message));
    // A refusal leaves the list, the file, the options and the catalogue as they were.
    EXPECT_EQ(listedIds(), (QStringList{"general", "lab-book"}));
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(readFile(configFile()), optionsBefore);
    EXPECT_TRUE(catalogueHasConnection("Rig"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, ManagerRefusalTest,
    ::testing::Values(TRefusalCase{"ExistingListedTwice", false, nullptr,
                                   "An address book with the same path already exists."},
                      // A new file would have emptied the listed book's file.
                      TRefusalCase{"NewOverAListedBook", true, nullptr,
                                   "An address book with the same path already exists."},
                      TRefusalCase{"NotXml", false, "this is no address book\n",
                                   "The file \"%1\" cannot be read as an address book."},
                      TRefusalCase{"Empty", false, "",
                                   "The file \"%1\" cannot be read as an address book."}),
    [](const ::testing::TestParamInfo<TRefusalCase>& info) { return info.param.name; });

TEST_F(AddressBookManagerTest, EditDialogChangesTheBookAndTheCatalogueFollows)
{
    start();
    tree().setCurrentItem(row(1));
    bool parentIsManager = false;
    TModalAnswer::whenShown<TAddressBookEditForm>([&](TAddressBookEditForm* dialog) {
        // Unlike the delete question, the edit dialog is parented to the manager form.
        parentIsManager = dialog->parentWidget() == form.get();
        EXPECT_EQ(part<QLineEdit>(dialog, "edName")->text(), "Lab");
        // Leading and trailing spaces are kept in the caption, as the checks below show.
        part<QLineEdit>(dialog, "edName")->setText("  Lab two ");
        part<QCheckBox>(dialog, "cbActive")->setChecked(false);
        part<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
    });
    // Activating the row (double-click or Enter) runs the edit command.
    emit tree().itemActivated(row(1), 0);
    EXPECT_TRUE(parentIsManager);
    TAddressBook* lab = manager().getAddressBookById("lab-book");
    ASSERT_NE(lab, nullptr);
    EXPECT_EQ(lab->caption, "  Lab two ");
    EXPECT_FALSE(lab->active);
    EXPECT_EQ(lab->file_name, labFile());
    EXPECT_EQ(row(1)->text(0), "  Lab two ");
    // The edited row stays current after its text changes.
    EXPECT_EQ(tree().currentItem(), row(1));
    std::unique_ptr<TOpts> stored = storedOptions();
    // Only Lab is stored, since the built-in book is not written.
    ASSERT_EQ(stored->address_book_list.books.size(), 1);
    EXPECT_EQ(stored->address_book_list.books.first()->caption, "  Lab two ");
    EXPECT_FALSE(stored->address_book_list.books.first()->active);
    EXPECT_FALSE(catalogueHasConnection("Rig"));
    // An edit confirmed with OK writes the list at once, so the form is not left modified.
    EXPECT_FALSE(form->modified);

    // Cancel changes nothing.
    const QByteArray before = readFile(configFile());
    TModalAnswer::whenShown<TAddressBookEditForm>([](TAddressBookEditForm* dialog) {
        part<QLineEdit>(dialog, "edName")->setText("ignored");
        part<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Cancel)->click();
    });
    action("actEditAddressBook")->trigger();
    EXPECT_EQ(manager().getAddressBookById("lab-book")->caption, "  Lab two ");
    EXPECT_EQ(readFile(configFile()), before);
}

TEST_F(AddressBookManagerTest, ServerBooksAreCreatedSyncedAndRequested)
{
    start([&](TOpts& options) {
        // A book that is already listed and whose id the server also offers, so the wizard must
        // leave it out.
        TAddressBook* listed =
            extraBook("{00000000-0000-0000-0000-0000000000aa}", "Listed", labFile());
        listed->enable_online_sync = true;
        options.address_book_list.books.append(listed);
        // The skipped list holds one id that is added below and one that is not.
        options.skipped_ab_list = "ops;other";
    });
    // Six offers: one is already listed, two have ids that cannot name a file, and three can be
    // shown.
    connectServer({{"ops", "beta ops"},
                   {"{00000000-0000-0000-0000-0000000000aa}", "Listed"},
                   {"../evil", "Evil"},
                   {"a/b", "Slashed"},
                   {"{11111111-2222-3333-4444-555555555555}", "Alpha"},
                   {"zed", "Gamma"}});
    QStringList shownRows;
    TModalAnswer::whenShown<TAddressBookAddForm>([&](TAddressBookAddForm* wizard) {
        part<QRadioButton>(wizard, "rbKindRemote")->setChecked(true);
        wizard->button(QWizard::NextButton)->click();
        // Picking the remote kind and clicking Next must land on the server books page.
        EXPECT_EQ(wizard->currentId(), TAddressBookAddForm::PageServerBooks);
        QTreeWidget* books = part<QTreeWidget>(wizard, "treeWidget");
        for (int i = 0; i < books->topLevelItemCount(); ++i) {
            shownRows << books->topLevelItem(i)->text(0);
            // Ticked in the wizard as a person would; "Gamma" stays unticked.
            if (books->topLevelItem(i)->text(0) != "Gamma")
                books->topLevelItem(i)->setCheckState(0, Qt::Checked);
        }
        wizard->button(QWizard::FinishButton)->click();
    });
    action("actAddAddressBook")->trigger();
    // Sorted by caption regardless of case; the listed book and the ids that cannot
    // name a file are not offered.
    EXPECT_EQ(shownRows, (QStringList{"Alpha", "beta ops", "Gamma"}));

    const QString alphaId = "{11111111-2222-3333-4444-555555555555}";
    // The new books follow the existing ones in the order their rows were shown, and the unticked
    // "Gamma" is not added.
    EXPECT_EQ(listedIds(), (QStringList{"general", "lab-book",
                                        "{00000000-0000-0000-0000-0000000000aa}", alphaId, "ops"}));
    for (const QString& id : {alphaId, QString("ops")}) {
        SCOPED_TRACE(id.toStdString());
        TAddressBook* book = manager().getAddressBookById(id);
        ASSERT_NE(book, nullptr);
        // The file name is built from the id, as in <books>/ab_sync_ops.xml; both sides are made
        // absolute before comparing.
        const QString path = data->booksPath() + "ab_sync_" + id + ".xml";
        EXPECT_EQ(QFileInfo(book->file_name).absoluteFilePath(),
                  QFileInfo(path).absoluteFilePath());
        EXPECT_TRUE(QFileInfo::exists(path));
        EXPECT_TRUE(book->active);
        EXPECT_TRUE(book->enable_online_sync);
        EXPECT_EQ(book->server_connect_id, server->id);
    }
    EXPECT_EQ(manager().getAddressBookById(alphaId)->caption, "Alpha");
    // Lab, Listed, Alpha and ops; the built-in book is not stored.
    EXPECT_EQ(storedIds().size(), 4);
    // Adding "ops" takes it off the skipped list, and only "other" remains.
    EXPECT_EQ(storedOptions()->skipped_ab_list, "other");

    // One content request (510) per new book, in order, each a UTF-16 line list.
    ASSERT_EQ(server->outQueue.size(), 2);
    EXPECT_EQ(server->outQueue[0]->code, SyncServerCode::ContentRequest);
    // A two-byte prefix followed by the id and "\r\n" as UTF-16 code units: (length + 2) * 2 bytes
    // after the prefix.
    const QByteArray alphaList =
        QByteArray("\xff\xfe", 2) +
        QByteArray::fromRawData(reinterpret_cast<const char*>((alphaId + "\r\n").utf16()),
                                (alphaId.size() + 2) * 2);
    EXPECT_EQ(server->outQueue[0]->data, alphaList);
    EXPECT_EQ(server->outQueue[1]->code, SyncServerCode::ContentRequest);
    // 2 prefix bytes plus 5 characters ("ops\r\n") at 2 bytes each gives 12 bytes.
    EXPECT_EQ(server->outQueue[1]->data, QByteArray("\xff\xfe"
                                                    "o\0p\0s\0\r\0\n\0",
                                                    12));
    // Nothing was made for the ids that are no file names.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("evil.xml")));
    EXPECT_FALSE(QFileInfo::exists(data->configPath() + "evil.xml"));
    // "a/b" would have named a folder "ab_sync_a" under the books path; none was made.
    EXPECT_FALSE(QDir(data->booksPath() + "ab_sync_a").exists());
}

TEST_F(AddressBookManagerTest, ServerBooksFilterAnUnsafeIdAlsoWhenTheWizardIsBypassed)
{
    start();
    connectServer({{"../evil", "Evil"}, {"ok", "Fine"}});
    TModalAnswer::whenShown<TAddressBookAddForm>([&](TAddressBookAddForm* wizard) {
        part<QRadioButton>(wizard, "rbKindRemote")->setChecked(true);
        wizard->button(QWizard::NextButton)->click();
        // A row for the unsafe id, as a server list read elsewhere might hold.
        auto* row = new QTreeWidgetItem(part<QTreeWidget>(wizard, "treeWidget"));
        row->setText(0, "Evil");
        row->setCheckState(0, Qt::Checked);
        row->setData(0, TAddressBookUiController::UidRole, "../evil");
        wizard->button(QWizard::FinishButton)->click();
    });
    action("actAddAddressBook")->trigger();
    // "ok" is never ticked, so nothing should be added at all.
    EXPECT_EQ(listedIds(), (QStringList{"general", "lab-book"}));
    // An empty queue means no content request was sent for the rejected id.
    EXPECT_TRUE(server->outQueue.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(data->configPath() + "evil.xml"));
    EXPECT_FALSE(QFileInfo::exists(data->booksPath() + "ab_sync_../evil.xml"));
}

TEST_F(AddressBookManagerTest, RemoteWithNothingCheckedStillLogsOffAndReloads)
{
    start();
    connectServer({{"ops", "Ops"}});
    TConnection* rig = nullptr;
    for (TConnection* connection : manager().connections()) {
        if (connection->Caption == "Rig")
            rig = connection;
    }
    ASSERT_NE(rig, nullptr);
    // Marked logged on, so the check below can tell that the reload logs connections off.
    rig->loggedOn = true;
    const QString oldId = rig->runtimeId;
    TModalAnswer::whenShown<TAddressBookAddForm>([&](TAddressBookAddForm* wizard) {
        part<QRadioButton>(wizard, "rbKindRemote")->setChecked(true);
        wizard->button(QWizard::NextButton)->click();
        // Finish with no row ticked, which adds no book.
        wizard->button(QWizard::FinishButton)->click();
    });
    action("actAddAddressBook")->trigger();
    EXPECT_EQ(listedIds(), (QStringList{"general", "lab-book"}));
    // Reloaded: the connection is a new object, logged off.
    EXPECT_EQ(manager().getConnectionById(oldId), nullptr);
    EXPECT_TRUE(catalogueHasConnection("Rig"));
    for (TConnection* connection : manager().connections())
        EXPECT_FALSE(connection->loggedOn);
}

TEST_F(AddressBookManagerTest, ServerBooksWithoutAConnectedServerAddNothing)
{
    start();
    // Overrides the server set up by the fixture for this test only; TearDown restores the
    // default.
    TAddressBookAddForm::connectedServerLookup = []() { return nullptr; };
    const QByteArray before = readFile(configFile());
    int rows = -1;
    TModalAnswer::whenShown<TAddressBookAddForm>([&](TAddressBookAddForm* wizard) {
        part<QRadioButton>(wizard, "rbKindRemote")->setChecked(true);
        wizard->button(QWizard::NextButton)->click();
        // With no connected server, the books page has no rows.
        rows = part<QTreeWidget>(wizard, "treeWidget")->topLevelItemCount();
        wizard->button(QWizard::FinishButton)->click();
    });
    action("actAddAddressBook")->trigger();
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(listedIds(), (QStringList{"general", "lab-book"}));
    // The options file is byte for byte unchanged, so Finish wrote nothing.
    EXPECT_EQ(readFile(configFile()), before);
}

} // namespace
