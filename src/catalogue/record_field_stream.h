#pragma once

#include <QHash>
#include <QString>

// Book files hold tens of thousands of records; building and walking a DOM tree for
// them costs several times the parse itself. While a TRecordFieldStream is active on
// a thread, the connection and folder records read and write their field elements
// through it instead of through DOM nodes: their own serializeToNode and
// unSerializeFromNode stay the single description of their fields, the base's typed
// readers and writers keep their parse and format rules, and only the string pair
// (through which every typed field passes) is redirected.
//
// Threads: the active stream is per thread; a record is read or written through it
// only by the thread that activated it.
class TRecordFieldStream
{
public:
    // Reading: the text of the first child element of each name.
    explicit TRecordFieldStream(const QHash<QString, QString>* fields);
    // Writing: field elements are appended to out, one per line at the given level.
    TRecordFieldStream(QString* out, int level);
    ~TRecordFieldStream();
    TRecordFieldStream(const TRecordFieldStream&) = delete;
    TRecordFieldStream& operator=(const TRecordFieldStream&) = delete;

    // True when a stream is active on this thread; text is then the field's text, or
    // defaultValue when the record has no such field.
    static bool readField(const QString& name, const QString& defaultValue, QString& text);
    // True when a stream is active on this thread and took the field.
    static bool writeField(const QString& name, const QString& value);

    // The escaping the DOM writer applies: "&", "<" and a ">" after "]]" in text and
    // attributes, a CR as "&#xd;"; in attributes also '"', TAB and LF.
    static void appendEscapedText(QString& out, const QString& text);
    static void appendEscapedAttribute(QString& out, const QString& text);

private:
    const QHash<QString, QString>* fFields = nullptr;
    QString* fOut = nullptr;
    QString fIndent;
    TRecordFieldStream* fPrevious = nullptr;
};
