#include "catalogue/record_field_stream.h"

#include "foundations/my_xml_base.h"

namespace {

thread_local TRecordFieldStream* fActiveStream = nullptr;

void appendEscaped(QString& out, const QString& text, bool attribute)
{
    bool plain = true;
    for (const QChar ch : text) {
        const ushort code = ch.unicode();
        if (code == '<' || code == '&' || code == '>' || code == '\r' ||
            (attribute && (code == '"' || code == '\n' || code == '\t'))) {
            plain = false;
            break;
        }
    }
    if (plain) {
        out += text;
        return;
    }
    ushort previous = 0;
    ushort beforePrevious = 0;
    for (const QChar ch : text) {
        const ushort code = ch.unicode();
        switch (code) {
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '>':
            if (previous == ']' && beforePrevious == ']')
                out += QLatin1String("&gt;");
            else
                out += ch;
            break;
        case '\r':
            out += QLatin1String("&#xd;");
            break;
        case '"':
            out += attribute ? QLatin1String("&quot;") : QLatin1String("\"");
            break;
        case '\n':
            out += attribute ? QLatin1String("&#xa;") : QLatin1String("\n");
            break;
        case '\t':
            out += attribute ? QLatin1String("&#x9;") : QLatin1String("\t");
            break;
        default:
            out += ch;
        }
        beforePrevious = previous;
        previous = code;
    }
}

// Whether text holds a character XML cannot carry (see TMyXmlBase::xmlSafeText);
// almost no field does, and the check is cheaper than a cleaned copy.
bool needsCleaning(const QString& text)
{
    for (const QChar ch : text) {
        const ushort code = ch.unicode();
        if ((code < 0x20 && code != '\t' && code != '\n' && code != '\r') || ch.isSurrogate() ||
            code >= 0xfffe)
            return true;
    }
    return false;
}

} // namespace

TRecordFieldStream::TRecordFieldStream(const QHash<QString, QString>* fields)
    : fFields(fields), fPrevious(fActiveStream)
{
    fActiveStream = this;
}

TRecordFieldStream::TRecordFieldStream(QString* out, int level)
    : fOut(out), fIndent(level, QLatin1Char(' ')), fPrevious(fActiveStream)
{
    fActiveStream = this;
}

TRecordFieldStream::~TRecordFieldStream()
{
    fActiveStream = fPrevious;
}

bool TRecordFieldStream::readField(const QString& name, const QString& defaultValue, QString& text)
{
    if (!fActiveStream || !fActiveStream->fFields)
        return false;
    auto it = fActiveStream->fFields->constFind(name);
    text = it == fActiveStream->fFields->constEnd() ? defaultValue : it.value();
    return true;
}

bool TRecordFieldStream::writeField(const QString& name, const QString& value)
{
    if (!fActiveStream || !fActiveStream->fOut)
        return false;
    QString& out = *fActiveStream->fOut;
    out += fActiveStream->fIndent;
    out += QLatin1Char('<');
    out += name;
    out += QLatin1Char('>');
    appendEscapedText(out, needsCleaning(value) ? TMyXmlBase::xmlSafeText(value) : value);
    out += QLatin1String("</");
    out += name;
    out += QLatin1String(">\n");
    return true;
}

void TRecordFieldStream::appendEscapedText(QString& out, const QString& text)
{
    appendEscaped(out, text, false);
}

void TRecordFieldStream::appendEscapedAttribute(QString& out, const QString& text)
{
    appendEscaped(out, text, true);
}
