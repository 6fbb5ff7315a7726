/*
 * Converts an item header between its 36 wire bytes and TSendRecord fields, each little-endian at
 * a fixed offset; bytes 0-3, 32-33 and 35 are ignored on reading and written as zero.
 */
#include "session/send_record.h"

#include <QtEndian>

#include <cstring>

TSendRecord TSendRecord::fromBytes(const char* data, qint64 size)
{
    // Zero-filled, so a short or null input leaves the fields it does not reach at zero: 10 bytes
    // fill payloadLength, give left only its two low bytes, and leave the rest zero.
    uchar buf[HeaderSize] = {};
    if (data && size > 0)
        std::memcpy(buf, data, size_t(qMin<qint64>(size, HeaderSize)));
    TSendRecord r;
    r.payloadLength = qFromLittleEndian<qint32>(buf + 4);
    r.left = qFromLittleEndian<qint32>(buf + 8);
    r.top = qFromLittleEndian<qint32>(buf + 12);
    r.right = qFromLittleEndian<qint32>(buf + 16);
    r.bottom = qFromLittleEndian<qint32>(buf + 20);
    r.screenWidth = qFromLittleEndian<quint16>(buf + 24);
    r.screenHeight = qFromLittleEndian<quint16>(buf + 26);
    r.cursorSize = qFromLittleEndian<qint32>(buf + 28);
    r.kind = buf[34];
    return r;
}

QByteArray TSendRecord::toBytes() const
{
    // Zeroed so that the reserved bytes go out as zero.
    uchar buf[HeaderSize] = {};
    qToLittleEndian<qint32>(payloadLength, buf + 4);
    qToLittleEndian<qint32>(left, buf + 8);
    qToLittleEndian<qint32>(top, buf + 12);
    qToLittleEndian<qint32>(right, buf + 16);
    qToLittleEndian<qint32>(bottom, buf + 20);
    qToLittleEndian<quint16>(screenWidth, buf + 24);
    qToLittleEndian<quint16>(screenHeight, buf + 26);
    qToLittleEndian<qint32>(cursorSize, buf + 28);
    buf[34] = kind;
    return QByteArray(reinterpret_cast<const char*>(buf), HeaderSize);
}
