#include "bookserver/sync_server_add_edit.h"

#include <QLineEdit>
#include <QMutexLocker>
#include <QPushButton>
#include <QStyle>

#include "hostlink/my_openssl_rsa.h"
#include "ui_sync_server_add_edit.h"

TSyncServerAddEdit::TSyncServerAddEdit(TSyncServerConnect* server, QWidget* parent)
    : QDialog(parent), ui(new Ui_TSyncServerAddEdit())
{
    ui->setupUi(this);
    if (server)
        editedServer.assign(*server);
    isNew = server == nullptr;
    // A window title is never rich text; the caption goes in as it is.
    setWindowTitle(isNew ? tr("New server") : tr("Edit server: %1").arg(editedServer.caption));
    load();
}

TSyncServerAddEdit::~TSyncServerAddEdit()
{
    delete ui;
}

void TSyncServerAddEdit::load()
{
    ui->leName->setText(editedServer.caption);
    ui->leAddress->setText(editedServer.host);
    // A stored port of 0 means the default port to the connection; the spin box cannot
    // show 0 and would turn it into 1, so it shows the port that is actually used.
    ui->sbPort->setValue(editedServer.port == 0 ? TSyncServerConnect::DefaultPort
                                                : editedServer.port);
    ui->cbUseIPv6->setChecked(editedServer.use_ip_v_6);
    QByteArray certificate;
    {
        QMutexLocker locker(editedServer.recordLock);
        certificate = editedServer.certificate;
    }
    ui->leFingerprint->setText(
        certificate.isEmpty() ? QString() : TMyOpenSSLRSA::getCertificateFingerprint(certificate));
    showWholeFingerprint();
    updateUi();
}

void TSyncServerAddEdit::showWholeFingerprint()
{
    // The operator compares every digit with the server's: the field never gets
    // narrower than the whole text. Its width beyond the text is what the line edit
    // adds to the 17 characters its size hint is made of (frame and margins), plus
    // room for the text cursor, without which the start would scroll out of view.
    QLineEdit& field = *ui->leFingerprint;
    if (field.text().isEmpty())
        return;
    const QFontMetrics metrics = field.fontMetrics();
    const int chrome = field.sizeHint().width() - 17 * metrics.horizontalAdvance(QLatin1Char('x'));
    const int textCursor = 1 + style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, &field);
    field.setMinimumWidth(metrics.horizontalAdvance(field.text()) + qMax(chrome, 0) + textCursor +
                          1);
    field.setCursorPosition(0);
}

void TSyncServerAddEdit::save()
{
    editedServer.caption = ui->leName->text();
    editedServer.host = ui->leAddress->text();
    editedServer.port = ui->sbPort->value();
    editedServer.use_ip_v_6 = ui->cbUseIPv6->isChecked();
}

void TSyncServerAddEdit::updateUi()
{
    ui->buttonBox->button(QDialogButtonBox::Ok)
        ->setEnabled(!ui->leName->text().trimmed().isEmpty());
}

void TSyncServerAddEdit::on_buttonBox_accepted()
{
    save();
    accept();
}

void TSyncServerAddEdit::on_leName_textEdited(const QString&)
{
    updateUi();
}

void TSyncServerAddEdit::on_leAddress_textEdited(const QString& arg1)
{
    // The name follows the address until the operator types a name of his own.
    if (!ui->leName->isModified()) {
        ui->leName->setText(arg1);
        ui->leName->setModified(false);
    }
    updateUi();
}
