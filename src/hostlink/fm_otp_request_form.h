#pragma once

#include <QDialog>
#include <QString>

class Ui_TOTPRequestForm;

// The modal dialog in which the operator types a one-time password the host asked
// for. Accepted by OK or Return, rejected by Escape or closing. GUI thread only.
class TOTPRequestForm : public QDialog
{
    Q_OBJECT

public:
    explicit TOTPRequestForm(QWidget* parent = nullptr);
    ~TOTPRequestForm() override;
    TOTPRequestForm(const TOTPRequestForm&) = delete;
    TOTPRequestForm& operator=(const TOTPRequestForm&) = delete;

    QString otp() const;

    Ui_TOTPRequestForm* ui; // owned

private slots:
    void on_btnOk_clicked();
};
