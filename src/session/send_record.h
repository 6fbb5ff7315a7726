#pragma once

#include <QByteArray>
#include <QtGlobal>

// The 36-byte little-endian header of one item of a screen-update block. For a
// cursor item the rectangle fields carry the hot spot (left, top) and the
// position of the cursor area (right, bottom), and the screen-width field
// carries the cursor subtype.
struct TSendRecord
{
    static constexpr int HeaderSize = 36;

    // Item kinds.
    enum Kind : quint8 {
        KindImage = 0,
        KindImage6 = 6,
        KindImage7 = 7,
        KindCursor = 10,
        KindCopyRect = 12,
        KindJpeg = 14,
    };
    // Cursor subtypes (screen-width field of a cursor item).
    enum CursorSubtype : quint16 {
        CursorPositionOnly = 777,
        CursorNoShape = 888,
    };

    qint32 payloadLength = 0; // offset 4
    qint32 left = 0;          // offset 8
    qint32 top = 0;           // offset 12
    qint32 right = 0;         // offset 16
    qint32 bottom = 0;        // offset 20
    quint16 screenWidth = 0;  // offset 24
    quint16 screenHeight = 0; // offset 26
    qint32 cursorSize = 0;    // offset 28
    quint8 kind = 0;          // offset 34

    // Reads a header from up to HeaderSize bytes; missing bytes read as zero, so
    // a header cut short by the end of its block is still a header.
    static TSendRecord fromBytes(const char* data, qint64 size);
    // The 36 wire bytes, reserved bytes zero.
    QByteArray toBytes() const;
};
