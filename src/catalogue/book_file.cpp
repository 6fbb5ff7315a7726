#include "catalogue/book_file.h"

#include <QFileDevice>
#include <QIODevice>
#include <QMutexLocker>
#include <QThread>
#include <QXmlStreamReader>

#include <sched.h>

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "catalogue/group.h"
#include "catalogue/plain_xml_scanner.h"
#include "catalogue/record_field_stream.h"
#include "foundations/atomic_file.h"

namespace {

// ============================================================================
// Strict reader (the plain-XML scanner)
// ============================================================================

// Bytes handed to the file at a time while writing.
constexpr std::size_t WriteChunk = 1 << 20;

struct TStrictContext
{
    explicit TStrictContext(const TRecordBatches::TSettings& settings) : batches(settings) {}

    TRecordBatches batches;
    TByteBuffer resolved;
};

// A blank record of T about to be read, for TRecordBatches.
template <class T>
TMyXmlBase* newBlankRecord()
{
    return T::newForReading();
}

// The element name of one record of the list, from a blank record that draws no ids.
template <class T>
QString itemName()
{
    const std::unique_ptr<T> blank(T::newForReading());
    return blank->XmlRootName;
}

// Gathers one record (the scanner stands on its start tag) for the batches; false
// when the scanner refused.
bool gatherStrictRecord(TPlainXmlScanner& scanner, TStrictContext& context)
{
    TRecordBatches& batches = context.batches;
    for (const TPlainXmlAttribute& attribute : scanner.attributes) {
        bool ascii = attribute.ascii;
        const char* value = scanner.bytes(attribute.value);
        std::size_t size = attribute.valueLength;
        if (attribute.references) {
            context.resolved.clear();
            TPlainXmlScanner::appendResolved(context.resolved, value, size, ascii);
            value = context.resolved.data();
            size = context.resolved.size();
        }
        batches.addAttribute(scanner.bytes(attribute.name), attribute.nameLength, value, size,
                             ascii);
    }
    if (!scanner.selfClosing) {
        for (;;) {
            const TPlainXmlScanner::TToken token = scanner.next();
            if (token == TPlainXmlScanner::EndTag)
                break;
            if (token == TPlainXmlScanner::Text)
                continue; // text between the fields is not read
            if (token != TPlainXmlScanner::StartTag)
                return false;
            // A field element: empty, or text only. Elements inside a field are left to
            // the general reader.
            if (scanner.selfClosing) {
                batches.addField(scanner.name, scanner.nameLength, nullptr, 0, true);
                continue;
            }
            // The name in the buffer is gone with the next token; the scanner's list
            // of open elements keeps it.
            TPlainXmlScanner::TToken inner = scanner.next();
            if (inner == TPlainXmlScanner::EndTag) {
                batches.addField(scanner.name, scanner.nameLength, nullptr, 0, true);
                continue;
            }
            if (inner != TPlainXmlScanner::Text)
                return false;
            const char* value = scanner.text;
            std::size_t size = scanner.textLength;
            bool ascii = scanner.textAscii;
            if (scanner.textReferences) {
                context.resolved.clear();
                TPlainXmlScanner::appendResolved(context.resolved, value, size, ascii);
                value = context.resolved.data();
                size = context.resolved.size();
            }
            batches.addField(scanner.openName(), scanner.openNameLength(), value, size, ascii);
            if (scanner.next() != TPlainXmlScanner::EndTag)
                return false;
        }
    }
    batches.endRecord();
    return true;
}

template <class T>
bool readStrictContainer(TPlainXmlScanner& scanner, const QString& itemName, QList<T*>& list,
                         TStrictContext& context)
{
    if (scanner.selfClosing)
        return true;
    context.batches.startList(&newBlankRecord<T>);
    for (;;) {
        switch (scanner.next()) {
        case TPlainXmlScanner::StartTag:
            if (scanner.sameName(itemName)) {
                if (!gatherStrictRecord(scanner, context))
                    return false;
            } else if (!scanner.skipElement()) {
                return false;
            }
            break;
        case TPlainXmlScanner::EndTag:
            context.batches.takeList(list);
            return true;
        case TPlainXmlScanner::Text:
            break;
        default:
            return false;
        }
    }
}

// ============================================================================
// General reader (Qt's QXmlStreamReader)
// ============================================================================

// The text of one field element as the record reader gives it: every text below the
// element, white space included.
QString readFieldText(QXmlStreamReader& xml)
{
    QString text;
    int depth = 1;
    while (depth > 0 && !xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::Characters:
            text += xml.text();
            break;
        default:
            break;
        }
    }
    return text;
}

template <class T>
T* readGeneralRecord(QXmlStreamReader& xml, TRecordFields& fields)
{
    fields.clear();
    for (const QXmlStreamAttribute& attribute : xml.attributes())
        fields.addAttribute(attribute.qualifiedName().toString(), attribute.value().toString());
    while (xml.readNextStartElement()) {
        const QString name = xml.name().toString();
        fields.addField(name, readFieldText(xml));
    }
    T* record = T::newForReading();
    TRecordFieldStream::readRecord(*record, fields);
    return record;
}

template <class T>
void readGeneralContainer(QXmlStreamReader& xml, const QString& itemName, QList<T*>& list)
{
    TRecordFields fields;
    while (xml.readNextStartElement()) {
        if (xml.name() == itemName)
            list.append(readGeneralRecord<T>(xml, fields));
        else
            xml.skipCurrentElement();
    }
}

// ============================================================================
// Writing
// ============================================================================

template <class T>
void writeRecord(TByteBuffer& out, TByteBuffer& fieldText, T& record)
{
    QMutexLocker locker(record.recordLock);
    fieldText.clear();
    std::vector<std::pair<QString, QString>> attributes;
    {
        TRecordFieldStream stream(&fieldText, 3);
        QDomElement none;
        record.serializeToNode(none);
        attributes = stream.sortedAttributes();
    }
    out.appendLiteral("  <");
    TRecordFieldStream::appendXmlText(out, record.XmlRootName);
    for (const auto& attribute : attributes) {
        out.append(' ');
        TRecordFieldStream::appendXmlText(out, attribute.first);
        out.appendLiteral("=\"");
        TRecordFieldStream::appendXmlAttribute(out, attribute.second);
        out.append('"');
    }
    if (fieldText.isEmpty()) {
        out.appendLiteral("/>\n");
        return;
    }
    out.appendLiteral(">\n");
    out.append(fieldText.data(), fieldText.size());
    out.appendLiteral("  </");
    TRecordFieldStream::appendXmlText(out, record.XmlRootName);
    out.appendLiteral(">\n");
}

// The book text in pieces of about WriteChunk bytes; false when flush refused one.
template <class TFlush>
bool produceText(const QList<TGroup*>& groups, const QList<TConnection*>& connections, TFlush flush)
{
    TByteBuffer out;
    // A piece is flushed once it passes WriteChunk: room for that and one more
    // record saves growing the buffer step by step.
    out.reserve(WriteChunk + 64 * 1024);
    TByteBuffer fieldText;
    out.appendLiteral("<?xml version='1.0'?>\n<");
    TRecordFieldStream::appendXmlText(out, TConnectionManager::XmlTagNameAddressBook);
    out.appendLiteral(" version=\"");
    const QByteArray version = QByteArray::number(TMyXmlBase::RecordVersion);
    out.append(version.constData(), std::size_t(version.size()));
    out.appendLiteral("\">\n");

    auto container = [&](const QString& name, const auto& records) {
        out.appendLiteral(" <");
        TRecordFieldStream::appendXmlText(out, name);
        if (records.isEmpty()) {
            out.appendLiteral("/>\n");
            return true;
        }
        out.appendLiteral(">\n");
        for (auto* record : records) {
            writeRecord(out, fieldText, *record);
            if (out.size() >= WriteChunk) {
                if (!flush(out))
                    return false;
                out.clear();
            }
        }
        out.appendLiteral(" </");
        TRecordFieldStream::appendXmlText(out, name);
        out.appendLiteral(">\n");
        return true;
    };
    if (!container(TConnectionManager::XmlTagNameGroups, groups) ||
        !container(TConnectionManager::XmlTagNameConnections, connections))
        return false;
    out.appendLiteral("</");
    TRecordFieldStream::appendXmlText(out, TConnectionManager::XmlTagNameAddressBook);
    out.appendLiteral(">\n");
    return flush(out);
}

// The cores the calling thread may run on: the toolkit counts the machine's, but the
// process may be held to fewer (taskset, a container's CPU set).
int usableCores()
{
    const int machine = QThread::idealThreadCount();
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return machine;
    return qMin(machine, CPU_COUNT(&set));
}

} // namespace

TRecordBatches::TSettings TBookFile::readSettings(int cores)
{
    TRecordBatches::TSettings settings;
    // The calling thread scans while the workers make records; a few workers keep up
    // with it, and every further thread only costs its start.
    settings.workers = qBound(0, cores - 1, MaxReadWorkers);
    return settings;
}

TRecordBatches::TSettings TBookFile::readSettings()
{
    return readSettings(usableCores());
}

TBookFile::TScan TBookFile::readStrict(QIODevice& device, QList<TConnection*>& connections,
                                       QList<TGroup*>& groups)
{
    return readStrict(device, connections, groups, readSettings());
}

TBookFile::TScan TBookFile::readStrict(QIODevice& device, QList<TConnection*>& connections,
                                       QList<TGroup*>& groups,
                                       const TRecordBatches::TSettings& settings)
{
    TPlainXmlScanner scanner(device);
    // On a refusal, refuse frees the records already taken into the lists; the
    // context, when it goes, stops its workers and frees the rest.
    TStrictContext context(settings);
    const QString groupItem = itemName<TGroup>();
    const QString connectionItem = itemName<TConnection>();
    QList<TConnection*> readConnections;
    QList<TGroup*> readGroups;
    auto refuse = [&]() {
        TMyXmlBase::clearList(readConnections);
        TMyXmlBase::clearList(readGroups);
        return TScan::Refused;
    };

    if (scanner.next() != TPlainXmlScanner::StartTag)
        return refuse();
    if (!scanner.selfClosing) {
        bool groupsRead = false;
        bool connectionsRead = false;
        for (bool inRoot = true; inRoot;) {
            switch (scanner.next()) {
            case TPlainXmlScanner::StartTag:
                if (!groupsRead && scanner.sameName(TConnectionManager::XmlTagNameGroups)) {
                    groupsRead = true;
                    if (!readStrictContainer(scanner, groupItem, readGroups, context))
                        return refuse();
                } else if (!connectionsRead &&
                           scanner.sameName(TConnectionManager::XmlTagNameConnections)) {
                    connectionsRead = true;
                    if (!readStrictContainer(scanner, connectionItem, readConnections, context))
                        return refuse();
                } else if (!scanner.skipElement()) {
                    return refuse();
                }
                break;
            case TPlainXmlScanner::EndTag:
                inRoot = false;
                break;
            case TPlainXmlScanner::Text:
                break;
            default:
                return refuse();
            }
        }
    }
    if (scanner.next() != TPlainXmlScanner::End)
        return refuse();
    connections.append(readConnections);
    groups.append(readGroups);
    return TScan::Read;
}

bool TBookFile::readGeneral(const QByteArray& content, QList<TConnection*>& connections,
                            QList<TGroup*>& groups)
{
    // The rule every reader of outside text applies; any depth reads, as this reader
    // keeps its open elements off the call stack and the strict scanner takes any.
    if (!TMyXmlBase::readableText(content, std::numeric_limits<int>::max()))
        return false;
    QXmlStreamReader xml(content);
    xml.setNamespaceProcessing(false);
    const QString groupItem = itemName<TGroup>();
    const QString connectionItem = itemName<TConnection>();
    QList<TConnection*> readConnections;
    QList<TGroup*> readGroups;
    if (xml.readNextStartElement()) {
        bool groupsRead = false;
        bool connectionsRead = false;
        while (xml.readNextStartElement()) {
            if (xml.name() == TConnectionManager::XmlTagNameGroups && !groupsRead) {
                groupsRead = true;
                readGeneralContainer(xml, groupItem, readGroups);
            } else if (xml.name() == TConnectionManager::XmlTagNameConnections &&
                       !connectionsRead) {
                connectionsRead = true;
                readGeneralContainer(xml, connectionItem, readConnections);
            } else {
                xml.skipCurrentElement();
            }
        }
    }
    while (!xml.atEnd())
        xml.readNext();
    if (xml.hasError()) {
        TMyXmlBase::clearList(readConnections);
        TMyXmlBase::clearList(readGroups);
        return false;
    }
    connections.append(readConnections);
    groups.append(readGroups);
    return true;
}

bool TBookFile::read(QIODevice& device, QList<TConnection*>& connections, QList<TGroup*>& groups)
{
    auto* file = qobject_cast<QFileDevice*>(&device);
    auto readFailed = [file]() { return file && file->error() != QFileDevice::NoError; };
    // The scanner refuses a file it could not read to its end, so a file it read is
    // complete.
    if (readStrict(device, connections, groups) == TScan::Read)
        return true;
    if (readFailed() || device.isSequential() || !device.seek(0))
        return false;
    const QByteArray content = device.readAll();
    if (readFailed() || content.isEmpty())
        return false;
    return readGeneral(content, connections, groups);
}

QByteArray TBookFile::text(const QList<TGroup*>& groups, const QList<TConnection*>& connections)
{
    QByteArray text;
    produceText(groups, connections, [&text](const TByteBuffer& piece) {
        text.append(piece.data(), int(piece.size()));
        return true;
    });
    return text;
}

bool TBookFile::write(const QString& fileName, const QList<TGroup*>& groups,
                      const QList<TConnection*>& connections)
{
    return TAtomicFile::writeFile(fileName, [&](const TAtomicFile::TSink& sink) {
        return produceText(groups, connections, [&sink](const TByteBuffer& piece) {
            return sink(piece.data(), qint64(piece.size()));
        });
    });
}
