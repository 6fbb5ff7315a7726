#pragma once

#include <QString>
#include <QWidget>

#include "foundations/i_logon_frame.h"

class Ui_TLogonUserPwdFrame;

// The credential frame of the user-name-and-password method. The authentication
// window places it into its container. GUI thread only.
class TLogonUserPwdFrame : public QWidget, public ILogonFrame
{
    Q_OBJECT

public:
    explicit TLogonUserPwdFrame(QWidget* parent = nullptr);
    ~TLogonUserPwdFrame() override;
    TLogonUserPwdFrame(const TLogonUserPwdFrame&) = delete;
    TLogonUserPwdFrame& operator=(const TLogonUserPwdFrame&) = delete;

    QString userName() const;
    void setUserName(const QString& value);
    QString password() const;
    void setPassword(const QString& value);
    bool savePassword() const;
    void setSavePassword(bool value);

    // Focus to the user-name field, only inside a window.
    void displayIt() override;
    void lockUI(bool lock) override;

    Ui_TLogonUserPwdFrame* ui; // owned
};
