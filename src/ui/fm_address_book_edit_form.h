#pragma once

#include <QDialog>
#include <QString>

#include "catalogue/address_book.h"

class Ui_TAddressBookEditForm;

// The dialog "Edit address book": switches one book on or off, renames it and points
// it at another file. It works on editedBook, a copy of the given book; the caller
// takes the copy over when exec() returned Accepted. Cancel, Escape or closing the
// window leave the copy as loaded. GUI thread only.
class TAddressBookEditForm : public QDialog
{
    Q_OBJECT

public:
    TAddressBookEditForm(TAddressBook* aBook, QWidget* parent = nullptr);
    ~TAddressBookEditForm() override;
    TAddressBookEditForm(const TAddressBookEditForm&) = delete;
    TAddressBookEditForm& operator=(const TAddressBookEditForm&) = delete;

    // The working copy; its id, default_book, enable_online_sync and
    // server_connect_id pass through unchanged.
    TAddressBook editedBook;

    Ui_TAddressBookEditForm* ui; // owned

private slots:
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();
    void on_edName_textEdited(const QString& arg1);
    void on_btnBrowse_clicked();

private:
    void loadBook();
    void saveBook();
    void updateUi();
};
