/*
 * Edits a copy of one address book. loadBook moves the copy into the widgets, and saveBook moves
 * the widgets back, only when OK is pressed. updateUi keeps OK disabled while the name is blank.
 * Browse replaces the location with an existing file.
 */
#include "ui/fm_address_book_edit_form.h"

#include <QPushButton>

#include "ui/book_file_dialog.h"
#include "ui_fm_address_book_edit_form.h"

TAddressBookEditForm::TAddressBookEditForm(TAddressBook* aBook, QWidget* parent)
    : QDialog(parent), ui(new Ui_TAddressBookEditForm())
{
    ui->setupUi(this);
    // A null book leaves the copy default-constructed.
    if (aBook)
        editedBook.assign(*aBook);
    loadBook();
}

TAddressBookEditForm::~TAddressBookEditForm()
{
    delete ui;
}

void TAddressBookEditForm::loadBook()
{
    ui->cbActive->setChecked(editedBook.active);
    ui->edName->setText(editedBook.caption);
    ui->edLocation->setText(editedBook.file_name);
    // textEdited fires only on the operator's edits, so the OK state after loading is set here.
    updateUi();
}

void TAddressBookEditForm::saveBook()
{
    editedBook.active = ui->cbActive->checkState() == Qt::Checked;
    // Stored as typed: blanks around a name are the operator's choice.
    editedBook.caption = ui->edName->text();
    editedBook.file_name = ui->edLocation->text();
}

void TAddressBookEditForm::updateUi()
{
    // OK is disabled while the name is empty or only blanks, e.g. "  ", yet a valid name is saved
    // untrimmed.
    if (QPushButton* ok = ui->buttonBox->button(QDialogButtonBox::Ok))
        ok->setEnabled(!ui->edName->text().trimmed().isEmpty());
}

void TAddressBookEditForm::on_buttonBox_accepted()
{
    saveBook();
    accept();
}

void TAddressBookEditForm::on_buttonBox_rejected()
{
    reject();
}

void TAddressBookEditForm::on_edName_textEdited(const QString&)
{
    updateUi();
}

void TAddressBookEditForm::on_btnBrowse_clicked()
{
    TBookFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Cancel leaves the location field as it was.
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QStringList files = dialog.selectedFiles();
    if (!files.isEmpty())
        ui->edLocation->setText(files.first());
}
