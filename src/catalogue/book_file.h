#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "catalogue/record_batches.h"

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
// The strict reader makes the records of a large list on worker threads
// (TRecordBatches); the lists are the same as from one thread, and no thread
// outlives the call.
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
    // The strict scanner alone: Read (lists filled) or Refused (lists unchanged), with
    // the workers readSettings gives for the cores this process may run on.
    static TScan readStrict(QIODevice& device, QList<TConnection*>& connections,
                            QList<TGroup*>& groups);
    // The same with the given workers and batch sizes.
    static TScan readStrict(QIODevice& device, QList<TConnection*>& connections,
                            QList<TGroup*>& groups, const TRecordBatches::TSettings& settings);
    // Worker threads at most for the strict reader.
    static constexpr int MaxReadWorkers = 3;
    // The strict reader's settings for a process that may run on cores cores: one
    // worker fewer than the cores (the calling thread scans), none on one core.
    static TRecordBatches::TSettings readSettings(int cores);
    // The same for the cores the calling thread may run on now.
    static TRecordBatches::TSettings readSettings();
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
