/*
 * Runs the server manager over editedContext, a copy filled from the caller's list in the
 * constructor. Add, edit and remove change only that copy. syncList then rebuilds the tree from
 * it, keeping the row whose id was current, and updateUi enables Edit and Remove only while a row
 * is selected. Rows find their record through the id stored under ServerIdRole, not by position.
 * OK and Cancel only set dialogResult and close; whether the copy is merged back is up to the
 * caller.
 */
#include "bookserver/sync_server_list_form.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTreeWidgetItem>

#include "bookserver/sync_server_add_edit.h"
#include "bookserver/sync_server_connect.h"
#include "ui_sync_server_list_form.h"

TSyncServerListForm::TSyncServerListForm(TSyncServerConnectContext& source, QWidget* parent)
    : TModalMainWindow(parent), ui(new Ui_TSyncServerListForm())
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    // The form gives the columns their default width, but the toolkit applies it only
    // to columns made later, not to the first one the form already has.
    ui->twServers->header()->resizeSection(0, ui->twServers->header()->defaultSectionSize());
    // These defaults run the real modal loops. A caller may replace either after construction, and
    // the replacement applies from the next action on.
    execBox = [](QMessageBox& box) { return box.exec(); };
    execEditor = [](TSyncServerAddEdit& editor) { return editor.exec(); };
    // The form works on copies, so the caller's records, which may have connections, stay
    // untouched until the caller merges the copy back.
    editedContext.assignServers(source);
    syncList();
    updateUi();
}

TSyncServerListForm::~TSyncServerListForm()
{
    delete ui;
}

TSyncServerConnect* TSyncServerListForm::getCurrentServer()
{
    QTreeWidgetItem* current = ui->twServers->currentItem();
    if (!current)
        return nullptr;
    // An item without the id role gives an invalid QVariant, which is treated as no current
    // server.
    const QVariant id = current->data(0, ServerIdRole);
    if (!id.isValid())
        return nullptr;
    // This is a linear search by id, because syncList recreates every row and the id is the only
    // stable link to the record. With duplicate ids, the first record in list order wins.
    for (TSyncServerConnect* server : qAsConst(editedContext.servers)) {
        if (server->id == id.toString())
            return server;
    }
    return nullptr;
}

void TSyncServerListForm::syncList()
{
    // The current id is read before clear(), which deletes every item. After that, the id is the
    // only way to find the same server again.
    QString currentId;
    if (QTreeWidgetItem* current = ui->twServers->currentItem())
        currentId = current->data(0, ServerIdRole).toString();
    ui->twServers->clear();
    QTreeWidgetItem* newCurrent = nullptr;
    for (TSyncServerConnect* server : qAsConst(editedContext.servers)) {
        auto* row = new QTreeWidgetItem(ui->twServers);
        row->setText(0, server->caption);
        row->setData(0, ServerIdRole, server->id);
        row->setText(1, server->host + QLatin1Char(':') + QString::number(server->port));
        // An empty current id never restores a selection. With duplicate ids, the last matching
        // row becomes current, because newCurrent is overwritten.
        if (!currentId.isEmpty() && server->id == currentId)
            newCurrent = row;
    }
    // When the previous server is gone, for example just removed, nothing here makes a row
    // current.
    if (newCurrent)
        ui->twServers->setCurrentItem(newCurrent);
    updateUi();
}

void TSyncServerListForm::updateUi()
{
    // This follows the selection rather than currentItem, so a current row that is not selected
    // leaves Edit and Remove disabled.
    const bool selected = !ui->twServers->selectedItems().isEmpty();
    ui->actEditServer->setEnabled(selected);
    ui->actRemoveServer->setEnabled(selected);
}

void TSyncServerListForm::on_actAddServer_triggered()
{
    // A null record asks the editor for a new server. Only an accepted editor adds one.
    TSyncServerAddEdit editor(nullptr, this);
    if (execEditor(editor) != QDialog::Accepted)
        return;
    // The new record takes the editor's values through assign. From then on the copy's list holds
    // it, and removal deletes it.
    auto* server = new TSyncServerConnect();
    server->assign(editor.editedServer);
    editedContext.servers.append(server);
    syncList();
}

void TSyncServerListForm::on_actEditServer_triggered()
{
    TSyncServerConnect* server = getCurrentServer();
    if (!server)
        return;
    TSyncServerAddEdit editor(server, this);
    if (execEditor(editor) != QDialog::Accepted)
        return;
    // The record changes in place only after acceptance, so cancelling the editor leaves it as it
    // was.
    server->assign(editor.editedServer);
    syncList();
}

void TSyncServerListForm::on_actRemoveServer_triggered()
{
    TSyncServerConnect* server = getCurrentServer();
    if (!server)
        return;
    QMessageBox box(
        QMessageBox::Question, tr("Attention"),
        tr("Are you sure you want to remove \"%1\" from the list?").arg(server->caption),
        QMessageBox::Yes | QMessageBox::No, this);
    // No is the default, so pressing Enter alone does not remove the server.
    box.setDefaultButton(QMessageBox::No);
    // A caption may come from anywhere: shown as it is, never as markup.
    box.setTextFormat(Qt::PlainText);
    if (execBox(box) != QMessageBox::Yes)
        return;
    // The copy's records have no connection, so the record can go at once.
    editedContext.servers.removeAll(server);
    // removeAll has already dropped every entry of this pointer, so the single delete leaves no
    // stale entry in the list.
    delete server;
    syncList();
}

void TSyncServerListForm::on_buttonBox_accepted()
{
    // The window is a main window, not a dialog, so the result is kept in dialogResult for the
    // caller to read after the window closes.
    dialogResult = 1;
    close();
}

void TSyncServerListForm::on_buttonBox_rejected()
{
    dialogResult = 0;
    close();
}

void TSyncServerListForm::keyPressEvent(QKeyEvent* event)
{
    // A main window has no Escape of its own; here it is Cancel, as in a dialog.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // The key is accepted so that the base class does not handle Escape as well.
        event->accept();
        on_buttonBox_rejected();
        return;
    }
    TModalMainWindow::keyPressEvent(event);
}

void TSyncServerListForm::on_twServers_itemActivated(QTreeWidgetItem*, int)
{
    // Activation goes through the action, so the same edit code runs as from the menu entry,
    // including its null check.
    ui->actEditServer->trigger();
}

void TSyncServerListForm::on_twServers_currentItemChanged(QTreeWidgetItem*, QTreeWidgetItem*)
{
    // Both this signal and the selection signal are watched, because the current item and the
    // selection can change separately.
    updateUi();
}

void TSyncServerListForm::on_twServers_itemSelectionChanged()
{
    updateUi();
}
