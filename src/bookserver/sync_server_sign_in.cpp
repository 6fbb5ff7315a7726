/*
 * Shows the sign-in form, filled from the context's saved user name, password and auto-sign-in
 * flag, with a combo box of the context's servers sorted by caption. load sorts the live list
 * under its lock, refills the combo box and selects the preselected id. updateUi keeps OK and the
 * auto-sign-in box consistent after each edit. The Servers button runs the manager on a copy and
 * reloads only when the manager returned OK. On acceptance the chosen combo entry's id is resolved
 * to a record of the context's list.
 */
#include "bookserver/sync_server_sign_in.h"

#include <QMutexLocker>
#include <QPushButton>

#include <algorithm>

#include "bookserver/sync_server_connect.h"
#include "bookserver/sync_server_connect_context_of_viewer.h"
#include "bookserver/sync_server_list_form.h"
#include "ui_sync_server_sign_in.h"

TSyncServerSignIn::TSyncServerSignIn(QWidget* parent, TSyncServerConnectContextOfViewer& aContext,
                                     QString aPreselectedId)
    : QDialog(parent), context(aContext), preselectedId(std::move(aPreselectedId)),
      ui(new Ui_TSyncServerSignIn())
{
    ui->setupUi(this);
    // By default the manager is shown modally. Tests replace this function.
    showServerManager = [](TSyncServerListForm& form) { form.showModal(); };
    ui->leUsername->setText(context.logonUserName);
    ui->lePassword->setText(context.logonPassword);
    // Save password starts checked only when a password was saved before.
    ui->cbSavePassword->setChecked(!context.logonPassword.isEmpty());
    ui->cbAutoSignIn->setChecked(context.autoSignIn);
    load();
}

TSyncServerSignIn::~TSyncServerSignIn()
{
    delete ui;
}

void TSyncServerSignIn::load()
{
    {
        // The live list itself keeps this order, and so does the stored one.
        QMutexLocker locker(context.recordLock);
        // stable_sort keeps servers with equal captions, ignoring case, in their previous order.
        // The sort reorders the live list itself, so it runs under the context's lock.
        std::stable_sort(context.servers.begin(), context.servers.end(),
                         [](TSyncServerConnect* a, TSyncServerConnect* b) {
                             return QString::compare(a->caption, b->caption, Qt::CaseInsensitive) <
                                    0;
                         });
    }
    // Signals are blocked so that clear and addItem do not call updateUi for every change.
    // updateUi runs once at the end instead.
    const QSignalBlocker blocker(ui->comboBox);
    ui->comboBox->clear();
    int selected = -1;
    for (TSyncServerConnect* server : qAsConst(context.servers)) {
        // Combo box items are plain text: a caption is never read as markup.
        ui->comboBox->addItem(server->caption, server->id);
        // With duplicate ids, the last matching entry is selected.
        if (server->id == preselectedId)
            selected = ui->comboBox->count() - 1;
    }
    // With no preselected id, or one no longer listed, the first server is selected. An empty list
    // keeps index -1, which leaves OK disabled.
    if (selected < 0 && ui->comboBox->count() > 0)
        selected = 0;
    ui->comboBox->setCurrentIndex(selected);
    updateUi();
}

void TSyncServerSignIn::updateUi()
{
    // A name or password made only of whitespace does not count as filled in.
    const bool ready = !ui->leUsername->text().trimmed().isEmpty() &&
                       !ui->lePassword->text().trimmed().isEmpty() &&
                       ui->comboBox->currentIndex() >= 0;
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(ready);
    const bool saved = ui->cbSavePassword->isChecked();
    // Auto sign-in needs a saved password, so unticking Save password also unticks and disables
    // Auto sign-in.
    if (!saved)
        ui->cbAutoSignIn->setChecked(false);
    ui->cbAutoSignIn->setEnabled(saved);
}

QString TSyncServerSignIn::userName() const
{
    return ui->leUsername->text();
}

QString TSyncServerSignIn::password() const
{
    return ui->lePassword->text();
}

bool TSyncServerSignIn::savePasswordChecked() const
{
    return ui->cbSavePassword->isChecked();
}

bool TSyncServerSignIn::autoSignInChecked() const
{
    return ui->cbAutoSignIn->isChecked();
}

void TSyncServerSignIn::on_leUsername_textEdited(const QString&)
{
    updateUi();
}

void TSyncServerSignIn::on_lePassword_textEdited(const QString&)
{
    updateUi();
}

void TSyncServerSignIn::on_cbSavePassword_stateChanged(int)
{
    updateUi();
}

void TSyncServerSignIn::on_comboBox_currentIndexChanged(int)
{
    updateUi();
}

void TSyncServerSignIn::on_pbServers_clicked()
{
    TSyncServerListForm form(context, this);
    showServerManager(form);
    // dialogResult is 1 only after OK. Cancel or Escape leaves the context's list as it was.
    if (form.dialogResult == 1) {
        context.assignServers(form.editedContext);
        // Reloading shows the merged list. The selection goes back to preselectedId, or to the
        // first server if that id is not listed.
        load();
    }
}

void TSyncServerSignIn::on_TSyncServerSignIn_accepted()
{
    // Resetting first means an acceptance with no server leaves selectedServer null.
    selectedServer = nullptr;
    const int index = ui->comboBox->currentIndex();
    if (index < 0)
        return;
    const QString id = ui->comboBox->itemData(index).toString();
    // The record is looked up by id at acceptance, so the pointer names a record of the context's
    // list as it is now.
    if (!id.isEmpty())
        selectedServer = context.getServerConnectById(id);
}
