#include "ui/fm_lic_agreement_form.h"

#include <QFile>
#include <QTextStream>

#include "foundations/global_const.h"
#include "ui_fm_lic_agreement_form.h"

TLicAgreement::TLicAgreement(QWidget* parent) : QDialog(parent), ui(new Ui_TLicAgreement())
{
    ui->setupUi(this);
    QFile file(QString::fromLatin1(GlobalConst::EulaResPath));
    // A missing resource leaves the viewer empty; there is nothing to tell the operator.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    ui->plainTextEdit->setPlainText(stream.readAll());
}

TLicAgreement::~TLicAgreement()
{
    delete ui;
}
