// The main window's commands that change the catalogue: add a connection or a
// folder, delete, rename, and the properties of the selection and of new
// connections. Every accepted change is written to its book file at once.
// GUI thread only.

#include <QApplication>
#include <QMap>
#include <QMessageBox>
#include <QMutexLocker>
#include <QTreeView>

#include "catalogue/address_book.h"
#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "catalogue/group.h"
#include "foundations/common_utils.h"
#include "foundations/global_viewer.h"
#include "session/fm_remote_screen_form.h"
#include "ui/address_book_ui_controller.h"
#include "ui/fm_connection_properties_form.h"
#include "ui/fm_new_connection_form.h"
#include "ui/mainwindow.h"
#include "ui_mainwindow.h"

namespace {

// Where new objects go: the current folder and its book, checked against the book's
// server when the book is synchronised. Null when nothing may be added.
struct TNewObjectTarget
{
    TGroup* folder = nullptr;
    QString bookId;
    bool synced = false;
};

TNewObjectTarget targetForNewObject(TAddressBookUiController& controller)
{
    TGroup* folder = controller.currentGroup();
    TAddressBook* book = controller.currentAddressBook();
    if (!folder || !book)
        return {};
    if (book->enable_online_sync) {
        if (!controller.connectionManager().isBookConnected(*book)) {
            TAddressBookUiController::showAddressBookWarning(
                QObject::tr("Cannot perform action. The sync server is inaccessible or offline."));
            return {};
        }
        if (folder->readOnly) {
            TAddressBookUiController::showAddressBookWarning(QObject::tr("Access denied."));
            return {};
        }
    }
    return {folder, book->id, book->enable_online_sync};
}

// Ends what runs for a connection before the catalogue lets go of it: its session
// windows close (each joins its render thread, which holds the connection through
// its own reference) and its session key leaves the key table.
void endSessionsOf(TConnectionManager& manager, TConnection& connection)
{
    const QString id = connection.runtimeId;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<TRemoteScreenForm*>(widget);
        if (window && window->sessionConnectionId() == id)
            window->close();
    }
    manager.logoffConnection(connection);
}

bool focusIn(QWidget* focus, QWidget* view)
{
    return focus && (focus == view || view->isAncestorOf(focus));
}

} // namespace

void MainWindow::on_actDeleteItem_triggered()
{
    if (!addressBookUiController)
        return;
    QList<TConnection*> connections;
    QList<TGroup*> folders;
    if (focusIn(focusWidget(), ui->tvGroups)) {
        folders = addressBookUiController->getSelectedGroupGroups();
    } else {
        connections = addressBookUiController->getSelectedConnections();
        folders = addressBookUiController->getSelectedGroups();
    }
    doDeleteItems(connections, folders);
}

void MainWindow::doDeleteItems(QList<TConnection*>& connections, QList<TGroup*>& folders)
{
    TConnectionManager* manager = GlobalViewer::ConnectionManager;
    if (!manager)
        return;
    // A book root stands for a whole book and the up row for no object of its own:
    // neither is ever deleted, whatever the selection holds.
    QList<TGroup*> ordinary;
    for (TGroup* folder : folders) {
        if (folder && folder->kind == TGroup::KindNormal && !ordinary.contains(folder))
            ordinary.append(folder);
    }
    QList<QString> connectionIds;
    for (TConnection* connection : connections) {
        if (connection && !connectionIds.contains(connection->runtimeId))
            connectionIds.append(connection->runtimeId);
    }
    QList<QString> folderIds;
    for (TGroup* folder : qAsConst(ordinary))
        folderIds.append(folder->runtimeId);
    if (connectionIds.isEmpty() && folderIds.isEmpty())
        return;

    if (QMessageBox::question(
            this, tr("Confirm delete"), tr("Are you sure you want to delete selected item(s)?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) != QMessageBox::Yes)
        return;

    // The question ran an event loop: work only on what the catalogue still holds.
    QMap<QString, QList<QString>> connectionsByBook;
    QMap<QString, QList<QString>> foldersByBook;
    bool readOnly = false;
    QList<QString> liveConnectionIds;
    for (const QString& id : qAsConst(connectionIds)) {
        TConnection* connection = manager->getConnectionById(id);
        if (!connection)
            continue;
        liveConnectionIds.append(id);
        QList<QString>& ids = connectionsByBook[connection->ab_id];
        if (!ids.contains(connection->internalId()))
            ids.append(connection->internalId());
        readOnly = readOnly || connection->readOnly;
    }
    QList<QString> liveFolderIds;
    for (const QString& id : qAsConst(folderIds)) {
        TGroup* folder = manager->getGroupById(id, false);
        if (!folder || folder->kind != TGroup::KindNormal)
            continue;
        liveFolderIds.append(id);
        QList<QString>& ids = foldersByBook[folder->ab_id];
        if (!ids.contains(folder->storedId))
            ids.append(folder->storedId);
        readOnly = readOnly || folder->readOnly;
    }
    if (readOnly) {
        TAddressBookUiController::showAddressBookWarning(
            tr("Cannot perform action. Access denied."));
        return;
    }

    for (const QString& id : qAsConst(liveConnectionIds)) {
        if (TConnection* connection = manager->getConnectionById(id))
            endSessionsOf(*manager, *connection);
        manager->deleteConnection(id);
    }
    for (const QString& id : qAsConst(liveFolderIds)) {
        // A folder goes with everything below it, and so do the sessions of those.
        for (TConnection* connection : manager->getConnectionList(id, true))
            endSessionsOf(*manager, *connection);
        manager->deleteGroup(id);
    }

    manager->saveAddressBooks();
    addressBookUiController->syncItemsTree();
    if (!liveFolderIds.isEmpty())
        addressBookUiController->syncGroupsTree();

    // Connections first, then folders; each in ascending order of the book id.
    bool serverOffline = false;
    const auto post = [manager, &serverOffline](QMap<QString, QList<QString>>& byBook,
                                                bool folders) {
        for (auto it = byBook.begin(); it != byBook.end(); ++it) {
            TAddressBook* book = manager->getAddressBookById(it.key());
            if (!book || !book->active || !book->enable_online_sync)
                continue;
            if (!manager->isBookConnected(*book)) {
                serverOffline = true;
                continue;
            }
            QList<QString> none;
            manager->postDeleteEntities(it.key(), folders ? none : it.value(),
                                        folders ? it.value() : none);
        }
    };
    post(connectionsByBook, false);
    post(foldersByBook, true);
    if (serverOffline)
        TAddressBookUiController::showAddressBookWarning(
            tr("The sync server is inaccessible, offline or access denied."));
}

void MainWindow::on_actAddFolder_triggered()
{
    if (!addressBookUiController)
        return;
    const TNewObjectTarget target = targetForNewObject(*addressBookUiController);
    TGroup* parent = target.folder;
    if (!parent)
        return;
    TConnectionManager* manager = GlobalViewer::ConnectionManager;

    auto* folder = new TGroup();
    folder->kind = TGroup::KindNormal;
    folder->runtimeParentId = parent->runtimeId;
    folder->storedParentId = parent->storedId;
    folder->ab_id = parent->ab_id;
    folder->caption = tr("New folder");
    if (!manager->addGroup(*folder)) {
        delete folder;
        return;
    }
    manager->saveAddressBooks();
    addressBookUiController->syncItemsTree();
    addressBookUiController->syncGroupsTree();
    QList<TMyXmlBase*> selection{folder};
    addressBookUiController->selectItemsObjects(selection);
    if (target.synced)
        manager->postAddEditGroup(target.bookId, *folder);
    else
        addressBookUiController->editSelectedItem();
}

void MainWindow::on_actAddConnection_triggered()
{
    if (!addressBookUiController || !targetForNewObject(*addressBookUiController).folder)
        return;
    TNewConnectionForm form(this);
    if (form.exec() != QDialog::Accepted)
        return;
    // The dialog ran an event loop: the folder is looked up again.
    const TNewObjectTarget target = targetForNewObject(*addressBookUiController);
    TGroup* parent = target.folder;
    if (!parent)
        return;
    TConnectionManager* manager = GlobalViewer::ConnectionManager;

    auto* connection = new TConnection();
    TConnectionManager::resetConnectionOptions(*connection);
    {
        QMutexLocker locker(connection->recordLock);
        connection->storedParentId = parent->storedId;
        connection->runtimeParentId = parent->runtimeId;
        connection->ab_id = parent->ab_id;
        connection->Caption = form.connectionTitle();
        const QString address = form.connectionAddress();
        if (TCommonUtils::isStringInternetId(address)) {
            const bool captionIsAddress = connection->Caption == address;
            connection->peer_id = TCommonUtils::decorateInternetId(address);
            connection->use_internet_id = true;
            if (captionIsAddress)
                connection->Caption = connection->peer_id;
        } else {
            connection->PeerHost = address;
            connection->use_internet_id = false;
        }
    }
    if (!manager->addConnection(*connection)) {
        delete connection;
        return;
    }
    if (target.synced)
        manager->postAddEditConnection(target.bookId, *connection);
    if (form.showAdvanced()) {
        // The connection may go while the dialog is open (a server merge); the dialog
        // only keeps it for its own modal life, on this thread.
        QList<TConnection*> list{connection};
        TConnectionPropertiesForm properties(&list, nullptr);
        properties.exec();
    }
    manager->saveAddressBooks();
    addressBookUiController->syncItemsTree();
    QList<TMyXmlBase*> selection{connection};
    addressBookUiController->selectItemsObjects(selection);
    checkIdConnectionsState();
}

void MainWindow::on_actConnectionProperties_triggered()
{
    if (!addressBookUiController)
        return;
    TConnectionManager* manager = GlobalViewer::ConnectionManager;
    QList<TConnection*> list = addressBookUiController->getSelectedConnections();
    for (TGroup* folder : addressBookUiController->getSelectedGroups()) {
        if (folder->kind != TGroup::KindNormal)
            continue;
        manager->enumConnections(
            [&list](TConnection& connection) {
                if (!list.contains(&connection))
                    list.append(&connection);
                return true;
            },
            folder->runtimeId, folder->ab_id, true);
    }
    if (list.isEmpty())
        return;
    TConnectionPropertiesForm form(&list, this);
    if (form.exec() != QDialog::Accepted)
        return;
    checkIdConnectionsState();
    manager->saveAddressBooks();
    addressBookUiController->syncItemsTree();
}

bool MainWindow::editSessionConnection(TConnection& aConnection, QWidget* aParent)
{
    QList<TConnection*> list{&aConnection};
    TConnectionPropertiesForm form(&list, aParent);
    if (form.exec() != QDialog::Accepted)
        return false;
    GlobalViewer::ConnectionManager->saveAddressBooks();
    addressBookUiController->syncItemsTree();
    return true;
}

void MainWindow::on_actDefConnectionProperties_triggered()
{
    TConnectionPropertiesForm form(nullptr, this);
    form.exec();
}

void MainWindow::on_actRenameItem_triggered()
{
    if (!addressBookUiController)
        return;
    if (focusIn(focusWidget(), ui->tvGroups))
        addressBookUiController->editSelectedGroup();
    else
        addressBookUiController->editSelectedItem();
    // The new name itself is written when the editor commits it (the controller's
    // rename handlers save the books).
    if (GlobalViewer::ConnectionManager)
        GlobalViewer::ConnectionManager->saveAddressBooks();
}
