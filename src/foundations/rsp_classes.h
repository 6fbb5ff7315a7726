#pragma once

#include <QRect>

#include "foundations/my_xml_base.h"

// The screen configuration that host and viewer exchange when a screen session
// starts.
class TXmlRspConfigMsg : public TMyXmlBase
{
public:
    TXmlRspConfigMsg();

    void serializeToNode(QDomElement& element) override;
    void unSerializeFromNode(QDomElement& element) override;

    qint32 pixel_format = 0; // bits per pixel
    qint32 cpu_usage = 0;
    qint32 fps = 0; // 0: no limit
    quint32 flags = 0;
    bool use_caching = false;
    bool need_cursor_image = false;
    qint64 terminal_session_id = 0;
    qint64 const_terminal_session_id = 0;
    quint32 screen_width = 0;
    quint32 screen_height = 0;
};

// A rectangle as a host sends it inside screen updates; right and bottom lie one
// past the last column and row.
struct TVclRect
{
    qint32 left = 0;
    qint32 top = 0;
    qint32 right = 0;
    qint32 bottom = 0;

    // From (left, top) to (right - 1, bottom - 1), both inclusive; an empty
    // rectangle when right or bottom is INT_MIN. Spans can exceed INT_MAX, so
    // users clip the corners in 64 bits rather than call width() and height().
    QRect toQRect() const;
};
