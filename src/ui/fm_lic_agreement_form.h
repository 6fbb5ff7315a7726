#pragma once

#include <QDialog>

class Ui_TLicAgreement;

// Shows the end-user agreement, a compiled-in plain text, read-only (it can still be
// selected and copied). Nothing depends on it being read or accepted. GUI thread only.
class TLicAgreement : public QDialog
{
    Q_OBJECT

public:
    explicit TLicAgreement(QWidget* parent = nullptr);
    ~TLicAgreement() override;
    TLicAgreement(const TLicAgreement&) = delete;
    TLicAgreement& operator=(const TLicAgreement&) = delete;

    Ui_TLicAgreement* ui; // owned
};
