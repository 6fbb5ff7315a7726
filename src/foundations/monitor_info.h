#pragma once

#include <QList>
#include <QString>

#include "foundations/my_xml_base.h"

// One monitor of a host's desktop, as the host describes it.
class TXmlMonitorInfo : public TMyXmlBase
{
public:
    TXmlMonitorInfo();

    void serializeToNode(QDomElement& element) override;
    void unSerializeFromNode(QDomElement& element) override;

    qint64 monitor_handle = 0;
    QString device_name;
    qint32 rc_monitor_left = 0;
    qint32 rc_monitor_top = 0;
    qint32 rc_monitor_right = 0;
    qint32 rc_monitor_bottom = 0;
    qint32 rc_work_left = 0;
    qint32 rc_work_top = 0;
    qint32 rc_work_right = 0;
    qint32 rc_work_bottom = 0;
    quint32 flags = 0;
};

// The host's monitors, written under the container "monitors". The list owns its
// items.
class TXmlMonitorInfoList : public TMyXmlBase
{
public:
    TXmlMonitorInfoList();
    ~TXmlMonitorInfoList() override;

    void serializeToNode(QDomElement& element) override;
    void unSerializeFromNode(QDomElement& element) override;

    // Deletes every item under the record's lock.
    void clearMonitorInfoList();

    QList<TXmlMonitorInfo*> monitorInfoList;
};
