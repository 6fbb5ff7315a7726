/*
 * Gives address-book entries and their list an XML form and simple look-ups. A new book gets a
 * fresh id, which reading a record replaces with the stored one. The list's look-ups by id,
 * caption and file name each walk books under recordLock and compare exactly. generateNewCaption
 * uses the caption look-up to find a free numbered caption.
 */
#include "catalogue/address_book.h"

#include <QFileInfo>
#include <QMutexLocker>

TAddressBook::TAddressBook()
{
    XmlRootName = QStringLiteral("address_book");
    // The fresh id makes a new book distinct before it is first saved. Reading a record overwrites
    // it, and a record without an id gives an empty one.
    id = TMyXmlBaseWithId::newId();
}

TAddressBook::~TAddressBook() = default;

void TAddressBook::serializeToNode(QDomElement& element)
{
    writeStringNodeValue(element, QStringLiteral("id"), id);
    writeBoolNodeValue(element, QStringLiteral("active"), active);
    writeBoolNodeValue(element, QStringLiteral("default_book"), default_book);
    writeStringNodeValue(element, QStringLiteral("caption"), caption);
    writeStringNodeValue(element, QStringLiteral("file_name"), file_name);
    writeBoolNodeValue(element, QStringLiteral("enable_online_sync"), enable_online_sync);
    writeStringNodeValue(element, QStringLiteral("server_connect_id"), server_connect_id);
}

void TAddressBook::unSerializeFromNode(QDomElement& element)
{
    // Each field falls back to empty or false when its element is missing.
    id = readStringNodeValue(element, QStringLiteral("id"), QString());
    active = readBoolNodeValue(element, QStringLiteral("active"), false);
    default_book = readBoolNodeValue(element, QStringLiteral("default_book"), false);
    caption = readStringNodeValue(element, QStringLiteral("caption"), QString());
    file_name = readStringNodeValue(element, QStringLiteral("file_name"), QString());
    enable_online_sync = readBoolNodeValue(element, QStringLiteral("enable_online_sync"), false);
    server_connect_id =
        readStringNodeValue(element, QStringLiteral("server_connect_id"), QString());
}

bool TAddressBook::isFileAvailible() const
{
    // An empty name is checked first, so no file query is made for it.
    return !file_name.isEmpty() && QFileInfo::exists(file_name);
}

TAddressBookList::TAddressBookList()
{
    XmlRootName = QStringLiteral("address_book_list");
}

TAddressBookList::~TAddressBookList()
{
    clearBooks();
}

void TAddressBookList::serializeToNode(QDomElement& element)
{
    saveList(QStringLiteral("books"), books, element);
}

void TAddressBookList::unSerializeFromNode(QDomElement& element)
{
    // The books are cleared before loading, so a second read replaces the list rather than adding
    // to it.
    clearBooks();
    loadList(QStringLiteral("books"), books, element);
}

void TAddressBookList::clearBooks()
{
    QMutexLocker locker(recordLock);
    clearList(books);
}

TAddressBook* TAddressBookList::getAddressBookById(const QString& id)
{
    QMutexLocker locker(recordLock);
    // The first book with the id wins, and null means none has it.
    for (TAddressBook* book : books) {
        if (book->id == id)
            return book;
    }
    return nullptr;
}

bool TAddressBookList::isCaptionExists(const QString& caption)
{
    QMutexLocker locker(recordLock);
    for (TAddressBook* book : books) {
        // The comparison is exact: case and spaces count.
        if (book->caption == caption)
            return true;
    }
    return false;
}

bool TAddressBookList::isFileNameExists(const QString& fileName)
{
    QMutexLocker locker(recordLock);
    for (TAddressBook* book : books) {
        if (book->file_name == fileName)
            return true;
    }
    return false;
}

QString TAddressBookList::generateNewCaption(QString pattern)
{
    // A pattern without "%1" would never change; the loop still ends because at most
    // books.size() + 1 candidates can be tried before one is free.
    const int limit = books.size() + 1;
    // For example, with pattern "Book %1", three books and captions Book 1 and Book 2 taken, the
    // limit is 4. n = 1 and n = 2 are taken, so n = 3, "Book 3", is returned.
    for (int n = 1;; ++n) {
        const QString candidate = pattern.arg(n);
        if (!isCaptionExists(candidate) || n >= limit)
            return candidate;
    }
}
