/*
 * Backs the user-name-and-password credential frame with its designer form; each accessor passes
 * straight to one field or to the save box, and lockUI enables or disables all three inputs at
 * once.
 */
#include "hostlink/fr_logon_user_pwd_frame.h"

#include "ui_fr_logon_user_pwd_frame.h"

TLogonUserPwdFrame::TLogonUserPwdFrame(QWidget* parent)
    : QWidget(parent), ui(new Ui_TLogonUserPwdFrame())
{
    ui->setupUi(this);
}

TLogonUserPwdFrame::~TLogonUserPwdFrame()
{
    delete ui;
}

QString TLogonUserPwdFrame::userName() const
{
    return ui->edUserName->text();
}

void TLogonUserPwdFrame::setUserName(const QString& value)
{
    ui->edUserName->setText(value);
}

QString TLogonUserPwdFrame::password() const
{
    return ui->edPassword->text();
}

void TLogonUserPwdFrame::setPassword(const QString& value)
{
    ui->edPassword->setText(value);
}

bool TLogonUserPwdFrame::savePassword() const
{
    return ui->cbSavePassword->isChecked();
}

void TLogonUserPwdFrame::setSavePassword(bool value)
{
    ui->cbSavePassword->setChecked(value);
}

void TLogonUserPwdFrame::displayIt()
{
    if (!parentWidget())
        return;
    // Focus goes to the frame first and then to the user-name field; the later call decides where
    // focus ends, so the user-name field holds it.
    setFocus(Qt::OtherFocusReason);
    ui->edUserName->setFocus(Qt::OtherFocusReason);
}

void TLogonUserPwdFrame::lockUI(bool lock)
{
    ui->edUserName->setEnabled(!lock);
    ui->edPassword->setEnabled(!lock);
    ui->cbSavePassword->setEnabled(!lock);
}
