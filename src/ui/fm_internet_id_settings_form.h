#pragma once

#include <QDialog>

#include "hostlink/internet_id_settings.h"

class Ui_TInternetIdSettingsForm;

// The modal dialog in which the operator chooses the ID server of a connection: the
// default one or a custom server with its port, IPv6, and whether a PIN is sent. It
// works on a copy of the caller's record; the caller reads `settings` after an
// accepted exec() and copies it back itself, so Cancel leaves the caller's record as
// it was. The PIN is a secret and is shown masked. GUI thread only.
class TInternetIdSettingsForm : public QDialog
{
    Q_OBJECT

public:
    TInternetIdSettingsForm(TInternetIdSettings& aSettings, QWidget* parent = nullptr);
    ~TInternetIdSettingsForm() override;
    TInternetIdSettingsForm(const TInternetIdSettingsForm&) = delete;
    TInternetIdSettingsForm& operator=(const TInternetIdSettingsForm&) = delete;

    // The dialog's working copy; written from the widgets when the dialog is accepted.
    TInternetIdSettings settings;
    Ui_TInternetIdSettingsForm* ui; // owned

private slots:
    void on_cbUseDefault_clicked();
    void on_cbUsePin_clicked();

private:
    void load();
    void save();
    void updateUi();
};
