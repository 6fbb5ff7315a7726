/*
 * Fills a checkable tree with the books the list offers, all checked, and ends with one of three
 * results: ResultAdd, ResultSkipChecked or Rejected. Add and Skip checked both append the ids of
 * the checked rows to addInfo.bookIds and differ only in addInfo.skip. Cancel clears the ids.
 */
#include "bookserver/sync_server_new_list_form.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidgetItemIterator>

#include "bookserver/my_ab_list.h"
#include "foundations/global_viewer.h"
#include "ui_sync_server_new_list_form.h"

TSyncServerNewListForm::TSyncServerNewListForm(QWidget* parent)
    : QDialog(parent), ui(new Ui_TSyncServerNewListForm())
{
    ui->setupUi(this);
    // The form gives the columns their default width, but the toolkit applies it only
    // to columns made later, not to the first one the form already has.
    ui->treeWidget->header()->resizeSection(0, ui->treeWidget->header()->defaultSectionSize());
    // OK is relabelled rather than replaced, so the form's accepted slot still handles it.
    ui->buttonBox->button(QDialogButtonBox::Ok)->setText(tr("Add"));
    // ResetRole keeps the extra button from accepting or rejecting the dialog by itself. Its own
    // slot ends the dialog with ResultSkipChecked.
    skipCheckedButton = ui->buttonBox->addButton(tr("Skip checked"), QDialogButtonBox::ResetRole);
    connect(skipCheckedButton, &QPushButton::clicked, this, &TSyncServerNewListForm::skipChecked);
}

TSyncServerNewListForm::~TSyncServerNewListForm()
{
    delete ui;
}

void TSyncServerNewListForm::fillABList(TMyABList& list)
{
    ui->treeWidget->clear();
    for (TMyABEntity* book : list.booksToOffer(GlobalViewer::ConnectionManager)) {
        auto* item = new QTreeWidgetItem(ui->treeWidget);
        item->setText(0, book->caption);
        item->setText(1, book->description);
        item->setData(0, BookIdRole, book->id);
        // Rows can be checked but not edited, so activating a row never opens its caption for
        // editing.
        item->setFlags((item->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEditable);
        item->setCheckState(0, Qt::Checked);
    }
}

void TSyncServerNewListForm::applyIds()
{
    // The iterator visits every item in tree order, nested ones included.
    for (QTreeWidgetItemIterator it(ui->treeWidget); *it; ++it) {
        if ((*it)->checkState(0) == Qt::Checked)
            addInfo.bookIds.append((*it)->data(0, BookIdRole).toString());
    }
}

void TSyncServerNewListForm::on_buttonBox_accepted()
{
    // skip is set before done(), because the caller reads addInfo after exec() returns.
    addInfo.skip = false;
    applyIds();
    done(ResultAdd);
}

void TSyncServerNewListForm::on_buttonBox_rejected()
{
    addInfo.bookIds.clear();
    done(QDialog::Rejected);
}

void TSyncServerNewListForm::skipChecked()
{
    applyIds();
    addInfo.skip = true;
    done(ResultSkipChecked);
}
