// A decrypted screen-update block as the stream reader draws it into a screen frame:
// image items (zlib and BMP, JPEG), copy-rects and cursor items, with whatever screen
// sizes and rectangles they announce. The first two bytes choose the frame's render
// mode and cursor modes and the screen size the block starts on.
//
// One frame serves every input, as one frame serves every block of a session: a frame
// built per input (a widget, its form and a 3 MB back buffer) cost twenty times the
// block itself. Each input first sets the frame's modes and a screen size of its own,
// so what an input leaves behind is the picture, not the state it is drawn in.

#include <QCoreApplication>

#include "fuzz_target.h"
#include "hostlink/my_message.h"
#include "session/fr_render_frame.h"
#include "session/render_input_thread.h"

QOR_FUZZ_TARGET(screen_items)
{
    TFuzzInput input(data, size);
    const uint8_t mode = input.byte();
    // Reachable until the process ends, never destroyed after the application object.
    static TRenderFrame* const frame = new TRenderFrame;
    frame->setRenderMode(mode % 3);
    frame->applyCursorMode((mode >> 2) % 3, (mode >> 4) % 3);
    if (input.byte() & 1)
        frame->setHostScreenSize(64, 48, false);
    else
        frame->setHostScreenSize(TRenderFrame::InitialBufferWidth,
                                 TRenderFrame::InitialBufferHeight, false);
    TMsgManager<TMyMessage> channel13;
    TMsgManager<TMyMessage> channel14;
    TRenderInputThread reader(nullptr, frame, nullptr, channel13, channel14);
    QByteArray block = input.rest();
    reader.processFramesData(block);
    // What the GUI thread does with the queued updates and cursor changes.
    QCoreApplication::sendPostedEvents();
    frame->resize(80, 60);
    QImage shown(frame->size(), QImage::Format_ARGB32);
    frame->render(&shown);
    return 0;
}
