/*
 * Writes and reads the host's system-information record, which holds only the current user name; a
 * missing element reads as an empty name.
 */
#include "foundations/system_information.h"

TSystemInformation::TSystemInformation()
{
    XmlRootName = QStringLiteral("qor_system_information");
}

void TSystemInformation::serializeToNode(QDomElement& element)
{
    writeStringNodeValue(element, QStringLiteral("current_user_name"), current_user_name);
}

void TSystemInformation::unSerializeFromNode(QDomElement& element)
{
    current_user_name =
        readStringNodeValue(element, QStringLiteral("current_user_name"), QString());
}
