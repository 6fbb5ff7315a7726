#pragma once

#include <QWizard>

#include <functional>

#include "bookserver/my_ab_list.h"
#include "ui/address_book_add_info.h"

class TSyncServerConnect;
class Ui_TAddressBookAddForm;

// The wizard "Add new address book": asks whether the book is a local file (new or
// existing) or a book that the connected address-book server offers, and collects
// the answer in info. It creates no file and changes no list; the address book
// manager does that from info once exec() returned Accepted. GUI thread only.
//
// Pages: 10 the kind, 20 the local file (Finish asks for the path), 30 the server's
// books that are not listed yet (taken once, at construction).
class TAddressBookAddForm : public QWizard
{
    Q_OBJECT

public:
    static constexpr int PageKind = 10;
    static constexpr int PageContainer = 20;
    static constexpr int PageServerBooks = 30;

    // How the wizard and the manager find the address-book server whose connection
    // is running: by default the first server of the live list that has a connection
    // thread. Tests may set another lookup; an empty one means no server.
    using TConnectedServerLookup = std::function<TSyncServerConnect*()>;
    static TConnectedServerLookup connectedServerLookup;
    static TSyncServerConnect* connectedServer();

    explicit TAddressBookAddForm(QWidget* parent = nullptr);
    ~TAddressBookAddForm() override;
    TAddressBookAddForm(const TAddressBookAddForm&) = delete;
    TAddressBookAddForm& operator=(const TAddressBookAddForm&) = delete;

    int nextId() const override;
    bool validateCurrentPage() override;

    // Sorts list by caption (case-insensitive) and shows its books that are not
    // listed in the catalogue yet, unchecked.
    void fillABList(TMyABList& list);

    // The answer; valid after exec() returned Accepted.
    TAddressBookAddInfo info;
    // The connected server's book list as it was when the wizard opened.
    TMyABList serverBooks;

    Ui_TAddressBookAddForm* ui; // owned

private:
    bool validateContainerPage();
    void collectCheckedBooks();
};
