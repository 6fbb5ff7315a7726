// qor-sessionwindow: opens a session window on a test host that runs in this process
// and streams its moving pattern. For looking at the window by hand and for the
// end-to-end script: it prints every input record the host receives, and on SIGUSR1
// writes the host's current picture to a file.

#include <QApplication>
#include <QCommandLineParser>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "foundations/global_viewer.h"
#include "foundations/version.h"
#include "peers/peer_codec.h"
#include "peers/shared_session_key.h"
#include "peers/test_host.h"
#include "peers/test_host_screen.h"
#include "session/fm_remote_screen_form.h"
#include "session/fr_render_frame.h"

namespace {

// Written by the signal handler at index 1 and read by the event loop at index 0; both stay -1
// until socketpair fills them.
int signalPipe[2] = {-1, -1};

// Writes only the signal number as one byte, because write may be called from a signal handler;
// all other work runs later in the notifier's slot.
void onSignal(int signal)
{
    const char byte = char(signal);
    [[maybe_unused]] ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// Reads four bytes at offset as a little-endian signed 32-bit value; for example, 01 00 00 00
// gives 1 and FF FF FF FF gives -1.
qint32 int32At(const QByteArray& bytes, int offset)
{
    return qint32(quint32(quint8(bytes[offset])) | (quint32(quint8(bytes[offset + 1])) << 8) |
                  (quint32(quint8(bytes[offset + 2])) << 16) |
                  (quint32(quint8(bytes[offset + 3])) << 24));
}

} // namespace

int main(int argc, char* argv[])
{
    GlobalViewer::prepareWindowSystem();
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qor-sessionwindow"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Opens a session window on an in-process test host streaming its moving pattern. "
        "Prints \"input TYPE CODE X Y VALUE\" for every input record the host receives and, "
        "on SIGUSR1, writes the host's current picture to the --picture file and prints "
        "\"picture PHASE\". Ends when the window is closed."));
    parser.addHelpOption();
    QCommandLineOption widthOption(QStringLiteral("width"), QStringLiteral("Host screen width."),
                                   QStringLiteral("pixels"), QStringLiteral("640"));
    QCommandLineOption heightOption(QStringLiteral("height"), QStringLiteral("Host screen height."),
                                    QStringLiteral("pixels"), QStringLiteral("400"));
    QCommandLineOption intervalOption(QStringLiteral("interval"),
                                      QStringLiteral("Milliseconds between pattern frames."),
                                      QStringLiteral("ms"), QStringLiteral("40"));
    QCommandLineOption viewOption(QStringLiteral("view"), QStringLiteral("View only."));
    QCommandLineOption captionOption(QStringLiteral("caption"),
                                     QStringLiteral("Caption of the connection."),
                                     QStringLiteral("text"), QStringLiteral("Test host"));
    QCommandLineOption pictureOption(QStringLiteral("picture"),
                                     QStringLiteral("File for the host's current picture (PNG)."),
                                     QStringLiteral("file"));
    parser.addOptions(
        {widthOption, heightOption, intervalOption, viewOption, captionOption, pictureOption});
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    const int width = parser.value(widthOption).toInt();
    const int height = parser.value(heightOption).toInt();
    const int interval = parser.value(intervalOption).toInt();
    // A bad value exits with 2, like a usage error; failures at run time exit with 1.
    if (width < 64 || width > 4096 || height < 64 || height > 4096 || interval < 1) {
        err << "qor-sessionwindow: bad width, height or interval\n";
        return 2;
    }

    // Sets up the globals, including the ConnectionManager that is used below and again after the
    // event loop.
    GlobalViewer::initGlobalViewer();

    TTestHostScreenOptions screenOptions;
    screenOptions.screenWidth = width;
    screenOptions.screenHeight = height;
    screenOptions.movingPattern = true;
    screenOptions.patternIntervalMs = interval;
    TTestHostScreen screen(screenOptions); // outlives the host's sessions
    TTestHost host;
    // Attached before host.start(), so the pattern is in place before any viewer can connect.
    screen.attach(host);
    if (!host.start()) {
        err << "qor-sessionwindow: the test host cannot listen\n";
        return 1;
    }

    // The connection points at the port the host actually bound, and it is marked as logged on
    // with a host version set in advance.
    auto* connection = new TConnection();
    connection->Caption = parser.value(captionOption);
    connection->PeerHost = QStringLiteral("127.0.0.1");
    connection->Port = host.port();
    connection->hostVersion->version = 70250;
    connection->loggedOn = true;
    // runtimeId is read before the connection goes to the manager; it is the key used to open the
    // window and to delete the connection at the end.
    const QString connectionId = connection->runtimeId;
    GlobalViewer::ConnectionManager->addConnection(*connection);
    shareSessionKey(host, *connection);

    // The first argument is false only when --view is given.
    auto* window = new TRemoteScreenForm(!parser.isSet(viewOption), connectionId, nullptr);
    window->show();
    // Keyboard focus goes to the view, so key presses reach the host as input records without a
    // click first.
    window->frame()->setFocus();

    // Input records as the host decoded them, each printed once.
    int printed = 0;
    QTimer inputTimer;
    // record() returns every input block the host has decoded so far; each block is read in
    // 20-byte records of five int32 fields. index runs across all blocks, and records below
    // printed were output on an earlier tick.
    QObject::connect(&inputTimer, &QTimer::timeout, [&]() {
        const TTestHostScreenRecord record = screen.record();
        int index = 0;
        for (const QByteArray& block : record.inputBlocks)
            for (int i = 0; i + 20 <= block.size(); i += 20, ++index) {
                if (index < printed)
                    continue;
                out << "input " << int32At(block, i) << " " << int32At(block, i + 4) << " "
                    << int32At(block, i + 8) << " " << int32At(block, i + 12) << " "
                    << int32At(block, i + 16) << "\n";
                printed = index + 1;
            }
        out.flush();
    });
    inputTimer.start(50);

    // The pair exists before the handlers are installed below, so a signal can never write to fd
    // -1.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return 1;
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    const QString pictureFile = parser.value(pictureOption);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&]() {
        char byte = 0;
        if (::read(signalPipe[0], &byte, 1) != 1)
            return;
        // SIGINT and SIGTERM arrive here too and quit through the event loop, so host.stop and
        // deleteConnection still run.
        if (byte != SIGUSR1) {
            QCoreApplication::quit();
            return;
        }
        // The phase of the last frame sent is the number of pattern frames.
        const int phase = screen.record().patternFrames;
        if (!pictureFile.isEmpty())
            TTestHostScreen::testPattern(width, height, phase).save(pictureFile, "PNG");
        out << "picture " << phase << "\n";
        out.flush();
    });
    std::signal(SIGUSR1, onSignal);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    // Flushed at once because stdout is usually a pipe to the script.
    out << "listening on 127.0.0.1:" << host.port() << "\n";
    out.flush();
    const int code = QApplication::exec();
    // The host stops before its connection is removed from the manager.
    host.stop();
    GlobalViewer::ConnectionManager->deleteConnection(connectionId);
    return code;
}
