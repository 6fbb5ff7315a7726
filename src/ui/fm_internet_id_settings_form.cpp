/*
 * Edits a connection's ID-server choice on a copy of the caller's record. The constructor copies
 * the record into settings, and load() fills the widgets from it. updateUi enables the
 * custom-server widgets only when the default server is not chosen. save() runs on accept alone
 * and writes every widget back into settings.
 */
#include "ui/fm_internet_id_settings_form.h"

#include <QLineEdit>

#include "ui_fm_internet_id_settings_form.h"

TInternetIdSettingsForm::TInternetIdSettingsForm(TInternetIdSettings& aSettings, QWidget* parent)
    : QDialog(parent), ui(new Ui_TInternetIdSettingsForm())
{
    ui->setupUi(this);
    // A PIN opens the way to a host like a password does.
    ui->lePin->setEchoMode(QLineEdit::Password);
    // The copy is taken before load(), and load() runs before updateUi, so the enabled states
    // match the loaded values.
    settings.assign(aSettings);
    connect(this, &QDialog::accepted, this, &TInternetIdSettingsForm::save);
    load();
    updateUi();
}

TInternetIdSettingsForm::~TInternetIdSettingsForm()
{
    delete ui;
}

void TInternetIdSettingsForm::load()
{
    ui->cbUseDefault->setChecked(!settings.use_custom_inet_server);
    ui->leServerAddress->setText(settings.inet_server);
    ui->cbUseIPv6->setChecked(settings.use_inet_id_ipv6);
    // A stored port outside the spin box's range is shown clamped and saved as shown.
    ui->sbPort->setValue(settings.inet_id_port);
    ui->cbUsePin->setChecked(settings.inet_id_use_pin);
    ui->lePin->setText(settings.inet_id_pin);
}

void TInternetIdSettingsForm::save()
{
    // Disabled widgets are still written. So a custom server, port or PIN entered earlier is kept
    // while the default server is chosen.
    settings.use_custom_inet_server = !ui->cbUseDefault->isChecked();
    settings.inet_server = ui->leServerAddress->text();
    settings.use_inet_id_ipv6 = ui->cbUseIPv6->isChecked();
    settings.inet_id_port = ui->sbPort->value();
    settings.inet_id_use_pin = ui->cbUsePin->isChecked();
    settings.inet_id_pin = ui->lePin->text();
}

void TInternetIdSettingsForm::updateUi()
{
    const bool custom = !ui->cbUseDefault->isChecked();
    ui->leServerAddress->setEnabled(custom);
    ui->cbUseIPv6->setEnabled(custom);
    ui->sbPort->setEnabled(custom);
    ui->cbUsePin->setEnabled(custom);
    // For example, with a custom server and Use PIN unticked, the PIN field is disabled but its
    // text is still saved.
    ui->lePin->setEnabled(custom && ui->cbUsePin->isChecked());
}

void TInternetIdSettingsForm::on_cbUseDefault_clicked()
{
    updateUi();
}

void TInternetIdSettingsForm::on_cbUsePin_clicked()
{
    updateUi();
}
