/*
 * Maps the screen-configuration record to and from its XML element field by field, and turns a
 * host's rectangle into a QRect. Each field is written under its own element name and read back
 * with a zero or false default, so a field missing from a received record takes its default.
 */
#include "foundations/rsp_classes.h"

#include <limits>

TXmlRspConfigMsg::TXmlRspConfigMsg()
{
    XmlRootName = QStringLiteral("rsp_config_msg");
}

void TXmlRspConfigMsg::serializeToNode(QDomElement& element)
{
    writeInt32NodeValue(element, QStringLiteral("pixel_format"), pixel_format);
    writeInt32NodeValue(element, QStringLiteral("cpu_usage"), cpu_usage);
    writeInt32NodeValue(element, QStringLiteral("fps"), fps);
    writeUInt32NodeValue(element, QStringLiteral("flags"), flags);
    writeBoolNodeValue(element, QStringLiteral("use_caching"), use_caching);
    writeBoolNodeValue(element, QStringLiteral("need_cursor_image"), need_cursor_image);
    writeInt64NodeValue(element, QStringLiteral("terminal_session_id"), terminal_session_id);
    writeInt64NodeValue(element, QStringLiteral("const_terminal_session_id"),
                        const_terminal_session_id);
    writeUInt32NodeValue(element, QStringLiteral("screen_width"), screen_width);
    writeUInt32NodeValue(element, QStringLiteral("screen_height"), screen_height);
}

// Every field is assigned, including ones absent from the element, so a reused record keeps
// nothing from the text it held before.
void TXmlRspConfigMsg::unSerializeFromNode(QDomElement& element)
{
    pixel_format = readInt32NodeValue(element, QStringLiteral("pixel_format"), 0);
    cpu_usage = readInt32NodeValue(element, QStringLiteral("cpu_usage"), 0);
    fps = readInt32NodeValue(element, QStringLiteral("fps"), 0);
    flags = readUInt32NodeValue(element, QStringLiteral("flags"), 0);
    use_caching = readBoolNodeValue(element, QStringLiteral("use_caching"), false);
    need_cursor_image = readBoolNodeValue(element, QStringLiteral("need_cursor_image"), false);
    terminal_session_id = readInt64NodeValue(element, QStringLiteral("terminal_session_id"), 0);
    const_terminal_session_id =
        readInt64NodeValue(element, QStringLiteral("const_terminal_session_id"), 0);
    screen_width = readUInt32NodeValue(element, QStringLiteral("screen_width"), 0);
    screen_height = readUInt32NodeValue(element, QStringLiteral("screen_height"), 0);
}

QRect TVclRect::toQRect() const
{
    // The host chooses all four values. A side that ends at INT_MIN has no last
    // column or row (right - 1 would overflow): nothing lies left of or above it.
    if (right == std::numeric_limits<qint32>::min() || bottom == std::numeric_limits<qint32>::min())
        return QRect();
    // QRect's corners are inclusive, so one is taken from right and bottom: the host rectangle
    // (10, 20, 110, 70) becomes (10, 20)-(109, 69), which is 100 by 50. A right equal to left
    // gives an inclusive right of left - 1, which QRect counts as width 0 and so as empty.
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}
