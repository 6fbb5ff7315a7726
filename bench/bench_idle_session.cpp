// What an idle screen session costs the viewer. The test host runs in a process of
// its own (qor-testhost with a still picture: one picture, then nothing but its
// answers to the bandwidth probe), so only the viewer's threads are counted: the
// login, the session's render thread with its reader and writer and socket thread,
// and this process's GUI thread running its event loop as the session window would.
// After the first picture has been drawn the session stays idle for a while; the
// bench reports this process's CPU time (user + system) as a share of one core, the
// wake-ups of each thread (voluntary context switches), the host's CPU for comparison,
// and how long the stop took.
//
// Run by hand, preferably from a Release build:
//   bench_idle_session [idle seconds] [path of qor-testhost]
// The host program is looked for beside the bench directory when no path is given.
// Offscreen unless QT_QPA_PLATFORM is set.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "foundations/version.h"
#include "foundations/global_viewer.h"
#include "hostlink/my_encryption.h"
#include "hostlink/my_viewer_auth_credentials.h"
#include "hostlink/viewer_auth_thread.h"
#include "session/fr_render_frame.h"
#include "session/render_thread.h"

namespace {

constexpr int W = 1920;
constexpr int H = 1080;
constexpr int HostVersion = 70250;

QImage desktop(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<quint32*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            quint32 c = 0xFFF0F0F0u;
            if (y < 32)
                c = 0xFF203040u;
            else if ((x / 300 + y / 200) % 3 == 0)
                c = 0xFFFFFFFFu;
            if (y >= 32 && (y % 18) < 11 && ((x * 13 + y * 7) % 23) < 5)
                c = 0xFF101010u;
            line[x] = c;
        }
    }
    return img;
}

// CPU of one wake-up of a thread that sleeps on a timed condition and does nothing
// else, in microseconds: what each wake-up above costs at the least on this machine
// under its present load.
double bareWakeMicros()
{
    constexpr int PerSecond = 20;
    constexpr int Seconds = 5;
    std::mutex lock;
    std::condition_variable never;
    double micros = 0;
    std::thread sleeper([&]() {
        rusage before{};
        getrusage(RUSAGE_THREAD, &before);
        std::unique_lock<std::mutex> locker(lock);
        for (int i = 0; i < PerSecond * Seconds; ++i)
            never.wait_for(locker, std::chrono::milliseconds(1000 / PerSecond));
        rusage after{};
        getrusage(RUSAGE_THREAD, &after);
        auto us = [](const rusage& u) {
            return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + u.ru_utime.tv_usec +
                   u.ru_stime.tv_usec;
        };
        micros = (us(after) - us(before)) / (PerSecond * Seconds);
    });
    sleeper.join();
    return micros;
}

qint64 cpuMicros()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000 +
           usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

struct TThreadSample
{
    QString name;
    qint64 cpuNs = 0; // time on a CPU (schedstat), or ticks of stat when there is none
    qint64 voluntary = 0;
    qint64 involuntary = 0;
};

// utime and stime of a /proc stat line (fields 14 and 15, counted after the name,
// which may hold spaces and parentheses).
bool statTicks(const QByteArray& stat, qint64& ticks, QString* name = nullptr)
{
    const int open = stat.indexOf('(');
    const int close = stat.lastIndexOf(')');
    if (open < 0 || close < open)
        return false;
    if (name)
        *name = QString::fromLocal8Bit(stat.mid(open + 1, close - open - 1));
    const QList<QByteArray> fields = stat.mid(close + 2).simplified().split(' ');
    // fields[0] is field 3 (state): utime is field 14, stime field 15.
    if (fields.size() < 13)
        return false;
    ticks = fields[11].toLongLong() + fields[12].toLongLong();
    return true;
}

QMap<QString, TThreadSample> sampleThreads()
{
    QMap<QString, TThreadSample> samples;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (!stat.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly))
            continue;
        TThreadSample sample;
        qint64 ticks = 0;
        if (!statTicks(stat.readAll(), ticks, &sample.name))
            continue;
        // schedstat counts nanoseconds; stat only samples at every clock tick.
        QFile schedstat(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (schedstat.open(QIODevice::ReadOnly))
            sample.cpuNs = schedstat.readAll().split(' ').value(0).toLongLong();
        else
            sample.cpuNs = ticks * (1000000000LL / sysconf(_SC_CLK_TCK));
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                sample.voluntary = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
            else if (line.startsWith("nonvoluntary_ctxt_switches:"))
                sample.involuntary = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
        samples.insert(tid, sample);
    }
    return samples;
}

qint64 processTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    qint64 ticks = 0;
    if (!stat.open(QIODevice::ReadOnly) || !statTicks(stat.readAll(), ticks))
        return -1;
    return ticks;
}

// Runs this thread's event loop for ms, as the session window's thread would idle.
void idleEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        idleEventLoop(20);
    }
    return true;
}

QString findHostProgram(const QString& given)
{
    if (!given.isEmpty())
        return given;
    const QString beside =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../qor-testhost"));
    return QFileInfo(beside).isExecutable() ? QFileInfo(beside).canonicalFilePath() : QString();
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    GlobalViewer::initGlobalViewer();
    const int idleSeconds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 30;
    const QString hostProgram = findHostProgram(argc > 2 ? QString::fromLocal8Bit(argv[2]) : "");
    if (hostProgram.isEmpty()) {
        std::fprintf(stderr, "qor-testhost not found; give its path as the second argument\n");
        return 2;
    }

    QTemporaryDir dir;
    const QString picturePath = dir.filePath(QStringLiteral("still.png"));
    const QImage picture = desktop(W, H);
    if (!dir.isValid() || !picture.save(picturePath)) {
        std::fprintf(stderr, "cannot write the picture\n");
        return 1;
    }

    // A password made here for this run only; it goes to the host on its command line.
    const QString password = QStringLiteral("idle-%1").arg(QCoreApplication::applicationPid());
    QProcess host;
    host.setProgram(hostProgram);
    host.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--password"),
                       password, QStringLiteral("--host-version"), QString::number(HostVersion),
                       QStringLiteral("--picture"), picturePath});
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host.start();
    quint16 port = 0;
    {
        QElapsedTimer timer;
        timer.start();
        QByteArray out;
        const QRegularExpression listening(QStringLiteral("listening on [^\\s]+:(\\d+)"));
        while (port == 0 && timer.elapsed() < 10000) {
            host.waitForReadyRead(100);
            out += host.readAllStandardOutput();
            const QRegularExpressionMatch match = listening.match(QString::fromLatin1(out));
            if (match.hasMatch())
                port = quint16(match.captured(1).toUInt());
            if (host.state() == QProcess::NotRunning)
                break;
        }
    }
    if (port == 0) {
        std::fprintf(stderr, "the test host did not start (%s)\n", qPrintable(hostProgram));
        return 1;
    }

    auto* connection = new TConnection();
    connection->PeerHost = QStringLiteral("127.0.0.1");
    connection->Port = port;
    connection->SavePass = true;
    connection->setPassword(password);
    const QString connectionId = connection->runtimeId;
    GlobalViewer::ConnectionManager->addConnection(*connection);

    int exitCode = 0;
    {
        TMyViewerAuthCredentials credentials;
        credentials.password = password;
        TViewerAuthThread login(connectionId, &credentials);
        login.start();
        if (!login.wait(60000) || !login.authOk) {
            std::fprintf(stderr, "login failed\n");
            exitCode = 1;
        }
    }
    if (exitCode == 0) {
        connection->loggedOn = true;
        {
            // The session sends its bandwidth probe only to a host whose version the login
            // learnt; the probe's echo is all a still host sends, so without it the viewer's
            // read time-out would end the idle session after 15 s.
            QMutexLocker locker(connection->recordLock);
            if (!connection->hostVersion || connection->hostVersion->version != HostVersion) {
                std::fprintf(stderr, "qor-testhost did not report its version at the login\n");
                exitCode = 1;
            }
        }
    }
    if (exitCode == 0) {
        TRenderFrame frame;
        TRenderThread thread(connectionId, &frame);
        thread.start();
        const QImage expected = picture.convertToFormat(QImage::Format_ARGB32);
        QElapsedTimer opening;
        opening.start();
        const bool drawn = waitUntil(
            [&]() {
                if (!thread.established)
                    return thread.isFinished();
                return frame.backBufferCopy().convertToFormat(QImage::Format_ARGB32) == expected;
            },
            30000);
        if (!drawn || !thread.established || thread.isFinished()) {
            std::fprintf(stderr, "the picture did not arrive (result %d)\n",
                         thread.resultCode.load());
            exitCode = 1;
        } else {
            std::printf("picture drawn %lld ms after the start; idle for %d s\n", opening.elapsed(),
                        idleSeconds);
            std::fflush(stdout);
            // Settle: the first keep-alive and whatever the opening left behind.
            idleEventLoop(1000);

            const long ticksPerSecond = sysconf(_SC_CLK_TCK);
            const QMap<QString, TThreadSample> before = sampleThreads();
            const qint64 hostBefore = processTicks(host.processId());
            const qint64 cpu0 = cpuMicros();
            QElapsedTimer wall;
            wall.start();
            // Costs nothing unless the session ends.
            qint64 endedAtMs = -1;
            QObject::connect(&thread, &QThread::finished, &app,
                             [&]() { endedAtMs = wall.elapsed(); });
            idleEventLoop(idleSeconds * 1000);
            const double wallMs = double(wall.elapsed());
            const double cpuMs = (cpuMicros() - cpu0) / 1000.0;
            const qint64 hostAfter = processTicks(host.processId());
            const QMap<QString, TThreadSample> after = sampleThreads();

            std::printf("\n%-8s %-16s %10s %12s %12s\n", "tid", "thread", "CPU ms", "wakes/s",
                        "preempted/s");
            double wakes = 0;
            double sessionMs = 0;
            double sessionWakes = 0;
            const QString guiThread = QString::number(getpid());
            for (auto it = after.cbegin(); it != after.cend(); ++it) {
                const TThreadSample& now = it.value();
                const TThreadSample then = before.value(it.key());
                const double threadMs = double(now.cpuNs - then.cpuNs) / 1e6;
                const double perSecond = (now.voluntary - then.voluntary) * 1000.0 / wallMs;
                const double preempted = (now.involuntary - then.involuntary) * 1000.0 / wallMs;
                wakes += perSecond;
                if (it.key() != guiThread) {
                    sessionMs += threadMs;
                    sessionWakes += perSecond;
                }
                if (threadMs == 0 && perSecond == 0 && preempted == 0)
                    continue;
                std::printf("%-8s %-16s %10.2f %12.2f %12.2f\n", qPrintable(it.key()),
                            qPrintable(now.name), threadMs, perSecond, preempted);
            }
            std::printf("(threads idle throughout are not listed)\n");
            std::printf("\nidle viewer: %.1f ms CPU in %.0f ms = %.3f %% of one core, %.1f "
                        "wake-ups/s in all\n",
                        cpuMs, wallMs, 100.0 * cpuMs / wallMs, wakes);
            std::printf("  of which the threads beside the GUI thread: %.1f ms = %.3f %%, %.1f "
                        "wake-ups/s\n",
                        sessionMs, 100.0 * sessionMs / wallMs, sessionWakes);
            if (hostBefore >= 0 && hostAfter >= 0) {
                const double hostMs =
                    1000.0 * double(hostAfter - hostBefore) / double(ticksPerSecond);
                std::printf("test host (its own process, not counted): %.0f ms CPU = %.3f %%\n",
                            hostMs, 100.0 * hostMs / wallMs);
            }
            if (thread.isFinished()) {
                std::fprintf(stderr,
                             "the session ended while idle, %lld ms into it (result %d, stream "
                             "error %d)\n",
                             endedAtMs, thread.resultCode.load(), thread.streamErrorCode.load());
                exitCode = 1;
            }
        }
        QElapsedTimer stopping;
        stopping.start();
        thread.requestStop();
        thread.wait();
        std::printf("stop: %lld ms from requestStop to the end of the render thread (result "
                    "%d)\n",
                    stopping.elapsed(), thread.resultCode.load());
    }

    unsigned handle = 0;
    {
        QMutexLocker locker(connection->recordLock);
        handle = connection->keyHandle;
    }
    GlobalViewer::ConnectionManager->deleteConnection(connectionId);
    TMyEncryption::removeOpenSSLKey(handle);
    if (exitCode == 0)
        std::printf("a bare timed wake-up of an idle thread costs %.0f us of CPU here now\n",
                    bareWakeMicros());
    host.terminate();
    if (!host.waitForFinished(10000)) {
        host.kill();
        host.waitForFinished(5000);
    }
    return exitCode;
}
