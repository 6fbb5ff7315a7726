#pragma once

#include <QByteArray>
#include <QDomElement>
#include <QHash>
#include <QList>
#include <QSet>
#include <QRecursiveMutex>
#include <QString>

#include <functional>
#include <memory>

#include "foundations/my_base_class.h"

// Base of every record the program stores in a file or sends to a peer. A record
// writes itself as one XML element whose children are its fields and reads itself
// back with a default for every field that is missing or unreadable.
//
// Threads: every record owns a recursive recordLock. serialize, unSerialize,
// resetDefault and the parent-node pair hold it exactly while fields are written
// into or read from the document. Code that reads or changes several fields of a
// record other threads use takes the same lock; assign never holds two records'
// locks at once.
class TMyXmlBase : public MyBaseClass
{
public:
    // The version attribute of every record text's root element.
    static constexpr int RecordVersion = 70250;
    // Elements nested deeper than this are refused before any parse: the DOM parser
    // recurses once per level, and a peer's or a damaged file's text of a few
    // hundred kilobytes would otherwise overflow the stack. Records nest a handful
    // of levels.
    static constexpr int MaxNestingDepth = 256;

    TMyXmlBase();
    ~TMyXmlBase() override;
    TMyXmlBase(const TMyXmlBase&) = delete;
    TMyXmlBase& operator=(const TMyXmlBase&) = delete;

    virtual void resetDefault();
    virtual void assign(TMyXmlBase& other);
    virtual bool serialize(QByteArray& out);
    virtual bool unSerialize(const QByteArray& data);
    virtual QString serializeToBase64();
    virtual bool unSerializeFromBase64(QString& text);
    virtual void serializeToNode(QDomElement& element) = 0;
    virtual void unSerializeFromNode(QDomElement& element) = 0;
    virtual void serializeToParentNode(QDomElement& parent);
    virtual void unSerializeFromParentNode(QDomElement& parent);
    virtual void writeStringNodeValue(QDomElement& parent, QString name, QString value);
    virtual QString readStringNodeValue(QDomElement& parent, QString name, QString defaultValue);
    virtual void writeBoolNodeValue(QDomElement& parent, QString name, bool value);
    virtual bool readBoolNodeValue(QDomElement& parent, QString name, bool defaultValue);
    virtual void writeInt32NodeValue(QDomElement& parent, QString name, int value);
    virtual int readInt32NodeValue(QDomElement& parent, QString name, int defaultValue);
    virtual void writeUInt32NodeValue(QDomElement& parent, QString name, unsigned int value);
    virtual unsigned int readUInt32NodeValue(QDomElement& parent, QString name,
                                             unsigned int defaultValue);
    virtual void writeInt64NodeValue(QDomElement& parent, QString name, long long value);
    virtual long long readInt64NodeValue(QDomElement& parent, QString name, long long defaultValue);
    virtual void writeDataNodeValue(QDomElement& parent, QString name, QByteArray& value);
    virtual QByteArray readDataNodeValue(QDomElement& parent, QString name);

    // Reads text from outside (a peer, a file) into document: false when it is not
    // well-formed XML or readableText refuses it. Text that is only white space is
    // kept as a text node, so that a field holding " " reads back as " ".
    static bool parseDocument(const QByteArray& data, QDomDocument& document);

    // The rule for every text read from outside, checked before any parse: it may
    // carry no document type declaration, and no element may lie deeper than
    // maxDepth. The program never writes a declaration; the entities one declares
    // let a few kilobytes expand into nesting or size without bound, which no
    // count of the raw text can see. text is as the parser sees it (decodedText).
    // Text the DOM may take although it is not well-formed (control characters, an
    // attribute given twice) is measured by its tags alone. Never recurses.
    static bool readableText(const QString& text, int maxDepth);
    // The same for raw bytes, decoded as the DOM decodes them.
    static bool readableText(const QByteArray& data, int maxDepth);
    // data decoded as the DOM's reader decodes it: by its byte-order mark or first
    // bytes, then by the encoding its XML declaration names.
    static QString decodedText(const QByteArray& data);
    // The tag count behind readableText, for text the stream reader stops at: start
    // tags open a level (a self-closing one for as long as it lasts) and end tags
    // close one; comments, CDATA sections, processing instructions and quoted
    // attribute values are skipped; any other "<!" (a document type declaration or
    // part of one) refuses the text. Entities aside, it never counts fewer levels
    // than the text has.
    static bool readableTags(const QByteArray& data, int maxDepth);

    // The first child element of parent named name, emptied of its children
    // (attributes stay); created and appended when there is none.
    static QDomElement appendUniqueTag(QDomElement& parent, QString name);

    // Writes list items into the container element containerName of element,
    // holding each item's lock while that item is written.
    template <class T>
    static void saveList(QString containerName, QList<T*>& list, QDomElement& element);

    // Reads the items of the container containerName of parent and appends them to
    // list (without clearing it first). Elements with other names are skipped.
    template <class T>
    static void loadList(QString containerName, QList<T*>& list, QDomElement& parent);

    // Deletes every item and empties the list.
    template <class T>
    static void clearList(QList<T*>& list);

    // Merges source into target by the records' id (exact comparison): every target
    // record whose id equals a source record's takes that record over with assign; a
    // source record that no target record matches is copied into a new record made
    // by factory and appended; then every target record whose id no source record
    // has is removed and deleted. Target records keep their order (and whatever
    // assign does not copy), new ones come at the end. TPointer is a pointer to a
    // record with an id (TMyXmlBaseWithId).
    template <class TPointer>
    static void assignList(QList<TPointer>& source, QList<TPointer>& target,
                           std::function<TPointer()> factory);

    // Text that XML 1.0 can carry: characters it cannot hold (control characters
    // other than TAB, LF and CR, unpaired surrogates, U+FFFE and U+FFFF) are dropped
    // so that every record the program writes can be read back.
    static QString xmlSafeText(const QString& text);

    QRecursiveMutex* recordLock;
    QString XmlRootName;
};

// A record with an identity, written as the attribute "id" of its element.
class TMyXmlBaseWithId : public TMyXmlBase
{
public:
    TMyXmlBaseWithId();

    void serializeToNode(QDomElement& element) override;
    void unSerializeFromNode(QDomElement& element) override;

    // A fresh braced lower-case UUID text (38 characters).
    static QString newId();

    QString id;
};

template <class T>
void TMyXmlBase::saveList(QString containerName, QList<T*>& list, QDomElement& element)
{
    QDomElement container = appendUniqueTag(element, containerName);
    for (T* item : list) {
        QMutexLocker locker(item->recordLock);
        QDomElement child = element.ownerDocument().createElement(item->XmlRootName);
        container.appendChild(child);
        item->serializeToNode(child);
    }
}

template <class T>
void TMyXmlBase::loadList(QString containerName, QList<T*>& list, QDomElement& parent)
{
    if (parent.isNull())
        return;
    QDomElement container = parent.firstChildElement(containerName);
    if (container.isNull())
        return;
    const QString itemName = std::make_unique<T>()->XmlRootName;
    for (QDomElement child = container.firstChildElement(itemName); !child.isNull();
         child = child.nextSiblingElement(itemName)) {
        auto item = std::make_unique<T>();
        item->unSerializeFromNode(child);
        list.append(item.release());
    }
}

template <class T>
void TMyXmlBase::clearList(QList<T*>& list)
{
    qDeleteAll(list);
    list.clear();
}

template <class TPointer>
void TMyXmlBase::assignList(QList<TPointer>& source, QList<TPointer>& target,
                            std::function<TPointer()> factory)
{
    // The target records by id, records made here included: a source that names an
    // id twice updates the one record made for it.
    QHash<QString, QList<TPointer>> targetsById;
    for (TPointer record : qAsConst(target))
        targetsById[record->id].append(record);
    QSet<QString> sourceIds;
    for (TPointer record : qAsConst(source)) {
        sourceIds.insert(record->id);
        auto it = targetsById.find(record->id);
        if (it != targetsById.end()) {
            for (TPointer matched : qAsConst(*it))
                matched->assign(*record);
            continue;
        }
        TPointer created = factory();
        if (!created)
            continue;
        created->assign(*record);
        target.append(created);
        targetsById[created->id].append(created);
    }
    for (int i = target.size() - 1; i >= 0; --i) {
        if (!sourceIds.contains(target[i]->id))
            delete target.takeAt(i);
    }
}
