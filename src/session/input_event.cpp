#include "session/input_event.h"

#include <QtEndian>

void TMyInputEvent::appendTo(QByteArray& out) const
{
    uchar buf[RecordSize];
    qToLittleEndian<qint32>(type, buf);
    qToLittleEndian<qint32>(code, buf + 4);
    qToLittleEndian<qint32>(x, buf + 8);
    qToLittleEndian<qint32>(y, buf + 12);
    qToLittleEndian<qint32>(value, buf + 16);
    out.append(reinterpret_cast<const char*>(buf), RecordSize);
}

QByteArray TMyInputEvent::toBytes() const
{
    QByteArray out;
    out.reserve(RecordSize);
    appendTo(out);
    return out;
}

bool TMyInputEvent::fromBytes(const QByteArray& bytes, TMyInputEvent& out)
{
    if (bytes.size() != RecordSize)
        return false;
    const uchar* p = reinterpret_cast<const uchar*>(bytes.constData());
    out.type = qFromLittleEndian<qint32>(p);
    out.code = qFromLittleEndian<qint32>(p + 4);
    out.x = qFromLittleEndian<qint32>(p + 8);
    out.y = qFromLittleEndian<qint32>(p + 12);
    out.value = qFromLittleEndian<qint32>(p + 16);
    return true;
}
