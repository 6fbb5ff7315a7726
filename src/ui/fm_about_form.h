#pragma once

#include <QDialog>
#include <QString>

class Ui_TAboutForm;

// The About dialog: the program's name and version, the product site, the copyright
// and the agreement viewer. The version line is a link that looks like plain text;
// activating it shows the versions of the TLS libraries in use. GUI thread only.
class TAboutForm : public QDialog
{
    Q_OBJECT

public:
    explicit TAboutForm(QWidget* parent = nullptr);
    ~TAboutForm() override;
    TAboutForm(const TAboutForm&) = delete;
    TAboutForm& operator=(const TAboutForm&) = delete;

    // The three lines of the "Libraries" box: the toolkit's TLS build and run-time
    // versions and the version of the OpenSSL library this process has loaded.
    static QString librariesText();

    Ui_TAboutForm* ui; // owned

private slots:
    void on_lbVersion_linkActivated(const QString& link);
    void on_pbLicAgreement_clicked();
};
