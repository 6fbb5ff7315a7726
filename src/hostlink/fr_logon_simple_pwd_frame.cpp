/*
 * Backs the single-password credential frame with its designer form: each getter and setter passes
 * straight to the password field or the save box, and locking switches both inputs together.
 */
#include "hostlink/fr_logon_simple_pwd_frame.h"

#include "ui_fr_logon_simple_pwd_frame.h"

TLogonSimplePwdFrame::TLogonSimplePwdFrame(QWidget* parent)
    : QWidget(parent), ui(new Ui_TLogonSimplePwdFrame())
{
    ui->setupUi(this);
}

TLogonSimplePwdFrame::~TLogonSimplePwdFrame()
{
    delete ui;
}

QString TLogonSimplePwdFrame::password() const
{
    return ui->edPassword->text();
}

void TLogonSimplePwdFrame::setPassword(const QString& value)
{
    ui->edPassword->setText(value);
}

bool TLogonSimplePwdFrame::savePassword() const
{
    return ui->cbSavePassword->isChecked();
}

void TLogonSimplePwdFrame::setSavePassword(bool value)
{
    ui->cbSavePassword->setChecked(value);
}

void TLogonSimplePwdFrame::displayIt()
{
    if (parentWidget())
        ui->edPassword->setFocus(Qt::OtherFocusReason);
}

void TLogonSimplePwdFrame::lockUI(bool lock)
{
    // Locking disables the inputs rather than hiding them, so the typed values stay visible while
    // the frame is locked.
    ui->edPassword->setEnabled(!lock);
    ui->cbSavePassword->setEnabled(!lock);
}
