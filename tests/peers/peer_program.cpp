/*
 * Gives each test peer program its command-line handling, output streams and an event loop that
 * signals can end. The listen and port options are built in the constructor; addAddressOptions
 * sets the port help and default, and readAddress checks both values after parsing. exec turns
 * SIGINT and SIGTERM into a byte on a socket pair whose read end a QSocketNotifier watches, so
 * quit runs on the event loop rather than inside the handler.
 */
#include "peers/peer_program.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Index 1 is written by the handler; index 0 is watched in exec.
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // write may be called from a signal handler, unlike Qt; a failed write is ignored since a
    // handler has nothing to do about it.
    [[maybe_unused]] ssize_t written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

TPeerProgram::TPeerProgram(QCoreApplication& app, const QString& name)
    : app(app), name(name),
      listenOption({QStringLiteral("l"), QStringLiteral("listen")},
                   QStringLiteral("Address to listen on (default 127.0.0.1)."),
                   QStringLiteral("address"), QStringLiteral("127.0.0.1")),
      portOption({QStringLiteral("p"), QStringLiteral("port")}, QString(), QStringLiteral("port"))
{
    QCoreApplication::setApplicationName(name);
}

void TPeerProgram::addAddressOptions(QCommandLineParser& parser, const QString& portHelp,
                                     const QString& defaultPort)
{
    portOption.setDescription(portHelp);
    portOption.setDefaultValue(defaultPort);
    parser.addHelpOption();
    parser.addOptions({listenOption, portOption});
}

bool TPeerProgram::readAddress(const QCommandLineParser& parser, QHostAddress& address,
                               quint16& port)
{
    if (!address.setAddress(parser.value(listenOption))) {
        error() << "not an IP address: " << parser.value(listenOption) << "\n";
        return false;
    }
    bool ok = false;
    // toUInt accepts values over 65535, so the range is checked here: 70000 is refused rather than
    // becoming 4464 in the cast.
    const uint value = parser.value(portOption).toUInt(&ok);
    if (!ok || value > 65535) {
        error() << "not a port: " << parser.value(portOption) << "\n";
        return false;
    }
    port = static_cast<quint16>(value);
    return true;
}

QTextStream& TPeerProgram::error()
{
    return errStream << name << ": ";
}

void TPeerProgram::printListening(const QHostAddress& address, quint16 port)
{
    outStream << "listening on " << address.toString() << ":" << port << "\n";
    outStream.flush();
}

int TPeerProgram::exec()
{
    // Made before the handlers are installed, so the handler never sees descriptor -1.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return 1;
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    // quit makes app.exec return, after which the template exec stops the server.
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    return app.exec();
}
