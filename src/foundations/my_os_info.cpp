/*
 * Writes and reads an operating-system code as the child element client_os (default 0); getInfo
 * sets this viewer's own code.
 */
#include "foundations/my_os_info.h"

TMyOSInfo::TMyOSInfo()
{
    XmlRootName = QStringLiteral("my_os_info");
}

void TMyOSInfo::serializeToNode(QDomElement& element)
{
    writeInt32NodeValue(element, QStringLiteral("client_os"), client_os);
}

void TMyOSInfo::unSerializeFromNode(QDomElement& element)
{
    client_os = readInt32NodeValue(element, QStringLiteral("client_os"), 0);
}

void TMyOSInfo::getInfo()
{
    // Held so that serialization never runs mid-update.
    QMutexLocker locker(recordLock);
    client_os = ViewerClientOs;
}
