// Cost of getting screen updates onto the screen frame: a full 1920 x 1080 update and
// a dirty 64 x 64 tile, one-to-one and stretched, from the draw into the back buffer
// to the end of the repaint, as CPU time of the GUI thread per update. Also how long a reader waits
// for the image lock while the GUI thread repaints full frames, with the involuntary context
// switches of both threads meanwhile (preemption by other load on the cores).
//
// Run by hand: bench_render_frame [iterations]   (offscreen unless QT_QPA_PLATFORM is set)

#include "session/fr_render_frame.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include <sys/resource.h>
#include <time.h>

namespace {

constexpr int HostW = 1920;
constexpr int HostH = 1080;

QImage noise(int w, int h, int seed)
{
    QImage img(w, h, QImage::Format_RGB32);
    quint32 v = quint32(seed) * 2654435761u + 1;
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<quint32*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            v = v * 1664525u + 1013904223u;
            line[x] = 0xFF000000u | (v >> 8);
        }
    }
    return img;
}

class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

void pump()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

struct Result
{
    double msPerFrame;
    int paints;
};

qint64 threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Draws `iterations` items of the given size at changing places and lets each be
// painted before the next; returns the GUI thread's CPU time per item (draw,
// repaint request and paint). The frame paints no more often than the screen
// refreshes, so the wall time would mostly be that wait.
Result run(TRenderFrame& frame, int iterations, QSize itemSize)
{
    std::vector<QImage> items;
    for (int i = 0; i < 8; ++i)
        items.push_back(noise(itemSize.width(), itemSize.height(), i));
    PaintCounter counter;
    frame.installEventFilter(&counter);
    const qint64 cpu0 = threadCpuNs();
    for (int i = 0; i < iterations; ++i) {
        QImage& item = items[size_t(i) % items.size()];
        const int x = (i * 197) % std::max(1, HostW - itemSize.width() + 1);
        const int y = (i * 131) % std::max(1, HostH - itemSize.height() + 1);
        const int painted = counter.paints;
        frame.renderIt(item, QRect(QPoint(x, y), itemSize));
        QElapsedTimer patience;
        patience.start();
        while (counter.paints == painted && patience.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    const double ms = double(threadCpuNs() - cpu0) / 1e6 / iterations;
    frame.removeEventFilter(&counter);
    return {ms, counter.paints};
}

void prepare(TRenderFrame& frame, int mode, QSize widgetSize)
{
    frame.hostScreenWidth = HostW;
    frame.hostScreenHeight = HostH;
    frame.changeHostDesktopSettings();
    frame.resize(widgetSize);
    frame.setRenderMode(mode);
    frame.show();
    QElapsedTimer exposing;
    exposing.start();
    while (exposing.elapsed() < 200)
        pump();
    QImage full = noise(HostW, HostH, 99);
    frame.renderIt(full, QRect(0, 0, HostW, HostH));
    pump();
}

// How long a reader waits to draw a 1 x 1 item while the GUI thread repaints the
// whole widget every 4 ms (faster than any screen refreshes): the worst wait is
// bounded by the part of one repaint during which the back buffer is read.
// Involuntary context switches of the calling thread so far: how often the kernel
// took its core away for another task, which on a loaded machine stretches a paint
// that holds the lock.
long involuntarySwitches()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}

void lockWait(TRenderFrame& frame, int frames, const char* label)
{
    std::atomic<bool> stop{false};
    qint64 worstNs = 0;
    qint64 totalNs = 0;
    qint64 count = 0;
    long readerSwitches = 0;
    std::thread reader([&]() {
        QImage dot = noise(1, 1, 1);
        QElapsedTimer t;
        const long switches0 = involuntarySwitches();
        while (!stop) {
            t.start();
            frame.renderIt(dot, QRect(5, 5, 1, 1));
            const qint64 ns = t.nsecsElapsed();
            worstNs = std::max(worstNs, ns);
            totalNs += ns;
            ++count;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        readerSwitches = involuntarySwitches() - switches0;
    });
    qint64 paintNs = 0;
    frame.takeLongestReaderWait();
    const long painterSwitches0 = involuntarySwitches();
    for (int i = 0; i < frames; ++i) {
        QElapsedTimer paintClock;
        paintClock.start();
        frame.repaint();
        paintNs += paintClock.nsecsElapsed();
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    const long painterSwitches = involuntarySwitches() - painterSwitches0;
    stop = true;
    reader.join();
    const qint64 lockNs = frame.takeLongestReaderWait();
    pump();
    std::printf("%-26s whole-widget repaint %6.3f ms; reader's draw meanwhile: mean %.4f ms, "
                "worst %.3f ms (%lld draws), longest wait for the lock %.3f ms; "
                "involuntary switches: painter %ld, reader %ld\n",
                label, double(paintNs) / 1e6 / frames,
                count ? double(totalNs) / 1e6 / double(count) : 0.0, double(worstNs) / 1e6,
                static_cast<long long>(count), double(lockNs) / 1e6, painterSwitches,
                readerSwitches);
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int iterations = argc > 1 ? std::max(1, atoi(argv[1])) : 200;

    std::printf("host screen %d x %d, %d iterations per line\n", HostW, HostH, iterations);
    struct Config
    {
        const char* label;
        int mode;
        QSize widget;
    };
    const Config configs[] = {
        {"one-to-one 1920x1080", 1, {HostW, HostH}},
        {"stretched into 1280x720", 2, {1280, 720}},
        {"stretched into 1920x1080", 2, {HostW, HostH}},
        {"stretched into 2560x1440", 2, {2560, 1440}},
    };
    double tileOneToOne = 0;
    for (const Config& c : configs) {
        TRenderFrame frame;
        prepare(frame, c.mode, c.widget);
        const Result full = run(frame, std::max(1, iterations / 4), QSize(HostW, HostH));
        const Result tile = run(frame, iterations * 4, QSize(64, 64));
        if (c.mode == 1)
            tileOneToOne = tile.msPerFrame;
        std::printf("%-26s full update %8.3f ms CPU/frame (%d paints)   64x64 tile %7.4f ms (%d "
                    "paints)",
                    c.label, full.msPerFrame, full.paints, tile.msPerFrame, tile.paints);
        if (c.mode == 2 && tileOneToOne > 0)
            std::printf("  = %.2fx one-to-one", tile.msPerFrame / tileOneToOne);
        std::printf("\n");
        lockWait(frame, std::max(1, iterations / 4), c.label);
    }
    return 0;
}
