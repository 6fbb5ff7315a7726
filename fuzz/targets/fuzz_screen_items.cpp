// A decrypted screen-update block as the stream reader draws it into a screen frame:
// image items (zlib and BMP, JPEG), copy-rects and cursor items, with whatever screen
// sizes and rectangles they announce. The first two bytes choose the frame's render
// mode and whether a host size was set before.

#include <QCoreApplication>

#include "fuzz_target.h"
#include "hostlink/my_message.h"
#include "session/fr_render_frame.h"
#include "session/render_input_thread.h"

QOR_FUZZ_TARGET(screen_items)
{
    TFuzzInput input(data, size);
    const uint8_t mode = input.byte();
    TRenderFrame frame;
    frame.setRenderMode(mode % 3);
    frame.applyCursorMode((mode >> 2) % 3, (mode >> 4) % 3);
    if (input.byte() & 1) {
        frame.hostScreenWidth = 64;
        frame.hostScreenHeight = 48;
        frame.changeHostDesktopSettings();
    }
    TMsgManager<TMyMessage> channel13;
    TMsgManager<TMyMessage> channel14;
    TRenderInputThread reader(nullptr, &frame, nullptr, channel13, channel14);
    QByteArray block = input.rest();
    reader.processFramesData(block);
    // What the GUI thread does with the queued updates and cursor changes.
    QCoreApplication::sendPostedEvents();
    frame.resize(80, 60);
    QImage shown(frame.size(), QImage::Format_ARGB32);
    frame.render(&shown);
    return 0;
}
