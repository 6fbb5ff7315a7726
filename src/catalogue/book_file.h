#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class QIODevice;
class TConnection;
class TGroup;

// Reading and writing the records of an address-book file: the items of the first
// "groups" and the first "connections" child of the root element, each read and
// written by the record's own reader and writer (through TRecordFieldStream).
//
// Reading goes first through a strict scanner that understands only the plain XML
// that book files hold (UTF-8, the five predefined entities and character
// references, no DTD, CDATA, comments or processing instructions) and refuses
// everything else rather than guess; a refused file is read again by Qt's general
// XML reader, which decides. Either way a file that is not well-formed XML, or that
// carries a document type declaration, gives false and no records.
//
// Threads: any thread; the calls share nothing.
class TBookFile
{
public:
    TBookFile() = delete;

    // The records of the file's content from device (read to its end); false when
    // it could not be read or is not well-formed XML. The lists are filled only on
    // success; on failure they are as they were.
    static bool read(QIODevice& device, QList<TConnection*>& connections, QList<TGroup*>& groups);

    enum class TScan { Read, Refused };
    // The strict scanner alone: Read (lists filled) or Refused (lists unchanged).
    static TScan readStrict(QIODevice& device, QList<TConnection*>& connections,
                            QList<TGroup*>& groups);
    // Qt's general XML reader alone.
    static bool readGeneral(const QByteArray& content, QList<TConnection*>& connections,
                            QList<TGroup*>& groups);

    // Writes the book file text of these records over fileName (atomically); false
    // when it could not be written.
    static bool write(const QString& fileName, const QList<TGroup*>& groups,
                      const QList<TConnection*>& connections);
    // The same text in memory.
    static QByteArray text(const QList<TGroup*>& groups, const QList<TConnection*>& connections);
};
