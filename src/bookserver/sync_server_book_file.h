#pragma once

#include <QString>

// Where the file of a book received from an address-book server lies. The book id
// comes from the server and becomes part of a file name (and of the ';'-joined skip
// list), so it is accepted only in a strict form: the braced UUID the program itself
// makes, or a short run of letters, digits, '_', '-' and '.' that is not "." or "..".
// The path must also lie directly inside the "address_books" folder once made
// canonical. Everything else is refused.
//
// Static functions only; reentrant.
class TSyncServerBookFile
{
public:
    TSyncServerBookFile() = delete;

    static constexpr int MaxPlainIdLength = 64;

    // True when id has one of the accepted forms.
    static bool isAcceptedBookId(const QString& id);
    // The file "ab_sync_<id>.xml" inside configPath + "address_books"; false (path
    // empty) when the id is refused or the path would leave that folder. Makes the
    // folder when it is missing.
    static bool bookFilePath(const QString& configPath, const QString& id, QString& path);
};
