/*
 * Converts one monitor's handle, device name, monitor and work rectangles and flags to and from
 * named values of an XML element, and a list of such records to and from a "monitors" entry.
 * Reading and writing use the same names, so a name changed on one side alone makes that value
 * fall back to its default.
 */
#include "foundations/monitor_info.h"

TXmlMonitorInfo::TXmlMonitorInfo()
{
    XmlRootName = QStringLiteral("monitor_info");
}

void TXmlMonitorInfo::serializeToNode(QDomElement& element)
{
    // The handle is written as 64 bits and the flags as unsigned 32 bits; the readers below use
    // the matching widths.
    writeInt64NodeValue(element, QStringLiteral("monitor_handle"), monitor_handle);
    writeStringNodeValue(element, QStringLiteral("device_name"), device_name);
    writeInt32NodeValue(element, QStringLiteral("rc_monitor_left"), rc_monitor_left);
    writeInt32NodeValue(element, QStringLiteral("rc_monitor_top"), rc_monitor_top);
    writeInt32NodeValue(element, QStringLiteral("rc_monitor_right"), rc_monitor_right);
    writeInt32NodeValue(element, QStringLiteral("rc_monitor_bottom"), rc_monitor_bottom);
    writeInt32NodeValue(element, QStringLiteral("rc_work_left"), rc_work_left);
    writeInt32NodeValue(element, QStringLiteral("rc_work_top"), rc_work_top);
    writeInt32NodeValue(element, QStringLiteral("rc_work_right"), rc_work_right);
    writeInt32NodeValue(element, QStringLiteral("rc_work_bottom"), rc_work_bottom);
    writeUInt32NodeValue(element, QStringLiteral("flags"), flags);
}

void TXmlMonitorInfo::unSerializeFromNode(QDomElement& element)
{
    // A value missing from the element reads as the default given here, 0 or an empty device name;
    // an element without flags yields flags 0.
    monitor_handle = readInt64NodeValue(element, QStringLiteral("monitor_handle"), 0);
    device_name = readStringNodeValue(element, QStringLiteral("device_name"), QString());
    rc_monitor_left = readInt32NodeValue(element, QStringLiteral("rc_monitor_left"), 0);
    rc_monitor_top = readInt32NodeValue(element, QStringLiteral("rc_monitor_top"), 0);
    rc_monitor_right = readInt32NodeValue(element, QStringLiteral("rc_monitor_right"), 0);
    rc_monitor_bottom = readInt32NodeValue(element, QStringLiteral("rc_monitor_bottom"), 0);
    rc_work_left = readInt32NodeValue(element, QStringLiteral("rc_work_left"), 0);
    rc_work_top = readInt32NodeValue(element, QStringLiteral("rc_work_top"), 0);
    rc_work_right = readInt32NodeValue(element, QStringLiteral("rc_work_right"), 0);
    rc_work_bottom = readInt32NodeValue(element, QStringLiteral("rc_work_bottom"), 0);
    flags = readUInt32NodeValue(element, QStringLiteral("flags"), 0);
}

TXmlMonitorInfoList::TXmlMonitorInfoList()
{
    XmlRootName = QStringLiteral("monitor_info_list");
}

TXmlMonitorInfoList::~TXmlMonitorInfoList()
{
    clearList(monitorInfoList);
}

void TXmlMonitorInfoList::serializeToNode(QDomElement& element)
{
    // Writes the records under "monitors", the same name unSerializeFromNode reads them from.
    saveList(QStringLiteral("monitors"), monitorInfoList, element);
}

void TXmlMonitorInfoList::unSerializeFromNode(QDomElement& element)
{
    // Empties the list under recordLock before loadList refills it, so records from an earlier
    // load do not remain alongside the new ones.
    clearMonitorInfoList();
    loadList(QStringLiteral("monitors"), monitorInfoList, element);
}

void TXmlMonitorInfoList::clearMonitorInfoList()
{
    // QMutexLocker takes the lock through a pointer and releases it when clearMonitorInfoList
    // returns.
    QMutexLocker locker(recordLock);
    clearList(monitorInfoList);
}
