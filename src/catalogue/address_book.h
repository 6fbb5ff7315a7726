#pragma once

#include <QList>
#include <QString>

#include "foundations/my_xml_base.h"

// One entry of the address-book list ("address_book"): which book, where its file
// lies, whether it is in use and whether it mirrors a book of an address-book server.
//
// Threads: GUI thread only.
class TAddressBook : public TMyXmlBase
{
public:
    // The id of the built-in book.
    static inline const QString GeneralAddressBookId = QStringLiteral("general");

    TAddressBook();
    ~TAddressBook() override;

    void serializeToNode(QDomElement& element) override;
    void unSerializeFromNode(QDomElement& element) override;

    // True when something exists in the file system at file_name.
    bool isFileAvailible() const;

    QString id;
    bool active = false;
    QString caption;
    QString file_name;
    bool default_book = false;
    bool enable_online_sync = false;
    // Run-time only: the book's content arrived from its server and, as of the last
    // check, that server is still signed in. Never written or read.
    bool contentReceived = false;
    QString server_connect_id;
};

// The ordered list of address books ("address_book_list"); owns its entries.
//
// Threads: GUI thread only; the look-ups and clearBooks hold the list's recordLock.
class TAddressBookList : public TMyXmlBase
{
public:
    TAddressBookList();
    ~TAddressBookList() override;

    void serializeToNode(QDomElement& element) override;
    void unSerializeFromNode(QDomElement& element) override;

    void clearBooks();
    // The first book whose id equals id exactly; null when none.
    TAddressBook* getAddressBookById(const QString& id);
    bool isCaptionExists(const QString& caption);
    bool isFileNameExists(const QString& fileName);
    // The first of pattern(1), pattern(2), ... ("%1" replaced) that no book uses.
    QString generateNewCaption(QString pattern);

    QList<TAddressBook*> books;
};
