#pragma once

#include "foundations/modal_main_window.h"

class QAbstractButton;
class QCloseEvent;
class QTreeWidgetItem;
class TAddressBook;
class TAddressBookUiController;
class Ui_TAddressBookListForm;

// The address book manager: the window in which the operator adds, removes, edits,
// switches on or off and orders the address books of the connection manager's live
// list. Add, delete and edit write the list into the options file and reload the
// catalogue at once; switching and moving only mark the window modified, and the
// list is written and reloaded when the window closes, by its Close button or by its
// frame alike. The caller reads modified after showModal() returned.
//
// Threads: GUI thread only. saveBooks holds the options' record lock around the copy
// and the write.
class TAddressBookListForm : public TModalMainWindow
{
    Q_OBJECT

public:
    TAddressBookListForm(TAddressBookUiController& aController, QWidget* parent = nullptr);
    ~TAddressBookListForm() override;
    TAddressBookListForm(const TAddressBookListForm&) = delete;
    TAddressBookListForm& operator=(const TAddressBookListForm&) = delete;

    // A book was switched on or off or moved while the window was open.
    bool modified = false;

    Ui_TAddressBookListForm* ui; // owned

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_actAddAddressBook_triggered();
    void on_actDeleteAddressBook_triggered();
    void on_actEditAddressBook_triggered();
    void on_actMoveUp_triggered();
    void on_actMoveDown_triggered();
    void on_treeWidget_currentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void on_buttonBox_clicked(QAbstractButton* button);
    void on_treeWidget_itemChanged(QTreeWidgetItem* item, int column);
    void on_treeWidget_itemActivated(QTreeWidgetItem* item, int column);

private:
    void saveBooks();
    void applyBooks();
    TAddressBook* getCurrentBook();
    void syncList();
    void updateUi();
    void moveCurrentBook(int step);
    void addServerBooks(const QList<QString>& bookIds);
    void addLocalBook(const QString& fileName, bool newFile);
    void showError(const QString& text);

    TAddressBookUiController& controller;
    bool syncing = false;
    // Switches and moves not yet written and applied; cleared when closing applies them.
    bool pendingApply = false;
};
