// The add-address-book wizard and the edit-address-book dialog on their own: pages,
// page order, what each validation records, and what the edit dialog stores.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "bookserver/my_ab_list.h"
#include "catalogue/address_book.h"
#include "catalogue/connection_manager.h"
#include "foundations/global_viewer.h"
#include "ui/address_book_ui_controller.h"
#include "ui/fm_address_book_add_form.h"
#include "ui/fm_address_book_edit_form.h"
#include "support/support_modal.h"
#include "ui/support_ui.h"
#include "support/support_globals.h"

namespace {

// Each test gets the global viewer set up and a temporary folder, and the wizard's server lookup
// is replaced so it finds no server.
class AddWizardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setUpGlobalViewer();
        ASSERT_TRUE(dir.isValid());
        // No server unless a test offers one.
        TAddressBookAddForm::connectedServerLookup = []() { return nullptr; };
    }

    // Restores the lookup saved in defaultLookup, which is initialised when the fixture object is
    // built, before SetUp replaces it.
    void TearDown() override { TAddressBookAddForm::connectedServerLookup = defaultLookup; }

    QRadioButton* radio(TAddressBookAddForm& wizard, const char* name)
    {
        return part<QRadioButton>(&wizard, name);
    }
    // Clicking the wizard's own buttons runs the same page validation a person would trigger.
    void next(TAddressBookAddForm& wizard) { wizard.button(QWizard::NextButton)->click(); }
    void finish(TAddressBookAddForm& wizard) { wizard.button(QWizard::FinishButton)->click(); }

    QTemporaryDir dir;
    TAddressBookAddForm::TConnectedServerLookup defaultLookup =
        TAddressBookAddForm::connectedServerLookup;
};

TEST_F(AddWizardTest, PagesAndFirstChoices)
{
    TAddressBookAddForm wizard;
    EXPECT_EQ(wizard.windowTitle(), "Add new address book");
    EXPECT_EQ(wizard.size(), QSize(575, 428));
    EXPECT_EQ(wizard.wizardStyle(), QWizard::AeroStyle);
    // These ids are the ones nextId returns in the tests below; -1 there means no further page.
    EXPECT_EQ(wizard.pageIds(), (QList<int>{10, 20, 30}));
    EXPECT_EQ(wizard.page(10)->title(), "Address book kind");
    EXPECT_EQ(wizard.page(20)->title(), "Address book container");
    EXPECT_EQ(wizard.page(30)->title(), "Available address books");
    EXPECT_TRUE(radio(wizard, "rbKindLocal")->isChecked());
    EXPECT_FALSE(radio(wizard, "rbKindRemote")->isChecked());
    EXPECT_TRUE(radio(wizard, "rbNewAb")->isChecked());
    EXPECT_FALSE(radio(wizard, "rbOpenAb")->isChecked());
    QTreeWidget* books = part<QTreeWidget>(&wizard, "treeWidget");
    EXPECT_EQ(books->headerItem()->text(0), "Name");
    EXPECT_EQ(books->headerItem()->text(1), "Description");
    EXPECT_EQ(books->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(books->header()->sectionSize(0), 150);
    // A fresh wizard records nothing: an empty file name, no flags and no book ids.
    EXPECT_EQ(wizard.info.fileName, "");
    EXPECT_FALSE(wizard.info.newFile || wizard.info.remote || wizard.info.skip);
    EXPECT_TRUE(wizard.info.bookIds.isEmpty());
}

TEST_F(AddWizardTest, KindDecidesTheNextPageAndTheLastPagesEndTheWizard)
{
    struct TCase
    {
        bool local;
        int next;
    };
    // The local kind goes to the container page (20); the remote kind skips it and goes to the
    // server page (30). Either page is the last one.
    for (const TCase c : {TCase{true, 20}, TCase{false, 30}}) {
        TAddressBookAddForm wizard;
        wizard.show();
        EXPECT_EQ(wizard.currentId(), 10);
        radio(wizard, c.local ? "rbKindLocal" : "rbKindRemote")->setChecked(true);
        EXPECT_EQ(wizard.nextId(), c.next);
        next(wizard);
        EXPECT_EQ(wizard.currentId(), c.next);
        // nextId of -1 means Finish, not Next, is the way on from either page.
        EXPECT_EQ(wizard.nextId(), -1);
        EXPECT_TRUE(wizard.button(QWizard::FinishButton)->isVisible());
    }
}

TEST_F(AddWizardTest, NewFileIsAskedInASaveDialogAndGetsTheSuffix)
{
    TAddressBookAddForm wizard;
    wizard.show();
    // Next with the default choices reaches the container page with a new book selected.
    next(wizard);
    // Armed before finish, since finish opens the save dialog modally; the typed name team has no
    // suffix.
    auto seen = answerFileDialog(dir.filePath("team"));
    finish(wizard);
    ASSERT_TRUE(seen->shown);
    EXPECT_EQ(seen->parent, &wizard);
    EXPECT_EQ(seen->acceptMode, QFileDialog::AcceptSave);
    EXPECT_EQ(seen->fileMode, QFileDialog::AnyFile);
    EXPECT_EQ(seen->defaultSuffix, "xml");
    EXPECT_EQ(seen->nameFilters, QStringList{"XML (*.xml)"});
    ASSERT_FALSE(seen->preselected.isEmpty());
    // The dialog comes preselected with a file whose base name is address-book.
    EXPECT_EQ(QFileInfo(seen->preselected.first()).completeBaseName(), "address-book");
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
    // team becomes team.xml through the dialog's default suffix.
    EXPECT_EQ(wizard.info.fileName, dir.filePath("team.xml"));
    EXPECT_TRUE(wizard.info.newFile);
    EXPECT_FALSE(wizard.info.remote);
    // The wizard itself makes no file.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("team.xml")));
}

// How a person confirms the typed name: Return in the name field, which keeps the
// keyboard focus, or a click on Save, which takes it.
const struct
{
    const char* name;
    // Passed to answerFileDialog to choose how it confirms the typed path.
    TFileDialogConfirm confirm;
} ConfirmWays[] = {
    {"Return", TFileDialogConfirm::ReturnInTheField},
    {"Save button", TFileDialogConfirm::AcceptButton},
};

// The toolkit adds its default suffix only where the whole path has no dot; a home
// such as /home/john.smith has one.
TEST_F(AddWizardTest, ANewFileNamedWithoutSuffixGetsItInAnyFolder)
{
    // folder is created under the temporary folder, typed is the name entered, and chosen is the
    // file name the wizard must record.
    const struct
    {
        const char* folder;
        const char* typed;
        const char* chosen;
    } cases[] = {
        {"home/john.smith", "team", "team.xml"},   {"home/john.smith", "team.xml", "team.xml"},
        {"home/john.smith", "team.v2", "team.v2"}, {"home/john", "team", "team.xml"},
        {"home/john", "team.v2", "team.v2"},       {"my.books", "wizardbook", "wizardbook.xml"},
    };
    // Every case runs with both confirm ways, 12 wizards in all. team gains .xml whether or not
    // the folder path has a dot, team.xml and team.v2 keep their own suffix, and wizardbook in the
    // dotted my.books folder still gets .xml.
    for (const auto& way : ConfirmWays) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(way.name) + ": " + c.folder + "/" + c.typed);
            const QString folder = dir.filePath(QString::fromLatin1(c.folder));
            // mkpath succeeds again for a folder made in an earlier pass.
            ASSERT_TRUE(QDir().mkpath(folder));
            TAddressBookAddForm wizard;
            wizard.show();
            next(wizard);
            auto seen = answerFileDialog(folder + "/" + c.typed, way.confirm);
            finish(wizard);
            ASSERT_TRUE(seen->shown);
            EXPECT_EQ(wizard.result(), QDialog::Accepted);
            EXPECT_EQ(wizard.info.fileName, folder + "/" + c.chosen);
        }
    }
}

TEST_F(AddWizardTest, AnExistingFileIsStillConfirmedUnderItsNameWithSuffix)
{
    const QString folder = dir.filePath("home/john.smith");
    ASSERT_TRUE(QDir().mkpath(folder));
    // An existing team.xml makes the save dialog ask before overwriting, so a Yes answer is armed
    // as well.
    ASSERT_TRUE(writeUiTextFile(folder + "/team.xml", labBookFixture()));
    for (const auto& way : ConfirmWays) {
        SCOPED_TRACE(way.name);
        TAddressBookAddForm wizard;
        wizard.show();
        next(wizard);
        auto seen = answerFileDialog(folder + "/team", way.confirm);
        // The question's text must name team.xml, which shows the check concerns the name with its
        // suffix added.
        auto question = answerMessageBox(QMessageBox::Yes);
        finish(wizard);
        ASSERT_TRUE(seen->shown);
        EXPECT_TRUE(question->shown);
        EXPECT_TRUE(question->text.contains("team.xml")) << question->text.toStdString();
        EXPECT_EQ(wizard.result(), QDialog::Accepted);
        EXPECT_EQ(wizard.info.fileName, folder + "/team.xml");
    }
}

TEST_F(AddWizardTest, ExistingFileCancelledKeepsTheWizardOpenThenChosen)
{
    const QString existing = dir.filePath("old.xml");
    ASSERT_TRUE(writeUiTextFile(existing, labBookFixture()));
    TAddressBookAddForm wizard;
    wizard.show();
    next(wizard);
    // Choosing to open an existing book makes the dialog ask for an existing file in open mode.
    radio(wizard, "rbOpenAb")->setChecked(true);

    // An empty path makes the answer reject the dialog, as a person cancelling would.
    auto cancelled = answerFileDialog(QString());
    finish(wizard);
    ASSERT_TRUE(cancelled->shown);
    EXPECT_EQ(cancelled->acceptMode, QFileDialog::AcceptOpen);
    EXPECT_EQ(cancelled->fileMode, QFileDialog::ExistingFile);
    // After the cancel the wizard stays on page 20 with no file recorded, so Finish can be tried
    // again.
    EXPECT_TRUE(wizard.isVisible());
    EXPECT_EQ(wizard.currentId(), 20);
    EXPECT_EQ(wizard.info.fileName, "");

    // The second finish opens a new dialog, answered by a second armed answer.
    auto chosen = answerFileDialog(existing);
    finish(wizard);
    ASSERT_TRUE(chosen->shown);
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
    EXPECT_EQ(wizard.info.fileName, existing);
    EXPECT_FALSE(wizard.info.newFile);
    EXPECT_FALSE(wizard.info.remote);
}

TEST_F(AddWizardTest, BackFromServerBooksToALocalFileIsNotRemote)
{
    TAddressBookAddForm wizard;
    wizard.show();
    radio(wizard, "rbKindRemote")->setChecked(true);
    next(wizard);
    ASSERT_EQ(wizard.currentId(), 30);
    // Back returns to page 10 from page 30, because page 20 was skipped on the way.
    wizard.button(QWizard::BackButton)->click();
    ASSERT_EQ(wizard.currentId(), 10);
    radio(wizard, "rbKindLocal")->setChecked(true);
    next(wizard);
    ASSERT_EQ(wizard.currentId(), 20);
    // The answer's record is not kept; only the wizard's outcome is checked.
    answerFileDialog(dir.filePath("local.xml"));
    finish(wizard);
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
    // remote must follow the final choice of kind, not the earlier visit to the server page.
    EXPECT_FALSE(wizard.info.remote);
    EXPECT_TRUE(wizard.info.newFile);
}

TEST_F(AddWizardTest, ServerBooksAreSortedUnlistedUncheckedAndCollectedInRowOrder)
{
    TMyABList offered;
    // Five books in unsorted order, one of them with the built-in id general.
    const QList<QPair<QString, QString>> books{{"b", "beta"},
                                               {"general", "The built-in one"},
                                               {"a", "Alpha"},
                                               {"c", "CHARLIE"},
                                               {"d", "delta"}};
    for (const auto& entry : books) {
        auto* book = new TMyABEntity();
        book->id = entry.first;
        book->caption = entry.second;
        book->description = "about " + entry.second;
        offered.books.append(book);
    }
    // The catalogue lists only the built-in book.
    TAddressBookList none;
    // The catalogue gets an empty list, so the only book it holds is the built-in one, which the
    // wizard then leaves out of its offer.
    GlobalViewer::ConnectionManager->setAddressBookList(none);
    TAddressBookAddForm wizard;
    // fillABList is called directly, without a server, and sorts offered.books by caption in
    // place.
    wizard.fillABList(offered);
    // The list itself is sorted in place, the listed built-in book included.
    QStringList sorted;
    for (TMyABEntity* book : offered.books)
        sorted << book->caption;
    // The order ignores case: Alpha, beta, CHARLIE, delta, then The built-in one. A case-sensitive
    // sort would put beta and delta last.
    EXPECT_EQ(sorted, (QStringList{"Alpha", "beta", "CHARLIE", "delta", "The built-in one"}));

    QTreeWidget* tree = part<QTreeWidget>(&wizard, "treeWidget");
    // Four rows: the general book, already in the catalogue, is left out.
    ASSERT_EQ(tree->topLevelItemCount(), 4);
    const QStringList ids{"a", "b", "c", "d"};
    for (int i = 0; i < 4; ++i) {
        QTreeWidgetItem* row = tree->topLevelItem(i);
        // Each row carries its book id under UidRole; after sorting, rows 0 to 3 hold a, b, c and
        // d.
        EXPECT_EQ(row->data(0, TAddressBookUiController::UidRole).toString(), ids[i]);
        // Column 1 holds the description, which the setup loop built as 'about ' plus the caption
        // shown in column 0.
        EXPECT_EQ(row->text(1), "about " + row->text(0));
        EXPECT_EQ(row->checkState(0), Qt::Unchecked);
        EXPECT_FALSE(row->flags() & Qt::ItemIsEditable);
    }

    wizard.show();
    radio(wizard, "rbKindRemote")->setChecked(true);
    next(wizard);
    // Rows 3 and 1 are checked in that order, yet the ids come back as b then d, in row order.
    tree->topLevelItem(3)->setCheckState(0, Qt::Checked);
    tree->topLevelItem(1)->setCheckState(0, Qt::Checked);
    finish(wizard);
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
    EXPECT_TRUE(wizard.info.remote);
    EXPECT_EQ(wizard.info.bookIds, (QList<QString>{"b", "d"}));
}

TEST_F(AddWizardTest, ServerPageWithoutServerIsEmptyAndFinishes)
{
    TAddressBookAddForm wizard;
    wizard.show();
    radio(wizard, "rbKindRemote")->setChecked(true);
    next(wizard);
    // With the lookup returning no server the tree stays empty, and Finish still accepts with no
    // ids.
    EXPECT_EQ(part<QTreeWidget>(&wizard, "treeWidget")->topLevelItemCount(), 0);
    finish(wizard);
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
    EXPECT_TRUE(wizard.info.remote);
    EXPECT_TRUE(wizard.info.bookIds.isEmpty());
}

// --- the edit dialog -------------------------------------------------------------

class EditDialogTest : public ::testing::Test
{
protected:
    // Every field is set, so tests can tell which fields the dialog changes and which it keeps.
    void SetUp() override
    {
        book.id = "book-id";
        book.caption = "Team";
        book.file_name = "/books/team.xml";
        book.active = true;
        book.enable_online_sync = true;
        book.server_connect_id = "server-id";
    }

    QLineEdit* name(TAddressBookEditForm& dialog) { return part<QLineEdit>(&dialog, "edName"); }
    QLineEdit* location(TAddressBookEditForm& dialog)
    {
        return part<QLineEdit>(&dialog, "edLocation");
    }
    QPushButton* ok(TAddressBookEditForm& dialog)
    {
        return part<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Ok);
    }

    TAddressBook book;
};

TEST_F(EditDialogTest, LoadsTheBook)
{
    TAddressBookEditForm dialog(&book);
    EXPECT_EQ(dialog.windowTitle(), "Edit address book");
    EXPECT_EQ(dialog.size(), QSize(406, 439));
    QTabWidget* tabs = part<QTabWidget>(&dialog, "tabWidget");
    EXPECT_EQ(tabs->count(), 1);
    EXPECT_EQ(tabs->tabText(0), "General");
    EXPECT_FALSE(tabs->tabBarAutoHide());
    EXPECT_TRUE(part<QCheckBox>(&dialog, "cbActive")->isChecked());
    EXPECT_EQ(name(dialog)->text(), "Team");
    EXPECT_EQ(location(dialog)->text(), "/books/team.xml");
    EXPECT_TRUE(ok(dialog)->isEnabled());
}

TEST_F(EditDialogTest, OkNeedsANameThatIsNotBlank)
{
    struct TCase
    {
        const char* typed;
        bool enabled;
    };
    // Names of only spaces leave OK disabled, while a name with spaces around text enables it.
    const TCase cases[] = {
        {"", false}, {"   ", false}, {" ", false}, {"x", true}, {"  Team 2 ", true}};
    TAddressBookEditForm dialog(&book);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.typed);
        // The field is cleared and refilled through key events, as a person would do it, so
        // handlers tied to editing run too.
        name(dialog)->selectAll();
        QTest::keyClick(name(dialog), Qt::Key_Delete);
        QTest::keyClicks(name(dialog), c.typed);
        EXPECT_EQ(name(dialog)->text(), c.typed);
        EXPECT_EQ(ok(dialog)->isEnabled(), c.enabled);
    }
}

TEST_F(EditDialogTest, OkStoresTheTextsAsTypedAndKeepsTheRest)
{
    TAddressBookEditForm dialog(&book);
    dialog.show();
    part<QCheckBox>(&dialog, "cbActive")->setChecked(false);
    // Leading and trailing spaces are kept on OK, both in the name and in the location.
    name(dialog)->setText("  Team two ");
    location(dialog)->setText(" /elsewhere/team.xml");
    ok(dialog)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.editedBook.active);
    EXPECT_EQ(dialog.editedBook.caption, "  Team two ");
    EXPECT_EQ(dialog.editedBook.file_name, " /elsewhere/team.xml");
    // Fields the dialog shows no control for are carried over from the loaded book.
    EXPECT_EQ(dialog.editedBook.id, "book-id");
    EXPECT_TRUE(dialog.editedBook.enable_online_sync);
    EXPECT_EQ(dialog.editedBook.server_connect_id, "server-id");
    // The given book is only read.
    EXPECT_EQ(book.caption, "Team");
    EXPECT_TRUE(book.active);
}

TEST_F(EditDialogTest, CancelAndEscapeLeaveTheCopyAsLoaded)
{
    // Each way of dismissing runs on a new dialog.
    for (bool escape : {false, true}) {
        TAddressBookEditForm dialog(&book);
        dialog.show();
        name(dialog)->setText("Changed");
        part<QCheckBox>(&dialog, "cbActive")->setChecked(false);
        if (escape)
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            part<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Cancel)->click();
        // On rejection editedBook still holds the loaded values; the edits made above are not
        // copied into it.
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_EQ(dialog.editedBook.caption, "Team");
        EXPECT_TRUE(dialog.editedBook.active);
    }
}

TEST_F(EditDialogTest, BrowseTakesAnExistingFileAndCancelKeepsTheTypedPath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString other = dir.filePath("other.xml");
    ASSERT_TRUE(writeUiTextFile(other, labBookFixture()));
    TAddressBookEditForm dialog(&book);
    // A path typed by hand that names no file; cancelling the browse must leave it in place.
    location(dialog)->setText("typed by hand");

    auto cancelled = answerFileDialog(QString());
    part<QPushButton>(&dialog, "btnBrowse")->click();
    ASSERT_TRUE(cancelled->shown);
    EXPECT_EQ(cancelled->parent, &dialog);
    EXPECT_EQ(cancelled->fileMode, QFileDialog::ExistingFile);
    EXPECT_EQ(cancelled->acceptMode, QFileDialog::AcceptOpen);
    EXPECT_EQ(cancelled->defaultSuffix, "xml");
    EXPECT_EQ(cancelled->nameFilters, QStringList{"XML (*.xml)"});
    EXPECT_EQ(location(dialog)->text(), "typed by hand");

    auto chosen = answerFileDialog(other);
    part<QPushButton>(&dialog, "btnBrowse")->click();
    ASSERT_TRUE(chosen->shown);
    // Accepting the browse replaces the field's text with the chosen path.
    EXPECT_EQ(location(dialog)->text(), other);
}

} // namespace
