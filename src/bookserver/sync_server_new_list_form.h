#pragma once

#include <QDialog>

#include "ui/address_book_add_info.h"

class QPushButton;
class TMyABList;
class Ui_TSyncServerNewListForm;

// The new-books chooser: lists the offered server books that are not yet local, all
// checked, and reports which the operator wants to add (exec() 1, "Add") or to put on
// the skip list (exec() 100, "Skip checked"); Cancel gives 0 and no ids. The caller
// creates or skip-lists the books.
//
// Threads: GUI thread only.
class TSyncServerNewListForm : public QDialog
{
    Q_OBJECT

public:
    static constexpr int ResultAdd = 1;
    static constexpr int ResultSkipChecked = 100;
    static constexpr int BookIdRole = Qt::UserRole + 10;

    explicit TSyncServerNewListForm(QWidget* parent);
    ~TSyncServerNewListForm() override;

    // Sorts list's books by caption (case ignored) and fills the rows, leaving out
    // books the catalogue already lists.
    void fillABList(TMyABList& list);

    TAddressBookAddInfo addInfo;
    Ui_TSyncServerNewListForm* ui = nullptr;
    QPushButton* skipCheckedButton = nullptr;

private slots:
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();

private:
    void applyIds();
    void skipChecked();
};
