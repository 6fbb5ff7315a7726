/*
 * Serialises one host user session and the list of them. The list writes its items through
 * saveList under the container element sessions and rebuilds itself through loadList, after
 * deleting the items it already owns.
 */
#include "foundations/terminal_session.h"

TXmlTerminalSession::TXmlTerminalSession()
{
    XmlRootName = QStringLiteral("terminal_session");
}

void TXmlTerminalSession::serializeToNode(QDomElement& element)
{
    writeInt64NodeValue(element, QStringLiteral("session_id"), session_id);
    writeInt32NodeValue(element, QStringLiteral("protocol_type"), protocol_type);
    writeStringNodeValue(element, QStringLiteral("win_station_name"), win_station_name);
    writeStringNodeValue(element, QStringLiteral("user_name"), user_name);
    writeBoolNodeValue(element, QStringLiteral("is_current_session_active"),
                       is_current_session_active);
}

void TXmlTerminalSession::unSerializeFromNode(QDomElement& element)
{
    session_id = readInt64NodeValue(element, QStringLiteral("session_id"), 0);
    protocol_type = readInt32NodeValue(element, QStringLiteral("protocol_type"), 0);
    win_station_name = readStringNodeValue(element, QStringLiteral("win_station_name"), QString());
    user_name = readStringNodeValue(element, QStringLiteral("user_name"), QString());
    is_current_session_active =
        readBoolNodeValue(element, QStringLiteral("is_current_session_active"), false);
}

TXmlTerminalSessionList::TXmlTerminalSessionList()
{
    XmlRootName = QStringLiteral("terminal_session_list");
}

TXmlTerminalSessionList::~TXmlTerminalSessionList()
{
    // The destructor deletes the items without taking recordLock, unlike clearTerminalSessionList.
    clearList(terminalSessionList);
}

void TXmlTerminalSessionList::serializeToNode(QDomElement& element)
{
    saveList(QStringLiteral("sessions"), terminalSessionList, element);
}

void TXmlTerminalSessionList::unSerializeFromNode(QDomElement& element)
{
    // Clearing first leaves the list holding only the sessions of this element.
    clearTerminalSessionList();
    loadList(QStringLiteral("sessions"), terminalSessionList, element);
}

void TXmlTerminalSessionList::clearTerminalSessionList()
{
    QMutexLocker locker(recordLock);
    clearList(terminalSessionList);
}
