/*
 * Tests the chooser that offers a server's address books for adding. The fixture puts a catalogue
 * manager with one local book, "here", behind the global ConnectionManager pointer, builds an
 * offer of four books and fills a fresh form from it. The tests check the form's look, the rows it
 * shows and what each button leaves in result() and addInfo. TearDown clears the global pointer so
 * no later test reaches the destroyed manager.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>

#include <memory>

#include "bookserver/my_ab_list.h"
#include "bookserver/sync_server_new_list_form.h"
#include "catalogue/connection_manager.h"
#include "foundations/global_viewer.h"

namespace {

class NewListForm : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before fillABList runs, because the expectation that "here" is left out of the rows
        // depends on the form seeing this catalogue.
        GlobalViewer::ConnectionManager = &manager;
        TAddressBookList list;
        auto* local = new TAddressBook();
        local->id = QStringLiteral("here");
        local->active = true;
        list.books << local;
        manager.setAddressBookList(list);
        // Offered: one the catalogue has, and three in mixed case.
        add(QStringLiteral("here"), QStringLiteral("Already local"));
        // Added in the order z, a, m, so the sorted rows a, m, z checked below must come from the
        // form and not from the offer.
        add(QStringLiteral("z"), QStringLiteral("zebra"));
        add(QStringLiteral("a"), QStringLiteral("Alpha"));
        add(QStringLiteral("m"), QStringLiteral("mango"));
        form = std::make_unique<TSyncServerNewListForm>(nullptr);
        form->fillABList(offered);
        tree = form->findChild<QTreeWidget*>(QStringLiteral("treeWidget"));
        buttons = form->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    }

    void TearDown() override { GlobalViewer::ConnectionManager = nullptr; }

    void add(const QString& id, const QString& caption)
    {
        auto* book = new TMyABEntity();
        book->id = id;
        book->caption = caption;
        // The description is the caption plus " book", which lets the first test check column 1
        // against column 0 row by row.
        book->description = caption + QStringLiteral(" book");
        offered.books << book;
    }

    QStringList rowIds() const
    {
        QStringList ids;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            ids << tree->topLevelItem(i)->data(0, TSyncServerNewListForm::BookIdRole).toString();
        return ids;
    }

    TConnectionManager manager;
    TMyABList offered;
    std::unique_ptr<TSyncServerNewListForm> form;
    QTreeWidget* tree = nullptr;
    QDialogButtonBox* buttons = nullptr;
};

} // namespace

TEST_F(NewListForm, RowsSortedByCaptionWithoutLocalBooks)
{
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Address book list"));
    EXPECT_EQ(form->size(), QSize(453, 584));
    EXPECT_EQ(tree->headerItem()->text(0), QStringLiteral("Name"));
    EXPECT_EQ(tree->headerItem()->text(1), QStringLiteral("Description"));
    // Of the four books offered, "here" is dropped because the catalogue already lists it. The
    // rest follow their captions: Alpha, mango, zebra.
    EXPECT_EQ(rowIds(), (QStringList{"a", "m", "z"}));
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = tree->topLevelItem(i);
        EXPECT_EQ(item->checkState(0), Qt::Checked);
        EXPECT_FALSE(item->flags() & Qt::ItemIsEditable);
        EXPECT_EQ(item->text(1), item->text(0) + QStringLiteral(" book"));
    }
    EXPECT_EQ(buttons->button(QDialogButtonBox::Ok)->text(), QStringLiteral("Add"));
    EXPECT_EQ(form->skipCheckedButton->text(), QStringLiteral("Skip checked"));
    EXPECT_EQ(buttons->buttonRole(form->skipCheckedButton), QDialogButtonBox::ResetRole);
    // The form's width of the "Name" column, also on the screen.
    EXPECT_EQ(tree->header()->sectionSize(0), 150);
    // Showing the form and processing events lets the layout run, and the layout must not change
    // the column width the form set.
    form->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(tree->header()->sectionSize(0), 150);
}

TEST_F(NewListForm, Buttons)
{
    struct
    {
        const char* name;
        int press; // 0 Add, 1 Skip checked, 2 Cancel
        int result;
        bool skip;
        QStringList ids;
    } cases[] = {
        {"Add", 0, TSyncServerNewListForm::ResultAdd, false, {"a", "z"}},
        {"Skip checked", 1, TSyncServerNewListForm::ResultSkipChecked, true, {"a", "z"}},
        {"Cancel", 2, 0, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh chooser over the same offer.
        offered.clearAddressBookList();
        SetUp();
        // Row 1 is "mango" because rows are in caption order a, m, z. With it unchecked, Add and
        // Skip checked both report a and z, while Cancel gives result 0 and no ids.
        tree->topLevelItem(1)->setCheckState(0, Qt::Unchecked); // "mango"
        if (c.press == 0)
            buttons->button(QDialogButtonBox::Ok)->click();
        else if (c.press == 1)
            form->skipCheckedButton->click();
        else
            buttons->button(QDialogButtonBox::Cancel)->click();
        EXPECT_EQ(form->result(), c.result);
        EXPECT_EQ(form->addInfo.skip, c.skip);
        EXPECT_EQ(form->addInfo.bookIds, c.ids);
    }
}

TEST_F(NewListForm, NothingCheckedGivesNoIds)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        tree->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
    // Add with nothing checked still ends with ResultAdd rather than acting as Cancel, and the id
    // list is empty.
    buttons->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(form->result(), TSyncServerNewListForm::ResultAdd);
    EXPECT_TRUE(form->addInfo.bookIds.isEmpty());
}
