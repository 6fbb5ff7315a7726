#pragma once

#include <QDomElement>
#include <QHash>
#include <QString>

#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

class TMyXmlBase;

// A growing byte buffer whose storage is kept between uses (clear keeps the
// capacity), so that writing a large book reuses the same warm memory for every
// record instead of touching fresh pages.
class TByteBuffer
{
public:
    void clear() { fSize = 0; }
    std::size_t size() const { return fSize; }
    bool isEmpty() const { return fSize == 0; }
    const char* data() const { return fData.get(); }
    char* data() { return fData.get(); }
    void append(const char* bytes, std::size_t count)
    {
        if (count == 0)
            return;
        std::memcpy(tail(count), bytes, count);
        fSize += count;
    }
    template <std::size_t N>
    void appendLiteral(const char (&text)[N])
    {
        append(text, N - 1);
    }
    void append(char c)
    {
        *tail(1) = c;
        ++fSize;
    }
    // Room for at least count more bytes at the end; commit what was written there.
    char* tail(std::size_t count)
    {
        if (fSize + count > fCapacity)
            grow(fSize + count);
        return fData.get() + fSize;
    }
    void commit(std::size_t count) { fSize += count; }
    void reserve(std::size_t capacity)
    {
        if (capacity > fCapacity)
            grow(capacity);
    }

private:
    void grow(std::size_t needed);

    std::unique_ptr<char[]> fData;
    std::size_t fSize = 0;
    std::size_t fCapacity = 0;
};

// The attributes and field elements of one record element as a book file holds
// them, for the record's own reader. Values are kept as UTF-8 bytes and made into
// text only when the record asks for them; for each name the first element counts.
class TRecordFields
{
public:
    TRecordFields();

    void clear();
    // Names and values as UTF-8 bytes (values already unescaped). False, and nothing
    // kept, when the record already has a field / attribute of that name.
    bool addField(const char* name, std::size_t nameLength, const char* value,
                  std::size_t valueLength, bool ascii);
    bool addAttribute(const char* name, std::size_t nameLength, const char* value,
                      std::size_t valueLength, bool ascii);
    // The same for text a general XML reader has already decoded.
    bool addField(const QString& name, const QString& value);
    bool addAttribute(const QString& name, const QString& value);

    // The value of the field / attribute name; false when the record has none.
    bool field(const QString& name, QString& value);
    bool attribute(const QString& name, QString& value);

private:
    struct TEntry
    {
        std::size_t nameOffset;
        std::size_t nameLength;
        std::size_t valueOffset;
        std::size_t valueLength;
        unsigned int hash;
        bool attribute;
        bool ascii;
        bool decoded;
        QString text;
    };
    bool add(bool attribute, const char* name, std::size_t nameLength, const char* value,
             std::size_t valueLength, bool ascii, const QString* decoded);
    int find(bool attribute, const QString& name);
    bool value(int index, QString& text);
    QString textOf(const char* bytes, std::size_t length, bool ascii);

    TByteBuffer fArena;
    std::vector<TEntry> fEntries;
    // Where find looks first: the entry after the one it found last.
    std::size_t fNext = 0;
    // Open addressing over fEntries (index + 1, 0 = free); a slot counts only when
    // its stamp is the current one, so clearing costs nothing.
    std::vector<int> fSlots;
    std::vector<unsigned int> fStamps;
    unsigned int fStamp = 1;
    // Short values ("true", "0", "5650", ...) recur in every record: one shared
    // text each instead of one allocation per field.
    QHash<quint64, QString> fShortValues;
};

// Book files hold tens of thousands of records; building and walking a DOM tree for
// them costs several times the parse itself. While a TRecordFieldStream is active on
// a thread, the connection and folder records read and write their attributes and
// field elements through it instead of through DOM nodes: their own serializeToNode
// and unSerializeFromNode stay the single description of their fields, the base's
// typed readers and writers keep their parse and format rules, and only the string
// pair (through which every typed field passes) and the attribute pair are
// redirected.
//
// Threads: the active stream is per thread; a record is read or written through it
// only by the thread that activated it.
class TRecordFieldStream
{
public:
    // Reading from the fields of one record element.
    explicit TRecordFieldStream(TRecordFields* fields);
    // Writing: field elements are appended to out as UTF-8, one per line at the
    // given level; attributes are collected for the caller's start tag.
    TRecordFieldStream(TByteBuffer* out, int level);
    ~TRecordFieldStream();
    TRecordFieldStream(const TRecordFieldStream&) = delete;
    TRecordFieldStream& operator=(const TRecordFieldStream&) = delete;

    // True when a stream is active on this thread; text is then the field's text, or
    // defaultValue when the record has no such field.
    static bool readField(const QString& name, const QString& defaultValue, QString& text);
    // True when a stream is active on this thread and took the field.
    static bool writeField(const QString& name, const QString& value);

    // Reads record (blank, as newForReading makes it) from the gathered fields of its
    // element through its own unSerializeFromNode: the one way a book record is read.
    static void readRecord(TMyXmlBase& record, TRecordFields& fields);

    // The attribute name of a record's element: through the active stream, else
    // through the DOM element ("" when missing).
    static QString attribute(QDomElement& element, const QString& name);
    static void setAttribute(QDomElement& element, const QString& name, const QString& value);

    // The attributes set while writing, sorted by name (the DOM writer's order for
    // the records' attribute names); a name set twice keeps its last value.
    std::vector<std::pair<QString, QString>> sortedAttributes() const;

    // The text as the DOM writer puts it into a file, encoded as UTF-8: characters
    // XML cannot carry dropped (TMyXmlBase::xmlSafeText), then "&", "<", a ">" after
    // "]]" and a CR escaped; in attributes also '"', TAB and LF.
    static void appendXmlText(TByteBuffer& out, const QString& text);
    static void appendXmlAttribute(TByteBuffer& out, const QString& text);

private:
    TRecordFields* fFields = nullptr;
    TByteBuffer* fOut = nullptr;
    int fLevel = 0;
    std::vector<std::pair<QString, QString>> fAttributes;
    TRecordFieldStream* fPrevious = nullptr;
};
