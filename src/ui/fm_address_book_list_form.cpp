/*
 * Runs the address-book manager window, whose tree mirrors the connection manager's book list with
 * check boxes and actions to edit, delete, move and add books. Edits, deletions and additions
 * change the shared list under its lock and then take effect in turn. saveBooks writes the list
 * into the options, applyBooks logs off every connection and reloads the catalogue, and syncList
 * rebuilds the tree. Check toggles and moves only set pendingApply and take effect once, on close.
 * The default book shows checked and can't be toggled, edited, deleted or moved.
 */
#include "ui/fm_address_book_list_form.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QMutexLocker>
#include <QPushButton>
#include <QTreeWidgetItem>

#include "bookserver/sync_server_connect.h"
#include "bookserver/sync_server_connect_context_of_viewer.h"
#include "catalogue/address_book.h"
#include "catalogue/connection_manager.h"
#include "catalogue/opts.h"
#include "foundations/global_viewer.h"
#include "ui/address_book_ui_controller.h"
#include "ui/fm_address_book_add_form.h"
#include "ui/fm_address_book_edit_form.h"
#include "ui/mainwindow.h"
#include "ui_fm_address_book_list_form.h"

namespace {

// Precondition: GlobalViewer::ConnectionManager is set; it is dereferenced unchecked.
TConnectionManager& manager()
{
    return *GlobalViewer::ConnectionManager;
}

QList<TAddressBook*>& books()
{
    return manager().addressBookList.books;
}

} // namespace

TAddressBookListForm::TAddressBookListForm(TAddressBookUiController& aController, QWidget* parent)
    : TModalMainWindow(parent), ui(new Ui_TAddressBookListForm()), controller(aController)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    syncList();
}

TAddressBookListForm::~TAddressBookListForm()
{
    delete ui;
}

void TAddressBookListForm::closeEvent(QCloseEvent* event)
{
    // Closing through the window frame ends the manager as Close does: switches and
    // moves made here are written and the catalogue follows them, so no book stays
    // switched off in the list while its connections are still shown, or the other
    // way round.
    if (pendingApply) {
        // Only check toggles and moves leave work pending; edits, deletions and additions were
        // saved and applied when made.
        pendingApply = false;
        saveBooks();
        applyBooks();
    }
    event->accept();
}

// --- list -----------------------------------------------------------------------

void TAddressBookListForm::saveBooks()
{
    // With no options object nothing is written, though callers still go on to applyBooks.
    TOpts* options = GlobalViewer::Opt;
    if (!options)
        return;
    QMutexLocker locker(options->recordLock);
    // The manager's list is copied into the options' record under the options lock, then saved.
    manager().getAddressBookList(options->address_book_list);
    options->save(true);
}

void TAddressBookListForm::applyBooks()
{
    // A copy: logging off emits connectionViewUpdated, whose receivers must not see
    // the list change under a running loop.
    const QList<TConnection*> connections = manager().connections();
    // Every connection is logged off before reloading, so none stays shown for a book that was
    // switched off or removed.
    for (TConnection* connection : connections)
        manager().logoffConnection(*connection);
    // Reloading drops the catalogue's references only: a connection that a session
    // or a login still holds lives on until that worker lets go of it.
    manager().loadAddressBooks();
    // The controller's group and item trees are rebuilt from the reloaded catalogue.
    controller.syncGroupsTree();
    controller.syncItemsTree();
}

TAddressBook* TAddressBookListForm::getCurrentBook()
{
    // Null when no row is current, when the row has no id, or when no listed book has that id any
    // more.
    QTreeWidgetItem* current = ui->treeWidget->currentItem();
    if (!current)
        return nullptr;
    const QVariant id = current->data(0, TAddressBookUiController::UidRole);
    if (!id.isValid())
        return nullptr;
    return manager().addressBookList.getAddressBookById(id.toString());
}

void TAddressBookListForm::syncList()
{
    // While syncing is set, itemChanged ignores the check states that the rebuild assigns.
    syncing = true;
    QString currentId;
    // The current row is remembered by id, because clear() deletes the items; if that book is
    // gone, newCurrent stays null and no row is current.
    if (QTreeWidgetItem* current = ui->treeWidget->currentItem())
        currentId = current->data(0, TAddressBookUiController::UidRole).toString();
    ui->treeWidget->clear();

    QTreeWidgetItem* newCurrent = nullptr;
    for (TAddressBook* book : qAsConst(books())) {
        auto* row = new QTreeWidgetItem(ui->treeWidget);
        row->setText(0, book->caption);
        row->setCheckState(0, book->active || book->default_book ? Qt::Checked : Qt::Unchecked);
        row->setData(0, TAddressBookUiController::UidRole, book->id);
        row->setText(1,
                     book->enable_online_sync ? QStringLiteral("cloud") : QStringLiteral("local"));
        row->setText(2,
                     (book->isFileAvailible() ? QString() : QStringLiteral("(file not found) ")) +
                         book->file_name);
        // The default book, already shown checked, loses its check box so it can't be switched
        // off.
        if (book->default_book)
            row->setFlags(row->flags() & ~Qt::ItemIsUserCheckable);
        if (!currentId.isEmpty() && book->id == currentId)
            newCurrent = row;
    }
    ui->treeWidget->setCurrentItem(newCurrent, 0);
    syncing = false;
    // The actions follow the restored current row.
    updateUi();
}

void TAddressBookListForm::updateUi()
{
    const bool hasRow = ui->treeWidget->currentItem() != nullptr;
    TAddressBook* book = getCurrentBook();
    bool edit = hasRow;
    bool up = false;
    bool down = false;
    if (book && book->default_book) {
        edit = false;
    } else if (book) {
        const int i = books().indexOf(book);
        const int n = books().size();
        // Example with 4 books, index 0 being the default: i=1 gives up false and down true, i=2
        // gives both, and i=3 gives up true and down false.
        up = i > 1 && n > 2;
        down = n > 1 && i < n - 1;
    }
    ui->actEditAddressBook->setEnabled(edit);
    ui->actDeleteAddressBook->setEnabled(edit);
    ui->actMoveUp->setEnabled(up);
    ui->actMoveDown->setEnabled(down);
}

void TAddressBookListForm::showError(const QString& text)
{
    QMessageBox box(QMessageBox::Warning, tr("Error"), text, QMessageBox::Ok,
                    GlobalViewer::AppMainForm);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// --- commands ---------------------------------------------------------------------

void TAddressBookListForm::on_treeWidget_currentItemChanged(QTreeWidgetItem*, QTreeWidgetItem*)
{
    updateUi();
}

void TAddressBookListForm::on_treeWidget_itemChanged(QTreeWidgetItem* item, int column)
{
    // Only column 0 carries the check box, and no change counts during syncList's rebuild.
    if (syncing || column != 0 || !item)
        return;
    TAddressBook* book = manager().addressBookList.getAddressBookById(
        item->data(0, TAddressBookUiController::UidRole).toString());
    if (!book || book->default_book)
        return;
    // Only the flag changes here; the list is written and the catalogue reloaded on close.
    book->active = item->checkState(0) == Qt::Checked;
    modified = true;
    pendingApply = true;
}

void TAddressBookListForm::on_treeWidget_itemActivated(QTreeWidgetItem*, int)
{
    // Activating a row edits its book, as the Edit action does.
    on_actEditAddressBook_triggered();
}

void TAddressBookListForm::moveCurrentBook(int step)
{
    TAddressBook* book = getCurrentBook();
    if (!book || book->default_book)
        return;
    const int i = books().indexOf(book);
    const int n = books().size();
    // Index 0 is the built-in book: nothing moves above it.
    if (step < 0 && i < 2)
        return;
    // Down is refused from index 0 and from the last row: with 4 books, i=3 returns, while i=2
    // moves to 3.
    if (step > 0 && (i <= 0 || i >= n - 1))
        return;
    {
        QMutexLocker locker(manager().addressBookList.recordLock);
        // The list is changed under its lock, as every change made from this window is.
        books().move(i, i + step);
    }
    // syncList keeps the moved book current by its id, so repeated moves carry on from it.
    syncList();
    modified = true;
    pendingApply = true;
}

void TAddressBookListForm::on_actMoveUp_triggered()
{
    moveCurrentBook(-1);
}

void TAddressBookListForm::on_actMoveDown_triggered()
{
    moveCurrentBook(1);
}

void TAddressBookListForm::on_actDeleteAddressBook_triggered()
{
    TAddressBook* book = getCurrentBook();
    if (!book || book->default_book)
        return;
    QMessageBox box(QMessageBox::Question, tr("Attention"),
                    tr("Are you sure you want to remove \"%1\" from the list?").arg(book->caption),
                    QMessageBox::Yes | QMessageBox::No, GlobalViewer::AppMainForm);
    box.setDefaultButton(QMessageBox::No);
    // A caption may come from a server: shown as it is, never as markup.
    box.setTextFormat(Qt::PlainText);
    if (box.exec() != QMessageBox::Yes)
        return;
    // The id is copied first because the book itself is deleted in the loop below.
    const QString id = book->id;
    {
        QMutexLocker locker(manager().addressBookList.recordLock);
        // The loop walks backwards so takeAt never shifts an entry that is still unchecked; every
        // entry with this id goes, duplicates included.
        for (int i = books().size() - 1; i >= 0; --i) {
            if (books().at(i)->id == id)
                delete books().takeAt(i);
        }
    }
    // The book's file stays where it is.
    saveBooks();
    applyBooks();
    syncList();
}

void TAddressBookListForm::on_actEditAddressBook_triggered()
{
    TAddressBook* book = getCurrentBook();
    if (!book || book->default_book)
        return;
    TAddressBookEditForm dialog(book, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The dialog ran a nested event loop: take the book again by its id.
    book = manager().addressBookList.getAddressBookById(dialog.editedBook.id);
    if (!book)
        return;
    // The accepted copy overwrites the listed book, and the change is written and applied at once.
    book->assign(dialog.editedBook);
    saveBooks();
    applyBooks();
    syncList();
}

void TAddressBookListForm::on_actAddAddressBook_triggered()
{
    TAddressBookAddForm wizard(this);
    if (wizard.exec() != QDialog::Accepted)
        return;
    const TAddressBookAddInfo info = wizard.info;
    // remote selects between the books checked on the server page and the file chosen on the file
    // page.
    if (info.remote)
        addServerBooks(info.bookIds);
    else
        addLocalBook(info.fileName, info.newFile);
}

void TAddressBookListForm::addServerBooks(const QList<QString>& bookIds)
{
    // The server is looked up again now; with none connected nothing is added.
    TSyncServerConnect* server = TAddressBookAddForm::connectedServer();
    if (!server)
        return;
    const QString serverId = server->id;
    for (const QString& requestedId : bookIds) {
        QString id;
        QString path;
        const TConnectionManager::TAddServerBook added =
            manager().addServerBook(*server, requestedId, id, path);
        // A book whose file could not be written is reported and skipped; any other result except
        // Added is skipped without a message.
        if (added == TConnectionManager::TAddServerBook::FileNotWritten)
            showError(tr("The address book file \"%1\" could not be created.").arg(path));
        if (added != TConnectionManager::TAddServerBook::Added)
            continue;
        // Each added book leads to a requestABList call with the server's id and the new book's
        // id.
        if (GlobalViewer::ServerConnectContext)
            GlobalViewer::ServerConnectContext->requestABList(serverId, id);
    }
    // The list is written and applied once after the loop, even if no book was added.
    saveBooks();
    applyBooks();
    syncList();
}

void TAddressBookListForm::addLocalBook(const QString& fileName, bool newFile)
{
    // Also for a new file: creating it at a listed book's path would empty that
    // book's file.
    if (manager().addressBookList.isFileNameExists(fileName)) {
        showError(tr("An address book with the same path already exists."));
        return;
    }
    if (newFile) {
        // Success is judged by whether the file exists afterwards.
        TConnectionManager::createNewAddressBookFile(fileName);
        if (!QFileInfo::exists(fileName)) {
            showError(tr("The address book file \"%1\" could not be created.").arg(fileName));
            return;
        }
    } else {
        // A file that is no address book is refused before it is listed; listed, it
        // would be kept out of every save, but the operator should know at once.
        QList<TConnection*> connections;
        QList<TGroup*> groups;
        const bool readable =
            manager().loadAddressBooksFromFile(QString(), fileName, connections, groups);
        qDeleteAll(connections);
        qDeleteAll(groups);
        if (!readable) {
            showError(tr("The file \"%1\" cannot be read as an address book.").arg(fileName));
            return;
        }
    }
    auto* book = new TAddressBook();
    book->active = true;
    book->file_name = fileName;
    // The caption comes from the pattern "Book #%1", with the number chosen by generateNewCaption.
    book->caption = manager().addressBookList.generateNewCaption(QStringLiteral("Book #%1"));
    book->default_book = false;
    book->enable_online_sync = false;
    {
        QMutexLocker locker(manager().addressBookList.recordLock);
        // Appended last, so the new book appears at the bottom of the list.
        books().append(book);
    }
    saveBooks();
    applyBooks();
    syncList();
}

void TAddressBookListForm::on_buttonBox_clicked(QAbstractButton* button)
{
    // Only the Close button acts; close() goes through closeEvent, so pending toggles and moves
    // are applied.
    if (ui->buttonBox->standardButton(button) != QDialogButtonBox::Close)
        return;
    close();
}
