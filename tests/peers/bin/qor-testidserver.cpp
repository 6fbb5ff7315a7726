// qor-testidserver: a stand-in for an ID server, to run beside the viewer.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "peers/test_id_server.h"

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(signalPipe[1], &byte, 1);
}

QString summary(const TTestIdServerRecord& r)
{
    QString text;
    if (r.kind == TTestIdServerRecord::StateQuery) {
        text = QStringLiteral("state query from %1: ids [%2]%3")
                   .arg(r.localAddress, r.requestedIds.join(QStringLiteral(", ")),
                        r.answered ? QStringLiteral(", answered") : QString());
    } else {
        text = QStringLiteral("rendezvous for \"%1\"%2%3%4")
                   .arg(r.stringParam,
                        r.stringParam2.isEmpty() ? QString() : QStringLiteral(", with PIN digest"),
                        r.afterProbesReceived ? QStringLiteral(", exchange complete") : QString(),
                        r.relayed ? QStringLiteral(", relayed") : QString());
    }
    if (!r.error.isEmpty())
        text += QStringLiteral(" (stopped: %1)").arg(r.error);
    return text;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qor-testidserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Test ID server for QOR Viewer: answers Internet ID rendezvous requests and state "
        "queries. Prints \"listening on ADDRESS:PORT\" once it accepts connections, one line per "
        "finished session, and runs until interrupted (Ctrl+C or SIGTERM)."));
    parser.addHelpOption();
    const QCommandLineOption listen({QStringLiteral("l"), QStringLiteral("listen")},
                                    QStringLiteral("Address to listen on (default 127.0.0.1)."),
                                    QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port({QStringLiteral("p"), QStringLiteral("port")},
                                  QStringLiteral("TCP port (default 5655; 0 picks a free port)."),
                                  QStringLiteral("port"), QStringLiteral("5655"));
    const QCommandLineOption redirect(QStringLiteral("redirect"),
                                      QStringLiteral("Redirect every rendezvous to this server."),
                                      QStringLiteral("host"));
    const QCommandLineOption extraProbe(
        QStringLiteral("extra-probe"),
        QStringLiteral("Send a redirect reply with this extra probe address (and the --redirect "
                       "server, blank when not given)."),
        QStringLiteral("address"));
    const QCommandLineOption addresses(QStringLiteral("addresses"),
                                       QStringLiteral("Comma-separated host addresses to list."),
                                       QStringLiteral("list"));
    const QCommandLineOption returned(QStringLiteral("return-address"),
                                      QStringLiteral("Address the viewer reconnects to directly."),
                                      QStringLiteral("address"));
    const QCommandLineOption relayPort(
        QStringLiteral("relay-port"),
        QStringLiteral("Without --return-address: pipe sessions to 127.0.0.1 on this port."),
        QStringLiteral("port"));
    const QCommandLineOption states(QStringLiteral("states"),
                                    QStringLiteral("Comma-separated ID=state answers."),
                                    QStringLiteral("list"));
    parser.addOptions({listen, port, redirect, extraProbe, addresses, returned, relayPort, states});
    parser.process(app);

    QTextStream err(stderr);
    TTestIdServerOptions options;
    if (!options.listenAddress.setAddress(parser.value(listen))) {
        err << "qor-testidserver: not an IP address: " << parser.value(listen) << "\n";
        return 2;
    }
    bool ok = false;
    const uint portValue = parser.value(port).toUInt(&ok);
    if (!ok || portValue > 65535) {
        err << "qor-testidserver: not a port: " << parser.value(port) << "\n";
        return 2;
    }
    options.port = static_cast<quint16>(portValue);

    TTestIdRendezvousBehaviour rendezvous;
    rendezvous.redirectReply = parser.isSet(redirect) || parser.isSet(extraProbe);
    rendezvous.redirectTo = parser.value(redirect);
    rendezvous.extraProbeAddress = parser.value(extraProbe);
    if (parser.isSet(addresses))
        rendezvous.addresses = parser.value(addresses).split(QLatin1Char(','), Qt::SkipEmptyParts);
    rendezvous.returnedAddress = parser.value(returned);
    if (parser.isSet(relayPort)) {
        const uint relay = parser.value(relayPort).toUInt(&ok);
        if (!ok || relay == 0 || relay > 65535) {
            err << "qor-testidserver: not a port: " << parser.value(relayPort) << "\n";
            return 2;
        }
        rendezvous.relayPort = static_cast<quint16>(relay);
    }
    TTestIdStateBehaviour stateBehaviour;
    for (const QString& pair : parser.value(states).split(QLatin1Char(','), Qt::SkipEmptyParts))
        stateBehaviour.states.insert(pair.section(QLatin1Char('='), 0, 0),
                                     pair.section(QLatin1Char('='), 1));

    TTestIdServer server(options);
    server.setRendezvous(rendezvous);
    server.setStates(stateBehaviour);
    if (!server.start()) {
        err << "qor-testidserver: cannot listen on " << options.listenAddress.toString() << ":"
            << options.port << "\n";
        return 1;
    }
    QTextStream out(stdout);
    out << "listening on " << options.listenAddress.toString() << ":" << server.port() << "\n";
    out.flush();

    // The log: one line per finished session, in the order they were accepted.
    int reported = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&]() {
        const QList<TTestIdServerRecord> sessions = server.sessions();
        while (reported < sessions.size() && sessions[reported].finished) {
            out << summary(sessions[reported]) << "\n";
            ++reported;
        }
        out.flush();
    });
    poll.start(200);

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return 1;
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    const int code = app.exec();
    server.stop();
    return code;
}
