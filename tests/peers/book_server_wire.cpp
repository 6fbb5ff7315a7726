/*
 * Writes and reads the XML texts exchanged with an address-book server, building output by string
 * concatenation and reading input with QDomDocument. Message and version records each have a
 * writer and a reader; the book list is write-only, and its folder and connection records come
 * from recordXml walking a table of field names and types. Every written text value goes through
 * escaped(), and every read field goes through childText(), so an absent element reads as an empty
 * string and as 0 once converted to a number. No state is kept between calls, but each book list
 * gets a fresh random UUID.
 */
#include "peers/book_server_wire.h"

#include <QDomDocument>
#include <QJsonArray>
#include <QJsonValue>
#include <QUuid>

#include "peers/peer_codec.h"

namespace {

// toHtmlEscaped() replaces <, >, & and the double quote, so the result is usable both as element
// text and inside the double-quoted attributes written below; "a<b" becomes "a&lt;b".
QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

// element("caption", "R&D") gives "<caption>R&amp;D</caption>". Only the text is escaped, so name
// must already be a valid tag name; empty text gives an empty element, not an absent one.
QString element(const QString& name, const QString& text)
{
    return QStringLiteral("<%1>%2</%1>").arg(name, escaped(text));
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// firstChildElement() yields a null element when the child is missing, and its text() is empty;
// that is why every missing field parses to its default.
QString childText(const QDomElement& parent, const QString& name)
{
    return parent.firstChildElement(name).text();
}

// Chooses how recordXml turns a scenario JSON value into element text.
enum class TFieldType { Text, Bool, Int, UInt, Password };

struct TField
{
    // Both the element name written and the key looked up in the JSON object.
    const char* name;
    TFieldType type;
};

// The elements of a connection and of a folder record, in writing order.
const TField ConnectionFields[] = {
    {"ab_id", TFieldType::Text},
    {"caption", TFieldType::Text},
    {"read_only", TFieldType::Bool},
    {"sync_disabled", TFieldType::Bool},
    {"comment", TFieldType::Text},
    {"sort_order", TFieldType::Int},
    {"peer_host", TFieldType::Text},
    {"port", TFieldType::Int},
    {"use_ip_v6", TFieldType::Bool},
    {"use_cascade_connect", TFieldType::Bool},
    {"cascade_host", TFieldType::Text},
    {"allow_callback", TFieldType::Bool},
    {"use_internet_id", TFieldType::Bool},
    {"peer_id", TFieldType::Text},
    {"use_custom_server", TFieldType::Bool},
    {"custom_server_address", TFieldType::Text},
    {"custom_server_port", TFieldType::Int},
    {"use_inet_id_ip_v6", TFieldType::Bool},
    {"inet_id_use_pin", TFieldType::Bool},
    {"inet_id_pin", TFieldType::Text},
    {"proxy_settings", TFieldType::Text},
    {"auto_logon", TFieldType::Bool},
    {"save_password", TFieldType::Bool},
    {"enc_pwd", TFieldType::Password},
    {"need_my_user_name", TFieldType::Bool},
    {"my_user_name", TFieldType::Text},
    {"my_user_password", TFieldType::Password},
    {"my_user_save_password", TFieldType::Bool},
};

// Fields of a folder record. Only flags uses UInt, so it keeps values above the signed 32-bit
// range.
const TField GroupFields[] = {
    {"ab_id", TFieldType::Text},
    {"caption", TFieldType::Text},
    {"read_only", TFieldType::Bool},
    {"flags", TFieldType::UInt},
};

// N is deduced from the array, so both field tables can be passed without a count. id and
// parent_id become attributes, then one element is written for each table entry in table order,
// including entries the object lacks: for {"id":"c1"} with GroupFields the result has ab_id set to
// bookId, an empty caption, read_only false and flags 0.
template <size_t N>
QString recordXml(const QString& root, const QJsonObject& object, const QString& bookId,
                  const TField (&fields)[N])
{
    QString out = QStringLiteral("<%1 id=\"%2\" parent_id=\"%3\">")
                      .arg(root, escaped(object.value(QStringLiteral("id")).toString()),
                           escaped(object.value(QStringLiteral("parent_id")).toString()));
    for (const TField& field : fields) {
        const QString name = QString::fromLatin1(field.name);
        const QJsonValue value = object.value(name);
        QString text;
        switch (field.type) {
        case TFieldType::Text:
            // Only a missing ab_id falls back to the book's id; an ab_id present in the object is
            // written as given, even when empty.
            text =
                name == QLatin1String("ab_id") && value.isUndefined() ? bookId : value.toString();
            break;
        case TFieldType::Bool:
            // toBool() gives false for anything that is not a JSON boolean, including the string
            // "true".
            text = boolText(value.toBool());
            break;
        case TFieldType::Int:
            text = QString::number(value.toInt());
            break;
        case TFieldType::UInt:
            // Read as a double because JSON numbers are doubles; 4294967295 passes through the
            // cast unchanged and is written as "4294967295".
            text = QString::number(static_cast<quint32>(value.toDouble()));
            break;
        case TFieldType::Password:
            // Plain text in the scenario; Base64 of its UTF-16LE code units on the wire.
            text = QString::fromLatin1(TPeerCodec::utf16le(value.toString()).toBase64());
            break;
        }
        out += element(name, text);
    }
    out += QStringLiteral("</%1>").arg(root);
    return out;
}

} // namespace

// A non-empty text is returned byte for byte, which lets a scenario send a malformed unit.
// Otherwise all seven elements are written in a fixed order, empty strings and zeros included, and
// data goes out as Base64; the result is UTF-8.
QByteArray TBookServerWire::messageXml(const TBookServerMessage& message)
{
    if (!message.text.isEmpty())
        return message.text;
    QString out =
        QStringLiteral("<?xml version='1.0'?>\n<qorm_message version=\"%1\">").arg(RecordVersion);
    out += element(QStringLiteral("code"), QString::number(message.code));
    out += element(QStringLiteral("string_param"), message.stringParam);
    out += element(QStringLiteral("string_param_2"), message.stringParam2);
    out += element(QStringLiteral("string_param_3"), message.stringParam3);
    out += element(QStringLiteral("int_param"), QString::number(message.intParam));
    out += element(QStringLiteral("int_32_param"), QString::number(message.int32Param));
    out += element(QStringLiteral("data"), QString::fromLatin1(message.data.toBase64()));
    out += QStringLiteral("</qorm_message>\n");
    return out.toUtf8();
}

// text keeps the raw unit even when parsing fails, so a caller can inspect what arrived. Only the
// root tag name is checked; its version attribute is never read. A non-numeric code or integer
// reads as 0, and lines is left empty here.
TBookServerMessage TBookServerWire::parseMessage(const QByteArray& unit)
{
    TBookServerMessage message;
    message.text = unit;
    QDomDocument document;
    if (!document.setContent(unit) ||
        document.documentElement().tagName() != QLatin1String("qorm_message")) {
        message.wellFormed = false;
        return message;
    }
    const QDomElement root = document.documentElement();
    message.code = childText(root, QStringLiteral("code")).toInt();
    message.stringParam = childText(root, QStringLiteral("string_param"));
    message.stringParam2 = childText(root, QStringLiteral("string_param_2"));
    message.stringParam3 = childText(root, QStringLiteral("string_param_3"));
    message.intParam = childText(root, QStringLiteral("int_param")).toLongLong();
    message.int32Param = childText(root, QStringLiteral("int_32_param")).toInt();
    // An absent data element gives empty Latin-1 text and therefore an empty byte array.
    message.data = QByteArray::fromBase64(childText(root, QStringLiteral("data")).toLatin1());
    return message;
}

// Only the version element depends on the argument; every other element is a fixed literal.
QByteArray TBookServerWire::versionXml(qint32 version)
{
    QString out =
        QStringLiteral("<?xml version='1.0'?>\n<r_version version=\"%1\">").arg(RecordVersion);
    out += element(QStringLiteral("product"), QStringLiteral("QOR Test Book Server"));
    out += element(QStringLiteral("version"), QString::number(version));
    out += element(QStringLiteral("text_version"), QStringLiteral("test"));
    out += element(QStringLiteral("beta_version"), QStringLiteral("0"));
    out += element(QStringLiteral("protocol_version"), QStringLiteral("7"));
    out += element(QStringLiteral("kind"), QStringLiteral("5"));
    out += QStringLiteral("</r_version>\n");
    return out.toUtf8();
}

// The output references are assigned only after the root check passes, so on false they keep
// whatever the caller had in them.
bool TBookServerWire::parseVersion(const QByteArray& xml, QString& product, qint32& version,
                                   qint32& kind)
{
    QDomDocument document;
    if (!document.setContent(xml) ||
        document.documentElement().tagName() != QLatin1String("r_version"))
        return false;
    const QDomElement root = document.documentElement();
    product = childText(root, QStringLiteral("product"));
    version = childText(root, QStringLiteral("version")).toInt();
    kind = childText(root, QStringLiteral("kind")).toInt();
    return true;
}

// Each call writes a new random UUID as the list id, so two calls with the same books give
// different texts.
QByteArray TBookServerWire::bookListXml(const QList<QJsonObject>& books, bool withContents)
{
    QString out = QStringLiteral("<?xml version='1.0'?>\n<ab_list id=\"%1\" version=\"%2\">")
                      .arg(QUuid::createUuid().toString(), QString::number(RecordVersion));
    out += QStringLiteral("<ab_entities>");
    // Each book becomes one ab_entity with its id as attribute and four header elements; a missing
    // flags reads as 0.
    for (const QJsonObject& book : books) {
        // Also passed to recordXml, where it fills ab_id for records that lack one.
        const QString bookId = book.value(QStringLiteral("id")).toString();
        out += QStringLiteral("<ab_entity id=\"%1\">").arg(escaped(bookId));
        out += element(QStringLiteral("caption"), book.value(QStringLiteral("caption")).toString());
        out += element(QStringLiteral("description"),
                       book.value(QStringLiteral("description")).toString());
        out += element(QStringLiteral("read_only"),
                       boolText(book.value(QStringLiteral("read_only")).toBool()));
        out += element(
            QStringLiteral("flags"),
            QString::number(static_cast<quint32>(book.value(QStringLiteral("flags")).toDouble())));
        // With withContents, both wrapper elements are written even when a book has no
        // "connections" or "groups" array, since toArray() of a missing value is empty.
        if (withContents) {
            out += QStringLiteral("<qor_ab_connections>");
            for (const QJsonValue& value : book.value(QStringLiteral("connections")).toArray())
                out += recordXml(QStringLiteral("qor_ab_connection"), value.toObject(), bookId,
                                 ConnectionFields);
            out += QStringLiteral("</qor_ab_connections><qor_ab_groups>");
            for (const QJsonValue& value : book.value(QStringLiteral("groups")).toArray())
                out += recordXml(QStringLiteral("qor_ab_group"), value.toObject(), bookId,
                                 GroupFields);
            out += QStringLiteral("</qor_ab_groups>");
        }
        out += QStringLiteral("</ab_entity>");
    }
    out += QStringLiteral("</ab_entities></ab_list>\n");
    return out.toUtf8();
}
