#pragma once

#include <QString>

// Where the local copy of an address-book server's book lives: the file
// "ab_sync_" + book id + ".xml" in the "address_books" folder of the data folder.
//
// The book id comes from the server, so it decides a file name only in a strict
// form: the braced UUID the program makes itself ("{8-4-4-4-12}" hexadecimal), or
// 1 to 64 characters of letters, digits, "-", "_", "." and braces without "..".
// Anything else ("../x", "a/b", "a;b", NUL, ...) makes no path at all, and the
// canonical path must still lie directly inside the books folder (an existing link
// of that name that leads elsewhere, or nowhere, makes no path either).
//
// Threads: any thread; reads GlobalViewer::ConfigPath, which the main window sets
// before any book is added.
class TSyncBookFile
{
public:
    TSyncBookFile() = delete;

    static bool isSafeBookId(const QString& bookId);
    // The file of that server book below configPath; empty when the id is refused.
    static QString pathFor(const QString& configPath, const QString& bookId);
    // The same below GlobalViewer::ConfigPath.
    static QString pathFor(const QString& bookId);
};
