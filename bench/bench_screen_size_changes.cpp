// What screen-size changes inside one screen-update block cost the reader: the
// block of 20 image items of a few bytes alternating 8192 x 8192 and 8193 x 8192,
// and the block of two items at 16384 x 16384 and 16383 x 16384, each drawn through
// the stream reader into a screen frame. Prints the time per block and the peak
// resident memory of the process after the runs.
//
// Run by hand: bench_screen_size_changes [small|large] [iterations]
// (offscreen unless QT_QPA_PLATFORM is set; run each kind in its own process, so
// that the peak memory is that kind's)

#include <QApplication>
#include <QElapsedTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>

#include "hostlink/my_message.h"
#include "peers/test_host_screen.h"
#include "session/fr_render_frame.h"
#include "session/render_input_thread.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Lives until the process ends, as in the soak: destroying it leaves Qt's offscreen
    // screen objects to the leak check of a sanitised build.
    new QApplication(argc, argv);
    const bool large = argc > 1 && std::strcmp(argv[1], "large") == 0;
    const int iterations = argc > 2 ? std::atoi(argv[2]) : 3;

    const QImage tile = TTestHostScreen::testPattern(2, 2, 1);
    QByteArray block;
    if (large) {
        block = TTestHostScreen::imageItem(tile, 0, 0, 16384, 16384) +
                TTestHostScreen::imageItem(tile, 0, 0, 16383, 16384);
    } else {
        for (int i = 0; i < 20; ++i)
            block += TTestHostScreen::imageItem(tile, 0, 0, i % 2 ? 8193 : 8192, 8192);
    }

    TRenderFrame frame;
    TMsgManager<TMyMessage> channel13;
    TMsgManager<TMyMessage> channel14;
    frame.hostScreenWidth = 1920;
    frame.hostScreenHeight = 1080;
    frame.changeHostDesktopSettings();
    TRenderInputThread reader(nullptr, &frame, nullptr, channel13, channel14);
    double totalMs = 0;
    for (int i = 0; i < iterations; ++i) {
        QElapsedTimer timer;
        timer.start();
        QByteArray copy = block;
        reader.processFramesData(copy);
        totalMs += double(timer.nsecsElapsed()) / 1e6;
        QCoreApplication::sendPostedEvents();
        // Back to a small screen, so that every run starts from the same size.
        QByteArray reset = TTestHostScreen::imageItem(tile, 0, 0, 1920, 1080);
        reader.processFramesData(reset);
        QCoreApplication::sendPostedEvents();
    }
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%s block (%d bytes): %.1f ms per block over %d runs, peak RSS %.0f MiB\n",
                large ? "two items 16384x16384 / 16383x16384" : "20 items 8192x8192 / 8193x8192",
                int(block.size()), totalMs / iterations, iterations,
                double(usage.ru_maxrss) / 1024.0);
    return 0;
}
