// What painting one full-HD host picture costs the session view: the screen frame
// repainting a whole 1920 x 1080 back buffer one to one, and stretched into a
// 1280 x 720 window, each against a bare QPainter::drawImage of the same picture into
// an image of the window's format and size in the same run (smooth scaling for the
// stretched case, as the frame paints). The difference is the frame's own share:
// taking the image lock, the cursor overlay and the widget repaint around the draw.
//
// Run by hand: bench_session_view [frames]   (offscreen unless QT_QPA_PLATFORM is set)

#include "session/fr_render_frame.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int HostW = 1920;
constexpr int HostH = 1080;

QImage noise(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    quint32 v = 12345;
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<quint32*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            v = v * 1664525u + 1013904223u;
            line[x] = 0xFF000000u | (v >> 8);
        }
    }
    return img;
}

void pump()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

struct Figures
{
    double meanMs;
    double medianMs;
    double worstMs;
};

template <class F>
Figures measure(int frames, F paintOnce)
{
    paintOnce(); // warm caches and lazily made buffers
    std::vector<double> ms;
    ms.reserve(size_t(frames));
    for (int i = 0; i < frames; ++i) {
        QElapsedTimer clock;
        clock.start();
        paintOnce();
        ms.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (double v : ms)
        sum += v;
    return {sum / frames, sorted[sorted.size() / 2], sorted.back()};
}

void report(const char* label, const Figures& frame, const Figures& bare)
{
    std::printf("%-28s frame %7.3f ms (median %7.3f, worst %7.3f)   bare drawImage %7.3f ms "
                "(median %7.3f)   frame/bare %.2f\n",
                label, frame.meanMs, frame.medianMs, frame.worstMs, bare.meanMs, bare.medianMs,
                frame.medianMs / bare.medianMs);
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(1, atoi(argv[1])) : 100;
    QImage picture = noise(HostW, HostH);
    // The frame keeps the host's picture in this format; the bare draw starts from it too.
    const QImage source = picture.convertToFormat(TRenderFrame::BufferFormat);

    std::printf("host picture %d x %d, %d frames per line, whole-widget repaints\n", HostW, HostH,
                frames);
    struct Case
    {
        const char* label;
        int mode;
        QSize widget;
    };
    const Case cases[] = {
        {"one to one 1920x1080", TRenderFrame::ModeNormal, {HostW, HostH}},
        {"stretched into 1280x720", TRenderFrame::ModeStretch, {1280, 720}},
    };
    for (const Case& c : cases) {
        TRenderFrame frame;
        frame.hostScreenWidth = HostW;
        frame.hostScreenHeight = HostH;
        frame.changeHostDesktopSettings();
        frame.setFixedSize(c.widget);
        frame.setRenderMode(c.mode);
        frame.show();
        QElapsedTimer exposing;
        exposing.start();
        while (exposing.elapsed() < 200)
            pump();
        frame.renderIt(picture, QRect(0, 0, HostW, HostH));
        pump();
        if (!frame.firstUpdateSeen()) {
            std::fprintf(stderr, "the frame saw no update\n");
            return 1;
        }
        const Figures framed = measure(frames, [&frame]() { frame.repaint(); });

        // The same draw without the widget: into an image of the backing store's format.
        QImage target(c.widget, frame.grab().toImage().format());
        const bool stretched = c.mode == TRenderFrame::ModeStretch;
        const Figures bare = measure(frames, [&]() {
            QPainter painter(&target);
            if (stretched) {
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                painter.drawImage(QRectF(0, 0, target.width(), target.height()), source);
            } else {
                painter.drawImage(QPoint(0, 0), source);
            }
        });
        report(c.label, framed, bare);
    }
    return 0;
}
