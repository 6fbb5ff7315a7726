// Address-book files: the strict scanner against the general reader. Whatever the
// scanner reads, the general reader must read the same way (their written-back texts
// are equal); the public entry gives what the general reader gives.

#include <QBuffer>

#include <cstdlib>

#include "catalogue/book_file.h"
#include "catalogue/connection.h"
#include "catalogue/group.h"
#include "fuzz_target.h"

namespace {

struct TBook
{
    QList<TConnection*> connections;
    QList<TGroup*> groups;
    ~TBook()
    {
        TMyXmlBase::clearList(connections);
        TMyXmlBase::clearList(groups);
    }
    QByteArray text() const { return TBookFile::text(groups, connections); }
};

} // namespace

QOR_FUZZ_TARGET(book_files)
{
    const QByteArray content = fuzzBytes(data, size);
    TBook strict;
    QBuffer buffer;
    buffer.setData(content);
    buffer.open(QIODevice::ReadOnly);
    const bool strictRead =
        TBookFile::readStrict(buffer, strict.connections, strict.groups) == TBookFile::TScan::Read;
    TBook general;
    const bool generalRead = TBookFile::readGeneral(content, general.connections, general.groups);
    if (strictRead && (!generalRead || strict.text() != general.text()))
        std::abort(); // the scanner read what the general reader reads otherwise
    TBook either;
    QBuffer again;
    again.setData(content);
    again.open(QIODevice::ReadOnly);
    const bool read = TBookFile::read(again, either.connections, either.groups);
    if (read != generalRead || (read && either.text() != general.text()))
        std::abort();
    return 0;
}
