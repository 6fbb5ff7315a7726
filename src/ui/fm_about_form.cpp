/*
 * Builds the About dialog from its designer form and fills the name, version and site labels from
 * build-wide constants. The version label is a link styled as plain text: activating it opens a
 * plain-text box with the TLS library versions. A button opens the licence agreement as a modal
 * dialog.
 */
#include "ui/fm_about_form.h"

#include <QMessageBox>
#include <QSslSocket>

#include <openssl/crypto.h>

#include "foundations/global_const.h"
#include "foundations/my_xml_base.h"
#include "foundations/version.h"
#include "ui/fm_lic_agreement_form.h"
#include "ui_fm_about_form.h"

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent), ui(new Ui_TAboutForm())
{
    ui->setupUi(this);
    const QString appName = QString::fromLatin1(GlobalConst::AppNameViewer);
    const QString beta = QStringLiteral(" beta ") + QString::number(TVersion::BetaVersion);
    // The anchor's inline style keeps the link black and not underlined, so it reads as text; the
    // version is followed by the record version in parentheses and then the beta number, which the
    // window title repeats.
    ui->lbVersion->setText(
        QStringLiteral("<a href=\"#\" style=\"color: black; text-decoration: none;\">") +
        tr("Version: ") + QString::fromLatin1(GlobalConst::VersionText) + QStringLiteral(" (") +
        QString::number(TMyXmlBase::RecordVersion) + QStringLiteral(")") + beta +
        QStringLiteral("</a>"));
    setWindowTitle(QStringLiteral("About ") + appName + beta);
    ui->lbTitle->setText(QStringLiteral("<h1>") + appName + QStringLiteral("</h1>"));
    ui->lbFeedback->setText(tr("Web site: ") + QStringLiteral("<a href=\"") +
                            QString::fromLatin1(GlobalConst::MainSiteUrl) + QStringLiteral("\">") +
                            QString::fromLatin1(GlobalConst::SiteUrlTitle) +
                            QStringLiteral("</a>"));
}

TAboutForm::~TAboutForm()
{
    delete ui;
}

QString TAboutForm::librariesText()
{
    return QStringLiteral("Qt OpenSSL build version: ") +
           QSslSocket::sslLibraryBuildVersionString() + QLatin1Char('\n') +
           QStringLiteral("Qt OpenSSL version: ") + QSslSocket::sslLibraryVersionString() +
           QLatin1Char('\n') + QStringLiteral("External OpenSSL version: ") +
           QString::fromLatin1(OpenSSL_version(OPENSSL_VERSION)) + QLatin1Char('\n');
}

void TAboutForm::on_lbVersion_linkActivated(const QString&)
{
    QMessageBox box(QMessageBox::Information, tr("Libraries"), librariesText(), QMessageBox::Ok,
                    this);
    // Plain text, so version strings from the libraries are never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void TAboutForm::on_pbLicAgreement_clicked()
{
    TLicAgreement agreement(this);
    agreement.exec();
}
