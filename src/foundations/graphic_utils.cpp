#include "foundations/graphic_utils.h"

QImage TGraphicUtils::loadBmp32FromData(const QByteArray&)
{
    return QImage();
}
