#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <vector>

// One keyboard, mouse or control event for the host: five int32 fields sent
// little-endian, 20 bytes, no padding. Producers create records on the heap and
// hand them to TRenderFrame::addEvent, which takes ownership.
struct TMyInputEvent
{
    // Kinds of event (the type field).
    enum Type : qint32 {
        Mouse = 1,
        Key = 2,
        ColorDepth = 3,
        RefreshScreen = 4,
        Wheel = 6,
        SessionOptions = 7,
        CtrlAltDel = 8,
        UnicodeChar = 13,
        SlowLink = 14,
    };

    // Mouse flags of the Windows input interface (value of a mouse record).
    enum MouseFlag : qint32 {
        MouseMove = 0x0001,
        MouseLeftDown = 0x0002,
        MouseLeftUp = 0x0004,
        MouseRightDown = 0x0008,
        MouseRightUp = 0x0010,
        MouseMiddleDown = 0x0020,
        MouseMiddleUp = 0x0040,
        MouseAbsolute = 0x8000,
    };

    // Keyboard flags of the Windows input interface (value of a key record).
    enum KeyFlag : qint32 {
        KeyExtended = 0x0001,
        KeyUp = 0x0002,
        KeyUnicode = 0x0004,
    };

    // Pointer positions run from 0 to this value across the host screen.
    static constexpr qint32 AbsoluteRange = 65535;
    static constexpr int RecordSize = 20;

    qint32 type = 0;
    qint32 code = 0;
    qint32 x = 0;
    qint32 y = 0;
    qint32 value = 0;

    TMyInputEvent() = default;
    TMyInputEvent(qint32 aType, qint32 aCode, qint32 aX, qint32 aY, qint32 aValue)
        : type(aType), code(aCode), x(aX), y(aY), value(aValue)
    {
    }

    // Appends the 20 wire bytes of the record.
    void appendTo(QByteArray& out) const;
    QByteArray toBytes() const;
    // Reads a record from exactly RecordSize bytes; false for any other size.
    static bool fromBytes(const QByteArray& bytes, TMyInputEvent& out);

    bool operator==(const TMyInputEvent& o) const
    {
        return type == o.type && code == o.code && x == o.x && y == o.y && value == o.value;
    }
    bool operator!=(const TMyInputEvent& o) const { return !(*this == o); }
};

// Keeps a queue of records that no writer takes (a session that is reconnecting)
// within limit: once it holds more, records are dropped until it holds at most
// three quarters of limit, so that trimming is rare. The oldest pure mouse moves go
// first (the newest one stays: it is where the pointer is). Then, oldest first:
// records that leave no state behind on the host (wheel turns, clicks of other
// buttons), a control request of a kind that is queued again later, and a key
// press or mouse-button down together with its release. A press or release whose
// partner is not in the queue is never dropped, so no key or button is left down
// on the host. Dropped records are deleted. Returns the number dropped.
size_t boundInputQueue(std::vector<TMyInputEvent*>& queue, size_t limit);
