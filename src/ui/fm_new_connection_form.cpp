/*
 * Implements the dialog in which the operator gives a new connection's name and address. OK is
 * enabled only while both fields hold more than whitespace. The OK button and Return/Enter both
 * check inputComplete again before accepting. While the operator has not edited the name, each
 * edit of the address is copied into it.
 */
#include "ui/fm_new_connection_form.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QUrl>

#include "foundations/global_const.h"
#include "ui_fm_new_connection_form.h"

TNewConnectionForm::TNewConnectionForm(QWidget* parent)
    : QDialog(parent), ui(new Ui_TNewConnectionForm())
{
    ui->setupUi(this);
    // The address gets focus first because typing there also fills the name.
    ui->leAddress->setFocus();
    updateUi();
}

TNewConnectionForm::~TNewConnectionForm()
{
    delete ui;
}

QString TNewConnectionForm::connectionTitle() const
{
    return ui->leName->text();
}

QString TNewConnectionForm::connectionAddress() const
{
    return ui->leAddress->text();
}

bool TNewConnectionForm::showAdvanced() const
{
    return ui->cbAdvanced->isChecked();
}

bool TNewConnectionForm::inputComplete() const
{
    // Only the check trims: "  " counts as empty, but connectionTitle and connectionAddress still
    // return the texts with their spaces.
    return !ui->leName->text().trimmed().isEmpty() && !ui->leAddress->text().trimmed().isEmpty();
}

void TNewConnectionForm::updateUi()
{
    ui->pbOk->setEnabled(inputComplete());
}

void TNewConnectionForm::on_pbOk_clicked()
{
    // Checked again because keyPressEvent calls this slot directly, not through the button.
    if (inputComplete())
        accept();
}

void TNewConnectionForm::on_pbCancel_clicked()
{
    reject();
}

void TNewConnectionForm::on_leAddress_textEdited(const QString& arg1)
{
    // setText does not set the modified flag, so only the operator's own edit of the
    // name ends the copying.
    if (!ui->leName->isModified())
        ui->leName->setText(arg1);
    updateUi();
}

void TNewConnectionForm::on_leName_textEdited(const QString&)
{
    updateUi();
}

void TNewConnectionForm::on_lbAddress_linkActivated(const QString&)
{
    // The link text is ignored; every link in this label opens the same help page.
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(GlobalConst::InternetIdHelpUrl)));
}

void TNewConnectionForm::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    // Key_Enter is the keypad key and Key_Return the main one; either accepts only while OK is
    // enabled.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && ui->pbOk->isEnabled()) {
        on_pbOk_clicked();
        return;
    }
    if (key == Qt::Key_Escape && ui->pbCancel->isEnabled()) {
        on_pbCancel_clicked();
        return;
    }
    // Return with OK disabled goes the standard way too: the disabled default button
    // does not accept the dialog.
    QDialog::keyPressEvent(event);
}
