// Throughput and latency of a screen session over loopback against the in-process
// test host:
// - full-HD blocks of several kinds (desktop-like and photo-like full frames, 64 x 64
//   tiles, copy-rect scrolls), pre-compressed and pre-encrypted, with an echo request
//   after every K blocks as the fence, in three ways: with the frame never shown and
//   the GUI thread blocked (no painting at all), with the frame shown one to one
//   (1920 x 1080) and with it shown stretched to 1280 x 720, the GUI thread running
//   its event loop and painting as a session window would;
// - the three ways of a kind run one after the other in every round, the order
//   turned from round to round, so that the machine's mood moves them alike; each
//   round prints the painted streams' blocks/s over the unpainted one's (the ratio
//   painting leaves of the stream), and the table their medians and spread;
// - all of it on one core and then on three (the first one and the first three the
//   process may use: run it under taskset), since reader, GUI thread and host fight
//   for one core but share cache lines between three;
// - in the painted runs, the reader's longest wait for the frame's image lock;
// - the limit: the same blocks decrypted and handed to the reader's own block
//   decoder drawing into a frame of its own in this thread (decrypt, inflate, decode,
//   draw into the back buffer: all the reader does, without sockets and painting);
// - input latency from the frame's addEvent to the bytes arriving at the host;
// - the CPU an idle session costs together with the in-process test host (the
//   viewer's share alone, with the host in a process of its own: bench_idle_session).
//
// Run by hand, from a Release build:
//   taskset -c 0-2 bench_screen_session [blocks per stream (>= 200)] [rounds (>= 5)] [kind]
//   (offscreen unless QT_QPA_PLATFORM is set; kind: a part of a kind's name, e.g. tiles)

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QtEndian>

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "foundations/global_viewer.h"
#include "foundations/version.h"
#include "hostlink/my_encryption.h"
#include "hostlink/my_message.h"
#include "hostlink/transport_context_manager.h"
#include "peers/peer_codec.h"
#include "peers/shared_session_key.h"
#include "peers/test_host.h"
#include "peers/test_host_screen.h"
#include "session/fr_render_frame.h"
#include "session/input_event.h"
#include "session/msg_manager.h"
#include "session/render_input_thread.h"
#include "session/render_thread.h"
#include "session/send_record.h"

namespace {

constexpr int W = 1920;
constexpr int H = 1080;
constexpr int EchoEvery = 10;
// Shorter streams hide what painting costs in the noise of opening a session.
constexpr int MinBlocksPerRound = 200;
constexpr int MinRounds = 5;

using TScreen = TTestHostScreen;

QByteArray sessionKey()
{
    QByteArray key(32, '\0');
    for (int i = 0; i < 32; ++i)
        key[i] = char(0x11 * (i + 1));
    return key;
}

QImage desktop(int w, int h, int seed)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<quint32*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            quint32 c = 0xFFF0F0F0u;
            if (y < 32)
                c = 0xFF203040u;
            else if (((x + seed * 7) / 300 + y / 200) % 3 == 0)
                c = 0xFFFFFFFFu;
            // text-like detail: short dark runs on light rows
            if (y >= 32 && (y % 18) < 11 && ((x * 13 + y * 7 + seed) % 23) < 5)
                c = 0xFF101010u;
            line[x] = c;
        }
    }
    return img;
}

QImage photo(int w, int h, int seed)
{
    QImage img(w, h, QImage::Format_RGB32);
    quint32 v = quint32(seed) * 2654435761u + 7;
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<quint32*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            v = v * 1664525u + 1013904223u;
            const int noise = int(v >> 28);
            const int r = std::clamp((x * 255 / w) + noise, 0, 255);
            const int g = std::clamp((y * 255 / h) + noise, 0, 255);
            const int b = std::clamp(((x + y) * 255 / (w + h)) + noise, 0, 255);
            line[x] = 0xFF000000u | quint32(r << 16) | quint32(g << 8) | quint32(b);
        }
    }
    return img;
}

struct TKind
{
    const char* name;
    QByteArray items;
    qint64 pixels; // pixels changed per block
};

// The limit: what the reader does with each block, in this thread, into a frame that
// is never shown.
class TLimit
{
public:
    TLimit(unsigned handle) : handle(handle), reader(nullptr, &frame, nullptr, channel13, channel14)
    {
        frame.hostScreenWidth = W;
        frame.hostScreenHeight = H;
        frame.changeHostDesktopSettings();
    }

    double blocksPerSecond(const QByteArray& encrypted, int blocks)
    {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < blocks; ++i) {
            // As the reader: the socket copies the block into one reused buffer,
            // where it is deciphered in place.
            block.resize(encrypted.size());
            memcpy(block.data(), encrypted.constData(), size_t(encrypted.size()));
            if (!TMyEncryption::decryptDataInPlace(handle, block) ||
                !reader.processFramesData(block)) {
                std::fprintf(stderr, "limit: block failed\n");
                return 0;
            }
        }
        const double perSecond = blocks * 1e9 / std::max<qint64>(1, timer.nsecsElapsed());
        // The repaint requests it queued for itself go unhandled.
        QCoreApplication::removePostedEvents(&frame);
        return perSecond;
    }

private:
    unsigned handle;
    QByteArray block;
    TRenderFrame frame;
    TMsgManager<TMyMessage> channel13;
    TMsgManager<TMyMessage> channel14;
    TRenderInputThread reader;
};

enum TWay { NotShown, OneToOne, Stretched };

class TSession
{
public:
    TSession(const TTestHostScreenOptions& options)
    {
        screen.setOptions(options);
        host = std::make_unique<TTestHost>();
        screen.attach(*host);
        host->start();
        connection = new TConnection();
        connection->PeerHost = QStringLiteral("127.0.0.1");
        connection->Port = host->port();
        connection->hostVersion->version = 70250;
        connection->loggedOn = true;
        GlobalViewer::ConnectionManager->addConnection(*connection);
        handle = shareSessionKey(*host, *connection, sessionKey());
        thread = std::make_unique<TRenderThread>(connection->runtimeId, &frame);
    }
    ~TSession()
    {
        thread->requestStop();
        thread->wait();
        host.reset();
        const QString id = connection->runtimeId;
        GlobalViewer::ConnectionManager->deleteConnection(id);
        TMyEncryption::removeOpenSSLKey(handle);
    }

    TScreen screen;
    std::unique_ptr<TTestHost> host;
    TRenderFrame frame;
    TConnection* connection = nullptr;
    unsigned handle = 0;
    std::unique_ptr<TRenderThread> thread;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

qint64 cpuMicros()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000 +
           usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The cores this process may run on (as taskset gave them).
std::vector<int> allowedCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cores;
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                cores.push_back(cpu);
    return cores;
}

// Puts every thread of this process on those cores; threads started later inherit it.
bool pinProcess(const std::vector<int>& cores)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cores)
        CPU_SET(cpu, &set);
    bool ok = true;
    for (const QString& task :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        ok = sched_setaffinity(pid_t(task.toInt()), sizeof(set), &set) == 0 && ok;
    return ok;
}

struct TRun
{
    double blocksPerSecond = 0;
    qint64 longestWaitNs = 0;
};

// One stream of `blocks` copies of the block, shown the given way, until the host
// has the last echo answer.
bool runStream(QApplication& app, const QByteArray& command, int blocks, TWay way, TRun& run)
{
    TTestHostScreenOptions options;
    options.screenWidth = W;
    options.screenHeight = H;
    for (int i = 0; i < blocks; ++i) {
        TScreenStep step;
        step.bytes = command;
        if ((i + 1) % EchoEvery == 0)
            step.bytes += TScreen::int32BE(12);
        options.script.append(step);
    }
    TSession session(options);
    if (way != NotShown) {
        session.frame.setRenderMode(way == OneToOne ? TRenderFrame::ModeNormal
                                                    : TRenderFrame::ModeStretch);
        session.frame.resize(way == OneToOne ? QSize(W, H) : QSize(1280, 720));
        session.frame.show();
        app.processEvents();
    }
    session.thread->start();
    if (!session.screen.waitFor([](const TTestHostScreenRecord& r) { return r.answerReceived; })) {
        std::fprintf(stderr, "session did not open\n");
        return false;
    }
    const int fences = blocks / EchoEvery;
    auto fenced = [fences](const TTestHostScreenRecord& r) { return r.echoAnswers >= fences; };
    session.frame.takeLongestReaderWait();
    QElapsedTimer timer;
    timer.start();
    bool done = false;
    if (way == NotShown) {
        // The GUI thread does nothing meanwhile: no repaint at all.
        done = session.screen.waitFor(fenced, 600000);
    } else {
        // The event loop runs and paints. A thread of its own waits for the fence and
        // wakes the loop once: a timer looking now and then would wake the GUI thread
        // hundreds of times a second, which a session window never does, and on one
        // core each of those wakes is taken from the reader.
        std::atomic<bool> fenceSeen{false};
        std::atomic<bool> watched{false};
        std::thread watcher([&]() {
            fenceSeen = session.screen.waitFor(fenced, 600000);
            watched = true;
            QMetaObject::invokeMethod(
                &app, []() {}, Qt::QueuedConnection);
        });
        while (!watched)
            app.processEvents(QEventLoop::WaitForMoreEvents);
        watcher.join();
        done = fenceSeen;
    }
    const double seconds = std::max<qint64>(1, timer.nsecsElapsed()) / 1e9;
    if (!done) {
        std::fprintf(stderr, "fences missing (result %d)\n", session.thread->resultCode.load());
        return false;
    }
    run.blocksPerSecond = blocks / seconds;
    run.longestWaitNs = session.frame.takeLongestReaderWait();
    // Whatever repaints are still queued are painted before the next run.
    app.processEvents();
    return true;
}

QString spread(const std::vector<double>& values, double scale, const char* format)
{
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return QString::asprintf(format, scale * median(values), scale * *low, scale * *high);
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    GlobalViewer::initGlobalViewer();
    const int perRound =
        std::max(MinBlocksPerRound, (argc > 1 ? QByteArray(argv[1]).toInt() : MinBlocksPerRound) /
                                        EchoEvery * EchoEvery);
    const int rounds = std::max(MinRounds, argc > 2 ? QByteArray(argv[2]).toInt() : MinRounds);
    const QByteArray only = argc > 3 ? QByteArray(argv[3]) : QByteArray();
    const QByteArray key = sessionKey();
    const unsigned limitHandle = TMyEncryption::addOpenSSLKey(key);

    const QImage desk = desktop(W, H, 1);
    const QImage pic = photo(W, H, 2);
    const TKind kinds[] = {
        {"desktop-like full frame", TScreen::imageItem(desk, 0, 0, W, H), qint64(W) * H},
        {"photo-like full frame", TScreen::imageItem(pic, 0, 0, W, H), qint64(W) * H},
        {"64 x 64 tiles, full frame", TScreen::tiledItems(desktop(W, H, 3), 64, W, H),
         qint64(W) * H},
        {"copy-rect scroll by 16 rows",
         TScreen::copyRectItem(QRect(0, 0, W, H - 16), QPoint(0, 16)) +
             TScreen::imageItem(desk.copy(0, H - 16, W, 16), 0, H - 16, W, H),
         qint64(W) * H},
    };

    const std::vector<int> cores = allowedCores();
    std::printf("%d blocks per stream, %d rounds; in each round the stream not shown, shown 1:1 "
                "(1920 x 1080) and stretched (1280 x 720), one after the other, the order turned "
                "from round to round, then the limit (the reader's work in one thread)\n",
                perRound, rounds);
    std::printf("ratio: the painted stream's blocks/s over the same stream's not shown, per round "
                "and median (lowest-highest); lock wait: the reader's longest wait for the image "
                "lock in the round\n");
    TLimit limit(limitHandle);
    const char* wayNames[] = {"not shown", "1:1", "1280x720"};
    for (const size_t coreCount : {size_t(1), size_t(3)}) {
        if (cores.size() < coreCount) {
            std::printf("\n%zu cores: only %zu allowed, skipped\n", coreCount, cores.size());
            continue;
        }
        const std::vector<int> used(cores.begin(), cores.begin() + std::ptrdiff_t(coreCount));
        if (!pinProcess(used)) {
            std::fprintf(stderr, "could not pin the threads\n");
            return 1;
        }
        QStringList names;
        for (int cpu : used)
            names << QString::number(cpu);
        std::printf("\n=== %zu core%s (cpu %s) ===\n", coreCount, coreCount > 1 ? "s" : "",
                    qPrintable(names.join(',')));
        for (const TKind& kind : kinds) {
            if (!only.isEmpty() && !QByteArray(kind.name).contains(only))
                continue;
            const QByteArray command = TScreen::screenBlock(key, kind.items);
            const QByteArray encrypted = command.mid(8);
            std::printf("\n%s, block %.1f KB\n", kind.name, command.size() / 1024.0);
            std::vector<double> rates[3];
            std::vector<double> ratios[3];
            std::vector<double> waits[3];
            std::vector<double> limits;
            for (int round = 0; round < rounds; ++round) {
                TRun runs[3];
                for (int step = 0; step < 3; ++step) {
                    const TWay way = TWay((round + step) % 3);
                    if (!runStream(app, command, perRound, way, runs[way]))
                        return 1;
                }
                limits.push_back(limit.blocksPerSecond(encrypted, perRound));
                std::printf("  round %d: not shown %7.1f blocks/s", round + 1,
                            runs[NotShown].blocksPerSecond);
                rates[NotShown].push_back(runs[NotShown].blocksPerSecond);
                for (TWay way : {OneToOne, Stretched}) {
                    const double ratio =
                        runs[way].blocksPerSecond / std::max(1e-9, runs[NotShown].blocksPerSecond);
                    rates[way].push_back(runs[way].blocksPerSecond);
                    ratios[way].push_back(ratio);
                    waits[way].push_back(runs[way].longestWaitNs / 1e6);
                    std::printf(" | %s %7.1f = %.2f, lock wait %6.3f ms", wayNames[way],
                                runs[way].blocksPerSecond, ratio, runs[way].longestWaitNs / 1e6);
                }
                std::printf(" | limit %7.1f\n", limits.back());
                std::fflush(stdout);
            }
            std::printf("  median:  not shown %s blocks/s, limit %.1f\n",
                        qPrintable(spread(rates[NotShown], 1, "%.1f (%.1f-%.1f)")), median(limits));
            for (TWay way : {OneToOne, Stretched})
                std::printf("           %-9s %s blocks/s = %s frames/s; ratio %s; longest lock "
                            "wait %s ms\n",
                            wayNames[way], qPrintable(spread(rates[way], 1, "%.1f (%.1f-%.1f)")),
                            qPrintable(QString::number(
                                median(rates[way]) * double(kind.pixels) / double(W * H), 'f', 1)),
                            qPrintable(spread(ratios[way], 1, "%.2f (%.2f-%.2f)")),
                            qPrintable(spread(waits[way], 1, "%.3f (%.3f-%.3f)")));
            std::fflush(stdout);
        }
    }
    pinProcess(cores);

    {
        // Input latency: one event at a time, from addEvent to the host's read.
        TSession session{TTestHostScreenOptions()};
        session.thread->start();
        session.screen.waitFor([](const TTestHostScreenRecord& r) { return r.answerReceived; });
        std::vector<double> latencies;
        const int samples = 500;
        for (int i = 0; i < samples; ++i) {
            const qint64 t0 = steadyNs();
            session.frame.addEvent(*new TMyInputEvent(1, 0, i, i, 0x8001));
            if (!session.screen.waitFor(
                    [i](const TTestHostScreenRecord& r) { return r.inputBlocks.size() >= i + 1; },
                    5000)) {
                std::fprintf(stderr, "input block %d missing\n", i);
                return 1;
            }
            const TTestHostScreenRecord r = session.screen.record();
            const int at = r.commands.lastIndexOf(4);
            latencies.push_back((r.commandNs[at] - t0) / 1e6);
            QThread::msleep(2);
        }
        std::sort(latencies.begin(), latencies.end());
        std::printf("\ninput latency addEvent -> host: median %.3f ms, p99 %.3f ms, max %.3f ms "
                    "(%d samples)\n",
                    latencies[latencies.size() / 2], latencies[latencies.size() * 99 / 100],
                    latencies.back(), samples);
    }

    {
        // An idle session: keep-alives only. The in-process test host is counted too.
        TSession session{TTestHostScreenOptions()};
        session.thread->start();
        session.screen.waitFor([](const TTestHostScreenRecord& r) { return r.answerReceived; });
        QThread::msleep(500);
        const qint64 cpu0 = cpuMicros();
        QElapsedTimer wall;
        wall.start();
        QThread::msleep(10000);
        const double cpu = (cpuMicros() - cpu0) / 1000.0;
        std::printf(
            "idle session: %.1f ms CPU in %lld ms = %.3f %% of one core (viewer and test host)\n",
            cpu, wall.elapsed(), 100.0 * cpu / wall.elapsed());
    }
    TMyEncryption::removeOpenSSLKey(limitHandle);
    return 0;
}
