// The viewer's book handlers: what follows an accepted sign-in, the book list with
// the deferred new-books offer, book contents merged into the catalogue and change
// notifications. GUI thread only; lock order as in the context.

#include "bookserver/sync_server_connect_context_of_viewer.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QMutexLocker>
#include <QPushButton>
#include <QTimer>

#include "bookserver/my_ab_list.h"
#include "bookserver/sync_server_codes.h"
#include "bookserver/sync_server_connect.h"
#include "bookserver/sync_server_new_list_form.h"
#include "catalogue/connection_manager.h"
#include "catalogue/sync_book_file.h"
#include "foundations/global_viewer.h"
#include "foundations/universal_log.h"
#include "hostlink/my_message.h"
#include "ui/address_book_ui_controller.h"
#include "ui/mainwindow.h"

namespace {

// The same context as the other viewer file, so these strings translate under one class name.
const char* const TextContext = "TSyncServerConnectContextOfViewer";

void logLine(const QString& text)
{
    if (GlobalViewer::Log)
        GlobalViewer::Log->log(text, 0);
}

void refreshBookViews()
{
    if (TAddressBookUiController* controller = GlobalViewer::AddressBookUiController) {
        controller->syncGroupsTree();
        controller->syncItemsTree();
    }
}

} // namespace

// The book's server_connect_id is resolved through getServerConnectById, which ignores case and
// takes the first match, and the result is then compared by address. If two records share an id up
// to case, only the earlier one counts as the book's server.
bool TSyncServerConnectContextOfViewer::isBookOfServer(TAddressBook& book,
                                                       TSyncServerConnect& server)
{
    return getServerConnectById(book.server_connect_id) == &server;
}

bool TSyncServerConnectContextOfViewer::processAuthResult(TSyncServerConnect& server,
                                                          TMyMessage& message)
{
    // The base handler decides acceptance. On acceptance the book list is requested, the sync
    // books of every server are updated (the empty id) and the sign-in area is refreshed. The base
    // result is returned unchanged, so a refusal still ends the connection.
    const bool accepted = TSyncServerConnectContext::processAuthResult(server, message);
    if (accepted) {
        TMyMessage listRequest;
        listRequest.code = SyncServerCode::BookList;
        server.send(&listRequest);
        if (GlobalViewer::ConnectionManager)
            GlobalViewer::ConnectionManager->updateSyncBooks(QString());
        refreshSignInArea();
    }
    return accepted;
}

bool TSyncServerConnectContextOfViewer::processGetABList(TSyncServerConnect& server,
                                                         TMyMessage& message)
{
    // The record lock is held across the base handler and the reading of server.id.
    QMutexLocker locker(server.recordLock);
    TSyncServerConnectContext::processGetABList(server, message);
    // While an offer for this id is pending, the answer is still handled by the base class but no
    // second offer is scheduled; the pending offer copies the record's abList when it runs, not
    // now.
    if (fOfferPending.contains(server.id))
        return true;
    fOfferPending.insert(server.id);
    // The address may be freed before the timer fires; runNewBooksOffer checks it is still listed
    // before using it.
    TSyncServerConnect* record = &server;
    const QString serverId = server.id;
    // The timer is the context's own, so a pending offer goes with the context.
    QTimer::singleShot(NewBooksOfferDelayMs, processTimer,
                       [this, record, serverId]() { runNewBooksOffer(record, serverId); });
    return true;
}

void TSyncServerConnectContextOfViewer::runNewBooksOffer(TSyncServerConnect* server,
                                                         QString serverId)
{
    // The destructor removes the id on every return path, including those after the modal
    // questions, so the next book-list answer can schedule a new offer.
    struct TPendingEnd
    {
        QSet<QString>& pending;
        QString id;
        ~TPendingEnd() { pending.remove(id); }
    } pendingEnd{fOfferPending, serverId};

    // The record is compared by address and id: only the record that answered, still
    // listed and connected, gets the offer.
    auto stillThere = [&]() {
        // contains runs first and only compares the pointer, so server is dereferenced only while
        // it is listed.
        return servers.contains(server) && server->id == serverId && server->getConnected();
    };
    TConnectionManager* manager = GlobalViewer::ConnectionManager;
    if (!manager || !stillThere())
        return;
    TMyABList offered;
    {
        // A copy is taken under the record lock; offered owns its entries from here on, so pruning
        // it leaves the record's list untouched.
        QMutexLocker locker(server->recordLock);
        offered.assign(server->abList);
    }
    // The loop walks backwards so that takeAt does not shift entries not yet visited. Ids on the
    // skip list, ids already in the catalogue and refused ids are dropped, and each dropped entry
    // is deleted here.
    for (int i = offered.books.size() - 1; i >= 0; --i) {
        TMyABEntity* book = offered.books[i];
        bool drop = TConnectionManager::isInSkipList(book->id) ||
                    manager->getAddressBookById(book->id) != nullptr;
        if (!drop && !TSyncBookFile::isSafeBookId(book->id)) {
            logLine(QStringLiteral("Address book server %1 offered a book with a refused id")
                        .arg(serverId));
            drop = true;
        }
        if (drop)
            delete offered.books.takeAt(i);
    }
    // When nothing new is left, no question is shown.
    if (offered.books.isEmpty())
        return;

    QMessageBox box(GlobalViewer::AppMainForm);
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(QCoreApplication::translate(TextContext, "A new address book is available"));
    box.setText(QCoreApplication::translate(
        TextContext,
        "A new synced address book is available to you on the server. What would you like "
        "to do?"));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.button(QMessageBox::Yes)
        ->setText(QCoreApplication::translate(TextContext, "Show address book list"));
    box.button(QMessageBox::No)->setText(QCoreApplication::translate(TextContext, "Skip"));
    box.setDefaultButton(QMessageBox::Yes);
    // Skip, or closing the box, puts every remaining offered id on the skip list, so those books
    // are not offered again.
    if (execBox(box) != QMessageBox::Yes) {
        for (TMyABEntity* book : qAsConst(offered.books))
            TConnectionManager::addToSkipList(book->id);
        return;
    }

    TSyncServerNewListForm form(GlobalViewer::AppMainForm);
    form.fillABList(offered);
    const int code = execNewListForm(form);
    // Only the ids the chooser reports are skipped. Any result other than skip or add records
    // nothing, so the books are offered again after the next list.
    if (code == TSyncServerNewListForm::ResultSkipChecked) {
        for (const QString& id : qAsConst(form.addInfo.bookIds))
            TConnectionManager::addToSkipList(id);
        return;
    }
    if (code != TSyncServerNewListForm::ResultAdd)
        return;
    // The chooser ran a nested event loop: the server may have gone meanwhile.
    if (!stillThere()) {
        logLine(QStringLiteral("Address book server %1 went away; the chosen books were not added")
                    .arg(serverId));
        return;
    }
    addOfferedBooks(*server, form.addInfo.bookIds);
}

void TSyncServerConnectContextOfViewer::addOfferedBooks(TSyncServerConnect& server,
                                                        const QList<QString>& bookIds)
{
    // The manager is not checked again here; the only caller returns early without one.
    TConnectionManager* manager = GlobalViewer::ConnectionManager;
    QList<QString> requested;
    for (const QString& id : bookIds) {
        QString bookId;
        QString path;
        // Added, already listed and no longer offered ids are all requested; a file that could not
        // be written gets a warning and no request; a refused id is dropped silently.
        switch (manager->addServerBook(server, id, bookId, path)) {
        case TConnectionManager::TAddServerBook::Added:
        case TConnectionManager::TAddServerBook::AlreadyListed:
        // A chosen id the server's list no longer holds is still asked for: the
        // server answers for what it knows.
        case TConnectionManager::TAddServerBook::NotOffered:
            requested.append(id);
            break;
        case TConnectionManager::TAddServerBook::FileNotWritten:
            showErrorBox(QCoreApplication::translate(
                             TextContext, "The address book file could not be written: %1")
                             .arg(path));
            break;
        case TConnectionManager::TAddServerBook::RefusedId:
            break;
        }
    }
    // The views are refreshed once, after all adds and before the requests are queued.
    refreshBookViews();
    for (const QString& id : qAsConst(requested))
        requestABList(server.id, id);
}

bool TSyncServerConnectContextOfViewer::processSetABContent(TSyncServerConnect& server,
                                                            TMyMessage& message)
{
    TSyncServerConnectContext::processSetABContent(server, message);
    TConnectionManager* manager = GlobalViewer::ConnectionManager;
    if (!manager)
        return true;
    TMyABList received;
    // Entries for unknown, inactive or non-synced books are skipped without a log line.
    received.unSerialize(message.data);
    for (TMyABEntity* entity : qAsConst(received.books)) {
        TAddressBook* book = manager->getAddressBookById(entity->id);
        if (!book || !book->active || !book->enable_online_sync)
            continue;
        // Only the server the book is bound to may change it.
        if (!isBookOfServer(*book, server)) {
            logLine(QStringLiteral("Address book server %1 sent contents of a book bound to "
                                   "another server; ignored")
                        .arg(server.id));
            continue;
        }
        book->caption = entity->caption;
        manager->syncAddressBookContent(*entity);
        // The book is marked as having content only after the merge has run.
        book->contentReceived = true;
    }
    if (GlobalViewer::AddressBookUiController) {
        // The roots are rebuilt only when a UI controller exists to show them.
        manager->fillRoots();
        refreshBookViews();
    }
    return true;
}

bool TSyncServerConnectContextOfViewer::processABChangedNotify(TSyncServerConnect& server,
                                                               TMyMessage& message)
{
    TSyncServerConnectContext::processABChangedNotify(server, message);
    TConnectionManager* manager = GlobalViewer::ConnectionManager;
    if (!manager)
        return true;
    // An empty parameter means the whole list changed: the list is requested again and only this
    // server's sync books are updated.
    if (message.string_param.isEmpty()) {
        TMyMessage listRequest;
        listRequest.code = SyncServerCode::BookList;
        server.send(&listRequest);
        manager->updateSyncBooks(server.id);
        return true;
    }
    TAddressBook* book = manager->getAddressBookById(message.string_param);
    // Another server cannot probe or refresh a book that is not bound to it.
    if (book && isBookOfServer(*book, server) && manager->isBookConnected(*book))
        requestABList(server.id, book->id);
    return true;
}
