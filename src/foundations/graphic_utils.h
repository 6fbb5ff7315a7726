#pragma once

#include <QByteArray>
#include <QImage>

// Images the host sends in its own formats. Static functions only, reentrant.
class TGraphicUtils
{
public:
    TGraphicUtils() = delete;

    // Where the rows of an uncompressed BMP file lie in its bytes: row y of the
    // picture starts at firstRow + y * stride (stride is negative for the usual
    // bottom-up files). Points into the data it was read from.
    struct TBmpPixels
    {
        const uchar* firstRow = nullptr;
        qint64 stride = 0;
        QSize size;
        int bitCount = 0;
    };
    // Locates the rows of a width x height picture of bitCount bits a pixel whose
    // pixels start at pixelOffset: true only when every row lies inside the data
    // (rows padded to four bytes; a negative height is a top-down file). Checked
    // before anyone allocates an image of the size a sender announced.
    static bool locateBmpRows(const QByteArray& data, qint64 pixelOffset, qint64 width,
                              qint64 height, int bitCount, TBmpPixels& pixels);
    // Reads a BMP file's headers ("BM", info header of at least 40 bytes, no
    // run-length compression, sides 1..maxSide) and locates its rows; false for
    // anything else.
    static bool readBmpHeader(const QByteArray& data, int maxSide, TBmpPixels& pixels);
    // Copies 32-bit rows (B, G, R, A bytes, the little-endian form of ARGB32) into
    // an image of their size and a 32-bit format; opaque sets every alpha to 255.
    static void copyBmp32Rows(const TBmpPixels& pixels, QImage& target, bool opaque);

    // A whole uncompressed 32-bit BMP file (file header included) as an image of
    // format ARGB32 that does not refer to the input; a null image for anything
    // else, including sizes the data cannot hold.
    static QImage loadBmp32FromData(const QByteArray& data);
};
