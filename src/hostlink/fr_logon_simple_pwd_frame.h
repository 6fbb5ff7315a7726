#pragma once

#include <QString>
#include <QWidget>

#include "foundations/i_logon_frame.h"

class Ui_TLogonSimplePwdFrame;

// The credential frame of the single-password method: a password and whether to
// keep it. The authentication window places it into its container. GUI thread only.
class TLogonSimplePwdFrame : public QWidget, public ILogonFrame
{
    Q_OBJECT

public:
    explicit TLogonSimplePwdFrame(QWidget* parent = nullptr);
    ~TLogonSimplePwdFrame() override;
    TLogonSimplePwdFrame(const TLogonSimplePwdFrame&) = delete;
    TLogonSimplePwdFrame& operator=(const TLogonSimplePwdFrame&) = delete;

    QString password() const;
    void setPassword(const QString& value);
    bool savePassword() const;
    void setSavePassword(bool value);

    // Focus to the password field, but only inside a window: a loose frame must not
    // take the focus from whatever the operator works in.
    void displayIt() override;
    void lockUI(bool lock) override;

    Ui_TLogonSimplePwdFrame* ui; // owned
};
