/*
 * Builds the one-time-password dialog from its designer form, sizes the window to fit it, returns
 * the typed text and closes as accepted on OK.
 */
#include "hostlink/fm_otp_request_form.h"

#include "ui_fm_otp_request_form.h"

TOTPRequestForm::TOTPRequestForm(QWidget* parent) : QDialog(parent), ui(new Ui_TOTPRequestForm())
{
    ui->setupUi(this);
    adjustSize();
}

TOTPRequestForm::~TOTPRequestForm()
{
    delete ui;
}

QString TOTPRequestForm::otp() const
{
    return ui->edOtpText->text();
}

void TOTPRequestForm::on_btnOk_clicked()
{
    accept();
}
