/*
 * Runs the wizard for adding an address book. When a server is connected at construction, its book
 * list is copied under the server's lock and shown as unchecked rows. nextId routes the kind page
 * either to the local-file page or to the server-books page, and both end the wizard.
 * validateCurrentPage fills info on leaving either final page: the file page through a file
 * dialog, the server page from the checked rows.
 */
#include "ui/fm_address_book_add_form.h"

#include <QHeaderView>
#include <QMutexLocker>
#include <QTreeWidgetItem>

#include <algorithm>

#include "bookserver/sync_server_connect.h"
#include "bookserver/sync_server_connect_context_of_viewer.h"
#include "foundations/global_viewer.h"
#include "ui/address_book_ui_controller.h"
#include "ui/book_file_dialog.h"
#include "ui_fm_address_book_add_form.h"

// Default lookup: with no connect context the result is null; otherwise it is whatever server the
// context reports as connected.
TAddressBookAddForm::TConnectedServerLookup TAddressBookAddForm::connectedServerLookup =
    []() -> TSyncServerConnect* {
    TSyncServerConnectContextOfViewer* context = GlobalViewer::ServerConnectContext;
    return context ? context->getConnectedServer() : nullptr;
};

TSyncServerConnect* TAddressBookAddForm::connectedServer()
{
    // An empty lookup, as a test may set, counts as no server connected.
    return connectedServerLookup ? connectedServerLookup() : nullptr;
}

TAddressBookAddForm::TAddressBookAddForm(QWidget* parent)
    : QWizard(parent), ui(new Ui_TAddressBookAddForm())
{
    ui->setupUi(this);
    // The form gives the columns their default width, but the toolkit applies it only
    // to columns made later, not to the first one the form already has.
    ui->treeWidget->header()->resizeSection(0, ui->treeWidget->header()->defaultSectionSize());
    // The list is copied under the lock and shown from the copy, so the lock is not held while the
    // tree is built.
    if (TSyncServerConnect* server = connectedServer()) {
        {
            // The connection thread replaces abList under the record's lock.
            QMutexLocker locker(server->recordLock);
            serverBooks.assign(server->abList);
        }
        fillABList(serverBooks);
    }
}

TAddressBookAddForm::~TAddressBookAddForm()
{
    delete ui;
}

int TAddressBookAddForm::nextId() const
{
    switch (currentId()) {
    case PageKind:
        // The kind page leads to the file page when "local" is checked, otherwise to the server's
        // books.
        return ui->rbKindLocal->isChecked() ? PageContainer : PageServerBooks;
    case PageContainer:
    case PageServerBooks:
        // Both later pages are final, so the wizard offers Finish on them.
        return -1;
    default:
        return QWizard::nextId();
    }
}

bool TAddressBookAddForm::validateCurrentPage()
{
    switch (currentId()) {
    case PageContainer:
        return validateContainerPage();
    case PageServerBooks:
        info.remote = ui->rbKindRemote->isChecked();
        collectCheckedBooks();
        return QWizard::validateCurrentPage();
    default:
        return QWizard::validateCurrentPage();
    }
}

bool TAddressBookAddForm::validateContainerPage()
{
    TBookFileDialog dialog(this);
    if (ui->rbNewAb->isChecked()) {
        dialog.selectFile(QStringLiteral("address-book"));
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
    } else {
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
    }
    // A cancelled file dialog returns false, which keeps the wizard on this page until Finish is
    // pressed again.
    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (accepted) {
        const QStringList files = dialog.selectedFiles();
        if (!files.isEmpty())
            info.fileName = files.first();
    }
    // Both flags are recorded even when the dialog was cancelled; fileName keeps its earlier value
    // then.
    info.newFile = ui->rbNewAb->isChecked();
    info.remote = ui->rbKindRemote->isChecked();
    return accepted;
}

void TAddressBookAddForm::collectCheckedBooks()
{
    info.bookIds.clear();
    // The wildcard "*" with MatchRecursive returns every row at any depth, checked or not; only
    // checked rows contribute their id.
    const QList<QTreeWidgetItem*> rows =
        ui->treeWidget->findItems(QStringLiteral("*"), Qt::MatchWildcard | Qt::MatchRecursive, 0);
    for (QTreeWidgetItem* row : rows) {
        if (row->checkState(0) == Qt::Checked)
            info.bookIds.append(row->data(0, TAddressBookUiController::UidRole).toString());
    }
}

void TAddressBookAddForm::fillABList(TMyABList& list)
{
    ui->treeWidget->clear();
    for (TMyABEntity* book : list.booksToOffer(GlobalViewer::ConnectionManager)) {
        auto* row = new QTreeWidgetItem(ui->treeWidget);
        // Captions and descriptions come from the server: item texts are plain text.
        row->setText(0, book->caption);
        row->setText(1, book->description);
        row->setCheckState(0, Qt::Unchecked);
        row->setData(0, TAddressBookUiController::UidRole, book->id);
        // Rows can't be edited in place; the id stored under UidRole is what collectCheckedBooks
        // reads back.
        row->setFlags(row->flags() & ~Qt::ItemIsEditable);
    }
}
