#pragma once

#include <QByteArray>
#include <QImage>

// Images the host sends in its own formats. Static functions only, reentrant.
class TGraphicUtils
{
public:
    TGraphicUtils() = delete;

    // A whole uncompressed 32-bit BMP file (file header included) as an image of
    // format ARGB32 that does not refer to the input; a null image for anything
    // else, including sizes the data cannot hold.
    static QImage loadBmp32FromData(const QByteArray& data);
};
