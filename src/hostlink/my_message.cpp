/*
 * Converts the message record to and from its XML element. The constructor names the root element.
 * serializeToNode writes each field as a child node under a fixed tag, and unSerializeFromNode
 * reads the same tags back into the fields.
 */
#include "hostlink/my_message.h"

TMyMessage::TMyMessage()
{
    // Sets the inherited root element name that every message record is serialized under.
    XmlRootName = QStringLiteral("qorm_message");
}

TMyMessage::~TMyMessage() = default;

void TMyMessage::serializeToNode(QDomElement& element)
{
    // Tag names here and in unSerializeFromNode must match, or that field is lost in a round trip.
    writeInt32NodeValue(element, QStringLiteral("code"), code);
    writeStringNodeValue(element, QStringLiteral("string_param"), string_param);
    writeStringNodeValue(element, QStringLiteral("string_param_2"), string_param_2);
    writeStringNodeValue(element, QStringLiteral("string_param_3"), string_param_3);
    // int_param is 64-bit and int_32_param is 32-bit, and each writer matches its field's width.
    writeInt64NodeValue(element, QStringLiteral("int_param"), int_param);
    writeInt32NodeValue(element, QStringLiteral("int_32_param"), int_32_param);
    writeDataNodeValue(element, QStringLiteral("data"), data);
}

void TMyMessage::unSerializeFromNode(QDomElement& element)
{
    code = readInt32NodeValue(element, QStringLiteral("code"), 0);
    string_param = readStringNodeValue(element, QStringLiteral("string_param"), QString());
    string_param_2 = readStringNodeValue(element, QStringLiteral("string_param_2"), QString());
    string_param_3 = readStringNodeValue(element, QStringLiteral("string_param_3"), QString());
    int_param = readInt64NodeValue(element, QStringLiteral("int_param"), 0);
    int_32_param = readInt32NodeValue(element, QStringLiteral("int_32_param"), 0);
    // Unlike the other reads, data is read without a passed default.
    data = readDataNodeValue(element, QStringLiteral("data"));
}
