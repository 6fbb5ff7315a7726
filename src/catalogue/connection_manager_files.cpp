// Loading and saving of the address-book files.

#include "catalogue/connection_manager.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QXmlStreamReader>

#include <vector>

#include "catalogue/record_field_stream.h"
#include "foundations/global_viewer.h"
#include "foundations/atomic_file.h"

namespace {

// The text of one field element as the DOM reader gives it: every text below the
// element, without the runs that are only white space (the DOM drops those).
QString readFieldText(QXmlStreamReader& xml)
{
    QString text;
    QString run;
    bool runIsSpace = true;
    int depth = 1;
    auto endRun = [&]() {
        if (!runIsSpace)
            text += run;
        run.clear();
        runIsSpace = true;
    };
    while (depth > 0 && !xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            endRun();
            ++depth;
            break;
        case QXmlStreamReader::EndElement:
            endRun();
            --depth;
            break;
        case QXmlStreamReader::Characters:
            if (xml.isCDATA()) {
                endRun();
                text += xml.text();
            } else {
                run += xml.text();
                if (!xml.isWhitespace())
                    runIsSpace = false;
            }
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            endRun();
            break;
        default:
            break;
        }
    }
    endRun();
    return text;
}

// Reads one record element (the reader stands on its start tag) into a new object
// of T through the record's own reader.
template <class T>
T* readRecord(QXmlStreamReader& xml, QDomDocument& scratch, QHash<QString, QString>& fields)
{
    QDomElement element = scratch.createElement(xml.name().toString());
    for (const QXmlStreamAttribute& attribute : xml.attributes())
        element.setAttribute(attribute.qualifiedName().toString(), attribute.value().toString());
    fields.clear();
    while (xml.readNextStartElement()) {
        const QString name = xml.name().toString();
        const QString text = readFieldText(xml);
        if (!fields.contains(name))
            fields.insert(name, text);
    }
    auto* record = new T();
    TRecordFieldStream stream(&fields);
    record->unSerializeFromNode(element);
    return record;
}

// Reads the items of one container (the reader stands on its start tag).
template <class T>
void readContainer(QXmlStreamReader& xml, const QString& itemName, QList<T*>& list,
                   QDomDocument& scratch)
{
    QHash<QString, QString> fields;
    fields.reserve(64);
    while (xml.readNextStartElement()) {
        if (xml.name() == itemName)
            list.append(readRecord<T>(xml, scratch, fields));
        else
            xml.skipCurrentElement();
    }
}

// Writes one record at level 2 through its own writer, holding its lock.
template <class T>
void writeRecord(QString& text, T& record, QDomDocument& scratch)
{
    QMutexLocker locker(record.recordLock);
    QDomElement element = scratch.createElement(record.XmlRootName);
    // The fields go straight into the text; the start tag, which needs the
    // attributes the record writes, is put in front of them afterwards.
    const int start = text.size();
    {
        TRecordFieldStream stream(&text, 3);
        record.serializeToNode(element);
    }
    const bool empty = text.size() == start;
    QStringList attributes;
    const QDomNamedNodeMap map = element.attributes();
    for (int i = 0; i < map.count(); ++i) {
        const QDomAttr attribute = map.item(i).toAttr();
        QString written = attribute.name() + QStringLiteral("=\"");
        TRecordFieldStream::appendEscapedAttribute(written,
                                                   TMyXmlBase::xmlSafeText(attribute.value()));
        written += QLatin1Char('"');
        attributes.append(written);
    }
    attributes.sort();
    QString startTag = QStringLiteral("  <") + record.XmlRootName;
    for (const QString& attribute : qAsConst(attributes))
        startTag += QLatin1Char(' ') + attribute;
    if (empty) {
        text += startTag + QStringLiteral("/>\n");
        return;
    }
    text.insert(start, startTag + QStringLiteral(">\n"));
    text += QStringLiteral("  </") + record.XmlRootName + QStringLiteral(">\n");
}

template <class T>
void writeContainer(QString& text, const QString& name, const QList<T*>& records,
                    QDomDocument& scratch)
{
    if (records.isEmpty()) {
        text += QStringLiteral(" <") + name + QStringLiteral("/>\n");
        return;
    }
    text += QStringLiteral(" <") + name + QStringLiteral(">\n");
    for (T* record : records)
        writeRecord(text, *record, scratch);
    text += QStringLiteral(" </") + name + QStringLiteral(">\n");
}

} // namespace

// The folders and connections of a book file: the items of the first "groups" and the
// first "connections" child of the root, whatever the root is called. The whole text
// must be well-formed XML; a stream reader does the work so that big books load in
// time proportional to their size.
bool TConnectionManager::readBookRecords(const QByteArray& content,
                                         QList<TConnection*>& connections, QList<TGroup*>& groups)
{
    QXmlStreamReader xml(content);
    xml.setNamespaceProcessing(false);
    QDomDocument scratch;
    const QString groupItem = TGroup().XmlRootName;
    const QString connectionItem = TConnection().XmlRootName;
    if (xml.readNextStartElement()) {
        bool groupsRead = false;
        bool connectionsRead = false;
        while (xml.readNextStartElement()) {
            if (xml.name() == XmlTagNameGroups && !groupsRead) {
                groupsRead = true;
                readContainer(xml, groupItem, groups, scratch);
            } else if (xml.name() == XmlTagNameConnections && !connectionsRead) {
                connectionsRead = true;
                readContainer(xml, connectionItem, connections, scratch);
            } else {
                xml.skipCurrentElement();
            }
        }
    }
    while (!xml.atEnd())
        xml.readNext();
    return !xml.hasError();
}

bool TConnectionManager::loadAddressBooks()
{
    clearLists();
    fillRoots();
    fUnreadableFiles.clear();
    bool result = true;
    for (TAddressBook* book : qAsConst(addressBookList.books)) {
        if (!book->active || !book->isFileAvailible())
            continue;
        QList<TConnection*> loadedConnections;
        QList<TGroup*> loadedGroups;
        if (!loadAddressBooksFromFile(book->id, book->file_name, loadedConnections, loadedGroups)) {
            // The file holds the operator's book but we could not read it: keep it
            // out of every save until a later load succeeds.
            fUnreadableFiles.insert(book->file_name);
            result = false;
            continue;
        }
        QMutexLocker locker(&fLock);
        for (TConnection* connection : qAsConst(loadedConnections))
            appendConnection(TConnectionRef(connection));
        for (TGroup* group : qAsConst(loadedGroups))
            appendGroup(group);
    }
    return result;
}

bool TConnectionManager::loadAddressBooksFromFile(QString bookId, QString fileName,
                                                  QList<TConnection*>& connections,
                                                  QList<TGroup*>& groups)
{
    if (!QFileInfo::exists(fileName))
        return false;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = file.readAll();
    const bool readFailed = file.error() != QFileDevice::NoError;
    file.close();
    if (readFailed || content.isEmpty())
        return false;
    if (!readBookRecords(content, connections, groups)) {
        TMyXmlBase::clearList(connections);
        TMyXmlBase::clearList(groups);
        return false;
    }

    for (int i = groups.size() - 1; i >= 0; --i) {
        TGroup* group = groups[i];
        if (group->runtimeId.isEmpty()) {
            delete groups.takeAt(i);
            continue;
        }
        if (group->runtimeParentId.isEmpty())
            group->runtimeParentId = bookId;
        group->ab_id = bookId;
    }

    for (TConnection* connection : qAsConst(connections)) {
        connection->ab_id = bookId;
        if (connection->Port == 0)
            connection->Port = TConnection::DefaultPort;
        if (connection->runtimeParentId.isEmpty())
            connection->runtimeParentId = bookId;
    }

    renewGroupsIds(&connections, &groups);
    return true;
}

bool TConnectionManager::saveAddressBooks()
{
    bool result = true;
    for (TAddressBook* book : qAsConst(addressBookList.books)) {
        if (!book->active)
            continue;
        if (fUnreadableFiles.contains(book->file_name)) {
            result = false;
            continue;
        }
        if (!saveAddressBooksToFile(book->id, book->file_name, fConnections, fGroups))
            result = false;
    }
    return result;
}

bool TConnectionManager::saveAddressBooksToFile(QString bookId, QString fileName,
                                                QList<TConnection*>& connections,
                                                QList<TGroup*>& groups)
{
    QList<TGroup*> selectedGroups;
    for (TGroup* group : groups) {
        if (group->ab_id == bookId && group->kind == TGroup::KindNormal)
            selectedGroups.append(group);
    }
    QList<TConnection*> selectedConnections;
    for (TConnection* connection : connections) {
        if (connection->ab_id != bookId)
            continue;
        // A password the operator chose not to keep is forgotten at the first save,
        // in memory too.
        if (!connection->SavePass)
            connection->setPassword(QString());
        if (!connection->my_user_save_password)
            connection->setMyUserPassword(QString());
        selectedConnections.append(connection);
    }

    // The text is what the DOM writer makes of the same document (one space of
    // indentation per level), written directly because books can be large.
    QString text;
    text.reserve(512 + selectedConnections.size() * 1600 + selectedGroups.size() * 200);
    text += QStringLiteral("<?xml version='1.0'?>\n<%1 version=\"%2\">\n")
                .arg(XmlTagNameAddressBook)
                .arg(TMyXmlBase::RecordVersion);
    QDomDocument scratch;
    writeContainer(text, XmlTagNameGroups, selectedGroups, scratch);
    writeContainer(text, XmlTagNameConnections, selectedConnections, scratch);
    text += QStringLiteral("</%1>\n").arg(XmlTagNameAddressBook);

    const QString folder = TCommonUtils::excludeTrailingPathDelimiter(QFileInfo(fileName).path());
    if (!folder.isEmpty() && !QDir().mkpath(folder))
        return false;
    return TAtomicFile::writeFile(fileName, text.toUtf8());
}

void TConnectionManager::createNewAddressBookFile(const QString& fileName)
{
    QList<TConnection*> noConnections;
    QList<TGroup*> noGroups;
    saveAddressBooksToFile(QString(), fileName, noConnections, noGroups);
}
