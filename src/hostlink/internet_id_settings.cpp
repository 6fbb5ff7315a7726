/*
 * Converts one connection's Internet ID settings to and from child elements of the given XML node,
 * under the root name set in the constructor. Each field is written and read under an element of
 * the same name, in the same order in both directions. Reading passes a default for every field:
 * empty text for the strings, false for the switches, and the ID server's standard port for the
 * port.
 */
#include "hostlink/internet_id_settings.h"

TInternetIdSettings::TInternetIdSettings()
{
    XmlRootName = QStringLiteral("qor_internet_id_settings");
}

TInternetIdSettings::~TInternetIdSettings() = default;

void TInternetIdSettings::serializeToNode(QDomElement& element)
{
    writeStringNodeValue(element, QStringLiteral("internet_id"), internet_id);
    writeBoolNodeValue(element, QStringLiteral("use_inet_connection"), use_inet_connection);
    writeStringNodeValue(element, QStringLiteral("inet_server"), inet_server);
    writeBoolNodeValue(element, QStringLiteral("use_custom_inet_server"), use_custom_inet_server);
    writeInt32NodeValue(element, QStringLiteral("inet_id_port"), inet_id_port);
    writeBoolNodeValue(element, QStringLiteral("use_inet_id_ipv6"), use_inet_id_ipv6);
    writeBoolNodeValue(element, QStringLiteral("inet_id_use_pin"), inet_id_use_pin);
    writeStringNodeValue(element, QStringLiteral("inet_id_pin"), inet_id_pin);
}

void TInternetIdSettings::unSerializeFromNode(QDomElement& element)
{
    internet_id = readStringNodeValue(element, QStringLiteral("internet_id"), QString());
    use_inet_connection = readBoolNodeValue(element, QStringLiteral("use_inet_connection"), false);
    inet_server = readStringNodeValue(element, QStringLiteral("inet_server"), QString());
    use_custom_inet_server =
        readBoolNodeValue(element, QStringLiteral("use_custom_inet_server"), false);
    // The default here is DefaultIdServerPort, that is IdServerCode::Port (5655), the same value
    // the member starts with.
    inet_id_port = readInt32NodeValue(element, QStringLiteral("inet_id_port"), DefaultIdServerPort);
    use_inet_id_ipv6 = readBoolNodeValue(element, QStringLiteral("use_inet_id_ipv6"), false);
    inet_id_use_pin = readBoolNodeValue(element, QStringLiteral("inet_id_use_pin"), false);
    inet_id_pin = readStringNodeValue(element, QStringLiteral("inet_id_pin"), QString());
}
