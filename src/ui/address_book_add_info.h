#pragma once

#include <QList>
#include <QString>

// What the operator chose in the add-address-book wizard or the new-books chooser;
// the caller reads it after exec() returned Accepted and creates the books.
struct TAddressBookAddInfo
{
    // The path chosen for a local book.
    QString fileName;
    // Create a new file at fileName rather than open an existing one.
    bool newFile = false;
    // The books come from the connected address-book server.
    bool remote = false;
    // The chooser was left with "Skip checked".
    bool skip = false;
    // Ids of the chosen server books, in row order.
    QList<QString> bookIds;
};
