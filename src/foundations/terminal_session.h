#pragma once

#include <QList>
#include <QString>

#include "foundations/my_xml_base.h"

// One user session on a host.
class TXmlTerminalSession : public TMyXmlBase
{
public:
    TXmlTerminalSession();

    void serializeToNode(QDomElement& element) override;
    void unSerializeFromNode(QDomElement& element) override;

    qint64 session_id = 0;
    qint32 protocol_type = 0;
    QString win_station_name;
    QString user_name;
    bool is_current_session_active = false;
};

// The host's user sessions, written under the container "sessions". The list owns
// its items.
class TXmlTerminalSessionList : public TMyXmlBase
{
public:
    TXmlTerminalSessionList();
    ~TXmlTerminalSessionList() override;

    void serializeToNode(QDomElement& element) override;
    void unSerializeFromNode(QDomElement& element) override;

    // Deletes every item under the record's lock.
    void clearTerminalSessionList();

    QList<TXmlTerminalSession*> terminalSessionList;
};
